// Opening the application when it cannot be reached: a stand-in installed as the desktop entry
// com.brennacott.kestovar.desktop in the test's data folder records each start.
#include <csignal>
#include <filesystem>
#include <thread>

#include "bridge/src/bridge.hpp"
#include "bridge/tests/bridge_fixture.hpp"

namespace kestovar::bridge::testing {
namespace {

using namespace std::chrono_literals;

class LaunchProcess : public BridgeFixture {
 protected:
  std::string marker() const { return temp_.path() + "/started"; }

  // The stand-in writes a line to the marker, then some noise on its standard output and error,
  // and stays running with them open.
  void installStandIn() {
    std::string script = temp_.path() + "/stand-in.sh";
    writeFile(script,
              "#!/bin/sh\n"
              "echo \"$$\" >> '" +
                  marker() +
                  "'\n"
                  "echo stand-in-noise\n"
                  "echo stand-in-noise >&2\n"
                  "exec sleep 30\n",
              0755);
    writeFile(dataHome() + "/applications/com.brennacott.kestovar.desktop",
              "[Desktop Entry]\nType=Application\nName=Pelwyn\nExec=" + script + "\n");
  }

  std::vector<std::string> starts() const {
    std::vector<std::string> pids;
    std::istringstream in(readFile(marker()));
    for (std::string line; std::getline(in, line);) pids.push_back(line);
    return pids;
  }

  // The bridge inside a private session bus of its own. The bus daemon and what it starts write
  // to /dev/null; the bridge's standard output and error are the test's. The bus outlives the
  // bridge until the entry has been started (at most ten seconds): the bridge asks the bus and
  // goes on, and a bus torn down with the bridge on a loaded machine would never start it.
  std::unique_ptr<ChildProcess> startOnSessionBus(const std::vector<std::string>& args, const std::string& timing) {
    std::vector<std::string> shellArgs = {
        "-c",
        R"(exec 3>&2 4>&1 >/dev/null 2>/dev/null; exec dbus-run-session -- /bin/sh -c ')"
        R"("$0" "$@" >&4 2>&3 3>&- 4>&-; status=$?; exec 3>&- 4>&-; )"
        R"(n=0; while [ ! -s ")" +
            marker() +
            R"(" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; exit $status' "$@")",
        "sh", program(timing)};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/bin/sh", shellArgs, environment({}, timing));
  }

  void TearDown() override {
    for (const auto& line : starts()) kill(std::stoi(line), SIGKILL);
  }
};

TEST_F(LaunchProcess, OpensTheApplicationOnceAndReachesItOnceItListens) {
  installStandIn();
  std::uint16_t port = unusedPort();
  // Sends 150 ms apart: the stand-in has about three seconds to start before the bridge gives up.
  auto bridge = start({"--token", "t", "--port", std::to_string(port)}, {}, "150,2000,2000");
  bridge->write(message(1, "tools/call") + message(2, "tools/call"));

  // The application's server starts a moment after it was opened.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (starts().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(starts().size(), 1u);
  std::this_thread::sleep_for(200ms);
  FakeApp app(echo, port);

  std::set<Json> ids;
  for (int i = 0; i < 2; ++i) ids.insert(parse(bridge->readLine())["id"]);
  EXPECT_EQ(ids, (std::set<Json>{1, 2}));

  // The stand-in still runs, but it holds none of the bridge's pipes: the output ends with the
  // bridge, and none of the stand-in's noise is in it.
  std::vector<std::string> rest;
  expectCleanEnd(*bridge, &rest);
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LaunchProcess, EntryStartedThroughTheSessionBusWhenItSaysSo) {
  // A D-Bus activatable application is started by the bus, by its application id.
  std::string script = temp_.path() + "/stand-in.sh";
  writeFile(script, "#!/bin/sh\necho \"$$ $*\" >> '" + marker() + "'\nexec sleep 30\n", 0755);
  writeFile(dataHome() + "/applications/com.brennacott.kestovar.desktop",
            "[Desktop Entry]\nType=Application\nName=Pelwyn\nExec=" + script + "\nDBusActivatable=true\n");
  writeFile(dataHome() + "/dbus-1/services/com.brennacott.kestovar.service",
            "[D-BUS Service]\nName=com.brennacott.kestovar\nExec=" + script + " --gapplication-service\n");
  std::uint16_t port = unusedPort();
  auto bridge = startOnSessionBus({"--token", "t", "--port", std::to_string(port)}, "20,1000,1000");
  bridge->write(message(1, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), notReachableText("Could not connect to the server."));
  expectCleanEnd(*bridge);
  auto started = starts();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].find("--gapplication-service"), std::string::npos) << started[0];
}

TEST_F(LaunchProcess, NothingOpenedWhenNotInstalledAndTheMessageIsAnswered) {
  std::uint16_t port = unusedPort();
  auto bridge = start({"--token", "t", "--port", std::to_string(port)}, {}, "5,1000,1000");
  bridge->write(message(1, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), notReachableText("Could not connect to the server."));
  expectCleanEnd(*bridge);
  EXPECT_TRUE(starts().empty());
}

TEST_F(LaunchProcess, ApplicationRefusingConnectionsIsOpenedOnceForEveryMessage) {
  installStandIn();
  std::uint16_t port = unusedPort();
  auto bridge = start({"--token", "t", "--port", std::to_string(port)}, {}, "5,1000,1000");
  bridge->write(message(1, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), notReachableText("Could not connect to the server."));
  bridge->write(message(2, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), notReachableText("Could not connect to the server."));
  expectCleanEnd(*bridge);
  EXPECT_EQ(starts().size(), 1u);
}

}  // namespace
}  // namespace kestovar::bridge::testing
