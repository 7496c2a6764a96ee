// The quick filter's stored choices.
#include "app/model/lists/list_filter.hpp"

namespace kestovar {

// Loads the stored filter choices, then writes all of them back whenever one changes. The
// constructor starts from defaults, replaces each with a usable stored value, and only then
// attaches the callbacks that call save. From there an assignment to an observed field, whether
// direct or through toggle, ends in save.
ListFilter::ListFilter(std::shared_ptr<Settings> settings, Registrar& registrar)
    : isOn(registrar, false),
      criteria(registrar, {ListFilterCriterion::unread}),
      excludedAccounts(registrar),
      settings_(std::move(settings)) {
  if (auto stored = settings_->object("listFilterOn"); stored && stored->asBool()) isOn = *stored->asBool();
  if (auto names = settings_->textList("listFilterCriteria")) {
    std::set<ListFilterCriterion> read;
    for (const auto& name : *names)
      if (auto criterion = listFilterCriterionFromRaw(name)) read.insert(*criterion);
    // An empty result leaves the default in place, so the criteria never start out empty.
    if (!read.empty()) criteria = std::move(read);
  }
  if (auto ids = settings_->list("listFilterExcludedAccountIds")) {
    std::set<std::int64_t> read;
    bool whole = true;
    for (const auto& value : *ids) {
      if (const auto* id = value.asInteger()) {
        read.insert(*id);
      } else {
        whole = false;
      }
    }
    if (whole) excludedAccounts = std::move(read);
  }
  // The flag drops and the callbacks are attached only after the last read; saving midway would
  // overwrite stored values not yet read with defaults.
  loading_ = false;
  isOn.setAfter([this](const bool&) { save(); });
  criteria.setAfter([this](const std::set<ListFilterCriterion>&) { save(); });
  excludedAccounts.setAfter([this](const std::set<std::int64_t>&) { save(); });
}

bool ListFilter::toggle(ListFilterCriterion criterion) {
  auto chosen = criteria.peek();
  if (chosen.contains(criterion)) {
    if (chosen.size() < 2) return false;
    chosen.erase(criterion);
  } else {
    chosen.insert(criterion);
  }
  // The edited copy is assigned once, so a toggle leads to a single save of the finished set.
  criteria = std::move(chosen);
  return true;
}

void ListFilter::save() {
  if (loading_) return;
  settings_->set("listFilterOn", isOn.peek());
  std::vector<std::string> names;
  for (auto criterion : criteria.peek()) names.emplace_back(rawValue(criterion));
  settings_->set("listFilterCriteria", textListValue(names));
  SettingList ids;
  for (auto id : excludedAccounts.peek()) ids.emplace_back(id);
  settings_->set("listFilterExcludedAccountIds", std::move(ids));
}

ListFilterChoice ListFilter::choice() const {
  ListFilterChoice choice;
  // Criteria travel as their raw names, the form in which the query compares them.
  for (auto criterion : criteria.peek()) choice.criteria.emplace(rawValue(criterion));
  choice.excludedAccounts = excludedAccounts.peek();
  return choice;
}

}  // namespace kestovar
