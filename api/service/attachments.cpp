// Attachments for tools and routes: the file, its text or picture, and a copy in Downloads.

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include "api/service/attachment_text.hpp"
#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {

bool isPictureType(const std::string& lowerType) {
  return lowerType == "image/png" || lowerType == "image/jpeg" || lowerType == "image/gif" || lowerType == "image/webp";
}

/// Closes a file descriptor when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now, giving the error of close() (a delayed write error shows there).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string systemMessage(int error) { return std::system_category().message(error); }

ServiceError saveError(int error) {
  return ServiceError::invalid("Pelwyn couldn't save to Downloads (" + systemMessage(error) + ").");
}

/// Cuts UTF-8 text to at most `bytes` bytes at a code point boundary.
std::string cutBytes(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

/// The cleaned name as a stem and an extension ("" for none, or when it is too long to be
/// one): a taken name's counter goes between them.
std::pair<std::string, std::string> nameParts(const std::string& name) {
  std::string stem = name, extension;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  if (extension.size() > 40) {
    stem = name;
    extension.clear();
  }
  return {stem, extension};
}

/// The name tried for `counter`: the cleaned name itself first, unchanged, so the file gets the
/// name that was cleaned; then "stem N.extension" with the stem cut so that it fits one path
/// component (NAME_MAX bytes).
std::string numberedName(const std::string& stem, const std::string& extension, int counter) {
  const std::string suffix = extension.empty() ? std::string() : "." + extension;
  if (counter == 1) return stem + suffix;
  const std::string number = " " + std::to_string(counter);
  std::string cut = cutBytes(stem, NAME_MAX - number.size() - suffix.size());
  if (cut.empty()) cut = "attachment";
  return cut + number + suffix;
}

std::string randomHex() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> distribution;
  const auto value = distribution(device);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

/// Copies all of `source` into `target`; false with errno set when a read or write fails.
bool copyAll(int source, int target) {
  std::array<char, 65536> buffer;
  while (true) {
    const auto got = ::read(source, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const auto put = ::write(target, buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      written += static_cast<std::size_t>(put);
    }
  }
}

/// Gives `temporary` the name `name` in the folder unless an entry of that name exists
/// (a link counts as an entry and is never followed). False with errno EEXIST when taken.
bool placeWithoutReplacing(int folder, const std::string& temporary, const std::string& name) {
  if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails on any existing entry too.
  if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return false;
  ::unlinkat(folder, temporary.c_str(), 0);
  return true;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::array<char, 4096> buffer;
  passwd entry{}, *found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

}  // namespace

asio::awaitable<std::pair<AttachmentInfo, std::filesystem::path>> MailService::attachmentFile(std::int64_t id) const {
  const auto record = db_->attachment(id);
  if (!record) throw ServiceError::notFound("attachment " + std::to_string(id));
  auto file = co_await engine_->downloadAttachment(id);
  co_return std::pair{AttachmentInfo{id, record->filename, record->mimeType, record->size}, std::move(file)};
}

asio::awaitable<MailService::AttachmentContent> MailService::attachment(std::int64_t id, std::int64_t maxChars,
                                                                        bool save) const {
  auto [info, file] = co_await attachmentFile(id);
  AttachmentContent content;
  content.info = info;
  if (save)
    content.savedTo =
        saveToFolder(file, info.filename, downloadsFolder_ ? *downloadsFolder_ : userDownloadsFolder()).string();

  const auto type = attachment_text::asciiLowered(info.mimeType);
  if (isPictureType(type)) {
    // The size is checked before anything is read, so a huge picture costs no memory.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category(), file.string());
    FileDescriptor picture(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::system_category(), file.string());
    std::string bytes;
    if (status.st_size <= maxPictureBytes) {
      std::array<char, 65536> buffer;
      while (bytes.size() <= static_cast<std::size_t>(maxPictureBytes)) {
        const auto got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
          if (errno == EINTR) continue;
          throw std::system_error(errno, std::system_category(), file.string());
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
    if (status.st_size > maxPictureBytes || bytes.size() > static_cast<std::size_t>(maxPictureBytes))
      content.note = "The picture is over 5 MB, too large to show; save it to Downloads to open it.";
    else
      content.image = AttachmentContent::Image{std::move(bytes), type};
    co_return content;
  }

  const auto kind = attachment_text::kind(info.mimeType, info.filename);
  auto found = attachment_text::extract(file, kind);
  if (found.text) {
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxChars, 1000));
    const auto count = quenvale::unicode::characterCount(*found.text);
    content.textTruncated = found.cut || count > limit;
    content.text = count > limit ? quenvale::unicode::prefixCharacters(*found.text, limit) : std::move(*found.text);
  } else if (found.refusal) {
    content.note = *found.refusal + "; save it to Downloads to open it.";
  } else if (kind == attachment_text::Kind::pdf) {
    content.note = "This PDF has no text layer (a scan); save it to Downloads to open it.";
  } else {
    content.note = "Pelwyn can't read the text of this kind of file; save it to Downloads to open it.";
  }
  co_return content;
}

std::filesystem::path MailService::saveToFolder(const std::filesystem::path& file, std::string_view filename,
                                                const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) throw saveError(errno);
  FileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) throw saveError(errno);

  // The copy is written under a hidden name of its own and only then given its name, so the
  // folder never shows a half-written file.
  std::string temporary;
  int target = -1;
  for (int attempt = 0; attempt < 8 && target < 0; ++attempt) {
    temporary = ".pelwyn-" + randomHex() + ".part";
    target = ::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (target < 0 && errno != EEXIST) throw saveError(errno);
  }
  if (target < 0) throw saveError(EEXIST);
  FileDescriptor copy(target);
  const auto fail = [&](int error) {
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    return saveError(error);
  };
  if (!copyAll(source.get(), copy.get()) || ::fsync(copy.get()) != 0) throw fail(errno);
  if (copy.close() != 0) throw fail(errno);

  const auto [stem, extension] = nameParts(safeFileName(filename));
  constexpr int maxCounter = 99999;
  for (int counter = 1; counter <= maxCounter; ++counter) {
    const auto name = numberedName(stem, extension, counter);
    if (placeWithoutReplacing(directory.get(), temporary, name)) return folder / name;
    if (errno != EEXIST) throw fail(errno);
  }
  throw fail(EEXIST);
}

std::filesystem::path MailService::downloadsFolder(const std::optional<std::string>& userDirsText,
                                                   const std::filesystem::path& home) {
  std::optional<std::filesystem::path> chosen;
  std::string_view text = userDirsText ? std::string_view(*userDirsText) : std::string_view();
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const auto skipBlanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    skipBlanks();
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    // The quoted value, with backslash escapes as the shell reads them.
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      const auto rest = std::string_view(value).substr(5);
      auto path = home;
      if (rest.size() > 1) path /= rest.substr(1);
      chosen = path;
    } else if (value.starts_with('/')) {
      chosen = std::filesystem::path(value);
    }
  }
  return chosen.value_or(home / "Downloads");
}

std::filesystem::path MailService::userDownloadsFolder() {
  const auto home = homeFolder();
  std::filesystem::path config = home / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
  return downloadsFolder(readSmallFile(config / "user-dirs.dirs", 64 * 1024), home);
}

}  // namespace mailapi
