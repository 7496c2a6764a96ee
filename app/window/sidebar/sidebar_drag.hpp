#pragma once
// What the sidebar's rows drag and accept, decided without a display. Every payload is one
// plain string: a fixed prefix and an identifier. A folder row drags its folder and accepts a
// sibling folder (a new place among the siblings) or messages; a per-account row drags its
// account and accepts another account (a new account order); a section header and a calendar
// account row drag their key and accept another of their kind (a new order of those keys); other
// rows take no part.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/mailbox_scope.hpp"

namespace kestovar {

class AppModel;

constexpr std::string_view accountDragPrefix = "pelwyn-sidebar-account:";
constexpr std::string_view folderDragPrefix = "pelwyn-sidebar-folder:";
constexpr std::string_view calendarAccountDragPrefix = "pelwyn-sidebar-calendar-account:";

/// The id after `prefix`: the whole remainder must be a signed decimal 64-bit integer.
std::optional<std::int64_t> draggedId(std::string_view text, std::string_view prefix);

/// How a row takes part in dragging.
struct DropRow {
  enum class Mode { inert, folder, account };
  Mode mode = Mode::inert;
  /// folder mode: the row's mailbox; account mode: the mailbox too when its scope is one.
  std::optional<std::int64_t> mailboxId;
  /// account mode: the account the row stands for.
  std::optional<std::int64_t> accountId;
  /// The payload the row offers ("" for an inert row).
  std::string payload() const;
};

DropRow dropRow(const std::optional<quenvale::MailboxScope>& scope, std::optional<std::int64_t> accountId);

/// The insertion line over a row while something is dragged over it.
enum class DropLine { none, top, bottom };

/// The account order's two operations (the sidebar's): the direction of a move (none: nothing
/// would change; positive: the dragged account stands above the target) and the move itself.
struct AccountReorder {
  std::function<std::optional<int>(std::int64_t dragged, std::int64_t target)> direction;
  std::function<bool(std::int64_t dragged, std::int64_t target)> move;
};

/// The line a row shows for the dragged text (messages show a highlight instead: none here).
DropLine dropLine(AppModel& model, const DropRow& row, const AccountReorder& reorder, std::string_view text);

/// Carries out a drop of `texts` (every string of the drop) on the row; false when refused.
/// Messages go to `dropLocations` (none: refused).
bool drop(AppModel& model, const DropRow& row, const AccountReorder& reorder, const std::vector<std::string>& texts,
          const std::function<bool(const std::vector<std::string>&, std::int64_t)>& dropLocations);

/// Reordering a list of keys (sections, calendar accounts) by dropping one key's row on another's:
/// the dragged key leaves its place and takes the place the target had, so a key moved down lands
/// just after the target and one moved up just before it. `text` is the first string of the drop;
/// the key is the whole remainder after `prefix`.
struct KeyMove {
  std::size_t from = 0;
  std::size_t to = 0;
};
/// None for another payload, the target itself, or a key missing from `order` (first places count).
std::optional<KeyMove> keyMove(const std::vector<std::string>& order, std::string_view text, std::string_view prefix,
                               std::string_view target);
/// The line over the target row: at its bottom edge for a move down, its top edge for a move up.
DropLine keyDropLine(const std::vector<std::string>& order, std::string_view text, std::string_view prefix,
                     std::string_view target);
/// The order after the drop; none when it is refused.
std::optional<std::vector<std::string>> keysAfterDrop(const std::vector<std::string>& order, std::string_view text,
                                                      std::string_view prefix, std::string_view target);

/// The calendar accounts' ids in the order they are listed now.
std::vector<std::string> calendarAccountIds(const AppModel& model);
/// A drop on the row of calendar account `target`: the new order goes to the model, which stores
/// it and lists the accounts in it. False when refused (nothing changes).
bool dropCalendarAccount(AppModel& model, std::string_view target, const std::vector<std::string>& texts);

}  // namespace kestovar
