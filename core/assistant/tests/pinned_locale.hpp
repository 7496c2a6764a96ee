#pragma once
// Dates in prompts follow the current locale and time zone: tests pin both.

#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace quenvale::assistant_testing {

inline void pinLocaleAndZone() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

}  // namespace quenvale::assistant_testing
