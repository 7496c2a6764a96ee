#pragma once
// The application's item in the desktop's status area (the panel's tray). Desktops that show
// such items run a watcher, "org.kde.StatusNotifierWatcher", on the session bus; the item is an
// object with the "org.kde.StatusNotifierItem" interface whose menu is a "com.canonical.dbusmenu"
// object. Without a watcher nothing is exported: the desktop has nowhere to show the item.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/model/start/shell_services.hpp"

namespace kestovar {

class StatusItem {
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> getMail;
    std::function<void()> newMessage;
    std::function<void()> quit;
  };

  /// Watches `bus` (a reference is kept) for a watcher and registers with each one that appears.
  StatusItem(GDBusConnection* bus, Actions actions);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  /// Shows the summary: `iconName` is a freedesktop icon name for its symbol.
  void show(const UnreadSummary& summary, const std::string& iconName);

  /// Whether a watcher accepted the item.
  bool registered() const { return registered_; }
  /// Whether the objects are on the bus (only while a watcher is there).
  bool exported() const { return itemId_ != 0; }

  static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* itemPath = "/StatusNotifierItem";
  static constexpr const char* menuPath = "/StatusNotifierItem/Menu";

  // The menu's item ids (dbusmenu numbers items; 0 is the root).
  enum MenuId : std::int32_t {
    unreadLine = 1,
    pendingLine,
    firstSeparator,
    open,
    getMail,
    newMessage,
    lastSeparator,
    quit
  };

 private:
  static void watcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void watcherVanished(GDBusConnection*, const gchar*, gpointer self);
  static void registerDone(GObject* source, GAsyncResult* result, gpointer self);
  static void itemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer self);
  static void menuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer self);

  void exportObjects();
  void unexportObjects();
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters);
  GVariant* toolTip() const;
  GVariant* layout() const;
  GVariant* menuItem(std::int32_t id) const;
  void activate(std::int32_t id);

  GDBusConnection* bus_;
  Actions actions_;
  GDBusNodeInfo* itemInfo_ = nullptr;
  GDBusNodeInfo* menuInfo_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint watch_ = 0;
  guint itemId_ = 0;
  guint menuId_ = 0;
  bool registered_ = false;
  std::uint32_t revision_ = 1;
  UnreadSummary summary_;
  std::string iconName_ = "mail-read-symbolic";
};

}  // namespace kestovar
