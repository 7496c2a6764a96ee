/*
 * Checks what the model works out from its current state: own addresses, the folder tree,
 * favourites, and the rows behind a selection. Most tests assign the model's fields directly, call
 * one method and compare the result, so the order of the assigned rows is part of the input. The
 * favourites test also reads the settings, where the changes must have arrived. The last test
 * depends on the main loop: work posted to its executor does nothing until the loop is run.
 */
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::Account;
using quenvale::Mailbox;
using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSummary;

using DerivedTest = ModelTest;

// Uses "/" as the separator, so a path such as "Projects/2024" makes the folder a child of
// "Projects".
Mailbox folder(std::int64_t id, std::string path, std::optional<MailboxRole> role = std::nullopt,
               std::int64_t account = 1) {
  return mailboxWith(id, account, std::move(path), "/", role);
}

std::vector<std::string> paths(const std::vector<Mailbox>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.path);
  return out;
}

TEST_F(DerivedTest, OwnAddressesAndTheFirstAccountPerAddress) {
  AppModel& m = model();
  // The two spellings of Ann's address are one address once in lower case, and the first account
  // keeps it. The account without an id adds its address to the own ones but cannot appear in the
  // map to ids.
  m.accounts = {accountWith(1, "Ann@Example.org"), accountWith(2, "ann@example.org"),
                accountWith(std::nullopt, "bob@example.org")};
  EXPECT_EQ(m.ownAddresses(), (std::set<std::string>{"ann@example.org", "bob@example.org"}));
  EXPECT_EQ(m.accountIdsByAddress(), (std::map<std::string, std::int64_t>{{"ann@example.org", 1}}));
}

TEST_F(DerivedTest, FoldersOfAnAccountAsATree) {
  AppModel& m = model();
  m.mailboxes = {folder(1, "Projects/2024"),
                 folder(2, "Projects"),
                 folder(3, "INBOX", MailboxRole::inbox),
                 folder(4, "Archive/Sent", MailboxRole::sent),
                 folder(5, "Folder 10"),
                 folder(6, "folder 9"),
                 folder(7, "Orphan/Child"),
                 folder(8, "Other", std::nullopt, 2)};
  // Folders with a role lead, then names follow without regard to case and with numbers compared
  // as numbers, so 9 comes before 10. A folder whose parent is not in the list, such as
  // "Orphan/Child", stands at the top level instead of getting lost. Account 2's folder is left
  // out.
  EXPECT_EQ(paths(m.orderedMailboxes(1)), (std::vector<std::string>{"INBOX", "Archive/Sent", "folder 9", "Folder 10",
                                                                    "Orphan/Child", "Projects", "Projects/2024"}));
  EXPECT_TRUE(m.orderedMailboxes(std::nullopt).empty());

  // The user's order of one level first (ids no longer present ignored), new folders after.
  m.folderOrder = std::map<std::string, std::vector<std::int64_t>>{{"1|", {2, 99, 5, 2}}};
  EXPECT_EQ(paths(m.orderedMailboxes(1)), (std::vector<std::string>{"Projects", "Projects/2024", "Folder 10", "INBOX",
                                                                    "Archive/Sent", "folder 9", "Orphan/Child"}));
}

// Each folder is the only child of the one before, which gives a tree 1000 levels deep. None may
// be cut off by a limit on the depth.
TEST_F(DerivedTest, ADeepFolderTreeIsWalkedWhole) {
  AppModel& m = model();
  std::vector<Mailbox> deep;
  std::string path = "f";
  for (int i = 0; i < 1000; ++i) {
    deep.push_back(folder(i + 1, path));
    path += "/f";
  }
  m.mailboxes = deep;
  EXPECT_EQ(m.orderedMailboxes(1).size(), 1000u);
}

TEST_F(DerivedTest, FavouritesHiddenAndAdded) {
  AppModel& m = model();
  m.setFavoriteHidden("inbox", true);
  m.setFavoriteHidden("sent", true);
  m.setFavoriteHidden("inbox", false);
  EXPECT_EQ(settings_->textList("hiddenFavorites"), std::vector<std::string>{"sent"});
  m.addFavorite(MailboxScope::mailbox(5));
  m.addFavorite(MailboxScope::unread());
  // Adding a scope that is already there must not count as a change, or observers would be woken
  // for nothing.
  const auto changes = m.registrar().changeCount(m.favorites.id());
  m.addFavorite(MailboxScope::mailbox(5));
  EXPECT_EQ(m.registrar().changeCount(m.favorites.id()), changes);
  EXPECT_EQ(settings_->textList("sidebarFavorites"), std::vector<std::string>{"mailbox:5"});
  EXPECT_EQ(AppModel::listFilterKeys({ListFilterCriterion::vip, ListFilterCriterion::toMe}).size(), 2u);
  for (auto c :
       {ListFilterCriterion::unread, ListFilterCriterion::flagged, ListFilterCriterion::toMe, ListFilterCriterion::ccMe,
        ListFilterCriterion::vip, ListFilterCriterion::attachments, ListFilterCriterion::today}) {
    EXPECT_EQ(listFilterCriterionFromRaw(AppModel::listFilterKeys({c})[0]), c);
  }
  EXPECT_EQ(rawValue(ListFilterCriterion::toMe), "toMe");
  EXPECT_FALSE(listFilterCriterionFromRaw("ToMe"));
}

TEST_F(DerivedTest, MultiSelectionRepairAndSelectedSummaries) {
  AppModel& m = model();
  m.messages = {rowWith(0), rowWith(10), rowWith(20)};
  m.threadRows = std::map<std::int64_t, std::vector<MessageSummary>>{{7, {rowWith(30)}}};
  // A negative id stands for a row inside an open thread: -30 is message 30 in threadRows. Neither
  // -40 nor 50 matches a row, so both are dropped. The summaries follow the order of the list,
  // then the thread, and carry the positive id.
  m.selectedMessageIds = std::set<std::int64_t>{20, 0, -30, -40, 50};
  m.repairMultiSelection();
  EXPECT_EQ(m.selectedMessageIds.get(), (std::set<std::int64_t>{0, 20, -30}));
  std::vector<std::int64_t> ids;
  for (const auto& s : m.selectionSummaries()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 20, 30}));

  // A single unknown id is left alone; the repair acts only on a selection of several, as the pair
  // below shows.
  m.selectedMessageIds = std::set<std::int64_t>{99};
  m.repairMultiSelection();
  EXPECT_EQ(m.selectedMessageIds.get(), std::set<std::int64_t>{99});
  m.selectedMessageIds = std::set<std::int64_t>{98, 99};
  m.repairMultiSelection();
  EXPECT_TRUE(m.selectedMessageIds.get().empty());
  // The smallest 64-bit value has no positive counterpart, so turning it into a message id by
  // negation would overflow. The lookup must answer with nothing.
  EXPECT_FALSE(m.summary(std::numeric_limits<std::int64_t>::min()));
}

TEST_F(DerivedTest, BackfillHandleIsReleasedOnTheMainThreadOnlyWhileTheModelLives) {
  model().backfillRunning = true;
  std::weak_ptr<AppModel> weak = model_;
  AppModel::releaseBackfill(weak, main_->executor());
  // The release is only queued at this point, even though the caller is already on the main
  // thread.
  EXPECT_TRUE(model().backfillRunning);
  runUntilIdle();
  EXPECT_FALSE(model().backfillRunning);

  model().backfillRunning = true;
  AppModel::releaseBackfill(weak, main_->executor());
  // The model goes away while the release is still queued. The queued work holds just a weak
  // pointer, so it neither keeps the model alive nor touches it.
  model_.reset();
  runUntilIdle();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace kestovar::testing
