/*
 * Checks the store's half of erasing messages and the rules for folder names, with no server
 * involved. Each store test builds its own `TrashFixture`, looks up location ids by mailbox and
 * UID, and passes them to the store. Erasing works in two steps: `serverLocations` takes a
 * snapshot of what the user is asked about, and `eraseLocations` acts only if that snapshot still
 * fits the ids and the stored rows. The naming test needs no store, since it calls plain functions
 * on strings.
 */
#include <gtest/gtest.h>

#include "core/store/tests/sync/sync_fixture.hpp"
#include "core/sync/folder_error.hpp"

namespace quenvale {
namespace folder_store_test {

using testing::header;
using testing::SyncStore;

// The members are initialised in the order they are declared, and each uses earlier ones: the
// store first, then the accounts, then their mailboxes. The constructor body then adds UID 1 to
// the inbox, UIDs 5 and 6 to Trash and UID 1 to the demo Trash.
struct TrashFixture {
  SyncStore s;
  Account a = s.account("ann@example.org");
  Account demo = s.account("demo@example.org", MailProvider::generic, true);
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  std::int64_t trash = s.mailbox(*a.id, "Trash", MailboxRole::trash);
  std::int64_t demoTrash = s.mailbox(*demo.id, "Trash", MailboxRole::trash);

  TrashFixture() {
    // Erasing from Trash needs a known UIDVALIDITY; a test below sets that column to NULL and is
    // refused.
    s->dbWriter().write([&](Database& db) { AppDatabase::saveMailboxState(db, trash, {7, 100, std::nullopt}); });
    s->saveHeaders({header(1, "<in@x>")}, *a.id, inbox);
    s->saveHeaders({header(5, "<t1@x>"), header(6, "<t2@x>")}, *a.id, trash);
    s->saveHeaders({header(1, "<d@x>")}, *demo.id, demoTrash);
  }
  // The pair must already be stored, because the result of the lookup is dereferenced unchecked.
  std::int64_t loc(std::int64_t mailboxId, std::int64_t uid) { return s.place(mailboxId, uid)->id.value(); }
};

TEST(FolderOpsTest, LocationsInRoleAndServerBoundCount) {
  TrashFixture f;
  const std::vector<std::int64_t> ids{f.loc(f.inbox, 1), f.loc(f.trash, 5), f.loc(f.demoTrash, 1), 99999};
  auto inTrash = f.s->locationIds(ids, MailboxRole::trash);
  // Vectors compare in order, so the result is sorted first. The expected ids are ascending
  // because the Trash rows were saved before the demo one.
  std::sort(inTrash.begin(), inTrash.end());
  EXPECT_EQ(inTrash, (std::vector<std::int64_t>{f.loc(f.trash, 5), f.loc(f.demoTrash, 1)}));
  // Of the four ids, the inbox and Trash locations count; the demo account's location and the
  // unknown id 99999 do not.
  EXPECT_EQ(f.s->serverBoundCount(ids), 2);
  EXPECT_TRUE(f.s->locationIds({}, MailboxRole::trash).empty());
  EXPECT_EQ(f.s->serverBoundCount({}), 0);
}

TEST(FolderOpsTest, EraseLocationsOnlyWhatWasConfirmed) {
  TrashFixture f;
  // A copy of the inbox message in Trash too: erasing the copy leaves the message in the inbox.
  f.s->saveHeaders({header(7, "<in@x>")}, *f.a.id, f.trash);
  const std::int64_t kept = f.s.place(f.inbox, 1)->messageId;
  // Equal Message-ID headers share one message row, so this message now has two locations.
  ASSERT_EQ(f.s.place(f.trash, 7)->messageId, kept);
  const std::vector<std::int64_t> ids{f.loc(f.trash, 5), f.loc(f.trash, 6), f.loc(f.trash, 7)};
  const auto confirmed = f.s->serverLocations(ids);
  ASSERT_EQ(confirmed.size(), 3u);

  // A location moved out of Trash since the prompt: nothing happens.
  auto moved = confirmed;
  // One of the three entries differs, and that is enough to refuse the whole call.
  moved[0].mailboxPath = "Elsewhere";
  EXPECT_FALSE(f.s->eraseLocations(ids, moved));
  // The inbox location was never part of the snapshot, so ids and snapshot do not match.
  EXPECT_FALSE(f.s->eraseLocations({f.loc(f.trash, 5), f.loc(f.inbox, 1)}, confirmed));
  EXPECT_FALSE(f.s->eraseLocations({}, confirmed));
  // UIDs 5, 6 and 7 are all still there: a refusal erases nothing, not even the entries that did
  // match.
  EXPECT_EQ(f.s.places(f.trash).size(), 3u);

  EXPECT_TRUE(f.s->eraseLocations(ids, confirmed));
  EXPECT_TRUE(f.s.places(f.trash).empty());
  EXPECT_EQ(f.s.count("message"), 2);  // the inbox message and the demo one stay
  EXPECT_TRUE(f.s.message(kept));
  EXPECT_TRUE(f.s.place(f.inbox, 1));
}

TEST(FolderOpsTest, EraseLocationsRefusesUnknownUIDValidity) {
  TrashFixture f;
  f.s->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE mailbox SET uidValidity = NULL WHERE id = ?", {f.trash}); });
  const std::vector<std::int64_t> ids{f.loc(f.trash, 5)};
  EXPECT_FALSE(f.s->eraseLocations(ids, f.s->serverLocations(ids)));
  EXPECT_EQ(f.s.places(f.trash).size(), 2u);
}

TEST(FolderOpsTest, NamesAreTrimmedAndRefusedWithTheDelimiter) {
  struct Case {
    std::string entered;
    std::optional<std::string> delimiter;
    std::optional<std::string> name;  // nothing: invalidName
  };
  // The delimiter decides: "a/b" is refused where "/" separates folders, but allowed where "."
  // does or where no delimiter is known. Trimming comes before the check for emptiness, so blanks
  // alone are refused.
  const std::vector<Case> cases{
      {"  Projects \n", "/", "Projects"},
      {"   ", "/", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"a/b", "/", std::nullopt},
      {"a/b", ".", "a/b"},
      {"a.b", ".", std::nullopt},
      {"a/b", std::nullopt, "a/b"},
      {"Work.2024", "/", "Work.2024"},
  };
  for (const auto& c : cases) {
    if (c.name) {
      EXPECT_EQ(validatedFolderName(c.entered, c.delimiter), *c.name) << c.entered;
    } else {
      try {
        validatedFolderName(c.entered, c.delimiter);
        ADD_FAILURE() << c.entered;
      } catch (const FolderError& error) {
        EXPECT_EQ(error.kind(), FolderError::Kind::invalidName);
      }
    }
  }
  // Everything up to the last delimiter is kept and the rest replaced. With no known delimiter the
  // whole path counts as one name, so "Work.Old" becomes just "New". A delimiter may be longer
  // than one character, as in "A::B::C".
  EXPECT_EQ(renamedFolderPath("Work/Old", "/", "New"), "Work/New");
  EXPECT_EQ(renamedFolderPath("Top", "/", "New"), "New");
  EXPECT_EQ(renamedFolderPath("Work.Old", std::nullopt, "New"), "New");
  EXPECT_EQ(renamedFolderPath("A::B::C", "::", "D"), "A::B::D");
  EXPECT_STREQ(FolderError::alreadyExists("Work").what(), "A mailbox named \u201CWork\u201D already exists.");
  EXPECT_STREQ(FolderError::specialMailbox().what(),
               "Inbox, Sent, Drafts, Trash, Junk and Archive can\u2019t be renamed or deleted.");
}

}  // namespace folder_store_test
}  // namespace quenvale
