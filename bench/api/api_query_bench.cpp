// The local API against searches of hostile size, on the read benchmarks' synthetic store:
//  - search_emails with a query of 1, 2, 4, 8 and 39 MB (under the 40 MiB body limit) from one
//    client: the time to its answer and what it answered, the server process's peak memory above
//    its size before, and the processor time it spent;
//  - the same query from a client that leaves a moment after sending it: the processor time the
//    server still spends after the client has gone;
//  - another client's small search, sent while the big one runs: its latency.
//
//   api_query_bench --messages=100000 [--data=DIR] [--sizes=1,2,4,8,39] [--threads=2]
//                   [--timeout=SECONDS] [--leave-after=MILLISECONDS] [--shape=words|word]
//
// As in the application, the connections run on a thread of their own and tool calls on a pool of
// --threads. The query is made of the store's own words with spaces between them (each a search
// term), or with --shape=word of one word as long as the query. A call that takes longer than --timeout seconds is
// reported as such and the client leaves. Memory is the process's resident high-water mark (VmHWM, reset before each
// query).
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/http/polling_loop.hpp"
#include "api/server/api_server.hpp"
#include "api/service/mail_engine.hpp"
#include "api/tools/mcp_tools.hpp"
#include "bench/api/http_probe.hpp"
#include "bench/store_reads/synthetic_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class IdleEngine : public mailapi::MailEngine {
 public:
  asio::awaitable<void> loadBody(std::int64_t) override { co_return; }
  asio::awaitable<void> drainQueue() override { co_return; }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage) override { co_return std::nullopt; }
  asio::awaitable<void> send(quenvale::OutgoingMessage) override { co_return; }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }
  asio::awaitable<void> ensureAttachments(std::int64_t) override { co_return; }
  asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t) override {
    throw std::runtime_error("no attachments in the benchmark");
  }
};

/// A field of /proc/self/status in kB.
long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

/// Resets the resident high-water mark to the current size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int freePort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string post(int port, const std::string& body, const std::string& token) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
         token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string searchCall(const std::string& query) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params", {{"name", "search_emails"}, {"arguments", {{"query", query}, {"limit", 25}}}}}}
      .dump();
}

/// A query of about `bytes` bytes of the store's words, or of one long word.
std::string hugeQuery(std::size_t bytes, bool oneWord) {
  if (oneWord) {
    std::string word;
    word.reserve(bytes + 10);
    while (word.size() < bytes) word += "abcdefghij";
    word.resize(bytes);
    return word;
  }
  benchstore::Words words;
  std::mt19937_64 rng(7);
  std::string query;
  query.reserve(bytes + 32);
  while (query.size() < bytes) {
    query += words.draw(rng);
    query += ' ';
  }
  query.resize(bytes);
  return query;
}

/// What an answer said, short.
std::string gist(const apibench::Reply& reply) {
  if (reply.status != 200) return "HTTP " + std::to_string(reply.status) + " " + reply.body.substr(0, 80);
  const auto value = nlohmann::json::parse(reply.body, nullptr, false);
  if (value.is_discarded()) return "unreadable answer";
  if (value.contains("error")) return "JSON-RPC error: " + value["error"].value("message", "").substr(0, 80);
  const auto& result = value["result"];
  const std::string text = result["content"][0].value("text", "");
  if (result.value("isError", false)) return "tool error: " + text.substr(0, 80);
  const auto items = nlohmann::json::parse(text, nullptr, false);
  return std::to_string(items.is_array() ? items.size() : 0) + " messages";
}

/// Sends `request` and waits for its answer for at most `timeout`; nothing when it did not come
/// (the client then leaves).
std::optional<apibench::Reply> exchangeWithin(int port, const std::string& request, std::chrono::seconds timeout) {
  auto connection = std::make_shared<apibench::Connection>(port);
  auto answer = std::async(std::launch::async, [connection, request]() -> std::optional<apibench::Reply> {
    try {
      return connection->exchange(request);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
  if (answer.wait_for(timeout) == std::future_status::ready) return answer.get();
  ::shutdown(connection->descriptor(), SHUT_RDWR);
  answer.wait();
  return std::nullopt;
}

/// Waits until the process has spent no processor time for `quiet`, at most `most`; the
/// processor seconds spent meanwhile.
double processorUntilQuiet(std::chrono::milliseconds quiet, std::chrono::seconds most) {
  const double start = processorSeconds();
  const auto deadline = Clock::now() + most;
  double last = start;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(quiet);
    const double now = processorSeconds();
    if (now - last < 0.02 * std::chrono::duration<double>(quiet).count()) break;
    last = now;
  }
  return processorSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 100'000;
  std::filesystem::path data = std::filesystem::path(argv[0]).parent_path() / "store_reads_data";
  std::vector<double> sizes = {1, 2, 4, 8, 39};
  int threads = 2;
  int timeoutSeconds = 300;
  int leaveAfterMs = 500;
  bool oneWord = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string("--") + name + "=";
      if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
      return std::nullopt;
    };
    if (auto v = value("messages")) {
      messages = std::stoll(*v);
    } else if (auto v = value("data")) {
      data = *v;
    } else if (auto v = value("threads")) {
      threads = std::stoi(*v);
    } else if (auto v = value("timeout")) {
      timeoutSeconds = std::stoi(*v);
    } else if (auto v = value("leave-after")) {
      leaveAfterMs = std::stoi(*v);
    } else if (auto v = value("shape")) {
      oneWord = *v == "word";
    } else if (auto v = value("sizes")) {
      sizes.clear();
      std::stringstream list(*v);
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stod(item));
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }

  auto db = benchstore::openOrBuild(data, messages);
  const auto token = db->createAPIClient("query bench", {quenvale::APIScope::read}).token;

  asio::io_context context;
  auto work = asio::make_work_guard(context);
  auto engine = std::make_shared<IdleEngine>();
  mailapi::MCPTools tools(mailapi::MailService(db, engine));
  asio::io_context connections(1);
  auto connectionsWork = asio::make_work_guard(connections);
  std::thread connectionThread([&] { mailapi::runPolling(connections); });
  mailapi::APIServer::Options options;
  options.connections = connections.get_executor();
  std::promise<int> listening;
  std::atomic<bool> told{false};
  auto server = mailapi::APIServer::make(
      context.get_executor(), db, engine, tools.toolSet(),
      [&](mailapi::APIServer::State state) -> asio::awaitable<void> {
        if (!told.exchange(true)) listening.set_value(state.port);
        co_return;
      },
      [](std::string) -> asio::awaitable<void> { co_return; },
      [](std::string) -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; }, options);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { context.run(); });
  asio::co_spawn(context, server->start(freePort()), asio::detached);
  const int port = listening.get_future().get();
  if (port == 0) {
    std::cerr << "the server did not start\n";
    return 1;
  }
  const auto timeout = std::chrono::seconds(timeoutSeconds);
  const std::string small = post(port, searchCall(benchstore::rareWord), token);

  std::printf("search_emails with a huge query, %lld messages, %d pool threads\n", static_cast<long long>(messages),
              threads);
  std::printf("  %-7s %-10s %-9s %-11s %-12s %-13s %s\n", "query", "answer", "peak", "processor", "after leaving",
              "small search", "answered");
  for (const double megabytes : sizes) {
    const auto bytes = static_cast<std::size_t>(megabytes * 1024 * 1024);
    const std::string request = post(port, searchCall(hugeQuery(bytes, oneWord)), token);

    // One client waits for the answer; another searches meanwhile.
    processorUntilQuiet(std::chrono::milliseconds(500), timeout);
    resetPeak();
    const long before = statusKB("VmRSS");
    const double processorBefore = processorSeconds();
    const auto start = Clock::now();
    std::optional<double> smallSeconds;
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto sent = Clock::now();
      if (exchangeWithin(port, small, timeout)) smallSeconds = secondsSince(sent);
    });
    const auto reply = exchangeWithin(port, request, timeout);
    const double seconds = secondsSince(start);
    other.join();
    const double processor = processorSeconds() - processorBefore;
    const long peak = statusKB("VmHWM") - before;

    // The same query from a client that leaves before its answer.
    processorUntilQuiet(std::chrono::milliseconds(500), timeout);
    {
      apibench::Connection leaving(port);
      std::thread send([&] {
        try {
          leaving.exchange(request);
        } catch (const std::exception&) {
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(leaveAfterMs));
      ::shutdown(leaving.descriptor(), SHUT_RDWR);
      send.join();
    }
    const double afterLeaving = processorUntilQuiet(std::chrono::milliseconds(1000), timeout);

    char answer[32], small[32];
    if (reply)
      std::snprintf(answer, sizeof answer, "%.2f s", seconds);
    else
      std::snprintf(answer, sizeof answer, "> %d s", timeoutSeconds);
    if (smallSeconds)
      std::snprintf(small, sizeof small, "%.3f s", *smallSeconds);
    else
      std::snprintf(small, sizeof small, "> %d s", timeoutSeconds);
    std::printf("  %4.0f MB %-10s %6ld MB %7.2f s   %7.2f s     %-13s %s\n", megabytes, answer, peak / 1024, processor,
                afterLeaving, small, reply ? gist(*reply).c_str() : "(no answer)");
    std::fflush(stdout);
  }

  // Calls of clients that left may still run on the pool: they are not waited for.
  std::_Exit(0);
}
