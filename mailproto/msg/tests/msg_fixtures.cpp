/*
 * Generates the .msg fixtures with a Perl script on first use and reads them back by name. The
 * folder is made once per process and removed at its end. Without Perl or its module there is no
 * folder, while a failing generator throws.
 */
#include "mailproto/msg/tests/msg_fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnwick::testing {

int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  // The pipe is drained even without an output string, so the command can finish writing.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output) output->append(buffer, n);
  }
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// Removes the generated folder when the test process ends.
struct TemporaryFolder {
  std::optional<std::string> path;
  ~TemporaryFolder() {
    std::error_code ignored;
    if (path) std::filesystem::remove_all(*path, ignored);
  }
};
}  // namespace

const std::optional<std::string>& msgFixtureFolder() {
  static const TemporaryFolder folder{[]() -> std::optional<std::string> {
    if (runCommand("perl -MOLE::Storage_Lite -e 1 2>/dev/null") != 0) return std::nullopt;
    std::string pattern = (std::filesystem::temp_directory_path() / "msg-fixtures-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern afterwards holds the real folder
    // name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string command = std::string("perl '") + MSG_FIXTURE_SCRIPT + "' '" + pattern + "'";
    if (runCommand(command + " 2>&1") != 0) throw std::runtime_error("fixture generator failed: " + command);
    return pattern;
  }()};
  return folder.path;
}

std::vector<std::uint8_t> readMSGFixture(const std::string& name) {
  const auto& folder = msgFixtureFolder();
  if (!folder) throw std::runtime_error("no fixtures");
  std::ifstream in(*folder + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarnwick::testing
