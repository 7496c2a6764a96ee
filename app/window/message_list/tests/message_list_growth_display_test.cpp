// The message list's rows on a display: a new list's rows grow a few screens past the ones shown
// and stop there, and grow again as the list is scrolled toward their end.
#include <gtkmm.h>

#include <chrono>
#include <thread>

#include "app/model/tests/list_fixture.hpp"
#include "app/window/message_list/message_list_view.hpp"

namespace kestovar::testing {
namespace {

GtkListView* listViewIn(GtkWidget* widget) {
  if (GTK_IS_LIST_VIEW(widget)) return GTK_LIST_VIEW(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (auto* found = listViewIn(child)) return found;
  return nullptr;
}

struct MessageListGrowthTest : ListTest {
  /// Runs the model's loop and GTK's (its frames) until the rows announced stay the same for a while.
  std::size_t settleRows(GtkListView* list) {
    auto rows = [list] { return g_list_model_get_n_items(G_LIST_MODEL(gtk_list_view_get_model(list))); };
    guint last = rows();
    auto stableSince = std::chrono::steady_clock::now();
    const auto until = stableSince + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until &&
           std::chrono::steady_clock::now() - stableSince < std::chrono::milliseconds(400)) {
      runUntilIdle();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (rows() != last) {
        last = rows();
        stableSince = std::chrono::steady_clock::now();
      }
    }
    return last;
  }
};

TEST_F(MessageListGrowthTest, ANewListsRowsStopAFewScreensAheadAndGrowAsItIsScrolled) {
  addMany(inbox, 1, 600, true);
  AppModel& m = loaded();
  m.organizeByConversation = false;
  m.mailScope = quenvale::MailboxScope::mailbox(inbox);
  m.reloadList(false);
  runUntilIdle();
  ASSERT_EQ(m.listRowsShown.peek(), 200);

  auto* window = new Gtk::Window();
  window->set_default_size(600, 400);
  auto* view = Gtk::make_managed<MessageListView>(model_, MessageListHooks{});
  window->set_child(*view);
  window->present();
  GtkListView* list = listViewIn(GTK_WIDGET(view->gobj()));
  ASSERT_NE(list, nullptr);
  auto* scroller = gtk_widget_get_ancestor(GTK_WIDGET(list), GTK_TYPE_SCROLLED_WINDOW);
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  auto screensBelow = [adjustment] {
    const double page = gtk_adjustment_get_page_size(adjustment);
    return (gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_value(adjustment) - page) / page;
  };

  const std::size_t first = settleRows(list);
  EXPECT_LT(first, 200u) << "the rows stop short of the rows listed";
  EXPECT_GE(screensBelow(), 2.9) << first << " rows";

  // Scrolled to the end of the rows announced: they reach a few screens below it again.
  gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment));
  const std::size_t scrolled = settleRows(list);
  EXPECT_GT(scrolled, first);
  EXPECT_GE(screensBelow(), 2.9) << scrolled << " rows";

  // Kept at the end, the list reaches the rows listed and asks for more.
  for (int i = 0; i < 20 && m.listRowsShown.peek() == 200; ++i) {
    gtk_adjustment_set_value(adjustment,
                             gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment));
    settleRows(list);
  }
  EXPECT_GT(m.listRowsShown.peek(), 200);

  delete window;
  runUntilIdle();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
}  // namespace kestovar::testing
