#pragma once
// Starting the mail application in the user's desktop session, by its application id.
//
// The assistant may start the bridge with little of the session's environment (no display, no
// bus address, no runtime folder), and the application started from that environment could not
// open a window. So the bridge does not start it itself: it finds the user's session bus as the
// desktop does and asks the bus to start the application by its bus name (its activation file),
// in the session's own environment.

#include <sys/types.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/src/settings.hpp"

typedef struct _GCancellable GCancellable;

namespace kestovar::bridge {

inline constexpr const char* applicationId = "com.brennacott.kestovar";
// Where the users' runtime folders are, each named by the user's number (XDG Base Directory
// Specification, as systemd-logind makes them).
inline constexpr const char* userRuntimeFolders = "/run/user";

// The user's session bus: the address the session gave (DBUS_SESSION_BUS_ADDRESS), else the
// socket "bus" in XDG_RUNTIME_DIR, else in `runtimeFolders`/<uid>; a socket counts only when it is
// one and belongs to the user. Without one, `missing` says what was looked for.
struct SessionBus {
  std::optional<std::string> address;
  std::string missing;
};
SessionBus findSessionBus(const Environment& env, const std::string& runtimeFolders, uid_t uid);

// Asks the session bus to start the application once, on a thread of its own: the bus may take
// seconds to answer while the application starts, and the bridge goes on meanwhile.
class AppLauncher {
 public:
  AppLauncher(Environment env, std::string runtimeFolders, std::string appId = applicationId);
  // Gives up waiting for the bus's answer (the start goes on) and waits for the thread.
  ~AppLauncher();
  AppLauncher(const AppLauncher&) = delete;
  AppLauncher& operator=(const AppLauncher&) = delete;

  // Starts the request; returns at once.
  void launch();
  // Why the application could not be started, once that is known: no session, no activation file
  // for it, or the bus's own error. Nothing while the answer is awaited or when it was started.
  std::optional<std::string> problem() const;

 private:
  void run(std::string address);

  Environment env_;
  std::string runtimeFolders_;
  std::string appId_;
  GCancellable* cancellable_ = nullptr;
  mutable std::mutex mutex_;
  std::optional<std::string> problem_;
  std::thread thread_;
};

// Keeps GLib from printing its warnings: the bridge's standard error is the assistant's.
void silenceGLib();

}  // namespace kestovar::bridge
