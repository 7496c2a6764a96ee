// Finding the user's session bus as the desktop does, from whatever environment the assistant
// gave the bridge.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bridge/src/app_launcher.hpp"
#include "bridge/tests/child_process.hpp"

namespace kestovar::bridge::testing {
namespace {

// A listening socket at `path`, closed with the object (the file stays).
class SocketFile {
 public:
  explicit SocketFile(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
  }
  ~SocketFile() { close(fd_); }

 private:
  int fd_ = -1;
};

TEST(SessionBus, FoundWhereTheDesktopKeepsIt) {
  TempFolder temp;
  const uid_t uid = getuid();
  const std::string folders = temp.path() + "/run-user";
  const std::string own = folders + "/" + std::to_string(uid) + "/bus";
  const std::string runtime = temp.path() + "/run time";
  SocketFile ownBus(own);
  SocketFile runtimeBus(runtime + "/bus");
  writeFile(temp.path() + "/plain/bus", "not a socket");
  // The socket of another user's number is not this user's.
  SocketFile otherBus(folders + "/" + std::to_string(uid + 1) + "/bus");

  struct Case {
    const char* name;
    Environment env;
    uid_t uid;
    std::optional<std::string> address;
    std::string missing;
  };
  const Case cases[] = {
      {"the address the session gave",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"XDG_RUNTIME_DIR", runtime}},
       uid,
       "unix:path=/x",
       ""},
      {"the runtime folder's bus, its address escaped",
       {{"XDG_RUNTIME_DIR", runtime}},
       uid,
       "unix:path=" + temp.path() + "/run%20time/bus",
       ""},
      {"no runtime folder: the user's own", {}, uid, "unix:path=" + own, ""},
      {"an empty address counts as none", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, uid, "unix:path=" + own, ""},
      {"no socket in the runtime folder: the user's own",
       {{"XDG_RUNTIME_DIR", temp.path() + "/plain"}},
       uid,
       "unix:path=" + own,
       ""},
      {"none",
       {{"XDG_RUNTIME_DIR", temp.path() + "/plain"}},
       uid + 2,
       std::nullopt,
       "no DBUS_SESSION_BUS_ADDRESS given, and no session bus at " + temp.path() + "/plain/bus or " + folders + "/" +
           std::to_string(uid + 2) + "/bus"},
      {"another user's socket",
       {},
       uid + 1,
       std::nullopt,
       "no DBUS_SESSION_BUS_ADDRESS given, and no session bus at " + folders + "/" + std::to_string(uid + 1) + "/bus"},
  };
  for (const auto& c : cases) {
    const auto bus = findSessionBus(c.env, folders, c.uid);
    EXPECT_EQ(bus.address, c.address) << c.name;
    EXPECT_EQ(bus.missing, c.missing) << c.name;
  }
}

}  // namespace
}  // namespace kestovar::bridge::testing
