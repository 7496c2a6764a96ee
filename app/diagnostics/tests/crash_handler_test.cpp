// The crash handler in a child process that really crashes: the child dies of its signal as it
// would have without the handler, and the report it leaves names the signal and nothing of the
// process's memory, environment or command line.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/diagnostics/crash_handler.hpp"
#include "app/diagnostics/crash_reports.hpp"

namespace kestovar {
namespace {

namespace fs = std::filesystem;

constexpr const char* secretMarker = "marker-7f3a9c-not-for-reports";

volatile int* volatile nowhere = nullptr;
volatile int zero = 0;

// Real faults: the sanitizers of the test build would otherwise catch them first and exit.
__attribute__((no_sanitize("address", "undefined"))) void readNull() { (void)*nowhere; }
__attribute__((no_sanitize("address", "undefined"))) void divideByZero() {
  volatile int numerator = 7;
  volatile int quotient = numerator / zero;
  (void)quotient;
}

// Recursion without end is the point: it overflows the stack.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int overflowStack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return overflowStack(depth + 1) + frame[0];
}

struct CrashCase {
  const char* name;
  int signal;
  std::function<void()> crash;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class CrashHandlerTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("kestovar-crash-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_P(CrashHandlerTest, ChildLeavesAReportAndDiesOfItsSignal) {
  const CrashCase& c = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child starts from the default actions, as a program without sanitizers does.
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) signal(s, SIG_DFL);
    setenv("KESTOVAR_TEST_SECRET", secretMarker, 1);
    volatile char onStack[64];
    for (std::size_t i = 0; i < sizeof onStack && secretMarker[i]; ++i) onStack[i] = secretMarker[i];
    CrashHandler::install(std::make_shared<ReportWriter>(folder, CrashReports::versionLine("1.2", "34")));
    c.crash();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);

  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto reports = CrashReports(CrashReportSettings{folder, {}, {}, {}, {}}).pending();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(::stat(reports[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(reports[0].filename().string().starts_with("Pelwyn-"));
  EXPECT_EQ(reports[0].filename().string().size(), std::string("Pelwyn-20261217-064100-ABCDEF.json").size());

  std::ifstream in(reports[0]);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find(secretMarker), std::string::npos);
  EXPECT_EQ(text.str().find("quenvale_"), std::string::npos);  // nor the program's name
  const auto report = nlohmann::json::parse(text.str());
  EXPECT_EQ(report["kind"], "crash");
  EXPECT_EQ(report["signal"], CrashHandler::signalName(c.signal));
  EXPECT_EQ(report["signalNumber"], c.signal);
  EXPECT_TRUE(report["version"].get<std::string>().starts_with("Pelwyn 1.2 (34), "));
  // The stamp of the name is the report's UTC time: "Pelwyn-20261217-064100-..." and "2026-12-17T06:41:00Z".
  const std::string time = report["time"];
  ASSERT_EQ(time.size(), 20u);
  EXPECT_EQ(time.back(), 'Z');
  std::string digits;
  for (char ch : time)
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  const std::string name = reports[0].filename().string();
  EXPECT_EQ(name.substr(7, 8) + name.substr(16, 6), digits);
  std::set<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.insert(key);
  EXPECT_EQ(keys,
            (std::set<std::string>{"kind", "signal", "signalNumber", "code", "time", "uptimeSeconds", "version"}));
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashHandlerTest,
                         ::testing::Values(CrashCase{"nullRead", SIGSEGV, readNull},
                                           CrashCase{"abort", SIGABRT, [] { std::abort(); }},
                                           CrashCase{"divideByZero", SIGFPE, divideByZero},
                                           CrashCase{"stackOverflow", SIGSEGV, [] { (void)overflowStack(0); }},
                                           CrashCase{"bus", SIGBUS, [] { raise(SIGBUS); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestovar
