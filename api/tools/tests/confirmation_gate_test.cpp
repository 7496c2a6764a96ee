// One-time confirmation values: bound to the tool, the caller and the exact arguments, single
// use, short-lived and capped in number.

#include <gtest/gtest.h>

#include "api/tools/confirmation_gate.hpp"

namespace mailapi::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Exercises ConfirmationGate on its own, without tools or a store. A value comes from issue() for
// a tool, a caller and arguments, and redeem() accepts it once for the same three. ManualClock
// supplies the time where expiry matters, and must outlive the gate because the clock function
// holds a pointer to it.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  ConfirmationGate::Clock clock() {
    return [this] { return now; };
  }
};

TEST(ConfirmationGate, RedeemsOnlyTheExactCallOnce) {
  const json arguments = {{"to", "a@x.org"}, {"subject", "Hi"}, {"body", "Hello"}, {"confirm", false}};
  struct Case {
    const char* name;
    std::string tool;
    std::string caller;
    json arguments;
    bool acts;
    bool spent = true;  // the right call cannot use the value afterwards
  };
  json withConfirm = arguments;
  withConfirm["confirm"] = true;
  json otherBody = withConfirm;
  otherBody["body"] = "Hello!";
  json extraArgument = withConfirm;
  extraArgument["bcc"] = "spy@x.org";
  // The JSON library's == treats 1 and 1.0 as equal, so a plain comparison of the arguments would
  // not tell these two calls apart.
  json integerAsFraction = withConfirm;
  integerAsFraction["account_id"] = 1.0;
  json integerArgument = withConfirm;
  integerArgument["account_id"] = 1;
  const Case cases[] = {
      {"same call with confirm and value", "send_email", "client 1", withConfirm, true},
      {"confirm and the value key are not bound", "send_email", "client 1", arguments, true},
      {"another body", "send_email", "client 1", otherBody, false},
      {"an added argument", "send_email", "client 1", extraArgument, false},
      {"another client", "send_email", "client 2", withConfirm, false, false},
      {"another tool", "clean_duplicates", "client 1", withConfirm, false},
  };
  for (const auto& c : cases) {
    // A new gate for each case, so only the value issued here can be found in it.
    ConfirmationGate gate;
    const auto value = gate.issue("send_email", "client 1", arguments);
    EXPECT_EQ(value.size(), 32u);
    // The case's call comes first, then the right call shows whether the value survived. For
    // "another body" both are refused; for "another client" the first is refused and the second
    // succeeds.
    EXPECT_EQ(gate.redeem(c.tool, c.caller, c.arguments, value), c.acts) << c.name;
    // The caller's own attempt spends the value whatever its outcome; another caller's does not.
    EXPECT_EQ(gate.redeem("send_email", "client 1", arguments, value), !c.spent) << c.name;
  }
  // 1 and 1.0 are different arguments: the integer reader would ignore the fraction.
  ConfirmationGate gate;
  const auto value = gate.issue("send_email", "client 1", integerArgument);
  EXPECT_FALSE(gate.redeem("send_email", "client 1", integerAsFraction, value));
}

TEST(ConfirmationGate, RefusesMissingUnknownAndExpiredValues) {
  ManualClock time;
  ConfirmationGate gate(time.clock(), 300s, 16);
  const json arguments = {{"groups", {"g1"}}};
  EXPECT_FALSE(gate.redeem("clean_duplicates", "c", arguments, ""));
  EXPECT_FALSE(gate.redeem("clean_duplicates", "c", arguments, std::string(32, '0')));

  const auto fresh = gate.issue("clean_duplicates", "c", arguments);
  // Issued for the same call as `fresh`: both stay valid side by side, and issuing the second
  // doesn't replace the first.
  const auto stale = gate.issue("clean_duplicates", "c", arguments);
  EXPECT_NE(fresh, stale);
  time.now += 299s;
  EXPECT_TRUE(gate.redeem("clean_duplicates", "c", arguments, fresh));
  // `stale` is now exactly 300 s old, which already counts as expired.
  time.now += 1s;
  EXPECT_FALSE(gate.redeem("clean_duplicates", "c", arguments, stale));
  // One value was redeemed and the other expired; neither may go on taking up room.
  EXPECT_EQ(gate.held(), 0u);
}

TEST(ConfirmationGate, HoldsAtMostItsCapacityOldestGivingWay) {
  ConfirmationGate gate({}, 300s, 4);
  const json arguments = json::object();
  const auto first = gate.issue("send_email", "c", arguments);
  std::string last;
  // With room for 4, the fifth value issued already pushes out `first`. After 1001 values the last
  // four are left.
  for (int i = 0; i < 1000; ++i) last = gate.issue("send_email", "c", arguments);
  EXPECT_EQ(gate.held(), 4u);
  EXPECT_FALSE(gate.redeem("send_email", "c", arguments, first));
  EXPECT_TRUE(gate.redeem("send_email", "c", arguments, last));
}

}  // namespace
}  // namespace mailapi::testing
