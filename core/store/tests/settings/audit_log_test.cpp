/*
 * Checks the audit log: whom an entry names, how long its detail may be, when old entries go and
 * how many a read returns. Entries are written with recordAudit at fixed times and read with
 * auditLog, newest first, so index 0 is the latest. Recording an entry also removes those that are
 * too old by its own time.
 */
#include <gtest/gtest.h>

#include "core/store/tests/settings/fixture.hpp"

namespace quenvale {
namespace {

using std::chrono::seconds;
using testing::at;

TEST(AuditLog, WhoActedAndDetailLength) {
  auto store = AppDatabase::inMemory();
  auto client = store->createAPIClient("Claude", {APIScope::read}).client;
  // A client's own name wins over the name passed in; below, an empty name stays empty, while no
  // name at all becomes a dash.
  store->recordAudit(client, std::string("ignored"), "search", "q", true, at(10));
  store->recordAudit(std::nullopt, std::string(""), "panel", "x", false, at(11));
  store->recordAudit(std::nullopt, std::nullopt, "route", std::string(301, 'a'), true, at(12));
  // A family emoji of several code points at position 300 stays whole.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // The limit counts characters as a reader sees them: 299 letters and one emoji make 300,
  // although the emoji alone is five code points, and "tail" is dropped.
  store->recordAudit(std::nullopt, std::nullopt, "route", std::string(299, 'b') + family + "tail", true, at(13));
  store->recordAudit(std::nullopt, std::nullopt, "route", std::string(300, 'c'), true, at(14));

  auto log = store->auditLog(10);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[4].clientId, client.id);
  EXPECT_EQ(log[4].clientName, "Claude");
  EXPECT_TRUE(log[4].succeeded);
  EXPECT_EQ(log[3].clientName, "");
  EXPECT_FALSE(log[3].clientId);
  EXPECT_FALSE(log[3].succeeded);
  EXPECT_EQ(log[2].clientName, "\u2014");
  EXPECT_EQ(log[2].detail, std::string(300, 'a'));
  EXPECT_EQ(log[1].detail, std::string(299, 'b') + family);
  EXPECT_EQ(log[0].detail, std::string(300, 'c'));
  EXPECT_EQ(log[0].at, at(14));

  // Entries outlive their client.
  store->deleteAPIClient(*client.id);
  EXPECT_EQ(store->auditLog(10)[4].clientName, "Claude");
  EXPECT_EQ(store->auditLog(10)[4].clientId, client.id);
}

TEST(AuditLog, PrunesEntriesOlderThanNinetyDays) {
  auto store = AppDatabase::inMemory();
  const Date now = at(1'800'000'000);
  const seconds ninetyDays(7'776'000);
  store->recordAudit(std::nullopt, std::string("old"), "a", "", true, now - ninetyDays - seconds(1));
  store->recordAudit(std::nullopt, std::string("edge"), "a", "", true, now - ninetyDays);
  // Each entry prunes against its own time only: both are still there.
  EXPECT_EQ(store->auditLog(10).size(), 2u);
  // Ninety days exactly is still kept. At `now` only "old" is over the limit, by one second; the
  // entry a second later pushes "edge" over it too.
  store->recordAudit(std::nullopt, std::string("new"), "a", "", true, now);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : store->auditLog(10)) out.push_back(e.clientName);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"new", "edge"}));
  store->recordAudit(std::nullopt, std::string("later"), "a", "", true, now + seconds(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"later", "new"}));
}

TEST(AuditLog, LimitReturnsNewestFirst) {
  auto store = AppDatabase::inMemory();
  for (int i = 0; i < 250; ++i) store->recordAudit(std::nullopt, std::to_string(i), "a", "", true, at(1'000'000 + i));
  EXPECT_TRUE(store->auditLog(0).empty());
  auto log = store->auditLog(200);
  ASSERT_EQ(log.size(), 200u);
  // The names run from 0 to 249, so the newest 200 are 249 down to 50.
  EXPECT_EQ(log.front().clientName, "249");
  EXPECT_EQ(log.back().clientName, "50");
}

}  // namespace
}  // namespace quenvale
