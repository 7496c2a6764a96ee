#pragma once
// The desktop assistant's configuration file "claude_desktop_config.json": the MCP servers it may
// start, as members of the object "mcpServers". This application owns one member, "pelwyn" (and
// removes its old name "kestovar"); it starts the bridge program with the client's token, the API
// port and the app's name in its environment.
//
// The file is edited as text: the one member is replaced or added and every other byte of the
// file stays as the user (or the assistant) wrote it: member order, indentation, numbers, line
// ends. A file that is not JSON, or whose top level is not an object, is never changed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/assistant/config_file_update.hpp"

namespace quenvale {

/// The outcome of checking this application's entry in an outside assistant's configuration.
enum class ConfigRefreshResult {
  unchanged,    // the entry is there with the current bridge path (and the given token)
  updated,      // the entry was rewritten
  missing,      // the configuration holds no usable entry for this application
  unavailable,  // the configuration cannot be reached or written, or cannot be repaired
};

struct ClaudeDesktopConfig {
  using FileError = MCPConfigTOML::FileError;
  static constexpr std::string_view fileName = "claude_desktop_config.json";
  static constexpr std::string_view serverName = "pelwyn";
  static constexpr std::string_view oldServerName = "kestovar";

  /// {"command": bridge path, "env": {"KESTOVAR_APP": "Claude", "KESTOVAR_PORT": port as text,
  /// "KESTOVAR_TOKEN": token}}.
  static nlohmann::json entry(const std::string& bridgePath, const std::string& token, int port);

  /// The JSON text of `value`: members in sorted order, two blanks an indentation level, slashes
  /// not escaped, UTF-8 as it is. Throws nlohmann::json::exception for text that is not UTF-8.
  static std::string jsonText(const nlohmann::json& value);

  /// The text of a document with only "mcpServers" → "pelwyn" → the entry; empty when it cannot
  /// be written.
  static std::string snippet(const std::string& bridgePath, const std::string& token, int port);

  /// `text` with "mcpServers" → "pelwyn" set to `entry` and "mcpServers" → "kestovar" gone, every
  /// other byte kept. Empty text (or only blanks) counts as an empty object. Throws FileError
  /// (notJSON, cannotMerge) and never gives back text that does not read as the same document
  /// with the entry changed.
  static std::string merged(std::string_view text, const nlohmann::json& entry);

  /// Merges the entry into the file in `folder` (see ConfigFileUpdate). Throws FileError.
  static void addServer(const std::filesystem::path& folder, const nlohmann::json& entry,
                        const std::optional<std::filesystem::path>& backupFolder);

  /// The entry in the folder's file; none when the file is missing, unreadable or not JSON, or the
  /// top level, "mcpServers" or "pelwyn" is not an object.
  static std::optional<nlohmann::json> savedEntry(const std::filesystem::path& folder);
  /// The entry's "env" → "KESTOVAR_TOKEN" when both have the right types.
  static std::optional<std::string> token(const std::filesystem::path& folder);

  /// Checks the entry and repairs it where it can: a wrong bridge path or token is rewritten
  /// (with a token given, the whole entry; without one, only the command).
  static ConfigRefreshResult refresh(const std::filesystem::path& folder, const std::string& bridgePath,
                                     const std::optional<std::string>& token, int port,
                                     const std::optional<std::filesystem::path>& backupFolder);
};

}  // namespace quenvale
