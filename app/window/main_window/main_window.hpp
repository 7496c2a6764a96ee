#pragma once
// The main window: header bar with the title and subtitle, the toolbar buttons and the search
// field; the sidebar beside the detail column (the mail layer, or the calendar layer once the
// calendar was chosen); the assistant column; the notice banner over everything; and the sheets
// and alerts the model asks for, one at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/start/shell_services.hpp"
#include "app/window/shell/ui_pch.hpp"
#include "app/window/shell/watch.hpp"
#include "app/window/shell/window_operations.hpp"
#include "core/sync/account_issue.hpp"

namespace kestovar {

class AppModel;
class FolderPrompts;
struct FolderPrompt;
class SmartMailboxEditor;
class MainToolbar;
class MessageOps;
class NoticeBanner;
class SidebarView;
class MessageListView;
class UnsubscribeBar;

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

  // For the application's menu commands (mail_commands.cpp).
  /// The primary menu: the commands put their sections first.
  Glib::RefPtr<Gio::Menu> primaryMenu() const { return primaryMenu_; }
  void openCompose() { openComposePlaceholder(); }
  void presentFolderPrompt(const FolderPrompt& prompt);
  /// The model's calendar side was attached after the window drew: its requests are followed now.
  void calendarAttached();

 private:
  void buildHeader(Gtk::Box& content);
  void buildBody(Gtk::Overlay& overlay);
  void drawTitles();
  void drawDetail();
  void drawNotice();
  void drawSheets();
  void drawError();
  void closeNotice(const std::string& id);
  void startupPrompts();
  Gtk::Widget* placeholder(const std::string& title, const std::string& text, const char* icon);
  void showSheet(Gtk::Widget& content, const std::string& title, int width);
  void closeSheet();
  void presentWelcome();
  void presentAddAccount();
  void presentAddCalendar();
  /// A sheet whose content comes with a later window: its title, what it will hold, a Close
  /// button; `closed` runs once it has gone.
  void presentPlaceholderSheet(const std::string& title, const std::string& text, std::function<void()> closed);
  void presentAIConnections();
  void presentDuplicateCleaner();
  /// The question before the sign-in that lets Pelwyn use an account's calendars.
  void drawCalendarAccess();
  void signInForCalendars(const quenvale::Account& account);
  /// A draft the model wants back opens a compose window.
  void drawDraftToReopen();
  void presentSignIn(const quenvale::AccountIssue& issue);
  void presentWhatsNew();
  void openComposePlaceholder();
  /// The sidebar's folder, export, mark-read, drop and account-details requests.
  void wireMailboxOperations();
  void presentAccountDetails(const quenvale::Account& account);

  std::shared_ptr<AppModel> model_;
  Gtk::Window* window_ = nullptr;
  Glib::RefPtr<Gio::Menu> primaryMenu_;
  AdwWindowTitle* title_ = nullptr;
  SidebarView* sidebar_ = nullptr;
  Gtk::Stack* detail_ = nullptr;
  MessageListView* messageList_ = nullptr;
  UnsubscribeBar* unsubscribe_ = nullptr;
  std::optional<std::int64_t> unsubscribeShown_;
  Gtk::Widget* readingPane_ = nullptr;
  Gtk::Widget* inspector_ = nullptr;
  std::shared_ptr<MessageOps> ops_;
  WindowOperations operations_;
  std::unique_ptr<MainToolbar> toolbar_;
  std::unique_ptr<FolderPrompts> prompts_;
  std::unique_ptr<SmartMailboxEditor> smartEditor_;
  Gtk::SearchEntry* search_ = nullptr;
  Gtk::Box* noticeHost_ = nullptr;
  Gtk::Widget* body_ = nullptr;
  Gtk::Box* sheetLayer_ = nullptr;
  NoticeBanner* banner_ = nullptr;
  bool calendarOpened_ = false;
  bool showWelcomeArgument_ = false;
  bool sheetOpen_ = false;
  bool errorOpen_ = false;
  std::optional<quenvale::Account> accessShown_;
  std::unique_ptr<Watch> titles_, detail_watch_, notice_, sheets_, error_, access_, drafts_;
};

}  // namespace kestovar
