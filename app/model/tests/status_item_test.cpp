// The status-area item as a desktop's panel sees it, on a private session bus: the test plays
// the watcher that panels run and the host that reads the item and clicks its menu.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/model/start/status_item.hpp"
#include "app/model/tests/private_bus.hpp"

namespace kestovar {
namespace {

// GDBus dispatches calls by this description, so the fake watcher offers just the one method that
// an item needs to register.
const char* const watcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// The watcher's side: which services registered, and from which connection.
struct Registration {
  std::string service;
  std::string sender;
};

// Handles the calls GDBus delivers for the watcher's object; data is the registrations_ vector
// passed when the object was registered. The method name is not examined because the interface
// declares a single method.
void watcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
  // Borrowed from parameters, so the text is copied into the Registration before the call ends.
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  static_cast<std::vector<Registration>*>(data)->push_back({service, sender});
  // A null value sends an empty reply. Without any reply the caller would wait until its call
  // timed out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Gives each test a bus of its own and two connections to it, one for the application and one for
// the host, so that every exchange really crosses the bus. All of it runs on one thread and one
// main context, which moves only while until() or settle() iterates it.
class StatusItemBus : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    // Pushed before any connection is made, because GDBus delivers callbacks to the context that
    // is the thread's default when a call or registration is made.
    g_main_context_push_thread_default(context_);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    app_ = connect();
    host_ = connect();
    ASSERT_TRUE(app_ && host_);
  }

  void TearDown() override {
    stopWatcher();
    // Either pointer may still be null if SetUp stopped early.
    for (auto* connection : {app_, host_})
      if (connection) g_object_unref(connection);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    // Work still queued by the closed connections runs here, before the context is popped and
    // released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  GDBusConnection* connect() { return testing::connectToBus(g_test_dbus_get_bus_address(bus_)); }

  // Runs the loop until `done`; a guard source stops a wait that would never end.
  void until(const std::function<bool()>& done) {
    bool expired = false;
    GSource* guard = g_timeout_source_new_seconds(20);
    g_source_set_callback(
        guard, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired,
        nullptr);
    // Attached to the context that is iterated here. The blocking iteration below wakes only for
    // its own sources, so a guard on another context could not end the wait.
    g_source_attach(guard, context_);
    while (!done() && !expired) g_main_context_iteration(context_, TRUE);
    // The callback points at a local variable, so the source must be gone before this function
    // returns.
    g_source_destroy(guard);
    g_source_unref(guard);
    ASSERT_FALSE(expired);
  }

  // Every message sent so far has been handled by the bus and its answers dispatched here.
  void settle() {
    // The bus handles one connection's messages in order, so an answer to GetId shows that
    // whatever that connection sent earlier has been handled. The loop afterwards dispatches what
    // has already arrived, without blocking.
    for (auto* connection : {app_, host_}) {
      GVariant* reply =
          call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
      if (reply) g_variant_unref(reply);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // Makes an asynchronous call and runs the loop until its answer comes. A synchronous call would
  // block the thread on which the item has to answer. The caller owns the reply; it is null when
  // the call fails, with the reason in error if one was given.
  GVariant* call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* parameters, GError** error = nullptr) {
    GAsyncResult* result = nullptr;
    g_dbus_connection_call(
        connection, name, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject*, GAsyncResult* r, gpointer out) {
          *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r));
        },
        &result);
    until([&] { return result != nullptr; });
    GVariant* reply = g_dbus_connection_call_finish(connection, result, error);
    g_object_unref(result);
    return reply;
  }

  // A property of the item as the host reads it; none when the item is not there.
  GVariant* itemProperty(const char* name) {
    GError* error = nullptr;
    // Addressed by the connection's unique name, so the item can be looked up whether or not a
    // watcher knows of it.
    GVariant* reply =
        call(host_, g_dbus_connection_get_unique_name(app_), StatusItem::itemPath, "org.freedesktop.DBus.Properties",
             "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), &error);
    if (!reply) {
      g_error_free(error);
      return nullptr;
    }
    GVariant* value = nullptr;
    // Get wraps the property in a variant. Unpacking it yields a new reference, which outlives the
    // reply and belongs to the caller.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string toolTipText() {
    GVariant* tip = itemProperty("ToolTip");
    if (!tip) return "(absent)";
    const gchar* text = nullptr;
    // The tooltip is an icon name, pixmaps, a title and a text; the null pointers skip the first
    // three. The text is borrowed from tip, hence the copy before the release.
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, nullptr, &text);
    std::string copy = text;
    g_variant_unref(tip);
    return copy;
  }

  // The menu's item labels in order, as the host draws them ("-" for a separator).
  std::vector<std::string> menuLabels() {
    const gchar* allProperties[] = {nullptr};
    // Asks from the root item 0 with depth -1, the whole tree, and with an empty name list, which
    // stands for all properties.
    GVariant* reply = call(host_, g_dbus_connection_get_unique_name(app_), StatusItem::menuPath,
                           "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, allProperties));
    EXPECT_TRUE(reply);
    std::vector<std::string> labels;
    if (!reply) return labels;
    // The reply holds a revision and then the layout; a layout node holds its id, its properties
    // and its children, each child boxed in a variant.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* properties = g_variant_get_child_value(child, 1);
      const gchar* text = nullptr;
      const gchar* type = nullptr;
      // Entries without the separator type fall through to their label, and one with neither adds
      // nothing to the list.
      if (g_variant_lookup(properties, "type", "&s", &type) && g_strcmp0(type, "separator") == 0)
        labels.emplace_back("-");
      else if (g_variant_lookup(properties, "label", "&s", &text))
        labels.emplace_back(text);
      for (auto* v : {properties, child, boxed}) g_variant_unref(v);
    }
    for (auto* v : {children, layout, reply}) g_variant_unref(v);
    return labels;
  }

  // Each start uses a new connection, so stopping and starting looks to the item like one panel
  // leaving and another arriving.
  void startWatcher() {
    watcher_ = connect();
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
    static const GDBusInterfaceVTable table = {watcherCall, nullptr, nullptr, {}};
    // The object is registered before the name is requested. The item may call as soon as the name
    // appears, and would otherwise find no object there.
    watcherObject_ = g_dbus_connection_register_object(watcher_, "/StatusNotifierWatcher", info->interfaces[0], &table,
                                                       &registrations_, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = call(watcher_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", StatusItem::watcherName, 0u));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
  }

  // Closing the connection makes the bus release the watcher's name, which is how the item learns
  // that the panel has gone. Clearing the pointer lets TearDown call this again after a test has
  // already stopped the watcher.
  void stopWatcher() {
    if (!watcher_) return;
    g_dbus_connection_unregister_object(watcher_, watcherObject_);
    g_dbus_connection_close_sync(watcher_, nullptr, nullptr);
    g_object_unref(watcher_);
    watcher_ = nullptr;
  }

  // Each action records its name in chosen_, so a test can check both which actions ran and in
  // what order. The closures hold this fixture, which must outlive the item.
  StatusItem::Actions recordingActions() {
    return {[this] { chosen_.push_back("open"); }, [this] { chosen_.push_back("getMail"); },
            [this] { chosen_.push_back("newMessage"); }, [this] { chosen_.push_back("quit"); }};
  }

  GMainContext* context_ = nullptr;
  GTestDBus* bus_ = nullptr;
  GDBusConnection* app_ = nullptr;
  GDBusConnection* host_ = nullptr;
  GDBusConnection* watcher_ = nullptr;
  guint watcherObject_ = 0;
  // Kept across watcher restarts, so registrations add up over a test.
  std::vector<Registration> registrations_;
  std::vector<std::string> chosen_;
};

TEST_F(StatusItemBus, WithoutAWatcherNothingIsOnTheBusAndAWatcherThatAppearsLaterGetsTheItem) {
  StatusItem item(app_, recordingActions());
  // Gives the item a full round trip in which to act, so that the checks for nothing exported are
  // not merely too early.
  settle();
  EXPECT_FALSE(item.exported());
  EXPECT_FALSE(item.registered());
  EXPECT_EQ(itemProperty("Id"), nullptr);

  startWatcher();
  until([&] { return item.registered(); });
  ASSERT_EQ(registrations_.size(), 1u);
  EXPECT_EQ(registrations_[0].service, g_dbus_connection_get_unique_name(app_));
  EXPECT_EQ(registrations_[0].sender, g_dbus_connection_get_unique_name(app_));
  GVariant* id = itemProperty("Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "com.brennacott.kestovar");
  g_variant_unref(id);

  // The panel restarts: the item leaves with the watcher and registers with the new one.
  stopWatcher();
  until([&] { return !item.exported(); });
  EXPECT_EQ(itemProperty("Id"), nullptr);
  startWatcher();
  until([&] { return item.registered(); });
  // One registration from each watcher; a third would mean the item had registered twice with the
  // same one.
  EXPECT_EQ(registrations_.size(), 2u);
}

TEST_F(StatusItemBus, TheToolTipAndMenuFollowTheUnreadSummaryAndTheMenuCallsTheApplication) {
  startWatcher();
  // Here the watcher exists before the item, the reverse of the test above.
  StatusItem item(app_, recordingActions());
  until([&] { return item.registered(); });
  EXPECT_EQ(toolTipText(), "No unread messages");
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"No unread messages", "-", "Open Pelwyn", "Get All New Mail",
                                                    "New Message", "-", "Quit Pelwyn"}));

  // Three unread and two waiting changes give two lines of text: joined by a break in the tooltip,
  // separate entries in the menu.
  item.show(unreadSummary(3, 2), "mail-unread-symbolic");
  EXPECT_EQ(toolTipText(), "3 unread messages\n2 changes waiting to sync");
  GVariant* icon = itemProperty("IconName");
  ASSERT_TRUE(icon);
  EXPECT_STREQ(g_variant_get_string(icon, nullptr), "mail-unread-symbolic");
  g_variant_unref(icon);
  EXPECT_EQ(menuLabels(),
            (std::vector<std::string>{"3 unread messages", "2 changes waiting to sync", "-", "Open Pelwyn",
                                      "Get All New Mail", "New Message", "-", "Quit Pelwyn"}));
  item.show(unreadSummary(0, 0), "mail-read-symbolic");
  EXPECT_EQ(toolTipText(), "No unread messages");
  // Back to seven entries from eight, as the line about waiting changes goes away at zero.
  EXPECT_EQ(menuLabels().size(), 7u);

  // Clicks on the menu's buttons, and on the item itself, reach the application; the text lines
  // and an id the menu does not have do nothing.
  for (int id : std::initializer_list<int>{StatusItem::getMail, StatusItem::newMessage, StatusItem::unreadLine, 99,
                                           StatusItem::quit}) {
    GVariant* reply =
        call(host_, g_dbus_connection_get_unique_name(app_), StatusItem::menuPath, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // No reply is required here, since an id the menu does not have may be answered with an error.
    if (reply) g_variant_unref(reply);
  }
  GVariant* reply = call(host_, g_dbus_connection_get_unique_name(app_), StatusItem::itemPath,
                         "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(reply);
  g_variant_unref(reply);
  settle();
  // The unread line and id 99 leave no trace between "newMessage" and "quit", and "open" comes
  // last from Activate.
  EXPECT_EQ(chosen_, (std::vector<std::string>{"getMail", "newMessage", "quit", "open"}));
}

}  // namespace
}  // namespace kestovar
