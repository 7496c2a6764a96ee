#pragma once
// Reads HTTP/1.1 requests (RFC 9112) from pushed bytes with llhttp, within limits. No I/O: the
// connection pushes what it received and is told whether a request is complete, more bytes are
// needed, or the request is refused with a status. Pipelined requests are read one at a time:
// after a complete request the unread rest of the bytes is left to push again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "api/http/http_message.hpp"

namespace mailapi {

struct HTTPLimits {
  std::size_t maxTargetBytes = 8 * 1024;   ///< longer: 414
  std::size_t maxHeaderBytes = 16 * 1024;  ///< all names and values together; more: 431
  std::size_t maxHeaderCount = 64;         ///< more fields: 431
};

class RequestReader {
 public:
  /// The largest body the request may carry, decided once its head is read (by the route).
  using BodyLimit = std::function<std::size_t(const HTTPRequest& head)>;

  RequestReader(HTTPLimits limits, BodyLimit bodyLimit);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  /// `head`: only with `stopAfterHead`; the head is read and no byte of the body yet.
  enum class State { needMore, head, complete, failed };
  struct Result {
    State state = State::needMore;
    /// Bytes of the pushed data that were read; with `complete` the rest belongs to the next
    /// request, with `needMore` it is always everything.
    std::size_t consumed = 0;
    /// With `failed`: the status to answer (400, 413, 414, 417, 431, 505) before closing.
    int status = 0;
  };
  Result push(std::string_view data);

  /// From now on the reader stops after each request's head (`State::head`) until `admit`: the
  /// head can be looked at (its token, say) before any byte of the body is read.
  void stopAfterHead();
  /// The request being read: after a `State::head` result its head, its body still empty.
  HTTPRequest& current();
  /// Lets the stopped request's body be read, within `bodyLimit` when that is smaller than the
  /// route's. Answers 413 when the declared length is over the limit (the request is then
  /// failed); 0 when the body may come. Push again afterwards, with no bytes when none are left:
  /// a request without a body completes then. With `drop`, the body's bytes are read past and
  /// not kept (a request refused from its head whose small body is in the way of the next one).
  int admit(std::optional<std::size_t> bodyLimit = std::nullopt, bool drop = false);
  /// The body's length as the head gives it: its Content-Length, 0 without one (and without
  /// chunked coding); nothing for a chunked body.
  std::optional<std::uint64_t> declaredLength() const;
  /// Bytes of bodies read into requests since the reader was made.
  std::uint64_t bodyBytesRead() const;

  /// The complete request; the reader then starts on the next one.
  HTTPRequest take();
  /// True once after the head of a request that asked "Expect: 100-continue" was accepted: the
  /// client waits for an interim 100 answer before it sends the body (RFC 9110 section 10.1.1).
  bool takeContinue();
  /// True while a request has begun but is not complete (some of its bytes were read).
  bool inRequest() const;
  /// True once the head (request line and fields) of the current request is read.
  bool headRead() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mailapi
