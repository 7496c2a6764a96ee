#pragma once
// Orders of texts that people read in lists (folders, contacts, signatures), by the collation
// of a locale (ICU): accented letters sort with their letter as that locale has it, letter case
// is ignored, and runs of digits compare by value ("Folder 9" before "Folder 10"), as file
// managers order names. Safe to call from any thread: each thread keeps its own collators.

#include <string>
#include <string_view>

namespace quenvale::collation {

/// Negative when `a` sorts before `b`, zero when the collation finds no difference (case and
/// width aside), positive after. `locale` is an ICU locale name ("de", "sv_SE"); empty for the
/// current one (see currentLocale), "root" for the collation of no particular language.
int naturalCompare(std::string_view a, std::string_view b, std::string_view locale = {});

/// True only when `a` sorts strictly before `b` (naturalCompare below zero).
inline bool naturalLess(std::string_view a, std::string_view b, std::string_view locale = {}) {
  return naturalCompare(a, b, locale) < 0;
}

/// The ICU name of a POSIX locale name ("sv_SE.UTF-8@euro" gives "sv_SE"); "root" for "C",
/// "POSIX", their ".UTF-8" forms and an empty name.
std::string icuLocaleName(std::string_view posixName);

/// The locale whose collation orders texts now: the process's LC_COLLATE once the program set
/// its locale from the environment, else what the environment asks for (LC_ALL, LC_COLLATE,
/// LANG, the first that is set), else "root".
std::string currentLocale();

}  // namespace quenvale::collation
