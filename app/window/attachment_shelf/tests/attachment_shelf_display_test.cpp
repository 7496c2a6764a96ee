// The attachment shelf on a real display (run under Xvfb by tests/ui/run-gtk.sh): it fetches its
// files ahead only while it is on screen, stops when it leaves the screen and starts again when it
// comes back; the same files keep their fetch; its preview window goes when the shelf goes.
#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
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
#include "app/window/attachment_shelf/preview_window.hpp"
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

// Runs the main loop for `span` (what arrives meanwhile is handled); the span it took, in seconds.
double settle(std::chrono::steady_clock::duration span) {
  const auto start = std::chrono::steady_clock::now();
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!expired) g_main_context_iteration(nullptr, TRUE);
  (void)timer;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// The threads of this process, as the system counts them.
int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The processor time this process has used, in seconds.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A PDF whose pages take long to draw: each is covered with many small shapes.
void writeCostlyPDF(const fs::path& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 600, 800);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < 2; ++page) {
    for (int i = 0; i < 40000; ++i) {
      cairo_arc(cr, (i * 7 + page) % 600, (i * 13) % 800, 4, 0, 6.283);
      cairo_new_sub_path(cr);
    }
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST(AttachmentShelf, PreviewsThatCloseLetTheirDrawingGo) {
  ShelfOnScreen screen;
  const fs::path pdf = screen.folder / "costly.pdf";
  writeCostlyPDF(pdf);
  Attachment document = file(5, "costly.pdf");
  document.mimeType = "application/pdf";
  const int threadsBefore = threadCount();
  // Opened and closed one after another, each before its pages are drawn.
  for (int i = 0; i < 12; ++i) {
    auto* preview = new shelf::PreviewWindow(screen.window, {}, {});
    preview->show({{document, pdf}});
    spinIdle();
    preview->close();
    spinIdle();
    delete preview;
  }
  spinUntil([&] { return screen.otherWindows() == 0; });
  // What the closed previews had asked for is dropped: at most the page being drawn is ended (on
  // one core at most, where each kept drawing on one of its own), and their threads are gone.
  settle(std::chrono::milliseconds(300));
  const double start = processorSeconds();
  const double waited = settle(std::chrono::seconds(1));
  const double used = processorSeconds() - start;
  EXPECT_LT(used, 1.5 * waited) << "processor seconds in " << waited << " seconds with nothing shown";
  EXPECT_LE(threadCount(), threadsBefore + 2);
}

}  // namespace attachment_shelf_display_test
}  // namespace kestovar::testing
