// The month grid on a display (run under Xvfb by tests/ui/run-gtk.sh): its days run from the
// leading side, and each date stands at the trailing side of its cell, in a left-to-right and in
// a right-to-left language.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/month_grid.hpp"
#include "app/window/calendar/tests/calendar_display_support.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace month_grid_test {

using display::spinIdle;
using display::spinUntil;

std::vector<Gtk::Widget*> dayCells(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> cells;
  for (auto* widget : display::widgetsOf<Gtk::Widget>(root))
    if (std::string(G_OBJECT_TYPE_NAME(widget->gobj())).find("PelwynDayCell") != std::string::npos)
      cells.push_back(widget);
  return cells;
}

TEST(MonthGrid, DaysAndDatesFollowTheTextDirection) {
  auto model = displayModel();
  auto calendar = CalendarModel::attach(model, {});
  const auto cal = calendar->services().userCalendar;
  const quenvale::Instant first = cal.startOfDay(quenvale::Instant(model->clock().now()));
  calendar->visibleRange = DateInterval{first, *cal.addingDays(first, 42)};

  for (const auto direction : {Gtk::TextDirection::LTR, Gtk::TextDirection::RTL}) {
    const bool rtl = direction == Gtk::TextDirection::RTL;
    Gtk::Widget::set_default_direction(direction);
    auto context = std::make_unique<CalendarContext>(model);
    auto* window = new Gtk::Window();
    window->set_default_size(700, 600);
    auto* grid = Gtk::make_managed<MonthGrid>(*context);
    window->set_child(*grid);
    grid->refresh();
    window->present();
    ASSERT_TRUE(spinUntil([&] {
      const auto cells = dayCells(*grid);
      return cells.size() == 42 && cells.front()->get_width() > 0;
    })) << rtl;
    const auto cells = dayCells(*grid);
    // The first week's days, in order, from the leading side.
    for (std::size_t i = 0; i + 1 < 7; ++i) {
      double x = 0, y = 0, nextX = 0;
      ASSERT_TRUE(cells[i]->translate_coordinates(*grid, 0, 0, x, y));
      ASSERT_TRUE(cells[i + 1]->translate_coordinates(*grid, 0, 0, nextX, y));
      EXPECT_EQ(rtl, nextX < x) << "day " << i << (rtl ? " right to left" : " left to right");
    }
    // The date at the trailing side of its cell.
    auto* cell = cells.front();
    Gtk::Widget* date = nullptr;
    for (auto* child = cell->get_first_child(); child && !date; child = child->get_next_sibling())
      if (child->has_css_class("calendar-day-number")) date = child;
    ASSERT_NE(date, nullptr);
    double dateX = 0, dateY = 0;
    ASSERT_TRUE(date->translate_coordinates(*cell, 0, 0, dateX, dateY));
    if (rtl)
      EXPECT_LT(dateX, cell->get_width() / 2.0);
    else
      EXPECT_GT(dateX, cell->get_width() / 2.0);
    delete window;
    spinIdle();
  }
  Gtk::Widget::set_default_direction(Gtk::TextDirection::LTR);
  calendar.reset();
  model->calendarModel = nullptr;
}

}  // namespace month_grid_test
}  // namespace kestovar::testing
