/*
 * Checks what a sidebar row accepts when something is dropped on it and where the dragged row
 * lands. A dragged row travels as text, a prefix for its kind followed by an id or key, and the
 * receiving side parses that text again. The line that marks the landing place and the drop itself
 * are separate calls, so the tests put payloads to both and expect them to agree. The later tests
 * run on a seeded model and read the new order back from it.
 */
#include "app/window/sidebar/sidebar_drag.hpp"

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxScope;

// The text after the prefix must be a number from its first character to its last: one sign may
// lead, while a blank, a second sign or a trailing letter voids the whole id. The run of nines
// exceeds a signed 64-bit integer and gives no id instead of a clamped one.
TEST(SidebarDrag, IdsAreWholeSignedDecimals) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
  };
  const std::vector<Case> cases = {
      {"pelwyn-sidebar-folder:12", 12},
      {"pelwyn-sidebar-folder:-3", -3},
      {"pelwyn-sidebar-folder:+4", 4},
      {"pelwyn-sidebar-folder:", std::nullopt},
      {"pelwyn-sidebar-folder:12a", std::nullopt},
      {"pelwyn-sidebar-folder:+-5", std::nullopt},
      {"pelwyn-sidebar-folder: 1", std::nullopt},
      {"pelwyn-sidebar-folder:99999999999999999999", std::nullopt},
      {"pelwyn-sidebar-account:12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(draggedId(c.text, folderDragPrefix), c.id) << c.text;
}

// The dragged key ends at the index its target held before the drop. Dragging favorites (index 0)
// onto contacts (index 2) puts it at index 2, after contacts, since removing favorites shifted
// contacts up by one; dragging contacts onto favorites puts it at index 0.
TEST(SidebarDrag, AKeyTakesThePlaceOfTheKeyItIsDroppedOn) {
  const std::vector<std::string> order = {"favorites", "calendars", "contacts", "account:1"};
  const std::string section(sectionDragPrefix);
  struct Case {
    std::string text;
    std::string target;
    // No value means the drop is refused; a key dropped on itself gives this too, rather than an
    // unchanged list.
    std::optional<std::vector<std::string>> after;
    DropLine line;
  };
  const std::vector<Case> cases = {
      // Down: just after the target, the line at its bottom; up: just before it, at its top.
      {section + "favorites", "contacts", {{"calendars", "contacts", "favorites", "account:1"}}, DropLine::bottom},
      {section + "contacts", "favorites", {{"contacts", "favorites", "calendars", "account:1"}}, DropLine::top},
      {section + "account:1", "calendars", {{"favorites", "account:1", "calendars", "contacts"}}, DropLine::top},
      {section + "calendars", "calendars", std::nullopt, DropLine::none},
      {section + "gone", "contacts", std::nullopt, DropLine::none},
      {section + "contacts", "gone", std::nullopt, DropLine::none},
      {section, "contacts", std::nullopt, DropLine::none},
      // Another kind of row's payload names nothing here.
      {std::string(calendarAccountDragPrefix) + "favorites", "contacts", std::nullopt, DropLine::none},
      {"pelwyn-sidebar-folder:1", "contacts", std::nullopt, DropLine::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysAfterDrop(order, c.text, sectionDragPrefix, c.target), c.after) << c.text << " on " << c.target;
    EXPECT_EQ(keyDropLine(order, c.text, sectionDragPrefix, c.target), c.line) << c.text << " on " << c.target;
  }
}

// Alpha (10) and Beta (11) are siblings at the top of account 1, Alpha/Child (12) sits one level
// down because "/" separates levels, and Gamma (20) belongs to account 2. So Beta has one valid
// partner and two kinds of wrong one.
class SidebarDropTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    AppModel& m = model();
    m.accounts = {accountWith(1, "a@example.org"), accountWith(2, "b@example.org")};
    m.mailboxes = {mailboxWith(10, 1, "Alpha", "/"), mailboxWith(11, 1, "Beta", "/"),
                   mailboxWith(12, 1, "Alpha/Child", "/"), mailboxWith(20, 2, "Gamma", "/")};
  }
  static std::string folder(std::int64_t id) { return std::string(folderDragPrefix) + std::to_string(id); }
  static std::string account(std::int64_t id) { return std::string(accountDragPrefix) + std::to_string(id); }
};

TEST_F(SidebarDropTest, FoldersMoveOnlyAmongTheirSiblings) {
  AppModel& m = model();
  const AccountReorder none;
  // Without an account id as second argument, a mailbox row works on folders; the account test
  // below passes 2 there and gets the account mode for the same kind of scope.
  const auto beta = dropRow(MailboxScope::mailbox(11), std::nullopt);
  ASSERT_EQ(beta.mode, DropRow::Mode::folder);
  EXPECT_EQ(dropLine(m, beta, none, folder(10)), DropLine::bottom) << "Alpha stands above Beta";
  EXPECT_EQ(dropLine(m, dropRow(MailboxScope::mailbox(10), std::nullopt), none, folder(11)), DropLine::top);
  // Refused in turn: the row itself, a folder under another parent, a folder of another account,
  // and two payloads that hold no valid id.
  for (const auto& refused : {folder(11), folder(12), folder(20), std::string("pelwyn-sidebar-folder:"),
                              std::string("pelwyn-sidebar-folder:12a")}) {
    EXPECT_EQ(dropLine(m, beta, none, refused), DropLine::none) << refused;
    EXPECT_FALSE(drop(m, beta, none, {refused}, {})) << refused;
  }
  EXPECT_TRUE(drop(m, beta, none, {folder(10)}, {}));
  std::vector<std::int64_t> order;
  for (const auto& box : m.orderedMailboxes(1))
    if (box.id != 12) order.push_back(*box.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{11, 10}));
}

TEST_F(SidebarDropTest, AccountRowsAndFolderRowsKeepToTheirOwnPayloads) {
  AppModel& m = model();
  std::vector<std::pair<std::int64_t, std::int64_t>> moves;
  AccountReorder reorder;
  // Stands in for the account order by comparing ids: 1 means the dragged account moves down, -1
  // up. Account 1 on account 2 gives 1, hence the bottom line expected below.
  reorder.direction = [](std::int64_t dragged, std::int64_t target) -> std::optional<int> {
    if (dragged == target) return std::nullopt;
    return dragged < target ? 1 : -1;
  };
  reorder.move = [&](std::int64_t dragged, std::int64_t target) {
    moves.emplace_back(dragged, target);
    return true;
  };
  // A per-account row of an inbox favourite: its scope is a mailbox, but it reorders accounts.
  const auto accountRow = dropRow(MailboxScope::mailbox(20), 2);
  ASSERT_EQ(accountRow.mode, DropRow::Mode::account);
  EXPECT_EQ(dropLine(m, accountRow, reorder, account(1)), DropLine::bottom);
  EXPECT_EQ(dropLine(m, accountRow, reorder, folder(20)), DropLine::none);
  EXPECT_FALSE(drop(m, accountRow, reorder, {folder(10)}, {}));
  EXPECT_TRUE(drop(m, accountRow, reorder, {account(1)}, {}));
  // A single entry shows that neither asking for the line nor the refused folder drop reached
  // move.
  EXPECT_EQ(moves, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}}));
  const auto folderRow = dropRow(MailboxScope::mailbox(11), std::nullopt);
  EXPECT_FALSE(drop(m, folderRow, reorder, {account(1)}, {}));
  // Rows without a mailbox or an account (a smart mailbox) take no part at all.
  const auto smart = dropRow(MailboxScope::smart(3), std::nullopt);
  EXPECT_EQ(smart.mode, DropRow::Mode::inert);
  EXPECT_EQ(smart.payload(), "");
  // The handler would return true, so the false result shows that the row turned the messages away
  // itself.
  EXPECT_FALSE(drop(m, smart, reorder, {"kestovar-locations:7"}, [](auto&, auto) { return true; }));
}

TEST_F(SidebarDropTest, MessagesGoToTheMailboxOfTheRow) {
  AppModel& m = model();
  std::vector<std::string> seen;
  std::int64_t into = 0;
  auto dropLocations = [&](const std::vector<std::string>& texts, std::int64_t mailbox) {
    seen = texts;
    into = mailbox;
    return true;
  };
  // The first string has an empty item between its commas; the row does not tidy it, so the
  // handler receives it as it stands.
  const std::vector<std::string> texts = {"kestovar-locations:7,,9", "kestovar-locations:3"};
  EXPECT_TRUE(drop(m, dropRow(MailboxScope::mailbox(11), std::nullopt), {}, texts, dropLocations));
  EXPECT_EQ(seen, texts) << "every string of the drop is handed on";
  EXPECT_EQ(into, 11);
  // A per-account row whose scope is no mailbox never takes messages.
  EXPECT_FALSE(drop(m, dropRow(MailboxScope::accountFlagged(2), 2), {}, texts, dropLocations));
}

TEST_F(SidebarDropTest, CalendarAccountsAreListedAndStoredInTheOrderOfADrop) {
  AppModel& m = model();
  auto account = [](const char* id) {
    quenvale::CalendarStore::CalendarAccount a;
    a.id = id;
    a.title = id;
    return a;
  };
  const std::vector<quenvale::CalendarStore::CalendarAccount> listed = {account("local"), account("birthdays"),
                                                                        account("caldav:7")};
  m.calendarAccounts = listed;
  auto dragged = [](const char* id) { return std::string(calendarAccountDragPrefix) + id; };
  // Refused: the row itself, an unknown account, a section or folder payload, an empty drop.
  for (const auto& texts : std::vector<std::vector<std::string>>{{dragged("birthdays")},
                                                                 {dragged("gone")},
                                                                 {std::string(sectionDragPrefix) + "local"},
                                                                 {"pelwyn-sidebar-folder:1"},
                                                                 {}})
    EXPECT_FALSE(dropCalendarAccount(m, "birthdays", texts)) << (texts.empty() ? "" : texts.front());
  EXPECT_EQ(calendarAccountIds(m), (std::vector<std::string>{"local", "birthdays", "caldav:7"}));
  // A refusal leaves the setting absent, not merely equal to the old order.
  EXPECT_FALSE(settings_->text("sidebarCalendarAccountOrder"));

  EXPECT_TRUE(dropCalendarAccount(m, "caldav:7", {dragged("local")}));
  EXPECT_EQ(calendarAccountIds(m), (std::vector<std::string>{"birthdays", "caldav:7", "local"}));
  EXPECT_EQ(settings_->text("sidebarCalendarAccountOrder"), "birthdays\ncaldav:7\nlocal");
  // A later start lists the accounts the calendar sources give in the stored order.
  auto again = AppModel::create(db_, environment());
  // The second model is built on the same database and took no part in the drop, so the order it
  // holds must come from what was stored.
  EXPECT_EQ(AppModel::sortCalendarAccounts(listed, again->calendarAccountOrder.peek()),
            (std::vector<quenvale::CalendarStore::CalendarAccount>{account("birthdays"), account("caldav:7"),
                                                                   account("local")}));
}

}  // namespace
}  // namespace kestovar::testing
