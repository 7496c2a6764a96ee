/*
 * Decides from plain strings and row descriptions what a drag over or onto a sidebar row means,
 * leaving the drawing to the caller. A row is described once by `dropRow`; `dropLine` then answers
 * while the pointer hovers and `drop` acts on release, both choosing a branch by the payload's
 * prefix. Account moves go through the caller's callbacks, folder moves through the model, and
 * other texts to the message handler. Lists ordered by string keys take a separate path, where
 * `keyMove` finds the two positions that both the line and the new order are derived from.
 */
#include "app/window/sidebar/sidebar_drag.hpp"

#include <algorithm>
#include <charconv>

#include "app/model/app_model.hpp"

namespace kestovar {

using quenvale::MailboxScope;

std::optional<std::int64_t> draggedId(std::string_view text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  // One optional sign, then digits only (from_chars alone would take no "+").
  std::string_view digits = rest;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // The sign is dropped only after the digit check, so "+7" gives 7 while "+-7" is refused instead
  // of being read as -7.
  if (rest.front() == '+') rest.remove_prefix(1);
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // Digits alone do not ensure a fit: 9223372036854775808 is one above the 64-bit maximum, so
  // `from_chars` reports an error and there is no id.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return id;
}

std::string DropRow::payload() const {
  // Each mode relies on its own id being set, as `dropRow` ensures; a row filled in by hand must
  // keep to that, since the optionals are dereferenced unchecked.
  switch (mode) {
    case Mode::account:
      return std::string(accountDragPrefix) + std::to_string(*accountId);
    case Mode::folder:
      return std::string(folderDragPrefix) + std::to_string(*mailboxId);
    case Mode::inert:
      break;
  }
  return {};
}

DropRow dropRow(const std::optional<MailboxScope>& scope, std::optional<std::int64_t> accountId) {
  DropRow row;
  if (scope && scope->kind() == MailboxScope::Kind::mailbox) row.mailboxId = scope->id();
  // The account wins over the mailbox, but `mailboxId` stays set, so such a row can still take
  // messages in `drop`.
  if (accountId) {
    row.mode = DropRow::Mode::account;
    row.accountId = accountId;
  } else if (row.mailboxId) {
    row.mode = DropRow::Mode::folder;
  }
  return row;
}

namespace {

DropLine lineFor(std::optional<int> direction) {
  if (!direction) return DropLine::none;
  return *direction > 0 ? DropLine::bottom : DropLine::top;
}

}  // namespace

DropLine dropLine(AppModel& model, const DropRow& row, const AccountReorder& reorder, std::string_view text) {
  if (text.substr(0, accountDragPrefix.size()) == accountDragPrefix) {
    if (row.mode != DropRow::Mode::account || !reorder.direction) return DropLine::none;
    auto dragged = draggedId(text, accountDragPrefix);
    return dragged ? lineFor(reorder.direction(*dragged, *row.accountId)) : DropLine::none;
  }
  if (text.substr(0, folderDragPrefix.size()) == folderDragPrefix) {
    if (row.mode != DropRow::Mode::folder) return DropLine::none;
    auto dragged = draggedId(text, folderDragPrefix);
    return dragged ? lineFor(model.folderMoveDirection(*dragged, *row.mailboxId)) : DropLine::none;
  }
  return DropLine::none;
}

bool drop(AppModel& model, const DropRow& row, const AccountReorder& reorder, const std::vector<std::string>& texts,
          const std::function<bool(const std::vector<std::string>&, std::int64_t)>& dropLocations) {
  // An inert row refuses messages too, even if its `mailboxId` were set.
  if (texts.empty() || row.mode == DropRow::Mode::inert) return false;
  const std::string& first = texts.front();
  // Only the first text selects the kind of drop. Once a prefix matches, a bad id or wrong row
  // mode ends in refusal, so a row payload never reaches `dropLocations` as a message.
  if (first.rfind(accountDragPrefix, 0) == 0) {
    auto dragged = draggedId(first, accountDragPrefix);
    if (row.mode != DropRow::Mode::account || !dragged || !reorder.move) return false;
    return reorder.move(*dragged, *row.accountId);
  }
  if (first.rfind(folderDragPrefix, 0) == 0) {
    auto dragged = draggedId(first, folderDragPrefix);
    if (row.mode != DropRow::Mode::folder || !dragged) return false;
    return model.moveFolder(*dragged, *row.mailboxId);
  }
  // Anything else is messages, or refused for naming none.
  if (!row.mailboxId || !dropLocations) return false;
  return dropLocations(texts, *row.mailboxId);
}

std::optional<KeyMove> keyMove(const std::vector<std::string>& order, std::string_view text, std::string_view prefix,
                               std::string_view target) {
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view dragged = text.substr(prefix.size());
  if (dragged == target) return std::nullopt;
  auto from = std::find(order.begin(), order.end(), dragged);
  auto to = std::find(order.begin(), order.end(), target);
  if (from == order.end() || to == order.end()) return std::nullopt;
  return KeyMove{static_cast<std::size_t>(from - order.begin()), static_cast<std::size_t>(to - order.begin())};
}

DropLine keyDropLine(const std::vector<std::string>& order, std::string_view text, std::string_view prefix,
                     std::string_view target) {
  auto move = keyMove(order, text, prefix, target);
  if (!move) return DropLine::none;
  // The positions cannot be equal, because `keyMove` has already refused a key dropped on itself.
  return move->from < move->to ? DropLine::bottom : DropLine::top;
}

std::optional<std::vector<std::string>> keysAfterDrop(const std::vector<std::string>& order, std::string_view text,
                                                      std::string_view prefix, std::string_view target) {
  auto move = keyMove(order, text, prefix, target);
  if (!move) return std::nullopt;
  auto result = order;
  std::string key = std::move(result[move->from]);
  // `to` is used unadjusted after the erase, which yields the two landing sides. In A B C D, A
  // dropped on C (0 to 2) gives B C A D; D dropped on B (3 to 1) gives A D B C.
  result.erase(result.begin() + static_cast<std::ptrdiff_t>(move->from));
  result.insert(result.begin() + static_cast<std::ptrdiff_t>(move->to), std::move(key));
  return result;
}

std::vector<std::string> calendarAccountIds(const AppModel& model) {
  std::vector<std::string> ids;
  for (const auto& account : model.calendarAccounts.peek()) ids.push_back(account.id);
  return ids;
}

bool dropCalendarAccount(AppModel& model, std::string_view target, const std::vector<std::string>& texts) {
  if (texts.empty()) return false;
  auto order = keysAfterDrop(calendarAccountIds(model), texts.front(), calendarAccountDragPrefix, target);
  // Dropping an account on itself also ends here, so the model's order is assigned only when it
  // really changes.
  if (!order) return false;
  model.calendarAccountOrder = std::move(*order);
  return true;
}

}  // namespace kestovar
