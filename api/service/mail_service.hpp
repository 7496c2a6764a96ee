#pragma once
// MailService: the one way by which the local API's tools and REST routes (and the assistant
// panel) reach the mail store and the sync engine. A plain value holding shared objects and no
// state of its own; copies share them and may be used from any thread at once.
//
// Every read is one read transaction of its own on a pooled reader, and the number of
// statements a read runs does not grow with the number of rows it returns.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/service/mail_engine.hpp"
#include "api/service/mail_records.hpp"
#include "api/service/message_extras.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/rules/classification.hpp"
#include "core/store/correspondent.hpp"
#include "core/store/signature.hpp"

#include "core/icalendar/calendar_store.hpp"

namespace quenvale {
class AppDatabase;
class ContactBook;
class Database;
class SystemCalendarStore;
}  // namespace quenvale

namespace mailapi {

class MailService {
 public:
  using AccountInfo = mailapi::AccountInfo;
  using MailboxInfo = mailapi::MailboxInfo;
  using MessageItem = mailapi::MessageItem;
  using MessageDetail = mailapi::MessageDetail;
  using AttachmentInfo = mailapi::AttachmentInfo;
  using InboxSummary = mailapi::InboxSummary;
  using LocationRow = mailapi::LocationRow;
  using SignatureInfo = mailapi::SignatureInfo;
  using ServiceError = mailapi::ServiceError;

  MailService(std::shared_ptr<quenvale::AppDatabase> db, std::shared_ptr<MailEngine> engine);
  /// With the calendar store and the contact book the calendar and contact operations use; without
  /// them (null) those operations answer as a desktop that gave no access.
  MailService(std::shared_ptr<quenvale::AppDatabase> db, std::shared_ptr<MailEngine> engine,
              std::shared_ptr<quenvale::SystemCalendarStore> calendars,
              std::shared_ptr<quenvale::ContactBook> contacts);

  const std::shared_ptr<quenvale::AppDatabase>& db() const { return db_; }
  const std::shared_ptr<MailEngine>& engine() const { return engine_; }

  // MARK: Reading

  /// The accounts by id (the demo ones marked), each with all its mailboxes (in table order),
  /// their unread copies and their distinct messages.
  std::vector<AccountInfo> accounts() const;

  struct SearchRequest {
    std::optional<std::string> query{};  ///< search text; the empty text still counts as a query
    std::optional<std::string> mailbox{};
    std::optional<std::int64_t> accountId{};
    std::optional<std::int64_t> mailboxId{};
    std::int64_t limit = 25;  ///< 1 to 200
    bool threaded = false;
    std::optional<quenvale::MailCategory> category{};
    /// How the caller names the search text in errors.
    std::string queryName = "query";
  };
  /// Messages of the scope that match, newest first, one item per message (a copy outside the
  /// all-mail folder preferred), at most `limit`. Throws ServiceError for an unknown mailbox name,
  /// mailbox or account id, and for a search longer than maxSearchCharacters or of more than
  /// maxSearchParts words and filters.
  std::vector<MessageItem> search(const SearchRequest& request) const;

  /// One message, its body cut to `maxChars` user-perceived characters (a negative limit counts
  /// as 0). A body not stored yet is downloaded first; when that fails the answer carries what
  /// the store holds. Throws ServiceError::notFound "message <id>".
  asio::awaitable<MessageDetail> message(std::int64_t id, std::int64_t maxChars) const;
  /// The same answer when the store alone gives it in one small read: the body is stored (or
  /// there is no engine to fetch it) and at most `smallBodyBytes` long. Nothing otherwise (the
  /// body is to be downloaded, or the read is a long one): message() gives it then. Throws as
  /// message() does for a message that is not there.
  std::optional<MessageDetail> storedMessage(std::int64_t id, std::int64_t maxChars) const;
  static constexpr std::size_t smallBodyBytes = 64 * 1024;
  /// The newest 30 messages of the message's conversation, oldest first, each body cut to
  /// max(maxChars / count, 2000) characters.
  asio::awaitable<std::vector<MessageDetail>> thread(std::int64_t messageId, std::int64_t maxChars) const;

  /// The scope a mailbox name (or id, which wins) stands for. Throws ServiceError::invalid for
  /// a name outside the known ones.
  static quenvale::MailboxScope mailboxScope(const std::optional<std::string>& mailbox,
                                             std::optional<std::int64_t> mailboxId);
  /// A file name from mail made safe to create in a folder: its last path part, ":" made "-",
  /// then cleaned as every name from mail is (tarnwick::sanitizedFileName) to at most 200
  /// characters and 255 bytes; "attachment" when nothing is left. A cleaned name comes back
  /// unchanged.
  static std::string safeFileName(std::string_view name);

  /// Counts for a quick overview of the inboxes (eight statements in one read). `now` gives
  /// the local day of "received today".
  InboxSummary inboxSummary(quenvale::Date now = std::chrono::system_clock::now()) const;

  // MARK: Attachments

  /// One attachment for a language model: its metadata and at most one of its text and its
  /// picture; `note` says why when neither could be given.
  struct AttachmentContent {
    struct Image {
      std::string data;
      std::string mimeType;  ///< lower-cased
    };
    AttachmentInfo info;
    std::optional<std::string> text;
    bool textTruncated = false;
    std::optional<Image> image;
    std::optional<std::string> savedTo;
    std::optional<std::string> note;
  };
  /// Pictures up to this size are returned whole.
  static constexpr std::int64_t maxPictureBytes = 5 * 1024 * 1024;

  /// The attachment's record and its local file (downloaded by the engine when needed). Throws
  /// ServiceError::notFound "attachment <id>"; the engine's errors pass unchanged.
  asio::awaitable<std::pair<AttachmentInfo, std::filesystem::path>> attachmentFile(std::int64_t id) const;
  /// The attachment's text (cut to max(maxChars, 1000) characters) or picture, with a copy in
  /// the Downloads folder first when `save` is true.
  asio::awaitable<AttachmentContent> attachment(std::int64_t id, std::int64_t maxChars, bool save) const;
  /// Copies `file` into `folder` under the mail's file name made safe, without replacing any
  /// entry there (the next free "name 2.ext" instead) and without following a link planted at
  /// the name; the copy appears whole or not at all. Gives the new file's path; throws
  /// ServiceError::invalid "Pelwyn couldn't save to Downloads (…)." when it cannot.
  static std::filesystem::path saveToFolder(const std::filesystem::path& file, std::string_view filename,
                                            const std::filesystem::path& folder);
  /// The user's Downloads folder as xdg-user-dir gives it: XDG_DOWNLOAD_DIR of
  /// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset), else ~/Downloads.
  static std::filesystem::path userDownloadsFolder();
  /// The folder of `userDirsText` (the user-dirs.dirs text, when there is one) under `home`.
  static std::filesystem::path downloadsFolder(const std::optional<std::string>& userDirsText,
                                               const std::filesystem::path& home);
  /// Where attachment() saves; the user's Downloads folder unless set (tests set their own).
  void setDownloadsFolder(std::filesystem::path folder) { downloadsFolder_ = std::move(folder); }

  // MARK: Organising

  /// What mark() changes; raw values "read", "unread", "flag", "unflag".
  enum class Mark { read, unread, flag, unflag };
  static std::optional<Mark> markFromRawValue(std::string_view text);
  static std::string_view rawValue(Mark mark);

  /// Files messages into a category and/or priority (source api; reason "Set by an AI tool"
  /// when none is given); with `forSender` the category also becomes the sender's rule. Gives
  /// the number of messages classified; unknown ids are skipped.
  std::int64_t setClassification(const std::vector<std::int64_t>& messageIds,
                                 std::optional<quenvale::MailCategory> category,
                                 std::optional<quenvale::MailPriority> priority,
                                 const std::optional<std::string>& reason, bool forSender) const;
  /// Marks the copies of messages outside the all-mail folder locally, queues the change for
  /// the copies on a server and has the queue replayed. Gives the number of messages changed.
  asio::awaitable<std::int64_t> mark(const std::vector<std::int64_t>& messageIds, Mark mark,
                                     quenvale::FlagColor color) const;
  /// Moves the copies of messages (outside the all-mail folder and the target) into their
  /// account's mailbox of the role, queues the moves and has the queue replayed. Gives the number
  /// of messages of which a copy moved.
  asio::awaitable<std::int64_t> move(const std::vector<std::int64_t>& messageIds, quenvale::MailboxRole role) const;

  using DuplicateInfo = mailapi::DuplicateInfo;
  /// The duplicate groups, newest first: those of one mailbox, and with `includeOtherMailboxes`
  /// also the same message in several mailboxes.
  std::vector<DuplicateInfo> duplicates(bool includeOtherMailboxes) const;
  /// Moves the extra copies of the chosen groups of a fresh scan to the Trash, the kept copy taking
  /// their flagged and seen state, queues the same on the servers and has the queue replayed.
  /// `groups` given (even empty): exactly those ids, of either kind; else every sameMailbox group
  /// and, with the flag, the others. Gives the number of copies moved.
  asio::awaitable<std::int64_t> cleanDuplicates(const std::optional<std::vector<std::string>>& groups,
                                                bool includeOtherMailboxes) const;

  // MARK: Signatures

  /// Every signature as plain text with the accounts it is the default of, by name (letter
  /// case ignored).
  std::vector<SignatureInfo> signatures() const;
  /// The signature a composing tool names: "none" (any case) for none, an id, or a name
  /// (letter case ignored); the account's default when nothing is named. Throws
  /// ServiceError::invalid for a name that matches no signature or several.
  std::optional<quenvale::Signature> resolveSignature(const std::optional<std::string>& signature,
                                                      std::int64_t accountId) const;

  // MARK: Drafts and sending

  /// A file a tool supplies inline: the name as the caller gave it and the decoded bytes.
  using NewFile = mailapi::NewFile;
  /// The optional parts of a message a tool composes.
  using Extras = mailapi::MessageExtras;
  using SendPreview = mailapi::SendPreview;
  /// A saved draft: the sending account's address and the draft's message id when it was learnt.
  struct SavedDraft {
    std::string account;
    std::optional<std::int64_t> id;
    bool operator==(const SavedDraft&) const = default;
  };
  /// What a tool describes, before it becomes mail.
  struct Composition {
    std::string to;
    std::optional<std::string> cc{};
    std::string subject;
    std::string body;
    std::optional<std::int64_t> accountId{};
    std::optional<std::int64_t> replyTo{};
    Extras extras{};
  };
  /// A message ready for the sync engine, its account and the folder of uploaded files (the
  /// caller removes it with removeTemporaryFolder).
  struct PreparedMessage {
    quenvale::OutgoingMessage message;
    quenvale::Account account;
    std::optional<std::filesystem::path> temporaryFolder;
  };

  /// Chooses the account, reads and de-duplicates the recipients (a reply's own when `to` is
  /// empty), quotes a forwarded message, appends the signature, refuses cid: images and gathers
  /// the attachments. Throws ServiceError (or the engine's or file system's error); nothing is
  /// left behind when it throws.
  asio::awaitable<PreparedMessage> prepareMessage(const Composition& composition, bool requiresRecipient) const;
  /// The stored attachments and the uploaded files (written into a new temporary folder), at most
  /// 25,000,000 bytes together.
  asio::awaitable<std::pair<std::vector<std::filesystem::path>, std::optional<std::filesystem::path>>>
  gatherAttachments(const Extras& extras, const std::optional<quenvale::Message>& forwarded) const;
  /// Removes the folder and everything in it; failures are ignored.
  static void removeTemporaryFolder(const std::optional<std::filesystem::path>& folder);
  /// The refusal of anything that would reach a demo account's (non-existent) server.
  static ServiceError demoAccountError(const quenvale::Account& account);
  /// The message stored at a UID of a mailbox.
  std::optional<std::int64_t> draftMessageId(std::int64_t mailboxId, std::int64_t uid) const;
  /// Saves a new draft in the sending account's Drafts mailbox on the server.
  asio::awaitable<SavedDraft> createDraft(const Composition& composition) const;
  /// What would be sent; submits it only when `confirm` is true.
  asio::awaitable<SendPreview> sendEmail(const Composition& composition, bool confirm) const;

  // MARK: Calendars (calendar_operations.cpp)

  using EventInfo = mailapi::EventInfo;
  using Slot = mailapi::Slot;
  /// The longest span, in days, that a listing or a free-time search covers: a repeating event
  /// makes one record per day of the span, so a span of centuries would cost without bound.
  static constexpr std::int64_t maxCalendarSpanDays = 366;

  /// Every event and occurrence overlapping [from, to) in every calendar, by start then title,
  /// notes cut to 500 characters. An occurrence of a repeating event carries an id of its own.
  /// Throws CalendarError::noAccess, or ServiceError::invalid for a span beyond maxCalendarSpanDays.
  std::vector<EventInfo> events(Date from, Date to) const;
  /// The free stretches of at least `minutes` between the hours `dayStart` and `dayEnd` of each
  /// day from `from` to `to`, all-day events not counting as busy. The cost follows the span,
  /// which is refused beyond maxCalendarSpanDays; a length that no span can hold gives no slots.
  std::vector<Slot> freeSlots(Date from, Date to, std::int64_t minutes, std::int64_t dayStart,
                              std::int64_t dayEnd) const;
  /// Stores a new event; the answer has its notes whole and no attendees.
  EventInfo createEvent(const quenvale::CalendarStore::NewEvent& event) const;
  struct EventChanges {
    std::optional<std::string> title{};
    std::optional<Date> start{};
    std::optional<Date> end{};
    std::optional<bool> allDay{};
    std::optional<std::string> location{};  ///< empty text clears it
    std::optional<std::string> notes{};     ///< empty text clears them
  };
  /// Changes the given fields of an event, or of one occurrence of a repeating event only (the
  /// series keeps its other occurrences as they are). Throws ServiceError "Nothing to change." when
  /// nothing is given, CalendarError::notFound for an unknown id.
  EventInfo updateEvent(const std::string& id, const EventChanges& changes) const;
  /// The event or occurrence with that id; throws CalendarError::notFound.
  EventInfo event(const std::string& id) const;
  /// Deletes the event, or only the one occurrence an occurrence id names. Throws
  /// CalendarError::notFound for an unknown id.
  void deleteEvent(const std::string& id) const;

  // MARK: Contacts (contact_operations.cpp)

  using ContactPage = mailapi::ContactPage;
  /// The correspondents read from the store before filtering (those with the most messages).
  static constexpr std::int64_t correspondentReadLimit = 2000;

  /// The cards that match `query` (and have a lower-case name word when asked), `limit` of them
  /// from `offset`, in the book's order.
  ContactPage contacts(const std::optional<std::string>& query, bool lowercaseNamesOnly, std::int64_t offset,
                       std::int64_t limit) const;
  /// Throws ContactBookError::notFound.
  quenvale::ContactCard contact(const std::string& id) const;
  /// People of the stored mail with the contact that holds their address, most messages first.
  std::vector<quenvale::Correspondent> correspondents(const std::optional<std::string>& query, bool unmatchedOnly,
                                                      bool includeAutomated, std::int64_t limit) const;
  quenvale::ContactCard createContact(const quenvale::ContactCard& card) const;
  /// Throws ServiceError "Nothing to change." for an empty change, before asking for access.
  quenvale::ContactCard updateContact(const std::string& id, const quenvale::ContactChange& change) const;
  void deleteContact(const std::string& id) const;

  // MARK: Lookups shared by the operations

  /// Account id to e-mail address, demo accounts included.
  std::map<std::int64_t, std::string> accountEmails() const;
  /// The same, read within a caller's transaction.
  static std::map<std::int64_t, std::string> accountEmails(quenvale::Database& db);
  /// Message id to stored classification; ids without one are absent.
  std::map<std::int64_t, quenvale::Classification> classifications(const std::vector<std::int64_t>& messageIds) const;
  /// The copies of a message with their mailbox's role and name, in table order.
  std::vector<LocationRow> locationRows(std::int64_t messageId) const;

 private:
  /// The details of stored messages, in order, read with a fixed number of statements.
  std::vector<MessageDetail> details(const std::vector<quenvale::Message>& messages,
                                     const std::vector<std::int64_t>& maxChars) const;
  /// The stored message, its body downloaded first when needed.
  asio::awaitable<quenvale::Message> loadedMessage(std::int64_t id) const;

  std::shared_ptr<quenvale::AppDatabase> db_;
  std::shared_ptr<MailEngine> engine_;
  std::shared_ptr<quenvale::SystemCalendarStore> calendars_;
  std::shared_ptr<quenvale::ContactBook> contactBook_;
  std::optional<std::filesystem::path> downloadsFolder_;
};

/// "Inbox", "Sent" ...: a role's raw value with its first letter upper-cased.
std::string roleDisplayName(std::string_view role);

}  // namespace mailapi
