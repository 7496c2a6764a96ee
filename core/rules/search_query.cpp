#include "core/rules/search_query.hpp"

#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

bool holdsLetterOrNumber(std::string_view text) {
    for (char32_t c : unicode::toUtf32(text)) {
        if (unicode::isLetterOrDigit(c) || unicode::isNumeric(c)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> SearchQuery::ftsPattern(const std::vector<Term>& terms, std::string_view separator) {
    std::string out;
    bool any = false;
    for (const Term& term : terms) {
        if (!holdsLetterOrNumber(term.text)) continue;
        if (any) out.append(separator);
        any = true;
        out.push_back('"');
        for (char c : term.text) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
        if (!term.isPhrase) out.push_back('*');
    }
    if (!any) return std::nullopt;
    return out;
}

std::vector<SearchQuery::Token> SearchQuery::tokens(std::string_view text) {
    std::vector<Token> out;
    std::u32string current;
    bool inQuotes = false;
    bool wasQuoted = false;
    auto emit = [&] {
        if (!current.empty() || wasQuoted) out.push_back({unicode::toUtf8(current), wasQuoted});
        current.clear();
        wasQuoted = false;
    };
    for (char32_t c : unicode::toUtf32(text)) {
        if (c == U'"') {
            wasQuoted = true;
            inQuotes = !inQuotes;
        } else if (!inQuotes && unicode::isWhiteSpace(c)) {
            emit();
        } else {
            current.push_back(c);
        }
    }
    emit();
    return out;
}

}  // namespace quenvale
