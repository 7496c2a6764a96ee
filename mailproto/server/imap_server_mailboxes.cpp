// Mailbox operations of IMAPServer: create, rename, delete, select (also with QRESYNC), examine,
// close, unselect, status, namespaces, listing through the namespaces, and quota.

#include <set>

#include "mailproto/server/imap_server.hpp"

namespace tarnwick {

namespace {

// Sends the mailbox commands of a session over its primary connection. The command bodies are
// lambdas handed to onActor(); they capture their arguments by value because they may run after
// the caller's strings are gone. Commands that can alter which mailbox is selected go through
// executeChangingSelection(), the others through executeOnPrimaryConnection(). Mailbox names pass
// through resolvedName() before they are sent. Namespaces stored by fetchNamespaces() later steer
// listMailboxes(), whose result is stored in turn for the folder lookups.
constexpr int kMailboxTimeoutSeconds = 30;

bool holds(const std::vector<Capability>& capabilities, std::string_view wanted) {
  return std::find(capabilities.begin(), capabilities.end(), wanted) != capabilities.end();
}

}  // namespace

asio::awaitable<void> IMAPServer::createMailbox(const std::string& name) {
  return onActor<void>([this, name]() -> asio::awaitable<void> {
    CreateMailboxCommand command;
    command.mailboxName = resolvedName(name);
    co_await executeOnPrimaryConnection(command);
  });
}

asio::awaitable<void> IMAPServer::renameMailbox(const std::string& name, const std::string& newName) {
  return onActor<void>([this, name, newName]() -> asio::awaitable<void> {
    RenameMailboxCommand command;
    command.from = resolvedName(name);
    command.to = resolvedName(newName);
    // The renamed mailbox may be the selected one, hence the path for commands that change the
    // selection.
    co_await executeChangingSelection(command);
  });
}

asio::awaitable<void> IMAPServer::deleteMailbox(const std::string& name) {
  return onActor<void>([this, name]() -> asio::awaitable<void> {
    DeleteMailboxCommand command;
    command.mailboxName = resolvedName(name);
    // A server may end the session when the selected mailbox is deleted (Dovecot answers OK, then
    // BYE, and closes), and the next command would then race that close. The mailbox is left
    // first where UNSELECT allows; a refusal (nothing was selected after all) changes nothing.
    co_await ensurePrimaryConnectionAuthenticated();
    // Both tests read the state of the live connection, so they come after the authentication,
    // which may have opened a new one.
    if (mayHaveSelected(name) && holds(primaryConnection_->capabilities(), "UNSELECT")) {
      // Only IMAPError is swallowed; another exception ends the operation before DELETE is sent.
      try {
        const UnselectCommand unselect;
        co_await executeChangingSelection(unselect);
      } catch (const IMAPError&) {
      }
    }
    co_await executeChangingSelection(command);
  });
}

asio::awaitable<Mailbox::Selection> IMAPServer::selectMailbox(const std::string& name) {
  return onActor<Mailbox::Selection>([this, name]() -> asio::awaitable<Mailbox::Selection> {
    SelectMailboxCommand command;
    command.mailboxName = resolvedName(name);
    command.timeout = kMailboxTimeoutSeconds;
    co_return co_await executeChangingSelection(command);
  });
}

asio::awaitable<Mailbox::ResyncSelection> IMAPServer::selectMailbox(const std::string& name,
                                                                    const UIDValidity& uidValidity,
                                                                    const std::uint64_t& highestModSeq) {
  // RFC 7162 bounds mod-sequences by 2^63-1; a larger value must not reach the wire.
  if (highestModSeq > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw IMAPError::invalidArgument("Modification sequence must be in 1...Int64.max");
  // The range check above runs in the call itself and throws before there is an awaitable; the
  // capability check below throws only once the awaitable runs.
  return onActor<Mailbox::ResyncSelection>(
      [this, name, uidValidity, highestModSeq]() -> asio::awaitable<Mailbox::ResyncSelection> {
        // Servers may announce further capabilities after login, so the session is authenticated
        // before QRESYNC is looked up.
        co_await ensurePrimaryConnectionAuthenticated();
        if (!hasCapability("QRESYNC", primaryConnection_->capabilities()))
          throw IMAPError::commandNotSupported("QRESYNC not supported by server");
        ResyncSelectMailboxCommand command;
        command.mailboxName = resolvedName(name);
        command.uidValidity = uidValidity;
        command.modificationSequence = highestModSeq;
        command.timeout = kMailboxTimeoutSeconds;
        co_return co_await executeChangingSelection(command);
      });
}

// EXAMINE opens the mailbox read-only but still replaces the current selection, so it takes the
// same path as SELECT.
asio::awaitable<Mailbox::Selection> IMAPServer::examineMailbox(const std::string& name) {
  return onActor<Mailbox::Selection>([this, name]() -> asio::awaitable<Mailbox::Selection> {
    co_await ensurePrimaryConnectionAuthenticated();
    ExamineMailboxCommand command;
    command.mailboxName = resolvedName(name);
    command.timeout = kMailboxTimeoutSeconds;
    co_return co_await executeChangingSelection(command);
  });
}

// CLOSE also removes the messages marked \Deleted when the mailbox was opened read-write;
// unselectMailbox() leaves them in place.
asio::awaitable<void> IMAPServer::closeMailbox() {
  return onActor<void>([this]() -> asio::awaitable<void> {
    const CloseCommand command;
    co_await executeChangingSelection(command);
  });
}

// UNSELECT is an extension, so unlike closeMailbox() this needs a capability. The check throws
// from the call itself, not from the awaitable.
asio::awaitable<void> IMAPServer::unselectMailbox() {
  if (!holds(primaryConnection_->capabilities(), "UNSELECT"))
    throw IMAPError::commandNotSupported("UNSELECT command not supported by server");
  return onActor<void>([this]() -> asio::awaitable<void> {
    const UnselectCommand command;
    co_await executeChangingSelection(command);
  });
}

// A selection belongs to one connection, so an inactive channel means no. This is the lenient
// question, used by deleteMailbox(), where a needless UNSELECT is merely refused;
// selectedMailbox() answers only for a recorded selection whose name matches.
bool IMAPServer::mayHaveSelected(const std::string& name) const {
  if (!primaryConnection_->isChannelActive()) return false;
  return selected_->mayBeOpen(resolvedName(name), primaryConnection_->currentChannel());
}

std::optional<SelectedMailbox> IMAPServer::selectedMailbox(const std::string& name) const {
  if (!primaryConnection_->isChannelActive()) return std::nullopt;
  std::optional<SelectedMailbox> mailbox = selected_->current(primaryConnection_->currentChannel());
  // Another mailbox being selected counts as none, so its data is not returned under this name.
  if (!mailbox || mailbox->name != resolvedName(name)) return std::nullopt;
  return mailbox;
}

// Asks only for what the server has announced, because an unknown attribute can make it reject the
// whole STATUS. With UIDPLUS and CONDSTORE, for example, the list is messages, recent, unseen,
// uidNext, uidValidity, highestModSeq.
std::vector<StatusAttribute> IMAPServer::statusAttributes(const std::vector<Capability>& capabilities) {
  std::vector<StatusAttribute> attributes{StatusAttribute::messages, StatusAttribute::recent, StatusAttribute::unseen};
  if (holds(capabilities, "UIDPLUS")) {
    attributes.push_back(StatusAttribute::uidNext);
    attributes.push_back(StatusAttribute::uidValidity);
  }
  if (holds(capabilities, "CONDSTORE")) attributes.push_back(StatusAttribute::highestModSeq);
  if (holds(capabilities, "OBJECTID")) attributes.push_back(StatusAttribute::mailboxID);
  if (holds(capabilities, "STATUS=SIZE")) attributes.push_back(StatusAttribute::size);
  if (holds(capabilities, "APPENDLIMIT")) attributes.push_back(StatusAttribute::appendLimit);
  return attributes;
}

asio::awaitable<Mailbox::Status> IMAPServer::mailboxStatus(const std::string& name) {
  return mailboxStatus(name, statusAttributes(primaryConnection_->capabilities()));
}

asio::awaitable<Mailbox::Status> IMAPServer::mailboxStatus(const std::string& name,
                                                           std::vector<StatusAttribute> attributes) {
  StatusCommand command;
  command.attributes = std::move(attributes);
  command.timeout = kMailboxTimeoutSeconds;
  // The lambda is mutable because mailboxName is filled in on its own copy of the command.
  return onActor<Mailbox::Status>([this, name, command]() mutable -> asio::awaitable<Mailbox::Status> {
    command.mailboxName = resolvedName(name);
    const MailboxStatusRecord record = co_await executeOnPrimaryConnection(command);
    co_return record.toMailboxStatus();
  });
}

asio::awaitable<NamespaceResponse> IMAPServer::fetchNamespaces() {
  return onActor<NamespaceResponse>([this]() -> asio::awaitable<NamespaceResponse> {
    const NamespaceCommand command;
    NamespaceResponse response = co_await executeOnPrimaryConnection(command);
    // Reached only after a successful answer, so a failure keeps the namespaces known before.
    setNamespaces(response);
    co_return response;
  });
}

asio::awaitable<std::vector<Mailbox::Info>> IMAPServer::listMailboxes(const std::string& wildcard) {
  using Infos = std::vector<Mailbox::Info>;
  return onActor<Infos>([this, wildcard]() -> asio::awaitable<Infos> {
    Infos collected;
    if (const auto current = namespaces()) {
      std::set<std::string> seen;
      for (const std::string& pattern : current->listingPatterns(wildcard)) {
        // One command per pattern: other operations may run between them.
        ListCommand command;
        command.wildcard = pattern;
        command.timeout = kMailboxTimeoutSeconds;
        const Infos listed = co_await executeOnPrimaryConnection(command);
        // Patterns can overlap: if two of them match "Shared/Team", the second hit is dropped and
        // the order of first appearance is kept.
        for (const auto& info : listed)
          if (seen.insert(info.name()).second) collected.push_back(info);
      }
    }
    // Taken without stored namespaces, but also when their patterns matched nothing; the wildcard
    // then goes out unchanged.
    if (collected.empty()) {
      ListCommand command;
      command.wildcard = wildcard;
      command.timeout = kMailboxTimeoutSeconds;
      collected = co_await executeOnPrimaryConnection(command);
    }
    // What is stored is the result for this wildcard, so a narrow one stores a short list.
    setMailboxes(collected);
    co_return collected;
  });
}

asio::awaitable<Quota> IMAPServer::getQuota(const std::string& quotaRoot) {
  if (!holds(primaryConnection_->capabilities(), "QUOTA"))
    throw IMAPError::commandNotSupported("QUOTA command not supported by server");
  return onActor<Quota>([this, quotaRoot]() -> asio::awaitable<Quota> {
    GetQuotaCommand command;
    // The root is passed on as given; unlike a mailbox name it is not resolved.
    command.quotaRoot = quotaRoot;
    co_return co_await executeOnPrimaryConnection(command);
  });
}

asio::awaitable<Quota> IMAPServer::getQuotaRoot(const std::optional<std::string>& mailboxName) {
  if (!holds(primaryConnection_->capabilities(), "QUOTA"))
    throw IMAPError::commandNotSupported("QUOTA command not supported by server");
  return onActor<Quota>([this, mailboxName]() -> asio::awaitable<Quota> {
    GetQuotaRootCommand command;
    // Without a name the command goes out with its default mailboxName.
    if (mailboxName) command.mailboxName = resolvedName(*mailboxName);
    co_return co_await executeOnPrimaryConnection(command);
  });
}

}  // namespace tarnwick
