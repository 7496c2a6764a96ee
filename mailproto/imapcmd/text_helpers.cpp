/*
 * Keeps credentials out of IMAP wire logs, formats headers and file sizes, interprets server
 * capabilities and converts mailbox names. The log redactor is the part with state: client lines
 * that start a login set a pending tag, later client lines are hidden while it is set, and the
 * server's tagged answer clears it. Client and server bytes must therefore be passed in the order
 * they crossed the wire. The other functions depend on their arguments alone.
 */
#include "mailproto/imapcmd/text_helpers.hpp"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <algorithm>

#include "mailproto/imap/modified_utf7.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/mailbox_names.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

namespace {

// Nothing behind the keyword means nothing to hide, so such a line comes back without the marker.
std::string cutAt(std::string_view line, std::size_t end) {
  if (end >= line.size()) return std::string(line);
  return std::string(line.substr(0, end)) + " [credentials redacted]";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: std::tolower is undefined for negative values, which a plain char
           // can hold for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The rule of the pattern "^\s*\w+\s+KEYWORD\b|^\s*KEYWORD\b" (case-insensitive), by hand: the
// keyword starts the line or follows one word (the tag), as a whole word.
std::string redactAfter(std::string_view line, std::string_view keyword) {
  auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // Gives the offset just behind the keyword if it stands at this position as a whole word, so
  // LOGIN does not match in "LOGINS".
  auto keywordAt = [&](std::size_t at) -> std::optional<std::size_t> {
    if (keyword.empty() || at + keyword.size() > line.size()) return std::nullopt;
    if (!equalsIgnoringCase(line.substr(at, keyword.size()), keyword)) return std::nullopt;
    const auto end = at + keyword.size();
    if (end < line.size() && isWord(line[end]) && isWord(keyword.back())) return std::nullopt;
    return end;
  };
  std::size_t i = 0;
  while (i < line.size() && isSpace(line[i])) ++i;
  std::size_t j = i;
  while (j < line.size() && isWord(line[j])) ++j;
  // The form with a tag is tried first. For "A1 LOGIN bob pw" the tag ends at 2, the keyword
  // starts at 3 and ends at 8, and "A1 LOGIN" is kept in front of the marker.
  if (j > i) {
    std::size_t k = j;
    while (k < line.size() && isSpace(line[k])) ++k;
    if (k > j)
      if (auto end = keywordAt(k)) return cutAt(line, *end);
  }
  if (auto end = keywordAt(i)) return cutAt(line, *end);
  return std::string(line);
}

// ---- wire log ----

std::string WireLogRedactor::clientLine(std::string_view line) {
  // While a tag is pending, the content of a line does not matter: it may be a literal or a SASL
  // answer. Blank lines stay blank.
  if (hiddenTag_) return line.empty() ? std::string() : "[credentials redacted]";
  // tag SP command ...
  const auto firstSpace = line.find(' ');
  // A line of one word, such as "DONE", has no arguments to hide.
  if (firstSpace == std::string_view::npos) return std::string(line);
  const auto tag = line.substr(0, firstSpace);
  auto rest = line.substr(firstSpace + 1);
  const auto word = rest.substr(0, rest.find(' '));
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
  if (equalsIgnoringCase(word, "LOGIN")) {
    // A literal argument ("{5}" or "{5+}") sends the credentials on the following lines.
    if (!content.empty() && content.back() == '}') hiddenTag_ = std::string(tag);
    return redactAfter(line, "LOGIN");
  }
  if (equalsIgnoringCase(word, "AUTHENTICATE")) {
    // Set without looking at the arguments, because the answers to the server's challenges follow
    // on lines of their own. The mechanism name is cut as well: "A1 AUTHENTICATE PLAIN" keeps its
    // first two words.
    hiddenTag_ = std::string(tag);
    return redactAfter(line, "AUTHENTICATE");
  }
  return std::string(line);
}

// Expects bytes that begin at a line start, as no partial client line is kept between calls.
std::string WireLogRedactor::clientBytes(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto line = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
    bytes.remove_prefix(line.size());
    std::string_view bare = line;
    // The line ending is set aside and put back afterwards, so the marker lands before it and the
    // log keeps its line structure.
    std::string ending;
    while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n')) {
      ending.insert(ending.begin(), bare.back());
      bare.remove_suffix(1);
    }
    out += clientLine(bare) + ending;
  }
  return out;
}

void WireLogRedactor::serverBytes(std::string_view bytes) {
  // A tagged answer can be split over two reads, such as "A1 O" and "K\r\n", so an unfinished line
  // waits here for the next call.
  serverPartial_ += bytes;
  std::size_t start = 0;
  while (true) {
    const auto end = serverPartial_.find('\n', start);
    if (end == std::string::npos) break;
    const std::string_view line(serverPartial_.data() + start, end - start);
    // The space behind the tag is required, or "A10 OK" would end the hiding for A1. The size test
    // comes first so that the index behind the tag exists.
    if (hiddenTag_ && line.size() > hiddenTag_->size() && line.compare(0, hiddenTag_->size(), *hiddenTag_) == 0 &&
        line[hiddenTag_->size()] == ' ')
      hiddenTag_.reset();
    start = end + 1;
  }
  serverPartial_.erase(0, start);
  // Literal bodies in server data can be long; only a line start can hold a tag.
  if (serverPartial_.size() > 4096) serverPartial_.erase(0, serverPartial_.size() - 4096);
}

// ---- headers, sizes ----

std::string rfc2047EncodedHeader(std::string_view value) {
  return needsMIMEHeaderEncoding(value) ? encodeMIMEHeaderValue(value) : std::string(value);
}

std::string formattedFileSize(std::int64_t bytes, std::string_view locale) {
  using namespace icu::number;
  icu::MeasureUnit unit = icu::MeasureUnit::getByte();
  double value = static_cast<double>(bytes);
  // Units are decimal, and the largest one that fits is taken: 1500000 becomes 1.5 megabytes.
  // Negative sizes stay in bytes.
  if (bytes >= 1000000000) {
    unit = icu::MeasureUnit::getGigabyte();
    value /= 1e9;
  } else if (bytes >= 1000000) {
    unit = icu::MeasureUnit::getMegabyte();
    value /= 1e6;
  } else if (bytes >= 1000) {
    unit = icu::MeasureUnit::getKilobyte();
    value /= 1e3;
  }
  UErrorCode status = U_ZERO_ERROR;
  const auto formatted = NumberFormatter::withLocale(icu::Locale(std::string(locale).c_str()))
                             .unit(unit)
                             .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                             .precision(Precision::maxFraction(1))
                             .formatDouble(value, status);
  std::string out;
  // If ICU cannot format the number, the caller still gets a plain English text.
  if (U_FAILURE(status)) return std::to_string(bytes) + " bytes";
  formatted.toString(status).toUTF8String(out);
  return out;
}

// ---- capabilities ----

namespace {
// Compares the whole string, case included: "APPENDLIMIT=5" does not count as "APPENDLIMIT".
bool holds(const std::vector<Capability>& capabilities, std::string_view name) {
  return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
}
}  // namespace

std::optional<std::int64_t> CapabilityValue::parseAppendLimit(const std::vector<Capability>& capabilities) {
  for (const auto& capability : capabilities) {
    const auto eq = capability.find('=');
    if (eq == std::string::npos || capability.substr(0, eq) != "APPENDLIMIT") continue;
    std::string_view value(capability);
    value.remove_prefix(eq + 1);
    bool negative = false;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
      negative = value[0] == '-';
      value.remove_prefix(1);
    }
    // An empty or unreadable value does not end the search; a later APPENDLIMIT entry may still
    // supply the number.
    if (value.empty()) continue;
    std::int64_t number = 0;
    bool ok = true;
    for (char c : value) {
      // Tests for overflow before multiplying. With 922337203685477580 read so far, a 7 still fits
      // and gives INT64_MAX, while an 8 is refused.
      if (c < '0' || c > '9' || number > (INT64_MAX - (c - '0')) / 10) {
        ok = false;
        break;
      }
      number = number * 10 + (c - '0');
    }
    if (ok) return negative ? -number : number;
  }
  return std::nullopt;
}

bool CapabilityValue::supportsSort(const std::vector<SearchSortCriterion>& keys,
                                   const std::vector<Capability>& capabilities) {
  if (keys.empty()) return false;
  // One display key among several is enough to require SORT=DISPLAY. For other keys either
  // capability will do.
  const bool display = std::any_of(keys.begin(), keys.end(), [](const SearchSortCriterion& k) {
    return k.key == SearchSortKey::displayFrom || k.key == SearchSortKey::displayTo;
  });
  if (display) return holds(capabilities, "SORT=DISPLAY");
  return holds(capabilities, "SORT") || holds(capabilities, "SORT=DISPLAY");
}

CapabilityValue::SearchOptions CapabilityValue::extendedSearchOptions(
    bool sorting, const std::optional<SearchPartialRange>& partialRange, const std::vector<Capability>& capabilities) {
  if (!holds(capabilities, "ESEARCH")) return {};
  const bool context = sorting ? holds(capabilities, "CONTEXT=SORT")
                               : (holds(capabilities, "PARTIAL") || holds(capabilities, "CONTEXT=SEARCH"));
  SearchOptions options;
  if (context) options.partialRange = partialRange;
  // A plain search uses ESEARCH whenever it is offered. A sort does so only for a partial range
  // that the server can serve; without CONTEXT=SORT the range is dropped and the ordinary SORT
  // form remains.
  options.useEsearch = !sorting || (context && partialRange.has_value());
  return options;
}

// ---- mailbox names ----

std::string displayMailboxName(std::string_view serverName, bool utf8Accepted) {
  // When UTF-8 is accepted, "&" is an ordinary character: "A&-B" stays as it is, but otherwise
  // reads "A&B". A name that does not decode falls through and is shown with its invalid bytes
  // repaired.
  if (!utf8Accepted)
    if (auto decoded = imap::decodeModifiedUTF7(serverName)) return *decoded;
  return repairedUTF8(serverName);
}

std::string serverMailboxName(std::string_view userName, bool utf8Accepted) {
  // Repair changes invalid text only, so a difference means bad input. Checking before the branch
  // covers names sent as UTF-8 too, which skip the encoder and its own check.
  if (repairedUTF8(userName) != userName) throw IMAPError::invalidArgument("Mailbox name must be valid UTF-8");
  if (utf8Accepted) return std::string(userName);
  auto encoded = imap::encodeModifiedUTF7(userName);
  if (!encoded) throw IMAPError::invalidArgument("Mailbox name must be valid UTF-8");
  return *encoded;
}

}  // namespace tarnwick
