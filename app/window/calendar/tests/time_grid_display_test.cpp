// The time grid and the event chips on a display (run under Xvfb by tests/ui/run-gtk.sh): a day
// column draws its edge line and today's current-time dot on its leading side, and a chip its
// dot, title and time from the leading side, in a left-to-right and in a right-to-left language.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/event_view.hpp"
#include "app/window/calendar/tests/calendar_display_support.hpp"
#include "app/window/calendar/time_grid.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace time_grid_test {

using display::spinIdle;
using display::spinUntil;

// The pixels `widget` draws (bytes B, G, R, A, premultiplied), as its window's renderer draws them.
struct Pixels {
  int width = 0, height = 0;
  std::vector<guchar> bytes;
  const guchar* at(int x, int y) const { return &bytes[(static_cast<std::size_t>(y) * width + x) * 4]; }
  bool red(int x, int y) const {
    const guchar* p = at(x, y);
    return p[2] > 200 && p[1] < 120 && p[0] < 120 && p[3] > 200;
  }
  bool green(int x, int y) const {
    const guchar* p = at(x, y);
    return p[1] > 120 && p[2] < 90 && p[0] < 90 && p[3] > 200;
  }
  bool same(int x1, int y1, int x2, int y2) const { return std::equal(at(x1, y1), at(x1, y1) + 4, at(x2, y2)); }
  // Whether anything but the dot's colour is drawn in the columns [from, to) of row y.
  bool inked(int from, int to, int y) const {
    for (int x = from; x < to; ++x)
      if (at(x, y)[3] > 60 && !green(x, y)) return true;
    return false;
  }
};

Pixels pixelsOf(Gtk::Widget& widget) {
  Pixels out;
  out.width = widget.get_width();
  out.height = widget.get_height();
  out.bytes.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), out.width, out.height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node) {
    const graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(out.width), static_cast<float>(out.height));
    GdkTexture* texture =
        gsk_renderer_render_texture(gtk_native_get_renderer(gtk_widget_get_native(widget.gobj())), node, &viewport);
    gdk_texture_download(texture, out.bytes.data(), static_cast<gsize>(out.width) * 4);
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return out;
}

// The (first) day column of a grid, once it has one.
Gtk::Widget* dayColumnOf(Gtk::Widget& grid) {
  for (auto* widget : display::widgetsOf<Gtk::Widget>(grid))
    if (std::string(G_OBJECT_TYPE_NAME(widget->gobj())).find("PelwynDayColumn") != std::string::npos) return widget;
  return nullptr;
}

// Today's time grid alone in a window of its own; `open` shows it with the events given and
// answers whether its day column (`column`) was laid out.
struct OneDayGrid {
  std::shared_ptr<AppModel> model = displayModel();
  std::shared_ptr<CalendarModel> calendar = CalendarModel::attach(model, {});
  quenvale::Calendar cal = calendar->services().userCalendar;
  quenvale::Instant today = cal.startOfDay(quenvale::Instant(model->clock().now()));
  std::unique_ptr<CalendarContext> context;
  Gtk::Window* window = nullptr;
  TimeGrid* grid = nullptr;
  Gtk::Widget* column = nullptr;

  quenvale::CalendarStore::Event eventAt(const std::string& id, int hour) const {
    quenvale::CalendarStore::Event event;
    event.id = id;
    event.title = id;
    event.start = *cal.settingTime(today, hour, 0, 0);
    event.end = *cal.settingTime(today, hour + 1, 0, 0);
    return event;
  }

  bool open(std::vector<quenvale::CalendarStore::Event> events) {
    calendar->visibleEvents = std::move(events);
    context = std::make_unique<CalendarContext>(model);
    window = new Gtk::Window();
    window->set_default_size(500, 600);
    grid = Gtk::make_managed<TimeGrid>(*context);
    window->set_child(*grid);
    grid->setDays({today});
    window->present();
    return spinUntil([&] {
      column = dayColumnOf(*grid);
      return column && column->get_width() > 0;
    });
  }

  ~OneDayGrid() {
    delete window;
    spinIdle();
    calendar.reset();
    model->calendarModel = nullptr;
  }
};

TEST(TimeGrid, EdgesDotsAndChipsFollowTheTextDirection) {
  auto model = displayModel();
  auto calendar = CalendarModel::attach(model, {});
  const auto cal = calendar->services().userCalendar;
  const quenvale::Instant today = cal.startOfDay(quenvale::Instant(model->clock().now()));
  for (const auto direction : {Gtk::TextDirection::LTR, Gtk::TextDirection::RTL}) {
    const bool rtl = direction == Gtk::TextDirection::RTL;
    const char* const dir = rtl ? "right to left" : "left to right";
    Gtk::Widget::set_default_direction(direction);
    auto context = std::make_unique<CalendarContext>(model);
    auto* window = new Gtk::Window();
    window->set_default_size(500, 600);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto* chip = Gtk::make_managed<EventView>(*context, EventView::Shape::chip);
    quenvale::CalendarStore::Event event;
    event.title = std::string("Standup");
    event.colorHex = std::string("#00C000");
    event.start = *cal.settingTime(today, 9, 0, 0);
    event.end = *cal.settingTime(today, 9, 30, 0);
    chip->setEvent(event);
    chip->set_size_request(300, 22);
    chip->set_halign(Gtk::Align::START);
    box->append(*chip);
    auto* grid = Gtk::make_managed<TimeGrid>(*context);
    grid->set_vexpand(true);
    box->append(*grid);
    window->set_child(*box);
    grid->setDays({today});
    grid->refresh();
    window->present();
    Gtk::Widget* column = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      column = dayColumnOf(*grid);
      return column && column->get_width() > 0 && chip->get_width() > 0;
    })) << dir;
    spinIdle();

    // The column: its edge line on the leading side, and today's dot on the same side of the line.
    const Pixels c = pixelsOf(*column);
    const int lead = rtl ? c.width - 1 : 0, trail = rtl ? 0 : c.width - 1, middle = c.width / 2;
    int line = -1;
    for (int y = 0; y < c.height && line < 0; ++y)
      if (c.red(middle, y)) line = y;
    ASSERT_GE(line, 0) << "today's current-time line, " << dir;
    const int dotRow = line + 2;
    EXPECT_TRUE(c.red(lead, dotRow)) << "the dot on the leading edge, " << dir;
    EXPECT_FALSE(c.red(trail, dotRow)) << dir;
    // Half an hour below the nearest hour line, away from the current-time line.
    const int plain = (line < 12 * 48 ? 18 : 4) * 48 + 24;
    EXPECT_FALSE(c.same(lead, plain, middle, plain)) << "the edge line on the leading side, " << dir;
    EXPECT_TRUE(c.same(trail, plain, middle, plain)) << "nothing on the trailing side, " << dir;

    // The chip: the dot at the leading end, the title beside it, the time at the trailing end.
    const Pixels p = pixelsOf(*chip);
    const int row = p.height / 2;
    std::vector<int> dot;
    for (int x = 0; x < p.width; ++x)
      if (p.green(x, row)) dot.push_back(x);
    ASSERT_FALSE(dot.empty()) << dir;
    for (int x : dot) EXPECT_TRUE(rtl ? x >= p.width - 12 : x < 12) << x << ", " << dir;
    bool title = false, time = false;
    for (int y = 0; y < p.height; ++y) {
      title = title || (rtl ? p.inked(p.width - 40, p.width - 14, y) : p.inked(14, 40, y));
      time = time || (rtl ? p.inked(2, 14, y) : p.inked(p.width - 14, p.width - 2, y));
    }
    EXPECT_TRUE(title) << "the title beside the dot, " << dir;
    EXPECT_TRUE(time) << "the time at the trailing end, " << dir;
    delete window;
    spinIdle();
  }
  Gtk::Widget::set_default_direction(Gtk::TextDirection::LTR);
  calendar.reset();
  model->calendarModel = nullptr;
}

// A new event's highlight lies under the day's events: the column draws its children first to
// last, so the range comes first, and blocks added while it is shown still come after it.
TEST(TimeGrid, NewEventRangeLiesUnderTheEvents) {
  OneDayGrid day;
  ASSERT_TRUE(day.open({day.eventAt("Standup", 9)}));
  auto& calendar = day.calendar;
  auto* grid = day.grid;
  auto* column = day.column;
  const quenvale::Instant today = day.today;
  auto eventAt = [&](const std::string& id, int hour) { return day.eventAt(id, hour); };
  auto layers = [&] {
    std::vector<std::string> names;
    for (Gtk::Widget* child = column->get_first_child(); child; child = child->get_next_sibling())
      if (child->get_visible()) names.push_back(dynamic_cast<EventView*>(child) ? "event" : G_OBJECT_TYPE_NAME(child->gobj()));
    return names;
  };
  // Held down, so that no popover opens.
  grid->setCreating(NewRange{today, 9 * 60, 10 * 60, true, true});
  spinIdle();
  const std::string range = "gtkmm__CustomObject_PelwynNewRange";
  EXPECT_EQ(layers(), (std::vector<std::string>{range, "event"}));
  calendar->visibleEvents =
      std::vector<quenvale::CalendarStore::Event>{eventAt("Standup", 9), eventAt("Review", 9), eventAt("Lunch", 12)};
  grid->refresh();
  spinIdle();
  EXPECT_EQ(layers(), (std::vector<std::string>{range, "event", "event", "event"}));
  grid->setCreating(std::nullopt);
}

// A column draws its blocks as they are now, however often it was drawn before: selecting,
// moving and unselecting an event each show in the next drawing of its column.
TEST(TimeGrid, ColumnDrawsWhatChangedInItsBlocks) {
  OneDayGrid day;
  auto eventAt = [&](int hour) {
    auto event = day.eventAt("Standup", hour);
    event.colorHex = std::string("#00C000");
    return event;
  };
  ASSERT_TRUE(day.open({eventAt(9)}));
  auto& calendar = day.calendar;
  auto* grid = day.grid;
  auto* column = day.column;
  spinIdle();
  // Low in the block at its trailing side, clear of its texts: filled opaque only when selected
  // (a tint otherwise).
  auto filled = [&](int hour) {
    const Pixels p = pixelsOf(*column);
    return p.at(p.width - 10, hour * 48 + 40)[3] > 200;
  };
  auto select = [&](const std::optional<quenvale::CalendarStore::Event>& event) {
    calendar->selectedEventKey =
        event ? std::optional<std::string>(AppModel::occurrenceKey(event->id, event->start)) : std::nullopt;
    grid->refresh();
    // The column's drawing as the window last drew it: a frame on.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(column->gobj());
    const gint64 from = gdk_frame_clock_get_frame_counter(clock);
    ASSERT_TRUE(spinUntil([&] { return gdk_frame_clock_get_frame_counter(clock) > from; }));
  };
  EXPECT_FALSE(filled(9));
  select(eventAt(9));
  EXPECT_TRUE(filled(9)) << "selected";
  calendar->visibleEvents = std::vector<quenvale::CalendarStore::Event>{eventAt(14)};
  select(eventAt(14));
  EXPECT_FALSE(filled(9)) << "moved away";
  EXPECT_TRUE(filled(14)) << "moved here";
  select(std::nullopt);
  EXPECT_FALSE(filled(14)) << "no longer selected";
}

}  // namespace time_grid_test
}  // namespace kestovar::testing
