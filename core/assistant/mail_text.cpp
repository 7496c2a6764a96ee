// The mail-understanding helpers of the assistant: own text, quoted text, first names and the
// clean-up of model output.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/assistant/assistant_text.hpp"
#include "core/assistant/characters.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using namespace std::string_view_literals;
namespace at = assistant_text;

// Entries must be in the form `signOffForm` produces, lower case with no marks at the ends, or
// they can never match. The whole line is compared, so "Best regards, Jane" on one line is not a
// sign-off.
constexpr std::array signOffPhrases{
    "regards"sv,           "kind regards"sv, "best regards"sv,   "warm regards"sv,
    "warmest regards"sv,   "many regards"sv, "with regards"sv,   "with kind regards"sv,
    "with best regards"sv, "best"sv,         "all the best"sv,   "best wishes"sv,
    "warm wishes"sv,       "thanks"sv,       "many thanks"sv,    "thank you"sv,
    "thanks again"sv,      "cheers"sv,       "sincerely"sv,      "yours sincerely"sv,
    "yours faithfully"sv,  "yours"sv,        "take care"sv,      "talk soon"sv,
    "saygılarımla"sv,      "saygılar"sv,     "iyi çalışmalar"sv, "teşekkürler"sv,
    "teşekkür ederim"sv,   "sevgiler"sv,     "selamlar"sv,       "sevgilerimle"sv,
    "iyi günler"sv,
};

// Compared with whole lower-case words, so "bank" does not match "Banks". "no-reply" can be listed
// because `looksLikeOrganisation` keeps a hyphen inside a word.
constexpr std::array organisationWords{
    "team"sv,      "support"sv, "department"sv,  "service"sv, "services"sv, "info"sv,   "office"sv,  "bank"sv,
    "group"sv,     "ltd"sv,     "limited"sv,     "inc"sv,     "llc"sv,      "plc"sv,    "gmbh"sv,    "noreply"sv,
    "no-reply"sv,  "news"sv,    "newsletter"sv,  "sales"sv,   "admin"sv,    "desk"sv,   "billing"sv, "customer"sv,
    "customers"sv, "help"sv,    "development"sv, "the"sv,     "ekibi"sv,    "destek"sv, "bankası"sv, "hizmetleri"sv,
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

/// The line in lower case with spaces, commas, full stops, "!" and dashes removed at both ends:
/// the form in which a sign-off is compared ("Best regards," matches "best regards").
std::string signOffForm(std::string_view line) {
  std::string lower = unicode::lowercased(line);
  std::string_view s = lower;
  auto strip = [](std::string_view v, bool front) {
    // Repeats until a full pass removes nothing, because the marks can come in any order. At the
    // end of "best ,. " the first pass takes the space and the full stop, the second the comma,
    // the third the space before it, and the fourth finds nothing.
    for (bool changed = true; changed && !v.empty();) {
      changed = false;
      for (std::string_view mark : {" "sv, ","sv, "."sv, "!"sv, "-"sv, "\u2013"sv, "\u2014"sv}) {
        if (front ? v.starts_with(mark) : v.ends_with(mark)) {
          front ? v.remove_prefix(mark.size()) : v.remove_suffix(mark.size());
          changed = true;
        }
      }
    }
    return v;
  };
  // Returns a copy, since the stripped view points into `lower`, which ends with this function.
  return std::string(strip(strip(s, true), false));
}

bool isSignOff(std::string_view line) { return listed(signOffPhrases, signOffForm(line)); }

/// Letters in the user-perceived sense: a combining mark continues the letter before it.
bool isLetterScalar(UChar32 c) {
  if (u_isUAlphabetic(c)) return true;
  // Not every combining mark counts as alphabetic. U+0301, the acute accent of a decomposed "é",
  // does not, so its general category decides.
  int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

/// A word of a signature: an upper-case letter first, then only letters, "-", "'" and ".".
bool looksLikeNameWord(std::string_view word) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(word.size());
  bool first = true;
  while (i < length) {
    UChar32 c;
    U8_NEXT(word.data(), i, length, c);
    // `U8_NEXT` gives a negative value for ill-formed UTF-8, and such a word is refused as a name.
    if (c < 0) return false;
    if (first) {
      if (!u_isUUppercase(c) || !isLetterScalar(c)) return false;
      first = false;
    } else if (!isLetterScalar(c) && c != '-' && c != '\'' && c != '.') {
      return false;
    }
  }
  // `first` is still true only for an empty word, which is therefore no name.
  return !first;
}

/// Removes the quote marks at the start of a line: one or more groups of optional white space and
/// ">", then one optional white-space character.
std::string_view withoutQuoteMarks(std::string_view line) {
  const auto length = static_cast<int32_t>(line.size());
  // `after` is the offset just past the last ">" found, or -1 while there is none.
  int32_t after = -1, i = 0;
  while (true) {
    int32_t j = i;
    UChar32 c = 0;
    while (j < length) {
      int32_t k = j;
      U8_NEXT(line.data(), k, length, c);
      if (c < 0 || !u_isUWhiteSpace(c)) break;
      j = k;
    }
    // White space is passed over for good only when a ">" follows it. In ">  hi" the two spaces
    // after the mark are not used up here, so the step below removes just one and the result is "
    // hi".
    if (j < length && line[j] == '>') {
      i = j + 1;
      after = i;
      continue;
    }
    break;
  }
  // A line without a mark comes back unchanged, its leading white space included.
  if (after < 0) return line;
  if (after < length) {
    int32_t k = after;
    UChar32 c;
    U8_NEXT(line.data(), k, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) after = k;
  }
  return line.substr(static_cast<std::size_t>(after));
}

}  // namespace

std::string MailAssistant::tidy(std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view line : at::lines(text, true)) {
    std::string_view trimmed = at::trimSpaces(line);
    // Compared with the last line kept, so three equal lines in a row become one. An empty line
    // between two equal lines keeps both, because it is then the line before. The kept line still
    // has its indentation, so it is trimmed again to compare.
    if (!trimmed.empty() && !kept.empty() && trimmed == at::trimSpaces(kept.back())) continue;
    kept.push_back(at::trimTrailingSpaces(line));
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

std::vector<std::string> MailAssistant::ownText(std::string_view body) {
  std::vector<std::string> kept;
  for (std::string_view line : at::lines(body, false)) {
    std::string_view trimmed = at::trimSpaces(line);
    // A quote-start line ends the own text, while a line with ">" is only skipped below, so an
    // answer written between or under marked lines is still found.
    if (at::isQuoteStart(trimmed)) break;
    if (trimmed.empty() || trimmed.starts_with('>')) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::string MailAssistant::quotedText(std::string_view body) {
  std::vector<std::string_view> all = at::lines(body, true);
  // From the first match on every line is taken, marked or not, since a quote may carry no marks.
  // For "> Lunch?" followed by "Yes" the result holds both lines, and `ownText` also gives "Yes".
  auto start = std::find_if(all.begin(), all.end(), [](std::string_view line) {
    std::string_view trimmed = at::trimSpaces(line);
    return at::isQuoteStart(trimmed) || trimmed.starts_with('>');
  });
  std::string out;
  for (auto it = start; it != all.end(); ++it) {
    std::string_view line = at::trimSpaces(withoutQuoteMarks(*it));
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

bool MailAssistant::looksLikeOrganisation(std::string_view text) {
  // An address counts as an organisation, so no part of it is used as a first name.
  if (text.find('@') != std::string_view::npos) return true;
  std::string lower = unicode::lowercased(text);
  const auto length = static_cast<int32_t>(lower.size());
  int32_t i = 0, wordStart = -1;
  // Runs one round past the last character. `inWord` is false there, so a word that ends with the
  // text is still looked up before the loop returns.
  while (true) {
    int32_t here = i;
    UChar32 c = -1;
    if (i < length) U8_NEXT(lower.data(), i, length, c);
    // A digit ends a word, so "Sales2" is found as "sales". A hyphen does not, so "help-desk" is
    // looked up as one word and is not in the list.
    bool inWord = here < length && (c == '-' || (c >= 0 && isLetterScalar(c)));
    if (inWord && wordStart < 0) wordStart = here;
    if (!inWord && wordStart >= 0) {
      if (listed(organisationWords, std::string_view(lower).substr(wordStart, here - wordStart))) return true;
      wordStart = -1;
    }
    if (here >= length) return false;
  }
}

std::optional<std::string> MailAssistant::signOffName(std::string_view line) {
  std::vector<std::string_view> parts = at::words(line);
  if (parts.empty() || parts.size() > 3 || characters::count(line, 30) > 29) return std::nullopt;
  // A second sign-off may follow the first. "Cheers" would pass the other tests as a name, so it
  // is ruled out here.
  if (looksLikeOrganisation(line) || isSignOff(line)) return std::nullopt;
  if (!std::all_of(parts.begin(), parts.end(), looksLikeNameWord)) return std::nullopt;
  std::string_view first = parts.front();
  // An initial is no first name to greet with: "J. Doe" gives nothing, while "Jane D." gives
  // "Jane".
  if (characters::count(first, 2) < 2 || first.find('.') != std::string_view::npos) return std::nullopt;
  return std::string(first);
}

// Tries the most direct evidence first: a name line right after a sign-off, then the last own
// line, then the display name. An empty result makes `replyPrompt` greet with "Hello,".
std::optional<std::string> MailAssistant::senderFirstName(const Input& input) {
  std::vector<std::string> own = ownText(input.body);
  for (std::size_t i = 0; i + 1 < own.size(); ++i) {
    if (!isSignOff(own[i])) continue;
    // A line that is no name does not end the search, because "Thanks" may stand early in a
    // message and the real sign-off further down.
    if (auto name = signOffName(own[i + 1])) return name;
  }
  // Two lines are needed, or a message that says only "Yes" would be read as signed by someone
  // called Yes.
  if (own.size() >= 2) {
    if (auto name = signOffName(own.back())) return name;
  }

  // The display name: "Doe, Jane" <jane@example.com> names Jane Doe.
  std::string_view shown = std::string_view(input.from).substr(0, input.from.find('<'));
  std::size_t b = shown.find_first_not_of(" \"");
  shown = b == std::string_view::npos ? shown.substr(0, 0) : shown.substr(b, shown.find_last_not_of(" \"") - b + 1);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= shown.size();) {
    std::size_t comma = shown.find(',', start);
    if (comma == std::string_view::npos) comma = shown.size();
    // Empty pieces are dropped, so a stray comma does not count as a separator between surname and
    // first name.
    if (comma > start) {
      std::string_view piece = at::trimSpaces(shown.substr(start, comma - start));
      pieces.push_back(piece);
    }
    start = comma + 1;
  }
  // Only exactly two pieces are swapped. With more commas the name stays as shown.
  std::string name = pieces.size() == 2 && !pieces[1].empty() ? std::string(pieces[1]) + " " + std::string(pieces[0])
                                                              : std::string(shown);
  std::vector<std::string_view> nameWords = at::words(name);
  // A sender shown only as <address> leaves no words here, and a bare address is refused for its
  // "@". Both give no name.
  if (!nameWords.empty() && nameWords.size() <= 3 && !looksLikeOrganisation(name)) return std::string(nameWords[0]);
  return std::nullopt;
}

}  // namespace quenvale
