#pragma once
// The state object's mail actions besides moving and flagging: filter settings and the rule,
// block and unblock actions; what follows a loaded selection (the body, the attachment records,
// the read state); what follows every refresh of counts and list (the shown conversation, the
// reminders whose message is gone) and the conversation view switch; importance marks; smart
// mailboxes; duplicate cleaning and synchronising accounts.
//
// Everything here is entered on the main thread. Server work goes to MessageContentService,
// store reads of more than a few rows run on the background executor, and late results are
// dropped by identity checks (the selected message's id, the selection generation), never by
// cancelling tasks.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/observation.hpp"
#include "app/model/store_write_chain.hpp"
#include "core/mailrules/duplicates.hpp"
#include "core/model/date.hpp"
#include "core/model/message.hpp"
#include "core/model/message_summary.hpp"
#include "core/rules/mail_rule.hpp"
#include "core/rules/smart_mailbox.hpp"

namespace quenvale {
class AppDatabase;
}  // namespace quenvale

namespace kestovar {

class AppModel;
class MessageOps;

/// One part of a stored message as the server holds it: its bytes and MIME type.
struct MessagePart {
  std::string data;
  std::string mimeType;
  bool operator==(const MessagePart&) const = default;
};

/// What the state object asks of the sync engine for a shown message, and the rules run by hand.
class MessageContentService {
 public:
  virtual ~MessageContentService() = default;
  /// Downloads and stores the text and HTML body; throws the download's failure.
  virtual asio::awaitable<void> loadBody(std::int64_t messageId) = 0;
  /// Completes the message's attachment records from the server; throws on failure.
  virtual asio::awaitable<void> ensureAttachments(std::int64_t messageId) = 0;
  /// Runs the user's rules (only the rules) over the messages, applying and queueing what they
  /// do; how many messages a rule acted on. Throws the store's error.
  virtual asio::awaitable<std::int64_t> applyRules(std::vector<std::int64_t> messageIds) = 0;
  /// The whole message as the server stores it; none when the server no longer has it. Throws
  /// the fetch's failure.
  virtual asio::awaitable<std::optional<std::string>> rawSource(std::int64_t messageId) = 0;
  /// The message's part with this Content-ID (compared without angle brackets), fetched from the
  /// server; none when the message has no such part. Throws the fetch's failure.
  virtual asio::awaitable<std::optional<MessagePart>> inlinePart(std::int64_t /*messageId*/,
                                                                 std::string /*contentId*/) {
    co_return std::nullopt;
  }
};

/// One remind-me reminder of the message list.
struct MailReminder {
  std::int64_t messageId = 0;
  std::int64_t threadId = 0;
  quenvale::Date date{};
  bool operator==(const MailReminder&) const = default;
};

/// The message list's store of reminders.
class MailReminderStore {
 public:
  virtual ~MailReminderStore() = default;
  virtual std::vector<MailReminder> reminders() const = 0;
  /// Removes every reminder equal to this one and withdraws its pending notification.
  virtual void remove(const MailReminder& reminder) = 0;
};

class MailActions : public std::enable_shared_from_this<MailActions> {
 public:
  /// Installs itself as the model's follow-up of selection loads and refreshes, and as the
  /// action of the conversation view switch. `content` and `reminders` may be null.
  static std::shared_ptr<MailActions> attach(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> ops,
                                             std::shared_ptr<MessageContentService> content,
                                             std::shared_ptr<MailReminderStore> reminders);

  // MARK: Filter settings and rule actions (mail_actions.cpp)

  /// Each sets its field at once and writes it off the main thread after the actions' earlier
  /// writes, then announces the key ("rules", "junk", "blocked") to the account-list sync and
  /// answers `done` with true. A failed save shows its error, puts back what the store holds
  /// (unless the field was changed again meanwhile), announces nothing and answers false.
  void saveRules(const std::vector<quenvale::MailRule>& rules, std::function<void(bool)> done = {});
  void saveJunkSettings(const quenvale::JunkSettings& settings, std::function<void(bool)> done = {});
  void saveBlockedSettings(const quenvale::BlockedSettings& settings, std::function<void(bool)> done = {});
  /// Adds the address (lower-cased, trimmed) and saves; the banner says what new mail from it
  /// now does, and only once the list is saved.
  void blockSender(const std::string& address);
  /// Removes the lower-cased address (not trimmed) and saves.
  void unblockSender(const std::string& address);
  /// Deletes the learned junk senders; "learned" is announced whether or not that worked.
  void forgetLearnedJunkSenders();
  /// Runs the rules over the messages of the selection (or the clicked row outside it) and
  /// reports how many they acted on.
  asio::awaitable<void> applyRulesToSelection(std::optional<std::int64_t> clicked = std::nullopt);

  // MARK: The selected message (selected_message.cpp)

  /// The id of the message whose body is being downloaded.
  Observed<std::optional<std::int64_t>> loadingBodyId;
  /// The sync engine's side of shown messages (none in some tests and before the engine).
  const std::shared_ptr<MessageContentService>& content() const { return content_; }
  /// After the selection load stored the row's message: body, attachment records, read state.
  void selectionDidLoad(const quenvale::MessageSummary& row);
  /// The reading view picked a message of the shown conversation.
  void showConversationMessage(const quenvale::Message& message);
  /// Downloads the body; `report` (the selection's road) shows a failure and, when the download
  /// changed the stored message (or whether it did is unknown), refreshes the counts and the list.
  asio::awaitable<void> downloadBody(std::int64_t messageId, bool report);
  /// The shown message's attachment records, read off the main thread (`ensure`: made by the
  /// sync engine first where the store has none yet).
  asio::awaitable<void> refreshSelectedAttachments(std::int64_t messageId, bool ensure = true);
  /// After 3 seconds marks the row read when the selection is (again) `selectedId`.
  asio::awaitable<void> markReadAfterDelay(quenvale::MessageSummary row, std::optional<std::int64_t> selectedId);
  /// Marks the rows read: every location they cover, in the store, the list and on the server.
  asio::awaitable<void> markRowsRead(std::vector<quenvale::MessageSummary> rows);

  // MARK: After a refresh, and the conversation view (selected_message.cpp)

  /// Run after every refresh result: the shown conversation, then the reminders.
  void afterRefresh();
  /// Reads the shown conversation again; assigns it only when its messages changed.
  void refreshSelectedConversation();
  /// Drops the reminders whose message is no longer stored. A reminder whose message could not
  /// be read stays: a busy or failing store says nothing about the message.
  asio::awaitable<void> cleanReminders();

  // MARK: Importance (mail_actions.cpp)

  /// Stores the user's own priority (important, or low) for the rows' messages, keeping each
  /// message's category.
  void toggleImportance(bool important, std::optional<std::int64_t> clicked = std::nullopt);

  // MARK: Smart mailboxes (mail_actions.cpp)

  /// Stores the smart mailbox and, once stored, shows it. Smart mailboxes are written off the
  /// main thread, one change after another in the order asked; a failure becomes the model's
  /// error message.
  void saveSmartMailbox(const quenvale::SmartMailbox& box);
  /// Stores a copy named "<name> copy" with new ids, and shows it.
  void duplicateSmartMailbox(const quenvale::SmartMailbox& box);
  /// Removes the smart mailbox (never its messages) and its favourite, and shows all inboxes
  /// when it was shown, at once; the store forgets it in its turn.
  void deleteSmartMailbox(const quenvale::SmartMailbox& box);

  // MARK: Saving a message as a file (mail_actions.cpp)

  /// The message's source for "Save As…", byte for byte. A failed read shows "The message could
  /// not be read from the server: " with its description; a message the server no longer has
  /// gives none and shows nothing.
  asio::awaitable<std::optional<std::string>> messageSource(std::int64_t messageId);
  /// Writes the source over `file` (a failure leaves the old file whole) and shows a failure's
  /// description. True when written.
  bool writeMessageSource(const std::filesystem::path& file, const std::string& source);

  // MARK: Duplicates and synchronising (mail_actions.cpp)

  /// The number of copies removed (0 when the store refused) and, when it refused the move, why.
  using CleanedDuplicates = std::function<void(std::int64_t removed, const std::optional<std::string>& refused)>;
  /// Removes the extra copies in the store and queues their server changes, off the main thread
  /// in turn with the other writes; `done` then learns how it went. Every server change that can
  /// be queued is, also after one could not be; the first failure is shown. A refused move is
  /// told to `done` for the caller to show, or shown as the error message without one.
  void cleanDuplicates(std::vector<quenvale::DuplicateGroup> groups, CleanedDuplicates done = {});
  /// One account: its sync and the account list's changes; otherwise every account.
  void synchroniseAccounts(const std::vector<std::int64_t>& accountIds);
  asio::awaitable<void> fetchAccountListChanges();

  /// The running operations' count (tests wait for it).
  std::int64_t running() const { return running_; }

 private:
  MailActions(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> ops,
              std::shared_ptr<MessageContentService> content, std::shared_ptr<MailReminderStore> reminders);
  template <class T>
  asio::awaitable<T> offMain(std::function<T()> body);
  void announceFilters(std::string key);
  template <class Value>
  void saveFilter(std::string key, Observed<Value> AppModel::*field, Value value,
                  void (quenvale::AppDatabase::*save)(const Value&) const, Value (quenvale::AppDatabase::*load)() const,
                  std::function<void(bool)> done);
  void startDownload(std::int64_t messageId, bool report);
  void spawn(std::function<asio::awaitable<void>()> body);
  /// A store write of the actions' queue: `write` runs on the background executor once every
  /// write queued before it is done, even when the actions and the model went meanwhile (the
  /// quit); `landed` then runs on the main thread with its failure, if any (not when the model
  /// went).
  struct StoreWrite {
    std::function<void(const quenvale::AppDatabase&)> write;
    std::function<void(AppModel&, const std::optional<std::string>&)> landed;
  };
  void writeInTurn(StoreWrite write);

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<MessageOps> ops_;
  std::shared_ptr<MessageContentService> content_;
  std::shared_ptr<MailReminderStore> reminders_;
  std::int64_t running_ = 0;
  std::shared_ptr<StoreWriteChain> storeWrites_;
  std::map<std::string, std::uint64_t> filterChanges_;  // per key, the changes asked so far
};

}  // namespace kestovar
