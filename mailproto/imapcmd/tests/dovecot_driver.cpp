/*
 * Runs one command handler at a time over a TLS connection and hands its outcome back to the
 * blocked test thread. Bytes from the channel pass through the Codec into the parser; each
 * response is then offered to the command writer, the installed handler and the untagged buffer,
 * in that order. On the way out, install() places the handler and sends, and the Codec turns the
 * encoded command into bytes. Handler and writer are used on the loop thread, so the test thread
 * submits work there and waits. The constructor completes the greeting before a command can run.
 */
#include "mailproto/imapcmd/tests/dovecot_driver.hpp"

#include "mailproto/imapcmd/channel_send.hpp"
#include "mailproto/imapcmd/session_commands.hpp"

#include <thread>
#include "testing/peers/peers.hpp"

namespace tarnwick::testing {

using kestovar::testing::peers;

// Bytes in, parsed responses to the session; the end of the connection to the installed handler.
class DovecotSession::Codec final : public net::ChannelHandler, public imap::ResponseSink {
 public:
  explicit Codec(DovecotSession& session) : session_(session) {}
  void channelRead(net::ChannelHandlerContext&, std::any message) override {
    if (auto* bytes = std::any_cast<net::ByteBuffer>(&message)) session_.parser_.feed(bytes->view(), *this);
  }
  void channelInactive(net::ChannelHandlerContext&) override {
    if (session_.handler_) session_.handler_->connectionInactive();
  }
  // Commands from the send path become bytes here; the rest of a synchronising literal waits for "+".
  void write(net::ChannelHandlerContext& context, std::any message, net::Promise<void> promise) override {
    // takeWritable() may yield only the part up to a synchronising literal. The promise then
    // belongs to that first write, not to the whole command.
    if (auto* command = std::any_cast<imap::EncodedCommand>(&message)) {
      session_.writer_.enqueue(std::move(*command));
      context.write(net::ByteBuffer(session_.writer_.takeWritable()), std::move(promise));
    } else {
      context.write(std::move(message), std::move(promise));
    }
  }
  void onResponse(imap::Response&& response) override { session_.onResponse(std::move(response)); }
  void onError(const imap::ParseError& error) override {
    session_.parseErrors.push_back(error);
    // Every parse error is recorded, but only a limit error is passed on to fail the running
    // command.
    if (error.isLimitError() && session_.handler_)
      session_.handler_->errorReceived(std::make_exception_ptr(std::runtime_error(error.description())));
  }

 private:
  DovecotSession& session_;
};

DovecotSession::DovecotSession() {
  auto greetingPromise = std::make_shared<std::promise<CommandOutcome<std::vector<Capability>>>>();
  auto greetingFuture = greetingPromise->get_future();
  // The greeting handler is in place before connecting, because the server speaks first and may do
  // so as soon as TLS is up.
  auto greetingHandler =
      std::make_shared<IMAPGreetingHandler>([greetingPromise](const CommandOutcome<std::vector<Capability>>& outcome) {
        greetingPromise->set_value(outcome);
      });
  handler_ = greetingHandler;
  buffer_.setHasActiveHandler(true);
  net::TLSConfiguration tls;
  tls.caFile = peers().caFile;
  channel_ = net::ClientBootstrap(group_)
                 .connectTimeout(net::TimeAmount::seconds(10))
                 .channelInitializer([this, tls](net::Channel& channel) {
                   channel.addTLSClient(tls, "localhost");
                   channel.pipeline().addHandler(std::make_shared<Codec>(*this));
                 })
                 .connect(peers().host, peers().imapsPort)
                 .blockingWait()
                 .value();
  if (greetingFuture.wait_for(std::chrono::seconds(5)) != std::future_status::ready) throw IMAPError::timeout();
  greeting = greetingFuture.get().value();
  channel_->eventLoop().submit([this] { uninstall(); }).blockingWait();
}

DovecotSession::~DovecotSession() {
  if (channel_) channel_->close().blockingWait();
}

// Looks only at the greeting's list, so capabilities announced after login do not change how
// literals are sent.
imap::EncoderOptions DovecotSession::encoderOptions() const {
  imap::EncoderOptions options;
  for (const auto& capability : greeting) {
    if (capability == "LITERAL+") options.literalPlus = true;
    if (capability == "LITERAL-") options.literalMinus = true;
  }
  return options;
}

void DovecotSession::writeNow(const std::string& bytes) {
  if (!bytes.empty()) channel_->writeAndFlush(net::ByteBuffer(bytes));
}

void DovecotSession::onResponse(imap::Response&& response) {
  // A "+" that the writer takes releases the rest of a literal and stops here. One it does not
  // take goes on to the handler, which is how IDLE learns that it has started.
  if (response.is<imap::ContinuationRequest>() && writer_.continuationReceived()) {
    writeNow(writer_.takeWritable());
    return;
  }
  if (const auto* tagged = response.get<imap::TaggedResponse>()) writer_.commandCompleted(tagged->tag);
  if (handler_ && !handler_->isRemoved()) {
    handler_->responseReceived(response);
    writeNow(handler_->takeOutbound());
  }
  buffer_.responseReceived(response);
}

// The send path: the handler goes in before the first byte is written, and the write happens in
// a task queued on the channel's loop.
void DovecotSession::install(std::shared_ptr<IMAPCommandHandler> handler, imap::EncodedCommand command) {
  // Waiting covers the installation only; the bytes may still be unsent on return. The lambda is
  // mutable so that the command can be moved out of it.
  channel_->eventLoop()
      .submit([this, handler, command = std::move(command)]() mutable {
        handler_ = handler;
        buffer_.setHasActiveHandler(true);
        sendTaggedCommand(channel_, std::move(command), [](net::Future<void>) {});
      })
      .blockingWait();
}

void DovecotSession::uninstall() {
  handler_.reset();
  buffer_.setHasActiveHandler(false);
}

void DovecotSession::uninstallOnLoop() {
  channel_->eventLoop().submit([this] { uninstall(); }).blockingWait();
}

void DovecotSession::login(const std::string& user, const std::string& password) {
  run(LoginCommand{{}, user, password}).value();
}

void DovecotSession::startIdle(std::function<void(IMAPServerEvent)> onEvent) {
  // A promise can be fulfilled once, so each IDLE gets a new one. The callback holds its own
  // reference to it.
  idleDone_ = std::make_shared<std::promise<CommandOutcome<Empty>>>();
  auto done = idleDone_;
  idle_ = std::make_shared<IdleHandler>(
      tags_.next(), std::move(onEvent), [] {},
      [done](const CommandOutcome<Empty>& outcome) { done->set_value(outcome); });
  install(idle_, imap::encodeIdle(*idle_->commandTag()));
  // Polls 500 times at 10 ms, so the server has about 5 seconds to answer "+".
  for (int i = 0; i < 500 && !idle_->didReceiveIdleStarted(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!idle_->didReceiveIdleStarted()) throw IMAPError::timeout();
}

CommandOutcome<Empty> DovecotSession::stopIdle() {
  // DONE carries no tag and bypasses the command writer. Taking the future afterwards loses
  // nothing, since the promise keeps an outcome that is already set.
  channel_->eventLoop().submit([this] { writeNow(imap::encodeDone()); }).blockingWait();
  auto future = idleDone_->get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw IMAPError::timeout();
  channel_->eventLoop().submit([this] { uninstall(); }).blockingWait();
  return future.get();
}

}  // namespace tarnwick::testing
