// Parsing speed of the IMAP response parser on a generated stream of 100,000 FETCH responses
// (UID, FLAGS, ENVELOPE, BODYSTRUCTURE and a header-fields literal each), beside a plain scan of
// the same bytes for line ends as the physical reference.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "mailproto/imap/response_parser.hpp"

namespace {

using namespace tarnwick::imap;

// This is both the number of responses written into the stream and the number BM_ParseFetchStream
// must see finished, so the two cannot drift apart.
constexpr int kResponses = 100000;
// The stream is cut every 65,536 bytes without regard to its lines, so a response can begin in one
// chunk and end in the next.
constexpr std::size_t kChunk = 64 * 1024;

// Built on the first call and shared by both benchmarks, which take it before their timed loops,
// so generating it is not measured.
const std::string& stream() {
  static const std::string data = [] {
    std::string out;
    out.reserve(static_cast<std::size_t>(kResponses) * 1400);
    for (int i = 1; i <= kResponses; ++i) {
      std::string n = std::to_string(i);
      std::string header = "Subject: Quarterly report " + n +
                           "\r\nFrom: Alice Example <alice@example.test>\r\n"
                           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
      out +=
          "* " + n + " FETCH (UID " + std::to_string(1000 + i) + " FLAGS (\\Seen $Label" + std::to_string(i % 7) +
          ") "
          "ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Quarterly report " +
          n +
          "\" "
          "((\"Alice Example\" NIL \"alice\" \"example.test\")) ((\"Alice Example\" NIL \"alice\" \"example.test\")) "
          "((\"Alice Example\" NIL \"alice\" \"example.test\")) ((NIL NIL \"bob\" \"example.test\")"
          "(\"Carol\" NIL \"carol\" \"example.test\")) NIL NIL NIL \"<msg" +
          n +
          "@example.test>\") "
          "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 1520 40 NIL NIL NIL "
          "NIL)"
          "(\"application\" \"pdf\" (\"name\" \"report.pdf\") NIL NIL \"base64\" 81234 NIL "
          "(\"attachment\" (\"filename\" \"report.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b" +
          n +
          "\") NIL NIL NIL) "
          "BODY[HEADER.FIELDS (SUBJECT FROM DATE)] {" +
          std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    }
    return out;
  }();
  return data;
}

// Counts what the parser reports, so that a run which stopped early or went wrong is not taken for
// a fast one.
class CountingSink : public ResponseSink {
 public:
  void onResponse(Response&& response) override {
    // One FETCH is reported in several pieces; only the closing one is counted, which gives one
    // per message.
    if (response.is<FetchFinish>()) ++finished;
    benchmark::DoNotOptimize(response);
  }
  void onError(const ParseError&) override { ++errors; }
  std::int64_t finished = 0;
  std::int64_t errors = 0;
};

void BM_ParseFetchStream(benchmark::State& state) {
  const std::string& data = stream();
  for (auto _ : state) {
    // A new parser and sink for each iteration keep state and counts from carrying over into the
    // next pass.
    ResponseParser parser;
    CountingSink sink;
    for (std::size_t at = 0; at < data.size(); at += kChunk)
      parser.feed(std::string_view(data).substr(at, std::min(kChunk, data.size() - at)), sink);
    if (sink.finished != kResponses || sink.errors != 0) state.SkipWithError("stream did not parse cleanly");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kResponses);
  state.counters["stream_MB"] = static_cast<double>(data.size()) / 1e6;
}
BENCHMARK(BM_ParseFetchStream)->Unit(benchmark::kMillisecond);

// The physical reference: find every LF of the same bytes, chunk by chunk.
void BM_ScanForLineEnds(benchmark::State& state) {
  const std::string& data = stream();
  for (auto _ : state) {
    std::int64_t lines = 0;
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      const char* p = data.data() + at;
      const char* end = p + std::min(kChunk, data.size() - at);
      while (p < end) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        // No LF is left in this chunk. Chunks do not overlap, so each LF is counted once: six for
        // a response, four of them in its header literal.
        if (!found) break;
        ++lines;
        p = static_cast<const char*>(found) + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  // Items are responses here too, not lines, so that the rate can be set beside the parser's.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kResponses);
}
BENCHMARK(BM_ScanForLineEnds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
