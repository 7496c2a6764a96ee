// A conversation row's lines drawn by one widget against the labels in boxes they replaced, on a
// real display (run under Xvfb by tests/ui/run-gtk.sh): the same height, the texts drawn where
// the labels drew them (shortened alike), the marks where the boxes put them, and a height that
// showing the quick actions leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/window/message_list/list_style.hpp"
#include "app/window/message_list/message_row.hpp"
#include "app/window/message_list/row_lines.hpp"
#include "app/window/tests/display_support.hpp"
#include "app/window/widgets/window_rules.hpp"

namespace kestovar::testing {
namespace row_lines_test {

using display::spinIdle;
using display::spinUntil;

// What a row shows, and how wide it is.
struct Case {
  // Printed by SCOPED_TRACE when a check fails, so the output says which row was being compared.
  const char* name;
  RowTexts texts;
  // In pixels, and handed to show() for both versions of the row, so that both shorten their texts
  // against the same room.
  int width = 320;
  bool vip = false, muted = false, badge = false, flag = false;
  /// The quick actions shown in place of the location and date.
  bool hovered = false;
};

// The font of a text as the style sheet gave it to the labels: a class for each size and weight.
std::string fontClass(double pixels, int weight) {
  // Remembers the classes already given a style provider. A provider stays on the display once
  // added, so without this set each label made would add another copy of the same rule.
  static std::set<std::string> made;
  // The size goes into the name in tenths of a pixel: 14 at weight 400 gives "test-font-140-400".
  // Sizes less than a tenth apart can share a class, and then the first one's rule holds for both.
  const std::string name = "test-font-" + std::to_string(static_cast<int>(pixels * 10)) + "-" + std::to_string(weight);
  if (made.insert(name).second) {
    auto css = Gtk::CssProvider::create();
    css->load_from_data("." + name + " { font-size: " + std::to_string(pixels) +
                        "px; font-weight: " + std::to_string(weight) + "; }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  return name;
}

Gtk::Label* label(const std::string& text, double pixels, int weight) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  // The sender and subject labels are stretched over the room left in their line; with an
  // alignment of 0 their text begins at the label's left edge and not in its middle.
  l->set_xalign(0);
  // In this mode a label's height comes from the font and not from the characters shown, so a
  // subject in another script or an emoji does not make the line taller.
  l->set_single_line_mode(true);
  l->add_css_class(fontClass(pixels, weight));
  // Texts of different sizes share a line, such as a 16 px sender and a 14 px date. Aligned on the
  // baseline they stand on one line, and the marks beside them do too.
  l->set_valign(Gtk::Align::BASELINE);
  return l;
}

Gtk::Image* mark() {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name("image-missing");
  // A fixed size keeps the mark at 12 px whatever size the icon comes in, so only its place is
  // left to compare.
  image->set_pixel_size(12);
  image->set_valign(Gtk::Align::BASELINE);
  return image;
}

// The quick actions as the rows make them, styled by the list's style sheet.
Gtk::Box* quickActions() {
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
  actions->add_css_class("hover-actions");
  // Centred in the line and not on the baseline, unlike the other marks: the buttons hold icons
  // and have no text to line up with the sender.
  actions->set_valign(Gtk::Align::CENTER);
  for (int i = 0; i < 3; ++i) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->add_css_class("flat");
    button->set_icon_name("image-missing");
    actions->append(*button);
  }
  return actions;
}

Gtk::Label* badge() {
  auto* l = Gtk::make_managed<Gtk::Label>("TO");
  // Its font and padding come from the rule SetUp() adds. The padding makes the badge taller than
  // its text, which tests that the text and not the box sits on the baseline.
  l->add_css_class("test-badge");
  l->set_valign(Gtk::Align::BASELINE);
  return l;
}

// The row's lines as labels in boxes, as rows were made before their lines were one widget.
struct Boxes {
  // Managed widgets belong to their parent once appended, and this outermost box belongs to the
  // frame show() puts it in. The pointers kept in this struct are therefore good only until hide()
  // removes that frame.
  Gtk::Box* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, RowLines::lineSpacing);
  std::vector<Gtk::Label*> texts;  // in the order of RowLines::drawnTexts()
  // In the order they are met along the first line and then the second. The test adds its own
  // marks to RowLines in the same order, since the two lists are compared index by index.
  std::vector<Gtk::Widget*> marks;

  explicit Boxes(const Case& c) {
    const auto& t = c.texts;
    auto* line1 = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, RowLines::firstLineSpacing);
    line1->add_css_class("test-first-line");
    // A box places its children in the order they are appended, so the order of these steps is the
    // layout: star, sender, muted mark, location, then the date or the quick actions.
    if (c.vip) marks.push_back(append(*line1, *mark()));
    auto* sender = label(t.sender, t.senderSize, t.senderWeight);
    sender->set_ellipsize(Pango::EllipsizeMode::END);
    // The sender takes the width nothing else in the line needs, which pushes what follows to the
    // row's end. The subject does the same in the second line.
    sender->set_hexpand(true);
    sender->set_margin_end(RowLines::textMargin);
    append(*line1, *sender);
    texts.push_back(sender);
    if (c.muted) marks.push_back(append(*line1, *mark()));
    // Pointing at a row removes the location as well as the date, so the quick actions get the
    // room of both.
    if (t.location && !c.hovered) {
      auto* location = label(*t.location, t.textSize, regularWeight);
      // Shortened in the middle, so the start and the end of a path such as "Work —
      // Projects/Quarterly planning" both stay readable. The limit in characters below stops a
      // long location from claiming the sender's room.
      location->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
      location->set_max_width_chars(RowLines::locationChars);
      append(*line1, *location);
      texts.push_back(location);
    }
    if (c.hovered) {
      marks.push_back(append(*line1, *quickActions()));
    } else {
      auto* date = label(t.date, t.textSize, regularWeight);
      append(*line1, *date);
      texts.push_back(date);
    }
    lines->append(*line1);

    auto* line2 = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, RowLines::secondLineSpacing);
    if (c.badge) marks.push_back(append(*line2, *badge()));
    auto* subject = label(t.subject, t.textSize, t.subjectWeight);
    subject->set_ellipsize(Pango::EllipsizeMode::END);
    subject->set_hexpand(true);
    subject->set_margin_end(RowLines::textMargin);
    append(*line2, *subject);
    texts.push_back(subject);
    if (c.flag) marks.push_back(append(*line2, *mark()));
    lines->append(*line2);

    // With no preview lines there is no label at all, not an empty one: an empty child would still
    // add the outer box's spacing and make the row taller.
    if (t.previewLines > 0) {
      auto* preview = Gtk::make_managed<Gtk::Label>(t.preview);
      preview->set_xalign(0);
      preview->set_yalign(0);
      preview->set_wrap(true);
      preview->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
      preview->set_ellipsize(Pango::EllipsizeMode::END);
      // Wrapping, a limit on the lines and an ellipsis work together here: the text wraps until
      // the limit is reached, and what is left over is cut at the end of the last line.
      preview->set_lines(static_cast<int>(t.previewLines));
      preview->add_css_class(fontClass(t.textSize, regularWeight));
      // Holds the place of the real height, which sizePreview() sets once the label has its font.
      preview->set_size_request(-1, 0);
      lines->append(*preview);
      // Stays 0 when the row has no preview, which is how sizePreview() knows that the last text
      // is not one.
      previewLines = t.previewLines;
      texts.push_back(preview);
    }
  }
  // The preview's lines keep their height, measured in its font once styled.
  void sizePreview() {
    // Without a preview the last entry of the texts is the subject, and the code below would give
    // that label a height it should not have.
    if (previewLines <= 0) return;
    auto* preview = texts.back();
    // The layout takes the font the label has at this moment, so the label must already be in a
    // shown window with its styles applied. That is why this runs after show() and not in the
    // constructor.
    auto probe = preview->create_pango_layout("Xg");
    int w = 0, h = 0;
    probe->get_pixel_size(w, h);
    preview->set_size_request(-1, h * static_cast<int>(previewLines));
  }
  std::int64_t previewLines = 0;
  static Gtk::Widget* append(Gtk::Box& box, Gtk::Widget& widget) {
    box.append(widget);
    return &widget;
  }
};

// One text as it appears, in whole pixels from the top left corner of the row's lines. Both
// versions of a row are turned into lists of these, so one comparison covers order, place, width
// and shortening.
struct Drawn {
  std::string text;
  int x = 0, y = 0, width = 0;
  bool ellipsized = false;
  int lines = 0;
};

// Lets the test library print a readable text and place when two lists differ, in place of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Drawn& d) {
  return out << "\"" << d.text << "\" at (" << d.x << ", " << d.y << "), " << d.width << " wide, " << d.lines
             << " lines" << (d.ellipsized ? ", shortened" : "");
}

// Exact on purpose, with no tolerance: a text one pixel off counts as a difference.
bool operator==(const Drawn& a, const Drawn& b) {
  return a.text == b.text && a.x == b.x && a.y == b.y && a.width == b.width && a.ellipsized == b.ellipsized &&
         a.lines == b.lines;
}

Drawn drawnOf(const Glib::RefPtr<Pango::Layout>& layout, int x, int y) {
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  // The layout returns its whole text even when it is drawn with an ellipsis. Equal strings
  // therefore do not show that two texts were shortened alike; the width, the ellipsis flag and
  // the line count do.
  return {layout->get_text(), x, y, w, layout->is_ellipsized(), layout->get_line_count()};
}

// The place of a widget measured from the corner of another, with fractions cut off. When the two
// have no common ancestor nothing can be computed, and an empty rectangle at the origin comes
// back.
Gdk::Rectangle boundsIn(Gtk::Widget& widget, Gtk::Widget& in) {
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(widget.gobj(), in.gobj(), &bounds)) return {};
  return Gdk::Rectangle(static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                        static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height));
}

class RowLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".test-badge { padding: 1px 3px; font-size: 8px; font-weight: 700; }"
        ".test-first-line { min-height: 20px; }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The quick actions and the row classes get their look from this style sheet, so it is in
    // place before anything is measured.
    applyListStyle(RowSettings{});
    window_ = new Gtk::Window();
    window_->set_default_size(800, 400);
    // The frames made by show() are stacked here, so the two versions of a row are on the display
    // together, 10 px apart.
    box_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    window_->set_child(*box_);
    window_->present();
    // Widgets get no size before the window is mapped, and show() waits for sizes.
    spinUntil([this] { return window_->get_mapped(); });
  }
  void TearDown() override {
    // Takes the box and whatever is still shown in it along, so a test need not hide its last row.
    delete window_;
    spinIdle();
  }
  // Shows `widget` at `width` (whatever it would like) and waits for it to be laid out.
  void show(Gtk::Widget& widget, int width) {
    auto* frame = Gtk::make_managed<Gtk::ScrolledWindow>();
    frame->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::NEVER);
    frame->set_propagate_natural_height(true);
    frame->set_size_request(width, -1);
    // Without this the vertical box would stretch the frame to the window's 800 px, and the width
    // asked for would be only a minimum.
    frame->set_halign(Gtk::Align::START);
    frame->set_child(widget);
    box_->append(*frame);
    // Layout happens later, in the main loop. Both conditions are needed: the frame must have
    // reached the width asked for, and the widget inside must have been given a height.
    spinUntil([&] { return frame->get_width() == width && widget.get_height() > 0; });
    spinIdle();
  }
  void hide(Gtk::Widget& widget) {
    // Removing the frame also gives up the managed widget inside it, so the widget must not be
    // used afterwards. A widget that is not in a frame is left alone.
    if (auto* frame = widget.get_ancestor(GTK_TYPE_SCROLLED_WINDOW)) box_->remove(*frame);
  }

  Gtk::Window* window_ = nullptr;
  Gtk::Box* box_ = nullptr;
};

RowTexts texts(std::string sender, std::optional<std::string> location, std::string date, std::string subject,
               std::int64_t previewLines, std::string preview, double size = 14, int senderWeight = semiboldWeight,
               int subjectWeight = regularWeight) {
  RowTexts t;
  t.sender = std::move(sender);
  // The sender is 2 px larger than the rest: the default size of 14 gives a 16 px sender over 14
  // px texts, and the size of 18 gives 20.
  t.senderSize = size + 2;
  t.senderWeight = senderWeight;
  t.location = std::move(location);
  t.date = std::move(date);
  t.textSize = size;
  t.subject = std::move(subject);
  t.subjectWeight = subjectWeight;
  t.previewLines = previewLines;
  t.preview = std::move(preview);
  return t;
}

const std::string longText =
    "Thanks, the board approved it. Shall we meet on Thursday at 10:00 to go through the figures once more before "
    "the whole thing goes out to the regional offices?";

// Builds both versions of a row from the same case, shows them at the same width and compares them
// step by step: first the height, then the texts, then the marks. The cases cover the branches of
// the boxes: marks, location, no preview, quick actions and empty texts.
TEST_F(RowLinesTest, TextsAndMarksAreWhereTheLabelsAndBoxesPutThem) {
  const std::vector<Case> cases = {
      {"plain", texts("Anna Smith", std::nullopt, "10:48 AM", "Re: Budget review", 2, "See you then.")},
      {"with every mark", texts("Ben Ortiz", std::nullopt, "Yesterday", "Lunch on Friday", 2, longText), 320, true,
       true, true, true},
      {"long texts shortened", texts(std::string(60, 'W'), std::nullopt, "Tuesday", longText, 3, longText), 300},
      {"a location between the sender and the date",
       texts("Carla Diaz", std::string("Work — Projects/Quarterly planning"), "Yesterday", "Trip photos", 1, longText),
       420, false, true},
      {"a narrow row", texts("Dana Lee", std::string("Inbox"), "Tuesday", "Call the plumber", 2, longText), 180},
      {"no preview", texts("Anna Smith", std::nullopt, "8:48 AM", "Re: Budget review", 0, longText)},
      {"bold unread at a larger size",
       texts("Ben Ortiz", std::nullopt, "9:05 AM", "Lunch on Friday", 2, longText, 18, boldWeight, semiboldWeight), 360,
       false, false, true},
      {"small text", texts("Carla Diaz", std::nullopt, "Monday", "", 1, "", 10)},
      {"the quick actions in place of the location and date",
       texts("Carla Diaz", std::string("Work"), "Yesterday", "Trip photos", 2, longText), 320, true, true, false, false,
       true},
      {"a subject in another script",
       texts("Anna Smith", std::nullopt, "Monday", "会議の議事録 🗓", 2, "明日の会議")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Boxes boxes(c);
    auto* lines = Gtk::make_managed<RowLines>();
    std::vector<Gtk::Widget*> marks;
    // Added in the same order as Boxes collects its marks, and kept in a list of its own, so that
    // the same index means the same mark on both sides.
    if (c.vip) lines->add(*marks.emplace_back(mark()), RowLines::Place::beforeSender);
    if (c.muted) lines->add(*marks.emplace_back(mark()), RowLines::Place::afterSender);
    if (c.hovered) lines->add(*marks.emplace_back(quickActions()), RowLines::Place::insteadOfDate);
    if (c.badge) lines->add(*marks.emplace_back(badge()), RowLines::Place::beforeSubject);
    if (c.flag) lines->add(*marks.emplace_back(mark()), RowLines::Place::afterSubject);
    lines->show(c.texts);
    // The order matters: the boxes are shown first so that their labels are styled, then the
    // preview's height can be measured in its font. The layout this changes is waited for further
    // down, before anything is compared.
    show(*boxes.lines, c.width);
    boxes.sizePreview();
    show(*lines, c.width);
    spinIdle();

    EXPECT_EQ(lines->get_height(), boxes.lines->get_height());
    std::vector<Drawn> expected, drawn;
    for (auto* l : boxes.texts) {
      // An empty label still takes room in its box but shows nothing, so it is not expected among
      // the drawn texts. In the "small text" case the subject and the preview are empty, which
      // leaves the sender and the date.
      if (l->get_text().empty()) continue;
      int x = 0, y = 0;
      // A label may be larger than its text, so its own place is not enough: the offset of the
      // layout inside the label is added to get where the text really begins.
      l->get_layout_offsets(x, y);
      const auto at = boundsIn(*l, *boxes.lines);
      expected.push_back(drawnOf(l->get_layout(), at.get_x() + x, at.get_y() + y));
    }
    for (const auto& t : lines->drawnTexts())
      drawn.push_back(drawnOf(t.layout, static_cast<int>(t.x), static_cast<int>(t.y)));
    EXPECT_EQ(drawn, expected);
    // Stops this test here when the counts differ, as the loop below uses one index for both
    // lists.
    ASSERT_EQ(marks.size(), boxes.marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
      // Each mark is measured from its own version of the row, so it does not matter that the two
      // rows stand at different heights in the window.
      const auto want = boundsIn(*boxes.marks[i], *boxes.lines), got = boundsIn(*marks[i], *lines);
      EXPECT_EQ(got.get_x(), want.get_x()) << "mark " << i;
      EXPECT_EQ(got.get_y(), want.get_y()) << "mark " << i;
      EXPECT_EQ(got.get_width(), want.get_width()) << "mark " << i;
      EXPECT_EQ(got.get_height(), want.get_height()) << "mark " << i;
    }
    hide(*boxes.lines);
    hide(*lines);
  }
}

TEST_F(RowLinesTest, TheQuickActionsComeAndGoInPlaceOfTheDate) {
  auto* lines = Gtk::make_managed<RowLines>();
  auto* actions = quickActions();
  // Hidden before the row is first shown, so the first layout is that of a row not pointed at,
  // with the location and the date in place.
  actions->set_visible(false);
  lines->add(*actions, RowLines::Place::insteadOfDate);
  lines->show(texts("Anna Smith", std::string("Inbox"), "10:48 AM", "Re: Budget review", 2, longText));
  show(*lines, 320);
  // Asks the row again at each call, so it can be used both for checks and as a condition to wait
  // for while the layout changes.
  auto textsShown = [&] {
    std::vector<std::string> shown;
    for (const auto& t : lines->drawnTexts()) shown.push_back(t.text);
    return shown;
  };
  const int height = lines->get_height();
  const std::vector<std::string> all = {"Anna Smith", "Inbox", "10:48 AM", "Re: Budget review", longText};
  EXPECT_EQ(textsShown(), all);

  actions->set_visible(true);
  // Buttons just made visible have no width until they are laid out; reading the row earlier would
  // show the old arrangement.
  spinUntil([&] { return actions->get_width() > 0; });
  spinIdle();
  // Rows slide under a pointer kept still while the list scrolls: one that grew while pointed at
  // would move every row after it.
  EXPECT_EQ(lines->get_height(), height) << "the quick actions are " << actions->get_height() << " px tall";
  EXPECT_EQ(textsShown(), (std::vector<std::string>{"Anna Smith", "Re: Budget review", longText}));
  // At the line's end, and the sender ends before them.
  const auto at = boundsIn(*actions, *lines);
  EXPECT_EQ(at.get_x() + at.get_width(), 320);
  const auto sender = lines->drawnTexts().front();
  // The layout gives its width in Pango's units, so it is divided by the scale to get pixels
  // before it is added to the sender's left edge.
  EXPECT_LE(static_cast<int>(sender.x) + sender.layout->get_width() / PANGO_SCALE, at.get_x());

  actions->set_visible(false);
  // The way back is waited for by the texts themselves: the location and the date must both
  // return, in their old order.
  spinUntil([&] { return textsShown() == all; });
  EXPECT_EQ(lines->get_height(), height);
  EXPECT_EQ(textsShown(), all);
}

TEST_F(RowLinesTest, ARowShowingAnotherMessageIsSizedAsOneMadeForIt) {
  // A row is reused for message after message: each time it is as tall as a row made for that
  // message, and draws that message's texts.
  const std::vector<RowTexts> shown = {
      texts("Anna Smith", std::nullopt, "10:48 AM", "Re: Budget review", 2, longText),
      texts("Ben", std::nullopt, "Yesterday", "Lunch", 2, "Short."),
      texts("Ben", std::nullopt, "Yesterday", "会議の議事録", 2, "Short."),
      texts("Carla Diaz", std::string("Work"), "Monday", "Trip photos", 2, longText),
      texts("Carla Diaz", std::string("Work"), "Monday", "Trip photos", 1, longText),
      texts("Dana Lee", std::nullopt, "Tuesday", "Call the plumber", 2, longText, 18, boldWeight, semiboldWeight),
      texts("Dana Lee", std::nullopt, "Tuesday", "Call the plumber", 0, longText),
  };
  // Stays in the window through the whole loop, so what it kept from one message is there when the
  // next one comes. The messages change one after another in preview length, script, location,
  // number of preview lines and font size, each of which could leave an outdated size behind.
  auto* reused = Gtk::make_managed<RowLines>();
  reused->show(shown.front());
  show(*reused, 320);
  for (const auto& t : shown) {
    SCOPED_TRACE(t.subject + ", " + std::to_string(t.previewLines) + " preview lines");
    reused->show(t);
    auto* fresh = Gtk::make_managed<RowLines>();
    fresh->show(t);
    // Waiting for the new row also runs the main loop for the reused one, which needs a layout of
    // its own after its texts changed.
    show(*fresh, 320);
    spinIdle();
    EXPECT_EQ(reused->get_height(), fresh->get_height());
    std::vector<std::string> drawn, wanted;
    for (const auto& d : reused->drawnTexts()) drawn.push_back(d.text);
    for (const auto& d : fresh->drawnTexts()) wanted.push_back(d.text);
    // Compares only which texts are drawn and in what order; their places are compared in the test
    // after this one.
    EXPECT_EQ(drawn, wanted);
    hide(*fresh);
  }
}

TEST_F(RowLinesTest, ARowShowingAnotherDateLocationOrMarkIsLaidOutAsOneMadeForIt) {
  // Such a change leaves the row's size alone, so the row is only placed again: its date ends at
  // the row's end, the location and the sender take the room left, the marks sit beside them.
  struct Shown {
    const char* what;
    RowTexts texts;
    bool vip = false, muted = false, flag = false;
  };
  const std::vector<Shown> shown = {
      {"first", texts("Anna Smith", std::nullopt, "10:48 AM", "Re: Budget review", 2, longText)},
      {"a longer date", texts("Anna Smith", std::nullopt, "Wednesday", "Re: Budget review", 2, longText)},
      {"a shorter date", texts("Anna Smith", std::nullopt, "9:05", "Re: Budget review", 2, longText)},
      {"a location", texts("Anna Smith", std::string("Work"), "9:05", "Re: Budget review", 2, longText)},
      {"a longer location", texts("Anna Smith", std::string("Work — Projects/Quarterly planning"), "Yesterday",
                                  "Re: Budget review", 2, longText)},
      {"the muted mark after the sender",
       texts("Anna Smith", std::string("Work"), "Yesterday", "Re: Budget review", 2, longText), false, true},
      {"the star and the flag", texts("Anna Smith", std::string("Work"), "Monday", "Re: Budget review", 2, longText),
       true, false, true},
      {"no location, no marks", texts("Anna Smith", std::nullopt, "Monday", "Re: Budget review", 2, longText)},
  };
  struct Row {
    RowLines* lines;
    // The numbers addMark() returned. They are what showMark() and markBounds() take to tell one
    // mark from another.
    int vip, muted, flag;
  };
  auto make = [] {
    auto* lines = Gtk::make_managed<RowLines>(true);
    // Values in braces are evaluated from left to right, so the marks are added in the order star,
    // muted, flag for the reused row and for the new ones alike.
    return Row{lines, lines->addMark(iconMarkLook("star.fill"), RowLines::Place::beforeSender),
               lines->addMark(iconMarkLook("bell.slash"), RowLines::Place::afterSender),
               lines->addMark(iconMarkLook("flag.fill"), RowLines::Place::afterSubject)};
  };
  auto showIn = [](const Row& row, const Shown& s) {
    row.lines->show(s.texts);
    // Called with false too, since the row is reused: a mark shown for the message before must go
    // away again, as the flag does in the last entry.
    row.lines->showMark(row.vip, s.vip);
    row.lines->showMark(row.muted, s.muted);
    row.lines->showMark(row.flag, s.flag);
  };
  auto drawn = [](const Row& row) {
    std::vector<Drawn> all;
    for (const auto& t : row.lines->drawnTexts())
      all.push_back(drawnOf(t.layout, static_cast<int>(t.x), static_cast<int>(t.y)));
    // The marks go into the same list as the texts, under the text "mark", so one comparison
    // covers the whole row. Hidden ones are included, so both rows must report the same bounds for
    // them as well.
    for (int mark : {row.vip, row.muted, row.flag}) {
      const auto at = row.lines->markBounds(mark);
      all.push_back({"mark", at.get_x(), at.get_y(), at.get_width()});
    }
    return all;
  };
  const Row reused = make();
  showIn(reused, shown.front());
  show(*reused.lines, 360);
  for (const auto& s : shown) {
    SCOPED_TRACE(s.what);
    // The reused row changes while it is in the window, whereas the new one has its texts and
    // marks before it is first laid out. Equal results mean that nothing of the earlier message is
    // left in the placing.
    showIn(reused, s);
    const Row fresh = make();
    showIn(fresh, s);
    show(*fresh.lines, 360);
    spinIdle();
    EXPECT_EQ(reused.lines->get_height(), fresh.lines->get_height());
    EXPECT_EQ(drawn(reused), drawn(fresh));
    const auto drawnNow = reused.lines->drawnTexts();
    ASSERT_FALSE(drawnNow.empty());
    // The date ends at the row's end.
    const auto& date = s.texts.location ? drawnNow[2] : drawnNow[1];
    EXPECT_EQ(date.text, s.texts.date);
    int w = 0, h = 0;
    date.layout->get_pixel_size(w, h);
    // Checked against the row's width and not only against the other row, as both could be wrong
    // in the same way. A date 62 px wide has to begin at 298.
    EXPECT_EQ(static_cast<int>(date.x) + w, 360);
    hide(*fresh.lines);
  }
}

// The marks a row draws itself against the images and labels they replaced, pixel by pixel: the
// unread dot before the lines, the icons on the baseline, the reminder and the badge on it with
// their background, the flag in its colour, in the light and dark styles, selected or not, left to
// right and right to left.
struct MarksCase {
  const char* name;
  double size = 14;
  // Unread is the default, so a case that names nothing else still has the dot to compare.
  bool unread = true, vip = false, muted = false, answered = false, reminder = false, attachment = false;
  // The text of the badge; no value means the row has no badge.
  std::optional<std::string> badge = std::nullopt;
  bool dark = false, selected = false, rtl = false;
  int width = 360;
  std::optional<quenvale::FlagColor> flag = std::nullopt;
};

// The pixels `widget` draws, as its window's renderer draws them.
std::vector<guchar> pixelsOf(Gtk::Widget& widget) {
  // The widget must be laid out in a shown window: its size gives the size of the picture, and the
  // renderer is taken from the window it is in.
  const int w = widget.get_width(), h = widget.get_height();
  GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), w, h);
  // This call gives up the snapshot and hands over a node that has to be released. It returns null
  // when the widget drew nothing, and the pixels then stay all zero, which is fully transparent.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // Four bytes for a pixel, row after row without gaps; the download below uses the same row
  // length.
  std::vector<guchar> pixels(static_cast<std::size_t>(w) * h * 4);
  if (node) {
    // Fixes the texture to the widget's own size. Without it the texture would cover just the area
    // of what was drawn, and would not fit the buffer.
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
    GdkTexture* texture =
        gsk_renderer_render_texture(gtk_native_get_renderer(gtk_widget_get_native(widget.gobj())), node, &viewport);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w) * 4);
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return pixels;
}

TEST_F(RowLinesTest, DrawnMarksLookAsTheImagesAndLabelsTheyReplaced) {
  adw_init();
  auto css = Gtk::CssProvider::create();
  // The colours are given by name, so the labels follow the light or dark style in force instead
  // of having one fixed colour.
  css->load_from_data(
      ".test-reminder { color: @row_reminder; font-weight: 600; }"
      ".test-addressed { border-radius: 2px; padding: 1px 3px; font-weight: 700; "
      "background-color: @row_badge_background; color: @row_badge_text; }"
      ".test-vip { color: @row_vip_star; }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The values follow the order of the fields. "selected" reads: size 14, unread, star, not muted,
  // answered, no reminder, attachment, badge "TO", not dark, selected.
  const std::vector<MarksCase> cases = {
      {"unread, no marks"},
      {"read, every mark", 14, false, true, true, true, true, true, "TO", false, false, false, 360,
       quenvale::FlagColor::red},
      {"unread, every mark, dark", 14, true, true, true, true, true, true, "CC", true, false, false, 360,
       quenvale::FlagColor::orange},
      {"selected", 14, true, true, false, true, false, true, "TO", false, true},
      {"selected, dark", 14, true, false, true, false, true, false, "CC", true, true},
      {"small text", 10, true, true, true, true, true, true, "TO"},
      {"large text", 18, true, true, true, true, true, true, "CC"},
      {"right to left", 14, true, true, true, true, true, true, "TO", false, false, true, 360,
       quenvale::FlagColor::blue},
      {"a grey flag alone, dark", 14, false, false, false, false, false, false, std::nullopt, true, false, false, 360,
       quenvale::FlagColor::gray},
  };
  auto* styles = adw_style_manager_get_default();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forced, so the result does not depend on what the desktop prefers.
    adw_style_manager_set_color_scheme(styles, c.dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    // Set before the rows are made, and it holds for the widgets that have no direction of their
    // own, which is how both versions are mirrored together.
    Gtk::Widget::set_default_direction(c.rtl ? Gtk::TextDirection::RTL : Gtk::TextDirection::LTR);
    const auto t = texts("Anna Smith", std::nullopt, "10:48 AM", "Re: Budget review", 2, longText, c.size);
    // Both sizes follow the text size, but the badge stops at 8 px: a size of 14 gives 12 and 8,
    // 18 gives 16 and 12, and 10 gives 8 and 8, where 10 - 6 would have been 4.
    const double reminderSize = c.size - 2, badgeSize = std::max(8.0, c.size - 6);
    using Place = RowLines::Place;

    // The row as images and labels made it: the dot a box of its own before the lines.
    auto* before = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, RowLines::dotSpacing);
    auto* dot = Gtk::make_managed<Gtk::Box>();
    dot->add_css_class("unread-dot");
    // The dot stays in its box for a read row and only gets another class, so a row without a
    // visible dot is compared as well.
    if (!c.unread) dot->add_css_class("read");
    dot->set_valign(Gtk::Align::START);
    dot->set_halign(Gtk::Align::CENTER);
    before->append(*dot);
    // The old version draws its texts with the same widget as the new one, so a pixel that differs
    // points to the dot or the marks and not to the texts.
    auto* oldLines = Gtk::make_managed<RowLines>();
    oldLines->set_hexpand(true);
    before->append(*oldLines);
    auto image = [](const char* symbol, const char* cls) {
      auto* i = Gtk::make_managed<Gtk::Image>();
      i->set_from_icon_name(std::string(iconName(symbol)));
      // The size the row uses for the marks it draws itself; any other size would make the
      // pictures differ for no reason.
      i->set_pixel_size(RowLines::markIconSize);
      i->add_css_class(cls);
      i->set_valign(Gtk::Align::BASELINE);
      return i;
    };
    auto text = [](const std::string& value, const char* cls, double pixels, int weight) {
      auto* l = Gtk::make_managed<Gtk::Label>(value);
      l->set_single_line_mode(true);
      l->add_css_class(cls);
      l->add_css_class(fontClass(pixels, weight));
      l->set_valign(Gtk::Align::BASELINE);
      return l;
    };
    if (c.vip) oldLines->add(*image("star.fill", "test-vip"), Place::beforeSender);
    if (c.muted) oldLines->add(*image("bell.slash", "secondary"), Place::afterSender);
    // Several marks share a place, and they stand there in the order added: answered, reminder,
    // badge. The new version below adds its marks in that order too.
    if (c.answered) oldLines->add(*image("arrowshape.turn.up.left.fill", "secondary"), Place::beforeSubject);
    if (c.reminder)
      oldLines->add(*text("Remind Me", "test-reminder", reminderSize, semiboldWeight), Place::beforeSubject);
    if (c.badge) oldLines->add(*text(*c.badge, "test-addressed", badgeSize, boldWeight), Place::beforeSubject);
    if (c.flag) oldLines->add(*image("flag.fill", flagStyleClass(*c.flag).c_str()), Place::afterSubject);
    if (c.attachment) oldLines->add(*image("paperclip", "secondary"), Place::afterSubject);
    oldLines->show(t);

    // The row as the lines draw it.
    auto* after = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    auto* lines = Gtk::make_managed<RowLines>(true);
    lines->set_hexpand(true);
    after->append(*lines);
    // The marks in the row's own looks.
    const int vip = lines->addMark(iconMarkLook("star.fill", vipStarColor), Place::beforeSender);
    const int muted = lines->addMark(iconMarkLook("bell.slash"), Place::afterSender);
    const int answered = lines->addMark(iconMarkLook("arrowshape.turn.up.left.fill"), Place::beforeSubject);
    const int reminderMark = lines->addMark(reminderMarkLook(), Place::beforeSubject);
    const int badgeMark = lines->addMark(addressedBadgeLook(), Place::beforeSubject);
    const int flag = lines->addMark(iconMarkLook("flag.fill"), Place::afterSubject);
    const int attachment = lines->addMark(iconMarkLook("paperclip"), Place::afterSubject);
    lines->show(t);
    lines->showUnread(c.unread);
    lines->showMark(vip, c.vip);
    lines->showMark(muted, c.muted);
    lines->showMark(answered, c.answered);
    // A mark with a text gets the text and its size when it is shown, not when it is added,
    // because both depend on the message and the settings of the row.
    lines->showMark(reminderMark, c.reminder, "Remind Me", reminderSize);
    lines->showMark(badgeMark, c.badge.has_value(), c.badge.value_or(""), badgeSize);
    // The flag's colour belongs to the message and not to the look given when the mark was added.
    // A case without a flag has no colour to give, and its mark is hidden in the next step.
    if (c.flag) lines->setMarkColor(flag, flagColorStyleName(*c.flag));
    lines->showMark(flag, c.flag.has_value());
    lines->showMark(attachment, c.attachment);

    for (auto* row : {before, after}) {
      row->add_css_class("message-row");
      // There is no list here to select the row, so the state is set by hand. The second argument
      // keeps the states the row already has.
      if (c.selected) row->set_state_flags(Gtk::StateFlags::SELECTED, false);
    }
    show(*before, c.width);
    show(*after, c.width);
    spinIdle();

    // The pixels are compared by position in the buffer, which means nothing when the two pictures
    // differ in size, so the test stops here.
    ASSERT_EQ(after->get_height(), before->get_height());
    const auto want = pixelsOf(*before), got = pixelsOf(*after);
    ASSERT_EQ(got.size(), want.size());
    // The first difference starts at a value past the end, so any pixel that differs is smaller
    // and replaces it.
    std::size_t differing = 0, first = want.size();
    // Goes by whole pixels, so one that differs in several channels counts once.
    for (std::size_t i = 0; i < want.size(); i += 4) {
      if (std::equal(want.begin() + i, want.begin() + i + 4, got.begin() + i)) continue;
      ++differing;
      first = std::min(first, i / 4);
    }
    // Turns the pixel's number back into a place: in a row 360 px wide, number 725 is at (5, 2),
    // since 725 = 2 * 360 + 5.
    EXPECT_EQ(differing, 0u) << "the first at (" << first % c.width << ", " << first / c.width << ")";
    hide(*before);
    hide(*after);
  }
  // The style and the direction hold for the whole program, so they are put back for the tests
  // that run after this one.
  adw_style_manager_set_color_scheme(styles, ADW_COLOR_SCHEME_DEFAULT);
  Gtk::Widget::set_default_direction(Gtk::TextDirection::LTR);
}

// A disclosure's face, drawn by one widget, against the count label and chevron image in a box
// it replaced: inside a disclosure button of the list, the same size and the same pixels; a count
// of as many figures keeps the size (tabular figures), one more figure widens it.
TEST_F(RowLinesTest, ADisclosureFaceLooksAsTheCountAndChevronItReplaced) {
  adw_init();
  applyListStyle(RowSettings{});
  struct FaceCase {
    const char* count;
    const char* icon;
    bool dark;
  };
  const std::vector<FaceCase> cases = {{"2", "chevron.right.circle", false},
                                       {"12", "chevron.down.circle", false},
                                       {"128", "chevron.right.circle", true},
                                       {"7", "chevron.down.circle", true}};
  auto* styles = adw_style_manager_get_default();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    adw_style_manager_set_color_scheme(styles, c.dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    const std::string icon(iconName(c.icon));
    // Puts a face where it is used, inside a disclosure button in a row, so that style rules
    // reaching it through its parents apply to both versions.
    auto inButton = [](Gtk::Widget& face) {
      auto* row = Gtk::make_managed<Gtk::Box>();
      row->add_css_class("message-row");
      auto* button = Gtk::make_managed<DisclosureButton>();
      button->set_child(face);
      button->set_halign(Gtk::Align::START);
      row->append(*button);
      return row;
    };
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, DisclosureFace::spacing);
    auto* count = Gtk::make_managed<Gtk::Label>(c.count);
    // Asks for figures of equal width, which the comparison of widths further down depends on.
    count->add_css_class("numeric");
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon);
    box->append(*count);
    box->append(*image);
    auto* face = Gtk::make_managed<DisclosureFace>();
    face->show(c.count, icon);
    auto* before = inButton(*box);
    auto* after = inButton(*face);
    show(*before, 80);
    show(*after, 80);
    spinIdle();
    // Comes before the pixels are read: faces of different sizes would shift everything after them
    // and make the comparison useless.
    ASSERT_EQ(face->get_width(), box->get_width());
    ASSERT_EQ(face->get_height(), box->get_height());
    const auto want = pixelsOf(*before), got = pixelsOf(*after);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(want == got);

    const int width = face->get_width();
    // As many eights as the count has figures: "12" becomes "88", which must be just as wide, and
    // then "888", which must be wider.
    const std::string same(std::string(c.count).size(), '8');
    face->show(same, icon);
    spinIdle();
    EXPECT_EQ(face->get_width(), width);
    face->show(same + "8", icon);
    // The new width arrives with the next layout, so any change is waited for first; the check
    // after it makes sure that the face grew and did not shrink.
    spinUntil([&] { return face->get_width() != width; });
    EXPECT_GT(face->get_width(), width);
    hide(*before);
    hide(*after);
  }
  adw_style_manager_set_color_scheme(styles, ADW_COLOR_SCHEME_DEFAULT);
}

}  // namespace row_lines_test
}  // namespace kestovar::testing
