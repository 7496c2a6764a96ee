#pragma once
// The state of one compose window without its widgets, and what the window does with it that
// needs no display: the message built from what was written (the HTML document with its inline
// images), attachments added with a copy of their own, the rule that decides whether there is
// something to save, and the saves themselves (the close dialog's Save, the save of a window
// that went away while changed, the window's share of the quit).
//
// The window makes one session per window (`ComposeSession::make`) and keeps it for the window's
// life; it fills `editor` with its editor's reads and `hooks` with what only it can do (close,
// show again, present). Everything runs on the main thread; every wait is bounded.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "app/model/main_task.hpp"
#include "app/model/model_types.hpp"
#include "core/outgoing/outgoing_message.hpp"

namespace kestovar {

class AppModel;
class ComposeOps;

/// Why a compose window's message could not be built; `what()` is the text for the user.
class OutgoingProblem : public std::runtime_error {
 public:
  enum class Kind { noAccount, missingImages, stillAttaching };
  explicit OutgoingProblem(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

/// The outcome of a window's share of the quit.
enum class DraftSaveResult { clean, saved, failed };

class ComposeSession : public std::enable_shared_from_this<ComposeSession> {
 public:
  static std::shared_ptr<ComposeSession> make(std::shared_ptr<AppModel> model, std::shared_ptr<ComposeOps> ops,
                                              ComposeDraft draft);
  ~ComposeSession();

  /// The HTML and plain text of the editor's page.
  struct Content {
    std::string html;
    std::string text;
    bool operator==(const Content&) const = default;
  };
  /// The editor as the session reads it (the window fills it in).
  struct Editor {
    /// The page's content read now; none when the page cannot be read.
    std::function<asio::awaitable<std::optional<Content>>()> readContent;
    /// The content the page last reported since it loaded; none when it has not.
    std::function<std::optional<Content>()> lastReportedContent;
    /// Makes the page editable or not (freezing a window for the quit).
    std::function<asio::awaitable<void>(bool)> setEditable;
    /// The content as last read or reported, and whether a read succeeded.
    std::string html;
    std::string text;
    bool hasRead = false;
  };
  Editor editor;

  /// What only the window can do.
  struct Hooks {
    /// Closes the window (the close then passes `shouldClose`).
    std::function<void()> close;
    /// Hides the window while a save runs, and shows it (key, in front) again.
    std::function<void()> hide;
    std::function<void()> show;
    /// The close dialog ("Do you want to save this message as a draft?").
    std::function<void()> askToSave;
    /// Shows a problem over the window (the model's error alert when unset).
    std::function<void(const std::string&)> tell;
  };
  Hooks hooks;

  // MARK: State (the window reads and writes it)

  ComposeDraft draft;
  /// Attachment additions still running: whoever starts one adds 1, it takes 1 away at its end.
  int attaching = 0;
  /// The attachment open in the image editor.
  std::optional<std::string> editing;
  /// Identifies the window for the quit and for the files it uses; fixed for its life.
  const std::string quitToken;
  /// The content the window opened with: the fields and account as the editor opened
  /// (`noteOpeningFields`), the text and HTML once it has loaded (`noteOpening`).
  std::optional<std::string> openingText;
  std::optional<std::string> openingHTML;
  std::optional<std::vector<std::string>> openingFields;
  std::optional<std::int64_t> openingAccount;
  std::vector<std::string> openingAttachments;
  /// Where the window's stored draft lies now.
  std::optional<std::int64_t> draftUID;
  std::optional<std::int64_t> draftAccountId;
  /// What decides whether content changed.
  struct Snapshot {
    std::string html;
    std::string text;
    std::vector<std::string> fields;
    std::vector<std::string> attachments;
    std::optional<std::int64_t> accountId;
    bool plainText = false;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const;
  /// What the last save for the quit wrote.
  std::optional<Snapshot> lastSaved;
  /// None while the content's fate is open; false after "Don't Save" or a stored "Save".
  std::optional<bool> keepsDraft;
  /// The last failed save's message (the window shows "The draft could not be saved").
  std::optional<std::string> saveError;
  /// A warning of the attachments' size ("… larger than the server accepts").
  std::optional<std::string> sizeWarning;
  bool isSending = false;
  bool sent = false;
  bool frozen = false;
  /// The close dialog's running "Save".
  std::shared_ptr<MainTask<bool>> activeSave;
  /// Attachments of a forwarded original that could not be obtained.
  std::optional<OriginalAttachments> missingOriginals;

  /// The window appeared: it takes part in quits, its files are kept from the clean-up, its
  /// stored draft is found by the message list.
  void appear();
  /// The draft's attachments or inline files changed (the window calls it; adding files and
  /// fetching an inline image do): they are registered as the window's until it goes away.
  void filesChanged();
  /// The draft's attachments followed by its inline files.
  std::vector<std::string> fileURLs() const;
  /// Records the header fields and the account as the editor opens, before the page reports:
  /// whatever is typed into them while it loads is a change.
  void noteOpeningFields();
  /// Records the first text and HTML the page reported (the HTML alone when not `withText`).
  void noteOpening(const Content& first, bool withText = true);
  /// A report of the editor page: the first is the opening; a later one with the opening's HTML
  /// completes an opening that came without its text (the page sends the text once drawn), and
  /// any other is a change (`contentChanged`).
  void pageReported(const Content& content, bool withText);
  /// The draft's request to be sent as soon as its window opened (a stored draft's "Send"),
  /// cleared at once so that no saved copy repeats it: `send` is called once `loaded` (asked
  /// every 0.1 s) says the page is loaded, or after 10 s anyway. Nothing without the request.
  asio::awaitable<void> sendOnOpen(std::function<bool()> loaded, std::function<void()> send);
  static constexpr int sendOnOpenChecks = 100;
  /// The editor reported or was read: remembers the content and writes the window's local copy
  /// once the changes pause, or at the latest a moment after the first change it lacks.
  void contentChanged(const Content& content);

  // MARK: The outgoing message (compose_outgoing.cpp)

  /// The message of the window: the draft's fields, `text` (or the draft's body when not
  /// `usesEditorText`), and, unless the HTML is empty or the format is plain text, the HTML
  /// document with the inline images it names. An image that cannot be obtained fails with
  /// missingImages unless `allowsMissingImages`, it is known to be gone, or the stored draft
  /// already lacked it; then it is marked missing in the HTML. Waits for attachments being added
  /// (at most `attachingWait`). Throws OutgoingProblem.
  asio::awaitable<quenvale::OutgoingMessage> outgoingMessage(std::string html, std::string text, bool usesEditorText,
                                                             bool allowsMissingImages);
  struct InlineResult {
    std::optional<quenvale::InlineAttachment> attachment;
    /// Every stored message asked answered that it does not hold the image.
    bool absent = false;
  };
  /// One inline image: the draft's own copy, else fetched from the quoted message and the source
  /// message (then kept as a file and recorded in the draft's inline files).
  asio::awaitable<InlineResult> inlineAttachment(std::string contentId);
  static constexpr std::chrono::seconds attachingWait{60};

  // MARK: Attachments (compose_attaching.cpp)

  /// Files chosen, dropped or opened: each copied into the compose attachments folder (unless it
  /// already lies there) and appended. A file larger than the account's server accepts is refused;
  /// one that makes the message larger than that sets `sizeWarning`. Other failures name the file
  /// in errorMessage. The caller has added 1 to `attaching`; this takes it away.
  asio::awaitable<void> addFiles(std::vector<std::filesystem::path> files);
  /// The attachments of the message a forward was made from. The caller has added 1 to
  /// `attaching`; this takes it away.
  asio::awaitable<void> attachOriginals(std::int64_t messageId);
  /// The attachments' size in the message (Base64 makes four octets of three).
  std::int64_t encodedAttachmentSize() const;
  /// Removes every entry of the file; the size warning goes once the rest fits the server.
  void removeAttachment(const std::string& file);

  // MARK: Saving (compose_saving.cpp)

  bool differsFromOpening() const;
  /// The content rule: sent or released windows are clean; after a save for the quit, changed
  /// since it; otherwise changed since opening.
  bool contentIsDirty() const;
  /// Dirty also while an image is being edited or attachments are being added.
  bool isDirty() const;
  /// Asked before the window closes: true lets it close; a changed window asks to save instead.
  bool shouldClose();
  /// The close dialog's "Save" (one at a time).
  void pressSave();
  /// The close dialog's "Don't Save".
  void pressDontSave() { closeWindow(false); }
  asio::awaitable<bool> saveAndClose();
  /// The window's "Save Draft" (Ctrl+S): stores the content in Drafts now, replacing the window's
  /// earlier draft, and keeps the window open; the content rule then compares with what was
  /// saved. False with `saveError` set when it could not be stored. One at a time: a second
  /// request while one runs answers with the running one's result.
  asio::awaitable<bool> saveNow();
  /// Stores `message` in Drafts in place of the window's earlier draft and keeps where it went;
  /// false with `saveError` set when it could not be stored.
  asio::awaitable<bool> storeDraft(quenvale::OutgoingMessage message);
  void closeWindow(bool keepingDraft);
  /// The window went away: saves in the background when it was still changed.
  void handleDisappear();
  asio::awaitable<void> saveAfterClose(Content content, bool read);
  asio::awaitable<DraftSaveResult> saveForQuit(int attempt = 1);
  asio::awaitable<void> freeze(bool frozen);
  /// Reads the page (each read bounded by `pageWait`), again every 0.1 s up to `retries` more
  /// times, then falls back to the content it last reported; none when there is neither.
  asio::awaitable<std::optional<Content>> readWithRetries(int retries);
  /// How long a save waits for the server, for sending and attaching to finish, and how often it
  /// reads the page again.
  static constexpr std::chrono::seconds serverWait{30};
  static constexpr std::chrono::seconds busyWait{30};
  /// How long one read of the page, or making it editable, may take.
  static constexpr std::chrono::seconds pageWait{2};

  /// Whether the editor's body is known: the page reported it or was read. Until then (a page
  /// still loading, or one that cannot be shown) the draft's own body is the message's.
  bool bodyKnown() const { return editor.hasRead || openingHTML.has_value(); }
  /// The draft as the window holds it now: the editor's text and HTML in it once known (the
  /// draft's own before), the stored draft's place, one-shot requests cleared (what a local copy
  /// and a send keep).
  ComposeDraft currentDraft() const;
  /// Writes the window's local copy now (when it has something unsaved), or removes it.
  void writeLocalCopy();
  /// The Message-ID the window's drafts are saved under: made for the first save and written to
  /// the local copy before that save goes out, so that a save after a kill (its answer lost with
  /// the process) replaces what the interrupted one may have stored.
  std::string draftMessageIdForSave();

  std::shared_ptr<AppModel> model() const { return model_.lock(); }
  std::shared_ptr<ComposeOps> ops() const { return ops_; }

 private:
  ComposeSession(std::shared_ptr<AppModel> model, std::shared_ptr<ComposeOps> ops, ComposeDraft draft);
  void scheduleLocalCopy();
  void tell(const std::string& problem);
  asio::awaitable<std::optional<Content>> boundedRead();
  std::weak_ptr<AppModel> model_;
  std::shared_ptr<ComposeOps> ops_;
  std::uint64_t localCopyTimer_ = 0;
  /// The window went away (handleDisappear).
  bool gone_ = false;
  /// When the first change the local copy does not hold yet came (monotonic).
  std::optional<std::chrono::steady_clock::time_point> localCopyPendingSince_;
};

}  // namespace kestovar
