#pragma once
// The coding assistant's configuration: "config.toml" in its folder ".codex", where the table
// [mcp_servers.pelwyn] makes it start the bridge program with the client's token, the API port
// and the app name in its environment. MCPConfigTOML edits the text; this decides what to write.

#include <filesystem>
#include <optional>
#include <string>

#include "core/assistant/claude_desktop_config.hpp"
#include "core/assistant/mcp_config_toml.hpp"

namespace quenvale {

struct CodexConfig {
  using FileError = MCPConfigTOML::FileError;
  static constexpr std::string_view folderName = ".codex";
  static constexpr std::string_view fileName = "config.toml";

  /// The table: the bridge path, no arguments, the three variables; `connecting` also removes the
  /// table of the old name "kestovar".
  static MCPConfigTOML::Server server(const std::string& bridgePath, const std::string& token, int port,
                                      bool connecting);

  /// The folder the file goes into for a folder the user chose: that folder when it is named
  /// ".codex", else ".codex" inside it.
  static std::filesystem::path targetFolder(const std::filesystem::path& chosen);

  /// Creates the target folder when needed and merges the table into its file; the target
  /// folder. Throws FileError.
  static std::filesystem::path connect(const std::filesystem::path& chosen, const std::string& bridgePath,
                                       const std::string& token, int port,
                                       const std::optional<std::filesystem::path>& backupFolder);

  /// The token in the table's environment (escapes undone); none when the file or table is not there.
  static std::optional<std::string> savedToken(const std::filesystem::path& folder);

  /// Checks the table and repairs it with a given token; without one a wrong command stays
  /// (`unavailable`).
  static ConfigRefreshResult refresh(const std::filesystem::path& folder, const std::string& bridgePath,
                                     const std::optional<std::string>& token, int port,
                                     const std::optional<std::filesystem::path>& backupFolder);
};

/// The bridge program's tokens file: one JSON object from app name to token, mode 0600 in a folder
/// of mode 0700, replaced whole under an advisory lock on "tokens.json.lock" beside it (the
/// bridge's own protocol). The bridge started with "--app NAME" and no token uses the token saved
/// under NAME.
struct BridgeTokens {
  /// $XDG_DATA_HOME/Pelwyn/tokens.json (XDG_DATA_HOME defaulting to ~/.local/share); none when
  /// no home folder is known.
  static std::optional<std::filesystem::path> defaultFile();
  /// Saves `token` under `name`, or removes the name when `token` is none. Throws FileError.
  static void store(const std::filesystem::path& file, const std::string& name,
                    const std::optional<std::string>& token);
  /// The token saved under `name`.
  static std::optional<std::string> saved(const std::filesystem::path& file, const std::string& name);
};

}  // namespace quenvale
