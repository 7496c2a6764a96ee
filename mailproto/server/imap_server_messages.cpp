// Message operations of IMAPServer that are no templates: expunge, moving by a message's header,
// and the capability planning of searches.

#include "mailproto/server/imap_server.hpp"

namespace tarnwick {

// Sends the expunge commands, routes a move described by a message header to the matching
// identifier type, and checks a search against the server's capabilities. The search checks decide
// on the list passed in: they send nothing and either return or throw. UID EXPUNGE and the move by
// header work on named messages, while the plain expunge() removes all messages marked \Deleted in
// the selected mailbox.
asio::awaitable<void> IMAPServer::expunge() {
  return onActor<void>([this]() -> asio::awaitable<void> {
    const ExpungeCommand command;
    co_await executeOnPrimaryConnection(command);
  });
}

// UID EXPUNGE removes only messages that are both in the set and marked \Deleted.
asio::awaitable<void> IMAPServer::expunge(const MessageIdentifierSet<UID>& messages) {
  if (!hasCapabilityNamed("uidplus", primaryConnection_->capabilities()))
    throw IMAPError::commandNotSupported("UID EXPUNGE command not supported by server");
  UIDExpungeCommand command;
  command.identifierSet = messages;
  return onActor<void>([this, command]() -> asio::awaitable<void> { co_await executeOnPrimaryConnection(command); });
}

asio::awaitable<std::optional<CopyUID>> IMAPServer::move(const MessageInfo& header, const std::string& destination,
                                                         const MoveFallback& fallback) {
  // A UID is preferred because sequence numbers shift when earlier messages are expunged.
  if (header.uid) {
    const MessageIdentifierSet<UID> one(*header.uid);
    return move(one, destination, fallback);
  }
  const MessageIdentifierSet<SequenceNumber> one(header.sequenceNumber);
  return move(one, destination, fallback);
}

void IMAPServer::requireWithinIfUsed(const std::vector<SearchCriteria>& criteria,
                                     const std::vector<Capability>& capabilities) {
  for (const auto& criterion : criteria) {
    if (!criterion.usesWithin()) continue;
    if (std::find(capabilities.begin(), capabilities.end(), "WITHIN") == capabilities.end())
      throw IMAPError::commandNotSupported(
          "WITHIN extension not supported by server (required for OLDER/YOUNGER search)");
    // One match settles it, as the capability is the same for all criteria.
    return;
  }
}

IMAPServer::SearchPlan IMAPServer::planSearch(const std::vector<SearchSortCriterion>& sortCriteria,
                                              const std::optional<SearchPartialRange>& partialRange,
                                              const std::vector<Capability>& capabilities) {
  SearchPlan plan;
  plan.useSort = canSort(sortCriteria, capabilities);
  // An empty sort list is no error here. With a displayFrom key and no sort support, the message
  // names SORT=DISPLAY instead of SORT.
  if (!sortCriteria.empty() && !plan.useSort) {
    const bool display = std::any_of(sortCriteria.begin(), sortCriteria.end(), [](const SearchSortCriterion& c) {
      return c.key == SearchSortKey::displayFrom || c.key == SearchSortKey::displayTo;
    });
    throw IMAPError::commandNotSupported(display ? "DISPLAY sort requires SORT=DISPLAY capability"
                                                 : "SORT command not supported by server");
  }
  // Comes after the sort decision, which it takes as input.
  const auto options = searchReturnPlan(plan.useSort, partialRange, capabilities);
  plan.useEsearch = options.useEsearch;
  plan.partialRange = options.partialRange;
  return plan;
}

}  // namespace tarnwick
