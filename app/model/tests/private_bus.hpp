#pragma once
// A connection of its own to a test's private session bus (GTestDBus), as a second program on
// the desktop would have.
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace kestovar::testing {

inline GDBusConnection* connectToBus(const gchar* address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return connection;
}

}  // namespace kestovar::testing
