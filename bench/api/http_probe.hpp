/*
 * Writes a whole request to the socket, then cuts the reply's head and body from the front of one
 * receive buffer. The buffer outlives each call, so bytes received past one reply stay there for
 * the next. Socket failures surface as std::runtime_error.
 */
#pragma once
// A minimal blocking HTTP/1.1 client for the API benchmarks: one keep-alive connection to a
// loopback port, a request at a time, bodies by Content-Length or chunked. It measures; it does
// not defend against hostile servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace apibench {

struct Reply {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body;

  // The name must be given in lower case, as the stored headers are. The key's leading line break
  // ties the match to the start of a line; an absent header gives an empty string.
  std::string header(std::string_view name) const {
    const std::string key = "\r\n" + std::string(name) + ":";
    const auto at = headers.find(key);
    if (at == std::string::npos) return {};
    auto start = at + key.size();
    while (start < headers.size() && headers[start] == ' ') ++start;
    return headers.substr(start, headers.find("\r\n", start) - start);
  }
};

class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int descriptor() const { return fd_; }

  Reply exchange(const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
      // send may take only part of the request, hence the loop; MSG_NOSIGNAL turns a closed peer
      // into an error instead of a SIGPIPE.
      const auto n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      sent += static_cast<std::size_t>(n);
    }
    Reply reply;
    const std::size_t headEnd = readUntil("\r\n\r\n");
    std::string head = buffer_.substr(0, headEnd);
    buffer_.erase(0, headEnd + 4);
    // In "HTTP/1.1 200 OK" the status code starts at offset 9.
    reply.status = std::stoi(head.substr(9, 3));
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Keeps the line break before the first header and restores the one after the last, so
    // header() finds both.
    reply.headers = head.substr(head.find("\r\n")) + "\r\n";
    if (const auto length = reply.header("content-length"); !length.empty()) {
      const auto size = static_cast<std::size_t>(std::stoull(length));
      fill(size);
      reply.body = buffer_.substr(0, size);
      buffer_.erase(0, size);
    } else if (reply.header("transfer-encoding").find("chunked") != std::string::npos) {
      for (;;) {
        const std::size_t lineEnd = readUntil("\r\n");
        // The size is hexadecimal, "1a" being 26; parsing stops at any extension after it.
        const auto size = static_cast<std::size_t>(std::stoull(buffer_.substr(0, lineEnd), nullptr, 16));
        buffer_.erase(0, lineEnd + 2);
        // The 2 extra bytes are the line break after the chunk's data, or after the final zero
        // size.
        fill(size + 2);
        reply.body.append(buffer_, 0, size);
        buffer_.erase(0, size + 2);
        if (size == 0) break;
      }
    }
    return reply;
  }

 private:
  // Returns the marker's offset and consumes nothing; searching the whole buffer again finds a
  // marker split across two receives.
  std::size_t readUntil(std::string_view marker) {
    for (;;) {
      if (const auto at = buffer_.find(marker); at != std::string::npos) return at;
      more();
    }
  }
  void fill(std::size_t size) {
    while (buffer_.size() < size) more();
  }
  void more() {
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace apibench
