/*
 * Runs a blocking accept loop on its own thread, so a test can send real HTTP requests to url()
 * and inspect them afterwards through requests(). Connections are served strictly one after
 * another: read the request, call the handler, record it, write the answer, close. The handler
 * therefore runs on the server thread, not on the test's. Only the list of recorded requests is
 * guarded by the mutex. Destruction ends the loop by shutting down the listening socket and then
 * joins the thread.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of answers no real CalDAV server gives on demand
// (error statuses, redirects to another host, odd headers). Each request is answered by `handler`
// and recorded; one connection a request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quenvale::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Names are compared without regard to case and the first match wins. An absent header and an
  // empty one both give "", so use has() to tell them apart.
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
  }
  bool has(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
};

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class ScriptedServer {
 public:
  using Handler = std::function<ScriptedAnswer(const ScriptedRequest&)>;

  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    // address is zeroed, so port 0 is bound and the kernel picks a free port. getsockname then
    // reads back the real one, which lets several servers run side by side.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 16);
    // Started last, in the constructor body, because run() uses the listener and also mutex_ and
    // requests_, which are declared after thread_.
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    // shutdown makes the blocked accept fail, which ends run(). The join then waits for a
    // connection still being served.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, so the caller can walk it while the server thread goes on
  // recording.
  std::vector<ScriptedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      serve(connection);
      close(connection);
    }
  }

  void serve(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read(connection, buffer, sizeof buffer);
      // A peer that closes before the blank line gets no answer and leaves no record.
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ScriptedRequest request;
    std::size_t lineEnd = data.find("\r\n");
    const std::string first = data.substr(0, lineEnd);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // index 4, "/a".
    const std::size_t space1 = first.find(' '), space2 = first.rfind(' ');
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    std::size_t contentLength = 0;
    // The last header line ends at headerEnd itself, so at becomes headerEnd + 2 and the loop
    // stops. Without headers it never starts.
    for (std::size_t at = lineEnd + 2; at < headerEnd;) {
      const std::size_t end = data.find("\r\n", at);
      const std::string line = data.substr(at, end - at);
      const std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      // For a value that is empty or all spaces, find_first_not_of gives npos and erase clears the
      // string.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      if (strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0) contentLength = std::stoul(value);
      at = end + 2;
    }
    // The reads above may already have taken in part of the body; only the rest is read here. If
    // the peer closes early, the shorter body is still handled.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
      const ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    ScriptedAnswer answer = handler_(request);
    {
      // Recorded before the answer is written, so a client that has its answer will find the
      // request in requests(). The handler has already run without the lock and may call
      // requests() itself.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                      " X\r\nConnection: close\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& [key, value] : answer.headers) out += key + ": " + value + "\r\n";
    out += "\r\n" + answer.body;
    // write may take only part of the data, so it is repeated from the first unsent byte.
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = write(connection, out.data() + sent, out.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ScriptedRequest> requests_;
};

}  // namespace quenvale::testing
