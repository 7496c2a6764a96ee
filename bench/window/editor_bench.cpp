// The rich-text editor's figures, on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh
// or app/window/tests/web/run-web.sh):
//   - the clean-up of a 2 MB pasted HTML document (newsletter tables, styles, handlers, pictures);
//   - editor ready from window open: a window with the editor made and its document loaded, until
//     the page reported its content (the controller counts it loaded). As a compose window opens
//     it: the editor takes the page made ahead (its web process running, the editor's script and
//     an empty editor document in it; the next one made and waited for before each run), beside
//     the goal; and, for comparison, with a new page (a web process started) for each editor;
//   - what keeping the page made ahead costs: the memory of the process and its web processes
//     with it and once it is dropped;
//   - key to character drawn in a 5,000-word message: a character inserted through the engine's
//     editing command (as a key press inserts it) until the page's next animation frame after its
//     input event, reported back through our script world.
//
//   editor_bench [--runs=20] [--keys=300]

#include <adwaita.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/window/editor/compose_editor.hpp"
#include "app/window/editor/editor_documents.hpp"
#include "app/window/editor/html_clean.hpp"
#include "app/window/editor/spare_editor_page.hpp"
#include "bench/window/process_memory.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::editor::ComposeEditor;
using kestovar::editor::EditorController;

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

bool spin(const std::function<bool()>& done, double ms) {
  const auto start = Steady::now();
  guint tick = g_timeout_add_full(
      G_PRIORITY_LOW, 5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  while (!done() && msSince(start) < ms) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * values.size()));
  return values[at];
}

std::string newsletter(std::size_t bytes) {
  std::string html = "<html><head><style>td { padding: 4px } .x { color: #333 }</style></head><body>";
  int row = 0;
  while (html.size() < bytes) {
    html +=
        "<table width=\"600\" cellpadding=\"0\" style=\"border-collapse:collapse;background:#fff\"><tr>"
        "<td class=\"x\" style=\"font-family:Arial;font-size:14px\" onclick=\"track(" +
        std::to_string(row) + ")\"><a href=\"https://example.com/item/" + std::to_string(row) +
        "?utm_source=mail\">Item " + std::to_string(row) +
        "</a> <b>bold</b> <i>it</i> &amp; some ordinary text that a newsletter would carry in its cells.</td>"
        "<td><img src=\"https://cdn.example.com/p/" +
        std::to_string(row) +
        ".png\" width=\"80\" height=\"80\" alt=\"\"></td></tr></table><script>var a=" + std::to_string(row) +
        ";</script>\n";
    ++row;
  }
  return html + "</body></html>";
}

std::string words(int count) {
  static const char* vocabulary[] = {"the",    "meeting",  "tomorrow", "agenda",  "budget",  "report", "please",
                                     "review", "attached", "thanks",   "regards", "project", "update", "team"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += vocabulary[i % 14];
    text += (i % 12 == 11) ? ".\n" : " ";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20, keys = 300;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--keys=", 7) == 0) keys = std::atoi(argv[i] + 7);
  }
  // The clean-up, headless.
  {
    const std::string html = newsletter(2 << 20);
    std::vector<double> times;
    std::size_t kept = 0;
    for (int i = 0; i < 10; ++i) {
      const auto start = Steady::now();
      kept = kestovar::editor::cleanFragment(html).size();
      times.push_back(msSince(start));
    }
    std::printf("clean-up of %zu bytes of pasted HTML (kept %zu): p50 %.1f ms  max %.1f ms (goal < 100 ms)\n",
                html.size(), kept, percentile(times, 50), percentile(times, 100));
  }

  gtk_init();
  Gtk::init_gtkmm_internals();
  adw_init();
  const std::string quote = kestovar::editor::editorQuoteColor(kestovar::reader::ReadingAppearance{});

  // Editor ready from window open. `spare`: the editor takes the page made ahead, as a compose
  // window does; else it makes its own (the first such run starts the first web process: cold).
  const auto openEditor = [&](bool spare) -> double {
    if (spare) {
      kestovar::editor::prepareSpareEditorPage({});
      if (!spin([] { return kestovar::editor::spareEditorPageReady(); }, 30000)) return -1;
    }
    const auto start = Steady::now();
    auto* window = Gtk::make_managed<Gtk::Window>();
    window->set_default_size(900, 700);
    EditorController controller;
    auto editor = std::make_unique<ComposeEditor>(controller, spare ? kestovar::editor::takeEditorPage() : nullptr);
    window->set_child(editor->widget());
    window->present();
    kestovar::editor::ComposeDocument document;
    document.body = "Hello,\n\nthanks for the report.";
    document.signature = "<b>Ann</b>";
    editor->load(kestovar::editor::composeEditorDocument(document, quote));
    if (!spin([&] { return controller.isLoaded(); }, 30000)) return -1;
    const double ms = msSince(start);
    window->unset_child();
    editor.reset();
    window->destroy();
    spin([] { return false; }, 20);
    return ms;
  };
  std::vector<double> ready, fromSpare;
  for (int run = 0; run <= runs; ++run) {
    const double ms = openEditor(false);
    if (ms < 0) {
      std::printf("the editor never loaded\n");
      return 1;
    }
    if (run == 0)
      std::printf("editor ready from window open, cold (web process started): %.1f ms\n", ms);
    else
      ready.push_back(ms);
  }
  for (int run = 0; run < runs; ++run) {
    const double ms = openEditor(true);
    if (ms < 0) {
      std::printf("the editor on the page made ahead never loaded\n");
      return 1;
    }
    fromSpare.push_back(ms);
  }
  std::printf(
      "editor ready from window open, on the page made ahead as a compose window (%d runs): p50 %.1f ms  p99 %.1f ms "
      "(goal < 100 ms)\n",
      runs, percentile(fromSpare, 50), percentile(fromSpare, 99));
  std::printf("editor ready from window open, a new web process each (%d runs): p50 %.1f ms  p99 %.1f ms\n", runs,
              percentile(ready, 50), percentile(ready, 99));

  // What the page kept ahead costs.
  kestovar::editor::prepareSpareEditorPage({});
  if (spin([] { return kestovar::editor::spareEditorPageReady(); }, 30000)) {
    // The last editor's web process gone first.
    spin([] { return false; }, 1000);
    const auto with = kestovar::bench::processTreeMemory();
    kestovar::editor::dropSpareEditorPage();
    spin([&] { return kestovar::bench::processTreeMemory().size() < with.size(); }, 5000);
    spin([] { return false; }, 500);
    kestovar::bench::printDropped("an editor page made ahead", with, kestovar::bench::processTreeMemory());
  }

  // Key to character drawn in a 5,000-word message.
  {
    auto* window = Gtk::make_managed<Gtk::Window>();
    window->set_default_size(900, 700);
    EditorController controller;
    controller.setFocusesBody(true);
    ComposeEditor editor(controller);
    std::vector<double> drawn;
    Steady::time_point sent;
    bool waiting = false;
    editor.page().addScript(
        "document.addEventListener('input', () => requestAnimationFrame(() => "
        "window.webkit.messageHandlers.frame.postMessage(1)));");
    editor.page().onMessage("frame", [&](JSCValue*) {
      if (!waiting) return;
      drawn.push_back(msSince(sent));
      waiting = false;
    });
    window->set_child(editor.widget());
    window->present();
    kestovar::editor::ComposeDocument document;
    document.body = words(5000);
    editor.load(kestovar::editor::composeEditorDocument(document, quote));
    spin([&] { return controller.isLoaded(); }, 30000);
    editor.widget().grab_focus();
    spin([] { return false; }, 300);
    for (int i = 0; i < keys; ++i) {
      sent = Steady::now();
      waiting = true;
      webkit_web_view_execute_editing_command_with_argument(editor.page().view(), "InsertText", "x");
      spin([&] { return !waiting; }, 2000);
      spin([] { return false; }, 5);
    }
    std::printf(
        "key to character drawn, 5,000-word message (%zu keys): p50 %.1f ms  p99 %.1f ms  max %.1f ms "
        "(goal p99 < 16 ms)\n",
        drawn.size(), percentile(drawn, 50), percentile(drawn, 99), percentile(drawn, 100));
    window->unset_child();
  }
  return 0;
}
