// The markup tests and clean-ups the body writer and the stored-text repairs share.

#include "core/store/app_database.hpp"
#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/html_reader.hpp"
#include "core/text/snippet_text.hpp"

namespace quenvale {

// Decides whether a text is markup and strips leftover style rules from it. The tests build on
// each other: passesMarkupTest accepts whatever passesShortMarkupTest accepts and adds signs of
// CSS, while readableBodyText runs cssCleanUp on what the HTML reader returns.
const Regex& AppDatabase::formattingTagPattern() { return BodyTagPatterns::formattingTagPattern(); }
const Regex& AppDatabase::attributeTagPattern() { return BodyTagPatterns::attributeTagPattern(); }
const Regex& AppDatabase::documentTagPattern() { return BodyTagPatterns::documentTagPattern(); }

bool AppDatabase::looksLikeHTMLDocument(std::string_view text) {
  std::u32string head;
  bool started = false;
  std::size_t pos = 0;
  // Decode only as far as needed: leading white space, then at most 9 characters.
  while (pos < text.size() && head.size() < 9) {
    std::size_t length = 1;
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    // The lead byte gives the sequence length, for example 3 for 0xE2. Any byte below 0xC0 counts
    // as 1, so the position moves on even in malformed text.
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    auto decoded = unicode::toUtf32(text.substr(pos, length));
    pos += length;
    for (char32_t c : decoded) {
      // Only leading white space is dropped; once a character is kept, later spaces count, so "<
      // html" does not match.
      if (!started && unicode::isWhiteSpace(c)) continue;
      started = true;
      if (head.size() < 9) head.push_back(c);
    }
  }
  // Nine characters are just enough for "<!doctype"; "<html" needs five.
  const std::string piece = unicode::lowercased(unicode::toUtf8(head));
  return piece.starts_with("<!doctype") || piece.starts_with("<html");
}

bool AppDatabase::passesShortMarkupTest(std::string_view text) {
  // Three formatting tags are not enough and four are, but a single attribute or document tag
  // decides at once.
  return formattingTagPattern().count(text) > 3 || attributeTagPattern().matchesAnywhere(text) ||
         documentTagPattern().matchesAnywhere(text);
}

namespace {

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // Counts matches that do not overlap. The needle must not be empty, or the position would never
  // advance.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace

bool AppDatabase::passesMarkupTest(std::string_view text) {
  return passesShortMarkupTest(text) || HTMLReader::cssRulePattern().count(text) > 1 ||
         occurrences(text, "!important") >= 2;
}

std::string AppDatabase::cssCleanUp(std::string_view text) {
  std::string withoutAtRules = SnippetText::cssAtRulePattern().replaceAll(text, " ");
  return HTMLReader::cssRulePattern().replaceAll(withoutAtRules, " ");
}

std::string AppDatabase::readableBodyText(std::string_view text, bool plainTextSource) {
  std::string readable = HTMLReader::readableText(text, plainTextSource);
  // A style rule needs an opening brace, so text without one skips both replacements.
  if (readable.find('{') != std::string::npos) return cssCleanUp(readable);
  return readable;
}

}  // namespace quenvale
