/*
 * Runs IMAP commands for users over one shared connection, logging in first whenever the
 * connection is not both authenticated and active. The template methods fill a typed command
 * object and hand it to run(), which authenticates, executes and then records the time of
 * activity; fetchMessageInfos takes these same three steps itself. Searches and moves read the
 * connection's capability list to choose the form of the command, and throw an IMAPError where the
 * server cannot do what was asked. A move may therefore become a copy, a flag change and an
 * expunge, in that order.
 */
#pragma once
// The least of the server session that the connection's operations need: the stored
// authentication and the operation that authenticates a (re)opened connection with it, and the
// named connection, an additional IMAPConnection with the mail commands offered to users of the
// library behind their capability gates. The server session object itself builds on these.
//
// Coroutine operations here take their arguments by reference: callers co_await them at once
// (GCC 12 destroys by-value arguments of a coroutine called inside a co_await expression twice).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailproto/connection/imap_connection.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/imapcmd/text_helpers.hpp"
#include "mailproto/types/mailbox.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick {

/// The stored authentication of a server session.
struct IMAPAuthentication {
  enum class Method { login, plain, xoauth2 };
  Method method = Method::login;
  std::string username;  ///< the e-mail address for XOAUTH2
  std::string password;
  /// XOAUTH2: a fresh access token for each authentication.
  std::function<asio::awaitable<std::string>()> accessTokenProvider;
  std::optional<Identification> identification;
};

/// Authenticates the connection with the stored authentication, then sends ID when the
/// authentication carries an identification. Errors reach the caller unchanged.
asio::awaitable<void> authenticateConnection(IMAPConnection& connection,
                                             const std::shared_ptr<const IMAPAuthentication>& authentication);
/// Installs authenticateConnection as the connection's re-authentication hook (none: removes it).
void installReauthentication(IMAPConnection& connection, std::shared_ptr<const IMAPAuthentication> authentication);

/// Case-insensitive capability test (both whole texts upper-cased).
bool hasCapability(const Capability& wanted, const std::vector<Capability>& capabilities);
/// A capability without value whose bytes, each with bit 0x20 set, equal the lower-case name.
bool hasCapabilityNamed(std::string_view lowerCaseName, const std::vector<Capability>& capabilities);

// Chooses what move() does when it cannot use the MOVE command. With disabled it throws unless the
// server lists MOVE; with copyStoreExpunge it copies, flags the originals as deleted and expunges
// them.
enum class MoveFallback { copyStoreExpunge, disabled };

// Holds shared ownership of the connection and of the stored authentication, so both live at least
// as long as this object. Commands through run() repeat the authentication check each time, so a
// caller need not log in again by hand after the connection was lost.
class IMAPNamedConnection {
 public:
  using Clock = std::chrono::system_clock;

  IMAPNamedConnection(std::shared_ptr<IMAPConnection> connection,
                      std::shared_ptr<const IMAPAuthentication> authentication);

  // Returns a reference to the member; copy the pointer to keep the connection beyond the life of
  // this object.
  const std::shared_ptr<IMAPConnection>& connection() const { return connection_; }
  // Empty as long as no activity has been recorded.
  std::optional<Clock::time_point> lastActivity() const;

  /// Returns at once on an authenticated, active connection; otherwise authenticates once, any
  /// concurrent caller waiting for the same attempt.
  asio::awaitable<void> ensureAuthenticated();
  /// Connects the connection and authenticates it.
  asio::awaitable<void> connect();
  /// Closes the connection; a later connect() brings it back.
  asio::awaitable<void> disconnect();
  bool isConnected() const { return connection_->isChannelActive(); }
  // Both conditions are needed: a session still marked as authenticated counts for nothing once
  // its channel is inactive.
  bool isAuthenticated() const { return connection_->isSessionAuthenticated() && connection_->isChannelActive(); }
  // The name must be given in lower case, since only the server's bytes get bit 0x20 set: 'U' is
  // 0x55 and becomes 0x75, 'u', so UIDPLUS and uidplus both match.
  bool supportsUIDPlus() const { return hasCapabilityNamed("uidplus", connection_->capabilities()); }
  bool supportsMove() const { return hasCapabilityNamed("move", connection_->capabilities()); }
  /// ensureAuthenticated(), the command through the typed entry, then lastActivity.
  template <class Command>
  asio::awaitable<typename Command::ResultType> run(const Command& command);

  // capability gates and simple commands
  bool supportsGmailExtensions() const;
  asio::awaitable<std::vector<Capability>> fetchCapabilities();
  // In IMAP an extension takes effect only if the server confirms it, so read the returned list
  // and do not assume that all requested capabilities are on.
  asio::awaitable<std::vector<Capability>> enable(const std::vector<Capability>& capabilities);
  asio::awaitable<NamespaceResponse> fetchNamespaces();
  // In IMAP, CLOSE also removes the messages flagged as deleted when the mailbox was opened for
  // writing, whereas UNSELECT leaves them in place.
  asio::awaitable<void> closeMailbox();
  asio::awaitable<void> unselectMailbox();
  asio::awaitable<void> expunge();
  // Takes UIDs only, because IMAP has no such form for sequence numbers. The command belongs to
  // UIDPLUS, and move() calls this overload only when the server lists that capability.
  asio::awaitable<void> expunge(const MessageIdentifierSet<UID>& messages);
  template <MessageIdentifier Id>
  asio::awaitable<void> store(const std::vector<Flag>& flags, const MessageIdentifierSet<Id>& messages,
                              StoreData::StoreType operation);
  asio::awaitable<std::vector<IMAPServerEvent>> noop();
  // IMAP permits no other command while IDLE runs, so done() has to end it before the connection
  // is used for anything else.
  asio::awaitable<net::EventStream<IMAPServerEvent>> idle();
  asio::awaitable<void> done();
  asio::awaitable<std::unordered_map<UID, GmailMessageAttributes>> fetchGmailAttributes(
      const MessageIdentifierSet<UID>& uids);

  // selection, status, listing
  asio::awaitable<Mailbox::Selection> selectMailbox(const std::string& name);
  // EXAMINE opens the mailbox read-only, so flag changes and expunges need selectMailbox instead.
  asio::awaitable<Mailbox::Selection> examineMailbox(const std::string& name);
  // Selects and resynchronises in one step from what the caller remembers of the mailbox. A
  // modification sequence has meaning only together with the UID validity it was recorded under,
  // so store and pass the two as a pair.
  asio::awaitable<Mailbox::ResyncSelection> selectMailbox(const std::string& name, const UIDValidity& uidValidity,
                                                          const std::uint64_t& modificationSequence);
  asio::awaitable<Mailbox::Status> mailboxStatus(const std::string& name);
  // In an IMAP list pattern, * matches across hierarchy levels while % stops at the delimiter.
  asio::awaitable<std::vector<Mailbox::Info>> listMailboxes(const std::string& wildcard);

  // copy and move
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<CopyUID>> copy(const MessageIdentifierSet<Id>& messages,
                                               const std::string& destination);
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<CopyUID>> move(const MessageIdentifierSet<Id>& messages, const std::string& destination,
                                               const MoveFallback& fallback = MoveFallback::copyStoreExpunge);

  // search
  template <MessageIdentifier Id>
  asio::awaitable<MessageIdentifierSet<Id>> search(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                   const std::vector<SearchCriteria>& criteria);
  template <MessageIdentifier Id>
  asio::awaitable<ExtendedSearchResult<Id>> extendedSearch(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                           const std::vector<SearchCriteria>& criteria,
                                                           const std::vector<SearchSortCriterion>& sortCriteria,
                                                           const std::string& sortCharset,
                                                           const std::optional<SearchPartialRange>& partialRange);
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<Id>> searchSorted(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                const std::vector<SearchCriteria>& criteria,
                                                const std::vector<SearchSortCriterion>& sortCriteria,
                                                const std::string& sortCharset);
  template <MessageIdentifier Id>
  asio::awaitable<ExtendedSearchResult<Id>> searchCount(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                        const std::vector<SearchCriteria>& criteria);

  // fetches
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessagePart>> fetchStructure(const Id& identifier);
  template <MessageIdentifier Id>
  asio::awaitable<std::string> fetchPart(const Section& section, const Id& identifier);
  asio::awaitable<std::string> fetchRawMessage(const UID& identifier);
  // The result has one entry per UID, holding its sections as pairs: requests for (7, 1), (7, 2)
  // and (9, 1) can fill at most the two keys 7 and 9. Look a UID up before using it and do not
  // rely on its presence.
  asio::awaitable<std::map<UID, std::vector<std::pair<Section, std::string>>>> fetchPartsPipelined(
      const std::vector<std::pair<UID, Section>>& parts, const std::optional<int>& timeoutSeconds = {});
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<MessageInfo>> fetchMessageInfo(
      const Id& identifier, const FetchMessageInfoOptions& options,
      const std::optional<std::vector<std::string>>& headerFields);
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessageInfo>> fetchMessageInfosBulk(
      const MessageIdentifierSet<Id>& identifiers, const FetchMessageInfoOptions& options,
      const std::optional<std::vector<std::string>>& headerFields);
  /// Every identifier from `lower` to `upper`, both included; no upper bound: up to 4294967295.
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessageInfo>> fetchMessageInfos(
      const Id& lower, const std::optional<Id>& upper, const FetchMessageInfoOptions& options,
      const std::optional<std::vector<std::string>>& headerFields);

 private:
  void touch();
  std::string resolved(const std::string& name) const;
  // Returns nothing, so a refusal can reach the caller only as an exception. The search methods
  // call it before they build a command.
  void withinGate(const std::vector<SearchCriteria>& criteria) const;

  std::shared_ptr<IMAPConnection> connection_;
  std::shared_ptr<const IMAPAuthentication> authentication_;
  // Mutable so that const methods can lock it too.
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> lastActivity_;
  // The attempt that concurrent callers of ensureAuthenticated() wait for together; empty when
  // there is none to join.
  std::optional<net::Future<bool>> authenticating_;
};

// ---- templates --------------------------------------------------------------------------------

template <class Command>
asio::awaitable<typename Command::ResultType> IMAPNamedConnection::run(const Command& command) {
  // Authentication comes first because the command would otherwise go out on a closed or not yet
  // authenticated session. If it throws, the command is not sent.
  co_await ensureAuthenticated();
  // The result is kept in a local until touch() has run, so ResultType cannot be void. A command
  // that throws skips touch() and leaves the last activity as it was.
  auto result = co_await connection_->executeCommand(command);
  touch();
  co_return result;
}

template <MessageIdentifier Id>
asio::awaitable<void> IMAPNamedConnection::store(const std::vector<Flag>& flags,
                                                 const MessageIdentifierSet<Id>& messages,
                                                 StoreData::StoreType operation) {
  StoreCommand<Id> command;
  command.identifierSet = messages;
  // The operation decides how the flags combine with those already on the messages; move() passes
  // add, so that other flags survive.
  command.data = StoreData{flags, operation};
  co_await run(command);
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<CopyUID>> IMAPNamedConnection::copy(const MessageIdentifierSet<Id>& messages,
                                                                  const std::string& destination) {
  CopyCommand<Id> command;
  command.identifierSet = messages;
  // The name is resolved here, so callers pass it as the user gave it, and move() does so when it
  // falls back to copying.
  command.destinationMailbox = resolved(destination);
  std::optional<CopyUID> copyUID = co_await run(command);
  // An absent CopyUID is a valid outcome, as servers without UIDPLUS report none. One that is
  // present must fit the requested messages. The error is thrown after the command has succeeded,
  // so the messages may already be in the destination and a blind retry could duplicate them.
  if (copyUID) {
    if (auto complaint = CopyUID::verifyAgainstRequest(*copyUID, messages))
      throw IMAPError::malformedCopyUIDAfterTaggedOK(*complaint);
  }
  co_return copyUID;
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<CopyUID>> IMAPNamedConnection::move(const MessageIdentifierSet<Id>& messages,
                                                                  const std::string& destination,
                                                                  const MoveFallback& fallback) {
  // Needed ahead of the capability check and not just inside run(), because servers often announce
  // a different list after login than before it.
  co_await ensureAuthenticated();
  const auto capabilities = connection_->capabilities();
  const bool moveAvailable = hasCapabilityNamed("move", capabilities);
  // False for sequence numbers whatever the server offers, since UID EXPUNGE accepts UIDs only.
  const bool uidExpunge = Id::isUID && hasCapabilityNamed("uidplus", capabilities);
  // For UIDs with copyStoreExpunge, MOVE is used only if UIDPLUS is present as well. A server with
  // MOVE but without UIDPLUS thus gets the copy route for UIDs, but gets MOVE when the fallback is
  // disabled or when sequence numbers are given.
  const bool useMove = fallback == MoveFallback::disabled ? moveAvailable : moveAvailable && (!Id::isUID || uidExpunge);
  if (fallback == MoveFallback::disabled && !moveAvailable)
    throw IMAPError::commandNotSupported("MOVE command not supported by server");
  if (useMove) {
    MoveCommand<Id> command;
    command.identifierSet = messages;
    command.destinationMailbox = resolved(destination);
    std::optional<IMAPError> refined;
    std::optional<CopyUID> copyUID;
    try {
      const std::optional<CopyUID> reported = co_await run(command);
      // Checks the reported UIDs against this command's own request, as copy() does for its
      // result.
      copyUID = command.verifiedCopyUID(reported);
    } catch (const IMAPError& error) {
      refined = command.unverifiedCopyUIDError(error);
    }
    if (refined) throw *refined;
    co_return copyUID;
  }
  // Runs outside the try block below: if the copy fails, its error reaches the caller unchanged
  // and the originals have not been touched.
  const std::optional<CopyUID> copied = co_await copy(messages, destination);
  std::optional<std::string> failure;
  try {
    const std::vector<Flag> deleted{Flag::deleted};
    // The originals are flagged only after the copy has succeeded, so no message is marked for
    // removal without a copy in the destination.
    co_await store(deleted, messages, StoreData::StoreType::add);
    // Has to be decided at compile time: expunge(messages) accepts a set of UIDs only, so this
    // branch would not compile for sequence numbers.
    if constexpr (Id::isUID) {
      if (uidExpunge) {
        // UID EXPUNGE limits the removal to the given messages, leaving others that are flagged as
        // deleted in the mailbox.
        co_await expunge(messages);
      } else {
        co_await expunge();
      }
    } else {
      co_await expunge();
    }
  } catch (const IMAPError& error) {
    failure = error.description();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The error carries the copy's result because the messages are already in the destination at
  // this point. The caller can use it to finish or undo the move, whereas repeating the whole move
  // would copy them again.
  if (failure) throw IMAPError::moveFallbackFailure(copied, *failure);
  co_return copied;
}

template <MessageIdentifier Id>
asio::awaitable<ExtendedSearchResult<Id>> IMAPNamedConnection::extendedSearch(
    const std::optional<MessageIdentifierSet<Id>>& identifierSet, const std::vector<SearchCriteria>& criteria,
    const std::vector<SearchSortCriterion>& sortCriteria, const std::string& sortCharset,
    const std::optional<SearchPartialRange>& partialRange) {
  // Runs before the command is built, so nothing has been sent when it throws.
  withinGate(criteria);
  // One copy of the list serves both the sort test and the return plan, so the two decisions
  // cannot rest on different capabilities.
  const auto capabilities = connection_->capabilities();
  const bool sorting = canSort(sortCriteria, capabilities);
  // A requested order that the server cannot produce is an error and is not dropped silently.
  // Empty sort criteria never fail here.
  if (!sortCriteria.empty() && !sorting) {
    // One displayFrom or displayTo key among several criteria is enough to select the message
    // about SORT=DISPLAY, the extension those keys depend on.
    const bool display = std::any_of(sortCriteria.begin(), sortCriteria.end(), [](const SearchSortCriterion& c) {
      return c.key == SearchSortKey::displayFrom || c.key == SearchSortKey::displayTo;
    });
    throw IMAPError::commandNotSupported(display ? "DISPLAY sort requires SORT=DISPLAY capability"
                                                 : "SORT command not supported by server");
  }
  const auto plan = searchReturnPlan(sorting, partialRange, capabilities);
  ExtendedSearchCommand<Id> command;
  command.identifierSet = identifierSet;
  command.criteria = criteria;
  command.sortCriteria = sortCriteria;
  command.sortCharset = sortCharset;
  command.useSort = sorting;
  command.useEsearch = plan.useEsearch;
  // Takes the range from the plan, not from the caller's argument, because the plan has weighed it
  // against the server's capabilities.
  command.partialRange = plan.partialRange;
  command.returnsAll = true;
  co_return co_await run(command);
}

template <MessageIdentifier Id>
asio::awaitable<MessageIdentifierSet<Id>> IMAPNamedConnection::search(
    const std::optional<MessageIdentifierSet<Id>>& identifierSet, const std::vector<SearchCriteria>& criteria) {
  withinGate(criteria);
  SearchCommand<Id> command;
  command.identifierSet = identifierSet;
  command.criteria = criteria;
  co_return co_await run(command);
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<Id>> IMAPNamedConnection::searchSorted(
    const std::optional<MessageIdentifierSet<Id>>& identifierSet, const std::vector<SearchCriteria>& criteria,
    const std::vector<SearchSortCriterion>& sortCriteria, const std::string& sortCharset) {
  // A named empty range, because extendedSearch takes its arguments by reference.
  const std::optional<SearchPartialRange> noRange;
  ExtendedSearchResult<Id> result =
      co_await extendedSearch<Id>(identifierSet, criteria, sortCriteria, sortCharset, noRange);
  // The ordered list comes first, as it alone is held as a sequence of identifiers; partial and
  // all are identifier sets converted to arrays. A result with none of the three gives an empty
  // vector, not an error.
  if (result.ordered) co_return *result.ordered;
  if (result.partial) co_return result.partial->results.toArray();
  if (result.all) co_return result.all->toArray();
  co_return std::vector<Id>{};
}

template <MessageIdentifier Id>
asio::awaitable<ExtendedSearchResult<Id>> IMAPNamedConnection::searchCount(
    const std::optional<MessageIdentifierSet<Id>>& identifierSet, const std::vector<SearchCriteria>& criteria) {
  withinGate(criteria);
  ExtendedSearchCommand<Id> command;
  command.identifierSet = identifierSet;
  command.criteria = criteria;
  const auto capabilities = connection_->capabilities();
  // Without ESEARCH the same command runs with useEsearch false, so a missing capability does not
  // make the count fail.
  command.useEsearch = std::find(capabilities.begin(), capabilities.end(), "ESEARCH") != capabilities.end();
  // The matches themselves are not requested, which is the difference from extendedSearch, where
  // this is true.
  command.returnsAll = false;
  co_return co_await run(command);
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessagePart>> IMAPNamedConnection::fetchStructure(const Id& identifier) {
  FetchStructureCommand<Id> structure;
  structure.identifier = identifier;
  std::vector<MessagePart> parts = co_await run(structure);
  const std::vector<Section> sections = MessagePart::headerSections(parts);
  // Saves the second command when no part calls for its MIME headers.
  if (sections.empty()) co_return parts;
  FetchMIMEHeadersCommand<Id> headers;
  headers.identifier = identifier;
  headers.sections = sections;
  // Stays empty if the second fetch throws, which the code below tells apart from a fetch that
  // succeeded with an empty map.
  std::optional<std::unordered_map<Section, std::string>> fetched;
  try {
    fetched = co_await run(headers);
  } catch (...) {
    // Best effort: the structure stands without the MIME headers.
  }
  if (!fetched) co_return parts;
  // Merges the fetched headers into the parts, matched by section. Errors of the first fetch do
  // reach the caller; only those of the header fetch are dropped.
  co_return MessagePart::applyMIMEHeaders(*fetched, parts);
}

template <MessageIdentifier Id>
asio::awaitable<std::string> IMAPNamedConnection::fetchPart(const Section& section, const Id& identifier) {
  FetchMessagePartCommand<Id> command;
  command.identifier = identifier;
  command.section = section;
  co_return co_await run(command);
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<MessageInfo>> IMAPNamedConnection::fetchMessageInfo(
    const Id& identifier, const FetchMessageInfoOptions& options,
    const std::optional<std::vector<std::string>>& headerFields) {
  FetchMessageInfoCommand<Id> command;
  // The command works on sets, so the single identifier becomes a set of one.
  command.identifierSet = MessageIdentifierSet<Id>(identifier);
  command.options = options;
  command.headerFields = headerFields;
  std::vector<MessageInfo> infos = co_await run(command);
  // A UID that no longer exists is no error in IMAP: the server completes the fetch without data,
  // and the caller gets nullopt.
  if (infos.empty()) co_return std::nullopt;
  co_return std::move(infos.front());
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessageInfo>> IMAPNamedConnection::fetchMessageInfosBulk(
    const MessageIdentifierSet<Id>& identifiers, const FetchMessageInfoOptions& options,
    const std::optional<std::vector<std::string>>& headerFields) {
  FetchMessageInfoCommand<Id> command;
  // All identifiers go into one command. For UIDs without a message the server sends nothing, so
  // the result can be shorter than the set; match entries by their identifier, not by position.
  command.identifierSet = identifiers;
  command.options = options;
  command.headerFields = headerFields;
  co_return co_await run(command);
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessageInfo>> IMAPNamedConnection::fetchMessageInfos(
    const Id& lower, const std::optional<Id>& upper, const FetchMessageInfoOptions& options,
    const std::optional<std::vector<std::string>>& headerFields) {
  FetchMessageInfoCommand<Id> command;
  // With lower 100 and upper 200 the set covers 100 to 200; without an upper bound it runs from
  // 100 to Id::latest().
  command.identifierSet = MessageIdentifierSet<Id>(lower, upper ? *upper : Id::latest());
  command.options = options;
  command.headerFields = headerFields;
  // The same order as in run(): authenticate, execute, then record the activity, the last only on
  // success.
  co_await ensureAuthenticated();
  std::vector<MessageInfo> infos = co_await connection_->executeCommand(command);
  touch();
  co_return infos;
}

}  // namespace tarnwick
