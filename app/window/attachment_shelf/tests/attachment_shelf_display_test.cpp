// The attachment shelf on a real display (run under Xvfb by tests/ui/run-gtk.sh): it fetches its
// files ahead only while it is on screen, stops when it leaves the screen and starts again when it
// comes back; the same files keep their fetch; its preview window goes when the shelf goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/window/attachment_shelf/attachment_shelf.hpp"
#include "app/window/attachment_shelf/tests/waiting_source.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace attachment_shelf_display_test {

namespace fs = std::filesystem;
using display::spinIdle;
using display::spinUntil;
using quenvale::Attachment;
using shelf::testing::WaitingSource;

Attachment file(std::int64_t id, const std::string& name) {
  Attachment a;
  a.id = id;
  a.messageId = 7;
  a.filename = name;
  a.mimeType = "text/plain";
  a.size = 1000 * id;
  return a;
}

struct ShelfOnScreen {
  ShelfOnScreen() {
    static MainContext main(g_main_context_default());
    AppModel::Environment env;
    env.main = &main;
    env.clock = std::make_shared<SystemClock>(main);
    env.settings = Settings::inMemory();
    model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
    folder = fs::temp_directory_path() / ("pelwyn-shelf-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    source = std::make_shared<WaitingSource>(folder);
    model->attachmentOps = AttachmentOps::make(model, source, nullptr, nullptr);
    window = new Gtk::Window();
    window->set_default_size(600, 400);
    holder = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    shelf = Gtk::make_managed<shelf::AttachmentShelf>(model);
    holder->append(*shelf);
    window->set_child(*holder);
    window->present();
    spinUntil([this] { return window->get_mapped(); });
  }
  ~ShelfOnScreen() {
    delete window;
    spinIdle();
    model->attachmentOps.reset();
    model.reset();
    std::error_code error;
    fs::remove_all(folder, error);
  }
  bool fetching(std::int64_t id) { return model->attachmentOps->attachmentProgress.peek().contains(id); }
  /// The windows on screen other than the shelf's own.
  std::size_t otherWindows() {
    std::size_t count = 0;
    for (auto* shown : Gtk::Window::list_toplevels())
      if (shown != window && shown->get_visible()) ++count;
    return count;
  }

  std::shared_ptr<AppModel> model;
  fs::path folder;
  std::shared_ptr<WaitingSource> source;
  Gtk::Window* window = nullptr;
  Gtk::Box* holder = nullptr;
  shelf::AttachmentShelf* shelf = nullptr;
};

TEST(AttachmentShelf, FetchesAheadOnlyWhileOnScreen) {
  ShelfOnScreen screen;
  auto& source = *screen.source;
  screen.shelf->show({file(1, "plan.txt")});
  ASSERT_TRUE(spinUntil([&] { return screen.fetching(1); }));

  // Off screen (a conversation shown in its place hides the box it is in): the fetch stops.
  screen.holder->set_visible(false);
  ASSERT_TRUE(spinUntil([&] { return source.cancelled[1] == 1; }));
  EXPECT_FALSE(screen.fetching(1));

  // Another message's files while off screen wait for the screen.
  screen.shelf->show({file(3, "budget.txt")});
  spinIdle();
  EXPECT_EQ(source.started[3], 0);
  screen.holder->set_visible(true);
  ASSERT_TRUE(spinUntil([&] { return screen.fetching(3); }));
  EXPECT_EQ(source.started[1], 1);

  // New records of the same files keep their fetch; other files replace it.
  auto renamed = file(3, "budget (final).txt");
  screen.shelf->show({renamed});
  spinIdle();
  EXPECT_EQ(source.started[3], 1);
  EXPECT_EQ(source.cancelled[3], 0);
  screen.shelf->show({file(4, "minutes.txt")});
  ASSERT_TRUE(spinUntil([&] { return screen.fetching(4) && source.cancelled[3] == 1; }));
}

TEST(AttachmentShelf, ItsPreviewGoesWhenTheShelfLeavesTheScreen) {
  ShelfOnScreen screen;
  screen.source->onDisk = {2};
  const auto notes = file(2, "notes.txt");
  screen.shelf->show({notes});
  screen.shelf->togglePreview({notes});
  ASSERT_TRUE(spinUntil([&] { return screen.otherWindows() == 1; }));
  screen.holder->set_visible(false);
  EXPECT_TRUE(spinUntil([&] { return screen.otherWindows() == 0; }));
  // Back on screen, it opens again when asked.
  screen.holder->set_visible(true);
  screen.shelf->togglePreview({notes});
  EXPECT_TRUE(spinUntil([&] { return screen.otherWindows() == 1; }));
}

}  // namespace attachment_shelf_display_test
}  // namespace kestovar::testing
