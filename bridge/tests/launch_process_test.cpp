// Starting the application when it cannot be reached. The assistant starts the bridge with the
// SDK's default environment only (no display, bus address or runtime folder); the user's session
// runs its bus in the user's runtime folder, as the desktop does, here a test folder in place of
// /run/user. The bus starts a stand-in for the application from its service file, in the
// session's environment, and the stand-in then answers like the application's local API.
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "bridge/src/bridge.hpp"
#include "bridge/tests/bridge_fixture.hpp"

namespace kestovar::bridge::testing {
namespace {

using namespace std::chrono_literals;

class LaunchProcess : public BridgeFixture {
 protected:
  std::string marker() const { return temp_.path() + "/started"; }

  // The session's bus, with the session's environment: a display the bridge's environment lacks.
  void startSession() {
    std::filesystem::create_directories(runtimeFolders() + "/" + std::to_string(getuid()));
    std::filesystem::create_directories(dataHome() + "/dbus-1/services");
    Env env{{"HOME", temp_.path() + "/home"},
            {"XDG_DATA_HOME", dataHome()},
            {"XDG_DATA_DIRS", temp_.path() + "/system"},
            {"DISPLAY", ":42"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busPath()}};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.emplace(name, value);
    }
    session_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--address=unix:path=" + busPath(), "--print-address=1"},
        env);
    // The address is printed once the bus listens.
    ASSERT_TRUE(session_->readLine(10s).has_value()) << session_->errorOutput();
  }

  // The application's activation file, as the installation writes it beside its desktop file.
  void installStandIn(std::uint16_t port) {
    writeFile(dataHome() + "/dbus-1/services/com.brennacott.kestovar.service",
              "[D-BUS Service]\nName=com.brennacott.kestovar\nExec=" KESTOVAR_MCP_STAND_IN_PATH " " +
                  std::to_string(port) + " " + marker() + " --gapplication-service\n");
  }

  // The bridge with the environment the SDK gives the programs it starts, and no more.
  std::unique_ptr<ChildProcess> startBridge(std::uint16_t port, const std::string& timing, bool withToken = true) {
    Env env{{"HOME", temp_.path() + "/home"},
            {"LOGNAME", "someone"},
            {"SHELL", "/bin/sh"},
            {"TERM", "xterm-256color"},
            {"USER", "someone"},
            {"KESTOVAR_MCP_TEST_TIMING", timing},
            {"KESTOVAR_MCP_TEST_RUNTIME_FOLDERS", runtimeFolders()}};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.emplace(name, value);
    }
    std::vector<std::string> args{"--port", std::to_string(port)};
    if (withToken) args.insert(args.end(), {"--token", "t"});
    return std::make_unique<ChildProcess>(program(timing), args, env);
  }

  // One line per start: the stand-in's process id and the DISPLAY it was given.
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(marker()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> startsWithin(std::chrono::milliseconds within) const {
    auto until = std::chrono::steady_clock::now() + within;
    while (starts().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return starts();
  }

  void TearDown() override {
    for (const auto& line : starts()) kill(std::stoi(line), SIGKILL);
  }

  std::unique_ptr<ChildProcess> session_;
};

TEST_F(LaunchProcess, TheSessionBusStartsTheApplicationInTheSessionsEnvironmentAndItAnswers) {
  startSession();
  std::uint16_t port = unusedPort();
  installStandIn(port);
  // Sends 250 ms apart: the stand-in has about five seconds to start and listen.
  auto bridge = startBridge(port, "250,5000,5000");
  bridge->write(message(1, "initialize"));
  Json answer = parse(bridge->readLine(15s));
  EXPECT_EQ(answer["id"], 1) << answer.dump();
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "stand-in") << answer.dump();
  auto started = starts();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].find(" DISPLAY=:42"), std::string::npos) << started[0];

  // Running now: the next message reaches it without another start.
  bridge->write(message(2, "tools/list"));
  EXPECT_EQ(parse(bridge->readLine())["id"], 2);
  expectCleanEnd(*bridge);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LaunchProcess, WhatKeptTheApplicationFromStartingIsSaid) {
  struct Case {
    const char* name;
    bool session;
    bool withToken;
    std::string problem;
  };
  const std::string notInstalled =
      "Pelwyn could not be started: the desktop session knows no program named com.brennacott.kestovar (its D-Bus "
      "service file is not installed).";
  const Case cases[] = {
      {"no session", false, true, noSessionText()},
      // The message waits for the pairing, which could not reach the application either.
      {"no session, pairing", false, false, noSessionText()},
      // Sends 100 ms apart: the bus's answer comes long before the last one.
      {"not installed", true, true, notInstalled},
  };
  for (const auto& c : cases) {
    if (c.session && !session_) startSession();
    auto bridge = startBridge(unusedPort(), "100,1000,1000", c.withToken);
    bridge->write(message(1, "tools/call"));
    EXPECT_EQ(errorText(bridge->readLine()), notReachableText("Could not connect to the server. " + c.problem))
        << c.name;
    expectCleanEnd(*bridge);
  }
}

TEST_F(LaunchProcess, ApplicationRefusingConnectionsIsStartedOnceForEveryMessage) {
  startSession();
  // It listens elsewhere: the bridge's port refuses every send.
  installStandIn(0);
  auto bridge = startBridge(unusedPort(), "5,1000,1000");
  bridge->write(message(1, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), notReachableText("Could not connect to the server."));
  ASSERT_EQ(startsWithin(10s).size(), 1u);
  bridge->write(message(2, "tools/call"));
  EXPECT_EQ(errorText(bridge->readLine()), notReachableText("Could not connect to the server."));
  expectCleanEnd(*bridge);
  EXPECT_EQ(starts().size(), 1u);
}

}  // namespace
}  // namespace kestovar::bridge::testing
