// Server bytes through the reply assembler and the capability parser; the same bytes as an
// envelope address, an EHLO identity and message content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mailproto/smtp/smtp_capabilities.hpp"
#include "mailproto/smtp/smtp_commands.hpp"
#include "mailproto/smtp/smtp_error.hpp"
#include "mailproto/smtp/smtp_framing.hpp"
#include "mailproto/smtp/submission_content.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tarnwick::SMTPReplyAssembler assembler;
  std::size_t start = 0;
  while (start < input.size()) {
    auto lf = input.find('\n', start);
    if (lf == std::string_view::npos) lf = input.size();
    std::string_view line = input.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      if (auto reply = assembler.feed(line)) {
        if (reply->code < 200 || reply->code > 599) __builtin_trap();
        (void)tarnwick::parseSMTPCapabilities(reply->message);
      }
    } catch (const tarnwick::SMTPError&) {
    }
    start = lf + 1;
  }
  const bool valid = tarnwick::isValidSMTPAddress(input);
  if (valid && (input.find_first_of(std::string_view("\r\n\0 <>", 6)) != std::string_view::npos)) __builtin_trap();
  try {
    tarnwick::validateClientIdentity(input);
  } catch (const tarnwick::SMTPError&) {
  }
  const std::string upload = tarnwick::submissionUpload(input);
  if (upload.size() < input.size() + 1 || !upload.ends_with("\r\n.")) __builtin_trap();
  // The end of data appears once, at the end, and no bare CR or LF is left in the content.
  const std::string wire = upload + "\r\n";
  if (wire.find("\r\n.\r\n") != wire.size() - 5) __builtin_trap();
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\r' && (i + 1 == wire.size() || wire[i + 1] != '\n')) __builtin_trap();
    if (wire[i] == '\n' && (i == 0 || wire[i - 1] != '\r')) __builtin_trap();
  }
  return 0;
}
