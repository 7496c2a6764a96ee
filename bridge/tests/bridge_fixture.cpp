/*
 * Prepares and starts the bridge as a child process, checks how it ends, and builds and reads the
 * JSON-RPC lines the tests exchange with it. start() joins program() and environment(), and an
 * empty timing selects the regular program in the one and leaves the timing variable alone in the
 * other. The free functions at the end serve both sides: the fake application's handlers and the
 * checks on the bridge's output.
 */
#include "bridge/tests/bridge_fixture.hpp"

#include <unistd.h>

#include <cstdlib>

namespace kestovar::bridge::testing {

Env BridgeFixture::environment(const Env& env, const std::string& timing) const {
  Env full = env;
  // emplace() keeps a value the test gave itself, so a test can override these and the folders
  // below; the timing is assigned outright.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) full.emplace(name, value);
  }
  full.emplace("HOME", temp_.path() + "/home");
  full.emplace("XDG_DATA_HOME", dataHome());
  // Only the test's own desktop entries are found.
  full.emplace("XDG_DATA_DIRS", temp_.path() + "/system");
  full.emplace("KESTOVAR_MCP_TEST_RUNTIME_FOLDERS", runtimeFolders());
  if (!timing.empty()) full["KESTOVAR_MCP_TEST_TIMING"] = timing;
  return full;
}

std::string BridgeFixture::busPath() const { return runtimeFolders() + "/" + std::to_string(getuid()) + "/bus"; }

std::string BridgeFixture::noSessionText() const {
  return "Pelwyn could not be started: no desktop session was found (no DBUS_SESSION_BUS_ADDRESS given, and no "
         "session bus at " +
         busPath() + ").";
}

std::string BridgeFixture::program(const std::string& timing) {
  return timing.empty() ? KESTOVAR_MCP_PATH : KESTOVAR_MCP_FAST_PATH;
}

std::unique_ptr<ChildProcess> BridgeFixture::start(const std::vector<std::string>& args, const Env& env,
                                                   const std::string& timing) {
  return std::make_unique<ChildProcess>(program(timing), args, environment(env, timing));
}

void BridgeFixture::expectCleanEnd(ChildProcess& bridge, std::vector<std::string>* rest) {
  bridge.closeInput();
  bool reachedEnd = false;
  auto lines = bridge.readRest(reachedEnd);
  if (rest) {
    *rest = lines;
  } else {
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_EQ(bridge.errorOutput(), "");
}

std::string message(const Json& id, const std::string& method) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}.dump() + "\n";
}

std::string notification(const std::string& method) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}}.dump() + "\n";
}

Json idOf(const SeenRequest& request) {
  Json body = Json::parse(request.body, nullptr, false);
  return body.is_object() && body.contains("id") ? body["id"] : Json();
}

Reply echo(const SeenRequest& request) {
  Json answer{
      {"jsonrpc", "2.0"}, {"id", idOf(request)}, {"result", {{"auth", request.header("authorization").value_or("")}}}};
  return Reply{200, answer.dump()};
}

Json parse(const std::optional<std::string>& line) {
  // No line becomes null, and indexing null gives null: parse(line)["id"] then fails as a plain
  // mismatch.
  if (!line) return Json();
  return Json::parse(*line, nullptr, false);
}

std::string errorText(const std::optional<std::string>& line) {
  Json answer = parse(line);
  // Returned instead of thrown, so that the caller's comparison fails and shows the line that
  // came.
  if (!answer.is_object() || !answer.contains("error")) return "(no error answer: " + line.value_or("none") + ")";
  EXPECT_EQ(answer["error"]["code"], -32000);
  EXPECT_EQ(answer["jsonrpc"], "2.0");
  return answer["error"]["message"].get<std::string>();
}

}  // namespace kestovar::bridge::testing
