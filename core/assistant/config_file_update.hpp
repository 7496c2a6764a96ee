#pragma once
// Changing an outside program's configuration file safely, for the few lines this application
// owns in it. The program may write the file at any time, so a change:
// - holds an advisory lock (flock) on the file's folder while it reads, edits and replaces, so two
//   of our own writers never undo each other;
// - writes the new text to a temporary file beside the old one (mode 0600 at creation), flushes it
//   and renames it over the old one: a reader sees either the old file or the whole new one;
// - keeps the old file's mode when it is stricter than 0600 (the file holds a token), 0600 else;
// - reads the file again just before the rename, and edits again when it changed meanwhile;
// - keeps, once, a copy of the user's file as it was before this application first changed it.
// The edit itself decides what the new text is and refuses text it cannot change safely.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/assistant/mcp_config_toml.hpp"

namespace quenvale {

struct ConfigFileUpdate {
  using FileError = MCPConfigTOML::FileError;

  /// Given the file's current text (none when there is no file), the new text; throws FileError to
  /// leave the file as it is.
  using Edit = std::function<std::string(const std::optional<std::string>& current)>;

  /// Changes `file` (created, with its folder, when missing; a symbolic link is followed and
  /// stays). `backupFolder`: where the one-time copy goes (none: no copy). Throws FileError.
  /// Returns false when the edit gave the text back unchanged (nothing was written).
  static bool apply(const std::filesystem::path& file, const Edit& edit,
                    const std::optional<std::filesystem::path>& backupFolder);

  /// The file's text (none when there is no file); throws FileError when it cannot be read or is
  /// larger than MCPConfigTOML::fileLimit.
  static std::optional<std::string> read(const std::filesystem::path& file);

  /// Where the one-time copy of `file` goes in `backupFolder`: its name and a digest of its path.
  static std::filesystem::path backupPath(const std::filesystem::path& backupFolder, const std::filesystem::path& file);
};

}  // namespace quenvale
