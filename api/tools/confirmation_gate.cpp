// One-time confirmation values for tool calls that send or destroy.

#include "api/tools/confirmation_gate.hpp"

#include "core/support/crypto.hpp"

namespace mailapi {

// Issues one-time values for tool calls and redeems them. Both sides hash tool, caller and
// canonical arguments through binding; issue files that hash under the digest of a random value,
// and redeem looks it up, compares and erases it. mutex_ guards entries_ and order_ together.
// Redeeming erases only from the map, so order_ may keep digests without an entry until prune
// meets them at the front. A capacity of 0 becomes 1, leaving room for the value just issued.
ConfirmationGate::ConfirmationGate(Clock clock, std::chrono::seconds lifetime, std::size_t capacity)
    : clock_(std::move(clock)), lifetime_(lifetime), capacity_(capacity == 0 ? 1 : capacity) {}

std::chrono::steady_clock::time_point ConfirmationGate::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::string ConfirmationGate::canonicalArguments(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return arguments.dump();
  nlohmann::json bound = arguments;  // an object's keys are kept in order, so the dump is canonical
  // The confirming call carries these two entries and the previewed one did not, so leaving them
  // in would make the hashes differ.
  bound.erase(valueKey);
  bound.erase(confirmKey);
  return bound.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ConfirmationGate::binding(std::string_view tool, std::string_view caller,
                                      const nlohmann::json& arguments) const {
  std::string text;
  // The NUL ends each part, so tool "ab" with caller "c" can't give the same text as "a" with
  // "bc".
  text.append(tool).push_back('\0');
  text.append(caller).push_back('\0');
  text += canonicalArguments(arguments);
  return quenvale::sha256Hex(text);
}

void ConfirmationGate::prune(std::chrono::steady_clock::time_point now, std::size_t room) {
  // The caller must hold mutex_. With 1024 entries and that capacity, issue's room of 1 drops the
  // oldest live entry, while redeem's room of 0 drops none.
  while (!order_.empty()) {
    auto it = entries_.find(order_.front());
    const bool spent = it == entries_.end();
    const bool expired = !spent && it->second.expires <= now;
    const bool full = entries_.size() + room > capacity_;
    if (!spent && !expired && !full) break;
    if (!spent) entries_.erase(it);
    order_.pop_front();
  }
}

std::string ConfirmationGate::issue(std::string_view tool, std::string_view caller, const nlohmann::json& arguments) {
  const auto bytes = quenvale::secureRandomBytes(16);
  std::string value = quenvale::hexString(bytes.data(), bytes.size());
  auto bound = binding(tool, caller, arguments);
  const auto at = now();
  std::lock_guard lock(mutex_);
  prune(at, 1);
  auto digest = quenvale::sha256Hex(value);
  entries_[digest] = Entry{std::move(bound), std::string(caller), at + lifetime_};
  order_.push_back(std::move(digest));
  return value;
}

bool ConfirmationGate::redeem(std::string_view tool, std::string_view caller, const nlohmann::json& arguments,
                              std::string_view value) {
  if (value.empty()) return false;
  const auto bound = binding(tool, caller, arguments);
  const auto digest = quenvale::sha256Hex(value);
  const auto at = now();
  std::lock_guard lock(mutex_);
  prune(at, 0);
  auto it = entries_.find(digest);
  if (it == entries_.end()) return false;
  // Another client that learnt the value cannot use it, nor spend it for the one it was given to.
  if (it->second.caller != caller) return false;
  const bool matches = it->second.binding == bound && at < it->second.expires;
  entries_.erase(it);
  return matches;
}

std::size_t ConfirmationGate::held() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace mailapi
