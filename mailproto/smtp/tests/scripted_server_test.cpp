// The SMTP client against a scripted peer: replies at every phase, stalls, drops, STARTTLS
// injection, authentication rules and the wire log.
#include "mailproto/smtp/tests/scripted_server.hpp"
#include "mailproto/mime/base64.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/smtp/submission_content.hpp"

namespace tarnwick::testing {
namespace {

using Phase = SMTPSendError::Phase;
using Acceptance = SMTPSendError::Acceptance;
using Disposition = SMTPSendError::RetryDisposition;
using Stage = SMTPSendError::TimeoutStage;

// The third line starts with a dot, so a transcript shows the stuffing. The message has 35 octets,
// which is the size declared for it; the doubled dot and the end-of-data line in kStuffed are not
// counted.
const std::string kMessage = "Subject: hi\r\n\r\n.leading dot\r\nbody\r\n";
const std::string kStuffed = "Subject: hi\r\n\r\n..leading dot\r\nbody\r\n.\r\n";
// The fixture's server announces SIZE, so every message's size goes with MAIL FROM (RFC 1870).
const std::string kMailFrom =
    "MAIL FROM:<a@example.com> BODY=8BITMIME SIZE=" + std::to_string(submissionSize(kMessage));

// Makes addresses without display names and keeps their order, which is the order the tests expect
// the RCPT TO commands in.
std::vector<EmailAddress> to(std::initializer_list<const char*> addresses) {
  std::vector<EmailAddress> out;
  for (auto a : addresses) out.emplace_back(std::nullopt, a);
  return out;
}

using SMTPScriptedConnect = ScriptedSMTPTest;

// Covers a refused greeting and a missing one. In the first description 554 appears twice, because
// the message of a reply keeps the whole line, code included.
TEST_F(SMTPScriptedConnect, GreetingRejectedOrNeverSent) {
  make();
  auto rejected = start(server->connect());
  peer.accept();
  peer.send("554 go away\r\n");
  EXPECT_EQ(errorOf<SMTPError>(rejected).description(), "SMTP connection failed: SMTP error: 554 554 go away");

  // Marks where the second attempt begins in the log. From there on no incoming record may appear,
  // since the peer sends nothing; this shows that the timeout is not logged as if it were a server
  // reply.
  const auto recordsBefore = log->lines().size();
  auto silent = start(server->connect());
  peer.accept();
  advanceUntilDone(silent, 5);
  EXPECT_EQ(errorOf<SMTPError>(silent).description(), "SMTP connection failed: Response timeout");
  const auto records = log->lines();
  for (std::size_t i = recordsBefore; i < records.size(); ++i) EXPECT_EQ(records[i].find("SMTP_IN"), std::string::npos);
}

// Both TLS modes must refuse the noVerification policy. The peer does not accept or answer
// anything here, so the error cannot be the outcome of a handshake.
TEST_F(SMTPScriptedConnect, CertificateVerificationCannotBeSwitchedOff) {
  for (auto security : {MailTransportSecurity::startTLS, MailTransportSecurity::implicitTLS}) {
    // Built directly, because make fixes the policy to fullVerification.
    SMTPServer unchecked("127.0.0.1", peer.port(), security, MailCertificateVerificationPolicy::noVerification,
                         MailTLSMinimumVersion::tlsv12, 1, SMTPSubmissionTimeouts::standard());
    auto done = asio::co_spawn(unchecked.executor(), unchecked.connect(), asio::use_future);
    EXPECT_EQ(errorOf<SMTPError>(done).description(),
              "SMTP TLS failed: Certificate verification cannot be switched off");
    EXPECT_FALSE(unchecked.isConnected());
  }
}

// The server offers AUTH but no STARTTLS, and the caller asked for STARTTLS. The client must close
// without sending anything more, and the capabilities it learned in plain text must not outlive
// the connection.
TEST_F(SMTPScriptedConnect, StartTLSRequiredButNotAdvertisedClosesAndClears) {
  make(MailTransportSecurity::startTLS);
  auto done = start(server->connect());
  peer.accept();
  peer.send("220 fake\r\n");
  expectLine("EHLO [127.0.0.1]");
  peer.send("250-fake\r\n250 AUTH PLAIN\r\n");
  EXPECT_EQ(errorOf<SMTPError>(done).description(), "SMTP TLS failed: STARTTLS required but not advertised by server");
  EXPECT_TRUE(peer.waitForClose());
  EXPECT_FALSE(server->isConnected());
  EXPECT_TRUE(server->capabilities().empty());
  EXPECT_FALSE(server->isTLSEnabled());
}

// The client asks for STARTTLS and gets its 220 with more lines behind it. The bytes after the 220
// arrived in plain text, so connecting must fail before TLS starts; left in the buffer, they could
// pass for the answer to the next EHLO.
TEST_F(SMTPScriptedConnect, BytesAfterTheSTARTTLSReplyAreRefusedBeforeAnyHandshake) {
  make(MailTransportSecurity::startTLS);
  auto done = start(server->connect());
  peer.accept();
  peer.send("220 fake\r\n");
  expectLine("EHLO [127.0.0.1]");
  peer.send("250-fake\r\n250 STARTTLS\r\n");
  expectLine("STARTTLS");
  // An attacker on the path appends a reply that would be read as if it came over TLS.
  peer.send("220 go ahead\r\n250-fake\r\n250 AUTH PLAIN\r\n");
  const auto error = errorOf<SMTPError>(done);
  EXPECT_EQ(error.kind(), SMTPError::Kind::tlsFailed);
  // Searches for the sentence instead of comparing the whole text, so wording around it does not
  // matter.
  EXPECT_NE(error.text().find("Server sent data after accepting STARTTLS"), std::string::npos) << error.text();
  EXPECT_TRUE(peer.waitForClose());
  EXPECT_FALSE(server->isConnected());
}

// After a 454 the plain connection would still work, but the client has to give it up, because the
// caller required TLS. The description names the TLS failure twice: the upgrade error wraps the
// description of the error that caused it.
TEST_F(SMTPScriptedConnect, RefusedSTARTTLSNeverFallsBackToPlainText) {
  make(MailTransportSecurity::startTLS);
  auto done = start(server->connect());
  peer.accept();
  peer.send("220 fake\r\n");
  expectLine("EHLO [127.0.0.1]");
  peer.send("250-fake\r\n250 STARTTLS\r\n");
  expectLine("STARTTLS");
  peer.send("454 TLS not available\r\n");
  EXPECT_EQ(errorOf<SMTPError>(done).description(),
            "SMTP TLS failed: STARTTLS upgrade failed: SMTP TLS failed: STARTTLS failed: 454 TLS not available");
  EXPECT_TRUE(log->contains("STARTTLS failed for 127.0.0.1:"));
  EXPECT_FALSE(server->isConnected());
}

// Disconnecting without a connection succeeds and leaves a log record. With a connection, QUIT is
// sent and its missing reply is logged as non-fatal; the channel is closed all the same, so
// done.get() must not throw.
TEST_F(SMTPScriptedConnect, DisconnectSendsQuitAndToleratesItsTimeout) {
  make();
  auto never = start(server->disconnect());
  never.get();
  EXPECT_TRUE(log->contains("Attempted to disconnect when channel was already nil"));

  connect();
  auto done = start(server->disconnect());
  expectLine("QUIT");
  advanceUntilDone(done, 10);
  done.get();
  EXPECT_TRUE(log->contains("QUIT command failed (non-fatal): SMTP connection failed: Response timeout"));
  EXPECT_TRUE(peer.waitForClose());
  EXPECT_FALSE(server->isConnected());
}

TEST_F(SMTPScriptedConnect, CapabilitiesGiveSizeAnd8BitMIME) {
  make();
  connect("250-fake\r\n250-8bitmime\r\n250-SIZE 0\r\n250-SIZE abc\r\n250 SIZE 1000\r\n");
  EXPECT_FALSE(server->supports8BitMIME());
  // Neither "SIZE 0" nor "SIZE abc" sets a limit, so the value comes from the line with 1000.
  EXPECT_EQ(server->maximumMessageSizeOctets(), 1000);
  auto refreshed = start(server->fetchCapabilities());
  expectLine("EHLO [127.0.0.1]");
  peer.send("250-fake\r\n250 8BITMIME\r\n");
  // The first line of the reply names the server and is not listed as a capability. A new EHLO
  // replaces the earlier set instead of adding to it, which is why the size limit is gone
  // afterwards.
  EXPECT_EQ(refreshed.get(), std::vector<std::string>{"8BITMIME"});
  EXPECT_TRUE(server->supports8BitMIME());
  EXPECT_EQ(server->maximumMessageSizeOctets(), std::nullopt);
}

using SMTPScriptedAuth = ScriptedSMTPTest;

// With automatic security the connection stays in plain text on this port, but the caller did not
// ask for that. The login must therefore fail although the server offers both mechanisms. With
// plainText, as in the next test, the same offer is used.
TEST_F(SMTPScriptedAuth, CredentialsAreNeverSentWithoutEncryptionUnlessPlainTextWasChosen) {
  make(MailTransportSecurity::automatic);  // port not 465/587: no TLS
  connect("250-fake\r\n250 AUTH PLAIN LOGIN\r\n");
  auto refused = start(server->login("alice", "secret"));
  EXPECT_NE(errorOf<SMTPError>(refused).text().find("Refusing to send credentials over an unencrypted connection"),
            std::string::npos);
  auto quit = start(server->disconnect());
  expectLine("QUIT");  // nothing was written before it
  peer.send("221 bye\r\n");
  quit.get();
}

// Login tries PLAIN first and turns to LOGIN when the server refuses it. LOGIN sends the user name
// and then the password, each as a line of its own after a 334.
TEST_F(SMTPScriptedAuth, PlainRefusedThenLoginAnswersTwoChallengesAndTheLogRedactsBoth) {
  make(MailTransportSecurity::plainText);
  connect("250-fake\r\n250 AUTH PLAIN LOGIN\r\n");
  auto done = start(server->login("alice", "s3cret-pw"));
  // The length is given because the text begins with a NUL, which would otherwise end it at once:
  // 1 + 5 + 1 + 9 = 16 bytes for NUL, name, NUL and password.
  expectLine("AUTH PLAIN " + base64Encode(std::string("\0alice\0s3cret-pw", 16)));
  peer.send("535 5.7.8 no\r\n");
  expectLine("AUTH LOGIN");
  peer.send("334 VXNlcm5hbWU6\r\n");
  expectLine(base64Encode("alice"));
  peer.send("334 UGFzc3dvcmQ6\r\n");
  expectLine(base64Encode("s3cret-pw"));
  peer.send("235 ok\r\n");
  done.get();
  // The two LOGIN answers are bare base64 without an AUTH verb, so these checks would catch an
  // answer that was logged like an ordinary command.
  for (const auto& l : log->lines()) {
    EXPECT_EQ(l.find(base64Encode("s3cret-pw")), std::string::npos) << l;
    EXPECT_EQ(l.find(base64Encode("alice")), std::string::npos) << l;
    EXPECT_EQ(l.find("AHNlY3JldC1wdw"), std::string::npos) << l;
  }
  EXPECT_TRUE(log->contains("AUTH [credentials redacted]"));

  // Logs in again on the same connection. When both mechanisms are refused, the error lists both
  // replies in the order they were tried, so neither reason is lost.
  auto both = start(server->login("alice", "wrong"));
  line();
  peer.send("535 bad plain\r\n");
  expectLine("AUTH LOGIN");
  peer.send("535 bad login\r\n");
  EXPECT_EQ(errorOf<SMTPError>(both).description(),
            "SMTP authentication failed: PLAIN: 535 bad plain; LOGIN: 535 bad login");
}

// The missing mechanism and the empty user name are both caught locally: the next line the peer
// reads is the EHLO of the refresh. After that reply the same XOAUTH2 call is let through, so the
// decision rests on the latest capabilities.
TEST_F(SMTPScriptedAuth, XOAUTH2OnlyWhenAdvertisedAndItsRefusalVerbatim) {
  make(MailTransportSecurity::plainText);
  connect("250-fake\r\n250 AUTH PLAIN\r\n");
  auto missing = start(server->authenticateXOAUTH2("a@example.com", "tok"));
  EXPECT_EQ(errorOf<SMTPError>(missing).text(), "Server does not support XOAUTH2 authentication");
  auto none = start(server->login("", "x"));
  EXPECT_EQ(errorOf<SMTPError>(none).text(), "Username cannot be empty");

  auto caps = start(server->fetchCapabilities());
  expectLine("EHLO [127.0.0.1]");
  peer.send("250-fake\r\n250 AUTH XOAUTH2\r\n");
  caps.get();
  auto refused = start(server->authenticateXOAUTH2("a@example.com", "tok"));
  // A search from the end limited to position 0 is a prefix test; the encoded token after it is
  // not compared.
  EXPECT_EQ(line().rfind("AUTH XOAUTH2 ", 0), 0u);
  peer.send("535 5.7.8 token expired\r\n");
  EXPECT_EQ(errorOf<SMTPError>(refused).text(), "535 5.7.8 token expired");
}

TEST_F(SMTPScriptedAuth, ACommandWhoseWriteNeverEndsTimesOutClosesAndLetsTheNextOperationRun) {
  make(MailTransportSecurity::plainText);
  connect("250-fake\r\n250 AUTH PLAIN\r\n");
  // A 16 MiB password makes an AUTH line far larger than the socket buffers of both ends, and the
  // peer reads none of it: the write never completes.
  auto stalled = start(server->login("user", std::string(16 << 20, 'p')));
  // Queues behind the login, which holds the operation gate. It has to run once the login has
  // failed, and it then finds the connection closed.
  auto queued = start(server->reset());
  peer.receiveAny();  // the AUTH line has begun
  advanceUntilDone(stalled, 30);
  // This limit is in real time, unlike the manual clock above: a client that hangs fails here
  // instead of blocking the test in get.
  ASSERT_EQ(stalled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(errorOf<SMTPError>(stalled).description(), "SMTP connection failed: Write timeout");
  // Half a command is on the wire, so the connection is closed rather than reused.
  EXPECT_TRUE(peer.waitForClose());
  EXPECT_FALSE(server->isConnected());
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(errorOf<SMTPError>(queued).text(), "Not connected to SMTP server. Call connect() first.");
}

using SMTPScriptedSend = ScriptedSMTPTest;

TEST_F(SMTPScriptedSend, EnvelopeOfAllRecipientsThenStuffedContentWithOneLineEnd) {
  make();
  connect();
  // The apostrophe in the sender and the punycode domain in the last recipient must pass the
  // address check and reach the wire unchanged.
  Email email(EmailAddress(std::nullopt, "o'brien@example.com"), to({"to@example.com"}), to({"cc@example.com"}),
              to({"bcc@xn--p1ai"}), "Subject line", "secret body text");
  auto done = start(server->sendEmail(email));
  const std::string mailFrom = line();
  const std::string prefix = "MAIL FROM:<o'brien@example.com> BODY=8BITMIME SIZE=";
  // Must stop the test on a mismatch, because the size is cut out of this line next and a
  // different line could make that throw.
  ASSERT_EQ(mailFrom.rfind(prefix, 0), 0u) << mailFrom;
  const auto size = std::stoul(mailFrom.substr(prefix.size()));
  peer.send("250 ok\r\n");
  // The recipients of all three lists become RCPT TO commands in the order to, cc, bcc.
  for (const char* r : {"to@example.com", "cc@example.com", "bcc@xn--p1ai"}) {
    expectLine(std::string("RCPT TO:<") + r + ">");
    peer.send("250 ok\r\n");
  }
  expectLine("DATA");
  peer.send("354 go\r\n");
  // The declared size is compared with what arrives: the message plus 5 bytes for CR LF, the dot
  // and CR LF. The sum holds because no line of this message starts with a dot; stuffing would add
  // a byte that SIZE does not count.
  const std::string received = peer.receiveUntil("\r\n.\r\n");
  // The built text ends without a line end: CR LF, "." and CR LF follow it.
  EXPECT_EQ(received.size(), size + 5) << received;
  EXPECT_TRUE(received.ends_with("\r\nsecret body text\r\n.\r\n")) << received;
  peer.send("250 2.0.0 queued\r\n");
  EXPECT_EQ(done.get().response, (SMTPResponse{250, "250 2.0.0 queued"}));
  // The wire log runs at trace level in this fixture, so the missing text shows that content is
  // kept out of the log, not that logging was off.
  EXPECT_FALSE(log->contains("secret body text"));

  // The next transaction starts with MAIL FROM, no RSET.
  auto raw = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
  expectLine(kMailFrom);
  peer.send("250 ok\r\n");
  expectLine("RCPT TO:<b@example.com>");
  peer.send("250 ok\r\n");
  expectLine("DATA");
  peer.send("354 go\r\n");
  EXPECT_EQ(peer.receiveUntil("\r\n.\r\n"), kStuffed);
  peer.send("250 ok\r\n");
  raw.get();
}

// Four calls that must fail before MAIL FROM. The peer gets no command to answer until the QUIT,
// which shows that nothing was written for them.
TEST_F(SMTPScriptedSend, ChecksBeforeTheTransactionSendNothing) {
  make();
  // This server announces a limit of 100 and no 8BITMIME, so both checks have something to fail
  // on.
  connect("250-fake\r\n250 SIZE 100\r\n");
  auto eightBit = start(server->sendRawMessage("caf\xc3\xa9", "a@example.com", to({"b@example.com"})));
  EXPECT_EQ(errorOf<SMTPError>(eightBit).text(), "Message contains 8-bit content but server does not support 8BITMIME");
  // One bad address refuses the whole call, even though a good one comes before it.
  auto badRecipient = start(server->sendRawMessage("x", "a@example.com", to({"b@example.com", "bad address@x.org"})));
  EXPECT_EQ(errorOf<SMTPError>(badRecipient).text(), "Invalid recipient address: bad address@x.org");
  auto noRecipient = start(server->sendRawMessage("x", "a@example.com", {}));
  EXPECT_EQ(errorOf<SMTPError>(noRecipient).text(), "At least one recipient is required");
  // The body alone has 200 octets, twice the limit, so the outcome does not depend on the size of
  // the headers.
  Email large(EmailAddress(std::nullopt, "a@example.com"), to({"b@example.com"}), {}, {}, "s", std::string(200, 'x'));
  auto tooLarge = start(server->sendEmail(large));
  EXPECT_EQ(errorOf<SMTPError>(tooLarge).kind(), SMTPError::Kind::messageTooLarge);
  auto quit = start(server->disconnect());
  expectLine("QUIT");
  peer.send("221 bye\r\n");
  quit.get();
}

// Every rejection before the end of the data: what the caller learns and what follows on the wire.
TEST_F(SMTPScriptedSend, RejectionsAtEachPhase) {
  struct Case {
    const char* name;
    int rejectAt;  // 0 MAIL FROM, 1 first RCPT, 2 second RCPT, 3 DATA
    const char* reply;
    Phase phase;
    Disposition disposition;
    // True for 421, with which the server announces that it is closing the channel; the client
    // then closes too and sends no RSET. After the other replies the connection stays in use.
    bool closes;
  };
  const std::vector<Case> cases = {
      {"MAIL FROM 550", 0, "550 sender refused", Phase::mailFrom, Disposition::permanent, false},
      {"MAIL FROM 451", 0, "451 try later", Phase::mailFrom, Disposition::retryable, false},
      {"second RCPT 550", 2, "550 no such user", Phase::rcptTo, Disposition::permanent, false},
      {"first RCPT 421", 1, "421 closing", Phase::rcptTo, Disposition::retryable, true},
      {"DATA 250", 3, "250 what", Phase::data, Disposition::retryable, false},
      {"DATA 554", 3, "554 no", Phase::data, Disposition::permanent, false},
  };
  make();
  // The cases share one server, and a case reconnects just when the one before it closed the
  // connection. A transaction that was not properly reset would therefore disturb the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!server->isConnected()) connect();
    auto done = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com", "c@example.com"})));
    const std::vector<std::string> commands = {kMailFrom, "RCPT TO:<b@example.com>", "RCPT TO:<c@example.com>", "DATA"};
    // Answers the commands ahead of the rejected one. With rejectAt 2, MAIL FROM and the first
    // RCPT TO get a 250, and the second RCPT TO gets the reply under test.
    for (int step = 0; step < c.rejectAt; ++step) {
      expectLine(commands[step]);
      peer.send(step == 3 ? "354 go\r\n" : "250 ok\r\n");
    }
    expectLine(commands[c.rejectAt]);
    peer.send(std::string(c.reply) + "\r\n");
    if (!c.closes) {
      // The clean-up runs inside the failed operation, before the caller hears of the failure.
      expectLine("RSET");
      peer.send("250 reset\r\n");
    }
    const auto error = errorOf<SMTPSendError>(done);
    EXPECT_EQ(error.phase, c.phase);
    EXPECT_EQ(error.acceptance, Acceptance::notAccepted);
    EXPECT_EQ(error.retryDisposition(), c.disposition);
    ASSERT_TRUE(error.response());
    EXPECT_EQ(error.response()->message, c.reply);
    // The error names the recipient that was refused: the first address for rejectAt 1, the second
    // for rejectAt 2.
    if (c.phase == Phase::rcptTo) {
      ASSERT_TRUE(error.rejectedRecipient);
      EXPECT_EQ(error.rejectedRecipient->address, c.rejectAt == 1 ? "b@example.com" : "c@example.com");
    }
    if (c.closes) {
      EXPECT_TRUE(peer.waitForClose());
      EXPECT_FALSE(server->isConnected());
      auto after = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
      EXPECT_EQ(errorOf<SMTPError>(after).text(), "Not connected to SMTP server. Call connect() first.");
    } else {
      // Shows that the connection still works, and that EHLO is the first command after the RSET.
      auto caps = start(server->fetchCapabilities());
      expectLine("EHLO [127.0.0.1]");
      peer.send(kCapabilities);
      caps.get();
      EXPECT_TRUE(server->isConnected());
    }
  }
}

// The final reply decides, and without one the message may already be at the server.
TEST_F(SMTPScriptedSend, OutcomesAfterTheFinalDot) {
  struct Case {
    const char* name;
    const char* reply;  // nullptr: stall; "" : drop the connection
    Acceptance acceptance;
    Disposition disposition;
    // Set for the stall alone, where the wait for the final reply runs out. A dropped connection
    // is just as ambiguous but has no stage.
    std::optional<Stage> stage;
    // A 552 or 451 is a clear answer, and the connection can carry the next message. The client
    // closes after a 421, after a 354 that makes no sense here and after a timeout; in the last
    // case the peer has already gone.
    bool closes;
  };
  const std::vector<Case> cases = {
      {"552", "552 too big", Acceptance::rejectedPermanently, Disposition::permanent, std::nullopt, false},
      {"451", "451 later", Acceptance::rejectedTransiently, Disposition::retryable, std::nullopt, false},
      {"421", "421 bye", Acceptance::rejectedTransiently, Disposition::retryable, std::nullopt, true},
      {"a 3xx", "354 huh", Acceptance::ambiguous, Disposition::unsafeToRetry, std::nullopt, true},
      {"stall", nullptr, Acceptance::ambiguous, Disposition::unsafeToRetry, Stage::contentResponse, true},
      {"dropped", "", Acceptance::ambiguous, Disposition::unsafeToRetry, std::nullopt, true},
  };
  make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!server->isConnected()) connect();
    auto done = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
    // Answers MAIL FROM, RCPT TO and DATA. This also shows that no RSET follows a 552 or 451: on a
    // connection that is kept, one extra command would shift these replies and the content would
    // not match.
    for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
      line();
      peer.send(reply);
    }
    EXPECT_EQ(peer.receiveUntil("\r\n.\r\n"), kStuffed);
    if (!c.reply) {
      advanceUntilDone(done, 600);
    } else if (*c.reply == 0) {
      peer.closeClient();
    } else {
      peer.send(std::string(c.reply) + "\r\n");
    }
    const auto error = errorOf<SMTPSendError>(done);
    EXPECT_EQ(error.phase, Phase::content);
    EXPECT_EQ(error.acceptance, c.acceptance);
    EXPECT_EQ(error.retryDisposition(), c.disposition);
    EXPECT_EQ(error.timeoutStage, c.stage);
    EXPECT_EQ(server->isConnected(), !c.closes);
    // The client's close can be watched unless the peer dropped the connection itself. The "x"
    // replaces the null reply of the stall case, which must not be dereferenced.
    if (c.closes && *(c.reply ? c.reply : "x") != 0) EXPECT_TRUE(peer.waitForClose());
  }
  EXPECT_TRUE(log->contains("(acceptance unknown, retrying may duplicate the message)"));
}

TEST_F(SMTPScriptedSend, TimeoutsAndDropsBeforeTheEndOfData) {
  // The second value is the limit under test. The clock moves on by at most 10.5 seconds below, so
  // none of the other limits, 120 and up, could end the operation.
  make(MailTransportSecurity::plainText, SMTPSubmissionTimeouts(300, 7, 120, 180, 600));
  connect();
  auto stalled = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
  expectLine(kMailFrom);
  peer.send("250 ok\r\n");
  expectLine("RCPT TO:<b@example.com>");
  advanceUntilDone(stalled, 7);
  const auto timeout = errorOf<SMTPSendError>(stalled);
  EXPECT_EQ(timeout.phase, Phase::rcptTo);
  EXPECT_EQ(timeout.reason.kind, SMTPSendError::Reason::Kind::timedOut);
  EXPECT_EQ(timeout.timeoutStage, Stage::commandResponse);
  // A missing reply is no refusal, so no recipient is named although RCPT TO was the command in
  // progress.
  EXPECT_FALSE(timeout.rejectedRecipient);
  EXPECT_EQ(timeout.retryDisposition(), Disposition::retryable);
  EXPECT_TRUE(peer.waitForClose());

  // The same server object connects again after the timeout closed its connection.
  connect();
  auto dropped = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
  expectLine(kMailFrom);
  peer.closeClient();
  const auto lost = errorOf<SMTPSendError>(dropped);
  EXPECT_EQ(lost.phase, Phase::mailFrom);
  EXPECT_EQ(lost.reason.kind, SMTPSendError::Reason::Kind::connectionLost);
  EXPECT_EQ(lost.acceptance, Acceptance::notAccepted);
}

// Separates a stalled upload from a missing final reply. The end of the data goes out with the
// last slice, so a stall before that slice means the server cannot have the complete message and a
// retry cannot duplicate it.
TEST_F(SMTPScriptedSend, AnUploadStalledBeforeItsLastSliceWasNotAccepted) {
  make();
  connect("250-fake.example\r\n250-8BITMIME\r\n250 HELP\r\n");  // no SIZE limit for a message this large
  // 24 MB: far more than the socket buffers of both ends hold, so the upload stalls at a slice
  // well before the one that carries the end of the data while the peer reads nothing.
  const std::string big = "Subject: big\r\n\r\n" + std::string(24 * 1024 * 1024, 'x');
  // The upload comes to 25165843 bytes, which plans() cuts into 384 full slices and a final one of
  // 19 bytes.
  auto done = start(server->sendRawMessage(big, "a@example.com", to({"b@example.com"})));
  for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
    line();
    peer.send(reply);
  }
  peer.receiveAny();                                            // the upload has begun
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the buffers fill
  advanceUntilDone(done, 180);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto error = errorOf<SMTPSendError>(done);
  EXPECT_EQ(error.phase, Phase::content);
  EXPECT_EQ(error.acceptance, Acceptance::notAccepted);
  EXPECT_EQ(error.timeoutStage, Stage::contentUpload);
  EXPECT_EQ(error.retryDisposition(), Disposition::retryable);
  EXPECT_FALSE(server->isConnected());
}

// The peer refuses MAIL FROM and then leaves the RSET unanswered. The caller must still get the
// 550, not the timeout of the clean-up, which goes to the log. The connection is closed because it
// is unknown whether the server has reset its state.
TEST_F(SMTPScriptedSend, FailedRSETClosesButTheCallerGetsTheRejection) {
  make();
  connect();
  auto done = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
  line();
  peer.send("550 no\r\n");
  expectLine("RSET");
  advanceUntilDone(done, 10);
  const auto error = errorOf<SMTPSendError>(done);
  EXPECT_EQ(error.phase, Phase::mailFrom);
  EXPECT_EQ(error.response()->code, 550);
  EXPECT_TRUE(log->contains("RSET after rejected transaction failed: "));
  EXPECT_FALSE(server->isConnected());
}

TEST_F(SMTPScriptedSend, AnOperationCancelledWhileWaitingForTheGateSendsNothing) {
  make();
  connect();
  auto first = start(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
  expectLine(kMailFrom);
  auto waiting = startCancellable(server->reset());
  // The reset starts on the server's thread, so the test polls until it stands in the queue; the
  // count of tries keeps a failure from looping forever.
  for (int i = 0; i < 5000 && server->operationGate().waiterCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(server->operationGate().waiterCount(), 1u);
  cancelOperation();
  // The cancelled operation ends and leaves the queue at once, while the submission still holds
  // the gate.
  EXPECT_TRUE(isCancellation(failureOf(waiting)));
  EXPECT_EQ(server->operationGate().waiterCount(), 0u);
  // The running submission goes on undisturbed, and no RSET is written.
  peer.send("250 ok\r\n");
  expectLine("RCPT TO:<b@example.com>");
  peer.send("250 ok\r\n");
  expectLine("DATA");
  peer.send("354 go\r\n");
  EXPECT_EQ(peer.receiveUntil("\r\n.\r\n"), kStuffed);
  peer.send("250 ok\r\n");
  first.get();
  // The gate is free after the submission: the cancelled waiter was not handed a permit that
  // nobody would release.
  EXPECT_TRUE(server->operationGate().isFree());
}

TEST_F(SMTPScriptedSend, CancellingWhileTheFinalReplyIsAwaitedLeavesItAmbiguous) {
  make();
  connect();
  // Started with the cancellation slot, so that cancelOperation reaches this submission.
  auto done = startCancellable(server->sendRawMessage(kMessage, "a@example.com", to({"b@example.com"})));
  for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
    line();
    peer.send(reply);
  }
  peer.receiveUntil("\r\n.\r\n");
  clock->waitForPendingTimers(1);  // the final reply's timer: the client now waits for the reply
  cancelOperation();
  // The peer has the end of the data, so cancelling cannot take the message back: the reason is
  // cancelled, but acceptance stays open. The connection is closed, since a late reply could
  // otherwise be read as the answer to the next command.
  const auto error = errorOf<SMTPSendError>(done);
  EXPECT_EQ(error.reason.kind, SMTPSendError::Reason::Kind::cancelled);
  EXPECT_EQ(error.acceptance, Acceptance::ambiguous);
  EXPECT_EQ(error.retryDisposition(), Disposition::unsafeToRetry);
  EXPECT_FALSE(server->isConnected());
}

}  // namespace
}  // namespace tarnwick::testing
