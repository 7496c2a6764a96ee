// The assistant panel's streamed answer on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh):
// a model server on loopback writes an answer of N tokens at R pieces a second into the panel of a
// real window; measured are the frames (work and interval, p50/p99), the longest dispatch of the
// main loop (with --list-over, each over 8 ms with the times the window computed its size in it),
// the times the window computed its size (each asks the X server for the work area), the
// frames in which the end of the answer is out of view, and the main thread's busy
// time for answers of several lengths (linear when the busy time per token stays flat).
//   ai_panel_bench [--tokens=10000] [--rate=100] [--scaling-rate=2000] [--list-over]

#include <adwaita.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/model/app_model.hpp"
#include "app/model/assistant/panel_chat.hpp"
#include "app/window/ai_panel/ai_panel.hpp"
#include "bench/timed_loop.hpp"
#include "bench/window/frame_meter.hpp"
#include "core/ai/tests/provider_server.hpp"

using namespace kestovar;
using namespace kestovar::bench;
namespace wire = quenvale::testing;

namespace {

/// The answer: `tokens` pieces of about four characters, some words strong, a line break now and then.
std::vector<std::string> answerPieces(int tokens) {
  std::vector<std::string> pieces;
  for (int i = 0; i < tokens; ++i) {
    std::string piece = i % 37 == 5 ? " **word**" : " word";
    if (i % 60 == 59) piece += "\n";
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

/// Writes one piece at a time, `rate` a second, in the Messages format.
wire::Script paced(std::vector<std::string> pieces, int rate) {
  return [pieces, rate](const wire::Exchange&, wire::Connection& connection) {
    if (!connection.head(200)) return;
    connection.send(wire::anthropic::messageStart() + wire::anthropic::textStart(0));
    const auto interval = std::chrono::microseconds(1'000'000 / rate);
    auto due = std::chrono::steady_clock::now();
    for (const auto& piece : pieces) {
      due += interval;
      std::this_thread::sleep_until(due);
      if (!connection.send(wire::anthropic::textDelta(0, piece))) return;
    }
    connection.send(wire::anthropic::blockStop(0) + wire::anthropic::messageDelta("end_turn") +
                    wire::anthropic::messageStop());
  };
}

struct Run {
  double busyMs = 0;
  double longestMs = 0;
  double p50Ms = 0;
  double p90Ms = 0;
  double p99Ms = 0;
  double longestCpuMs = 0;
  std::size_t over = 0;
  long dispatches = 0;
  std::size_t characters = 0;
  long framesEndHidden = 0;
  long longestEndHidden = 0;
  bool endShownAtLast = false;
  /// The times the window computed its size: each asks the X server for the monitor's work area.
  long windowSizings = 0;
  /// When it did.
  std::vector<TimedLoop::Steady::time_point> sizedAt;
};

/// Whether the end of the answer is in view: its last line inside the text view's allocation
/// and inside the chat's visible area.
bool answerEndShown(Gtk::Widget& root) {
  std::vector<Gtk::TextView*> views;
  collectWidgets(&root, views);
  Gtk::TextView* answer = nullptr;
  for (auto* view : views)
    if (view->has_css_class("ai-answer")) answer = view;
  auto* scroller = answer ? answer->get_ancestor(GTK_TYPE_SCROLLED_WINDOW) : nullptr;
  if (!answer || !scroller) return true;
  Gdk::Rectangle at;
  answer->get_iter_location(answer->get_buffer()->end(), at);
  int x = 0, y = 0;
  answer->buffer_to_window_coords(Gtk::TextWindowType::WIDGET, at.get_x(), at.get_y() + at.get_height(), x, y);
  if (y > answer->get_height() + 1) return false;
  double sx = 0, sy = 0;
  if (!answer->translate_coordinates(*scroller, x, y, sx, sy)) return false;
  return sy <= scroller->get_height() + 1;
}

bool listOver = false;

Run stream(int tokens, int rate, FrameMeter* meter, bool print) {
  GMainContext* glib = g_main_context_default();
  static MainContext main(glib);
  asio::io_context network;
  auto guard = asio::make_work_guard(network);
  std::thread thread([&] { network.run(); });

  auto server = std::make_unique<wire::ProviderServer>(std::vector<wire::Script>{paced(answerPieces(tokens), rate)});
  AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<SystemClock>(main);
  env.settings = Settings::inMemory();
  env.settings->set("aiPanelTools", false);
  env.settings->set("aiSendConsent.Claude", true);
  auto model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
  auto session = std::make_shared<quenvale::AISession>();
  session->endpoints = {server->baseURL(), server->baseURL()};
  ChatPanelServices services;
  services.resolveEngine = [] { return PanelEngine{quenvale::AIEngine::claude("k", "bench"), {}}; };
  services.session = session;
  services.chatExecutor = network.get_executor();
  auto chats = ChatPanel::install(*model, services);

  auto* window = new Gtk::Window();
  window->set_default_size(420, 800);
  AIPanelView::Hooks hooks;
  auto* panel = Gtk::make_managed<AIPanelView>(model, hooks);
  window->set_child(*panel);
  window->present();
  TimedLoop loop(glib);
  loop.keepDurations = true;
  loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
  long hiddenRun = 0;
  Run run;
  if (meter) {
    meter->connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj())));
    meter->start();
    meter->painted = [&] {
      if (!meter->recording) return;
      if (answerEndShown(*window)) {
        hiddenRun = 0;
        return;
      }
      ++run.framesEndHidden;
      run.longestEndHidden = std::max(run.longestEndHidden, ++hiddenRun);
    };
  }
  const auto sizing = g_signal_connect(window->get_surface()->gobj(), "compute-size",
                                       G_CALLBACK(+[](GdkToplevel*, GdkToplevelSize*, gpointer data) {
                                         auto* sized = static_cast<Run*>(data);
                                         ++sized->windowSizings;
                                         sized->sizedAt.push_back(TimedLoop::Steady::now());
                                       }),
                                       &run);
  loop.reset();
  const auto began = TimedLoop::Steady::now();
  chats->send("Write a long answer", std::nullopt);
  loop.runUntil([&] { return !chats->isBusy(nullptr); }, std::chrono::minutes(10));
  loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
  run.endShownAtLast = answerEndShown(*window);
  g_signal_handler_disconnect(window->get_surface()->gobj(), sizing);
  run.busyMs = ms(loop.busy());
  run.longestMs = ms(loop.longest());
  run.dispatches = loop.dispatches();
  std::vector<double> took;
  for (const auto d : loop.durations()) took.push_back(ms(d));
  run.p50Ms = percentile(took, 0.5);
  run.p90Ms = percentile(took, 0.9);
  run.p99Ms = percentile(took, 0.99);
  run.over = static_cast<std::size_t>(std::count_if(took.begin(), took.end(), [](double t) { return t > 8; }));
  run.longestCpuMs = ms(loop.longestCpu());
  run.characters = chats->turns(nullptr).back().text.size();
  if (meter) {
    meter->recording = false;
    meter->painted = nullptr;
  }
  if (print) {
    std::printf(
        "%d tokens at %d pieces/s: %zu characters, main thread busy %.1f ms (%.2f us a token), "
        "%ld dispatches (p50 %.3f ms, p90 %.3f ms, p99 %.2f ms), longest %.2f ms (%.2f ms on the processor), "
        "over 8 ms: %zu; the window sized %ld times\n",
        tokens, rate, run.characters, run.busyMs, 1000.0 * run.busyMs / tokens, run.dispatches, run.p50Ms, run.p90Ms,
        run.p99Ms, run.longestMs, run.longestCpuMs, run.over, run.windowSizings);
  }
  if (print && meter)
    std::printf("  frames with the answer's end out of view: %ld (longest run %ld), shown at the end: %s\n",
                run.framesEndHidden, run.longestEndHidden, run.endShownAtLast ? "yes" : "NO");
  if (print && listOver)
    std::printf("  began at %.3f ms of the monotonic clock (perf record -k CLOCK_MONOTONIC)\n",
                std::chrono::duration<double, std::milli>(began.time_since_epoch()).count());
  if (print && listOver)
    for (const auto& over : loop.over()) {
      const auto sizings = std::count_if(run.sizedAt.begin(), run.sizedAt.end(),
                                         [&](auto at) { return at >= over.start && at <= over.start + over.took; });
      std::printf(
          "  over 8 ms at %.0f ms: %.2f ms (%.2f ms on the processor, %ld waits, %ld preempted, the window sized %ld "
          "times)\n",
          ms(over.start - began), ms(over.took), ms(over.cpu), over.waits, over.preempted, static_cast<long>(sizings));
    }
  window->destroy();
  loop.runUntil([] { return false; }, std::chrono::milliseconds(100));
  chats.reset();
  model.reset();
  loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
  guard.reset();
  thread.join();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int tokens = 10000, rate = 100, scalingRate = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--tokens=", 9) == 0) tokens = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--rate=", 7) == 0) rate = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--scaling-rate=", 15) == 0) scalingRate = std::atoi(argv[i] + 15);
    if (std::strcmp(argv[i], "--list-over") == 0) listOver = true;
  }
  gtk_init();
  Gtk::init_gtkmm_internals();
  adw_init();

  FrameMeter meter;
  const Run streamed = stream(tokens, rate, &meter, true);
  meter.print("frames while the answer streams (goal: p99 work < 16.7 ms)");
  std::printf("  frame work p99 %.2f ms\n", percentile(meter.work, 0.99));
  std::printf(
      "  goal: no dispatch over 8 ms; dispatches p50 %.3f ms, p99 %.2f ms, longest %.2f ms (%.2f ms on the "
      "processor), over 8 ms: %zu\n",
      streamed.p50Ms, streamed.p99Ms, streamed.longestMs, streamed.longestCpuMs, streamed.over);

  // Linear in the answer's length: the busy time per token of longer and longer answers.
  for (int n : {tokens / 4, tokens / 2, tokens, tokens * 2}) stream(n, scalingRate, nullptr, true);
  return 0;
}
