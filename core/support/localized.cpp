#include "core/support/localized.hpp"

#include <libintl.h>

namespace quenvale {

std::string localized(const char* english) { return dgettext("pelwyn", english); }

std::string localizedPlural(const char* singular, const char* plural, unsigned long long count) {
  // ngettext takes an unsigned long; a count beyond it is plural in every language's rule.
  const unsigned long n = count > static_cast<unsigned long long>(~0UL) ? ~0UL : static_cast<unsigned long>(count);
  return dngettext("pelwyn", singular, plural, n);
}

std::string localizedCount(const char* singular, const char* plural, long long count) {
  std::string text = localizedPlural(singular, plural, count < 0 ? 0ULL : static_cast<unsigned long long>(count));
  if (const auto at = text.find("%lld"); at != std::string::npos) text.replace(at, 4, std::to_string(count));
  return text;
}

}  // namespace quenvale
