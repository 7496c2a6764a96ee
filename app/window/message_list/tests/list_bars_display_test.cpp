// The quick filter's bar on a real display (run under Xvfb by tests/ui/run-gtk.sh): its menu
// follows the filter's criteria, and only them.
#include <gtest/gtest.h>

#include "app/model/app_model.hpp"
#include "app/model/lists/list_filter.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/window/message_list/list_bars.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace {

using display::spinIdle;

class FilteredByBarTest : public ModelTest {};

Gtk::MenuButton* menuButtonIn(Gtk::Widget& bar) {
  for (auto* child = bar.get_first_child(); child; child = child->get_next_sibling())
    if (auto* button = dynamic_cast<Gtk::MenuButton*>(child)) return button;
  return nullptr;
}

// A menu made again is a new popover of a dozen widgets: the list's loading states, which the bar
// also shows, leave the menu as it is; a change of the criteria gives the menu and the button's
// name for them.
TEST_F(FilteredByBarTest, TheMenuIsMadeAgainForAChangeOfTheCriteriaAlone) {
  model();
  auto* window = new Gtk::Window();
  auto* bar = Gtk::make_managed<FilteredByBar>(model_);
  window->set_child(*bar);
  window->present();
  auto* button = menuButtonIn(*bar);
  ASSERT_NE(button, nullptr);
  auto shownMenu = [&] { return button->get_menu_model().get(); };
  // The model's tasks run on the fixture's context, the widgets (and their watches) on GTK's.
  auto settle = [&] {
    runUntilIdle();
    spinIdle();
  };
  settle();
  const auto* first = shownMenu();
  ASSERT_NE(first, nullptr);

  struct Step {
    const char* name;
    std::function<void()> change;
    bool menuMadeAgain;
  };
  const std::vector<Step> steps = {
      {"reading further", [&] { model_->readingMore = true; }, false},
      {"done reading", [&] { model_->readingMore = false; }, false},
      {"loading", [&] { model_->isLoadingList = true; }, false},
      {"the filter on while loading", [&] { model_->filterUnread = true; }, false},
      {"loaded", [&] { model_->isLoadingList = false; }, false},
      {"another criterion", [&] { model_->quickFilter->criteria = {ListFilterCriterion::flagged}; }, true},
      {"two criteria",
       [&] {
         model_->quickFilter->criteria = {ListFilterCriterion::flagged, ListFilterCriterion::vip};
       },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto* before = shownMenu();
    step.change();
    settle();
    EXPECT_EQ(shownMenu() != before, step.menuMadeAgain);
  }
  EXPECT_EQ(button->get_label().raw(), criteriaSummary({ListFilterCriterion::flagged, ListFilterCriterion::vip}));
  delete window;
}

}  // namespace
}  // namespace kestovar::testing
