#pragma once
// Runs kestovar-mcp as the assistant would: a child process with pipes, its tokens file in a
// temporary data folder, against a FakeApp on loopback.

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "bridge/tests/child_process.hpp"
#include "bridge/tests/fake_app.hpp"

namespace kestovar::bridge::testing {

using Json = nlohmann::json;
using Env = std::map<std::string, std::string>;

class BridgeFixture : public ::testing::Test {
 protected:
  std::string dataHome() const { return temp_.path() + "/data"; }
  std::string tokensFile() const { return dataHome() + "/Pelwyn/tokens.json"; }
  // The folder of the users' runtime folders that the test build looks in for the session bus,
  // instead of /run/user: no test reaches the session of the user who runs it.
  std::string runtimeFolders() const { return temp_.path() + "/run-user"; }
  std::string busPath() const;
  // What the answer says when the application could not be started for want of a session bus.
  std::string noSessionText() const;

  // The bridge with exactly the environment a test gives (plus the paths and sanitizer options).
  // With `timing` ("RETRY,MCP,PAIR" in milliseconds) the test build with short waits runs instead.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const Env& env = {},
                                      const std::string& timing = "");
  // The environment and program that start() uses.
  Env environment(const Env& env, const std::string& timing) const;
  static std::string program(const std::string& timing);

  // Closes the input; the bridge must write nothing more, end with status 0 and nothing on
  // standard error.
  static void expectCleanEnd(ChildProcess& bridge, std::vector<std::string>* rest = nullptr);

  TempFolder temp_;
};

// {"jsonrpc":"2.0","id":ID,"method":METHOD}
std::string message(const Json& id, const std::string& method);
// A notification (no id).
std::string notification(const std::string& method);

// Answers a request to /mcp with its own id and, in "result", the Authorization header it carried
// ("" without one).
Reply echo(const SeenRequest& request);
Json idOf(const SeenRequest& request);

Json parse(const std::optional<std::string>& line);
// The text of the error answer in `line`.
std::string errorText(const std::optional<std::string>& line);

}  // namespace kestovar::bridge::testing
