/*
 * Builds this application's server entry for the coding assistant's TOML file, and keeps a
 * separate JSON file of tokens by app name. The TOML half leaves all text editing to MCPConfigTOML
 * and passes the same entry from connect and from refresh, which differ in whether the old name is
 * removed. Both halves read through ConfigFileUpdate, and the tokens are also written through it.
 * Failed reads become an empty result or a status, while connect and store throw FileError.
 */
#include "core/assistant/codex_config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/assistant/config_file_update.hpp"

namespace quenvale {

namespace fs = std::filesystem;

MCPConfigTOML::Server CodexConfig::server(const std::string& bridgePath, const std::string& token, int port,
                                          bool connecting) {
  MCPConfigTOML::Server server;
  server.name = "pelwyn";
  server.command = bridgePath;
  server.env = {{"KESTOVAR_APP", "ChatGPT"}, {"KESTOVAR_PORT", std::to_string(port)}, {"KESTOVAR_TOKEN", token}};
  if (connecting) server.replacing = {"kestovar"};
  return server;
}

fs::path CodexConfig::targetFolder(const fs::path& chosen) {
  fs::path folder = chosen;
  // A path ending in a slash has an empty filename: "/home/a/.codex/" becomes "/home/a/.codex"
  // here. Without this step the result would be "/home/a/.codex/.codex".
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.filename() == folderName ? folder : folder / folderName;
}

fs::path CodexConfig::connect(const fs::path& chosen, const std::string& bridgePath, const std::string& token, int port,
                              const std::optional<fs::path>& backupFolder) {
  const fs::path target = targetFolder(chosen);
  std::error_code error;
  fs::create_directories(target, error);
  if (error) throw FileError(FileError::Kind::unwritable, error);
  MCPConfigTOML::mergeIntoFile(target / fileName, server(bridgePath, token, port, true), backupFolder);
  return target;
}

std::optional<std::string> CodexConfig::savedToken(const fs::path& folder) {
  try {
    auto text = ConfigFileUpdate::read(folder / fileName);
    if (!text) return std::nullopt;
    return MCPConfigTOML::envValue(*text, "pelwyn", "KESTOVAR_TOKEN");
  } catch (const FileError&) {
    return std::nullopt;
  }
}

ConfigRefreshResult CodexConfig::refresh(const fs::path& folder, const std::string& bridgePath,
                                         const std::optional<std::string>& token, int port,
                                         const std::optional<fs::path>& backupFolder) {
  std::optional<std::string> text;
  try {
    text = ConfigFileUpdate::read(folder / fileName);
  } catch (const FileError&) {
    return ConfigRefreshResult::unavailable;
  }
  if (!text) return ConfigRefreshResult::unavailable;
  if (!MCPConfigTOML::hasServer(*text, "pelwyn")) return ConfigRefreshResult::missing;
  const bool current = MCPConfigTOML::serverCommand(*text, "pelwyn") == bridgePath;
  // Without a token the whole entry cannot be rebuilt, so a wrong command is only reported and the
  // file stays untouched.
  if (!token) return current ? ConfigRefreshResult::unchanged : ConfigRefreshResult::unavailable;
  if (current && MCPConfigTOML::envValue(*text, "pelwyn", "KESTOVAR_TOKEN") == token)
    return ConfigRefreshResult::unchanged;
  try {
    MCPConfigTOML::mergeIntoFile(folder / fileName, server(bridgePath, *token, port, false), backupFolder);
  } catch (const FileError&) {
    return ConfigRefreshResult::unavailable;
  }
  return ConfigRefreshResult::updated;
}

// MARK: The bridge's tokens file

namespace {

// Closing the descriptor also releases its flock, so the lock lasts to the end of the owner's
// scope, even when an exception leaves it.
struct LockDescriptor {
  int fd = -1;
  ~LockDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A relative or empty HOME is passed over for the password database. The found pw_dir points into
// the local buffer, so it is copied into a string before returning.
std::optional<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16 * 1024, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

// All or nothing: {"a":"x","b":1} gives an empty object, as do absent text and invalid JSON, which
// parse reports as a discarded value instead of throwing. Callers may therefore take every member
// to be a string.
nlohmann::json tokensOf(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json::object();
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return nlohmann::json::object();
  for (const auto& [name, token] : value.items())
    if (!token.is_string()) return nlohmann::json::object();
  return value;
}

nlohmann::json tokensIn(const fs::path& file) {
  try {
    return tokensOf(ConfigFileUpdate::read(file));
  } catch (const MCPConfigTOML::FileError&) {
    return nlohmann::json::object();
  }
}

}  // namespace

std::optional<fs::path> BridgeTokens::defaultFile() {
  fs::path dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    dataHome = xdg;
  } else if (auto home = homeFolder()) {
    dataHome = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return dataHome / "Pelwyn" / "tokens.json";
}

void BridgeTokens::store(const fs::path& file, const std::string& name, const std::optional<std::string>& token) {
  using FileError = MCPConfigTOML::FileError;
  const fs::path folder = file.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw FileError(FileError::Kind::unwritable, error);
  // The folder holds only the bridge's tokens: nobody else may list or reach them.
  ::chmod(folder.c_str(), 0700);
  // The lock sits on a file of its own because the tokens file is replaced by rename, and a lock
  // on it would stay with the old inode. If the lock file cannot be opened, the write goes on
  // without this lock.
  LockDescriptor lock{::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (lock.fd >= 0) {
    while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // The edit may run again when the file changes meanwhile, so it starts each time from the text
  // it is given.
  ConfigFileUpdate::apply(
      file,
      [&](const std::optional<std::string>& current) {
        nlohmann::json tokens = tokensOf(current);
        if (token)
          tokens[name] = *token;
        else
          tokens.erase(name);
        // The strict handler throws on a name or token that is not UTF-8. Turned into a FileError
        // before anything is written, this leaves the old file in place.
        try {
          return tokens.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception&) {
          throw FileError(FileError::Kind::cannotMerge);
        }
      },
      std::nullopt);
}

std::optional<std::string> BridgeTokens::saved(const fs::path& file, const std::string& name) {
  nlohmann::json tokens = tokensIn(file);
  auto found = tokens.find(name);
  if (found == tokens.end()) return std::nullopt;
  // This get cannot meet a wrong type, since tokensOf lets only string members through.
  return found->get<std::string>();
}

}  // namespace quenvale
