#include "app/model/observation.hpp"

namespace kestovar {

void Registrar::access(FieldId field) {
  for (auto* scope : scopes_) scope->insert(field);
}

void Registrar::willChange(FieldId) {}

void Registrar::didChange(FieldId field) {
  ++counts_[field];
  // Callbacks may register new observers; take the matching ones out first.
  std::vector<std::function<void()>> calls;
  for (auto it = once_.begin(); it != once_.end();) {
    if (it->fields.contains(field)) {
      calls.push_back(std::move(it->changed));
      it = once_.erase(it);
    } else {
      ++it;
    }
  }
  auto [first, last] = every_.equal_range(field);
  for (auto it = first; it != last; ++it) calls.push_back(it->second);
  for (auto& call : calls) call();
}

std::set<FieldId> Registrar::tracking(const std::function<void()>& body) {
  std::set<FieldId> read;
  scopes_.push_back(&read);
  struct Pop {
    std::vector<std::set<FieldId>*>& scopes;
    ~Pop() { scopes.pop_back(); }
  } pop{scopes_};
  body();
  return read;
}

void Registrar::onNextChange(std::set<FieldId> fields, std::function<void()> changed) {
  once_.push_back(Once{std::move(fields), std::move(changed)});
}

void Registrar::onEveryChange(FieldId field, std::function<void()> changed) {
  every_.emplace(field, std::move(changed));
}

std::uint64_t Registrar::changeCount(FieldId field) const {
  auto found = counts_.find(field);
  return found == counts_.end() ? 0 : found->second;
}

}  // namespace kestovar
