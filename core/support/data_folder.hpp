#pragma once
// Where the application keeps its files: $XDG_DATA_HOME (default ~/.local/share).

#include <filesystem>
#include <string_view>

namespace quenvale {

/// $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share.
std::filesystem::path userDataHome();

/// userDataHome()/name, created when missing with mode 0700 (mail and token hashes live there and
/// must not be readable by other local users); an existing folder is narrowed to 0700.
/// Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path applicationSupportFolder(std::string_view name);

}  // namespace quenvale
