/*
 * Turns a format and its marked values into one line of text and hands it to the current sink, by
 * default the systemd journal with standard error as the fallback. The level methods go through
 * log, which renders before it calls the sink, so a sink receives finished text with private
 * values already redacted. The sink and the reveal switch are process-wide atomics shared by every
 * Logger, so a change to either applies to all of them at once.
 */
#include "core/support/logger.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>
#include <mutex>

namespace quenvale {

namespace {

std::atomic<bool> revealPrivate{false};

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "default";
    case LogLevel::error:
      return "error";
    case LogLevel::fault:
      return "fault";
  }
  // Reached only by a value outside the enumerators; the switch has no default label, so a
  // compiler can warn when a new level is not handled.
  return "default";
}

// Syslog numbers fall as severity rises. No level maps to 4, so the step from notice to error goes
// from 5 to 3.
int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return 7;
    case LogLevel::info:
      return 6;
    case LogLevel::notice:
      return 5;
    case LogLevel::error:
      return 3;
    case LogLevel::fault:
      return 2;
  }
  return 5;
}

// The journal's native protocol: one datagram of FIELD=value lines. A value holding a line
// feed is sent in the binary form (name, LF, 64-bit little-endian length, bytes, LF).
void appendField(std::string& datagram, std::string_view name, std::string_view value) {
  datagram.append(name);
  // In the plain form a line feed would end the field early, and the rest of the value would be
  // read as a new field.
  if (value.find('\n') == std::string_view::npos) {
    datagram.push_back('=');
    datagram.append(value);
  } else {
    datagram.push_back('\n');
    std::uint64_t size = value.size();
    // Shifting fixes the byte order whatever the host uses: a length of 300 (0x12C) goes out as 2C
    // 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) datagram.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    datagram.append(value);
  }
  datagram.push_back('\n');
}

bool sendToJournal(LogLevel level, const std::string& subsystem, const std::string& category,
                   const std::string& message) {
  static const char* path = "/run/systemd/journal/socket";
  // Every false returned here sends the entry to standard error instead, so a system without the
  // journal still logs.
  if (access(path, W_OK) != 0) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string datagram;
  appendField(datagram, "MESSAGE", message);
  appendField(datagram, "PRIORITY", std::to_string(syslogPriority(level)));
  appendField(datagram, "SYSLOG_IDENTIFIER", "pelwyn");
  appendField(datagram, "KESTOVAR_SUBSYSTEM", subsystem);
  appendField(datagram, "KESTOVAR_CATEGORY", category);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address);
  close(fd);
  // A datagram goes out whole or not at all; a result of -1, for instance when the message exceeds
  // the socket's limit, counts as not delivered.
  return sent == static_cast<ssize_t>(datagram.size());
}

void defaultSink(LogLevel level, const std::string& subsystem, const std::string& category,
                 const std::string& message) {
  if (sendToJournal(level, subsystem, category, message)) return;
  static std::mutex stderrLock;
  std::lock_guard guard(stderrLock);
  std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem.c_str(), category.c_str(), levelName(level), message.c_str());
}

// Constant-initialised, so a Logger used while other static objects are being built already finds
// a sink.
std::atomic<Logger::Sink> currentSink{&defaultSink};

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::setRevealPrivateValues(bool reveal) { revealPrivate = reveal; }

// A null sink restores the default, so log can call what it loads without a check.
void Logger::setSink(Sink sink) { currentSink = sink ? sink : &defaultSink; }

std::string Logger::render(std::string_view format, std::initializer_list<LogValue> values) {
  std::string out;
  out.reserve(format.size() + 16 * values.size());
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Once the values run out, a remaining "{}" is copied as it stands: "{} of {}" with the single
    // value 3 gives "3 of {}". Surplus values are dropped. Inserted text is not scanned again, so
    // a "{}" inside a value stays literal.
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next != values.end()) {
      out += (next->isPrivate && !revealPrivate) ? "<private>" : next->text;
      ++next;
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

void Logger::log(LogLevel level, std::string_view format, std::initializer_list<LogValue> values) const {
  currentSink.load()(level, subsystem_, category_, render(format, values));
}

void Logger::debug(std::string_view f, std::initializer_list<LogValue> v) const { log(LogLevel::debug, f, v); }
void Logger::info(std::string_view f, std::initializer_list<LogValue> v) const { log(LogLevel::info, f, v); }
void Logger::notice(std::string_view f, std::initializer_list<LogValue> v) const { log(LogLevel::notice, f, v); }
void Logger::error(std::string_view f, std::initializer_list<LogValue> v) const { log(LogLevel::error, f, v); }
void Logger::fault(std::string_view f, std::initializer_list<LogValue> v) const { log(LogLevel::fault, f, v); }

}  // namespace quenvale
