#include "app/diagnostics/crash_handler.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace kestovar {

namespace {

constexpr int handledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t handledCount = sizeof handledSignals / sizeof handledSignals[0];

struct HandlerState {
  std::shared_ptr<const ReportWriter> writer;
  struct sigaction previous[handledCount] = {};
  bool installed = false;
  void* stack = nullptr;
  std::size_t stackSize = 0;
};

HandlerState state;
// The writer the handler reads; set before the handlers are installed.
std::atomic<const ReportWriter*> activeWriter{nullptr};
// 0: no crash yet; 1: a thread is writing its report; 2: the report is written.
std::atomic<int> crashState{0};

int indexOf(int signal) {
  for (std::size_t i = 0; i < handledCount; ++i)
    if (handledSignals[i] == signal) return static_cast<int>(i);
  return -1;
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  int expected = 0;
  if (crashState.compare_exchange_strong(expected, 1)) {
    if (const ReportWriter* writer = activeWriter.load()) {
      ReportWriter::Fields fields{"crash", {}, 0};
      fields.appendText("\"signal\":\"");
      fields.appendText(CrashHandler::signalName(signal));
      fields.appendText("\",\"signalNumber\":");
      fields.appendNumber(signal);
      fields.appendText(",\"code\":");
      fields.appendNumber(info ? info->si_code : 0);
      writer->write(fields, nullptr);
    }
    crashState.store(2);
  } else {
    // Another thread crashed first: give its report a moment before this signal ends us.
    for (int i = 0; i < 100 && crashState.load() == 1; ++i) {
      const timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  // Hand the signal to what was there before (normally the default action: end the process,
  // with a core dump where the system keeps them). Raised here it waits, blocked, until the
  // handler returns; a breakpoint trap would otherwise just carry on.
  const int index = indexOf(signal);
  if (index >= 0) sigaction(signal, &state.previous[index], nullptr);
  raise(signal);
  errno = savedErrno;
}

}  // namespace

const char* CrashHandler::signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "signal";
  }
}

void CrashHandler::install(std::shared_ptr<const ReportWriter> writer) {
  activeWriter.store(writer.get());
  state.writer = std::move(writer);
  if (state.installed) return;

  // The alternate stack lets the handler run after a stack overflow of this (the main) thread;
  // each thread has its own, and other threads keep theirs.
  state.stackSize = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
  state.stack = mmap(nullptr, state.stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (state.stack != MAP_FAILED) {
    stack_t alternate{};
    alternate.ss_sp = state.stack;
    alternate.ss_size = state.stackSize;
    sigaltstack(&alternate, nullptr);
  } else {
    state.stack = nullptr;
  }

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < handledCount; ++i) sigaction(handledSignals[i], &action, &state.previous[i]);
  state.installed = true;
  crashState.store(0);
}

void CrashHandler::uninstall() {
  if (!state.installed) return;
  for (std::size_t i = 0; i < handledCount; ++i) sigaction(handledSignals[i], &state.previous[i], nullptr);
  activeWriter.store(nullptr);
  state.writer.reset();
  state.installed = false;
  // The alternate stack stays: another thread's handler may be on it, and it is small.
}

}  // namespace kestovar
