#pragma once
// Small text and capability helpers shared by the commands, the wire loggers and the IMAP server
// object. The MIME header helpers live with the message formats (mailproto/mime/text_helpers.hpp);
// the names here are the ones the IMAP side uses for them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/imapcmd/command_handler.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/mime/text_helpers.hpp"

namespace tarnwick {

/// The line cut after the keyword (the command word, optionally after a tag) and marked
/// " [credentials redacted]"; unchanged when the keyword does not start the command or nothing
/// follows it. Case-insensitive.
std::string redactAfter(std::string_view line, std::string_view keyword);
/// The same with the arguments in the other order.
inline std::string redactCredentials(std::string_view keyword, std::string_view line) {
  return redactAfter(line, keyword);
}

/// Redacts the client side of an IMAP wire log. Credentials can travel on later lines than the
/// command word: a LOGIN whose user name or password is a literal, the continuation answers of
/// AUTHENTICATE (SASL-IR puts them on the command line itself). Everything the client writes
/// after such a command is hidden until the server's tagged response to it.
class WireLogRedactor {
 public:
  /// The loggable form of bytes the client wrote (one or more lines).
  std::string clientBytes(std::string_view bytes);
  /// Bytes the server wrote: a tagged response ends the hiding for its command.
  void serverBytes(std::string_view bytes);
  bool isHiding() const { return hiddenTag_.has_value(); }

 private:
  std::string clientLine(std::string_view line);
  std::optional<std::string> hiddenTag_;
  std::string serverPartial_;
};

/// RFC 2047 words when the value needs them, the value unchanged otherwise.
std::string rfc2047EncodedHeader(std::string_view value);
inline bool requiresRFC2047Encoding(std::string_view value) { return needsMIMEHeaderEncoding(value); }
/// A point in time in the long date and time style of the current locale.
inline std::string displayDateText(std::chrono::system_clock::time_point time) { return longDateTimeText(time); }
/// Bytes in decimal units (B, kB, MB, GB) with at most one fraction digit, in the locale
/// ("en_US", "de_DE" ...): 999 → "999 byte", 1000 → "1 kB".
std::string formattedFileSize(std::int64_t bytes, std::string_view locale);

struct CapabilityValue {
  /// APPENDLIMIT=n (RFC 7889) of the first capability whose value reads; none otherwise.
  static std::optional<std::int64_t> parseAppendLimit(const std::vector<Capability>& capabilities);
  /// Whether SORT can serve these keys (SORT=DISPLAY for DISPLAYFROM/DISPLAYTO, RFC 5957).
  static bool supportsSort(const std::vector<SearchSortCriterion>& keys, const std::vector<Capability>& capabilities);
  struct SearchOptions {
    bool useEsearch = false;
    std::optional<SearchPartialRange> partialRange;
  };
  /// Whether to ask for ESEARCH results, and the partial range the server can serve.
  static SearchOptions extendedSearchOptions(bool sorting, const std::optional<SearchPartialRange>& partialRange,
                                             const std::vector<Capability>& capabilities);
};

inline bool canSort(const std::vector<SearchSortCriterion>& keys, const std::vector<Capability>& capabilities) {
  return CapabilityValue::supportsSort(keys, capabilities);
}
inline CapabilityValue::SearchOptions searchReturnPlan(bool useSort, const std::optional<SearchPartialRange>& range,
                                                       const std::vector<Capability>& capabilities) {
  return CapabilityValue::extendedSearchOptions(useSort, range, capabilities);
}

}  // namespace tarnwick
