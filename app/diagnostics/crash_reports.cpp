/*
 * Manages the folder of report files, from checking its ownership to posting its contents. No
 * listing is cached: each call goes back to the disk, with its limits taken from the settings or
 * the class constants. The paths from pending() feed upload(), and what that returns feeds
 * remove(), so a throw in between leaves the files for a later try.
 */
#include "app/diagnostics/crash_reports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/support/data_folder.hpp"

namespace kestovar {

namespace fs = std::filesystem;

namespace {

/// The file's bytes when it is a regular file no larger than `limit`.
std::optional<std::string> readReport(const fs::path& path, std::size_t limit) {
  // O_NOFOLLOW makes a symbolic link fail here; type and size are then checked on the open
  // descriptor, so they describe the very file being read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= limit) {
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t read = 0;
    // read() may return fewer bytes than asked, hence the loop; a file that ends early gives
    // nullopt, not a truncated report.
    while (read < text.size()) {
      const ssize_t n = ::read(fd, text.data() + read, text.size() - read);
      if (n <= 0) break;
      read += static_cast<std::size_t>(n);
    }
    if (read == text.size()) bytes = std::move(text);
  }
  ::close(fd);
  return bytes;
}

// Serialises the bytes as a JSON string, which in the library's default strict mode throws on
// invalid UTF-8. The text is not parsed, so malformed JSON passes.
bool isUTF8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

CrashReports::CrashReports(CrashReportSettings settings) : settings_(std::move(settings)) {}

fs::path CrashReports::defaultFolder() { return quenvale::applicationSupportFolder("Kestovar") / "CrashReports"; }

const fs::path& CrashReports::folderAt(const fs::path& folder) {
  // mkdir makes only the last path component, and EEXIST lets through whatever has the name; the
  // open below rejects it unless it is a real directory.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw CrashReportError(CrashReportError::Kind::folder, "The crash report folder cannot be created.");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw CrashReportError(CrashReportError::Kind::folder, "The crash report folder cannot be opened.");
  struct stat info {};
  const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
  // Mode 0755 has group and other bits (0755 & 077 = 055) and is narrowed; 0700 gives 0 and is
  // left alone.
  const bool narrowed = ours && ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  if (!narrowed)
    throw CrashReportError(CrashReportError::Kind::folder, "The crash report folder belongs to another user.");
  return folder;
}

std::string CrashReports::versionLine(const std::optional<std::string>& version,
                                      const std::optional<std::string>& build) {
  std::string system = "?";
  utsname names{};
  if (::uname(&names) == 0) system = std::string(names.sysname) + " " + names.release;
  return "Pelwyn " + version.value_or("?") + " (" + build.value_or("?") + "), " + system;
}

std::string CrashReports::jsonString(std::string_view text) {
  // The replace handler swaps invalid UTF-8 for U+FFFD, where a plain dump() would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<fs::path> CrashReports::pending() const {
  std::vector<fs::path> reports;
  std::error_code error;
  for (fs::directory_iterator it(settings_.folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() == ".json") reports.push_back(path);
  }
  std::sort(reports.begin(), reports.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return reports;
}

void CrashReports::remove(const std::vector<fs::path>& reports) const {
  for (const fs::path& report : reports) {
    std::error_code ignored;
    fs::remove(report, ignored);
  }
}

std::size_t CrashReports::prune(std::chrono::system_clock::time_point now) const {
  std::size_t removed = 0;
  std::error_code error;
  // Temporary files of a write that never finished (the process died within it).
  std::vector<fs::path> unfinished;
  // Paths are collected first and deleted afterwards, since it is unspecified whether a directory
  // iterator notices changes made during the walk.
  for (fs::directory_iterator it(settings_.folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".Pelwyn-") && name.ends_with(".tmp")) unfinished.push_back(it->path());
  }
  for (const fs::path& path : unfinished) removed += fs::remove(path, error) ? 1 : 0;
  std::vector<fs::path> kept;
  // A report whose lstat fails counts as not old and is kept. With maxKept 20 and 23 reports left,
  // the last loop removes indexes 0 to 2; adding to i, not subtracting from size(), avoids
  // unsigned wrap-around when fewer are left.
  for (const fs::path& report : pending()) {
    struct stat info {};
    const bool old = ::lstat(report.c_str(), &info) == 0 &&
                     now - std::chrono::system_clock::from_time_t(info.st_mtime) > settings_.maxAge;
    if (old && fs::remove(report, error))
      ++removed;
    else if (!old)
      kept.push_back(report);
  }
  // `kept` is sorted oldest first.
  for (std::size_t i = 0; i + settings_.maxKept < kept.size(); ++i) removed += fs::remove(kept[i], error) ? 1 : 0;
  return removed;
}

std::vector<fs::path> CrashReports::upload(const std::vector<fs::path>& reports) const {
  std::vector<fs::path> dealtWith;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < reports.size() && i < reportsPerUpload; ++i) {
    // Recorded before the file is read, so that unreadable reports are returned for removal too.
    // Given seven reports with two bad among the first five, three are sent and five returned.
    dealtWith.push_back(reports[i]);
    const auto text = readReport(reports[i], maxReportBytes);
    // A single invalid string would make body.dump() throw and lose the whole request.
    if (!text || !isUTF8(*text)) continue;
    nlohmann::ordered_json report;
    report["name"] = reports[i].filename().string();
    report["json"] = *text;
    list.push_back(std::move(report));
  }
  if (list.empty()) return dealtWith;

  nlohmann::ordered_json body;
  body["version"] = settings_.versionLine;
  body["channel"] = "direct";
  body["locale"] = settings_.locale;
  body["reports"] = std::move(list);
  quenvale::HTTPRequest request;
  request.method = "POST";
  request.url = settings_.endpoint;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = std::chrono::seconds(30);
  // Reports travel only encrypted.
  request.httpsOnly = true;
  quenvale::HTTPResponse response;
  try {
    response = quenvale::HTTPSession(settings_.http).send(request);
  } catch (const quenvale::HTTPError& error) {
    throw CrashReportError(CrashReportError::Kind::transport,
                           std::string("The report could not be sent: ") + error.what());
  }
  // Any other status throws, even 204, so the caller gets no list to remove.
  if (response.status != 200)
    throw CrashReportError(CrashReportError::Kind::badResponse,
                           "The report server answered with status " + std::to_string(response.status) + ".");
  return dealtWith;
}

}  // namespace kestovar
