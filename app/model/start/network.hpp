#pragma once
// The network's reachability as the state object watches it. GNetworkPathSource follows GIO's
// GNetworkMonitor; tests feed states by hand.

#include <functional>
#include <memory>

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace kestovar {

class MainContext;

class NetworkPathSource {
 public:
  /// Called with true for a usable path, false otherwise. The first state is reported soon
  /// after start(), then every change.
  using Handler = std::function<void(bool usable)>;
  virtual ~NetworkPathSource() = default;
  virtual void start(Handler handler) = 0;
};

/// The system's network monitor. Usable means GIO reports a network with routes beyond this
/// machine: a limited network or a captive portal counts as usable, since a mail server on the
/// local network (or the portal's own) may still answer. The handler runs on the main context,
/// as GIO delivers its signals there.
class GNetworkPathSource final : public NetworkPathSource {
 public:
  /// `monitor` null: the default monitor.
  GNetworkPathSource(MainContext& main, GNetworkMonitor* monitor = nullptr);
  ~GNetworkPathSource() override;
  void start(Handler handler) override;

 private:
  static void changed(GNetworkMonitor* monitor, int available, void* self);
  void report();
  MainContext& main_;
  GNetworkMonitor* monitor_;
  unsigned long signal_ = 0;
  Handler handler_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
