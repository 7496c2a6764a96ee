#pragma once
// The kept crash and hang reports: where they live, listing, pruning and removing them, and
// sending them to the maker's report endpoint when the user agrees. Reports are written by the
// crash handler and the hang watchdog of this process (report_writer.hpp) and read at the next
// launch. Nothing here sends anything on its own.
//
// What the application does with the files: it offers the pending reports; after a successful
// upload it removes exactly the reports the upload dealt with; after a failed one it keeps them
// all, so that a later upload can send them. `prune` bounds what is kept, by number and age.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/http_client.hpp"

namespace kestovar {

/// A failure of the report folder or of an upload. what() is a sentence for the user.
class CrashReportError : public std::runtime_error {
 public:
  enum class Kind {
    folder,       ///< the report folder cannot be made or used safely
    transport,    ///< no answer: connection, TLS or time-out
    badResponse,  ///< an answer other than HTTP 200
  };
  CrashReportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct CrashReportSettings {
  /// The report folder; see CrashReports::defaultFolder.
  std::filesystem::path folder;
  /// The maker's report endpoint, an https address ending in "/v1/crash".
  std::string endpoint;
  /// Connection options of the upload (tests trust their own certificate authority).
  quenvale::HTTPSession::Options http;
  /// The version line sent with an upload (CrashReports::versionLine).
  std::string versionLine;
  /// The user's locale identifier, sent with an upload.
  std::string locale;
  /// At most this many reports are kept; `prune` removes the oldest beyond it.
  std::size_t maxKept = 20;
  /// Reports older than this are removed by `prune`.
  std::chrono::hours maxAge{24 * 30};
};

class CrashReports {
 public:
  /// At most this many reports go into one upload; the rest wait for the next.
  static constexpr std::size_t reportsPerUpload = 5;
  /// A report file larger than this is never read (reports are written well below it).
  static constexpr std::size_t maxReportBytes = 64 * 1024;

  explicit CrashReports(CrashReportSettings settings);

  /// "CrashReports" in the application's data folder ($XDG_DATA_HOME/Kestovar).
  static std::filesystem::path defaultFolder();
  /// Makes `folder` (mode 0700) when missing and checks that it is a real folder (not a link)
  /// of this user, narrowing its mode to 0700. Throws CrashReportError of kind folder.
  static const std::filesystem::path& folderAt(const std::filesystem::path& folder);
  /// "Pelwyn " + version + " (" + build + "), " + the system's name and release; "?" stands
  /// for a missing version or build.
  static std::string versionLine(const std::optional<std::string>& version, const std::optional<std::string>& build);
  /// `text` as a JSON string literal, quotes included.
  static std::string jsonString(std::string_view text);

  /// The kept reports (files of the folder whose extension is exactly "json"), sorted by name:
  /// the oldest first. Empty when the folder cannot be read.
  std::vector<std::filesystem::path> pending() const;
  /// Deletes each file; failures (a file already gone) are ignored.
  void remove(const std::vector<std::filesystem::path>& reports) const;
  /// Removes reports older than maxAge (by modification time against `now`), then the oldest
  /// beyond maxKept, and temporary files left by an interrupted write. Returns how many went.
  std::size_t prune(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
  /// Sends the first `reportsPerUpload` of `reports` in one request and waits for the answer
  /// (blocking: call it off the main thread). Files that cannot be read, are too large or are
  /// not UTF-8 are left out of the request. Returns the reports the upload dealt with (sent
  /// or left out as unreadable), which the caller may now remove; without any report to send
  /// it sends nothing. Throws CrashReportError; no file is changed either way.
  std::vector<std::filesystem::path> upload(const std::vector<std::filesystem::path>& reports) const;

  const CrashReportSettings& settings() const { return settings_; }

 private:
  CrashReportSettings settings_;
};

}  // namespace kestovar
