#include "bridge/src/app_launcher.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>

namespace kestovar::bridge {

namespace {

std::string variable(const Environment& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// A socket of the user's own: another user's socket at that place is not the user's session.
bool isOwnSocket(const std::string& path, uid_t uid) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == uid;
}

// "com.brennacott.kestovar" -> "/com/brennacott/kestovar", as GApplication names its object.
std::string objectPath(const std::string& appId) {
  std::string path = "/" + appId;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

std::string sentenceOf(const GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

SessionBus findSessionBus(const Environment& env, const std::string& runtimeFolders, uid_t uid) {
  SessionBus bus;
  if (auto given = variable(env, "DBUS_SESSION_BUS_ADDRESS"); !given.empty()) {
    bus.address = given;
    return bus;
  }
  std::vector<std::string> places;
  if (auto runtime = variable(env, "XDG_RUNTIME_DIR"); !runtime.empty()) places.push_back(runtime + "/bus");
  places.push_back(runtimeFolders + "/" + std::to_string(uid) + "/bus");
  for (const auto& place : places) {
    if (!isOwnSocket(place, uid)) continue;
    // The address escapes bytes outside its plain set (D-Bus Specification, "Server Addresses").
    char* escaped = g_dbus_address_escape_value(place.c_str());
    bus.address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return bus;
  }
  bus.missing = "no DBUS_SESSION_BUS_ADDRESS given, and no session bus at " + places.front();
  for (std::size_t i = 1; i < places.size(); ++i) bus.missing += " or " + places[i];
  return bus;
}

AppLauncher::AppLauncher(Environment env, std::string runtimeFolders, std::string appId)
    : env_(std::move(env)), runtimeFolders_(std::move(runtimeFolders)), appId_(std::move(appId)) {}

AppLauncher::~AppLauncher() {
  if (cancellable_) g_cancellable_cancel(cancellable_);
  if (thread_.joinable()) thread_.join();
  if (cancellable_) g_object_unref(cancellable_);
}

void AppLauncher::launch() {
  if (thread_.joinable()) return;
  SessionBus bus = findSessionBus(env_, runtimeFolders_, getuid());
  if (!bus.address) {
    std::lock_guard lock(mutex_);
    problem_ = "Pelwyn could not be started: no desktop session was found (" + bus.missing + ").";
    return;
  }
  cancellable_ = g_cancellable_new();
  thread_ = std::thread([this, address = std::move(*bus.address)] { run(address); });
}

void AppLauncher::run(std::string address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_, &error);
  std::optional<std::string> problem;
  if (!connection) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      problem = "Pelwyn could not be started: the desktop session's bus did not answer (" + sentenceOf(error) + ").";
  } else {
    // The application's Activate, as the desktop calls it: a call to a name nobody owns makes the
    // bus start the program of its activation file first. No activation token goes with it, so
    // the application does not take the focus from the assistant.
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        connection, appId_.c_str(), objectPath(appId_).c_str(), "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", &platformData), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &error);
    if (reply) {
      g_variant_unref(reply);
    } else if (error && g_dbus_error_is_remote_error(error)) {
      gchar* name = g_dbus_error_get_remote_error(error);
      g_dbus_error_strip_remote_error(error);
      if (std::string(name) == "org.freedesktop.DBus.Error.ServiceUnknown") {
        problem = "Pelwyn could not be started: the desktop session knows no program named " + appId_ +
                  " (its D-Bus service file is not installed).";
      } else {
        problem = "Pelwyn could not be started by the desktop session (" + sentenceOf(error) + ").";
      }
      g_free(name);
    }
    // Otherwise the call timed out or the bridge ends: the application may still be starting,
    // and nothing is said.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (error) g_error_free(error);
  std::lock_guard lock(mutex_);
  problem_ = std::move(problem);
}

std::optional<std::string> AppLauncher::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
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
