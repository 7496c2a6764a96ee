// The pieces of IMAPConnection that need no server: the command queue, the error classification,
// the transport mode, the wire log's redaction and the conversion of buffered responses.

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>

#include "mailproto/connection/imap_failure.hpp"
#include "mailproto/connection/imap_response_limit_guard.hpp"
#include "mailproto/connection/tests/connection_test_support.hpp"
#include "mailproto/imap/response_parser.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/pipelined_dispatcher.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick::testing {
namespace {

// ---- command queue ----------------------------------------------------------------------------

TEST(CommandQueue, ReentersForItsOwnerAndServesOthersInArrivalOrder) {
  TaskThread tasks;
  IMAPCommandQueue queue;
  std::vector<std::string> order;
  std::mutex mutex;
  auto note = [&](std::string what) {
    std::lock_guard guard(mutex);
    order.push_back(std::move(what));
  };
  // Keeps the holder inside the queue until the test fulfils it, so the waiters below are certain
  // to pile up behind a busy owner.
  net::Promise<void> holdOpen;
  // Held in a named variable because a coroutine lambda reads its captures from the closure
  // object, which must outlive the suspended coroutine.
  std::function<asio::awaitable<void>()> holder = [&]() -> asio::awaitable<void> {
    note("holder");
    std::function<asio::awaitable<void>()> nested = [&]() -> asio::awaitable<void> {
      // Reads 2 here: one level for the holder's own run and one for this nested run by the same
      // task.
      note("nested depth " + std::to_string(queue.depth()));
      co_return;
    };
    co_await queue.run<void>(nested);  // the same task: passes straight through
    auto released = holdOpen.future();
    co_await net::awaitFuture(released);
  };
  auto first = spawnTaskFuture(tasks.executor(), queue.run<void>(holder));
  while (order.empty()) std::this_thread::yield();
  std::vector<std::future<void>> waiters;
  std::vector<std::function<asio::awaitable<void>()>> bodies;
  // All bodies are stored before the first is spawned, so growth of the vector cannot relocate one
  // that a coroutine is already using.
  for (int i = 0; i < 3; ++i)
    bodies.push_back([&, i]() -> asio::awaitable<void> {
      note("waiter " + std::to_string(i));
      co_return;
    });
  // Waiting for the count to reach i + 1 before the next spawn fixes the arrival order as 0, 1, 2.
  // Without it the order expected at the end would not be determined.
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(spawnTaskFuture(tasks.executor(), queue.run<void>(bodies[i])));
    while (queue.waiterCount() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  // The nested run has returned, so the depth is back to 1 while the holder still waits on its
  // future.
  EXPECT_TRUE(queue.isOwned());
  EXPECT_EQ(queue.depth(), 1);
  queue.release(TaskIdentity::anonymous());  // not the owner: ignored
  // Still three: the ignored release handed the queue to nobody.
  EXPECT_EQ(queue.waiterCount(), 3u);
  holdOpen.succeed();
  // Collecting all four futures guarantees that the bodies have ended before their order is
  // compared, and rethrows here if one of them failed.
  first.get();
  for (auto& waiter : waiters) waiter.get();
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "nested depth 2", "waiter 0", "waiter 1", "waiter 2"}));
  EXPECT_FALSE(queue.isOwned());
  EXPECT_EQ(queue.depth(), 0);
}

TEST(CommandQueue, AFailingOperationReleasesTheQueueBeforeItsErrorArrives) {
  TaskThread tasks;
  IMAPCommandQueue queue;
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it this would be an ordinary function that throws when called, before there is a task to fail.
  std::function<asio::awaitable<int>()> failing = []() -> asio::awaitable<int> {
    throw IMAPError::storeFailed("refused");
    co_return 0;
  };
  // The task's exception crosses to this thread through the future inside run(). Ownership is then
  // checked without any waiting, so the queue must have been released before the error was
  // delivered.
  auto error = failureOf([&] { tasks.run(queue.run<int>(failing)); });
  EXPECT_EQ(imapErrorKind(error), IMAPError::Kind::storeFailed);
  EXPECT_FALSE(queue.isOwned());
}

TEST(CommandQueue, ACancelledWaiterLeavesAtOnceAndTheOthersKeepTheirOrder) {
  TaskThread tasks;
  IMAPCommandQueue queue;
  // Needs no lock: the bodies append on the single task thread, and the test reads it after their
  // outcomes have arrived.
  std::vector<int> ran;
  net::Promise<void> holdOpen;
  std::function<asio::awaitable<void>()> holder = [&]() -> asio::awaitable<void> {
    auto released = holdOpen.future();
    co_await net::awaitFuture(released);
  };
  auto first = spawnTaskFuture(tasks.executor(), queue.run<void>(holder));
  while (!queue.isOwned()) std::this_thread::yield();

  // Three waiters, each with a cancellation signal of its own; the middle one is cancelled.
  std::vector<std::function<asio::awaitable<void>()>> bodies;
  for (int i = 0; i < 3; ++i)
    bodies.push_back([&, i]() -> asio::awaitable<void> {
      ran.push_back(i);
      co_return;
    });
  // Held by pointer because a cancellation_signal cannot be copied or moved, while the slot bound
  // to a task must stay connected to the same signal.
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
  // Each outcome is the exception pointer that co_spawn hands to its completion handler; null
  // means the body ran to its end.
  std::vector<std::shared_ptr<std::promise<std::exception_ptr>>> outcomes;
  for (int i = 0; i < 3; ++i) {
    signals.push_back(std::make_shared<asio::cancellation_signal>());
    outcomes.push_back(std::make_shared<std::promise<std::exception_ptr>>());
    // Spawned directly rather than through spawnTaskFuture, so that a cancellation slot can be
    // bound to the completion handler. The handler holds its own reference to the promise.
    asio::co_spawn(tasks.executor(), queue.run<void>(bodies[i]),
                   asio::bind_cancellation_slot(
                       signals[i]->slot(), [outcome = outcomes[i]](std::exception_ptr e) { outcome->set_value(e); }));
    while (queue.waiterCount() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  // Emitted from the task thread, since a signal must not fire while another thread is working
  // with the coroutine attached to its slot. The copied pointer keeps the signal alive until then.
  asio::post(tasks.executor(), [signal = signals[1]] { signal->emit(asio::cancellation_type::terminal); });
  auto cancelled = outcomes[1]->get_future();
  // holdOpen is still unfulfilled, so an outcome arriving now proves that the cancelled waiter did
  // not need its turn to end. The limit turns a hang into a failure.
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(isTaskCancellation(cancelled.get()));
  // Three waiters less the cancelled one; the holder's ownership is untouched.
  EXPECT_EQ(queue.waiterCount(), 2u);
  EXPECT_TRUE(queue.isOwned());

  holdOpen.succeed();
  first.get();
  EXPECT_EQ(outcomes[0]->get_future().get(), nullptr);
  EXPECT_EQ(outcomes[2]->get_future().get(), nullptr);
  // Body 1 never started, and its neighbours kept their relative order.
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));
  EXPECT_FALSE(queue.isOwned());
  EXPECT_EQ(queue.waiterCount(), 0u);
}

TEST(CommandQueue, FailingTheWaitersEndsEveryWaitAtOnce) {
  TaskThread tasks;
  IMAPCommandQueue queue;
  net::Promise<void> holdOpen;
  std::function<asio::awaitable<void>()> holder = [&]() -> asio::awaitable<void> {
    auto released = holdOpen.future();
    co_await net::awaitFuture(released);
  };
  auto first = spawnTaskFuture(tasks.executor(), queue.run<void>(holder));
  while (!queue.isOwned()) std::this_thread::yield();
  // Atomic because the bodies would increment it on the task thread while the test thread reads
  // it.
  std::atomic<int> ran{0};
  std::function<asio::awaitable<void>()> body = [&]() -> asio::awaitable<void> {
    ++ran;
    co_return;
  };
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 3; ++i) {
    // All three runs can share one body, as the test counts starts and does not tell the waiters
    // apart.
    waiters.push_back(spawnTaskFuture(tasks.executor(), queue.run<void>(body)));
    while (queue.waiterCount() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  queue.failWaiters(std::make_exception_ptr(IMAPError::connectionFailed("closed")));
  // Every waiter has its error while the holder still holds the queue.
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(imapErrorKind(failureOf([&] { waiter.get(); })), IMAPError::Kind::connectionFailed);
  }
  EXPECT_TRUE(queue.isOwned());
  // Failed waiters get their error in place of a turn, so no body has started.
  EXPECT_EQ(ran, 0);
  holdOpen.succeed();
  // The holder finishes normally: failing the waiters does not reach the operation that owns the
  // queue.
  first.get();
  EXPECT_FALSE(queue.isOwned());
}

// ---- classification ---------------------------------------------------------------------------

// Decided by the error's type and kind: a server's NO that quotes a mailbox called "Geoffrey",
// "Closed deals" or "Broken pipe" is an answer, not a lost connection.
TEST(ConnectionFailures, WhichErrorsBreakTheConnection) {
  using K = IMAPFailureKind;
  struct Row {
    std::exception_ptr error;
    K kind;
  };
  // Takes the error by its concrete type, so the exception pointer keeps the class that the
  // classification depends on.
  auto e = [](auto error) { return std::make_exception_ptr(error); };
  // The wording is chosen to mislead a text match: a system_error for a connection reset counts as
  // transport, yet a runtime_error saying "Broken pipe" counts as answered. One class can also
  // split by kind, as PartialFetchError does between answered and protocol.
  const Row rows[] = {
      {e(IMAPError::connectionFailed("x")), K::transport},
      {e(IMAPError::timeout()), K::transport},
      {e(IMAPError::greetingFailed("x")), K::transport},
      {e(IMAPError::commandFailed("NO Connection RESET by Peer")), K::answered},
      {e(IMAPError::commandFailed("[ALERT] quota exceeded")), K::answered},
      {e(IMAPError::selectFailed("NO Mailbox doesn't exist: Geoffrey")), K::answered},
      {e(IMAPError::commandFailed("NO [NONEXISTENT] Closed deals: no such mailbox")), K::answered},
      {e(IMAPError::copyFailed("NO Hosting: invalid state, broken pipe, EOF")), K::answered},
      {e(IMAPError::emptyIdentifierSet()), K::answered},
      {e(PartialFetchError::messageNotFound()), K::answered},
      {e(PartialFetchError::invalidResponse("ambiguous")), K::protocol},
      {e(IMAPProtocolError::unexpectedTaggedResponse("BAD")), K::protocol},
      {e(PipelinedFetchRoutingError("two answers")), K::protocol},
      {e(ExceededResponseBodySizeError(2, 1)), K::protocol},
      {e(net::ChannelError(net::ChannelError::Kind::ioError, "reset")), K::transport},
      {e(std::system_error(std::make_error_code(std::errc::connection_reset))), K::transport},
      {e(IMAPCodecError(IMAPCodecError::Kind::parserLimit, "too big")), K::protocol},
      {e(std::runtime_error("Broken pipe")), K::answered},
      {e(std::runtime_error("unexpected eof")), K::answered},
      {e(std::runtime_error("mailbox is full")), K::answered},
  };
  // Checks two functions against one table: transport and protocol failures both break the
  // connection, while an answered one leaves it usable.
  for (const auto& row : rows) {
    EXPECT_EQ(imapFailureKind(row.error), row.kind) << errorDescription(row.error);
    EXPECT_EQ(IMAPConnection::isConnectionBreakingError(row.error), row.kind != K::answered)
        << errorDescription(row.error);
  }
  // A null pointer, meaning no error, falls in the kind that does not break the connection.
  EXPECT_EQ(imapFailureKind(nullptr), K::answered);
}

TEST(ConnectionSetUp, TransportModeFollowsSecurityAndPort) {
  using M = IMAPConnection::TLSTransportMode;
  using S = MailTransportSecurity;
  // An explicit setting wins over the port's convention: 143 with implicit TLS stays implicit, and
  // 993 with STARTTLS requires the upgrade.
  EXPECT_EQ(IMAPConnection::resolveTLSTransportMode(143, S::implicitTLS), M::implicitTLS);
  EXPECT_EQ(IMAPConnection::resolveTLSTransportMode(993, S::startTLS), M::startTLSRequired);
  EXPECT_EQ(IMAPConnection::resolveTLSTransportMode(993, S::plainText), M::plainText);
  // With automatic security the port decides: 993 gives TLS from the start, 143 an upgrade if the
  // server offers one.
  EXPECT_EQ(IMAPConnection::resolveTLSTransportMode(993, S::automatic), M::implicitTLS);
  EXPECT_EQ(IMAPConnection::resolveTLSTransportMode(143, S::automatic), M::startTLSIfAvailable);
  // Any port without a known convention has to be refused under automatic security rather than
  // given a guessed mode; 587 and 1143 stand for that case.
  for (int port : {587, 1143}) {
    auto error = failureOf([&] { IMAPConnection::resolveTLSTransportMode(port, S::automatic); });
    EXPECT_EQ(errorDescription(error), "Invalid argument: Port " + std::to_string(port) +
                                           " requires explicit transportSecurity because TLS mode cannot be inferred");
  }
  // Stored settings may ask for less; the connection verifies and offers TLS 1.2 at least.
  const auto tls =
      makeClientTLSConfiguration(MailCertificateVerificationPolicy::noVerification, MailTLSMinimumVersion::tlsv1);
  EXPECT_EQ(tls.minimumVersion, net::TLSVersion::tls12);
  EXPECT_EQ(commandTypeName<CapabilityCommand>(), "CapabilityCommand");
  // The template argument is part of the name, which keeps UID fetches distinct from other
  // instantiations.
  EXPECT_EQ(commandTypeName<FetchMessageInfoCommand<UID>>(), "FetchMessageInfoCommand<UID>");
}

// ---- wire log ---------------------------------------------------------------------------------

TEST(WireLog, CredentialsNeverReachTheLog) {
  IMAPLogger logger(Logger("out"), Logger("in"), "[imap h:1 role=primary conn=primary]");
  LoginCommand login;
  login.username = "alice";
  login.password = "p4ss word";
  // Tag and verb survive so the exchange can still be followed; the user name is hidden along with
  // the password.
  EXPECT_EQ(logger.outboundText(login.toTaggedCommand("A001")), "A001 LOGIN [credentials redacted]");
  // The length is passed explicitly because the literal starts with a NUL and would otherwise give
  // an empty string: 1 + 5 + 1 + 2 = 9 bytes. The mechanism name is dropped from the log as well.
  EXPECT_EQ(logger.outboundText(imap::encodeAuthenticate("A002", "PLAIN", std::string("\0alice\0pw", 9))),
            "A002 AUTHENTICATE [credentials redacted]");
  // A continuation answer has no tag or verb to keep, so its whole text is replaced.
  EXPECT_EQ(logger.outboundText(ContinuationAnswer{"dXKwyt1gwGpcMU==\r\n"}), " [credentials redacted]");
  EXPECT_EQ(logger.outboundText(CapabilityCommand{}.toTaggedCommand("A003")), "A003 CAPABILITY");
}

TEST(WireLog, InboundLinesAreBoundedAndBodyBytesNeverRecorded) {
  struct Collect : LogHandler {
    std::vector<std::string> entries;
    void write(const std::string&, LogLevel, std::string_view message) override { entries.emplace_back(message); }
  };
  auto handler = std::make_shared<Collect>();
  IMAPLogger logger(Logger("out", LogLevel::trace, handler), Logger("in", LogLevel::trace, handler), "");
  for (int i = 0; i < 300; ++i)
    logger.channelRead(std::any(imap::Response{imap::MessageCountData{imap::MessageCountData::Kind::exists, 1}}));
  // Body bytes are neither kept nor counted. Of the 300 EXISTS responses 256 are kept and 44
  // reported as omitted; counting this one too would make it 45.
  logger.channelRead(std::any(imap::Response{imap::FetchBodyBytes{}}));
  logger.flush();
  // One flush writes the whole batch as a single entry.
  ASSERT_EQ(handler->entries.size(), 1u);
  EXPECT_NE(handler->entries[0].find("<44 responses omitted>"), std::string::npos);
  logger.flush();
  EXPECT_EQ(handler->entries.size(), 1u);  // nothing left
}

TEST(WireLog, InboundResponsesAreNotKeptWhenTraceIsOff) {
  auto handler = std::make_shared<CapturingLogHandler>();
  IMAPLogger logger(Logger("out", LogLevel::debug, handler), Logger("in", LogLevel::debug, handler), "");
  for (int i = 0; i < 3; ++i)
    logger.channelRead(std::any(imap::Response{imap::MessageCountData{imap::MessageCountData::Kind::exists, 1}}));
  // Below trace level the responses are skipped on arrival, not buffered and discarded at the
  // flush. The dropped count stays 0 too, as it covers overflow and not a disabled log.
  EXPECT_TRUE(logger.inboundBuffer.empty());
  EXPECT_EQ(logger.droppedInboundResponseCount, 0);
  logger.flush();
  EXPECT_TRUE(handler->lines().empty());
}

// ---- buffered events --------------------------------------------------------------------------

TEST(BufferedEvents, DrainTurnsResponsesIntoEventsInArrivalOrder) {
  net::EventLoopGroup group{1};
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = 993;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  // Never connected: the test feeds the connection's response buffer directly, so the host and
  // port are not contacted.
  IMAPConnection connection(group, settings);
  // Passes parsed responses into the connection's own buffer, and fails the test if the parser
  // rejects a line.
  struct Sink : imap::ResponseSink {
    UntaggedResponseBuffer& buffer;
    explicit Sink(UntaggedResponseBuffer& b) : buffer(b) {}
    void onResponse(imap::Response&& response) override { buffer.responseReceived(response); }
    void onError(const imap::ParseError&) override { ADD_FAILURE(); }
  } sink(connection.responseBuffer());
  imap::ResponseParser parser;
  parser.feed(
      "* 5 EXISTS\r\n* 3 EXPUNGE\r\n* 4 RECENT\r\n* OK [ALERT] disk almost full\r\n* OK nothing\r\n"
      "* FLAGS (\\seen \\Answered $Work)\r\n* 2 FETCH (FLAGS (\\Seen))\r\n* BYE closing\r\n",
      sink);
  const auto events = connection.drainBufferedEvents();
  // Eight lines give six events: the plain OK without an alert code and the FETCH produce none.
  // The assertion stops the test here on a mismatch, since the lines below index up to 5.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(std::get<IMAPServerEvent::Exists>(events[0].value).count, 5);
  EXPECT_EQ(std::get<IMAPServerEvent::Expunge>(events[1].value).sequenceNumber, SequenceNumber(3));
  EXPECT_EQ(std::get<IMAPServerEvent::Recent>(events[2].value).count, 4);
  EXPECT_EQ(std::get<IMAPServerEvent::Alert>(events[3].value).text, "disk almost full");
  // System flags match regardless of case, so "\seen" becomes Flag::seen, while an unknown keyword
  // is kept as a custom flag with its spelling intact.
  EXPECT_EQ(std::get<IMAPServerEvent::Flags>(events[4].value).flags,
            (std::vector<Flag>{Flag::seen, Flag::answered, Flag::custom("$Work")}));
  EXPECT_EQ(std::get<IMAPServerEvent::Bye>(events[5].value).text, "closing");
  EXPECT_FALSE(connection.responseBuffer().hasTerminationReasons());  // consumed with the BYE event
  // Draining empties the buffer, so a second call cannot deliver the same event twice.
  EXPECT_TRUE(connection.drainBufferedEvents().empty());
}

}  // namespace
}  // namespace tarnwick::testing
