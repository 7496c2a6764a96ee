#pragma once
// The compose window: one message being written. At the top the header rows (To, Cc and Bcc as
// recipient tokens, the warning about recipients outside the organisation, Subject, From and
// Signature), then the format bar and the rich-text editor (a progress indicator until its page is
// ready), then the strip of attachments (remove, edit a picture in the picture editor, drag a
// file out). The header bar holds Send (Control+Return), Format, Emoji, the
// header-fields menu and Attach; files dropped on the window are attached. A reply to a stored
// message offers "Reply with AI" beside the format bar.
//
// It opens from a draft: a new message, a reply, reply all or forward of a stored message (made
// here from the message when the draft carries only its id), a stored draft reopened, a mailto:
// link or files opened with the application. Send hands the message and the draft to the compose
// operations, which hold it for the undo delay and send it; the window closes at once. Closing a
// window with changes asks whether to save it as a draft; a save that fails says so and keeps the
// window open with what was typed. What it decides without widgets is its `ComposeSession`: the
// saves, the local copy a few seconds after the last change, and its part in the quit through the
// compose operations' open drafts (which also bring it forward when its stored draft is opened
// again).
//
// Each window owns itself and goes when it is closed: destroyed from an idle callback once its
// close question has gone, never hidden first (a hidden toplevel crashes GTK 4.8's accessibility
// bridge when a screen reader reaches it). Main thread only.

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "app/window/editor/html_clean.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {
class AppModel;
class ComposeOps;
class ComposeSession;
}  // namespace kestovar

namespace kestovar::compose {

class ComposeWindow;

/// Opens a compose window for the draft and returns it (it owns itself).
ComposeWindow* openComposeWindow(const Glib::RefPtr<Gtk::Application>& application,
                                 const std::shared_ptr<AppModel>& model, const std::shared_ptr<ComposeOps>& compose,
                                 ComposeDraft draft);
/// The compose windows open now, oldest first.
const std::vector<ComposeWindow*>& openComposeWindows();
/// A new draft id (a random UUID).
std::string newComposeDraftId();

class ComposeWindow {
 public:
  ~ComposeWindow();
  ComposeWindow(const ComposeWindow&) = delete;
  ComposeWindow& operator=(const ComposeWindow&) = delete;

  Gtk::Window& window() { return *window_; }
  const ComposeDraft& draft() const { return draft_; }
  /// The window's state without its widgets: its saves, its part in the quit, its local copy.
  const std::shared_ptr<ComposeSession>& session() const { return session_; }
  /// The editor's page is loaded and takes typing.
  bool ready() const;
  /// Called once the editor's page is loaded (benchmarks, tests).
  std::function<void()> onReady;

 private:
  friend ComposeWindow* openComposeWindow(const Glib::RefPtr<Gtk::Application>&, const std::shared_ptr<AppModel>&,
                                          const std::shared_ptr<ComposeOps>&, ComposeDraft);
  struct Parts;
  ComposeWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model,
                std::shared_ptr<ComposeOps> compose, ComposeDraft draft);

  void build();
  void buildHeaderBar();
  void buildHeaderRows();
  void connectSession();
  void prepare();
  /// Applies the compose defaults to the draft and records the fields and account it opens with.
  void settleOpening();
  void prepareWith(std::optional<editor::CleanedHTML> quotedHTML);
  void redraw();
  void redrawAttachments();
  void drawSenders();
  void drawSignatures();
  void applySignature();
  void setFormatBarShown(bool shown);
  /// The stored message this window answers (a reply, not a forward), or none.
  std::optional<std::int64_t> answeredMessageId() const;
  void drawReplyWithAI();
  /// "Reply with AI": the model writes the reply into the new text.
  void replyWithAI();
  /// A header field, the sender or the attachments changed: the local copy follows.
  void noteChange();

  void addFiles(std::vector<std::string> paths);
  void attachOriginals(std::int64_t messageId);
  void editAttachment(const std::string& path);

  /// Ctrl+S: the draft stored in Drafts now; a toast says so, an alert says why not.
  void saveDraft();
  void send(bool withoutMissing);
  static asio::awaitable<void> sendSteps(std::weak_ptr<ComposeWindow*> weak, std::shared_ptr<ComposeSession> session,
                                         bool withoutMissing);
  void showAgain();
  void alert(const std::string& title, const std::string& message);
  void askToSave();
  bool closeRequested();
  /// The window closed for good: it leaves the open drafts, and is destroyed once nothing shows
  /// over it any more.
  void disappear();
  /// The menu of an attachment chip, at the pointer.
  void showChipMenu(Gtk::Widget& chip, bool editable, double x, double y);
  void destroyWhenAlone();

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ComposeOps> compose_;
  std::shared_ptr<ComposeSession> session_;
  /// The session's draft: what the window shows and edits.
  ComposeDraft& draft_;
  /// The value the window was opened with: opening an equal value again brings this window forward.
  const ComposeDraft openedWith_;
  Gtk::Window* window_ = nullptr;
  std::unique_ptr<Parts> parts_;

  bool pageSet_ = false;
  /// The compose defaults are applied and the opening fields and account recorded.
  bool openingSettled_ = false;
  bool openedWithCc_ = false;
  bool openedWithBcc_ = false;
  bool disappeared_ = false;
  /// Closed while the editor's quote was still arriving: closed again once the body is known.
  bool closesWhenOpened_ = false;
  /// A close waits for a read of the page (typing the page has not reported yet counts), then
  /// comes again with the read done.
  bool closeReading_ = false;
  bool closeRead_ = false;
  /// An attachment chip is being dragged out: drops of files on this window are refused.
  bool draggingAttachment_ = false;
  /// The close question while it is open (cleared by GObject when it goes).
  GtkWidget* question_ = nullptr;
  /// The window that was active when this one opened: it has the keyboard again once this one
  /// has gone (cleared by GTK when it goes first).
  GtkWindow* opener_ = nullptr;
  std::optional<std::int64_t> signatureId_;
  std::optional<std::int64_t> quoteMessageId_;
  std::optional<std::int64_t> originalsOf_;
  std::shared_ptr<ComposeWindow*> self_;
};

}  // namespace kestovar::compose
