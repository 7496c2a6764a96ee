// The desktop assistant's configuration merge on any text: it either refuses (FileError) or gives
// text that reads as the same document with "mcpServers" → "pelwyn" set to the entry and the old
// name gone; merging that text again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/assistant/claude_desktop_config.hpp"

using quenvale::ClaudeDesktopConfig;

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const nlohmann::json entry = ClaudeDesktopConfig::entry("/opt/pelwyn/bin/kestovar-mcp", "t0k\"en\\", 52741);
  std::string merged;
  try {
    merged = ClaudeDesktopConfig::merged(text, entry);
  } catch (const ClaudeDesktopConfig::FileError&) {
    return 0;
  }
  nlohmann::json before, after;
  const std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  const bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
  try {
    before = blank ? nlohmann::json::object() : nlohmann::json::parse(text);
    after = nlohmann::json::parse(merged);
  } catch (const nlohmann::json::exception&) {
    fault();
  }
  if (!before.is_object() || !after.is_object()) fault();
  nlohmann::json expected = before;
  if (!expected.contains("mcpServers") || !expected["mcpServers"].is_object())
    expected["mcpServers"] = nlohmann::json::object();
  expected["mcpServers"].erase("kestovar");
  expected["mcpServers"]["pelwyn"] = entry;
  if (after != expected) fault();
  std::string again;
  try {
    again = ClaudeDesktopConfig::merged(merged, entry);
  } catch (const ClaudeDesktopConfig::FileError&) {
    fault();
  }
  if (again != merged) fault();
  return 0;
}
