// The pipeline and the handler contexts. Socket and TLS are in channel_transport.cpp.
#include "mailproto/net/channel.hpp"

namespace tarnwick::net {

namespace {

ChannelError notFound() { return ChannelError(ChannelError::Kind::handlerNotFound, "handler is not in this pipeline"); }

// Handlers run inside these: an exception thrown by a handler travels on as errorCaught from the
// handler that threw, instead of unwinding into the socket code.
template <class F>
void guarded(ChannelHandlerContext& context, F&& f) {
  try {
    f();
  } catch (...) {
    context.fireErrorCaught(std::current_exception());
  }
}

}  // namespace

// ---- handler defaults ---------------------------------------------------------------------

void ChannelHandler::channelActive(ChannelHandlerContext& context) { context.fireChannelActive(); }
void ChannelHandler::channelInactive(ChannelHandlerContext& context) { context.fireChannelInactive(); }
void ChannelHandler::channelRead(ChannelHandlerContext& context, std::any message) {
  context.fireChannelRead(std::move(message));
}
void ChannelHandler::errorCaught(ChannelHandlerContext& context, std::exception_ptr error) {
  context.fireErrorCaught(std::move(error));
}
void ChannelHandler::userInboundEventTriggered(ChannelHandlerContext& context, std::any event) {
  context.fireUserInboundEventTriggered(std::move(event));
}
void ChannelHandler::write(ChannelHandlerContext& context, std::any message, Promise<void> promise) {
  context.write(std::move(message), std::move(promise));
}
void ChannelHandler::flush(ChannelHandlerContext& context) { context.flush(); }

// ---- head and tail ------------------------------------------------------------------------

class ChannelPipeline::HeadHandler final : public ChannelHandler {
 public:
  // The outbound end of the pipeline: writes and flushes leave here for the transport. Inbound
  // events keep the inherited defaults, which move them on to the first handler behind the head.
  explicit HeadHandler(Channel& channel) : channel_(channel) {}
  void write(ChannelHandlerContext&, std::any message, Promise<void> promise) override {
    channel_.transportWrite(std::move(message), std::move(promise));
  }
  void flush(ChannelHandlerContext&) override { channel_.transportFlush(); }

 private:
  Channel& channel_;
};

// Whatever reaches the tail was not wanted by any handler and is dropped.
class ChannelPipeline::TailHandler final : public ChannelHandler {
 public:
  void channelActive(ChannelHandlerContext&) override {}
  void channelInactive(ChannelHandlerContext&) override {}
  void channelRead(ChannelHandlerContext&, std::any) override {}
  void errorCaught(ChannelHandlerContext&, std::exception_ptr) override {}
  void userInboundEventTriggered(ChannelHandlerContext&, std::any) override {}
};

// ---- context ------------------------------------------------------------------------------

Channel& ChannelHandlerContext::channel() const noexcept { return pipeline_->channel(); }
ChannelPipeline& ChannelHandlerContext::pipeline() const noexcept { return *pipeline_; }
EventLoop& ChannelHandlerContext::eventLoop() const noexcept { return pipeline_->channel().eventLoop(); }

void ChannelHandlerContext::fireChannelActive() {
  // The local copy of next_ owns the neighbour's context, so it survives the call even when its
  // handler removes itself meanwhile. The other inbound events work the same way.
  if (auto next = next_) guarded(*next, [&] { next->handler_->channelActive(*next); });
}
void ChannelHandlerContext::fireChannelInactive() {
  if (auto next = next_) guarded(*next, [&] { next->handler_->channelInactive(*next); });
}
void ChannelHandlerContext::fireChannelRead(std::any message) {
  if (auto next = next_) guarded(*next, [&] { next->handler_->channelRead(*next, std::move(message)); });
}
void ChannelHandlerContext::fireErrorCaught(std::exception_ptr error) {
  if (auto next = next_) {
    // Not wrapped in guarded(), which would send the new exception on to the handlers further
    // along; here it ends.
    try {
      next->handler_->errorCaught(*next, std::move(error));
    } catch (...) {
      // A handler that throws while handling an error: nothing sensible is left to tell.
    }
  }
}
void ChannelHandlerContext::fireUserInboundEventTriggered(std::any event) {
  if (auto next = next_) guarded(*next, [&] { next->handler_->userInboundEventTriggered(*next, std::move(event)); });
}

void ChannelHandlerContext::write(std::any message, Promise<void> promise) {
  auto prev = prev_.lock();
  if (!prev) prev = pipeline_->head_;  // a removed neighbour is gone: go straight to the socket
  // The head has no neighbour nearer the socket, so the fallback yields the head itself. A write
  // passed on from there is refused instead of entering the head's own handler again.
  if (prev.get() == this) {
    promise.fail(ChannelError(ChannelError::Kind::invalidState, "write passed on by the head of the pipeline"));
    return;
  }
  try {
    // The promise is copied, not moved, because the catch block still needs it to report a handler
    // that throws.
    prev->handler_->write(*prev, std::move(message), promise);
  } catch (...) {
    promise.fail(std::current_exception());
  }
}

void ChannelHandlerContext::flush() {
  auto prev = prev_.lock();
  if (!prev) prev = pipeline_->head_;
  if (prev.get() == this) return;
  try {
    prev->handler_->flush(*prev);
  } catch (...) {
  }
}

// Starts at the neighbour nearer the head, so handlers behind this one do not see the message.
// Channel::writeAndFlush() differs: it enters at the tail and passes them all.
Future<void> ChannelHandlerContext::writeAndFlush(std::any message) {
  Promise<void> promise = eventLoop().makePromise<void>();
  write(std::move(message), promise);
  flush();
  return promise.future();
}

Future<void> ChannelHandlerContext::close() { return channel().close(); }

Future<void> ChannelHandlerContext::removeHandler() { return pipeline_->removeHandler(handler_); }

// ---- pipeline -----------------------------------------------------------------------------

ChannelPipeline::ChannelPipeline(Channel& channel) : channel_(channel) {
  // Plain new is used because the context's constructor is private and make_shared could not reach
  // it.
  head_.reset(new ChannelHandlerContext(*this, std::make_shared<HeadHandler>(channel)));
  tail_.reset(new ChannelHandlerContext(*this, std::make_shared<TailHandler>()));
  // Forward links own and backward links are weak, so neighbours do not keep each other alive in a
  // cycle. These two ends stay in place, which is why every handler between them has a neighbour
  // on both sides.
  head_->next_ = tail_;
  tail_->prev_ = head_;
}

// Without the loop, releasing the head would destroy the contexts recursively, one nested
// destructor for each handler.
ChannelPipeline::~ChannelPipeline() {
  // Contexts point forward with owning pointers; unlink them one by one.
  auto ctx = std::move(head_);
  while (ctx) ctx = std::move(ctx->next_);
}

// Compares handlers by address, not by type, so two instances of one class are different handlers.
// The head and the tail are skipped and therefore cannot be removed or used as an anchor.
std::shared_ptr<ChannelHandlerContext> ChannelPipeline::find(const ChannelHandler& handler) const {
  for (auto ctx = head_->next_; ctx && ctx != tail_; ctx = ctx->next_) {
    if (ctx->handler_.get() == &handler) return ctx;
  }
  return nullptr;
}

bool ChannelPipeline::contains(const ChannelHandler& handler) const { return find(handler) != nullptr; }

// All checks come before the first link is changed, so a refused handler leaves the pipeline as it
// was.
void ChannelPipeline::addOnLoop(std::shared_ptr<ChannelHandler> handler, const Position& position) {
  if (tornDown_) {
    throw ChannelError(ChannelError::Kind::ioOnClosedChannel, "channel is closed (channel is not active)");
  }
  if (!handler) throw std::invalid_argument("addHandler: null handler");
  if (find(*handler)) {
    throw ChannelError(ChannelError::Kind::handlerAlreadyAdded, "handler is in the pipeline already");
  }
  std::shared_ptr<ChannelHandlerContext> prev;
  switch (position.kind) {
    case Position::Kind::first:
      prev = head_;
      break;
    case Position::Kind::last:
      prev = tail_->prev_.lock();
      break;
    case Position::Kind::before:
    case Position::Kind::after: {
      auto anchor = position.relativeTo ? find(*position.relativeTo) : nullptr;
      if (!anchor) throw notFound();
      // Both cases reduce to finding the context the new one goes behind. With handlers "auth" and
      // "codec" in that order, before(codec) and after(auth) both choose auth, and the new handler
      // lands between them.
      prev = position.kind == Position::Kind::before ? anchor->prev_.lock() : anchor;
      break;
    }
  }
  std::shared_ptr<ChannelHandlerContext> ctx(new ChannelHandlerContext(*this, std::move(handler)));
  // prev is the head or a linked handler, so next is at the furthest the tail and not null.
  auto next = prev->next_;
  ctx->prev_ = prev;
  ctx->next_ = next;
  next->prev_ = ctx;
  prev->next_ = ctx;
  // Called once the links are complete, so the handler can already write, fire events or add
  // neighbours through its context.
  ctx->handler_->handlerAdded(*ctx);
}

void ChannelPipeline::removeOnLoop(const std::shared_ptr<ChannelHandler>& handler) {
  auto ctx = handler ? find(*handler) : nullptr;
  if (!ctx) throw notFound();
  // A context that find() returns is linked between the two ends, so both neighbours exist and
  // need no null check.
  auto prev = ctx->prev_.lock();
  auto next = ctx->next_;
  prev->next_ = next;
  next->prev_ = prev;
  // ctx keeps its own links: an event it is handling right now can still be passed on.
  ctx->removed_ = true;
  try {
    ctx->handler_->handlerRemoved(*ctx);
  } catch (...) {
    // The handler is out of the pipeline either way.
  }
}

Future<void> ChannelPipeline::addHandler(std::shared_ptr<ChannelHandler> handler, Position position) {
  EventLoop& loop = channel_.eventLoop();
  if (loop.inEventLoop()) {
    Promise<void> promise = loop.makePromise<void>();
    try {
      addOnLoop(std::move(handler), position);
      promise.succeed();
    } catch (...) {
      promise.fail(std::current_exception());
    }
    return promise.future();
  }
  // The task holds the channel, which owns this pipeline; without that the pipeline could be gone
  // by the time the loop runs it.
  return loop.submit([channel = channel_.shared_from_this(), handler = std::move(handler), position]() mutable {
    channel->pipeline().addOnLoop(std::move(handler), position);
  });
}

Future<void> ChannelPipeline::removeHandler(std::shared_ptr<ChannelHandler> handler) {
  EventLoop& loop = channel_.eventLoop();
  if (loop.inEventLoop()) {
    Promise<void> promise = loop.makePromise<void>();
    try {
      removeOnLoop(handler);
      promise.succeed();
    } catch (...) {
      promise.fail(std::current_exception());
    }
    return promise.future();
  }
  return loop.submit([channel = channel_.shared_from_this(), handler = std::move(handler)] {
    channel->pipeline().removeOnLoop(handler);
  });
}

void ChannelPipeline::teardown() {
  if (tornDown_) return;
  // Set before the first removal, so a handlerRemoved() that tries to add a handler is refused.
  // Otherwise the loop below could keep finding new handlers.
  tornDown_ = true;
  // Tail first, as a handler nearer the socket may still be needed by those behind it.
  while (true) {
    // Read afresh in each round, because handlerRemoved() may itself remove other handlers. The
    // local ctx also keeps alive the handler that is passed on by reference.
    auto ctx = tail_->prev_.lock();
    if (!ctx || ctx == head_) break;
    removeOnLoop(ctx->handler_);
  }
}

void ChannelPipeline::fireChannelActive() {
  // Channel events enter at the head's own handler, so its exceptions are caught as well as those
  // further along.
  guarded(*head_, [&] { head_->handler_->channelActive(*head_); });
}
void ChannelPipeline::fireChannelInactive() {
  guarded(*head_, [&] { head_->handler_->channelInactive(*head_); });
}
void ChannelPipeline::fireChannelRead(std::any message) {
  guarded(*head_, [&] { head_->handler_->channelRead(*head_, std::move(message)); });
}
// Starts at the first handler behind the head, since the head would only pass the error on.
void ChannelPipeline::fireErrorCaught(std::exception_ptr error) { head_->fireErrorCaught(std::move(error)); }

void ChannelPipeline::write(std::any message, Promise<void> promise) {
  // The tail's context writes to its predecessor, so the handler nearest the tail sees the message
  // first. With no handlers installed it goes straight to the head.
  tail_->write(std::move(message), std::move(promise));
}
void ChannelPipeline::flush() { tail_->flush(); }

}  // namespace tarnwick::net
