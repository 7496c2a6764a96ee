#pragma once
// A stand-in for the application's local API on 127.0.0.1: a small HTTP/1.1 server whose answers
// a test scripts, one thread per connection, that records every request it reads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestovar::bridge::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(const std::string& lowerName) const;
};

struct Reply {
  Reply() = default;
  Reply(int status, std::string body, std::chrono::milliseconds delay = {})
      : status(status), body(std::move(body)), delay(delay) {}
  static Reply hangingUp() {
    Reply reply;
    reply.hangUp = true;
    return reply;
  }
  Reply& withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& inChunks() {
    chunked = true;
    return *this;
  }

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the answer is written
  bool hangUp = false;                 // close the connection without answering
  bool chunked = false;                // send the body with chunked transfer coding
};

using Handler = std::function<Reply(const SeenRequest&)>;

class FakeApp {
 public:
  // Listens on 127.0.0.1 at `port` (0: any free port).
  explicit FakeApp(Handler handler, std::uint16_t port = 0);
  ~FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<SeenRequest> requests() const;
  std::size_t count(const std::string& path) const;
  // Waits until at least `n` requests to `path` were read; false after `within`.
  bool waitFor(const std::string& path, std::size_t n, std::chrono::milliseconds within) const;

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> openConnections_;
  std::atomic<bool> stopping_{false};
};

// A loopback port on which nothing listens (it was free a moment ago).
std::uint16_t unusedPort();

// The application's answer to a pairing request for a name it does not accept.
inline constexpr const char* badNameText = "Say which AI app asks (\"app\").";
inline constexpr const char* refusalText =
    "Access wasn't allowed in Pelwyn. To try again, restart the AI app (after “Don't Allow”, Pelwyn asks again ten "
    "minutes later).";

// Whether the application accepts `name` (the "app" member of a pairing request): trimmed of
// white space, 1 to 40 letters, digits, spaces or ".-_()".
bool acceptablePairingName(std::string name);

}  // namespace kestovar::bridge::testing
