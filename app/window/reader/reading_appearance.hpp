#pragma once
// How mail reads: the reading settings (fonts, sizes, quote colours), the palette of quote
// colours, the style rules they give a message page, and the key by which a page notices that
// one of them changed. The plain-text body, the font settings and the compose editor read the
// same settings and palette.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {
class Settings;
}

namespace kestovar::reader {

struct QuoteColor {
  std::string id;
  /// English; shown through localized().
  std::string title;
  /// "#rrggbb".
  std::string hex;
};

/// The seven quote colours, in the order the settings offer them.
const std::vector<QuoteColor>& quoteColorPalette();
/// The colour of the palette entry `id`; "#5e5ce6" (purple) for an id the palette does not have.
std::string quoteColorHex(std::string_view id);

/// The reading settings, each read with its default (a number setting that holds no number, or
/// one that is not finite, gives its default; `colorQuotedText` that is not a Boolean gives true).
struct ReadingAppearance {
  std::string messageFontFamily = "System";
  double messageFontSize = 14;
  std::string fixedFontFamily = "Menlo";
  double fixedFontSize = 12;
  bool plainUsesFixedFont = false;
  bool colorQuotedText = true;
  /// Palette ids of quote levels 1, 2 and 3 (and deeper).
  std::array<std::string, 3> quoteColors{"purple", "teal", "green"};

  static ReadingAppearance read(const Settings& settings);
  bool operator==(const ReadingAppearance&) const = default;
};

/// A CSS font-family value: "System" stands for the desktop's interface font. The family is
/// written as a CSS string, so a name with quotes or brackets stays one name.
std::string cssFontFamily(const std::string& family);
/// The style rules of the reading settings (body and fixed-width fonts, quote bars and colours).
std::string messageFontCSS(const ReadingAppearance& appearance);
/// A fixed-width family as a CSS value, with the usual fallbacks.
std::string cssFixedFontFamily(const std::string& family);
/// The whole-number part of a size as CSS pixels ("14px").
std::string cssPixels(double size);
/// A text that changes whenever a setting a page's styles depend on changes (not
/// `plainUsesFixedFont`, which only plain-text bodies read).
std::string appearanceKey(const ReadingAppearance& appearance);

}  // namespace kestovar::reader
