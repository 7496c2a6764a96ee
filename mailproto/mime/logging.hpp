#pragma once
// The logging interface of the mail protocol library: labelled loggers with a level, writing to
// a replaceable handler (standard error by default). The application installs its own handler.

#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual void write(const std::string& label, LogLevel level, std::string_view message) = 0;
};

/// Replaces the process-wide handler used by loggers made without one.
void setDefaultLogHandler(std::shared_ptr<LogHandler> handler);
std::shared_ptr<LogHandler> defaultLogHandler();

class Logger {
 public:
  explicit Logger(std::string label, LogLevel level = LogLevel::info, std::shared_ptr<LogHandler> handler = nullptr)
      : label_(std::move(label)), level_(level), handler_(std::move(handler)) {}

  const std::string& label() const { return label_; }
  LogLevel level() const { return level_; }
  void setLevel(LogLevel level) { level_ = level; }
  bool admits(LogLevel level) const { return level >= level_; }
  /// Writes the message when the level admits it.
  void log(LogLevel level, std::string_view message) const;

 private:
  std::string label_;
  LogLevel level_;
  std::shared_ptr<LogHandler> handler_;
};

}  // namespace tarnwick
