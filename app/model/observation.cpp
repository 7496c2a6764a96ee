/*
 * Delivers field changes to two kinds of callbacks: one-shot requests and permanent ones. A read
 * is noted in every open tracking scope, and the set gathered there is what a caller hands to
 * onNextChange. A change collects its callbacks first and calls them afterwards. once_ and
 * waitingOn_ mirror each other, and take() is where both are cleared, for a change and for
 * cancel() alike.
 */
#include "app/model/observation.hpp"

namespace kestovar {

void Registrar::access(FieldId field) {
  for (auto* scope : scopes_) scope->insert(field);
}

void Registrar::willChange(FieldId) {}

void Registrar::didChange(FieldId field) {
  ++counts_[field];
  // Callbacks may register new observers: the matching ones are taken out first.
  std::vector<std::function<void()>> calls;
  if (auto found = waitingOn_.find(field); found != waitingOn_.end()) {
    // A copy, because take() erases from this very list and drops the map entry once it is empty.
    const std::vector<Ticket> tickets = found->second;
    for (Ticket ticket : tickets) calls.push_back(take(ticket));
  }
  auto [first, last] = every_.equal_range(field);
  for (auto it = first; it != last; ++it) calls.push_back(it->second);
  for (auto& call : calls)
    if (call) call();
}

std::function<void()> Registrar::take(Ticket ticket) {
  auto found = once_.find(ticket);
  if (found == once_.end()) return {};
  // A request on A and B that fires through A leaves B's list too, so a later change of B cannot
  // call it again.
  for (FieldId field : found->second.fields) {
    auto list = waitingOn_.find(field);
    if (list == waitingOn_.end()) continue;
    std::erase(list->second, ticket);
    if (list->second.empty()) waitingOn_.erase(list);
  }
  auto changed = std::move(found->second.changed);
  once_.erase(found);
  return changed;
}

std::set<FieldId> Registrar::tracking(const std::function<void()>& body) {
  std::set<FieldId> read;
  scopes_.push_back(&read);
  // Pops on an exception from body as well; otherwise scopes_ would keep a pointer to the dead
  // local set.
  struct Pop {
    std::vector<std::set<FieldId>*>& scopes;
    ~Pop() { scopes.pop_back(); }
  } pop{scopes_};
  body();
  return read;
}

Registrar::Ticket Registrar::onNextChange(std::set<FieldId> fields, std::function<void()> changed) {
  const Ticket ticket = ++next_;
  for (FieldId field : fields) waitingOn_[field].push_back(ticket);
  once_.emplace(ticket, Once{std::move(fields), std::move(changed)});
  return ticket;
}

void Registrar::cancel(Ticket ticket) { take(ticket); }

void Registrar::onEveryChange(FieldId field, std::function<void()> changed) {
  every_.emplace(field, std::move(changed));
}

std::uint64_t Registrar::changeCount(FieldId field) const {
  auto found = counts_.find(field);
  return found == counts_.end() ? 0 : found->second;
}

}  // namespace kestovar
