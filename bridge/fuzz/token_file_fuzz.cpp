// Reads arbitrary bytes as the bridge's tokens file: never fails, and what it reads is written
// back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/src/token_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = kestovar::bridge::parseSavedTokens(text);
  if (tokens.empty()) return 0;
  std::string written;
  try {
    written = nlohmann::json(tokens).dump();
  } catch (const nlohmann::json::exception&) {
    return 0;  // names or tokens that are not UTF-8 are not written back
  }
  if (kestovar::bridge::parseSavedTokens(written) != tokens) std::abort();
  return 0;
}
