/*
 * Builds mailboxes holding copies of the same mail, runs `findDuplicates` on them and hands its
 * groups to `resolveDuplicates`. Copies are grouped by a key of their visible fields, not by
 * Message-ID; each group names one copy to keep and lists the rest as extras. Each test uses a
 * store of its own and recognizes its groups by their subject or by location ids.
 */
#include "core/mailrules/duplicates.hpp"

#include <gtest/gtest.h>

#include "core/mailrules/tests/mail_fixture.hpp"
#include "core/support/logger.hpp"

namespace quenvale {
namespace duplicates_test {

using testing::MailStore;
using Kind = DuplicateGroup::Kind;
using std::chrono::milliseconds;

// "Sent Items" and "GESENDETE" have no role, so only their names can tell that they hold sent
// mail. The Gmail account is there because its folders are treated differently when copies are
// compared across mailboxes.
struct DupStore : MailStore {
  std::int64_t a = addAccount("me@example.org");
  std::map<std::string, std::int64_t> box = addMailboxes(a, {{"INBOX", MailboxRole::inbox},
                                                             {"Projects", std::nullopt},
                                                             {"Archive", MailboxRole::archive},
                                                             {"Sent Items", std::nullopt},
                                                             {"GESENDETE", std::nullopt},
                                                             {"Trash", MailboxRole::trash}});
  std::int64_t g = addAccount("me@gmail.com", "", false, MailProvider::gmail);
  std::map<std::string, std::int64_t> gbox = addMailboxes(g, {{"INBOX", MailboxRole::inbox}, {"Work", std::nullopt}});

  /// A copy: its own Message-ID, so each copy is a message row of its own with one place.
  std::int64_t copy(std::int64_t account, std::int64_t mailbox, std::int64_t uid, const std::string& subject,
                    milliseconds offset = milliseconds(0), const std::string& from = "ann@x.org",
                    std::vector<EmailAddress> to = {EmailAddress("me@example.org"), EmailAddress("B@x.org")}) {
    // Static, so the numbers go on across stores and tests and no two copies share a Message-ID.
    static int serial = 0;
    auto h = header(uid, "<c" + std::to_string(++serial) + "@x>", EmailAddress(from), subject);
    // Set after `header` to get millisecond offsets, which the tests need to stay within one
    // second or step into the next.
    h.date = testing::at(testing::t0) + offset;
    h.to = std::move(to);
    store->saveHeaders({h}, account, mailbox);
    // Returns the location id, not the message id, because groups name their copies by location.
    // The UID is unique within the mailbox, so the query finds one row.
    return *store->dbWriter().read([&](Database& db) {
      return db.fetchInt64("SELECT id FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailbox, uid});
    });
  }

  /// The groups whose subject is `subject`.
  std::vector<DuplicateGroup> groupsOf(const std::vector<DuplicateGroup>& all, const std::string& subject) {
    std::vector<DuplicateGroup> out;
    for (const auto& group : all) {
      // Compares the subject exactly as the group reports it, so spacing and letter case matter
      // here even where the grouping key ignores spacing.
      if (group.subject == subject) out.push_back(group);
    }
    return out;
  }
};

std::vector<std::int64_t> extraIds(const DuplicateGroup& group) {
  std::vector<std::int64_t> out;
  for (const auto& c : group.extras) out.push_back(c.locationId);
  return out;
}

TEST(Duplicates, FindsGroupsByTheirKey) {
  DupStore s;
  // Same folder: the lowest UID is kept.
  const auto uid12 = s.copy(s.a, s.box["INBOX"], 12, "Same folder");
  const auto uid7 = s.copy(s.a, s.box["INBOX"], 7, "Same folder");
  // Inbox and a custom folder: the custom folder's copy is kept; with the archive, the archive's.
  s.copy(s.a, s.box["INBOX"], 20, "Filed");
  const auto filed = s.copy(s.a, s.box["Projects"], 3, "Filed");
  s.copy(s.a, s.box["INBOX"], 21, "Archived");
  const auto archived = s.copy(s.a, s.box["Archive"], 4, "Archived");
  // Folders that look like Sent, the user's own mail and Gmail form no cross-folder group.
  s.copy(s.a, s.box["INBOX"], 22, "Sent items");
  s.copy(s.a, s.box["Sent Items"], 1, "Sent items");
  s.copy(s.a, s.box["INBOX"], 23, "Gesendet");
  s.copy(s.a, s.box["GESENDETE"], 1, "Gesendet");
  // The sender is the account's own address in other letter case. The two copies in Projects still
  // form a same-mailbox group; the one in the inbox stays out of it.
  s.copy(s.a, s.box["INBOX"], 24, "Own", milliseconds(0), "ME@example.org");
  s.copy(s.a, s.box["Projects"], 5, "Own", milliseconds(0), "ME@example.org");
  s.copy(s.a, s.box["Projects"], 6, "Own", milliseconds(0), "ME@example.org");
  s.copy(s.g, s.gbox["INBOX"], 1, "Gmail");
  s.copy(s.g, s.gbox["Work"], 1, "Gmail");
  // A second copy in Work gives Gmail one group within a mailbox, while the inbox copy must not
  // join it.
  s.copy(s.g, s.gbox["Work"], 2, "Gmail");
  // The key: subject spacing, the second of the date and recipient order do not matter; letter
  // case of the subject and the next second do.
  s.copy(s.a, s.box["INBOX"], 30, "  Spaced \t subject ", milliseconds(200));
  // Matches the copy above in spite of its differences: 200 ms and 900 ms lie in the same second,
  // runs of spaces and tabs collapse, addresses ignore case and the recipients are in reverse
  // order.
  s.copy(s.a, s.box["INBOX"], 31, "Spaced subject", milliseconds(900), "ANN@x.org",
         {EmailAddress("b@X.org"), EmailAddress("ME@example.org")});
  s.copy(s.a, s.box["INBOX"], 32, "spaced subject", milliseconds(900));
  // 1000 ms is the next second, so this copy stays alone although its other fields match.
  s.copy(s.a, s.box["INBOX"], 33, "Spaced subject", milliseconds(1000));
  // Trash takes no part.
  s.copy(s.a, s.box["INBOX"], 40, "Trashed");
  s.copy(s.a, s.box["Trash"], 1, "Trashed");

  std::vector<std::string> logged;
  // A static variable can be used in the lambda without a capture, so the lambda needs no state of
  // its own; it reaches this test's vector through the pointer.
  static std::vector<std::string>* sink = nullptr;
  sink = &logged;
  Logger::setSink([](LogLevel, const std::string&, const std::string& category, const std::string& message) {
    if (category == "dedup") sink->push_back(message);
  });
  const auto all = findDuplicates(*s.store);
  // Replaces the sink before `logged` goes out of scope; a later log call would otherwise write to
  // a destroyed vector.
  Logger::setSink(nullptr);

  auto same = s.groupsOf(all, "Same folder");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].kind, Kind::sameMailbox);
  EXPECT_EQ(same[0].keep.locationId, uid7);
  EXPECT_EQ(extraIds(same[0]), std::vector<std::int64_t>{uid12});
  // The group carries a display name: the mailbox is stored as "INBOX".
  EXPECT_EQ(same[0].keep.mailboxName, "Inbox");
  EXPECT_EQ(same[0].from, "ann@x.org");

  auto filedGroups = s.groupsOf(all, "Filed");
  ASSERT_EQ(filedGroups.size(), 1u);
  EXPECT_EQ(filedGroups[0].kind, Kind::otherMailboxes);
  EXPECT_EQ(filedGroups[0].keep.locationId, filed);
  EXPECT_EQ(filedGroups[0].keep.mailboxName, "Projects");
  // The id of a group across mailboxes ends in "|x".
  EXPECT_EQ(filedGroups[0].id.substr(filedGroups[0].id.size() - 2), "|x");
  auto archivedGroups = s.groupsOf(all, "Archived");
  ASSERT_EQ(archivedGroups.size(), 1u);
  EXPECT_EQ(archivedGroups[0].keep.locationId, archived);

  EXPECT_TRUE(s.groupsOf(all, "Sent items").empty());
  EXPECT_TRUE(s.groupsOf(all, "Gesendet").empty());
  auto own = s.groupsOf(all, "Own");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].kind, Kind::sameMailbox);
  auto gmail = s.groupsOf(all, "Gmail");
  ASSERT_EQ(gmail.size(), 1u);
  EXPECT_EQ(gmail[0].kind, Kind::sameMailbox);

  // The group's subject is the raw text of the kept copy, UID 30, with its spaces and tab.
  auto spaced = s.groupsOf(all, "  Spaced \t subject ");
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].extras.size(), 1u) << "the lower-case subject and the next second stay apart";
  EXPECT_TRUE(s.groupsOf(all, "Trashed").empty());

  ASSERT_EQ(logged.size(), 1u);
  // 22 copies were stored and the one in Trash is not scanned, which leaves 21; the folders that
  // look like Sent are counted. Same-mailbox groups are "Same folder", "Own", "Gmail" and the
  // spaced subject; the other two are "Filed" and "Archived".
  EXPECT_EQ(logged[0], "duplicates: 21 locations scanned, 4 same-mailbox, 2 other-mailbox groups");
}

TEST(Duplicates, CopyWithoutUIDIsAnExtra) {
  DupStore s;
  const auto withUID = s.copy(s.a, s.box["INBOX"], 50, "No uid");
  // Sender, recipients, subject and date repeat the defaults of `copy`, so both share a key; only
  // the UID is missing, as for a message that has no number from the server.
  Message m = Message::make(std::nullopt, s.a, "<local@x>", "No uid", EmailAddress("ann@x.org"),
                            {EmailAddress("me@example.org"), EmailAddress("b@x.org")}, {}, testing::at(testing::t0),
                            std::nullopt, 10, false, false);
  s.store->insert(m, s.box["INBOX"], std::nullopt, false, false, {});
  auto groups = findDuplicates(*s.store);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].keep.locationId, withUID);
}

TEST(Duplicates, ResolveCarriesFlagsOverAndMovesExtrasToTrash) {
  DupStore s;
  const auto kept = s.copy(s.a, s.box["INBOX"], 1, "Resolve");
  const auto extra = s.copy(s.a, s.box["INBOX"], 2, "Resolve");
  // Only the extra is flagged and seen, so these states would be lost with it if they were not
  // carried over to the kept copy.
  s.store->setFlagged(true, {extra});
  s.store->setSeen(true, {extra});
  auto groups = findDuplicates(*s.store);
  ASSERT_EQ(groups.size(), 1u);

  const auto result = resolveDuplicates(*s.store, groups);
  EXPECT_EQ(result.moved, 1);
  ASSERT_EQ(result.server.size(), 1u);
  // Names the place the extra had before the move, mailbox and UID, since the store itself already
  // has it in Trash.
  EXPECT_EQ(result.server[0], (ServerLocation{extra, s.a, "INBOX", 2, std::nullopt}));
  ASSERT_EQ(result.flagged.size(), 1u);
  // The change of flag is reported for the kept copy, not for the extra.
  EXPECT_EQ(result.flagged[0].locationId, kept);
  EXPECT_EQ(result.seen.size(), 1u);
  const auto place = s.store->dbWriter().read([&](Database& db) {
    // Packs both flags into one number: flagged counts 1 and seen 2, so 3 means both. Ordering by
    // id puts the kept copy first, as it was stored first.
    return db.fetchAll<std::pair<std::int64_t, std::int64_t>>(
        "SELECT mailboxId, isFlagged + 2 * isSeen FROM messageLocation WHERE id IN (?, ?) ORDER BY id", {kept, extra},
        [](const Row& row) {
          return std::pair{row.int64(0), row.int64(1)};
        });
  });
  // The extra keeps its location id and its flags; only its mailbox changes.
  EXPECT_EQ(place, (std::vector<std::pair<std::int64_t, std::int64_t>>{{s.box["INBOX"], 3}, {s.box["Trash"], 3}}));
  // No groups give an empty result, equal to a default-constructed one.
  EXPECT_EQ(resolveDuplicates(*s.store, {}), DuplicateResolution{});
}

}  // namespace duplicates_test
}  // namespace quenvale
