/*
 * Turns the page's loosely typed format reports into a FormatState, maps that state onto what the
 * format bar can show, and tells which commands and values are acceptable. The parsers answer
 * missing or unreadable values with nothing or a default, so a bad report still yields a usable
 * state. The selection functions then match the state against fixed lists, again with a fallback.
 * The style and font lists also decide which command values pass, so an entry added there is
 * accepted as a value too.
 */
#include "app/window/editor/editor_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestovar::editor {

namespace {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string upper(std::string text) {
  // The cast is needed because toupper is undefined for negative values, which bytes above 127 are
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The whole text as a decimal number (digits, one point, an optional sign; no blanks).
std::optional<double> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') i = 1;
  bool digits = false, point = false;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (std::isdigit(static_cast<unsigned char>(text[j]))) {
      digits = true;
    } else if (text[j] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // Refuses a lone sign or point; ".5" and "5." pass.
  if (!digits) return std::nullopt;
  // strtod needs a terminated string, which a view doesn't promise.
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), nullptr);
  // A very long run of digits overflows to infinity, which no caller could turn into a whole
  // number.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Strict about the type: a missing key, the number 1 and the string "true" all read as false.
bool boolOf(const nlohmann::json& report, const char* key) {
  auto found = report.find(key);
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

// A key with null or a number counts as absent, so the caller's default applies.
std::optional<std::string> stringOf(const nlohmann::json& report, const char* key) {
  auto found = report.find(key);
  if (found == report.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Takes "#rrggbb", which is only put in capitals, or the "rgb(...)" and "rgba(...)" forms. For the
// latter it collects runs of digits and points: "rgb(255, 128, 0)" gives 255, 128 and 0, hence
// "#FF8000".
std::optional<std::string> hexColor(std::string_view value) {
  const std::string_view trimmed = trimBlanks(value);
  if (trimmed.size() == 7 && trimmed.front() == '#') return upper(std::string(trimmed));
  if (trimmed.rfind("rgb", 0) != 0) return std::nullopt;
  std::vector<double> numbers;
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    if (auto number = decimal(run)) numbers.push_back(*number);
    run.clear();
  };
  for (char c : trimmed) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
      run += c;
    else
      flush();
  }
  // A text that ends in a digit still has its last run pending here.
  flush();
  // A fourth number, the alpha of "rgba", is allowed and ignored.
  if (numbers.size() < 3) return std::nullopt;
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    // A component beyond a byte has no settled colour: nothing, and the caller's default.
    if (numbers[i] > 255 || numbers[i] < 0) return std::nullopt;
    parts[i] = static_cast<int>(std::trunc(numbers[i]));
  }
  // Seven characters and the terminator; the range check above keeps each component to two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", parts[0], parts[1], parts[2]);
  return std::string(text);
}

// "13.5px" loses its unit and rounds to 14, "12.4px" gives 12. Text that is no number, such as
// "medium", gives 14.
int fontSizeFromReport(std::string_view value) {
  std::string text(value);
  for (auto at = text.find("px"); at != std::string::npos; at = text.find("px")) text.erase(at, 2);
  auto number = decimal(text);
  if (!number) return 14;
  const double rounded = std::round(*number);
  // Checked before the cast, since converting a double outside int's range is undefined.
  if (rounded > std::numeric_limits<int>::max() || rounded < std::numeric_limits<int>::min()) return 14;
  return static_cast<int>(rounded);
}

// Anything but an object gives the default state. Each field is read on its own, so one bad value
// doesn't spoil the others.
FormatState formatStateFromReport(const nlohmann::json& report) {
  FormatState state;
  if (!report.is_object()) return state;
  state.bold = boolOf(report, "bold");
  state.italic = boolOf(report, "italic");
  state.underline = boolOf(report, "underline");
  state.strikethrough = boolOf(report, "strike");
  state.unorderedList = boolOf(report, "ul");
  state.orderedList = boolOf(report, "ol");
  state.alignment = stringOf(report, "align").value_or("left");
  state.block = stringOf(report, "block").value_or("div");
  std::string font = stringOf(report, "font").value_or("");
  // Family names with spaces may arrive in quotes; with them "Times New Roman" would never match
  // the entry in fontNames.
  font.erase(std::remove(font.begin(), font.end(), '"'), font.end());
  state.fontName = font;
  state.fontSizePx = fontSizeFromReport(stringOf(report, "size").value_or("14"));
  state.color = hexColor(stringOf(report, "color").value_or("")).value_or("#000000");
  return state;
}

// Components run from 0 to 1 and are cut, not rounded: 0.5 becomes 127.5, then 127, written "7F".
std::optional<std::string> hexString(double red, double green, double blue) {
  int parts[3];
  const double components[3] = {red, green, blue};
  for (int i = 0; i < 3; ++i) {
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(components[i] >= 0 && components[i] <= 1)) return std::nullopt;
    parts[i] = static_cast<int>(components[i] * 255.0);
  }
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", parts[0], parts[1], parts[2]);
  return std::string(text);
}

// MARK: Commands

bool isFormatCommand(std::string_view command) {
  static const char* const commands[] = {
      "bold",          "italic",       "underline",           "strikeThrough",     "justifyLeft",
      "justifyCenter", "justifyRight", "insertUnorderedList", "insertOrderedList", "indent",
      "outdent",       "removeFormat", "formatBlock",         "fontName",          "foreColor"};
  // The match is exact and case-sensitive: "strikeThrough" passes, "strikethrough" doesn't.
  return std::any_of(std::begin(commands), std::end(commands), [&](const char* c) { return command == c; });
}

// Checks only the value, so it complements isFormatCommand: an unknown command without a value
// passes here.
bool isCommandValue(std::string_view command, const std::optional<std::string>& value) {
  if (command == "formatBlock") {
    if (!value) return false;
    const auto& styles = paragraphStyles();
    // The value is the tag, such as "h1", not the title shown to the user.
    return std::any_of(styles.begin(), styles.end(), [&](const ParagraphStyle& s) { return s.tag == *value; });
  }
  if (command == "fontName") {
    if (!value) return false;
    const auto& fonts = fontNames();
    return std::find(fonts.begin(), fonts.end(), *value) != fonts.end();
  }
  if (command == "foreColor") {
    if (!value || value->size() != 7 || (*value)[0] != '#') return false;
    return std::all_of(value->begin() + 1, value->end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  // The remaining commands take no value, and even an empty string counts as one.
  return !value.has_value();
}

// MARK: The format bar

const std::vector<ParagraphStyle>& paragraphStyles() {
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<ParagraphStyle> styles{
      {"Body", "div"}, {"Title", "h1"}, {"Heading", "h2"}, {"Subheading", "h3"}, {"Monospaced", "pre"}};
  return styles;
}

const std::vector<std::string>& fontNames() {
  static const std::vector<std::string> names{"Helvetica", "Helvetica Neue",  "Arial",   "Avenir Next",
                                              "Georgia",   "Times New Roman", "Verdana", "Menlo"};
  return names;
}

const std::vector<std::string>& typefaces() {
  static const std::vector<std::string> names{"Regular", "Italic", "Bold", "Bold Italic"};
  return names;
}

const std::vector<int>& fontSizes() {
  static const std::vector<int> sizes{10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 36, 48};
  return sizes;
}

// The result is always a tag from paragraphStyles; a block the list doesn't have, such as "h4",
// selects "div", which styleTitle then shows as "Body".
std::string styleSelection(const FormatState& state) {
  for (const auto& style : paragraphStyles())
    if (style.tag == state.block) return style.tag;
  return "div";
}

std::string styleTitle(const FormatState& state) {
  const std::string tag = styleSelection(state);
  for (const auto& style : paragraphStyles())
    if (style.tag == tag) return style.title;
  return "Body";
}

std::string fontSelection(const FormatState& state) {
  // Compares whole names without regard to case. A family list such as "Arial, sans-serif" equals
  // no entry and selects Helvetica.
  const std::string wanted = lower(state.fontName);
  for (const auto& name : fontNames())
    if (lower(name) == wanted) return name;
  return "Helvetica";
}

std::string fontLabel(const FormatState& state) {
  const std::string_view name = trimBlanks(state.fontName);
  // An unlisted font is shown under its own name, although fontSelection would pick Helvetica for
  // it. Empty names and the system font's keywords are no use as a label and take the selection
  // instead.
  if (!name.empty() && name.rfind("-apple-system", 0) != 0 && name != "system-ui") return std::string(name);
  return fontSelection(state);
}

std::string typefaceSelection(const FormatState& state) {
  if (state.bold && state.italic) return "Bold Italic";
  if (state.bold) return "Bold";
  if (state.italic) return "Italic";
  return "Regular";
}

BoldItalic boldItalicFor(std::string_view typeface) {
  // Searches for the words, so "Bold Italic" sets both flags and "Regular" neither; this reverses
  // typefaceSelection.
  return {typeface.find("Bold") != std::string_view::npos, typeface.find("Italic") != std::string_view::npos};
}

int sizeSelection(const FormatState& state) {
  const auto& sizes = fontSizes();
  int best = sizes.front();
  for (int size : sizes)
    if (std::abs(static_cast<long>(size) - state.fontSizePx) < std::abs(static_cast<long>(best) - state.fontSizePx))
      best = size;
  return best;
}

std::string_view alignmentIconName(std::string_view alignment) {
  if (alignment == "center") return "format-justify-center-symbolic";
  if (alignment == "right") return "format-justify-right-symbolic";
  return "format-justify-left-symbolic";
}

std::vector<Segment> segments(const FormatState& state) {
  // The order and group numbers matter to separatorShown, which compares neighbours. An alignment
  // other than the three named lights none of its buttons, and the two indentation buttons are
  // never on.
  return {
      {"bold", state.bold, "Bold", "B", 0},
      {"italic", state.italic, "Italic", "I", 0},
      {"underline", state.underline, "Underline", "U", 0},
      {"strikeThrough", state.strikethrough, "Strikethrough", "S", 0},
      {"justifyLeft", state.alignment == "left", "Align Left", "format-justify-left-symbolic", 1},
      {"justifyCenter", state.alignment == "center", "Centre", "format-justify-center-symbolic", 1},
      {"justifyRight", state.alignment == "right", "Align Right", "format-justify-right-symbolic", 1},
      {"insertUnorderedList", state.unorderedList, "Bulleted List", "view-list-bullet-symbolic", 2},
      {"insertOrderedList", state.orderedList, "Numbered List", "view-list-ordered-symbolic", 2},
      {"indent", false, "Increase Indentation", "format-indent-more-symbolic", 3},
      {"outdent", false, "Decrease Indentation", "format-indent-less-symbolic", 3},
  };
}

bool separatorShown(const std::vector<Segment>& all, std::size_t index) {
  // `index` names the right-hand segment of a pair, so 0 has no separator. The first segment of a
  // group has none either.
  if (index == 0 || index >= all.size() || all[index].group != all[index - 1].group) return false;
  // A lit segment hides the lines on both its sides: with italic on, the separators at 1 and 2 go,
  // while the one at 3 stays if underline and strikethrough are off.
  return !all[index].on && !all[index - 1].on;
}

}  // namespace kestovar::editor
