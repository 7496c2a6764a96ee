#include "app/model/start/launcher_badge.hpp"

namespace kestovar {

LauncherBadge::LauncherBadge(GDBusConnection* bus, std::string desktopEntryId)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), appURI_("application://" + desktopEntryId) {
  // The docks match the signal by its interface and the URI it carries; the object path only
  // has to be valid, so it is made of the URI's hash rather than of its characters.
  objectPath_ = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(appURI_.c_str()));
}

LauncherBadge::~LauncherBadge() {
  if (bus_) g_object_unref(bus_);
}

void LauncherBadge::setCount(std::int64_t count) {
  if (!bus_) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  // A bus that has gone away (the session ended) leaves nothing to show the badge on.
  g_dbus_connection_emit_signal(bus_, nullptr, objectPath_.c_str(), interfaceName, "Update",
                                g_variant_new("(sa{sv})", appURI_.c_str(), &properties), nullptr);
}

}  // namespace kestovar
