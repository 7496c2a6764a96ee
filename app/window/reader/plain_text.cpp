/*
 * Splits a plain-text body into lines with quote levels, colours and links, and builds two forms
 * from them. plainTextLines is the shared step: plainTextRun turns its byte offsets into character
 * offsets for a text buffer, and plainTextHTML wraps the same lines in nested quotation blocks
 * with a fold. Both rely on the links of a line being in ascending order without overlap, as
 * findLinks yields them.
 */
#include "app/window/reader/plain_text.hpp"

#include <glib.h>

#include <algorithm>

#include "app/window/reader/message_document.hpp"
#include "core/support/localized.hpp"
#include "core/support/regex.hpp"

namespace kestovar::reader {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithFolded(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (asciiLower(text[at + i]) != word[i]) return false;
  return true;
}

// Characters that end an address: white space, the controls, and what mail wraps addresses in.
bool endsAddress(unsigned char c) { return c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '`'; }

// A byte of 0x80 or more belongs to a non-ASCII character, so a scheme directly after an accented
// letter starts no link either.
bool isSchemeStart(std::string_view line, std::size_t at) {
  if (at == 0) return true;
  const unsigned char before = static_cast<unsigned char>(line[at - 1]);
  // "xhttp://" is not a link; "(http://", " http://" and "<http://" are.
  return !((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') || (before >= '0' && before <= '9') ||
           before == '_' || before == '-' || before == '.' || before == '/' || before >= 0x80);
}

// The length of the line break at `at`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == '\r') return (at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
  // The longer breaks are matched by their UTF-8 bytes: C2 85 is NEL, E2 80 A8 and E2 80 A9 are
  // U+2028 and U+2029.
  if (c == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
  if (c == 0xe2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
    const unsigned char third = static_cast<unsigned char>(text[at + 2]);
    if (third == 0xa8 || third == 0xa9) return 3;
  }
  return 0;
}

}  // namespace

// Spaces before and between the marks are passed over: "> > hi" gives 2, and "a > b" gives 0
// because the letter ends the run.
int quoteLevel(std::string_view line) {
  int level = 0;
  for (char c : line) {
    if (c == '>')
      ++level;
    else if (c != ' ')
      break;
  }
  return level;
}

std::vector<TextLink> findLinks(std::string_view line) {
  std::vector<TextLink> links;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t schemeLength = 0;
    for (std::string_view scheme :
         {std::string_view("https://"), std::string_view("http://"), std::string_view("mailto:")}) {
      if (startsWithFolded(line, at, scheme)) {
        schemeLength = scheme.size();
        break;
      }
    }
    // Moving on by single bytes is fine in UTF-8 text, since the ASCII letters of a scheme cannot
    // match inside a longer character.
    if (schemeLength == 0 || !isSchemeStart(line, at)) {
      ++at;
      continue;
    }
    std::size_t end = at + schemeLength;
    while (end < line.size() && !endsAddress(static_cast<unsigned char>(line[end]))) ++end;
    // Punctuation that closes the sentence is not part of the address; a ")" is, when the
    // address opened a "(" of its own (as in wiki addresses).
    while (end > at + schemeLength) {
      const char last = line[end - 1];
      if (last == ')') {
        // The brackets are counted again after each cut. An address ending in "a_(b))." first
        // loses the full stop, then one ")" as 1 opened is less than 2 closed, and keeps "a_(b)"
        // with 1 of each.
        const auto opened = std::count(line.begin() + at, line.begin() + end, '(');
        const auto closed = std::count(line.begin() + at, line.begin() + end, ')');
        if (opened >= closed) break;
      } else if (std::string_view(".,;:!?]}'*").find(last) == std::string_view::npos) {
        break;
      }
      --end;
    }
    // A bare scheme with nothing behind it makes no link. `end` is still past the scheme, so the
    // scan moves on either way.
    if (end > at + schemeLength) links.push_back({at, end, std::string(line.substr(at, end - at))});
    at = end;
  }
  return links;
}

std::vector<PlainLine> plainTextLines(std::string_view text, const ReadingAppearance& appearance) {
  std::vector<PlainLine> lines;
  std::size_t start = 0;
  auto add = [&](std::size_t end) {
    PlainLine line;
    line.text = std::string(text.substr(start, end - start));
    line.level = quoteLevel(line.text);
    // Levels from 3 up share the third colour: level 5 gives min(5, 3) - 1 = index 2.
    if (appearance.colorQuotedText && line.level > 0)
      line.color = quoteColorHex(appearance.quoteColors[static_cast<std::size_t>(std::min(line.level, 3) - 1)]);
    line.links = findLinks(line.text);
    lines.push_back(std::move(line));
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = lineBreakAt(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    // `add` reads `start`, so the line has to be stored before `start` moves past the break.
    add(at);
    at += length;
    start = at;
  }
  // The last line has no break to trigger it. A text ending in a break therefore gets a final
  // empty line: "a\n" gives "a" and "".
  add(text.size());
  return lines;
}

PlainTextRun plainTextRun(std::string_view text, const ReadingAppearance& appearance) {
  // GTK takes UTF-8 only; stray bytes become replacement characters before lines are counted.
  std::string repaired;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    repaired = valid;
    g_free(valid);
    // `text` now views `repaired`, which is declared outside this block so that it lives until the
    // run is built.
    text = repaired;
  }
  PlainTextRun run;
  run.text.reserve(text.size());
  const auto lines = plainTextLines(text, appearance);
  std::size_t offset = 0;  // characters of run.text so far
  auto characters = [](std::string_view piece) {
    return static_cast<std::size_t>(g_utf8_strlen(piece.data(), static_cast<gssize>(piece.size())));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const std::size_t start = offset;
    std::size_t byte = 0;
    for (const auto& link : line.links) {
      // `byte` marks how much of the line has been counted, so only the gap since the previous
      // link is measured. A link behind "é " begins at byte 3 but at character 2.
      const std::size_t begin = offset + characters(std::string_view(line.text).substr(byte, link.begin - byte));
      const std::size_t end = begin + characters(std::string_view(line.text).substr(link.begin, link.end - link.begin));
      run.links.push_back({begin, end, link.address});
      offset = end;
      byte = link.end;
    }
    offset += characters(std::string_view(line.text).substr(byte));
    run.text += line.text;
    // The line feed counts in the offset too, and the last line gets none, so the offsets match
    // run.text exactly.
    if (i + 1 < lines.size()) {
      run.text += '\n';
      ++offset;
    }
    if (!line.color) continue;
    // A stretch includes its line feed and so ends where the next line starts. That equality is
    // what joins neighbouring quoted lines of one colour; an unquoted line between them breaks it.
    if (!run.colors.empty() && run.colors.back().end == start && run.colors.back().value == *line.color)
      run.colors.back().end = offset;
    else
      run.colors.push_back({start, offset, *line.color});
  }
  return run;
}

PlainFont plainTextFont(const ReadingAppearance& appearance, double scale) {
  if (appearance.plainUsesFixedFont) return {appearance.fixedFontFamily, appearance.fixedFontSize * scale, true};
  if (appearance.messageFontFamily == "System") return {"", appearance.messageFontSize * scale, false};
  return {appearance.messageFontFamily, appearance.messageFontSize * scale, false};
}

std::string plainTextHTML(std::string_view text, const ReadingAppearance& appearance) {
  // The message's font, as the frames of HTML messages have it.
  const PlainFont font = plainTextFont(appearance, 1.0);
  const std::string family = font.monospace        ? cssFixedFontFamily(font.family)
                             : font.family.empty() ? std::string("system-ui, sans-serif")
                                                   : cssFontFamily(font.family);
  // The whole declaration is escaped because it stands in a double-quoted attribute, where a font
  // family may bring quotation marks of its own.
  std::string out = "<div class=\"pelwyn-plain\" style=\"" +
                    escapeHTML("font-family: " + family + "; font-size: " + cssPixels(font.size)) + "\">";
  out.reserve(text.size() + text.size() / 4 + 64);
  const auto lines = plainTextLines(text, appearance);
  // Quoted lines stand in quotation blocks, one inside the other for each level, as the cards of
  // HTML messages show them: their "> " marks go, each level has its bar (and colour).
  int open = 0;
  // Afterwards `open` equals `level`. Going from 1 to 3 opens two blocks with colours 1 and 2
  // (counted from 0), and going back to 0 closes all three.
  auto quoteTo = [&](int level) {
    for (; open > level; --open) out += "</blockquote>";
    for (; open < level; ++open) {
      const std::size_t colour = static_cast<std::size_t>(std::min(open, 2));
      out += "<blockquote type=\"cite\"";
      if (appearance.colorQuotedText) {
        const std::string hex = quoteColorHex(appearance.quoteColors[colour]);
        out += " style=\"border-left-color: " + hex + "; color: " + hex + "\"";
      }
      out += ">";
    }
  };
  // As in the cards of HTML messages, the quoted text is folded behind a button: from the first
  // quoted line, or from the attribution line just before it ("… wrote:"), to the end. A message
  // that is all quote (a forward) stays open.
  auto blank = [](const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; };
  // The line count stands for "no fold", since no line index reaches it.
  std::size_t fold = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].level == 0) continue;
    std::size_t before = i;
    while (before > 0 && blank(lines[before - 1].text)) --before;
    if (before == 0) break;
    fold = i;
    static const quenvale::Regex attribution(R"re((wrote|yazd\x{131})\s*:\s*$)re", quenvale::Regex::caseInsensitive);
    const std::string& last = lines[before - 1].text;
    // A line of 400 bytes or more is not tested as an attribution, and the fold then starts at the
    // quoted line itself.
    if (last.size() < 400 && attribution.matchesAnywhere(last)) fold = before - 1;
    break;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (i == fold) {
      quoteTo(0);
      out += "<details class=\"pelwyn-fold\"><summary title=\"" + escapeHTML(quenvale::localized("Show Quoted Text")) +
             "\">\u2022\u2022\u2022</summary>";
    }
    quoteTo(line.level);
    std::size_t at = 0;
    if (line.level > 0)
      while (at < line.text.size() && (line.text[at] == '>' || line.text[at] == ' ')) ++at;
    out += "<div>";
    // An empty block would have no height, so a blank line, or one of quote marks only, needs the
    // break to stay visible.
    if (at == line.text.size()) out += "<br>";
    for (const auto& link : line.links) {
      // Both offsets are unsigned, so a link starting before `at` would make the length below wrap
      // around.
      if (link.begin < at) continue;
      out += escapeHTML(std::string_view(line.text).substr(at, link.begin - at));
      out += "<a href=\"" + escapeHTML(link.address) + "\">" + escapeHTML(link.address) + "</a>";
      at = link.end;
    }
    out += escapeHTML(std::string_view(line.text).substr(at));
    out += "</div>";
  }
  // The quotation blocks were opened inside the fold and must close before it, or the elements
  // would cross.
  quoteTo(0);
  if (fold < lines.size()) out += "</details>";
  out += "</div>";
  return out;
}

}  // namespace kestovar::reader
