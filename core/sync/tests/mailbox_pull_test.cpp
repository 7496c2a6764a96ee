// The pull's decisions as tables, and its store step against a real in-memory store.

#include <gtest/gtest.h>

#include "core/store/app_database.hpp"
#include "core/sync/mailbox_pull.hpp"
#include "core/sync/pull_server_step.hpp"
#include "mailproto/imapcmd/changes_commands.hpp"

namespace quenvale {
namespace mailbox_pull_test {

using namespace mailbox_pull;
using tarnwick::IndexSet;
using Info = tarnwick::Mailbox::Info;
using Attrs = Info::Attributes;

IndexSet ranges(std::vector<IndexSet::Range> list) {
  IndexSet set;
  set.insertRanges(std::move(list));
  return set;
}

TEST(MailboxPull, CapabilityNamesMatchWhole) {
  struct Case {
    std::vector<std::string> names;
    bool qresync;
    bool condstore;
  };
  const std::vector<Case> cases = {
      {{"IMAP4rev1", "QRESYNC"}, true, true},      {{"qresync"}, true, true}, {{"CONDSTORE"}, false, true},
      {{"QRESYNC=1", "CONDSTOREX"}, false, false}, {{}, false, false},
  };
  for (const Case& c : cases) {
    const ServerCapabilities caps(c.names);
    EXPECT_EQ(caps.qresync, c.qresync) << ::testing::PrintToString(c.names);
    EXPECT_EQ(caps.condstore, c.condstore) << ::testing::PrintToString(c.names);
  }
}

TEST(MailboxPull, FolderListBecomesRecordsWithRoles) {
  const std::vector<Info> folders = {
      Info("INBOX", Attrs{}, "/"),
      Info("[Gmail]", Attrs{Attrs::noSelect}, "/"),
      Info("[Gmail]/All Mail", Attrs{Attrs::all}, "/"),
      Info("[Gmail]/Bin", Attrs{Attrs::trash, Attrs::junk}, "/"),
      Info("Work/Projects", Attrs{}, "/"),
      Info("Flat", Attrs{}, std::nullopt),
  };
  const auto records = mailboxRecords(folders, 7);
  ASSERT_EQ(records.size(), 5u);  // the non-selectable parent is left out
  struct Expected {
    std::string path, name;
    std::optional<MailboxRole> role;
  };
  const std::vector<Expected> expected = {
      {"INBOX", "INBOX", MailboxRole::inbox},
      // The archive finder falls back to All Mail: the folder stays All Mail.
      {"[Gmail]/All Mail", "All Mail", MailboxRole::all},
      // Trash and Junk name the same folder: the later role wins.
      {"[Gmail]/Bin", "Bin", MailboxRole::junk},
      {"Work/Projects", "Projects", std::nullopt},
      {"Flat", "Flat", std::nullopt},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].path, expected[i].path);
    EXPECT_EQ(records[i].name, expected[i].name);
    EXPECT_EQ(records[i].role, expected[i].role) << records[i].path;
    EXPECT_EQ(records[i].accountId, 7);
    EXPECT_FALSE(records[i].id);
    EXPECT_FALSE(records[i].uidValidity);
  }
  EXPECT_FALSE(records[4].delimiter);

  // A separate archive folder keeps its own role beside All Mail.
  const auto both = mailboxRecords({Info("All", Attrs{Attrs::all}, "/"), Info("Old", Attrs{Attrs::archive}, "/")}, 7);
  EXPECT_EQ(both[0].role, MailboxRole::all);
  EXPECT_EQ(both[1].role, MailboxRole::archive);
}

TEST(MailboxPull, PassPullsRolesInOrderThenCappedCustomFoldersInNaturalOrder) {
  std::vector<Mailbox> stored;
  std::int64_t id = 1;
  auto add = [&](std::string path, std::optional<MailboxRole> role) {
    stored.push_back(Mailbox::make(id++, 1, path, path, "/", role));
  };
  add("Archive", MailboxRole::archive);
  add("All Mail", MailboxRole::all);
  add("Trash", MailboxRole::trash);
  add("Sent", MailboxRole::sent);
  add("INBOX", MailboxRole::inbox);
  add("Junk", MailboxRole::junk);
  add("Drafts", MailboxRole::drafts);
  for (int i = 250; i >= 1; --i) add("Folder " + std::to_string(i), std::nullopt);

  const auto pulled = mailboxesToPull(stored, 200);
  ASSERT_EQ(pulled.size(), 206u);
  const std::vector<std::string> roles = {"INBOX", "Drafts", "Sent", "Junk", "Trash", "Archive"};
  for (std::size_t i = 0; i < roles.size(); ++i) EXPECT_EQ(pulled[i].path, roles[i]);
  EXPECT_EQ(pulled[6].path, "Folder 1");
  EXPECT_EQ(pulled[14].path, "Folder 9");
  EXPECT_EQ(pulled[15].path, "Folder 10");
  EXPECT_EQ(pulled.back().path, "Folder 200");
  for (const Mailbox& box : pulled) EXPECT_NE(box.role, MailboxRole::all);

  EXPECT_TRUE(pathLess("alpha", "Beta"));
  EXPECT_TRUE(pathLess("Item 007", "item 8"));
  EXPECT_TRUE(pathLess("A", "a") != pathLess("a", "A"));  // a total order even for case twins
  EXPECT_TRUE(pathLess("Work", "Work/Sub"));
}

TEST(MailboxPull, DecisionAndWindow) {
  struct Case {
    StoredState stored;
    std::int64_t uidValidity, uidNext;
    PullKind kind;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt, std::nullopt, false}, 5, 10, PullKind::fresh},
      {{5, 10, 71, true}, 6, 10, PullKind::fresh},  // UIDVALIDITY changed
      {{5, 10, 71, false}, 6, 12, PullKind::fresh},
      // The store holds none of the mailbox's messages (emptied, or empty at its first pass): what
      // arrived since the stored UIDNEXT is new all the same; without one there is nothing to go by.
      {{5, 10, 71, false}, 5, 12, PullKind::newMessages},
      {{5, 10, std::nullopt, false}, 5, 10, PullKind::noNewMessages},
      {{5, std::nullopt, 71, false}, 5, 10, PullKind::fresh},
      {{5, 120, 71, true}, 5, 125, PullKind::newMessages},
      {{5, 125, 71, true}, 5, 125, PullKind::noNewMessages},
      {{5, 130, 71, true}, 5, 125, PullKind::noNewMessages},  // stored above the server's
      {{5, std::nullopt, 71, true}, 5, 125, PullKind::noNewMessages},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(decide(cases[i].stored, cases[i].uidValidity, cases[i].uidNext), cases[i].kind) << "case " << i;

  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(windowRange(1000, 100), (Range{{901, 1000}}));
  EXPECT_EQ(windowRange(40, 100), (Range{{1, 40}}));
  EXPECT_EQ(windowRange(250, 300), (Range{{1, 250}}));
  EXPECT_EQ(windowRange(301, 300), (Range{{2, 301}}));
  EXPECT_EQ(windowRange(0, 300), Range{});

  const ServerCapabilities qresync(true, true);
  EXPECT_TRUE(usesResyncSelection(qresync, {5, 10, 71, true}));
  EXPECT_FALSE(usesResyncSelection(qresync, {5, 10, std::nullopt, true}));  // no stored mod-sequence
  EXPECT_FALSE(usesResyncSelection(qresync, {5, 10, 71, false}));
  EXPECT_FALSE(usesResyncSelection(ServerCapabilities(false, true), {5, 10, 71, true}));

  // STATUS stands in for the selection only with QRESYNC and the whole stored state; the restore
  // leaves the mod-sequence absent while it has work left, so such a mailbox is always selected.
  EXPECT_TRUE(asksStatusFirst(qresync, {5, 10, 71, true}));
  EXPECT_FALSE(asksStatusFirst(ServerCapabilities(false, true), {5, 10, 71, true}));
  EXPECT_FALSE(asksStatusFirst(ServerCapabilities(), {5, 10, 71, true}));
  EXPECT_FALSE(asksStatusFirst(qresync, {5, 10, std::nullopt, true}));
  EXPECT_FALSE(asksStatusFirst(qresync, {5, std::nullopt, 71, true}));
  EXPECT_FALSE(asksStatusFirst(qresync, {std::nullopt, 10, 71, true}));
  EXPECT_TRUE(asksStatusFirst(qresync, {5, 10, 71, false}));

  // A mailbox of which the store holds nothing counts as unchanged only while the server holds
  // nothing either: otherwise it is selected, and what the store lacks is fetched again.
  struct StatusCase {
    const char* name;
    bool storeHasMessages;
    std::optional<std::int64_t> validity, next, modSeq, messages;
    bool unchanged;
  };
  for (const StatusCase& c :
       {StatusCase{"same", true, 5, 10, 71, 3, true}, StatusCase{"new mailbox", true, 6, 10, 71, 3, false},
        StatusCase{"new message", true, 5, 11, 72, 4, false}, StatusCase{"flag or expunge", true, 5, 10, 72, 3, false},
        StatusCase{"no UIDVALIDITY", true, std::nullopt, 10, 71, 3, false},
        StatusCase{"no UIDNEXT", true, 5, std::nullopt, 71, 3, false},
        StatusCase{"no HIGHESTMODSEQ", true, 5, 10, std::nullopt, 3, false},
        StatusCase{"empty on both sides", false, 5, 10, 71, 0, true},
        StatusCase{"store lacks them all", false, 5, 10, 71, 3, false},
        StatusCase{"store empty, no count", false, 5, 10, 71, std::nullopt, false}}) {
    tarnwick::Mailbox::Status status;
    if (c.validity) status.uidValidity = tarnwick::UIDValidity::fromInteger(*c.validity);
    if (c.next) status.uidNext = tarnwick::UID::fromInteger(*c.next);
    status.highestModSequence = c.modSeq;
    status.messageCount = c.messages;
    EXPECT_EQ(unchangedSince({5, 10, 71, c.storeHasMessages}, status), c.unchanged) << c.name;
  }
  EXPECT_FALSE(unchangedSince({5, 10, std::nullopt, true}, tarnwick::Mailbox::Status{}));

  EXPECT_EQ(storedModSeq(std::uint64_t{71}), 71);
  EXPECT_EQ(storedModSeq(std::uint64_t{1} << 63), std::nullopt);
  EXPECT_EQ(storedModSeq(std::nullopt), std::nullopt);
}

// What the inbox kept selected reported, read as a QRESYNC selection's answer: the stored
// UIDVALIDITY 5, UIDNEXT 20 and modification sequence 100 before it.
TEST(MailboxPull, AKeptSelectionsChangesReadAsASelection) {
  struct Changes {
    std::vector<tarnwick::MessageInfo> infos;
    tarnwick::MailboxChanges changes;
    std::int64_t messageCount = 0;
  };
  using tarnwick::Flag;
  const auto info = [](std::uint32_t uid, std::vector<Flag> flags) {
    tarnwick::MessageInfo made(tarnwick::SequenceNumber(1));
    made.uid = tarnwick::UID(uid);
    made.flags = std::move(flags);
    return made;
  };
  const auto describe = [](const SelectionAnswer& answer) {
    std::string text = "uidvalidity " + std::to_string(answer.selection.uidValidity.value) + ", uidnext " +
                       std::to_string(answer.selection.uidNext.value) + ", modseq " +
                       (answer.selection.highestModSequence ? std::to_string(*answer.selection.highestModSequence)
                                                            : std::string("-")) +
                       ", count " + std::to_string(answer.selection.messageCount) + ", new";
    for (const auto& range : answer.newFound->ranges())
      text += " " + std::to_string(range.lower) + "-" + std::to_string(range.upper);
    text += ", flags";
    for (const auto& [uid, flags] : answer.flags)
      text +=
          " " + std::to_string(uid) + (flags.seen ? "s" : "") + (flags.flagged ? "f" : "") + (flags.deleted ? "d" : "");
    text += ", vanished";
    for (const auto& range : answer.vanished.ranges())
      text += " " + std::to_string(range.lower) + "-" + std::to_string(range.upper);
    return text + (answer.resync ? ", resync" : "");
  };
  struct Case {
    const char* name;
    std::vector<tarnwick::MessageInfo> infos;
    std::optional<std::uint64_t> highest, largest;
    IndexSet vanished;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"flags, new mail, expunges",
       {info(3, {Flag::seen}), info(20, {}), info(22, {Flag::flagged, Flag::deleted})},
       130,
       125,
       ranges({{4, 6}, {9, 4294967295}}),
       "uidvalidity 5, uidnext 23, modseq 130, count 7, new 20-20 22-22, flags 3s 20 22fd, vanished 4-6 9-4294967295, "
       "resync"},
      {"no HIGHESTMODSEQ: the largest MODSEQ fetched",
       {info(3, {})},
       std::nullopt,
       125,
       {},
       "uidvalidity 5, uidnext 20, modseq 125, count 7, new, flags 3, vanished, resync"},
      {"nothing reported",
       {},
       std::nullopt,
       std::nullopt,
       {},
       "uidvalidity 5, uidnext 20, modseq 100, count 7, new, flags, vanished, resync"},
      {"a later answer of a UID wins",
       {info(3, {Flag::seen}), info(3, {Flag::flagged})},
       101,
       101,
       {},
       "uidvalidity 5, uidnext 20, modseq 101, count 7, new, flags 3f, vanished, resync"},
  };
  const StoredState stored{5, 20, 100, true};
  for (const Case& c : cases) {
    Changes changes;
    changes.infos = c.infos;
    changes.changes.highestModSequence = c.highest;
    changes.changes.largestFetchedModSequence = c.largest;
    changes.changes.vanished.indexSet = c.vanished;
    changes.messageCount = 7;
    EXPECT_EQ(describe(keptSelectionAnswer(stored, changes)), c.expected) << c.name;
  }
}

TEST(MailboxPull, NewUIDsAndSetArithmeticStayRanges) {
  // n:* answered with the highest UID below n: nothing is new.
  EXPECT_TRUE(newUIDs(ranges({{117, 117}}), 120).isEmpty());
  EXPECT_EQ(newUIDs(ranges({{118, 124}}), 120), ranges({{120, 124}}));

  // A hostile answer naming every UID costs its two ends, not four billion steps.
  const IndexSet everything = ranges({{1, 4294967295}});
  const IndexSet fresh = newUIDs(everything, 120);
  EXPECT_EQ(fresh.count(), 4294967295 - 119);
  const IndexSet missing = subtracting(subtracting(everything, std::vector<std::int64_t>{5, 6, 9, 4294967295}), fresh);
  EXPECT_EQ(missing, ranges({{1, 4}, {7, 8}, {10, 119}}));
  EXPECT_EQ(intersection({3, 200, 5000000000}, ranges({{1, 100}, {150, 4294967295}})),
            (std::vector<std::int64_t>{3, 200}));
  EXPECT_EQ(highest(everything, 3), (std::vector<std::int64_t>{4294967295, 4294967294, 4294967293}));
  EXPECT_EQ(highest(ranges({{1, 3}, {10, 12}}), 4, 11), (std::vector<std::int64_t>{10, 3, 2, 1}));
  EXPECT_EQ(subtracting(ranges({{1, 10}}), ranges({{0, 2}, {4, 4}, {9, 20}})), ranges({{3, 3}, {5, 8}}));
}

TEST(MailboxPull, RestoreWalksDownInBatchesAndRemembersRefusals) {
  // 1,200 missing UIDs: 500, 500, then 200; the modification sequence waits until the walk is through.
  IndexSet missing = ranges({{1, 1200}});
  std::optional<std::int64_t> below;
  std::set<std::int64_t> failed;
  std::vector<std::size_t> sizes;
  std::vector<bool> left;
  for (int pull = 0; pull < 3; ++pull) {
    const RestorePlan plan = planRestore(missing, below, failed);
    sizes.push_back(plan.batch.size());
    left.push_back(plan.workLeft);
    // The server returns every asked-for message but the last of each batch.
    std::vector<SyncedHeader> got;
    for (std::size_t i = 0; i + 1 < plan.batch.size(); ++i) got.push_back(SyncedHeader{.uid = plan.batch[i]});
    const RestoreWalk walk = nextRestoreWalk(plan.batch, got, failed);
    std::vector<std::int64_t> stored;
    for (const SyncedHeader& h : got) stored.push_back(h.uid);
    missing = subtracting(missing, stored);
    below = walk.below;
    failed = walk.failed;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 200}));
  EXPECT_EQ(left, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(failed, (std::set<std::int64_t>{701, 201, 1}));

  // Only the refused UIDs remain missing: they are asked again from the top, yet no work is left.
  EXPECT_EQ(missing, ranges({{1, 1}, {201, 201}, {701, 701}}));
  const RestorePlan again = planRestore(missing, below, failed);
  EXPECT_EQ(again.batch, (std::vector<std::int64_t>{701, 201, 1}));
  EXPECT_FALSE(again.workLeft);
  EXPECT_FALSE(planRestore(IndexSet{}, 5, {}).workLeft);
  EXPECT_TRUE(planRestore(IndexSet{}, 5, {}).batch.empty());

  // The failures kept per mailbox are bounded: new ones are dropped beyond the limit.
  std::set<std::int64_t> many;
  for (std::int64_t uid = 1; uid <= 9800; ++uid) many.insert(uid + 100000);
  std::vector<std::int64_t> attempted;
  for (std::int64_t uid = 1; uid <= 500; ++uid) attempted.push_back(uid);
  EXPECT_EQ(nextRestoreWalk(attempted, {}, many).failed, many);
  attempted.resize(200);
  EXPECT_EQ(nextRestoreWalk(attempted, {}, many).failed.size(), 10000u);
}

// --- The store step

struct Store {
  std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
  std::int64_t accountId = 0;
  std::int64_t inbox = 0;
  std::int64_t junk = 0;

  Store() {
    Account account = Account::make(std::nullopt, "me@example.org", std::nullopt, "Me", "", "imap.example.org", 993,
                                    ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                    AuthType::password, MailProvider::generic, Date{}, false);
    accountId = *db->addAccount(account).id;
    db->dbWriter().write([&](Database& writer) {
      for (const Mailbox& box : AppDatabase::saveMailboxes(
               writer,
               {Mailbox::make(std::nullopt, accountId, "INBOX", "INBOX", "/", MailboxRole::inbox),
                Mailbox::make(std::nullopt, accountId, "Junk", "Junk", "/", MailboxRole::junk)},
               accountId))
        (box.path == "INBOX" ? inbox : junk) = *box.id;
    });
  }

  static SyncedHeader header(std::int64_t uid, bool seen = false) {
    SyncedHeader h;
    h.uid = uid;
    h.messageIdHeader = "<m" + std::to_string(uid) + "@example.org>";
    h.subject = "Message " + std::to_string(uid);
    h.from = EmailAddress("sender@example.org");
    h.flags.seen = seen;
    return h;
  }

  Mailbox mailbox(std::int64_t id) const {
    return *db->dbWriter().read([&](Database& reader) { return fetchRecordById<Mailbox>(reader, id); });
  }
  std::int64_t count(const std::string& sql) const {
    return db->dbWriter().read([&](Database& reader) { return reader.fetchInt64(sql).value_or(-1); });
  }
};

TEST(MailboxPull, StateIsStoredOnlyWithTheHeadersItCovers) {
  Store store;
  MailboxPull first;
  first.fresh = true;
  first.state = {5, 11, 40};
  for (std::int64_t uid = 1; uid <= 10; ++uid) first.headers.push_back(Store::header(uid));
  commitPull(*store.db, store.inbox, store.accountId, first, {}, false);

  // A write inside the pull fails (as a killed or failing pull would stop): nothing of it stays,
  // the state included, so the next pull asks for UIDs 11 and 12 again.
  store.db->dbWriter().write([](Database& writer) {
    writer.execute(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON messageLocation WHEN NEW.uid = 12 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  MailboxPull next;
  next.state = {5, 13, 44};
  next.headers = {Store::header(11), Store::header(12)};
  next.vanished = {3};
  next.flags[4].seen = true;
  EXPECT_ANY_THROW(commitPull(*store.db, store.inbox, store.accountId, next, {}, false));
  const Mailbox after = store.mailbox(store.inbox);
  EXPECT_EQ(after.uidNext, 11);
  EXPECT_EQ(after.highestModSeq, 40);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM messageLocation"), 10);
  EXPECT_EQ(store.count("SELECT isSeen FROM messageLocation WHERE uid = 4"), 0);

  store.db->dbWriter().write([](Database& writer) { writer.execute("DROP TRIGGER refuse"); });
  commitPull(*store.db, store.inbox, store.accountId, next, {}, false);
  EXPECT_EQ(store.mailbox(store.inbox).uidNext, 13);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM messageLocation"), 11);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM message"), 11);  // the vanished message is gone too
  EXPECT_EQ(store.count("SELECT isSeen FROM messageLocation WHERE uid = 4"), 1);
}

TEST(MailboxPull, CommitKeepsPendingUIDsAndReadsDepartures) {
  Store store;
  MailboxPull first;
  first.fresh = true;
  first.state = {9, 6, std::nullopt};
  for (std::int64_t uid = 1; uid <= 5; ++uid) first.headers.push_back(Store::header(uid));
  commitPull(*store.db, store.junk, store.accountId, first, {}, true);
  // A message left in no mailbox by something else: a pull does not sweep the whole store.
  store.db->dbWriter().write([&](Database& writer) { writer.execute("DELETE FROM messageLocation WHERE uid = 5"); });

  MailboxPull next;
  next.state = {9, 6, std::nullopt};
  next.vanished = {1, 2};
  next.flags[2].seen = true;
  next.flags[3].seen = true;
  next.flags[4].flagged = true;
  // UID 2 and 4 are still addressed by queued actions: the location stays and local flags win.
  const Committed committed = commitPull(*store.db, store.junk, store.accountId, next, {2, 4}, true);
  EXPECT_EQ(committed.departed, (std::vector<std::string>{"<m1@example.org>"}));
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM messageLocation"), 3);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM message WHERE messageIdHeader = '<m1@example.org>'"), 0);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM message WHERE messageIdHeader = '<m5@example.org>'"), 1);
  EXPECT_EQ(store.count("SELECT isSeen FROM messageLocation WHERE uid = 2"), 0);
  EXPECT_EQ(store.count("SELECT isSeen FROM messageLocation WHERE uid = 3"), 1);
  EXPECT_EQ(store.count("SELECT isFlagged FROM messageLocation WHERE uid = 4"), 0);

  // A new UIDVALIDITY replaces every location with the fresh window; a header that names a
  // stored message by Message-ID lands on that message again.
  MailboxPull recreated;
  recreated.fresh = true;
  recreated.state = {10, 3, 1};
  recreated.headers = {Store::header(3), Store::header(100)};
  recreated.headers[0].uid = 1;
  recreated.headers[1].uid = 2;
  commitPull(*store.db, store.junk, store.accountId, recreated, {}, true);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM messageLocation"), 2);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM messageLocation l JOIN message m ON m.id = l.messageId "
                        "WHERE l.uid = 1 AND m.messageIdHeader = '<m3@example.org>'"),
            1);
  EXPECT_EQ(store.mailbox(store.junk).uidValidity, 10);
  // The former messages not found again are gone with their places; the unrelated one stays.
  std::vector<std::string> left;
  store.db->dbWriter().read([&](Database& reader) {
    reader.forEach("SELECT messageIdHeader FROM message ORDER BY messageIdHeader", {},
                   [&](const Row& row) { left.push_back(row.text(0)); });
  });
  EXPECT_EQ(left, (std::vector<std::string>{"<m100@example.org>", "<m3@example.org>", "<m5@example.org>"}));
}

}  // namespace mailbox_pull_test
}  // namespace quenvale
