// Submission throughput against the loopback SMTP sink over implicit TLS:
//   1. 1,000 messages of 50 KB over one session (messages/s);
//   2. one 25 MB message through the client (MB/s), beside the same bytes written raw on a TLS
//      channel after a hand-made MAIL/RCPT/DATA exchange on the same sink.
// Run with the peers up: KESTOVAR_PEERS_ENV=DIR/peers.env smtp_submission_bench
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <deque>

#include "mailproto/mime/base64.hpp"
#include "mailproto/net/bootstrap.hpp"
#include "mailproto/smtp/smtp_framing.hpp"
#include "mailproto/smtp/smtp_server.hpp"
#include "testing/peers/peers.hpp"

using namespace tarnwick;
using kestovar::testing::peers;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the coroutine on the server's own executor and blocks the calling thread until it finishes.
// get() hands back the result or rethrows what the coroutine threw, so a failed step ends the
// benchmark. Call it from a thread that does not run that executor, or the wait would block the
// work it waits for.
template <class T>
T run(SMTPServer& server, asio::awaitable<T> operation) {
  return asio::co_spawn(server.executor(), std::move(operation), asio::use_future).get();
}

// Builds a message of exactly `size` bytes, which must be at least the length of the headers
// because the padding length is an unsigned subtraction. For size 50,000 and n = 0, the headers
// take 68 bytes, 734 lines of 68 bytes bring it to 49,980, and 20 x's fill the rest. No line
// starts with a dot, so the raw write can send the text without dot-stuffing.
std::string message(std::size_t size, int n) {
  std::string m =
      "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: bench " + std::to_string(n) + "\r\n\r\n";
  const std::string line = "The quick brown fox jumps over the lazy dog. 0123456789 abcdefghij\r\n";
  while (m.size() + line.size() <= size) m += line;
  m.append(size - m.size(), 'x');
  return m;
}

// Connects and logs in before returning, so callers that start their clock afterwards measure
// neither the TLS handshake nor the authentication.
std::unique_ptr<SMTPServer> connectedServer() {
  SMTPServerEnvironment environment;
  environment.trustAnchorsFile = peers().caFile;
  auto server = std::make_unique<SMTPServer>(peers().host, peers().smtpsPort, MailTransportSecurity::implicitTLS,
                                             MailCertificateVerificationPolicy::fullVerification,
                                             MailTLSMinimumVersion::tlsv12, 1, SMTPSubmissionTimeouts::standard(),
                                             SMTPServer::defaultClientIdentity, environment);
  run(*server, server->connect());
  run(*server, server->login(peers().alice.user, peers().alice.password));
  return server;
}

// Replies of a raw channel, one at a time.
class ReplyQueue : public net::ChannelHandler {
 public:
  // Queues each parsed reply under the lock and ignores messages of other types. A reply that
  // arrives before next() is called waits in the queue instead of being lost.
  void channelRead(net::ChannelHandlerContext&, std::any message) override {
    if (auto* r = std::any_cast<SMTPResponse>(&message)) {
      std::lock_guard guard(mutex_);
      replies_.push_back(*r);
      changed_.notify_all();
    }
  }
  SMTPResponse next() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a reply that is already queued and a spurious wakeup.
    changed_.wait(lock, [&] { return !replies_.empty(); });
    auto r = replies_.front();
    replies_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SMTPResponse> replies_;
};

// Returns the seconds from the start of the upload to the sink's final reply. `upload` must
// already end with the line holding a single dot, because nothing here adds it and the sink would
// otherwise keep waiting for more data.
double rawTLSWrite(const std::string& upload) {
  net::EventLoopGroup group(1);
  net::TLSConfiguration tls;
  tls.caFile = peers().caFile;
  auto replies = std::make_shared<ReplyQueue>();
  auto channel = net::ClientBootstrap(group)
                     .channelInitializer([&](net::Channel& ch) {
                       // Inbound bytes pass the handlers in this order: TLS decrypts them, the
                       // frame decoder cuts them into lines, the response handler turns lines into
                       // SMTPResponse, and the queue stores those.
                       ch.addTLSClient(tls, peers().host);
                       ch.pipeline().addHandler(std::make_shared<SMTPLineBasedFrameDecoder>());
                       ch.pipeline().addHandler(std::make_shared<SMTPResponseHandler>());
                       ch.pipeline().addHandler(replies);
                     })
                     .connect(peers().host, peers().smtpsPort)
                     .blockingWait()
                     .value();
  // Sends one line and waits for one reply, which keeps commands and replies in step.
  auto command = [&](const std::string& line) {
    channel->writeAndFlush(net::ByteBuffer(line + "\r\n")).blockingWait().value();
    return replies->next();
  };
  // Without taking the greeting off first, each command would return the reply to the one before
  // it.
  replies->next();  // greeting
  command("EHLO [127.0.0.1]");
  std::string plain;
  // The NUL is appended as a char because a "\0" literal would be read as an empty C string and
  // add nothing.
  plain += '\0';
  plain += peers().alice.user;
  plain += '\0';
  plain += peers().alice.password;
  command("AUTH PLAIN " + base64Encode(plain));
  command("MAIL FROM:<alice@example.test>");
  command("RCPT TO:<bob@example.test>");
  command("DATA");
  // The clock starts once DATA has been answered, so connection, login and envelope stay out of
  // the figure.
  const auto start = Clock::now();
  channel->writeAndFlush(net::ByteBuffer(upload)).blockingWait().value();
  // The reply is part of the measured time: a finished write tells that the bytes were handed on,
  // not that the sink has accepted them.
  const auto reply = replies->next();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (reply.code != 250) std::fprintf(stderr, "raw write: unexpected final reply %s\n", reply.message.c_str());
  channel->close().blockingWait();
  return seconds;
}

}  // namespace

int main() {
  // Unbuffered output shows the first result while the second measurement is still running.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  {
    auto server = connectedServer();
    constexpr int count = 1000;
    constexpr std::size_t size = 50 * 1000;
    std::vector<std::string> messages;
    // All the messages are built before the clock starts, so composing them does not count as
    // sending.
    for (int i = 0; i < count; ++i) messages.push_back(message(size, i));
    const std::vector<EmailAddress> to{EmailAddress(std::nullopt, "bob@example.test")};
    const auto start = Clock::now();
    // Each send is waited for before the next begins, so the rate includes a full round of replies
    // per message.
    for (int i = 0; i < count; ++i) run(*server, server->sendRawMessage(messages[i], "alice@example.test", to));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("1,000 messages of 50 KB over one session: %.2f s, %.1f messages/s, %.1f MB/s\n", seconds,
                count / seconds, count * size / seconds / 1e6);
    run(*server, server->disconnect());
  }
  {
    constexpr std::size_t size = 25 * 1000 * 1000;
    const std::string big = message(size, -1);
    auto server = connectedServer();
    const std::vector<EmailAddress> to{EmailAddress(std::nullopt, "bob@example.test")};
    const auto start = Clock::now();
    run(*server, server->sendRawMessage(big, "alice@example.test", to));
    const double client = std::chrono::duration<double>(Clock::now() - start).count();
    run(*server, server->disconnect());
    // The message ends in x's without a line break, so the CRLF in front of the dot closes its
    // last line. The joined copy is made before rawTLSWrite starts its clock.
    const double raw = rawTLSWrite(big + "\r\n.\r\n");
    std::printf("one 25 MB message through the client: %.3f s, %.1f MB/s\n", client, size / client / 1e6);
    std::printf("the same bytes as one raw TLS write + final reply: %.3f s, %.1f MB/s\n", raw, size / raw / 1e6);
  }
  return 0;
}
