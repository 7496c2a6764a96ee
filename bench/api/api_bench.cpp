// The local API under load, on the read benchmarks' synthetic store:
//  - tools/call of the mailbox list, a search for a common and for a rare word, reading one message,
//    the inbox summary and marking as read: p50 and p99 over loopback HTTP with a valid token;
//  - trivial requests (GET /health, tools/list, the cheap tools/calls list_accounts, list_signatures
//    and read_email of a short message) with 1 and 64 clients on keep-alive connections: requests
//    per second and p99, beside the reference MCP TypeScript SDK's Streamable HTTP server listing
//    the same 26 tools and answering each call with the same content in the same run (when --sdk
//    names a folder with the SDK installed);
//  - the bridge program (when --bridge names it): its start-up to the first answer, and the time
//    it adds to a tools/list line compared with the same call over HTTP.
//
//   api_bench --messages=1000000 [--data=DIR] [--calls=300] [--seconds=3] [--rounds=5] [--threads=2]
//             [--sdk=FOLDER] [--bridge=PATH] [--pooled-connections] [--poll=MICROSECONDS] [--apart]
//             [--only=health,tools/list,list_accounts,...] [--clients=1,64] [--no-latency]
//
// --only keeps the named trivial requests (and their allocation counts), --clients the numbers of
// clients, and --no-latency leaves out the latencies of the heavier calls (to profile one kind of
// request, say).
// The connections run on a thread of their own and tool calls on a pool of --threads, as in the
// application; --pooled-connections runs the connections on the pool too, a strand each. The
// connection thread looks for the next request for --poll microseconds before it sleeps (the
// application's time by default; 0: it sleeps at once).
//
// Run it pinned to the cores to compare on (taskset -c 4,5 api_bench ...): the reference server
// inherits them, so both sides share the same two cores in every round. Where the scheduler puts
// a client and the server it talks to decides much of a one-client figure: on one core a request
// and its answer are handed over without waking anything, on two the client's idle core must
// wake for every answer. --apart fixes the costlier case for both sides: the servers (our
// connection thread and pool, the reference server's event loop) on the first of the cores, the
// clients on the second.
//
// The store is built once into DIR/reads-N (default DIR: store_reads_data beside the program, as the
// store benchmark does) and reused; marking changes only the read flag of the messages it touches.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/http/polling_loop.hpp"
#include "api/server/api_server.hpp"
#include "api/service/mail_engine.hpp"
#include "api/tools/mcp_tools.hpp"
#include "bench/api/http_probe.hpp"
#include "bench/store_reads/synthetic_store.hpp"

extern char** environ;

// Allocations counted while `countingAllocations` is set: all threads together, and each thread's
// own (the clients' share is taken off the whole to leave the server's).
namespace {
std::atomic<bool> countingAllocations{false};
std::atomic<std::uint64_t> allocationCount{0}, allocatedBytes{0};
thread_local std::uint64_t threadAllocationCount = 0, threadAllocatedBytes = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (countingAllocations.load(std::memory_order_relaxed)) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    ++threadAllocationCount;
    threadAllocatedBytes += size;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using Clock = std::chrono::steady_clock;
using apibench::Connection;

/// With --apart: the core of the clients' threads.
int clientCore = -1;

/// The threads and processes pinned, by id, with their cores. A tool of the machine's may set
/// every process's cores back to all of them; with --apart they are pinned again every 100 ms.
std::mutex pinnedMutex;
std::map<pid_t, int> pinned;

bool setCore(pid_t thread, int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return ::sched_setaffinity(thread, sizeof set, &set) == 0;
}

/// Keeps a thread (0: the calling one) or a process on one core.
void pinToCore(int core, pid_t thread = 0) {
  if (core < 0) return;
  const pid_t id = thread ? thread : static_cast<pid_t>(::gettid());
  if (!setCore(id, core)) throw std::runtime_error("could not pin to a core");
  std::lock_guard lock(pinnedMutex);
  pinned[id] = core;
}

/// Forgets a pinned thread or process that ends (0: the calling thread).
void forgetPin(pid_t thread = 0) {
  std::lock_guard lock(pinnedMutex);
  pinned.erase(thread ? thread : static_cast<pid_t>(::gettid()));
}

/// Pins what was pinned again, every 100 ms, until `stop`.
void keepPinned(const std::atomic<bool>& stop) {
  while (!stop) {
    {
      std::lock_guard lock(pinnedMutex);
      for (const auto& [id, core] : pinned) setCore(id, core);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
using apibench::Reply;

/// Nothing to fetch or send: the synthetic store has no server. Bodies the store lacks stay absent.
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

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures percentiles(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.99)};
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string post(int port, const std::string& path, const std::string& body, const std::string& headers) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string rpc(const std::string& method, const nlohmann::json& params, int id = 1) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string toolCall(const std::string& name, const nlohmann::json& arguments) {
  return rpc("tools/call", {{"name", name}, {"arguments", arguments}});
}

/// The request a call makes; it may differ per call (a different message each time).
using MakeRequest = std::function<std::string(int call)>;

void latency(const std::string& label, int port, int calls, const MakeRequest& make) {
  Connection connection(port);
  for (int i = 0; i < 10; ++i) connection.exchange(make(i));
  std::vector<double> ms;
  std::size_t bytes = 0;
  std::string failure;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    const Reply reply = connection.exchange(make(i));
    ms.push_back(millisecondsSince(start));
    bytes += reply.body.size();
    if (failure.empty() && (reply.status != 200 || reply.body.find("\"isError\":true") != std::string::npos))
      failure = reply.body.substr(0, 300);
  }
  const auto f = percentiles(ms);
  std::printf("  %-28s p50 %7.2f ms   p99 %7.2f ms   (%d calls, %zu bytes/answer)\n", label.c_str(), f.p50, f.p99,
              calls, bytes / std::max(1, calls));
  if (!failure.empty()) std::printf("    ! answered: %s\n", failure.c_str());
}

/// The server's allocations and allocated bytes per request, over `requests` sent one at a time.
void allocationsPerRequest(const std::string& label, int port, const std::string& request, int requests) {
  Connection connection(port);
  for (int i = 0; i < 100; ++i) connection.exchange(request);
  const auto count = allocationCount.load(), bytes = allocatedBytes.load();
  const auto ownCount = threadAllocationCount, ownBytes = threadAllocatedBytes;
  std::size_t answerBytes = 0;
  countingAllocations = true;
  for (int i = 0; i < requests; ++i) answerBytes = connection.exchange(request).body.size();
  countingAllocations = false;
  const double n = requests;
  const double serverCount = static_cast<double>((allocationCount - count) - (threadAllocationCount - ownCount)) / n;
  const double serverBytes = static_cast<double>((allocatedBytes - bytes) - (threadAllocatedBytes - ownBytes)) / n;
  std::printf("  %-34s %6.1f allocations, %9.0f bytes allocated a request (answer body %zu bytes)\n", label.c_str(),
              serverCount, serverBytes, answerBytes);
}

struct Rate {
  double perSecond = 0, p99 = 0;
  int errors = 0;
};

/// `clients` threads, each on its own connection, for `seconds`; requests per second and p99.
/// `open` makes a connection ready (an MCP session, say) and gives the request to repeat.
Rate throughput(int clients, double seconds, const std::function<std::string(Connection&)>& open, int port) {
  std::vector<std::vector<double>> perClient(static_cast<std::size_t>(clients));
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      struct Unpin {
        ~Unpin() {
          if (clientCore >= 0) forgetPin();
        }
      } unpin;
      try {
        pinToCore(clientCore);
        Connection connection(port);
        const std::string request = open(connection);
        while (!go) std::this_thread::yield();
        while (!stop) {
          const auto start = Clock::now();
          const Reply reply = connection.exchange(request);
          perClient[static_cast<std::size_t>(c)].push_back(millisecondsSince(start));
          if (reply.status != 200) ++errors;
        }
      } catch (const std::exception&) {
        ++errors;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  const double elapsed = millisecondsSince(start) / 1000;
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : perClient) all.insert(all.end(), v.begin(), v.end());
  return {static_cast<double>(all.size()) / elapsed, percentiles(all).p99, errors.load()};
}

/// Figures of one kind of request over the rounds.
struct Series {
  std::vector<double> perSecond, p99;
  int errors = 0;
  void add(const Rate& rate) {
    perSecond.push_back(rate.perSecond);
    p99.push_back(rate.p99);
    errors += rate.errors;
  }
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printSeries(const std::string& label, int clients, const Series& series) {
  const auto [low, high] = std::minmax_element(series.perSecond.begin(), series.perSecond.end());
  std::printf("  %-34s %2d client%s %9.0f req/s (%.0f\u2013%.0f)   p99 %7.3f ms%s\n", label.c_str(), clients,
              clients == 1 ? " " : "s", median(series.perSecond), *low, *high, median(series.p99),
              series.errors ? ("   (" + std::to_string(series.errors) + " errors)").c_str() : "");
}

/// Ours against the reference: the ratio of each round's pair, as median and range.
void printRatio(const std::string& label, int clients, const Series& ours, const Series& theirs) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(ours.perSecond.size(), theirs.perSecond.size()); ++i)
    if (theirs.perSecond[i] > 0) ratios.push_back(ours.perSecond[i] / theirs.perSecond[i]);
  if (ratios.empty()) return;
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  %-34s %2d client%s  ratio median %5.1fx   range %.1f\u2013%.1fx over %zu rounds\n", label.c_str(),
              clients, clients == 1 ? " " : "s", median(ratios), *low, *high, ratios.size());
}

pid_t spawn(const std::vector<std::string>& args, int* stdinWrite = nullptr, int* stdoutRead = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (stdinWrite) {
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("could not start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  if (stdinWrite) {
    ::close(in[0]);
    ::close(out[1]);
    *stdinWrite = in[1];
    *stdoutRead = out[0];
  }
  return pid;
}

void stopProcess(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

int freePort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

void waitForListener(int port) {
  for (int i = 0; i < 200; ++i) {
    try {
      Connection probe(port);
      return;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  throw std::runtime_error("nothing listens on port " + std::to_string(port));
}

/// One line from a pipe, blocking.
std::string readLine(int fd, std::string& pending) {
  for (;;) {
    if (const auto at = pending.find('\n'); at != std::string::npos) {
      std::string line = pending.substr(0, at);
      pending.erase(0, at + 1);
      return line;
    }
    char chunk[65536];
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the bridge closed its output");
    pending.append(chunk, static_cast<std::size_t>(n));
  }
}

void writeLine(int fd, const std::string& line) {
  const std::string data = line + "\n";
  for (std::size_t sent = 0; sent < data.size();) {
    const auto n = ::write(fd, data.data() + sent, data.size() - sent);
    if (n <= 0) throw std::runtime_error("write to the bridge");
    sent += static_cast<std::size_t>(n);
  }
}

/// The items of a comma-separated list.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 100'000;
  std::filesystem::path data = std::filesystem::path(argv[0]).parent_path() / "store_reads_data";
  int calls = 300;
  double seconds = 3;
  int rounds = 5;
  int serverThreads = 2;
  bool pooledConnections = false;
  std::chrono::microseconds pollTime = mailapi::connectionPollTime;
  bool apart = false;
  bool noLatency = false;
  std::string sdk, bridge;
  std::vector<std::string> only;
  std::vector<int> clientCounts = {1, 64};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) { return arg.substr(std::strlen(name)); };
    if (arg.starts_with("--messages="))
      messages = std::stoll(value("--messages="));
    else if (arg.starts_with("--data="))
      data = value("--data=");
    else if (arg.starts_with("--calls="))
      calls = std::stoi(value("--calls="));
    else if (arg.starts_with("--seconds="))
      seconds = std::stod(value("--seconds="));
    else if (arg.starts_with("--threads="))
      serverThreads = std::max(1, std::stoi(value("--threads=")));
    else if (arg.starts_with("--rounds="))
      rounds = std::max(1, std::stoi(value("--rounds=")));
    else if (arg == "--pooled-connections")
      pooledConnections = true;
    else if (arg == "--apart")
      apart = true;
    else if (arg.starts_with("--poll="))
      pollTime = std::chrono::microseconds(std::max(0, std::stoi(value("--poll="))));
    else if (arg.starts_with("--sdk="))
      sdk = value("--sdk=");
    else if (arg.starts_with("--bridge="))
      bridge = value("--bridge=");
    else if (arg.starts_with("--only="))
      only = splitList(value("--only="));
    else if (arg.starts_with("--clients=")) {
      clientCounts.clear();
      for (const auto& n : splitList(value("--clients="))) clientCounts.push_back(std::max(1, std::stoi(n)));
    } else if (arg == "--no-latency")
      noLatency = true;
    else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }

  int serverCore = -1;
  if (apart) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
      if (CPU_ISSET(core, &allowed)) cores.push_back(core);
    if (cores.size() < 2) {
      std::cerr << "--apart needs two cores (taskset -c 4,5 ...)\n";
      return 2;
    }
    serverCore = cores[0];
    clientCore = cores[1];
    std::printf("servers on core %d, clients on core %d\n", serverCore, clientCore);
  }
  std::atomic<bool> stopPinning{false};
  std::thread pinning;
  if (apart) pinning = std::thread([&] { keepPinned(stopPinning); });

  auto db = benchstore::openOrBuild(data, messages);
  using quenvale::APIScope;
  const auto token =
      db->createAPIClient("api bench",
                          {APIScope::read, APIScope::organize, APIScope::delete_, APIScope::draft, APIScope::send,
                           APIScope::calendarRead, APIScope::calendarWrite, APIScope::calendarDelete,
                           APIScope::contactsRead, APIScope::contactsWrite, APIScope::contactsDelete})
          .token;
  std::vector<std::int64_t> withBodies = db->dbWriter().read([](quenvale::Database& d) {
    return d.fetchInt64s("SELECT id FROM message WHERE isBodyLoaded = 1 AND id % 97 = 0 LIMIT 1000");
  });

  asio::io_context context;
  auto work = asio::make_work_guard(context);
  auto engine = std::make_shared<IdleEngine>();
  mailapi::MCPTools tools(mailapi::MailService(db, engine));
  // As in the application: the connections on a thread of their own, tool calls on the pool.
  asio::io_context connections(1);
  auto connectionsWork = asio::make_work_guard(connections);
  std::thread connectionThread([&] {
    pinToCore(serverCore);
    mailapi::runPolling(connections, pollTime);
  });
  mailapi::APIServer::Options serverOptions;
  if (!pooledConnections) serverOptions.connections = connections.get_executor();
  std::promise<int> listening;
  std::atomic<bool> told{false};
  auto server = mailapi::APIServer::make(
      context.get_executor(), db, engine, tools.toolSet(),
      [&](mailapi::APIServer::State state) -> asio::awaitable<void> {
        if (!told.exchange(true)) {
          if (state.kind == mailapi::APIServer::State::Kind::running)
            listening.set_value(state.port);
          else
            listening.set_exception(std::make_exception_ptr(std::runtime_error(state.message)));
        }
        co_return;
      },
      [](std::string) -> asio::awaitable<void> { co_return; },
      [](std::string) -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; }, serverOptions);
  std::vector<std::thread> threads;
  for (int i = 0; i < serverThreads; ++i)
    threads.emplace_back([&] {
      pinToCore(serverCore);
      context.run();
    });
  const int port = freePort();
  asio::co_spawn(context, server->start(port), asio::detached);
  listening.get_future().get();

  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  auto call = [&](const std::string& name, nlohmann::json arguments) -> MakeRequest {
    return [&, name, arguments](int) { return post(port, "/mcp", toolCall(name, arguments), auth); };
  };

  if (!noLatency) {
    std::printf("tools/call over loopback HTTP, %lld messages\n", static_cast<long long>(messages));
    latency("list (inbox, 25)", port, calls, call("search_emails", {{"mailbox", "inbox"}, {"limit", 25}}));
    latency("search common word", port, calls,
            call("search_emails", {{"query", benchstore::commonWord}, {"limit", 25}}));
    latency("search rare word", port, calls, call("search_emails", {{"query", benchstore::rareWord}, {"limit", 25}}));
    latency("read message", port, calls, [&](int i) {
      const auto id = withBodies.empty() ? 1 : withBodies[static_cast<std::size_t>(i) % withBodies.size()];
      return post(port, "/mcp", toolCall("read_email", {{"id", id}}), auth);
    });
    latency("inbox summary", port, calls, call("get_inbox_summary", nlohmann::json::object()));
    latency("mark as read / unread", port, calls, [&](int i) {
      const auto id = withBodies.empty() ? 1 : withBodies[static_cast<std::size_t>(i / 2) % withBodies.size()];
      return post(port, "/mcp", toolCall("mark_emails", {{"ids", {id}}, {"action", i % 2 ? "unread" : "read"}}), auth);
    });
  }

  // Trivial requests, ours beside the reference server's, in alternating rounds on the same cores:
  // a single pair of runs swings with whatever else the machine does, so each round measures both
  // and the ratio is taken per round.
  std::printf("\ntrivial requests, %.0f s each, %d rounds (median, range)\n", seconds, rounds);
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const std::string list = post(port, "/mcp", rpc("tools/list", nlohmann::json::object()), auth);
  // The cheap calls: a few small rows each, and the one message with the shortest stored body.
  const std::int64_t shortMessage = db->dbWriter().read([](quenvale::Database& d) {
    return d.fetchInt64("SELECT id FROM message WHERE isBodyLoaded = 1 ORDER BY length(bodyText) LIMIT 1").value_or(1);
  });
  struct Cheap {
    std::string tool;
    nlohmann::json arguments;
  };
  const std::vector<Cheap> cheap = {{"list_accounts", nlohmann::json::object()},
                                    {"list_signatures", nlohmann::json::object()},
                                    {"read_email", {{"id", shortMessage}}}};
  const auto wanted = [&](const std::string& name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  if (wanted("health")) allocationsPerRequest("GET /health", port, health, 2000);
  if (wanted("tools/list")) allocationsPerRequest("tools/list with a token", port, list, 2000);
  for (const auto& c : cheap)
    if (wanted(c.tool))
      allocationsPerRequest("tools/call " + c.tool, port, post(port, "/mcp", toolCall(c.tool, c.arguments), auth),
                            2000);
  if (wanted("tools/list"))
    allocationsPerRequest("tools/list without a token", port,
                          post(port, "/mcp", rpc("tools/list", nlohmann::json::object()), ""), 2000);
  pid_t node = -1;
  int sdkPort = 0;
  // The reference server lists our 26 tools as we list them and answers each cheap call with our
  // answer's content: the same bytes go over the wire from both.
  const auto toolsFile = std::filesystem::temp_directory_path() / ("api_bench_tools_" + std::to_string(::getpid()));
  if (!sdk.empty()) {
    Connection connection(port);
    const auto tools = nlohmann::json::parse(connection.exchange(list).body)["result"]["tools"];
    nlohmann::json answers = nlohmann::json::object();
    for (const auto& c : cheap)
      answers[c.tool] = nlohmann::json::parse(
          connection.exchange(post(port, "/mcp", toolCall(c.tool, c.arguments), auth)).body)["result"]["content"];
    std::ofstream(toolsFile) << nlohmann::json{{"tools", tools}, {"answers", answers}}.dump();
    sdkPort = freePort();
    node = spawn({"node", std::filesystem::path(__FILE__).parent_path() / "sdk_reference_server.mjs", sdk,
                  std::to_string(sdkPort), toolsFile.string()});
    try {
      pinToCore(serverCore, node);  // its event loop: the process's first thread
      waitForListener(sdkPort);
    } catch (const std::exception& e) {
      std::printf("  reference SDK server: %s\n", e.what());
      forgetPin(node);
      stopProcess(node);
      node = -1;
    }
  }
  const auto openSDKFor = [&](Connection& connection, const std::string& body) {
    const Reply init =
        connection.exchange(post(sdkPort, "/mcp",
                                 rpc("initialize", {{"protocolVersion", "2025-06-18"},
                                                    {"capabilities", nlohmann::json::object()},
                                                    {"clientInfo", {{"name", "bench"}, {"version", "0"}}}}),
                                 ""));
    const std::string session =
        "Mcp-Session-Id: " + init.header("mcp-session-id") + "\r\nMcp-Protocol-Version: 2025-06-18\r\n";
    connection.exchange(post(sdkPort, "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session));
    return post(sdkPort, "/mcp", body, session);
  };
  // Each kind of request: its name (for --only), ours, and the body the reference server gets
  // (none: ours alone).
  struct Kind {
    std::string name, label;
    std::string ours;
    std::optional<std::string> theirs;
  };
  std::vector<Kind> kinds;
  if (wanted("health")) kinds.push_back({"health", "GET /health", health, std::nullopt});
  if (wanted("tools/list"))
    kinds.push_back({"tools/list", "tools/list", list, rpc("tools/list", nlohmann::json::object(), 2)});
  for (const auto& c : cheap)
    if (wanted(c.tool))
      kinds.push_back({c.tool, c.tool + " call", post(port, "/mcp", toolCall(c.tool, c.arguments), auth),
                       toolCall(c.tool, c.arguments)});
  std::map<std::pair<std::size_t, int>, Series> oursSeries, theirsSeries;
  for (int round = 0; round < rounds; ++round) {
    for (int clients : clientCounts) {
      const auto ours = [&] {
        for (std::size_t k = 0; k < kinds.size(); ++k)
          oursSeries[{k, clients}].add(throughput(
              clients, seconds, [&](Connection&) { return kinds[k].ours; }, port));
      };
      const auto theirs = [&] {
        if (node <= 0) return;
        for (std::size_t k = 0; k < kinds.size(); ++k)
          if (kinds[k].theirs)
            theirsSeries[{k, clients}].add(throughput(
                clients, seconds, [&](Connection& c) { return openSDKFor(c, *kinds[k].theirs); }, sdkPort));
      };
      // Neither side always runs first (after the other warmed the caches or heated the cores).
      if (round % 2 == 0) {
        ours();
        theirs();
      } else {
        theirs();
        ours();
      }
    }
  }
  if (node > 0) {
    forgetPin(node);
    stopProcess(node);
  }
  std::filesystem::remove(toolsFile);
  for (int clients : clientCounts)
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      printSeries(kinds[k].label + (kinds[k].theirs ? " (Pelwyn)" : ""), clients, oursSeries[{k, clients}]);
      if (node > 0 && kinds[k].theirs)
        printSeries(kinds[k].label + " (reference SDK)", clients, theirsSeries[{k, clients}]);
    }
  if (node > 0)
    for (int clients : clientCounts)
      for (std::size_t k = 0; k < kinds.size(); ++k)
        if (kinds[k].theirs)
          printRatio(kinds[k].label + ", Pelwyn / SDK", clients, oursSeries[{k, clients}], theirsSeries[{k, clients}]);

  if (!bridge.empty()) {
    std::printf("\nthe bridge (stdio) against the same server\n");
    std::vector<double> startups, added;
    Connection direct(port);
    std::vector<double> directMs;
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      direct.exchange(list);
      directMs.push_back(millisecondsSince(start));
    }
    for (int round = 0; round < 10; ++round) {
      int in = -1, out = -1;
      const auto start = Clock::now();
      const pid_t child =
          spawn({bridge, "--token", token, "--port", std::to_string(port), "--app", "api bench"}, &in, &out);
      std::string pending;
      writeLine(in, rpc("initialize", {{"protocolVersion", "2025-06-18"},
                                       {"capabilities", nlohmann::json::object()},
                                       {"clientInfo", {{"name", "bench"}, {"version", "0"}}}}));
      readLine(out, pending);
      startups.push_back(millisecondsSince(start));
      if (round == 0) {
        writeLine(in, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        std::vector<double> ms;
        for (int i = 0; i < calls; ++i) {
          const auto sent = Clock::now();
          writeLine(in, rpc("tools/list", nlohmann::json::object(), i + 2));
          readLine(out, pending);
          ms.push_back(millisecondsSince(sent));
        }
        const auto viaBridge = percentiles(ms), viaHTTP = percentiles(directMs);
        std::printf("  tools/list through the bridge  p50 %.3f ms  p99 %.3f ms\n", viaBridge.p50, viaBridge.p99);
        std::printf("  tools/list over HTTP directly  p50 %.3f ms  p99 %.3f ms\n", viaHTTP.p50, viaHTTP.p99);
        std::printf("  added by the bridge            p50 %.3f ms  p99 %.3f ms\n", viaBridge.p50 - viaHTTP.p50,
                    viaBridge.p99 - viaHTTP.p99);
      }
      ::close(in);
      ::close(out);
      stopProcess(child);
    }
    const auto s = percentiles(startups);
    std::printf("  start-up to the first answer    p50 %.1f ms  worst of 10 %.1f ms\n", s.p50,
                *std::max_element(startups.begin(), startups.end()));
  }

  std::promise<void> stopped;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await server->stop();
        stopped.set_value();
      },
      asio::detached);
  stopped.get_future().get();
  server.reset();
  work.reset();
  context.stop();
  for (auto& t : threads) t.join();
  connectionsWork.reset();
  connections.stop();
  connectionThread.join();
  stopPinning = true;
  if (pinning.joinable()) pinning.join();
  return 0;
}
