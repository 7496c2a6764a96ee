// The TLS stage against the Dovecot of the test peers (fixture "peers").
#include <gtest/gtest.h>

#include "mailproto/net/bootstrap.hpp"
#include "mailproto/net/tests/test_handlers.hpp"
#include "testing/peers/peers.hpp"

namespace tarnwick::net {
namespace {

using kestovar::testing::peers;
using testing::Collector;
using testing::Event;
using testing::LineDecoder;
using testing::LineEncoder;

// Names the fixture's CA as the trust anchor and leaves the other settings at their defaults, so
// TLS 1.2 is the lowest version and a STARTTLS handshake has ten seconds to finish.
TLSConfiguration trustingTestCA() {
  TLSConfiguration configuration;
  configuration.caFile = peers().caFile;
  return configuration;
}

// One client connection with an event loop group of its own. Members are destroyed in reverse
// order, so the references to the channel and the collector go before the group does; keep the
// group declared first.
struct Session {
  EventLoopGroup group{1};
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::shared_ptr<Channel> channel;

  // Opens a channel with LineEncoder, LineDecoder, Collector; with `tls`, implicit TLS for `tlsHost`.
  Future<std::shared_ptr<Channel>> open(int port, std::optional<TLSConfiguration> tls = std::nullopt,
                                        std::string tlsHost = "localhost") {
    // The initializer captures `this` to reach the collector, so the Session has to stay alive
    // until the connect has finished. The tests here block on the returned future at once.
    return ClientBootstrap(group)
        .connectTimeout(TimeAmount::seconds(10))
        .channelInitializer([this, tls, tlsHost](Channel& ch) {
          // The future of the TLS stage is dropped here: during connect a failed handshake
          // surfaces through the connect future, which is what failureOf() reads.
          if (tls) ch.addTLSClient(*tls, tlsHost);
          ch.pipeline().addHandler(std::make_shared<LineEncoder>());
          ch.pipeline().addHandler(std::make_shared<LineDecoder>());
          ch.pipeline().addHandler(collector);
        })
        .connect(peers().host, port);
  }

  std::string line() {
    // A wrong kind of event is recorded as a failure but does not stop the test, and its text is
    // still returned, so callers go on with whatever that event carried.
    Event e = collector->next();
    EXPECT_EQ(e.kind, Event::Kind::line) << e.text;
    return e.text;
  }
  // Sends a command and returns its untagged lines and, last, the tagged line.
  std::vector<std::string> command(const std::string& tag, const std::string& text) {
    EXPECT_TRUE(channel->writeAndFlush(tag + " " + text).blockingWait().isSuccess());
    std::vector<std::string> lines;
    // rfind(x, 0) is a prefix test. For tag "a1" the loop passes over "* CAPABILITY ..." and stops
    // at "a1 OK ..."; the space in the prefix keeps "a10 OK" from matching. A text starting with
    // "<" ends it as well, so the last entry need not be the tagged reply and callers check it.
    do {
      lines.push_back(line());
    } while (lines.back().rfind(tag + " ", 0) != 0 && lines.back().rfind("<", 0) != 0);
    return lines;
  }
};

// Returns the error kind that a further TLS stage is refused with. connectFailed stands for "no
// error was thrown", so the caller's comparison with invalidState fails when the stage is
// accepted.
ChannelError::Kind channelSecondTLS(Session& s) {
  try {
    s.channel->addTLSClient(trustingTestCA(), "localhost").blockingWait().value();
  } catch (const ChannelError& e) {
    return e.kind();
  }
  return ChannelError::Kind::connectFailed;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(TlsAgainstDovecot, ImplicitTLSVerifiesTheServerByNameAndByAddress) {
  // The socket goes to peers().host each time; only the name to verify changes. The first value is
  // checked as a DNS name, the other two as an IP address, the last after its brackets are
  // removed.
  for (const std::string host : {"localhost", "127.0.0.1", "[127.0.0.1]"}) {
    SCOPED_TRACE(host);
    Session s;
    s.channel = s.open(peers().imapsPort, trustingTestCA(), host).blockingWait().value();
    EXPECT_EQ(s.collector->next().kind, Event::Kind::active);
    EXPECT_EQ(s.line().rfind("* OK", 0), 0u);
    auto reply = s.command("a1", "LOGIN " + peers().alice.user + " " + peers().alice.password);
    EXPECT_EQ(reply.back().rfind("a1 OK", 0), 0u) << reply.back();
    s.command("a2", "LOGOUT");
    EXPECT_EQ(s.collector->next().kind, Event::Kind::inactive);  // the server closes after LOGOUT
  }
}

TEST(TlsAgainstDovecot, StartTLSUpgradesTheLiveChannelInFrontOfTheDecoder) {
  Session s;
  s.channel = s.open(peers().imapPort).blockingWait().value();
  EXPECT_EQ(s.collector->next().kind, Event::Kind::active);
  EXPECT_NE(s.line().find("STARTTLS"), std::string::npos);
  auto before = s.command("a1", "CAPABILITY");
  auto accepted = s.command("a2", "STARTTLS");
  // An ASSERT, because the TLS handshake may start only after the server has agreed with a tagged
  // OK.
  ASSERT_EQ(accepted.back().rfind("a2 OK", 0), 0u) << accepted.back();

  auto upgraded = s.channel->addTLSClient(trustingTestCA(), "localhost");
  // Written before the handshake has finished: held back, then sent through TLS. The decoder
  // and collector behind the TLS stage see plain lines, as before.
  auto after = s.command("a3", "CAPABILITY");
  // The reply to a3 has already been read through the TLS stage, so this wait only fetches the
  // outcome of the handshake.
  ASSERT_TRUE(upgraded.blockingWait().isSuccess());
  EXPECT_EQ(after.back().rfind("a3 OK", 0), 0u) << after.back();
  // The server offers STARTTLS on the plain connection and no longer on the encrypted one; the two
  // checks together show that a3 was answered over TLS.
  EXPECT_TRUE(contains(before, "STARTTLS"));
  EXPECT_FALSE(contains(after, "STARTTLS"));
  auto login = s.command("a4", "LOGIN " + peers().bob.user + " " + peers().bob.password);
  EXPECT_EQ(login.back().rfind("a4 OK", 0), 0u) << login.back();
  EXPECT_EQ(channelSecondTLS(s), ChannelError::Kind::invalidState);
  s.channel->close().blockingWait();
}

// One row per refused connect. `text` only has to occur somewhere in the error message, not equal
// it.
struct RejectedCase {
  const char* name;
  std::optional<std::filesystem::path> caFile;  // absent: the system store
  std::string host;
  ChannelError::Kind kind;
  const char* text;
};

// Waits for a connect that should fail, and hands back the kind and message of its ChannelError.
// If the connect succeeds it records a failure and returns invalidState, a kind that no row
// expects.
ChannelError::Kind failureOf(const Future<std::shared_ptr<Channel>>& connecting, std::string& message) {
  try {
    connecting.blockingWait().value();
  } catch (const ChannelError& e) {
    message = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "connected";
  return ChannelError::Kind::invalidState;
}

TEST(TlsAgainstDovecot, CertificatesThatDoNotVerifyFailTheConnect) {
  const RejectedCase cases[] = {
      {"wrong-host-name", peers().caFile, "imap.example.test", ChannelError::Kind::tlsCertificateRejected, "mismatch"},
      {"wrong-ip-address", peers().caFile, "127.0.0.2", ChannelError::Kind::tlsCertificateRejected, "mismatch"},
      // Dovecot sends its CA along, which no trust store here holds.
      {"unknown-ca", peers().otherCaFile, "localhost", ChannelError::Kind::tlsCertificateRejected,
       "self-signed certificate in certificate chain"},
      {"system-store-does-not-know-the-test-ca", std::nullopt, "localhost", ChannelError::Kind::tlsCertificateRejected,
       "self-signed certificate in certificate chain"},
      {"missing-ca-file", std::filesystem::path("/nonexistent/ca.pem"), "localhost",
       ChannelError::Kind::tlsConfiguration, "/nonexistent/ca.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TLSConfiguration configuration;
    configuration.caFile = c.caFile;
    std::string message;
    // failureOf() fills `message` while the comparison is evaluated, so both the streamed text and
    // the check below see the message of this row.
    EXPECT_EQ(failureOf(s.open(peers().imapsPort, configuration, c.host), message), c.kind) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << "message: " << message;
  }
}

TEST(TlsAgainstDovecot, StartTLSWithAnUntrustedCertificateFailsAndClosesTheChannel) {
  Session s;
  s.channel = s.open(peers().imapPort).blockingWait().value();
  EXPECT_EQ(s.collector->next().kind, Event::Kind::active);
  s.line();
  ASSERT_EQ(s.command("a1", "STARTTLS").back().rfind("a1 OK", 0), 0u);
  TLSConfiguration untrusted;
  untrusted.caFile = peers().otherCaFile;
  auto upgraded = s.channel->addTLSClient(untrusted, "localhost");
  try {
    upgraded.blockingWait().value();
    ADD_FAILURE() << "upgraded";
  } catch (const ChannelError& e) {
    EXPECT_EQ(e.kind(), ChannelError::Kind::tlsCertificateRejected) << e.what();
  }
  // The handlers see the cause first and the closing second, so the two events must be read in
  // this order.
  Event e = s.collector->next();
  EXPECT_EQ(e.kind, Event::Kind::error);
  EXPECT_EQ(s.collector->next().kind, Event::Kind::inactive);
  // Waiting for the close future keeps the isActive() check from running ahead of the close.
  s.channel->closeFuture().blockingWait();
  EXPECT_FALSE(s.channel->isActive());
}

}  // namespace
}  // namespace tarnwick::net
