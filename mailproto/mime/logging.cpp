/*
 * Routes log messages to a logger's own handler or, without one, to a process-wide handler that a
 * mutex guards and that starts as standard error output.
 */
#include "mailproto/mime/logging.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tarnwick {

namespace {

class StandardErrorHandler final : public LogHandler {
 public:
  void write(const std::string& label, LogLevel level, std::string_view message) override {
    // Indexed by the level's numeric value, so the order must match LogLevel.
    static constexpr const char* names[] = {"trace", "debug", "info", "notice", "warning", "error", "critical"};
    std::lock_guard guard(mutex_);
    std::fprintf(stderr, "[%s] %s: %.*s\n", names[static_cast<int>(level)], label.c_str(),
                 static_cast<int>(message.size()), message.data());
  }

 private:
  std::mutex mutex_;
};

std::mutex handlerMutex;
std::shared_ptr<LogHandler>& handlerSlot() {
  static std::shared_ptr<LogHandler> handler = std::make_shared<StandardErrorHandler>();
  return handler;
}

}  // namespace

void setDefaultLogHandler(std::shared_ptr<LogHandler> handler) {
  std::lock_guard guard(handlerMutex);
  // Null restores a standard error handler, so the slot is never empty.
  handlerSlot() = handler ? std::move(handler) : std::make_shared<StandardErrorHandler>();
}

std::shared_ptr<LogHandler> defaultLogHandler() {
  std::lock_guard guard(handlerMutex);
  return handlerSlot();
}

void Logger::log(LogLevel level, std::string_view message) const {
  if (!admits(level)) return;
  // Looked up per message, so existing loggers follow a replacement. The shared pointer keeps the
  // handler alive during the write, which runs outside handlerMutex.
  const auto handler = handler_ ? handler_ : defaultLogHandler();
  handler->write(label_, level, message);
}

}  // namespace tarnwick
