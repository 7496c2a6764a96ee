// Pairing: the self-declared name, one question at a time, bursts refused, and the time limit.

#include <gtest/gtest.h>

#include <future>

#include "api/server/tests/api_harness.hpp"

namespace mailapi::testing {
namespace {

using namespace std::chrono_literals;

TEST(CleanAppName, Table) {
  // In "name" nullopt stands for an app that gave none; in "clean" it stands for a name that is
  // refused.
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> clean;
  };
  // White space is trimmed at the ends only: "\n\tClaude\r\n" becomes "Claude", while the line
  // break inside "Line\nbreak" refuses the name. Forty characters pass and forty-one do not. A
  // refused name is never repaired or shortened.
  const Case cases[] = {
      {"  Desk Assistant (beta)  ", "Desk Assistant (beta)"},
      {"\n\tClaude\r\n", "Claude"},
      {"Code_Helper-2.1", "Code_Helper-2.1"},
      {"\u00c9diteur \u65e5\u672c\u8a9e", "\u00c9diteur \u65e5\u672c\u8a9e"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
      {"a/b", std::nullopt},
      {"a:b", std::nullopt},
      {"<b>Bank</b>", std::nullopt},
      {"Line\nbreak", std::nullopt},
      {"Right\u202eto left", std::nullopt},
      {"Zero\u200bwidth", std::nullopt},
      {"Bell\a", std::nullopt},
      {"a" + std::string(30, '\xcc'), std::nullopt},  // broken UTF-8
      // A short-looking name of stacked combining marks is long in scalars.
      {"Z" +
           [] {
             // Sixty combining accents after the "Z" make 61 scalars that may be drawn as a single
             // letter, so a limit on visible width would let them through.
             std::string s;
             for (int i = 0; i < 60; ++i) s += "\u0301";
             return s;
           }(),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanAppName(c.name), c.clean) << c.name.value_or("(none)");
}

// Content-Length counts bytes, as size() does, so names outside ASCII are framed correctly too.
std::string pairRequest(const APIHarness& harness, const std::string& body) {
  return "POST /pair HTTP/1.1\r\nHost: " + harness.authority() +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Pairing, AllowedRefusedAndUnnamed) {
  APIHarness harness;
  harness.startRunning();
  harness.pairAnswer = "kv_new-token";
  auto response = roundTrip(harness.port, pairRequest(harness, R"({"app":"  Desk Assistant (beta) "})"));
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"token":"kv_new-token"})");
  // The user is shown the trimmed name, not the text the app sent.
  EXPECT_EQ(harness.asked(), std::vector<std::string>{"Desk Assistant (beta)"});

  // With no answer set, the harness stands for a user who does not allow access. Moving the clock
  // on two minutes keeps the limit on questions per minute out of this case.
  harness.pairAnswer.reset();
  harness.setPairingNow(harness.pairingNow + 2min);
  response = roundTrip(harness.port, pairRequest(harness, R"({"app":"Other"})"));
  EXPECT_EQ(response->status, 403);
  EXPECT_EQ(
      nlohmann::json::parse(response->body)["error"],
      "Access wasn\u2019t allowed in Pelwyn. To try again, restart the AI app (after \u201cDon\u2019t Allow\u201d, "
      "Pelwyn asks again ten minutes later).");

  // Each body lacks a usable name in its own way: empty, forbidden character, missing, wrong type,
  // not an object, not JSON, too long.
  const std::vector<std::string> unnamed = {R"({"app":""})",
                                            R"({"app":"a/b"})",
                                            R"({"name":"x"})",
                                            R"({"app":7})",
                                            "[]",
                                            "not json",
                                            R"({"app":")" + std::string(41, 'n') + R"("})"};
  for (const auto& body : unnamed) {
    response = roundTrip(harness.port, pairRequest(harness, body));
    EXPECT_EQ(response->status, 400) << body;
    EXPECT_EQ(response->body, R"({"error":"Say which AI app asks (\"app\")."})");
  }
  // Still the two questions from above: a request without a usable name never reaches the user.
  EXPECT_EQ(harness.asked().size(), 2u);
}

TEST(Pairing, ABurstIsRefusedNotQueued) {
  APIHarness harness;
  harness.startRunning();
  harness.holdPairing = true;  // the user does not answer
  TestConnection first(harness.port);
  first.send(pairRequest(harness, R"({"app":"First"})"));
  // The first question must be open before the burst starts, or one of the burst could take its
  // place.
  ASSERT_TRUE(harness.waitForQuestions(1));
  int refused = 0;
  for (int i = 0; i < 10; ++i) {
    // The pieces join to {"app":"Burst 0"} and so on, so differing names do not get round the
    // refusal.
    auto response = roundTrip(harness.port, pairRequest(harness, R"({"app":"Burst )" + std::to_string(i) + R"("})"));
    if (response && response->status == 429) ++refused;
  }
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(harness.asked().size(), 1u);
}

TEST(Pairing, AnUnansweredQuestionEndsAtItsTimeLimit) {
  APIServer::Options options;
  // The options are read when the harness is built, so the short limit has to be set before that.
  // It keeps the test from waiting out the normal time.
  options.pairing.answerTime = 200ms;
  APIHarness harness(options);
  harness.startRunning();
  harness.holdPairing = true;
  auto response = roundTrip(harness.port, pairRequest(harness, R"({"app":"Waiting"})"));
  EXPECT_EQ(response->status, 403);
  // The question is taken back from the user.
  EXPECT_TRUE(harness.waitForCancelledQuestions(1));
  // The gate is open again for the next question.
  harness.holdPairing = false;
  harness.pairAnswer = "kv_t";
  EXPECT_EQ(roundTrip(harness.port, pairRequest(harness, R"({"app":"Next"})"))->status, 200);
}

TEST(Pairing, AtMostThreeQuestionsAMinute) {
  APIHarness harness;
  harness.startRunning();
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i)
    statuses.push_back(roundTrip(harness.port, pairRequest(harness, R"({"app":"App"})"))->status);
  // The first three questions reach the user, who allows none, hence 403; the other two are turned
  // away unasked with 429.
  EXPECT_EQ(statuses, (std::vector<int>{403, 403, 403, 429, 429}));
  // Sixty-one seconds is just past the minute, so one more question is let through: three before
  // and one now make four.
  harness.setPairingNow(harness.pairingNow + 61s);
  EXPECT_EQ(roundTrip(harness.port, pairRequest(harness, R"({"app":"App"})"))->status, 403);
  EXPECT_EQ(harness.asked().size(), 4u);
}

}  // namespace
}  // namespace mailapi::testing
