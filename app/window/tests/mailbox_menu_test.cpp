/*
 * Checks the sidebar's context menus, its prompt titles and its rules for mailbox names. The
 * fixture tests fill fields of the model directly, call the menu functions with it and compare the
 * returned items, so the checks are made on values and not on widgets. Two views of a menu are
 * used: find() looks up one action to test its presence, state or title, and describe() turns the
 * whole menu into text to test wording and order. Within a test the model keeps what was assigned
 * before, so later expectations build on earlier assignments.
 */
#include "app/window/sidebar/mailbox_menu.hpp"

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using A = MailboxMenuAction;

// The helpers only build records. A menu sees them once the test has assigned them to the model's
// accounts or mailboxes, with the account ids of the folders matching.
class MailboxMenuTest : public ModelTest {
 protected:
  quenvale::Account account(std::int64_t id, std::string name, bool demo = false) {
    // The address is built from the name before the next line moves the name away; swapping the
    // two would leave an unspecified name in the address.
    auto a = accountWith(id, name + "@example.org");
    a.displayName = std::move(name);
    a.isDemo = demo;
    return a;
  }
  quenvale::Mailbox folder(std::int64_t id, std::int64_t accountId, std::string path,
                           std::optional<MailboxRole> role = std::nullopt) {
    auto m = mailboxWith(id, accountId, path, "/", role);
    // The name is the last part of the path: "A/B/C" gives "C", and "INBOX", which has no slash,
    // is kept whole.
    m.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return m;
  }
  // Returns the first top-level item with this action, or null; submenus are not searched. The
  // pointer leads into the given vector, so with a menu passed as a temporary it must be used
  // within the same expression.
  static const MailboxMenuItem* find(const std::vector<MailboxMenuItem>& items, A action) {
    for (const auto& i : items)
      if (i.action == action) return &i;
    return nullptr;
  }
};

TEST_F(MailboxMenuTest, OnlyFoldersOfTheUsersOwnCanBeRenamedDeletedAndHoldNewFolders) {
  AppModel& m = model();
  m.accounts = {account(1, "Work")};
  m.mailboxes = {folder(10, 1, "INBOX", MailboxRole::inbox), folder(11, 1, "Projects")};
  const auto inbox = mailboxMenu(m, MailboxScope::mailbox(10), std::nullopt, false);
  EXPECT_EQ(find(inbox, A::rename), nullptr);
  EXPECT_EQ(find(inbox, A::remove), nullptr);
  EXPECT_EQ(newMailboxPlace(m, menuAccountIds(m, MailboxScope::mailbox(10)), m.mailbox(10)),
            (NewMailboxPlace{1, std::nullopt}))
      << "a folder with a role gets a sibling at the top level";
  const auto projects = mailboxMenu(m, MailboxScope::mailbox(11), std::nullopt, false);
  ASSERT_NE(find(projects, A::rename), nullptr);
  ASSERT_NE(find(projects, A::remove), nullptr);
  EXPECT_EQ(newMailboxPlace(m, menuAccountIds(m, MailboxScope::mailbox(11)), m.mailbox(11)), (NewMailboxPlace{1, 11}));
  EXPECT_TRUE(find(projects, A::exportMailbox)->enabled);
  EXPECT_FALSE(find(mailboxMenu(m, MailboxScope::mailbox(11), std::nullopt, true), A::exportMailbox)->enabled)
      << "one export at a time";
}

TEST_F(MailboxMenuTest, CrossAccountScopesActOnTheRealAccounts) {
  AppModel& m = model();
  const auto inboxes = MailboxScope::role(MailboxRole::inbox);
  // The items are expected to be present in each case, and only their enabled state varies, which
  // is why find() is dereferenced directly below.
  struct Case {
    std::vector<quenvale::Account> accounts;
    bool accountActions;  // new mailbox, erase, synchronise
    bool accountInfo;
  };
  // One demo account leaves nothing to act on. Demo plus "Work" leaves one real account, so its
  // info can be shown. With "Work" and "Home" the actions still apply, but info is off because no
  // single account is meant.
  const std::vector<Case> cases = {
      {{account(9, "Demo", true)}, false, false},
      {{account(9, "Demo", true), account(1, "Work")}, true, true},
      {{account(1, "Work"), account(2, "Home")}, true, false},
  };
  for (const auto& c : cases) {
    m.accounts = c.accounts;
    const auto items = mailboxMenu(m, inboxes, "inbox", false);
    for (A action : {A::newMailbox, A::eraseDeleted, A::eraseJunk, A::synchronise})
      EXPECT_EQ(find(items, action)->enabled, c.accountActions) << c.accounts.size();
    EXPECT_EQ(find(items, A::accountInfo)->enabled, c.accountInfo) << c.accounts.size();
    EXPECT_FALSE(find(items, A::exportMailbox)->enabled);
    EXPECT_NE(find(items, A::hideFavorite), nullptr) << "a built-in entry hides itself";
  }
}

TEST_F(MailboxMenuTest, FavouriteToggleFollowsTheList) {
  AppModel& m = model();
  m.accounts = {account(1, "Work")};
  m.mailboxes = {folder(11, 1, "Projects")};
  const auto scope = MailboxScope::mailbox(11);
  EXPECT_NE(find(mailboxMenu(m, scope, std::nullopt, false), A::addFavorite), nullptr);
  m.favorites = {scope};
  EXPECT_NE(find(favoriteMenu(m, scope, false), A::removeFavorite), nullptr);
  // This smart mailbox was not put into the favourites above, yet its menu still offers removal:
  // favoriteMenu takes the scope to be a favourite row.
  const auto smart = favoriteMenu(m, MailboxScope::smart(4), false);
  // Stops the test here if the menu is shorter, since the next line indexes its third item.
  ASSERT_EQ(smart.size(), 3u);
  EXPECT_EQ(smart[2].action, A::removeFavorite);
}

// The name is added when exactly one known account is erased and more than one real account
// exists. The demo account does not count, so "Demo" with "Work" gives the plain title.
TEST_F(MailboxMenuTest, EraseTitleNamesTheAccountOnlyAmongSeveral) {
  AppModel& m = model();
  m.accounts = {account(9, "Demo", true), account(1, "Work"), account(2, "Home")};
  EXPECT_EQ(erasePromptTitle(m, MailboxRole::trash, {1}), "Erase all deleted messages — Work?");
  EXPECT_EQ(erasePromptTitle(m, MailboxRole::junk, {2}), "Erase all messages in Junk — Home?");
  EXPECT_EQ(erasePromptTitle(m, MailboxRole::trash, {1, 2}), "Erase all deleted messages?");
  EXPECT_EQ(erasePromptTitle(m, MailboxRole::trash, {7}), "Erase all deleted messages?") << "no such account";
  m.accounts = {account(9, "Demo", true), account(1, "Work")};
  EXPECT_EQ(erasePromptTitle(m, MailboxRole::trash, {1}), "Erase all deleted messages?") << "the only real account";
  EXPECT_EQ(deletePromptTitle(folder(11, 1, "Projects")), "Delete the mailbox “Projects”?");
}

TEST_F(MailboxMenuTest, LocationsLeaveOutTheDemoAccountAndFoldersWithRoles) {
  AppModel& m = model();
  m.accounts = {account(9, "Demo", true), account(1, "Work")};
  m.mailboxes = {folder(90, 9, "Demo Folder"), folder(10, 1, "INBOX", MailboxRole::inbox), folder(11, 1, "A"),
                 folder(12, 1, "A/B"), folder(13, 1, "A/B/C")};
  // Each account comes first as a top-level place without a parent folder, then its folders,
  // indented four spaces per level: "A/B/C" is at level three, so "C" follows twelve spaces. "Demo
  // Folder" and the inbox are gone.
  EXPECT_EQ(locationChoices(m),
            (std::vector<LocationChoice>{
                {"Work", {1, std::nullopt}}, {"    A", {1, 11}}, {"        B", {1, 12}}, {"            C", {1, 13}}}));
}

TEST_F(MailboxMenuTest, SmartMenusOfferHiddenRowsInTheSectionsOrder) {
  AppModel& m = model();
  const auto user = smartMailboxMenu(m, 4);
  std::vector<std::optional<A>> actions;
  for (const auto& i : user) actions.push_back(i.action);
  // An empty action stands for a divider. The list ends with the duplicate item, so nothing is
  // appended while no row is hidden.
  EXPECT_EQ(actions, (std::vector<std::optional<A>>{A::newSmart, std::nullopt, A::addFavorite, A::deleteSmart,
                                                    std::nullopt, A::editSmart, A::duplicateSmart}))
      << "no hidden rows: no submenu";
  m.hiddenFavorites = {"smart.today", "smart.important"};
  const auto builtIn = builtInSmartMenu(m, "smart.unread");
  ASSERT_FALSE(builtIn.back().submenu.empty());
  std::vector<std::string> keys;
  for (const auto& i : builtIn.back().submenu) keys.push_back(i.argument);
  // The hidden keys were written with "smart.today" first; the submenu puts "smart.important"
  // first. Each entry carries the key of its row as its argument.
  EXPECT_EQ(keys, (std::vector<std::string>{"smart.important", "smart.today"}));
  EXPECT_EQ(builtIn[2].argument, "smart.unread") << "Hide Mailbox names the row";
}

// MARK: The calendars' menus

// Each item as text: "—" for a divider, a submenu as its title and "title=id" entries.
std::vector<std::string> describe(const std::vector<MailboxMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    // Tested before the action, so an item with a submenu keeps its title whether or not it has an
    // action of its own. Enabled states are not part of the text.
    if (!i.submenu.empty()) {
      std::string text = i.title + " ›";
      for (const auto& entry : i.submenu) text += " " + entry.title + "=" + entry.argument + ";";
      out.push_back(text);
    } else {
      out.push_back(i.action ? i.title : "—");
    }
  }
  return out;
}

TEST_F(MailboxMenuTest, ItemsReadAsTheMenusWords) {
  AppModel& m = model();
  m.accounts = {account(1, "Work")};
  m.mailboxes = {folder(11, 1, "Projects")};
  const auto projects = MailboxScope::mailbox(11);
  EXPECT_EQ(
      describe(mailboxMenu(m, projects, std::nullopt, false)),
      (std::vector<std::string>{"New Mailbox…", "Add Favourite Mailbox…", "—", "Add to Favourites", "Rename Mailbox…",
                                "Delete Mailbox…", "Export Mailbox…", "—", "Erase Deleted Items…", "Erase Junk Mail…",
                                "Mark All Messages as Read", "—", "Synchronise Account", "—", "Get Account Info"}));
  // Index 3 is the favourites entry in both full menus, after the two "New" and "Add" items and
  // the divider.
  EXPECT_EQ(describe(mailboxMenu(m, MailboxScope::role(MailboxRole::inbox), "inbox", false))[3],
            "Remove from Favourites");
  m.favorites = {projects};
  EXPECT_EQ(describe(favoriteMenu(m, projects, false))[3], "Remove from Favourites");
  EXPECT_EQ(describe(favoriteMenu(m, MailboxScope::smart(4), false)),
            (std::vector<std::string>{"Add Favourite Mailbox…", "—", "Remove from Favourites"}));
}

TEST_F(MailboxMenuTest, CalendarMenusFollowWhatIsHidden) {
  AppModel& m = model();
  using Info = quenvale::CalendarStore::CalendarInfo;
  m.calendarAccounts = {
      {"team-source",
       "Team",
       {Info{"work", "Work", "", "team-source", "#ff0000", true},
        Info{"holidays", "Holidays", "", "team-source", "#00ff00", false}},
       "CalDAV account",
       "at",
       ""},
      {"home-source", "Home", {Info{"personal", "Personal", "", "home-source", "#0000ff", true}}, "", "", ""},
  };
  const std::string add = "Add Calendar Account…";
  struct Case {
    const char* what;
    std::set<std::string> eventsHidden;
    std::set<std::string> sidebarHidden;
    std::vector<std::string> calendars;  // the "All Calendars" row's menu
  };
  // The two sets work separately: hidden events bring "Show All Calendars", rows left out of the
  // sidebar bring the submenu. The latter set holds account ids as well as calendar ids, so
  // "team-source" yields "Team" while a calendar also names its account, as in "Holidays (Team)".
  const std::vector<Case> cases = {
      {"nothing hidden", {}, {}, {add}},
      {"events hidden, every row listed", {"work"}, {}, {add, "Show All Calendars"}},
      {"a calendar left out of the sidebar",
       {"holidays"},
       {"holidays"},
       {add, "Show All Calendars", "Show in Sidebar › Holidays (Team)=holidays;"}},
      {"both kinds, the account's entry first, accounts in their order",
       {"work", "holidays", "personal"},
       {"personal", "holidays", "team-source"},
       {add, "Show All Calendars",
        "Show in Sidebar › Team=team-source; Holidays (Team)=holidays; Personal (Home)=personal;"}},
      {"after Show All Calendars the rows stay out",
       {},
       {"holidays"},
       {add, "Show in Sidebar › Holidays (Team)=holidays;"}},
      {"an id of no listed calendar offers nothing", {}, {"gone"}, {add}},
  };
  for (const auto& c : cases) {
    // Both sets are replaced on each pass, so no case inherits hidden ids from the one before.
    m.hiddenCalendarIds = c.eventsHidden;
    m.sidebarHiddenCalendars = c.sidebarHidden;
    const auto all = describe(calendarsMenu(m));
    EXPECT_EQ(all, c.calendars) << c.what;
    // The account's and the calendars' menus end with the whole "All Calendars" menu.
    std::vector<std::string> account = {"Hide from Sidebar", "—"};
    account.insert(account.end(), all.begin(), all.end());
    EXPECT_EQ(describe(calendarAccountMenu(m)), account) << c.what;
    // The first title depends on hidden events alone. In the fourth case "personal" is also out of
    // the sidebar, and its menu still says "Hide from Sidebar".
    for (const char* id : {"work", "personal"}) {
      std::vector<std::string> calendar = {c.eventsHidden.count(id) ? "Show Events" : "Hide Events",
                                           "Hide from Sidebar", "—"};
      calendar.insert(calendar.end(), all.begin(), all.end());
      EXPECT_EQ(describe(calendarMenu(m, id)), calendar) << c.what << " " << id;
    }
  }
  // The submenu's entries show again through the action that takes their id.
  m.sidebarHiddenCalendars = {"holidays"};
  EXPECT_EQ(calendarsMenu(m).back().submenu.front().action, MailboxMenuAction::showInSidebar);
}

// The new name comes first in canRename, the current one second. They are compared untrimmed, but
// a name of blanks alone is refused even though it differs.
TEST(MailboxPrompts, NamesMustHoldMoreThanBlanks) {
  EXPECT_FALSE(canCreate(" \t "));
  EXPECT_TRUE(canCreate("  Invoices "));
  EXPECT_TRUE(canCreate("\n")) << "only spaces and tabs count as blank";
  EXPECT_FALSE(canRename("Projects", "Projects"));
  EXPECT_TRUE(canRename("Projects ", "Projects")) << "a trailing space is a change";
  EXPECT_FALSE(canRename("   ", "Projects"));
}

}  // namespace
}  // namespace kestovar::testing
