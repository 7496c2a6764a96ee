#pragma once
// Channels and their pipelines of handlers.
//
// A Channel is one TCP connection, optionally with a TLS stage below everything else. Inbound
// events (active, read, error, inactive) travel from the socket through the pipeline's handlers
// from head to tail; each handler passes an event on by calling the matching fire…() of its
// context, or consumes it. Outbound writes travel the other way: a handler's context writes towards
// the head, where the bytes (ByteBuffer) go to the socket. Messages between handlers are std::any,
// so a decoder can turn bytes into parsed responses for the handlers behind it.
//
// Everything of a channel runs on its event loop's thread: the handlers, the write promises and
// their callbacks. Methods that may be called from elsewhere say so; they hop to the loop and
// return a future (already complete when called on the loop).

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "mailproto/net/errors.hpp"
#include "mailproto/net/event_loop.hpp"
#include "mailproto/net/future.hpp"
#include "mailproto/net/tls.hpp"

namespace tarnwick::net {

// Raw bytes as read from or written to the socket. A type of its own, so that handlers can tell
// bytes from decoded messages that are text.
struct ByteBuffer {
  std::string bytes;

  ByteBuffer() = default;
  explicit ByteBuffer(std::string b) : bytes(std::move(b)) {}
  ByteBuffer(const char* data, std::size_t size) : bytes(data, size) {}

  std::string_view view() const noexcept { return bytes; }
  std::size_t size() const noexcept { return bytes.size(); }
  bool empty() const noexcept { return bytes.empty(); }
  friend bool operator==(const ByteBuffer&, const ByteBuffer&) = default;
};

class Channel;
class ChannelPipeline;
class ChannelHandlerContext;
namespace detail {
struct ChannelOps;
}

// Override what the handler takes part in; the defaults pass every event on unchanged.
class ChannelHandler {
 public:
  virtual ~ChannelHandler() = default;

  virtual void handlerAdded(ChannelHandlerContext&) {}
  virtual void handlerRemoved(ChannelHandlerContext&) {}

  // inbound
  virtual void channelActive(ChannelHandlerContext& context);
  virtual void channelInactive(ChannelHandlerContext& context);
  virtual void channelRead(ChannelHandlerContext& context, std::any message);
  virtual void errorCaught(ChannelHandlerContext& context, std::exception_ptr error);
  virtual void userInboundEventTriggered(ChannelHandlerContext& context, std::any event);

  // outbound
  virtual void write(ChannelHandlerContext& context, std::any message, Promise<void> promise);
  virtual void flush(ChannelHandlerContext& context);
};

// A handler's place in one pipeline. Loop thread only. A handler that has been removed keeps its
// context, and events it passes on still reach its former neighbours, so a handler may remove
// itself in the middle of handling an event and then forward it.
class ChannelHandlerContext {
 public:
  Channel& channel() const noexcept;
  ChannelPipeline& pipeline() const noexcept;
  EventLoop& eventLoop() const noexcept;
  const std::shared_ptr<ChannelHandler>& handler() const noexcept { return handler_; }
  bool isRemoved() const noexcept { return removed_; }

  void fireChannelActive();
  void fireChannelInactive();
  void fireChannelRead(std::any message);
  void fireErrorCaught(std::exception_ptr error);
  void fireUserInboundEventTriggered(std::any event);

  void write(std::any message, Promise<void> promise);
  void flush();
  Future<void> writeAndFlush(std::any message);
  Future<void> close();

  // Removes this context's handler from the pipeline (see ChannelPipeline::removeHandler).
  Future<void> removeHandler();

 private:
  friend class ChannelPipeline;
  ChannelHandlerContext(ChannelPipeline& pipeline, std::shared_ptr<ChannelHandler> handler)
      : pipeline_(&pipeline), handler_(std::move(handler)) {}

  ChannelPipeline* pipeline_;
  std::shared_ptr<ChannelHandler> handler_;
  std::shared_ptr<ChannelHandlerContext> next_;  // towards the tail
  std::weak_ptr<ChannelHandlerContext> prev_;    // towards the head
  bool removed_ = false;
};

class ChannelPipeline {
 public:
  // Where a handler goes: at the head (next to the socket), at the tail, or directly in front of
  // (nearer the head than) or behind another handler.
  struct Position {
    enum class Kind { first, last, before, after } kind = Kind::last;
    std::shared_ptr<ChannelHandler> relativeTo;
    static Position first() { return {Kind::first, nullptr}; }
    static Position last() { return {Kind::last, nullptr}; }
    static Position before(std::shared_ptr<ChannelHandler> h) { return {Kind::before, std::move(h)}; }
    static Position after(std::shared_ptr<ChannelHandler> h) { return {Kind::after, std::move(h)}; }
  };

  // From any thread. Fails with ChannelError handlerAlreadyAdded / handlerNotFound (for the
  // relative handler), or ioOnClosedChannel once the channel has closed. handlerAdded runs before
  // the future completes.
  Future<void> addHandler(std::shared_ptr<ChannelHandler> handler, Position position = Position::last());
  // From any thread. Calls handlerRemoved; fails with handlerNotFound when it is not here.
  Future<void> removeHandler(std::shared_ptr<ChannelHandler> handler);
  // Loop thread only.
  bool contains(const ChannelHandler& handler) const;

  Channel& channel() const noexcept { return channel_; }

  ~ChannelPipeline();

 private:
  friend class Channel;
  friend class ChannelHandlerContext;
  friend struct detail::ChannelOps;
  class HeadHandler;
  class TailHandler;

  explicit ChannelPipeline(Channel& channel);
  void addOnLoop(std::shared_ptr<ChannelHandler> handler, const Position& position);
  void removeOnLoop(const std::shared_ptr<ChannelHandler>& handler);
  std::shared_ptr<ChannelHandlerContext> find(const ChannelHandler& handler) const;
  void teardown();  // after the channel closed: every handler removed

  // Channel → pipeline (loop thread).
  void fireChannelActive();
  void fireChannelInactive();
  void fireChannelRead(std::any message);
  void fireErrorCaught(std::exception_ptr error);
  void write(std::any message, Promise<void> promise);  // enters at the tail
  void flush();

  Channel& channel_;
  std::shared_ptr<ChannelHandlerContext> head_;
  std::shared_ptr<ChannelHandlerContext> tail_;
  bool tornDown_ = false;
};

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  EventLoop& eventLoop() const noexcept { return *loop_; }
  ChannelPipeline& pipeline() noexcept { return *pipeline_; }

  // True from connection (and implicit TLS handshake) until close; thread-safe.
  bool isActive() const noexcept;

  // From any thread. write() enters the pipeline at the tail; nothing reaches the socket before
  // flush(). The promise succeeds when the bytes have been handed to the kernel, and fails with
  // ChannelError ioOnClosedChannel when the channel closes first.
  void write(std::any message, Promise<void> promise);
  void flush();
  Future<void> writeAndFlush(std::any message);

  // From any thread. Closes both directions: pending writes fail, channelInactive runs through
  // the pipeline (when the channel had been active), every handler is removed and closeFuture()
  // completes. Closing a closed channel succeeds at once.
  Future<void> close();
  Future<void> closeFuture() const;

  // From any thread. Adds the TLS client stage at the very head, below every handler, so the
  // codec and everything else keep seeing plain bytes. Called on a channel that is still
  // connecting (from a bootstrap's initializer) it gives implicit TLS: the handshake runs right
  // after the TCP connection and the channel turns active only after it. Called on an active
  // channel it upgrades the connection (STARTTLS): reading pauses, writes wait, the handshake
  // runs, and the future completes when it has finished. A handshake or verification failure
  // fails the future, goes through errorCaught and closes the channel. `host` is the name the
  // certificate must match (an address literal is checked against the certificate's IP
  // addresses and sends no SNI).
  Future<void> addTLSClient(const TLSConfiguration& configuration, const std::string& host);

  // Loop thread only. Reads no further bytes from the socket until a TLS stage is added: the
  // bytes that follow stay in the kernel and reach the TLS handshake, which fails on anything
  // that is not TLS. Called from the read handler that sees the server's answer to STARTTLS, it
  // closes the window between that answer and addTLSClient() in which unencrypted bytes from
  // someone on the path would still be read as protocol data (RFC 3207 section 6).
  void suspendReadingUntilTLS();

  // "host:port" of the peer as given to connect.
  const std::string& peerDescription() const noexcept { return peer_; }

  // Internal, used by ClientBootstrap.
  struct ConnectOptions {
    std::string host;
    std::uint16_t port = 0;
    TimeAmount timeout = TimeAmount::seconds(10);
    bool reuseAddress = true;
    bool tcpNoDelay = true;
  };
  static std::shared_ptr<Channel> create(std::shared_ptr<EventLoop> loop);
  // Loop thread; the initializer must have run already.
  Future<std::shared_ptr<Channel>> connect(const ConnectOptions& options);

 private:
  friend class ChannelPipeline;
  friend struct detail::ChannelOps;
  struct Transport;  // socket, TLS and queues; channel_transport.cpp

  explicit Channel(std::shared_ptr<EventLoop> loop);

  // pipeline head → socket (loop thread)
  void transportWrite(std::any message, Promise<void> promise);
  void transportFlush();
  void closeOnLoop(std::exception_ptr error);

  std::shared_ptr<EventLoop> loop_;
  std::unique_ptr<ChannelPipeline> pipeline_;
  std::unique_ptr<Transport> transport_;
  std::string peer_;
};

}  // namespace tarnwick::net
