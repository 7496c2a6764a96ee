#include "bridge/src/settings.hpp"

#include <gtest/gtest.h>

namespace kestovar::bridge {
namespace {

using Args = std::vector<std::string>;

TEST(OptionValue, TakesTheArgumentAfterTheFirstExactMatch) {
  struct Case {
    const char* name;
    Args args;
    std::optional<std::string> expected;
  } cases[] = {
      {"absent", {"--app", "x"}, std::nullopt},
      {"last argument", {"--app", "x", "--token"}, std::nullopt},
      {"value after", {"--token", "abc"}, "abc"},
      {"first of two", {"--token", "one", "--token", "two"}, "one"},
      {"joined with = is not the option", {"--token=abc"}, std::nullopt},
      {"next option taken as the value", {"--token", "--port", "9"}, "--port"},
      {"empty value", {"--token", ""}, ""},
      {"prefix is no match", {"--tokens", "a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(optionValue(c.args, "--token"), c.expected) << c.name;
  }
}

TEST(TrimHorizontal, TrimsSpacesAndTabsButNotLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  abc\t", "abc"},
      {"\u00A0abc\u3000", "abc"},
      {"\u2009a b\u202F", "a b"},
      {"abc\n", "abc\n"},
      {"\r\nabc", "\r\nabc"},
      {" \t ", ""},
      {"\u200Babc", "\u200Babc"},  // a zero-width space is no space separator
      {"é ", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimHorizontal(c.in), c.out) << c.in;
}

TEST(ParseInteger, AcceptsASignAndDigitsWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"8080", 8080},
      {"+8080", 8080},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"٣", std::nullopt},  // Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

TEST(ResolveSettings, OptionWinsOverEnvironmentWhenItGivesAUsableValue) {
  struct Case {
    const char* name;
    Args args;
    Environment env;
    std::optional<std::string> token;
    std::int64_t port;
    std::string clientName;
  } cases[] = {
      {"nothing", {}, {}, std::nullopt, 8765, ""},
      {"options", {"--token", " t1 ", "--port", "9000", "--app", "Claude"}, {}, "t1", 9000, "Claude"},
      {"environment",
       {},
       {{"KESTOVAR_TOKEN", "t2"}, {"KESTOVAR_PORT", "9001"}, {"KESTOVAR_APP", "\tCursor "}},
       "t2",
       9001,
       "Cursor"},
      {"option over environment", {"--token", "opt"}, {{"KESTOVAR_TOKEN", "env"}}, "opt", 8765, ""},
      {"blank option falls back to environment", {"--token", " \t"}, {{"KESTOVAR_TOKEN", "env"}}, "env", 8765, ""},
      {"empty option falls back to environment", {"--token", ""}, {{"KESTOVAR_TOKEN", "env"}}, "env", 8765, ""},
      {"placeholder option falls back", {"--token", "${PELWYN_TOKEN}"}, {{"KESTOVAR_TOKEN", "env"}}, "env", 8765, ""},
      {"placeholder in environment",
       {},
       {{"KESTOVAR_TOKEN", "x${Y}"}, {"KESTOVAR_APP", "${APP}"}},
       std::nullopt,
       8765,
       ""},
      {"blank environment", {}, {{"KESTOVAR_TOKEN", "  "}}, std::nullopt, 8765, ""},
      {"port option not a number, good environment",
       {"--port", "abc"},
       {{"KESTOVAR_PORT", "9002"}},
       std::nullopt,
       8765,
       ""},
      {"blank port option, good environment", {"--port", " "}, {{"KESTOVAR_PORT", "9002"}}, std::nullopt, 9002, ""},
      {"port environment not a number", {}, {{"KESTOVAR_PORT", "http"}}, std::nullopt, 8765, ""},
      {"negative port kept", {"--port", "-5"}, {}, std::nullopt, -5, ""},
      {"port beyond 65535 kept", {"--port", "70000"}, {}, std::nullopt, 70000, ""},
      {"port with sign", {"--port", "+8123"}, {}, std::nullopt, 8123, ""},
      {"joined option ignored", {"--port=9000"}, {{"KESTOVAR_PORT", "9003"}}, std::nullopt, 9003, ""},
      {"line break stays in the value", {"--app", "a\n"}, {}, std::nullopt, 8765, "a\n"},
  };
  for (const auto& c : cases) {
    Settings s = resolveSettings(c.args, c.env);
    EXPECT_EQ(s.givenToken, c.token) << c.name;
    EXPECT_EQ(s.port, c.port) << c.name;
    EXPECT_EQ(s.clientName, c.clientName) << c.name;
  }
}

TEST(ResolveSettings, PairingNameIsAIAppWithoutAClientName) {
  EXPECT_EQ(resolveSettings({}, {}).pairingName(), "AI app");
  EXPECT_EQ(resolveSettings({"--app", "Zed"}, {}).pairingName(), "Zed");
}

}  // namespace
}  // namespace kestovar::bridge
