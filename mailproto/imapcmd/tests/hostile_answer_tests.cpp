// Answers of a hostile or merely large server: a few bytes that name billions of UIDs, values past
// 32 bits, long streams of unsolicited data. What the handlers keep and compute must stay in
// proportion to what was asked; the checks are on counts and sizes.

#include <gtest/gtest.h>

#include <algorithm>

// Commands are aggregates; the scripts name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "mailproto/imapcmd/changes_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/greeting_buffer.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/pipelined_dispatcher.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/tests/script.hpp"

namespace tarnwick::testing {
namespace {

// A VANISHED range is weighed by its arithmetic size and overlaps are taken out, so the message
// count comes from EXISTS less the distinct UIDs that vanished. Both ways of selecting a mailbox
// are held to this.
TEST(HostileAnswers, VanishedRangesDuringSelectAreCountedRangeByRange) {
  // "1:4294967295" names every UID; it must cost one range, not four billion steps.
  auto run = runScript(SelectMailboxCommand{{}, "INBOX"},
                       "* 10 EXISTS\r\n* VANISHED 1:4294967295\r\n* VANISHED 5:7\r\nA001 OK [READ-WRITE] done\r\n");
  ASSERT_TRUE(run.outcome()->isSuccess()) << errorKey(run.error());
  // Ten messages less 4294967295 vanished UIDs stops at 0 instead of going negative, and 5:7,
  // already inside the first range, takes nothing more off.
  EXPECT_EQ(run.value().messageCount, 0);

  // The resync form also keeps the vanished UIDs themselves, in two separate sets: those reported
  // live and those marked EARLIER.
  ResyncSelectMailboxCommand resync{{}, "INBOX", UIDValidity(7), 100};
  auto resynced = runScript(resync,
                            "* 100 EXISTS\r\n* VANISHED 4294967290:4294967295,1:3\r\n* VANISHED 2:5\r\n"
                            "* VANISHED (EARLIER) 1:4294967295\r\nA001 OK done\r\n");
  ASSERT_TRUE(resynced.outcome()->isSuccess()) << errorKey(resynced.error());
  const auto selection = resynced.value();
  // 4294967290:4294967295 holds 6 UIDs and 1:3 holds 3. Of 2:5 only 4 and 5 are new, so 2 more go
  // and 89 remain. The EARLIER range covers everything yet lowers nothing, because those messages
  // were gone before EXISTS was sent.
  EXPECT_EQ(selection.selection().messageCount, 100 - 6 - 3 - 2);
  // 1:3 and 2:5 merge into 1:5, which leaves that range and the one at the top of the UID space.
  EXPECT_EQ(selection.vanished().ranges().size(), 2u);
  EXPECT_EQ(selection.vanishedEarlier().ranges().size(), 1u);
  // The count of the full range is 2^32 - 1, which a signed 32-bit integer could not hold.
  EXPECT_EQ(selection.vanishedEarlier().count(), 4294967295LL);
}

TEST(HostileAnswers, VanishedRangesOfAKeptMailboxAreCapped) {
  // Every other UID, each a range of its own, in two responses (each within the parser's line
  // limit): kept up to the cap, then the command fails.
  const auto scattered = [](std::size_t ranges, const std::string& earlier) {
    // Only odd UIDs are named, so no two are neighbours and none can merge into a shared range. At
    // the cap of 100000 the first response carries 1, 3, ... 99999 and the second 100001 ...
    // 199999; the cap therefore has to hold across responses, not within one.
    std::string answer;
    for (std::size_t half = 0; half < 2; ++half) {
      answer += "* VANISHED " + earlier;
      for (std::size_t i = half * ranges / 2; i < (half + 1) * ranges / 2 + (half ? ranges % 2 : 0); ++i)
        answer += (i == half * ranges / 2 ? "" : ",") + std::to_string(2 * i + 1);
      answer += "\r\n";
    }
    return answer + "A001 OK done\r\n";
  };
  FetchChangedMessageInfosCommand fetch;
  fetch.identifierSet = MessageIdentifierSet<UID>(UID(1), UID::latest());
  fetch.changedSince = 6;
  // The cap itself must still succeed and the next size up must fail, which pins the comparison to
  // "more than" and not "at least".
  for (const std::size_t ranges : {maximumVanishedRanges, maximumVanishedRanges + 1}) {
    auto run = runScript(fetch, scattered(ranges, "(EARLIER) "));
    auto noop = runScript(ChangesNoopCommand{}, scattered(ranges, ""));
    // Both outcomes have to exist before they are dereferenced below; a handler still waiting
    // would otherwise turn a failed check into undefined behaviour.
    ASSERT_TRUE(run.outcome() && noop.outcome()) << ranges;
    if (ranges <= maximumVanishedRanges) {
      ASSERT_TRUE(run.outcome()->isSuccess()) << errorKey(run.error()) << ": " << errorText(run.error());
      EXPECT_EQ(run.value().changes.vanished.ranges().size(), ranges);
      ASSERT_TRUE(noop.outcome()->isSuccess()) << errorKey(noop.error()) << ": " << errorText(noop.error());
      EXPECT_EQ(noop.value().vanished.ranges().size(), ranges);
    } else {
      // The fetch and the NOOP must fail with the same kind and the same text, so a caller sees
      // one error whichever command met the flood.
      for (const auto& error : {run.error(), noop.error()})
        EXPECT_EQ(errorKey(error) + ": " + errorText(error),
                  "IMAPError.fetchFailed: The server named more than 100000 separate UID ranges as vanished");
    }
  }
}

// The UID list of an APPEND result is a vector with one element per UID, so unlike a range set its
// memory grows with the numbers the server names. The size has to be worked out from the ranges
// before anything is expanded.
TEST(HostileAnswers, AppendUIDSetsAreExpandedWithinACap) {
  struct Case {
    std::string code;
    std::string expected;  // UIDs, or the error
  };
  // The cases step across the cap: exactly 1000000 UIDs are expanded, 200000000 are refused.
  // "3:5,1" comes out in ascending order, so its first UID is 1 and not 3. "1:*" counts as the
  // full 4294967295. A UIDVALIDITY of 2^32 does not fit 32 bits, and then the append still
  // succeeds but reports neither validity nor UIDs.
  const std::vector<Case> cases{
      {"[APPENDUID 7 42]", "1 uids, first 42"},
      {"[APPENDUID 7 3:5,1]", "4 uids, first 1"},
      {"[APPENDUID 7 1:1000000]", "1000000 uids, first 1"},
      {"[APPENDUID 7 1:200000000]",
       "IMAPError.commandFailed: APPEND completed, but its APPENDUID set holds 200000000 UIDs, more than 1000000"},
      {"[APPENDUID 7 1:*]",
       "IMAPError.commandFailed: APPEND completed, but its APPENDUID set holds 4294967295 UIDs, more than 1000000"},
      {"[APPENDUID 4294967296 42]", "0 uids, no validity"},
  };
  for (const auto& c : cases) {
    auto run =
        runScript(AppendCommand{{}, "INBOX", "Subject: x\r\n\r\nbody\r\n"}, "+ go\r\nA001 OK " + c.code + " done\r\n");
    ASSERT_TRUE(run.outcome()) << c.code;
    std::string got;
    // A success is flattened to a count and a first UID, a failure to its kind and text, so one
    // string comparison covers both. The first UID is read only when a validity is present, since
    // the last case has no UIDs to take it from.
    if (run.outcome()->isSuccess()) {
      const auto& result = run.value();
      got = std::to_string(result.uids.size()) + " uids, " +
            (result.uidValidity ? "first " + std::to_string(result.firstUID()->value) : std::string("no validity"));
    } else {
      got = errorKey(run.error()) + ": " + errorText(run.error());
    }
    EXPECT_EQ(got, c.expected) << c.code;
  }
}

TEST(HostileAnswers, LargeDescendingSearchAndSortAnswers) {
  // 200,000 separate UIDs in descending order, as UID SORT (REVERSE ARRIVAL) answers them.
  constexpr std::uint32_t n = 200000;
  // Only even UIDs from 400000 down to 2 are written, so every UID stays a range of its own and
  // each one arrives below all those before it, the costliest order for a sorted set that inserts
  // as it goes.
  std::string answer = "* SORT";
  for (std::uint32_t i = n; i >= 1; --i) answer += " " + std::to_string(2 * i);
  answer += "\r\nA001 OK done\r\n";
  // Guards the size of the test itself: the single response line has to be longer than 1 MiB for
  // the case to mean anything.
  ASSERT_GT(answer.size(), std::size_t{1024 * 1024});

  ExtendedSearchCommand<UID> sort;
  sort.criteria = {SearchCriteria::all()};
  sort.useSort = true;
  sort.sortCriteria = {SearchSortCriterion{SearchSortKey::arrival, true}};
  auto sorted = runScript(sort, answer);
  ASSERT_TRUE(sorted.outcome()->isSuccess()) << errorKey(sorted.error());
  // The result carries the answer twice: "ordered" keeps the server's sequence, from 400000 to 2,
  // while "all" is the sorted set of 200000 ranges. The minimum is 2 although that UID comes last
  // on the wire.
  const auto result = sorted.value();
  EXPECT_EQ(result.count, n);
  ASSERT_TRUE(result.ordered);
  ASSERT_EQ(result.ordered->size(), n);
  EXPECT_EQ(result.ordered->front(), UID(2 * n));
  EXPECT_EQ(result.ordered->back(), UID(2));
  EXPECT_EQ(result.all->ranges().size(), n);
  EXPECT_EQ(result.min, UID(2));

  std::string search = answer;
  // "* SORT" is six characters long, so this swaps the keyword and leaves the descending numbers
  // as they were. A plain search keeps only the set, without the order.
  search.replace(0, 6, "* SEARCH");
  auto searched = runScript(SearchCommand<UID>{{}, std::nullopt, {SearchCriteria::all()}}, search);
  ASSERT_TRUE(searched.outcome()->isSuccess()) << errorKey(searched.error());
  EXPECT_EQ(searched.value().count(), n);
  EXPECT_EQ(searched.value().ranges().size(), n);
}

TEST(HostileAnswers, ManySmallAnswersInDescendingOrderAreGatheredOnce) {
  // 50,000 responses of one UID each, descending: gathered as they come and made into a set
  // once, not inserted one by one at the front of a growing set.
  constexpr std::uint32_t n = 50000;
  // Again only even UIDs, 100000 down to 2, so nothing merges and the final sets must hold exactly
  // 50000 ranges.
  std::string searches, vanished;
  for (std::uint32_t i = n; i >= 1; --i) {
    searches += "* SEARCH " + std::to_string(2 * i) + "\r\n";
    vanished += "* VANISHED (EARLIER) " + std::to_string(2 * i) + "\r\n";
  }
  auto searched =
      runScript(SearchCommand<UID>{{}, std::nullopt, {SearchCriteria::all()}}, searches + "A001 OK done\r\n");
  ASSERT_TRUE(searched.outcome()->isSuccess()) << errorKey(searched.error());
  EXPECT_EQ(searched.value().count(), n);
  EXPECT_EQ(searched.value().ranges().size(), n);

  // VANISHED during SELECT: each counted once, in any order.
  std::string plain;
  // The whole series is sent twice, which would take 100000 off the count if repeats were not
  // recognised.
  for (std::uint32_t i = n; i >= 1; --i) plain += "* VANISHED " + std::to_string(2 * i) + "\r\n";
  auto selected = runScript(SelectMailboxCommand{{}, "INBOX"},
                            "* 100001 EXISTS\r\n" + plain + plain + "* VANISHED 1:3\r\nA001 OK done\r\n");
  ASSERT_TRUE(selected.outcome()->isSuccess()) << errorKey(selected.error());
  // The two passes together remove 50000 distinct UIDs. Of 1:3, UID 2 is already among them, so
  // only 1 and 3 are new: 100001 - 50000 - 2 = 49999.
  EXPECT_EQ(selected.value().messageCount, 100001 - n - 2);

  // Flags of a message that vanished are not reported, whether its FETCH came first or last.
  auto resynced = runScript(ResyncSelectMailboxCommand{{}, "INBOX", UIDValidity(7), 100},
                            "* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n* 2 FETCH (UID 5 FLAGS (\\Seen))\r\n" + vanished +
                                "* 3 FETCH (UID 6 FLAGS ())\r\n* 4 FETCH (UID 7 FLAGS ())\r\nA001 OK done\r\n");
  ASSERT_TRUE(resynced.outcome()->isSuccess()) << errorKey(resynced.error());
  const auto selection = resynced.value();
  EXPECT_EQ(selection.vanishedEarlier().count(), n);
  EXPECT_EQ(selection.vanishedEarlier().ranges().size(), n);
  // The UIDs are copied out and sorted so that the check does not depend on the order in which
  // changedFlags() yields its entries. UIDs 4 and 6 are even and so among the vanished, one
  // fetched before the VANISHED lines and one after; only 5 and 7 may remain.
  std::vector<std::uint32_t> changed;
  for (const auto& [uid, flags] : selection.changedFlags()) changed.push_back(uid.value);
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::uint32_t>{5, 7}));
}

// The out-of-range values are picked so that a cut to 32 bits would give a believable number:
// 4294967297 would become 1 and 4294967298 would become 2. A wrong UIDVALIDITY that looks valid
// could match a cached one.
TEST(HostileAnswers, UIDValidityAndUIDNextPast32BitsAreNotCut) {
  auto run = runScript(SelectMailboxCommand{{}, "INBOX"},
                       "* OK [UIDVALIDITY 4294967297] x\r\n* OK [UIDNEXT 4294967298] x\r\n"
                       "* OK [HIGHESTMODSEQ 18446744073709551615] x\r\nA001 OK done\r\n");
  ASSERT_TRUE(run.outcome()->isSuccess());
  EXPECT_EQ(run.value().uidValidity, UIDValidity(0));  // not 1
  EXPECT_EQ(run.value().uidNext, UID(0));              // not 2
  // 2^64 - 1 is parsed but not taken as a modification sequence, so the field stays empty instead
  // of holding a huge or negative value.
  EXPECT_FALSE(run.value().highestModSequence);

  // An unusable value must not wipe out a good one received earlier: 4294967295, the largest that
  // fits, survives the oversized second line.
  auto kept = runScript(SelectMailboxCommand{{}, "INBOX"},
                        "* OK [UIDVALIDITY 4294967295] x\r\n* OK [UIDVALIDITY 4294967297] x\r\nA001 OK done\r\n");
  EXPECT_EQ(kept.value().uidValidity, UIDValidity(4294967295u));

  // STATUS treats the two sorts of field differently. Validity and next UID are left unset when
  // they pass 32 bits, since a changed identifier would be wrong, while a message count is clamped
  // to INT64_MAX, where a plain conversion would give -1.
  imap::StatusData status;
  status.items = {{"UIDVALIDITY", 4294967297ULL, {}, false},
                  {"UIDNEXT", 4294967296ULL, {}, false},
                  {"MESSAGES", UINT64_MAX, {}, false}};
  const auto record = MailboxStatusRecord::fromWire(status);
  EXPECT_FALSE(record.uidValidity);
  EXPECT_FALSE(record.uidNext);
  EXPECT_EQ(record.messageCount, INT64_MAX);
}

TEST(HostileAnswers, HandlersKeepNoCopyOfStreamedFetchDataAndABoundedUntaggedList) {
  // 2 MB of body bytes in 1,000 pieces: the handler collects the body once and keeps none of the
  // pieces in its untagged list.
  std::string body(2 * 1024 * 1024, 'x');
  auto fetched =
      runScript(FetchRawMessageCommand<UID>{{}, UID(5)},
                "* 1 FETCH (UID 5 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\nA001 OK done\r\n");
  ASSERT_TRUE(fetched.outcome()->isSuccess()) << errorKey(fetched.error());
  EXPECT_EQ(fetched.value().size(), body.size());
  // A stored piece would hold the body's memory a second time, so the list has to be empty and not
  // merely short.
  EXPECT_TRUE(fetched.handler->untaggedResponses().empty());

  // 5,000 unsolicited responses during one command: the first untaggedResponseLimit are kept,
  // the rest counted; a BYE after them is still there for the connection to see.
  std::string flood;
  for (int i = 1; i <= 5000; ++i) flood += "* " + std::to_string(i) + " EXISTS\r\n";
  // No tagged answer follows, so it is the BYE alone that ends the command, and the error is
  // connectionFailed.
  auto flooded = runScript(CreateMailboxCommand{{}, "Archive"}, flood + "* BYE going\r\n");
  const auto kept = flooded.handler->untaggedResponses();
  // The one extra entry is the BYE, which is admitted even though the list is already full. It is
  // not counted as dropped either, so the dropped count is exactly 5000 less the limit.
  ASSERT_EQ(kept.size(), IMAPCommandHandler::untaggedResponseLimit + 1);
  EXPECT_TRUE(kept.back().isBye());
  EXPECT_EQ(flooded.handler->droppedUntaggedResponses(), 5000 - IMAPCommandHandler::untaggedResponseLimit);
  EXPECT_EQ(errorKey(flooded.error()), "IMAPError.connectionFailed");
}

// Lets a parser write straight into the buffer with no handler between them. The sink only refers
// to the buffer, so the buffer must outlive it. Parse errors are ignored here; the checks look at
// the buffer alone.
struct BufferSink : imap::ResponseSink {
  UntaggedResponseBuffer& buffer;
  explicit BufferSink(UntaggedResponseBuffer& b) : buffer(b) {}
  void onResponse(imap::Response&& r) override { buffer.responseReceived(r); }
  void onError(const imap::ParseError&) override {}
};

TEST(HostileAnswers, TheBufferBetweenCommandsIsBoundedAndAsksForARecycle) {
  struct Case {
    std::string name;
    std::string wire;
  };
  std::string exists;
  // The "<=" is deliberate: it sends one response more than the buffer may hold.
  for (std::size_t i = 0; i <= UntaggedResponseBuffer::responseLimit; ++i) exists += "* 7 EXISTS\r\n";
  const std::string bigBody(UntaggedResponseBuffer::byteLimit + 1, 'b');
  const std::vector<Case> cases{
      {"many responses", exists},
      {"many body bytes", "* 1 FETCH (BODY[] {" + std::to_string(bigBody.size()) + "}\r\n" + bigBody + ")\r\n"},
  };
  for (const auto& c : cases) {
    UntaggedResponseBuffer buffer;
    BufferSink sink(buffer);
    imap::ParserLimits limits;
    // The parser has a body limit of its own. It is raised to the body's exact size so that the
    // parser lets the bytes through and the buffer's limit is the one that acts.
    limits.bodySizeLimit = bigBody.size();
    imap::ResponseParser parser(limits);
    parser.feed(c.wire, sink);
    // A BYE would normally be a termination reason too. After an overflow it must add none, so the
    // list below holds the overflow reason alone.
    parser.feed(std::string_view("* BYE later\r\n"), sink);
    EXPECT_LE(buffer.bufferedCount(), UntaggedResponseBuffer::responseLimit) << c.name;
    EXPECT_EQ(buffer.takeTerminationReasons(), (std::vector<std::string>{UntaggedResponseBuffer::overflowReason}))
        << c.name;
    // Counting responses is not enough for the second case, where a few responses carry many
    // bytes, so the body bytes that were really kept are added up.
    std::size_t bytes = 0;
    for (const auto& response : buffer.takeBufferedResponses())
      if (const auto* piece = response.get<imap::FetchBodyBytes>()) bytes += piece->bytes.size();
    EXPECT_LE(bytes, UntaggedResponseBuffer::byteLimit) << c.name;
    // After a reset the buffer has to work as new: the next response is stored and the overflow is
    // forgotten.
    buffer.reset();
    parser.feed(std::string_view("* 8 EXISTS\r\n"), sink);
    EXPECT_EQ(buffer.bufferedCount(), 1u) << c.name;
    EXPECT_FALSE(buffer.hasTerminationReasons()) << c.name;
  }
}

// The numeric extremes of the command handlers' test, through the handlers that are no
// command's: IDLE, the pipelined FETCH dispatcher, the greeting and the buffer between commands.
TEST(HostileAnswers, EveryNumericFieldAtItsExtremesThroughIdleDispatchGreetingAndBuffer) {
  for (const auto& number : numericExtremes()) {
    for (const auto& shape : untaggedNumericShapes()) {
      // Every "#" in a shape takes the same number, so "* VANISHED (EARLIER) #:1" also yields
      // reversed ranges, and 0 yields identifiers that are not valid.
      const std::string line = withNumber(shape, number) + "\r\n";
      SCOPED_TRACE(line);
      std::vector<IMAPServerEvent> events;
      int finished = 0;
      auto idle = std::make_shared<IdleHandler>(
          "A001", [&](IMAPServerEvent e) { events.push_back(std::move(e)); }, [&] { ++finished; });
      // The line is sent twice, and at most one event may come from each, however many messages or
      // UIDs its number names.
      HandlerFeeder(*idle).feed("+ idling\r\n" + line + line);
      EXPECT_LE(events.size(), 2u);
      // Losing the connection must finish the IDLE exactly once, whatever the extreme line did
      // before.
      idle->connectionInactive();
      EXPECT_EQ(finished, 1);

      auto greeting = std::make_shared<IMAPGreetingHandler>();
      HandlerFeeder(*greeting).feed(line + "* OK ready\r\n");
      // Whether the odd line is skipped or taken as the greeting itself, the handler must have
      // completed by the time "* OK ready" has been read.
      EXPECT_TRUE(greeting->isCompleted());

      // One parser feeds both receivers. The buffer is called first and the dispatcher second,
      // each seeing every response. Numbers the parser rejects reach onError and are dropped, so
      // the case then shows that the following lines still pass through.
      struct Sink : imap::ResponseSink {
        PipelinedCommandDispatcher dispatcher;
        UntaggedResponseBuffer buffer;
        void onResponse(imap::Response&& r) override {
          buffer.responseReceived(r);
          dispatcher.responseReceived(r);
        }
        void onError(const imap::ParseError&) override {}
      } sink;
      auto part = std::make_shared<PipelinedFetchPartHandler>();
      imap::SectionSpec section;
      section.part = {1};
      // The pending command waits for section 1 of UID 5, which the regular FETCH after the
      // extreme line delivers, so the dispatcher has real work to match while it meets the odd
      // numbers.
      sink.dispatcher.addPendingCommand({"A002", part, UID(5), section});
      imap::ResponseParser parser;
      parser.feed(line + "* 1 FETCH (UID 5 BODY[1] {2}\r\nok)\r\nA002 OK done\r\n", sink);
      // The bound is a small constant because the input is a handful of lines; a number read from
      // the wire must not multiply what is stored.
      EXPECT_LE(sink.buffer.bufferedCount(), 16u);
      sink.dispatcher.connectionInactive();
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
