// The SMTP client against the loopback submission sink (aiosmtpd): STARTTLS and implicit TLS with
// certificate checks, AUTH PLAIN and LOGIN, and the received bytes compared with those sent.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "mailproto/smtp/smtp_server.hpp"
#include "mailproto/smtp/submission_content.hpp"
#include "testing/peers/peers.hpp"

namespace tarnwick {
namespace {

using kestovar::testing::peers;

// Every connection made here checks the certificate fully and takes nothing below TLS 1.2, so a
// test chooses only the security mode, the port and the trust anchors. Leaving out the last
// argument trusts the CA file of the test peers; passing another CA makes the handshake fail.
std::unique_ptr<SMTPServer> makeServer(MailTransportSecurity security, int port,
                                       std::optional<std::filesystem::path> ca = peers().caFile) {
  SMTPServerEnvironment environment;
  environment.trustAnchorsFile = std::move(ca);
  return std::make_unique<SMTPServer>(peers().host, port, security, MailCertificateVerificationPolicy::fullVerification,
                                      MailTLSMinimumVersion::tlsv12, 1, SMTPSubmissionTimeouts::standard(),
                                      SMTPServer::defaultClientIdentity, environment);
}

// Runs one client coroutine to its end from ordinary test code. The future blocks the test thread
// and rethrows what the coroutine threw, which is why the tests can catch SMTPError around a call.
// The server's executor must be driven by another thread, or get() would wait for ever.
template <class T>
T run(SMTPServer& server, asio::awaitable<T> operation) {
  return asio::co_spawn(server.executor(), std::move(operation), asio::use_future).get();
}

// Messages are found by their content in a directory where earlier ones may still lie, so each
// needs text that no other message holds. Two random draws make a repeat unlikely.
std::string uniqueMarker() {
  std::random_device device;
  return "marker-" + std::to_string(device()) + "-" + std::to_string(device());
}

// Binary mode keeps CR LF as it was stored, which the byte comparisons depend on. A file that
// cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The message the sink stored whose bytes contain the marker, with its envelope record.
std::pair<std::string, std::string> receivedWith(const std::string& marker) {
  // Polls because the file may appear after the client has its reply: 100 rounds with 50 ms
  // between them, so about five seconds before giving up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
      if (entry.path().extension() != ".eml") continue;
      const std::string bytes = readFile(entry.path());
      if (bytes.find(marker) == std::string::npos) continue;
      // The envelope record has the same name as the message and differs only in its extension.
      auto json = entry.path();
      json.replace_extension(".json");
      return {bytes, readFile(json)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After the last round both strings are empty, so a lost message shows up as a failed comparison
  // in the caller and not as a hang.
  return {};
}

// How many stored messages hold the marker.
int messagesWith(const std::string& marker) {
  // One pass over the directory as it stands, without the waiting that receivedWith does. A
  // message sent just before must already be stored when this is called.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
    if (entry.path().extension() == ".eml" && readFile(entry.path()).find(marker) != std::string::npos) ++count;
  }
  return count;
}

TEST(SMTPSink, STARTTLSThenAuthAndTheReceivedBytesAreTheBytesSent) {
  auto server = makeServer(MailTransportSecurity::startTLS, peers().submissionPort);
  run(*server, server->connect());
  EXPECT_TRUE(server->isTLSEnabled());
  const auto capabilities = server->capabilities();
  // AUTH is offered only over TLS: seeing it proves the second EHLO ran over TLS.
  EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), "AUTH PLAIN"), capabilities.end());
  // The list from the second EHLO has to replace the first one; merging them would leave the
  // plaintext STARTTLS entry behind.
  EXPECT_EQ(std::find(capabilities.begin(), capabilities.end(), "STARTTLS"), capabilities.end());
  run(*server, server->login(peers().alice.user, peers().alice.password));

  const std::string marker = uniqueMarker();
  // The body has a dot at the start of a line, a line of one dot and a line of two. Each is
  // doubled on the way out and undone by the sink, so equal bytes prove the stuffing. The text
  // already ends in CR LF, so nothing is added to it.
  const std::string message = "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: " + marker +
                              "\r\n\r\n.first line starts with a dot\r\n.\r\n..two\r\nlast line\r\n";
  const auto result = run(*server, server->sendRawMessage(message, EmailAddress(std::nullopt, peers().alice.user),
                                                          {EmailAddress(std::nullopt, "o'brien@example.test")}));
  EXPECT_EQ(result.response.code, 250);
  const auto [bytes, envelope] = receivedWith(marker);
  EXPECT_EQ(bytes, message);
  EXPECT_NE(envelope.find("o'brien@example.test"), std::string::npos) << envelope;
  run(*server, server->disconnect());
}

TEST(SMTPSink, ImplicitTLSSendsAnEmailToEveryRecipientAndRefusedLoginsNameBothMechanisms) {
  auto server = makeServer(MailTransportSecurity::implicitTLS, peers().smtpsPort);
  run(*server, server->connect());
  EXPECT_FALSE(server->isTLSEnabled());  // implicit TLS is no STARTTLS upgrade
  // One refused login must report both attempts, PLAIN first and then LOGIN, each with its own 535
  // reply. The login after this block uses the same connection, so a refusal must not close it.
  try {
    run(*server, server->login(peers().alice.user, "wrong"));
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const SMTPError& e) {
    EXPECT_EQ(e.kind(), SMTPError::Kind::authenticationFailed);
    EXPECT_NE(e.text().find("PLAIN: 535"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("; LOGIN: 535"), std::string::npos) << e.text();
  }
  run(*server, server->login(peers().bob.user, peers().bob.password));

  const std::string marker = uniqueMarker();
  // The third address list is the blind copy: its recipient must appear in the envelope and
  // nowhere in the message. The body uses bare LFs and 8-bit text, to be received as CR LF and as
  // unencoded UTF-8.
  Email email(EmailAddress(std::string("Bob"), peers().bob.user), {EmailAddress(std::nullopt, "to@example.test")},
              {EmailAddress(std::nullopt, "cc@example.test")}, {EmailAddress(std::nullopt, "hidden@example.test")},
              marker, "Grüße, with 8-bit text.\n.a line with a dot\n");
  run(*server, server->sendEmail(email));
  const auto [bytes, envelope] = receivedWith(marker);
  // Stops here if nothing came, because the later check that the hidden address is absent would
  // pass on an empty string.
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.find("Grüße"), std::string::npos);
  EXPECT_NE(bytes.find("\r\n.a line with a dot"), std::string::npos);
  for (const char* r : {"to@example.test", "cc@example.test", "hidden@example.test"})
    EXPECT_NE(envelope.find(r), std::string::npos) << r;
  EXPECT_EQ(bytes.find("hidden@example.test"), std::string::npos);
  run(*server, server->disconnect());
}

TEST(SMTPSink, BareLineEndsArriveAsCRLFAndNoSecondMessageCanBeSmuggledInTheContent) {
  auto server = makeServer(MailTransportSecurity::startTLS, peers().submissionPort);
  run(*server, server->connect());
  run(*server, server->login(peers().alice.user, peers().alice.password));

  // Each dot line below would end the data at a receiver that takes a bare LF or a bare CR for a
  // line end, and the commands after it would submit a second message.
  const std::string marker = uniqueMarker();
  // The inner message carries the same marker as the outer one, so if a receiver split it off,
  // messagesWith would count two.
  const std::string smuggled =
      "MAIL FROM:<alice@example.test>\nRCPT TO:<bob@example.test>\nDATA\nSubject: " + marker + "\n\nsmuggled\n";
  // The dot lines cover LF . LF, LF . CR, CR . CR and CR . CR LF. The final line has no line end,
  // so the expected text below gains a CR LF after "last".
  const std::string message = "From: alice@example.test\r\nSubject: " + marker + "\r\n\r\nbare LF\n.\n" + smuggled +
                              ".\rbare CR\r.\r" + "MAIL FROM:<alice@example.test>\r" + ".\r\nlast";
  const auto result = run(*server, server->sendRawMessage(message, EmailAddress(std::nullopt, peers().alice.user),
                                                          {EmailAddress(std::nullopt, "carol@example.test")}));
  EXPECT_EQ(result.response.code, 250);
  const auto [bytes, envelope] = receivedWith(marker);
  EXPECT_EQ(bytes, "From: alice@example.test\r\nSubject: " + marker +
                       "\r\n\r\nbare LF\r\n.\r\nMAIL FROM:<alice@example.test>\r\nRCPT TO:<bob@example.test>\r\n"
                       "DATA\r\nSubject: " +
                       marker +
                       "\r\n\r\nsmuggled\r\n.\r\nbare CR\r\n.\r\nMAIL FROM:<alice@example.test>\r\n.\r\nlast\r\n");
  EXPECT_EQ(messagesWith(marker), 1);
  // The connection is still in step: a second transaction on it goes through.
  const std::string next = uniqueMarker();
  run(*server,
      server->sendRawMessage("Subject: " + next + "\r\n\r\nx\r\n", EmailAddress(std::nullopt, peers().alice.user),
                             {EmailAddress(std::nullopt, "carol@example.test")}));
  EXPECT_EQ(messagesWith(next), 1);
  // Counted again after a further transaction, since commands left over from the first message
  // would have been carried out by then.
  EXPECT_EQ(messagesWith(marker), 1);
  run(*server, server->disconnect());
}

TEST(SMTPSink, TheSizeLimitIsCheckedBeforeAnythingIsSentAndTheSizeIsAnnounced) {
  auto server = makeServer(MailTransportSecurity::startTLS, peers().limitedSubmissionPort);
  run(*server, server->connect());
  const auto limit = peers().limitedSubmissionSize;
  // The limit must have been learned from the server during connect. All the sizes below are built
  // from it, so a mismatch ends the test.
  ASSERT_EQ(server->maximumMessageSizeOctets(), limit);
  run(*server, server->login(peers().alice.user, peers().alice.password));

  // Both roads, a message built here and one submitted as stored (a draft sent from the server):
  // a message of exactly the limit is sent with its size announced in MAIL FROM; one octet more
  // is refused before MAIL FROM, nothing reaches the server, and the connection stays usable.
  // The body has bare LFs, which count as the two octets of the CR LF that goes out.
  const auto sender = EmailAddress(std::nullopt, peers().alice.user);
  const std::vector<EmailAddress> recipients{EmailAddress(std::nullopt, "carol@example.test")};
  const auto submit = [&](bool raw, const std::string& message) {
    return raw ? run(*server, server->sendRawMessage(message, sender, recipients))
               : run(*server, server->sendBuiltMessage(message, sender, recipients));
  };
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "built");
    const std::string marker = uniqueMarker();
    std::string message = "Subject: " + marker + "\r\n\r\n";
    std::int64_t size = submissionSize(message);
    // Each added line is 59 letters and a bare LF, counted as 59 + 2 = 61 octets. The loop keeps
    // two octets free for the last line end, so the filler after it is 0 to 60 letters long and
    // the total meets the limit exactly.
    for (; size + 61 + 2 <= limit; size += 61) message += std::string(59, 'x') + "\n";
    message += std::string(static_cast<std::size_t>(limit - size - 2), 'y') + "\r\n";
    ASSERT_EQ(submissionSize(message), limit);
    EXPECT_EQ(submit(raw, message).response.code, 250);
    const auto [bytes, envelope] = receivedWith(marker);
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), limit);
    // The quotes around the parameter make the match exact; without the closing one, SIZE=1000
    // would also match SIZE=10000.
    EXPECT_NE(envelope.find("\"SIZE=" + std::to_string(limit) + "\""), std::string::npos) << envelope;

    std::string tooLarge = message;
    // The extra letter goes before the closing CR LF, so the size grows by one octet and the line
    // structure stays the same.
    tooLarge.insert(tooLarge.size() - 2, "z");
    try {
      submit(raw, tooLarge);
      ADD_FAILURE() << "a message over the limit was sent";
    } catch (const SMTPError& e) {
      EXPECT_EQ(e.kind(), SMTPError::Kind::messageTooLarge) << e.description();
      EXPECT_NE(e.description().find(std::to_string(limit + 1) + " bytes exceeds"), std::string::npos)
          << e.description();
    }
    EXPECT_TRUE(server->isConnected());
    // The oversized message holds the same marker, so a count of one shows that only the first was
    // stored.
    EXPECT_EQ(messagesWith(marker), 1);
  }

  // sendEmail announces the size of the text it builds as well.
  const std::string built = uniqueMarker();
  Email email(EmailAddress(std::nullopt, peers().alice.user), {EmailAddress(std::nullopt, "carol@example.test")}, {},
              {}, built, "short\n");
  run(*server, server->sendEmail(email));
  const auto [builtBytes, builtEnvelope] = receivedWith(built);
  EXPECT_NE(builtEnvelope.find("\"SIZE=" + std::to_string(builtBytes.size()) + "\""), std::string::npos)
      << builtEnvelope;
  run(*server, server->disconnect());
}

TEST(SMTPSink, CertificatesOfAnUnknownCAAreRefusedOnBothRoads) {
  auto starttls = makeServer(MailTransportSecurity::startTLS, peers().submissionPort, peers().otherCaFile);
  try {
    run(*starttls, starttls->connect());
    ADD_FAILURE() << "STARTTLS accepted an untrusted certificate";
  } catch (const SMTPError& e) {
    EXPECT_EQ(e.kind(), SMTPError::Kind::tlsFailed);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(e.text().rfind("STARTTLS upgrade failed: ", 0), 0u) << e.text();
  }
  // A failed upgrade must close the connection; staying connected would leave a plaintext session
  // open for a login.
  EXPECT_FALSE(starttls->isConnected());

  auto implicit = makeServer(MailTransportSecurity::implicitTLS, peers().smtpsPort, peers().otherCaFile);
  EXPECT_THROW(run(*implicit, implicit->connect()), std::exception);
  EXPECT_FALSE(implicit->isConnected());
}

}  // namespace
}  // namespace tarnwick
