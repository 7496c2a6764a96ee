// IMAPConnection against a scripted server on 127.0.0.1 that misbehaves at one step of a session:
// one table drives every step × every fault. Each case must end in its typed IMAPError, leave the
// connection closed where a broken session has to be recycled, and never hang. The STARTTLS
// stripping cases assert on the bytes the server received: no credential ever goes out in clear.

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>

#include "mailproto/connection/imap_response_limit_guard.hpp"
#include "mailproto/connection/tests/connection_test_support.hpp"
#include "mailproto/connection/tests/fake_imap_server.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"

namespace tarnwick::testing {
namespace {

// The order counts: name() uses the value as an index, script() walks the session in this order,
// and everyStepAndFault() runs from 0 up to done, so a step added after done would get no cases.
enum class Step { greeting, capability, startTLS, authentication, select, fetchLiteral, idle, done };
// halfClose has to stay last, because everyStepAndFault() uses it as its upper bound and name()
// indexes its table by value.
enum class Fault { drop, stall, bye, malformed, halfClose };

// A new enumerator needs its string at the same position here. The strings become part of the
// gtest case names, so they may hold only letters, digits and underscores, and have to be
// distinct.
const char* name(Step step) {
  static const char* names[] = {"Greeting", "Capability",   "StartTLS", "Authentication",
                                "Select",   "FetchLiteral", "Idle",     "Done"};
  return names[static_cast<int>(step)];
}
const char* name(Fault fault) {
  static const char* names[] = {"Drop", "Stall", "Bye", "Malformed", "HalfClose"};
  return names[static_cast<int>(fault)];
}

// Sends `before` ahead of the fault, so that a caller can place the fault in the middle of a
// response: the select step, for instance, passes an untagged EXISTS and leaves the tagged answer
// out.
void apply(FakeIMAPServer::Session& session, Fault fault, const std::string& before = {}) {
  session.send(before);
  switch (fault) {
    case Fault::drop:
      session.drop();
      break;
    case Fault::stall:
      session.stall();
      break;
    case Fault::bye:
      session.send("* BYE server shutting down\r\n");
      session.drop();
      break;
    case Fault::malformed:
      // The session stalls after the garbage instead of closing. The test expects connectionFailed
      // here and not timeout, so the failure has to come from the client reading these bytes, not
      // from the wait running out.
      session.send("* 12 )(FETCH garbage [\r\n");
      session.stall();
      break;
    case Fault::halfClose:
      // The stall behind the half close means the server takes no further step itself; the client
      // has to treat the end of input as a lost connection before its own time limit turns the
      // case into a timeout.
      session.halfClose();
      session.stall();
      break;
  }
}

// A session that behaves until `step`, then applies `fault`.
void script(FakeIMAPServer::Session& s, Step step, Fault fault) {
  // SASL-IR lets the client put its credentials on the AUTHENTICATE line, so one readCommand()
  // takes in the whole exchange without a continuation.
  const std::string caps = "IMAP4rev1 IDLE AUTH=PLAIN SASL-IR";
  if (step == Step::greeting) return apply(s, fault);
  if (step == Step::capability) {
    // This greeting carries no capability list, which makes the client ask for one; the command
    // read next is that question, and the fault takes the place of its answer.
    s.send("* OK ready\r\n");
    const std::string tag = s.readCommand();
    return apply(s, fault);
  }
  if (step == Step::startTLS) {
    // Offers STARTTLS so that the client, configured for it in this step, sends the command. The
    // fault comes instead of the answer, so no TLS handshake is ever needed from the server.
    s.send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
    s.readCommand();
    return apply(s, fault);
  }
  // With the capabilities in the greeting and again in the login answer, the client has no need to
  // ask for them, and the reads below line up with AUTHENTICATE, SELECT, UID FETCH and IDLE.
  s.send("* OK [CAPABILITY " + caps + "] ready\r\n");
  std::string tag = s.readCommand();  // AUTHENTICATE PLAIN <initial response>
  if (step == Step::authentication) return apply(s, fault);
  s.send(tag + " OK [CAPABILITY " + caps + "] logged in\r\n");
  tag = s.readCommand();  // SELECT
  if (step == Step::select) return apply(s, fault, "* 3 EXISTS\r\n");
  s.send("* 3 EXISTS\r\n" + tag + " OK [READ-WRITE] selected\r\n");
  tag = s.readCommand();  // UID FETCH
  if (step == Step::fetchLiteral) {
    // The literal here is complete, 10 bytes announced and 10 sent, so that the garbage lands
    // where the parser expects the rest of the list. Sent through apply() with the 40-byte literal
    // below, the 24 bytes of garbage would count as body (10 + 24 = 34) and the case would end in
    // a timeout.
    if (fault == Fault::malformed) {
      s.send("* 1 FETCH (UID 7 BODY[TEXT] {10}\r\n0123456789 ]garbage(\r\n");
      return s.stall();
    }
    // Announces 40 bytes and delivers 10, so the fault strikes inside the literal. Even the BYE
    // line is swallowed as body, 10 + 28 = 38 bytes, and what the client notices is the drop after
    // it.
    return apply(s, fault, "* 1 FETCH (UID 7 BODY[TEXT] {40}\r\n0123456789");
  }
  s.send("* 1 FETCH (UID 7 FLAGS (\\Seen))\r\n" + tag + " OK fetched\r\n");
  tag = s.readCommand();  // IDLE
  if (step == Step::idle) return apply(s, fault);
  s.send("+ idling\r\n");
  // DONE is a bare line without a tag, hence readLine() and not readCommand(). The tagged answer
  // to IDLE is what the fault then replaces.
  s.readLine();  // DONE
  apply(s, fault);
}

struct Case {
  Step step;
  Fault fault;
};

class ConnectionFaults : public ::testing::TestWithParam<Case> {};

// Runs the same client session for each case and lets the first call that throws end it. The
// script decides which call that is, so the client side needs no knowledge of the step apart from
// the transport setting.
TEST_P(ConnectionFaults, EndsInItsTypedErrorAndRecyclesTheConnection) {
  const Case c = GetParam();
  FakeIMAPServer server([c](FakeIMAPServer::Session& s) { script(s, c.step, c.fault); });
  net::EventLoopGroup group{1};
  TaskThread tasks;
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  // Only the startTLS step asks for TLS. The other scripts speak plain text from start to end and
  // would fail at the wrong step under this setting.
  settings.transportSecurity =
      c.step == Step::startTLS ? MailTransportSecurity::startTLS : MailTransportSecurity::plainText;
  // The stall cases wait out a real limit, so the limits are cut to one second here, for the login
  // below, and through the commands' own timeout fields and the argument of done().
  settings.greetingTimeoutSeconds = 1;
  settings.authenticationTimeoutSeconds = 1;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  auto connection = std::make_shared<IMAPConnection>(group, settings);

  std::exception_ptr failure;
  // The coroutine reaches its captures through a closure that lives until the end of this
  // statement, so run() has to finish the coroutine before it returns; the checks on `failure`
  // below rely on that too.
  tasks.run([&]() -> asio::awaitable<void> {
    try {
      co_await connection->connect();
      co_await connection->authenticatePlain("user", "secret");
      SelectMailboxCommand select;
      select.mailboxName = "INBOX";
      select.timeout = 1;
      (void)co_await connection->executeCommand(select);
      FetchMessageInfoCommand<UID> fetch{
          {}, MessageIdentifierSet<UID>(UID(7)), FetchMessageInfoOptions(FetchMessageInfoOptions::flags)};
      fetch.timeout = 1;
      (void)co_await connection->executeCommand(fetch);
      // The stream is held in a variable so that it is still alive while done() ends the IDLE.
      auto events = co_await connection->idle();
      co_await connection->done(1);
    } catch (...) {
      // Stored rather than handled here, because C++ does not allow co_await inside a catch block
      // and disconnect() has to be awaited on both paths.
      failure = std::current_exception();
    }
    co_await connection->disconnect();
  }());

  // Fatal on purpose: without an exception there is no error kind to look at in the checks below.
  ASSERT_TRUE(failure) << name(c.step) << "/" << name(c.fault) << " ended without an error";
  // Silence is the one fault that shows itself through a time limit. The other four give the
  // client something to notice, a closed stream, a BYE or unreadable input, and count as a failed
  // connection.
  const auto expected = c.fault == Fault::stall ? IMAPError::Kind::timeout : IMAPError::Kind::connectionFailed;
  EXPECT_EQ(imapErrorKind(failure), expected) << errorDescription(failure);
  EXPECT_FALSE(connection->currentChannel());
  EXPECT_FALSE(connection->isSessionAuthenticated());
  EXPECT_FALSE(connection->hasIdleHandler());
  // A queue still owned after a failure would leave the next command waiting for a turn that does
  // not come.
  EXPECT_FALSE(connection->commandQueue().isOwned());
}

// Builds the full product, 8 steps times 5 faults, which makes 40 cases. The loops count through
// the enum values, so both enums have to stay contiguous and start at 0.
std::vector<Case> everyStepAndFault() {
  std::vector<Case> cases;
  for (int step = 0; step <= static_cast<int>(Step::done); ++step)
    for (int fault = 0; fault <= static_cast<int>(Fault::halfClose); ++fault)
      cases.push_back({static_cast<Step>(step), static_cast<Fault>(fault)});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(StepsTimesFaults, ConnectionFaults, ::testing::ValuesIn(everyStepAndFault()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Joins the two names, so a stall in the SELECT step shows up as
                           // "SelectStall" and can be picked with a test filter.
                           return std::string(name(info.param.step)) + name(info.param.fault);
                         });

// ---- a flood between commands ----------------------------------------------------------------

TEST(ConnectionFlood, UnsolicitedResponsesBetweenCommandsAreBounded) {
  FakeIMAPServer server([](FakeIMAPServer::Session& s) {
    s.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    const std::string tag = s.readCommand();
    // The tagged OK goes first in the same buffer, so login() can complete and the flood behind it
    // arrives while no command is there to consume it.
    std::string flood = tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n";
    // 40,000 lines of 12 to 16 bytes each, about 629 kB in total, with a different number in each
    // line so that no two are equal.
    for (int i = 0; i < 40000; ++i) flood += "* " + std::to_string(i) + " EXISTS\r\n";
    s.send(flood);
    s.stall();
  });
  net::EventLoopGroup group{1};
  TaskThread tasks;
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.transportSecurity = MailTransportSecurity::plainText;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  tasks.run(connection->login("user", "secret"));
  // No command is running whose result could be awaited, so the test polls for the client closing
  // the channel by itself, for up to 2000 × 5 ms = 10 s.
  for (int i = 0; i < 2000 && connection->isChannelActive(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(connection->isChannelActive());
  // The channel being closed is not enough: what was buffered up to that moment must also have
  // stayed within the cap.
  EXPECT_LE(connection->responseBuffer().bufferedCount(), ResponseBufferHandler::maximumBufferedResponses);
  tasks.run(connection->disconnect());
}

// ---- authentication whose transport does not survive it ----------------------------------------

struct AfterAuthentication {
  const char* label;
  int brokenSessions;   // how many sessions in a row end during the follow-up of a successful exchange
  const char* failure;  // the error text when both attempts broke; none: the second attempt stands
};

class AuthenticationTransport : public ::testing::TestWithParam<AfterAuthentication> {};

TEST_P(AuthenticationTransport, RetriesOnceWhenTheFollowUpLosesTheTransport) {
  const AfterAuthentication& k = GetParam();
  // Counted in the server's session handler and read in the test body, hence atomic.
  std::atomic<int> sessions{0};
  FakeIMAPServer server([&](FakeIMAPServer::Session& s) {
    // The post-increment numbers the sessions from 0. With brokenSessions = 1, session 0 breaks (0
    // < 1) and session 1 holds (1 < 1 is false); with 2, both break.
    const bool breaks = sessions++ < k.brokenSessions;
    // Advertising NAMESPACE is what gives the client a reason to send that command after logging
    // in, and the handler uses that command as its moment to break.
    const std::string caps = "IMAP4rev1 AUTH=XOAUTH2 SASL-IR NAMESPACE";
    s.send("* OK [CAPABILITY " + caps + "] ready\r\n");
    std::string tag = s.readCommand();  // AUTHENTICATE XOAUTH2 <initial response>
    s.send(tag + " OK [CAPABILITY " + caps + "] authenticated\r\n");
    std::string line;
    for (tag = s.readCommand(&line); !s.closed(); tag = s.readCommand(&line)) {
      if (line.find(" NAMESPACE") != std::string::npos) {
        // AUTHENTICATE has already been answered OK here, so the loss falls into the follow-up and
        // not into the exchange itself.
        if (breaks) return s.drop();  // the follow-up loses the authenticated transport
        s.send("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n" + tag + " OK done\r\n");
      } else {
        s.send(tag + " OK done\r\n");
      }
    }
  });
  net::EventLoopGroup group{1};
  TaskThread tasks;
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.transportSecurity = MailTransportSecurity::plainText;
  auto log = std::make_shared<CapturingLogHandler>();
  settings.logHandler = log;
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  // failureOf() hands back the exception or a null pointer, so the same call serves the case that
  // recovers and the case that gives up.
  const auto error = failureOf([&] { tasks.run(connection->authenticateXOAUTH2("user@example.test", "token")); });
  // Expected in both cases, since the first session breaks in both.
  EXPECT_TRUE(log->contains("XOAUTH2 authentication follow-up replaced the authenticated transport; retrying"));
  // Two is also the upper limit: with both sessions broken, a third connection would mean that the
  // retry is not bounded.
  EXPECT_EQ(sessions, 2);
  if (k.failure) {
    EXPECT_EQ(imapErrorKind(error), IMAPError::Kind::connectionFailed);
    EXPECT_EQ(errorDescription(error), std::string("Connection failed: ") + k.failure);
    EXPECT_FALSE(connection->isSessionAuthenticated());
  } else {
    EXPECT_EQ(error, nullptr) << errorDescription(error);
    EXPECT_TRUE(connection->isSessionAuthenticated());
    EXPECT_TRUE(connection->isChannelActive());
    // The namespaces come from the answer to the follow-up, so their presence shows that it was
    // completed on the second transport and not skipped.
    EXPECT_TRUE(connection->namespaces());
  }
  EXPECT_FALSE(connection->commandQueue().isOwned());
  tasks.run(connection->disconnect());
}

INSTANTIATE_TEST_SUITE_P(
    OnceOrTwice, AuthenticationTransport,
    ::testing::Values(AfterAuthentication{"Once", 1, nullptr},
                      AfterAuthentication{"Twice", 2,
                                          "XOAUTH2 authentication follow-up repeatedly replaced the authenticated "
                                          "transport"}),
    [](const ::testing::TestParamInfo<AfterAuthentication>& info) { return std::string(info.param.label); });

// ---- the pipelined batch's time limit ----------------------------------------------------------

TEST(PipelinedFetchTimeout, ReturnsTheAnsweredPartsAndRecyclesTheConnection) {
  FakeIMAPServer server([](FakeIMAPServer::Session& s) {
    s.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n");
    std::string tag = s.readCommand();
    s.send(tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n");
    std::vector<std::string> tags;
    // Reads four commands before answering one. A client that waited for an answer before sending
    // its next request would get nothing at all, so the two results below also show that the
    // requests were pipelined.
    for (int i = 0; i < 4; ++i) tags.push_back(s.readCommand());
    // Two of the four requests are answered; the others never are.
    s.send("* 1 FETCH (UID 11 BODY[1] {5}\r\nfirst)\r\n" + tags[0] + " OK done\r\n");
    s.send("* 2 FETCH (UID 12 BODY[2] {6}\r\nsecond)\r\n" + tags[1] + " OK done\r\n");
    s.stall();
  });
  net::EventLoopGroup group{1};
  TaskThread tasks;
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.transportSecurity = MailTransportSecurity::plainText;
  auto log = std::make_shared<CapturingLogHandler>();
  settings.logHandler = log;
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  // No connect() comes first: authenticatePlain() opens the connection itself when there is none.
  tasks.run(connection->authenticatePlain("user", "secret"));
  const std::vector<std::pair<UID, Section>> parts{
      {UID(11), Section{1}}, {UID(12), Section{2}}, {UID(13), Section{1}}, {UID(14), Section{3}}};
  // Running into the limit of 1 second is not an exception here. The call returns the parts that
  // were answered, in request order, and leaves the reason in the log.
  const auto fetched = tasks.run(connection->fetchPartsPipelined(parts, 1));
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[0].uid, UID(11));
  EXPECT_EQ(fetched[0].data, "first");
  EXPECT_EQ(fetched[1].uid, UID(12));
  EXPECT_EQ(fetched[1].data, "second");
  EXPECT_TRUE(log->contains("Pipelined fetch timed out after 1 seconds"));
  EXPECT_TRUE(log->contains(" Recycling connection after pipelined fetch failure: "));
  // Two requests are still unanswered on the old channel. Late answers to them would mix with
  // those of later commands, so the channel has to go even though the call returned normally.
  EXPECT_FALSE(connection->currentChannel());
  EXPECT_FALSE(connection->commandQueue().isOwned());
  tasks.run(connection->disconnect());
}

// ---- no credential in clear -----------------------------------------------------------------

struct Stripping {
  const char* label;
  std::function<void(FakeIMAPServer::Session&)> script;
};

class ConnectionStripping : public ::testing::TestWithParam<Stripping> {};

// Tries both ways of logging in, each in its own try block, so that the failure of the first does
// not keep the second from being tested against the same script.
TEST_P(ConnectionStripping, SendsNoCredentialInClear) {
  FakeIMAPServer server(GetParam().script);
  net::EventLoopGroup group{1};
  TaskThread tasks;
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.transportSecurity = MailTransportSecurity::startTLS;
  settings.greetingTimeoutSeconds = 1;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  std::exception_ptr loginFailure, plainFailure;
  tasks.run([&]() -> asio::awaitable<void> {
    try {
      co_await connection->login("user", "secret");
    } catch (...) {
      loginFailure = std::current_exception();
    }
    try {
      co_await connection->authenticatePlain("user", "secret");
    } catch (...) {
      plainFailure = std::current_exception();
    }
    co_await connection->disconnect();
  }());
  EXPECT_TRUE(loginFailure);
  EXPECT_TRUE(plainFailure);
  const std::string received = server.received();
  EXPECT_EQ(received.find("secret"), std::string::npos) << received;
  EXPECT_EQ(received.find("LOGIN"), std::string::npos) << received;
  EXPECT_EQ(received.find("AUTHENTICATE"), std::string::npos) << received;
  // A PLAIN exchange sends the password in base64, which the search for "secret" would miss. The
  // explicit length, 1 + 4 + 1 + 6 = 12, is needed because the string starts with a NUL: without
  // it the std::string would be empty, and an empty string is found in any text.
  EXPECT_EQ(received.find(imap::encodeBase64(std::string("\0user\0secret", 12))), std::string::npos) << received;
}

// Accepts STARTTLS and then goes on in clear with `behind`, where the client expects the TLS
// handshake. `separately` chooses between bytes that arrive along with the OK and bytes that come
// after it.
void answerStartTLS(FakeIMAPServer::Session& s, const std::string& behind, bool separately) {
  s.send("* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n");
  const std::string tag = s.readCommand();
  if (separately) {
    s.send(tag + " OK Begin TLS negotiation now\r\n");
    // The pause gives the client time to act on the OK, so that the extra bytes meet a client
    // which may already have begun its handshake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.send(behind);
  } else {
    s.send(tag + " OK Begin TLS negotiation now\r\n" + behind);
  }
  s.stall();
}

INSTANTIATE_TEST_SUITE_P(
    StartTLS, ConnectionStripping,
    ::testing::Values(Stripping{"HiddenStartTLS",
                                [](FakeIMAPServer::Session& s) {
                                  // Offers logins but not STARTTLS. A client that falls back to
                                  // clear text when the offer is absent would be caught here.
                                  s.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN LOGIN] ready\r\n");
                                  s.stall();
                                }},
                      Stripping{"BytesInTheSegmentOfTheAnswer",
                                [](FakeIMAPServer::Session& s) {
                                  answerStartTLS(s, "* CAPABILITY IMAP4rev1 AUTH=PLAIN LOGINDISABLED\r\n", false);
                                }},
                      Stripping{"BytesAfterTheAnswer",
                                [](FakeIMAPServer::Session& s) {
                                  answerStartTLS(s, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] plain again\r\n", true);
                                }}),
    [](const ::testing::TestParamInfo<Stripping>& info) { return std::string(info.param.label); });

// ---- a session that ends while it is being set up ----------------------------------------------

struct EndedGreeting {
  const char* label;
  MailTransportSecurity security;
  // What the server sends in one go before it stalls. It ends in "* BYE x", and the "x" turns up
  // again in the expected error text.
  const char* greeting;
};

class GreetingWithBye : public ::testing::TestWithParam<EndedGreeting> {};

// A BYE with the greeting used to make connect recycle the channel it was setting up and dial
// again from inside itself, without end (about 9,500 connections in 5 s). One connect is one
// connection: it fails, and whoever retries does so with its own backoff.
TEST_P(GreetingWithBye, ConnectFailsAfterOneConnection) {
  const EndedGreeting& g = GetParam();
  FakeIMAPServer server([&](FakeIMAPServer::Session& s) {
    s.send(g.greeting);
    // The server keeps its side open, so the error has to come from the BYE. A client that
    // overlooked it would run into the greeting timeout and report a different kind.
    s.stall();
  });
  net::EventLoopGroup group{1};
  TaskThread tasks;
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.transportSecurity = g.security;
  settings.greetingTimeoutSeconds = 2;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  // The 30 seconds bound the whole run, well above the greeting timeout of 2, so a connect() that
  // does not end fails the test instead of hanging it.
  const auto error = failureOf([&] { tasks.run(connection->connect(), std::chrono::seconds(30)); });
  EXPECT_EQ(imapErrorKind(error), IMAPError::Kind::connectionFailed) << errorDescription(error);
  EXPECT_EQ(errorDescription(error), "Connection failed: Server terminated connection: x");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_FALSE(connection->currentChannel());
  EXPECT_FALSE(connection->commandQueue().isOwned());
  // A second connect is a second attempt: one more connection, the same failure.
  EXPECT_TRUE(failureOf([&] { tasks.run(connection->connect(), std::chrono::seconds(30)); }));
  EXPECT_EQ(server.connections(), 2);
}

// The three greetings let the BYE meet connect() in different states: with the capabilities still
// to be asked for, with STARTTLS still to be sent, and with nothing left to set up.
INSTANTIATE_TEST_SUITE_P(
    Greetings, GreetingWithBye,
    ::testing::Values(EndedGreeting{"WithoutCapabilities", MailTransportSecurity::plainText,
                                    "* OK ready\r\n* BYE x\r\n"},
                      EndedGreeting{"InClearBeforeStartTLS", MailTransportSecurity::startTLS,
                                    "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n* BYE x\r\n"},
                      EndedGreeting{"WithCapabilities", MailTransportSecurity::plainText,
                                    "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n* BYE x\r\n"}),
    [](const ::testing::TestParamInfo<EndedGreeting>& info) { return std::string(info.param.label); });

// ---- a body larger than the default limit ------------------------------------------------------

// A connection made with the default limits refuses a 256 MiB body announced in answer to a
// raw-message fetch at its announcement: the server gets rid of far less than the limit before
// the client hangs up, and the caller sees the limit error.
TEST(ConnectionBodyLimit, TheDefaultRefusesA256MiBRawMessage) {
  // `delivered` is stored before `flooded` is set, so once the test sees the flag the byte count
  // is final.
  std::atomic<std::size_t> delivered{0};
  std::atomic<bool> flooded{false};
  FakeIMAPServer server([&](FakeIMAPServer::Session& s) {
    s.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n");
    std::string tag = s.readCommand();
    s.send(tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n");
    tag = s.readCommand();  // UID FETCH 5 (BODY.PEEK[])
    // 268435456 is 256 × 1024 × 1024. The line announces the literal, and flood() then tries to
    // send that many bytes.
    s.send("* 1 FETCH (UID 5 BODY[] {268435456}\r\n");
    delivered = s.flood(268435456);
    flooded = true;
  });
  net::EventLoopGroup group{1};
  TaskThread tasks;
  IMAPConnection::Configuration settings;  // the limits left as they come
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.transportSecurity = MailTransportSecurity::plainText;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  tasks.run(connection->authenticatePlain("user", "secret"));
  FetchRawMessageCommand<UID> fetch;
  fetch.identifier = UID(5);
  const auto error = failureOf([&] { (void)tasks.run(connection->executeCommand(fetch)); });
  // Two classes can recognise a limit error, and the test accepts either, as it does not matter to
  // the caller which of them refused.
  EXPECT_TRUE(IMAPConnection::isParserLimitError(error) || IMAPResponseLimitGuard::isParserLimitError(error))
      << errorDescription(error);
  // The announced size in the text ties the error to this literal and not to some other limit.
  EXPECT_NE(errorDescription(error).find("268435456"), std::string::npos) << errorDescription(error);
  EXPECT_FALSE(connection->currentChannel());
  tasks.run(connection->disconnect());
  // The client has hung up by now, but the server thread may still be on its way out of flood();
  // this waits up to 3000 × 10 ms = 30 s for it.
  for (int i = 0; i < 3000 && !flooded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(flooded);
  // 64 MiB is a quarter of the announced body. The bound is not zero because socket buffers take
  // in some bytes before the server notices that the client has gone.
  EXPECT_LT(delivered.load(), std::size_t{64} * 1024 * 1024);
}

// ---- writes the server never reads, and floods of events -----------------------------------------

IMAPConnection::Configuration plainSettings(int port) {
  IMAPConnection::Configuration settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.transportSecurity = MailTransportSecurity::plainText;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  return settings;
}

// Takes exactly one command, the AUTHENTICATE with its initial response, and returns with the
// session ready for the caller's next readCommand().
void greetAndAuthenticate(FakeIMAPServer::Session& s) {
  s.send("* OK [CAPABILITY IMAP4rev1 IDLE LITERAL+ AUTH=PLAIN SASL-IR] ready\r\n");
  const std::string tag = s.readCommand();
  s.send(tag + " OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] logged in\r\n");
}

// The server takes an APPEND's 16 MiB literal (LITERAL+) by answering OK at once and then reads no
// more, so nothing written behind it can leave. Starting IDLE and the SASL exchange used to wait
// for their write for ever, holding the connection and the NOOP queued behind it; now the write
// has a time limit, the connection is dropped and the NOOP runs on a new one.
struct StuckWrite {
  const char* label;
  std::function<asio::awaitable<void>(IMAPConnection&)> operation;
};

class ConnectionWrites : public ::testing::TestWithParam<StuckWrite> {};

TEST_P(ConnectionWrites, AWriteTheServerNeverReadsGivesUpAndTheNoopBehindItRuns) {
  // Keeps the server from closing the stuck connection before the operation has ended; otherwise
  // the client could see a lost connection in place of its own write timeout.
  std::atomic<bool> released{false};
  std::atomic<int> noops{0};
  FakeIMAPServer server([&](FakeIMAPServer::Session& s) {
    s.send("* OK [CAPABILITY IMAP4rev1 IDLE LITERAL+ AUTH=PLAIN SASL-IR] ready\r\n");
    std::string line;
    for (std::string tag = s.readCommand(&line); !s.closed(); tag = s.readCommand(&line)) {
      if (line.find(" APPEND ") != std::string::npos) {
        // With LITERAL+ the client sends the literal without waiting for permission, so this OK
        // completes the APPEND while much of the message is still waiting to be written.
        s.send(tag + " OK [APPENDUID 1 1] done\r\n");
        for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;  // never read the literal
      }
      if (line.find(" NOOP") != std::string::npos) ++noops;
      // Repeats the login capabilities in every answer, so that the second authenticatePlain()
      // finds what it needs, on the old connection as well as on a new one.
      s.send(tag + " OK [CAPABILITY IMAP4rev1 IDLE LITERAL+ AUTH=PLAIN SASL-IR] done\r\n");
    }
  });
  auto settings = plainSettings(server.port());
  settings.writeTimeoutSeconds = 1;
  settings.authenticationTimeoutSeconds = 1;
  net::EventLoopGroup group{1};
  TaskThread tasks;
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  tasks.run(connection->authenticatePlain("user", "secret"));
  AppendCommand append;
  append.mailboxName = "INBOX";
  append.message = "Subject: big\r\n\r\n";
  // 998 characters plus CRLF make 1000 bytes a line, and the loop stops at 16,778,016 bytes. The
  // message has to be larger than what the socket buffers can hold, or the write behind it would
  // still get out.
  const std::string line(998, 'a');
  while (append.message.size() < 16 * 1024 * 1024) append.message += line + "\r\n";
  (void)tasks.run(connection->executeCommand(append), std::chrono::seconds(30));

  const auto stuck = failureOf([&] { tasks.run(GetParam().operation(*connection), std::chrono::seconds(30)); });
  // Set after the operation has failed and before the NOOP, so the first session can end while the
  // second serves the command.
  released = true;
  EXPECT_EQ(imapErrorKind(stuck), IMAPError::Kind::timeout) << errorDescription(stuck);
  EXPECT_FALSE(connection->hasIdleHandler());
  const auto events = tasks.run(connection->executeCommand(NoopCommand{}), std::chrono::seconds(30));
  EXPECT_TRUE(events.empty());
  // Exactly one NOOP on exactly two connections: the command was neither lost with the old
  // connection nor sent twice.
  EXPECT_EQ(noops, 1);
  EXPECT_EQ(server.connections(), 2);
  tasks.run(connection->disconnect());
}

INSTANTIATE_TEST_SUITE_P(
    IdleAndSASL, ConnectionWrites,
    ::testing::Values(StuckWrite{"Idle", [](IMAPConnection& c) -> asio::awaitable<void> { (void)co_await c.idle(); }},
                      StuckWrite{"Authenticate",
                                 [](IMAPConnection& c) -> asio::awaitable<void> {
                                   co_await c.authenticatePlain("user", "secret");
                                 }}),
    [](const ::testing::TestParamInfo<StuckWrite>& info) { return std::string(info.param.label); });

// The length is known beforehand, so one reservation avoids regrowing a text of up to 2.4 MB (12
// bytes × 200,000). `count` must not be negative, as the cast would turn it into a huge size.
std::string repeated(const std::string& line, int count) {
  std::string text;
  text.reserve(line.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

// NOOP collected every event: 20,000 repeated counts are one event, and a flood of expunges past
// the cap ends the command with its own error and closes the connection.
TEST(ConnectionEvents, NoopMergesRepeatedCountsAndCapsTheRest) {
  // One more than the cap, the smallest flood that has to fail.
  const int over = static_cast<int>(maximumCollectedServerEvents) + 1;
  FakeIMAPServer server([&](FakeIMAPServer::Session& s) {
    greetAndAuthenticate(s);
    std::string tag = s.readCommand();
    // Merging works on neighbours and keeps the latest value: the 20,000 sevens become one event
    // and RECENT 2 gives way to 3, but EXISTS 9 stays separate from the 7 because RECENT lies
    // between them. That leaves 7, 3, 9.
    s.send(repeated("* 7 EXISTS\r\n", 20000) + "* 2 RECENT\r\n* 3 RECENT\r\n* 9 EXISTS\r\n" + tag + " OK done\r\n");
    tag = s.readCommand();
    // Equal EXPUNGE lines are not duplicates: each removes a message and renumbers those after it,
    // so "1" means a different message every time. They cannot be merged and count in full towards
    // the cap.
    s.send(repeated("* 1 EXPUNGE\r\n", over) + tag + " OK done\r\n");
    s.stall();
  });
  net::EventLoopGroup group{1};
  TaskThread tasks;
  auto connection = std::make_shared<IMAPConnection>(group, plainSettings(server.port()));
  tasks.run(connection->authenticatePlain("user", "secret"));
  const auto counts = tasks.run(connection->executeCommand(NoopCommand{}), std::chrono::seconds(30));
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0].get<IMAPServerEvent::Exists>()->count, 7);
  EXPECT_EQ(counts[1].get<IMAPServerEvent::Recent>()->count, 3);
  EXPECT_EQ(counts[2].get<IMAPServerEvent::Exists>()->count, 9);

  // A hundred thousand lines take a while in a sanitizer build on a busy machine.
  const auto flood =
      failureOf([&] { (void)tasks.run(connection->executeCommand(NoopCommand{}), std::chrono::seconds(30)); });
  EXPECT_EQ(imapErrorKind(flood), IMAPError::Kind::connectionFailed);
  EXPECT_EQ(errorDescription(flood), "Connection failed: The server sent more than " +
                                         std::to_string(maximumCollectedServerEvents) + " mailbox events during NOOP");
  EXPECT_FALSE(connection->currentChannel());
  tasks.run(connection->disconnect());
}

// IDLE handed every event to a stream that buffers what its consumer has not taken yet: for a
// consumer that has fallen behind, repeated counts take one place, and past the cap the stream
// ends with an error instead of growing.
TEST(ConnectionEvents, AnIdleStreamNobodyReadsHoldsOneCountAndAtMostTheCap) {
  struct Flood {
    std::string line;
    int count;
  };
  const Flood floods[] = {{"* 7 EXISTS\r\n", 200000},
                          {"* 1 EXPUNGE\r\n", static_cast<int>(maximumCollectedServerEvents) + 10}};
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.line);
    FakeIMAPServer server([&](FakeIMAPServer::Session& s) {
      greetAndAuthenticate(s);
      s.readCommand();  // IDLE
      // The BYE behind the flood serves as a marker: whether the consumer gets to see it tells if
      // the stream was still accepting events at the end.
      s.send("+ idling\r\n" + repeated(flood.line, flood.count) + "* BYE going away\r\n");
      s.drop();
    });
    net::EventLoopGroup group{1};
    TaskThread tasks;
    auto connection = std::make_shared<IMAPConnection>(group, plainSettings(server.port()));
    tasks.run(connection->authenticatePlain("user", "secret"));
    // Declared outside the coroutine that fills it, so the stream outlives the IDLE call and can
    // be drained later by a second coroutine.
    std::optional<net::EventStream<IMAPServerEvent>> stream;
    tasks.run([&]() -> asio::awaitable<void> { stream.emplace(co_await connection->idle()); }());
    auto& events = *stream;
    // Nothing is taken until the server has sent everything and gone.
    for (int i = 0; i < 3000 && connection->isChannelActive(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(connection->isChannelActive());
    std::size_t taken = 0;
    bool sawBye = false;
    const auto ended = failureOf([&] {
      tasks.run([&]() -> asio::awaitable<void> {
        for (;;) {
          // An empty result is the regular end of the stream. An end with an error is thrown from
          // here and reaches failureOf() through run().
          auto event = co_await net::nextEvent(events);
          if (!event) break;
          ++taken;
          sawBye = sawBye || event->get<IMAPServerEvent::Bye>();
        }
      }());
    });
    // The count tells the two floods apart: 200,000 belongs to the mergeable EXISTS lines, and the
    // other entry is the EXPUNGE flood that passes the cap by 10.
    if (flood.count == 200000) {
      EXPECT_EQ(ended, nullptr) << errorDescription(ended);
      EXPECT_EQ(taken, 2u);  // one count, then the BYE
      EXPECT_TRUE(sawBye);
    } else {
      EXPECT_EQ(imapErrorKind(ended), IMAPError::Kind::connectionFailed) << errorDescription(ended);
      EXPECT_LE(taken, maximumCollectedServerEvents + 1);
      // The stream had already ended with its error when the BYE arrived, so the BYE has no place
      // in it.
      EXPECT_FALSE(sawBye);
    }
    tasks.run(connection->disconnect());
  }
}

}  // namespace
}  // namespace tarnwick::testing
