#pragma once
// The reading pane of the main window: what the message list selected. A conversation of two or
// more messages as one page of cards, one message on its own (its header, the remote-content bar,
// its body in the web page or as plain text, its attachments, the hover actions), or a notice
// that nothing, or several messages, are selected.
//
// It draws the state object's selection and calls its operations; it reads the settings where it
// draws them (reading appearance, remote content, zoom, order). Its one web page is made with the
// pane and starts its web process once the window is up (warmUp), so the first message a user
// opens does not wait for it.

#include <asio/cancellation_signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/model/compose/compose_draft.hpp"
#include "app/model/messages/conversation_stack.hpp"
#include "app/window/attachment_shelf/attachment_shelf.hpp"
#include "app/window/attachment_shelf/shelf_actions.hpp"
#include "app/window/message_list/unsubscribe_bar.hpp"
#include "app/window/reader/card_files.hpp"
#include "app/window/reader/conversation_page.hpp"
#include "app/window/reader/hover_actions.hpp"
#include "app/window/reader/message_header_view.hpp"
#include "app/window/reader/message_zoom.hpp"
#include "app/window/reader/pane_bin.hpp"
#include "app/window/reader/plain_text_view.hpp"
#include "app/window/reader/reader_page.hpp"
#include "app/window/reader/remote_content_bar.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/window_bridges.hpp"

namespace kestovar {
class AppModel;
class MailboxOps;
class MessageCalendarBar;
class TranslateButton;
class AskButton;
class Watch;
}  // namespace kestovar

namespace kestovar::reader {

/// One wait for a frame clock's next paint: `then` runs once after it (a frame is asked for, so
/// one comes even when nothing else asked). A second wait or cancel() ends the one before.
class AfterPaint {
 public:
  AfterPaint() = default;
  AfterPaint(const AfterPaint&) = delete;
  AfterPaint& operator=(const AfterPaint&) = delete;
  ~AfterPaint() { cancel(); }
  bool waiting() const { return clock_ != nullptr; }
  void wait(GdkFrameClock* clock, std::function<void()> then);
  void cancel();

 private:
  GdkFrameClock* clock_ = nullptr;
  gulong handler_ = 0;
  std::function<void()> then_;
};

class ReadingPane : public Gtk::Box {
 public:
  struct Hooks {
    /// Opens a compose window for the draft (a reply, reply all or forward).
    std::function<void(ComposeDraft)> openCompose;
    /// Reopens a stored draft of the conversation (`send`: sends it once open); true when the
    /// open started, and then `finished` is called once it ended, opened or not. False when nothing
    /// started (no stored draft, or a window that edits it already was only brought forward).
    std::function<bool(std::int64_t messageId, bool send, std::function<void()> finished)> openStoredDraft;
    /// Deletes the single message shown (default: the list's selection when it shows it).
    std::function<void(const quenvale::Message&)> deleteShown;
    /// The per-message assistant's controls and panel for a message shown on its own, placed under
    /// its header (none: no assistant). `enabled`: whether its actions may run.
    std::function<Gtk::Widget*(const quenvale::Message&, bool enabled)> messageAssistant;
    /// Translates a message with the per-message assistant (language "": the reader's own); the
    /// headers of the message and of a conversation's cards offer it (none: they do not).
    std::function<void(const quenvale::Message&, const std::string& language)> translate;
    /// What the mailing-list banner over a message on its own leaves a list with (none: it
    /// offers nothing).
    std::shared_ptr<MailboxOps> mailboxes;
  };

  /// What the pane shows. Left empty, the main list's selection; a message window gives its own
  /// message and conversation, and calls refresh() when they change.
  struct Source {
    /// The message shown (in a conversation, the selected one).
    std::function<std::optional<quenvale::Message>()> message;
    /// The message actions act on: none while the shown one is still being read.
    std::function<std::optional<quenvale::Message>()> loaded;
    std::function<std::vector<quenvale::Message>()> thread;
    std::function<std::vector<quenvale::Attachment>()> attachments;
    /// How many messages are selected (the status shown without a message).
    std::function<std::size_t()> selectedCount;
    /// A card of the conversation was chosen.
    std::function<void(const quenvale::Message&)> select;
  };

  /// `warmed`: a page made ahead (spare_message_page.hpp) to show the body in; none: a new one.
  ReadingPane(std::shared_ptr<AppModel> model, Hooks hooks, Source source = {},
              std::unique_ptr<ReaderPage> warmed = nullptr);
  /// Draws again now (a source of the caller's own changed).
  void refresh();
  ~ReadingPane() override;

  /// Starts the web process now (once the window is up).
  void warmUp() { page_.warmUp(); }
  /// The pane's web page (tests and benchmarks watch its loads).
  ReaderPage& page() { return page_; }
  /// The single message's files, which a notice about them must not cover.
  Gtk::Widget& attachmentShelf() { return files_; }
  /// How many times the conversation's cards were drawn (handed to the page); tests watch it.
  std::size_t cardDrawings() const { return cardDrawings_; }

 private:
  enum class Mode { none, status, single, conversation };

  void draw();
  /// While the pane is on screen, a move of the selection that comes too soon after the one
  /// before is drawn once the selection has rested (restMs in the source): a key held down
  /// costs the list none of its frames. True when waiting for that rest.
  bool waitForRest();
  /// While the pane is on screen, what the sources select is drawn once the frame that shows the
  /// selection in the list has been painted: that frame stays the list's alone, and presses that
  /// come before it cost one drawing of the pane. True when waiting for that paint.
  bool holdUntilPainted();
  void painted();
  void drawStatus(const std::string& title, const char* icon);
  void drawSingle(const quenvale::Message& message, const std::vector<quenvale::Attachment>& attachments, bool enabled);
  void drawConversation(const std::vector<quenvale::Message>& messages, const quenvale::Message& selected,
                        bool enabled);
  void drawAttachments(const std::vector<quenvale::Attachment>& attachments, bool enabled);
  /// Puts the assistant of `message` in its slot (made once, then handed each next message).
  void showAssistant(const quenvale::Message& message, bool enabled);
  /// Which body shows: the web page, the plain text or the loading row. With the page the
  /// header block and its line stand above the body, which scrolls by itself; with the other
  /// two they scroll with the body.
  enum class Body { web, text, loading };
  void showBody(Body body);
  /// The user acted in the pane's window: a conversation no longer holds its selected card.
  void userInput();
  /// The loading page shows message `id`: its spinner turns once that message has waited for
  /// its body a moment (spinnerDelay in the source).
  void waitForBody(const std::optional<std::int64_t>& id);
  /// The body shows (or another page): the loading page's spinner stops.
  void stopLoadingSpinner();
  void showStack();
  Card cardFor(const quenvale::Message& message, bool selected, std::optional<std::string>& document);
  bool remoteAllowed(const quenvale::Message& message) const;
  void pageMessage(const std::string& json);
  /// Opens the list of languages under a card's translate arrow (`place`: the arrow in the page's view).
  void showCardLanguages(std::int64_t messageId, const Gdk::Rectangle& place);
  /// The files of a conversation's cards: what the page posts of them, the files a card lists
  /// and those of every card shown, their state given to the page, the web view's description
  /// (the selected card, or the file the keyboard is on), and the drag out of them.
  void fileMessage(const std::string& kind, std::int64_t card, std::int64_t attachment, const std::string& json);
  CardFiles::Files cardFiles(std::int64_t messageId) const;
  std::map<std::int64_t, CardFiles::Files> shownCardFiles() const;
  void pushFileState();
  void describePage();
  void sayOnCard(const std::string& text);
  /// Fetches the cards' files ahead while the pane is on screen, as each card's shelf would: one at
  /// a time, the selected card's first.
  void prefetchCardFiles();
  /// The conversation's files go (another conversation, or none): their preview and selection too.
  void forgetCardFiles();
  Glib::RefPtr<Gdk::ContentProvider> prepareCardDrag(double x, double y);
  /// Presses and moves on their way to the web view: a drag out of a card's file.
  void onDragWatch(const Glib::RefPtr<const Gdk::Event>& event);
  void respond(ComposeDraft::Kind kind, std::int64_t messageId);
  void deleteFromStack(std::int64_t messageId);
  void deleteShown(const quenvale::Message& message);
  void openLink(const std::string& address);
  /// Draws the cards on the main loop's next turn, or after the next paint when they were drawn
  /// in this frame already.
  void scheduleStackDraw();
  void queueStackDraw();
  /// Places the hover capsule centred on the line under the header.
  static gboolean placeOverlay(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* place, gpointer self);

  std::shared_ptr<AppModel> model_;
  Hooks hooks_;
  Source source_;
  Mode mode_ = Mode::none;

  Gtk::Stack stack_;
  /// Holds stack_ (declared after it: it lets go of it first).
  PaneBin bin_;
  Gtk::Widget* status_ = nullptr;
  Gtk::Overlay reader_;
  Gtk::Box column_{Gtk::Orientation::VERTICAL};
  /// The mailing-list banner over a message on its own.
  UnsubscribeBar unsubscribe_;
  std::optional<std::int64_t> unsubscribeShown_;
  Gtk::Box headerBox_{Gtk::Orientation::VERTICAL, 12};
  MessageHeaderView header_;
  /// The translate button in the header's action row (with the translate hook only).
  TranslateButton* translate_ = nullptr;
  AskButton* ask_ = nullptr;
  /// The list of languages of the cards' translate arrows, and the card it was opened for.
  Gtk::PopoverMenu cardLanguages_;
  Glib::RefPtr<Gio::SimpleAction> cardInto_;
  std::optional<std::int64_t> cardTranslated_;
  Gtk::Separator line_;
  MessageCalendarBar* calendarBar_ = nullptr;
  /// Holds the message assistant of the single message shown, made once and shown for each message.
  Gtk::Box assistantSlot_{Gtk::Orientation::VERTICAL};
  std::optional<std::int64_t> assistantFor_;
  /// The messages the assistant works on and asks about, as the pane last saw them.
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> assistantNamed_;
  std::unique_ptr<Watch> assistantWatch_;
  sigc::connection assistantDraw_;
  /// Whether the assistant shown was made for a loaded message (its actions run only then).
  bool assistantEnabled_ = false;
  RemoteContentBar remoteBar_;
  Gtk::Separator remoteLine_;
  Gtk::Stack body_;
  std::unique_ptr<ReaderPage> ownPage_;
  ReaderPage& page_;
  Gtk::ScrolledWindow textScroll_;
  /// In the scroll view: the header block and its line (while the text or the loading row shows),
  /// then the text or the loading row.
  Gtk::Box textColumn_{Gtk::Orientation::VERTICAL};
  Gtk::Box textHead_{Gtk::Orientation::VERTICAL};
  Gtk::Stack textBody_;
  PlainTextView text_;
  Gtk::Box loading_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Spinner* loadingSpinner_ = nullptr;
  // The message the loading page waits for, and the timer that starts its spinner.
  std::optional<std::optional<std::int64_t>> loadingFor_;
  sigc::connection loadingSpinnerDelay_;
  Gtk::Box attachments_{Gtk::Orientation::VERTICAL};
  shelf::AttachmentShelf files_;
  HoverActions hover_;

  // The single message shown, and whether the user allowed its remote content here.
  std::optional<std::int64_t> singleId_;
  bool allowedHere_ = false;
  std::vector<quenvale::Attachment> shownAttachments_;

  // The conversation shown: its stack, the cards last drawn, the messages allowed remote
  // content on their card.
  std::optional<std::optional<std::int64_t>> conversationKey_;
  std::shared_ptr<ConversationStack> stack_model_;
  std::map<std::int64_t, Card> cards_;
  std::map<std::int64_t, std::string> bodies_;
  std::vector<std::int64_t> cardOrder_;
  std::set<std::int64_t> allowedCards_;
  // The cards whose stored draft is being opened, each with the number of its open: its Edit and
  // Send stay inactive until that open ends.
  std::map<std::int64_t, int> openingDrafts_;
  int draftOpens_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string pageKey_;
  std::optional<std::int64_t> selectedCard_;
  bool actionsEnabled_ = true;
  /// The conversation page still holds its selected card (it says so when it lets go).
  bool pagePinned_ = false;
  std::unique_ptr<UserInputWatch> inputWatch_;
  bool stackDrawScheduled_ = false;
  sigc::connection stackDraw_;
  // The frame the cards were last drawn in (its clock's counter), and the wait for its paint.
  std::int64_t stackDrawnIn_ = -1;
  std::size_t cardDrawings_ = 0;
  AfterPaint stackWait_;
  std::int64_t mailChanges_ = -1;

  // The next draw runs at once (the first one, and those asked for by refresh() and the paint).
  bool drawNow_ = true;
  // Changes came while the pane was hidden: it draws again once shown.
  bool drawOwed_ = false;
  // The drawing held when the pane went off screen is done all the same.
  bool drawHeldAtHiding_ = false;
  AfterPaint held_;
  sigc::connection heldDraw_;
  // The held drawing is queued (heldDraw_), and has not started yet.
  bool drawQueued_ = false;
  // The selection as the pane last saw it move on screen (the message and how many are
  // selected), when, and the drawing that waits for it to rest.
  std::pair<std::optional<std::int64_t>, std::size_t> movedTo_;
  gint64 movedAt_ = 0;
  sigc::connection restDraw_;
  std::unique_ptr<Watch> watch_;
  // A text size set in another window applies here at once.
  std::unique_ptr<ZoomListening> zoom_;

  // The files of the conversation's cards: their selection, what is done with them (the shelf's
  // menu, preview and saving, pointed at the page), the card whose files the preview shows or
  // the note is for, the last press on a file (a drag out starts only from one), the file the
  // keyboard is on, the state last given to the page, and the description of the selected card.
  CardFiles cardFiles_;
  std::unique_ptr<shelf::ShelfActions> cardActions_;
  std::optional<std::int64_t> previewCard_;
  std::optional<std::int64_t> noteCard_;
  sigc::connection noteTimer_;
  struct FilePress {
    std::int64_t card = 0;
    std::int64_t attachment = 0;
    Gdk::Rectangle rect;
  };
  std::optional<FilePress> press_;
  // Where the left button went down in the web view, while it is held.
  std::optional<std::pair<double, double>> dragFrom_;
  std::optional<std::pair<std::int64_t, std::int64_t>> focusedFile_;
  std::string fileState_;
  std::string cardDescription_;
  std::vector<std::optional<std::int64_t>> prefetched_;
  std::shared_ptr<asio::cancellation_signal> prefetch_;
  std::unique_ptr<Watch> progressWatch_;
};

}  // namespace kestovar::reader
