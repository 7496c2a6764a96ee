// kestovar-mcp with its waits shortened for the tests: the environment variable
// KESTOVAR_MCP_TEST_TIMING="RETRY,MCP,PAIR" gives the retry delay and the time-outs of the /mcp and
// /pair requests in milliseconds, and KESTOVAR_MCP_TEST_RUNTIME_FOLDERS the folder that holds the
// users' runtime folders (instead of /run/user). The shipped program has no such settings.
#include <cstdlib>
#include <sstream>

#include "bridge/src/app_launcher.hpp"
#include "bridge/src/bridge.hpp"

int main(int argc, char** argv) {
  using namespace kestovar::bridge;
  Timing timing;
  if (const char* text = std::getenv("KESTOVAR_MCP_TEST_TIMING")) {
    std::istringstream in(text);
    long retry = 0, mcp = 0, pair = 0;
    char comma = 0;
    if (in >> retry >> comma >> mcp >> comma >> pair) {
      timing =
          Timing{std::chrono::milliseconds(retry), std::chrono::milliseconds(mcp), std::chrono::milliseconds(pair)};
    }
  }
  std::string runtimeFolders = userRuntimeFolders;
  if (const char* folders = std::getenv("KESTOVAR_MCP_TEST_RUNTIME_FOLDERS")) runtimeFolders = folders;
  std::vector<std::string> args(argv + 1, argv + argc);
  return runBridge(args, processEnvironment(), timing, runtimeFolders);
}
