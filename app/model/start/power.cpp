/*
 * Reads the desktop's power-saver state through GIO on each call.
 */
#include "app/model/start/power.hpp"

#include <gio/gio.h>

namespace kestovar {

// The dup call hands over a reference, which the destructor releases.
GPowerProfileSource::GPowerProfileSource() : monitor_(g_power_profile_monitor_dup_default()) {}

GPowerProfileSource::~GPowerProfileSource() {
  if (monitor_) g_object_unref(monitor_);
}

bool GPowerProfileSource::savingPower() const {
  return monitor_ && g_power_profile_monitor_get_power_saver_enabled(monitor_);
}

}  // namespace kestovar
