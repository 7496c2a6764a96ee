// IMAPConnection against the test Dovecot (start the peers first, e.g. `ctest -R peers.up` in a
// test build, and point KESTOVAR_PEERS_ENV at its env file):
//   1. NOOP round trips over TLS through the whole connection path: p50 and p99;
//   2. UID FETCH of the header summaries of 100,000 messages through the connection, beside the
//      same command's answer read over TLS without parsing, in the same run: messages/s and ratio.
// The 100,000 messages are written as Maildir files into a folder of one pool user (once).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "bench/maildir_fill.hpp"
#include "mailproto/connection/imap_connection.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "testing/peers/peers.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
using kestovar::testing::peers;

// Also the numerator of the raw rate: the raw reader counts bytes, not messages, so its figure
// relies on the folder holding this many.
constexpr int kMessages = 100000;
const char* kFolder = "bench100k";

// Senders repeat every 97 messages (message 100 comes from Sender 3), while the subject and
// Message-ID hold the index and so stay distinct.
void writeBenchMessage(std::ostream& out, int i) {
  out << "From: Sender " << i % 97 << " <sender" << i % 97 << "@example.test>\r\n"
      << "To: Bob <bob@example.test>\r\nSubject: Bench message number " << i << "\r\n"
      << "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <bench" << i << "@example.test>\r\n"
      << "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of message " << i << ".\r\n";
}

// Runs the coroutines on a thread of its own, so main can block on their results. The member order
// matters: the thread starts in its initializer and uses io at once, and the work guard must
// already exist or run() could return for lack of work.
struct Tasks {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  // The thread has to be joined before io is destroyed, and destroying a joinable std::thread
  // would terminate the process. stop() makes run() return even when handlers are still pending.
  ~Tasks() {
    work.reset();
    io.stop();
    thread.join();
  }
  // Blocks the caller until the coroutine ends. It must not be called from the io thread, which
  // would then wait for work only it can do.
  template <class T>
  T run(asio::awaitable<T> work) {
    return spawnTaskFuture(io.get_executor(), std::move(work)).get();
  }
};

// Sorts its own copy and takes the value at the truncated index: for 2000 values, p = 0.99 gives
// 1979.01 and so index 1979. The list must not be empty.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// Reads everything up to the tagged completion of "R3" without parsing it.
class RawReader : public net::ChannelHandler {
 public:
  // A tag may be split between two reads, so the search runs over the kept tail instead of the new
  // bytes alone.
  void channelRead(net::ChannelHandlerContext&, std::any message) override {
    auto& bytes = std::any_cast<net::ByteBuffer&>(message);
    total += bytes.size();
    tail += bytes.bytes;
    // The completion is the last line of an answer, so a short tail is enough, and memory and
    // search time stay bounded however long the answer is.
    if (tail.size() > 8192) tail.erase(0, tail.size() - 8192);
    for (const char* tag : {"\r\nR1 ", "\r\nR2 ", "\r\nR3 "}) {
      const auto at = tail.find(tag);
      // Searching from at + 2 skips the line break in front of the tag, so the match is the end of
      // the completion line itself, which may arrive in a later read.
      if (at != std::string::npos && tail.find("\r\n", at + 2) != std::string::npos) {
        // Without this the old completion would still be found at the next read and would end the
        // following answer too early.
        tail.clear();
        std::lock_guard guard(mutex);
        if (waiting) waiting->set_value(total);
        waiting.reset();
        break;
      }
    }
  }
  // Call this before writing the command, or the answer could arrive with no promise to fulfil.
  // There is one promise, so only one command may be outstanding.
  std::future<std::size_t> expect() {
    std::lock_guard guard(mutex);
    waiting.emplace();
    total = 0;
    return waiting->get_future();
  }
  std::size_t total = 0;
  std::string tail;
  std::mutex mutex;
  std::optional<std::promise<std::size_t>> waiting;
};

}  // namespace

// Gives up after 300 seconds, so a command that is never answered ends the benchmark with a
// message instead of hanging it.
std::size_t await(std::future<std::size_t>& future, const char* step) {
  if (future.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
    std::printf("raw reader: no answer to %s\n", step);
    std::exit(1);
  }
  return future.get();
}

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const auto& user = peers().pool.at(27);
  net::EventLoopGroup group{1};
  Tasks tasks;
  IMAPConnection::Configuration settings;
  settings.host = peers().host;
  settings.port = peers().imapsPort;
  settings.transportSecurity = MailTransportSecurity::implicitTLS;
  settings.caFile = peers().caFile;
  settings.responseBufferLimit = 4 * 1024 * 1024;
  auto connection = std::make_shared<IMAPConnection>(group, settings);
  tasks.run(connection->login(user.user, user.password));
  kestovar::bench::fillMaildir(peers().maildirRoot, peers().maildirRoot / user.user / "Maildir", kFolder, kMessages,
                               "bench", writeBenchMessage);

  // 1. NOOP round trips.
  std::vector<double> micros;
  // The first 200 round trips are warm-up, which leaves 2000 measured. Each time includes handing
  // the coroutine to the io thread and waking main, not just the network.
  for (int i = 0; i < 2200; ++i) {
    const auto start = Clock::now();
    tasks.run(connection->executeCommand(NoopCommand{}));
    if (i >= 200) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::printf("NOOP round trip over TLS (%zu runs): p50 %.1f us, p99 %.1f us\n", micros.size(), percentile(micros, 0.5),
              percentile(micros, 0.99));

  // 2. Header summaries of 100,000 messages.
  SelectMailboxCommand select;
  select.mailboxName = kFolder;
  select.timeout = 600;
  // UID FETCH works on the selected mailbox, so this has to come before the timed fetches. The raw
  // session selects the folder for itself.
  const auto selection = tasks.run(connection->executeCommand(select));
  std::printf("mailbox %s: %lld messages\n", kFolder, static_cast<long long>(selection.messageCount));
  FetchMessageInfoCommand<UID> fetch;
  fetch.identifierSet = MessageIdentifierSet<UID>(UID(1), UID::latest());
  fetch.options = FetchMessageInfoOptions::defaultOptions();
  fetch.timeout = 600;
  // Tagged R3 because that is one of the tags RawReader looks for. The same text is sent in both
  // rounds, which works because the first answer has ended before the second command goes out.
  const std::string wire = fetch.toTaggedCommand("R3").joined();

  // Raw: the same command's answer read over TLS, counted, not parsed.
  auto raw = std::make_shared<RawReader>();
  net::TLSConfiguration tls = makeClientTLSConfiguration(MailCertificateVerificationPolicy::fullVerification,
                                                         MailTLSMinimumVersion::tlsv12, peers().caFile);
  auto channel = net::ClientBootstrap(group)
                     .channelInitializer([&](net::Channel& ch) {
                       // TLS goes in ahead of the reader, so that the reader receives decrypted
                       // bytes.
                       ch.addTLSClient(tls, settings.host);
                       ch.pipeline().addHandler(raw);
                     })
                     .connect(settings.host, settings.port)
                     .blockingWait()
                     .value();
  auto login = raw->expect();
  channel->writeAndFlush(net::ByteBuffer("R1 LOGIN \"" + user.user + "\" \"" + user.password + "\"\r\n"));
  await(login, "LOGIN");
  auto selected = raw->expect();
  channel->writeAndFlush(net::ByteBuffer(std::string("R2 SELECT ") + kFolder + "\r\n"));
  await(selected, "SELECT");

  for (int round = 0; round < 2; ++round) {
    auto answer = raw->expect();
    // The clock starts before the write, so the server's own time is part of both measurements.
    auto rawStart = Clock::now();
    channel->writeAndFlush(net::ByteBuffer(wire));
    const std::size_t bytes = await(answer, "UID FETCH");
    const double rawSeconds = std::chrono::duration<double>(Clock::now() - rawStart).count();

    const auto start = Clock::now();
    const auto infos = tasks.run(connection->executeCommand(fetch));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With 2.0 s raw and 2.5 s through the connection for 100,000 messages, the rates are 50,000
    // and 40,000 and the ratio is 0.80.
    const double rawRate = kMessages / rawSeconds, rate = static_cast<double>(infos.size()) / seconds;
    std::printf(
        "round %d: raw TLS read %zu bytes in %.3f s (%.0f messages/s); connection %zu MessageInfo in %.3f s "
        "(%.0f messages/s); ratio %.2f\n",
        round + 1, bytes, rawSeconds, rawRate, infos.size(), seconds, rate, rate / rawRate);
  }
  channel->close().blockingWait();
  tasks.run(connection->disconnect());
  return 0;
}
