#pragma once
// The seam to a language model that runs on this machine. No such engine exists on this system
// yet, so `systemOnDeviceModel()` always reports itself unavailable; a local engine is put in its
// place by implementing this interface, and tests use an in-process fake.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace quenvale {

class OnDeviceModel {
 public:
  /// Why the model cannot be used.
  enum class Unavailable {
    deviceNotEligible,  // this machine cannot run it at all
    notEnabled,         // the user has not turned it on
    notReady,           // it is still being set up (a download, for example)
    other,
  };

  /// Receives the whole response so far each time it grows.
  using Snapshot = std::function<void(const std::string& wholeTextSoFar)>;

  virtual ~OnDeviceModel() = default;

  /// Nothing when the model can answer now, else why not. Asked afresh on every call.
  virtual std::optional<Unavailable> unavailable() const = 0;

  /// One response to `prompt` in a fresh session with `instructions` and no tools, with default
  /// generation options. Calls `snapshot` as the response grows, on the caller's thread, and
  /// returns the final text. Fails with the engine's own error. When `stop` is requested it ends
  /// soon after and returns what it has.
  virtual std::string respond(const std::string& instructions, const std::string& prompt, const Snapshot& snapshot,
                              std::stop_token stop) = 0;
};

/// The on-device model of this system: none, so it is unavailable because the device is not
/// eligible, and `respond` fails with `MailAssistant::AssistantError::unavailable()`.
OnDeviceModel& systemOnDeviceModel();

}  // namespace quenvale
