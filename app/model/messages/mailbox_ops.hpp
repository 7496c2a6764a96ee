#pragma once
// The operations around mailboxes and accounts that the sidebar, the menu commands, the message
// list's unsubscribe bar and the account settings call: the pending mailbox prompt and the
// folder operations behind it (create, rename, delete, erase), the export of a mailbox into an
// mbox file, dropping dragged rows on a mailbox, leaving a mailing list, and removing an account.
//
// Everything here runs on the main thread and lives beside the state object, holding it weakly;
// the server work is the sync engine's (FolderService), the list changes and the server queue are
// MessageOps'.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/messages/attachment_ops.hpp"
#include "app/model/observation.hpp"
#include "core/model/account.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message.hpp"
#include "core/model/message_summary.hpp"
#include "core/outgoing/outgoing_message.hpp"

namespace quenvale {
class AppDatabase;
class CredentialStore;
}  // namespace quenvale

namespace kestovar {

class AppModel;
class MessageOps;

/// A mailbox prompt the sidebar or a menu command asks the prompt views to show.
struct FolderPrompt {
  enum class Kind { create, rename, remove, erase };
  Kind kind = Kind::create;
  /// create: the account of the new mailbox, and the mailbox it goes inside (none: top level).
  std::int64_t accountId = 0;
  std::optional<std::int64_t> parent;
  /// rename and remove: the mailbox.
  quenvale::Mailbox mailbox;
  /// erase: the role whose mailboxes are erased, in these accounts.
  quenvale::MailboxRole role = quenvale::MailboxRole::trash;
  std::vector<std::int64_t> accountIds;

  static FolderPrompt create(std::int64_t accountId, std::optional<std::int64_t> parent);
  static FolderPrompt rename(quenvale::Mailbox mailbox);
  static FolderPrompt remove(quenvale::Mailbox mailbox);
  static FolderPrompt erase(quenvale::MailboxRole role, std::vector<std::int64_t> accountIds);

  /// "create-3-0", "rename-12", "delete-12", "erase-trash-[1, 2]".
  std::string identity() const;
  bool operator==(const FolderPrompt& other) const { return identity() == other.identity(); }
};

/// The sync engine's folder work, as far as these operations drive it.
class FolderService {
 public:
  virtual ~FolderService() = default;
  /// The stored record of the new mailbox (its id may be unknown). Throws the engine's FolderError.
  virtual asio::awaitable<quenvale::Mailbox> createMailbox(std::string name, std::int64_t accountId,
                                                           std::optional<std::int64_t> parentId) = 0;
  virtual asio::awaitable<void> renameMailbox(std::int64_t id, std::string to) = 0;
  virtual asio::awaitable<void> deleteMailbox(std::int64_t id) = 0;
  virtual asio::awaitable<void> erase(quenvale::MailboxRole role, std::vector<std::int64_t> accountIds) = 0;
  /// Writes every message of the mailbox into the file; `progress(done, total)` is called on the
  /// engine's thread.
  virtual asio::awaitable<void> exportMailbox(std::int64_t id, std::filesystem::path to,
                                              std::function<void(std::int64_t, std::int64_t)> progress) = 0;
  /// Fetches and stores the message's List-Unsubscribe fields (an empty value when it has none).
  virtual asio::awaitable<void> loadListHeaders(std::int64_t messageId) = 0;
};

/// The mail an unsubscribe by e-mail would send, shown to the user before anything goes out.
struct UnsubscribeMail {
  /// The account's own address the mail is sent from.
  std::string from;
  /// The list's address (from the message's List-Unsubscribe field).
  std::string to;
  std::string subject;
  std::string body;
  bool operator==(const UnsubscribeMail&) const = default;
};

/// Questions asked on these operations' behalf.
class MailboxPrompts {
 public:
  virtual ~MailboxPrompts() = default;
  /// Shows the address, subject and text of the unsubscribe mail; true sends it.
  virtual asio::awaitable<bool> confirmUnsubscribeMail(UnsubscribeMail mail) = 0;
};

class MailboxOps : public std::enable_shared_from_this<MailboxOps> {
 public:
  struct Services {
    std::shared_ptr<FolderService> folders;
    std::shared_ptr<MessageOps> messages;
    std::shared_ptr<FileChooser> chooser;
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<MailboxPrompts> prompts;
    /// The one-click request (blocking; run away from the main thread). Empty:
    /// quenvale::Unsubscribe::performOneClick with a fresh session.
    std::function<void(const std::string&)> oneClick;
  };

  static std::shared_ptr<MailboxOps> make(std::shared_ptr<AppModel> model, Services services);

  /// The prompt to show; the prompt views clear it when they close.
  Observed<std::optional<FolderPrompt>> folderPrompt;
  /// Done and total of the running export; (0, 0) until the first report; none while none runs.
  Observed<std::optional<std::pair<std::int64_t, std::int64_t>>> exportProgress;

  // MARK: Accounts of a prompt (mailbox_ops.cpp)

  /// The selected mailbox's account, the account of a selected account's flagged messages, or
  /// the first real account; 0 when there is none.
  std::int64_t accountIdForNewMailbox();
  /// The ids of the accounts that are not demo accounts, in order.
  std::vector<std::int64_t> mailAccountIds();
  std::vector<std::int64_t> accountIds(const quenvale::MailboxScope& scope);

  // MARK: Folder operations

  /// Awaits the operation; a failure is shown. Then, either way, accounts and list are reloaded.
  asio::awaitable<void> runMailboxOperation(std::function<asio::awaitable<void>()> operation);
  /// Creates the mailbox and selects it once the store knows it. Throws the engine's failure.
  asio::awaitable<void> createMailbox(std::string name, std::int64_t accountId, std::optional<std::int64_t> parentId);
  asio::awaitable<void> renameMailbox(std::int64_t id, std::string to);
  /// After the user confirmed: leaves and unfavourites the mailbox at once, then deletes it on the
  /// server in a task of its own.
  void confirmDeleteMailbox(const quenvale::Mailbox& mailbox);
  asio::awaitable<void> deleteMailbox(std::int64_t id);
  asio::awaitable<void> eraseMailboxes(quenvale::MailboxRole role, std::vector<std::int64_t> accountIds);
  void removeFavorite(const quenvale::MailboxScope& scope);

  // MARK: Export to mbox (mailbox_export.cpp)

  /// Asks where to save, then exports in a task of its own. One export at a time.
  asio::awaitable<void> exportMailbox(quenvale::Mailbox mailbox);
  /// Exports into a private temporary file beside `to`, renamed over `to` only once the whole
  /// mailbox is written (replacing an existing file only when `replace`); then shows the file.
  asio::awaitable<void> runMailboxExport(std::int64_t id, std::filesystem::path to, bool replace);
  /// "Inbox" ... "All Mail" for a mailbox with a role, else its name; then ".mbox".
  static std::string exportFileName(const quenvale::Mailbox& mailbox);

  // MARK: Dragging rows onto mailboxes (mailbox_drag.cpp)

  /// The drag text of the dragged row: the whole selection's locations when it is selected.
  asio::awaitable<std::string> dragPayload(std::int64_t clicked);
  /// The drag text of rows taken when the drag began (MessageOps::selectedKeys), read off the
  /// main thread.
  asio::awaitable<std::string> dragPayload(std::vector<quenvale::MessageSummary> rows);
  /// Whether the payload's messages may be dropped on the mailbox: only within its account. The
  /// accounts of a drag made elsewhere are read off the main thread at its first check; until
  /// they are known the answer is yes (the drop checks again).
  bool canDrop(const std::string& payload, std::int64_t mailboxId);
  /// Moves the payloads' locations into the mailbox and queues the server move; true when any
  /// moved.
  asio::awaitable<bool> dropLocations(std::vector<std::string> payloads, std::int64_t mailboxId);

  // MARK: Marking a whole mailbox read (mark_all_read.cpp)

  /// Marks every unread location of the scope seen in the store, in the list shown and on the
  /// servers; false when there was nothing to mark (nothing is queued then). A store failure is
  /// shown and the server is still asked.
  asio::awaitable<bool> markAllRead(quenvale::MailboxScope scope);

  // MARK: Mailing lists (unsubscribe_ops.cpp)

  /// The message with its List-Unsubscribe fields, fetched for a newsletter that never had
  /// them; the given message when anything fails.
  asio::awaitable<quenvale::Message> loadUnsubscribeInfo(quenvale::Message message);
  /// Leaves the list by its best method and records it; true when done and recorded. A mail to
  /// the list goes out only after the user saw and confirmed it.
  asio::awaitable<bool> unsubscribe(quenvale::Message message);

  // MARK: Accounts (account_removal.cpp)

  /// Removes the account with its secrets: either all of it goes, or, when a step fails, all of
  /// it stays (the secrets put back) and the failure is shown.
  asio::awaitable<void> removeAccount(quenvale::Account account, std::int64_t id);
  static bool hasOnlyDemoAccounts(const std::vector<quenvale::Account>& accounts);

  /// Operations running now (the window's busy state; tests wait for it).
  std::int64_t running() const { return running_; }

 private:
  MailboxOps(std::shared_ptr<AppModel> model, Services services);
  template <class T>
  asio::awaitable<T> offMain(std::function<T()> body);
  void spawn(std::function<asio::awaitable<void>()> body);
  void reloadAfterChange();

  std::weak_ptr<AppModel> model_;
  Services services_;
  std::int64_t running_ = 0;
  std::uint64_t exportGeneration_ = 0;
  bool choosingExportFile_ = false;
  /// The last drag made here and the accounts of its locations on the servers.
  std::optional<std::pair<std::string, std::set<std::int64_t>>> draggedAccounts_;
  /// The same for the last drag made elsewhere, once read, and the one being read.
  std::optional<std::pair<std::string, std::set<std::int64_t>>> foreignAccounts_;
  std::string readingForeign_;
};

}  // namespace kestovar
