// IMAPServer's fetch operations against the test Dovecot: structures with part headers, whole and
// ranged sections, raw messages, pipelined batches, whole messages, message information for sets,
// ranges and changes, streams in chunks, a header far longer than the literal limit, and the
// response-size guard.

#include <gtest/gtest.h>

#include <unistd.h>

#include "mailproto/server/tests/server_test_support.hpp"

namespace tarnwick::testing {
namespace {

using kestovar::testing::peers;

// Runs the fetch calls of the server object against messages whose content is built here, so the
// expected texts, sizes and counts follow from the builder. The tests that talk to Dovecot
// connect, log in, create a mailbox of their own, append, and select only then, so the selection
// already covers the new messages; at the end they close and delete the mailbox and log out. They
// use the same account, and the process id in the mailbox name keeps parallel runs apart. The
// remaining tests check range limits, chunk sizes and parser limits without opening a connection.
std::string multipartMessage(const std::string& subject, const std::string& partHeaderPadding = "") {
  const std::string padding = partHeaderPadding.empty() ? "" : "X-Padding: " + partHeaderPadding + "\r\n";
  return "From: Alice <alice@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + padding +
         "Content-Type: text/plain\r\n\r\ntext of " + subject + "\r\n--b\r\n" + padding +
         "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\naGVsbG8gd29ybGQ=\r\n--b--\r\n";
}

// Returns the UID the server reported for the new message; at(0) throws if it reported none, so a
// test never goes on with a made-up UID. The arguments are references, so a caller has to await
// the call while they are alive.
asio::awaitable<UID> appendOne(IMAPServer& server, const std::string& mailbox, const std::string& message) {
  AppendCommand append;
  append.mailboxName = mailbox;
  append.message = message;
  const AppendResult appended = co_await server.executeOnPrimaryConnection(append);
  co_return appended.uids.at(0);
}

// Reads a stream to its end and returns its values together with the last error seen. An error
// arrives as an element and is handed back, not thrown, so a test can check what came before it.
// The stream is taken by reference and must outlive the call.
template <class T>
asio::awaitable<std::pair<std::vector<T>, std::exception_ptr>> drain(IMAPFetchStream<T>& stream) {
  std::vector<T> values;
  std::exception_ptr error;
  while (auto element = co_await net::nextEvent(stream)) {
    if (element->error) error = element->error;
    if (element->value) values.push_back(std::move(*element->value));
  }
  co_return std::make_pair(std::move(values), error);
}

TEST(IMAPServerFetch, SectionsStructuresMessagesAndInformation) {
  const auto& user = peers().pool.at(57);
  auto made = dovecotServer();
  // Refers into made, which therefore has to stay alive until the test ends.
  IMAPServer& server = *made.server;
  TaskThread tasks;
  const std::string mailbox = "fetch-" + std::to_string(::getpid());
  // The coroutine reaches its captures through the lambda object, a temporary that lives until
  // this statement ends. That works because run returns only when the coroutine is done.
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    // Enabled before the mailbox is selected, since the query for changes further down starts from
    // the selection's mod-sequence.
    const std::vector<Capability> condstore{"CONDSTORE"};
    (void)co_await server.enable(condstore);
    co_await server.createMailbox(mailbox);
    std::vector<UID> uids;
    const std::vector<std::string> subjects{"alpha", "bravo", "charlie", "delta", "echo"};
    for (const std::string& subject : subjects) {
      const std::string message = multipartMessage(subject);
      uids.push_back(co_await appendOne(server, mailbox, message));
    }
    const auto selection = co_await server.selectMailbox(mailbox);
    // Inside a coroutine the checks are EXPECT, as the plain return in ASSERT does not compile
    // there. A failed check therefore does not stop the code that follows it.
    EXPECT_EQ(selection.messageCount, 5);

    // The structure, with the file name from the part headers.
    const auto parts = co_await server.fetchStructure(uids[0]);
    EXPECT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts.at(1).filename, std::optional<std::string>("data.bin"));
    const Section first{1};
    const Section second{2};
    const std::string text = co_await server.fetchPart(first, uids[0]);
    EXPECT_EQ(text, std::string("text of alpha"));
    // Offsets count from zero: in "text of alpha" the bytes 5 and 6 are "of".
    const std::int64_t offset = 5;
    const std::int64_t count = 2;
    const std::string ranged = co_await server.fetchPart(first, uids[0], offset, count);
    EXPECT_EQ(ranged, std::string("of"));
    const auto raw = co_await server.fetchRawMessage(uids[1]);
    EXPECT_EQ(raw, multipartMessage("bravo"));

    // Pipelined: sections grouped by UID in the connection's order; nothing asked, nothing sent.
    const std::vector<std::pair<UID, Section>> none;
    const auto nothingFetched = co_await server.fetchPartsPipelined(none);
    EXPECT_TRUE(nothingFetched.empty());
    // Two sections of the first message and one of the third: the result has one entry per UID,
    // holding pairs of section and data in the order asked.
    const std::vector<std::pair<UID, Section>> batch{{uids[0], first}, {uids[0], second}, {uids[2], first}};
    const auto byUID = co_await server.fetchPartsPipelined(batch);
    EXPECT_EQ(byUID.at(uids[0]).size(), 2u);
    EXPECT_EQ(byUID.at(uids[0]).at(0).first, first);
    EXPECT_EQ(byUID.at(uids[2]).at(0).second, std::string("text of charlie"));

    // Whole messages, by UID and (for an info without UID) by sequence number.
    const auto all = co_await server.fetchAllMessageParts(uids[3]);
    EXPECT_EQ(all.at(0).data, std::optional<std::string>("text of delta"));
    // The mailbox is new and nothing was removed from it, so sequence number 5 is the fifth
    // message appended, "echo".
    const MessageInfo bySequence(SequenceNumber(5));
    const Message whole = co_await server.fetchMessage(bySequence);
    EXPECT_EQ(whole.parts().at(0).data, std::optional<std::string>("text of echo"));
    // The part travels as base64 "aGVsbG8gd29ybGQ=", and the call undoes that by the encoding the
    // part carries.
    const std::string decoded = co_await server.fetchAndDecodeMessagePartData(bySequence, whole.parts().at(1));
    EXPECT_EQ(decoded, std::string("hello world"));

    // Message information for sets, ranges, single messages and changes.
    const FetchMessageInfoOptions flagsOnly(FetchMessageInfoOptions::flags);
    const FetchMessageInfoOptions envelope(FetchMessageInfoOptions::envelope);
    const auto bulk = co_await server.fetchMessageInfosBulk(MessageIdentifierSet<UID>(uids), flagsOnly);
    EXPECT_EQ(bulk.size(), 5u);
    // An empty end leaves the range open: from the third UID on there are charlie, delta and echo.
    const std::optional<UID> openEnd;
    const auto fromThird = co_await server.fetchMessageInfos(uids[2], openEnd, flagsOnly);
    EXPECT_EQ(fromThird.size(), 3u);
    const std::optional<SequenceNumber> closedEnd = SequenceNumber(3);
    // A closed range includes its end, so 1 to 3 gives three messages and index 2 is charlie.
    const auto firstThree = co_await server.fetchMessageInfos(SequenceNumber(1), closedEnd, envelope);
    EXPECT_EQ(firstThree.size(), 3u);
    EXPECT_EQ(firstThree.at(2).subject, std::optional<std::string>("charlie"));
    // Lies past the highest UID in the mailbox. A message that does not exist gives an empty
    // result, not an error.
    const UID unknown(uids.back().value + 100);
    const auto missing = co_await server.fetchMessageInfo(unknown, flagsOnly);
    EXPECT_FALSE(missing);
    const std::vector<Flag> seen{Flag::seen};
    EXPECT_TRUE(selection.highestModSequence);
    // The mod-sequence from the time of selection. Setting the seen flag raises only echo's above
    // it, so the query for changes since then returns that single message. The fallback of 1 keeps
    // a missing value from throwing after the check above has reported it.
    const std::uint64_t before = selection.highestModSequence.value_or(1);
    co_await server.store(seen, MessageIdentifierSet<UID>(uids[4]), StoreData::StoreType::add);
    const auto changed = co_await server.fetchMessageInfos(uids[0], before, flagsOnly);
    EXPECT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed.at(0).uid, std::optional<UID>(uids[4]));

    // Streams in chunks; an empty set ends at once with its error.
    auto stream = server.fetchMessageInfos(MessageIdentifierSet<UID>(uids), envelope, std::nullopt,
                                           std::optional<std::size_t>(2));
    // With a chunk size of 2, five messages are fetched as 2, 2 and 1, and the stream joins them
    // without a gap or a repeat.
    const auto streamed = co_await drain(stream);
    EXPECT_EQ(streamed.first.size(), 5u);
    EXPECT_FALSE(streamed.second);
    auto empty = server.fetchMessageInfos(MessageIdentifierSet<UID>(), envelope, std::nullopt, std::nullopt);
    // The call itself does not throw for an empty set; the error is found only by reading the
    // stream.
    const auto nothing = co_await drain(empty);
    EXPECT_TRUE(nothing.first.empty());
    EXPECT_EQ(errorDescription(nothing.second), std::string("Empty identifier set provided"));
    auto messages = server.fetchMessages(MessageIdentifierSet<UID>(uids[0], uids[1]));
    const auto fetchedMessages = co_await drain(messages);
    EXPECT_EQ(fetchedMessages.first.size(), 2u);
    EXPECT_FALSE(fetchedMessages.second);
    // Guards the index below, because the size check above does not end the test when it fails.
    if (fetchedMessages.first.size() == 2u) {
      EXPECT_EQ(fetchedMessages.first.at(1).parts().at(0).data, std::optional<std::string>("text of bravo"));
    }

    co_await server.closeMailbox();
    co_await server.deleteMailbox(mailbox);
  }());
  tasks.run(server.logout());
}

TEST(IMAPServerFetch, ByteRangesOutside32BitsAreRefusedBeforeSending) {
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  struct Row {
    std::int64_t offset;
    std::int64_t count;
  };
  // The rows are an empty count, a negative offset, a negative count, and two ranges that reach
  // too far: 4294967295 with count 2 would end at byte 4294967296, one past the largest 32-bit
  // value, and the last row already starts there.
  for (const Row& row : {Row{0, 0}, Row{-1, 1}, Row{0, -1}, Row{4294967295LL, 2}, Row{4294967296LL, 1}}) {
    const std::exception_ptr failure = failureOf([&] {
      tasks.run([&]() -> asio::awaitable<void> {
        const Section section{1};
        const UID uid(1);
        (void)co_await server.fetchPart(section, uid, row.offset, row.count);
      }());
    });
    try {
      std::rethrow_exception(failure);
    } catch (const PartialFetchError& e) {
      EXPECT_EQ(e.kind(), PartialFetchError::Kind::invalidRange) << row.offset << " " << row.count;
    } catch (...) {
      ADD_FAILURE() << "offset " << row.offset << " count " << row.count << ": " << errorDescription(failure);
    }
  }
  EXPECT_TRUE(made.log->lines().empty());  // not even a connection was opened
  // The largest offset still allowed: with a count of 1, the first and the last byte are both
  // 4294967295.
  EXPECT_EQ(partialFetchRange(4294967295LL, 1).first, 4294967295u);
}

TEST(IMAPServerFetch, ChunkSizeOfInformationStreams) {
  struct Row {
    std::int64_t options;
    std::size_t chunk;
  };
  // The costliest item asked for decides: the rows with bit 16 or 32 get 50 messages a chunk
  // whatever else is set (55 is 32 + 16 + 4 + 2 + 1), 15 has neither and gets 500, and 4 alone
  // gets 5000.
  for (const Row& row : {Row{4, 5000}, Row{4 + 32, 50}, Row{16, 50}, Row{1 + 2 + 4 + 8, 500}, Row{55, 50}}) {
    EXPECT_EQ(IMAPServer::defaultInfoChunkSize(FetchMessageInfoOptions(row.options)), row.chunk) << row.options;
  }
}

// Dovecot sends a 10 KB Subject inside ENVELOPE as a literal, far beyond the literal limit
// (4096); the header is read and the connection stays.
TEST(IMAPServerFetch, AHeaderLongerThanTheLiteralLimitIsRead) {
  const auto& user = peers().pool.at(57);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  const std::string mailbox = "long-header-" + std::to_string(::getpid());
  const std::string subject(10000, 'S');
  std::string references;
  for (int i = 0; i < 500; ++i) references += (i ? " <r" : "<r") + std::to_string(i) + "@example.test>";
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    co_await server.createMailbox(mailbox);
    const std::string message = "From: a@example.test\r\nSubject: " + subject + "\r\nReferences: " + references +
                                "\r\nMessage-ID: <long@example.test>\r\n\r\nbody\r\n";
    const UID uid = co_await appendOne(server, mailbox, message);
    (void)co_await server.selectMailbox(mailbox);
    // Both are needed: the envelope brings the long subject, and the full header brings the
    // References line.
    const FetchMessageInfoOptions options(FetchMessageInfoOptions::envelope | FetchMessageInfoOptions::fullHeader);
    // The second round shows that the first left the connection in step: unread bytes of the long
    // header would spoil the next reply.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto info = co_await server.fetchMessageInfo(uid, options);
      EXPECT_TRUE(info);
      if (info) {
        EXPECT_EQ(info->subject, std::optional<std::string>(subject));
        // A missing list counts as 0, so it fails the comparison instead of being dereferenced.
        EXPECT_EQ(info->references ? info->references->size() : 0u, 500u);
      }
    }
    EXPECT_TRUE(server.isConnected());
    co_await server.closeMailbox();
    co_await server.deleteMailbox(mailbox);
  }());
  EXPECT_FALSE(made.log->contains("Parser limit exceeded"));
  tasks.run(server.logout());
}

// A FETCH response whose sections together declare more than the body size limit closes the
// connection with a clear error; the next operation restores the session.
TEST(IMAPServerFetch, ResponseSizeGuardStopsAFetchThatDeclaresTooMuchBodyData) {
  const auto& user = peers().pool.at(57);
  // The first value is the body size limit that the guard applies to the sum of the sections in
  // one response.
  auto made = dovecotServer({}, 0, makeIMAPParserLimits(1000, 1000, 4096));
  IMAPServer& server = *made.server;
  TaskThread tasks;
  const std::string mailbox = "guard-" + std::to_string(::getpid());
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    co_await server.createMailbox(mailbox);
    // Each part header is about 600 bytes: one FETCH of both declares about 1200.
    const std::string message = multipartMessage("guarded", std::string(560, 'p'));
    const UID uid = co_await appendOne(server, mailbox, message);
    (void)co_await server.selectMailbox(mailbox);
    FetchMIMEHeadersCommand<UID> headers;
    headers.identifier = uid;
    const std::vector<Section> both{Section{1}, Section{2}};
    // Both sections go into one command, and so into one FETCH response; asked for separately,
    // neither would trip the guard.
    headers.sections = both;
    std::exception_ptr failure;
    try {
      (void)co_await server.executeOnPrimaryConnection(headers);
    } catch (...) {
      // The exception is kept so that it can be checked after the handler. If the command
      // succeeded, the pointer would stay null and the check below would have no limit error to
      // recognise.
      failure = std::current_exception();
    }
    EXPECT_TRUE(IMAPResponseLimitGuard::isParserLimitError(failure)) << errorDescription(failure);
    // One section at a time stays within the limit, after the session is restored.
    (void)co_await server.selectMailbox(mailbox);
    const Section first{1};
    const std::string text = co_await server.fetchPart(first, uid);
    EXPECT_EQ(text, std::string("text of guarded"));
    co_await server.closeMailbox();
    co_await server.deleteMailbox(mailbox);
  }());
  EXPECT_TRUE(made.log->contains(" Parser limit exceeded, closing connection: FETCH response declared "));
  EXPECT_TRUE(made.log->contains("exceeding the configured limit of 1000"));
  tasks.run(server.logout());
}

TEST(IMAPServerFetch, GuardErrorTextAndEquality) {
  const ExceededResponseBodySizeError error(1200, 1000);
  EXPECT_EQ(error.description(),
            "FETCH response declared 1200 bytes of body data across its sections, exceeding the configured limit of "
            "1000");
  EXPECT_EQ(error, ExceededResponseBodySizeError(1200, 1000));
  EXPECT_FALSE(error == ExceededResponseBodySizeError(1200, 999));
  // The limit error is recognised by its kind, so an ordinary runtime error is not mistaken for
  // it.
  EXPECT_TRUE(IMAPResponseLimitGuard::isParserLimitError(std::make_exception_ptr(error)));
  EXPECT_FALSE(IMAPResponseLimitGuard::isParserLimitError(std::make_exception_ptr(std::runtime_error("other"))));
  // A connection made without limits of its own has the parser's 64 MiB; only the largest value
  // turns the guard off.
  EXPECT_EQ(IMAPResponseLimitGuard::guardLimit(IMAPParserLimits{}), 64u * 1024 * 1024);
  IMAPParserLimits unlimited;
  // The guard limit is optional: the largest 64-bit value gives an empty one, which stands for no
  // guard at all.
  unlimited.bodySizeLimit = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(IMAPResponseLimitGuard::guardLimit(unlimited));
  // Only the body size limit counts here; the 10 and the 8192 have no influence on the result.
  EXPECT_EQ(IMAPResponseLimitGuard::guardLimit(makeIMAPParserLimits(1000, 10, 8192)), 1000u);
}

TEST(IMAPServerFetchDeathTest, ParserLimitsOutOfRangeStopTheProgram) {
  // The threadsafe style starts the test program afresh for each death check instead of continuing
  // in a forked copy, which matters in a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One above the largest accepted value: 8192 passes in the test before this one. Each check
  // needs the process to die with this text on its error output; a thrown exception would not do.
  EXPECT_DEATH(makeIMAPParserLimits(1000, 10, 8193), "out of range");
  EXPECT_DEATH(makeIMAPParserLimits(1000, 10, 0), "out of range");
  EXPECT_DEATH(makeIMAPParserLimits(0, 10, 100), "out of range");
}

}  // namespace
}  // namespace tarnwick::testing
