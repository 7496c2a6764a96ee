#pragma once
// RFC 5322 address lists (section 3.4) with comments, folding, quoted strings, domain literals,
// the obsolete route and local-part forms (section 4.4) and groups; RFC 2047 words in names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/mime/email_address.hpp"

namespace tarnwick {

struct AddressParser {
  /// Longest text the parser reads (about 30,000 addresses). Parsing holds each character as
  /// a 32-bit scalar plus the entries, so a longer, absurd header would cost gigabytes.
  static constexpr std::size_t maximumTextLength = 1024 * 1024;

  /// Every non-empty entry of the text, in order; entries that cannot be read, strictly or by the
  /// lenient recovery forms, become invalid entries. Never fails. A text longer than
  /// maximumTextLength is not read: it comes back whole as one invalid entry.
  static std::vector<AddressListEntry> parseAddressList(std::string_view text);
  /// The one mailbox the whole text forms, or none. Commas are allowed in an unquoted name.
  /// None for a text longer than maximumTextLength.
  static std::optional<EmailAddress> parseMailbox(std::string_view text);
};

/// True when the text is a non-empty dot-atom (RFC 5322 section 3.2.3).
bool isDotAtom(std::u32string_view text);
bool isDotAtom(std::string_view text);
/// The text in double quotes with "\" before every "\" and double quote.
std::string quotedString(std::string_view text);
/// True when the whole text reads as exactly one strict quoted string.
bool isWholeQuotedString(std::string_view text);

struct AddressPhrase {
  /// True for a token of the form =?charset?B|Q?text?= with visible characters only.
  static bool isEncodedWord(std::u32string_view word);
  /// The words joined with spaces and decoded as encoded words.
  static std::string decodeWords(const std::vector<std::string>& words);
  /// The readable text of one comment's content.
  static std::string decodeComment(std::u32string_view content);
};

}  // namespace tarnwick
