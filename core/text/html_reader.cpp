#include "core/text/html_reader.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/snippet_text.hpp"

namespace quenvale {

namespace {

constexpr std::size_t npos = std::u32string::npos;

// Elements whose whole content is never shown.
constexpr std::array<std::u32string_view, 13> skippedElements{U"style",    U"script",   U"title",   U"head", U"xml",
                                                              U"template", U"noscript", U"object",  U"svg",  U"math",
                                                              U"iframe",   U"noembed",  U"noframes"};
// Elements whose opening and closing tags each break the line.
constexpr std::array<std::u32string_view, 28> blockElements{
    U"p",  U"div",    U"tr",  U"li",         U"ul",      U"ol",      U"table",  U"h1",     U"h2", U"h3",
    U"h4", U"h5",     U"h6",  U"blockquote", U"section", U"article", U"header", U"footer", U"hr", U"dt",
    U"dd", U"center", U"pre", U"address",    U"nav",     U"aside",   U"main",   U"form"};
constexpr std::array<std::u32string_view, 2> cellElements{U"td", U"th"};

template <std::size_t N>
bool contains(const std::array<std::u32string_view, N>& set, std::u32string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
char32_t asciiLower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c; }
bool isNameCharacter(char32_t c) { return isAsciiLetter(c) || (c >= U'0' && c <= U'9') || c == U'-' || c == U':'; }

class Scanner {
 public:
  Scanner(std::u32string_view input, bool plainTextSource) : s_(input), n_(input.size()), plain_(plainTextSource) {
    out_.reserve(std::min<std::size_t>(n_, 200'000));
    lastClose_ = s_.rfind(U'>');
  }

  std::u32string run() {
    std::size_t i = 0;
    while (i < n_) i = step(i);
    return std::move(out_);
  }

 private:
  struct TagEnd {
    std::size_t end;       // the closing ">", or n when the tag is never closed
    std::size_t lineFeed;  // the first line feed met, or npos
  };

  // One step at position i; returns where the scan goes on (n ends it).
  std::size_t step(std::size_t i) {
    const char32_t x = s_[i];
    if (x == U'\t' || x == U'\n' || x == U'\r') {
      out_.push_back(U' ');
      return i + 1;
    }
    if (x != U'<') {
      out_.push_back(x);
      return i + 1;
    }
    if (i + 1 == n_) {
      out_.push_back(U'<');
      return n_;
    }
    if (s_[i + 1] == U'?') return after(s_.find(U'>', i + 2));
    if (s_[i + 1] == U'!') {
      if (i + 3 < n_ && s_[i + 2] == U'-' && s_[i + 3] == U'-') {
        std::size_t close = s_.find(U"-->", i + 4);
        return close == npos ? n_ : close + 3;
      }
      return after(s_.find(U'>', i + 2));
    }

    const bool closing = s_[i + 1] == U'/';
    const std::size_t nameStart = closing ? i + 2 : i + 1;
    if (nameStart >= n_ || !isAsciiLetter(s_[nameStart])) return literalBracket(i);
    std::u32string name;
    std::size_t e = nameStart;
    while (e < n_ && isNameCharacter(s_[e])) name.push_back(asciiLower(s_[e++]));
    if (e < n_) {
      // Web addresses, mail addresses and host names in angle brackets are text.
      if (name.back() == U':' && s_[e] == U'/') return literalBracket(i);
      if (s_[e] == U'@' || (s_[e] == U'.' && !closing)) return literalBracket(i);
    }

    const TagEnd tagEnd = findTagEnd(i, e);
    const std::size_t next = std::min(n_, tagEnd.end + 1);
    if (tagEnd.end == n_ && plain_ && tagEnd.lineFeed != npos) {
      // In plain text an unclosed "<word" is no tag: drop only the rest of its line.
      return tagEnd.lineFeed;
    }
    if (!closing && contains(skippedElements, name)) return afterClosingTag(name, next);
    if (name == U"br" || contains(blockElements, name)) {
      out_.push_back(U'\n');
    } else if (contains(cellElements, name)) {
      out_.push_back(U' ');
    }
    return next;
  }

  std::size_t after(std::size_t found) const { return found == npos ? n_ : found + 1; }

  std::size_t literalBracket(std::size_t i) {
    out_.push_back(U'<');
    return i + 1;
  }

  // The content of a skipped element ends at "</name" (ASCII letters without case; a longer
  // name beginning with it matches too) and the next ">" after that.
  std::size_t afterClosingTag(std::u32string_view name, std::size_t from) const {
    for (std::size_t k = s_.find(U"</", from); k != npos; k = s_.find(U"</", k + 1)) {
      if (k + 2 + name.size() > n_) return n_;
      bool same = true;
      for (std::size_t j = 0; j < name.size() && same; ++j) same = asciiLower(s_[k + 2 + j]) == name[j];
      if (same) return after(s_.find(U'>', k));
    }
    return n_;
  }

  // Finds the ">" that closes the tag opened at `open`, reading from e. A quote entered
  // after "=" hides ">" until it closes; an unclosed quote gives up at the next "<", ending
  // the tag at the last ">" seen inside it.
  TagEnd findTagEnd(std::size_t open, std::size_t e) {
    if (lastClose_ == npos || lastClose_ < e) return {n_, s_.find(U'\n', e)};
    bool inQuotes = false;
    char32_t quote = 0;
    std::size_t remembered = npos;
    std::size_t lineFeed = npos;
    std::vector<std::size_t> unquoted;  // positions read outside quotes, for the memo below
    for (std::size_t k = e; k < n_; ++k) {
      const char32_t y = s_[k];
      if (!inQuotes) {
        if (!neverCloses_.empty() && neverCloses_[k]) {
          // An earlier scan went on from here outside quotes and reached the end.
          if (lineFeed == npos) lineFeed = s_.find(U'\n', k);
          markNeverCloses(unquoted);
          return {n_, lineFeed};
        }
        if (plain_) unquoted.push_back(k);
        if (y == U'"' || y == U'\'') {
          std::size_t j = k - 1;
          while (j > open && s_[j] == U' ') --j;
          if (s_[j] == U'=') {
            inQuotes = true;
            quote = y;
          }
        } else if (y == U'>') {
          return {k, lineFeed};
        }
      } else if (y == quote) {
        inQuotes = false;
        remembered = npos;
      } else if (y == U'>') {
        remembered = k;
      } else if (y == U'<' && remembered != npos) {
        return {remembered, lineFeed};
      }
      if (y == U'\n' && lineFeed == npos) lineFeed = k;
    }
    markNeverCloses(unquoted);
    return {n_, lineFeed};
  }

  // Only plain-text reading goes on after an unclosed tag; remembering where such a scan
  // was outside quotes keeps many unclosed tags from rescanning the rest of the input.
  void markNeverCloses(const std::vector<std::size_t>& positions) {
    if (!plain_) return;
    if (neverCloses_.empty()) neverCloses_.assign(n_, false);
    for (std::size_t k : positions) neverCloses_[k] = true;
  }

  std::u32string_view s_;
  std::size_t n_;
  bool plain_;
  std::size_t lastClose_;
  std::vector<bool> neverCloses_;
  std::u32string out_;
};

bool isTrimmed(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string HTMLReader::readableText(std::string_view html, bool plainTextSource) {
  const std::u32string input = unicode::toUtf32(html);
  std::string text = SnippetText::decodeEntities(unicode::toUtf8(Scanner(input, plainTextSource).run()));

  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text.compare(k, 2, "\xC2\xA0") == 0) {  // U+00A0
      spaced.push_back(' ');
      ++k;
    } else {
      spaced.push_back(text[k]);
    }
  }
  static const Regex blankRun("[ \\t]+");
  static const Regex spacedLineFeed(" *\\n *");
  static const Regex emptyLines("\\n{3,}");
  // Each pass runs only where it can change something: a lone space already is one space.
  text = std::move(spaced);
  if (text.find("  ") != std::string::npos || text.find('\t') != std::string::npos) {
    text = blankRun.replaceAll(text, " ");
  }
  if (text.find(" \n") != std::string::npos || text.find("\n ") != std::string::npos) {
    text = spacedLineFeed.replaceAll(text, "\n");
  }
  if (text.find("\n\n\n") != std::string::npos) text = emptyLines.replaceAll(text, "\n\n");

  std::u32string result = unicode::toUtf32(text);
  std::size_t b = 0, e = result.size();
  while (b < e && isTrimmed(result[b])) ++b;
  while (e > b && isTrimmed(result[e - 1])) --e;
  return unicode::toUtf8(std::u32string_view(result).substr(b, e - b));
}

const Regex& HTMLReader::cssRulePattern() {
  static const Regex pattern(R"re([#.\w\[\]="'*>+~:,() -]{0,300}\{\s*[a-zA-Z-]+\s*:[^{}]*\})re");
  return pattern;
}

}  // namespace quenvale
