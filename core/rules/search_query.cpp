/*
 * Turns search text into a `SearchQuery`, turns a query back into text, and writes its words as
 * FTS5 patterns. `parsing` splits the text with `tokens` and hands each token to `apply`, which
 * files it as an exclusion, a field criterion through `applyField`, or a plain term. `text` writes
 * the same criteria in a fixed order with English keywords, using the attachment table that
 * `applyField` reads. The pattern code works on term lists alone and widens each term with its
 * Turkish i spellings.
 */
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

std::vector<std::string> SearchQuery::dotlessIVariants(std::string_view text) {
  std::u32string letters = unicode::toUtf32(text);
  std::vector<std::size_t> places;
  // Each place doubles the choices, so four places cap the result at 16 spellings. Any later i
  // keeps the form it was typed in.
  constexpr std::size_t mostPlaces = 4;
  for (std::size_t i = 0; i < letters.size() && places.size() < mostPlaces; ++i) {
    if (const char32_t c = letters[i]; c == U'i' || c == U'I' || c == U'\u0130' || c == U'\u0131') places.push_back(i);
  }
  // The text as the index reads it at those places ("I" and "İ" are "i" there).
  std::u32string asIndexed = letters;
  for (std::size_t place : places)
    if (asIndexed[place] != U'\u0131') asIndexed[place] = U'i';
  // For "Işık" the places are 0 and 2 and the indexed form is "işık". The result is the text
  // itself, then "işik", "ışik" and "ışık".
  std::vector<std::string> variants{std::string(text)};
  // Each other choice of "i" or "ı" at the places, as the bits of a number.
  for (std::size_t choice = 0; choice < (std::size_t{1} << places.size()); ++choice) {
    for (std::size_t bit = 0; bit < places.size(); ++bit) letters[places[bit]] = (choice >> bit) & 1 ? U'\u0131' : U'i';
    // The indexed form is left out because the index reads the original text, already first in the
    // list, in the same way. Exactly one choice equals it, so a text without any i yields just
    // itself.
    if (letters != asIndexed) variants.push_back(unicode::toUtf8(letters));
  }
  return variants;
}

std::optional<std::string> SearchQuery::ftsPattern(const std::vector<Term>& terms, std::string_view separator) {
  // FTS5 joins strings by a blank, not a group in brackets: "a"* ("b"* OR "c"*) is refused.
  if (separator.find_first_not_of(' ') == std::string_view::npos) separator = " AND ";
  std::string out;
  bool any = false;
  for (const Term& term : terms) {
    // A term of punctuation alone adds neither a string nor a separator, so the pattern never
    // starts or ends with a dangling operator.
    if (!holdsLetterOrNumber(term.text)) continue;
    if (any) out.append(separator);
    any = true;
    const std::vector<std::string> variants = dotlessIVariants(term.text);
    // The brackets keep the spellings together, because AND binds tighter than OR in FTS5. The
    // words "report" and "ali" give "report"* AND ("ali"* OR "alı"*).
    if (variants.size() > 1) out.push_back('(');
    for (std::size_t v = 0; v < variants.size(); ++v) {
      if (v > 0) out.append(" OR ");
      out.push_back('"');
      // FTS5 ends a string at a NUL; the index's tokenizer reads one as a blank between words.
      for (char c : variants[v]) {
        // Inside quotes FTS5 reads words such as OR and NOT as plain text, so only the quote
        // character itself needs escaping.
        if (c == '"') out.push_back('"');
        out.push_back(c == '\0' ? ' ' : c);
      }
      out.push_back('"');
      if (!term.isPhrase) out.push_back('*');
    }
    if (variants.size() > 1) out.push_back(')');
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
    // A run of blanks leaves `current` empty and unquoted, so it produces no token.
    if (!current.empty() || wasQuoted) out.push_back({unicode::toUtf8(current), wasQuoted});
    current.clear();
    wasQuoted = false;
  };
  for (char32_t c : unicode::toUtf32(text)) {
    if (c == U'"') {
      wasQuoted = true;
      // A quote does not end the token, so from:"Ali Veli" comes out as the single token from:Ali
      // Veli, marked as quoted.
      inQuotes = !inQuotes;
    } else if (!inQuotes && unicode::isWhiteSpace(c)) {
      emit();
    } else {
      current.push_back(c);
    }
  }
  // The last token has no white space after it, and an unclosed quote also ends here.
  emit();
  return out;
}

}  // namespace quenvale

// --- Reading and writing search text -----------------------------------------------------------

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/rules/rule_text.hpp"

namespace quenvale {
namespace {

// `word` is composed first, so an "ö" typed as "o" plus a combining mark still matches. Case is
// not folded: callers pass lower-cased words, and the choices must be lower-case and composed.
bool isOneOf(std::string_view word, std::initializer_list<std::string_view> choices) {
  const std::string composed = unicode::nfc(word);
  for (std::string_view choice : choices) {
    if (composed == choice) return true;
  }
  return false;
}

std::vector<std::int64_t> numbersSplitAt(std::string_view text, char separator) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    // Empty pieces and pieces that are not whole numbers are left out, so the caller has to check
    // how many numbers remain.
    if (end > start) {
      if (auto n = ruletext::decimalInteger(text.substr(start, end - start))) out.push_back(*n);
    }
    start = end + 1;
  }
  return out;
}

// Without the quotes, `tokens` would split a value such as Ali Veli at the blank and read its
// second half as a free word.
std::string quotedWhenSpaced(const std::string& value) {
  return value.find(' ') != std::string::npos ? "\"" + value + "\"" : value;
}

std::string termText(const SearchQuery::Term& term) { return term.isPhrase ? "\"" + term.text + "\"" : term.text; }

}  // namespace

const std::vector<SearchQuery::AttachmentType>& SearchQuery::attachmentTypes() {
  // Built once and kept for the life of the program, so the pointers that `attachmentExtensions`
  // returns stay valid. The order within each list matters, because `text` compares whole lists to
  // recognise a kind.
  static const std::vector<AttachmentType> table{
      {"pdf", {".pdf"}},
      {"word", {".doc", ".docx", ".pages"}},
      {"excel", {".xls", ".xlsx", ".csv", ".numbers"}},
      {"powerpoint", {".ppt", ".pptx", ".key"}},
      {"image", {".jpg", ".jpeg", ".png", ".heic", ".gif"}},
      {"zip", {".zip", ".rar", ".7z"}},
  };
  return table;
}

const std::vector<std::string>* SearchQuery::attachmentExtensions(std::string_view kind) {
  for (const AttachmentType& type : attachmentTypes()) {
    if (type.kind == kind) return &type.extensions;
  }
  return nullptr;
}

SearchQuery SearchQuery::parsing(std::string_view text, const SearchCalendar& calendar) {
  SearchQuery query;
  // Tokens apply from left to right: lists grow, while a single-valued criterion keeps the last
  // value, so "is:unread is:read" asks for read messages.
  for (const Token& token : tokens(text)) query.apply(token, calendar);
  return query;
}

void SearchQuery::apply(const Token& token, const SearchCalendar& calendar) {
  const std::string& t = token.text;
  if (t.empty()) return;
  // This test comes before the field test, so -from:ali excludes the word "from:ali" and sets no
  // sender criterion. A lone "-" stays a word.
  if (t.front() == '-' && unicode::characterCount(t) >= 2) {
    excluded.push_back({t.substr(1), token.isQuoted});
    return;
  }
  if (auto colon = t.find(':'); colon != std::string::npos) {
    const std::string keyword = unicode::lowercased(std::string_view(t).substr(0, colon));
    const std::string_view value = std::string_view(t).substr(colon + 1);
    if (!value.empty() && applyField(keyword, value, calendar)) return;
  }
  terms.push_back({t, token.isQuoted});
}

bool SearchQuery::applyField(std::string_view keyword, std::string_view value, const SearchCalendar& calendar) {
  // The lower-cased copy serves only to recognise fixed values; names, subjects and file names are
  // stored as typed. Every path that returns false does so before storing anything, which lets
  // `apply` keep the token as a word.
  const std::string v = unicode::lowercased(value);
  if (isOneOf(keyword, {"from", "kimden"})) {
    from.emplace_back(value);
    return true;
  }
  if (isOneOf(keyword, {"to", "kime"})) {
    to.emplace_back(value);
    return true;
  }
  if (isOneOf(keyword, {"subject", "konu"})) {
    subject.emplace_back(value);
    return true;
  }
  if (isOneOf(keyword, {"is", "durum"})) {
    if (isOneOf(v, {"unread", "okunmamış", "okunmamis"})) {
      isUnread = true;
    } else if (isOneOf(v, {"read", "okunmuş", "okunmus"})) {
      isUnread = false;
    } else if (isOneOf(v, {"flagged", "starred", "bayraklı", "bayrakli"})) {
      isFlagged = true;
    } else {
      return false;
    }
    return true;
  }
  if (isOneOf(keyword, {"has"})) {
    if (isOneOf(v, {"attachment", "attachments", "ek"})) {
      hasAttachment = true;
      return true;
    }
    const std::string kind = isOneOf(v, {"resim", "photo"}) ? std::string("image") : unicode::nfc(v);
    const std::vector<std::string>* extensions = attachmentExtensions(kind);
    if (!extensions) return false;
    // A kind is stored only as its extensions, added to any already there. "has:pdf has:zip"
    // leaves .pdf, .zip, .rar and .7z in one list.
    filename.insert(filename.end(), extensions->begin(), extensions->end());
    return true;
  }
  if (isOneOf(keyword, {"filename", "file", "dosya"})) {
    filename.emplace_back(value);
    return true;
  }
  if (isOneOf(keyword, {"before", "önce", "once"})) {
    auto date = parseDate(value, calendar);
    if (!date) return false;
    before = date;
    return true;
  }
  if (isOneOf(keyword, {"after", "sonra"})) {
    auto date = parseDate(value, calendar);
    if (!date) return false;
    after = date;
    return true;
  }
  return false;
}

std::optional<std::chrono::system_clock::time_point> SearchQuery::parseDate(std::string_view text,
                                                                            const SearchCalendar& calendar) {
  std::vector<std::int64_t> numbers;
  if (text.find('-') != std::string_view::npos) {
    numbers = numbersSplitAt(text, '-');
  } else if (text.find('.') != std::string_view::npos) {
    numbers = numbersSplitAt(text, '.');
    // "5.3.2024" is read as 5, 3, 2024 and turned round into the year, month, day order that
    // `date` expects.
    std::reverse(numbers.begin(), numbers.end());
  } else {
    return std::nullopt;
  }
  if (numbers.size() != 3) return std::nullopt;
  // The calendar lets days run over, so "2024-02-31" means 2 March 2024.
  return calendar.date(numbers[0], numbers[1], numbers[2]);
}

std::string SearchQuery::dateText(std::chrono::system_clock::time_point date, const SearchCalendar& calendar) {
  SearchCalendar::YearMonthDay ymd;
  // If the calendar gives no components, the zeros remain and the text is "0000-00-00".
  if (auto parts = calendar.components(date)) ymd = *parts;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(ymd.year), ymd.month, ymd.day);
  return buffer;
}

std::string SearchQuery::text(const SearchCalendar& calendar) const {
  std::vector<std::string> parts;
  for (const Term& term : terms) parts.push_back(termText(term));
  for (const std::string& value : from) parts.push_back("from:" + quotedWhenSpaced(value));
  for (const std::string& value : to) parts.push_back("to:" + quotedWhenSpaced(value));
  for (const std::string& value : subject) parts.push_back("subject:" + quotedWhenSpaced(value));
  bool wroteKind = false;
  if (!filename.empty()) {
    for (const AttachmentType& type : attachmentTypes()) {
      // Only a list equal to one kind's extensions, in the same order, is written as "has:". Any
      // other list, such as two kinds together, is written name by name, which reads back as the
      // same list.
      if (filename == type.extensions) {
        parts.push_back("has:" + std::string(type.kind));
        wroteKind = true;
        break;
      }
    }
  }
  if (!wroteKind) {
    for (const std::string& value : filename) parts.push_back("filename:" + quotedWhenSpaced(value));
  }
  // Of the three flags only `isUnread` has a written form for false; a false `hasAttachment` or
  // `isFlagged` leaves no trace in the text.
  if (hasAttachment == true) parts.emplace_back("has:attachment");
  if (isUnread) parts.emplace_back(*isUnread ? "is:unread" : "is:read");
  if (isFlagged == true) parts.emplace_back("is:flagged");
  // Only the day is written, so a time of day in either bound is lost when the text is read again.
  if (after) parts.push_back("after:" + dateText(*after, calendar));
  if (before) parts.push_back("before:" + dateText(*before, calendar));
  for (const Term& term : excluded) parts.push_back("-" + termText(term));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += parts[i];
  }
  return out;
}

}  // namespace quenvale
