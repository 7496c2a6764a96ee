// The translation of a 100 KB message, printed as a small report: the text cleaned and cut into
// chunks at the local server's chunk size (30,000 characters), each chunk sent to a loopback
// chat-completions server that answers with a text as long as the chunk in pieces of 200
// characters. Reported: the chunks, the total time of the translation beside the time the server
// itself took to answer (from reading a request to its last byte), and the progress shown: the
// changes handed to the reader, their bytes, and the chunk steps reported.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app/model/assistant/translate_chunks.hpp"
#include "core/ai/tests/provider_server.hpp"
#include "core/assistant/characters.hpp"
#include "core/language/translation_text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quenvale;
using namespace quenvale::testing;

std::string message(std::size_t bytes) {
  const std::string sentences[] = {"Thank you for your order of the garden furniture set. ",
                                   "The parcel leaves our warehouse on Monday and arrives on Tuesday. ",
                                   "Please make sure someone can sign for it at the door. ",
                                   "Details are at the tracking page<https://track.example.com/p/12345>. "};
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += sentences[i % 4];
    if (i % 7 == 6) text += "\n\n";
  }
  return text;
}

}  // namespace

int main() {
  std::atomic<long long> serverNanos{0};
  Script script = [&](const Exchange& exchange, Connection& connection) {
    const auto start = Clock::now();
    const auto body = nlohmann::json::parse(exchange.body);
    const auto chunk = body["messages"].back()["content"].get<std::string>();
    const auto length = characters::count(chunk);
    if (!connection.head(200)) return;
    connection.send(openai::chunk(R"({"role":"assistant","content":""})"));
    for (std::size_t sent = 0; sent < length; sent += 200) {
      connection.send(openai::content(std::string(std::min<std::size_t>(200, length - sent), 'x')));
    }
    connection.send(openai::chunk("{}", "\"stop\"") + openai::done());
    serverNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  };
  ProviderServer server({script});
  auto session = std::make_shared<AISession>();

  // 100 KB once the link targets are gone (the text is ASCII: bytes are characters).
  auto text = translation::stripLinkTargets(message(130 * 1024));
  text.resize(100 * 1024);
  const int runs = 5;
  std::printf("translation of a %zu-byte message (%zu characters), chunk size 30000, %d runs\n", text.size(),
              characters::count(text), runs);
  for (int run = 0; run < runs; ++run) {
    serverNanos = 0;
    const auto cutStart = Clock::now();
    auto chunks = translation::chunks(text, 30000);
    const auto cutTime = Clock::now() - cutStart;
    const auto count = chunks.size();
    std::size_t changes = 0;
    std::size_t bytes = 0;
    std::set<std::size_t> steps;
    asio::io_context io;
    const auto start = Clock::now();
    auto result = asio::co_spawn(
        io,
        kestovar::ai::translateInChunks(std::move(chunks), "You translate emails into German.",
                                        AIEngine::local(server.baseURL() + "/v1", "bench"), session,
                                        [&](const AnswerChange& change, kestovar::ai::TranslationProgress progress) {
                                          ++changes;
                                          bytes += change.added.size();
                                          steps.insert(progress.chunk);
                                        }),
        asio::use_future);
    io.run();
    const auto translated = result.get();
    const auto total = Clock::now() - start;
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf(
        "run %d: %zu chunks (cut in %.2f ms); total %.1f ms, server %.1f ms, ours %.1f ms; %zu changes, %zu bytes "
        "handed over for a %zu-byte translation; progress steps %zu of %zu\n",
        run + 1, count, ms(cutTime), ms(total), serverNanos.load() / 1e6, ms(total) - serverNanos.load() / 1e6, changes,
        bytes, translated.size(), steps.size(), count);
  }
  return 0;
}
