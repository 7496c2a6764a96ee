#pragma once
// The parsed form of a search: free words and phrases, excluded words and field criteria.
// The store turns it into SQL conditions; this type also writes the full-text (FTS5) match
// patterns of its words.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    /// True when the query equals the empty query `SearchQuery{}` (no search at all).
    bool isEmpty() const { return *this == SearchQuery{}; }

    /// The FTS5 pattern of `terms` joined with " ", or nothing when no term qualifies.
    std::optional<std::string> ftsPattern() const { return ftsPattern(terms, " "); }
    /// The FTS5 pattern of `excluded` joined with " OR ".
    std::optional<std::string> excludedFTSPattern() const { return ftsPattern(excluded, " OR "); }

    /// Keeps the terms holding at least one letter or number; writes each as an FTS5 string
    /// (double quotes, inner quotes doubled) followed by "*" unless it is a phrase, so a word
    /// matches as a prefix; joins them with `separator`. Nothing when no term is kept.
    static std::optional<std::string> ftsPattern(const std::vector<Term>& terms, std::string_view separator);

    /// Splits search text at white space outside double quotes. A double quote (U+0022 only) is
    /// dropped and marks its token as quoted; an unclosed quote runs to the end; an empty quoted
    /// token ("") is still emitted.
    static std::vector<Token> tokens(std::string_view text);
};

}  // namespace quenvale
