/*
 * Brings up the folder check, pruning, report writer, signal handler and hang watchdog in a fixed
 * order; the destructor takes the last two down in reverse.
 */
#include "app/diagnostics/crash_reporting.hpp"

#include "app/diagnostics/crash_handler.hpp"

namespace kestovar {

std::unique_ptr<CrashReporting> CrashReporting::start(const CrashReportSettings& settings, GMainContext* mainContext,
                                                      HangWatchdog::Options watchdog) {
  CrashReports::folderAt(settings.folder);
  std::unique_ptr<CrashReporting> reporting(new CrashReporting(settings));
  // Pruning deletes temporary files, so it runs before the handler and watchdog that could be
  // writing one.
  reporting->reports_.prune();
  reporting->writer_ = std::make_shared<ReportWriter>(settings.folder, settings.versionLine);
  CrashHandler::install(reporting->writer_);
  reporting->watchdog_ = std::make_unique<HangWatchdog>(reporting->writer_, mainContext, watchdog);
  reporting->watchdog_->start();
  return reporting;
}

CrashReporting::~CrashReporting() {
  watchdog_.reset();
  CrashHandler::uninstall();
}

}  // namespace kestovar
