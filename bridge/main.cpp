// kestovar-mcp: the MCP server an AI assistant starts on its standard input and output; it
// forwards to the Pelwyn application's local API.
#include "bridge/src/app_launcher.hpp"
#include "bridge/src/bridge.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kestovar::bridge::runBridge(args, kestovar::bridge::processEnvironment(), kestovar::bridge::Timing{},
                                     kestovar::bridge::userRuntimeFolders);
}
