// The launcher badge's signal as a dock receives it, on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/start/launcher_badge.hpp"
#include "app/model/tests/private_bus.hpp"

namespace kestovar {
namespace {

// Sets counts on a LauncherBadge over one bus connection and checks what a second connection
// receives. The handler unpacks every signal into a record and appends it to the vector that the
// test passes as user data. It runs on the test's own thread, while the test iterates its private
// main context, so the vector needs no lock. The subscription has to be in force before the first
// count is set, or the wait for three records would not end.
struct Update {
  std::string uri;
  std::int64_t count = -1;
  bool visible = false;
  std::string path;
};

void received(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
              gpointer data) {
  Update update;
  update.path = path;
  const gchar* uri = nullptr;
  GVariant* properties = nullptr;
  // "&s" lends a string that belongs to parameters, so it is copied into the record; "@a{sv}"
  // hands over a reference that has to be released below.
  g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
  update.uri = uri;
  // A missing key or another type leaves the count at -1, which no assertion here takes for a real
  // count.
  g_variant_lookup(properties, "count", "x", &update.count);
  // The "b" format writes a gboolean, which is as wide as an int, so it cannot write straight into
  // the bool field.
  gboolean visible = FALSE;
  g_variant_lookup(properties, "count-visible", "b", &visible);
  update.visible = visible;
  g_variant_unref(properties);
  static_cast<std::vector<Update>*>(data)->push_back(update);
}

GDBusConnection* connect(const gchar* address) { return testing::connectToBus(address); }

TEST(LauncherBadge, ADockOnTheSessionBusReadsTheCountAndWhetherToShowIt) {
  GMainContext* context = g_main_context_new();
  // GDBus delivers signals to the context that is the thread's default when subscribing, so this
  // comes before the subscription.
  g_main_context_push_thread_default(context);
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  const gchar* address = g_test_dbus_get_bus_address(bus);
  GDBusConnection* dock = connect(address);
  GDBusConnection* app = connect(address);
  ASSERT_TRUE(dock && app);

  std::vector<Update> updates;
  const guint subscription =
      g_dbus_connection_signal_subscribe(dock, nullptr, LauncherBadge::interfaceName, "Update", nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, received, &updates, nullptr);
  // The subscription reaches the bus before the first signal is sent.
  GError* error = nullptr;
  GVariant* ping =
      g_dbus_connection_call_sync(dock, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(ping) << error->message;
  g_variant_unref(ping);

  {
    LauncherBadge badge(app, "com.brennacott.kestovar.desktop");
    for (std::int64_t count : {7, 0, -3}) badge.setCount(count);
    g_dbus_connection_flush_sync(app, nullptr, nullptr);
  }
  while (updates.size() < 3) g_main_context_iteration(context, TRUE);

  for (const auto& update : updates) {
    EXPECT_EQ(update.uri, "application://com.brennacott.kestovar.desktop");
    EXPECT_TRUE(g_variant_is_object_path(update.path.c_str()));
  }
  EXPECT_EQ(updates[0].count, 7);
  EXPECT_TRUE(updates[0].visible);
  // Zero and -3 both hide the badge, and -3 arrives as a count of 0.
  EXPECT_FALSE(updates[1].visible);
  EXPECT_FALSE(updates[2].visible);
  EXPECT_EQ(updates[2].count, 0);

  g_dbus_connection_signal_unsubscribe(dock, subscription);
  for (GDBusConnection* connection : {dock, app}) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  // Runs what unsubscribing and closing left queued in the context before the bus and the context
  // go.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace kestovar
