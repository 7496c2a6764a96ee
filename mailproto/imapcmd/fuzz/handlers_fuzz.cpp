// Server bytes through the response parser into the handlers that assemble FETCH data, selection
// state and search results. Whatever the bytes, no handler may crash, and each completes at most
// once.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mailproto/imap/response_parser.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/pipelined_dispatcher.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"

// Commands are aggregates; only the fields that matter are named.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Gives each parsed response to the directly driven handlers and to the pipelined dispatcher, so
// one input exercises them all with the same events.
struct Fanout : tarnwick::imap::ResponseSink {
  std::vector<std::shared_ptr<tarnwick::IMAPCommandHandler>> handlers;
  tarnwick::PipelinedCommandDispatcher dispatcher;
  void onResponse(tarnwick::imap::Response&& response) override {
    // A handler that has completed and been removed gets no further responses, while the others go
    // on.
    for (auto& h : handlers)
      if (!h->isRemoved()) h->responseReceived(response);
    dispatcher.responseReceived(response);
  }
  // Malformed input is expected here, so parse errors are dropped.
  void onError(const tarnwick::imap::ParseError&) override {}
};

}  // namespace

// Builds fresh handlers for each input, so no state carries over between runs and a finding can be
// reproduced from its bytes alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  Fanout fanout;
  // The handlers share one tag, so a single tagged A001 line in the input can finish all that are
  // still waiting.
  const std::string tag = "A001";
  fanout.handlers.push_back(FetchMessageInfoCommand<UID>{{}, MessageIdentifierSet<UID>(UID(1))}.makeHandler(tag));
  // The range 0 to 99 selects the ranged mode of FetchPartHandler; the raw message command below
  // covers the unranged one.
  fanout.handlers.push_back(FetchMessagePartCommand<UID>{{}, UID(42), Section{2}, ByteRange{0, 99}}.makeHandler(tag));
  fanout.handlers.push_back(FetchRawMessageCommand<SequenceNumber>{{}, SequenceNumber(3)}.makeHandler(tag));
  fanout.handlers.push_back(FetchMIMEHeadersCommand<UID>{{}, UID(1), {Section{1}, Section{2, 1}}}.makeHandler(tag));
  fanout.handlers.push_back(ResyncSelectMailboxCommand{{}, "INBOX", UIDValidity(1), 1}.makeHandler(tag));
  fanout.handlers.push_back(ExtendedSearchCommand<UID>{}.makeHandler(tag));
  fanout.handlers.push_back(MoveCommand<UID>{}.makeHandler(tag));
  fanout.handlers.push_back(NoopCommand{}.makeHandler(tag));
  auto part = std::make_shared<PipelinedFetchPartHandler>();
  imap::SectionSpec section;
  section.part = {1};
  // Its own tag, A002, lets the input finish the pipelined fetch separately from the others.
  fanout.dispatcher.addPendingCommand({"A002", part, UID(42), section});
  imap::ResponseParser parser;
  parser.feed(std::string_view(reinterpret_cast<const char*>(data), size), fanout);
  // Ends the connection after the input, so handlers still waiting also run their disconnect path.
  for (auto& h : fanout.handlers) h->connectionInactive();
  fanout.dispatcher.connectionInactive();
  return 0;
}
