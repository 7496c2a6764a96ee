#pragma once
// The quick filter's choices: which criteria narrow the list while the filter is on, and which
// accounts lists over several accounts leave out. Stored together under "listFilterOn",
// "listFilterCriteria" and "listFilterExcludedAccountIds" at every change; the switch that
// turns the filter on is the state object's `filterUnread`, which is not stored. Main thread only.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "app/model/lists/message_list.hpp"
#include "app/model/model_types.hpp"
#include "app/model/observation.hpp"
#include "app/model/start/settings.hpp"

namespace kestovar {

class ListFilter {
 public:
  /// Reads the stored choices; unknown criterion names are dropped (none left: unread alone),
  /// and an account list with anything but integers in it is ignored whole.
  ListFilter(std::shared_ptr<Settings> settings, Registrar& registrar);
  ListFilter(const ListFilter&) = delete;
  ListFilter& operator=(const ListFilter&) = delete;

  /// Each assignment stores the value and saves all three (the readers redraw only on a change).
  Observed<bool> isOn;
  Observed<std::set<ListFilterCriterion>> criteria;
  Observed<std::set<std::int64_t>> excludedAccounts;

  /// Adds the criterion, or removes it unless it is the only one left (then nothing changes and
  /// nothing is saved). True when the criteria changed.
  bool toggle(ListFilterCriterion criterion);
  /// Writes the three settings (nothing while they are being read back).
  void save();
  /// The choices as the list requests carry them.
  ListFilterChoice choice() const;

 private:
  std::shared_ptr<Settings> settings_;
  bool loading_ = true;
};

}  // namespace kestovar
