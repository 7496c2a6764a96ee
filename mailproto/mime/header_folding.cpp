/*
 * Reshapes header lines to fit a width, in two ways. foldHeaderLine rebuilds the line from its
 * words, so the original spacing is lost, while foldPreservingWhiteSpace only inserts line breaks
 * and keeps every octet of its input. Both are greedy: a line is filled until the next word or
 * segment would pass the limit. longestLine measures the physical lines of CR LF text such as they
 * return. Lengths are in octets, not characters.
 */
#include "mailproto/mime/header_folding.hpp"

#include <vector>

#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

std::string foldHeaderLine(std::string_view line) {
  std::vector<std::string> words;
  const std::u32string scalars = toScalars(line);
  std::u32string current;
  for (char32_t c : scalars) {
    if (isUnicodeWhiteSpace(c)) {
      if (!current.empty()) words.push_back(fromScalars(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(fromScalars(current));
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) joined += ' ';
    joined += words[i];
  }
  // Done before the length test because the added spaces count, and they give the split below more
  // places to break: "<a><b>" becomes "<a> <b>".
  if (joined.find("><") != std::string::npos) {
    std::string spaced;
    spaced.reserve(joined.size() + 8);
    for (std::size_t i = 0; i < joined.size(); ++i) {
      spaced += joined[i];
      if (joined[i] == '>' && i + 1 < joined.size() && joined[i + 1] == '<') spaced += ' ';
    }
    joined = std::move(spaced);
  }
  if (joined.size() <= 78) return joined;

  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto space = joined.find(' ', start);
    pieces.push_back(joined.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  std::vector<std::string> lines{pieces[0]};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string& currentLine = lines.back();
    const bool hasNonSpace = currentLine.find_first_not_of(' ') != std::string::npos;
    // The 1 is the joining space: a line of 70 octets takes a word of 7 (78) but not one of 8
    // (79).
    if (currentLine.size() + 1 + pieces[i].size() > 78 && hasNonSpace)
      lines.push_back(" " + pieces[i]);
    else
      currentLine += " " + pieces[i];
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

std::string foldPreservingWhiteSpace(std::string_view line, std::size_t width) {
  if (line.size() <= width || line.find_first_of("\r\n") != std::string_view::npos) return std::string(line);
  // Segments: a run of blanks followed by a run of other characters; a fold goes before a run.
  std::vector<std::string_view> segments;
  std::size_t start = 0, i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    // A blank here starts a new segment, except at the start of the line. "Subject: hello world"
    // gives "Subject:", " hello" and " world".
    if (i != 0 && (line[i] == ' ' || line[i] == '\t')) {
      segments.push_back(line.substr(start, i - start));
      start = i;
    }
    i = j;
  }
  segments.push_back(line.substr(start));
  std::string out;
  std::size_t currentLength = 0;
  bool currentHasText = false;
  for (const auto segment : segments) {
    const bool segmentHasText = segment.find_first_not_of(" \t") != std::string_view::npos;
    // With width 10 those three fold twice, at 8 + 6 and at 6 + 6. Both sides need text so that no
    // physical line is blanks alone; trailing blanks therefore stay, even past the width.
    if (currentLength + segment.size() > width && currentHasText && segmentHasText) {
      out += "\r\n";
      currentLength = 0;
      currentHasText = false;
    }
    out.append(segment);
    currentLength += segment.size();
    currentHasText = currentHasText || segmentHasText;
  }
  return out;
}

std::size_t longestLine(std::string_view text) {
  std::size_t longest = 0, start = 0;
  while (true) {
    const auto end = text.find("\r\n", start);
    // A lone CR or LF counts as an ordinary octet.
    const std::size_t length = (end == std::string_view::npos ? text.size() : end) - start;
    longest = std::max(longest, length);
    if (end == std::string_view::npos) return longest;
    start = end + 2;
  }
}

}  // namespace tarnwick
