#pragma once
// Texts shown to the user, keyed by their English text (gettext, domain "pelwyn").

#include <string>

namespace quenvale {

/// The user's translation of `english`, or `english` itself when there is none.
std::string localized(const char* english);
inline std::string localized(const std::string& english) { return localized(english.c_str()); }

/// The form of a text with a count that the user's language uses for `count` (ngettext): the
/// English forms are `singular` for 1 and `plural` for every other count. Texts with a count
/// go through this, never through a fixed plural, so that one item is never "1 messages".
std::string localizedPlural(const char* singular, const char* plural, unsigned long long count);
/// The form for `count` with its "%lld" replaced by the count in digits ("1 message", "3 messages").
std::string localizedCount(const char* singular, const char* plural, long long count);

}  // namespace quenvale
