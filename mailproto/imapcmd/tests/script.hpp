#pragma once
// Conversation scripts for the command handlers: the command is validated and rendered under a
// predictable tag, the server's bytes go through the real response parser into the handler, and
// the outcome, the client bytes and what the handler wrote back are kept for the assertions.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
ScriptRun<Command> runScriptBytewise(const Command& command, std::string_view serverBytes,
                                     const std::string& tag = "A001") {
  command.validate();
  ScriptRun<Command> run;
  run.clientBytes = command.toTaggedCommand(tag).joined();
  run.handler = command.makeHandler(tag);
  HandlerFeeder feeder(*run.handler);
  for (char c : serverBytes) feeder.feed(std::string_view(&c, 1));
  return run;
}

/// The extremes every numeric field of the grammar is tried with: 0, 1, 2^31, 2^32 - 1, 2^32,
/// 2^63 and 2^64 - 1.
inline const std::vector<std::string>& numericExtremes() {
  static const std::vector<std::string> values{
      "0", "1", "2147483648", "4294967295", "4294967296", "9223372036854775808", "18446744073709551615"};
  return values;
}

/// Untagged responses with numeric fields, "#" standing for the number under test.
inline const std::vector<std::string>& untaggedNumericShapes() {
  static const std::vector<std::string> shapes{
      "* # EXISTS",
      "* # RECENT",
      "* # EXPUNGE",
      "* OK [UIDVALIDITY #] x",
      "* OK [UIDNEXT #] x",
      "* OK [UNSEEN #] x",
      "* OK [HIGHESTMODSEQ #] x",
      "* OK [COPYUID # 1:# 1:#] x",
      "* OK [APPENDUID # #] x",
      "* VANISHED 1:#",
      "* VANISHED (EARLIER) #:1",
      "* SEARCH 1 # 2",
      "* SORT # 1",
      "* SEARCH 1 (MODSEQ #)",
      "* ESEARCH (TAG \"A001\") UID COUNT # MIN # MAX # ALL 1:#",
      "* ESEARCH (TAG \"A001\") UID PARTIAL (1:# 1:#)",
      "* ESEARCH (TAG \"A001\") UID PARTIAL (-#:-1 #)",
      "* # FETCH (UID # MODSEQ (#) RFC822.SIZE # FLAGS (\\Seen))",
      "* 1 FETCH (UID 5 X-GM-MSGID # X-GM-THRID # BODY[]<#> {0}\r\n)",
      "* 1 FETCH (UID 5 BODY[1.#] NIL BINARY.SIZE[1] #)",
      "* STATUS INBOX (MESSAGES # UIDNEXT # UIDVALIDITY # UNSEEN # HIGHESTMODSEQ # SIZE # APPENDLIMIT #)",
      "* QUOTA \"\" (STORAGE # #)",
  };
  return shapes;
}

/// Tagged answers of the command "A001" with numeric response codes.
inline const std::vector<std::string>& taggedNumericShapes() {
  static const std::vector<std::string> shapes{
      "A001 OK [APPENDUID # 1:#] done",
      "A001 OK [COPYUID # 1:# #] done",
      "A001 OK [UIDVALIDITY #] done",
      "A001 OK [HIGHESTMODSEQ #] done",
  };
  return shapes;
}

/// The shape with every "#" replaced by the number.
inline std::string withNumber(std::string shape, const std::string& number) {
  for (auto at = shape.find('#'); at != std::string::npos; at = shape.find('#', at + number.size()))
    shape.replace(at, 1, number);
  return shape;
}

/// "IMAPError.selectFailed: <text>", "PartialFetchError.messageNotFound", ... for assertions.
std::string errorKey(std::exception_ptr error);
/// The IMAPError's text, or what() of any other error.
std::string errorText(std::exception_ptr error);

}  // namespace tarnwick::testing
