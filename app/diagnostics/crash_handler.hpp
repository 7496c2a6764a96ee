#pragma once
// The crash handler: when the process receives a fatal signal (a bad memory access, an illegal
// instruction, an arithmetic fault, abort...), it writes one small crash report through a
// ReportWriter and lets the signal end the process as it would have. It runs on an alternate
// signal stack, so that a crash by stack overflow is reported too, and calls only
// async-signal-safe functions. The report names the signal and its code, nothing of the
// process's memory, registers, environment or command line.

#include <memory>

#include "app/diagnostics/report_writer.hpp"

namespace kestovar {

class CrashHandler {
 public:
  /// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS,
  /// with its alternate stack, writing through `writer` (kept until `uninstall`). Installing
  /// again replaces the writer. Not thread-safe: call it once at start.
  static void install(std::shared_ptr<const ReportWriter> writer);
  /// Restores the handlers that were in place before `install`.
  static void uninstall();
  /// The name of a handled signal ("SIGSEGV"...), or "signal" for another. Async-signal-safe.
  static const char* signalName(int signal);
};

}  // namespace kestovar
