// The list view's model of row tags: what it announces to the list view when the rows change
// (a new list's first screen, then the rest a few at a time), and the selection of rows not
// announced yet.
#include "app/window/message_list/message_rows_model.hpp"

#include <gtk/gtk.h>

#include <numeric>

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

// Records each items-changed signal of the rows model and compares it with what the list view
// should be told. The model knows the whole list, counted by listed(), but announces only its
// first part, counted by size(). update() replaces the list, while grow() and reveal() lengthen
// the announced part at its end. The fixture collects the signals in order, so a test can clear
// them after its setup and then check the position, the rows removed and the rows added for each
// later step.
struct Change {
  guint position = 0, removed = 0, added = 0;
  bool operator==(const Change&) const = default;
};

// With this, a failed comparison prints the three numbers in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Change& c) {
  return out << "(" << c.position << ", -" << c.removed << ", +" << c.added << ")";
}

std::vector<std::int64_t> tagsFrom(std::int64_t first, std::size_t count) {
  std::vector<std::int64_t> tags(count);
  std::iota(tags.begin(), tags.end(), first);
  return tags;
}

class MessageRowsTest : public ModelTest {
 protected:
  void SetUp() override {
    // The base goes first, as model() below needs what it sets up.
    ModelTest::SetUp();
    rows_ = std::make_unique<MessageRows>(model());
    g_signal_connect(rows_->listModel(), "items-changed",
                     G_CALLBACK(+[](GListModel*, guint position, guint removed, guint added, gpointer data) {
                       static_cast<std::vector<Change>*>(data)->push_back({position, removed, added});
                     }),
                     &changes_);
  }
  void TearDown() override {
    // The rows go before the model they were built on. It also ends them while changes_, which the
    // signal handler writes to, still exists; left to the destructor, changes_ would go first.
    rows_.reset();
    ModelTest::TearDown();
  }
  std::vector<std::int64_t> announced() const {
    std::vector<std::int64_t> tags;
    for (std::size_t i = 0; i < rows_->size(); ++i) tags.push_back(rows_->tagAt(i));
    return tags;
  }

  std::unique_ptr<MessageRows> rows_;
  std::vector<Change> changes_;
};

TEST_F(MessageRowsTest, ANewListIsAnnouncedAScreenFirstAndSmallChangesWhole) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> before, after;
    std::size_t firstRows;
    Change announced;
  };
  // Rows that stay at the front are not announced again: with tag 1 kept, the change starts at 1,
  // removes the other 199 and adds 11 to fill the screen of 12. Where most of the list stays, the
  // screen size doesn't cut it, so a new message on top is a single added row.
  const std::vector<Case> cases = {
      {"a first list", {}, tagsFrom(1, 200), 12, {0, 0, 12}},
      {"another list", tagsFrom(1, 200), tagsFrom(1000, 200), 12, {0, 200, 12}},
      {"another list sharing its first row",
       tagsFrom(1, 200),
       [] {
         auto tags = tagsFrom(1000, 200);
         tags.front() = 1;
         return tags;
       }(),
       12,
       {1, 199, 11}},
      {"a new message on top",
       tagsFrom(1, 200),
       [] {
         auto tags = tagsFrom(1, 200);
         tags.insert(tags.begin(), 500);
         return tags;
       }(),
       12,
       {0, 0, 1}},
      {"rows appended below the screen", tagsFrom(1, 200), tagsFrom(1, 400), 12, {200, 0, 200}},
      {"a short list for a long one", tagsFrom(1, 200), tagsFrom(1000, 10), 12, {0, 200, 10}},
      {"a list no longer than a screen", {}, tagsFrom(1, 12), 12, {0, 0, 12}},
  };
  for (const auto& c : cases) {
    // A limit of 1000 is more than any list here, so the old rows are all announced, and the
    // signals of that step are then dropped.
    rows_->update(c.before, 1000);
    changes_.clear();
    rows_->update(c.after, c.firstRows);
    ASSERT_EQ(changes_.size(), 1u) << c.what;
    EXPECT_EQ(changes_.front(), c.announced) << c.what;
    EXPECT_EQ(rows_->listed(), c.after.size()) << c.what;
    // The rest come in at the end, a step at a time, until every row is announced.
    while (rows_->grow(5)) {
    }
    EXPECT_EQ(announced(), c.after) << c.what;
    // Change 0 is the update's own, checked above; those after it come from grow().
    for (std::size_t i = 1; i < changes_.size(); ++i) {
      EXPECT_EQ(changes_[i].removed, 0u) << c.what;
      EXPECT_LE(changes_[i].added, 5u) << c.what;
    }
  }
}

TEST_F(MessageRowsTest, AChangeWhileGrowingKeepsTheRowsAnnouncedAndRevealAnnouncesThroughARow) {
  rows_->update(tagsFrom(1, 200), 12);
  rows_->grow(8);
  ASSERT_EQ(rows_->size(), 20u);
  // A row taken out of the announced ones: as many rows stay announced.
  auto fewer = tagsFrom(1, 200);
  // This takes out tag 4, so the 20 rows that stay announced now end at tag 21.
  fewer.erase(fewer.begin() + 3);
  rows_->update(fewer, 12);
  EXPECT_EQ(rows_->size(), 20u);
  EXPECT_EQ(announced(), std::vector<std::int64_t>(fewer.begin(), fewer.begin() + 20));
  EXPECT_EQ(rows_->position(50), std::nullopt);
  EXPECT_TRUE(rows_->reveal(50));
  // Tag 50 was at index 49 and moved up by one when tag 4 went. Revealing it announces the rows
  // through index 48, hence 49 in all.
  EXPECT_EQ(rows_->position(50), 48u);
  EXPECT_EQ(rows_->size(), 49u);
  // A tag that isn't in the list can't be revealed, while no tag at all, in the next line,
  // announces every row.
  EXPECT_FALSE(rows_->reveal(9999));
  EXPECT_TRUE(rows_->reveal(std::nullopt));
  EXPECT_EQ(announced(), fewer);
  EXPECT_FALSE(rows_->grow(5));
}

TEST_F(MessageRowsTest, SelectingEveryAnnouncedRowSelectsTheRowsStillToCome) {
  rows_->update(tagsFrom(1, 100), 10);
  ASSERT_EQ(rows_->size(), 10u);
  auto* selection = GTK_SELECTION_MODEL(rows_->listModel());
  gtk_selection_model_select_all(selection);
  // GTK sees only 10 rows, but the selection has to cover the 100 listed, or the rows still to
  // come would appear unselected.
  EXPECT_EQ(model().selectedMessageIds.peek().size(), 100u);
  // A click selects its row alone.
  gtk_selection_model_select_item(selection, 3, TRUE);
  // Position 3 holds tag 4, since the tags start at 1. TRUE asks GTK to drop the rest of the
  // selection, the rows not announced included.
  EXPECT_EQ(model().selectedMessageIds.peek(), std::set<std::int64_t>{4});
}

}  // namespace
}  // namespace kestovar::testing
