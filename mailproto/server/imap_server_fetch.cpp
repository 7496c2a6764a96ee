// Fetch operations of IMAPServer that are no templates: pipelined sections, whole messages,
// decoded parts, message information changed since a mod-sequence, the chunked stream of
// message information and the Gmail attributes.

#include "mailproto/server/imap_server.hpp"

namespace tarnwick {

// Queues the work on the server's executor and returns at once. Nothing is handed back, so the
// work itself has to report its result and its failures.
void IMAPServer::spawnActorTask(std::function<asio::awaitable<void>()> work) {
  // A slot of its own gives the task an identity for the connections' command queues.
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto slot = signal->slot();
  // The completion handler captures the signal to keep it alive until the task ends, because the
  // slot points into it. The handler ignores its exception_ptr, so an error that escapes the work
  // is dropped here.
  asio::co_spawn(executor(), std::move(work), asio::bind_cancellation_slot(slot, [signal](std::exception_ptr) {}));
}

// The arguments are copied into the lambda when the function is called, since the returned
// awaitable can run after the caller's references have gone. Every result goes through the primary
// connection and is then regrouped by UID.
asio::awaitable<std::map<UID, std::vector<std::pair<Section, std::string>>>> IMAPServer::fetchPartsPipelined(
    const std::vector<std::pair<UID, Section>>& parts, const std::optional<int>& timeoutSeconds) {
  using ByUID = std::map<UID, std::vector<std::pair<Section, std::string>>>;
  return onActor<ByUID>([this, parts, timeoutSeconds]() -> asio::awaitable<ByUID> {
    // A check of its own: it neither shares nor records the server's attempt in flight.
    if (const auto stored = authentication()) {
      // Either a lost login or a dead channel leads to a new login. Without stored credentials
      // this check is skipped and the fetch goes to the connection as it stands.
      if (!(primaryConnection_->isSessionAuthenticated() && primaryConnection_->isChannelActive())) {
        if (logger_.admits(LogLevel::info))
          logger_.log(LogLevel::info, "Primary connection not authenticated; re-authenticating before pipelined fetch");
        co_await authenticate(primaryConnection_, *stored);
      }
    }
    const auto results = co_await primaryConnection_->fetchPartsPipelined(parts, timeoutSeconds);
    ByUID byUID;
    // Sections keep the order of the results within their UID, and repeated ones are kept. Results
    // for (5, A), (7, A), (5, B) become 5: A, B and 7: A. A UID without any result has no entry in
    // the map.
    for (const auto& result : results) byUID[result.uid].emplace_back(result.section, result.data);
    co_return byUID;
  });
}

// Loads all part bodies and joins them with the given info. The UID is preferred because sequence
// numbers shift when messages are expunged; the sequence number is used only when the info has no
// UID.
asio::awaitable<Message> IMAPServer::fetchMessage(const MessageInfo& info) {
  return onActor<Message>([this, info]() -> asio::awaitable<Message> {
    std::vector<MessagePart> parts;
    if (info.uid) {
      parts = co_await fetchAllMessagePartsBody(*info.uid);
    } else {
      parts = co_await fetchAllMessagePartsBody(info.sequenceNumber);
    }
    co_return Message(info, std::move(parts));
  });
}

asio::awaitable<std::string> IMAPServer::fetchAndDecodeMessagePartData(const MessageInfo& info,
                                                                       const MessagePart& part) {
  return onActor<std::string>([this, info, part]() -> asio::awaitable<std::string> {
    // Working on a copy keeps the part's other fields, which decodedData() can draw on, while the
    // data is replaced by what the server sends now.
    MessagePart fetched = part;
    if (info.uid) {
      FetchMessagePartCommand<UID> command;
      command.identifier = *info.uid;
      command.section = part.section;
      fetched.data = co_await executeOnPrimaryConnection(command);
    } else {
      FetchMessagePartCommand<SequenceNumber> command;
      command.identifier = info.sequenceNumber;
      command.section = part.section;
      fetched.data = co_await executeOnPrimaryConnection(command);
    }
    const auto decoded = fetched.decodedData();
    // When decoding gives no value, the caller gets the data as fetched instead of an error.
    co_return decoded ? *decoded : *fetched.data;
  });
}

asio::awaitable<std::vector<MessageInfo>> IMAPServer::fetchMessageInfos(const UID& lower,
                                                                        const std::uint64_t& changedSince,
                                                                        const FetchMessageInfoOptions& options) {
  FetchMessageInfoCommand<UID> command;
  command.identifierSet = MessageIdentifierSet<UID>(lower, UID::latest());
  command.options = options;
  // Narrows the open-ended UID range to messages changed after this mod-sequence, so an empty
  // result can simply mean that nothing changed.
  command.changedSince = changedSince;
  return onActor<std::vector<MessageInfo>>([this, command]() -> asio::awaitable<std::vector<MessageInfo>> {
    co_return co_await executeOnPrimaryConnection(command);
  });
}

// Brings a selected mailbox up to date without selecting it again: a NOOP collects pending
// changes, then a fetch asks for changed message information. An empty optional means the answer
// can't be used, because the kept mailbox doesn't match, because it changed on the way or because
// the changes are doubtful. It doesn't mean "no changes".
asio::awaitable<std::optional<IMAPServer::SelectedChanges>> IMAPServer::fetchChangesOfSelected(
    const std::string& name, const UIDValidity& uidValidity, const UID& lower, const std::uint64_t& changedSince,
    const FetchMessageInfoOptions& options) {
  using Result = std::optional<SelectedChanges>;
  FetchChangedMessageInfosCommand fetch;
  fetch.identifierSet = MessageIdentifierSet<UID>(lower, UID::latest());
  fetch.options = options;
  fetch.changedSince = changedSince;
  // Runs during the call itself, before an awaitable exists, so a rejected request never reaches
  // the actor or the connection.
  fetch.validate();
  return onActor<Result>([this, name, uidValidity, fetch]() -> asio::awaitable<Result> {
    co_await ensurePrimaryConnectionAuthenticated();
    IMAPConnection& connection = *primaryConnection_;
    const std::shared_ptr<SelectedMailboxRecord> record = selected_;
    const std::string resolved = resolvedName(name);
    // The mailbox as kept, looked at under the queue: no other operation can select meanwhile.
    const auto kept = [&connection, record, resolved, uidValidity]() -> std::optional<SelectedMailbox> {
      std::optional<SelectedMailbox> mailbox = record->current(connection.currentChannel());
      // All conditions must hold together. A different UIDVALIDITY means that old UIDs may name
      // other messages, so changes computed against them would be wrong even under the same
      // mailbox name.
      if (!mailbox || mailbox->name != resolved || mailbox->uidValidity != uidValidity || !mailbox->qresync)
        return std::nullopt;
      return mailbox;
    };
    // The body refers to fetch by reference, which holds only because this coroutine waits for the
    // queue to finish running it. Both commands run inside one turn of the queue, hence
    // executeCommandBody.
    const std::function<asio::awaitable<Result>()> body = [&connection, &fetch, kept]() -> asio::awaitable<Result> {
      if (!kept()) co_return std::nullopt;
      const ChangesNoopCommand noop;
      MailboxChanges changes = co_await connection.executeCommandBody(noop);
      std::optional<ChangedMessageInfos> answer;
      // The NOOP's answer can itself alter what is kept, so the mailbox is checked again before
      // the fetch relies on it.
      if (!changes.doubtful && kept()) {
        answer = co_await connection.executeCommandBody(fetch);
        // Appended after the NOOP's changes to keep the order in which the server reported them.
        changes.append(answer->changes);
      }
      if (changes.doubtful) {
        // Dovecot's session stays inconsistent from then on (a selection on it may fail too):
        // the next command opens a new one.
        co_await connection.disconnectBody();
        co_return std::nullopt;
      }
      // The last look comes after both commands, so the message count already reflects the changes
      // returned with it.
      const std::optional<SelectedMailbox> after = kept();
      if (!answer || !after) co_return std::nullopt;
      SelectedChanges result;
      result.infos = std::move(answer->infos);
      result.changes = std::move(changes);
      result.messageCount = after->messageCount;
      co_return result;
    };
    // Named: GCC 12 destroys a temporary awaitable inside a co_await expression twice.
    auto running = connection.commandQueue().run<Result>(body);
    co_return co_await std::move(running);
  });
}

std::size_t IMAPServer::defaultInfoChunkSize(const FetchMessageInfoOptions& options) {
  // An exact comparison, so only a request for flags alone gets the large chunk. Flags together
  // with fullHeader fail this test, match the mask below and get 50.
  if (options.rawValue == FetchMessageInfoOptions::flags) return 5000;
  if ((options.rawValue & (FetchMessageInfoOptions::bodyStructure | FetchMessageInfoOptions::fullHeader)) != 0)
    return 50;
  return 500;
}

// Fetches chunk after chunk and passes each info on. This coroutine takes references, so its
// caller must keep the arguments alive until it completes. With zero chunks the stream just
// finishes.
asio::awaitable<void> IMAPServer::streamInfos(
    const std::function<asio::awaitable<std::vector<MessageInfo>>(std::size_t)>& chunk, const std::size_t& chunks,
    const IMAPFetchStream<MessageInfo>::Continuation& out, const std::shared_ptr<std::atomic<bool>>& cancelled) {
  try {
    for (std::size_t index = 0; index < chunks; ++index) {
      // Cancellation is noticed between chunks: a chunk already being fetched completes and its
      // infos are still yielded before operation_aborted ends the stream.
      if (*cancelled) throw asio::system_error(asio::error::operation_aborted);
      const std::vector<MessageInfo> infos = co_await chunk(index);
      for (const auto& info : infos) out.yield({info, nullptr});
    }
  } catch (...) {
    // An error travels as the last element, with no info in it, after the infos that did arrive.
    out.yield({std::nullopt, std::current_exception()});
  }
  out.finish();
}

asio::awaitable<std::unordered_map<UID, GmailMessageAttributes>> IMAPServer::fetchGmailAttributes(
    const MessageIdentifierSet<UID>& uids) {
  using Attributes = std::unordered_map<UID, GmailMessageAttributes>;
  FetchGmailAttributesCommand command;
  command.identifierSet = uids;
  command.timeout = 10;
  return onActor<Attributes>([this, command]() -> asio::awaitable<Attributes> {
    const std::vector<GmailAttributeRecord> records = co_await executeOnPrimaryConnection(command);
    Attributes attributes;
    for (const auto& record : records) {
      // Records lacking one of the three identifiers are skipped, so the map can hold fewer
      // entries than UIDs asked for. If a UID occurs twice, the later record replaces the earlier
      // one.
      if (!record.uid || !record.messageID || !record.threadID) continue;
      attributes[*record.uid] = GmailMessageAttributes{*record.messageID, *record.threadID, record.labels};
    }
    co_return attributes;
  });
}

}  // namespace tarnwick
