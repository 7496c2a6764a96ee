#pragma once
// The compose window: one message being written. At the top the header rows (To, Cc and Bcc as
// recipient tokens, the warning about recipients outside the organisation, Subject, From and
// Signature), then the format bar and the rich-text editor (a progress indicator until its page is
// ready), then the strip of attachments (remove, edit a picture in the picture editor). The header
// bar holds Send (Control+Shift+D, Control+Return), Format, Emoji, the header-fields menu and
// Attach; files dropped on the window are attached.
//
// It opens from a draft: a new message, a reply, reply all or forward of a stored message (made
// here from the message when the draft carries only its id), a stored draft reopened, a mailto:
// link or files opened with the application. Send hands the message and the draft to the compose
// operations, which hold it for the undo delay and send it; the window closes at once. Closing a
// window with changes asks whether to save it as a draft; a save that fails says so and keeps the
// window open with what was typed.
//
// Each window owns itself and goes when it is closed. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "app/window/shell/ui_pch.hpp"

namespace kestovar {
class AppModel;
class ComposeOps;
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
  void prepare();
  void prepareWith(std::optional<std::string> quotedHTML);
  void redraw();
  void redrawAttachments();
  void drawSenders();
  void drawSignatures();
  void applySignature();
  void setFormatBarShown(bool shown);

  void addFiles(std::vector<std::string> paths);
  void attachOriginals(std::int64_t messageId);
  void editAttachment(const std::string& path);

  void send(bool withoutMissing);
  void readEditor(int attempt, std::function<void(std::optional<std::pair<std::string, std::string>>)> done);
  void afterAttachments(int waited, std::function<void(bool)> done);
  void showAgain();
  bool closeRequested();
  void saveAndClose();
  bool dirty() const;
  /// Keeps a copy of the window's content on disk a few seconds after the last change, so a
  /// crash or a kill loses nothing; removed when the window closes.
  void scheduleLocalCopy();
  void writeLocalCopy();
  void forgetLocalCopy();

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ComposeOps> compose_;
  ComposeDraft draft_;
  Gtk::Window* window_ = nullptr;
  std::unique_ptr<Parts> parts_;

  bool isSending_ = false;
  bool sent_ = false;
  bool closing_ = false;
  int attaching_ = 0;
  bool pageSet_ = false;
  bool openedWithCc_ = false;
  bool openedWithBcc_ = false;
  std::optional<std::int64_t> draftUID_;
  std::optional<std::int64_t> draftAccountId_;
  std::optional<std::int64_t> signatureId_;
  std::optional<std::int64_t> quoteMessageId_;
  std::vector<std::string> missingOriginals_;
  std::optional<std::int64_t> originalsOf_;
  std::optional<std::string> openingHTML_;
  std::vector<std::string> openingFields_;
  std::optional<std::int64_t> openingAccount_;
  std::vector<std::string> openingAttachments_;
  bool saved_ = false;
  bool startsUnsaved_ = false;
  sigc::connection localCopy_;
  std::shared_ptr<ComposeWindow*> self_;
};

}  // namespace kestovar::compose
