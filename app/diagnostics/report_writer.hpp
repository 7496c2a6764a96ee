#pragma once
// Writes crash and hang reports into the report folder with calls that are safe inside a signal
// handler: everything the writer needs (the folder's descriptor, the version line already in
// JSON form, the process's start time) is prepared when it is made, and `write` itself only
// formats into a fixed buffer and calls clock_gettime, openat, write, close and renameat.
//
// A report is a small JSON object: its kind ("crash" or "hang"), what happened (the signal, or
// how long the main loop stood still), when (UTC), how long the process had run, and the
// version line. It never holds memory contents, registers, addresses, the environment or the
// command line.
//
// Files are named "Pelwyn-YYYYMMDD-HHMMSS-XXXXXX.json" (UTC stamp, six upper-case hex digits),
// so that sorting names sorts reports oldest first. Each is written under a hidden temporary
// name, created exclusively with mode 0600 without following links, then renamed into place.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestovar {

class ReportWriter {
 public:
  /// The longest file name a report gets, with its terminating zero.
  static constexpr std::size_t nameCapacity = 48;
  /// The longest report body.
  static constexpr std::size_t bodyCapacity = 1024;

  /// Opens `folder` (see CrashReports::folderAt: made 0700, ours, not a link) and keeps it open.
  /// Throws CrashReportError when it cannot be used.
  ReportWriter(const std::filesystem::path& folder, std::string_view versionLine);
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  /// A report's fields besides the common ones, as JSON members without braces, already
  /// formatted (for example `"signal":"SIGSEGV","signalNumber":11`).
  struct Fields {
    const char* kind;
    char members[256];
    std::size_t length = 0;

    void appendText(const char* text);
    void appendNumber(long long value);
  };

  /// Writes a new report; returns false when it could not be written. `name` receives the
  /// file name (so that it can be replaced later); it may be null. Async-signal-safe.
  bool write(const Fields& fields, char* name) const;
  /// Replaces the report named `name` (made by `write`) with new fields, keeping its name.
  /// Async-signal-safe.
  bool replace(const Fields& fields, const char* name) const;

  int folderDescriptor() const { return folder_; }

 private:
  /// `time`: seconds since 1970, the time the report names.
  bool put(const Fields& fields, const char* name, long long time) const;

  int folder_ = -1;
  char version_[512] = {};   ///< the version line as a JSON string, quotes included
  long long startedAt_ = 0;  ///< monotonic seconds when the writer was made
};

}  // namespace kestovar
