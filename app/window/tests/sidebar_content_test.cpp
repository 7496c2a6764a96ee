/*
 * Builds the sidebar as plain data and compares the result with expected headers, rows, indents,
 * counts and menus, with no window drawn. The section order tests call free functions on lists of
 * ids; the others set fields on the fixture's model, pass it with a SidebarState to buildSidebar,
 * and search the returned entries. That result is one flat list in display order, with children
 * following their group and nesting given only by an indent. It is a snapshot, so a test that
 * changes the model or the state has to build again before it looks. The later tests go through a
 * real calendar backend, the settings store and the sample database to check that the stored side
 * agrees with the rows.
 */
#include "app/window/sidebar/sidebar_content.hpp"

#include <filesystem>
#include <set>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/start/settings.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/window/shell/store_seeders.hpp"
#include "app/window/sidebar/mailbox_menu.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using Kind = SidebarEntry::Kind;

using SidebarTest = ModelTest;

// The address is built from the name before the name is moved into displayName; the other way
// round it would read a moved-from string.
quenvale::Account named(std::int64_t id, std::string name) {
  auto account = accountWith(id, name + "@example.org");
  account.displayName = std::move(name);
  return account;
}

// Makes a mailbox whose display name is the last part of its path: "Work/2024/Q1" has its last
// slash at index 9, so the name is "Q1". A path with no slash is its own name, and the parent
// folders are not created, so a test that wants a tree lists each level itself.
quenvale::Mailbox folder(std::int64_t id, std::int64_t account, std::string path,
                         std::optional<MailboxRole> role = std::nullopt) {
  auto m = mailboxWith(id, account, path, "/", role);
  m.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  return m;
}

// Keeps the order of the entries, so comparing the result also checks the order in which they are
// drawn.
std::vector<std::string> titles(const std::vector<SidebarEntry>& entries, Kind kind) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.kind == kind) out.push_back(e.title);
  return out;
}

// Returns a pointer into the list given, or null when no row has the scope; headers are passed
// over even if their scope matches. The pointer dies with the list or with an assignment to it, so
// callers look the row up again after a rebuild. On a temporary list it may be used only within
// the same statement.
const SidebarEntry* find(const std::vector<SidebarEntry>& entries, const MailboxScope& scope) {
  for (const auto& e : entries)
    if (e.scope == scope && e.kind == Kind::row) return &e;
  return nullptr;
}

// The stored order wins for the ids that still exist, and each missing default is put behind its
// predecessor in the default order. With "account:2, favorites" stored, calendars goes behind
// favorites, contacts behind calendars, and so on to account:1, while account:2 keeps its place at
// the front. An empty setting gives the defaults unchanged.
TEST(SectionOrder, StoredOrderMergesWithTheDefaults) {
  const auto defaults = defaultSectionIds({1, 2});
  struct Case {
    std::vector<std::string> stored;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {"favorites", "calendars", "contacts", "smart", "account:1", "account:2"}},
      {{"account:2", "favorites"}, {"account:2", "favorites", "calendars", "contacts", "smart", "account:1"}},
      // A removed account's id vanishes; a new account follows the section before it by default.
      {{"account:9", "smart", "account:1", "favorites", "calendars", "contacts"},
       {"smart", "account:1", "account:2", "favorites", "calendars", "contacts"}},
      // A damaged setting that names a section twice still draws it once.
      {{"contacts", "contacts"}, {"favorites", "calendars", "contacts", "smart", "account:1", "account:2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeSectionOrder(defaults, c.stored), c.expected);
}

// The side depends on the direction. Moving down lands behind the target: account 1 onto 2 turns
// 1, 2, 3 into 2, 1, 3. Moving up lands in front of it: account 3 onto 2 then gives 3, 2, 1.
TEST(SectionOrder, MovingAnAccountLandsBesideTheTarget) {
  std::vector<std::string> order = {"favorites", "account:1", "account:2", "account:3"};
  EXPECT_TRUE(moveAccountSection(order, 1, 2));
  EXPECT_EQ(order, (std::vector<std::string>{"favorites", "account:2", "account:1", "account:3"}));
  EXPECT_TRUE(moveAccountSection(order, 3, 2));
  EXPECT_EQ(order, (std::vector<std::string>{"favorites", "account:3", "account:2", "account:1"}));
  // A move onto itself or onto an account that has no section reports false, and the size check
  // below shows that the failed move did not drop the dragged section on its way out.
  EXPECT_FALSE(moveAccountSection(order, 3, 3));
  EXPECT_FALSE(moveAccountSection(order, 3, 7));
  EXPECT_EQ(order.size(), 4u);
}

// The dragged section ends at the index the target had before the move. Favorites goes from 0 to
// 2, the old place of contacts, which shifts up by one; account:1 goes from 4 to 0 and pushes the
// rest down.
TEST(SectionOrder, DraggedSectionTakesTheTargetsPlace) {
  std::vector<std::string> order = {"favorites", "calendars", "contacts", "smart", "account:1"};
  EXPECT_TRUE(moveSection(order, "favorites", "contacts"));
  EXPECT_EQ(order, (std::vector<std::string>{"calendars", "contacts", "favorites", "smart", "account:1"}));
  EXPECT_TRUE(moveSection(order, "account:1", "calendars"));
  EXPECT_EQ(order, (std::vector<std::string>{"account:1", "calendars", "contacts", "favorites", "smart"}));
  EXPECT_FALSE(moveSection(order, "gone", "smart"));
  EXPECT_FALSE(moveSection(order, "smart", "smart"));
}

// Joining puts no newline at the end, and splitting drops empty lines wherever they stand. An
// empty setting therefore reads back as no entries rather than as one empty id.
TEST(SectionOrder, LinesRoundTrip) {
  EXPECT_EQ(joinLines({"flagged", "inbox"}), "flagged\ninbox");
  EXPECT_EQ(joinLines({}), "");
  EXPECT_EQ(splitLines("\nflagged\n\ninbox\n"), (std::vector<std::string>{"flagged", "inbox"}));
  EXPECT_TRUE(splitLines("").empty());
}

TEST_F(SidebarTest, SectionsInDefaultOrderWithAccountsCollapsed) {
  AppModel& m = model();
  m.accounts = {named(1, "Work"), named(2, "Home")};
  m.mailboxes = {folder(10, 1, "INBOX", MailboxRole::inbox), folder(20, 2, "INBOX", MailboxRole::inbox)};
  const auto entries = buildSidebar(m, SidebarState{});
  EXPECT_EQ(titles(entries, Kind::header),
            (std::vector<std::string>{"Favorites", "Calendars", "Contacts", "Smart Mailboxes", "Work", "Home"}));
  // Account sections start closed: no folder rows.
  EXPECT_EQ(find(entries, MailboxScope::mailbox(10)), nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // picks the account headers and leaves the other sections out.
  for (const auto& e : entries)
    if (e.kind == Kind::header && e.sectionId.rfind("account:", 0) == 0) EXPECT_FALSE(e.expanded);
}

TEST_F(SidebarTest, FavouriteGroupsFollowTheNumberOfAccounts) {
  AppModel& m = model();
  m.accounts = {named(1, "Work")};
  m.mailboxes = {folder(10, 1, "INBOX", MailboxRole::inbox), folder(11, 1, "Junk", MailboxRole::junk)};
  SidebarState state;
  // The group is marked as open although it has one child, so the check below proves that the
  // number of accounts decides, not the stored state.
  state.expandedFavorites = {"inbox"};
  auto entries = buildSidebar(m, state);
  const auto* inbox = find(entries, MailboxScope::role(MailboxRole::inbox));
  ASSERT_NE(inbox, nullptr);
  EXPECT_FALSE(inbox->collapsible) << "a single child is never shown on its own";

  m.accounts = {named(1, "Work"), named(2, "Home")};
  m.mailboxes = {folder(10, 1, "INBOX", MailboxRole::inbox), folder(20, 2, "INBOX", MailboxRole::inbox),
                 folder(11, 1, "Junk", MailboxRole::junk)};
  state.sectionOrder = {"account:2", "account:1"};  // Home's section first: the children follow it
  // The assignment replaces the list that the earlier pointer looked into, so the inbox row has to
  // be found again before it is read.
  entries = buildSidebar(m, state);
  inbox = find(entries, MailboxScope::role(MailboxRole::inbox));
  ASSERT_NE(inbox, nullptr);
  EXPECT_TRUE(inbox->collapsible);
  EXPECT_TRUE(inbox->expanded);
  // The account sections are closed in this state, so a row with a mailbox scope can only be a
  // child of the unified inbox. That is also why it carries the account's name and not the
  // folder's.
  const auto* home = find(entries, MailboxScope::mailbox(20));
  const auto* work = find(entries, MailboxScope::mailbox(10));
  ASSERT_TRUE(home && work);
  // Both pointers look into the same vector, so comparing the addresses compares the positions of
  // the rows.
  EXPECT_LT(home, work);
  EXPECT_EQ(home->title, "Home");
  EXPECT_EQ(home->symbol, "tray");
  EXPECT_TRUE(home->mediumIcon);
  // Only one account has a junk folder: All Junk stays a single row.
  EXPECT_FALSE(find(entries, MailboxScope::role(MailboxRole::junk))->collapsible);

  // The inbox stays in expandedFavorites here, which shows that hiding takes precedence over an
  // open group.
  m.hiddenFavorites = {"inbox"};
  entries = buildSidebar(m, state);
  EXPECT_EQ(find(entries, MailboxScope::role(MailboxRole::inbox)), nullptr);
  EXPECT_EQ(find(entries, MailboxScope::mailbox(20)), nullptr) << "hiding an entry hides its children";
}

// With a single account the flagged group has no accounts to list, but two colours in use are
// enough to make it open. The title is the word shown to the user, "Grey", while the colour key
// stays "gray"; the two must not be mixed up when either is changed.
TEST_F(SidebarTest, FlaggedListsColoursWhenTwoAreInUse) {
  AppModel& m = model();
  m.accounts = {named(1, "Work")};
  m.flagColorsInUse = {quenvale::FlagColor::red, quenvale::FlagColor::gray};
  SidebarState state;
  state.expandedFavorites = {"flagged"};
  const auto entries = buildSidebar(m, state);
  const auto* red = find(entries, MailboxScope::flagColor(quenvale::FlagColor::red));
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->title, "Red");
  EXPECT_EQ(red->color, "red");
  EXPECT_EQ(red->symbol, "flag.fill");
  const auto* grey = find(entries, MailboxScope::flagColor(quenvale::FlagColor::gray));
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->title, "Grey");
  EXPECT_EQ(grey->color, "gray");
  // One account would only repeat the group's own row, so it gets no row of its own beneath it.
  EXPECT_EQ(find(entries, MailboxScope::accountFlagged(1)), nullptr);
}

// The indent grows by 14 for each level of the path: "Work" is at 0, "Work/2024" at 14 and
// "Work/2024/Q1" at 28. The folder with the inbox role is titled "Inbox" whatever the case of its
// path.
TEST_F(SidebarTest, FolderTreeIsIndentedByDepthAndCountsFollowTheRole) {
  AppModel& m = model();
  m.accounts = {named(1, "Work")};
  m.mailboxes = {folder(1, 1, "INBOX", MailboxRole::inbox),
                 folder(2, 1, "Drafts", MailboxRole::drafts),
                 folder(3, 1, "Sent", MailboxRole::sent),
                 folder(4, 1, "Work"),
                 folder(5, 1, "Work/2024"),
                 folder(6, 1, "Work/2024/Q1")};
  // Drafts and sent are given unread counts on purpose, so that the zeros expected below come from
  // the role of the folder and not from a lack of numbers.
  m.unreadCounts = std::map<std::int64_t, std::int64_t>{{1, 3}, {2, 1}, {3, 4}, {6, 2}};
  SidebarState state;
  state.expandedAccountId = 1;
  const auto entries = buildSidebar(m, state);
  std::vector<std::pair<std::string, int>> folders;
  // The favourites are rows too, so the section id is needed to keep them out of the folder list.
  for (const auto& e : entries)
    if (e.sectionId == "account:1" && e.kind == Kind::row) folders.emplace_back(e.title, e.indent);
  EXPECT_EQ(folders, (std::vector<std::pair<std::string, int>>{
                         {"Inbox", 0}, {"Drafts", 0}, {"Sent", 0}, {"Work", 0}, {"2024", 14}, {"Q1", 28}}));
  EXPECT_EQ(find(entries, MailboxScope::mailbox(1))->count, 3);
  // The store holds no drafts: the drafts row counts stored messages, not the unread count of 1.
  EXPECT_EQ(find(entries, MailboxScope::mailbox(2))->count, 0) << "drafts count what the store holds";
  EXPECT_EQ(find(entries, MailboxScope::mailbox(3))->count, 0) << "sent folders show no count";
  EXPECT_EQ(find(entries, MailboxScope::mailbox(6))->count, 2);
}

using CalendarInfo = quenvale::CalendarStore::CalendarInfo;

// The last flag of a calendar tells whether it can be written to; Holidays has it off and so gets
// "(read-only)" in its help. The home account leaves its description and symbol empty, which
// exercises the fallbacks for both.
std::vector<quenvale::CalendarStore::CalendarAccount> teamAndHome() {
  return {
      {"team-source",
       "Team",
       {CalendarInfo{"work", "Work", "", "team-source", "#ff0000", true},
        CalendarInfo{"holidays", "Holidays", "", "team-source", "#00ff00", false}},
       "CalDAV account",
       "at",
       ""},
      {"home-source", "Home", {CalendarInfo{"personal", "Personal", "", "home-source", "#0000ff", true}}, "", "", ""},
  };
}

TEST_F(SidebarTest, CalendarRowsTickShownEventsAndLeaveOutWhatIsHidden) {
  AppModel& m = model();
  m.calendarAccounts = teamAndHome();
  // Two separate settings are at work. An id in hiddenCalendarIds only unticks the row, as for
  // Holidays, while one in sidebarHiddenCalendars removes the row. Personal is in both, so it does
  // not appear at all.
  m.hiddenCalendarIds = {"holidays", "personal"};
  m.sidebarHiddenCalendars = {"personal"};
  SidebarState state;
  state.expandedCalendarAccounts = {"team-source", "home-source"};
  const auto entries = buildSidebar(m, state);
  struct Row {
    std::string title;
    int indent;
    // Three states: ticked, unticked, or empty for a row that has no checkbox, such as a group or
    // an account.
    std::optional<bool> checked;
    std::string help;
    std::string color;
    RowMenuKind menu;
    bool operator==(const Row&) const = default;
  };
  // Rows are gathered into one comparable value each, so a single comparison covers order,
  // nesting, ticks, help, colour and the kind of menu. Each level is indented by 18.
  std::vector<Row> rows;
  for (const auto& e : entries)
    if (e.sectionId == "calendars" && e.kind == Kind::row)
      rows.push_back({e.title, e.indent, e.checked, e.help, e.color, rowMenuKind(e)});
  EXPECT_EQ(rows, (std::vector<Row>{
                      {"All Calendars", 0, std::nullopt, "", "", RowMenuKind::calendars},
                      {"Team", 18, std::nullopt, "CalDAV account", "foreground", RowMenuKind::calendarAccount},
                      {"Work", 36, true, "Work", "#ff0000", RowMenuKind::calendar},
                      {"Holidays", 36, false, "Holidays (read-only)", "#00ff00", RowMenuKind::calendar},
                      // Home's one calendar is left out of the sidebar; the account itself stays.
                      {"Home", 18, std::nullopt, "", "foreground", RowMenuKind::calendarAccount},
                  }));
  EXPECT_EQ(find(entries, MailboxScope::calendarAccount("team-source"))->symbol, "at");
  EXPECT_EQ(find(entries, MailboxScope::calendarAccount("home-source"))->symbol, "calendar") << "no symbol of its own";

  // A closed account shows no calendars; a hidden account no row at all; a closed group neither.
  state.expandedCalendarAccounts = {"home-source"};
  // The same set takes account ids as well as calendar ids. The home account is open in the state
  // and still loses its row, so hiding wins over expansion.
  m.sidebarHiddenCalendars = {"home-source"};
  auto closed = buildSidebar(m, state);
  EXPECT_NE(find(closed, MailboxScope::calendarAccount("team-source")), nullptr);
  EXPECT_EQ(find(closed, MailboxScope::calendarItem("work")), nullptr);
  EXPECT_EQ(find(closed, MailboxScope::calendarAccount("home-source")), nullptr);
  state.calendarsExpanded = false;
  closed = buildSidebar(m, state);
  EXPECT_EQ(find(closed, MailboxScope::calendarAccount("team-source")), nullptr);
  // Closing the group removes what is under it, but the All Calendars row itself stays, as it is
  // what opens the group again.
  EXPECT_FALSE(find(closed, MailboxScope::calendar())->expanded);
}

TEST_F(SidebarTest, AllCalendarsCountsTodaysEventsOnlyWhenThereAreAny) {
  AppModel& m = model();
  // No calendar model is attached yet at this point, and the row must still be there with a count
  // of 0. Attaching comes after this check for that reason.
  EXPECT_EQ(find(buildSidebar(m, SidebarState{}), MailboxScope::calendar())->count, 0) << "no calendar side";
  auto calendar = CalendarModel::attach(model_, {});
  for (const std::int64_t today : {0, 1, 1234}) {
    calendar->todayEventCount = today;
    const auto entries = buildSidebar(m, SidebarState{});
    const auto* all = find(entries, MailboxScope::calendar());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->count, today);
    // The help text goes with the number: it is empty for 0 and present from 1 on.
    EXPECT_EQ(all->countHelp, today >= 1 ? "Events today" : "") << today;
  }
}

// The model's hiding and showing as the sidebar and its menu show them, over a calendar store.
TEST_F(SidebarTest, HidingACalendarFromTheSidebarUnticksItAndShowingItBringsBothBack) {
  // Declared before the backend and the calendar model, so these locals are destroyed first and
  // the folder that holds their database last.
  TemporaryFolder folder;
  auto backend = std::make_shared<quenvale::LocalCalendarBackend>(folder.path / "calendars.sqlite");
  backend->addSource({"team-source", "Team", quenvale::CalendarBackend::SourceKind::caldav});
  backend->addCalendar({"work", "Work", "team-source", "Team", "#ff0000", true},
                       quenvale::CalendarBackend::ItemKind::events);
  backend->addCalendar({"holidays", "Holidays", "team-source", "Team", "#00ff00", false},
                       quenvale::CalendarBackend::ItemKind::events);
  CalendarModel::Services services;
  services.calendar = std::make_shared<quenvale::SystemCalendarStore>(backend);
  AppModel& m = model();
  auto calendar = CalendarModel::attach(model_, services);
  // The accounts and calendars in the model come from this load; without it the loop below would
  // find no Holidays to hide.
  run(calendar->reloadVisibleEventsNow());
  SidebarState state;
  state.expandedCalendarAccounts = {"team-source"};
  // Builds the sidebar anew at each call, so it sees the model as it is now, and returns the tick
  // by value because the entries end with the call. An empty result here means that the calendar
  // has no row.
  auto checked = [&](const std::string& id) -> std::optional<bool> {
    const auto entries = buildSidebar(m, state);
    const auto* row = find(entries, MailboxScope::calendarItem(id));
    return row ? row->checked : std::nullopt;
  };
  ASSERT_EQ(checked("holidays"), true);
  // Holds a copy of the calendar, which stays valid when hiding changes the model's list of
  // accounts.
  std::optional<CalendarInfo> holidays;
  for (const auto& account : m.calendarAccounts.peek())
    for (const auto& c : account.calendars)
      if (c.id == "holidays") holidays = c;
  ASSERT_TRUE(holidays);

  calendar->hideCalendar(*holidays);
  // Hiding may leave work queued, so the queue is run until it is idle before the sidebar and the
  // menu are read.
  runUntilIdle();
  EXPECT_EQ(checked("holidays"), std::nullopt) << "the row is gone";
  EXPECT_EQ(checked("work"), true);
  EXPECT_TRUE(m.hiddenCalendarIds.peek().count("holidays")) << "and its events are hidden";
  // With something hidden the menu has three entries, the last of which holds one submenu item for
  // each hidden thing, named with its account in brackets. With nothing hidden it shrinks to one
  // entry, as the end of this test checks.
  const auto menu = calendarsMenu(m);
  ASSERT_EQ(menu.size(), 3u);
  ASSERT_EQ(menu[2].submenu.size(), 1u);
  EXPECT_EQ(menu[2].submenu[0].title, "Holidays (Team)");

  // The argument carried by the menu item is passed on as it is. Here it belongs to a single
  // calendar, so this call has to accept more than the ids of whole accounts, and it must undo
  // both the hidden row and the hidden events.
  calendar->showCalendarAccount(menu[2].submenu[0].argument);
  runUntilIdle();
  EXPECT_EQ(checked("holidays"), true) << "the row and its events are back";
  EXPECT_EQ(calendarsMenu(m).size(), 1u) << "nothing hidden: only Add Calendar Account…";
}

// One container would only repeat All Contacts, so the row becomes a group from two containers on.
// An open state with no container or with one still gives a single row, and a closed group of two
// can be opened but lists nothing.
TEST_F(SidebarTest, ContactsGroupTheirContainersFromTwoOn) {
  AppModel& m = model();
  const quenvale::ContactContainer local{"local", "On This Computer", "laptopcomputer", true};
  const quenvale::ContactContainer work{"work", "Work", "building.2", false};
  struct Case {
    std::vector<quenvale::ContactContainer> containers;
    bool expanded;
    bool group;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {{}, true, false, {"All Contacts"}},
      {{local}, true, false, {"All Contacts"}},
      {{local, work}, false, true, {"All Contacts"}},
      {{local, work}, true, true, {"All Contacts", "On This Computer", "Work"}},
  };
  for (const auto& c : cases) {
    SidebarState state;
    state.contactsExpanded = c.expanded;
    const auto entries = buildSidebar(m, state, c.containers);
    std::vector<std::string> rows;
    for (const auto& e : entries)
      if (e.sectionId == "contacts" && e.kind == Kind::row) {
        rows.push_back(e.title);
        EXPECT_EQ(rowMenuKind(e), RowMenuKind::none);
      }
    EXPECT_EQ(rows, c.rows) << c.containers.size();
    EXPECT_EQ(find(entries, MailboxScope::contacts())->collapsible, c.group) << c.containers.size();
  }
  SidebarState open;
  open.contactsExpanded = true;
  const auto entries = buildSidebar(m, open, {local, work});
  const auto* row = find(entries, MailboxScope::contactContainer("work"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->symbol, "building.2");
  EXPECT_TRUE(row->mediumIcon);
  EXPECT_FALSE(find(entries, MailboxScope::contacts())->mediumIcon);
}

TEST_F(SidebarTest, OpenGroupsAreStoredAndReadBack) {
  // Nothing has been stored yet, so this reads the defaults, which differ between the two groups.
  const SidebarState fresh = SidebarState::read(*settings_);
  EXPECT_TRUE(fresh.calendarsExpanded) << "the calendars start open";
  EXPECT_FALSE(fresh.contactsExpanded) << "the contacts start closed";
  EXPECT_TRUE(fresh.expandedCalendarAccounts.empty());

  SidebarState state;
  state.expandedCalendarAccounts = {"team-source", "home-source"};
  state.contactsExpanded = true;
  // Each value is set to the opposite of its default, so a store or a read that did nothing would
  // show up below.
  state.calendarsExpanded = false;
  state.storeExpandedCalendarAccounts(*settings_);
  state.storeContactsExpanded(*settings_);
  state.storeCalendarsExpanded(*settings_);
  // The set is written as sorted lines joined by a newline, so the stored text does not depend on
  // the order in which the groups were opened.
  EXPECT_EQ(settings_->text("sidebarExpandedCalendarAccounts"), "home-source\nteam-source") << "sorted";
  const SidebarState read = SidebarState::read(*settings_);
  EXPECT_EQ(read.expandedCalendarAccounts, state.expandedCalendarAccounts);
  EXPECT_TRUE(read.contactsExpanded);
  EXPECT_FALSE(read.calendarsExpanded);
}

TEST_F(SidebarTest, SmartRowsHideAndAttachmentsShowNoCount) {
  AppModel& m = model();
  // Attachments has a count of 9 in the model and must still show 0, while unread shows its 4: the
  // row decides whether a number is drawn.
  m.smartCounts =
      std::unordered_map<MailboxScope, std::int64_t>{{MailboxScope::attachments(), 9}, {MailboxScope::unread(), 4}};
  // Smart rows are hidden through the same set as the favourites, told apart by the "smart."
  // prefix of their ids.
  m.hiddenFavorites = {"smart.today"};
  const auto entries = buildSidebar(m, SidebarState{});
  EXPECT_EQ(find(entries, MailboxScope::attachments())->count, 0);
  EXPECT_EQ(find(entries, MailboxScope::unread())->count, 4);
  EXPECT_EQ(find(entries, MailboxScope::today()), nullptr);
}

TEST_F(SidebarTest, EverySymbolOfTheSidebarHasAnIcon) {
  AppModel& m = model();
  m.accounts = {named(1, "Work"), named(2, "Home")};
  std::vector<quenvale::Mailbox> all;
  std::int64_t id = 1;
  // One folder for each role, all in the account that is opened below, so that the symbol of every
  // role reaches the list.
  for (auto role : quenvale::allMailboxRoles) all.push_back(folder(id++, 1, std::string(rawValue(role)), role));
  all.push_back(folder(id++, 1, "Custom"));
  // A second inbox in another account turns the unified inbox into a group, which brings its child
  // rows and their symbols into the check.
  all.push_back(folder(id++, 2, "INBOX", MailboxRole::inbox));
  m.mailboxes = all;
  m.flagColorsInUse = {quenvale::FlagColor::red, quenvale::FlagColor::blue};
  // Calendar accounts and contact containers of every kind the stores describe.
  m.calendarAccounts = teamAndHome();
  for (const char* icon : {"desktopcomputer", "building.2", "icloud", "at", "dot.radiowaves.left.and.right", "gift",
                           "calendar", "g.circle", "envelope"}) {
    quenvale::CalendarStore::CalendarAccount account;
    // The symbol's name doubles as the id, which keeps the added accounts distinct from each
    // other.
    account.id = account.title = icon;
    account.icon = icon;
    // The list is copied, extended and assigned back whole, so the model receives the change as a
    // new value.
    auto list = m.calendarAccounts.peek();
    list.push_back(account);
    m.calendarAccounts = list;
  }
  std::vector<quenvale::ContactContainer> containers;
  for (const char* icon : {"laptopcomputer", "building.2", "icloud", "person.2", "g.circle"})
    containers.push_back({icon, icon, icon, false});
  SidebarState state;
  state.expandedAccountId = 1;
  state.expandedFavorites = {"inbox", "flagged", "drafts", "sent", "junk", "trash"};
  state.contactsExpanded = true;
  // Where the icon theme is installed, every icon the table names is one it ships (a missing
  // one draws as a broken image).
  const std::filesystem::path theme = "/usr/share/icons/Adwaita/scalable";
  // Holds file names without folder or extension. It stays empty where the theme is not installed,
  // and then only the lookup in the symbol table is checked.
  std::set<std::string> shipped;
  if (std::filesystem::is_directory(theme))
    for (const auto& file : std::filesystem::recursive_directory_iterator(theme))
      shipped.insert(file.path().stem().string());
  for (const auto& e : buildSidebar(m, state, containers)) {
    // This asks whether a tick exists, not whether it is set, so an unticked calendar is skipped
    // just like a ticked one.
    if (e.kind != Kind::row || e.checked) continue;  // a calendar's checkbox has no symbol
    EXPECT_TRUE(knownSymbol(e.symbol)) << e.symbol;
    if (!shipped.empty()) EXPECT_TRUE(shipped.count(std::string(iconName(e.symbol)))) << iconName(e.symbol);
  }
}

TEST_F(SidebarTest, CountsOfTheDemoStore) {
  windowStoreSeeders().sample(*db_, std::chrono::system_clock::now());
  AppModel& m = model();
  m.reloadAccounts();
  ASSERT_FALSE(m.accounts.get().empty());
  // The accounts are loaded first because the request for the counts is taken from the model, and
  // the sidebar is built only after the counts are applied, as it copies them into its rows.
  m.applyCounts(AppModel::loadCounts(*db_, m.countsRequest()));
  SidebarState state;
  const auto entries = buildSidebar(m, state);
  std::int64_t inboxUnread = 0;
  for (const auto& mailbox : m.mailboxes.get()) {
    // A mailbox without an id has no scope to count by.
    if (!mailbox.id) continue;
    const auto scope = MailboxScope::mailbox(*mailbox.id);
    if (mailbox.role == MailboxRole::inbox) inboxUnread += sidebarCount(m, scope);
    // Sent and trash folders show no number, whatever the model counts for them.
    if (mailbox.role == MailboxRole::sent || mailbox.role == MailboxRole::trash) {
      EXPECT_EQ(sidebarCount(m, scope), 0);
    }
  }
  // A message lies in one inbox only: the unified row's count is the sum of the inboxes.
  const SidebarEntry* all = find(entries, MailboxScope::role(MailboxRole::inbox));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->count, inboxUnread);
  // Keeps the comparison above from passing merely because both sides are 0.
  EXPECT_GT(inboxUnread, 0) << "the demo inbox holds unread mail";
}

}  // namespace
}  // namespace kestovar::testing
