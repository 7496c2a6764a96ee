#pragma once
// Whether the system asks programs to save power, as the state object's background work reads
// it. GPowerProfileSource follows GIO's GPowerProfileMonitor; tests answer by hand.

typedef struct _GPowerProfileMonitor GPowerProfileMonitor;

namespace kestovar {

class PowerSaverSource {
 public:
  virtual ~PowerSaverSource() = default;
  /// True while the system saves power; read on the main thread before each pause.
  virtual bool savingPower() const = 0;
};

/// The desktop's power profile: saving while the power-saver profile is on (the user's choice, or
/// the power profile daemon's on a low battery). Without the daemon it never reports saving.
class GPowerProfileSource final : public PowerSaverSource {
 public:
  GPowerProfileSource();
  ~GPowerProfileSource() override;
  GPowerProfileSource(const GPowerProfileSource&) = delete;
  GPowerProfileSource& operator=(const GPowerProfileSource&) = delete;
  bool savingPower() const override;

 private:
  GPowerProfileMonitor* monitor_;
};

}  // namespace kestovar
