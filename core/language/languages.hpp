#pragma once
// Which language a text is in, which language a translation of it goes into, which languages the
// translate menu offers and what each is called. A language is its BCP 47 tag ("en-GB",
// "zh-Hans-CN"); a language identifier is the short form kept in settings and compared as text:
// the language code alone, or "zh-" and the script for Chinese written in a named script.
//
// Nothing is kept between calls: the callers pass the user's preferred languages and the stored
// choice, read afresh, and `systemPreferredLanguages()` reads the session's locale each time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::languages {

/// The identifier of a language: "en" for en-US and en-GB, "pt" for pt-BR, "zh-Hans" for
/// zh-Hans-CN, "zh" for Chinese without a script; a tag without a language code gives its
/// minimal form. Underscores are read as hyphens ("de_AT" is "de").
std::string identifier(std::string_view language);

/// The dominant language of a text, judged on its first 3000 user-perceived characters;
/// nothing when it cannot be told (an empty text, digits only).
std::optional<std::string> detect(std::string_view text);

/// The language a translation of `text` goes into. `translateTo` is the stored choice (empty:
/// none); it is passed over when the text is already in it. Otherwise the first of `preferred`
/// (the user's languages, most wanted first) that the text is not in, as that entry itself; else
/// "tr" for an English text and "en" for any other.
std::string translationTarget(std::string_view text, std::string_view translateTo,
                              const std::vector<std::string>& preferred);

/// The twenty languages always offered as translation targets, in their fixed order.
const std::vector<std::string>& offeredLanguages();

/// The translation targets of the menu: the user's own languages first (each language once, as
/// its first entry, in the user's order), then the other offered languages sorted by name.
/// `displayLocale`: the locale whose names are shown (empty: the current one).
std::vector<std::string> translationLanguages(const std::vector<std::string>& preferred,
                                              std::string_view displayLocale = {});

/// The name shown for a language: the display locale's name for its identifier with each word
/// begun in capitals, or the identifier itself when the locale has no name for it.
std::string displayName(std::string_view language, std::string_view displayLocale = {});

/// Whether `a` is listed before `b`: their display names in code-point order of the canonically
/// composed names (not a collation), equal names giving false.
bool namedBefore(std::string_view a, std::string_view b, std::string_view displayLocale = {});

/// The session's languages, most wanted first, as tags: LANGUAGE (a colon-separated list), then
/// LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" count as none. "de_AT.UTF-8@euro" reads "de-AT".
std::vector<std::string> systemPreferredLanguages();

/// A locale name of the environment's form ("pt_BR.UTF-8") as a tag ("pt-BR"); empty for "C",
/// "POSIX" and the empty text.
std::string tagFromLocaleName(std::string_view name);

}  // namespace quenvale::languages
