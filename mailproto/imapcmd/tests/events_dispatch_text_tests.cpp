// IDLE and NOOP events, the pipelined fetch dispatcher, the greeting and the response buffer,
// wire-log redaction, mailbox names and the capability helpers.

#include <gtest/gtest.h>

// Commands are aggregates; the scripts name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "mailproto/imapcmd/greeting_buffer.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/mailbox_names.hpp"
#include "mailproto/imapcmd/pipelined_dispatcher.hpp"
#include "mailproto/imapcmd/tests/script.hpp"
#include "mailproto/imapcmd/text_helpers.hpp"

namespace tarnwick::testing {
namespace {

using E = IMAPServerEvent;

// Runs an IdleHandler without a connection, keeping its events and counting how often it finishes.
// The callbacks capture `this`, so an IdleRun must stay where it was built and not be copied or
// moved.
struct IdleRun {
  std::vector<E> events;
  int finished = 0;
  std::shared_ptr<IdleHandler> handler;
  IdleRun() {
    handler = std::make_shared<IdleHandler>(
        "A001", [this](E e) { events.push_back(std::move(e)); }, [this] { ++finished; });
  }
  void feed(std::string_view bytes) { HandlerFeeder(*handler).feed(bytes); }
};

TEST(Idle, StreamsEventsAndEndsOnce) {
  IdleRun run;
  // One "+" and eight untagged responses give six events. The "+" only marks the start, and
  // neither VANISHED (EARLIER) nor the OK without an alert becomes an event.
  run.feed(
      "+ idling\r\n* 3 FETCH (FLAGS (\\Seen) UID 17)\r\n* 4 EXISTS\r\n* 2 EXPUNGE\r\n* VANISHED 5:6\r\n"
      "* VANISHED (EARLIER) 1\r\n* OK [ALERT] disk full\r\n* OK still here\r\n* 9 UIDFETCH (FLAGS ())\r\n");
  EXPECT_TRUE(run.handler->didReceiveIdleStarted());
  ASSERT_EQ(run.events.size(), 6u);
  ASSERT_TRUE(run.events[0].is<E::Fetch>());
  EXPECT_EQ(run.events[0].get<E::Fetch>()->sequenceNumber, SequenceNumber(3));
  // The two attributes are the FLAGS and the UID of the first FETCH.
  EXPECT_EQ(run.events[0].get<E::Fetch>()->attributes.size(), 2u);
  EXPECT_EQ(run.events[1].get<E::Exists>()->count, 4);
  EXPECT_EQ(run.events[2].get<E::Expunge>()->sequenceNumber, SequenceNumber(2));
  EXPECT_EQ(run.events[3].get<E::Vanished>()->uids.count(), 2);
  EXPECT_EQ(run.events[4].get<E::Alert>()->text, "disk full");
  EXPECT_EQ(run.events[5].get<E::FetchUID>()->uid, UID(9));
  // BYE ends the IDLE as a success and is itself the last event. The close that follows must not
  // replace the reason or finish the handler a second time, so `finished` stays at 1.
  run.feed("* BYE shutting down\r\n");
  run.handler->connectionInactive();
  EXPECT_EQ(run.handler->completionReason(), IdleHandler::CompletionReason::serverTermination);
  EXPECT_TRUE(run.handler->outcome()->isSuccess());
  EXPECT_EQ(run.finished, 1);
  EXPECT_TRUE(run.events.back().is<E::Bye>());
}

TEST(Idle, RefusedIdleAndClosedConnection) {
  IdleRun refused;
  // The server refuses before any "+", so the tagged NO both completes the IDLE and supplies its
  // error.
  refused.feed("A001 NO not now\r\n");
  EXPECT_EQ(refused.handler->completionReason(), IdleHandler::CompletionReason::taggedResponse);
  EXPECT_EQ(errorKey(refused.handler->outcome()->error()), "IMAPError.commandFailed");
  IdleRun closed;
  closed.feed("+ idling\r\n");
  // A close without a preceding BYE is a failure, even though the IDLE had started normally.
  closed.handler->connectionInactive();
  EXPECT_EQ(closed.handler->completionReason(), IdleHandler::CompletionReason::channelInactive);
  EXPECT_EQ(errorText(closed.handler->outcome()->error()), "Connection closed before command completed");
  EXPECT_EQ(closed.finished, 1);
  // Raw values are matched with exact case, so "Error" names no reason.
  EXPECT_EQ(IdleHandler::reasonFromRawValue("error"), IdleHandler::CompletionReason::error);
  EXPECT_FALSE(IdleHandler::reasonFromRawValue("Error"));
}

TEST(Noop, CollectsEventsAndKeepsWaitingAfterBye) {
  // Unlike IDLE, NOOP does not end at BYE: it goes on to its tagged OK and returns the BYE among
  // its events.
  auto run = runScript(NoopCommand{}, "* 3 EXISTS\r\n* 4 EXISTS\r\n* BYE soon\r\nA001 OK\r\n");
  const auto events = run.value();
  // Two counts in a row are one: the later one says all the earlier one did.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].get<E::Exists>()->count, 4);
  EXPECT_TRUE(events[1].is<E::Bye>());
  EXPECT_TRUE(runScript(NoopCommand{}, "A001 OK\r\n").value().empty());
}

// Keeps each message in order and disregards logger name and level, so tests can count lines and
// search their text.
struct CountingLog : LogHandler {
  std::vector<std::string> lines;
  void write(const std::string&, LogLevel, std::string_view message) override { lines.emplace_back(message); }
};

// An unsolicited FETCH body in the middle of IDLE or NOOP arrives in as many pieces as there
// were reads; skipping it is told once, with its size, not once per piece.
TEST(Noop, ASkippedBodyIsLoggedOnceWhateverTheNumberOfItsPieces) {
  auto log = std::make_shared<CountingLog>();
  // The threshold is debug, so that repeated debug lines would be counted too.
  const Logger logger("test", LogLevel::debug, log);
  struct Sink : imap::ResponseSink {
    ServerEventAssembler assembler;
    std::vector<E> events;
    explicit Sink(const Logger& logger) : assembler("", "", logger) {}
    void onResponse(imap::Response&& r) override {
      // One response may convert to no event or to several, so the results are appended one by
      // one.
      for (auto& event : assembler.convert(r)) events.push_back(std::move(event));
    }
    void onError(const imap::ParseError&) override {}
  } sink(logger);
  imap::ResponseParser parser;
  const std::string body(2 * 1024 * 1024, 'x');
  const std::string wire =
      "* 9 FETCH (UID 99 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + " FLAGS (\\Seen))\r\n";
  std::size_t feeds = 0;
  // Cuts the input every 61 bytes regardless of its structure. The 2,097,152 body bytes alone make
  // more than 34,000 pieces.
  for (std::size_t at = 0; at < wire.size(); at += 61, ++feeds)
    parser.feed(std::string_view(wire).substr(at, 61), sink);
  // Makes sure the body really was split up; with only a few pieces, the limit on log lines would
  // prove nothing.
  ASSERT_GT(feeds, 34000u);
  EXPECT_LE(log->lines.size(), 3u);
  bool told = false;
  // At least one line has to give the full size, "2097152 bytes", and not the size of a single
  // piece.
  for (const auto& line : log->lines)
    told = told || line.find(std::to_string(body.size()) + " bytes") != std::string::npos;
  EXPECT_TRUE(told);
  // The FETCH itself still becomes its event.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_TRUE(sink.events[0].is<E::Fetch>());
}

// ---- pipelined dispatcher ----

struct Batch : imap::ResponseSink {
  // Parsed responses go from this struct's sink methods to the dispatcher, which passes them on to
  // the handlers. The handlers are also kept here, so their outcomes can be read whether or not
  // the dispatcher still holds them.
  PipelinedCommandDispatcher dispatcher;
  std::vector<std::shared_ptr<PipelinedFetchPartHandler>> handlers;
  imap::ResponseParser parser;
  // Handlers are stored in the order of these calls, so the first command added is result(0).
  void add(std::string tag, std::uint32_t uid, std::vector<std::uint32_t> part) {
    auto handler = std::make_shared<PipelinedFetchPartHandler>();
    handlers.push_back(handler);
    imap::SectionSpec section;
    section.part = std::move(part);
    dispatcher.addPendingCommand({std::move(tag), handler, UID(uid), section});
  }
  void feed(std::string_view bytes) { parser.feed(bytes, *this); }
  void onResponse(imap::Response&& r) override { dispatcher.responseReceived(r); }
  void onError(const imap::ParseError&) override {}
  // Puts an outcome into one comparable string: "pending", "bytes:" and the data, or the error
  // key. The prefix keeps an empty part that succeeded distinct from one that has not finished.
  std::string result(std::size_t i) const {
    auto outcome = handlers[i]->outcome();
    if (!outcome) return "pending";
    return outcome->isSuccess() ? "bytes:" + outcome->value() : errorKey(outcome->error());
  }
};

TEST(PipelinedDispatcher, RoutesByUIDThenSection) {
  Batch batch;
  batch.add("A1", 10, {1});
  batch.add("A2", 11, {1});
  // Both commands ask for section 1, so only the UID can tell them apart, and the answers come in
  // reverse order. The FETCH with flags alone is no answer, and the repeated data for UID 11 does
  // not replace "bbb".
  batch.feed(
      "* 7 FETCH (FLAGS (\\Seen))\r\n* 5 FETCH (UID 11 BODY[1] {3}\r\nbbb)\r\n* 4 FETCH (UID 10 BODY[1] {3}\r\naaa)\r\n"
      "* 5 FETCH (UID 11 BODY[1] {3}\r\nzzz)\r\nA1 OK\r\nA2 OK\r\n");
  EXPECT_EQ(batch.result(0), "bytes:aaa");
  EXPECT_EQ(batch.result(1), "bytes:bbb");
}

TEST(PipelinedDispatcher, TaggedOKWithoutDataIsAMissingPart) {
  Batch batch;
  batch.add("A1", 10, {1});
  batch.add("A2", 11, {2});
  // UID 99 belongs to neither command and its byte is dropped. A1 then completes without data,
  // which is an error, while A2 is left waiting.
  batch.feed("* 9 FETCH (UID 99 BODY[1] {1}\r\nx)\r\nA1 OK\r\n");
  EXPECT_EQ(batch.result(0), "PartialFetchError.messageNotFound");
  EXPECT_EQ(batch.result(1), "pending");
  batch.feed("* 5 FETCH (UID 11 BODY[2] {0}\r\n)\r\nA2 OK\r\n");
  EXPECT_EQ(batch.result(1), "bytes:");  // an empty part that was sent is a success
}

// Body data that matches no command of the batch arrives in as many pieces as there were
// reads; dropping it is told once for the response, with its size, not once per piece.
TEST(PipelinedDispatcher, DroppedBodyDataIsLoggedOncePerResponseWithItsSize) {
  auto log = std::make_shared<CountingLog>();
  // The default log handler is shared by the whole process, so the previous one is saved and put
  // back after the feeding.
  const auto before = defaultLogHandler();
  setDefaultLogHandler(log);
  Batch batch;
  batch.add("A1", 10, {1});
  const std::string body(2 * 1024 * 1024, 'x');
  // A wanted part follows the unwanted body, to show that dropping the one does not disturb the
  // delivery of the other.
  const std::string wire = "* 9 FETCH (UID 99 BODY[1] {" + std::to_string(body.size()) + "}\r\n" + body +
                           ")\r\n* 4 FETCH (UID 10 BODY[1] {3}\r\naaa)\r\nA1 OK\r\n";
  std::size_t feeds = 0;
  for (std::size_t at = 0; at < wire.size(); at += 61, ++feeds) batch.feed(std::string_view(wire).substr(at, 61));
  // Restored before the assertions, since a failing ASSERT returns at once and would leave this
  // test's log installed for later tests.
  setDefaultLogHandler(before);
  ASSERT_GT(feeds, 34000u);
  std::vector<std::string> dropped;
  for (const auto& line : log->lines)
    if (line.find("matches no pipelined command") != std::string::npos) dropped.push_back(line);
  ASSERT_EQ(dropped.size(), 1u) << log->lines.size() << " lines";
  EXPECT_NE(dropped[0].find(std::to_string(body.size()) + " bytes"), std::string::npos) << dropped[0];
  EXPECT_EQ(batch.result(0), "bytes:aaa");
}

// Body data that matches no command of the batch is dropped and told with its size: once for
// the first response (however many pieces its data came in), then once for all the later ones
// of the batch, however many the server sends.
TEST(PipelinedDispatcher, DroppedBodyDataIsToldWithItsSizeNotOnceAPieceOrAResponse) {
  struct Case {
    const char* name;
    int responses;
    std::size_t bodyBytes;
    // Pieces of text that must all occur somewhere in the log.
    std::vector<std::string> told;
  };
  // Both cases drop about 2 MB, in one response or in many. In the second, the first response is
  // told with its own 58 bytes and the other 35,999 together with 35,999 × 58 = 2,087,942 bytes.
  const std::vector<Case> cases = {
      {"one-response-of-2-MB", 1, 2 * 1024 * 1024, {"(2097152 bytes)"}},
      {"36000-responses", 36000, 58, {"(58 bytes)", "of 35999 more responses", "(2087942 bytes)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<CountingLog>();
    const auto before = defaultLogHandler();
    setDefaultLogHandler(log);
    Batch batch;
    batch.add("A1", 10, {1});
    std::string wire;
    // With a 58-byte body each response takes 93 bytes on the wire, so the 61-byte pieces cut the
    // responses at shifting places.
    for (int n = 0; n < c.responses; ++n)
      wire += "* 9 FETCH (UID 99 BODY[1] {" + std::to_string(c.bodyBytes) + "}\r\n" + std::string(c.bodyBytes, 'x') +
              ")\r\n";
    wire += "* 4 FETCH (UID 10 BODY[1] {3}\r\naaa)\r\nA1 OK\r\n";
    std::size_t feeds = 0;
    for (std::size_t at = 0; at < wire.size(); at += 61, ++feeds) batch.feed(std::string_view(wire).substr(at, 61));
    setDefaultLogHandler(before);
    EXPECT_GT(feeds, 34000u);
    EXPECT_EQ(batch.result(0), "bytes:aaa");
    // At most one line for the first dropped response and one for all the rest, whatever their
    // number.
    ASSERT_LE(log->lines.size(), 2u);
    std::string all;
    for (const auto& line : log->lines) all += line + "\n";
    for (const auto& part : c.told) EXPECT_NE(all.find(part), std::string::npos) << all;
  }
}

TEST(PipelinedDispatcher, LateUIDContradictionAndByeFailEveryone) {
  Batch late;
  late.add("A1", 10, {1});
  late.add("A2", 11, {2});
  // The bytes come before the UID, so they go to A1, whose section fits. The UID that follows
  // names the other command, and since those bytes can no longer be taken back, the whole batch
  // fails.
  late.feed("* 4 FETCH (BODY[1] {3}\r\naaa UID 11)\r\n");
  // rfind() with position 0 only matches at the start, so this compares the beginning of the
  // message and leaves the rest open.
  EXPECT_EQ(late.result(0).rfind("other: FETCH group reported late UID 11 after delivering body bytes to A1=UID 10", 0),
            0u);
  EXPECT_EQ(late.result(1).rfind("other: FETCH group reported late UID 11", 0), 0u);

  Batch bye;
  bye.add("A1", 10, {1});
  bye.add("A2", 11, {1});
  // A1 has its tagged OK before the BYE and keeps its result; only the command still open fails.
  bye.feed("* 4 FETCH (UID 10 BODY[1] {1}\r\na)\r\nA1 OK\r\n* BYE going\r\n");
  EXPECT_EQ(bye.result(0), "bytes:a");
  EXPECT_EQ(bye.result(1), "IMAPError.connectionFailed");

  Batch violation;
  violation.add("A1", 10, {1});
  // The UID is one that was asked for, but the section is not. That fails the request at once,
  // without a tagged response, whereas data for an unknown UID is merely dropped.
  violation.feed("* 4 FETCH (UID 10 BODY[3] {1}\r\na)\r\n");
  EXPECT_EQ(violation.result(0), "other: FETCH UID 10 section 3 matches no pending pipelined request");
}

// ---- greeting and buffer ----

TEST(Greeting, OkAndPreauthComplete) {
  IMAPGreetingHandler ok;
  HandlerFeeder(ok).feed("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
  EXPECT_EQ(ok.outcome()->value(), (std::vector<Capability>{"IMAP4rev1", "IDLE"}));
  EXPECT_FALSE(ok.wasPreauthenticated());
  IMAPGreetingHandler preauth;
  HandlerFeeder(preauth).feed("* PREAUTH [CAPABILITY IMAP4rev1] welcome back\r\n");
  ASSERT_TRUE(preauth.outcome());
  EXPECT_TRUE(preauth.wasPreauthenticated());
  IMAPGreetingHandler bye;
  HandlerFeeder(bye).feed("* BYE too busy\r\n");
  // BYE alone leaves the greeting open; it is the close of the connection that completes it with
  // an error.
  EXPECT_FALSE(bye.isCompleted());
  bye.connectionInactive();
  EXPECT_EQ(errorKey(bye.outcome()->error()), "IMAPError.connectionFailed");
}

TEST(ResponseBuffer, BuffersOnlyBetweenCommands) {
  UntaggedResponseBuffer buffer;
  imap::ResponseParser parser;
  struct Sink : imap::ResponseSink {
    UntaggedResponseBuffer& b;
    explicit Sink(UntaggedResponseBuffer& b) : b(b) {}
    void onResponse(imap::Response&& r) override { b.responseReceived(r); }
    void onError(const imap::ParseError&) override {}
  } sink(buffer);
  // No handler is active yet, so the EXISTS is kept. The tagged response and the continuation are
  // not untagged data and are left out, which gives a count of 1.
  parser.feed(std::string_view("* 4 EXISTS\r\nA1 OK\r\n+ go\r\n"), sink);
  EXPECT_EQ(buffer.bufferedCount(), 1u);
  buffer.setHasActiveHandler(true);
  // While a command is active the buffer stays as it is, so the count does not move.
  parser.feed(std::string_view("* 5 EXISTS\r\n"), sink);
  EXPECT_EQ(buffer.bufferedCount(), 1u);
  buffer.setHasActiveHandler(false);
  // A BYE between commands is recorded twice over: as a buffered response and, by its text, as a
  // termination reason.
  parser.feed(std::string_view("* BYE shutting down\r\n"), sink);
  EXPECT_TRUE(buffer.hasTerminationReasons());
  EXPECT_EQ(buffer.takeTerminationReasons(), (std::vector<std::string>{"shutting down"}));
  EXPECT_FALSE(buffer.hasTerminationReasons());
  // Taking the reasons empties only that list. The buffer still holds both the first EXISTS and
  // the BYE.
  EXPECT_EQ(buffer.takeBufferedResponses().size(), 2u);
  buffer.setHasActiveHandler(true);
  // reset() also clears the active flag, not just what was stored.
  buffer.reset();
  EXPECT_FALSE(buffer.hasActiveHandler());
}

// ---- text helpers ----

TEST(Redaction, CutsCredentialsOnTheCommandLineAndAfterIt) {
  // The command word counts only as a whole word directly after the tag, in either case, and is
  // kept as it was written. With no arguments after it, or with LOGIN further along the line, the
  // text is unchanged.
  EXPECT_EQ(redactAfter("A001 LOGIN alice secret", "LOGIN"), "A001 LOGIN [credentials redacted]");
  EXPECT_EQ(redactAfter("A001 login alice secret", "LOGIN"), "A001 login [credentials redacted]");
  EXPECT_EQ(redactAfter("A001 LOGIN", "LOGIN"), "A001 LOGIN");
  EXPECT_EQ(redactAfter("A001 X LOGIN a b", "LOGIN"), "A001 X LOGIN a b");
  EXPECT_EQ(redactAfter("A001 LOGINS a b", "LOGIN"), "A001 LOGINS a b");

  // The redactor carries state from line to line, so client and server bytes must be given to it
  // in the order they were exchanged.
  WireLogRedactor log;
  // LOGIN with the password as a synchronising literal: its bytes come on the next line.
  EXPECT_EQ(log.clientBytes("A001 LOGIN alice {6}\r\n"), "A001 LOGIN [credentials redacted]\r\n");
  log.serverBytes("+ go ahead\r\n");
  // The line itself does not look like a credential; it is hidden because the LOGIN before it is
  // still open. The tagged OK below ends that, and the SELECT is shown in full.
  EXPECT_EQ(log.clientBytes("secret\r\n"), "[credentials redacted]\r\n");
  log.serverBytes("A001 OK done\r\n");
  EXPECT_EQ(log.clientBytes("A002 SELECT INBOX\r\n"), "A002 SELECT INBOX\r\n");
  // SASL-IR and bare continuation answers.
  EXPECT_EQ(log.clientBytes("A003 AUTHENTICATE PLAIN AGCosOOtRXHhM2JgsP==\r\n"),
            "A003 AUTHENTICATE [credentials redacted]\r\n");
  // An AUTHENTICATE that already sent its answer on the command line stays open too, so a further
  // answer is hidden until A003 completes.
  log.serverBytes("+ \r\n");
  EXPECT_EQ(log.clientBytes("AGCosOOtRXHhM2JgsP==\r\n"), "[credentials redacted]\r\n");
  log.serverBytes("A003 OK\r\n");
  EXPECT_FALSE(log.isHiding());
}

TEST(MailboxNames, ShownDecodedSentAsTheServerGaveThem) {
  // &APw- is modified UTF-7 for U+00FC. With the second argument true the name counts as UTF-8
  // already and is shown untouched.
  EXPECT_EQ(displayMailboxName("Entw&APw-rfe", false), "Entw\xC3\xBCrfe");
  EXPECT_EQ(displayMailboxName("Entw&APw-rfe", true), "Entw&APw-rfe");
  // The final "&" opens a sequence that never closes. A name that cannot be decoded is shown as it
  // came, not dropped or half decoded.
  EXPECT_EQ(displayMailboxName("Bad&-&", false), "Bad&-&");
  EXPECT_EQ(serverMailboxName("\xC3\xA4", false), "&AOQ-");
  EXPECT_EQ(serverMailboxName("\xC3\xA4", true), "\xC3\xA4");
  // The byte 0xFF cannot occur in UTF-8, so there is nothing to encode and the name is refused
  // with an exception.
  EXPECT_THROW(serverMailboxName("\xFF", false), IMAPError);
}

TEST(CapabilityHelpers, AppendLimitSortAndSearchPlan) {
  // APPENDLIMIT without a number gives no limit. An unreadable value is passed over in favour of a
  // later good one, and 0 is a real limit, different from none.
  EXPECT_FALSE(CapabilityValue::parseAppendLimit({"APPENDLIMIT"}));
  EXPECT_FALSE(CapabilityValue::parseAppendLimit({"IMAP4rev1"}));
  EXPECT_EQ(CapabilityValue::parseAppendLimit({"APPENDLIMIT=x", "APPENDLIMIT=0"}), 0);
  const std::vector<SearchSortCriterion> display{{SearchSortKey::displayFrom, false}};
  const std::vector<SearchSortCriterion> arrival{{SearchSortKey::arrival, true}};
  // Sorting by display name needs SORT=DISPLAY; plain SORT is not enough. SORT=DISPLAY on its own
  // also covers the ordinary keys, and an empty list of criteria is not a sort at all.
  EXPECT_FALSE(CapabilityValue::supportsSort(display, {"SORT"}));
  EXPECT_TRUE(CapabilityValue::supportsSort(arrival, {"SORT=DISPLAY"}));
  EXPECT_FALSE(CapabilityValue::supportsSort({}, {"SORT"}));
  const SearchPartialRange range{SearchPartialRange::From::first, 1, 10};
  // A range was asked for, but ESEARCH alone does not offer partial results. The plan keeps
  // ESEARCH and gives up the range.
  auto plan = CapabilityValue::extendedSearchOptions(false, range, {"ESEARCH"});
  EXPECT_TRUE(plan.useEsearch);
  EXPECT_FALSE(plan.partialRange);
  // With the first argument true, CONTEXT=SORT does not turn ESEARCH on by itself; the same
  // capabilities with a range keep that range.
  EXPECT_FALSE(CapabilityValue::extendedSearchOptions(true, std::nullopt, {"ESEARCH", "CONTEXT=SORT"}).useEsearch);
  EXPECT_TRUE(CapabilityValue::extendedSearchOptions(true, range, {"ESEARCH", "CONTEXT=SORT"}).partialRange);
  // Units step by 1000, not 1024, so 1000 is already "1 kB". At most one decimal is shown, and
  // 1.25 MB comes out as 1.2, not 1.3.
  EXPECT_EQ(formattedFileSize(999, "en_US"), "999 byte");
  EXPECT_EQ(formattedFileSize(1000, "en_US"), "1 kB");
  EXPECT_EQ(formattedFileSize(1250000, "en_US"), "1.2 MB");
}

}  // namespace
}  // namespace tarnwick::testing
