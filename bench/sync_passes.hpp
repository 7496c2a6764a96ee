#pragma once
// What the benchmarks of whole sync passes against the test Dovecot share: another client's flag
// changes and expunges, a bare client's look at the inbox (the server's own share of a pass), and
// this process's counters (bytes written, peak memory, processor time of a thread).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/post.hpp>

#include "core/sync/tests/engine_support.hpp"

namespace kestovar::bench {

using SteadyClock = std::chrono::steady_clock;

inline double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

/// This process's write counters: bytes handed to write system calls, and bytes sent to storage.
struct Written {
  std::uint64_t calls = 0;
  std::uint64_t storage = 0;
};
inline Written written() {
  Written out;
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") out.calls = value;
    if (key == "write_bytes:") out.storage = value;
  }
  return out;
}

/// The peak resident memory of the process since the last resetPeak(), in MB.
inline double peakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
/// Starts the peak over from the current resident size (Linux's clear_refs value 5).
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// The processor time a thread has used, read through its clock.
inline double threadSeconds(clockid_t clock) {
  timespec at{};
  ::clock_gettime(clock, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}
/// The clock of the thread that runs `executor`'s work (a pool of one thread).
template <class Executor>
clockid_t threadClockOf(Executor executor) {
  auto clock = std::make_shared<std::promise<clockid_t>>();
  asio::post(executor, [clock] {
    clockid_t id{};
    ::pthread_getcpuclockid(::pthread_self(), &id);
    clock->set_value(id);
  });
  return clock->get_future().get();
}
inline double processSeconds() {
  timespec at{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}

/// Another client's changes to the inbox: `flagged` messages flagged and `expunged` others
/// expunged, both spread evenly over UIDs first..last.
inline asio::awaitable<void> changeElsewhere(std::shared_ptr<tarnwick::IMAPServer> server, std::string user,
                                             std::string password, std::int64_t first, std::int64_t last, int flagged,
                                             int expunged) {
  co_await server->connect();
  co_await server->login(user, password);
  const std::string inbox = "INBOX";
  co_await server->selectMailbox(inbox);
  std::vector<tarnwick::UID> toFlag;
  std::vector<tarnwick::UID> toExpunge;
  const std::int64_t span = last - first + 1;
  for (int i = 0; i < flagged; ++i) toFlag.push_back(tarnwick::UID::fromInteger(first + span * i / flagged));
  for (int i = 0; i < expunged; ++i)
    toExpunge.push_back(tarnwick::UID::fromInteger(std::min(last, first + 1 + span * i / expunged)));
  const tarnwick::MessageIdentifierSet<tarnwick::UID> flagSet(toFlag);
  const tarnwick::MessageIdentifierSet<tarnwick::UID> expungeSet(toExpunge);
  const std::vector<tarnwick::Flag> flag = {tarnwick::Flag::flagged};
  const std::vector<tarnwick::Flag> deleted = {tarnwick::Flag::deleted};
  co_await server->store(flag, flagSet, tarnwick::StoreData::StoreType::add);
  co_await server->store(deleted, expungeSet, tarnwick::StoreData::StoreType::add);
  co_await server->expunge(expungeSet);
  co_await server->disconnect();
}

enum class InboxAsk { select, listThenSelect, listThenStatus };

/// One way of asking about the inbox, timed after login on a connection of its own: the QRESYNC
/// selection from a known state returns what a pass from that state learns from the server.
inline asio::awaitable<double> askInbox(std::shared_ptr<tarnwick::IMAPServer> server, std::string user,
                                        std::string password, InboxAsk ask, std::int64_t uidValidity,
                                        std::int64_t modSeq) {
  co_await server->connect();
  co_await server->login(user, password);
  const std::string inbox = "INBOX";
  const std::string everything = "*";
  const std::vector<std::string> qresync = {"QRESYNC"};
  const auto started = SteadyClock::now();
  if (ask != InboxAsk::select) co_await server->listMailboxes(everything);
  if (ask == InboxAsk::listThenStatus) {
    std::vector<tarnwick::StatusAttribute> items = {tarnwick::StatusAttribute::uidValidity,
                                                    tarnwick::StatusAttribute::uidNext,
                                                    tarnwick::StatusAttribute::highestModSeq};
    co_await server->mailboxStatus(inbox, std::move(items));
  } else {
    co_await server->enable(qresync);
    const auto validity = tarnwick::UIDValidity::fromInteger(uidValidity);
    const auto sequence = static_cast<std::uint64_t>(modSeq);
    co_await server->selectMailbox(inbox, validity, sequence);
  }
  const double seconds = secondsSince(started);
  co_await server->disconnect();
  co_return seconds;
}

/// A bare IMAP client on plain text (loopback only): it sends command lines as given and reads
/// each answer up to its tagged completion, stepping over literals without looking inside. What
/// it takes is what the server's side of a command costs, with nothing parsed.
class RawIMAP {
 public:
  RawIMAP(const std::string& host, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to " + host);
    readLine();  // the greeting
  }
  ~RawIMAP() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawIMAP(const RawIMAP&) = delete;
  RawIMAP& operator=(const RawIMAP&) = delete;

  /// Sends `tag command` and reads the answer; returns the bytes it took. Throws unless it ends OK.
  std::size_t command(const std::string& text) {
    const std::string tag = "r" + std::to_string(++tags_);
    const std::string line = tag + " " + text + "\r\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, 0);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
    std::size_t bytes = 0;
    const std::size_t literalsBefore = literalBytes_;
    for (;;) {
      const std::string answer = readLine();
      bytes += answer.size() + 2;
      if (answer.starts_with(tag + " ")) {
        if (answer.compare(tag.size() + 1, 2, "OK") != 0) throw std::runtime_error("refused: " + answer);
        return bytes + literalBytes_ - literalsBefore;
      }
    }
  }

 private:
  /// One line without its CRLF; the literals it announces are read past (and left out).
  std::string readLine() {
    std::string line;
    for (;;) {
      const auto end = buffer_.find("\r\n", at_);
      if (end == std::string::npos) {
        fill();
        continue;
      }
      std::string_view piece(buffer_.data() + at_, end - at_);
      line += piece;
      at_ = end + 2;
      // "{n}" at the end of a line: n bytes of literal follow.
      if (!piece.empty() && piece.back() == '}') {
        const auto open = piece.rfind('{');
        if (open != std::string_view::npos) {
          std::size_t length = std::stoul(std::string(piece.substr(open + 1, piece.size() - open - 2)));
          literalBytes_ += length;
          while (length > 0) {
            if (at_ == buffer_.size()) fill();
            const std::size_t take = std::min(length, buffer_.size() - at_);
            at_ += take;
            length -= take;
          }
          continue;
        }
      }
      return line;
    }
  }
  void fill() {
    if (at_ > 0) {
      buffer_.erase(0, at_);
      at_ = 0;
    }
    char chunk[1 << 16];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  int tags_ = 0;
  std::size_t literalBytes_ = 0;
  std::string buffer_;
  std::size_t at_ = 0;
};

/// The commands of a timeline (CommandLog::startTimeline), one after another as sent: each as
/// "VERB ARG start+took" in milliseconds from `start` (the verb and its first argument, e.g.
/// "STATUS INBOX 1+49"), where a command took until its connection's next inbound line (the
/// answers written when it ended); "+?" when no answer was logged.
inline std::string commandTimes(const std::vector<quenvale::engine_testing::CommandLog::TimedLine>& lines,
                                SteadyClock::time_point start) {
  auto ms = [&](SteadyClock::time_point at) { return std::chrono::duration<double, std::milli>(at - start).count(); };
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& sent = lines[i];
    if (!sent.outbound) continue;
    // "A012 SELECT INBOX (QRESYNC ...)": the words after the tag.
    std::string_view words = sent.text;
    words.remove_prefix(std::min(words.size(), words.find(' ') + 1));
    const auto verbEnd = words.find(' ');
    const auto argEnd = verbEnd == std::string_view::npos ? verbEnd : words.find(' ', verbEnd + 1);
    std::string_view name = words.substr(0, argEnd);
    if (name.starts_with("LOGIN ")) name = "LOGIN";
    std::string took = "?";
    for (std::size_t j = i + 1; j < lines.size(); ++j)
      if (!lines[j].outbound && lines[j].connection == sent.connection) {
        took = std::to_string(static_cast<long long>(ms(lines[j].at) - ms(sent.at) + 0.5));
        break;
      }
    if (!out.empty()) out += ", ";
    out += std::string(name) + " " + std::to_string(static_cast<long long>(ms(sent.at) + 0.5)) + "+" + took;
  }
  return out;
}

/// The items of the FETCH commands a server object sends for `fetch` (recorded from its wire log,
/// e.g. "(UID FLAGS ...)"), so that a bare client can ask for exactly the same.
inline std::string fetchItemsOf(const std::string& command) {
  const auto open = command.find(" (");
  if (command.find("FETCH") == std::string::npos || open == std::string::npos)
    throw std::runtime_error("not a FETCH command: " + command);
  std::string items = command.substr(open + 1);
  while (!items.empty() && (items.back() == '\r' || items.back() == '\n')) items.pop_back();
  return items;
}

}  // namespace kestovar::bench
