// Reading requests from pushed bytes: whole, byte by byte, pipelined, and every limit.

#include <gtest/gtest.h>

#include "api/http/request_reader.hpp"

namespace mailapi {
namespace {

// Feeds raw HTTP request bytes to a RequestReader and checks the state, status and parsed fields
// that come back. Tests of a single request go through a helper that builds a new reader on each
// call, so nothing carries over between cases. Tests of behaviour across requests or pushes hold
// one reader and drive it themselves: push bytes, take the finished request, then push again. In
// an outcome the status is set only on failure and the request is filled only on completion.
struct Outcome {
  RequestReader::State state;
  int status = 0;
  HTTPRequest request;
};

// A step of 0 pushes everything at once; otherwise slices of step bytes go in, the last one
// perhaps shorter: 7 bytes at step 3 go as 3, 3, 1. Reading stops at the first failure or complete
// request, so later bytes are never pushed. Empty input skips the loop and gives needMore.
Outcome readAll(std::string_view bytes, std::size_t bodyLimit = 1024, HTTPLimits limits = {}, std::size_t step = 0) {
  RequestReader reader(limits, [=](const HTTPRequest&) { return bodyLimit; });
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = step == 0 ? bytes.size() - at : std::min(step, bytes.size() - at);
    auto result = reader.push(bytes.substr(at, n));
    if (result.state == RequestReader::State::failed) return {result.state, result.status, {}};
    if (result.state == RequestReader::State::complete) return {result.state, 0, reader.take()};
    // Moves on by the whole slice without looking at consumed, so it relies on needMore meaning
    // that the slice was used up.
    at += n;
  }
  return {RequestReader::State::needMore, 0, {}};
}

TEST(RequestReader, WholeAndByteByByteAgree) {
  const std::string request =
      "POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nAccept: a\r\nAccept: b\r\nContent-Length: 5\r\n\r\nhello";
  // Steps 1 and 3 cut the request inside names, numbers and line ends, so the reader has to keep
  // its place between pushes.
  for (std::size_t step : {0u, 1u, 3u}) {
    const auto outcome = readAll(request, 1024, {}, step);
    ASSERT_EQ(outcome.state, RequestReader::State::complete) << step;
    EXPECT_EQ(outcome.request.method, "POST");
    EXPECT_EQ(outcome.request.path, "/mcp");
    EXPECT_EQ(outcome.request.query, "x=1");
    EXPECT_EQ(outcome.request.body, "hello");
    EXPECT_EQ(outcome.request.header("host"), "127.0.0.1:8765");
    EXPECT_EQ(outcome.request.header("ACCEPT"), "b");  // the last of repeated fields
    EXPECT_EQ(outcome.request.headerCount("accept"), 2u);
    EXPECT_TRUE(outcome.request.keepAlive);
  }
}

TEST(RequestReader, ChunkedBodyAndHttp10) {
  auto outcome =
      readAll("POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_EQ(outcome.state, RequestReader::State::complete);
  EXPECT_EQ(outcome.request.body, "abcde");
  // Without a length or chunked coding the request ends at the blank line, and HTTP/1.0 does not
  // keep the connection open by default.
  outcome = readAll("GET / HTTP/1.0\r\n\r\n");
  ASSERT_EQ(outcome.state, RequestReader::State::complete);
  EXPECT_FALSE(outcome.request.keepAlive);
  EXPECT_EQ(outcome.request.path, "/");
}

TEST(RequestReader, RefusalsAndTheirStatuses) {
  // Limits low enough for short inputs to cross: the target is 41 bytes against 32, the long name
  // and value 80 against 64, and four fields against three.
  HTTPLimits small;
  small.maxTargetBytes = 32;
  small.maxHeaderBytes = 64;
  small.maxHeaderCount = 3;
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"declared body over the limit", "POST /p HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 413},
      {"chunked body over the limit",
       "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\nabcdef\r\n", 413},
      {"long target", "GET /" + std::string(40, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"long header value", "GET / HTTP/1.1\r\nX: " + std::string(80, 'v') + "\r\n\r\n", 431},
      {"long header name", "GET / HTTP/1.1\r\n" + std::string(80, 'n') + ": v\r\n\r\n", 431},
      {"too many fields", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
      {"length and chunked together", "POST /p HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"bad length", "POST /p HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"bare LF in a field", "GET / HTTP/1.1\r\nA: 1\nB: 2\r\n\r\n", 400},
      {"unknown expectation", "POST /p HTTP/1.1\r\nExpect: teapot\r\nContent-Length: 1\r\n\r\n", 417},
  };
  for (const auto& c : cases) {
    // With a body limit of 10, a declared 11 is just over, while the chunked case passes with its
    // first 6 bytes and fails when the second chunk makes 12.
    const auto outcome = readAll(c.bytes, 10, small);
    EXPECT_EQ(outcome.state, RequestReader::State::failed) << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
  }
}

TEST(RequestReader, PipelinedRequestsAreReadOneAtATime) {
  const std::string two = "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n";
  RequestReader reader({}, [](const HTTPRequest&) { return 0; });
  auto first = reader.push(two);
  ASSERT_EQ(first.state, RequestReader::State::complete);
  EXPECT_EQ(reader.take().path, "/a");
  // The first push stops at the end of request one, 28 of the 56 bytes, so the caller must push
  // the rest again from that offset.
  auto second = reader.push(std::string_view(two).substr(first.consumed));
  ASSERT_EQ(second.state, RequestReader::State::complete);
  EXPECT_EQ(reader.take().path, "/b");
  EXPECT_EQ(first.consumed + second.consumed, two.size());
}

TEST(RequestReader, ExpectContinueIsReportedOnceAfterTheHead) {
  RequestReader reader({}, [](const HTTPRequest&) { return 100; });
  auto result = reader.push("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(result.state, RequestReader::State::needMore);
  EXPECT_TRUE(reader.headRead());
  EXPECT_TRUE(reader.takeContinue());
  // Asking clears the flag, so a caller that polls it sends the interim response only once.
  EXPECT_FALSE(reader.takeContinue());
  EXPECT_EQ(reader.push("ok").state, RequestReader::State::complete);
  EXPECT_EQ(reader.take().body, "ok");
  // Taking the request also resets the head state for the next one.
  EXPECT_FALSE(reader.headRead());
}

TEST(RequestReader, BodyLimitIsChosenFromTheHead) {
  RequestReader reader({}, [](const HTTPRequest& head) { return head.path == "/big" ? 100 : 2; });
  EXPECT_EQ(reader.push("POST /big HTTP/1.1\r\nContent-Length: 50\r\n\r\n" + std::string(50, 'x')).state,
            RequestReader::State::complete);
  reader.take();
  // The same reader now applies the limit of 2, and refuses on the declared length before any body
  // byte arrives.
  EXPECT_EQ(reader.push("POST /small HTTP/1.1\r\nContent-Length: 50\r\n\r\n").status, 413);
}

TEST(RequestReader, GarbageNeverCrashes) {
  // The explicit length keeps the NUL bytes, which would otherwise end the string at once.
  const std::string inputs[] = {std::string("\0\0\0", 3),
                                "\r\n\r\n\r\n",
                                "GET",
                                "GET / HTTP/9.9\r\n\r\n",
                                "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                                "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n"};
  for (const auto& input : inputs) {
    const auto outcome = readAll(input);
    // Both failed and needMore pass, since a fragment such as "GET" may just be unfinished.
    EXPECT_NE(outcome.state, RequestReader::State::complete) << input;
  }
}

}  // namespace
}  // namespace mailapi
