#include "core/assistant/config_file_update.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/support/crypto.hpp"

namespace quenvale {

namespace {

namespace fs = std::filesystem;
using FileError = MCPConfigTOML::FileError;

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

/// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Existing {
  std::optional<std::string> text;  // nothing when there is no file yet
  mode_t mode = 0600;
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
  Existing existing{std::string(), static_cast<mode_t>(info.st_mode & 07777)};
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(d.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(FileError::Kind::unreadable, lastError());
    if (n == 0) break;
    existing.text->append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (existing.text->size() > MCPConfigTOML::fileLimit) throw FileError(FileError::Kind::tooLarge);
  }
  return existing;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(FileError::Kind::unwritable, lastError());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string temporarySuffix() {
  auto bytes = secureRandomBytes(8);
  return hexString(bytes.data(), bytes.size());
}

/// Writes `bytes` to a new file of mode `mode` beside `file`; its path. A failure leaves nothing.
fs::path writeBeside(const fs::path& file, std::string_view bytes, mode_t mode) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const fs::path temporary = folder / ("." + file.filename().string() + ".pelwyn-" + temporarySuffix());
  Descriptor d{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (d.fd < 0) throw FileError(FileError::Kind::unwritable, lastError());
  try {
    writeAll(d.fd, bytes);
    // Set the mode on the open file, after the umask had its say at creation.
    if (::fchmod(d.fd, mode) != 0 || ::fsync(d.fd) != 0) throw FileError(FileError::Kind::unwritable, lastError());
    const int fd = std::exchange(d.fd, -1);
    if (::close(fd) != 0) throw FileError(FileError::Kind::unwritable, lastError());
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

void syncFolder(const fs::path& folder) {
  Descriptor folderFd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folderFd.fd >= 0) ::fsync(folderFd.fd);
}

/// The one-time copy: made only when there is none yet, never replaced, for this user alone.
void keepBackup(const fs::path& backupFolder, const fs::path& file, const std::string& text) {
  const fs::path copy = ConfigFileUpdate::backupPath(backupFolder, file);
  std::error_code error;
  if (fs::exists(copy, error)) return;
  fs::create_directories(backupFolder, error);
  if (error) throw FileError(FileError::Kind::unwritable, error);
  ::chmod(backupFolder.c_str(), 0700);
  const fs::path temporary = writeBeside(copy, text, 0600);
  // link() fails when a copy appeared meanwhile: the first one stays.
  if (::link(temporary.c_str(), copy.c_str()) != 0 && errno != EEXIST) {
    const auto code = lastError();
    ::unlink(temporary.c_str());
    throw FileError(FileError::Kind::unwritable, code);
  }
  ::unlink(temporary.c_str());
}

}  // namespace

fs::path ConfigFileUpdate::backupPath(const fs::path& backupFolder, const fs::path& file) {
  std::error_code error;
  fs::path absolute = fs::absolute(file, error);
  if (error) absolute = file;
  return backupFolder /
         (file.filename().string() + "." + sha256Hex(absolute.lexically_normal().string()).substr(0, 16));
}

std::optional<std::string> ConfigFileUpdate::read(const fs::path& file) { return readExisting(file).text; }

bool ConfigFileUpdate::apply(const fs::path& file, const Edit& edit, const std::optional<fs::path>& backupFolder) {
  // Follow a symbolic link (a configuration kept in a dotfiles folder, say) to the file it names,
  // so the link itself stays in place.
  fs::path target = file;
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(file, error))) {
    target = fs::weakly_canonical(file, error);
    if (error) throw FileError(FileError::Kind::unreadable, error);
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();

  Existing existing = readExisting(target);
  std::string text = edit(existing.text);
  if (existing.text && text == *existing.text) return false;

  if (!existing.text) {
    fs::create_directories(folder, error);
    if (error) throw FileError(FileError::Kind::unwritable, error);
  }
  // Our own writers wait for each other; the outside program does not take this lock, which is
  // why the file is read again below before it is replaced.
  Descriptor lock{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (lock.fd >= 0) {
    while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  for (int attempt = 0;; ++attempt) {
    Existing now = readExisting(target);
    if (now.text != existing.text || now.mode != existing.mode) {
      // Changed since it was read: edit what is there now.
      if (attempt >= 3)
        throw FileError(FileError::Kind::unwritable, std::make_error_code(std::errc::device_or_resource_busy));
      existing = std::move(now);
      text = edit(existing.text);
      if (existing.text && text == *existing.text) return false;
      continue;
    }
    if (existing.text && backupFolder) keepBackup(*backupFolder, target, *existing.text);
    // The file holds a token: never more than the owner may read it, and never less strict than it was.
    const mode_t mode = existing.text ? (existing.mode & 0600) : 0600;
    const fs::path temporary = writeBeside(target, text, mode);
    // The last look: an outside write between the read above and here is not overwritten.
    Existing last = readExisting(target);
    if (last.text != existing.text) {
      ::unlink(temporary.c_str());
      if (attempt >= 3)
        throw FileError(FileError::Kind::unwritable, std::make_error_code(std::errc::device_or_resource_busy));
      existing = std::move(last);
      text = edit(existing.text);
      if (existing.text && text == *existing.text) return false;
      continue;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const auto code = lastError();
      ::unlink(temporary.c_str());
      throw FileError(FileError::Kind::unwritable, code);
    }
    syncFolder(folder);
    return true;
  }
}

}  // namespace quenvale
