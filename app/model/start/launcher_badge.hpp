#pragma once
// The number on the application's launcher icon. GNOME's docks and Plasma's task manager read
// the `Update` signal of the "com.canonical.Unity.LauncherEntry" interface on the session bus:
// the application's desktop entry and the properties "count" (x) and "count-visible" (b).

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace kestovar {

class LauncherBadge {
 public:
  /// Signals on `bus` (a reference is kept); without a bus every call does nothing.
  LauncherBadge(GDBusConnection* bus, std::string desktopEntryId);
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  /// Shows `count`; a count below 1 hides the badge.
  void setCount(std::int64_t count);

  /// "application://<entry id>", how the docks name the application.
  const std::string& appURI() const { return appURI_; }
  static constexpr const char* interfaceName = "com.canonical.Unity.LauncherEntry";

 private:
  GDBusConnection* bus_;
  std::string appURI_;
  std::string objectPath_;
};

}  // namespace kestovar
