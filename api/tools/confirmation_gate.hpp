#pragma once
// ConfirmationGate: the server's own record of which outgoing or destructive tool calls a user
// may have agreed to. A tool that needs agreement answers its first call with a preview and a
// one-time value bound to the tool, the caller and the exact arguments; only a later call that
// carries that value acts. A client that merely says confirm=true (or replays another call's
// value) gets a fresh preview instead, so the agreement cannot be skipped by the model alone.
//
// Values are 128 bits from the system's secure random source, held only as digests, used once,
// valid for a few minutes, and at most `capacity` are held (the oldest give way first).

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mailapi {

class ConfirmationGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  /// The argument that carries the value, and the one that says the user agreed.
  static constexpr const char* valueKey = "confirmation";
  static constexpr const char* confirmKey = "confirm";

  /// An empty clock is the steady clock.
  explicit ConfirmationGate(Clock clock = {}, std::chrono::seconds lifetime = std::chrono::minutes(5),
                            std::size_t capacity = 1024);

  /// A new value for this tool, caller and arguments (the confirm and confirmation entries aside).
  std::string issue(std::string_view tool, std::string_view caller, const nlohmann::json& arguments);
  /// True when `value` was issued for exactly this call and has neither expired nor been
  /// presented before. A value presented by the caller it was issued to is spent whether it
  /// matched or not; another caller's attempt leaves it to its owner.
  bool redeem(std::string_view tool, std::string_view caller, const nlohmann::json& arguments, std::string_view value);
  /// Values held now (expired ones may still count until the next issue or redeem).
  std::size_t held() const;

  /// The arguments as bound: compact JSON with keys in order, without confirm and confirmation.
  static std::string canonicalArguments(const nlohmann::json& arguments);

 private:
  std::string binding(std::string_view tool, std::string_view caller, const nlohmann::json& arguments) const;
  std::chrono::steady_clock::time_point now() const;
  /// Drops spent and expired entries from the front of the issue order, then the oldest while full.
  void prune(std::chrono::steady_clock::time_point now, std::size_t room);

  struct Entry {
    std::string binding;
    std::string caller;
    std::chrono::steady_clock::time_point expires;
  };
  Clock clock_;
  std::chrono::seconds lifetime_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  ///< by digest of the value
  std::deque<std::string> order_;         ///< digests in issue order
};

}  // namespace mailapi
