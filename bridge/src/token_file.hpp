#pragma once
// The tokens file: one JSON object from pairing name to token, in
// $XDG_DATA_HOME/Pelwyn/tokens.json (XDG_DATA_HOME defaulting to ~/.local/share).

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bridge/src/settings.hpp"

namespace kestovar::bridge {

using SavedTokens = std::map<std::string, std::string>;

// The file's location, or none when neither an absolute XDG_DATA_HOME nor a home folder is known.
std::optional<std::filesystem::path> tokenFilePath(const Environment& env);

// The saved tokens; empty when the file is missing, unreadable, not JSON, not an object, or holds
// any value that is not a string.
SavedTokens loadSavedTokens(const std::optional<std::filesystem::path>& file);

// Saves `token` under `name`, or removes the name's member when `token` is none. The file is
// replaced atomically with a new one of mode 0600 in a folder of mode 0700. Failures are ignored:
// the token then lives only as long as the process.
void storeToken(const std::optional<std::filesystem::path>& file, const std::optional<std::string>& token,
                const std::string& name);

}  // namespace kestovar::bridge
