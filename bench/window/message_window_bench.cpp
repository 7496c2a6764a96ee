// A message opened in a window of its own, on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh).
//
//   message_window_bench [--rounds=10]
//
// A fresh store (the demo mail, a folder of its own under the temporary folder, removed at the
// end) gets messages of its own: newsletters of about 20 KB of HTML and plain-text letters of
// about 8 KB. The program starts the state object, the main window and the menus the way the
// application does, without network services, and runs the GLib main loop by hand. Each round
// opens one message in a new window and times it from the call that opens the window to the
// window's first frame painted after the body is there: for HTML, after the web view finished
// loading the message's page; for plain text, after the text is in its view. The main thread's
// processor time over the same span is given beside the wall clock (on a shared machine the wall
// clock also holds the waits for a processor), with the longest dispatch. The window is closed
// before the next round. The first round of each kind is the first open after the start (3 s
// after the main window is up): the main window makes a page ahead once it has drawn its first
// list, so the first HTML open finds one too (said when it did not: then it started the web
// process itself, a cold open). Each later HTML round opens with the page the window before made
// ahead once its own body was in; the round waits (at most 5 s, said when it did not come) for
// that page before it opens. The median, 90th percentile and slowest are of the later rounds,
// beside the goal; the plain-text letters are the control, a window without a web page.
// The memory of the process and its web processes is given after the start and, at the end,
// with the page made ahead and after it was dropped (what keeping one costs).

#include <adwaita.h>
#include <gtkmm.h>
#include <webkit/webkit.h>
#include <asio/thread_pool.hpp>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/factory.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/main_window/main_window.hpp"
#include "app/window/main_window/window_operations.hpp"
#include "app/window/message_window/message_window.hpp"
#include "app/window/reader/spare_message_page.hpp"
#include "app/window/shell/mail_commands.hpp"
#include "app/window/shell/store_seeders.hpp"
#include "bench/timed_loop.hpp"
#include "bench/window/frame_meter.hpp"
#include "bench/window/process_memory.hpp"
#include "core/store/app_database.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::bench::ms;
using kestovar::bench::percentile;

// The goal for an HTML message opened in its own window, to the body drawn.
constexpr double goalMs = 120;
using kestovar::bench::TimedLoop;

Steady::duration threadCpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string newsletter(int n) {
  std::string html = "<!doctype html><html><head><style>td{padding:8px;font:14px sans-serif}</style></head><body>";
  html += "<h1>Weekly notes " + std::to_string(n) + "</h1><table>";
  while (html.size() < 20000)
    html +=
        "<tr><td><b>Item</b></td><td>A paragraph of the newsletter with <a href=\"https://example.test/a\">a "
        "link</a>, some <i>emphasis</i> and enough words to wrap over a line or two in the window.</td></tr>";
  return html + "</table></body></html>";
}

std::string letter(int n) {
  std::string text = "Dear Elif,\n\nLetter " + std::to_string(n) + ".\n\n";
  while (text.size() < 8000)
    text += "A line of the letter, with enough words to fill most of a line in the window, and one more.\n";
  return text + "\nYours, Mert\n";
}

/// The first web view at or below `widget`.
WebKitWebView* webViewIn(GtkWidget* widget) {
  if (!widget) return nullptr;
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (auto* found = webViewIn(child)) return found;
  return nullptr;
}

/// Whether a text view at or below `widget` holds text.
bool textShown(GtkWidget* widget) {
  if (!widget) return false;
  if (GTK_IS_TEXT_VIEW(widget) && gtk_widget_get_mapped(widget) &&
      gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget))) > 100)
    return true;
  for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (textShown(child)) return true;
  return false;
}

struct Figures {
  std::vector<double> wall, cpu, longest;
  double first = 0, firstCpu = 0;
  /// The first round found a page made ahead.
  bool firstWarm = false;
  /// Warm rounds that found no page made ahead.
  int withoutSpare = 0;
  /// `warm`: the later rounds start from a page made ahead (the HTML rounds).
  void print(const char* what, bool warm, const char* goal) const {
    if (wall.empty()) {
      std::printf("%s: no round finished\n", what);
      return;
    }
    const std::string missed =
        withoutSpare ? ", " + std::to_string(withoutSpare) + " without a page made ahead" : std::string();
    std::printf(
        "%s:\n  first %.0f ms (%.0f ms CPU%s)\n  %s median %.1f ms, p90 %.1f ms, slowest %.1f ms; CPU median %.1f ms, "
        "p90 "
        "%.1f ms; longest dispatch median %.1f ms, slowest %.1f ms (%zu rounds%s)%s\n",
        what, first, firstCpu,
        !warm       ? ""
        : firstWarm ? ", a page made ahead at the start"
                    : ", cold: no page made ahead",
        warm ? "warm" : "later", percentile(wall, 0.5), percentile(wall, 0.9),
        *std::max_element(wall.begin(), wall.end()), percentile(cpu, 0.5), percentile(cpu, 0.9),
        percentile(longest, 0.5), *std::max_element(longest.begin(), longest.end()), wall.size(), missed.c_str(), goal);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));

  // MARK: The store

  char folder[] = "/tmp/message-window-bench.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::filesystem::path data(folder);
  std::vector<std::int64_t> html, plain;
  {
    auto db = quenvale::AppDatabase::openShared(data);
    const auto now = std::chrono::system_clock::now();
    if (db->accounts().empty()) kestovar::windowStoreSeeders().sample(*db, now);
    const auto account = db->accounts().front();
    std::optional<std::int64_t> inbox;
    for (const auto& mailbox : db->mailboxes())
      if (mailbox.accountId == account.id && mailbox.role == quenvale::MailboxRole::inbox) inbox = mailbox.id;
    if (!inbox) return 1;
    for (int i = 0; i <= rounds; ++i) {
      for (bool isHTML : {true, false}) {
        auto message = quenvale::Message::make(
            std::nullopt, *account.id, "<bench-" + std::to_string(i) + (isHTML ? "h" : "p") + "@bench.test>",
            (isHTML ? "Weekly notes " : "A letter ") + std::to_string(i),
            quenvale::EmailAddress(std::string("Mert Kaya"), "mert@bench.test"),
            {quenvale::EmailAddress(std::string("Elif Yıldırım"), "elif@bench.test")}, {},
            now - std::chrono::minutes(i), isHTML ? std::nullopt : std::optional<std::string>(letter(i)), 20000, false,
            false);
        if (isHTML) message.bodyHTML = newsletter(i);
        message.isBodyLoaded = true;
        auto saved = db->insert(std::move(message), *inbox, 100000 + 2 * i + (isHTML ? 0 : 1), true, false, {});
        (isHTML ? html : plain).push_back(*saved.id);
      }
    }
  }

  // MARK: The start, as the application makes it

  GMainContext* glib = g_main_context_default();
  TimedLoop loop(glib);
  auto app =
      Gtk::Application::create("com.brennacott.kestovar.messagewindowbench", Gio::Application::Flags::NON_UNIQUE);
  std::unique_ptr<kestovar::MainContext> main;
  std::unique_ptr<asio::thread_pool> background;
  std::shared_ptr<kestovar::AppModel> model;
  std::unique_ptr<kestovar::MainWindow> window;
  std::unique_ptr<kestovar::MailCommands> commands;
  kestovar::WindowOperations operations;
  app->signal_startup().connect([&] {
    adw_init();
    main = std::make_unique<kestovar::MainContext>(glib);
    background = std::make_unique<asio::thread_pool>(2);
    kestovar::AppModel::Environment environment;
    environment.main = main.get();
    environment.clock = std::make_shared<kestovar::SystemClock>(*main);
    environment.settings = kestovar::Settings::inMemory();
    environment.background = background->get_executor();
    kestovar::StoreOpeners openers;
    openers.disk = [data] { return quenvale::AppDatabase::openShared(data); };
    model = kestovar::makeAppModel(kestovar::LaunchOptions{}, std::move(environment), kestovar::windowStoreSeeders(),
                                   openers);
    model->initialise(kestovar::LaunchServices{});
    auto parent = [&]() -> Gtk::Window* { return window ? &window->window() : nullptr; };
    operations = kestovar::makeWindowOperations(model, *main, parent);
  });
  app->signal_activate().connect([&] {
    window = std::make_unique<kestovar::MainWindow>(app, model, operations);
    commands = std::make_unique<kestovar::MailCommands>(app, model, [&]() -> kestovar::MainWindow& { return *window; });
    commands->attach(*window);
    window->present();
  });
  app->hold();
  if (!app->register_application()) {
    std::fprintf(stderr, "message_window_bench: the application could not register\n");
    return 1;
  }
  app->activate();
  loop.runUntil([] { return false; }, std::chrono::seconds(3));
  const auto printMemory = [](const char* when) {
    const auto tree = kestovar::bench::processTreeMemory();
    const auto sum = kestovar::bench::total(tree);
    std::printf("memory %s: this process and its %zu: RSS %.0f MB, PSS %.0f MB\n", when, tree.size() - 1, sum.rssMB,
                sum.pssMB);
  };
  printMemory(kestovar::reader::spareMessagePageReady() ? "after the start, a page made ahead"
                                                        : "after the start, no page made ahead");

  // MARK: Opening message windows

  auto open = [&](std::int64_t id, bool isHTML, Figures& figures, bool first) {
    loop.reset();
    bool loaded = false, drawn = false;
    std::optional<Steady::time_point> drawnAt;
    const auto start = Steady::now();
    const auto startCpu = threadCpu();
    Gtk::Window* opened = kestovar::openMessageWindowFor(app, model, *commands, id, {});
    GtkWidget* root = GTK_WIDGET(opened->gobj());
    gulong paintHandler = 0;
    GdkFrameClock* clock = nullptr;
    WebKitWebView* view = nullptr;
    gulong loadHandler = 0;
    struct State {
      bool* loaded;
      bool* drawn;
      bool isHTML;
      GtkWidget* root;
      std::optional<Steady::time_point>* drawnAt;
    } state{&loaded, &drawn, isHTML, root, &drawnAt};
    const auto watchLoad = [&] {
      if (isHTML && !view && (view = webViewIn(root)))
        loadHandler = g_signal_connect(view, "load-changed",
                                       G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                                         auto* s = static_cast<State*>(data);
                                         if (event != WEBKIT_LOAD_FINISHED || !webkit_web_view_get_uri(v)) return;
                                         *s->loaded = true;
                                         // A frame to show it.
                                         gtk_widget_queue_draw(s->root);
                                       }),
                                       &state);
    };
    // Watched from the start: a page made ahead may finish its message within the first round.
    watchLoad();
    const auto limit = Steady::now() + std::chrono::seconds(60);
    while (!drawn && Steady::now() < limit) {
      loop.round(std::chrono::milliseconds(20));
      if (!clock && (clock = gtk_widget_get_frame_clock(root)))
        paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                          auto* s = static_cast<State*>(data);
                                          const bool there = s->isHTML ? *s->loaded : textShown(s->root);
                                          if (there && !*s->drawn) {
                                            *s->drawn = true;
                                            *s->drawnAt = Steady::now();
                                          }
                                        }),
                                        &state);
      watchLoad();
    }
    const auto cpu = threadCpu() - startCpu;
    if (clock && paintHandler) g_signal_handler_disconnect(clock, paintHandler);
    if (view && loadHandler) g_signal_handler_disconnect(view, loadHandler);
    if (drawnAt) {
      if (first) {
        figures.first = ms(*drawnAt - start);
        figures.firstCpu = ms(cpu);
      } else {
        figures.wall.push_back(ms(*drawnAt - start));
        figures.cpu.push_back(ms(cpu));
        figures.longest.push_back(ms(loop.longest()));
      }
    } else {
      std::printf("  message %lld: its body was not drawn within 60 s\n", static_cast<long long>(id));
    }
    opened->close();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
  };

  Figures htmlFigures, plainFigures;
  htmlFigures.firstWarm = kestovar::reader::spareMessagePageReady();
  for (int i = 0; i <= rounds; ++i) {
    if (i > 0) {
      loop.runUntil([] { return kestovar::reader::spareMessagePageReady(); }, std::chrono::seconds(5));
      if (!kestovar::reader::spareMessagePageReady()) ++htmlFigures.withoutSpare;
    }
    open(html[static_cast<std::size_t>(i)], true, htmlFigures, i == 0);
    open(plain[static_cast<std::size_t>(i)], false, plainFigures, i == 0);
  }
  char goal[64];
  std::snprintf(goal, sizeof goal, "; goal %.0f ms", goalMs);
  htmlFigures.print("message window with a 20 KB HTML newsletter, open to body drawn", true, goal);
  plainFigures.print("message window with an 8 KB plain-text letter (the control), open to body drawn", false, "");

  // What the page kept ahead costs: the memory with it, and once it is dropped and its web
  // process has left.
  loop.runUntil([] { return kestovar::reader::spareMessagePageReady(); }, std::chrono::seconds(5));
  // The last window's web process gone first.
  loop.runUntil([] { return false; }, std::chrono::seconds(1));
  if (kestovar::reader::spareMessagePageReady()) {
    const auto with = kestovar::bench::processTreeMemory();
    kestovar::reader::dropSpareMessagePage();
    loop.runUntil([&] { return kestovar::bench::processTreeMemory().size() < with.size(); }, std::chrono::seconds(5));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    kestovar::bench::printDropped("a message page made ahead", with, kestovar::bench::processTreeMemory());
  }

  std::fflush(stdout);
  std::error_code error;
  std::filesystem::remove_all(data, error);
  // The figures are out; what the windows and services still hold is the system's to free.
  std::_Exit(0);
}
