// An exported message's bytes come from its sender, in any character set or none. Its mbox entry
// must hold a separator line, then the message's own bytes with only CR LF turned into LF and
// mboxrd quoting added, so that no line of it reads as a separator and a reader that takes one
// ">" off quoted lines gets the message back byte for byte.
//
// Input: the first eight bytes are the moment (nanoseconds since 1970, little-endian); the rest
// is the message.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sync/mbox_export.hpp"

using namespace quenvale;

namespace {

/// The message as the entry must give it back: CR LF as LF, and a line break after the last line.
std::string expected(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

/// What an mboxrd reader makes of the lines of one entry after its separator.
std::string unquoted(std::string_view body) {
  std::string out;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) std::abort();  // every line ends in LF
    std::string_view line = body.substr(start, end - start);
    if (line.starts_with("From ")) std::abort();  // it would start a new entry
    if (line.starts_with('>') && MboxFormat::needsQuoting(line)) line.remove_prefix(1);
    out.append(line);
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t nanoseconds = 0;
  for (int i = 7; i >= 0; --i) nanoseconds = (nanoseconds << 8) | data[i];
  const Date at{
      std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)))};
  const std::string_view raw(reinterpret_cast<const char*>(data) + 8, size - 8);

  const std::string entry = MboxFormat::entry(raw, at);
  const std::string separator = MboxFormat::separatorLine(at);
  if (!separator.starts_with("From MAILER-DAEMON ") || separator.find('\n') != std::string::npos) std::abort();
  if (!entry.starts_with(separator + "\n")) std::abort();
  // The entry ends in one empty line, which is not part of the message.
  if (!entry.ends_with("\n\n")) std::abort();
  const std::string_view body = std::string_view(entry).substr(separator.size() + 1);
  if (unquoted(body.substr(0, body.size() - 1)) != expected(raw)) std::abort();
  return 0;
}
