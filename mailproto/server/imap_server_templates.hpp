#pragma once
// The template members of IMAPServer (included at the end of imap_server.hpp).

#include <algorithm>
#include <atomic>

#include "mailproto/net/await.hpp"

namespace tarnwick {

namespace detail {
// The value an actor task left beside its promise, once the promise says it is there.
template <class T>
asio::awaitable<T> takeActorResult(net::Future<void> done, std::shared_ptr<std::optional<T>> result) {
  co_await net::awaitFuture(std::move(done));
  co_return std::move(**result);
}
}  // namespace detail

template <class T>
asio::awaitable<T> IMAPServer::onActor(std::function<asio::awaitable<T>()> body) {
  if constexpr (std::is_void_v<T>) {
    net::Promise<void> outcome;
    spawnActorTask([body = std::move(body), outcome]() -> asio::awaitable<void> {
      try {
        co_await body();
        outcome.succeed();
      } catch (...) {
        outcome.fail(std::current_exception());
      }
    });
    return net::awaitFuture(outcome.future());
  } else {
    // The value is kept beside the promise, which only says when and how the body ended: a
    // future's value is copied for each of its callbacks, and a batch of fetched records is large.
    auto result = std::make_shared<std::optional<T>>();
    net::Promise<void> outcome;
    spawnActorTask([body = std::move(body), outcome, result]() -> asio::awaitable<void> {
      try {
        result->emplace(co_await body());
        outcome.succeed();
      } catch (...) {
        outcome.fail(std::current_exception());
      }
    });
    return detail::takeActorResult<T>(outcome.future(), std::move(result));
  }
}

template <class Command>
asio::awaitable<typename Command::ResultType> IMAPServer::executeOnPrimaryConnection(const Command& command) {
  co_await ensurePrimaryConnectionAuthenticated();
  co_return co_await primaryConnection_->executeCommand(command);
}

template <class Command>
asio::awaitable<typename Command::ResultType> IMAPServer::executeChangingSelection(const Command& command) {
  using R = typename Command::ResultType;
  co_await ensurePrimaryConnectionAuthenticated();
  IMAPConnection& connection = *primaryConnection_;
  const std::shared_ptr<SelectedMailboxRecord> record = selected_;
  const std::function<asio::awaitable<R>()> body = [&connection, &command, record]() -> asio::awaitable<R> {
    record->clear();
    if constexpr (std::is_same_v<Command, SelectMailboxCommand> ||
                  std::is_same_v<Command, ResyncSelectMailboxCommand> || std::is_same_v<Command, ExamineMailboxCommand>)
      record->opening(command.mailboxName, connection.currentChannel());
    constexpr bool closes = std::is_same_v<Command, CloseCommand> || std::is_same_v<Command, UnselectCommand>;
    if constexpr (std::is_void_v<R>) {
      co_await connection.executeCommandBody(command);
      if constexpr (closes) record->closed();
    } else {
      R result = co_await connection.executeCommandBody(command);
      if constexpr (closes) record->closed();
      if constexpr (std::is_same_v<Command, SelectMailboxCommand>) {
        SelectedMailbox mailbox{command.mailboxName, result.uidValidity, result.messageCount};
        record->selected(std::move(mailbox), connection.currentChannel());
      }
      if constexpr (std::is_same_v<Command, ResyncSelectMailboxCommand>) {
        // The server takes the QRESYNC parameter only once QRESYNC is enabled (RFC 7162 3.2.5).
        record->qresyncEnabled(connection.currentChannel());
        const Mailbox::Selection& selection = result.selection();
        SelectedMailbox mailbox{command.mailboxName, selection.uidValidity, selection.messageCount};
        record->selected(std::move(mailbox), connection.currentChannel());
      }
      co_return result;
    }
  };
  // Named: GCC 12 destroys a temporary awaitable inside a co_await expression twice.
  auto running = connection.commandQueue().run<R>(body);
  co_return co_await std::move(running);
}

// ---- messages ---------------------------------------------------------------------------------

template <MessageIdentifier Id>
asio::awaitable<void> IMAPServer::store(const std::vector<Flag>& flags, const MessageIdentifierSet<Id>& messages,
                                        const StoreData::StoreType& operation) {
  StoreCommand<Id> command;
  command.identifierSet = messages;
  command.data = StoreData{flags, operation};
  return onActor<void>([this, command]() -> asio::awaitable<void> { co_await executeOnPrimaryConnection(command); });
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<CopyUID>> IMAPServer::copy(const MessageIdentifierSet<Id>& messages,
                                                         const std::string& destination) {
  return onActor<std::optional<CopyUID>>([this, messages, destination]() -> asio::awaitable<std::optional<CopyUID>> {
    CopyCommand<Id> command;
    command.identifierSet = messages;
    command.destinationMailbox = resolvedName(destination);
    std::optional<CopyUID> copyUID = co_await executeOnPrimaryConnection(command);
    if (copyUID) {
      if (auto complaint = CopyUID::verifyAgainstRequest(*copyUID, messages))
        throw IMAPError::malformedCopyUIDAfterTaggedOK(*complaint);
    }
    co_return copyUID;
  });
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<CopyUID>> IMAPServer::moveBody(const MessageIdentifierSet<Id>& messages,
                                                             const std::string& destination,
                                                             const MoveFallback& fallback) {
  co_await ensurePrimaryConnectionAuthenticated();
  const auto capabilities = primaryConnection_->capabilities();
  const bool moveAvailable = hasCapabilityNamed("move", capabilities);
  const bool uidExpunge = Id::isUID && hasCapabilityNamed("uidplus", capabilities);
  if (fallback == MoveFallback::disabled && !moveAvailable)
    throw IMAPError::commandNotSupported("MOVE command not supported by server");
  const bool useMove = fallback == MoveFallback::disabled ? moveAvailable : moveAvailable && (!Id::isUID || uidExpunge);
  if (useMove) {
    MoveCommand<Id> command;
    command.identifierSet = messages;
    command.destinationMailbox = resolvedName(destination);
    std::optional<IMAPError> refined;
    std::optional<CopyUID> copyUID;
    try {
      const std::optional<CopyUID> reported = co_await executeOnPrimaryConnection(command);
      copyUID = command.verifiedCopyUID(reported);
    } catch (const IMAPError& error) {
      refined = command.unverifiedCopyUIDError(error);
    }
    if (refined) throw *refined;
    co_return copyUID;
  }
  // COPY, then \Deleted on the sources, then EXPUNGE: each command takes the queue on its own.
  CopyCommand<Id> copyCommand;
  copyCommand.identifierSet = messages;
  copyCommand.destinationMailbox = resolvedName(destination);
  const std::optional<CopyUID> copied = co_await executeOnPrimaryConnection(copyCommand);
  if (copied) {
    if (auto complaint = CopyUID::verifyAgainstRequest(*copied, messages))
      throw IMAPError::malformedCopyUIDAfterTaggedOK(*complaint);
  }
  std::optional<std::string> failure;
  try {
    StoreCommand<Id> store;
    store.identifierSet = messages;
    store.data = StoreData{std::vector<Flag>{Flag::deleted}, StoreData::StoreType::add};
    co_await executeOnPrimaryConnection(store);
    if constexpr (Id::isUID) {
      if (uidExpunge) {
        UIDExpungeCommand expunge;
        expunge.identifierSet = messages;
        co_await executeOnPrimaryConnection(expunge);
      } else {
        const ExpungeCommand expunge;
        co_await executeOnPrimaryConnection(expunge);
      }
    } else {
      const ExpungeCommand expunge;
      co_await executeOnPrimaryConnection(expunge);
    }
  } catch (const IMAPError& error) {
    failure = error.description();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) throw IMAPError::moveFallbackFailure(copied, *failure);
  co_return copied;
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<CopyUID>> IMAPServer::move(const MessageIdentifierSet<Id>& messages,
                                                         const std::string& destination, const MoveFallback& fallback) {
  return onActor<std::optional<CopyUID>>(
      [this, messages, destination, fallback]() -> asio::awaitable<std::optional<CopyUID>> {
        co_return co_await moveBody(messages, destination, fallback);
      });
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<CopyUID>> IMAPServer::move(const Id& message, const std::string& destination,
                                                         const MoveFallback& fallback) {
  const MessageIdentifierSet<Id> one(message);
  return onActor<std::optional<CopyUID>>(
      [this, one, destination, fallback]() -> asio::awaitable<std::optional<CopyUID>> {
        co_return co_await moveBody(one, destination, fallback);
      });
}

template <MessageIdentifier Id>
asio::awaitable<MessageIdentifierSet<Id>> IMAPServer::search(
    const std::optional<MessageIdentifierSet<Id>>& identifierSet, const std::vector<SearchCriteria>& criteria) {
  requireWithinIfUsed(criteria, primaryConnection_->capabilities());
  SearchCommand<Id> command;
  command.identifierSet = identifierSet;
  command.criteria = criteria;
  return onActor<MessageIdentifierSet<Id>>([this, command]() -> asio::awaitable<MessageIdentifierSet<Id>> {
    co_return co_await executeOnPrimaryConnection(command);
  });
}

template <MessageIdentifier Id>
asio::awaitable<ExtendedSearchResult<Id>> IMAPServer::extendedSearch(
    const std::optional<MessageIdentifierSet<Id>>& identifierSet, const std::vector<SearchCriteria>& criteria,
    const std::vector<SearchSortCriterion>& sortCriteria, const std::string& sortCharset,
    const std::optional<SearchPartialRange>& partialRange) {
  const auto capabilities = primaryConnection_->capabilities();
  requireWithinIfUsed(criteria, capabilities);
  const SearchPlan plan = planSearch(sortCriteria, partialRange, capabilities);
  ExtendedSearchCommand<Id> command;
  command.identifierSet = identifierSet;
  command.criteria = criteria;
  command.sortCriteria = sortCriteria;
  command.sortCharset = sortCharset;
  command.useSort = plan.useSort;
  command.useEsearch = plan.useEsearch;
  command.partialRange = plan.partialRange;
  command.returnsAll = true;
  return onActor<ExtendedSearchResult<Id>>([this, command]() -> asio::awaitable<ExtendedSearchResult<Id>> {
    co_return co_await executeOnPrimaryConnection(command);
  });
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<Id>> IMAPServer::search(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                    const std::vector<SearchCriteria>& criteria,
                                                    const std::vector<SearchSortCriterion>& sortCriteria,
                                                    const std::string& sortCharset) {
  const std::optional<SearchPartialRange> noRange;
  ExtendedSearchResult<Id> result =
      co_await extendedSearch<Id>(identifierSet, criteria, sortCriteria, sortCharset, noRange);
  if (result.ordered) co_return *result.ordered;
  if (result.partial) co_return result.partial->results.toArray();
  if (result.all) co_return result.all->toArray();
  co_return std::vector<Id>{};
}

template <MessageIdentifier Id>
asio::awaitable<ExtendedSearchResult<Id>> IMAPServer::searchCount(
    const std::optional<MessageIdentifierSet<Id>>& identifierSet, const std::vector<SearchCriteria>& criteria) {
  const auto capabilities = primaryConnection_->capabilities();
  requireWithinIfUsed(criteria, capabilities);
  ExtendedSearchCommand<Id> command;
  command.identifierSet = identifierSet;
  command.criteria = criteria;
  command.useEsearch = std::find(capabilities.begin(), capabilities.end(), "ESEARCH") != capabilities.end();
  command.returnsAll = false;
  return onActor<ExtendedSearchResult<Id>>([this, command]() -> asio::awaitable<ExtendedSearchResult<Id>> {
    co_return co_await executeOnPrimaryConnection(command);
  });
}

// ---- fetches ----------------------------------------------------------------------------------

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessageInfo>> IMAPServer::fetchInfoChunk(FetchMessageInfoCommand<Id> command) {
  // Takes the command by value: called as the return value of a plain function, never inside a
  // co_await expression.
  co_return co_await executeOnPrimaryConnection(command);
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessagePart>> IMAPServer::fetchStructureBody(const Id& identifier) {
  FetchStructureCommand<Id> structure;
  structure.identifier = identifier;
  std::vector<MessagePart> parts = co_await executeOnPrimaryConnection(structure);
  const std::vector<Section> sections = MessagePart::headerSections(parts);
  if (sections.empty()) co_return parts;
  FetchMIMEHeadersCommand<Id> headers;
  headers.identifier = identifier;
  headers.sections = sections;
  std::optional<std::unordered_map<Section, std::string>> fetched;
  std::exception_ptr failure;
  try {
    fetched = co_await executeOnPrimaryConnection(headers);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const asio::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
    } catch (...) {
    }
    if (logger_.admits(LogLevel::debug)) {
      std::string text;
      try {
        std::rethrow_exception(failure);
      } catch (const IMAPError& e) {
        text = e.description();
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
        text = "unknown error";
      }
      logger_.log(LogLevel::debug, "MIME headers for filenames unavailable, keeping BODYSTRUCTURE names: " + text);
    }
    co_return parts;
  }
  co_return MessagePart::applyMIMEHeaders(*fetched, parts);
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessagePart>> IMAPServer::fetchStructure(const Id& identifier) {
  return onActor<std::vector<MessagePart>>([this, identifier]() -> asio::awaitable<std::vector<MessagePart>> {
    co_return co_await fetchStructureBody(identifier);
  });
}

template <MessageIdentifier Id>
asio::awaitable<std::string> IMAPServer::fetchPart(const Section& section, const Id& identifier) {
  FetchMessagePartCommand<Id> command;
  command.identifier = identifier;
  command.section = section;
  return onActor<std::string>(
      [this, command]() -> asio::awaitable<std::string> { co_return co_await executeOnPrimaryConnection(command); });
}

template <MessageIdentifier Id>
asio::awaitable<std::string> IMAPServer::fetchPart(const Section& section, const Id& identifier,
                                                   const std::int64_t& offset, const std::int64_t& count) {
  FetchMessagePartCommand<Id> command;
  command.range = partialFetchRange(offset, count);  // refuses what does not fit in 32 bits
  command.identifier = identifier;
  command.section = section;
  return onActor<std::string>(
      [this, command]() -> asio::awaitable<std::string> { co_return co_await executeOnPrimaryConnection(command); });
}

template <MessageIdentifier Id>
asio::awaitable<std::string> IMAPServer::fetchRawMessage(const Id& identifier) {
  FetchRawMessageCommand<Id> command;
  command.identifier = identifier;
  return onActor<std::string>(
      [this, command]() -> asio::awaitable<std::string> { co_return co_await executeOnPrimaryConnection(command); });
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessagePart>> IMAPServer::fetchAllMessagePartsBody(const Id& identifier) {
  std::vector<MessagePart> parts = co_await fetchStructureBody(identifier);
  for (auto& part : parts) {
    FetchMessagePartCommand<Id> command;
    command.identifier = identifier;
    command.section = part.section;
    part.data = co_await executeOnPrimaryConnection(command);
  }
  co_return parts;
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessagePart>> IMAPServer::fetchAllMessageParts(const Id& identifier) {
  return onActor<std::vector<MessagePart>>([this, identifier]() -> asio::awaitable<std::vector<MessagePart>> {
    co_return co_await fetchAllMessagePartsBody(identifier);
  });
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessageInfo>> IMAPServer::fetchMessageInfosBulk(
    const MessageIdentifierSet<Id>& identifiers, const FetchMessageInfoOptions& options,
    const std::optional<std::vector<std::string>>& headerFields, HeaderFieldFilter keptFields) {
  FetchMessageInfoCommand<Id> command;
  command.identifierSet = identifiers;
  command.options = options;
  command.headerFields = headerFields;
  command.keptFields = keptFields;
  return onActor<std::vector<MessageInfo>>([this, command]() -> asio::awaitable<std::vector<MessageInfo>> {
    co_return co_await executeOnPrimaryConnection(command);
  });
}

template <MessageIdentifier Id>
asio::awaitable<std::vector<MessageInfo>> IMAPServer::fetchMessageInfos(
    const Id& lower, const std::optional<Id>& upper, const FetchMessageInfoOptions& options,
    const std::optional<std::vector<std::string>>& headerFields) {
  if (upper && upper->value < lower.value)
    throw IMAPError::invalidArgument("The range's lower bound is above its upper bound");
  FetchMessageInfoCommand<Id> command;
  command.identifierSet = MessageIdentifierSet<Id>(lower, upper ? *upper : Id::latest());
  command.options = options;
  command.headerFields = headerFields;
  return onActor<std::vector<MessageInfo>>([this, command]() -> asio::awaitable<std::vector<MessageInfo>> {
    co_return co_await executeOnPrimaryConnection(command);
  });
}

template <MessageIdentifier Id>
asio::awaitable<std::optional<MessageInfo>> IMAPServer::fetchMessageInfo(
    const Id& identifier, const FetchMessageInfoOptions& options,
    const std::optional<std::vector<std::string>>& headerFields) {
  FetchMessageInfoCommand<Id> command;
  command.identifierSet = MessageIdentifierSet<Id>(identifier);
  command.options = options;
  command.headerFields = headerFields;
  return onActor<std::optional<MessageInfo>>([this, command]() -> asio::awaitable<std::optional<MessageInfo>> {
    std::vector<MessageInfo> infos = co_await executeOnPrimaryConnection(command);
    if (infos.empty()) co_return std::nullopt;
    co_return std::move(infos.front());
  });
}

template <MessageIdentifier Id>
IMAPFetchStream<MessageInfo> IMAPServer::fetchMessageInfos(const MessageIdentifierSet<Id>& identifiers,
                                                           const FetchMessageInfoOptions& options,
                                                           const std::optional<std::vector<std::string>>& headerFields,
                                                           const std::optional<std::size_t>& chunkSize) {
  auto made = IMAPFetchStream<MessageInfo>::make();
  auto stream = std::move(made.first);
  const auto out = made.second;
  if (identifiers.isEmpty()) {
    out.yield({std::nullopt, std::make_exception_ptr(IMAPError::emptyIdentifierSet())});
    out.finish();
    return stream;
  }
  const std::size_t size = chunkSize && *chunkSize > 0 ? *chunkSize : defaultInfoChunkSize(options);
  auto chunks =
      std::make_shared<std::vector<MessageIdentifierSet<Id>>>(identifiers.chunked(static_cast<std::int64_t>(size)));
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  out.onTermination([cancelled](net::StreamTermination how) {
    if (how == net::StreamTermination::cancelled) *cancelled = true;
  });
  // The chunk fetcher is a named local of the task: a temporary inside the co_await would not do
  // (GCC 12 destroys such temporaries twice).
  spawnActorTask([this, chunks, options, headerFields, out, cancelled]() -> asio::awaitable<void> {
    const std::function<asio::awaitable<std::vector<MessageInfo>>(std::size_t)> chunk =
        [this, chunks, options, headerFields](std::size_t index) {
          FetchMessageInfoCommand<Id> command;
          command.identifierSet = (*chunks)[index];
          command.options = options;
          command.headerFields = headerFields;
          return fetchInfoChunk(command);
        };
    const std::size_t count = chunks->size();
    co_await streamInfos(chunk, count, out, cancelled);
  });
  return stream;
}

template <MessageIdentifier Id>
IMAPFetchStream<Message> IMAPServer::fetchMessages(const MessageIdentifierSet<Id>& identifiers) {
  auto made = IMAPFetchStream<Message>::make();
  auto stream = std::move(made.first);
  const auto out = made.second;
  if (identifiers.isEmpty()) {
    out.yield({std::nullopt, std::make_exception_ptr(IMAPError::emptyIdentifierSet())});
    out.finish();
    return stream;
  }
  auto chunks = std::make_shared<std::vector<MessageIdentifierSet<Id>>>(identifiers.chunked(50));
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  out.onTermination([cancelled](net::StreamTermination how) {
    if (how == net::StreamTermination::cancelled) *cancelled = true;
  });
  spawnActorTask([this, chunks, out, cancelled]() -> asio::awaitable<void> {
    try {
      for (const auto& chunk : *chunks) {
        if (*cancelled) throw asio::system_error(asio::error::operation_aborted);
        FetchMessageInfoCommand<Id> command;
        command.identifierSet = chunk;
        command.options = FetchMessageInfoOptions::defaultOptions();
        const std::vector<MessageInfo> infos = co_await executeOnPrimaryConnection(command);
        for (const auto& info : infos) {
          if (*cancelled) throw asio::system_error(asio::error::operation_aborted);
          std::vector<MessagePart> parts;
          if (info.uid) {
            parts = co_await fetchAllMessagePartsBody(*info.uid);
          } else {
            parts = co_await fetchAllMessagePartsBody(info.sequenceNumber);
          }
          out.yield({Message(info, std::move(parts)), nullptr});
        }
      }
    } catch (...) {
      out.yield({std::nullopt, std::current_exception()});
    }
    out.finish();
  });
  return stream;
}

}  // namespace tarnwick
