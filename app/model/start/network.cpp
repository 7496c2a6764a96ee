// The network monitor and the state object's reaction to a network path.
#include "app/model/start/network.hpp"

#include <gio/gio.h>

#include "app/model/app_model.hpp"

namespace kestovar {

GNetworkPathSource::GNetworkPathSource(MainContext& main, GNetworkMonitor* monitor)
    : main_(main), monitor_(G_NETWORK_MONITOR(g_object_ref(monitor ? monitor : g_network_monitor_get_default()))) {}

GNetworkPathSource::~GNetworkPathSource() {
  *alive_ = false;
  if (signal_) g_signal_handler_disconnect(monitor_, signal_);
  g_object_unref(monitor_);
}

void GNetworkPathSource::start(Handler handler) {
  handler_ = std::move(handler);
  signal_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(&GNetworkPathSource::changed), this);
  // GIO sends no signal for the state at start; the model expects one, as from a path monitor.
  std::weak_ptr<bool> alive = alive_;
  main_.post([this, alive] {
    if (auto still = alive.lock(); still && *still) report();
  });
}

void GNetworkPathSource::changed(GNetworkMonitor*, int, void* self) {
  static_cast<GNetworkPathSource*>(self)->report();
}

void GNetworkPathSource::report() {
  const bool available = g_network_monitor_get_network_available(monitor_);
  const GNetworkConnectivity connectivity = g_network_monitor_get_connectivity(monitor_);
  if (handler_) handler_(available && connectivity != G_NETWORK_CONNECTIVITY_LOCAL);
}

void AppModel::startNetworkMonitor(std::shared_ptr<NetworkPathSource> source) {
  std::weak_ptr<AppModel> weak = weak_from_this();
  MainExecutor main = executor();
  source->start([weak, main](bool usable) {
    // Sources may report from any thread: the reaction always runs as a main-thread task.
    main.context().post([weak, usable] {
      if (auto model = weak.lock()) model->pathDidChange(usable);
    });
  });
  networkMonitor = std::move(source);
}

void AppModel::pathDidChange(bool usable) {
  requireMainThread("pathDidChange");
  if (!usable) {
    if (!wasOffline.peek()) wasOffline = true;
    return;
  }
  if (wasOffline.peek()) {
    wasOffline = false;
  } else if (pendingChanges.peek() <= 0) {
    return;
  }
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> { co_await self->replayQueuedChanges(); });
  syncNow();
}

}  // namespace kestovar
