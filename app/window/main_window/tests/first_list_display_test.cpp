// Work that waits for the start to be drawn (main_window/first_list.hpp), in a window on a real
// display: it runs once, after a frame painted with the first list read, never while frames are
// painted before any list is read or while one is on its way.
#include <gtest/gtest.h>

#include <memory>

#include "app/model/app_model.hpp"
#include "app/window/main_window/first_list.hpp"
#include "app/window/tests/display_support.hpp"
#include "core/store/app_database.hpp"

namespace kestovar::testing {
namespace first_list_display_test {

using display::spinUntil;

/// Paints a few frames of `window`, running the loop between them.
void paintFrames(Gtk::Window& window) {
  for (int frame = 0; frame < 4; ++frame) {
    window.queue_draw();
    bool done = false;
    g_timeout_add(
        40,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
}

TEST(FirstList, WorkWaitingForTheStartRunsOnceAfterAFrameWithTheFirstListRead) {
  static MainContext main(g_main_context_default());
  AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<SystemClock>(main);
  env.settings = Settings::inMemory();
  auto model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
  auto* window = new Gtk::Window();
  window->set_default_size(300, 200);
  window->present();
  ASSERT_TRUE(spinUntil([&] { return window->get_mapped(); }));
  int runs = 0;
  afterFirstListDrawn(*window, model, [&runs] { ++runs; });

  paintFrames(*window);
  EXPECT_EQ(runs, 0) << "ran before any list was read";
  model->reloadList(false);
  ASSERT_TRUE(spinUntil([&] { return model->shownContext && !model->isLoadingList.peek(); }));
  paintFrames(*window);
  EXPECT_EQ(runs, 1);
  paintFrames(*window);
  EXPECT_EQ(runs, 1) << "ran again";

  // Asked for while another list is on its way.
  int later = 0;
  model->isLoadingList = true;
  afterFirstListDrawn(*window, model, [&later] { ++later; });
  paintFrames(*window);
  EXPECT_EQ(later, 0) << "ran while a list was on its way";
  model->isLoadingList = false;
  paintFrames(*window);
  EXPECT_EQ(later, 1);

  delete window;
  display::spinIdle();
}

}  // namespace first_list_display_test
}  // namespace kestovar::testing
