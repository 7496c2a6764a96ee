#pragma once
// What the application starts once at launch for crash and hang reports: it prunes the reports
// kept by earlier runs, installs the crash handler and starts the hang watchdog on the main
// context. The reports of earlier runs are then `reports().pending()`, for the offer to send
// them; reports of this run appear there at the next launch.

#include <glib.h>

#include <memory>

#include "app/diagnostics/crash_reports.hpp"
#include "app/diagnostics/hang_watchdog.hpp"

namespace kestovar {

class CrashReporting {
 public:
  /// Throws CrashReportError when the report folder cannot be used; the application then runs
  /// without crash reports.
  static std::unique_ptr<CrashReporting> start(const CrashReportSettings& settings, GMainContext* mainContext,
                                               HangWatchdog::Options watchdog = {});
  /// Stops the watchdog and removes the crash handler.
  ~CrashReporting();
  CrashReporting(const CrashReporting&) = delete;
  CrashReporting& operator=(const CrashReporting&) = delete;

  const CrashReports& reports() const { return reports_; }

 private:
  explicit CrashReporting(const CrashReportSettings& settings) : reports_(settings) {}

  CrashReports reports_;
  std::shared_ptr<const ReportWriter> writer_;
  std::unique_ptr<HangWatchdog> watchdog_;
};

}  // namespace kestovar
