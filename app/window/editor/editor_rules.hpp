#pragma once
// The rich-text editor decided without a display: the formatting at the caret as the page reports
// it (FormatState), the colour and size conversions, the commands the page may be asked to run,
// and what the format bar shows and sends for a FormatState (its lists, selections and toggles).

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar::editor {

/// The formatting at the caret, as the editor page reports it.
struct FormatState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  /// "left", "center" or "right".
  std::string alignment = "left";
  bool unorderedList = false;
  bool orderedList = false;
  /// Lower-case tag of the enclosing block.
  std::string block = "div";
  /// First family name of the font at the caret, without double quotes.
  std::string fontName;
  int fontSizePx = 14;
  /// "#RRGGBB", upper-case.
  std::string color = "#000000";

  bool operator==(const FormatState&) const = default;
};

/// "#RRGGBB" of a colour the page reports ("#rrggbb", "rgb(...)" or "rgba(...)"); nothing for
/// anything else (a colour name, a malformed text).
std::optional<std::string> hexColor(std::string_view value);
/// A reported font size ("13.5px") in whole CSS pixels, halves away from zero; 14 when the text
/// is not a number of pixels (or one too large to hold).
int fontSizeFromReport(std::string_view value);
/// The FormatState of a "state" report; keys that are missing or of another type take their
/// defaults.
FormatState formatStateFromReport(const nlohmann::json& report);

/// "#RRGGBB" of an sRGB colour whose components are 0 to 1 (each times 255, cut toward zero);
/// nothing when a component lies outside 0 to 1 or is not a number.
std::optional<std::string> hexString(double red, double green, double blue);

// MARK: Commands

/// Whether `command` is one the format bar or the editor's keys send. The page runs no other:
/// a name from anywhere else is refused before it reaches the page.
bool isFormatCommand(std::string_view command);
/// Whether `value` is one the command may carry: a paragraph tag for "formatBlock", a font of the
/// list for "fontName", "#RRGGBB" for "foreColor"; commands that carry no value take none.
bool isCommandValue(std::string_view command, const std::optional<std::string>& value);

// MARK: The format bar's lists and selections

struct ParagraphStyle {
  /// English; shown through localized().
  std::string title;
  std::string tag;
};
const std::vector<ParagraphStyle>& paragraphStyles();
const std::vector<std::string>& fontNames();
/// "Regular", "Italic", "Bold", "Bold Italic".
const std::vector<std::string>& typefaces();
const std::vector<int>& fontSizes();

/// The paragraph style's tag shown as chosen: the block when it is one of the list, else "div".
std::string styleSelection(const FormatState& state);
/// The title shown for the style selection ("Body" when none matches).
std::string styleTitle(const FormatState& state);
/// The font of the list equal to the state's font ignoring case, as the list writes it; else
/// "Helvetica".
std::string fontSelection(const FormatState& state);
/// The text of the font menu's label: the state's font trimmed when it names one (not a system
/// alias), else the selection.
std::string fontLabel(const FormatState& state);
std::string typefaceSelection(const FormatState& state);
/// Bold and italic for a chosen typeface.
struct BoldItalic {
  bool bold = false;
  bool italic = false;
  bool operator==(const BoldItalic&) const = default;
};
BoldItalic boldItalicFor(std::string_view typeface);
/// The size of the list nearest the state's size, a tie keeping the smaller.
int sizeSelection(const FormatState& state);

/// One toggle of the bar's segment groups.
struct Segment {
  std::string command;
  bool on = false;
  /// English help (tooltip and accessible name).
  std::string help;
  /// Icon name or the letter shown.
  std::string label;
  /// 0 character styles, 1 alignment, 2 lists, 3 indentation.
  int group = 0;
  bool operator==(const Segment&) const = default;
};
std::vector<Segment> segments(const FormatState& state);
/// Whether the separator before segment `index` of `all` shows: not when this segment or the one
/// before it (in the same group) is on. The first of a group has none.
bool separatorShown(const std::vector<Segment>& all, std::size_t index);
/// The face of the compact alignment menu: the centre and right icons for those alignments, the
/// left one for any other ("left", "justify").
std::string_view alignmentIconName(std::string_view alignment);

}  // namespace kestovar::editor
