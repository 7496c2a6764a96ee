/*
 * Answers HTTP/1.1 requests on the loopback address with whatever the test's handler returns. An
 * acceptor thread gives each connection its own thread, which reads one request, records it, calls
 * the handler, writes the reply and closes. The request is recorded before the handler runs, so
 * count() and waitFor() also see requests whose answer is delayed or withheld. One mutex guards
 * the recorded requests, the threads and the open descriptors. The handler can run on several
 * threads at once and must stay usable until the destructor has joined them.
 */
#include "bridge/tests/fake_app.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

namespace kestovar::bridge::testing {

std::optional<std::string> SeenRequest::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers) {
    // The comparison is exact, which works because serve() stores names in lower case. Of repeated
    // headers the first one wins.
    if (name == lowerName) return value;
  }
  return std::nullopt;
}

namespace {

int listenOn(std::uint16_t port, std::uint16_t& bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a test listen again on a port whose earlier connections still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t length = sizeof address;
  // For port 0 the system picks a port during bind, and this reads back which one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return fd;
}

std::string lowerCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, a client that has already hung up, as after its own time-out, would
    // end the whole test process with SIGPIPE. Here it merely ends the sending.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    default:
      return "Status";
  }
}

}  // namespace

FakeApp::FakeApp(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
  // The listener is ready before the thread starts, so port() is valid and clients can connect as
  // soon as the constructor returns.
  listener_ = listenOn(port, port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeApp::~FakeApp() {
  stopping_ = true;
  // Shutting the listener down wakes the blocked accept4. It is closed only after the join, so its
  // number cannot be reused while the acceptor still uses it.
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : openConnections_) shutdown(fd, SHUT_RDWR);
    // The threads are joined outside the lock because serve() needs the mutex to finish; joining
    // under it would deadlock. The shutdown wakes those blocked in recv, but a reply's delay is
    // waited out.
    threads.swap(connections_);
  }
  for (auto& thread : threads) thread.join();
}

void FakeApp::acceptLoop() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern a single call or connection, so accepting goes on. Other errors,
      // including the one caused by the shutdown, end the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    // The descriptor is listed before its thread starts, so that serve() finds it there to remove.
    openConnections_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeApp::serve(int fd) {
  std::string data;
  char chunk[8192];
  SeenRequest request;
  bool complete = false;
  std::size_t headEnd = std::string::npos;
  std::size_t length = 0;
  while (!complete) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
    if (headEnd != std::string::npos) {
      // The head is read; waiting for the rest of the body.
      if (data.size() >= headEnd + 4 + length) {
        request.body = data.substr(headEnd + 4, length);
        complete = true;
      }
      continue;
    }
    // The search covers all data so far, since the blank line may be split between two reads.
    headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    request = SeenRequest{};
    std::string head = data.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    auto space1 = requestLine.find(' ');
    auto space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    // pos stands on the line break before the next header, hence the + 2. The last header has no
    // break after it, so end becomes npos and stops the loop.
    for (std::size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
      std::size_t start = pos + 2;
      std::size_t end = head.find("\r\n", start);
      std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
      auto colon = line.find(':');
      std::string name = lowerCased(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") length = std::stoul(value);
      request.headers.emplace_back(name, value);
      pos = end;
    }
    // The body may arrive together with the head. Without a Content-Length the length stays 0 and
    // the request is complete at once.
    if (data.size() >= headEnd + 4 + length) {
      request.body = data.substr(headEnd + 4, length);
      complete = true;
    }
  }
  if (complete) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // Called without the mutex, so the handler may itself use requests() or count(), and a slow
    // one does not hold up other connections.
    Reply reply = handler_(request);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (!reply.hangUp) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // Two chunks of the body, one with an extension, and a trailer (RFC 9112 section 7.1).
        std::size_t half = reply.body.size() / 2;
        auto hex = [](std::size_t n) {
          char buffer[32];
          snprintf(buffer, sizeof buffer, "%zx", n);
          return std::string(buffer);
        };
        // "created" has 7 bytes and goes out as "cre" with size 3 and "ated" with size 4. A
        // one-byte body skips this chunk, because a chunk of size 0 would end the body.
        if (half > 0) out += hex(half) + "\r\n" + reply.body.substr(0, half) + "\r\n";
        out += hex(reply.body.size() - half) + ";note=x\r\n" + reply.body.substr(half) + "\r\n";
        out += "0\r\nX-Trailer: y\r\n\r\n";
      } else {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
      }
      writeAll(fd, out);
    }
  }
  std::lock_guard lock(mutex_);
  // Removal and close share one lock, so the destructor cannot shut down a number that was closed
  // and given to something else.
  std::erase(openConnections_, fd);
  close(fd);
}

std::vector<SeenRequest> FakeApp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeApp::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& request : requests_) n += request.path == path;
  return n;
}

bool FakeApp::waitFor(const std::string& path, std::size_t n, std::chrono::milliseconds within) const {
  auto until = std::chrono::steady_clock::now() + within;
  // The count is checked before the clock, so requests that are already there succeed even with a
  // wait of zero.
  while (count(path) < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::uint16_t unusedPort() {
  std::uint16_t port = 0;
  int fd = listenOn(0, port);
  close(fd);
  return port;
}

bool acceptablePairingName(std::string name) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!name.empty() && space(name.front())) name.erase(0, 1);
  while (!name.empty() && space(name.back())) name.pop_back();
  // The length is counted in bytes after trimming, so " a " counts as 1. In the default C locale
  // isalnum takes ASCII only, so a name like "Grüße" is refused.
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '.' || c == '-' || c == '_' || c == '(' ||
              c == ')';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kestovar::bridge::testing
