#include "bridge/src/app_launcher.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

namespace kestovar::bridge {

void launchApplication(const std::string& appId) {
  // The desktop entry id is the application id with ".desktop" (Desktop Entry Specification,
  // "Desktop File ID"); GIO finds it in XDG_DATA_HOME and XDG_DATA_DIRS.
  std::string desktopId = appId + ".desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new(desktopId.c_str());
  if (!info) return;
  // A plain launch context carries no startup-notification id or activation token, so the
  // compositor does not hand the new window the focus: the assistant keeps it. An entry marked
  // DBusActivatable is started by GIO through the session bus instead of its Exec line.
  GAppLaunchContext* context = g_app_launch_context_new();
  // The application must not inherit the bridge's standard input and output: those are the
  // assistant's pipes, which would then stay open after the bridge ends, and the application's
  // output would mix with the answers.
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  GError* error = nullptr;
  g_desktop_app_info_launch_uris_as_manager_with_fds(info, nullptr, context, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                                     nullptr, nullptr, devNull, devNull, devNull, &error);
  if (error) g_error_free(error);
  if (devNull >= 0) close(devNull);
  g_object_unref(context);
  g_object_unref(info);
}

namespace {

GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }
void dropPrint(const gchar*) {}

}  // namespace

void silenceGLib() {
  g_log_set_writer_func(dropLog, nullptr, nullptr);
  g_set_printerr_handler(dropPrint);
  g_set_print_handler(dropPrint);
}

}  // namespace kestovar::bridge
