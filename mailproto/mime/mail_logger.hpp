#pragma once
// The base of the IMAP and SMTP wire loggers, and a base for single-command handlers.

#include <any>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/mime/logging.hpp"

namespace tarnwick {

/// Octets written to or read from the connection.
struct ByteBuffer {
  std::string bytes;
};
/// A file sent without being read into memory.
struct FileRegion {};
/// A value that can describe itself for the log (a codec's command, for one).
class WireDescribable {
 public:
  virtual ~WireDescribable() = default;
  virtual std::string wireDescription() const = 0;
};

/// Sees every value written to the server and read from it. Subclasses log outbound values at
/// once and collect the text of inbound responses in the bounded buffer, which the connection
/// flushes into one log entry when a command ends.
class MailLogger {
 public:
  static constexpr std::size_t maximumBufferedResponses = 256;
  static constexpr std::int64_t maximumBufferedBytes = 65536;

  MailLogger(Logger outboundLogger, Logger inboundLogger)
      : outboundLogger(std::move(outboundLogger)), inboundLogger(std::move(inboundLogger)) {}
  virtual ~MailLogger() = default;

  /// One value on its way to the server: describe it, log it, pass it on.
  virtual void write(const std::any& data) = 0;
  /// One value read from the server: collect its text, pass it on.
  virtual void channelRead(const std::any& data) = 0;

  /// Adds one response text within the limits, else counts it as dropped. Caller holds `lock`.
  void bufferInboundResponse(std::string_view text);
  /// Logs the buffered texts (and the count of dropped ones) as one trace entry, then empties
  /// the buffer whatever the level. Caller holds `lock`.
  void flushInboundBuffer();
  /// The text by which an outbound value is logged.
  static std::string describeOutbound(const std::any& data);

  const Logger outboundLogger;
  const Logger inboundLogger;
  std::recursive_mutex lock;
  std::vector<std::string> inboundBuffer;
  std::int64_t inboundBufferByteCount = 0;
  std::int64_t droppedInboundResponseCount = 0;
};

/// A handler that runs one command and delivers its result through a promise, at most once.
template <typename Result>
class BaseMailCommandHandler {
 public:
  BaseMailCommandHandler(std::optional<std::string> commandTag, std::shared_ptr<std::promise<Result>> promise,
                         Logger logger)
      : commandTag(std::move(commandTag)), promise(std::move(promise)), logger(std::move(logger)) {}
  virtual ~BaseMailCommandHandler() = default;

  virtual void failPromise(std::exception_ptr error) {
    if (completed_) return;
    completed_ = true;
    promise->set_exception(std::move(error));
  }
  virtual void channelRead(const std::any& data) = 0;
  /// Logs the error, fails the promise and leaves the pipeline.
  virtual void errorCaught(std::exception_ptr error) {
    if (logger.admits(LogLevel::error)) logger.log(LogLevel::error, "Error in handler: " + describe(error));
    failPromise(error);
    removeFromPipeline();
  }

  const std::optional<std::string> commandTag;
  const std::shared_ptr<std::promise<Result>> promise;
  const Logger logger;

 protected:
  void succeed(Result value) {
    if (completed_) return;
    completed_ = true;
    promise->set_value(std::move(value));
  }
  /// Detaches the handler from whatever delivers responses to it; not awaited.
  virtual void removeFromPipeline() {}

 private:
  static std::string describe(const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
    }
    return "unknown error";
  }
  bool completed_ = false;
};

}  // namespace tarnwick
