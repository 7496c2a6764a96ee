// The reading pane on a real display (run under Xvfb by tests/ui/run-gtk.sh): on screen it draws a
// new selection after the frame that shows it in the list has been painted. What changes while that
// drawing waits, for the paint or for its turn after it, is drawn all the same; a pane hidden while
// it waits draws at once, and one destroyed leaves nothing behind to run. A selection that moves
// fast (a key held down) is drawn once it rests. The loading page's spinner turns only for a
// message that has waited a moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/observation.hpp"
#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/attachment_shelf/tests/waiting_source.hpp"
#include "app/window/reader/message_zoom.hpp"
#include "app/window/reader/reading_pane.hpp"
#include "app/window/reader/spare_message_page.hpp"
#include "app/window/tests/display_support.hpp"
#include "core/sample/stored_account.hpp"
#include "core/store/app_database.hpp"
#include "core/support/localized.hpp"

namespace kestovar::testing {
namespace reading_pane_display_test {

using display::showsLabel;
using display::spinIdle;
using display::spinUntil;
using display::widgetsOf;
using quenvale::Attachment;
using quenvale::Message;

Message message(std::int64_t id, const std::string& subject) {
  Message m;
  m.id = id;
  m.subject = subject;
  m.fromName = "Ada Lindqvist";
  m.fromAddress = "ada@example.test";
  m.isBodyLoaded = true;
  m.bodyText = "Body of " + subject;
  return m;
}

Attachment file(std::int64_t id, const std::string& name) {
  Attachment a;
  a.id = id;
  a.messageId = 2;
  a.filename = name;
  a.mimeType = "application/pdf";
  a.size = 1000 * id;
  return a;
}

/// Whether a label of the pane holds the text, shown or not.
bool holdsLabel(Gtk::Widget& root, const std::string& text) {
  for (auto* label : widgetsOf<Gtk::Label>(root))
    if (label->get_text().raw() == text) return true;
  return false;
}

/// Runs the main loop for `ms` milliseconds.
void spinFor(int ms) {
  bool done = false;
  g_timeout_add(ms, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

/// Counts in `loads` the loads the pane's web page finishes; false when the pane has no web page.
bool countLoads(Gtk::Widget& pane, int& loads) {
  auto webViews = widgetsOf<Gtk::Widget>(pane);
  auto view = std::find_if(webViews.begin(), webViews.end(),
                           [](Gtk::Widget* w) { return std::string(G_OBJECT_TYPE_NAME(w->gobj())) == "WebKitWebView"; });
  if (view == webViews.end()) return false;
  g_signal_connect((*view)->gobj(), "load-changed", G_CALLBACK(+[](GObject*, int event, gpointer count) {
                     if (event == 3) ++*static_cast<int*>(count);  // WEBKIT_LOAD_FINISHED
                   }),
                   &loads);
  return true;
}

/// A pane in a window of its own, showing the selection of the test's own fields.
struct PaneOnScreen {
  /// `beforePane`: runs with the state object before the pane is made, and may give it a page made
  /// ahead.
  explicit PaneOnScreen(
      reader::ReadingPane::Hooks hooks = {},
      std::function<std::unique_ptr<reader::ReaderPage>(const std::shared_ptr<AppModel>&)> beforePane = {}) {
    static MainContext main(g_main_context_default());
    AppModel::Environment env;
    env.main = &main;
    env.clock = std::make_shared<SystemClock>(main);
    env.settings = Settings::inMemory();
    model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
    std::unique_ptr<reader::ReaderPage> warmed = beforePane ? beforePane(model) : nullptr;
    selected = std::make_unique<Observed<std::optional<Message>>>(model->registrar());
    parts = std::make_unique<Observed<std::vector<Attachment>>>(model->registrar());
    reader::ReadingPane::Source source;
    source.message = [this] { return selected->get(); };
    source.loaded = [this] { return selected->get(); };
    thread = std::make_unique<Observed<std::vector<Message>>>(model->registrar());
    source.thread = [this] { return thread->get(); };
    source.attachments = [this] { return parts->get(); };
    source.selectedCount = [this] { return std::size_t{selected->get() ? 1u : 0u}; };
    source.select = [](const Message&) {};
    window = new Gtk::Window();
    window->set_default_size(700, 600);
    pane = Gtk::make_managed<reader::ReadingPane>(model, std::move(hooks), source, std::move(warmed));
    window->set_child(*pane);
    window->present();
  }
  ~PaneOnScreen() {
    delete window;
    spinIdle();
    selected.reset();
    parts.reset();
    thread.reset();
    model.reset();
  }

  /// Shows a conversation of two messages (ids 1 and 2), the second selected, and waits until
  /// its page has loaded and settled.
  bool showTwoCards() {
    auto first = message(1, "First subject");
    auto second = message(2, "Second subject");
    first.threadId = second.threadId = 40;
    int loads = 0;
    if (!countLoads(*pane, loads)) return false;
    thread->set({first, second});
    selected->set(second);
    if (!spinUntil([&] { return loads > 0; })) return false;
    spinFor(300);
    return true;
  }

  std::shared_ptr<AppModel> model;
  std::unique_ptr<Observed<std::optional<Message>>> selected;
  std::unique_ptr<Observed<std::vector<Attachment>>> parts;
  /// The selected message's conversation (none: the message is shown on its own).
  std::unique_ptr<Observed<std::vector<Message>>> thread;
  Gtk::Window* window = nullptr;
  reader::ReadingPane* pane = nullptr;
};

/// Runs `then` once the window's next frame has been painted, before anything queued after that paint
/// at the priority of the pane's held drawing.
struct AfterNextPaint {
  AfterNextPaint(Gtk::Window& window, std::function<void()> then)
      : clock(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()))), then(std::move(then)) {
    handler = g_signal_connect(clock, "after-paint", G_CALLBACK(&AfterNextPaint::painted), this);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  }
  ~AfterNextPaint() {
    if (handler) g_signal_handler_disconnect(clock, handler);
    if (idle) g_source_remove(idle);
  }
  static void painted(GdkFrameClock* clock, gpointer self) {
    auto* waiting = static_cast<AfterNextPaint*>(self);
    g_signal_handler_disconnect(clock, std::exchange(waiting->handler, 0));
    waiting->idle = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 10,
        +[](gpointer self) -> gboolean {
          auto* waiting = static_cast<AfterNextPaint*>(self);
          waiting->idle = 0;
          waiting->then();
          return G_SOURCE_REMOVE;
        },
        waiting, nullptr);
  }
  GdkFrameClock* clock;
  std::function<void()> then;
  gulong handler = 0;
  guint idle = 0;
};

TEST(ReadingPane, WhatChangesWhileANewSelectionsDrawingIsHeldIsDrawn) {
  enum class Moment { waitingForPaint, paintedNotYetDrawn };
  enum class Change { anotherSelection, itsParts, selectionCleared, paneHidden, paneDestroyed };
  struct Case {
    const char* name;
    Moment moment;
    Change change;
  };
  const std::vector<Case> cases = {
      {"another selection, waiting for the paint", Moment::waitingForPaint, Change::anotherSelection},
      {"another selection, painted", Moment::paintedNotYetDrawn, Change::anotherSelection},
      {"the message's parts, waiting for the paint", Moment::waitingForPaint, Change::itsParts},
      {"the message's parts, painted", Moment::paintedNotYetDrawn, Change::itsParts},
      {"selection cleared, waiting for the paint", Moment::waitingForPaint, Change::selectionCleared},
      {"selection cleared, painted", Moment::paintedNotYetDrawn, Change::selectionCleared},
      {"pane hidden, waiting for the paint", Moment::waitingForPaint, Change::paneHidden},
      {"pane hidden, painted", Moment::paintedNotYetDrawn, Change::paneHidden},
      {"pane destroyed, waiting for the paint", Moment::waitingForPaint, Change::paneDestroyed},
      {"pane destroyed, painted", Moment::paintedNotYetDrawn, Change::paneDestroyed},
  };
  const std::vector<Attachment> twoFiles = {file(1, "plan.pdf"), file(2, "budget.pdf")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneOnScreen screen;
    screen.selected->set(message(1, "First subject"));
    ASSERT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "First subject"); }));

    bool changed = false;
    auto change = [&] {
      changed = true;
      switch (c.change) {
        case Change::anotherSelection:
          screen.selected->set(message(3, "Third subject"));
          break;
        case Change::itsParts:
          screen.parts->set(twoFiles);
          break;
        case Change::selectionCleared:
          screen.selected->set(std::nullopt);
          break;
        case Change::paneHidden:
          screen.pane->set_visible(false);
          break;
        case Change::paneDestroyed:
          screen.window->unset_child();
          screen.pane = nullptr;
          break;
      }
    };
    std::optional<AfterNextPaint> afterPaint;
    // Queued behind the pane's watch, which holds the drawing and asks for a frame: it runs before
    // that frame's paint.
    const auto beforePaint = [&] {
      if (c.moment == Moment::waitingForPaint)
        change();
      else
        afterPaint.emplace(*screen.window, change);
    };
    screen.selected->set(message(2, "Second subject"));
    auto* queued = new std::function<void()>(beforePaint);
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 16,
        +[](gpointer call) -> gboolean {
          (*static_cast<std::function<void()>*>(call))();
          return G_SOURCE_REMOVE;
        },
        queued, +[](gpointer call) { delete static_cast<std::function<void()>*>(call); });
    ASSERT_TRUE(spinUntil([&] { return changed; }));

    switch (c.change) {
      case Change::anotherSelection:
        EXPECT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "Third subject"); }));
        break;
      case Change::itsParts:
        EXPECT_TRUE(spinUntil([&] {
          return showsLabel(*screen.pane, "Second subject") && showsLabel(*screen.pane, shelf::header(twoFiles).count);
        }));
        break;
      case Change::selectionCleared:
        EXPECT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, quenvale::localized("No Message Selected")); }));
        break;
      case Change::paneHidden:
        // Off screen no frame comes for it: it draws without one.
        EXPECT_TRUE(spinUntil([&] { return holdsLabel(*screen.pane, "Second subject"); }));
        screen.pane->set_visible(true);
        EXPECT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "Second subject"); }));
        break;
      case Change::paneDestroyed:
        // Nothing of it runs after: a few frames go by.
        for (int frame = 0; frame < 3; ++frame) {
          bool painted = false;
          AfterNextPaint next(*screen.window, [&] { painted = true; });
          EXPECT_TRUE(spinUntil([&] { return painted; }));
        }
        break;
    }
  }
}

/// Spins until `frames` frames of the window have been painted, then runs what was queued after
/// the last paint.
void spinFrames(Gtk::Window& window, int frames) {
  for (int frame = 0; frame < frames; ++frame) {
    bool painted = false;
    AfterNextPaint next(window, [&] { painted = true; });
    ASSERT_TRUE(spinUntil([&] { return painted; }));
  }
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
}

// A key held down moves the selection a row a frame, faster than the pane can usefully show each
// message. A move after a rest is drawn in the frame after the one that shows it in the list; a
// move that comes close after the one before is drawn only once the selection has rested, so of a
// run of such moves the pane draws the last alone.
TEST(ReadingPane, ASelectionMovingFastIsDrawnOnceItRestsAndAMoveAfterARestAtOnce) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  PaneOnScreen screen;
  screen.selected->set(message(1, "First subject"));
  ASSERT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "First subject"); }));
  std::vector<Clock::time_point> movedAt;
  auto move = [&](std::int64_t id, const std::string& subject) {
    screen.selected->set(message(id, subject));
    movedAt.push_back(Clock::now());
    // The pane sees the move before anything else runs.
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
  };
  auto moveAfterARest = [&](std::int64_t id, const std::string& subject) {
    spinFor(300);
    move(id, subject);
    spinFrames(*screen.window, 2);
    EXPECT_TRUE(showsLabel(*screen.pane, subject)) << subject;
  };
  moveAfterARest(2, "Second subject");

  // Each move of the run a frame after the one before; each message the pane draws is checked
  // as it first shows. (The moves are timed only to tell a rest from a run: a moment of the
  // machine's own between two moves is a rest.)
  const milliseconds rest(40);
  std::vector<std::string> drawnTooSoon;
  std::optional<std::size_t> lastShown;
  const std::size_t first = movedAt.size();
  for (std::int64_t id = 3; id <= 8; ++id) {
    move(id, "Subject " + std::to_string(id));
    spinFrames(*screen.window, 1);
    for (std::size_t k = first; k < movedAt.size(); ++k) {
      const auto subject = "Subject " + std::to_string(3 + k - first);
      if (!showsLabel(*screen.pane, subject) || lastShown == k) continue;
      lastShown = k;
      const bool restBefore = movedAt[k] - movedAt[k - 1] >= rest;
      const bool restedSince = k + 1 == movedAt.size() && Clock::now() - movedAt[k] >= rest;
      if (!restBefore && !restedSince) drawnTooSoon.push_back(subject);
    }
  }
  EXPECT_EQ(drawnTooSoon, std::vector<std::string>{});
  EXPECT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "Subject 8"); }));
  moveAfterARest(9, "Ninth subject");
}

// A conversation's messages are read one after another after a move, each read a change of its
// cards: the cards are drawn at most once a frame, and a change in the frame they were drawn in
// once that frame is painted. Here the changes are new texts of the cards, drawn at once
// (refresh), on turns of the main loop with no frame between them.
TEST(ReadingPane, AConversationsCardsAreDrawnAtMostOnceAFrame) {
  PaneOnScreen screen;
  ASSERT_TRUE(screen.showTwoCards());
  spinFrames(*screen.window, 2);
  int edition = 0;
  auto change = [&] {
    auto cards = screen.thread->get();
    for (auto& card : cards) card.bodyText = "Edition " + std::to_string(++edition);
    screen.thread->set(cards);
    screen.pane->refresh();
  };
  for (const int changes : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(changes) + " changes");
    const auto before = screen.pane->cardDrawings();
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(screen.window->gobj()));
    const gint64 framesBefore = gdk_frame_clock_get_frame_counter(clock);
    // Above the priority of the frame's own work: no frame comes until the last change (on a
    // busy machine one may still come between two changes, when a turn runs late).
    struct Turns {
      std::function<void()> change;
      int left;
      bool done = false;
    } turns{change, changes};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          auto* t = static_cast<Turns*>(data);
          t->change();
          // A drawing asked for runs before the next change.
          for (int i = 0; i < 3; ++i) g_main_context_iteration(nullptr, FALSE);
          t->done = --t->left == 0;
          return t->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &turns, nullptr);
    ASSERT_TRUE(spinUntil([&] { return turns.done; }));
    const auto framesBetween = static_cast<unsigned>(gdk_frame_clock_get_frame_counter(clock) - framesBefore);
    // Once, and never more than once a frame.
    if (framesBetween == 0)
      EXPECT_EQ(screen.pane->cardDrawings() - before, 1u);
    else
      EXPECT_LE(screen.pane->cardDrawings() - before, 1u + framesBetween);
    // The changes that waited are drawn after the paint (the cards' reads may add a drawing a
    // frame of their own).
    constexpr int frames = 3;
    spinFrames(*screen.window, frames);
    const auto drawn = screen.pane->cardDrawings() - before;
    if (changes > 1) EXPECT_GE(drawn, 2u);
    EXPECT_LE(drawn, 1u + frames);
  }
}

// Hidden (the preview pane turned off), the pane draws nothing; shown again, it draws the
// selection made meanwhile.
TEST(ReadingPane, ASelectionMadeWhileHiddenIsDrawnOnceShown) {
  PaneOnScreen screen;
  screen.selected->set(message(1, "First subject"));
  ASSERT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "First subject"); }));
  screen.pane->set_visible(false);
  spinIdle();
  screen.selected->set(message(2, "Second subject"));
  spinIdle();
  EXPECT_FALSE(holdsLabel(*screen.pane, "Second subject"));
  screen.pane->set_visible(true);
  EXPECT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "Second subject"); }));
}

// Above a conversation the per-message assistant shows while it works on, or asks about, one of
// the conversation's messages, and goes when it is done with it; another message's work does not
// show there.
TEST(ReadingPane, TheAssistantShowsAboveAConversationWhileItIsBusyWithOneOfItsMessages) {
  reader::ReadingPane::Hooks hooks;
  hooks.messageAssistant = [](const Message& message, bool) -> Gtk::Widget* {
    return Gtk::make_managed<Gtk::Label>("Assistant of " + message.subject);
  };
  PaneOnScreen screen(std::move(hooks));
  auto first = message(1, "First subject");
  auto second = message(2, "Second subject");
  first.threadId = second.threadId = 40;
  screen.thread->set({first, second});
  screen.selected->set(second);
  spinIdle();
  auto assistantShown = [&](const std::string& subject) { return showsLabel(*screen.pane, "Assistant of " + subject); };
  EXPECT_FALSE(assistantShown("First subject") || assistantShown("Second subject"));

  AssistantState working;
  working.messageId = 1;
  working.isWorking = true;
  screen.model->assistant = working;
  EXPECT_TRUE(spinUntil([&] { return assistantShown("First subject"); }));
  screen.model->assistant = std::nullopt;
  EXPECT_TRUE(spinUntil([&] { return !assistantShown("First subject"); }));
  screen.model->assistantAskingId = std::int64_t{2};
  EXPECT_TRUE(spinUntil([&] { return assistantShown("Second subject"); }));
  screen.model->assistantAskingId = std::nullopt;
  working.messageId = 9;
  screen.model->assistant = working;
  EXPECT_TRUE(spinUntil([&] { return !assistantShown("Second subject"); }));
  spinIdle();
  EXPECT_FALSE(assistantShown("First subject") || assistantShown("Second subject"));
}

// Each card of a conversation has the translate button in its header: a click translates that
// card's message plainly; its arrow opens the list of languages over the page, and a language
// chosen there is stored and that card's message translated into it. A message on its own has the
// button in its header.
TEST(ReadingPane, ACardsTranslateButtonTranslatesItsMessageAndItsArrowOpensTheLanguages) {
  std::vector<std::pair<std::int64_t, std::string>> translated;
  reader::ReadingPane::Hooks hooks;
  hooks.translate = [&](const Message& m, const std::string& language) { translated.emplace_back(*m.id, language); };
  PaneOnScreen screen(std::move(hooks));
  ASSERT_TRUE(screen.showTwoCards());
  screen.pane->page().run("document.querySelector('#card-1 [data-act=translate]').click()");
  ASSERT_TRUE(spinUntil([&] { return !translated.empty(); }));
  EXPECT_EQ(translated, (std::vector<std::pair<std::int64_t, std::string>>{{1, ""}}));

  auto languagesShown = [&] {
    for (auto* menu : widgetsOf<Gtk::PopoverMenu>(*screen.pane))
      if (menu->get_visible()) return true;
    return false;
  };
  EXPECT_FALSE(languagesShown());
  screen.pane->page().run("document.querySelector('#card-2 [data-act=translateInto]').click()");
  ASSERT_TRUE(spinUntil(languagesShown));
  screen.pane->activate_action("card-translate.translate-into", Glib::Variant<Glib::ustring>::create("de"));
  spinIdle();
  EXPECT_EQ(translated.back(), (std::pair<std::int64_t, std::string>{2, "de"}));
  EXPECT_EQ(screen.model->settings().text("translateTo").value_or(""), "de");

  // On its own, the message's header holds the button.
  auto first = message(1, "First subject");
  first.threadId = 40;
  screen.thread->set({});
  screen.selected->set(first);
  auto headerButton = [&]() -> Gtk::Button* {
    for (auto* header : widgetsOf<reader::MessageHeaderView>(*screen.pane))
      for (auto* button : widgetsOf<Gtk::Button>(*header))
        if (button->is_drawable() && button->get_tooltip_text().find("Translate with AI") == 0) return button;
    return nullptr;
  };
  ASSERT_TRUE(spinUntil([&] { return headerButton() != nullptr; }));
  display::press(*headerButton());
  EXPECT_EQ(translated.back(), (std::pair<std::int64_t, std::string>{1, ""}));
}

// A conversation's files are fetched ahead while the pane is on screen, as each card's shelf would:
// one at a time, the selected card's first; off screen the fetch stops, and starts again once the
// pane is back.
TEST(ReadingPane, AConversationsFilesAreFetchedAheadOnlyWhileOnScreen) {
  PaneOnScreen screen;
  const auto folder = std::filesystem::temp_directory_path() / ("pelwyn-pane-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto source = std::make_shared<shelf::testing::WaitingSource>(folder);
  screen.model->attachmentOps = AttachmentOps::make(screen.model, source, nullptr, nullptr);
  const auto& db = *screen.model->db();
  quenvale::StoredAccount stored;
  db.dbWriter().write([&](quenvale::Database& d) {
    auto account = quenvale::Account::make(std::nullopt, "ada@example.test", std::nullopt, "Ada", "Ada Lindqvist",
                                           "127.0.0.1", 993, quenvale::ConnectionSecurity::tls, "127.0.0.1", 465,
                                           quenvale::ConnectionSecurity::tls, quenvale::AuthType::password,
                                           quenvale::MailProvider::generic, std::chrono::system_clock::now(), true);
    stored = quenvale::storeAccountWithMailboxes(d, std::move(account), {});
  });
  std::vector<Message> thread;
  std::vector<std::int64_t> files;
  for (int i = 1; i <= 2; ++i) {
    auto m = message(0, "Subject " + std::to_string(i));
    m.id.reset();
    m.accountId = *stored.account.id;
    m.messageIdHeader = "<m" + std::to_string(i) + "@example.test>";
    auto saved =
        db.insert(m, stored.mailboxes.at(quenvale::MailboxRole::inbox), i, true, false,
                  {quenvale::attachmentWithoutContent("file-" + std::to_string(i) + ".pdf", "application/pdf", 900)});
    files.push_back(*db.attachments(*saved.id).front().id);
    thread.push_back(saved);
  }
  db.dbWriter().write([&](quenvale::Database& d) {
    d.execute("UPDATE message SET threadId = ? WHERE id IN (?, ?)", {*thread[0].id, *thread[0].id, *thread[1].id});
  });
  for (auto& m : thread) m.threadId = *thread[0].id;
  screen.thread->set(thread);
  screen.selected->set(thread[1]);
  auto& started = source->started;
  ASSERT_TRUE(spinUntil([&] { return started[files[1]] == 1; })) << "the selected card's file first";
  spinIdle();
  EXPECT_EQ(started[files[0]], 0) << "one at a time";

  screen.pane->set_visible(false);
  ASSERT_TRUE(spinUntil([&] { return source->cancelled[files[1]] == 1; }));
  screen.pane->set_visible(true);
  EXPECT_TRUE(spinUntil([&] { return started[files[1]] == 2; }));

  screen.model->attachmentOps.reset();
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}

// Edit or Send of a stored draft starts one open at a time per card: presses while it opens start
// nothing, and once it ended (opened or failed) the card starts one again. A press that only
// brought an open window forward leaves the card as it was.
TEST(ReadingPane, ADraftOpensOnceAtATimeFromItsCard) {
  std::vector<std::pair<std::int64_t, bool>> opens;
  std::vector<std::function<void()>> finished;
  bool starts = true;
  reader::ReadingPane::Hooks hooks;
  hooks.openStoredDraft = [&](std::int64_t id, bool send, std::function<void()> done) {
    opens.emplace_back(id, send);
    if (starts) finished.push_back(std::move(done));
    return starts;
  };
  PaneOnScreen screen(std::move(hooks));
  ASSERT_TRUE(screen.showTwoCards());
  auto press = [&](const char* kind, int id) {
    screen.pane->page().run(std::string("window.webkit.messageHandlers.reader.postMessage(JSON.stringify({kind: '") +
                            kind + "', id: " + std::to_string(id) + "}))");
    spinFor(150);
  };
  using Opens = std::vector<std::pair<std::int64_t, bool>>;
  press("send", 1);
  EXPECT_EQ(opens, (Opens{{1, true}}));
  press("edit", 1);
  press("send", 1);
  EXPECT_EQ(opens, (Opens{{1, true}})) << "nothing more while it opens";
  press("edit", 2);
  EXPECT_EQ(opens, (Opens{{1, true}, {2, false}})) << "another card opens its own";
  ASSERT_EQ(finished.size(), 2u);
  finished[0]();
  press("edit", 2);
  EXPECT_EQ(opens.size(), 2u) << "the second card's open is still running";
  starts = false;
  press("edit", 1);
  press("edit", 1);
  EXPECT_EQ(opens, (Opens{{1, true}, {2, false}, {1, false}, {1, false}}))
      << "after the first open ended; a window only brought forward leaves no open running";
}

// A text-size change scales the conversation's page where it stands: the page is not loaded again.
TEST(ReadingPane, AConversationTakesATextSizeChangeWithoutLoadingAgain) {
  PaneOnScreen screen;
  auto first = message(1, "First subject");
  auto second = message(2, "Second subject");
  first.threadId = second.threadId = 40;
  first.bodyText.reset();
  first.bodyHTML = "<p>First body</p>";
  int loads = 0;
  ASSERT_TRUE(countLoads(*screen.pane, loads));
  screen.thread->set({first, second});
  screen.selected->set(second);
  ASSERT_TRUE(spinUntil([&] { return loads > 0; }));
  spinFor(500);
  const int loaded = loads;
  reader::setMessageZoom(screen.model->settings(), 1.5);
  spinFor(1500);
  EXPECT_EQ(loads, loaded);
  // Another conversation does load.
  auto third = message(3, "Third subject");
  third.threadId = 41;
  auto fourth = message(4, "Fourth subject");
  fourth.threadId = 41;
  screen.thread->set({third, fourth});
  screen.selected->set(fourth);
  EXPECT_TRUE(spinUntil([&] { return loads > loaded; }));
}

// A page made ahead shows a message with the text size and reading appearance of the moment it is
// shown, not of the moment it was made; and the next page is made only once asked for again.
TEST(ReadingPane, APageMadeAheadShowsTheSettingsOfTheMomentItShowsAMessage) {
  reader::dropSpareMessagePage();
  PaneOnScreen screen({}, [](const std::shared_ptr<AppModel>& model) {
    reader::prepareSpareMessagePage({}, model);
    EXPECT_TRUE(spinUntil([] { return reader::spareMessagePageReady(); })) << "the page is made ahead";
    // Changed after the page was made.
    model->settings().set("messageFontSize", 21.0);
    reader::setMessageZoom(model->settings(), 1.5);
    auto page = reader::takeMessagePage(model);
    EXPECT_NE(page, nullptr);
    EXPECT_FALSE(reader::spareMessagePageReady()) << "one page, taken once";
    return page;
  });
  auto shown = message(7, "A newsletter");
  shown.bodyHTML = "<p id=text>Weekly notes</p>";
  int loads = 0;
  ASSERT_TRUE(countLoads(*screen.pane, loads));
  screen.selected->set(shown);
  ASSERT_TRUE(spinUntil([&] { return loads > 0; }));
  auto& page = screen.pane->page();
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(page.page().view()), 1.5);
  std::optional<std::string> size;
  page.page().call("return getComputedStyle(document.getElementById('text')).fontSize;", nullptr, [&](JSCValue* value) {
    gchar* text = value ? jsc_value_to_string(value) : nullptr;
    size = text ? text : "(failed)";
    g_free(text);
  });
  ASSERT_TRUE(spinUntil([&] { return size.has_value(); }));
  EXPECT_EQ(*size, "21px");
  spinFor(300);
  EXPECT_FALSE(reader::spareMessagePageReady()) << "no page is made again until asked for";
}

// A message whose body is still to come shows the loading page, whose spinner turns only once that
// message has waited a moment (a turning spinner lays the window out every frame): again for each
// message that waits, and it stops as the body shows.
TEST(ReadingPane, TheLoadingSpinnerTurnsOnceAMessageHasWaitedForItsBody) {
  const std::string loadingText = quenvale::localized("Loading message…");
  auto waiting = [](std::int64_t id, const std::string& subject) {
    auto m = message(id, subject);
    m.isBodyLoaded = false;
    m.bodyText.reset();
    return m;
  };
  PaneOnScreen screen;
  auto loadingSpinner = [&]() -> Gtk::Spinner* {
    for (auto* spinner : widgetsOf<Gtk::Spinner>(*screen.pane)) {
      auto* label = dynamic_cast<Gtk::Label*>(spinner->get_next_sibling());
      if (label && label->get_text().raw() == loadingText) return spinner;
    }
    return nullptr;
  };
  auto* spinner = loadingSpinner();
  ASSERT_NE(spinner, nullptr);

  screen.selected->set(waiting(1, "First subject"));
  ASSERT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, loadingText); }));
  EXPECT_FALSE(spinner->get_spinning());
  EXPECT_TRUE(spinUntil([&] { return spinner->get_spinning(); }));

  screen.selected->set(waiting(2, "Second subject"));
  ASSERT_TRUE(spinUntil([&] { return showsLabel(*screen.pane, "Second subject"); }));
  EXPECT_FALSE(spinner->get_spinning());
  EXPECT_TRUE(spinUntil([&] { return spinner->get_spinning(); }));

  screen.selected->set(message(2, "Second subject"));
  ASSERT_TRUE(spinUntil([&] { return !showsLabel(*screen.pane, loadingText); }));
  EXPECT_FALSE(spinner->get_spinning());
}

// A message shown as text: its header block (the header, then the assistant) and the line under the
// whole block scroll with the text; the attachments stay below.
TEST(ReadingPane, AMessageAsTextScrollsItsHeaderBlockWithTheTextUnderItsLine) {
  reader::ReadingPane::Hooks hooks;
  hooks.messageAssistant = [](const Message&, bool) -> Gtk::Widget* {
    return Gtk::make_managed<Gtk::Label>("The assistant");
  };
  PaneOnScreen screen(std::move(hooks));
  auto report = message(1, "First subject");
  std::string text;
  for (int line = 0; line < 200; ++line) text += "Line " + std::to_string(line) + " of the report\n";
  report.bodyText = text;
  screen.selected->set(report);
  screen.parts->set({file(1, "plan.pdf")});
  ASSERT_TRUE(spinUntil([&] {
    return showsLabel(*screen.pane, "First subject") && showsLabel(*screen.pane, "The assistant") &&
           showsLabel(*screen.pane, shelf::header({file(1, "plan.pdf")}).count);
  }));
  spinIdle();
  auto labelOf = [&](const std::string& text) -> Gtk::Label* {
    for (auto* label : widgetsOf<Gtk::Label>(*screen.pane))
      if (label->get_text().raw() == text && label->get_mapped()) return label;
    return nullptr;
  };
  auto* subject = labelOf("First subject");
  auto* assistant = labelOf("The assistant");
  auto* attachment = labelOf(shelf::header({file(1, "plan.pdf")}).count);
  ASSERT_TRUE(subject && assistant && attachment);
  auto scrollerOf = [](Gtk::Widget* widget) -> Gtk::ScrolledWindow* {
    for (auto* up = widget->get_parent(); up; up = up->get_parent())
      if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(up)) return scroller;
    return nullptr;
  };
  auto* scroller = scrollerOf(subject);
  ASSERT_NE(scroller, nullptr) << "the header is inside the text's scroll view";
  EXPECT_EQ(scrollerOf(assistant), scroller);
  EXPECT_EQ(scrollerOf(attachment), nullptr) << "the attachments stay outside it";
  auto top = [&](Gtk::Widget& widget) {
    double x = 0, y = 0;
    widget.translate_coordinates(*screen.pane, 0, 0, x, y);
    return y;
  };
  // The line: the one shown separator between the header's subject and the text.
  std::vector<double> lines;
  for (auto* separator : widgetsOf<Gtk::Separator>(*scroller))
    if (separator->get_mapped() && separator->get_orientation() == Gtk::Orientation::HORIZONTAL)
      lines.push_back(top(*separator));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GE(lines[0], top(*assistant) + assistant->get_height()) << "the line lies under the assistant too";
  // Scrolled to the end, the header has gone up with the text.
  const double before = top(*subject);
  // Asked again at each turn: the text's height may still be growing, and a value past the end
  // of what is laid out so far stops at that end.
  auto adjustment = scroller->get_vadjustment();
  ASSERT_TRUE(spinUntil([&] {
    adjustment->set_value(adjustment->get_upper());
    return top(*subject) < before - 100;
  }));
  EXPECT_GT(top(*attachment), 0) << "the attachments have not moved out of sight";
}

}  // namespace reading_pane_display_test
}  // namespace kestovar::testing
