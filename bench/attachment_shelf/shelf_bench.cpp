// The attachment shelf and printing on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh).
//
//   shelf_bench [--rounds=10]
//
// A shelf of 100 attachments is shown in a window, timed from the call that shows it to the
// window's next frame painted (goal: under 50 ms), and on until every one of its tiles is built
// and painted (the shelf builds the tiles out of sight between frames), with the longest
// main-loop dispatch over that whole span (goal: none over 8 ms); each round shows another
// message's 100 attachments, so the tiles are built anew. Then a plain-text message of about 30 printed pages is
// printed to a PDF file through the print operation, timed from the call to the file written. The main thread's
// processor time is given beside the wall clock: on a shared machine the wall clock also holds
// the waits for a processor.

#include <adwaita.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window/attachment_shelf/attachment_shelf.hpp"
#include "app/window/message_window/message_printer.hpp"
#include "bench/model/bench_model.hpp"
#include "bench/timed_loop.hpp"
#include "core/store/app_database.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::bench::TimedLoop;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<quenvale::Attachment> hundred(int round) {
  static const char* kinds[][2] = {{"pdf", "application/pdf"},
                                   {"png", "image/png"},
                                   {"txt", "text/plain"},
                                   {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                                   {"zip", "application/zip"}};
  std::vector<quenvale::Attachment> out;
  for (int i = 0; i < 100; ++i) {
    quenvale::Attachment a;
    a.id = round * 1000 + i + 1;
    a.messageId = round + 1;
    const auto& kind = kinds[i % 5];
    a.filename = "Quarterly figures, part " + std::to_string(i + 1) + "." + kind[0];
    a.mimeType = kind[1];
    a.size = 1000 + i * 7919;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  gtk_init();
  Gtk::init_gtkmm_internals();
  adw_init();
  // The model's own work runs on its private context, dispatched between rounds.
  benchmodel::BenchModel held(quenvale::AppDatabase::inMemory(), 2);
  TimedLoop loop(g_main_context_default());

  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 900, 700);
  auto* shelf = Gtk::make_managed<kestovar::shelf::AttachmentShelf>(held.model);
  gtk_window_set_child(window, GTK_WIDGET(shelf->gobj()));
  gtk_window_present(window);
  int paints = 0;
  GdkFrameClock* clock = nullptr;
  loop.runUntil([&] { return (clock = gtk_widget_get_frame_clock(GTK_WIDGET(window))) != nullptr; },
                std::chrono::seconds(10));
  g_signal_connect(clock, "after-paint",
                   G_CALLBACK(+[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }), &paints);
  loop.runUntil([&] { return paints > 0; }, std::chrono::seconds(10));

  std::vector<double> shown, shownCpu, complete, longest, longestCpu;
  auto tiles = [&] {
    int count = 0;
    for (auto* child = gtk_widget_get_first_child(GTK_WIDGET(shelf->gobj())); child;) {
      // Depth first over the shelf's widgets, counting the grid's tiles.
      if (GTK_IS_FLOW_BOX_CHILD(child)) ++count;
      if (auto* first = gtk_widget_get_first_child(child)) {
        child = first;
        continue;
      }
      while (child && !gtk_widget_get_next_sibling(child)) {
        child = gtk_widget_get_parent(child);
        if (child == GTK_WIDGET(shelf->gobj())) child = nullptr;
      }
      if (child) child = gtk_widget_get_next_sibling(child);
    }
    return count;
  };
  for (int round = 0; round <= rounds; ++round) {
    const auto attachments = hundred(round);
    while (g_main_context_iteration(held.glib(), FALSE)) {
    }
    loop.reset();
    const int before = paints;
    const auto start = Steady::now();
    const double startCpu = cpuMs();
    shelf->show(attachments);
    loop.runUntil([&] { return paints > before; }, std::chrono::seconds(10));
    if (round == 0) continue;  // the first round loads the icon theme
    shown.push_back(ms(Steady::now() - start));
    shownCpu.push_back(cpuMs() - startCpu);
    loop.runUntil([&] { return tiles() >= 100; }, std::chrono::seconds(10));
    const int painted = paints;
    loop.runUntil([&] { return paints > painted; }, std::chrono::seconds(10));
    complete.push_back(ms(Steady::now() - start));
    longest.push_back(ms(loop.longest()));
    longestCpu.push_back(ms(loop.longestCpu()));
  }
  std::printf(
      "shelf of 100 attachments drawn: median %.1f ms (%.1f ms CPU), slowest %.1f ms; all 100 tiles built and painted: "
      "median %.1f ms; longest dispatch until then median %.1f ms (%.1f ms CPU), slowest %.1f ms (%d rounds)\n",
      median(shown), median(shownCpu), *std::max_element(shown.begin(), shown.end()), median(complete), median(longest),
      median(longestCpu), *std::max_element(longest.begin(), longest.end()), rounds);

  quenvale::Message letter;
  letter.id = 1;
  letter.subject = "A long letter";
  letter.fromAddress = "mert@example.test";
  letter.isBodyLoaded = true;
  std::string text;
  for (int i = 1; i <= 1500; ++i)
    text += "Line " + std::to_string(i) + " of the long letter, with enough words to fill a printed line.\n";
  letter.bodyText = text;
  const auto pdf = std::filesystem::temp_directory_path() / "shelf-bench-print.pdf";
  std::vector<double> printed, printedCpu;
  for (int round = 0; round < std::max(3, rounds / 3); ++round) {
    const auto start = Steady::now();
    const double startCpu = cpuMs();
    kestovar::message_window::MessagePrinter::exportText(letter, pdf.string());
    printed.push_back(ms(Steady::now() - start));
    printedCpu.push_back(cpuMs() - startCpu);
  }
  std::printf(
      "a plain-text message of about 30 pages printed to PDF (%ju bytes): median %.0f ms (%.0f ms CPU), slowest %.0f "
      "ms\n",
      static_cast<std::uintmax_t>(std::filesystem::file_size(pdf)), median(printed), median(printedCpu),
      *std::max_element(printed.begin(), printed.end()));
  std::filesystem::remove(pdf);
  gtk_window_destroy(window);
  return 0;
}
