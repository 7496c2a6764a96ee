#pragma once
// Reading a search request written in everyday Turkish or English ("PDFs from accounting last
// month", "geçen hafta Amazon’dan gelen okunmamış mailler") into a SearchQuery with fixed word
// rules, deciding whether search-field text is such a request at all, and merging the
// on-device model's reading of a request with the rule-based one. Stateless; the word tables
// are built once and only read afterwards, so every function may be called from any thread.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/search_calendar.hpp"
#include "core/rules/search_query.hpp"

namespace quenvale {

struct NaturalSearch {
  using Date = std::chrono::system_clock::time_point;

  enum class Period { today, yesterday, thisWeek, lastWeek, thisMonth, lastMonth, thisYear, lastYear };
  static std::string_view rawValue(Period period);
  static std::optional<Period> periodFromRawValue(std::string_view text);

  struct Bounds {
    std::optional<Date> after;   ///< inclusive
    std::optional<Date> before;  ///< exclusive
    bool operator==(const Bounds&) const = default;
  };

  /// A request is read up to this many characters; longer text is never taken for one.
  static constexpr std::size_t maxRequestCharacters = 500;

  /// The request read into a query (its first `maxRequestCharacters` characters): a named period, "last N
  /// days/weeks/months", a month name, then per word: attachment kinds and words, unread and flagged words, senders
  /// ("from x", "muhasebeden gelen", "Amazon’dan") and recipients ("sent to x", "muhasebeye giden"); stop words are
  /// dropped and every other word becomes a term without its Turkish plural suffix.
  static SearchQuery interpret(std::string_view text, Date now, const SearchCalendar& calendar);
  /// Whether search-field text should be read as a request rather than as query syntax (never
  /// for text longer than `maxRequestCharacters`). Reads the clock and the user's calendar itself.
  static bool looksNatural(std::string_view text);
  /// The same with the clock and calendar given.
  static bool looksNatural(std::string_view text, Date now, const SearchCalendar& calendar);
  static Bounds dates(Period period, Date now, const SearchCalendar& calendar);

  /// One token as a word: "İ" to "i", lower case, surrounding punctuation trimmed (but not "'",
  /// "’", "@", "." or "-"), and cut at the first apostrophe ("Amazon’dan" → "amazon").
  static std::string normalize(std::string_view token);
  /// The word without a Turkish plural suffix ("faturalar" → "fatura") when at least three
  /// characters remain.
  static std::string stripPlural(std::string_view word);
  /// Whether the request, lower-cased the Turkish way, holds word + apostrophe + one suffix.
  static bool hasApostropheSuffix(std::string_view text, std::string_view word,
                                  const std::vector<std::string_view>& suffixes);
  static std::optional<std::string> senderName(std::string_view word, bool apostrophe, std::string_view next);
  static std::optional<std::string> recipientName(std::string_view word, bool apostrophe, std::string_view next);

  /// The stop words (82), dropped from requests.
  static const std::set<std::string, std::less<>>& stopWords();
  /// File-name extensions without the dot (51): text ending in one reads as a file name.
  static const std::set<std::string, std::less<>>& fileExtensions();
  /// Month names (Turkish, and English without "may") to month numbers.
  static std::optional<int> monthNumber(std::string_view word);
  /// The attachment kind a word begins with ("pdfler" → "pdf"), or nothing.
  static std::optional<std::string_view> attachmentKind(std::string_view word);

  // --- Merging the model's reading -------------------------------------------------------------

  /// The model's reading kept within what the request says (names and words found among its
  /// words, dates only when it names one), completed from the rules' reading, without terms
  /// that only repeat a filter word or a name, and without repeated terms.
  static SearchQuery merge(const SearchQuery& model, const SearchQuery& rules, const std::optional<std::string>& text);
  /// Whether every word of `value` is found among the request's words (equal, or one beginning
  /// with the other when the shorter has more than two characters).
  static bool isGrounded(std::string_view value, std::string_view text);
  static bool isDateWord(const SearchQuery::Token& token);
  static bool mentionsDate(std::string_view text);
  /// Stop words, attachment kind words, month names and filter words.
  static const std::set<std::string, std::less<>>& fillerWords();
};

}  // namespace quenvale
