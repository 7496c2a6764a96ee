#pragma once
// The bridge program: reads JSON-RPC messages as lines on standard input, forwards each to the
// application's MCP endpoint on 127.0.0.1 and writes each answer as a line on standard output.

#include <chrono>
#include <string>
#include <vector>

#include "bridge/src/settings.hpp"

namespace kestovar::bridge {

struct Timing {
  std::chrono::milliseconds retryDelay{500};
  std::chrono::milliseconds mcpTimeout{60'000};
  std::chrono::milliseconds pairTimeout{600'000};
};

// Runs the bridge until the end of standard input and the answers to every message read; returns
// the exit status, always 0. `runtimeFolders` holds the users' runtime folders (where the session
// bus is looked for when the environment names none).
int runBridge(const std::vector<std::string>& args, const Environment& env, const Timing& timing,
              const std::string& runtimeFolders);

// The texts of the error answers.
std::string notReachableText(const std::string& description);
// A request that may have reached the application lost its answer: it is not sent again.
std::string unknownOutcomeText(const std::string& description);
inline constexpr const char* emptyAnswerText = "Pelwyn's answer was empty, so whether it did this is unknown.";
inline constexpr const char* rejectedTokenText =
    "Pelwyn rejected the token: the client may have been removed. Remove the token from this AI app's "
    "configuration: Pelwyn then asks you to allow the app again.";

}  // namespace kestovar::bridge
