#pragma once
// Conversation scripts for the command handlers: the command is validated and rendered under a
// predictable tag, the server's bytes go through the real response parser into the handler, and
// the outcome, the client bytes and what the handler wrote back are kept for the assertions.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mailproto/imap/response_parser.hpp"
#include "mailproto/imapcmd/command_handler.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick::testing {

/// Feeds parsed server bytes to one handler until it leaves the pipeline.
class HandlerFeeder : public imap::ResponseSink {
 public:
  explicit HandlerFeeder(IMAPCommandHandler& handler) : handler_(handler) {}
  void feed(std::string_view bytes) { parser_.feed(bytes, *this); }
  void onResponse(imap::Response&& response) override {
    if (!handler_.isRemoved()) handler_.responseReceived(response);
  }
  void onError(const imap::ParseError& error) override {
    if (error.isLimitError()) handler_.errorReceived(std::make_exception_ptr(std::runtime_error(error.description())));
  }

 private:
  IMAPCommandHandler& handler_;
  imap::ResponseParser parser_;
};

template <class Command>
struct ScriptRun {
  std::string clientBytes;
  std::shared_ptr<typename Command::HandlerType> handler;
  std::optional<CommandOutcome<typename Command::ResultType>> outcome() const { return handler->outcome(); }
  typename Command::ResultType value() const { return handler->outcome()->value(); }
  std::exception_ptr error() const { return handler->outcome() ? handler->outcome()->error() : nullptr; }
};

/// Runs the command against the server bytes. The command must pass validate().
template <class Command>
ScriptRun<Command> runScript(const Command& command, std::string_view serverBytes, const std::string& tag = "A001") {
  command.validate();
  ScriptRun<Command> run;
  run.clientBytes = command.toTaggedCommand(tag).joined();
  run.handler = command.makeHandler(tag);
  HandlerFeeder feeder(*run.handler);
  feeder.feed(serverBytes);
  return run;
}

/// The same with the server's bytes fed one at a time (body pieces then arrive split).
template <class Command>
ScriptRun<Command> runScriptBytewise(const Command& command, std::string_view serverBytes, const std::string& tag = "A001") {
  command.validate();
  ScriptRun<Command> run;
  run.clientBytes = command.toTaggedCommand(tag).joined();
  run.handler = command.makeHandler(tag);
  HandlerFeeder feeder(*run.handler);
  for (char c : serverBytes) feeder.feed(std::string_view(&c, 1));
  return run;
}

/// "IMAPError.selectFailed: <text>", "PartialFetchError.messageNotFound", ... for assertions.
std::string errorKey(std::exception_ptr error);
/// The IMAPError's text, or what() of any other error.
std::string errorText(std::exception_ptr error);

}  // namespace tarnwick::testing
