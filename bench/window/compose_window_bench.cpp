// The compose window's figures, on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh):
//   - "New Message" to ready for typing: from the window's making to its editor page loaded and
//     reporting, repeated; warm: the spare editor page the last window asked for is ready;
//   - a reply to a stored message with a 2 MB HTML body: from the window's making (the message is
//     read from the store, answered and quoted) to the editor ready, repeated.
// Wall-clock figures on a shared machine: the main thread's CPU time is printed beside them.
//
//   compose_window_bench [--runs=10]

#include <adwaita.h>
#include <gtkmm.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/compose/compose_window.hpp"
#include "app/window/editor/spare_editor_page.hpp"
#include "bench/timed_loop.hpp"
#include "core/store/app_database.hpp"
#include "core/store/sync_values.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::bench::TimedLoop;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string newsletter(std::size_t bytes) {
  std::string html = "<html><head><style>td { padding: 4px }</style></head><body>";
  int row = 0;
  while (html.size() < bytes) {
    html += "<table width=\"600\"><tr><td style=\"font-family:Arial;font-size:14px\">Row " + std::to_string(row++) +
            ": the quarterly figures, the new timetable and what the team plans for spring.</td>"
            "<td><a href=\"https://example.org/item\">Read more</a></td></tr></table>\n";
  }
  return html + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--runs=")) runs = std::max(1, std::stoi(arg.substr(7)));
  }
  GMainContext* glib = g_main_context_default();
  TimedLoop loop(glib);
  auto app = Gtk::Application::create("com.brennacott.kestovar.composebench", Gio::Application::Flags::NON_UNIQUE);
  std::unique_ptr<kestovar::MainContext> main;
  std::unique_ptr<asio::thread_pool> background;
  std::shared_ptr<kestovar::AppModel> model;
  std::shared_ptr<kestovar::ComposeOps> compose;
  std::int64_t messageId = 0;
  app->signal_startup().connect([&] {
    adw_init();
    main = std::make_unique<kestovar::MainContext>(glib);
    background = std::make_unique<asio::thread_pool>(2);
    kestovar::AppModel::Environment environment;
    environment.main = main.get();
    environment.clock = std::make_shared<kestovar::SystemClock>(*main);
    environment.settings = kestovar::Settings::inMemory();
    environment.background = background->get_executor();
    auto db = quenvale::AppDatabase::inMemory();
    quenvale::Account account;
    account.email = "me@example.org";
    account.username = account.email;
    account.displayName = "Bench";
    account.imapHost = account.smtpHost = "127.0.0.1";
    account = db->addAccount(account);
    model = kestovar::AppModel::create(db, std::move(environment));
    model->accounts = std::vector<quenvale::Account>{account};
    compose = kestovar::ComposeOps::make(model, nullptr, nullptr, nullptr);
    const std::int64_t inbox = db->dbWriter().write([&](quenvale::Database& writing) {
      return *quenvale::AppDatabase::saveMailboxes(writing,
                                                   {quenvale::Mailbox::make(std::nullopt, *account.id, "INBOX", "Inbox",
                                                                            "/", quenvale::MailboxRole::inbox)},
                                                   *account.id)
                  .front()
                  .id;
    });
    quenvale::SyncedHeader header;
    header.uid = 1;
    header.messageIdHeader = "<big@example.org>";
    header.subject = "Newsletter";
    header.from = quenvale::EmailAddress(std::string("News"), "news@example.org");
    header.to = {quenvale::EmailAddress("me@example.org")};
    header.size = 2'000'000;
    db->saveHeaders({header}, *account.id, inbox);
    messageId = 1;
    db->saveBody(messageId, std::string("The newsletter."), newsletter(2'000'000));
  });
  app->hold();
  if (!app->register_application()) {
    std::fprintf(stderr, "compose_window_bench: the application could not register\n");
    return 1;
  }

  // Where the time goes: the window made (widgets, the draft, the editor's page taken and its
  // document asked for), then the page loaded and reporting.
  std::vector<double> builtNew, builtReply;
  auto open = [&](kestovar::ComposeDraft draft, std::vector<double>& wall, std::vector<double>& cpu, bool warm,
                  std::vector<double>* built = nullptr) {
    // A warm open finds the spare editor page the last window asked for ready.
    if (warm) loop.runUntil([] { return kestovar::editor::spareEditorPageReady(); }, std::chrono::seconds(30));
    loop.reset();
    const auto start = Steady::now();
    const double cpuStart = threadCpuMs();
    auto* window = kestovar::compose::openComposeWindow(app, model, compose, std::move(draft));
    if (built) built->push_back(ms(Steady::now() - start));
    bool ready = false;
    window->onReady = [&] { ready = true; };
    loop.runUntil([&] { return ready; }, std::chrono::seconds(60));
    wall.push_back(ms(Steady::now() - start));
    cpu.push_back(threadCpuMs() - cpuStart);
    // Closed, it goes once the page has reported its body (a long quote arrives after the window
    // is ready); the next open starts after that.
    bool gone = false;
    window->window().signal_destroy().connect([&] { gone = true; });
    window->window().close();
    loop.runUntil([&] { return gone; }, std::chrono::seconds(30));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
  };

  std::vector<double> cold, coldCpu, fresh, freshCpu, reply, replyCpu;
  open(kestovar::ComposeDraft{}, cold, coldCpu, false);
  for (int run = 0; run < runs; ++run) open(kestovar::ComposeDraft{}, fresh, freshCpu, true, &builtNew);
  for (int run = 0; run < runs; ++run) {
    kestovar::ComposeDraft draft;
    draft.kind = kestovar::ComposeDraft::Kind::reply;
    draft.replyToMessageId = messageId;
    open(std::move(draft), reply, replyCpu, true, &builtReply);
  }
  std::printf("compose window (%d runs), wall-clock on a shared machine, main-thread CPU beside it\n", runs);
  std::printf("  New Message, first (cold web process)  %7.1f ms  cpu %6.1f ms\n", cold.front(), coldCpu.front());
  std::printf(
      "  New Message to ready (warm)  median %7.1f  p90 %7.1f  max %7.1f ms  cpu median %6.1f ms  (goal <= 150 ms)\n",
      percentile(fresh, 0.5), percentile(fresh, 0.9), *std::max_element(fresh.begin(), fresh.end()),
      percentile(freshCpu, 0.5));
  std::printf("    of which the window made  median %7.1f ms\n", percentile(builtNew, 0.5));
  std::printf(
      "  reply to a 2 MB HTML message median %7.1f  p90 %7.1f  max %7.1f ms  cpu median %6.1f ms  (goal <= 300 ms)\n",
      percentile(reply, 0.5), percentile(reply, 0.9), *std::max_element(reply.begin(), reply.end()),
      percentile(replyCpu, 0.5));
  std::printf("    of which the window made  median %7.1f ms\n", percentile(builtReply, 0.5));
  return 0;
}
