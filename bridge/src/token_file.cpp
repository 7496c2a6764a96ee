#include "bridge/src/token_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kestovar::bridge {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> homeFolder(const Environment& env) {
  auto home = env.find("HOME");
  if (home != env.end() && !home->second.empty() && home->second.front() == '/') return home->second;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16 * 1024, '\0');
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// Creates `folder` and its missing parents with mode 0700: a new data folder is the user's own
// (XDG Base Directory Specification).
bool makeFolders(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

bool writeAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<fs::path> tokenFilePath(const Environment& env) {
  fs::path dataHome;
  auto xdg = env.find("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and ignored (XDG Base Directory Specification).
  if (xdg != env.end() && !xdg->second.empty() && xdg->second.front() == '/') {
    dataHome = xdg->second;
  } else if (auto home = homeFolder(env)) {
    dataHome = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return dataHome / "Pelwyn" / "tokens.json";
}

SavedTokens parseSavedTokens(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return {};
  SavedTokens tokens;
  for (const auto& [name, token] : value.items()) {
    if (!token.is_string()) return {};
    tokens[name] = token.get<std::string>();
  }
  return tokens;
}

SavedTokens loadSavedTokens(const std::optional<fs::path>& file) {
  if (!file) return {};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return {};
  std::string text(maxTokenFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > maxTokenFileBytes) return {};
  return parseSavedTokens(text);
}

void storeToken(const std::optional<fs::path>& file, const std::optional<std::string>& token, const std::string& name) {
  if (!file) return;
  fs::path folder = file->parent_path();
  if (makeFolders(folder)) {
    // The folder holds only this program's tokens: nobody else may list or reach them.
    chmod(folder.c_str(), 0700);
  }
  // Another bridge may pair at the same moment: without the lock each would write back the file
  // it read, without the other's token. The lock goes with the descriptor.
  Descriptor lock(open((file->string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd >= 0) {
    while (flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  SavedTokens tokens = loadSavedTokens(file);
  if (token) {
    tokens[name] = *token;
  } else {
    tokens.erase(name);
  }
  std::string bytes;
  try {
    bytes = nlohmann::json(tokens).dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  // Written to a new file beside the old one, then renamed over it: a reader sees either the old
  // or the new file whole. mkstemp creates the file with mode 0600 from the start, so the token is
  // never readable by others, not even for a moment.
  std::string temporary = (folder / "tokens.json.XXXXXX").string();
  int fd = mkstemp(temporary.data());
  if (fd < 0) return;
  bool written = writeAll(fd, bytes) && fsync(fd) == 0;
  fchmod(fd, 0600);
  close(fd);
  if (!written || rename(temporary.c_str(), file->c_str()) != 0) {
    unlink(temporary.c_str());
    return;
  }
  chmod(file->c_str(), 0600);
}

}  // namespace kestovar::bridge
