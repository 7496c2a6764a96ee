/*
 * Turns message text into preview text and supplies the tag and style-sheet patterns for that
 * work. clean cuts the input, decodes references, drops invisible characters, then runs pattern
 * replacements in a fixed order, where later passes rely on what earlier ones left. decodeEntities
 * also serves the HTML reader, which does not filter invisible characters afterwards, so what the
 * entity tables return shows there directly. The tables and patterns are function-local statics,
 * built on first use and only read afterwards, so the references handed out stay valid.
 */
#include "core/text/snippet_text.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/html_reader.hpp"

namespace quenvale {

namespace {

using EntityTable = std::unordered_map<std::string, std::string>;

std::string utf8Of(char32_t c) {
  std::string out;
  unicode::appendUtf8(out, c);
  return out;
}

// Named references decoded for previews, matched with case. Invisible ones decode to nothing
// (and "nbsp" to a plain space) since a preview has no use for them.
const EntityTable& namedEntities() {
  static const EntityTable table = [] {
    const std::pair<const char*, char32_t> characters[] = {
        {"bull", 0x2022},   {"middot", 0x00B7}, {"copy", 0x00A9},   {"reg", 0x00AE},    {"trade", 0x2122},
        {"euro", 0x20AC},   {"pound", 0x00A3},  {"laquo", 0x00AB},  {"raquo", 0x00BB},  {"deg", 0x00B0},
        {"times", 0x00D7},  {"rsquo", 0x2019},  {"lsquo", 0x2018},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
        {"ndash", 0x2013},  {"mdash", 0x2014},  {"hellip", 0x2026}, {"gbreve", 0x011F}, {"Gbreve", 0x011E},
        {"scedil", 0x015F}, {"Scedil", 0x015E}, {"inodot", 0x0131}, {"imath", 0x0131},  {"Idot", 0x0130},
        {"oelig", 0x0153},  {"OElig", 0x0152},  {"scaron", 0x0161}, {"Scaron", 0x0160}, {"zcaron", 0x017E},
        {"Zcaron", 0x017D}, {"Yuml", 0x0178},
    };
    // "shy" stands here as an empty string and in the Latin-1 table as U+00AD. This table is
    // looked up first, so "&shy;" vanishes even for callers that keep invisible characters.
    EntityTable result{
        {"nbsp", " "}, {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"},
        {"shy", ""},   {"zwnj", ""}, {"zwj", ""}, {"lrm", ""}, {"rlm", ""},
    };
    for (const auto& [name, c] : characters) result.emplace(name, utf8Of(c));
    return result;
  }();
  return table;
}

// The character entities of HTML 4.01 for ISO 8859-1, U+00A1 to U+00FF in order.
const EntityTable& latin1Entities() {
  static const EntityTable table = [] {
    static const char* const names[] = {
        "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",   "laquo",
        "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",
        "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute",
        "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
        "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
        "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",
        "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute",
        "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash",
        "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
    };
    static_assert(std::size(names) == 95);
    EntityTable result;
    char32_t c = 0xA1;
    // The position in the list gives the code point, so names must not be reordered or left out:
    // "Agrave" at index 31 becomes 0xA1 + 31 = U+00C0, and the 95th name lands on U+00FF.
    for (const char* name : names) result.emplace(name, utf8Of(c++));
    return result;
  }();
  return table;
}

// Zero-width joiners fall in the first range, so a joined emoji sequence comes out as its separate
// emoji. U+00A0 is not listed because withoutInvisibles turns it into a space instead.
bool isInvisible(char32_t c) {
  switch (c) {
    case 0x00AD:
    case 0x034F:
    case 0x061C:
    case 0x115F:
    case 0x1160:
    case 0x17B4:
    case 0x17B5:
    case 0x180E:
    case 0x2800:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0:
      return true;
    default:
      return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
             (c >= 0x206A && c <= 0x206F);
  }
}

// Takes the reference without "&" and ";", never empty. An empty string means "decodes to
// nothing"; nullopt means "unknown", and the caller then keeps the source text.
std::optional<std::string> decodedReference(const std::string& body) {
  if (body[0] == '#') {
    bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    // The pattern allows at most seven decimal or six hexadecimal digits: no overflow.
    std::uint32_t value = static_cast<std::uint32_t>(std::stoul(body.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10));
    // Surrogates and values past U+10FFFF are no scalar values and have no UTF-8 form, so
    // "&#xD800;" stays as written.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return utf8Of(static_cast<char32_t>(value));
  }
  if (auto it = namedEntities().find(body); it != namedEntities().end()) return it->second;
  if (auto it = latin1Entities().find(body); it != latin1Entities().end()) return it->second;
  // Exact case goes first because case can select the letter: "Eacute" and "eacute" differ. Only
  // then is the name folded, and only against the first table, so "&NBSP;" still gives a space
  // while "&EACUTE;" is left alone.
  std::string lower = body;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (auto it = namedEntities().find(lower); it != namedEntities().end()) return it->second;
  return std::nullopt;
}

std::string withoutInvisibles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : unicode::toUtf32(text)) {
    if (isInvisible(c)) continue;
    unicode::appendUtf8(out, c == 0x00A0 ? U' ' : c);
  }
  return out;
}

}  // namespace

std::string SnippetText::decodeEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  static const Regex reference(R"re(&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,8});)re");
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Copies the gap before each match, then its replacement. Decoded text goes straight to the
  // output and is not searched again, so "&amp;lt;" ends as "&lt;".
  for (const auto& match : reference.allMatches(text)) {
    out.append(text.substr(copied, match.begin - copied));
    auto replacement = decodedReference(*match.groups[1]);
    if (replacement) {
      out += *replacement;
    } else {
      out.append(text.substr(match.begin, match.end - match.begin));
    }
    copied = match.end;
  }
  out.append(text.substr(copied));
  return out;
}

const Regex& SnippetText::cssAtRulePattern() {
  static const Regex pattern(
      R"re(@(media|supports|font-face|import|charset|keyframes|-webkit-keyframes)[^{};]*(\{([^{}]*\{[^{}]*\})*[^{}]*\}|;))re",
      Regex::caseInsensitive);
  return pattern;
}

const Regex& BodyTagPatterns::attributeTagPattern() {
  static const Regex pattern(R"re(<[a-zA-Z][a-zA-Z0-9:-]*(\s+[^\s<>="]+\s*=\s*("[^"<>]*"|'[^'<>]*'))+[^\n<>]*>?)re");
  return pattern;
}

// The word boundary keeps "<header>" from matching as "head". With ">" optional, a tag cut off by
// the end of the text still goes.
const Regex& BodyTagPatterns::documentTagPattern() {
  static const Regex pattern(R"re(</?(html|head|body|meta|style|title|link|script|o:p|xml)\b[^<>]*>?)re",
                             Regex::caseInsensitive);
  return pattern;
}

// The ">" is required here because names such as "a", "b" and "i" are so short: "x <b and c" keeps
// its text.
const Regex& BodyTagPatterns::formattingTagPattern() {
  static const Regex pattern(
      R"re(</?(td|tr|th|table|tbody|thead|tfoot|div|p|span|strong|em|b|i|u|a|br|hr|img|font|li|ul|ol|center|h[1-6])(\s[^<>]*)?/?>)re",
      Regex::caseInsensitive);
  return pattern;
}

std::string SnippetText::clean(std::string_view input) {
  // The cap comes first so the many passes below stay bounded for very long bodies.
  std::string text = unicode::prefixCharacters(input, 20'000);
  // Decoding must come first, so that an invisible character written as a reference, such as
  // "&#8203;", is dropped too.
  text = withoutInvisibles(decodeEntities(text));

  static const Regex markdownLink(R"re(\[([^\[\]\n]*)\]\(\s*(https?://|mailto:)[^()\[\]\s]*\s*\))re",
                                  Regex::caseInsensitive);
  static const Regex bracketedAddress(R"re([(<\[]\s*(https?://|mailto:)[^()<>\[\]\s]*\s*[)>\]])re",
                                      Regex::caseInsensitive);
  static const Regex bareAddress(R"re((https?://|www\.)[^\s<>()\[\]]+)re", Regex::caseInsensitive);
  static const Regex drawnRule(R"re(([_\-=*~─━═—–―])\1{4,})re");
  static const Regex imageMarker(R"re(\[cid:[^\]\s]*\])re", Regex::caseInsensitive);
  static const Regex emptyBrackets(R"re(\(\s*\)|\[\s*\]|<\s*>)re");

  // Passes whose pattern needs a character the text lacks are skipped; the result is the same.
  auto has = [&text](std::string_view needle) { return text.find(needle) != std::string::npos; };
  if (has("](")) text = markdownLink.replaceAll(text, "$1");
  if (has(":")) {
    text = bracketedAddress.replaceAll(text, " ");
    text = bareAddress.replaceAll(text, " ");
  } else if (has(".")) {
    text = bareAddress.replaceAll(text, " ");  // "www." needs no colon
  }
  // Needs the same character at least five times in a row, so "-----" goes while "----" and
  // "=-=-=" stay.
  text = drawnRule.replaceAll(text, " ");
  if (has("[")) text = imageMarker.replaceAll(text, " ");
  if (text.find('<') != std::string::npos) {
    text = BodyTagPatterns::attributeTagPattern().replaceAll(text, " ");
    text = BodyTagPatterns::documentTagPattern().replaceAll(text, " ");
    text = BodyTagPatterns::formattingTagPattern().replaceAll(text, " ");
  }
  // At-rules go first: in "@media print{p{color:red}}" the plain rule pattern would take only the
  // inner rule and leave "@media print{ }" behind.
  if (text.find('{') != std::string::npos) {
    text = cssAtRulePattern().replaceAll(text, " ");
    text = HTMLReader::cssRulePattern().replaceAll(text, " ");
  }
  if (!has("(") && !has("[") && !has("<")) return text;
  return emptyBrackets.replaceAll(text, " ");
}

}  // namespace quenvale
