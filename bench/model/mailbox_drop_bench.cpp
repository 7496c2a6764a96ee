// Rows dragged onto a mailbox at scale: a store of N messages in one inbox (on disk, in a
// private temporary folder), and a drag of M of them onto a folder of the same account. Printed:
//   1. the drag's payload (the rows' locations and their accounts, read away from the main
//      thread), and the sidebar's hover check (canDrop), which runs on the main thread, for a
//      drag made here and for one from elsewhere (read then): ms;
//   2. the drop until the store moved every location and the queue holds the server move: ms,
//      and the longest single dispatch of the main loop meanwhile (the store work runs away
//      from it);
//   3. the queued action's location count.
//
//   mailbox_drop_bench [--messages=N (100000)] [--moved=M (10000)]
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "bench/model/bench_model.hpp"
#include "core/store/record_mapping.hpp"

namespace {

using namespace quenvale;
namespace fs = std::filesystem;
using benchmodel::Clock;
using benchmodel::msSince;

std::int64_t argument(int argc, char** argv, const char* name, std::int64_t fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::stoll(argv[i] + prefix.size());
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t messages = argument(argc, argv, "messages", 100'000);
  const std::int64_t moved = std::min(messages, argument(argc, argv, "moved", 10'000));
  std::string pattern = (fs::temp_directory_path() / "pelwyn-drop-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());

  auto db = AppDatabase::openShared(folder);
  Account account = Account::make(std::nullopt, "me@example.org", std::nullopt, "Me", "Me", "imap.example.org", 993,
                                  ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                  AuthType::password, MailProvider::generic, Date{}, false);
  account = db->addAccount(account);
  db->dbWriter().write([&](Database& d) {
    AppDatabase::saveMailboxes(d,
                               {Mailbox::make(std::nullopt, *account.id, "INBOX", "Inbox", "/", MailboxRole::inbox),
                                Mailbox::make(std::nullopt, *account.id, "Projects", std::nullopt, "/")},
                               *account.id);
  });
  std::int64_t inbox = 0, target = 0;
  for (const auto& mailbox : db->mailboxes()) (mailbox.role ? inbox : target) = *mailbox.id;
  db->dbWriter().write([&](Database& d) {
    AppDatabase::saveMailboxState(d, inbox, {7, messages + 1, std::nullopt});
    AppDatabase::saveMailboxState(d, target, {8, 1, std::nullopt});
  });
  const auto built = Clock::now();
  std::vector<std::int64_t> dragged;
  for (std::int64_t n = 0; n < messages;) {
    db->dbWriter().write([&](Database& d) {
      for (const std::int64_t end = std::min(messages, n + 20'000); n < end; ++n) {
        Message m = Message::make(std::nullopt, *account.id, "<m" + std::to_string(n) + "@example.org>",
                                  "Subject " + std::to_string(n % 977), EmailAddress("Ann", "ann@example.org"),
                                  {EmailAddress("me@example.org")}, {}, Date(std::chrono::seconds(1'600'000'000 + n)),
                                  std::nullopt, 2000, false, false);
        insertRecord(d, m);
        MessageLocation l = MessageLocation::make(std::nullopt, *m.id, inbox, n + 1, true, false, false, {});
        insertRecord(d, l);
        if (n < moved) dragged.push_back(*l.id);
      }
    });
  }
  std::printf("store of %lld messages built in %.0f ms\n", static_cast<long long>(messages), msSince(built));

  {
    benchmodel::BenchModel bench(db, 1);
    auto& model = bench.model;
    auto messageOps = kestovar::MessageOps::make(model, nullptr, nullptr);
    kestovar::MailboxOps::Services services;
    services.messages = messageOps;
    auto ops = kestovar::MailboxOps::make(model, services);
    // The list shows the rows to drag, all selected; the drag reads their locations and accounts.
    model->organizeByConversation = false;
    auto rows = db->messages(MailboxScope::mailbox(inbox), std::nullopt, false, false, std::nullopt, MessageSort::date,
                             true, {}, std::nullopt, moved);
    std::set<std::int64_t> selection;
    for (const auto& row : rows) selection.insert(row.id);
    model->messages = rows;
    model->selectedMessageIds = selection;
    std::string payload;
    auto start = Clock::now();
    bool made = false;
    asio::co_spawn(
        asio::any_io_executor(model->executor()),
        [&]() -> asio::awaitable<void> {
          payload = co_await ops->dragPayload(rows.front().id);
          made = true;
        },
        asio::detached);
    const double longestMaking = bench.runUntil(made);
    std::printf("drag of %zu rows: payload in %.1f ms, longest dispatch %.2f ms\n", rows.size(), msSince(start),
                longestMaking);

    start = Clock::now();
    bool allowed = ops->canDrop(payload, target);
    std::printf("hover check, drag made here: %.3f ms (allowed: %s)\n", msSince(start), allowed ? "yes" : "no");
    const std::string elsewhere = kestovar::AppModel::locationsText(dragged);
    start = Clock::now();
    allowed = ops->canDrop(elsewhere, target);
    std::printf("hover check, drag from elsewhere (%lld rows): %.2f ms (allowed: %s)\n", static_cast<long long>(moved),
                msSince(start), allowed ? "yes" : "no");

    bool done = false;
    bool result = false;
    start = Clock::now();
    asio::co_spawn(
        asio::any_io_executor(model->executor()),
        [&]() -> asio::awaitable<void> {
          std::vector<std::string> payloads{payload};
          result = co_await ops->dropLocations(std::move(payloads), target);
          done = true;
        },
        asio::detached);
    const double longest = bench.runUntil(done);
    const double dropMs = msSince(start);
    const auto ops_ = db->pendingOps();
    std::printf("drop of %lld rows: %.1f ms to the store and the queue (moved: %s), longest dispatch %.2f ms\n",
                static_cast<long long>(moved), dropMs, result ? "yes" : "no", longest);
    std::printf("queued: %zu action(s), %zu location(s)\n", ops_.size(),
                ops_.empty() ? std::size_t{0} : ops_.front().payload.locations.size());

    bench.stop();
  }
  db.reset();
  fs::remove_all(folder);
  return 0;
}
