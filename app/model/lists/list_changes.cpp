// Changes of many list rows made in place: a removal or a mark costs the rows it touches and one
// walk over the list's ids, never a copy of the whole list or a rebuild of every row's holder.
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "app/model/app_model.hpp"
#include "app/model/id_lookup.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

using quenvale::MessageSummary;

namespace {

/// A selection row reduced to what moves and marks read; its texts stay behind.
MessageSummary selectionKeyOf(const MessageSummary& row) {
  MessageSummary key;
  key.id = row.id;
  key.messageId = row.messageId;
  key.mailboxId = row.mailboxId;
  key.date = row.date;
  key.hasAttachments = row.hasAttachments;
  key.isSeen = row.isSeen;
  key.isFlagged = row.isFlagged;
  key.flagColor = row.flagColor;
  key.isAnswered = row.isAnswered;
  key.threadId = row.threadId;
  key.threadCount = row.threadCount;
  key.addressedToMe = row.addressedToMe;
  return key;
}

/// What a removal lets go of, freed together away from the main thread.
struct ListRelease {
  std::vector<MessageSummary> rows;
  std::vector<std::shared_ptr<RowModel>> holders;
  std::vector<std::unordered_map<std::int64_t, std::shared_ptr<RowModel>>::node_type> entries;
  std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> allHolders;
};

}  // namespace

void AppModel::removeListRows(const std::set<std::int64_t>& ids) {
  requireMainThread("removeListRows");
  if (ids.empty()) return;
  ListRelease released;
  const auto& rows = messages.peek();
  // The holders index the listed rows by id: a removal that names no listed row costs its ids.
  std::size_t listed = 0;
  std::optional<IdLookup> leaving;
  if (ids.size() < rows.size()) {
    for (std::int64_t id : ids) listed += rowModels.contains(id) ? 1 : 0;
  } else if (!rows.empty()) {
    leaving.emplace(ids);
    for (const auto& row : rows) listed += leaving->contains(row.id) ? 1 : 0;
  }
  if (listed > 0 && listed < rows.size()) {
    if (!leaving) leaving.emplace(ids);
    released.rows.reserve(listed);
    messages.patch([&](std::vector<MessageSummary>& all) {
      auto kept = all.begin();
      for (auto row = all.begin(); row != all.end(); ++row) {
        if (leaving->contains(row->id)) {
          released.rows.push_back(std::move(*row));
        } else {
          if (kept != row) *kept = std::move(*row);
          ++kept;
        }
      }
      all.erase(kept, all.end());
    });
    for (const auto& row : released.rows) {
      auto held = rowModels.find(row.id);
      if (held == rowModels.end()) continue;
      released.holders.push_back(std::move(held->second));
      rowModels.erase(held);
    }
    listEntries.patch([&](std::vector<ListEntry>& entries) {
      std::erase_if(entries, [&](const ListEntry& entry) { return leaving->contains(entry.id); });
    });
  } else if (listed > 0) {
    // Every listed row goes (Select All): the list and its holders are handed over whole.
    messages.patch([&](std::vector<MessageSummary>& all) { released.rows = std::exchange(all, {}); });
    released.allHolders = std::exchange(rowModels, {});
    if (!listEntries.peek().empty()) listEntries = {};
  }
  const auto& threads = threadRows.peek();
  const bool membersGo = std::any_of(threads.begin(), threads.end(), [&](const auto& thread) {
    return std::any_of(thread.second.begin(), thread.second.end(),
                       [&](const MessageSummary& member) { return ids.contains(member.id); });
  });
  if (membersGo) {
    auto kept = threads;
    for (auto& [thread, members] : kept)
      std::erase_if(members, [&](const MessageSummary& row) { return ids.contains(row.id); });
    threadRows = std::move(kept);
  }
  releaseOffMain(env_.background, std::move(released));
}

std::size_t AppModel::changeListRows(const std::function<bool(const MessageSummary&)>& which,
                                     const std::function<void(MessageSummary&)>& change) {
  requireMainThread("changeListRows");
  std::vector<std::size_t> at;
  const auto& rows = messages.peek();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (which(rows[i])) at.push_back(i);
  if (at.empty()) return 0;
  messages.patch([&](std::vector<MessageSummary>& all) {
    for (std::size_t i : at) change(all[i]);
  });
  for (std::size_t i : at) {
    const auto& row = messages.peek()[i];
    if (auto held = rowModels.find(row.id); held != rowModels.end()) {
      auto& shown = held->second->summary;
      // The holder gets the same change rather than a copy of the row's texts; one that was not
      // in step with its row takes the row whole.
      if (shown.peek() == row) continue;
      shown.patch(change);
      if (shown.peek() != row) shown = row;
    } else {
      rowModels[row.id] = std::make_shared<RowModel>(registrar_, row);
      ++listWork.holdersMade;
    }
  }
  return at.size();
}

std::vector<MessageSummary> AppModel::selectionKeys() {
  std::vector<MessageSummary> result;
  const auto& selected = selectedMessageIds.get();
  const auto& rows = messages.get();
  // One selected row (each press of a key that moves the selection): its holder has it, without
  // a walk of a list that may hold tens of thousands of rows.
  if (selected.size() == 1 && *selected.begin() >= 0) {
    if (auto held = rowModels.find(*selected.begin()); held != rowModels.end())
      result.push_back(selectionKeyOf(held->second->summary.peek()));
    return result;
  }
  const IdLookup chosen(selected);
  result.reserve(selected.size());
  for (const auto& row : rows)
    if (chosen.contains(row.id)) result.push_back(selectionKeyOf(row));
  for (std::int64_t id : selected) {
    if (id >= 0) break;  // members' (negated) ids come first
    if (auto member = summary(id)) result.push_back(selectionKeyOf(*member));
  }
  return result;
}

SelectionSurvey AppModel::surveySelection() {
  requireMainThread("surveySelection");
  SelectionSurvey survey;
  const auto& selected = selectedMessageIds.get();
  survey.selected = std::make_shared<const IdLookup>(selected);
  for (std::int64_t id : selected) {
    if (id >= 0) break;  // members' (negated) ids come first
    if (auto member = summary(id)) {
      survey.memberIds.insert(member->id);
      survey.mailboxIds.insert(member->mailboxId);
      survey.members.push_back(std::move(*member));
    }
  }
  const auto& rows = messages.get();
  std::vector<std::int64_t> mailboxes;  // a large selection spans few: a short array to search
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row is a cache miss of its own (they lie hundreds of bytes apart): ask ahead.
    if (i + 8 < rows.size()) __builtin_prefetch(&rows[i + 8]);
    const auto& row = rows[i];
    if (!survey.leaves(row.id)) continue;
    if (!survey.position) survey.position = i;
    ++survey.listed;
    if (std::find(mailboxes.begin(), mailboxes.end(), row.mailboxId) == mailboxes.end())
      mailboxes.push_back(row.mailboxId);
  }
  survey.mailboxIds.insert(mailboxes.begin(), mailboxes.end());
  return survey;
}

std::optional<std::map<std::int64_t, std::vector<MessageSummary>>> AppModel::membersStaying(
    const SelectionSurvey& survey) const {
  // Members leave their conversations when a member or a listed row with their id is selected;
  // decided while the holders still say which rows are listed.
  auto memberLeaves = [&](const MessageSummary& member) {
    return survey.memberIds.contains(member.id) ||
           (survey.selected->contains(member.id) && rowModels.contains(member.id));
  };
  const auto& threads = threadRows.peek();
  const bool membersGo = std::any_of(threads.begin(), threads.end(), [&](const auto& thread) {
    return std::any_of(thread.second.begin(), thread.second.end(), memberLeaves);
  });
  if (!membersGo) return std::nullopt;
  auto kept = threads;
  for (auto& [thread, members] : kept) std::erase_if(members, memberLeaves);
  return kept;
}

TakenRows AppModel::takeSelection(const SelectionSurvey& survey) {
  requireMainThread("takeSelection");
  TakenRows taken;
  ListRelease released;
  auto keptMembers = membersStaying(survey);

  const std::size_t count = messages.peek().size();
  if (survey.listed > 0 && survey.listed >= count) {
    // Every listed row goes (Select All): the list and its holders are handed over whole.
    messages.patch([&](std::vector<MessageSummary>& all) { taken.rows = std::exchange(all, {}); });
    released.allHolders = std::exchange(rowModels, {});
    if (!listEntries.peek().empty()) listEntries = {};
  } else if (survey.listed > 0) {
    if (survey.listed * 2 <= count) {
      // Few leave: they are moved out and the rest closes up in place.
      taken.rows.reserve(survey.listed);
      messages.patch([&](std::vector<MessageSummary>& all) {
        auto kept = all.begin();
        for (auto row = all.begin(); row != all.end(); ++row) {
          if (all.end() - row > 8) __builtin_prefetch(&*(row + 8));
          if (survey.leaves(row->id)) {
            taken.rows.push_back(std::move(*row));
          } else {
            if (kept != row) *kept = std::move(*row);
            ++kept;
          }
        }
        all.erase(kept, all.end());
      });
      // The holders' map entries are freed with the rows, away from the main thread.
      released.entries.reserve(taken.rows.size());
      for (const auto& row : taken.rows) {
        auto held = rowModels.find(row.id);
        if (held != rowModels.end()) released.entries.push_back(rowModels.extract(held));
      }
    } else {
      // Most leave: the rows staying move to a new list with their holders, and the old list
      // (the leaving rows still in it) is taken whole.
      std::vector<MessageSummary> staying;
      staying.reserve(count - survey.listed);
      std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> holders;
      holders.reserve(count - survey.listed);
      messages.patch([&](std::vector<MessageSummary>& all) {
        for (auto& row : all) {
          if (survey.leaves(row.id)) continue;
          if (auto held = rowModels.find(row.id); held != rowModels.end())
            holders.emplace(row.id, std::move(held->second));
          staying.push_back(std::move(row));
        }
        taken.rows = std::exchange(all, std::move(staying));
      });
      released.allHolders = std::exchange(rowModels, std::move(holders));
      taken.whole = true;
    }
    listEntries.patch([&](std::vector<ListEntry>& entries) {
      std::erase_if(entries, [&](const ListEntry& entry) { return survey.leaves(entry.id); });
    });
  }
  if (keptMembers) threadRows = std::move(*keptMembers);
  releaseOffMain(env_.background, std::move(released));
  return taken;
}

asio::awaitable<TakenRows> AppModel::takeSelectionInSteps(const SelectionSurvey& survey, TakeSteps steps) {
  requireMainThread("takeSelectionInSteps");
  auto self = shared_from_this();
  const std::size_t count = messages.peek().size();
  if (count < steps.minRows || survey.listed == 0 || survey.listed >= count) co_return takeSelection(survey);
  const asio::any_io_executor main(executor());
  using Clock = std::chrono::steady_clock;
  constexpr int attempts = 3;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The copy stands for the list only while nothing changed it or its holders.
    const auto announced = registrar_.changeCount(messages.id());
    const auto made = listWork.holdersMade;
    const auto held = rowModels.size();
    auto unchanged = [&] {
      return registrar_.changeCount(messages.id()) == announced && listWork.holdersMade == made &&
             rowModels.size() == held;
    };
    // The survey (and the selection it moved) had this dispatch: the copy starts in the next.
    co_await asio::post(main, asio::use_awaitable);
    if (!unchanged()) continue;
    std::vector<MessageSummary> staying;
    std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> holders;
    bool changed = false;
    auto stepStart = Clock::now();
    const auto& rows = messages.peek();
    const std::size_t total = rows.size();
    staying.reserve(total > survey.listed ? total - survey.listed : 0);
    holders.reserve(staying.capacity());
    for (std::size_t i = 0; i < total; ++i) {
      if (i > 0 && i % std::max<std::size_t>(steps.rowsPerCheck, 1) == 0 && Clock::now() - stepStart >= steps.budget) {
        co_await asio::post(main, asio::use_awaitable);
        if (!unchanged()) {
          changed = true;
          break;
        }
        stepStart = Clock::now();
      }
      if (i + 8 < total) __builtin_prefetch(&rows[i + 8]);
      const auto& row = rows[i];
      if (survey.leaves(row.id)) continue;
      staying.push_back(row);
      if (auto holder = rowModels.find(row.id); holder != rowModels.end()) holders.emplace(row.id, holder->second);
    }
    if (changed) continue;
    // The new list takes the old one's place in a step of its own.
    co_await asio::post(main, asio::use_awaitable);
    if (!unchanged()) continue;
    if (staying.empty() || staying.size() == total) break;  // all or none of the rows leave now
    TakenRows taken;
    ListRelease released;
    auto keptMembers = membersStaying(survey);
    messages.patch([&](std::vector<MessageSummary>& all) { taken.rows = std::exchange(all, std::move(staying)); });
    released.allHolders = std::exchange(rowModels, std::move(holders));
    taken.whole = true;
    listEntries.patch([&](std::vector<ListEntry>& entries) {
      std::erase_if(entries, [&](const ListEntry& entry) { return survey.leaves(entry.id); });
    });
    if (keptMembers) threadRows = std::move(*keptMembers);
    releaseOffMain(env_.background, std::move(released));
    co_return taken;
  }
  // The list kept changing (or the selection's rows are all or none of it now): taken at once,
  // counted afresh.
  auto now = survey;
  now.listed = 0;
  for (const auto& row : messages.peek()) now.listed += now.leaves(row.id) ? 1 : 0;
  co_return takeSelection(now);
}

std::optional<std::size_t> AppModel::rowLeftAtPosition(const SelectionSurvey& survey) {
  const auto& rows = messages.peek();
  if (!survey.position || survey.listed >= rows.size()) return std::nullopt;
  // Every row before the survey's position stays: the row there once the take closes up is the
  // first staying row from it on, or else the last row left.
  for (std::size_t i = *survey.position; i < rows.size(); ++i)
    if (!survey.leaves(rows[i].id)) return i;
  for (std::size_t i = std::min(*survey.position, rows.size()); i-- > 0;)
    if (!survey.leaves(rows[i].id)) return i;
  return std::nullopt;
}

bool AppModel::selectionTouches(const std::set<std::int64_t>& ids) {
  const auto& selected = selectedMessageIds.get();
  constexpr auto none = std::numeric_limits<std::int64_t>::min();
  // A selected id stands for a listed row, or (negated) for a member of an expanded conversation.
  auto hit = [&](std::int64_t id) {
    if (id >= 0) return ids.contains(id) && rowModels.contains(id);
    return id != none && ids.contains(-id) && summary(id).has_value();
  };
  if (selected.size() <= ids.size()) return std::any_of(selected.begin(), selected.end(), hit);
  return std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
    return (selected.contains(id) && hit(id)) || (id != none && selected.contains(-id) && hit(-id));
  });
}

}  // namespace kestovar
