#pragma once
// A loopback HTTP/1.1 server that plays a language-model provider: each request is answered by
// the next script of a list (the last one repeats). A script writes the answer in pieces, each
// its own write with Nagle off and a short pause between, so the client reads them separately:
// event lines and UTF-8 sequences can be cut anywhere. Scripts can also hold the connection
// open, cut it, or wait for the client to close it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenvale::testing {

struct Exchange {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  ///< names lower-cased
  std::string body;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  /// Writes bytes at once; false when the client has gone.
  bool send(std::string_view bytes);
  /// A status line and headers; the body ends when the connection closes.
  bool head(int status, const std::vector<std::pair<std::string, std::string>>& headers = {},
            std::string contentType = "text/event-stream");
  /// Waits until the client closes the connection (or `limit` passes): whether it did.
  bool waitForClose(std::chrono::milliseconds limit);
  void pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

 private:
  int fd_;
};

using Script = std::function<void(const Exchange&, Connection&)>;

class ProviderServer {
 public:
  explicit ProviderServer(std::vector<Script> scripts);
  ~ProviderServer();

  /// "http://127.0.0.1:PORT"
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Exchange> requests() const;
  /// Blocks until `count` connections were handled to their end.
  bool waitForHandled(int count, std::chrono::milliseconds limit);

 private:
  void serve();

  std::vector<Script> scripts_;
  int listener_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Exchange> requests_;
  int handled_ = 0;
  std::thread thread_;
};

/// A whole SSE answer written in pieces: the pieces, one write each.
Script sse(std::vector<std::string> pieces, int status = 200,
           std::vector<std::pair<std::string, std::string>> headers = {});
/// A JSON error answer.
Script errorAnswer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
/// Writes the pieces and then keeps the connection open until the client closes it, counting
/// that close in `closedByClient`.
Script endless(std::vector<std::string> pieces, std::atomic<int>* closedByClient);

/// Anthropic Messages events.
namespace anthropic {
std::string event(const std::string& type, const std::string& json);
std::string messageStart();
std::string textStart(int index, const std::string& text = "");
std::string textDelta(int index, const std::string& text);
std::string toolStart(int index, const std::string& id, const std::string& name);
std::string toolDelta(int index, const std::string& partialJSON);
std::string blockStop(int index);
std::string messageDelta(const std::string& stopReason);
std::string messageStop();
/// A whole answer of text pieces, ended with "end_turn".
std::string answer(const std::vector<std::string>& pieces);
}  // namespace anthropic

/// Chat completions chunks.
namespace openai {
std::string chunk(const std::string& deltaJSON, const std::string& finishReason = "null");
std::string content(const std::string& text);
std::string toolCall(int index, const std::string& id, const std::string& name, const std::string& arguments);
std::string done();
std::string answer(const std::vector<std::string>& pieces);
}  // namespace openai

/// The JSON string literal of a text.
std::string quoted(const std::string& text);

}  // namespace quenvale::testing
