// The chunked stream of message information on a named connection, against a scripted server on
// 127.0.0.1: how a set is cut into commands, a connection that drops in the middle of the stream,
// and a consumer that ends the stream while a chunk is on its way.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "mailproto/connection/imap_named_connection.hpp"
#include "mailproto/connection/tests/connection_test_support.hpp"
#include "mailproto/connection/tests/fake_imap_server.hpp"

namespace tarnwick::testing {
namespace {

/// What the scripted server does with one UID FETCH: its tag and command line, and the session.
using FetchAnswer = std::function<bool(FakeIMAPServer::Session&, const std::string& tag, const std::string& line)>;

/// A server that accepts LOGIN and answers UID FETCH through `answer` (false: stop the session).
FakeIMAPServer::Script fetchServer(FetchAnswer answer, std::shared_ptr<std::vector<std::string>> fetches) {
  // The script keeps its own reference to fetches, so the recorded lines can still be read by the
  // test once the session is over.
  return [answer = std::move(answer), fetches](FakeIMAPServer::Session& s) {
    // IMAP4rev1 is the one capability announced, here and again after LOGIN, so the client has no
    // extension to use.
    s.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    for (;;) {
      std::string line;
      const std::string tag = s.readCommand(&line);
      // A closed session or an empty tag means that the client has gone, and the script ends.
      if (s.closed() || tag.empty()) return;
      // Takes the word after the tag. For "A001 LOGIN user secret" the tag has 4 characters, the
      // word starts at 5, the next space is at 10, and 10 - 4 - 1 gives the 5 letters of LOGIN.
      // Without a further space the length becomes huge and substr stops at the end of the line,
      // so "A003 NOOP" gives NOOP.
      const std::string verb = line.substr(tag.size() + 1, line.find(' ', tag.size() + 1) - tag.size() - 1);
      if (verb == "LOGIN") {
        s.send(tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n");
      } else if (line.find(" UID FETCH ") != std::string::npos) {
        // Recorded before it is answered, so a fetch that ends in a dropped connection is counted
        // too.
        fetches->push_back(line);
        if (!answer(s, tag, line)) return;
      } else {
        // Any other command simply succeeds.
        s.send(tag + " OK done\r\n");
      }
    }
  };
}

// Members are built in this order: fetches has to exist before the server, whose script receives
// it, and group before named, whose connection uses it. They are destroyed in reverse, so the
// connection handle goes before the threads and the server.
struct StreamFixture {
  std::shared_ptr<std::vector<std::string>> fetches = std::make_shared<std::vector<std::string>>();
  FakeIMAPServer server;
  net::EventLoopGroup group{1};
  TaskThread tasks;
  std::shared_ptr<IMAPNamedConnection> named;

  explicit StreamFixture(FetchAnswer answer) : server(fetchServer(std::move(answer), fetches)) {
    IMAPConnection::Configuration settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.transportSecurity = MailTransportSecurity::plainText;
    settings.logHandler = std::make_shared<CapturingLogHandler>();
    auto authentication = std::make_shared<IMAPAuthentication>();
    authentication->username = "user";
    authentication->password = "secret";
    named = std::make_shared<IMAPNamedConnection>(std::make_shared<IMAPConnection>(group, settings), authentication);
  }
  // The body of the destructor runs before any member is destroyed, so tasks and group are still
  // there to carry out the disconnect.
  ~StreamFixture() { tasks.run(named->connection()->disconnect()); }

  /// Every info of the stream until its end, and the error it ended with (if any).
  std::pair<std::vector<MessageInfo>, std::exception_ptr> drain(net::EventStream<MessageInfo>& stream) {
    std::vector<MessageInfo> infos;
    std::exception_ptr error;
    tasks.run([&]() -> asio::awaitable<void> {
      try {
        for (;;) {
          std::optional<MessageInfo> info = co_await net::nextEvent(stream);
          if (!info) break;
          infos.push_back(std::move(*info));
        }
      } catch (...) {
        // Caught inside the coroutine, so the infos collected up to the failure are returned
        // beside the error instead of being lost with an exception out of run().
        error = std::current_exception();
      }
    }());
    return {std::move(infos), error};
  }
};

/// One FETCH response with flags for each UID of the command's set ("a:b,c,...").
bool answerEveryUID(FakeIMAPServer::Session& s, const std::string& tag, const std::string& line) {
  // 11 is the length of " UID FETCH " with both spaces, so at points to the first character of the
  // set, which runs to the next space.
  const auto at = line.find(" UID FETCH ") + 11;
  const std::string set = line.substr(at, line.find(' ', at) - at);
  std::string answer;
  for (std::size_t start = 0; start < set.size();) {
    // The last item has no comma after it; min() turns npos into the end of the text, and start
    // then moves past it and ends the loop. "3:5,10" gives the items "3:5" and "10", and so the
    // UIDs 3, 4, 5 and 10.
    const auto comma = std::min(set.find(',', start), set.size());
    const std::string item = set.substr(start, comma - start);
    const auto colon = item.find(':');
    const long first = std::stol(item.substr(0, colon));
    // An item without a colon is a range of one UID.
    const long last = colon == std::string::npos ? first : std::stol(item.substr(colon + 1));
    for (long uid = first; uid <= last; ++uid)
      answer += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen))\r\n";
    start = comma + 1;
  }
  s.send(answer + tag + " OK fetched\r\n");
  return true;
}

// One row of the table below. An empty chunkSize leaves the size to the fetch itself, which picks
// it from the options.
struct ChunkCase {
  const char* label;
  FetchMessageInfoOptions options;
  std::optional<std::int64_t> chunkSize;
  std::vector<std::string> sets;  // the UID sets of the commands, in order
};

class StreamFetchChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(StreamFetchChunks, CutsTheSetIntoCommandsAndDeliversEveryInfoInOrder) {
  const ChunkCase& c = GetParam();
  StreamFixture f([](FakeIMAPServer::Session& s, const std::string& tag, const std::string& line) {
    // Large chunks are answered by their tagged OK alone: the cut is what this test reads.
    if (line.find(" UID FETCH 1:1200 ") != std::string::npos) {
      s.send(tag + " OK fetched\r\n");
      return true;
    }
    return answerEveryUID(s, tag, line);
  });
  MessageIdentifierSet<UID> uids(UID(1), UID(1200));
  auto stream = f.named->fetchMessageInfos(uids, c.options, std::nullopt, c.chunkSize);
  auto drained = f.drain(stream);
  EXPECT_EQ(drained.second, nullptr) << errorDescription(drained.second);
  std::vector<std::string> sets;
  for (const auto& line : *f.fetches) {
    const auto at = line.find(" UID FETCH ") + 11;
    sets.push_back(line.substr(at, line.find(' ', at) - at));
  }
  // Comparing the whole vector checks the number of commands, their bounds and their order
  // together.
  EXPECT_EQ(sets, c.sets);
  // The single-command cases were answered without any FETCH data, so there are infos to check
  // just where the set was split.
  if (c.sets.size() > 1) {
    ASSERT_EQ(drained.first.size(), 1200u);
    for (std::size_t i = 0; i < drained.first.size(); ++i) EXPECT_EQ(drained.first[i].uid, UID(i + 1));
  }
}

// Lists the expected ranges; min() shortens the last one. setsOf(500, 1200) gives 1:500, 501:1000
// and 1001:1200, and setsOf(50, 1200) gives 24 ranges ending in 1151:1200.
std::vector<std::string> setsOf(int size, int total) {
  std::vector<std::string> sets;
  for (int first = 1; first <= total; first += size)
    sets.push_back(std::to_string(first) + ":" + std::to_string(std::min(first + size - 1, total)));
  return sets;
}

// The first four rows fix the sizes used when the caller names none: no split for flags alone, 50
// once the body structure or full header is asked for, 500 for the slim set. The last two show
// that 0 and a size above the set's 1200 both mean one command.
INSTANTIATE_TEST_SUITE_P(
    SizesAndOptions, StreamFetchChunks,
    ::testing::Values(
        ChunkCase{"FlagsAloneOneCommand", FetchMessageInfoOptions(FetchMessageInfoOptions::flags), {}, {"1:1200"}},
        ChunkCase{"BodyStructureFifties",
                  FetchMessageInfoOptions({FetchMessageInfoOptions::flags, FetchMessageInfoOptions::bodyStructure}),
                  {},
                  setsOf(50, 1200)},
        ChunkCase{
            "FullHeaderFifties", FetchMessageInfoOptions(FetchMessageInfoOptions::fullHeader), {}, setsOf(50, 1200)},
        ChunkCase{"OthersFiveHundreds", FetchMessageInfoOptions::slim(), {}, setsOf(500, 1200)},
        ChunkCase{"ZeroIsOneCommand", FetchMessageInfoOptions::defaultOptions(), 0, {"1:1200"}},
        ChunkCase{"LargerThanTheSetIsOneCommand", FetchMessageInfoOptions::defaultOptions(), 5000, {"1:1200"}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.label); });

// A chunk counts messages, not ranges. The set holds 3, 4, 5, 10, 11 and 20; with a size of 4 the
// first command takes 3:5 and 10, which splits the range 10:11, and the second takes 11 and 20.
TEST(StreamFetch, ChunksFollowTheSetsRangesAcrossGaps) {
  StreamFixture f(answerEveryUID);
  MessageIdentifierSet<UID> uids;
  uids.insertRange(UID(3), UID(5));
  uids.insertRange(UID(10), UID(11));
  uids.insert(UID(20));
  auto stream = f.named->fetchMessageInfos(uids, FetchMessageInfoOptions::slim(), std::nullopt, 4);
  auto drained = f.drain(stream);
  EXPECT_EQ(drained.second, nullptr);
  ASSERT_EQ(f.fetches->size(), 2u);
  EXPECT_NE((*f.fetches)[0].find(" UID FETCH 3:5,10 "), std::string::npos) << (*f.fetches)[0];
  EXPECT_NE((*f.fetches)[1].find(" UID FETCH 11,20 "), std::string::npos) << (*f.fetches)[1];
  EXPECT_EQ(drained.first.size(), 6u);
}

// The call returns a stream as usual and the error comes out when it is read. The set is refused
// before a connection is opened, hence the count of 0 connections.
TEST(StreamFetch, AnEmptySetEndsTheStreamWithItsErrorAndSendsNothing) {
  StreamFixture f(answerEveryUID);
  auto stream = f.named->fetchMessageInfos(MessageIdentifierSet<UID>(), FetchMessageInfoOptions::slim(), std::nullopt);
  auto drained = f.drain(stream);
  EXPECT_EQ(imapErrorKind(drained.second), IMAPError::Kind::emptyIdentifierSet);
  EXPECT_TRUE(drained.first.empty());
  EXPECT_TRUE(f.fetches->empty());
  EXPECT_EQ(f.server.connections(), 0);
}

TEST(StreamFetch, ADropInTheMiddleEndsTheStreamWithTheErrorAfterTheEarlierInfos) {
  StreamFixture f([](FakeIMAPServer::Session& s, const std::string& tag, const std::string& line) {
    if (line.find(" UID FETCH 1:2 ") != std::string::npos) return answerEveryUID(s, tag, line);
    // The second chunk is 3:4. UID 3 is answered in full, while UID 4 announces a literal of 200
    // bytes and breaks off after a few of them.
    s.send("* 3 FETCH (UID 3 FLAGS (\\Seen))\r\n* 4 FETCH (UID 4 BODY[HEADER] {200}\r\nSubject: cut");
    s.drop();
    return false;
  });
  MessageIdentifierSet<UID> uids(UID(1), UID(6));
  auto stream =
      f.named->fetchMessageInfos(uids, FetchMessageInfoOptions(FetchMessageInfoOptions::fullHeader), std::nullopt, 2);
  auto drained = f.drain(stream);
  // UID 3 had arrived complete but is not delivered, because its command did not finish; the
  // stream yields the two infos of the first chunk.
  ASSERT_EQ(drained.first.size(), 2u);
  EXPECT_EQ(drained.first[1].uid, UID(2));
  EXPECT_EQ(imapErrorKind(drained.second), IMAPError::Kind::connectionFailed) << errorDescription(drained.second);
  // The third chunk, 5:6, is not asked for after the failure, and the failed command must have
  // given the queue back.
  EXPECT_EQ(f.fetches->size(), 2u);
  EXPECT_FALSE(f.named->connection()->commandQueue().isOwned());
}

TEST(StreamFetch, EndingTheStreamWhileAChunkIsOnItsWayAsksForNoFurtherChunk) {
  // These are declared before the fixture because its server script refers to them, so they
  // outlive it. One condition variable serves both directions, with a flag for each.
  std::mutex mutex;
  std::condition_variable changed;
  bool chunkArrived = false;
  bool streamEnded = false;
  StreamFixture f([&](FakeIMAPServer::Session& s, const std::string& tag, const std::string& line) {
    {
      // The first chunk is answered only once the consumer has ended the stream.
      std::unique_lock lock(mutex);
      chunkArrived = true;
      changed.notify_all();
      // The predicate covers early and spurious wake-ups: if the stream has already ended, the
      // wait returns at once.
      changed.wait(lock, [&] { return streamEnded; });
    }
    return answerEveryUID(s, tag, line);
  });
  auto connection = f.named->connection();
  // Held in an optional so that the test can destroy the stream at a chosen moment; reset() plays
  // the consumer that walks away.
  std::optional<net::EventStream<MessageInfo>> stream;
  stream.emplace(f.named->fetchMessageInfos(MessageIdentifierSet<UID>(UID(1), UID(30)), FetchMessageInfoOptions::slim(),
                                            std::nullopt, 10));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return chunkArrived; });
  }
  ASSERT_TRUE(connection->commandQueue().isOwned());  // the chunk's command holds the queue
  stream.reset();
  {
    // Set under the mutex, so the change cannot fall between the server's look at the flag and its
    // sleep, where the notification would be missed.
    std::lock_guard lock(mutex);
    streamEnded = true;
  }
  changed.notify_all();
  // The chunk in flight completes; the producer then stops instead of asking for the next one.
  while (connection->commandQueue().isOwned()) std::this_thread::yield();
  f.tasks.run(connection->disconnect());
  // In tens, 1:30 would take three commands; the record holds the first alone.
  EXPECT_EQ(f.fetches->size(), 1u);
}

}  // namespace
}  // namespace tarnwick::testing
