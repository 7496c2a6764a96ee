/*
 * Turns free search text into a SearchQuery in passes that shrink a shared list of entries.
 * interpret() normalizes the tokens, lifts the date expressions out of the list, and then reads
 * the words that are left, in order, as filters, senders, recipients or plain terms. Dates must go
 * first, because a leftover "last" or "week" would otherwise become a search term. looksNatural()
 * runs that same reading to judge a single word, and merge() checks a second reading against the
 * request before completing it from the first. The word tables are compared with what normalize()
 * produces, so their entries have to be lower case and composed.
 */
#include "core/rules/natural_search.hpp"

#include <unicode/uchar.h>
#include <array>
#include <charconv>
#include <limits>
#include <map>

#include "core/rules/rule_text.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

using Words = std::set<std::string, std::less<>>;
using Date = NaturalSearch::Date;
using Period = NaturalSearch::Period;

// One named period with the phrases that mean it. Each phrase is a list of words that must match
// consecutive unquoted entries, so {"last", "week"} does not match "last busy week".
struct PeriodPhrases {
  Period period;
  std::vector<std::vector<std::string_view>> phrases;
};

// Row order matters when a request names two periods: interpret() takes the first row that matches
// anywhere, so text holding both "last week" and "today" is read as today.
const std::vector<PeriodPhrases>& periodPhrases() {
  static const std::vector<PeriodPhrases> table{
      {Period::today, {{"bugün"}, {"bugun"}, {"today"}}},
      {Period::yesterday, {{"dün"}, {"dun"}, {"yesterday"}}},
      {Period::thisWeek, {{"bu", "hafta"}, {"this", "week"}}},
      {Period::lastWeek, {{"geçen", "hafta"}, {"gecen", "hafta"}, {"last", "week"}, {"past", "week"}}},
      {Period::thisMonth, {{"bu", "ay"}, {"this", "month"}}},
      {Period::lastMonth, {{"geçen", "ay"}, {"gecen", "ay"}, {"last", "month"}, {"past", "month"}}},
      {Period::thisYear, {{"bu", "yıl"}, {"bu", "sene"}, {"this", "year"}}},
      {Period::lastYear, {{"geçen", "yıl"}, {"geçen", "sene"}, {"gecen", "yil"}, {"last", "year"}}},
  };
  return table;
}

// Spellings are matched whole, with and without Turkish letters. "may" has no row, so "may 2024"
// sets no dates and leaves two ordinary terms.
const std::map<std::string, int, std::less<>>& monthNumbers() {
  static const std::map<std::string, int, std::less<>> table{
      {"ocak", 1},    {"şubat", 2},     {"subat", 2},    {"mart", 3},      {"nisan", 4},     {"mayıs", 5},
      {"mayis", 5},   {"haziran", 6},   {"temmuz", 7},   {"ağustos", 8},   {"agustos", 8},   {"eylül", 9},
      {"eylul", 9},   {"ekim", 10},     {"kasım", 11},   {"kasim", 11},    {"aralık", 12},   {"aralik", 12},
      {"january", 1}, {"february", 2},  {"march", 3},    {"april", 4},     {"june", 6},      {"july", 7},
      {"august", 8},  {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
  };
  return table;
}

// The kind is the key handed to SearchQuery::attachmentExtensions(), so a new row needs a name
// known there; the words are beginnings of words, not whole words.
struct KindWords {
  std::string_view kind;
  std::vector<std::string_view> words;
};

const std::vector<KindWords>& attachmentKindWords() {
  static const std::vector<KindWords> table{
      {"pdf", {"pdf"}},
      {"excel", {"excel", "xls", "spreadsheet", "tablo"}},
      {"word", {"docx", "doc"}},
      {"powerpoint", {"powerpoint", "pptx", "sunum", "presentation"}},
      {"image", {"fotoğraf", "fotograf", "foto", "resim", "photo", "image", "picture", "görsel"}},
      {"zip", {"zip", "rar", "arşiv"}},
  };
  return table;
}

// This list and the ones below are matched whole through isIn(), unlike the attachment kinds, so
// each inflected form needs its own entry. A word added to the attachment, unread or flagged list
// also belongs in fillerWords(), or merge() will keep it as a search term.
const std::vector<std::string_view> attachmentWords{"ek",         "ekli",        "ekleri",  "eki",
                                                    "attachment", "attachments", "attached"};
const std::vector<std::string_view> unreadWords{"okunmamış", "okunmamis", "okunmayan", "unread", "new"};
const std::vector<std::string_view> flaggedWords{"bayraklı", "bayrakli", "işaretli", "isaretli", "flagged", "starred"};
const std::vector<std::string_view> senderKeywords{"from", "kimden"};
// The four forms of the Turkish "from" ending, as in "Amazon'dan" or "Ahmet'ten".
const std::vector<std::string_view> ablativeSuffixes{"den", "dan", "ten", "tan"};
// "gönderilen" stands here and in sendingWords, because the ending of the word before it decides
// the direction: "muhasebeden gönderilen" names a sender, "muhasebeye gönderilen" a recipient.
const std::vector<std::string_view> arrivalWords{"gelen", "gelenler", "gelmiş", "gönderilen"};
// Longer forms come first. With "e" ahead of "ye", "muhasebeye" would be cut to "muhasebey"
// instead of "muhasebe".
const std::vector<std::string_view> dativeSuffixes{"ye", "ya", "e", "a"};
const std::vector<std::string_view> sendingWords{"giden", "gönderilen", "gonderilen", "gönderdiğim", "attığım"};
const std::vector<std::string_view> sentWords{"sent", "mailed"};
// These introduce a count only when a number and a unit follow, as in "son 2 hafta"; the fixed
// phrases such as "last week" are handled by periodPhrases().
const std::vector<std::string_view> countWords{"son", "last", "past"};
const std::vector<std::string_view> dayUnits{"gün", "gun", "day", "days"};
const std::vector<std::string_view> weekUnits{"hafta", "week", "weeks"};
const std::vector<std::string_view> monthUnits{"ay", "month", "months"};
const std::vector<std::string_view> pluralSuffixes{"ları", "leri", "lar", "ler"};

bool isIn(std::string_view word, const std::vector<std::string_view>& list) {
  for (std::string_view item : list) {
    if (word == item) return true;
  }
  return false;
}

// Length limits are counted in characters, not bytes, since letters such as "ş" and "ı" take two
// bytes in UTF-8 and would make short words look long enough to cut.
std::size_t count(std::string_view text) { return unicode::characterCount(text); }

bool holdsLetterOrDigit(std::string_view text) {
  for (char32_t c : unicode::toUtf32(text)) {
    if (unicode::isLetterOrDigit(c)) return true;
  }
  return false;
}

// Covers the Unicode punctuation categories. Symbols such as "+" and "$" belong to other
// categories, so normalize() leaves them at the ends of a word.
bool isPunctuation(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Characters that normalize() does not trim from the ends, so "@firma" keeps its at sign.
bool isKeptPunctuation(char32_t c) { return c == U'\'' || c == U'\u2019' || c == U'@' || c == U'.' || c == U'-'; }

/// One entry of a request: the word (or a quoted token's text) and its composed form for
/// comparisons.
struct Entry {
  std::string text;
  bool quoted = false;
};

/// Whether the request, already lower-cased the Turkish way, holds word + apostrophe + suffix.
bool holdsApostropheSuffix(std::string_view lowered, std::string_view word,
                           const std::vector<std::string_view>& suffixes) {
  // normalize() has already cut the suffix off the word, so the evidence for it survives only in
  // the full text. Both the straight and the curly apostrophe are tried: "amazon" with "dan" looks
  // for "amazon'dan" and "amazon’dan".
  const std::string w(word);
  for (std::string_view suffix : suffixes) {
    if (ruletext::contains(lowered, w + "'" + std::string(suffix)) ||
        ruletext::contains(lowered, w + "\u2019" + std::string(suffix))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The array is indexed by the enumerator's value, so its order has to follow Period exactly. The
// texts are literals, and the returned view stays valid.
std::string_view NaturalSearch::rawValue(Period period) {
  static constexpr std::array<std::string_view, 8> texts{"today",     "yesterday", "thisWeek", "lastWeek",
                                                         "thisMonth", "lastMonth", "thisYear", "lastYear"};
  return texts[static_cast<std::size_t>(period)];
}

// Tries the eight enumerators through rawValue(), so the two directions cannot drift apart. The
// match is exact and case-sensitive, and unknown text gives nullopt. A new Period needs this bound
// and the array size raised together.
std::optional<NaturalSearch::Period> NaturalSearch::periodFromRawValue(std::string_view text) {
  for (int i = 0; i < 8; ++i) {
    if (rawValue(static_cast<Period>(i)) == text) return static_cast<Period>(i);
  }
  return std::nullopt;
}

// Checked last in interpret(), after the tests that look at neighbouring words. That is why
// "gelen" and "sent" can be listed here and still mark the name beside them as a sender or
// recipient.
const Words& NaturalSearch::stopWords() {
  static const Words words{
      "gelen",     "giden",     "gönderilen", "gonderilen", "gönderdiği", "attığı",     "mail",      "mailler",
      "mailleri",  "maillerim", "maillerimi", "e-posta",    "eposta",     "e-postalar", "epostalar", "mesaj",
      "mesajlar",  "mesajları", "ileti",      "iletiler",   "olan",       "ile",        "ve",        "veya",
      "bir",       "tüm",       "bütün",      "hepsi",      "bana",       "benim",      "beni",      "göster",
      "bul",       "listele",   "hakkında",   "ilgili",     "içeren",     "dosya",      "dosyalar",  "dosyaları",
      "belge",     "belgeler",  "belgeleri",  "da",         "de",         "mı",         "mi",        "ne",
      "nerede",    "the",       "a",          "an",         "and",        "or",         "all",       "any",
      "my",        "me",        "show",       "find",       "search",     "get",        "list",      "email",
      "emails",    "message",   "messages",   "with",       "about",      "regarding",  "that",      "which",
      "in",        "of",        "on",         "for",        "sent",       "received",   "files",     "file",
      "documents", "document",
  };
  return words;
}

const Words& NaturalSearch::fileExtensions() {
  static const Words words{"pdf",     "doc", "docx", "rtf",  "txt", "odt",  "pages", "xls",  "xlsx", "csv", "ods",
                           "numbers", "ppt", "pptx", "odp",  "key", "zip",  "rar",   "7z",   "gz",   "tar", "jpg",
                           "jpeg",    "png", "gif",  "heic", "tif", "tiff", "bmp",   "webp", "svg",  "psd", "ai",
                           "eps",     "dwg", "mp3",  "m4a",  "wav", "mp4",  "mov",   "avi",  "ics",  "vcf", "eml",
                           "msg",     "xml", "json", "epub", "p7m", "p7s",  "xps"};
  return words;
}

std::optional<int> NaturalSearch::monthNumber(std::string_view word) {
  const auto& table = monthNumbers();
  if (auto it = table.find(word); it != table.end()) return it->second;
  return std::nullopt;
}

// The first row with a fitting beginning wins: "xlsx" starts with "xls" and gives "excel". The
// result points at a literal in the table and outlives the argument.
std::optional<std::string_view> NaturalSearch::attachmentKind(std::string_view word) {
  for (const KindWords& kind : attachmentKindWords()) {
    for (std::string_view start : kind.words) {
      if (ruletext::startsWith(word, start)) return kind.kind;
    }
  }
  return std::nullopt;
}

std::string NaturalSearch::normalize(std::string_view token) {
  std::u32string chars;
  for (char32_t c : unicode::toUtf32(token)) {
    // Standard lower-casing turns "İ" into "i" plus a combining dot, which would not equal the
    // plain "i" in the word tables, so the letter is replaced beforehand.
    if (c == U'\u0130') {
      chars.push_back(U'i');
    } else {
      chars.push_back(c);
    }
  }
  const std::u32string lowered = unicode::toUtf32(unicode::lowercased(unicode::toUtf8(chars)));
  std::size_t first = 0, last = lowered.size();
  while (first < last && isPunctuation(lowered[first]) && !isKeptPunctuation(lowered[first])) ++first;
  while (last > first && isPunctuation(lowered[last - 1]) && !isKeptPunctuation(lowered[last - 1])) --last;
  std::u32string word = lowered.substr(first, last - first);
  // Runs after trimming and drops the Turkish case ending: "Amazon'dan," loses its comma first,
  // then becomes "amazon". A token that begins with an apostrophe ends up empty.
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == U'\'' || word[i] == U'\u2019') {
      word.resize(i);
      break;
    }
  }
  return unicode::nfc(unicode::toUtf8(word));
}

std::string NaturalSearch::stripPlural(std::string_view word) {
  for (std::string_view suffix : pluralSuffixes) {
    // The limit is in characters while the cut is in bytes, which is right because the suffix has
    // just been matched byte for byte. "mailler" has 7 characters, at least 3 + 3, and becomes
    // "mail"; "dolar" has 5 and stays whole.
    if (ruletext::endsWith(word, suffix) && count(word) >= count(suffix) + 3) {
      return std::string(word.substr(0, word.size() - suffix.size()));
    }
  }
  return std::string(word);
}

// Prepares the raw text on each call. interpret() does that once for the whole request and calls
// the helper directly for each word.
bool NaturalSearch::hasApostropheSuffix(std::string_view text, std::string_view word,
                                        const std::vector<std::string_view>& suffixes) {
  return holdsApostropheSuffix(unicode::nfc(ruletext::turkishLowercased(text)), word, suffixes);
}

// An apostrophe suffix is enough by itself, so "Amazon'dan" needs no arrival word after it.
// Without one, the ending might just be part of the word, so the next word must be an arrival word
// and at least three characters must remain: "muhasebeden gelen" gives "muhasebe".
std::optional<std::string> NaturalSearch::senderName(std::string_view word, bool apostrophe, std::string_view next) {
  if (apostrophe) return std::string(word);
  if (!isIn(next, arrivalWords)) return std::nullopt;
  for (std::string_view suffix : ablativeSuffixes) {
    if (ruletext::endsWith(word, suffix) && count(word) > count(suffix) + 2) {
      return std::string(word.substr(0, word.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

// Stricter than senderName(): even with an apostrophe a sending word must follow. "Ali'ye giden"
// names a recipient, while "Ankara'ya" with no such word after it stays an ordinary term.
std::optional<std::string> NaturalSearch::recipientName(std::string_view word, bool apostrophe, std::string_view next) {
  if (!isIn(next, sendingWords)) return std::nullopt;
  if (apostrophe) return std::string(word);
  for (std::string_view suffix : dativeSuffixes) {
    if (ruletext::endsWith(word, suffix) && count(word) > count(suffix) + 2) {
      return std::string(word.substr(0, word.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

// Periods that are still running have no upper bound, and past ones end where the current unit
// starts. On 15 March, lastMonth gives 1 February up to, but not including, 1 March. A bound the
// calendar cannot compute comes back empty.
NaturalSearch::Bounds NaturalSearch::dates(Period period, Date now, const SearchCalendar& calendar) {
  using Unit = SearchCalendar::Unit;
  auto start = [&](Unit unit) { return calendar.startOf(unit, now); };
  // Steps back from the start of the unit rather than from now, so the result is itself the start
  // of a unit and does not depend on whether the previous month has a 31st.
  auto startMinusOne = [&](Unit unit) -> std::optional<Date> {
    auto s = calendar.startOf(unit, now);
    if (!s) return std::nullopt;
    return calendar.adding(unit, -1, *s);
  };
  switch (period) {
    case Period::today:
      return {start(Unit::day), std::nullopt};
    case Period::yesterday:
      return {startMinusOne(Unit::day), start(Unit::day)};
    case Period::thisWeek:
      return {start(Unit::week), std::nullopt};
    case Period::lastWeek:
      return {startMinusOne(Unit::week), start(Unit::week)};
    case Period::thisMonth:
      return {start(Unit::month), std::nullopt};
    case Period::lastMonth:
      return {startMinusOne(Unit::month), start(Unit::month)};
    case Period::thisYear:
      return {start(Unit::year), std::nullopt};
    case Period::lastYear:
      return {startMinusOne(Unit::year), start(Unit::year)};
  }
  return {};
}

SearchQuery NaturalSearch::interpret(std::string_view fullText, Date now, const SearchCalendar& calendar) {
  // Every word's suffix test looks through the whole request: a bounded request keeps that cheap.
  const std::string bounded = unicode::prefixCharacters(fullText, maxRequestCharacters);
  const std::string_view text = bounded;
  // Brought to the same composed form as the entries, because the suffix search compares bytes and
  // a decomposed "ş" would not match a composed one.
  const std::string lowered = unicode::nfc(ruletext::turkishLowercased(text));
  SearchQuery query;
  std::vector<Entry> entries;
  for (const SearchQuery::Token& token : SearchQuery::tokens(text)) {
    if (token.isQuoted) {
      // Quoted text keeps its case and punctuation and is only composed, since it becomes a phrase
      // to search for as written.
      entries.push_back({unicode::nfc(token.text), true});
    } else {
      entries.push_back({normalize(token.text), false});
    }
  }

  // Removes the n entries of a date found at i. "from" right before a date ("emails from
  // yesterday", "from the last 3 days") introduces the date, not a sender: it goes with it, or it
  // would name the next word as a sender or stay behind as a word to search for.
  auto removeDate = [&entries](std::size_t i, std::size_t n) {
    // In "from the last 3 days" the date is found at i = 2; k steps over "the" to 1, "from" sits
    // at 0, and all five entries go. If no sender keyword comes before "the", first stays at i and
    // "the" is left for the stop words to drop.
    std::size_t first = i;
    std::size_t k = i;
    if (k > 0 && !entries[k - 1].quoted && entries[k - 1].text == "the") --k;
    if (k > 0 && !entries[k - 1].quoted && isIn(entries[k - 1].text, senderKeywords)) first = k - 1;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(first),
                  entries.begin() + static_cast<std::ptrdiff_t>(i + n));
  };

  // A named period: the first phrase of the table found anywhere, leftmost place first.
  [&] {
    for (const PeriodPhrases& period : periodPhrases()) {
      for (const auto& phrase : period.phrases) {
        const std::size_t n = phrase.size();
        for (std::size_t i = 0; i + n <= entries.size(); ++i) {
          bool hit = true;
          for (std::size_t k = 0; k < n && hit; ++k) {
            hit = !entries[i + k].quoted && entries[i + k].text == phrase[k];
          }
          if (!hit) continue;
          // Erasing shifts the entries and makes the loop indexes stale, so the lambda returns
          // right after this hit, which also leaves all the loops at once. At most one named
          // period is used.
          removeDate(i, n);
          const Bounds bounds = dates(period.period, now, calendar);
          query.after = bounds.after;
          query.before = bounds.before;
          return;
        }
      }
    }
  }();

  // "last 3 days", "son 2 hafta".
  if (entries.size() > 2) {
    for (std::size_t i = 0; i + 2 < entries.size(); ++i) {
      if (!isIn(entries[i].text, countWords)) continue;
      const auto n = ruletext::decimalInteger(entries[i + 1].text);
      if (!n) continue;
      const std::string& unit = entries[i + 2].text;
      std::int64_t factor = 0;
      if (isIn(unit, dayUnits)) {
        // Units are turned into days, with a month taken as 30, so "son 2 hafta" goes back 14
        // days.
        factor = 1;
      } else if (isIn(unit, weekUnits)) {
        factor = 7;
      } else if (isIn(unit, monthUnits)) {
        factor = 30;
      } else {
        continue;
      }
      // A count the calendar cannot go back by stays an ordinary word.
      constexpr std::int64_t maxCount = std::numeric_limits<std::int64_t>::max() / 30;
      // The limit divides by 30, the largest factor, so neither the product nor its negation below
      // can overflow.
      if (*n > maxCount || *n < -maxCount) continue;
      const auto startOfToday = calendar.startOf(SearchCalendar::Unit::day, now);
      if (!startOfToday) continue;
      // Counts back from midnight, not from the current time: "last 3 days" on 10 May starts at
      // the beginning of 7 May, covering three full days plus today.
      const auto after = calendar.adding(SearchCalendar::Unit::day, -(*n * factor), *startOfToday);
      if (!after) continue;
      query.after = after;
      removeDate(i, 3);
      break;
    }
  }

  // A month name, with an optional year after it.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // normalize() has removed apostrophe endings, so "Mart 2024'te" arrives as "mart" and "2024"
    // and gives 1 March 2024 up to 1 April 2024.
    const auto month = monthNumber(entries[i].text);
    if (!month) continue;
    std::optional<std::int64_t> year;
    if (i + 1 < entries.size()) {
      // Numbers outside 1990 to 2100 are not taken as years. In "march 5" the 5 stays in the list
      // and later becomes a term.
      if (auto y = ruletext::decimalInteger(entries[i + 1].text); y && *y >= 1990 && *y <= 2100) year = y;
    }
    const bool usedYear = year.has_value();
    if (!year) {
      // Without a year, the latest such month that has already begun is meant. In February 2025,
      // "mart" (3 > 2) is March 2024, while "ocak" and "şubat" are in 2025.
      if (auto today = calendar.components(now)) year = today->year - (*month > today->month ? 1 : 0);
    }
    if (year) {
      // Both bounds are set together and only once both are known, so a failing calendar call
      // cannot leave a half-replaced range from an earlier pass.
      if (auto first = calendar.date(*year, *month, 1)) {
        if (auto next = calendar.adding(SearchCalendar::Unit::month, 1, *first)) {
          query.after = first;
          query.before = next;
        }
      }
    }
    // Removed even when the calendar gave no date, so that the month name does not turn into a
    // search term.
    removeDate(i, usedYear ? 2 : 1);
    break;
  }

  // The order of the tests decides what a word means, and the first that fits takes it. The list
  // is no longer changed here, so looking at the neighbours i - 1 and i + 1 sees the request's
  // words even if they were already used or dropped.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const std::string& word = entry.text;
    const std::string next = i + 1 < entries.size() ? entries[i + 1].text : std::string();
    if (entry.quoted) {
      query.terms.push_back({entry.text, true});
      continue;
    }
    // Tested before the sender rules and stop words. An unknown kind would give an empty file-name
    // filter rather than fail.
    if (auto kind = attachmentKind(word)) {
      const auto* extensions = SearchQuery::attachmentExtensions(*kind);
      query.filename = extensions ? *extensions : std::vector<std::string>{};
      continue;
    }
    if (isIn(word, attachmentWords)) {
      query.hasAttachment = true;
      continue;
    }
    if (isIn(word, unreadWords)) {
      query.isUnread = true;
      continue;
    }
    if (isIn(word, flaggedWords)) {
      query.isFlagged = true;
      continue;
    }
    // Consumes the following entry too, through the extra ++i, so the name is not read again as a
    // term. A "from" at the very end has no name and falls through to the terms.
    if (isIn(word, senderKeywords) && !next.empty()) {
      query.from.push_back(stripPlural(next));
      ++i;
      continue;
    }
    if (auto name = senderName(word, holdsApostropheSuffix(lowered, word, ablativeSuffixes), next)) {
      query.from.push_back(*name);
      continue;
    }
    // "sent" was dropped as a stop word one step earlier, but it is still in the list, which lets
    // "sent to ali" be recognised here and give the recipient "ali".
    if (word == "to" && i > 0 && isIn(entries[i - 1].text, sentWords) && !next.empty()) {
      query.to.push_back(next);
      ++i;
      continue;
    }
    if (auto name = recipientName(word, holdsApostropheSuffix(lowered, word, dativeSuffixes), next)) {
      query.to.push_back(*name);
      continue;
    }
    if (stopWords().contains(word)) continue;
    query.terms.push_back({stripPlural(word), false});
  }
  return query;
}

bool NaturalSearch::looksNatural(std::string_view text) {
  return looksNatural(text, std::chrono::system_clock::now(), SearchCalendar::current());
}

// Rejects query syntax and file names first, then accepts any two unquoted words. A single word
// has to prove itself by being understood: "today" sets a date and "faturalar" is reduced to
// "fatura", so both count, while "fatura" comes back unchanged and is left to plain search.
bool NaturalSearch::looksNatural(std::string_view text, Date now, const SearchCalendar& calendar) {
  // A character takes at least one byte, so the byte size rules out most texts before the
  // characters have to be counted.
  if (text.size() > maxRequestCharacters && unicode::characterCount(text) > maxRequestCharacters) return false;
  const std::vector<SearchQuery::Token> tokens = SearchQuery::tokens(text);
  for (const SearchQuery::Token& token : tokens) {
    // Signs of query syntax, as in "from:ali" or "-spam". Quoted tokens are exempt, since a colon
    // inside a phrase is just text.
    if (!token.isQuoted &&
        (token.text.find(':') != std::string::npos || (!token.text.empty() && token.text.front() == '-'))) {
      return false;
    }
  }
  for (const SearchQuery::Token& token : tokens) {
    const auto dot = token.text.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string extension = unicode::lowercased(std::string_view(token.text).substr(dot + 1));
    // Something readable must stand before the dot: "rapor.pdf" is a file name, but ".pdf" is not.
    if (holdsLetterOrDigit(std::string_view(token.text).substr(0, dot)) &&
        fileExtensions().contains(unicode::nfc(extension))) {
      return false;
    }
  }
  std::vector<std::string> words;
  for (const SearchQuery::Token& token : tokens) {
    if (!token.isQuoted) words.push_back(normalize(token.text));
  }
  if (words.size() >= 2) return true;
  // Empty text and text made up of quoted phrases alone both end here.
  if (words.empty()) return false;
  SearchQuery reading = interpret(text, now, calendar);
  std::vector<SearchQuery::Term> terms = std::move(reading.terms);
  // The terms are taken out so that isEmpty() tells whether any filter was found; the words
  // themselves are judged on the next line.
  reading.terms.clear();
  if (!reading.isEmpty()) return true;
  return !(terms.size() == 1 && terms.front().text == words.front());
}

// --- Merging -------------------------------------------------------------------------------------

namespace {

// Matched whole, because short words such as "son" would as beginnings also hit unrelated ones
// like "sonuç". Words whose inflected forms should count stand in dateWordPrefixes, where "hafta"
// also covers "haftaki".
const Words& dateWords() {
  static const Words words{"bugün", "bugun", "dün",     "dun",     "today",   "yesterday", "tonight",    "hafta",
                           "ay",    "yıl",   "yil",     "sene",    "gün",     "gun",       "week",       "month",
                           "year",  "day",   "days",    "son",     "last",    "past",      "geçen",      "gecen",
                           "önce",  "once",  "ago",     "since",   "recent",  "recently",  "geçenlerde", "gecenlerde",
                           "sabah", "akşam", "aksam",   "morning", "evening", "ayki",      "aydaki",     "yılki",
                           "dünkü", "dunku", "bugünkü", "bugunku"};
  return words;
}

const std::vector<std::string_view> dateWordPrefixes{
    "hafta",     "sene",   "geçen",   "gecen",     "week",     "month",    "year",     "yesterday", "today",
    "pazartesi", "salı",   "sali",    "çarşamba",  "carsamba", "perşembe", "persembe", "cuma",      "cumartesi",
    "pazar",     "monday", "tuesday", "wednesday", "thursday", "friday",   "saturday", "sunday"};

std::vector<std::string> requestWords(std::string_view text) {
  std::vector<std::string> out;
  for (const SearchQuery::Token& token : SearchQuery::tokens(text)) {
    std::string word = NaturalSearch::normalize(token.text);
    if (!word.empty()) out.push_back(std::move(word));
  }
  return out;
}

// Accepts inflected forms in either direction: "fatura" matches "faturalar" and the reverse. The
// shorter side needs three characters, so "al" does not match "ali" unless the request says
// exactly "al".
bool partMatches(std::string_view part, std::string_view word) {
  return part == word || (ruletext::startsWith(word, part) && count(part) > 2) ||
         (ruletext::startsWith(part, word) && count(word) > 2);
}

void moveNamesToTerms(std::vector<std::string>& names, std::vector<SearchQuery::Term>& terms) {
  for (std::string& name : names) {
    // Must be read before the name is moved away. A name of several words becomes a phrase term,
    // like quoted text in interpret(), and is not split up.
    const bool phrase = name.find(' ') != std::string::npos;
    terms.push_back({std::move(name), phrase});
  }
  names.clear();
}

}  // namespace

// Built on first use from the other tables, plus the filter and period words that interpret()
// keeps in separate lists. Those are repeated by hand here and have to be kept in step.
const Words& NaturalSearch::fillerWords() {
  static const Words words = [] {
    Words all(stopWords().begin(), stopWords().end());
    for (const KindWords& kind : attachmentKindWords()) all.insert(kind.words.begin(), kind.words.end());
    for (const auto& [name, number] : monthNumbers()) all.insert(name);
    for (std::string_view w :
         {"ek",        "ekli",      "ekleri", "eki",   "attachment", "attachments", "attached", "okunmamış",
          "okunmamis", "okunmayan", "unread", "new",   "bayraklı",   "bayrakli",    "işaretli", "isaretli",
          "flagged",   "starred",   "bugün",  "bugun", "today",      "dün",         "dun",      "yesterday",
          "hafta",     "week",      "ay",     "month", "yıl",        "sene",        "year",     "geçen",
          "gecen",     "bu",        "this",   "last",  "past",       "son"}) {
      all.emplace(w);
    }
    return all;
  }();
  return words;
}

bool NaturalSearch::isDateWord(const SearchQuery::Token& token) {
  const std::string w = normalize(token.text);
  // Any digit counts as a date, so "3" or "2024" is enough. This errs towards keeping the model's
  // dates.
  for (char32_t c : unicode::toUtf32(w)) {
    if (unicode::isNumeric(c)) return true;
  }
  if (dateWords().contains(w) || monthNumber(w)) return true;
  for (std::string_view prefix : dateWordPrefixes) {
    if (ruletext::startsWith(w, prefix)) return true;
  }
  return false;
}

bool NaturalSearch::mentionsDate(std::string_view text) {
  for (const SearchQuery::Token& token : SearchQuery::tokens(text)) {
    if (isDateWord(token)) return true;
  }
  return false;
}

bool NaturalSearch::isGrounded(std::string_view value, std::string_view text) {
  const std::vector<std::string> words = requestWords(text);
  std::vector<std::string> parts;
  const std::string normalized = normalize(value);
  std::size_t start = 0;
  // Splits at spaces and skips the empty parts that double spaces make. At the end start becomes
  // size + 1, which stops the loop; an empty value yields no parts and is not grounded.
  while (start <= normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string::npos) end = normalized.size();
    if (end > start) parts.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty() || words.empty()) return false;
  for (const std::string& part : parts) {
    bool found = false;
    for (const std::string& word : words) {
      if (partMatches(part, word)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Starts from the model's reading, removes what the request does not support, then fills the gaps
// from the rules. Without the text nothing can be checked, so the model's values are kept and only
// the filling and the final clean-up of the terms take place.
SearchQuery NaturalSearch::merge(const SearchQuery& model, const SearchQuery& rules,
                                 const std::optional<std::string>& text) {
  SearchQuery q = model;
  const SearchQuery& r = rules;
  if (text) {
    // A sender the rules did not see may be a plain word the model misplaced, so it is kept as a
    // term rather than lost. This has to come before the grounding below, which then checks the
    // moved names too.
    if (r.from.empty() && !q.from.empty()) moveNamesToTerms(q.from, q.terms);
    if (r.to.empty() && !q.to.empty()) moveNamesToTerms(q.to, q.terms);
    if (!mentionsDate(*text)) {
      q.after.reset();
      q.before.reset();
    }
    std::erase_if(q.terms, [&](const SearchQuery::Term& term) { return !isGrounded(term.text, *text); });
    std::erase_if(q.from, [&](const std::string& name) { return !isGrounded(name, *text); });
    std::erase_if(q.to, [&](const std::string& name) { return !isGrounded(name, *text); });
    // Collected after the ungrounded values are gone, so a value the model invented cannot hide a
    // real word. A rules term "fatura" is covered by a model term "faturalar" and is not added a
    // second time.
    std::vector<std::string> known;
    for (const auto& term : q.terms) known.push_back(normalize(term.text));
    for (const auto& name : q.from) known.push_back(normalize(name));
    for (const auto& name : q.to) known.push_back(normalize(name));
    for (const SearchQuery::Term& term : r.terms) {
      const std::string n = normalize(term.text);
      bool covered = false;
      for (const std::string& v : known) {
        if (v == n || ruletext::startsWith(n, v) || ruletext::startsWith(v, n)) {
          covered = true;
          break;
        }
      }
      if (!covered) q.terms.push_back(term);
    }
  }
  if (q.from.empty()) q.from = r.from;
  if (q.to.empty()) q.to = r.to;
  if (q.filename.empty()) q.filename = r.filename;
  // Depends on the file-name step above: once the query filters by file name, the rules'
  // attachment flag is not added.
  if (!q.hasAttachment && q.filename.empty()) q.hasAttachment = r.hasAttachment;
  if (!q.isUnread) q.isUnread = r.isUnread;
  if (!q.isFlagged) q.isFlagged = r.isFlagged;
  // Bounds are taken from the rules as a pair and only when the model has neither, so a range is
  // not put together from two different readings.
  if (!q.after && !q.before) {
    q.after = r.after;
    q.before = r.before;
  }
  // Comes last because the names and terms are complete only now. A term "Amazon" is dropped when
  // "amazon" is already a sender or recipient, and of terms that normalize to the same word the
  // first is kept.
  std::set<std::string> names;
  for (const auto& name : q.from) names.insert(normalize(name));
  for (const auto& name : q.to) names.insert(normalize(name));
  std::set<std::string> seen;
  std::erase_if(q.terms, [&](const SearchQuery::Term& term) {
    const std::string n = normalize(term.text);
    if (fillerWords().contains(n) || names.contains(n)) return true;
    return !seen.insert(n).second;
  });
  return q;
}

}  // namespace quenvale
