// The reading settings read from the settings store (apart from the rest of the reader's text
// work, which needs no store).
#include <cmath>

#include "app/model/start/settings.hpp"
#include "app/window/reader/reading_appearance.hpp"

namespace kestovar::reader {

namespace {

// Integers and doubles both count as numbers, so a stored 14 and a stored 14.0 read alike. A
// missing key or a value of another type, such as the text "14", gives `fallback`.
double numberSetting(const Settings& settings, std::string_view key, double fallback) {
  const auto value = settings.object(key);
  if (!value) return fallback;
  double number = fallback;
  if (const auto* i = value->asInteger())
    number = static_cast<double>(*i);
  else if (const auto* d = std::get_if<double>(&value->value))
    number = *d;
  else
    return fallback;
  // A NaN or an infinity would otherwise reach the font sizes.
  return std::isfinite(number) ? number : fallback;
}

std::string textSetting(const Settings& settings, std::string_view key, const char* fallback) {
  auto text = settings.text(key);
  // An empty string that `text` holds is kept; only no text at all gives the fallback.
  return text ? *text : std::string(fallback);
}

}  // namespace

ReadingAppearance ReadingAppearance::read(const Settings& settings) {
  ReadingAppearance a;
  a.messageFontFamily = textSetting(settings, "messageFontFamily", "System");
  a.messageFontSize = numberSetting(settings, "messageFontSize", 14);
  a.fixedFontFamily = textSetting(settings, "fixedFontFamily", "Menlo");
  a.fixedFontSize = numberSetting(settings, "fixedFontSize", 12);
  // Asked for with `has` first, so a key never stored reads as false.
  a.plainUsesFixedFont = settings.has("plainUsesFixedFont") && settings.boolean("plainUsesFixedFont");
  const auto colored = settings.object("colorQuotedText");
  // On unless stored as false: the outer test asks whether there is a boolean at all, the
  // dereference gives its value, so a stored false is not taken for a missing one.
  a.colorQuotedText = colored && colored->asBool() ? *colored->asBool() : true;
  a.quoteColors = {textSetting(settings, "quoteColor1", "purple"), textSetting(settings, "quoteColor2", "teal"),
                   textSetting(settings, "quoteColor3", "green")};
  return a;
}

}  // namespace kestovar::reader
