/*
 * Pins down how the model's observable fields load, announce and store their values. Stored
 * settings are read while the model is built, so a test that needs them fills settings_ first and
 * then asks the fixture for model(). After that, assignments go through the fields to the
 * registrar, which counts changes per field id and calls waiting observers, and setting fields
 * also write back to settings_.
 */
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSort;

using StateTest = ModelTest;

TEST_F(StateTest, WithNoSettingsTheFieldsTakeTheirDefaults) {
  AppModel& m = model();
  EXPECT_EQ(m.sortBy.get(), MessageSort::date);
  EXPECT_FALSE(m.sortAscending.get());
  EXPECT_TRUE(m.organizeByConversation.get());
  EXPECT_EQ(m.calendarMode.get(), CalendarMode::month);
  // The expected day comes from the fixture's clock, not the system's, so the check holds when the
  // test runs across midnight.
  EXPECT_EQ(m.calendarDay.get(), quenvale::AppDatabase::startOfLocalDay(clock_->now()));
  EXPECT_TRUE(m.favorites.get().empty());
  EXPECT_TRUE(m.hiddenFavorites.get().empty());
  EXPECT_TRUE(m.hiddenCalendarIds.get().empty());
  EXPECT_TRUE(m.brokenConnections.get().empty());
  EXPECT_TRUE(m.awaitingFirstUse.get().empty());
  EXPECT_EQ(m.selectedScope.get(), MailboxScope::role(MailboxRole::inbox));
  EXPECT_EQ(m.listRowsShown.get(), 200);
  EXPECT_EQ(m.apiState.get(), APIState::stopped());
  EXPECT_FALSE(m.lastSyncReload);
}

TEST_F(StateTest, StoredSettingsAreReadBackOrFallBackWhenOfAnotherKind) {
  // One stored value and the check on the field that a newly built model derives from it.
  struct Row {
    const char* key;
    SettingValue stored;
    std::function<void(AppModel&)> expect;
  };
  // Rows with a value of the wrong type or an unknown name expect the field's default. The number
  // 0 is not taken as false, nor the text "true" as a boolean. Collections differ in strictness:
  // one bad list empties the whole of folderOrder, while a bad entry in invitationAnswers is
  // dropped alone.
  const std::vector<Row> rows = {
      {"sortBy", "subject", [](AppModel& m) { EXPECT_EQ(m.sortBy.get(), MessageSort::subject); }},
      {"sortBy", "From", [](AppModel& m) { EXPECT_EQ(m.sortBy.get(), MessageSort::date); }},
      {"sortBy", "size", [](AppModel& m) { EXPECT_EQ(m.sortBy.get(), MessageSort::date); }},
      {"sortAscending", true, [](AppModel& m) { EXPECT_TRUE(m.sortAscending.get()); }},
      {"sortAscending", "true", [](AppModel& m) { EXPECT_FALSE(m.sortAscending.get()); }},
      {"organizeByConversation", false, [](AppModel& m) { EXPECT_FALSE(m.organizeByConversation.get()); }},
      {"organizeByConversation", 0, [](AppModel& m) { EXPECT_TRUE(m.organizeByConversation.get()); }},
      {"calendarMode", "week", [](AppModel& m) { EXPECT_EQ(m.calendarMode.get(), CalendarMode::week); }},
      {"calendarMode", "year", [](AppModel& m) { EXPECT_EQ(m.calendarMode.get(), CalendarMode::month); }},
      {"folderOrder", SettingValue(SettingDictionary{{"1|", SettingValue(SettingList{3, 1})}}),
       [](AppModel& m) {
         EXPECT_EQ(m.folderOrder.get().at("1|"), (std::vector<std::int64_t>{3, 1}));
       }},
      {"folderOrder",
       SettingValue(SettingDictionary{{"1|", SettingValue(SettingList{3, 1})}, {"2|", SettingValue(SettingList{"x"})}}),
       [](AppModel& m) { EXPECT_TRUE(m.folderOrder.get().empty()); }},
      {"sidebarCalendarAccountOrder", "acc-1\n\nacc-2\n",
       [](AppModel& m) {
         // Split at line breaks with empty pieces skipped: the blank line in the middle and the
         // trailing break add no entries, leaving two ids.
         EXPECT_EQ(m.calendarAccountOrder.get(), (std::vector<std::string>{"acc-1", "acc-2"}));
       }},
      {"hiddenCalendarIds", textListValue({"c1", "c2"}),
       [](AppModel& m) {
         EXPECT_EQ(m.hiddenCalendarIds.get(), (std::set<std::string>{"c1", "c2"}));
       }},
      {"brokenAIConnections", "Claude", [](AppModel& m) { EXPECT_TRUE(m.brokenConnections.get().empty()); }},
      {"invitationAnswers", SettingValue(SettingDictionary{{"uid-1", "accepted"}, {"uid-2", "maybe"}}),
       [](AppModel& m) {
         // "maybe" names no response, so uid-2 is left out and uid-1 survives.
         EXPECT_EQ(m.invitationAnswers.get(), (std::map<std::string, quenvale::Invitation::Response>{
                                                  {"uid-1", quenvale::Invitation::Response::accepted}}));
       }},
  };
  // Keys repeat between rows, so each row starts from empty settings. The model is dropped after
  // the value is stored because the next model() call must build one that reads it; the trace
  // names the key when a check fails.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    settings_ = Settings::inMemory();
    settings_->set(row.key, row.stored);
    model_.reset();
    row.expect(model());
  }
}

TEST_F(StateTest, EqualAssignmentAnnouncesNothingButStillRunsTheAfterAction) {
  AppModel& m = model();
  const auto before = m.registrar().changeCount(m.organizeByConversation.id());
  // The setting is removed first so that finding it again below proves the assignment wrote it,
  // although the field's value did not change.
  settings_->remove("organizeByConversation");
  m.organizeByConversation = true;  // the value it holds
  EXPECT_EQ(m.registrar().changeCount(m.organizeByConversation.id()), before);
  EXPECT_EQ(settings_->object("organizeByConversation"), SettingValue(true));
  m.organizeByConversation = false;
  EXPECT_EQ(m.registrar().changeCount(m.organizeByConversation.id()), before + 1);
  // In-place changes are always announced, even when they change nothing.
  const auto hiddenBefore = m.registrar().changeCount(m.hiddenFavorites.id());
  m.hiddenFavorites.modify([](auto&) {});
  EXPECT_EQ(m.registrar().changeCount(m.hiddenFavorites.id()), hiddenBefore + 1);
}

// Notices compare by id, and a copy keeps the id of its source. The assignment therefore counts as
// equal and stays silent, yet the new text is still stored in the field.
TEST_F(StateTest, ANoticeWithTheSameIdButAnotherTextAnnouncesNoChange) {
  AppModel& m = model();
  Notice first = Notice::make(Notice::Kind::info, "Saved");
  m.notice = first;
  const auto changes = m.registrar().changeCount(m.notice.id());
  Notice same = first;
  same.title = "Saved again";
  m.notice = same;
  EXPECT_EQ(m.registrar().changeCount(m.notice.id()), changes);
  EXPECT_EQ(m.notice.peek()->title, "Saved again");
}

TEST_F(StateTest, AViewIsRedrawnOnlyAfterAFieldItReadChanges) {
  AppModel& m = model();
  // Tracking runs the closure and records which fields it reads; the result is what a request for
  // the next change waits on.
  auto read = m.registrar().tracking([&] { (void)m.searchText.get(); });
  int redraws = 0;
  m.registrar().onNextChange(read, [&] { ++redraws; });
  m.listTotal = 5;  // not read by the view
  EXPECT_EQ(redraws, 0);
  m.searchText = "";  // equal
  EXPECT_EQ(redraws, 0);
  m.searchText = "invoice";
  EXPECT_EQ(redraws, 1);
  m.searchText = "invoices";  // the observer was used up; the view tracks again when it draws
  EXPECT_EQ(redraws, 1);
}

TEST_F(StateTest, ARequestTakenBackOrUsedUpLeavesNothingWaiting) {
  AppModel& m = model();
  Registrar& registrar = m.registrar();
  // Counts below are relative to this one, so requests already waiting in the model do not disturb
  // them.
  const auto before = registrar.waiting();
  // This set covers two fields and the next one covers listTotal alone, so a single change to
  // listTotal reaches requests made on either set.
  const auto both = registrar.tracking([&] {
    (void)m.searchText.get();
    (void)m.listTotal.get();
  });
  const auto total = registrar.tracking([&] { (void)m.listTotal.get(); });
  std::vector<std::string> calls;
  const auto first = registrar.onNextChange(both, [&] { calls.push_back("first"); });
  registrar.onNextChange(total, [&] { calls.push_back("second"); });
  registrar.onNextChange(both, [&] { calls.push_back("third"); });
  EXPECT_EQ(registrar.waiting(), before + 3);

  // Taken back: never called, and no longer waiting on either of its fields.
  registrar.cancel(first);
  registrar.cancel(first);  // twice is harmless
  EXPECT_EQ(registrar.waiting(), before + 2);
  // Sets off "second", which waits on listTotal alone, and "third", which waits on both fields.
  // Both are used up, which brings the count back to its start.
  m.listTotal = 7;
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "third"}));  // in the order asked
  EXPECT_EQ(registrar.waiting(), before);
  // The third request, used up through one field, is gone from the other as well.
  m.searchText = "invoice";
  EXPECT_EQ(calls.size(), 2u);

  // A request that asks for another from its own call: the new one waits for the next change.
  std::function<void()> again = [&] {
    calls.push_back("again");
    // Two calls are already recorded, so the values 8, 9 and 10 bring the size to 3, 4 and 5. The
    // first two calls ask again and the third does not, which leaves nothing waiting. If a new
    // request were served by the change that created it, the first assignment would use up all
    // three calls.
    if (calls.size() < 5) registrar.onNextChange(total, again);
  };
  registrar.onNextChange(total, again);
  m.listTotal = 8;
  m.listTotal = 9;
  m.listTotal = 10;
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "third", "again", "again", "again"}));
  EXPECT_EQ(registrar.waiting(), before);
}

TEST_F(StateTest, ServicesAnnounceEveryAssignment) {
  AppModel& m = model();
  const auto before = m.registrar().changeCount(m.sync.id());
  // Assigning null twice must count twice: service fields skip the equality check that silences
  // plain fields such as searchText.
  m.sync = nullptr;
  m.sync = nullptr;
  EXPECT_EQ(m.registrar().changeCount(m.sync.id()), before + 2);
}

TEST_F(StateTest, SettingFieldsStoreTheirSettingOnAssignment) {
  AppModel& m = model();
  // Each field has its own stored form: a mode becomes its name, an ordered list becomes lines
  // joined by breaks, and a set becomes a text list. These must match what the model reads at
  // start, or a saved choice would fall back to its default on the next launch.
  m.calendarMode = CalendarMode::day;
  EXPECT_EQ(settings_->text("calendarMode"), "day");
  m.calendarAccountOrder = std::vector<std::string>{"b", "a"};
  EXPECT_EQ(settings_->text("sidebarCalendarAccountOrder"), "b\na");
  m.brokenConnections = std::set<std::string>{"Claude"};
  EXPECT_EQ(settings_->textList("brokenAIConnections"), std::vector<std::string>{"Claude"});
  m.aiPanelShown = true;
  EXPECT_EQ(settings_->object("aiPanelShown"), SettingValue(true));
}

}  // namespace
}  // namespace kestovar::testing
