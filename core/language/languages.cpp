/*
 * Detects the language of a text, chooses what to translate it into, and lists and names languages
 * for display. Tags arrive in several spellings, so comparisons go through identifier, which
 * reduces a tag to its language, plus the script for Chinese; results keep the caller's spelling.
 * ICU parses the tags and supplies the names, CLD2 does the detection. Apart from constant tables
 * no state is kept, but results can depend on ICU's default locale and on the process environment.
 */
#include "core/language/languages.hpp"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/assistant/characters.hpp"

namespace CLD2 {
// Declared in the library's internal header, which the public one does not include.
const char* LanguageCode(Language lang);
}  // namespace CLD2

namespace quenvale::languages {
namespace {

// Accepts the POSIX spelling too: "pt_BR" becomes "pt-BR".
std::string hyphenated(std::string_view tag) {
  std::string text(tag);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// A tag that cannot be parsed gives the root locale, whose language is empty. identifier
// recognizes that case by the empty code.
icu::Locale localeOf(std::string_view tag) {
  UErrorCode status = U_ZERO_ERROR;
  auto locale = icu::Locale::forLanguageTag(hyphenated(tag), status);
  if (U_FAILURE(status)) return icu::Locale::getRoot();
  return locale;
}

// An empty display locale stands for ICU's default one.
icu::Locale displayLocaleOf(std::string_view displayLocale) {
  return displayLocale.empty() ? icu::Locale::getDefault() : localeOf(displayLocale);
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

/// The display name canonically composed: its UTF-8 bytes compare in code-point order.
std::string composedName(std::string_view language, std::string_view displayLocale) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  const auto name = icu::UnicodeString::fromUTF8(displayName(language, displayLocale));
  // Checked before nfc is used, because the instance is not available when fetching it failed. The
  // name then stays as it was, merely not composed.
  if (U_FAILURE(status)) return utf8(name);
  return utf8(nfc->normalize(name, status));
}

}  // namespace

// Drops the region: "en-US" and "en_GB" both give "en". Chinese keeps a script that is written in
// the tag, so "zh-Hans-CN" gives "zh-Hans", while "zh-CN" gives plain "zh" because no script is
// inferred.
std::string identifier(std::string_view language) {
  auto locale = localeOf(language);
  const std::string code = locale.getLanguage();
  if (code.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    locale.minimizeSubtags(status);
    // ICU calls do nothing when handed a failed status, so it is cleared to let the tag be
    // produced even if minimizing failed.
    status = U_ZERO_ERROR;
    auto tag = locale.toLanguageTag<std::string>(status);
    return U_SUCCESS(status) ? tag : hyphenated(language);
  }
  const std::string script = locale.getScript();
  if (code == "zh" && !script.empty()) return "zh-" + script;
  return code;
}

std::optional<std::string> detect(std::string_view text) {
  auto sample = characters::leading(text, 3000);
  // The detector reads only valid UTF-8: it is given the valid start of the sample.
  for (int attempt = 0; attempt < 2 && !sample.empty(); ++attempt) {
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3];
    int percent3[3];
    double scores3[3];
    int textBytes = 0;
    int validPrefix = 0;
    bool reliable = false;
    const auto found =
        CLD2::ExtDetectLanguageSummaryCheckUTF8(sample.data(), static_cast<int>(sample.size()), true, &hints, 0, top3,
                                                percent3, scores3, nullptr, &textBytes, &reliable, &validPrefix);
    // The first pass reports where valid UTF-8 ends and the second runs on that part. If nothing
    // valid is left, or the second pass stops short as well, the result is empty.
    if (validPrefix < static_cast<int>(sample.size())) {
      sample = sample.substr(0, static_cast<std::size_t>(validPrefix));
      continue;
    }
    // Without any letters the detector still names its default language: that is no finding.
    if (found == CLD2::UNKNOWN_LANGUAGE || textBytes == 0) return std::nullopt;
    const char* code = CLD2::LanguageCode(found);
    // "un" is the detector's code for an unknown language.
    if (code == nullptr || std::string_view(code).empty() || std::string_view(code) == "un") return std::nullopt;
    // The detector tells the two Chinese scripts apart but names the simplified one "zh", a
    // language without a script that no offered or preferred "zh-Hans" would ever equal.
    if (std::string_view(code) == "zh") return std::string("zh-Hans");
    return std::string(code);
  }
  return std::nullopt;
}

// Tries the configured target, then the preferred languages in order, and skips what equals the
// text's own language. For a Turkish text with target "tr" and preferred "tr-TR", "en-US", the
// answer is "en-US", spelled as given. When detection finds nothing, the first candidate is taken.
std::string translationTarget(std::string_view text, std::string_view translateTo,
                              const std::vector<std::string>& preferred) {
  std::optional<std::string> source;
  if (auto found = detect(text)) source = identifier(*found);
  if (!translateTo.empty() && (!source || translateTo != *source)) return std::string(translateTo);
  for (const auto& entry : preferred) {
    if (!source || identifier(entry) != *source) return entry;
  }
  // Reached when each preferred language is the source, or none is given. English text needs a
  // target other than English.
  return source == std::optional<std::string>("en") ? "tr" : "en";
}

// Written in the form identifier returns, so entries compare directly with reduced tags.
const std::vector<std::string>& offeredLanguages() {
  static const std::vector<std::string> all = {"en", "tr", "de",      "fr", "es", "it", "pt", "nl", "pl", "ru",
                                               "uk", "ar", "zh-Hans", "ja", "ko", "hi", "id", "th", "vi", "sv"};
  return all;
}

std::vector<std::string> translationLanguages(const std::vector<std::string>& preferred,
                                              std::string_view displayLocale) {
  // Shared by both loops: with "en-GB" and "en-US" preferred, the first is kept, and the second
  // and the offered "en" are dropped as repeats.
  std::set<std::string> seen;
  std::vector<std::string> head;
  std::vector<std::string> tail;
  for (const auto& entry : preferred) {
    if (seen.insert(identifier(entry)).second) head.push_back(entry);
  }
  for (const auto& entry : offeredLanguages()) {
    if (seen.insert(identifier(entry)).second) tail.push_back(entry);
  }
  // Each name is worked out once, not once a comparison.
  std::vector<std::pair<std::string, std::string>> named;
  for (auto& entry : tail) {
    // std::move is just a cast here. The pair is built after both arguments are evaluated, so the
    // name is still worked out from an intact entry.
    named.emplace_back(composedName(entry, displayLocale), std::move(entry));
  }
  // Preferred languages stay in front in their own order; the sort concerns the rest. Being
  // stable, it leaves equal names in the offered order.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, entry] : named) head.push_back(std::move(entry));
  return head;
}

std::string displayName(std::string_view language, std::string_view displayLocale) {
  const auto id = identifier(language);
  const auto display = displayLocaleOf(displayLocale);
  // Asks ICU for no substitute, so a missing name comes back empty or bogus instead of as a code.
  // The check further down then returns the identifier.
  UDisplayContext contexts[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_NO_SUBSTITUTE};
  std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(display, contexts, 2));
  if (!names) return id;
  icu::UnicodeString name;
  const auto locale = localeOf(id);
  // With a script the whole locale is named, so that the two written forms of Chinese stay apart.
  if (locale.getScript()[0] != '\0') {
    names->localeDisplayName(locale, name);
  } else {
    names->languageDisplayName(locale.getLanguage(), name);
  }
  if (name.isBogus() || name.isEmpty()) return id;
  // Many languages write their names in lower case, so "español" becomes "Español". The option
  // leaves the remaining letters as they are.
  name.toTitle(nullptr, display, U_TITLECASE_NO_LOWERCASE);
  return utf8(name);
}

// A strict order: equal names give false both ways. Both names are worked out on each call, which
// is why the list above sorts names it has already computed.
bool namedBefore(std::string_view a, std::string_view b, std::string_view displayLocale) {
  return composedName(a, displayLocale) < composedName(b, displayLocale);
}

std::string tagFromLocaleName(std::string_view name) {
  // Cut before the comparison, so that "C.UTF-8" is recognized as "C" and gives an empty tag.
  // "de_DE@euro" gives "de-DE".
  auto cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return {};
  return hyphenated(name);
}

std::vector<std::string> systemPreferredLanguages() {
  std::vector<std::string> out;
  // Skips names that give no tag and repeats of the same tag, so the first mention decides the
  // position.
  auto add = [&](std::string_view name) {
    auto tag = tagFromLocaleName(name);
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  };
  // LANGUAGE holds a colon-separated list in order of preference: "tr:en_US" adds "tr", then
  // "en-US". Empty items are dropped by add.
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The usual POSIX precedence. The first variable that is set and not empty ends the search, even
  // when its value is "C" and adds nothing.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(variable); value && *value) {
      add(value);
      break;
    }
  }
  return out;
}

}  // namespace quenvale::languages
