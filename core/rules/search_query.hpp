#pragma once
// The parsed form of a search: free words and phrases, excluded words and field criteria.
// The store turns it into SQL conditions; this type also writes the full-text (FTS5) match
// patterns of its words.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/search_calendar.hpp"

namespace quenvale {

struct SearchQuery {
  struct Term {
    std::string text;  ///< without the surrounding quotes or the leading "-"
    bool isPhrase = false;
    bool operator==(const Term&) const = default;
  };

  /// One token of search text: the quote characters removed, `isQuoted` when it held one.
  struct Token {
    std::string text;
    bool isQuoted = false;
    bool operator==(const Token&) const = default;
  };

  std::vector<Term> terms;
  std::vector<Term> excluded;
  std::vector<std::string> from;
  std::vector<std::string> to;
  std::vector<std::string> subject;
  std::optional<bool> isUnread;
  std::optional<bool> isFlagged;
  std::optional<bool> hasAttachment;
  std::vector<std::string> filename;
  std::optional<std::chrono::system_clock::time_point> before;
  std::optional<std::chrono::system_clock::time_point> after;

  bool operator==(const SearchQuery&) const = default;

  /// Reads search text: free words and quoted phrases, "-" exclusions and field criteria with
  /// English or Turkish keywords (from:/kimden:, is:unread/durum:okunmamış, has:pdf,
  /// before:2024-03-05/önce:5.3.2024 ...). Unknown keywords and unreadable values stay words.
  /// Never fails.
  static SearchQuery parsing(std::string_view text, const SearchCalendar& calendar);
  /// The canonical search text, with English keywords only and dates as days.
  std::string text(const SearchCalendar& calendar) const;
  /// Applies one token as `parsing` does.
  void apply(const Token& token, const SearchCalendar& calendar);
  /// Stores a criterion of a lower-cased keyword; false when the keyword or value is not one.
  bool applyField(std::string_view keyword, std::string_view value, const SearchCalendar& calendar);
  /// "2024-03-05" (year, month, day) or "5.3.2024" (day, month, year): the first moment of
  /// that day. Nothing unless exactly three numbers are read.
  static std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text,
                                                                        const SearchCalendar& calendar);
  /// "%04d-%02d-%02d" of the date's day in the calendar.
  static std::string dateText(std::chrono::system_clock::time_point date, const SearchCalendar& calendar);

  struct AttachmentType {
    std::string_view kind;
    std::vector<std::string> extensions;
  };
  /// The attachment kinds ("pdf", "word", "excel", "powerpoint", "image", "zip") with their
  /// file-name extensions, in this order.
  static const std::vector<AttachmentType>& attachmentTypes();
  /// The extensions of one kind, or nothing for a name that is not a kind.
  static const std::vector<std::string>* attachmentExtensions(std::string_view kind);

  /// True when the query equals the empty query `SearchQuery{}` (no search at all).
  bool isEmpty() const { return *this == SearchQuery{}; }

  /// The FTS5 pattern of `terms`, all of them (joined by AND), or nothing when no term qualifies.
  std::optional<std::string> ftsPattern() const { return ftsPattern(terms, " "); }
  /// The FTS5 pattern of `excluded` joined with " OR ".
  std::optional<std::string> excludedFTSPattern() const { return ftsPattern(excluded, " OR "); }

  /// Keeps the terms holding at least one letter or number; writes each as an FTS5 string
  /// (double quotes, inner quotes doubled, a NUL as a blank) followed by "*" unless it is a
  /// phrase, so a word matches as a prefix; joins them with `separator` (a blank one as " AND ").
  /// Nothing when no term is kept.
  static std::optional<std::string> ftsPattern(const std::vector<Term>& terms, std::string_view separator);

  /// The spellings of `text` that differ from it only in the Turkish i, the text itself first:
  /// the full-text index folds "I" and "İ" to "i" but keeps the dotless "ı", so each i, I, İ or ı
  /// (the first four of them) is read both as "i" and as "ı". One spelling for a text without
  /// them. `ftsPattern` writes a term of several spellings as their group: ("a"* OR "b"*).
  static std::vector<std::string> dotlessIVariants(std::string_view text);

  /// Splits search text at white space outside double quotes. A double quote (U+0022 only) is
  /// dropped and marks its token as quoted; an unclosed quote runs to the end; an empty quoted
  /// token ("") is still emitted.
  static std::vector<Token> tokens(std::string_view text);
};

}  // namespace quenvale
