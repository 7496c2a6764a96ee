/*
 * Makes sure a folder belongs to the effective user and is closed to others, then replaces files
 * in it in one step. Creating a folder and writing a file both pass through the same check, so a
 * folder is checked again at each write. The write keeps the descriptor from that check and
 * creates, renames and unlinks relative to it, so these steps stay in the checked folder even if
 * its path changes meanwhile.
 */
#include "core/sample/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace quenvale {

namespace {

// Sole owner of a descriptor, where -1 means none. Moving or releasing leaves -1 behind, so the
// destructor does not close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void failPrivate(const std::string& what, const std::filesystem::path& path, int error) {
  throw PrivateFileError(what + " " + path.string() + ": " + std::strerror(error));
}

/// Opens the folder without following a link and checks that it is ours and private.
FileDescriptor openPrivateFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) failPrivate("Cannot use the folder", folder, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) failPrivate("Cannot use the folder", folder, errno);
  if (info.st_uid != ::geteuid()) failPrivate("The folder belongs to another user:", folder, EPERM);
  // 077 selects the group and other bits: 0755 leaves 055 and is narrowed, while 0700 leaves 0 and
  // skips fchmod.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    failPrivate("Cannot make the folder private", folder, errno);
  return fd;
}

std::string randomSuffix() {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device source;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix.push_back(digits[source() % 36]);
  return suffix;
}

}  // namespace

std::filesystem::path PrivateFiles::temporaryFolder() {
  // An empty or relative value fails the test for a leading slash and falls through to the next
  // choice.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return folderIn(runtime, "Pelwyn");
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp && *tmp == '/' ? tmp : "/tmp";
  return folderIn(base, "pelwyn-" + std::to_string(::geteuid()));
}

std::filesystem::path PrivateFiles::folderIn(const std::filesystem::path& base, std::string_view name) {
  const std::filesystem::path folder = base / std::filesystem::path(name);
  // EEXIST is no failure yet: the check below decides whether the existing entry can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) failPrivate("Cannot create the folder", folder, errno);
  // Called for its check alone; the returned descriptor closes at once.
  openPrivateFolder(folder);
  return folder;
}

std::filesystem::path PrivateFiles::write(const std::filesystem::path& folder, std::string_view name,
                                          std::string_view bytes) {
  const std::filesystem::path target = folder / std::filesystem::path(name);
  // The name must be a single path component, because the temporary name and the rename are built
  // from it.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    failPrivate("Not a file name:", target, EINVAL);
  const FileDescriptor directory = openPrivateFolder(folder);
  const std::string temporary = "." + std::string(name) + "." + randomSuffix();
  FileDescriptor file(
      ::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) failPrivate("Cannot create", target, errno);
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    // A signal before any byte was written only means trying again. After a short write, say 10 of
    // 25 bytes, the next call starts at offset 10.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero result makes no progress, so it counts as EIO instead of looping forever.
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that the fixed name does not come to stand for contents that
  // have not reached the disk.
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  // Released first, so the destructor does not close it again. The close runs even after an
  // earlier error, and that earlier error is the one reported.
  if (::close(file.release()) != 0 && error == 0) error = errno;
  // rename replaces a link at the fixed name itself, never the file it points to.
  if (error == 0 && ::renameat(directory.get(), temporary.c_str(), directory.get(), std::string(name).c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    failPrivate("Cannot write", target, error);
  }
  return target;
}

}  // namespace quenvale
