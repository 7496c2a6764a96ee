// The message list's empty states and bars.
#include "app/window/message_list/list_bars_rules.hpp"

#include <unicode/listformatter.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "app/model/app_model.hpp"
#include "core/rules/search_calendar.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailCategory;

// Turns the list's state into what is displayed: row tags, the empty state, which bars stand, and
// the texts and positions of their contents. Only listedRowTags reads the model; the other
// functions work from the values passed in and keep nothing between calls. The small title and
// symbol lookups feed the larger builders: criteriaSummary and filterMenuItems for the quick
// filter, categoryButtons for the category bar, smartSearchChips for the search. flowMeasure and
// flowPlace then wrap items by one shared rule, so a change to the wrapping has to be made in
// both.
std::vector<std::int64_t> listedRowTags(AppModel& model) {
  const auto& entries = model.listEntries.get();
  // A negative limit becomes 0 before the cast; as an unsigned number, -1 would be huge and every
  // entry would be listed.
  const auto shown = static_cast<std::size_t>(std::max<std::int64_t>(0, model.listRowsShown.get()));
  const auto& expanded = model.expandedThreads.get();
  const auto& members = model.threadRows.get();
  std::vector<std::int64_t> tags;
  tags.reserve(std::min(entries.size(), shown));
  // The limit counts entries, not tags: an entry skipped below still uses up its place, and the
  // messages of an expanded conversation come on top.
  for (std::size_t i = 0; i < entries.size() && i < shown; ++i) {
    const auto& entry = entries[i];
    if (!model.rowModel(entry.id)) continue;
    tags.push_back(entry.id);
    if (entry.threadCount < 2 || !expanded.contains(entry.threadId)) continue;
    auto found = members.find(entry.threadId);
    // An expanded conversation whose messages are not in threadRows shows just its own row.
    if (found == members.end()) continue;
    // The minus sign keeps a message's row apart from an entry with the same id: entry 7, expanded
    // with messages 7 and 5, gives 7, -7, -5. This relies on ids being positive.
    for (const auto& member : found->second) tags.push_back(-member.id);
  }
  return tags;
}

EmptyListLook emptyListLook(const EmptyListFacts& facts) {
  using Kind = EmptyListLook::Kind;
  if (facts.hasEntries) return {};
  if (facts.loading) return {Kind::loading, "", "", "", std::nullopt};
  // A search whose hits the quick filter hides says so, and offers to show them.
  if (facts.searching && facts.filtering)
    return {Kind::noResults, localized("No Results for “") + facts.searchText + localized("”"),
            localized("Filtered by: ") + facts.criteriaSummary, "magnifyingglass", localized("Turn Off Filter")};
  // The filter is off here, since the case above took the filtered search, so there is no action
  // to offer.
  if (facts.searching)
    return {Kind::noResults, localized("No Results for “") + facts.searchText + localized("”"),
            localized("Check the spelling or try a new search."), "magnifyingglass", std::nullopt};
  if (facts.filtering)
    return {Kind::filtered, localized("No Matching Messages"), localized("Filtered by: ") + facts.criteriaSummary,
            "line.3.horizontal.decrease.circle", localized("Turn Off Filter")};
  return {Kind::noMessages, localized("No Messages"), "", "tray", std::nullopt};
}

ListBars listBars(const BarFacts& facts) {
  ListBars bars;
  // Interpreting counts as well, so the bar already stands while the request is being read, before
  // there is a smart query.
  bars.smartSearch = facts.searching && (facts.smartQuery || facts.interpreting);
  bars.categories = facts.showsCategories;
  // A search takes this bar away even with the filter on; emptyListLook still names the filter if
  // the search then shows nothing.
  bars.filteredBy = facts.filtering && !facts.searching;
  return bars;
}

// MARK: Quick filter

std::string criterionMenuTitle(ListFilterCriterion criterion) {
  switch (criterion) {
    case ListFilterCriterion::unread:
      return localized("Unread");
    case ListFilterCriterion::flagged:
      return localized("Flagged");
    case ListFilterCriterion::toMe:
      return localized("Addressed to Me");
    case ListFilterCriterion::ccMe:
      return localized("CC'd Me");
    case ListFilterCriterion::vip:
      return localized("Only from VIP");
    case ListFilterCriterion::attachments:
      return localized("Only Mail with Attachments");
    case ListFilterCriterion::today:
      return localized("Only from Today");
  }
  // Reached only by a value outside the cases above; a new criterion needs its line in all three
  // of these lookups and its place in allListFilterCriteria.
  return {};
}

std::string criterionShortTitle(ListFilterCriterion criterion) {
  switch (criterion) {
    case ListFilterCriterion::unread:
      return localized("Unread");
    case ListFilterCriterion::flagged:
      return localized("Flagged");
    case ListFilterCriterion::toMe:
      return localized("To Me");
    case ListFilterCriterion::ccMe:
      return localized("CC Me");
    case ListFilterCriterion::vip:
      return localized("VIP");
    case ListFilterCriterion::attachments:
      return localized("Attachments");
    case ListFilterCriterion::today:
      return localized("Today");
  }
  return {};
}

std::string criterionSymbol(ListFilterCriterion criterion) {
  switch (criterion) {
    case ListFilterCriterion::unread:
      return "envelope.badge";
    case ListFilterCriterion::flagged:
      return "flag";
    case ListFilterCriterion::toMe:
      return "person";
    case ListFilterCriterion::ccMe:
      return "person.2";
    case ListFilterCriterion::vip:
      return "star";
    case ListFilterCriterion::attachments:
      return "paperclip";
    case ListFilterCriterion::today:
      return "calendar";
  }
  return {};
}

std::string criteriaSummary(const std::set<ListFilterCriterion>& criteria, const std::string& locale) {
  std::vector<icu::UnicodeString> names;
  // Walks the fixed array and not the set, so the names follow the menu's order and not the order
  // of the enum's values.
  for (auto criterion : allListFilterCriteria)
    if (criteria.contains(criterion)) names.push_back(icu::UnicodeString::fromUTF8(criterionShortTitle(criterion)));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> format(
      icu::ListFormatter::createInstance(locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str()),
                                         ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_NARROW, status));
  icu::UnicodeString joined;
  if (U_SUCCESS(status) && format) format->format(names.data(), static_cast<int32_t>(names.size()), joined, status);
  // Covers both a formatter that could not be created and a format call that failed; the names are
  // then joined with plain commas.
  if (U_FAILURE(status) || !format) {
    // Clears whatever a failed format call may have left, as the loop only appends.
    joined.remove();
    for (std::size_t i = 0; i < names.size(); ++i) joined.append(i ? icu::UnicodeString(", ") : "").append(names[i]);
  }
  std::string out;
  joined.toUTF8String(out);
  return out;
}

std::vector<FilterMenuItem> filterMenuItems(const std::set<ListFilterCriterion>& criteria) {
  std::vector<FilterMenuItem> items;
  for (auto criterion : allListFilterCriteria) {
    const bool on = criteria.contains(criterion);
    // The last value is `enabled`. With only unread chosen, its item is on and disabled while the
    // others can be turned on; with unread and flagged chosen, all are enabled. The set therefore
    // cannot be emptied from the menu.
    items.push_back(
        {criterion, criterionMenuTitle(criterion), criterionSymbol(criterion), on, !(on && criteria.size() == 1)});
  }
  return items;
}

// MARK: Category bar

std::string categoryName(MailCategory category) {
  // Indexed by the enum's numeric value, as are the two tables below: their order must match
  // MailCategory, and a new category needs an entry in each.
  static constexpr const char* names[] = {"Primary", "Transactions", "Updates", "Promotions"};
  return localized(names[static_cast<int>(category)]);
}

std::string categorySymbol(MailCategory category) {
  static constexpr const char* symbols[] = {"person.fill", "cart.fill", "message.fill", "megaphone.fill"};
  return symbols[static_cast<int>(category)];
}

std::string categoryTint(MailCategory category) {
  static constexpr const char* tints[] = {"blue", "green", "purple", "pink"};
  return tints[static_cast<int>(category)];
}

std::vector<CategoryButtonLook> categoryButtons(MailCategory selected,
                                                const std::map<MailCategory, std::int64_t>& unread,
                                                const DatePlace& place) {
  std::vector<CategoryButtonLook> buttons;
  for (auto category : allMailCategories) {
    CategoryButtonLook look;
    look.category = category;
    look.selected = category == selected;
    const auto found = unread.find(category);
    // A category missing from the map counts as 0, which leaves the count unset, the accessible
    // value empty and the tooltip as the bare name.
    const std::int64_t count = found == unread.end() ? 0 : found->second;
    const std::string name = categoryName(category);
    if (look.selected) look.title = name;
    look.accessibleName = name;
    look.tooltip = name;
    if (count >= 1) {
      // Only the visible count is grouped for the locale; the accessible value and the tooltip
      // carry plain digits, such as "1234 unread".
      look.count = groupedNumber(count, place);
      look.accessibleValue = std::to_string(count) + " " + localized("unread");
      look.tooltip = name + " · " + std::to_string(count) + " " + localized("unread");
    }
    buttons.push_back(std::move(look));
  }
  return buttons;
}

// MARK: Smart search bar

namespace {

std::string joinedWithCommas(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

quenvale::SearchCalendar searchCalendarOf(const DatePlace& place) {
  return place.timeZone.empty() ? quenvale::SearchCalendar::current()
                                : quenvale::SearchCalendar::gregorian(place.timeZone);
}

std::optional<std::string> attachmentKindChip(const std::vector<std::string>& filename) {
  for (const auto& type : quenvale::SearchQuery::attachmentTypes()) {
    // The lists must be equal, including their order. A partial or reordered list matches no kind,
    // and smartSearchChips then prints the names themselves.
    if (type.extensions != filename) continue;
    if (type.kind == "pdf") return localized("PDF attachments");
    if (type.kind == "word") return localized("Word documents");
    if (type.kind == "excel") return localized("Spreadsheets");
    if (type.kind == "powerpoint") return localized("Presentations");
    if (type.kind == "image") return localized("Photos");
    // Every kind not tested above ends here, so a new attachment type needs its own line before
    // this one.
    return localized("Archives");
  }
  return std::nullopt;
}

}  // namespace

// Treats `after` as the first moment included and `before` as the first moment excluded; the cases
// differ in which of the two is set.
std::optional<std::string> smartSearchDateChip(const quenvale::SearchQuery& query, quenvale::Date now,
                                               const DatePlace& place) {
  const auto& after = query.after;
  const auto& before = query.before;
  if (!after && !before) return std::nullopt;
  if (!after) return localized("Before ") + abbreviatedDateText(*before, place);
  const auto calendar = searchCalendarOf(place);
  if (!before) {
    const auto today = calendar.startOf(quenvale::SearchCalendar::Unit::day, now);
    // The next day comes from the calendar and not from adding 24 hours, because a day with a
    // clock change is shorter or longer.
    const auto tomorrow = today ? calendar.adding(quenvale::SearchCalendar::Unit::day, 1, *today) : std::nullopt;
    // "Today" needs a start from today's midnight up to, but not including, tomorrow's. If the
    // calendar yields no day, the text falls back to "Since".
    if (today && tomorrow && *after >= *today && *after < *tomorrow) return localized("Today");
    return localized("Since ") + abbreviatedDateText(*after, place);
  }
  // The excluded end is moved back a day to name the last day included: from 3 May to before 4 May
  // is the single day 3 May, and to before 6 May reads as 3 to 5 May. If the calendar cannot
  // subtract, `before` itself is shown.
  const auto end = calendar.adding(quenvale::SearchCalendar::Unit::day, -1, *before).value_or(*before);
  if (*after == end) return abbreviatedDateText(*after, place);
  return abbreviatedDateText(*after, place) + " – " + abbreviatedDateText(end, place);
}

std::vector<std::string> smartSearchChips(const quenvale::SearchQuery& query, quenvale::Date now,
                                          const DatePlace& place) {
  std::vector<std::string> chips;
  if (!query.from.empty()) chips.push_back(localized("From ") + joinedWithCommas(query.from));
  if (!query.to.empty()) chips.push_back(localized("To ") + joinedWithCommas(query.to));
  if (!query.subject.empty()) chips.push_back(localized("Subject ") + joinedWithCommas(query.subject));
  if (!query.filename.empty()) {
    if (auto kind = attachmentKindChip(query.filename))
      chips.push_back(*kind);
    else
      chips.push_back(localized("Attachment “") + joinedWithCommas(query.filename) + "”");
  }
  if (query.hasAttachment == true) chips.push_back(localized("With attachments"));
  if (query.isUnread == true) chips.push_back(localized("Unread"));
  if (query.isFlagged == true) chips.push_back(localized("Flagged"));
  if (auto date = smartSearchDateChip(query, now, place)) chips.push_back(*date);
  if (!query.terms.empty()) {
    std::string quoted;
    // Each term gets its own quotes, but all share one chip: “budget” “may”.
    for (const auto& term : query.terms) quoted += (quoted.empty() ? "“" : " “") + term.text + "”";
    chips.push_back(quoted);
  }
  if (!query.excluded.empty()) {
    std::vector<std::string> texts;
    for (const auto& term : query.excluded) texts.push_back(term.text);
    chips.push_back(localized("Without ") + joinedWithCommas(texts));
  }
  // Keeps the result from being empty when no filter produced a chip.
  if (chips.empty()) chips.push_back(localized("All mail"));
  return chips;
}

// `x` is where the next item would start, and `finished` is the height of the closed rows with
// their spacing. Widths 50, 40 and 30, height 20, width 100 and spacing 10: the second item ends
// exactly at 100 and stays, the third wraps, and the size is 100 by 50.
FlowSize flowMeasure(const std::vector<FlowItem>& items, std::optional<double> width, double spacing) {
  const double limit = width.value_or(std::numeric_limits<double>::infinity());
  double x = 0, rowHeight = 0, finished = 0, widest = 0;
  for (const auto& item : items) {
    // The test for x > 0 lets the first item of a row stay however wide it is; otherwise an item
    // that is too wide would open an empty row above itself.
    if (x > 0 && x + item.width > limit) {
      finished += rowHeight + spacing;
      x = 0;
      rowHeight = 0;
    }
    // Taken before the spacing is added, so the gap after a row's last item does not count.
    widest = std::max(widest, x + item.width);
    rowHeight = std::max(rowHeight, item.height);
    x += item.width + spacing;
  }
  if (items.empty()) return {};
  // An item wider than the offered width does not widen the result: 120 in a width of 100 reports
  // 100.
  return {std::min(limit, widest), finished + rowHeight};
}

// Returns one top left corner per item, in the items' order. The rows match flowMeasure only if
// maxX - minX is the width measured with and the spacing is the same. The items of that example,
// placed from (10, 0) with maxX 110, land at (10, 0), (70, 0) and (10, 30).
std::vector<FlowPlacement> flowPlace(const std::vector<FlowItem>& items, double minX, double minY, double maxX,
                                     double spacing) {
  std::vector<FlowPlacement> placed;
  double x = minX, y = minY, rowHeight = 0;
  for (const auto& item : items) {
    if (x > minX && x + item.width > maxX) {
      x = minX;
      y += rowHeight + spacing;
      rowHeight = 0;
    }
    placed.push_back({x, y});
    x += item.width + spacing;
    rowHeight = std::max(rowHeight, item.height);
  }
  return placed;
}

}  // namespace kestovar
