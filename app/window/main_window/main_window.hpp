#pragma once
// The main window, laid out adaptively: the sidebar's column with a header bar of its own (New
// Message, Get Mail, the main menu last) beside the content's column (its header bar with the
// title and subtitle, the message controls, the view controls, search and the assistant; the
// mail layer, or the calendar layer once the calendar was chosen; the assistant beside it). In a
// narrow window the sidebar folds away behind a back button, the message list and the reading
// pane show one at a time, and the message controls move to a bar at the foot. The notice banner
// lies over everything, and the sheets and alerts the model asks for come one at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/start/shell_services.hpp"
#include "app/window/main_window/window_operations.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/sync/account_issue.hpp"

namespace kestovar {

class AppModel;
class AddAccountView;
class AddCalendarView;
class CalendarPasswordAlert;
class FolderPrompts;
struct FolderPrompt;
class SmartMailboxEditor;
class SettingsWindow;
class MainToolbar;
class MessageOps;
class NoticeBanner;
class SidebarView;
class MenuToggle;
class MessageListView;
class AIPanelView;

class MessageAssistant;
namespace editor {
class ImageEditor;
}
namespace message_window {
class MessagePrinter;
}
namespace reader {
class ReadingPane;
}

class MainWindow {
 public:
  /// `operations`: the application's, made after the model's initialiser (empty entries: those
  /// menu commands do nothing).
  MainWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model,
             WindowOperations operations = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Gtk::Window& window() { return *window_; }
  void present();
  /// "-ShowWelcome" was given.
  void setShowWelcomeArgument(bool given) { showWelcomeArgument_ = given; }
  /// Shows the What's New sheet with these releases (none: no sheet).
  void showWhatsNew(std::vector<WhatsNew> releases);
  /// Opens the message window for a message record (the application's; none: nothing opens).
  std::function<void(std::int64_t)> openMessageWindow;
  /// Opens the sign-in-again sheet for an account issue (at first this window's own sheet).
  std::function<void(const quenvale::AccountIssue&)> showReauth;
  /// Makes the view for adding several accounts at once inside the add-account sheet (its
  /// argument closes the sheet); empty: a `BulkAddAccountsView` on the system's services.
  std::function<Gtk::Widget*(std::shared_ptr<AppModel>, std::function<void()>)> bulkAccountsView;

  // For the application's menu commands (mail_commands.cpp).
  /// The primary menu: the commands put their sections first.
  Glib::RefPtr<Gio::Menu> primaryMenu() const { return primaryMenu_; }
  /// The settings window, on the page the stored "settingsTab" names (made when first asked for,
  /// let go when closed).
  void presentPreferences();
  /// The settings window while it is open.
  Gtk::Window* settingsWindow();
  /// A compose window for the draft (a new, empty message without one).
  void openCompose(std::optional<ComposeDraft> draft = std::nullopt);
  /// The stored draft of a conversation in a compose window (`send`: sent once it is open); a
  /// window that edits it already is only brought forward. True when the open started; then
  /// `finished` is called once it ended, whether a window opened or not.
  bool openStoredDraft(std::int64_t messageId, bool send, std::function<void()> finished);
  /// The per-message assistant the reading pane shows under a message (made when first needed).
  std::shared_ptr<MessageAssistant> messageAssistant();
  /// The assistant's panel under `message` (in the reading pane or a message window), on that
  /// assistant; its actions run only when `enabled`.
  Gtk::Widget* assistantPanel(const quenvale::Message& message, bool enabled);
  /// Translates `message` on that assistant into `language` ("": the reader's own); its box shows
  /// under the message.
  void translate(const quenvale::Message& message, const std::string& language);
  void presentFolderPrompt(const FolderPrompt& prompt);
  /// Prints the message the reading pane shows (its page once loaded, else its text).
  void printMessage();
  /// The model's calendar side was attached after the window drew: its requests are followed now.
  void calendarAttached();

 private:
  void buildLayout();
  /// A narrow window: message controls in the bar at the foot, search in its own bar.
  void setCompact(bool compact);
  /// The back button and the window buttons follow the columns that fold.
  void drawFolding();
  /// The Add Account sheet's view while it is shown.
  AddAccountView* shownAddAccount();
  AddCalendarView* shownAddCalendar();
  /// The content of the sheet shown, or null.
  Gtk::Widget* shownSheetContent();
  /// Shows the header bars' slots that hold a control, hides the empty ones.
  void showFilledSlots();
  /// The list's width beside the reading pane, as the user left it.
  int storedListWidth() const;
  /// The divider between the list and the reading pane, which drags the list's width.
  Gtk::Widget* listDivider();
  /// In a folded window, from the sidebar to the content.
  void showContent();
  void navigateBack();
  void installKeys();
  /// Where the notice banner stands in the window's overlay `over`: its bottom-trailing corner,
  /// clear of the assistant's column or, while the assistant lies over the mail, of its field.
  bool placeNotice(Gtk::Widget& over, Gdk::Rectangle& place) const;
  /// F6: the keyboard moves between the sidebar and the content.
  bool cyclePanes(bool forward);
  void focusSearch();
  /// Where the keyboard goes when a sheet has closed.
  void focusContent();
  void drawTitles();
  void drawDetail();
  void drawNotice();
  void drawSheets();
  void drawError();
  void closeNotice(const std::string& id);
  void startupPrompts();
  Gtk::Widget* placeholder(const std::string& title, const std::string& text, const char* icon);
  /// `cancel`: what Escape does while the sheet is up (nothing when empty).
  void showSheet(Gtk::Widget& content, const std::string& title, int width, std::function<void()> cancel = {});
  void closeSheet();
  void presentWelcome();
  void presentAddAccount();
  void presentAddCalendar();
  /// The picture editor over the window for the picture a screenshot scene handed in; the field
  /// is let go once the editor closes.
  void presentImageEditor();
  void presentAIConnections();
  void presentDuplicateCleaner();
  void presentAddFavorite();
  /// The question before the sign-in that lets Pelwyn use an account's calendars.
  void drawCalendarAccess();
  void signInForCalendars(const quenvale::Account& account);
  /// A draft the model wants back opens a compose window.
  void drawDraftToReopen();
  void presentSignIn(const quenvale::AccountIssue& issue);
  void presentWhatsNew();
  /// The sidebar's folder, export, mark-read, drop and account-details requests.
  void wireMailboxOperations();
  void presentAccountDetails(const quenvale::Account& account);

  std::shared_ptr<AppModel> model_;
  /// The wrapper of the toolkit window, which is made in C: the toolkit does not delete it when it
  /// destroys the window, so it goes with this object (after every other member).
  std::unique_ptr<Gtk::Window> window_;
  Glib::RefPtr<Gio::Menu> primaryMenu_;
  AdwWindowTitle* title_ = nullptr;
  AdwLeaflet* leaflet_ = nullptr;
  AdwLeaflet* mailLeaflet_ = nullptr;
  AdwHeaderBar* sidebarHeader_ = nullptr;
  AdwHeaderBar* contentHeader_ = nullptr;
  Gtk::Box* sidebarPane_ = nullptr;
  Gtk::Box* contentPane_ = nullptr;
  MenuToggle* mainMenu_ = nullptr;
  Gtk::Button* back_ = nullptr;
  Gtk::Box* selectionSlot_ = nullptr;
  Gtk::Box* sidebarMailSlot_ = nullptr;
  Gtk::Box* contentMailSlot_ = nullptr;
  bool mailFolded_ = false;
  Gtk::Box* actionSlot_ = nullptr;
  Gtk::ActionBar* actionBar_ = nullptr;
  Gtk::Box* searchSlot_ = nullptr;
  Gtk::Box* viewSlot_ = nullptr;
  Gtk::Box* assistantSlot_ = nullptr;
  Gtk::Box* searchBarSlot_ = nullptr;
  Gtk::SearchBar* searchBar_ = nullptr;
  Gtk::ToggleButton* searchToggle_ = nullptr;
  bool compact_ = false;
  bool searchFocusWanted_ = false;
  bool layoutPlaced_ = false;
  SidebarView* sidebar_ = nullptr;
  Gtk::Stack* detail_ = nullptr;
  // The message list (with its region, the first page of the mail leaflet), the reading pane and
  // the assistant's place.
  Gtk::Box* listRegion_ = nullptr;
  Gtk::Widget* listColumn_ = nullptr;
  MessageListView* messageList_ = nullptr;
  Gtk::Widget* readingPane_ = nullptr;
  AIPanelView* inspector_ = nullptr;
  AdwFlap* flap_ = nullptr;
  std::optional<std::int64_t> shownMessage_;
  /// The welcome sheet's parts that a narrow window lays out otherwise, while the sheet is up.
  struct WelcomeLayout {
    Gtk::Box* body = nullptr;
    Gtk::Box* links = nullptr;
    Gtk::Box* buttons = nullptr;
  } welcome_;
  std::shared_ptr<MessageOps> ops_;
  std::shared_ptr<MessageAssistant> messageAssistant_;
  WindowOperations operations_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<Watch> screenshotScenes_;
  std::unique_ptr<MainToolbar> toolbar_;
  std::unique_ptr<FolderPrompts> prompts_;
  std::unique_ptr<SmartMailboxEditor> smartEditor_;
  std::unique_ptr<editor::ImageEditor> imageEditor_;
  // The reading pane while it lives, and the printer of its message, made with it, which follows
  // its loads.
  reader::ReadingPane* pane_ = nullptr;
  sigc::connection paneGone_;
  std::unique_ptr<message_window::MessagePrinter> printer_;
  Gtk::SearchEntry* search_ = nullptr;
  Gtk::Box* noticeHost_ = nullptr;
  Gtk::Widget* body_ = nullptr;
  Gtk::Box* sheetLayer_ = nullptr;
  NoticeBanner* banner_ = nullptr;
  bool calendarOpened_ = false;
  bool showWelcomeArgument_ = false;
  bool sheetOpen_ = false;
  /// The sheet open is the add-favourite sheet.
  bool favoriteSheetOpen_ = false;
  /// The pages made ahead for message and compose windows are asked for (once, at the first map).
  bool sparesAsked_ = false;
  std::function<void()> sheetCancel_;
  bool errorOpen_ = false;
  std::optional<quenvale::Account> accessShown_;
  std::unique_ptr<Watch> titles_, detail_watch_, notice_, sheets_, error_, access_, drafts_, apiStatus_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<CalendarPasswordAlert> calendarPassword_;
};

}  // namespace kestovar
