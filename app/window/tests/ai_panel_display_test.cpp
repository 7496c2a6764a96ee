// The assistant panel on a real display (run under Xvfb by tests/ui/run-gtk.sh): a long answer
// streamed from a model server on loopback grows its text view and keeps its end in view, unless
// the user scrolled up from it.
#include <gtest/gtest.h>

#include <gtkmm.h>

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/model/app_model.hpp"
#include "app/model/assistant/consent_store.hpp"
#include "app/model/assistant/panel_chat.hpp"
#include "app/model/assistant/panel_text.hpp"
#include "app/window/ai_panel/ai_panel.hpp"
#include "app/window/tests/display_support.hpp"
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
  int hidden = 0;
  int hiddenRun = 0;
  int longestHiddenRun = 0;
  static void afterPaint(GdkFrameClock*, gpointer self) {
    auto* meter = static_cast<PaintedFrames*>(self);
    if (!meter->recording || !answerView(meter->window)) return;
    ++meter->frames;
    const bool shown = answerEndShown(*meter->window);
    meter->hidden += shown ? 0 : 1;
    meter->hiddenRun = shown ? 0 : meter->hiddenRun + 1;
    meter->longestHiddenRun = std::max(meter->longestHiddenRun, meter->hiddenRun);
  }
};

/// Writes `pieces` one at a time, `rate` a second.
wire::Script pacedPieces(std::vector<std::string> pieces, int rate) {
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

void until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

/// A panel in a window of its own, its chat answered by a model server on loopback.
struct PanelOnScreen {
  /// `configure` changes the panel's services before it is made.
  explicit PanelOnScreen(wire::Script answer, int width, int height,
                         const std::function<void(ChatPanelServices&)>& configure = {})
      : server({std::move(answer)}) {
    static MainContext main(g_main_context_default());
    thread = std::thread([this] { network.run(); });
    AppModel::Environment env;
    env.main = &main;
    env.clock = std::make_shared<SystemClock>(main);
    env.settings = Settings::inMemory();
    model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
    auto session = std::make_shared<quenvale::AISession>();
    session->endpoints = {server.baseURL(), server.baseURL()};
    ChatPanelServices services;
    services.resolveEngine = [] { return PanelEngine{quenvale::AIEngine::claude("k", "test"), {}}; };
    services.session = session;
    services.chatExecutor = network.get_executor();
    if (configure) configure(services);
    chats = ChatPanel::install(*model, services);
    window = new Gtk::Window();
    window->set_default_size(width, height);
    window->set_child(*Gtk::make_managed<AIPanelView>(model, AIPanelView::Hooks{}));
    window->present();
  }
  ~PanelOnScreen() {
    delete window;
    until([] { return false; }, std::chrono::milliseconds(100));
    chats.reset();
    model.reset();
    guard.reset();
    thread.join();
  }
  /// Asks, and waits for the whole answer.
  bool ask() {
    chats->send("Write a long answer", std::nullopt);
    until([&] { return !chats->isBusy(nullptr); }, std::chrono::seconds(30));
    if (chats->isBusy(nullptr)) return false;
    until([] { return false; }, std::chrono::milliseconds(300));
    return true;
  }

  asio::io_context network;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(network);
  std::thread thread;
  wire::ProviderServer server;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<ChatPanel> chats;
  Gtk::Window* window = nullptr;
};

TEST(AIPanelView, AStreamedAnswerGrowsItsViewAndKeepsItsEndInView) {
  struct Case {
    const char* name;
    int words;
    int rate;
  };
  // About 35 lines, a new one every few frames, in a chat of about 20; and about 300 lines, a
  // new one at about every other frame.
  for (const Case& c : {Case{"a few lines", 240, 60}, Case{"a line every other frame", 2000, 400}}) {
    SCOPED_TRACE(c.name);
    PanelOnScreen screen(pacedWords(c.words, c.rate), 380, 520);
    PaintedFrames painted{screen.window};
    const auto handler = g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(screen.window->gobj())), "after-paint",
                                          G_CALLBACK(&PaintedFrames::afterPaint), &painted);
    ASSERT_TRUE(screen.ask());
    painted.recording = false;
    g_signal_handler_disconnect(gtk_widget_get_frame_clock(GTK_WIDGET(screen.window->gobj())), handler);

    auto* answer = answerView(screen.window);
    ASSERT_NE(answer, nullptr);
    // Taller than the chat, and all of it laid out: the last line is not cut off.
    EXPECT_GT(answer->get_height(), answer->get_ancestor(GTK_TYPE_SCROLLED_WINDOW)->get_height());
    EXPECT_TRUE(answerEndShown(*screen.window));
    // While it streamed, the end was out of view for a few frames at most: the view lays out its
    // new lines in idle turns after the frame that shows them, and a busy machine puts a few
    // frames between the two. An answer whose height is not asked for again as it wraps, or a
    // chat that is not scrolled in the layout that grows it, leaves its end hidden. A column not
    // placed again where that layout scrolled it hides the end for a frame at a time, in about
    // one frame of 15 when a line comes every other frame (0-2 of 300 when it is).
    EXPECT_GT(painted.frames, 30);
    EXPECT_LE(painted.longestHiddenRun, 10) << painted.frames << " frames";
    EXPECT_LE(painted.hidden * 30, painted.frames) << painted.hidden << " of " << painted.frames << " frames";
  }
}

TEST(AIPanelView, AChatScrolledUpStaysWhereTheUserPutIt) {
  PanelOnScreen screen(pacedWords(600, 200), 380, 520);
  screen.chats->send("Write a long answer", std::nullopt);
  until(
      [&] {
        const auto& turns = screen.chats->turns(nullptr);
        return !turns.empty() && turns.back().text.size() > 1000;
      },
      std::chrono::seconds(30));
  auto* answer = answerView(screen.window);
  ASSERT_NE(answer, nullptr);
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(answer->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_NE(scroller, nullptr);
  auto adjustment = scroller->get_vadjustment();
  adjustment->set_value(40);
  until([&] { return !screen.chats->isBusy(nullptr); }, std::chrono::seconds(30));
  until([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_FALSE(screen.chats->isBusy(nullptr));
  EXPECT_EQ(adjustment->get_value(), 40);
  EXPECT_FALSE(answerEndShown(*screen.window));
}

/// Each character of the text with the styles that apply to it, as "c[sect]" (strong,
/// emphasis, code, strike-through) and the link's address.
std::vector<std::string> styledCharacters(const std::vector<panel::StyledRun>& runs) {
  std::vector<std::string> out;
  for (const auto& run : runs) {
    const Glib::ustring text(run.text);
    for (const auto c : text)
      out.push_back(Glib::ustring(1, c) + (run.strong ? "s" : "") + (run.emphasis ? "e" : "") + (run.code ? "c" : "") +
                    (run.strike ? "t" : "") + (run.link.empty() ? "" : "@" + run.link));
  }
  return out;
}

std::vector<std::string> styledCharacters(Gtk::TextView& view) {
  std::vector<std::string> out;
  auto buffer = view.get_buffer();
  auto table = buffer->get_tag_table();
  for (auto at = buffer->begin(); at != buffer->end(); ++at) {
    std::string link;
    for (const auto& tag : at.get_tags()) {
      const std::string name = tag->property_name().get_value();
      if (name.rfind("link-", 0) == 0) link = "@link";
    }
    const auto has = [&](const char* name) { return at.has_tag(table->lookup(name)); };
    out.push_back(Glib::ustring(1, at.get_char()) + (has("strong") ? "s" : "") + (has("emphasis") ? "e" : "") +
                  (has("code") ? "c" : "") + (has("strike") ? "t" : "") + link);
  }
  return out;
}

TEST(AIPanelView, AnAnswerWrittenPieceByPieceEndsStyledAsTheWholeAnswer) {
  // Marks opened in one piece and closed in a later one restyle text already shown; an open mark
  // left at the end stays as typed.
  const std::vector<std::string> pieces = {
      "Some ",  "**bo",  "ld** and ",          "_it",        "al_",       " text, ",
      "`co",    "de` ",  "caf\u00e9 **\u00e9", "t\u00e9**",  "\n",        "~~str",
      "ike~~ ", "[a li", "nk](https://exa",    "mple.org) ", "**bold** ", "and **open",
      " end",
  };
  PanelOnScreen screen(pacedPieces(pieces, 30), 380, 520);
  ASSERT_TRUE(screen.ask());
  auto* answer = answerView(screen.window);
  ASSERT_NE(answer, nullptr);

  panel::IncrementalMarkdown whole;
  whole.apply(quenvale::AnswerChange{0, screen.chats->turns(nullptr).back().text});
  auto expected = styledCharacters(whole.render()->runs);
  for (auto& c : expected)
    if (const auto at = c.find("@https"); at != std::string::npos) c = c.substr(0, at) + "@link";
  EXPECT_EQ(styledCharacters(*answer), expected);
}

/// A tool layer that offers no tools: enough for the panel to count its tools as offered.
class NoTools final : public ChatToolLayer {
 public:
  std::vector<quenvale::AITool> tools() const override { return {}; }
  std::string title(const std::string& name) const override { return name; }
  std::string detail(const std::string&, const std::string&) const override { return {}; }
  bool needsApproval(const std::string&, const std::string&) const override { return false; }
  asio::awaitable<std::vector<AIApproval::Line>> sendPreview(std::string) const override {
    co_return std::vector<AIApproval::Line>();
  }
  asio::awaitable<quenvale::AIToolResult> run(std::string, std::string) const override {
    co_return quenvale::AIToolResult("", false);
  }
};


TEST(AIPanelView, AConsentTurnSaysWhatIsSentToTheProviderAndWhatTheToolsSend) {
  for (const bool tools : {false, true}) {
    SCOPED_TRACE(tools ? "with the tools" : "without the tools");
    PanelOnScreen screen(pacedPieces({"unused"}, 30), 380, 520, [tools](ChatPanelServices& services) {
      services.consentNeeded = [](const quenvale::AIEngine&, bool) { return std::optional<std::string>("Anthropic"); };
      if (tools) services.tools = std::make_shared<NoTools>();
    });
    screen.chats->send("Summarize my week", std::nullopt);
    ASSERT_EQ(screen.chats->turns(nullptr).back().consentFor, "Anthropic");
    const std::string explanation = ai::consentText("Anthropic", tools);
    until([&] { return display::showsLabel(*screen.window, explanation); }, std::chrono::seconds(5));
    EXPECT_TRUE(display::showsLabel(*screen.window, explanation)) << explanation;
    EXPECT_TRUE(screen.server.requests().empty());
  }
}




TEST(AIPanelView, TheEmptyFieldShowsItsPlaceholderAndEachQuickActionItsSymbol) {
  PanelOnScreen screen(pacedPieces({"unused"}, 30), 380, 520);
  until([] { return false; }, std::chrono::milliseconds(200));
  // (The field's tooltip, shown or not, holds the same words outside the panel.)
  Gtk::Label* placeholder = nullptr;
  for (auto* label : display::widgetsOf<Gtk::Label>(*screen.window->get_child()))
    if (label->get_text().raw() == "Ask the AI") placeholder = label;
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->is_visible());
  Gtk::TextView* field = nullptr;
  for (auto* view : display::widgetsOf<Gtk::TextView>(*screen.window))
    if (view->get_editable()) field = view;
  ASSERT_NE(field, nullptr);
  field->get_buffer()->set_text(" ");
  EXPECT_FALSE(placeholder->is_visible());
  field->get_buffer()->set_text("");
  EXPECT_TRUE(placeholder->is_visible());

  // The buttons that show a symbol beside a label: their label and symbol.
  std::vector<std::pair<std::string, std::string>> chips;
  for (auto* button : display::widgetsOf<Gtk::Button>(*screen.window)) {
    auto* content = button->get_child();
    auto* icon = content ? dynamic_cast<Gtk::Image*>(content->get_first_child()) : nullptr;
    auto* label = content ? dynamic_cast<Gtk::Label*>(content->get_last_child()) : nullptr;
    if (icon && label) chips.emplace_back(label->get_text(), icon->get_icon_name());
  }
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_TRUE(chips[0].first.starts_with("Translate into ")) << chips[0].first;
  EXPECT_EQ(chips[0].second, "preferences-desktop-locale-symbolic");
  const std::vector<std::pair<std::string, std::string>> rest = {
      {"Summarize", "view-list-bullet-symbolic"},
      {"Draft a reply", "mail-reply-sender-symbolic"},
      {"What do I need to do?", "checkbox-checked-symbolic"}};
  EXPECT_EQ(std::vector(chips.begin() + 1, chips.end()), rest);
}

TEST(AIPanelView, AsksForItsIdealWidthBesideTheMail) {
  PanelOnScreen screen(pacedPieces({"unused"}, 30), 380, 520);
  auto* panel = screen.window->get_child();
  ASSERT_NE(panel, nullptr);
  int minimum = 0;
  int natural = 0;
  int minimumBaseline = 0;
  int naturalBaseline = 0;
  panel->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
  EXPECT_EQ(natural, 380);
  // A long question on one line asks for no more than the widest.
  screen.chats->send(std::string(400, 'w'), std::nullopt);
  until([] { return false; }, std::chrono::milliseconds(300));
  panel->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
  EXPECT_LE(natural, std::max(minimum, 600));
  EXPECT_GE(natural, 380);
}

TEST(AIPanelView, AnAnswerOpenedAsAReplyIsMadeFromTheStoredMessage) {
  quenvale::Message message;
  message.id = 42;
  message.accountId = 7;
  message.subject = "Spring photos";
  message.fromName = "Ayla Demir";
  message.fromAddress = "ayla@reader.test";
  const auto draft = aiReplyDraft(message, "  Thank you, Ayla!\n\n");
  EXPECT_EQ(draft.kind, ComposeDraft::Kind::reply);
  EXPECT_EQ(draft.body, "Thank you, Ayla!");
  EXPECT_FALSE(draft.id.empty());
  // The compose window makes the rest from the stored message, as for every reply: the recipients
  // (its Reply-To first), the account it was addressed to, the subject and the quote.
  EXPECT_EQ(draft.replyToMessageId, std::optional<std::int64_t>(42));
  EXPECT_EQ(draft.accountId, 7);
  EXPECT_TRUE(draft.to.empty());
  EXPECT_FALSE(draft.quote);
}

}  // namespace ai_panel_display_test
}  // namespace kestovar::testing
