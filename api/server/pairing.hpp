#pragma once
// Pairing a new outside client: the name it gives for itself, cleaned before the user sees it,
// and the gate that keeps programs from flooding the user with questions.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace mailapi {

/// The self-declared app name as shown to the user: white space and line breaks trimmed; then
/// accepted only when it is 1 to 40 Unicode scalars, each a letter, mark or number or one of
/// " .-_()". So no markup, line break, control or direction-override character is ever shown,
/// and a name cannot grow long by stacking combining marks. Nothing when not acceptable.
std::optional<std::string> cleanAppName(const std::optional<std::string>& name);

/// One pairing question at a time, and only a few a minute: a burst of requests is refused at
/// once rather than queued behind the user's answer.
class PairingGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    /// How long a question waits for the user before it counts as refused.
    std::chrono::milliseconds answerTime{std::chrono::minutes(2)};
    std::size_t questionsPerWindow = 3;
    std::chrono::milliseconds window{std::chrono::minutes(1)};
  };

  PairingGate(Limits limits, Clock clock);

  /// True when a question may be asked now; it is then pending until finish().
  bool begin();
  void finish();
  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  Clock clock_;
  std::mutex mutex_;
  bool pending_ = false;
  std::deque<std::chrono::steady_clock::time_point> asked_;
};

}  // namespace mailapi
