/*
 * Pins how placeholders in translated text are replaced, as exact pairs of input and output:
 * filledPlaceholders puts strings in for "%@", localizedNumbers puts counts in for "%lld". Values
 * go in from left to right, and a placeholder with no value left for it stays in the text as
 * written.
 */
#include "core/sync/localized_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quenvale {
namespace {

// A translation decides how many "%@" it keeps; none of its choices may throw or re-read a value.
TEST(FilledPlaceholders, FillsInOrderAndToleratesTranslationsThatDropOrAddPlaceholders) {
  struct Case {
    const char* name;
    std::string text;
    std::string first;
    std::string second;
    std::string expected;
  };
  // The value "%@" shows that replaced text is not scanned again: otherwise "b" would land inside
  // it and give "b and %@".
  const Case cases[] = {
      {"in order", "%@ %@ before it can answer.", "Claude", "needs a key", "Claude needs a key before it can answer."},
      {"no placeholder", "Antworten kommen von dort.", "Claude", "x", "Antworten kommen von dort."},
      {"fewer placeholders", "Ask %@", "Claude", "unused", "Ask Claude"},
      {"more placeholders", "%@ %@ %@", "a", "b", "a b %@"},
      {"value holding a placeholder", "%@ and %@", "%@", "b", "%@ and b"},
      {"placeholder at the end", "to %@", "x", "", "to x"},
      {"lone percent", "100% %@", "sure", "", "100% sure"},
      {"empty text", "", "a", "b", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filledPlaceholders(c.text, {c.first, c.second}), c.expected) << c.name;
  }
  EXPECT_EQ(filledPlaceholders("%@ only", {}), "%@ only");
}

TEST(LocalizedNumbers, FillsEachCountInOrder) {
  EXPECT_EQ(localizedNumbers("%lld of %lld added", {0, 4}), "0 of 4 added");
  EXPECT_EQ(localizedNumbers("Exporting %lld of %lld…", {12, 1234567}), "Exporting 12 of 1234567…");
  // A percent sign that starts no placeholder is kept, even as the last character.
  EXPECT_EQ(localizedNumbers("%lld%", {100}), "100%");
  EXPECT_EQ(localizedNumbers("%lld of %lld added", {3}), "3 of %lld added");
}

}  // namespace
}  // namespace quenvale
