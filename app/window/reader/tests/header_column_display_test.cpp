// The message header's column of lines against the vertical box it replaced, on a real display
// (run under Xvfb by tests/ui/run-gtk.sh): the same widths and heights asked of it, and each line
// where the box put it, for wrapping, shortened and hidden lines at narrow and wide widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/reader/message_header_view.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace header_column_test {

using display::spinUntil;

struct Line {
  std::string text;
  /// Lines shown at most (0: all), shortened with an ellipsis past them.
  int lines = 0;
  bool visible = true;
  bool heading = false;
};

struct Case {
  const char* name;
  std::vector<Line> lines;
  int width;
};

const std::string longText =
    "Lindqvist Moreau Öztürk Keller Novak Rossi and a list of more names that goes on past the line, "
    "with an address.that-is-long@example.test in it";

Gtk::Label* label(const Line& line) {
  auto* l = Gtk::make_managed<Gtk::Label>(line.text);
  l->set_wrap(true);
  l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  l->set_xalign(0);
  l->set_halign(Gtk::Align::FILL);
  l->set_hexpand(true);
  if (line.lines > 0) {
    l->set_lines(line.lines);
    l->set_ellipsize(Pango::EllipsizeMode::END);
  }
  if (line.heading) l->add_css_class("heading");
  l->set_visible(line.visible);
  return l;
}

struct Sizes {
  int minimum = 0, natural = 0;
  bool operator==(const Sizes&) const = default;
};

Sizes measured(Gtk::Widget& widget, Gtk::Orientation orientation, int forSize) {
  Sizes sizes;
  int ignored = 0;
  widget.measure(orientation, forSize, sizes.minimum, sizes.natural, ignored, ignored);
  return sizes;
}

// A window is up, as in the application, while the lines are measured and placed on their own.
class HeaderColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = new Gtk::Window();
    window_->set_default_size(900, 700);
    window_->present();
    spinUntil([this] { return window_->get_mapped(); });
  }
  void TearDown() override {
    window_->destroy();
    delete window_;
  }

  Gtk::Window* window_ = nullptr;
};

TEST_F(HeaderColumnTest, LinesAreMeasuredAndPlacedAsTheBoxDid) {
  const std::vector<Case> cases = {
      {"one short line", {{"Anna Keller"}}, 300},
      {"sender, subject and recipients",
       {{"Anna Keller  anna@example.test"}, {"Re: the quarterly report", 0, true, true}, {"To: " + longText, 2}},
       300},
      {"a long subject wrapping narrow", {{"Anna Keller"}, {longText, 0, true, true}, {"To: me", 2}}, 90},
      {"a hidden line between", {{"Anna Keller"}, {"Cc: someone", 2, false}, {longText}}, 200},
      {"wide, nothing wraps", {{"Anna Keller"}, {longText, 0, true, true}, {"To: " + longText, 2}}, 800},
      {"every line hidden", {{"Anna Keller", 0, false}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader::HeaderColumn column(3);
    Gtk::Box box(Gtk::Orientation::VERTICAL, 3);
    std::vector<Gtk::Widget*> columnLines, boxLines;
    for (const auto& line : c.lines) {
      columnLines.push_back(label(line));
      column.append(*columnLines.back());
      boxLines.push_back(label(line));
      box.append(*boxLines.back());
    }
    EXPECT_EQ(measured(column, Gtk::Orientation::HORIZONTAL, -1), measured(box, Gtk::Orientation::HORIZONTAL, -1));
    for (int width : {c.width, c.width + 37})
      EXPECT_EQ(measured(column, Gtk::Orientation::VERTICAL, width), measured(box, Gtk::Orientation::VERTICAL, width))
          << "at " << width;
    const int height = measured(box, Gtk::Orientation::VERTICAL, c.width).natural;
    column.size_allocate(Gtk::Allocation(0, 0, c.width, height), -1);
    box.size_allocate(Gtk::Allocation(0, 0, c.width, height), -1);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(c.lines[i].text.substr(0, 20));
      if (!c.lines[i].visible) continue;
      graphene_rect_t inColumn, inBox;
      ASSERT_TRUE(gtk_widget_compute_bounds(columnLines[i]->gobj(), column.gobj(), &inColumn));
      ASSERT_TRUE(gtk_widget_compute_bounds(boxLines[i]->gobj(), GTK_WIDGET(box.gobj()), &inBox));
      EXPECT_EQ(inColumn.origin.x, inBox.origin.x);
      EXPECT_EQ(inColumn.origin.y, inBox.origin.y);
      EXPECT_EQ(inColumn.size.width, inBox.size.width);
      EXPECT_EQ(inColumn.size.height, inBox.size.height);
    }
  }
}

}  // namespace header_column_test
}  // namespace kestovar::testing
