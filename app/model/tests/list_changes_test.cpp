// The list model's in-place changes beside the whole-list copies they replaced: the same rows,
// members, entries, holders, selection and announcements after every step of a table of
// removals and marks; and what a large removal or mark costs the main thread.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/model/id_lookup.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace list_changes_test {

using quenvale::FlagColor;
using quenvale::MessageSummary;

/// The list sink as it was: each change copies the whole list, changes the copy and assigns it,
/// and the assignment rebuilds every row's holder.
class CopyingSink {
 public:
  explicit CopyingSink(AppModel& model) : model_(model) {}

  // Marks the listed rows first and the conversations' members second. The row list is assigned
  // once and only if a row changed, while each changed conversation is stored by its own modify
  // call, so the number of writes depends on how many conversations the ids touch.
  void markSeen(const std::set<std::int64_t>& ids, bool seen) {
    auto rows = model_.messages.peek();
    bool changed = false;
    for (auto& row : rows) {
      if (!ids.contains(row.id) || row.isSeen == seen) continue;
      // A row that stands for several messages is not made read by its own id, though it can be
      // made unread by it. Reading 3 leaves row 3 (count 3) unread but marks member 3 of thread
      // 70, whose count is 1.
      if (seen && row.threadCount > 1) continue;
      row.isSeen = seen;
      changed = true;
    }
    if (changed) model_.messages = std::move(rows);
    for (const auto& [thread, members] : model_.threadRows.peek()) {
      auto patched = members;
      bool memberChanged = false;
      for (auto& member : patched) {
        if (ids.contains(member.id) && member.isSeen != seen) {
          member.isSeen = seen;
          memberChanged = true;
        }
      }
      if (memberChanged) {
        const std::int64_t key = thread;
        // The key is already in the map, so this replaces a value without adding or removing a
        // node, and the iterator of the loop around it stays valid.
        model_.threadRows.modify([&](auto& all) { all[key] = std::move(patched); });
      }
    }
  }

  // Erases the ids from the list and from every conversation's members. A conversation that loses
  // all its members keeps its key with an empty vector, and a conversation row leaves by its own
  // id, not because its members left.
  void remove(const std::set<std::int64_t>& ids) {
    auto rows = model_.messages.peek();
    const auto before = rows.size();
    std::erase_if(rows, [&](const MessageSummary& row) { return ids.contains(row.id); });
    // The size tells whether anything was erased; unknown ids leave the model unassigned and so
    // unannounced.
    if (rows.size() != before) model_.messages = std::move(rows);
    auto threads = model_.threadRows.peek();
    bool changed = false;
    for (auto& [thread, members] : threads) {
      const auto count = members.size();
      std::erase_if(members, [&](const MessageSummary& row) { return ids.contains(row.id); });
      changed = changed || members.size() != count;
    }
    // The members of all conversations go back in one assignment, however many conversations lost
    // one.
    if (changed) model_.threadRows = std::move(threads);
  }

  // Flags or unflags the rows and members with these ids, then works out anew the flag of each
  // conversation whose members changed. Returns the flag now shown, or none, by the id of each
  // conversation row that was recomputed; plain rows are not in the result.
  std::map<std::int64_t, std::optional<FlagColor>> showFlags(const std::set<std::int64_t>& ids,
                                                             std::optional<FlagColor> color) {
    std::map<std::int64_t, std::optional<FlagColor>> conversations;
    auto apply = [&](MessageSummary& row) {
      if (!ids.contains(row.id)) return;
      row.isFlagged = color.has_value();
      // Unflagging clears isFlagged and leaves the old flagColor value in place, so a form that
      // reset the colour too would produce a different row.
      if (color) row.flagColor = quenvale::rawValue(*color);
    };
    auto rows = model_.messages.peek();
    for (auto& row : rows) apply(row);
    for (const auto& [thread, members] : model_.threadRows.peek()) {
      auto patched = members;
      for (auto& member : patched) apply(member);
      // Without a changed member the conversation's row is not recomputed and gets no entry in the
      // result.
      if (patched == members) continue;
      // The conversation shows the member flag with the highest raw value, and none when no member
      // is flagged. With 31 purple and 32 green it is whichever of the two has the greater raw
      // value; once 32 is unflagged it is purple.
      std::optional<FlagColor> shown;
      for (const auto& member : patched)
        if (auto own = member.flag(); own && (!shown || quenvale::rawValue(*own) > quenvale::rawValue(*shown)))
          shown = own;
      const std::int64_t key = thread;
      model_.threadRows.modify([&](auto& all) { all[key] = patched; });
      for (auto& row : rows) {
        if (row.threadId != key || row.threadCount <= 1) continue;
        // This overrides what apply may have set on the row by its own id: the members decide.
        row.isFlagged = shown.has_value();
        if (shown) row.flagColor = quenvale::rawValue(*shown);
        conversations[row.id] = shown;
      }
    }
    // The rows were changed in a copy, so comparing it with the list still in the model shows
    // whether an assignment is due.
    if (rows != model_.messages.peek()) model_.messages = std::move(rows);
    return conversations;
  }

 private:
  AppModel& model_;
};

// Builds a summary whose fields follow from its id, so equal arguments give equal rows. A thread
// of 0 becomes id + 5000, for example 5001 for row 1, which keeps plain rows out of threads 70 and
// 80.
MessageSummary row(std::int64_t id, std::int64_t thread = 0, std::int64_t count = 1, bool seen = false,
                   std::optional<FlagColor> flag = std::nullopt) {
  MessageSummary summary;
  summary.id = id;
  summary.messageId = id + 1000;
  summary.mailboxId = 1;
  summary.subject = "Subject of row " + std::to_string(id) + ", long enough to live on the heap";
  summary.fromAddress = "sender" + std::to_string(id) + "@example.org";
  summary.threadId = thread ? thread : id + 5000;
  summary.threadCount = count;
  summary.isSeen = seen;
  summary.isFlagged = flag.has_value();
  if (flag) summary.flagColor = quenvale::rawValue(*flag);
  return summary;
}

/// A list of plain rows and two conversations (one expanded with three members, one collapsed
/// with its members shown too), a multi-selection holding a member, and a pending flag write.
void showList(AppModel& model) {
  // Rows 3 and 5 stand for conversations, and each shares its id with a member below. The two
  // differ in threadCount: 3 in the list against 1 among the members for id 3.
  model.messages = std::vector<MessageSummary>{row(1),
                                               row(2, 0, 1, true),
                                               row(3, 70, 3),
                                               row(4, 0, 1, false, FlagColor::blue),
                                               row(5, 80, 2, true),
                                               row(6),
                                               row(7, 0, 1, true, FlagColor::red),
                                               row(8)};
  model.threadRows = std::map<std::int64_t, std::vector<MessageSummary>>{
      {70, {row(3, 70), row(31, 70, 1, true), row(32, 70, 1, false, FlagColor::green)}},
      {80, {row(5, 80, 1, true), row(51, 80, 1, true)}}};
  // A negative id selects a member: -31 is member 31 of thread 70, while 1 and 4 are listed rows.
  model.selectedMessageIds = std::set<std::int64_t>{1, 4, -31};
  model.pendingFlags[4] = PendingFlag{FlagColor::blue, 1};
}

// One change applied to both forms. The colour counts for the flag kind alone; unflag passes no
// colour at all.
struct Step {
  enum class Kind { remove, read, unread, flag, unflag } kind;
  std::set<std::int64_t> ids;
  FlagColor color = FlagColor::red;
};

// The name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores and wants each one unique.
struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Serves the table-driven test and the plain TEST_F tests alike. The latter have no parameter, so
// they must not call GetParam.
class ListChanges : public ModelTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Each call gives a separate model with the same shown list, so one can be changed by the code
  // under test and the other by the copying form.
  std::shared_ptr<AppModel> make() {
    auto made = AppModel::create(db_, environment());
    showList(*made);
    return made;
  }

  /// Everything the two forms must agree on.
  static void expectSame(AppModel& now, AppModel& oracle, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(now.messages.peek(), oracle.messages.peek());
    EXPECT_EQ(now.threadRows.peek(), oracle.threadRows.peek());
    EXPECT_EQ(now.listEntries.peek(), oracle.listEntries.peek());
    EXPECT_EQ(now.selectedMessageIds.peek(), oracle.selectedMessageIds.peek());
    EXPECT_EQ(now.selectedMessageId.peek(), oracle.selectedMessageId.peek());
    EXPECT_EQ(now.pendingFlags, oracle.pendingFlags);
    EXPECT_EQ(now.selectionSummaries(), oracle.selectionSummaries());
    // Fatal, so the lookups below are skipped when the counts differ. It leaves this function
    // only; the calling test goes on.
    ASSERT_EQ(now.rowModels.size(), oracle.rowModels.size());
    for (const auto& listed : now.messages.peek()) {
      auto held = now.rowModel(listed.id);
      // Must stop here on a missing holder, because the next line dereferences it.
      ASSERT_TRUE(held) << listed.id;
      EXPECT_EQ(held->summary.peek(), listed);
    }
    // Reads the change counts of the three lists as they stand, not as differences. The two models
    // must therefore have announced equally often since they were made, so an extra announcement
    // for an unchanged list fails too.
    auto announced = [](AppModel& model) {
      auto& registrar = model.registrar();
      return std::vector<std::uint64_t>{registrar.changeCount(model.messages.id()),
                                        registrar.changeCount(model.threadRows.id()),
                                        registrar.changeCount(model.listEntries.id())};
    };
    EXPECT_EQ(announced(now), announced(oracle)) << "announcements of the rows, members and entries";
  }
};

TEST_P(ListChanges, InPlaceChangesMatchTheWholeListCopies) {
  auto now = make();
  auto oracle = make();
  ModelListSink sink(now);
  CopyingSink copying(*oracle);
  // Checks that both start out equal, so a later difference comes from a step.
  expectSame(*now, *oracle, "shown");
  int number = 0;
  for (const auto& step : GetParam().steps) {
    // Holding the shared pointers keeps the old holders alive through the step. A newly made
    // holder then cannot land at an old one's address and pass for it.
    std::map<std::int64_t, std::shared_ptr<RowModel>> holders(now->rowModels.begin(), now->rowModels.end());
    switch (step.kind) {
      case Step::Kind::remove:
        sink.remove(step.ids);
        copying.remove(step.ids);
        break;
      case Step::Kind::read:
      case Step::Kind::unread:
        sink.markSeen(step.ids, step.kind == Step::Kind::read);
        copying.markSeen(step.ids, step.kind == Step::Kind::read);
        break;
      case Step::Kind::flag:
      case Step::Kind::unflag: {
        const auto color = step.kind == Step::Kind::flag ? std::optional(step.color) : std::nullopt;
        // The flags reported for conversations have to agree as well as the lists.
        EXPECT_EQ(sink.showFlags(step.ids, color), copying.showFlags(step.ids, color));
        break;
      }
    }
    expectSame(*now, *oracle, "after step " + std::to_string(++number));
    // A row that stays keeps its holder: its view is not made again.
    for (const auto& listed : now->messages.peek())
      if (holders.contains(listed.id)) EXPECT_EQ(now->rowModel(listed.id), holders[listed.id]) << listed.id;
  }
}

using K = Step::Kind;
// Each case runs its steps in order on one pair of models, so later steps meet what earlier ones
// left. Reading 1, 3, 5, 31 and 32 leaves row 3 unread, and the unread step after it does change
// row 5, since the exception for conversations holds for reading only. Flagging member 51 yellow
// turns row 5 yellow although 5 is not among the ids.
INSTANTIATE_TEST_SUITE_P(
    Steps, ListChanges,
    ::testing::Values(
        Case{"OneRowInTheMiddle", {{K::remove, {4}}}},
        Case{"RowsAndAMemberAndUnknownIds", {{K::remove, {2, 31, 6, 999}}}},
        Case{"EveryRow", {{K::remove, {1, 2, 3, 4, 5, 6, 7, 8}}, {K::read, {1, 31}}, {K::remove, {32}}}},
        Case{"NothingListed", {{K::remove, {999, 1000}}, {K::read, {999}}, {K::flag, {999}}}},
        Case{"ReadLeavesCollapsedConversationsAsTheyWere", {{K::read, {1, 3, 5, 31, 32}}, {K::unread, {3, 5, 2}}}},
        Case{"ReadAgainChangesNothing", {{K::read, {2, 5}}, {K::read, {1}}, {K::read, {1}}}},
        Case{"MemberFlagsShowOnTheirConversation",
             {{K::flag, {31}, FlagColor::purple}, {K::unflag, {32}}, {K::flag, {1, 4, 51}, FlagColor::yellow}}},
        Case{"UnflagEverythingThenRemove",
             {{K::unflag, {4, 7, 32}}, {K::remove, {3, 7}}, {K::flag, {8}}, {K::remove, {8, 1}}}},
        Case{"MarksAfterRemovals", {{K::remove, {1, 8}}, {K::unread, {2, 5, 51}}, {K::remove, {5}}, {K::read, {2}}}}),
    [](const auto& info) { return std::string(info.param.name); });

/// Steps of one row each, whatever the list's length.
const AppModel::TakeSteps oneRowSteps{0, 1, std::chrono::microseconds(0)};

/// A move of the whole selection takes its rows out of the list instead of copying them and then
/// removing their ids: the list, members, entries, holders and announcements end as that removal
/// left them, and the rows taken are the ones it removed, in list order.
TEST_F(ListChanges, TakingTheSelectionLeavesWhatRemovingItsRowsLeft) {
  struct Selection {
    const char* name;
    std::set<std::int64_t> selected;
  };
  // The selections with 5 and 3 cover ids that name both a row and a member. Selecting -5 means
  // the member, yet the removal goes by id and takes row 5 out of the list too; selecting 3
  // likewise takes member 3 out of thread 70.
  const std::vector<Selection> selections = {
      {"few rows and a member: they close up in place", {1, 4, -31}},
      {"most rows: the rest move to a new list", {1, 2, 3, 4, 5, 6}},
      {"every row and a member", {1, 2, 3, 4, 5, 6, 7, 8, -51}},
      {"a member whose id a listed conversation row has too", {-5}},
      {"a conversation row whose id its member has too", {3}},
      {"ids of nothing shown", {999, -999}},
  };
  for (const auto& selection : selections) {
    SCOPED_TRACE(selection.name);
    auto now = make();
    auto oracle = make();
    now->selectedMessageIds = selection.selected;
    oracle->selectedMessageIds = selection.selected;
    std::map<std::int64_t, std::shared_ptr<RowModel>> holders(now->rowModels.begin(), now->rowModels.end());

    // The ids the rows of the selection gave the removal.
    std::set<std::int64_t> ids;
    // Summaries carry their own positive ids, so {1, 4, -31} gives 1, 4 and 31.
    for (const auto& row : oracle->selectionSummaries()) ids.insert(row.id);
    // Collected before the removal, and from the listed rows alone: for 1, 4 and 31 that is rows 1
    // and 4, as 31 is a member and has no row in the list.
    std::vector<MessageSummary> removed;
    for (const auto& row : oracle->messages.peek())
      if (ids.contains(row.id)) removed.push_back(row);
    CopyingSink(*oracle).remove(ids);

    const auto survey = now->surveySelection();
    // A selection that matches nothing, such as {999, -999}, has to give an empty survey.
    EXPECT_EQ(survey.empty(), ids.empty());
    auto taken = now->takeSelection(survey);
    // A take marked whole can hold rows that stay as well, so the survey picks out those that
    // leave.
    std::vector<MessageSummary> rows;
    for (auto& row : taken.rows)
      if (!taken.whole || survey.leaves(row.id)) rows.push_back(std::move(row));
    EXPECT_EQ(rows, removed);
    expectSame(*now, *oracle, "taken");
    for (const auto& listed : now->messages.peek())
      EXPECT_EQ(now->rowModel(listed.id), holders[listed.id]) << listed.id;

    // Taken in steps of one row each, the same rows leave and the same list is left.
    auto stepped = make();
    stepped->selectedMessageIds = selection.selected;
    // The stepped model has holders of its own, so they are recorded anew before its take.
    std::map<std::int64_t, std::shared_ptr<RowModel>> steppedHolders(stepped->rowModels.begin(),
                                                                     stepped->rowModels.end());
    const auto steppedSurvey = stepped->surveySelection();
    auto inSteps = run(stepped->takeSelectionInSteps(steppedSurvey, oneRowSteps));
    // The vector still holds the rows of the first take.
    rows.clear();
    for (auto& row : inSteps.rows)
      if (!inSteps.whole || steppedSurvey.leaves(row.id)) rows.push_back(std::move(row));
    EXPECT_EQ(rows, removed);
    // The oracle is unchanged since its removal, so the stepped take has to match it in
    // announcements too: the steps in between may not announce anything extra.
    expectSame(*stepped, *oracle, "taken in steps");
    for (const auto& listed : stepped->messages.peek())
      EXPECT_EQ(stepped->rowModel(listed.id), steppedHolders[listed.id]) << listed.id;
  }
}

/// Between the steps of a take the list shows every row as it was; what changes the list
/// meanwhile is in the list the take leaves, as if it had come before the take.
TEST_F(ListChanges, ATakeInStepsKeepsWhatChangedTheListBetweenItsSteps) {
  // A change made to the list partway through a take. The number of dispatches has to stay below
  // what the take needs to finish, or the check that nothing has been taken yet fails.
  struct Between {
    const char* name;
    std::function<void(AppModel&)> change;
    /// Dispatches before the change (each runs one step).
    int after;
  };
  // The ids are captured by value because the returned function outlives this call. It makes a
  // sink for whichever model it is given, so both models get the same change.
  auto markRead = [](std::set<std::int64_t> ids) {
    return [ids](AppModel& model) { ModelListSink(model.shared_from_this()).markSeen(ids, true); };
  };
  // The take is after rows 1, 4 and 7, so the changes touch rows on both sides: reading 2, 4 and 6
  // alters one that leaves and two that stay, removing 2 and 8 shortens what stays, and the new
  // row 9 goes in between rows 2 and 3.
  const std::vector<Between> changes = {
      {"nothing", [](AppModel&) {}, 3},
      {"rows staying and leaving marked read", markRead({2, 4, 6}), 3},
      {"rows staying removed",
       [](AppModel& model) {
         model.removeListRows({2, 8});
       },
       5},
      {"the list loaded again with a new row",
       [](AppModel& model) {
         auto rows = model.messages.peek();
         rows.insert(rows.begin() + 2, row(9));
         model.messages = std::move(rows);
       },
       2},
      {"a change just before the new list would take the old one's place", markRead({6}), 9},
  };
  const std::set<std::int64_t> selected = {1, 4, 7, -31};
  for (const auto& between : changes) {
    SCOPED_TRACE(between.name);
    auto now = make();
    auto oracle = make();
    now->selectedMessageIds = selected;
    oracle->selectedMessageIds = selected;
    const auto shown = now->messages.peek();
    const auto survey = now->surveySelection();
    std::optional<TakenRows> taken;
    // The completion handler writes to taken by reference, so the variable has to live until the
    // take has ended, which runUntil below waits for. A failure is thrown again out of the handler
    // instead of leaving taken empty without a word.
    asio::co_spawn(asio::any_io_executor(now->executor()), now->takeSelectionInSteps(survey, oneRowSteps),
                   [&](std::exception_ptr failure, TakenRows rows) {
                     if (failure) std::rethrow_exception(failure);
                     taken = std::move(rows);
                   });
    // Does not block: an iteration with nothing ready returns at once.
    for (int i = 0; i < between.after; ++i) g_main_context_iteration(glib_, FALSE);
    ASSERT_FALSE(taken) << "taken before the change";
    // Until the take completes, the list still shows the rows that are going to leave.
    EXPECT_EQ(now->messages.peek(), shown);
    EXPECT_EQ(now->listEntries.peek(), oracle->listEntries.peek());
    between.change(*now);
    between.change(*oracle);

    // Gathered after the change, so the rows are expected as the change left them: when 2, 4 and 6
    // were marked read, row 4 has to come back read.
    std::vector<MessageSummary> removed;
    for (const auto& row : oracle->messages.peek())
      if (survey.leaves(row.id)) removed.push_back(row);
    // The removal takes plain ids, so the selected -31 is given as 31.
    CopyingSink(*oracle).remove({1, 4, 7, 31});
    runUntil([&] { return taken.has_value(); });
    std::vector<MessageSummary> rows;
    for (auto& row : taken->rows)
      if (!taken->whole || survey.leaves(row.id)) rows.push_back(std::move(row));
    EXPECT_EQ(rows, removed);
    expectSame(*now, *oracle, "taken");
  }
}

TEST(IdLookupTest, AnswersAsTheSetDoesForCloseAndScatteredIds) {
  constexpr auto low = std::numeric_limits<std::int64_t>::min();
  constexpr auto high = std::numeric_limits<std::int64_t>::max();
  // Covers no ids, one id, neighbours, negative ids, wide gaps and both ends of the 64-bit range.
  // The distance from low to high does not fit a signed 64-bit integer, so a lookup that measures
  // the span of its ids has to cope with that.
  const std::vector<std::set<std::int64_t>> sets = {
      {}, {7}, {1, 2, 3, 64, 65, 130}, {-5, 0, 5, 200}, {1, 1'000'000'000}, {low, 0, high}, {low, low + 1}, {high}};
  for (const auto& ids : sets) {
    const IdLookup lookup(ids);
    // Most probes are in a given set or right beside one of its ids: for {1, 2, 3, 64, 65, 130}
    // the lookup must say yes to 64 and no to 4, 63, 66, 129 and 131.
    std::set<std::int64_t> probes = {low,         low + 1,       -6,       -5,  -1, 0, 1, 4, 63, 64, 66, 129, 130, 131,
                                     999'999'999, 1'000'000'000, high - 1, high};
    probes.insert(ids.begin(), ids.end());
    for (std::int64_t id : probes) EXPECT_EQ(lookup.contains(id), ids.contains(id)) << id;
  }
  // The input is unsorted and has 3 twice; the set holds it once.
  EXPECT_EQ(sortedIdSet({5, 3, 9, 3, -1}), (std::set<std::int64_t>{-1, 3, 5, 9}));
}

/// A store-less model with a background thread: the operations read nothing from the store for
/// rows it does not hold, so only the list's own work is left.
class LargeListChanges : public ModelTest {
 protected:
  LargeListChanges() {
    AppModel::Environment env = environment();
    // The executor has to be in the environment before the model is created from it.
    env.background = background.io.get_executor();
    model_ = AppModel::create(db_, env);
    model_->organizeByConversation = false;
  }
  ~LargeListChanges() override {
    // Work of the model still under way hops to the background thread: it ends before that does.
    model_.reset();
    drain(background);
  }

  /// Sends list changes to the model; the reloads after them are left out, so the list shows only
  /// what the operation itself did.
  class ChangesOnly : public ListChangeSink {
   public:
    // The model is passed on as a weak pointer, so this sink adds no owner that would outlast the
    // reset in the fixture's destructor.
    explicit ChangesOnly(std::weak_ptr<AppModel> model) : real_(std::move(model)) {}
    void markSeen(const std::set<std::int64_t>& ids, bool seen) override { real_.markSeen(ids, seen); }
    void remove(const std::set<std::int64_t>& ids) override { real_.remove(ids); }
    void refreshCountsAndList() override {}
    void reloadList(bool) override {}
    void selectRowAt(std::size_t position) override { real_.selectRowAt(position); }
    std::map<std::int64_t, std::optional<FlagColor>> showFlags(const std::set<std::int64_t>& ids,
                                                               std::optional<FlagColor> color) override {
      return real_.showFlags(ids, color);
    }

   private:
    ModelListSink real_;
  };

  // Destroyed after the destructor's body has run but before the base fixture's members, which is
  // why the draining is done in that body.
  ServiceThread background;
};

TEST_F(LargeListChanges, ManyRowsLeaveOrChangeWithoutTheWholeListBeingCopiedOrRebuilt) {
  // Of 80,000 rows 64,000 leave, so 16,000 remain, from id 64,001 to 80,000. The last row is
  // neither removed nor marked, which makes its holder the one to watch.
  constexpr std::int64_t listed = 80'000;
  constexpr std::int64_t removed = 64'000;
  std::vector<MessageSummary> rows;
  rows.reserve(listed);
  for (std::int64_t id = 1; id <= listed; ++id) rows.push_back(row(id));
  model_->messages = std::move(rows);
  std::set<std::int64_t> selection;
  for (std::int64_t id = 1; id <= removed; ++id) selection.insert(id);
  model_->selectedMessageIds = selection;
  auto ops = MessageOps::make(model_, std::make_shared<ChangesOnly>(model_), nullptr);
  // Owning the holder here keeps its address taken, so equality later means the same object and
  // not a new one in its place.
  const auto kept = model_->rowModel(listed);
  // A copy of the work counters. It is taken after the list is filled, so the cost of building it
  // does not count.
  const auto start = model_->listWork;

  run(ops->deleteSelectedRows());
  ASSERT_EQ(model_->messages.peek().size(), static_cast<std::size_t>(listed - removed));
  EXPECT_EQ(model_->messages.peek().front().id, removed + 1);
  EXPECT_EQ(model_->listEntries.peek().size(), static_cast<std::size_t>(listed - removed));
  EXPECT_EQ(model_->rowModels.size(), static_cast<std::size_t>(listed - removed));
  EXPECT_EQ(model_->rowModel(listed), kept);
  // Equal counters mean that the deletion copied no summaries, rebuilt no rows and made no
  // holders, whatever the number of rows that left.
  EXPECT_EQ(model_->listWork.summariesCopied, start.summariesCopied) << "the selection's rows were copied whole";
  EXPECT_EQ(model_->listWork.rowsRebuilt, start.rowsRebuilt) << "every holder was rebuilt";
  EXPECT_EQ(model_->listWork.holdersMade, start.holdersMade);

  // Marking 10,000 of the rows left changes those rows and their holders only.
  std::set<std::int64_t> marked;
  for (std::int64_t id = removed + 1; id <= removed + 10'000; ++id) marked.insert(id);
  // Replaces the selection with ids 64,001 to 74,000. All of these rows are unread, so the toggle
  // marks them read.
  model_->selectedMessageIds = marked;
  run(ops->toggleSeenOfSelection());
  // Read after the operation has run, as the reference shows the list in the model and not a copy
  // of it.
  const auto& now = model_->messages.peek();
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const MessageSummary& r) { return r.isSeen; }), 10'000);
  // The change has to reach the holders as well as the list: the first marked row's holder reads
  // as seen, the last row's as unseen.
  EXPECT_TRUE(model_->rowModel(removed + 1)->summary.peek().isSeen);
  EXPECT_FALSE(model_->rowModel(listed)->summary.peek().isSeen);
  EXPECT_EQ(model_->rowModel(listed), kept);
  // Still measured from before the deletion, so the limits hold for both operations together.
  EXPECT_EQ(model_->listWork.summariesCopied, start.summariesCopied);
  EXPECT_EQ(model_->listWork.rowsRebuilt, start.rowsRebuilt);
  EXPECT_EQ(model_->listWork.holdersMade, start.holdersMade);
}

}  // namespace list_changes_test
}  // namespace kestovar::testing
