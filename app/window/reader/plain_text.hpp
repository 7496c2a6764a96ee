#pragma once
// A plain-text body as the reader shows it: its lines, each with its quote level and the quote
// colour of that level, and the links written in it; the font it is set in; and the same body
// as HTML of our own for the cards of a conversation page.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/reader/reading_appearance.hpp"

namespace kestovar::reader {

/// A link written in a line: its byte range in the line and its address.
struct TextLink {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string address;
  bool operator==(const TextLink&) const = default;
};

struct PlainLine {
  /// The line without its line break.
  std::string text;
  /// The number of ">" in the run of ">" and spaces the line starts with.
  int level = 0;
  /// The line's colour ("#rrggbb"), only for a quoted line while quotes are coloured.
  std::optional<std::string> color;
  std::vector<TextLink> links;
  bool operator==(const PlainLine&) const = default;
};

/// The lines of `text`, split at every kind of line break (LF, CR, CR LF as one, VT, FF, NEL,
/// U+2028, U+2029), empty lines kept; an empty text is one empty line. Joined with line feeds
/// they give the text as shown.
std::vector<PlainLine> plainTextLines(std::string_view text, const ReadingAppearance& appearance);

/// The body as the text view shows it: the text with every line break a line feed (stray bytes
/// that are not UTF-8 replaced first), the stretches of quoted lines in their colours (a line's
/// line feed with it, neighbouring lines of one colour as one stretch) and the links, all in
/// character offsets into that text. Made without a display, so it can be made off the main
/// thread; the view only applies it.
struct PlainTextRun {
  struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
    /// A colour ("#rrggbb") for a quote stretch; the address for a link.
    std::string value;
    bool operator==(const Stretch&) const = default;
  };
  std::string text;
  std::vector<Stretch> colors;
  std::vector<Stretch> links;
  bool operator==(const PlainTextRun&) const = default;
};
PlainTextRun plainTextRun(std::string_view text, const ReadingAppearance& appearance);

/// The quote level of one line.
int quoteLevel(std::string_view line);

/// The links of one line: http://, https:// and mailto: addresses (scheme letters in any case),
/// ending at white space or a character that cannot end an address, without the punctuation
/// that closes a sentence; a ")" stays when the address opened one.
std::vector<TextLink> findLinks(std::string_view line);

/// The font of a plain-text body at `scale` (the message zoom).
struct PlainFont {
  /// Empty: the desktop's interface font.
  std::string family;
  double size = 14;
  bool monospace = false;
  bool operator==(const PlainFont&) const = default;
};
PlainFont plainTextFont(const ReadingAppearance& appearance, double scale);

/// The body as HTML of ours: escaped text in a pre-wrapped block, quoted lines in their colours,
/// links as links.
std::string plainTextHTML(std::string_view text, const ReadingAppearance& appearance);

}  // namespace kestovar::reader
