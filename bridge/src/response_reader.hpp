#pragma once
// Reading an HTTP/1.1 answer framed by Content-Length, chunked coding or the end of the connection
// (RFC 9112 section 6.3). No I/O: bytes are pushed in as they arrive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestovar::bridge {

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Reads one HTTP response from bytes that arrive in pieces.
class ResponseReader {
 public:
  enum class State { needMore, done, invalid };

  // Takes the next bytes of the connection.
  State feed(std::string_view bytes);
  // The connection ended: done when the answer is framed by the end of the connection.
  State finish();

  HttpResponse take() { return std::move(response_); }

  // An answer head larger than this is refused.
  static constexpr std::size_t maxHeadBytes = 64 * 1024;

 private:
  enum class Phase { head, lengthBody, chunkSize, chunkData, chunkDataEnd, trailers, untilClose, done };

  State step();
  bool parseHead(std::string_view head);

  std::string buffer_;
  std::size_t pos_ = 0;
  Phase phase_ = Phase::head;
  std::uint64_t remaining_ = 0;
  HttpResponse response_;
};

}  // namespace kestovar::bridge
