/*
 * Puts stored credentials, capability checks and mailbox name resolution in front of one IMAP
 * connection. Sign-in happens on demand through ensureAuthenticated(), which lets concurrent
 * callers share a single attempt. The capability list and the namespaces live in the connection:
 * fetchCapabilities() and fetchNamespaces() store them, and the later checks and name lookups read
 * them from there. The mutex guards the activity time and the pending sign-in, and it is released
 * before any co_await.
 */
#include "mailproto/connection/imap_named_connection.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <set>

#include <algorithm>

#include "mailproto/imapcmd/namespace_quota_commands.hpp"

namespace tarnwick {

namespace {

// Uses the root locale so that the result does not depend on the process locale; under Turkish
// rules "idle" would not become "IDLE".
std::string upperCased(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Case-sensitive, unlike the two helpers below: "uidplus" does not match "UIDPLUS".
bool containsExactly(const std::vector<Capability>& capabilities, std::string_view wanted) {
  return std::find(capabilities.begin(), capabilities.end(), wanted) != capabilities.end();
}

}  // namespace

// Compares whole entries without regard to case, including any value part, so "STATUS" does not
// match "STATUS=SIZE".
bool hasCapability(const Capability& wanted, const std::vector<Capability>& capabilities) {
  const std::string target = upperCased(wanted);
  return std::any_of(capabilities.begin(), capabilities.end(),
                     [&](const Capability& c) { return upperCased(c) == target; });
}

// The name must be passed in lower case, because only the server's entry is folded. Entries with a
// value, such as "AUTH=PLAIN", never match.
bool hasCapabilityNamed(std::string_view name, const std::vector<Capability>& capabilities) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    if (c.find('=') != std::string::npos || c.size() != name.size()) return false;
    // Setting bit 0x20 lowers ASCII letters ('U' 0x55 becomes 'u' 0x75) and leaves digits and '-'
    // unchanged, since they already carry it. The size check above keeps name[i] in range.
    for (std::size_t i = 0; i < c.size(); ++i)
      if (static_cast<char>(static_cast<unsigned char>(c[i]) | 0x20) != name[i]) return false;
    return true;
  });
}

asio::awaitable<void> authenticateConnection(IMAPConnection& connection,
                                             const std::shared_ptr<const IMAPAuthentication>& authentication) {
  switch (authentication->method) {
    case IMAPAuthentication::Method::login:
      co_await connection.login(authentication->username, authentication->password);
      break;
    case IMAPAuthentication::Method::plain:
      co_await connection.authenticatePlain(authentication->username, authentication->password);
      break;
    case IMAPAuthentication::Method::xoauth2: {
      // The provider is asked on every sign-in, so a reconnect does not reuse a token string kept
      // from an earlier one.
      const std::string token = co_await authentication->accessTokenProvider();
      co_await connection.authenticateXOAUTH2(authentication->username, token);
      break;
    }
  }
  // Sent only after the sign-in succeeded. An exception from this command leaves the function too,
  // so the whole sign-in then counts as failed.
  if (authentication->identification) {
    IDCommand id;
    id.identification = *authentication->identification;
    (void)co_await connection.executeCommand(id);
  }
}

// Sets what the connection runs to sign in again after a reconnect; a null authentication replaces
// the hook with an empty one.
void installReauthentication(IMAPConnection& connection, std::shared_ptr<const IMAPAuthentication> authentication) {
  if (!authentication) {
    connection.setReauthenticateAfterReconnect({});
    return;
  }
  // The closure shares ownership of the credentials, so they outlive the caller's pointer. The
  // captured pointer sits in the closure and not in the coroutine frame, so the closure must stay
  // alive until the coroutine it started has finished.
  connection.setReauthenticateAfterReconnect([authentication](IMAPConnection& c) -> asio::awaitable<void> {
    co_await authenticateConnection(c, authentication);
  });
}

// ---- frame ------------------------------------------------------------------------------------

IMAPNamedConnection::IMAPNamedConnection(std::shared_ptr<IMAPConnection> connection,
                                         std::shared_ptr<const IMAPAuthentication> authentication)
    : connection_(std::move(connection)), authentication_(std::move(authentication)) {
  installReauthentication(*connection_, authentication_);
}

std::optional<IMAPNamedConnection::Clock::time_point> IMAPNamedConnection::lastActivity() const {
  std::lock_guard guard(mutex_);
  return lastActivity_;
}

// Callers in this file reach this after their co_await, so a command that throws does not move the
// activity time.
void IMAPNamedConnection::touch() {
  std::lock_guard guard(mutex_);
  lastActivity_ = Clock::now();
}

// Signs in at most once at a time: the first caller creates the promise and does the work, and
// callers arriving meanwhile wait on its future.
asio::awaitable<void> IMAPNamedConnection::ensureAuthenticated() {
  // Both conditions are needed, since an authenticated state is of no use once the channel is
  // gone.
  if (connection_->isSessionAuthenticated() && connection_->isChannelActive()) co_return;
  std::optional<net::Future<bool>> running;
  std::optional<net::Promise<bool>> mine;
  {
    // Looking for a running attempt and registering a new one happen under one lock; otherwise two
    // callers could both find none and both sign in.
    std::lock_guard guard(mutex_);
    if (authenticating_) {
      running = authenticating_;
    } else {
      mine.emplace();
      authenticating_ = mine->future();
    }
  }
  if (running) {
    (void)co_await net::awaitFuture(*running);
    co_return;
  }
  std::exception_ptr failure;
  try {
    // Thrown inside the try block so that waiting callers are completed and the pending entry is
    // cleared in this case as well.
    if (!authentication_) throw IMAPError::authFailed("No authentication is stored for this connection");
    co_await authenticateConnection(*connection_, authentication_);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard guard(mutex_);
    // Cleared before the promise is completed: a waiter that resumes and calls again starts a new
    // attempt instead of joining the finished one.
    authenticating_.reset();
  }
  if (failure) {
    mine->fail(failure);
    std::rethrow_exception(failure);
  }
  mine->succeed(true);
}

// The channel has to be up before the sign-in, which is skipped if the session is already
// authenticated by then.
asio::awaitable<void> IMAPNamedConnection::connect() {
  co_await connection_->connect();
  co_await ensureAuthenticated();
}

asio::awaitable<void> IMAPNamedConnection::disconnect() { co_await connection_->disconnect(); }

// Maps a mailbox name through the stored namespaces; until some are stored, the name is used as
// given.
std::string IMAPNamedConnection::resolved(const std::string& name) const {
  const auto namespaces = connection_->namespaces();
  return namespaces ? namespaces->resolveMailboxPath(name) : name;
}

// Throws before a search is sent if it needs WITHIN and the server does not list it. The first
// criterion that uses it settles the question, and an empty list passes.
void IMAPNamedConnection::withinGate(const std::vector<SearchCriteria>& criteria) const {
  for (const auto& criterion : criteria) {
    if (!criterion.usesWithin()) continue;
    if (!containsExactly(connection_->capabilities(), "WITHIN"))
      throw IMAPError::commandNotSupported(
          "WITHIN extension not supported by server (required for OLDER/YOUNGER search)");
    return;
  }
}

// ---- simple commands --------------------------------------------------------------------------

bool IMAPNamedConnection::supportsGmailExtensions() const {
  return hasCapability("X-GM-EXT-1", connection_->capabilities());
}

asio::awaitable<std::vector<Capability>> IMAPNamedConnection::fetchCapabilities() {
  const CapabilityCommand command;
  std::vector<Capability> capabilities = co_await connection_->executeCommand(command);
  // Replaces the list that the capability checks in this class consult.
  connection_->setCapabilities(capabilities);
  touch();
  co_return capabilities;
}

asio::awaitable<std::vector<Capability>> IMAPNamedConnection::enable(const std::vector<Capability>& capabilities) {
  co_await ensureAuthenticated();
  EnableCommand command;
  command.capabilities = capabilities;
  command.validate();
  if (!hasCapability("ENABLE", connection_->capabilities()))
    throw IMAPError::commandNotSupported("ENABLE command not supported by server");
  co_return co_await run(command);
}

asio::awaitable<NamespaceResponse> IMAPNamedConnection::fetchNamespaces() {
  co_await ensureAuthenticated();
  const NamespaceCommand command;
  NamespaceResponse response = co_await connection_->executeCommand(command);
  // From here on resolved() and listMailboxes() work with these namespaces.
  connection_->setNamespaces(response);
  co_return response;
}

// In a mailbox selected read-write, IMAP's CLOSE also removes the messages flagged \Deleted;
// UNSELECT leaves them in place.
asio::awaitable<void> IMAPNamedConnection::closeMailbox() {
  const CloseCommand command;
  co_await run(command);
}

asio::awaitable<void> IMAPNamedConnection::unselectMailbox() {
  if (!containsExactly(connection_->capabilities(), "UNSELECT"))
    throw IMAPError::commandNotSupported("UNSELECT command not supported by server");
  const UnselectCommand command;
  co_await run(command);
}

asio::awaitable<void> IMAPNamedConnection::expunge() {
  const ExpungeCommand command;
  co_await run(command);
}

// Limits the removal to messages that are in the set and flagged \Deleted, whereas the overload
// without arguments removes every flagged one. Without UIDPLUS it throws rather than falling back
// to that wider removal.
asio::awaitable<void> IMAPNamedConnection::expunge(const MessageIdentifierSet<UID>& messages) {
  if (!hasCapabilityNamed("uidplus", connection_->capabilities()))
    throw IMAPError::commandNotSupported("UID EXPUNGE command not supported by server");
  UIDExpungeCommand command;
  command.identifierSet = messages;
  co_await run(command);
}

asio::awaitable<std::vector<IMAPServerEvent>> IMAPNamedConnection::noop() {
  const NoopCommand command;
  co_return co_await run(command);
}

// After this the connection is in IDLE, and the protocol allows no other command on it until
// done() has ended that state.
asio::awaitable<net::EventStream<IMAPServerEvent>> IMAPNamedConnection::idle() {
  co_await ensureAuthenticated();
  net::EventStream<IMAPServerEvent> events = co_await connection_->idle();
  touch();
  co_return events;
}

asio::awaitable<void> IMAPNamedConnection::done() {
  co_await connection_->done(15);
  touch();
}

asio::awaitable<std::unordered_map<UID, GmailMessageAttributes>> IMAPNamedConnection::fetchGmailAttributes(
    const MessageIdentifierSet<UID>& uids) {
  FetchGmailAttributesCommand command;
  command.identifierSet = uids;
  command.timeout = 10;
  const std::vector<GmailAttributeRecord> records = co_await run(command);
  std::unordered_map<UID, GmailMessageAttributes> attributes;
  for (const auto& record : records) {
    // Incomplete records are dropped, so the map can hold fewer entries than UIDs requested. If a
    // UID occurs twice, the later record wins.
    if (!record.uid || !record.messageID || !record.threadID) continue;
    attributes[*record.uid] = GmailMessageAttributes{*record.messageID, *record.threadID, record.labels};
  }
  co_return attributes;
}

// ---- selection, status, listing ---------------------------------------------------------------

asio::awaitable<Mailbox::Selection> IMAPNamedConnection::selectMailbox(const std::string& name) {
  co_await ensureAuthenticated();
  SelectMailboxCommand command;
  // Resolved after the sign-in, so the namespaces stored at that point apply.
  command.mailboxName = resolved(name);
  command.timeout = 30;
  co_return co_await run(command);
}

asio::awaitable<Mailbox::Selection> IMAPNamedConnection::examineMailbox(const std::string& name) {
  co_await ensureAuthenticated();
  ExamineMailboxCommand command;
  command.mailboxName = resolved(name);
  command.timeout = 30;
  co_return co_await run(command);
}

asio::awaitable<Mailbox::ResyncSelection> IMAPNamedConnection::selectMailbox(
    const std::string& name, const UIDValidity& uidValidity, const std::uint64_t& modificationSequence) {
  co_await ensureAuthenticated();
  // There is no fallback to a plain SELECT; the caller has to choose the other overload itself.
  if (!hasCapability("QRESYNC", connection_->capabilities()))
    throw IMAPError::commandNotSupported("QRESYNC not supported by server");
  ResyncSelectMailboxCommand command;
  command.mailboxName = resolved(name);
  command.uidValidity = uidValidity;
  command.modificationSequence = modificationSequence;
  command.timeout = 30;
  co_return co_await run(command);
}

asio::awaitable<Mailbox::Status> IMAPNamedConnection::mailboxStatus(const std::string& name) {
  const auto capabilities = connection_->capabilities();
  // These three are requested from every server, the others only when the matching capability is
  // listed, as a server may refuse the whole STATUS over one unknown item. With UIDPLUS and
  // CONDSTORE listed, six attributes are requested.
  std::vector<StatusAttribute> attributes{StatusAttribute::messages, StatusAttribute::recent, StatusAttribute::unseen};
  if (containsExactly(capabilities, "UIDPLUS")) {
    attributes.push_back(StatusAttribute::uidNext);
    attributes.push_back(StatusAttribute::uidValidity);
  }
  if (containsExactly(capabilities, "CONDSTORE")) attributes.push_back(StatusAttribute::highestModSeq);
  if (containsExactly(capabilities, "OBJECTID")) attributes.push_back(StatusAttribute::mailboxID);
  if (containsExactly(capabilities, "STATUS=SIZE")) attributes.push_back(StatusAttribute::size);
  if (containsExactly(capabilities, "APPENDLIMIT")) attributes.push_back(StatusAttribute::appendLimit);
  StatusCommand command;
  command.mailboxName = resolved(name);
  command.attributes = attributes;
  command.timeout = 30;
  co_await ensureAuthenticated();
  const MailboxStatusRecord record = co_await connection_->executeCommand(command);
  touch();
  co_return record.toMailboxStatus();
}

// Runs one LIST per namespace pattern and merges the answers. Without namespaces, or if the
// patterns yield nothing, the wildcard is sent unchanged.
asio::awaitable<std::vector<Mailbox::Info>> IMAPNamedConnection::listMailboxes(const std::string& wildcard) {
  if (const auto namespaces = connection_->namespaces()) {
    std::vector<Mailbox::Info> result;
    std::set<std::string> seen;
    for (const std::string& pattern : namespaces->listingPatterns(wildcard)) {
      // Checked again for each pattern, because the connection may have dropped since the previous
      // LIST.
      co_await ensureAuthenticated();
      ListCommand command;
      command.wildcard = pattern;
      command.timeout = 30;
      const std::vector<Mailbox::Info> listed = co_await connection_->executeCommand(command);
      touch();
      // Patterns can overlap, so the first entry for a name is kept and the order of arrival is
      // preserved: INBOX, Work followed by Work, Shared gives INBOX, Work, Shared.
      for (const auto& info : listed)
        if (seen.insert(info.name()).second) result.push_back(info);
    }
    if (!result.empty()) co_return result;
  }
  ListCommand command;
  command.wildcard = wildcard;
  command.timeout = 30;
  co_return co_await run(command);
}

// ---- fetches ----------------------------------------------------------------------------------

asio::awaitable<std::string> IMAPNamedConnection::fetchRawMessage(const UID& identifier) {
  FetchRawMessageCommand<UID> command;
  command.identifier = identifier;
  co_return co_await run(command);
}

asio::awaitable<std::map<UID, std::vector<std::pair<Section, std::string>>>> IMAPNamedConnection::fetchPartsPipelined(
    const std::vector<std::pair<UID, Section>>& parts, const std::optional<int>& timeoutSeconds) {
  co_await ensureAuthenticated();
  const auto results = co_await connection_->fetchPartsPipelined(parts, timeoutSeconds);
  touch();
  std::map<UID, std::vector<std::pair<Section, std::string>>> byUID;
  // Sections keep the order of the results within each UID: (7, A), (9, A), (7, B) becomes 7 with
  // A, B and 9 with A. A UID without any result has no entry.
  for (const auto& result : results) byUID[result.uid].emplace_back(result.section, result.data);
  co_return byUID;
}

}  // namespace tarnwick
