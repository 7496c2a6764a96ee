// Reading the MCP table back and saving a configuration file safely. toml++ is the judge of what
// is TOML: a file is only replaced by text it reads, holding the table as it was meant.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "core/assistant/mcp_config_toml.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

namespace fs = std::filesystem;
using FileError = MCPConfigTOML::FileError;

std::string temporarySuffix() {
  auto bytes = secureRandomBytes(8);
  return hexString(bytes.data(), bytes.size());
}

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

/// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Existing {
  std::string text;
  std::optional<mode_t> mode;  // nothing when there is no file yet
};

Existing readExisting(const fs::path& file) {
  Descriptor d{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (d.fd < 0) {
    if (errno == ENOENT) return {};
    throw FileError(FileError::Kind::unreadable, lastError());
  }
  struct stat info {};
  if (::fstat(d.fd, &info) != 0) throw FileError(FileError::Kind::unreadable, lastError());
  if (!S_ISREG(info.st_mode))
    throw FileError(FileError::Kind::unreadable, std::make_error_code(std::errc::invalid_argument));
  if (static_cast<std::size_t>(info.st_size) > MCPConfigTOML::fileLimit) throw FileError(FileError::Kind::tooLarge);
  Existing existing{{}, info.st_mode & 07777};
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(d.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(FileError::Kind::unreadable, lastError());
    if (n == 0) break;
    existing.text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (existing.text.size() > MCPConfigTOML::fileLimit) throw FileError(FileError::Kind::tooLarge);
  }
  return existing;
}

std::optional<toml::table> parsed(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

/// Whether the table of `server` in `document` holds what was written.
bool holds(const toml::table& document, const MCPConfigTOML::Server& server) {
  auto table = document["mcp_servers"][server.name];
  if (table["command"].value<std::string>() != server.command) return false;
  const toml::array* args = table["args"].as_array();
  if (server.args.empty() != (args == nullptr)) return false;
  if (args) {
    if (args->size() != server.args.size()) return false;
    for (std::size_t i = 0; i < server.args.size(); ++i)
      if ((*args)[i].value<std::string>() != server.args[i]) return false;
  }
  const toml::table* env = table["env"].as_table();
  if (server.env.empty() != (env == nullptr)) return false;
  if (env && env->size() != server.env.size()) return false;
  for (const auto& [name, value] : server.env)
    if (table["env"][name].value<std::string>() != value) return false;
  return true;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(FileError::Kind::unwritable, lastError());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Replaces `file` with `bytes` through a temporary file beside it: either the old file or the
/// whole new one is there at every moment, and a failure leaves no temporary file behind.
void replaceFile(const fs::path& file, std::string_view bytes, mode_t mode) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const fs::path temporary = folder / ("." + file.filename().string() + ".pelwyn-" + temporarySuffix());
  Descriptor d{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (d.fd < 0) throw FileError(FileError::Kind::unwritable, lastError());
  try {
    writeAll(d.fd, bytes);
    // Set the mode on the open file, after the umask had its say at creation.
    if (::fchmod(d.fd, mode) != 0 || ::fsync(d.fd) != 0) throw FileError(FileError::Kind::unwritable, lastError());
    if (::close(d.fd) != 0) {
      d.fd = -1;
      throw FileError(FileError::Kind::unwritable, lastError());
    }
    d.fd = -1;
    if (::rename(temporary.c_str(), file.c_str()) != 0) throw FileError(FileError::Kind::unwritable, lastError());
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename itself reaches the disk with the folder.
  Descriptor folderFd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folderFd.fd >= 0) ::fsync(folderFd.fd);
}

}  // namespace

MCPConfigTOML::FileError::FileError(Kind kind, std::error_code code)
    : std::runtime_error(code ? "configuration file: " + code.message() : "configuration file"),
      kind_(kind),
      code_(code) {}

std::string MCPConfigTOML::FileError::userDescription() const {
  switch (kind_) {
    case Kind::unreadable:
      return localized("Pelwyn couldn't read the assistant's configuration file.");
    case Kind::tooLarge:
      return localized("The assistant's configuration file is too large for Pelwyn to change.");
    case Kind::notTOML:
      return localized(
          "The assistant's configuration file isn't valid TOML, so Pelwyn left it unchanged. Correct the file and try "
          "again.");
    case Kind::cannotMerge:
      return localized(
          "Pelwyn couldn't add itself to the assistant's configuration file without breaking it, so it left the file "
          "unchanged. Add the server by hand.");
    case Kind::unwritable:
      return localized("Pelwyn couldn't save the assistant's configuration file. The file is unchanged.");
  }
  return {};
}

std::optional<std::string> MCPConfigTOML::envValue(std::string_view text, std::string_view name, std::string_view key) {
  auto document = parsed(text);
  if (!document) return std::nullopt;
  return (*document)["mcp_servers"][name]["env"][key].value<std::string>();
}

void MCPConfigTOML::mergeIntoFile(const fs::path& file, const Server& server) {
  // Follow a symbolic link (a configuration kept in a dotfiles folder, say) to the file it names,
  // so the link itself stays in place.
  fs::path target = file;
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(file, error))) {
    target = fs::weakly_canonical(file, error);
    if (error) throw FileError(FileError::Kind::unreadable, error);
  }

  Existing existing = readExisting(target);
  // A TOML file is UTF-8 throughout; the reader lets some ill-formed bytes at its very end pass.
  if (!unicode::isValidUtf8(existing.text) || !parsed(existing.text)) throw FileError(FileError::Kind::notTOML);
  const std::string text = merged(existing.text, server);
  auto written = parsed(text);
  if (!written || !holds(*written, server)) throw FileError(FileError::Kind::cannotMerge);

  if (!existing.mode && !target.parent_path().empty()) {
    fs::create_directories(target.parent_path(), error);
    if (error) throw FileError(FileError::Kind::unwritable, error);
  }
  // The file holds a token: never more than the owner may read it, and never less strict than it was.
  const mode_t mode = existing.mode ? (*existing.mode & 0600) : 0600;
  replaceFile(target, text, mode);
}

}  // namespace quenvale
