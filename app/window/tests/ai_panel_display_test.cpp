// The assistant panel on a real display (run under Xvfb by tests/ui/run-gtk.sh): a long answer
// streamed from a model server on loopback grows its text view and keeps its end in view.
#include <gtest/gtest.h>

#include <gtkmm.h>

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/model/app_model.hpp"
#include "app/model/assistant/panel_chat.hpp"
#include "app/window/ai_panel/ai_panel.hpp"
#include "core/ai/tests/provider_server.hpp"

namespace kestovar::testing {
namespace ai_panel_display_test {

namespace wire = quenvale::testing;

/// Writes `count` pieces of a word, `rate` a second, a line feed after every 40th.
wire::Script pacedWords(int count, int rate) {
  return [count, rate](const wire::Exchange&, wire::Connection& connection) {
    if (!connection.head(200)) return;
    connection.send(wire::anthropic::messageStart() + wire::anthropic::textStart(0));
    const auto interval = std::chrono::microseconds(1'000'000 / rate);
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      due += interval;
      std::this_thread::sleep_until(due);
      if (!connection.send(wire::anthropic::textDelta(0, i % 40 == 39 ? " word\n" : " word"))) return;
    }
    connection.send(wire::anthropic::blockStop(0) + wire::anthropic::messageDelta("end_turn") +
                    wire::anthropic::messageStop());
  };
}

Gtk::TextView* answerView(Gtk::Widget* widget) {
  if (auto* view = dynamic_cast<Gtk::TextView*>(widget); view && view->has_css_class("ai-answer")) return view;
  for (auto* child = widget->get_first_child(); child; child = child->get_next_sibling())
    if (auto* found = answerView(child)) return found;
  return nullptr;
}

/// The end of the answer inside its text view's allocation and inside the chat's visible area.
bool answerEndShown(Gtk::Window& window) {
  auto* answer = answerView(&window);
  auto* scroller = answer ? answer->get_ancestor(GTK_TYPE_SCROLLED_WINDOW) : nullptr;
  if (!answer || !scroller) return false;
  Gdk::Rectangle at;
  answer->get_iter_location(answer->get_buffer()->end(), at);
  int x = 0;
  int y = 0;
  answer->buffer_to_window_coords(Gtk::TextWindowType::WIDGET, at.get_x(), at.get_y() + at.get_height(), x, y);
  double sx = 0;
  double sy = 0;
  return y <= answer->get_height() + 1 && answer->translate_coordinates(*scroller, x, y, sx, sy) &&
         sy <= scroller->get_height() + 1;
}

struct PaintedFrames {
  Gtk::Window* window = nullptr;
  bool recording = true;
  int frames = 0;
  int hiddenRun = 0;
  int longestHiddenRun = 0;
  static void afterPaint(GdkFrameClock*, gpointer self) {
    auto* meter = static_cast<PaintedFrames*>(self);
    if (!meter->recording || !answerView(meter->window)) return;
    ++meter->frames;
    meter->hiddenRun = answerEndShown(*meter->window) ? 0 : meter->hiddenRun + 1;
    meter->longestHiddenRun = std::max(meter->longestHiddenRun, meter->hiddenRun);
  }
};

TEST(AIPanelView, AStreamedAnswerGrowsItsViewAndKeepsItsEndInView) {
  static MainContext main(g_main_context_default());
  asio::io_context network;
  auto guard = asio::make_work_guard(network);
  std::thread thread([&] { network.run(); });
  // About 35 lines, a new one every few frames, in a chat of about 20.
  wire::ProviderServer server({pacedWords(240, 60)});
  AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<SystemClock>(main);
  env.settings = Settings::inMemory();
  auto model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
  auto session = std::make_shared<quenvale::AISession>();
  session->endpoints = {server.baseURL(), server.baseURL()};
  ChatPanelServices services;
  services.resolveEngine = [] { return PanelEngine{quenvale::AIEngine::claude("k", "test"), {}}; };
  services.session = session;
  services.chatExecutor = network.get_executor();
  auto chats = ChatPanel::install(*model, services);

  auto* window = new Gtk::Window();
  window->set_default_size(380, 520);
  window->set_child(*Gtk::make_managed<AIPanelView>(model, AIPanelView::Hooks{}));
  window->present();
  PaintedFrames painted{window};
  g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj())), "after-paint",
                   G_CALLBACK(&PaintedFrames::afterPaint), &painted);

  chats->send("Write a long answer", std::nullopt);
  const auto until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  };
  until([&] { return !chats->isBusy(nullptr); }, std::chrono::seconds(30));
  ASSERT_FALSE(chats->isBusy(nullptr));
  until([] { return false; }, std::chrono::milliseconds(300));
  painted.recording = false;

  auto* answer = answerView(window);
  ASSERT_NE(answer, nullptr);
  // Taller than the chat, and all of it laid out: the last line is not cut off.
  EXPECT_GT(answer->get_height(), answer->get_ancestor(GTK_TYPE_SCROLLED_WINDOW)->get_height());
  EXPECT_TRUE(answerEndShown(*window));
  // While it streamed, the end was out of view for a frame or two at most (the view lays out its
  // new lines after the frame that shows them).
  EXPECT_GT(painted.frames, 30);
  EXPECT_LE(painted.longestHiddenRun, 3) << painted.frames << " frames";

  delete window;
  until([] { return false; }, std::chrono::milliseconds(100));
  chats.reset();
  model.reset();
  guard.reset();
  thread.join();
}

}  // namespace ai_panel_display_test
}  // namespace kestovar::testing
