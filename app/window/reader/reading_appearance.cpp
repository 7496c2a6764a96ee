#include "app/window/reader/reading_appearance.hpp"

#include <cmath>
#include <cstdio>

namespace kestovar::reader {

namespace {

// A CSS string literal: the characters that would end the string, the rule or the style element
// are escaped.
std::string cssString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\\3c ";
        break;
      case '\n':
      case '\r':
      case '\f':
        out += "\\a ";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// The whole-number part of a size, as CSS pixels.
std::string pixels(double size) {
  char text[32];
  std::snprintf(text, sizeof text, "%lldpx", static_cast<long long>(std::trunc(size)));
  return text;
}

// Shortest decimal form that reads back as the same number ("14", "15.5").
std::string decimal(double value) {
  char text[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace

const std::vector<QuoteColor>& quoteColorPalette() {
  static const std::vector<QuoteColor> palette = {
      {"blue", "Blue", "#2b6fd6"},   {"purple", "Purple", "#5e5ce6"}, {"teal", "Teal", "#30a2b8"},
      {"green", "Green", "#34a853"}, {"orange", "Orange", "#e8830c"}, {"red", "Red", "#d93b30"},
      {"gray", "Grey", "#8e8e93"},
  };
  return palette;
}

std::string quoteColorHex(std::string_view id) {
  for (const auto& color : quoteColorPalette())
    if (color.id == id) return color.hex;
  return "#5e5ce6";
}

std::string cssFontFamily(const std::string& family) {
  // "System" is the desktop's interface font (system-ui); a named family falls back to it, then
  // to any sans-serif face.
  if (family == "System") return "system-ui, sans-serif";
  return cssString(family) + ", system-ui, sans-serif";
}

std::string cssFixedFontFamily(const std::string& family) { return cssString(family) + ", Menlo, monospace"; }

std::string cssPixels(double size) { return pixels(size); }

std::string messageFontCSS(const ReadingAppearance& a) {
  std::string css;
  css += "body { font-family: " + cssFontFamily(a.messageFontFamily) + "; font-size: " + pixels(a.messageFontSize) +
         "; }\n";
  css += "pre, code, tt { font-family: " + cssFixedFontFamily(a.fixedFontFamily) +
         "; font-size: " + pixels(a.fixedFontSize) + "; }\n";
  css += "blockquote[type=cite] { margin: 0 0 0 4px; padding-left: 10px; }\n";
  if (a.colorQuotedText) {
    const std::string c1 = quoteColorHex(a.quoteColors[0]);
    const std::string c2 = quoteColorHex(a.quoteColors[1]);
    const std::string c3 = quoteColorHex(a.quoteColors[2]);
    css += "blockquote[type=cite] { border-left: 2px solid " + c1 + "; color: " + c1 + "; }\n";
    css += "blockquote[type=cite] blockquote[type=cite] { border-left-color: " + c2 + "; color: " + c2 + "; }\n";
    css += "blockquote[type=cite] blockquote[type=cite] blockquote[type=cite] { border-left-color: " + c3 +
           "; color: " + c3 + "; }";
  } else {
    css += "blockquote[type=cite] { border-left: 2px solid #c7c7cc; }";
  }
  return css;
}

std::string appearanceKey(const ReadingAppearance& a) {
  // Separated, so that two settings can never trade characters ("A" and 14 against "A1" and 4).
  const char sep = '\x1f';
  return a.messageFontFamily + sep + decimal(a.messageFontSize) + sep + a.fixedFontFamily + sep +
         decimal(a.fixedFontSize) + sep + (a.colorQuotedText ? "true" : "false") + sep + a.quoteColors[0] + sep +
         a.quoteColors[1] + sep + a.quoteColors[2];
}

}  // namespace kestovar::reader
