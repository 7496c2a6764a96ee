// The editor's rules without a display: the page's reports read into a FormatState, colours and
// sizes, the commands the page is sent, and what the format bar shows for a state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/editor/editor_rules.hpp"

namespace kestovar::editor {
namespace {

using nlohmann::json;

TEST(EditorRules, ColoursReportedByThePageReadAsUpperCaseHex) {
  struct Case {
    const char* reported;
    std::optional<std::string> expected;
  };
  // Space around the value is trimmed and an alpha is ignored. Fractions are cut, not rounded:
  // 12.9 gives 0C. A component that is no number is skipped, so "1.2.3, 4, 5, 6" reads as 4, 5, 6.
  // Colour names, three-digit hex, fewer than three components and a component above 255 give no
  // colour.
  for (const Case& c : std::vector<Case>{
           {"#a1b2c3", "#A1B2C3"},
           {"  #a1b2c3\t", "#A1B2C3"},
           {"rgb(255, 0, 10)", "#FF000A"},
           {"rgba(0,0,0,0.5)", "#000000"},
           {"rgb(12.9, 0.5, 255)", "#0C00FF"},
           {"red", std::nullopt},
           {"#abc", std::nullopt},
           {"rgb(1, 2)", std::nullopt},
           {"rgb(1.2.3, 4, 5, 6)", "#040506"},
           {"rgb(300, 0, 0)", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(hexColor(c.reported), c.expected) << c.reported;
}

TEST(EditorRules, SizesReportedByThePageRoundToWholePixels) {
  struct Case {
    const char* reported;
    int expected;
  };
  // Halves round away from zero: 13.5 gives 14 and -2.5 gives -3. A bare number is taken as
  // pixels. Another unit, a leading space, an empty report or a number too large falls back to 14,
  // so 12pt is not converted.
  for (const Case& c : std::vector<Case>{{"14px", 14},
                                         {"13.5px", 14},
                                         {"-2.5px", -3},
                                         {"12pt", 14},
                                         {" 12px", 14},
                                         {"", 14},
                                         {"99999999999999999999px", 14},
                                         {"16", 16}})
    EXPECT_EQ(fontSizeFromReport(c.reported), c.expected) << c.reported;
}

TEST(EditorRules, AStateReportTakesDefaultsForWhatIsMissingOrMistyped) {
  EXPECT_EQ(formatStateFromReport(json::object()), FormatState{});
  // A report that is not an object at all is treated like an empty one.
  EXPECT_EQ(formatStateFromReport(json::array()), FormatState{});
  FormatState expected;
  expected.bold = true;
  expected.fontSizePx = 14;
  expected.color = "#FF000A";
  // Only the named fields differ from a default state; the size and colour pass through the same
  // conversions as in the two tests above.
  EXPECT_EQ(formatStateFromReport({{"bold", true}, {"size", "13.5px"}, {"color", "rgb(255, 0, 10)"}}), expected);
  const FormatState full = formatStateFromReport({{"bold", false},
                                                  {"italic", true},
                                                  {"underline", true},
                                                  {"strike", true},
                                                  {"ul", true},
                                                  {"ol", "yes"},
                                                  {"align", "center"},
                                                  {"block", "h2"},
                                                  {"font", "\"Helvetica Neue\""},
                                                  {"size", "18px"},
                                                  {"color", "blue"}});
  EXPECT_TRUE(full.italic && full.underline && full.strikethrough && full.unorderedList);
  // The report says "yes", a string; only a real boolean switches a flag on.
  EXPECT_FALSE(full.orderedList);
  EXPECT_EQ(full.alignment, "center");
  EXPECT_EQ(full.block, "h2");
  // The quotes round a font name with a space in it are stripped, so it can be matched against the
  // bar's list of fonts.
  EXPECT_EQ(full.fontName, "Helvetica Neue");
  EXPECT_EQ(full.fontSizePx, 18);
  // A colour name cannot be read, so the state falls back to black instead of having no colour.
  EXPECT_EQ(full.color, "#000000");
}

TEST(EditorRules, PickedColoursAreSentAsTruncatedHex) {
  // 0.5 times 255 is 127.5, cut to 127, which is 7F; rounding would give 80.
  EXPECT_EQ(hexString(0.5, 0.5, 0.5), "#7F7F7F");
  EXPECT_EQ(hexString(1, 1, 1), "#FFFFFF");
  EXPECT_EQ(hexString(0, 0, 0), "#000000");
  EXPECT_EQ(hexString(1.2, 0, 0), std::nullopt);
  // NaN compares false with every bound, so a range check written as "below 0 or above 1" would
  // let it through to the integer conversion.
  EXPECT_EQ(hexString(std::nan(""), 0, 0), std::nullopt);
}

TEST(EditorRules, OnlyTheFormatBarsCommandsWithTheirValuesReachThePage) {
  struct Case {
    const char* command;
    std::optional<std::string> value;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"bold", std::nullopt, true},
           {"insertOrderedList", std::nullopt, true},
           {"bold", "true", false},
           {"formatBlock", "h2", true},
           {"formatBlock", "script", false},
           {"formatBlock", std::nullopt, false},
           {"fontName", "Georgia", true},
           {"fontName", "x'); alert(1); ('", false},
           {"foreColor", "#FF0000", true},
           {"foreColor", "#FF000", false},
           {"foreColor", "red\"); evil(\"", false},
           {"insertHTML", "<img src=x onerror=alert(1)>", false},
           {"createLink", "javascript:alert(1)", false},
           {"bold'); alert(1); ('", std::nullopt, false},
       }) {
    // Both checks must pass. A command that takes no value is refused when given one, and one that
    // needs a value is refused without it or with one outside what it accepts: formatBlock takes
    // h2 but not script, and foreColor needs all six digits.
    EXPECT_EQ(isFormatCommand(c.command) && isCommandValue(c.command, c.value), c.allowed)
        << c.command << " " << c.value.value_or("(none)");
  }
}

TEST(EditorRules, TheBarsSelectionsFollowTheState) {
  struct Case {
    int size;
    int shown;
  };
  // A size between the picker's entries shows as a lower one: 15 as 14, 22 as 20. Sizes beyond the
  // ends show as the nearest end, so 100 gives 48, and 0 and -4 give 10.
  for (const Case& c : std::vector<Case>{{15, 14}, {22, 20}, {17, 16}, {100, 48}, {0, 10}, {-4, 10}, {14, 14}}) {
    FormatState state;
    state.fontSizePx = c.size;
    EXPECT_EQ(sizeSelection(state), c.shown) << c.size;
  }
  FormatState state;
  // Blocks the style menu does not offer, and no block at all, show as Body, whose value is div.
  for (const char* block : {"p", "blockquote", "", "div"}) {
    state.block = block;
    EXPECT_EQ(styleSelection(state), "div") << block;
    EXPECT_EQ(styleTitle(state), "Body") << block;
  }
  state.block = "h3";
  EXPECT_EQ(styleTitle(state), "Subheading");
  struct Font {
    const char* reported;
    const char* label;
    const char* selection;
  };
  for (const Font& f : std::vector<Font>{{"-apple-system", "Helvetica", "Helvetica"},
                                         {"system-ui", "Helvetica", "Helvetica"},
                                         {"", "Helvetica", "Helvetica"},
                                         {"   ", "Helvetica", "Helvetica"},
                                         {"arial", "arial", "Arial"},
                                         {"helvetica neue", "helvetica neue", "Helvetica Neue"},
                                         {"Courier", "Courier", "Helvetica"}}) {
    // The label and the selection may differ. The label keeps the reported spelling, except that a
    // system font or a blank name reads Helvetica. The selection must be an entry of the list,
    // matched without regard to case, and falls back to Helvetica: Courier is labelled Courier
    // while Helvetica is selected.
    state.fontName = f.reported;
    EXPECT_EQ(fontLabel(state), f.label) << f.reported;
    EXPECT_EQ(fontSelection(state), f.selection) << f.reported;
  }
}

TEST(EditorRules, TypefacesMapToBoldAndItalic) {
  FormatState state;
  state.bold = state.italic = true;
  EXPECT_EQ(typefaceSelection(state), "Bold Italic");
  state.italic = false;
  EXPECT_EQ(typefaceSelection(state), "Bold");
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma inside them would split the macro's argument.
  EXPECT_EQ(boldItalicFor("Bold Italic"), (BoldItalic{true, true}));
  EXPECT_EQ(boldItalicFor("Regular"), (BoldItalic{false, false}));
  EXPECT_EQ(boldItalicFor("Italic"), (BoldItalic{false, true}));
}

TEST(EditorRules, SegmentsAndTheirSeparators) {
  FormatState state;
  state.bold = true;
  // Justified text has no button of its own, so none of the three alignment segments may be on.
  state.alignment = "justify";
  const auto all = segments(state);
  // Comparing the whole list pins the order too, which the checks by index below rely on: 0 to 3
  // are the text styles, 4 to 6 the alignments, 7 and 8 the lists, 9 and 10 the indentation.
  std::vector<std::pair<std::string, std::string>> helps;
  for (const auto& s : all) helps.emplace_back(s.command, s.help);
  EXPECT_EQ(helps, (std::vector<std::pair<std::string, std::string>>{{"bold", "Bold"},
                                                                     {"italic", "Italic"},
                                                                     {"underline", "Underline"},
                                                                     {"strikeThrough", "Strikethrough"},
                                                                     {"justifyLeft", "Align Left"},
                                                                     {"justifyCenter", "Centre"},
                                                                     {"justifyRight", "Align Right"},
                                                                     {"insertUnorderedList", "Bulleted List"},
                                                                     {"insertOrderedList", "Numbered List"},
                                                                     {"indent", "Increase Indentation"},
                                                                     {"outdent", "Decrease Indentation"}}));
  // An assertion that stops the test, because the lines below index up to 10.
  ASSERT_EQ(all.size(), 11u);
  EXPECT_TRUE(all[0].on);
  EXPECT_FALSE(separatorShown(all, 0));  // the first has none
  EXPECT_FALSE(separatorShown(all, 1));  // next to bold, which is on
  EXPECT_TRUE(separatorShown(all, 2));   // between italic and underline
  EXPECT_FALSE(separatorShown(all, 4));  // first of the alignment group
  for (int i = 4; i <= 6; ++i) EXPECT_FALSE(all[i].on) << all[i].command;
  EXPECT_FALSE(all[9].on || all[10].on);
  // The segments are asked for again from here on, since the earlier list was made while the
  // alignment was justify.
  state.alignment = "left";
  EXPECT_TRUE(segments(state)[4].on);
  // Index 5 is the line between Align Left and Centre; it hides because its left neighbour is on.
  EXPECT_FALSE(separatorShown(segments(state), 5));
}

TEST(EditorRules, TheCompactAlignmentMenuShowsTheAlignmentAtTheCaret) {
  // Justified text and a missing alignment both fall back to the left icon, as the compact menu
  // has to show something even when no choice matches.
  const std::pair<const char*, const char*> cases[] = {{"left", "format-justify-left-symbolic"},
                                                       {"center", "format-justify-center-symbolic"},
                                                       {"right", "format-justify-right-symbolic"},
                                                       {"justify", "format-justify-left-symbolic"},
                                                       {"", "format-justify-left-symbolic"}};
  for (const auto& [alignment, icon] : cases) EXPECT_EQ(alignmentIconName(alignment), icon) << alignment;
}

}  // namespace
}  // namespace kestovar::editor
