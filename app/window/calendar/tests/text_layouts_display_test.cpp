// The event views' shared layouts against layouts made afresh (run under Xvfb by
// tests/ui/run-gtk.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/calendar/text_layouts.hpp"

namespace kestovar::testing {
namespace text_layouts_test {

// What the event views did before layouts were shared: one made for every text drawn.
Glib::RefPtr<Pango::Layout> madeAfresh(Gtk::Widget& widget, const std::string& text, const Pango::FontDescription& font,
                                       TextLayouts::Shape shape) {
  auto layout = widget.create_pango_layout(text);
  layout->set_font_description(font);
  // Pango measures in units of PANGO_SCALE to a pixel. The lower bound of 1 pixel gives the
  // zero-width case below a real, if tiny, width to be cut to.
  layout->set_width(std::max(shape.width, 1) * PANGO_SCALE);
  layout->set_ellipsize(Pango::EllipsizeMode::END);
  layout->set_height(-shape.lines);
  layout->set_wrap(Pango::WrapMode::WORD_CHAR);
  return layout;
}

Pango::FontDescription font(const char* text) { return Pango::FontDescription(text); }

TEST(TextLayouts, ASharedLayoutIsLaidOutAsOneMadeAfresh) {
  struct Case {
    const char* name;
    std::string text;
    const char* font;
    TextLayouts::Shape shape;
  };
  const std::vector<Case> cases = {
      {"short title", "Meeting 12", "Sans Semi-Bold 8.2", {120, 2}},
      {"title wrapped on two lines", "Quarterly planning with the whole regional team", "Sans Semi-Bold 8.2", {90, 2}},
      {"title cut to one line", "Quarterly planning with the whole regional team", "Sans 8.2", {90, 1}},
      {"time in a narrow lane", "09:15", "Sans 7.5", {14, 1}},
      {"no room at all", "Room 7", "Sans 7.5", {0, 1}},
      {"right to left", "\u05e4\u05d2\u05d9\u05e9\u05d4", "Sans 7.5", {60, 1}},
  };
  Gtk::Label widget;
  TextLayouts layouts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both layouts are asked for with the same widget, text, font and shape, so any difference
    // below comes from how the shared one is set up or kept.
    auto shared = layouts.get(widget, c.text, font(c.font), c.shape);
    auto fresh = madeAfresh(widget, c.text, font(c.font), c.shape);
    int sharedWidth = 0, sharedHeight = 0, freshWidth = 0, freshHeight = 0;
    shared->get_pixel_size(sharedWidth, sharedHeight);
    fresh->get_pixel_size(freshWidth, freshHeight);
    EXPECT_EQ(shared->get_text(), fresh->get_text());
    EXPECT_EQ(shared->get_line_count(), fresh->get_line_count());
    EXPECT_EQ(shared->is_ellipsized(), fresh->is_ellipsized());
    EXPECT_EQ(sharedWidth, freshWidth);
    EXPECT_EQ(sharedHeight, freshHeight);
    // Asked again, the same layout comes back.
    EXPECT_EQ(layouts.get(widget, c.text, font(c.font), c.shape), shared);
  }
}

TEST(TextLayouts, AnyDifferenceInTextFontWidthOrLinesMakesAnotherLayout) {
  Gtk::Label widget;
  TextLayouts layouts;
  // Layout pointers compare by address, and holding this one keeps its address from being taken by
  // a later layout. The next four requests each change one part; the last repeats the first and
  // must still find it.
  auto first = layouts.get(widget, "Meeting 1", font("Sans 8"), {100, 2});
  EXPECT_NE(layouts.get(widget, "Meeting 2", font("Sans 8"), {100, 2}), first);
  EXPECT_NE(layouts.get(widget, "Meeting 1", font("Sans Bold 8"), {100, 2}), first);
  EXPECT_NE(layouts.get(widget, "Meeting 1", font("Sans 8"), {101, 2}), first);
  EXPECT_NE(layouts.get(widget, "Meeting 1", font("Sans 8"), {100, 1}), first);
  EXPECT_EQ(layouts.get(widget, "Meeting 1", font("Sans 8"), {100, 2}), first);
}

TEST(TextLayouts, WhatWasUsedInTheLastGenerationStaysAndTheWholeStaysBounded) {
  Gtk::Label widget;
  TextLayouts layouts;
  auto kept = layouts.get(widget, "kept", font("Sans 8"), {100, 1});
  for (std::size_t i = 0; i < TextLayouts::generation; ++i)
    layouts.get(widget, std::to_string(i), font("Sans 8"), {100, 1});
  // One generation later it is still there (and in use again).
  EXPECT_EQ(layouts.get(widget, "kept", font("Sans 8"), {100, 1}), kept);
  // This time "kept" is not asked for in between, so three generations of other texts are enough
  // to drop it.
  for (std::size_t i = 0; i < 3 * TextLayouts::generation; ++i)
    layouts.get(widget, "other " + std::to_string(i), font("Sans 8"), {100, 1});
  EXPECT_LE(layouts.size(), 2 * TextLayouts::generation);
  // The test still holds the old layout, so a new one cannot have the same address: unequal
  // pointers prove that the text was laid out again.
  EXPECT_NE(layouts.get(widget, "kept", font("Sans 8"), {100, 1}), kept);
}

}  // namespace text_layouts_test
}  // namespace kestovar::testing
