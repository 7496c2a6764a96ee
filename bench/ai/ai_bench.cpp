// Figures of the chat layer, printed as a small report:
// 1. Event-stream reading and stream assembly (SSE reader; decoder, JSON and the provider's
//    parser) in MB/s over a 50 MB recorded answer of small text deltas and one of large tool-call
//    arguments, beside a plain scan for line ends over the same bytes in the same run.
// 2. The time between a loopback provider writing a delta and `update` seeing it, p50 and p99
//    over 10,000 deltas (each delta sent once the previous one was seen).
// 3. Peak heap of a tool chat with a limit of 12 rounds whose tool results are far over their
//    budget, counted by a replaced global operator new.
// 4. The bytes handed to the reader, and the time, for a 256 KB answer written in small pieces,
//    each read on its own, through the answer stream and the tool chat's update.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/ai/ai_chat.hpp"
#include "core/ai/event_decoder.hpp"
#include "core/ai/stream_parsers.hpp"
#include "core/ai/tests/provider_server.hpp"

namespace {

std::atomic<std::size_t> heapNow{0}, heapPeak{0};

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  std::size_t now = heapNow += size;
  std::size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  heapNow -= *reinterpret_cast<std::size_t*>(base);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace quenvale;
using namespace quenvale::testing;
using Clock = std::chrono::steady_clock;

std::string textRecording(std::size_t bytes) {
  std::string out = anthropic::messageStart() + anthropic::textStart(0);
  const char* words[] = {"Hello", " there", ", ", "Grüße", " 家族", " the", " invoice", " is", " attached", ".\n"};
  for (std::size_t i = 0; out.size() < bytes; ++i) out += anthropic::textDelta(0, words[i % 10]);
  return out + anthropic::messageStop();
}

std::string toolRecording(std::size_t bytes) {
  std::string out = anthropic::messageStart();
  std::string piece = "{\"text\": \"" + std::string(4000, 'x') + "\", ";
  int index = 0;
  while (out.size() < bytes) {
    out += anthropic::toolStart(index, "toolu_" + std::to_string(index), "write");
    for (int i = 0; i < 120 && out.size() < bytes; ++i) out += anthropic::toolDelta(index, piece);
    out += anthropic::toolDelta(index, "\"end\": 1}") + anthropic::blockStop(index);
    ++index;
  }
  return out + anthropic::messageStop();
}

template <class F>
double mbPerSecond(const std::string& bytes, F&& work) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    work();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, bytes.size() / 1e6 / seconds);
  }
  return best;
}

void throughput(const char* name, const std::string& recording) {
  constexpr std::size_t pieceSize = 16 * 1024;  // what one libcurl write brings
  StreamLimits limits;
  limits.maxRoundBytes = recording.size() + 1;
  limits.maxAnswerBytes = recording.size();
  std::size_t sink = 0;
  double scan = mbPerSecond(recording, [&] {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < recording.size(); at += pieceSize) {
      const char* p = recording.data() + at;
      const char* end = p + std::min(pieceSize, recording.size() - at);
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) ++p, ++lines;
    }
    sink += lines;
  });
  double sse = mbPerSecond(recording, [&] {
    SSEReader reader(limits.maxEventBytes);
    std::size_t payloads = 0;
    auto count = [&](std::string_view payload) { payloads += payload.size() > 0; };
    for (std::size_t at = 0; at < recording.size(); at += pieceSize) {
      reader.feed(std::string_view(recording).substr(at, pieceSize), count);
    }
    reader.finish(count);
    sink += payloads;
  });
  double assembly = mbPerSecond(recording, [&] {
    EventDecoder decoder("Claude", limits);
    AnthropicParser parser(limits);
    auto feed = [&](nlohmann::json&& event) { parser.feed(event); };
    for (std::size_t at = 0; at < recording.size(); at += pieceSize) {
      decoder.feed(std::string_view(recording).substr(at, pieceSize), feed);
    }
    decoder.finish(feed);
    RoundOutput out = parser.finish();
    sink += out.text.size() + out.calls.size();
  });
  std::printf("%-22s %6.1f MB  line-end scan %8.0f MB/s  SSE reader %7.0f MB/s  assembly %6.0f MB/s  (%zu)\n", name,
              recording.size() / 1e6, scan, sse, assembly, sink % 10);
}

void latency() {
  constexpr int deltas = 10000;
  std::mutex mutex;
  std::condition_variable seen;
  int seenCount = 0;
  std::vector<Clock::time_point> sent(deltas), arrived(deltas);
  Script script = [&](const Exchange&, Connection& connection) {
    connection.head(200);
    connection.send(anthropic::messageStart() + anthropic::textStart(0));
    for (int i = 0; i < deltas; ++i) {
      std::string event = anthropic::textDelta(0, "w" + std::to_string(i % 10));
      sent[i] = Clock::now();
      connection.send(event);
      std::unique_lock lock(mutex);
      seen.wait(lock, [&] { return seenCount > i; });
    }
    connection.send(anthropic::messageStop());
  };
  ProviderServer server({script});
  auto session = std::make_shared<AISession>();
  session->endpoints.anthropic = server.baseURL();
  asio::io_context io;
  AIChat::Update update = [&](AnswerChange) -> asio::awaitable<void> {
    auto now = Clock::now();
    {
      std::lock_guard lock(mutex);
      if (seenCount < deltas) arrived[seenCount] = now;
      ++seenCount;
    }
    seen.notify_all();
    co_return;
  };
  AIChat::Perform perform = [](AIToolCall) -> asio::awaitable<AIToolResult> { co_return AIToolResult(); };
  auto done =
      asio::co_spawn(io,
                     AIChat::run("s", {{AIMessage::Role::user, "Hi"}}, AIEngine::claude("k", "claude-haiku-5-5"), "low",
                                 {}, 12, session, perform, update),
                     asio::use_future);
  io.run();
  done.get();
  std::vector<double> micros;
  for (int i = 0; i < deltas; ++i)
    micros.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
  std::sort(micros.begin(), micros.end());
  std::printf("delta to update (%d deltas over loopback): p50 %.1f us  p99 %.1f us  max %.1f us\n", deltas,
              micros[deltas / 2], micros[deltas * 99 / 100], micros.back());
}

void peakMemory(std::size_t resultBytes, int callsPerRound) {
  std::vector<Script> scripts;
  std::string round = anthropic::messageStart() + anthropic::textStart(0) + anthropic::textDelta(0, "Reading.");
  for (int c = 1; c <= callsPerRound; ++c) {
    round += anthropic::toolStart(c, "toolu_" + std::to_string(c), "read") + anthropic::toolDelta(c, "{\"id\":1}");
  }
  round += anthropic::messageDelta("tool_use") + anthropic::messageStop();
  for (int i = 0; i < 12; ++i) scripts.push_back(sse({round}));
  ProviderServer server(scripts);
  auto session = std::make_shared<AISession>();
  session->endpoints.anthropic = server.baseURL();
  asio::io_context io;
  int performed = 0;
  AIChat::Perform perform = [&](AIToolCall) -> asio::awaitable<AIToolResult> {
    ++performed;
    co_return AIToolResult(std::string(resultBytes, 'r'));
  };
  AIChat::Update update = [](AnswerChange) -> asio::awaitable<void> { co_return; };
  std::size_t before = heapNow;
  heapPeak = before;
  auto done = asio::co_spawn(
      io,
      AIChat::run("s", {{AIMessage::Role::user, "Read it all"}}, AIEngine::claude("k", "claude-haiku-5-5"), "medium",
                  {{"read", "Reads", "{}"}}, 12, session, perform, update),
      asio::use_future);
  io.run();
  done.get();
  std::printf(
      "tool chat, 12-round limit, %d call(s) a round, results of %zu bytes: %zu requests, %d results, peak "
      "heap %.2f MB above the start\n",
      callsPerRound, resultBytes, server.requests().size(), performed, (heapPeak - before) / 1048576.0);
}

// A loopback provider that writes `pieces` text deltas of `pieceBytes` each, every one only
// after the reader saw the one before: each delta is its own read, the worst case for a reader
// that is handed the whole answer at every read.
Script pacedAnswer(int pieces, std::size_t pieceBytes, std::mutex& mutex, std::condition_variable& seen,
                   int& seenCount) {
  return [&, pieces, pieceBytes](const Exchange&, Connection& connection) {
    connection.head(200);
    connection.send(anthropic::messageStart() + anthropic::textStart(0));
    const std::string text(pieceBytes, 'w');
    for (int i = 0; i < pieces; ++i) {
      connection.send(anthropic::textDelta(0, text));
      std::unique_lock lock(mutex);
      if (!seen.wait_for(lock, std::chrono::seconds(30), [&] { return seenCount > i; })) return;
    }
    connection.send(anthropic::messageStop());
  };
}

void handedOver(int pieces, std::size_t pieceBytes) {
  for (const bool toolChat : {false, true}) {
    std::mutex mutex;
    std::condition_variable seen;
    int seenCount = 0;
    std::size_t bytes = 0, values = 0;
    ProviderServer server({pacedAnswer(pieces, pieceBytes, mutex, seen, seenCount)});
    auto session = std::make_shared<AISession>();
    session->endpoints.anthropic = server.baseURL();
    asio::io_context io;
    auto saw = [&](std::size_t handed) {
      bytes += handed;
      ++values;
      {
        std::lock_guard lock(mutex);
        ++seenCount;
      }
      seen.notify_all();
    };
    const auto start = Clock::now();
    if (toolChat) {
      AIChat::Update update = [&](AnswerChange change) -> asio::awaitable<void> {
        saw(change.added.size());
        co_return;
      };
      AIChat::Perform perform = [](AIToolCall) -> asio::awaitable<AIToolResult> { co_return AIToolResult(); };
      auto done =
          asio::co_spawn(io,
                         AIChat::run("s", {{AIMessage::Role::user, "Hi"}}, AIEngine::claude("k", "claude-haiku-5-5"),
                                     "low", {}, 12, session, perform, update),
                         asio::use_future);
      io.run();
      done.get();
    } else {
      auto read = [&]() -> asio::awaitable<void> {
        auto stream = AIChat::stream("s", {{AIMessage::Role::user, "Hi"}}, AIEngine::claude("k", "claude-haiku-5-5"),
                                     "low", session);
        while (auto change = co_await stream.next()) saw(change->added.size());
      };
      auto done = asio::co_spawn(io, read(), asio::use_future);
      io.run();
      done.get();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double answer = static_cast<double>(pieces) * static_cast<double>(pieceBytes);
    std::printf("%-13s %d pieces of %zu bytes (%.0f KB): %zu values, %.1f MB handed to the reader (%.1fx), %.2f s\n",
                toolChat ? "tool chat" : "answer stream", pieces, pieceBytes, answer / 1024, values, bytes / 1e6,
                bytes / answer, seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "--handed-over" runs only the last figure.
  if (argc > 1 && std::strcmp(argv[1], "--handed-over") == 0) {
    handedOver(16000, 16);
    handedOver(4000, 64);
    return 0;
  }
  throughput("small text deltas", textRecording(50'000'000));
  throughput("large tool arguments", toolRecording(50'000'000));
  latency();
  peakMemory(8 << 20, 1);
  peakMemory(8 << 20, 4);
  // Results just over an eleventh of the 60,000-character budget: all 12 rounds run, and the
  // eleventh round's result is cut to what is left.
  peakMemory(5800, 1);
  handedOver(16000, 16);
  handedOver(4000, 64);
  return 0;
}
