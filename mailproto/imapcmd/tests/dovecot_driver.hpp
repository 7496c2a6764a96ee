#pragma once
// A minimal driver for running the command handlers against the test Dovecot: one channel of
// tarnwick::net over implicit TLS, the codec's response parser and command writer, the
// untagged response buffer, and one handler installed at a time. It is what a connection does,
// in its smallest form, for tests only.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "mailproto/imap/command_stream.hpp"
#include "mailproto/imap/response_parser.hpp"
#include "mailproto/imapcmd/greeting_buffer.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/net/bootstrap.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick::testing {

class DovecotSession {
 public:
  /// Connects over implicit TLS and waits for the greeting.
  DovecotSession();
  ~DovecotSession();

  /// The greeting's capabilities.
  std::vector<Capability> greeting;
  std::vector<imap::ParseError> parseErrors;

  /// Logs in with LOGIN.
  void login(const std::string& user, const std::string& password);

  /// Runs one command to its end (validate, tag, install, write, wait) and returns its outcome.
  template <class Command>
  CommandOutcome<typename Command::ResultType> run(const Command& command) {
    command.validate();
    auto promise = std::make_shared<std::promise<CommandOutcome<typename Command::ResultType>>>();
    auto future = promise->get_future();
    const std::string tag = tags_.next();
    auto handler = command.makeHandler(
        tag, [promise](const CommandOutcome<typename Command::ResultType>& outcome) { promise->set_value(outcome); });
    install(handler, command.toTaggedCommand(tag, encoderOptions()));
    if (future.wait_for(std::chrono::seconds(command.timeoutSeconds() + 5)) != std::future_status::ready)
      throw IMAPError::timeout();
    uninstallOnLoop();
    return future.get();
  }

  /// Starts IDLE; events go to `onEvent` on the loop thread. Returns once the server said "+".
  void startIdle(std::function<void(IMAPServerEvent)> onEvent);
  /// Writes DONE and waits for IDLE's tagged response.
  CommandOutcome<Empty> stopIdle();

  std::string nextTag() { return tags_.next(); }
  const std::shared_ptr<net::Channel>& channel() const { return channel_; }
  imap::EncoderOptions encoderOptions() const;
  UntaggedResponseBuffer& buffer() { return buffer_; }

 private:
  class Codec;
  void install(std::shared_ptr<IMAPCommandHandler> handler, imap::EncodedCommand command);
  void uninstall();
  void uninstallOnLoop();
  void onResponse(imap::Response&& response);
  void writeNow(const std::string& bytes);

  net::EventLoopGroup group_{1};
  std::shared_ptr<net::Channel> channel_;
  imap::ResponseParser parser_;
  imap::CommandWriter writer_;
  imap::TagGenerator tags_;
  UntaggedResponseBuffer buffer_;
  std::shared_ptr<IMAPCommandHandler> handler_;  // loop thread only
  std::shared_ptr<IdleHandler> idle_;
  std::shared_ptr<std::promise<CommandOutcome<Empty>>> idleDone_;
};

}  // namespace tarnwick::testing
