/*
 * Captures what the logger hands to its sink and checks how placeholders are filled, with private
 * values hidden until revealing is switched on.
 */
#include "core/support/logger.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

std::string lastMessage;
void captureSink(LogLevel, const std::string&, const std::string& category, const std::string& message) {
  lastMessage = category + ": " + message;
}

TEST(Logger, PrivateValuesAreRedactedUnlessRevealed) {
  Logger::setSink(&captureSink);
  Logger log("com.brennacott.kestovar", "queue");
  log.error("{} failed for {} ({})", {pub("replay"), priv("alice@example.com"), pub(3)});
  EXPECT_EQ(lastMessage, "queue: replay failed for <private> (3)");
  Logger::setRevealPrivateValues(true);
  log.info("for {}", {priv("alice@example.com")});
  EXPECT_EQ(lastMessage, "queue: for alice@example.com");
  // The sink and the reveal flag are static state shared by every Logger, so both are put back for
  // later tests.
  Logger::setRevealPrivateValues(false);
  Logger::setSink(nullptr);
}

TEST(Logger, MissingValuesLeavePlaceholders) { EXPECT_EQ(Logger::render("{} and {}", {pub("one")}), "one and {}"); }

}  // namespace
}  // namespace quenvale
