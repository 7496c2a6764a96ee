#pragma once
// What the sidebar's rows drag and accept, decided without a display. Every payload is one
// plain string: a fixed prefix and an identifier. A folder row drags its folder and accepts a
// sibling folder (a new place among the siblings) or messages; a per-account row drags its
// account and accepts another account (a new account order); other rows take no part.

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

}  // namespace kestovar
