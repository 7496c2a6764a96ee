// Collation through ICU, one collator per locale and thread.
#include "core/support/collation.hpp"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quenvale::collation {

namespace {

struct CollatorClose {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorClose>;

Collator openCollator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  Collator collator(ucol_open(locale == "root" ? "" : locale.c_str(), &status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(ucol_open("", &status));
    if (U_FAILURE(status)) return nullptr;
  }
  // Secondary strength: letters and their accents count, case and width do not.
  ucol_setStrength(collator.get(), UCOL_SECONDARY);
  status = U_ZERO_ERROR;
  ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  return collator;
}

// The collators this thread opened, by the locale name they were asked for: a collator is not
// to be used from two threads at once, and opening one costs far more than a comparison.
UCollator* collatorFor(std::string_view name) {
  struct Entry {
    std::string name;
    Collator collator;
  };
  thread_local std::vector<Entry> opened;
  for (const auto& entry : opened)
    if (entry.name == name) return entry.collator.get();
  // A handful of locales at most in one program; the oldest goes when there are more.
  if (opened.size() >= 4) opened.erase(opened.begin());
  std::string canonical = icuLocaleName(name);
  opened.push_back({std::string(name), openCollator(canonical)});
  return opened.back().collator.get();
}

bool isPlainCLocale(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("POSIX.");
}

// The raw name of the locale in effect, as the C library or the environment gives it.
std::string_view currentPosixName() {
  if (const char* set = std::setlocale(LC_COLLATE, nullptr); set && !isPlainCLocale(set)) return set;
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    if (const char* value = std::getenv(variable); value && *value) return value;
  }
  return {};
}

}  // namespace

std::string icuLocaleName(std::string_view posixName) {
  if (posixName == "root" || isPlainCLocale(posixName)) return "root";
  // The encoding and the modifier say nothing about the order of letters.
  std::string name(posixName.substr(0, posixName.find_first_of(".@")));
  if (name.empty()) return "root";
  char canonical[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || !*canonical) return "root";
  return canonical;
}

std::string currentLocale() { return icuLocaleName(currentPosixName()); }

int naturalCompare(std::string_view a, std::string_view b, std::string_view locale) {
  UCollator* collator = collatorFor(locale.empty() ? currentPosixName() : locale);
  if (!collator) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                   static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace quenvale::collation
