#pragma once
// Composing and sending, the state object's side: a sent message waits out the undo delay behind
// a countdown banner and is then submitted (or saved to Drafts when submission fails); drafts
// are saved with the Drafts mailbox refreshed, and stored drafts reopen with their images and
// attachments; files opened with the application gather in one new compose window; signatures
// and their accounts; a short reply sent straight from a new-mail notification.
//
// Everything runs on the main thread beside the state object; the network work is awaited from
// the mail server service (send, drafts) and from DraftParts (bodies, inline parts, attachment
// records). Files from mail and from the user land in the compose attachments folder, a private
// folder of the application (mode 0700), each in a fresh folder of its own and under one safe
// path component.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "app/model/compose/open_drafts.hpp"
#include "app/model/compose/quoted_html.hpp"
#include "app/model/main_task.hpp"
#include "app/model/model_types.hpp"
#include "app/model/notice.hpp"
#include "app/model/start/launch_services.hpp"
#include "app/model/store_write_chain.hpp"
#include "core/model/date.hpp"
#include "core/model/message.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/store/signature.hpp"

namespace quenvale {
class AppDatabase;
struct ContactCard;
}  // namespace quenvale

namespace kestovar {

class AppModel;
struct SignatureRecords;
class AttachmentOps;
class MessageOps;

/// What drafts need of the sync engine besides sending and saving.
class DraftParts {
 public:
  struct Image {
    std::string data;
    std::string mimeType;
    bool operator==(const Image&) const = default;
  };
  virtual ~DraftParts() = default;
  virtual asio::awaitable<void> loadBody(std::int64_t messageId) = 0;
  /// The parts with a Content-ID that `accept` keeps (given the id and whether the part looks
  /// like an inline image), by Content-ID.
  virtual asio::awaitable<std::map<std::string, Image>> inlineParts(
      std::int64_t messageId, std::function<bool(const std::string&, bool)> accept) = 0;
  virtual asio::awaitable<std::optional<Image>> inlinePart(std::int64_t messageId, std::string contentId) = 0;
  /// Stores the message's attachment records when they are not stored yet.
  virtual asio::awaitable<void> ensureAttachments(std::int64_t messageId) = 0;
};

/// A new Message-ID for a draft to keep across its saves ("<local@domain>"), under the domain of
/// the address of the account `accountId` ("localhost" when there is none).
std::string newDraftMessageId(const AppModel& model, std::optional<std::int64_t> accountId);

/// The reply a compose window starts from for a stored message: the sender (or Reply-To) in `to`
/// with the user's own addresses left out, "Re: " and the subject, the quoted text under its
/// attribution line, and the threading headers.
ComposeDraft replyDraftFor(const quenvale::Message& message, const std::set<std::string>& ownAddresses);

class ComposeOps : public std::enable_shared_from_this<ComposeOps> {
 public:
  /// Where a saved draft lies: its UID (none when the server names none) and account.
  struct DraftLocation {
    std::optional<std::int64_t> uid;
    std::optional<std::int64_t> accountId;
    bool operator==(const DraftLocation&) const = default;
  };
  /// `messages` marks a quick-replied message read; `attachments` downloads attachments for
  /// drafts; `parts` may be null (stored drafts then reopen only when nothing is to be fetched).
  static std::shared_ptr<ComposeOps> make(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> messages,
                                          std::shared_ptr<AttachmentOps> attachments,
                                          std::shared_ptr<DraftParts> parts);

  // MARK: Undo send (send_undo.cpp)

  /// `unconfirmedInDrafts`: put in Drafts after the server may have taken it without saying so.
  enum class SendOutcome { sent, savedToDrafts, undone, notSaved, unconfirmedInDrafts };
  struct PendingSend {
    std::shared_ptr<MainTask<SendOutcome>> task;
    quenvale::OutgoingMessage outgoing;
    ComposeDraft draft;
    quenvale::Date due;
    /// The wait is cut short (no delay, Send pressed, or quitting).
    bool hurry = false;
    /// Submission has begun: Undo and Send do nothing any more.
    bool sending = false;
    Notice notice;
  };
  /// The sends not finished, by a key of their own.
  std::map<std::string, PendingSend> pendingSends;

  /// Holds the message for `delay` whole seconds behind a countdown banner ("Undo", "Send"), then
  /// submits it; below 1 it is submitted at once behind "Sending…". The key of its entry in
  /// `pendingSends`, whose task finishes with the outcome.
  std::string send(quenvale::OutgoingMessage message, std::int64_t delay, ComposeDraft draft);
  /// At quit: every waiting send goes now; false when one could be neither sent nor saved (its
  /// draft is open again and the quit must not go ahead).
  asio::awaitable<bool> flushPendingSends();
  /// The banner's "Undo": takes the message back and reopens its draft, unless submission began.
  void undoSend(const std::string& key, const ComposeDraft& draft);
  /// The banner's "Send": cuts the wait short, unless submission began.
  void sendNow(const std::string& key);
  static std::string sendCountdownTitle(std::int64_t seconds);
  /// Submits one message (the state object's performSend; tests may give another); the second
  /// argument is told how far it went (from any thread).
  std::function<asio::awaitable<void>(quenvale::OutgoingMessage, MailServerService::SendProgress)> deliver;

  // MARK: Drafts and inline images (compose_drafts.cpp)

  /// A message's attachments copied for a new draft, and the ones that could not be.
  using OriginalAttachments = ::kestovar::OriginalAttachments;
  enum class InlineImageState { found, absent, unreadable };
  struct InlineImageResult {
    InlineImageState state = InlineImageState::absent;
    std::optional<DraftParts::Image> image;
  };

  /// Saves the draft, replacing the stored one with UID `replacing`; refreshes Drafts.
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message,
                                                         std::optional<std::int64_t> replacing);
  bool isDraftsMailbox(std::int64_t mailboxId);
  /// The message's location in a Drafts mailbox, read off the main thread; none when it has none.
  asio::awaitable<std::optional<std::int64_t>> draftLocation(std::int64_t messageId);
  /// The draft that reopens a stored draft message, with its images and attachments fetched and
  /// copied into the compose attachments folder; none when it cannot (errorMessage says why, for
  /// what the user can act on), when the same draft is being opened or was just opened, or when
  /// a compose window edits it already (that window is brought forward).
  asio::awaitable<std::optional<ComposeDraft>> openDraft(std::int64_t messageId, std::int64_t locationId);
  /// The open compose window editing the stored draft at this location (by its UID and
  /// account), or none.
  asio::awaitable<std::shared_ptr<ComposeSession>> openWindowOf(std::int64_t locationId, std::int64_t accountId);
  /// Brings forward the compose window that edits the stored draft message at this location;
  /// false when none does.
  asio::awaitable<bool> showDraftWindow(std::int64_t messageId, std::int64_t locationId);
  /// The compose window of a reopened draft exists (its inlineSourceId).
  void draftWindowOpened(std::int64_t messageId);
  asio::awaitable<InlineImageResult> inlineImage(std::int64_t messageId, std::string contentId);
  /// Copies of the message's non-inline attachments (only those with ids in `only`, when given).
  asio::awaitable<OriginalAttachments> originalAttachments(std::int64_t messageId,
                                                           std::optional<std::set<std::int64_t>> only);
  /// Seconds during which a just reopened draft is not opened again.
  static constexpr int reopenGuardSeconds = 15;

  // MARK: Compose attachments folder (compose_files.cpp)

  /// The private folder files for compose windows are kept in (created 0700 on first use). Known
  /// from the start, so that a file can be told to lie in it before anything was stored there.
  std::filesystem::path composeFolder = defaultComposeFolder();
  /// The application's data folder's "Compose Attachments" (nothing is made on disk).
  static std::filesystem::path defaultComposeFolder();
  /// Writes data as a new file `name` (made one safe component) in a fresh folder of its own.
  std::filesystem::path saveComposeAttachmentData(const std::string& data, const std::string& name);
  /// Copies a file into a fresh folder of its own under `name` (made one safe component).
  std::filesystem::path copyIntoComposeAttachments(const std::filesystem::path& file, const std::string& name);
  bool isInComposeAttachments(const std::filesystem::path& file) const;

  /// The folders of the files each open compose window's draft refers to (by its quit token),
  /// and when each folder was last let go of (monotonic). Main thread.
  std::map<std::string, std::set<std::string>> composeAttachmentFoldersInUse;
  std::map<std::string, std::chrono::steady_clock::time_point> composeAttachmentFoldersReleased;
  /// A window's draft refers to these files now (those in the compose attachments folder count).
  void registerComposeAttachments(const std::vector<std::string>& files, const std::string& owner);
  void releaseComposeAttachments(const std::string& owner);
  bool isComposeAttachmentFolderUnused(const std::string& folderName) const;
  /// Once per launch, a minute after it: removes the folders no window uses whose creation and
  /// change both lie more than a day back (the listing and dates off the main thread, the test
  /// and the removal on it).
  void removeStaleComposeAttachmentFolders();
  /// The folders under `root` that the local copies and the kept sends in `kept` refer to: kept
  /// for them though no window uses them (any thread).
  static std::set<std::string> keptComposeFolders(const std::filesystem::path& kept, const std::filesystem::path& root);
  static constexpr std::chrono::hours staleAge{24};
  /// A new private folder (0700) for short-lived files of `purpose` ("Edited Attachments"),
  /// under the user's cache folder: never the shared temporary folder.
  std::filesystem::path privateTemporaryFolder(const std::string& purpose);
  /// The cache folder those go in (the user's cache folder's Kestovar folder when empty).
  std::filesystem::path cacheFolder;

  // MARK: Limits of the accounts' servers (compose_kept.cpp)

  /// The largest message each account's outgoing server takes (its SMTP SIZE, RFC 1870), as the
  /// last session with it announced; none while unknown.
  std::map<std::int64_t, std::int64_t> serverSizeLimits;
  /// The account's limit, first taken over from what the mail server's submissions learned.
  std::optional<std::int64_t> serverSizeLimit(std::int64_t accountId);

  // MARK: Open compose windows and what is kept of them (compose_kept.cpp)

  OpenDrafts openDrafts;
  /// Saves the draft as AppModel::saveDraft does, but waits at most `limit` for it.
  asio::awaitable<DraftLocation> saveDraftWithin(quenvale::OutgoingMessage message, DraftLocation previous,
                                                 std::chrono::steady_clock::duration limit);
  /// The private folder (0700) where the local copy of each open compose window and every
  /// message waiting out its undo delay are kept until they are saved, sent or let go of
  /// (the application's data folder's "Unsent Messages" when empty).
  std::filesystem::path keptFolder;
  /// A window's local copy (by draft id), written once the typing has paused for
  /// `localCopyDelay`, and never later than `localCopyMaxWait` after the first change it does not
  /// hold yet, however steadily the typing goes on.
  static constexpr std::chrono::milliseconds localCopyDelay{1000};
  static constexpr std::chrono::milliseconds localCopyMaxWait{1500};
  void writeLocalCopy(const std::string& draftId, const ComposeDraft& draft);
  void removeLocalCopy(const std::string& draftId);
  /// The local copies left by windows that never closed (a crash or a kill), newest first.
  std::vector<ComposeDraft> keptLocalCopies();
  /// At start: messages that waited out their undo delay when the application ended wait it out
  /// again (behind the countdown, Undo and Send); one whose submission had begun but whose content
  /// had not gone out is sent now; one the server had taken is filed in Sent (once) and said to be
  /// sent; one whose content went out without an answer is not sent again but opened for the user
  /// to check. The local copies of windows are offered back in a notice ("Open"), at the first
  /// call only. Returns how many of each.
  struct Resumed {
    int waiting = 0;
    int resent = 0;
    int delivered = 0;
    int reopened = 0;
    int offered = 0;
  };
  Resumed resumeAtStart();

  // MARK: Files to attach (compose_files.cpp)

  std::vector<std::filesystem::path> filesToAttach;
  bool attachmentFlushScheduled() const { return attachmentTask_ != nullptr; }
  std::set<std::string> attachmentWindowsOpening;
  /// A file opened with the application: copied, then gathered with those that follow within
  /// 100 ms into one new compose window.
  void attachFile(const std::filesystem::path& file);
  void flushFilesToAttach();
  void composeWindowOpened(const std::string& draftId);

  // MARK: Signatures (compose_signatures.cpp)

  // The four changes return at once: each is written on the background executor, one after
  // another in the order asked, and comes back to the main thread, where a failure becomes the
  // error message and the signatures are read again and uploaded.

  /// `saved`, when given, learns the signature as stored (nothing when the write failed).
  void saveSignature(quenvale::Signature signature, std::function<void(std::optional<quenvale::Signature>)> saved = {});
  void deleteSignature(std::int64_t id);
  void setSignature(std::int64_t signatureId, bool assigned, std::int64_t accountId);
  void setDefaultSignature(std::optional<std::int64_t> signatureId, std::int64_t accountId);
  /// True while a signature change is queued or being written.
  bool signatureWritesPending() const { return signatureWrites_ && signatureWrites_->pending(); }
  bool isSignature(std::optional<std::int64_t> signatureId, std::int64_t accountId);
  std::int64_t accountCount(std::optional<std::int64_t> signatureId);
  std::vector<quenvale::Signature> signatures(std::optional<std::int64_t> accountId,
                                              std::optional<std::int64_t> keeping);
  std::optional<quenvale::Signature> defaultSignature(std::optional<std::int64_t> accountId);
  /// Told the filter-settings key to upload ("signatures") after each change.
  std::function<void(std::string)> filtersSaved;

  /// Adds a recipient to the contacts, or says in a banner why not (set where the contact
  /// operations are made; unset without a contact book).
  std::function<void(std::optional<std::string> name, std::string address)> addToContacts;
  /// The contacts the address fields complete from, before the addresses seen in mail (read as
  /// observed, so a view watching it hears when they arrive), and the read of the contact book
  /// when it has not been read yet. Set where the contact operations are made; unset without a
  /// contact book.
  std::function<std::vector<quenvale::ContactCard>()> contactCards;
  std::function<void()> readContactsIfNeeded;

  // MARK: Quick reply (quick_reply.cpp)

  /// Sends the text at once as a plain reply to the stored message and marks it read. When the
  /// send fails the reply is kept in Drafts and the banner says so.
  asio::awaitable<void> quickReply(std::int64_t messageId, std::string text);

 private:
  asio::awaitable<bool> showWindowOf(quenvale::Message message, std::int64_t locationId);
  ComposeOps(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> messages,
             std::shared_ptr<AttachmentOps> attachments, std::shared_ptr<DraftParts> parts);

  static asio::awaitable<SendOutcome> runPendingSend(std::weak_ptr<ComposeOps> weak, std::string key);
  void refreshSendNotice(const std::optional<std::string>& keeping);
  void showSendOutcome(Notice outcome);
  void replaceNotice(const Notice& shown, Notice with);
  std::filesystem::path keptFolderMade();
  /// The send's record on disk, with the step it reached: "waiting" (its undo delay),
  /// "connecting" (its submission began; the server cannot have it yet), "uploading" (its content
  /// is going out, but not its end: the server cannot keep it yet), "submitting" (all of its
  /// content went out without an answer yet: the server may have it) or "delivered" (the server
  /// took it).
  void keepSend(const std::string& key, const PendingSend& pending, const std::string& state);
  /// What writes the send's record as the submission goes on (the content starting and ending,
  /// the server taking it): made here, run on the sender's thread.
  MailServerService::SendProgress recordProgress(const std::string& key, const PendingSend& pending);
  /// A send the server took before the last run ended: its Sent copy filed, its record removed.
  void finishDelivered(std::filesystem::path record, std::int64_t accountId, std::string messageId, std::string bytes,
                       ComposeDraft draft);
  void forgetSend(const std::string& key);

  struct DraftOpening {
    std::string attempt;
    std::optional<quenvale::Date> windowDue;
  };
  std::map<std::int64_t, DraftOpening> draftsOpening_;
  void finishDraftOpening(std::int64_t messageId, const std::string& attempt, bool opened);
  asio::awaitable<std::optional<ComposeDraft>> fetchDraft(std::int64_t messageId, std::int64_t locationId);
  std::filesystem::path freshComposeFolder();
  void afterSignatureChange(SignatureRecords stored);
  struct SignatureWrite {
    std::function<std::optional<quenvale::Signature>(const quenvale::AppDatabase&)> write;
    std::function<void(std::optional<quenvale::Signature>)> done;
  };
  void queueSignatureWrite(SignatureWrite write);
  /// The changes not written yet, in the order asked.
  std::shared_ptr<StoreWriteChain> signatureWrites_;

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<MessageOps> messages_;
  std::shared_ptr<AttachmentOps> attachments_;
  std::shared_ptr<DraftParts> parts_;
  std::shared_ptr<MainWork> attachmentTask_;
  bool offeredKeptCopies_ = false;
  /// The records of deliveries whose Sent copy is being filed now (not filed twice at once).
  std::set<std::string> filing_;
};

}  // namespace kestovar
