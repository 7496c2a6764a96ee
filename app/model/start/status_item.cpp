#include "app/model/start/status_item.hpp"

#include "core/support/localized.hpp"

namespace kestovar {

namespace {

const char* const statusItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

const char* const statusMenuXml = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)xml";

constexpr const char* statusItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* statusMenuInterface = "com.canonical.dbusmenu";

GDBusNodeInfo* parseInterfaces(const char* xml) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_assert(info);
  return info;
}

bool isStatusMenuItem(std::int32_t id) { return id >= 0 && id <= StatusItem::quit; }

}  // namespace

StatusItem::StatusItem(GDBusConnection* bus, Actions actions)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), actions_(std::move(actions)) {
  summary_ = unreadSummary(0, 0);
  if (!bus_) return;
  itemInfo_ = parseInterfaces(statusItemXml);
  menuInfo_ = parseInterfaces(statusMenuXml);
  cancellable_ = g_cancellable_new();
  watch_ = g_bus_watch_name_on_connection(bus_, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcherAppeared,
                                          watcherVanished, this, nullptr);
}

StatusItem::~StatusItem() {
  if (!bus_) return;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (watch_) g_bus_unwatch_name(watch_);
  unexportObjects();
  g_dbus_node_info_unref(itemInfo_);
  g_dbus_node_info_unref(menuInfo_);
  g_object_unref(bus_);
}

void StatusItem::watcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* item = static_cast<StatusItem*>(self);
  item->exportObjects();
  // The watcher takes a bus name; the item is found at its usual path under this connection's name.
  g_dbus_connection_call(item->bus_, watcherName, "/StatusNotifierWatcher", watcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(item->bus_)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, item->cancellable_, registerDone, item);
}

void StatusItem::registerDone(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  // A cancelled call belongs to an item that is gone.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  static_cast<StatusItem*>(self)->registered_ = error == nullptr;
  if (error) g_error_free(error);
}

void StatusItem::watcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<StatusItem*>(self);
  item->registered_ = false;
  item->unexportObjects();
}

void StatusItem::exportObjects() {
  if (itemId_) return;
  static const GDBusInterfaceVTable itemTable = {itemCall, itemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menuTable = {menuCall, menuProperty, nullptr, {}};
  itemId_ =
      g_dbus_connection_register_object(bus_, itemPath, itemInfo_->interfaces[0], &itemTable, this, nullptr, nullptr);
  menuId_ =
      g_dbus_connection_register_object(bus_, menuPath, menuInfo_->interfaces[0], &menuTable, this, nullptr, nullptr);
}

void StatusItem::unexportObjects() {
  if (itemId_) g_dbus_connection_unregister_object(bus_, itemId_);
  if (menuId_) g_dbus_connection_unregister_object(bus_, menuId_);
  itemId_ = menuId_ = 0;
}

void StatusItem::emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
  if (!exported()) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
}

void StatusItem::show(const UnreadSummary& summary, const std::string& iconName) {
  const bool iconChanged = iconName != iconName_;
  const bool textChanged = summary.unreadLine != summary_.unreadLine || summary.pendingLine != summary_.pendingLine;
  const bool layoutChanged = summary.pendingLine.has_value() != summary_.pendingLine.has_value();
  summary_ = summary;
  iconName_ = iconName;
  if (iconChanged) emit(itemPath, statusItemInterface, "NewIcon", nullptr);
  if (textChanged) emit(itemPath, statusItemInterface, "NewToolTip", nullptr);
  if (layoutChanged) {
    ++revision_;
    emit(menuPath, statusMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
  } else if (textChanged) {
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add_value(&updated, menuItem(unreadLine));
    if (summary_.pendingLine) g_variant_builder_add_value(&updated, menuItem(pendingLine));
    emit(menuPath, statusMenuInterface, "ItemsPropertiesUpdated",
         g_variant_new("(a(ia{sv})@a(ias))", &updated, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
  }
}

GVariant* StatusItem::toolTip() const {
  std::string text = summary_.unreadLine;
  if (summary_.pendingLine) text += "\n" + *summary_.pendingLine;
  return g_variant_new("(s@a(iiay)ss)", iconName_.c_str(), g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                       "Pelwyn", text.c_str());
}

// One item as "(ia{sv})": its id and properties (dbusmenu's defaults are left out).
GVariant* StatusItem::menuItem(std::int32_t id) const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  auto label = [&](const std::string& text) {
    g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(text.c_str()));
  };
  switch (id) {
    case 0:
      g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
      break;
    case unreadLine:
    case pendingLine:
      label(id == unreadLine ? summary_.unreadLine : summary_.pendingLine.value_or(""));
      g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(FALSE));
      break;
    case firstSeparator:
    case lastSeparator:
      g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
      break;
    case open:
      label(localized("Open Pelwyn"));
      break;
    case getMail:
      label(localized("Get All New Mail"));
      break;
    case newMessage:
      label(localized("New Message"));
      break;
    case quit: {
      label(localized("Quit Pelwyn"));
      const gchar* keys[] = {"Control", "q", nullptr};
      GVariant* shortcut = g_variant_new_strv(keys, -1);
      g_variant_builder_add(&properties, "{sv}", "shortcut", g_variant_new_array(G_VARIANT_TYPE("as"), &shortcut, 1));
      break;
    }
    default:
      break;
  }
  return g_variant_new("(ia{sv})", id, &properties);
}

GVariant* StatusItem::layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (std::int32_t id = unreadLine; id <= quit; ++id) {
    if (id == pendingLine && !summary_.pendingLine) continue;
    GVariant* item = menuItem(id);
    std::int32_t childId = 0;
    GVariant* properties = nullptr;
    g_variant_get(item, "(i@a{sv})", &childId, &properties);
    g_variant_unref(g_variant_ref_sink(item));
    g_variant_builder_add(
        &children, "v",
        g_variant_new("(i@a{sv}@av)", childId, properties, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
    g_variant_unref(properties);
  }
  GVariant* root = menuItem(0);
  GVariant* rootProperties = nullptr;
  std::int32_t rootId = 0;
  g_variant_get(root, "(i@a{sv})", &rootId, &rootProperties);
  g_variant_unref(g_variant_ref_sink(root));
  GVariant* tree = g_variant_new("(i@a{sv}av)", rootId, rootProperties, &children);
  g_variant_unref(rootProperties);
  return tree;
}

void StatusItem::activate(std::int32_t id) {
  const std::function<void()>* action = nullptr;
  switch (id) {
    case open:
      action = &actions_.open;
      break;
    case getMail:
      action = &actions_.getMail;
      break;
    case newMessage:
      action = &actions_.newMessage;
      break;
    case quit:
      action = &actions_.quit;
      break;
    default:
      break;
  }
  // Run after the reply: quitting may destroy this object.
  if (action && *action) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(*action), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
  }
}

void StatusItem::itemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusItem*>(self);
  // A click on the item itself opens the main window, like the menu's first button.
  if (g_strcmp0(method, "Activate") == 0) item->activate(open);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusItem::itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self) {
  auto* item = static_cast<StatusItem*>(self);
  if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("Communications");
  if (g_strcmp0(name, "Id") == 0) return g_variant_new_string("com.brennacott.kestovar");
  if (g_strcmp0(name, "Title") == 0) return g_variant_new_string("Pelwyn");
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
  if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string(item->iconName_.c_str());
  if (g_strcmp0(name, "ToolTip") == 0) return item->toolTip();
  if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(menuPath);
  return nullptr;
}

void StatusItem::menuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusItem*>(self);
  if (g_strcmp0(method, "GetLayout") == 0) {
    // The menu is one level deep: every request gets the whole tree, or a leaf for an item.
    std::int32_t parent = 0;
    g_variant_get_child(parameters, 0, "i", &parent);
    if (!isStatusMenuItem(parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such item");
      return;
    }
    GVariant* tree = item->layout();
    if (parent != 0) {
      g_variant_unref(g_variant_ref_sink(tree));
      GVariant* leaf = item->menuItem(parent);
      GVariant* properties = nullptr;
      std::int32_t id = 0;
      g_variant_get(leaf, "(i@a{sv})", &id, &properties);
      g_variant_unref(g_variant_ref_sink(leaf));
      tree = g_variant_new("(i@a{sv}@av)", id, properties, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
      g_variant_unref(properties);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", item->revision_, tree));
  } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    std::int32_t id = 0;
    while (g_variant_iter_next(ids, "i", &id))
      if (isStatusMenuItem(id)) g_variant_builder_add_value(&result, item->menuItem(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
  } else if (g_strcmp0(method, "GetProperty") == 0) {
    std::int32_t id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* item0 = item->menuItem(id);
    GVariant* properties = g_variant_get_child_value(item0, 1);
    GVariant* value = g_variant_lookup_value(properties, name, nullptr);
    g_variant_unref(properties);
    g_variant_unref(g_variant_ref_sink(item0));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (g_strcmp0(method, "Event") == 0) {
    std::int32_t id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (g_strcmp0(event, "clicked") == 0) item->activate(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_strcmp0(method, "EventGroup") == 0) {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::int32_t id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!isStatusMenuItem(id))
        g_variant_builder_add(&errors, "i", id);
      else if (g_strcmp0(event, "clicked") == 0)
        item->activate(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (g_strcmp0(method, "AboutToShow") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method");
  }
}

GVariant* StatusItem::menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer) {
  if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
  if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
  if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace kestovar
