/*
 * Runs a one-thread HTTP server on the loopback interface and builds the streamed answers it plays
 * back. The constructor opens the listener and starts the thread. serve() then takes one
 * connection at a time, reads its request, records it, runs the next script on it and closes it.
 * The test thread shares only the recorded requests and the handled count with that thread, both
 * under mutex_, and the destructor stops the loop through a pipe. The functions in the two
 * provider namespaces return plain strings, which tests cut into pieces and hand to sse() or
 * endless().
 */
#include "core/ai/tests/provider_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace quenvale::testing {

// The kernel may accept only part of the bytes, so the loop drops what was written and sends the
// rest: if 4 of 10 go out, the next call offers the other 6. Empty input returns true without
// touching the socket.
bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string contentType) {
  // No Content-Length is sent, so the client finds the end of the body by the close in serve().
  // The reason phrase is the fixed word "Status" for every code, as in "HTTP/1.1 200 Status".
  std::string text =
      "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return send(text);
}

// Bytes that still arrive are read and thrown away, because the close shows only once recv returns
// 0, or -1 for a reset. A limit of zero returns false without looking at the socket.
bool Connection::waitForClose(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buffer[256];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop look at the clock again, so the limit is overrun by
    // about one slice at most.
    if (poll(&p, 1, 50) > 0) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

ProviderServer::ProviderServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, which asks the kernel for a free one, so servers
  // running side by side do not collide. getsockname below reads back the port it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 16);
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The pipe must exist before the thread starts, since serve() polls its read end from the first
  // round. Clients may connect as soon as the constructor returns: the listener already queues
  // them.
  if (pipe(stopPipe_) != 0) std::abort();
  thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe wakes the poll in serve(), which has no timeout. The join comes before the
// closes because the thread uses these descriptors until it returns. A script that is still
// running finishes first, so destruction can take as long as that script does.
ProviderServer::~ProviderServer() {
  (void)!write(stopPipe_[1], "x", 1);
  thread_.join();
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::vector<Exchange> ProviderServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The count covers the server's whole life, not the time since this call, and returns at once if
// it is already reached. Connections whose request could not be read count too.
bool ProviderServer::waitForHandled(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return handled_ >= count; });
}

namespace {

bool readRequest(int fd, Exchange& exchange) {
  std::string data;
  char buffer[4096];
  std::size_t headEnd;
  // Searching the whole buffer again after each read finds a blank line that was split between two
  // reads.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // With "POST /v1/messages HTTP/1.1" the spaces are at 4 and 17, so the target is the 12
  // characters from position 5.
  std::size_t space1 = requestLine.find(' '), space2 = requestLine.rfind(' ');
  exchange.method = requestLine.substr(0, space1);
  exchange.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    // The last header has no line end of its own, because head was cut just before the blank line.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // std::tolower is undefined for negative values, hence the cast to unsigned char first.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header name keeps only its last value.
      exchange.headers[name] = value;
    }
    at = end + 2;
  }
  std::size_t length = 0;
  if (auto found = exchange.headers.find("content-length"); found != exchange.headers.end()) {
    length = std::stoul(found->second);
  }
  // The reads for the head may already have taken some or all of the body, so what follows the
  // blank line is kept and only the remainder is awaited.
  exchange.body = data.substr(headEnd + 4);
  while (exchange.body.size() < length) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    exchange.body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void ProviderServer::serve() {
  std::size_t next = 0;
  while (true) {
    pollfd polls[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(polls, 2, -1) <= 0) continue;
    // The stop is checked before accepting, so a client waiting at that moment is not served.
    if (polls[1].revents) return;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Exchange exchange;
    if (readRequest(fd, exchange)) {
      {
        // The lock covers only the push, so requests() can be called while the script is still
        // writing its answer.
        std::lock_guard lock(mutex_);
        requests_.push_back(exchange);
      }
      Connection connection(fd);
      // With two scripts, three readable requests use indexes 0, 1 and 1. An unreadable request
      // does not use up a script.
      const Script& script = scripts_[std::min(next, scripts_.size() - 1)];
      ++next;
      script(exchange, connection);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
    {
      // Counting after the close means that waitForHandled() returning true also tells that the
      // script has ended and the socket is closed.
      std::lock_guard lock(mutex_);
      ++handled_;
    }
    changed_.notify_all();
  }
}

Script sse(std::vector<std::string> pieces, int status, std::vector<std::pair<std::string, std::string>> headers) {
  // Capturing by value gives the script its own copies, so it can outlive the arguments and be
  // replayed for later requests.
  return [=](const Exchange&, Connection& connection) {
    if (!connection.head(status, headers)) return;
    for (const std::string& piece : pieces) {
      if (!connection.send(piece)) return;
      connection.pause(std::chrono::milliseconds(1));
    }
  };
}

Script errorAnswer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  return [=](const Exchange&, Connection& connection) {
    if (connection.head(status, headers, "application/json")) connection.send(body);
  };
}

// The result includes the surrounding quotes. dump() throws on invalid UTF-8, so to cut a
// character in half, split the finished event text and not the text passed in here.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

namespace anthropic {
// The JSON must be on one line, since only its first line gets the "data: " prefix. The blank line
// ends the event.
std::string event(const std::string& type, const std::string& json) {
  return "event: " + type + "\ndata: " + json + "\n\n";
}
std::string messageStart() {
  return event("message_start",
               R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],)"
               R"("model":"claude-test","stop_reason":null,"usage":{"input_tokens":3,"output_tokens":1}}})");
}
std::string textStart(int index, const std::string& text) {
  return event("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                          R"(,"content_block":{"type":"text","text":)" + quoted(text) + "}}");
}
std::string textDelta(int index, const std::string& text) {
  return event("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                          R"(,"delta":{"type":"text_delta","text":)" + quoted(text) + "}}");
}
std::string toolStart(int index, const std::string& id, const std::string& name) {
  return event("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                          R"(,"content_block":{"type":"tool_use","id":)" + quoted(id) + R"(,"name":)" +
                                          quoted(name) + R"(,"input":{}}})");
}
// The fragment travels as a JSON string, so it need not be valid JSON itself: {"q": is sent as
// "{\"q\":".
std::string toolDelta(int index, const std::string& partialJSON) {
  return event("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                          R"(,"delta":{"type":"input_json_delta","partial_json":)" +
                                          quoted(partialJSON) + "}}");
}
std::string blockStop(int index) {
  return event("content_block_stop", R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
}
std::string messageDelta(const std::string& stopReason) {
  return event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":)" + quoted(stopReason) +
                                    R"(,"stop_sequence":null},"usage":{"output_tokens":5}})");
}
std::string messageStop() { return event("message_stop", R"({"type":"message_stop"})"); }
std::string answer(const std::vector<std::string>& pieces) {
  std::string text = messageStart() + textStart(0);
  for (const auto& piece : pieces) text += textDelta(0, piece);
  return text + blockStop(0) + messageDelta("end_turn") + messageStop();
}
}  // namespace anthropic

namespace openai {
// Both arguments are inserted as raw JSON, so a finish reason needs its own quotes, as in
// "\"stop\"", while null goes without.
std::string chunk(const std::string& deltaJSON, const std::string& finishReason) {
  return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"gpt-test","choices":[{"index":0,"delta":)" +
         deltaJSON + R"(,"finish_reason":)" + finishReason + "}]}\n\n";
}
std::string content(const std::string& text) { return chunk(R"({"content":)" + quoted(text) + "}"); }
// An empty id or name leaves that key out, which is how a continuation looks: the first chunk
// names the call and later ones carry only more arguments for the same index.
std::string toolCall(int index, const std::string& id, const std::string& name, const std::string& arguments) {
  std::string call = R"({"index":)" + std::to_string(index);
  if (!id.empty()) call += R"(,"id":)" + quoted(id) + R"(,"type":"function")";
  call += R"(,"function":{)";
  if (!name.empty()) call += R"("name":)" + quoted(name) + ",";
  call += R"("arguments":)" + quoted(arguments) + "}}";
  return chunk(R"({"tool_calls":[)" + call + "]}");
}
std::string done() { return "data: [DONE]\n\n"; }
std::string answer(const std::vector<std::string>& pieces) {
  std::string text = chunk(R"({"role":"assistant","content":""})");
  for (const auto& piece : pieces) text += content(piece);
  return text + chunk("{}", "\"stop\"") + done();
}
}  // namespace openai

// The counter is kept as a pointer and raised on the server thread, so it must outlive the server.
// It is raised before the connection counts as handled, so a test can read it after
// waitForHandled().
Script endless(std::vector<std::string> pieces, std::atomic<int>* closedByClient) {
  return [=](const Exchange&, Connection& connection) {
    if (!connection.head(200)) return;
    for (const std::string& piece : pieces) {
      if (!connection.send(piece)) return;
    }
    // Hold the connection until the client goes (bounded so a broken test still ends).
    if (connection.waitForClose(std::chrono::seconds(20))) ++*closedByClient;
  };
}

}  // namespace quenvale::testing
