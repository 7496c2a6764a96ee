// Sending against the loopback peers: the SMTP sink receives exactly the bytes submitted, Bcc
// recipients get the message without a Bcc header, and a submission whose final reply is lost is
// reported as possibly delivered (a small local SMTP server that hangs up after the data).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/offline/send_error.hpp"
#include "core/offline/smtp_submission.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "mailproto/smtp/smtp_error.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale {
namespace sending_test {

using kestovar::testing::peers;

// An unopenable or empty file both come back as an empty string, with no error raised.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The sink's folder is searched as a whole, so a marker must not occur in any other message stored
// there. Two random numbers make a repeat very unlikely.
std::string uniqueMarker() {
  std::random_device device;
  return "marker-" + std::to_string(device()) + "-" + std::to_string(device());
}

/// The message and envelope the sink stored whose bytes hold the marker; empty when none came.
std::pair<std::string, std::string> received(const std::string& marker, int attempts = 100) {
  // Delivery to the folder is polled, 50 ms apart: the default 100 attempts wait about 5 seconds,
  // and the 5 attempts of the tests that expect nothing about 250 ms, since an absent message
  // always costs the full wait.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
      if (entry.path().extension() != ".eml") continue;
      const std::string bytes = readFile(entry.path());
      if (bytes.find(marker) == std::string::npos) continue;
      auto json = entry.path();
      // The envelope lies beside the message under the same name, so x.eml is paired with x.json.
      json.replace_extension(".json");
      return {bytes, readFile(json)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Builds the account in memory without storing it. Its id, 1, is the account id message() puts in
// its messages, and the one the size limit is later reported under.
Account account(const std::string& email, int port, ConnectionSecurity security, const std::string& host) {
  Account a = Account::make(1, email, std::nullopt, email, "Test Sender", host, peers().imapPort,
                            ConnectionSecurity::startTLS, host, port, security, AuthType::password,
                            MailProvider::generic, Date(std::chrono::seconds(1'700'000'000)), false);
  return a;
}

// The marker stands in both subject and body. The line ".hidden" exercises dot-stuffing: SMTP
// doubles a leading dot on the wire and the receiver takes one away, so a slip on either side
// would show when stored and submitted bytes are compared.
OutgoingMessage message(const std::string& marker, std::vector<EmailAddress> to, std::vector<EmailAddress> bcc) {
  return OutgoingMessage(1, std::move(to), {}, std::move(bcc), "Greetings " + marker,
                         "Body with a marker: " + marker + "\nand a line starting with a dot:\n.hidden\n", {},
                         std::nullopt, {}, std::nullopt);
}

// Drives one coroutine to its end on the calling thread and hands back its result. An exception
// thrown inside it is kept in the future and rethrown by get(), which is how the tests can catch
// submission errors.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  // A context that ran out of work stays stopped, and run() would then return at once; the
  // size-limit test calls this twice on one context.
  io.restart();
  io.run();
  return future.get();
}

TEST(Sending, TheSinkReceivesExactlyTheSubmittedBytesAndBccStaysOffTheHeader) {
  const auto& user = peers().pool.at(82);
  struct Case {
    int port;
    ConnectionSecurity security;
  };
  // One round upgrades a plain connection with STARTTLS, the other speaks TLS from the first byte.
  for (const Case& c :
       {Case{peers().submissionPort, ConnectionSecurity::startTLS}, Case{peers().smtpsPort, ConnectionSecurity::tls}}) {
    asio::io_context io;
    const std::string marker = uniqueMarker();
    Account sender = account(user.user, c.port, c.security, peers().host);
    OutgoingMessage outgoing =
        message(marker, {EmailAddress("to@example.test")}, {EmailAddress("hidden@example.test")});
    tarnwick::Email email = makeEmail(outgoing, sender);
    const std::string bytes = run(io, submitMessage(sender, LoginCredential::password(user.user, user.password), email,
                                                    SubmissionSettings{peers().caFile}, io.get_executor()));
    auto [stored, envelope] = received(marker);
    // Also fails when nothing arrived, as stored is then empty.
    EXPECT_EQ(stored, bytes);
    EXPECT_NE(bytes.find(email.messageID->description() + "\r\n"), std::string::npos);
    // The leading line break ties the match to the start of a line, so "Bcc:" in the middle of
    // some text would not count.
    EXPECT_EQ(bytes.find("\r\nBcc:"), std::string::npos);
    // The hidden recipient has to be in the envelope, or leaving out the header would also have
    // lost the delivery.
    EXPECT_NE(envelope.find("hidden@example.test"), std::string::npos);
    EXPECT_NE(envelope.find("to@example.test"), std::string::npos);
  }
}

TEST(Sending, AWrongPasswordSendsNothing) {
  const auto& user = peers().pool.at(82);
  asio::io_context io;
  const std::string marker = uniqueMarker();
  Account sender = account(user.user, peers().submissionPort, ConnectionSecurity::startTLS, peers().host);
  tarnwick::Email email = makeEmail(message(marker, {EmailAddress("to@example.test")}, {}), sender);
  EXPECT_ANY_THROW(run(io, submitMessage(sender, LoginCredential::password(user.user, "not-the-password"), email,
                                         SubmissionSettings{peers().caFile}, io.get_executor())));
  EXPECT_TRUE(received(marker, 5).first.empty());
}

TEST(Sending, TheServersSizeLimitIsAnnouncedAndAMessageOverItIsRefusedBeforeItIsUploaded) {
  const auto& user = peers().pool.at(82);
  asio::io_context io;
  Account sender = account(user.user, peers().limitedSubmissionPort, ConnectionSecurity::startTLS, peers().host);
  const LoginCredential credential = LoginCredential::password(user.user, user.password);

  // What the server takes is told to the caller, which warns before attaching more.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> learned;
  SubmissionSettings settings{peers().caFile};
  // The callback writes to a local by reference, so learned has to outlive both submissions that
  // use these settings.
  settings.sizeLimitLearned = [&](std::int64_t id, std::optional<std::int64_t> octets) {
    learned.emplace_back(id, octets);
  };

  const std::string fits = uniqueMarker();
  tarnwick::Email small = makeEmail(message(fits, {EmailAddress("to@example.test")}, {}), sender);
  const std::string bytes = run(io, submitMessage(sender, credential, small, settings, io.get_executor()));
  // Fatal on a mismatch, because the next lines index the first element.
  ASSERT_EQ(learned.size(), 1u);
  EXPECT_EQ(learned[0].first, *sender.id);
  EXPECT_EQ(learned[0].second, peers().limitedSubmissionSize);
  const auto [stored, envelope] = received(fits);
  EXPECT_EQ(stored, bytes);
  // The size declared to the server must equal the submitted byte count. The closing quote makes
  // the match exact: "SIZE=512" is not found in "SIZE=5120".
  EXPECT_NE(envelope.find("\"SIZE=" + std::to_string(bytes.size()) + "\""), std::string::npos) << envelope;

  const std::string tooLarge = uniqueMarker();
  OutgoingMessage large = message(tooLarge, {EmailAddress("to@example.test")}, {});
  // The filler alone is as long as the limit, so the headers and the rest of the body push the
  // message over it whatever the limit is.
  large.textBody += std::string(static_cast<std::size_t>(peers().limitedSubmissionSize), 'x') + "\n";
  tarnwick::Email big = makeEmail(large, sender);
  try {
    run(io, submitMessage(sender, credential, big, settings, io.get_executor()));
    ADD_FAILURE() << "a message over the server's limit was submitted";
  } catch (const tarnwick::SMTPError& error) {
    // An SMTPError of another kind fails here; an exception of another type leaves the test and
    // fails it too.
    EXPECT_EQ(error.kind(), tarnwick::SMTPError::Kind::messageTooLarge) << error.description();
  }
  EXPECT_TRUE(received(tooLarge, 5).first.empty());
  EXPECT_EQ(learned.size(), 2u) << "the limit is told also when the message is too large";
}

/// A plain-text SMTP server on loopback that takes one message and hangs up instead of giving the
/// final reply, as when the reply is lost on the way.
class HangUpAfterData {
 public:
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname()
  // tells which. The socket listens before the constructor returns, so a client may connect even
  // if the thread has not reached accept() yet.
  HangUpAfterData() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, as serve() needs the listening socket.
    thread_ = std::thread([this] { serve(); });
  }
  // Joins before closing the listener that serve() uses. The join waits in accept() until someone
  // connects, so each instance needs one client.
  ~HangUpAfterData() {
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  bool sawData() const { return sawData_; }

 private:
  // Serves a single client in two phases: command lines are answered one by one until DATA, then
  // bytes are gathered until the end of the content.
  void serve() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    auto say = [&](const std::string& text) { (void)::write(client, text.data(), text.size()); };
    say("220 hang-up ready\r\n");
    std::string buffer;
    bool inData = false;
    char chunk[4096];
    while (true) {
      const ssize_t n = ::read(client, chunk, sizeof chunk);
      // Zero means the client closed the connection, which is how the round ends where the
      // content's end is withheld.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (inData) {
        // The whole buffer is searched because a read may split the terminator, say "\r\n." in one
        // and "\r\n" in the next.
        if (buffer.find("\r\n.\r\n") != std::string::npos) {
          sawData_ = true;
          break;  // hang up without the final reply
        }
        continue;
      }
      std::size_t end;
      // Stops at DATA, so that what follows is not answered as commands.
      while (!inData && (end = buffer.find("\r\n")) != std::string::npos) {
        const std::string line = buffer.substr(0, end);
        // Drops the line with its CRLF: for "EHLO a\r\nMAIL", end is 6, 8 bytes go and "MAIL"
        // waits for its remainder.
        buffer.erase(0, end + 2);
        if (line.rfind("EHLO", 0) == 0)
          say("250-hang-up\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
        else if (line.rfind("AUTH", 0) == 0)
          say("235 2.7.0 Authentication successful\r\n");
        else if (line == "DATA") {
          say("354 go ahead\r\n");
          inData = true;
        } else
          say("250 2.0.0 OK\r\n");
      }
    }
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Set once the content's terminator has been read, not when DATA is accepted.
  bool sawData_ = false;
};

// The send says when its content starts to go and, just before, its end: from then on the server
// may hold it. A lost final reply is then reported as possibly delivered, pointing to no check that
// cannot answer (the Sent copy is filed only once the server confirms). When the end cannot be
// announced (its record cannot be written, say), it does not go: the server gets no message.
TEST(Sending, ALostFinalReplyIsReportedAsPossiblyDeliveredAndAnEndThatCannotBeToldDoesNotGo) {
  for (const bool endFails : {false, true}) {
    SCOPED_TRACE(endFails ? "the end cannot be told" : "the end is told");
    // Made anew for each round, since it serves one connection.
    HangUpAfterData server;
    asio::io_context io;
    // The server's EHLO answer offers no STARTTLS, hence no connection security.
    Account sender = account("me@example.test", server.port(), ConnectionSecurity::none, "127.0.0.1");
    tarnwick::Email email = makeEmail(message(uniqueMarker(), {EmailAddress("to@example.test")}, {}), sender);
    std::vector<std::string> told;
    SubmissionSettings settings;
    settings.contentStarting = [&told] { told.push_back("starting"); };
    settings.contentEnding = [&told, endFails] {
      // Recorded before the throw, so both rounds expect the same two entries.
      told.push_back("ending");
      if (endFails) throw std::runtime_error("No space left on device");
    };
    try {
      run(io, submitMessage(sender, LoginCredential::password("me", "pw"), email, settings, io.get_executor()));
      ADD_FAILURE() << "the submission succeeded";
    } catch (const SendError& error) {
      // Each handler belongs to one round: SendError when the end was sent and the reply lost,
      // SMTPSendError when the end was held back.
      EXPECT_FALSE(endFails) << error.what();
      EXPECT_EQ(error.kind(), SendError::Kind::deliveryUncertain);
      EXPECT_EQ(std::string(error.what()),
                "The server did not confirm the message, so it may have been sent, though Sent has no copy of it. "
                "Ask a recipient before sending it again.");
    } catch (const tarnwick::SMTPSendError& error) {
      EXPECT_TRUE(endFails) << error.description();
      EXPECT_EQ(error.acceptance, tarnwick::SMTPSendError::Acceptance::notAccepted);
    }
    EXPECT_EQ(told, (std::vector<std::string>{"starting", "ending"}));
    EXPECT_EQ(server.sawData(), !endFails);
  }
}

}  // namespace sending_test
}  // namespace quenvale
