/*
 * Tests the answer parser alone on fixed byte strings, then the client over real loopback
 * connections to a FakeApp. The parser is fed until its state leaves needMore, and finish() tells
 * it that the connection has ended. The client's coroutine is run to its result, which holds
 * either a response or a failure. Client tests also compare the result with the requests the app
 * recorded, so they show what really went out and how often.
 */
#include "bridge/src/http_client.hpp"

#include <gtest/gtest.h>

#include "bridge/tests/fake_app.hpp"
#include "bridge/tests/run_coroutine.hpp"

namespace kestovar::bridge {
namespace {

using testing::FakeApp;
using testing::Reply;
using testing::runCoroutine;
using testing::SeenRequest;

// Each case runs twice, because the way a connection splits the bytes must not change the result.
// Byte by byte, every line break, chunk size and header name is cut at each possible place.
TEST(ResponseReader, FramesTheAnswerWholeAndByteByByte) {
  struct Case {
    const char* name;
    std::string bytes;
    // Where the end matters, it decides between two outcomes. "short" is 5 of 10 announced bytes,
    // so the close makes the answer invalid, while a body with no stated length is completed by
    // the close.
    bool closes;  // the connection ends after the bytes
    ResponseReader::State state;
    int status;
    std::string body;
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, ResponseReader::State::done, 200,
       "hello"},
      {"header names in any case", "HTTP/1.1 403 Forbidden\r\ncOnTeNt-LeNgTh:  2 \r\n\r\n{}", false,
       ResponseReader::State::done, 403, "{}"},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", false, ResponseReader::State::done, 200, "x"},
      {"empty body", "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", false, ResponseReader::State::done, 202, ""},
      {"no content on 204", "HTTP/1.1 204 No Content\r\n\r\n", false, ResponseReader::State::done, 204, ""},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\nT: v\r\n\r\n", false,
       ResponseReader::State::done, 200, "abcdefg"},
      {"chunked in upper-case hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       false, ResponseReader::State::done, 200, "0123456789"},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", false,
       ResponseReader::State::done, 200, "z"},
      {"until the connection closes", "HTTP/1.1 200 OK\r\n\r\nall of it", true, ResponseReader::State::done, 200,
       "all of it"},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
       ResponseReader::State::done, 200, "ok"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true, ResponseReader::State::invalid, 0,
       ""},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       ResponseReader::State::invalid, 0, ""},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-", true, ResponseReader::State::invalid, 0, ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, ResponseReader::State::invalid, 0, ""},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", false, ResponseReader::State::invalid, 0, ""},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
       ResponseReader::State::invalid, 0, ""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       ResponseReader::State::invalid, 0, ""},
      {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc", false,
       ResponseReader::State::invalid, 0, ""},
  };
  for (const auto& c : cases) {
    for (bool byteByByte : {false, true}) {
      ResponseReader reader;
      auto state = ResponseReader::State::needMore;
      if (byteByByte) {
        for (char b : c.bytes) {
          // The view covers a single loop variable that is gone on the next pass, so the reader
          // has to keep its own copy of anything it needs later.
          state = reader.feed(std::string_view(&b, 1));
          // Feeding stops at the first final state, so bytes after the decision are not handed to
          // the reader.
          if (state != ResponseReader::State::needMore) break;
        }
      } else {
        state = reader.feed(c.bytes);
      }
      // finish() is called only while the reader still wants more. A case that should be decided
      // by its bytes alone, but is not, stays at needMore and fails the check below.
      if (state == ResponseReader::State::needMore && c.closes) state = reader.finish();
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? " (byte by byte)" : " (whole)"));
      ASSERT_EQ(state, c.state);
      // Status and body are compared for complete answers only; the 0 and the empty text in the
      // invalid rows are not looked at.
      if (state == ResponseReader::State::done) {
        HttpResponse response = reader.take();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
      }
    }
  }
}

TEST(ResponseReader, RefusesAnEndlessHead) {
  ResponseReader reader;
  // One line has 10 + 1000 + 2 = 1012 bytes. It is a valid header, so only the total size of the
  // head can make the reader refuse.
  std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  auto state = reader.feed("HTTP/1.1 200 OK\r\n");
  // The blank line that ends a head never comes. The bound of ten times the limit makes a reader
  // that ignores the limit fail the test instead of looping forever.
  for (std::size_t sent = 0; state == ResponseReader::State::needMore && sent < 10 * ResponseReader::maxHeadBytes;
       sent += line.size()) {
    state = reader.feed(line);
  }
  EXPECT_EQ(state, ResponseReader::State::invalid);
}

// Builds the request that the client tests vary. Its body has 8 bytes, which is the Content-Length
// expected further down.
HttpRequest postTo(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  HttpRequest request;
  request.path = path;
  request.timeout = timeout;
  request.body = R"({"id":1})";
  request.setHeader("Content-Type", "application/json");
  return request;
}

TEST(HttpClient, SendsThePostAndReadsTheAnswer) {
  // The reply travels in two chunks with an extension and a trailer, so the body "created" comes
  // out right only if the client joins the chunks and drops the rest. Status 201 shows that the
  // code is passed on as received.
  FakeApp app([](const SeenRequest&) { return Reply(201, "created").inChunks(); });
  HttpRequest request = postTo("/mcp");
  request.setHeader("Authorization", "Bearer t");
  request.setHeader("X-Pelwyn-App", "Grüße");
  HttpClient client(app.port());
  HttpResult result = runCoroutine(client.send(request));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
  EXPECT_EQ(std::get<HttpResponse>(result).status, 201);
  EXPECT_EQ(std::get<HttpResponse>(result).body, "created");
  auto seen = app.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/mcp");
  EXPECT_EQ(seen[0].body, R"({"id":1})");
  // The test sets neither Host nor Content-Length, so these two checks cover headers the client
  // adds by itself. Names are looked up in lower case because the app stores them so.
  EXPECT_EQ(seen[0].header("host"), "127.0.0.1:" + std::to_string(app.port()));
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t");
  // The bytes beyond ASCII must arrive unchanged.
  EXPECT_EQ(seen[0].header("x-pelwyn-app"), "Grüße");
  EXPECT_EQ(seen[0].header("content-length"), "8");
}

TEST(HttpClient, LargeBodiesBothWays) {
  // At 3145745 bytes the body is far larger than one read of the app, so it has to cross in many
  // pieces. The odd 17 keeps the size from being a multiple of a usual buffer size.
  std::string big(3 * 1024 * 1024 + 17, 'q');
  // The answer is the received body plus the same text again, 6291490 bytes, so a loss in either
  // direction changes the size that is checked.
  FakeApp app([&](const SeenRequest& r) { return Reply{200, r.body + big}; });
  HttpRequest request = postTo("/mcp");
  request.body = big;
  HttpClient client(app.port());
  HttpResult result = runCoroutine(client.send(request));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
  EXPECT_EQ(std::get<HttpResponse>(result).body.size(), 2 * big.size());
}

TEST(HttpClient, TellsTheKindOfEachFailure) {
  struct Case {
    const char* name;
    Reply reply;
    FailureKind kind;
  } cases[] = {
      {"connection closed before an answer", Reply::hangingUp(), FailureKind::networkConnectionLost},
      {"no answer within the time-out", Reply(200, "late", std::chrono::milliseconds(1500)), FailureKind::timedOut},
  };
  for (const auto& c : cases) {
    // Each case gets its own app, so the count of one request below belongs to that case alone. On
    // leaving the scope the app's destructor waits for the delayed reply, so the late case takes
    // about 1.5 seconds.
    FakeApp app([&](const SeenRequest&) { return c.reply; });
    HttpClient client(app.port());
    // The limit of 300 ms lies well below the reply's delay of 1500 ms, while the connection that
    // is closed at once fails long before it.
    HttpResult result = runCoroutine(client.send(postTo("/mcp", std::chrono::milliseconds(300))));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(result)) << c.name;
    EXPECT_EQ(std::get<HttpFailure>(result).kind, c.kind) << c.name;
    EXPECT_EQ(std::get<HttpFailure>(result).description, describe(c.kind)) << c.name;
    EXPECT_TRUE(std::get<HttpFailure>(result).written) << c.name << ": the application read the request";
    // Exactly one recorded request shows that the client did not send the POST again by itself
    // after the failure.
    EXPECT_EQ(app.requests().size(), 1u) << c.name;
  }
  // Nothing listens on this port, so the connection fails before a byte goes out. That is why
  // written must be false here, unlike in the cases above.
  HttpClient refused(testing::unusedPort());
  HttpResult result = runCoroutine(refused.send(postTo("/mcp")));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(result));
  EXPECT_EQ(std::get<HttpFailure>(result).kind, FailureKind::cannotConnectToHost);
  EXPECT_FALSE(std::get<HttpFailure>(result).written);
}

TEST(HttpClient, TheDeadlineEndsAnExchangeThatKeepsProgressing) {
  // The answer comes within the time-out but after the request's deadline, which ends the wait.
  // A deadline already past sends nothing.
  FakeApp app([](const SeenRequest&) { return Reply(200, "late", std::chrono::milliseconds(1000)); });
  // The answer comes after 1000 ms, inside the time-out of 3000 ms, so only the deadline at 200 ms
  // can produce the timedOut below.
  HttpRequest request = postTo("/mcp", std::chrono::milliseconds(3000));
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  // The temporary client lives until the end of the full expression and so through the whole run
  // of the coroutine. Keep creation and run in one statement, or give the client a name.
  HttpResult result = runCoroutine(HttpClient(app.port()).send(request));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(result));
  EXPECT_EQ(std::get<HttpFailure>(result).kind, FailureKind::timedOut);
  EXPECT_TRUE(std::get<HttpFailure>(result).written);

  request.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  result = runCoroutine(HttpClient(app.port()).send(request));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(result));
  EXPECT_FALSE(std::get<HttpFailure>(result).written);
  // The one request is from the first exchange; the second, with its deadline already past, added
  // none.
  EXPECT_EQ(app.requests().size(), 1u);
}

TEST(HttpClient, RefusesWhatCannotBeSent) {
  FakeApp app([](const SeenRequest&) { return Reply{200, "{}"}; });
  struct Case {
    const char* name;
    // The port is wider than 16 bits on purpose. 65536 + app.port() cut down to 16 bits would be
    // the app's own port, so a client that narrowed it unchecked would reach the app and be
    // noticed by the count at the end.
    std::int64_t port;
    // A line break inside a value would end the header line and turn the remaining text into a
    // line of its own. The request must therefore be refused as a whole.
    std::string headerValue;
  } cases[] = {
      {"negative port", -1, "x"},
      {"port zero", 0, "x"},
      {"port beyond 65535", 65536 + app.port(), "x"},
      {"line break in a header value", app.port(), "Claude\r\nAuthorization: Bearer stolen"},
      {"bare line feed in a header value", app.port(), "a\nb"},
  };
  for (const auto& c : cases) {
    HttpRequest request = postTo("/mcp");
    request.setHeader("X-Pelwyn-App", c.headerValue);
    HttpClient client(c.port);
    HttpResult result = runCoroutine(client.send(request));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(result)) << c.name;
    EXPECT_EQ(std::get<HttpFailure>(result).kind, FailureKind::other) << c.name;
  }
  // All cases share one app, so a single count shows that none of them got a request through,
  // including those with a valid port.
  EXPECT_EQ(app.requests().size(), 0u);
}

}  // namespace
}  // namespace kestovar::bridge
