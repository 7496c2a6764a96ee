#pragma once
// The message list's surroundings decided without a display: what shows when the list is
// empty, which bars stand above it, and the quick filter's, category bar's and smart search
// bar's texts (with the wrapping of the search's chips).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/model_types.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "core/rules/classification.hpp"
#include "core/rules/search_query.hpp"

namespace kestovar {

class AppModel;

// MARK: Rows

/// The rows the list shows for the model's state, in order, by tag: the first `listRowsShown`
/// entries that have a row holder, each followed, when its conversation of two or more messages
/// is expanded, by the negated ids of the conversation's messages.
std::vector<std::int64_t> listedRowTags(AppModel& model);

// MARK: Empty list

struct EmptyListFacts {
  bool hasEntries = false;
  bool loading = false;
  bool searching = false;
  std::string searchText;
  bool filtering = false;
  /// The quick filter's criteria summary.
  std::string criteriaSummary;
};

struct EmptyListLook {
  enum class Kind { none, loading, noResults, filtered, noMessages };
  Kind kind = Kind::none;
  std::string title;
  std::string description;
  std::string symbol;
  /// "Turn Off Filter" for the filtered state.
  std::optional<std::string> action;
  bool operator==(const EmptyListLook&) const = default;
};

/// The first that applies: loading, a search without results, the quick filter without matches,
/// no messages; nothing while the list has entries.
EmptyListLook emptyListLook(const EmptyListFacts& facts);

// MARK: Bars above the list

struct BarFacts {
  bool searching = false;
  bool smartQuery = false;
  bool interpreting = false;
  bool showsCategories = false;
  bool filtering = false;
};
struct ListBars {
  bool smartSearch = false;
  bool categories = false;
  bool filteredBy = false;
  bool operator==(const ListBars&) const = default;
};
ListBars listBars(const BarFacts& facts);

// MARK: Quick filter

inline constexpr ListFilterCriterion allListFilterCriteria[] = {
    ListFilterCriterion::unread, ListFilterCriterion::flagged,     ListFilterCriterion::toMe, ListFilterCriterion::ccMe,
    ListFilterCriterion::vip,    ListFilterCriterion::attachments, ListFilterCriterion::today};

std::string criterionMenuTitle(ListFilterCriterion criterion);
std::string criterionShortTitle(ListFilterCriterion criterion);
std::string criterionSymbol(ListFilterCriterion criterion);
/// The chosen criteria's short names in menu order, joined as the locale's narrow list ("Unread,
/// Flagged" in English).
std::string criteriaSummary(const std::set<ListFilterCriterion>& criteria, const std::string& locale = {});

struct FilterMenuItem {
  ListFilterCriterion criterion;
  std::string title;
  std::string symbol;
  bool on = false;
  /// Off only for the one criterion left.
  bool enabled = true;
  bool operator==(const FilterMenuItem&) const = default;
};
std::vector<FilterMenuItem> filterMenuItems(const std::set<ListFilterCriterion>& criteria);

// MARK: Category bar

inline constexpr quenvale::MailCategory allMailCategories[] = {
    quenvale::MailCategory::primary, quenvale::MailCategory::transactions, quenvale::MailCategory::updates,
    quenvale::MailCategory::promotions};

std::string categoryName(quenvale::MailCategory category);
std::string categorySymbol(quenvale::MailCategory category);
/// "blue", "green", "purple", "pink".
std::string categoryTint(quenvale::MailCategory category);

struct CategoryButtonLook {
  quenvale::MailCategory category = quenvale::MailCategory::primary;
  bool selected = false;
  /// The name is written out on the selected button only.
  std::optional<std::string> title;
  /// The unread count as the locale groups numbers; none for 0.
  std::optional<std::string> count;
  std::string accessibleName;
  /// "N unread", or empty.
  std::string accessibleValue;
  std::string tooltip;
  bool operator==(const CategoryButtonLook&) const = default;
};
std::vector<CategoryButtonLook> categoryButtons(quenvale::MailCategory selected,
                                                const std::map<quenvale::MailCategory, std::int64_t>& unread,
                                                const DatePlace& place = {});

// MARK: Smart search bar

/// The chips that say how the typed request was understood, never empty.
std::vector<std::string> smartSearchChips(const quenvale::SearchQuery& query, quenvale::Date now,
                                          const DatePlace& place = {});
/// The date chip: "Before …", "Today", "Since …", one day, or a range.
std::optional<std::string> smartSearchDateChip(const quenvale::SearchQuery& query, quenvale::Date now,
                                               const DatePlace& place = {});

/// Wrapping items in rows (the chips): each item's width and height, the spacing, and the width
/// offered (none: unbounded). Rows fill from the leading edge; an item wider than the width sits
/// alone on its row.
struct FlowItem {
  double width = 0;
  double height = 0;
};
struct FlowPlacement {
  double x = 0;
  double y = 0;
};
struct FlowSize {
  double width = 0;
  double height = 0;
  bool operator==(const FlowSize&) const = default;
};
FlowSize flowMeasure(const std::vector<FlowItem>& items, std::optional<double> width, double spacing);
std::vector<FlowPlacement> flowPlace(const std::vector<FlowItem>& items, double minX, double minY, double maxX,
                                     double spacing);

}  // namespace kestovar
