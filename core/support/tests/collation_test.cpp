/*
 * Pins the order of names under several locales, and the way a locale is derived from the
 * environment when the caller passes none. Most comparisons name their locale, so they give the
 * same result on every machine. The environment test instead changes process-wide variables and
 * has to put them back before the next test runs.
 */
#include "core/support/collation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quenvale::collation {
namespace {

// Takes the names by value so that one list serves every locale. The stable sort leaves names that
// compare equal in their input order.
std::vector<std::string> sortedUnder(std::vector<std::string> names, const std::string& locale) {
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return naturalLess(a, b, locale); });
  return names;
}

// The same names in the order of two languages: German files Ä and Å with A and Ü with U,
// Swedish puts Å and Ä after Z and reads Ü as Y. Both ignore case and read digit runs as numbers.
TEST(Collation, TheOrderIsTheLocalesWithNumbersByValue) {
  const std::vector<std::string> names = {"Zürich", "apfel 10", "Äpfel", "Oslo", "Apfel 9", "Ångström", "Zebra"};
  struct Case {
    const char* locale;
    std::vector<std::string> order;
  };
  // "Apfel 9" precedes "apfel 10" in both lists because 9 is less than 10, although the character
  // '1' sorts before '9'.
  const std::vector<Case> cases = {
      {"de", {"Ångström", "Äpfel", "Apfel 9", "apfel 10", "Oslo", "Zebra", "Zürich"}},
      {"sv_SE", {"Apfel 9", "apfel 10", "Oslo", "Zebra", "Zürich", "Ångström", "Äpfel"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sortedUnder(names, c.locale), c.order) << c.locale;
}

TEST(Collation, CaseAndWidthMakeNoDifferenceAccentsDo) {
  struct Case {
    const char* name;
    std::string a, b;
    int sign;
  };
  // A sign of 0 means the comparison cannot tell the two names apart, so it is no test for
  // identical strings. The twenty-digit run exceeds a signed 64-bit integer and must still rank
  // above 9.
  const std::vector<Case> cases = {
      {"case", "École", "école", 0},
      {"width", "ＡＢＣ", "abc", 0},
      {"leading-zeros", "Folder 007", "Folder 7", 0},
      {"accent-after-plain", "Eva", "Éva", -1},
      {"accent-before-next-letter", "Éva", "Fanny", -1},
      {"prefix-first", "Clients", "Clients/Acme", -1},
      {"digit-runs", "img9", "img10", -1},
      {"long-digit-runs", "v12345678901234567890", "v9", 1},
  };
  for (const auto& c : cases) {
    const int got = naturalCompare(c.a, c.b, "en");
    // Only the sign is compared with the table, while the swapped call must return the exact
    // negation.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.name;
    EXPECT_EQ(naturalCompare(c.b, c.a, "en"), -got) << c.name;
  }
}

TEST(Collation, LocaleNamesFromTheEnvironment) {
  EXPECT_EQ(icuLocaleName("sv_SE.UTF-8"), "sv_SE");
  EXPECT_EQ(icuLocaleName("de_DE.UTF-8@euro"), "de_DE");
  EXPECT_EQ(icuLocaleName("pt_BR"), "pt_BR");
  for (const char* plain : {"C", "POSIX", "C.UTF-8", ""}) EXPECT_EQ(icuLocaleName(plain), "root") << plain;

  // This test program never set its C locale: the environment decides, LC_ALL first.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  // All three are cleared first, or a value set on the machine would decide the result. An unset
  // variable is saved as no value, so it ends up unset again and not empty.
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    saved.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(variable);
  }
  EXPECT_EQ(currentLocale(), "root");
  ::setenv("LANG", "sv_SE.UTF-8", 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(currentLocale(), "de_DE");
  EXPECT_LT(naturalCompare("Äpfel", "Zebra"), 0);
  ::unsetenv("LC_ALL");
  // The answer changes within one process, so the locale must not be remembered from the first
  // call.
  EXPECT_EQ(currentLocale(), "sv_SE");
  EXPECT_GT(naturalCompare("Äpfel", "Zebra"), 0);
  // The checks above are EXPECTs, which carry on after a failure, so the variables are restored
  // even then.
  for (const auto& [variable, value] : saved) {
    if (value)
      ::setenv(variable, value->c_str(), 1);
    else
      ::unsetenv(variable);
  }
}

// Each thread compares with collators of its own.
TEST(Collation, ThreadsCompareAtTheSameTime) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that never grows, so the counters need no
  // lock; they are read after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      const std::string locale = t % 2 ? "sv" : "de";
      for (int i = 0; i < 2000; ++i) {
        const bool before = naturalLess("Äpfel " + std::to_string(i), "Zebra", locale);
        // German puts "Äpfel" before "Zebra" and Swedish after it, so a collator mixed up between
        // threads would show as a wrong count.
        if (before != (locale == "de")) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quenvale::collation
