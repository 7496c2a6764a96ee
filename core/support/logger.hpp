#pragma once
// A thin logger: subsystem, category, level, and values marked public or private.
//
//   static const quenvale::Logger log("com.brennacott.kestovar", "queue");
//   log.error("Replay of {} failed for {}", quenvale::pub(kind), quenvale::priv(address));
//
// Private values print as "<private>" unless revealing is switched on (a debug setting).
// Entries go to the systemd journal when its socket exists, else to standard error.

#include <atomic>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

struct LogValue {
  std::string text;
  bool isPrivate = false;
};

inline LogValue pub(std::string_view text) { return {std::string(text), false}; }
inline LogValue priv(std::string_view text) { return {std::string(text), true}; }
template <std::integral T>
LogValue pub(T value) {
  return {std::to_string(value), false};
}
template <std::integral T>
LogValue priv(T value) {
  return {std::to_string(value), true};
}

enum class LogLevel { debug, info, notice, error, fault };

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void debug(std::string_view format, std::initializer_list<LogValue> values = {}) const;
  void info(std::string_view format, std::initializer_list<LogValue> values = {}) const;
  /// The "default" level of the platform log.
  void notice(std::string_view format, std::initializer_list<LogValue> values = {}) const;
  void error(std::string_view format, std::initializer_list<LogValue> values = {}) const;
  void fault(std::string_view format, std::initializer_list<LogValue> values = {}) const;
  void log(LogLevel level, std::string_view format, std::initializer_list<LogValue> values) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  /// Shows private values in the log (a debug setting; off by default).
  static void setRevealPrivateValues(bool reveal);
  /// Substitutes each "{}" in `format` with the next value, private ones redacted.
  static std::string render(std::string_view format, std::initializer_list<LogValue> values);

  /// Where entries go; tests replace it to read what was logged.
  using Sink = void (*)(LogLevel, const std::string& subsystem, const std::string& category,
                        const std::string& message);
  static void setSink(Sink sink);

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace quenvale
