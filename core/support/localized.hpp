#pragma once
// Texts shown to the user, keyed by their English text (gettext, domain "pelwyn").

#include <string>

namespace quenvale {

/// The user's translation of `english`, or `english` itself when there is none.
std::string localized(const char* english);
inline std::string localized(const std::string& english) { return localized(english.c_str()); }

}  // namespace quenvale
