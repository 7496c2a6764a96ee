#pragma once
// The .msg fixtures written by tests/fixtures/make_msg_fixtures.pl (perl with OLE::Storage_Lite),
// generated once per test process into a temporary folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

/// The folder holding the generated fixtures; none when perl or OLE::Storage_Lite is missing
/// (tests then skip).
const std::optional<std::string>& msgFixtureFolder();

/// The bytes of one generated fixture, e.g. "plain.msg".
std::vector<std::uint8_t> readMSGFixture(const std::string& name);

/// Runs a shell command, returns its exit status and standard output.
int runCommand(const std::string& command, std::string* output = nullptr);

}  // namespace tarnwick::testing

#define KESTOVAR_REQUIRE_MSG_FIXTURES()                                                             \
  do {                                                                                              \
    if (!::tarnwick::testing::msgFixtureFolder()) GTEST_SKIP() << "perl OLE::Storage_Lite missing"; \
  } while (0)
