#pragma once
// The tokens file: one JSON object from pairing name to token, in
// $XDG_DATA_HOME/Pelwyn/tokens.json (XDG_DATA_HOME defaulting to ~/.local/share).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/src/settings.hpp"

namespace kestovar::bridge {

using SavedTokens = std::map<std::string, std::string>;

// The file's location, or none when neither an absolute XDG_DATA_HOME nor a home folder is known.
std::optional<std::filesystem::path> tokenFilePath(const Environment& env);

// The tokens a file's text holds; empty when it is not JSON, not an object, or holds any value
// that is not a string.
SavedTokens parseSavedTokens(std::string_view text);

// The saved tokens; empty when the file is missing, unreadable or not a tokens file (see
// parseSavedTokens). At most `maxTokenFileBytes` of it are read.
SavedTokens loadSavedTokens(const std::optional<std::filesystem::path>& file);

// A tokens file larger than this is no tokens file of ours (a token is a few dozen bytes).
inline constexpr std::size_t maxTokenFileBytes = 1024 * 1024;

// Saves `token` under `name`, or removes the name's member when `token` is none. The file is
// replaced atomically with a new one of mode 0600 in a folder of mode 0700. The read, change and
// rewrite hold an advisory lock (flock) on "tokens.json.lock" beside it, so that bridges pairing
// at the same time keep each other's tokens. Failures are ignored: the token then lives only as
// long as the process.
void storeToken(const std::optional<std::filesystem::path>& file, const std::optional<std::string>& token,
                const std::string& name);

}  // namespace kestovar::bridge
