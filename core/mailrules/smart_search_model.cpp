/*
 * Carries one search request from text to SearchQuery. `interpret` looks in the cache first, then
 * sends the dated instructions, the request and the schema to the model through `respondWithin`,
 * decodes the JSON answer into Filters and maps those to a query that it stores and returns. The
 * two text tables tie the steps together: they supply the schema's enumeration lists, and the
 * position of a text in its table becomes the enum value on decoding. The static steps keep no
 * request state, and `interpret` alone reads and writes `cache_`.
 */
#include "core/mailrules/smart_search_model.hpp"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <array>

#include "core/rules/natural_search.hpp"
#include "core/rules/rule_text.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

// Must list the enumerators of AttachmentKind in their declared order, because decoding casts a
// position to the enum and `query` indexes back with the enum value. "pdf" sits at position 2,
// which is AttachmentKind::pdf.
constexpr std::array<std::string_view, 8> attachmentTexts{"notMentioned", "any",        "pdf",   "word",
                                                          "excel",        "powerpoint", "image", "zip"};
// Bound to PeriodKind in the same way: "lastWeek" at position 4 is PeriodKind::lastWeek. A new
// period needs its entry at the same position in both.
constexpr std::array<std::string_view, 11> periodTexts{"notMentioned", "today",     "yesterday", "thisWeek",
                                                       "lastWeek",     "thisMonth", "lastMonth", "thisYear",
                                                       "lastYear",     "lastDays",  "dateRange"};

// The comparison is exact, so "PDF" is refused. Throwing on an unknown text means the casts in
// `decodeFilters` get only positions that exist in the table.
template <std::size_t N>
std::size_t indexOf(const std::array<std::string_view, N>& texts, const std::string& text, const char* name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return i;
  }
  throw SmartSearchModel::DecodingError("Unexpected rawValue \"" + text + "\" for " + name);
}

template <std::size_t N>
nlohmann::ordered_json choices(const std::array<std::string_view, N>& texts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::string_view text : texts) list.push_back(text);
  return list;
}

// The reference points into `object`, so the caller must keep the JSON value alive while it uses
// the result.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw SmartSearchModel::DecodingError(std::string("missing property ") + key);
  return *it;
}

// An empty list is a valid answer and gives an empty vector; one item that is not a string rejects
// the whole answer.
std::vector<std::string> texts(const nlohmann::json& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_array()) throw SmartSearchModel::DecodingError(std::string("not a list: ") + key);
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) throw SmartSearchModel::DecodingError(std::string("not a text in ") + key);
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string text(const nlohmann::json& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_string()) throw SmartSearchModel::DecodingError(std::string("not a text: ") + key);
  return value.get<std::string>();
}

}  // namespace

// A null model is accepted: `isAvailable` tests the pointer first, and both `prewarm` and
// `interpret` ask it before they use the model.
SmartSearchModel::SmartSearchModel(std::shared_ptr<OnDeviceLanguageModel> model, asio::any_io_executor executor)
    : model_(std::move(model)), executor_(std::move(executor)) {}

std::string SmartSearchModel::instructions(Date now) {
  UErrorCode status = U_ZERO_ERROR;
  // The fixed POSIX locale keeps the weekday name in English whatever the user's locale, to match
  // the English instructions. The weekday helps the model work out relative dates.
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8("yyyy-MM-dd, EEEE"), icu::Locale("en_US_POSIX"), status);
  icu::UnicodeString formatted;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  format.format(static_cast<UDate>(ms), formatted);
  std::string day;
  formatted.toUTF8String(day);
  return "You turn a person's request for finding emails into search filters. The request may be in any language, "
         "often Turkish or English. Today is " +
         day + ". Only fill in what the request says; never invent senders, words or dates.";
}

const GenerationSchema& SmartSearchModel::filtersSchema() {
  // Built on the first call and shared afterwards; initialization of a function-local static is
  // thread-safe in C++.
  static const GenerationSchema schema = [] {
    GenerationSchema s;
    s["type"] = "object";
    auto& p = s["properties"];
    // The brace lists are read by nlohmann::json: a list made up of pairs that start with a string
    // becomes an object, so the double braces after "items" are needed to get {"type": "string"}
    // and not a two-element array.
    p["keywords"] = {{"description",
                      "Topic words to look for in subject or body, in dictionary form (e.g. \"fatura\" for "
                      "\"faturalar\"). Do not include words that only describe the other filters (mail, gelen, from, "
                      "last month, pdf, unread)."},
                     {"type", "array"},
                     {"items", {{"type", "string"}}}};
    p["senders"] = {{"description",
                     "Sender names, companies, departments or address fragments the mail came from, as written (e.g. "
                     "\"muhasebe\" for \"muhasebeden\", \"amazon\" for \"Amazon'dan\"). Empty if not mentioned."},
                    {"type", "array"},
                    {"items", {{"type", "string"}}}};
    p["recipients"] = {{"description", "Recipient names or addresses the mail was sent to. Empty if not mentioned."},
                       {"type", "array"},
                       {"items", {{"type", "string"}}}};
    p["attachment"] = {{"description", "Attachment the user asks for, if any."}, {"enum", choices(attachmentTexts)}};
    p["unreadOnly"] = {{"description", "True only if the user asks for unread mail."}, {"type", "boolean"}};
    p["flaggedOnly"] = {{"description", "True only if the user asks for flagged or starred mail."},
                        {"type", "boolean"}};
    p["period"] = {{"description", "Time period the user asks for."}, {"enum", choices(periodTexts)}};
    p["lastDays"] = {{"description", "For period lastDays: the number of days, else 0."}, {"type", "integer"}};
    p["fromDate"] = {{"description", "For period dateRange: first day as yyyy-MM-dd, else empty."}, {"type", "string"}};
    p["toDate"] = {{"description", "For period dateRange: last day as yyyy-MM-dd, else empty."}, {"type", "string"}};
    // Plain strings, not pairs, so this becomes an array. `decodeFilters` throws for a property
    // that is absent, so a property it reads has to be listed here too; "not mentioned" is
    // expressed by a value such as an empty list, 0 or notMentioned.
    s["required"] = {"keywords",    "senders", "recipients", "attachment", "unreadOnly",
                     "flaggedOnly", "period",  "lastDays",   "fromDate",   "toDate"};
    return s;
  }();
  return schema;
}

// Checks types and enumeration texts, not sense: a negative `lastDays` or a malformed date passes
// here and is dealt with in `query`.
SmartSearchModel::Filters SmartSearchModel::decodeFilters(const nlohmann::json& answer) {
  if (!answer.is_object()) throw DecodingError("the answer is not an object");
  Filters f;
  f.keywords = texts(answer, "keywords");
  f.senders = texts(answer, "senders");
  f.recipients = texts(answer, "recipients");
  f.attachment = static_cast<AttachmentKind>(indexOf(attachmentTexts, text(answer, "attachment"), "AttachmentKind"));
  const auto& unread = member(answer, "unreadOnly");
  const auto& flagged = member(answer, "flaggedOnly");
  if (!unread.is_boolean() || !flagged.is_boolean()) throw DecodingError("not a Boolean");
  f.unreadOnly = unread.get<bool>();
  f.flaggedOnly = flagged.get<bool>();
  f.period = static_cast<PeriodKind>(indexOf(periodTexts, text(answer, "period"), "PeriodKind"));
  const auto& days = member(answer, "lastDays");
  // A JSON number with a fraction part, such as 7.0, is a float to the library and is refused.
  if (!days.is_number_integer()) throw DecodingError("not an integer: lastDays");
  f.lastDays = days.get<std::int64_t>();
  f.fromDate = text(answer, "fromDate");
  f.toDate = text(answer, "toDate");
  return f;
}

SearchQuery SmartSearchModel::query(const Filters& filters, Date now, const SearchCalendar& calendar) {
  SearchQuery q;
  std::vector<std::string> senderKeys;
  // Senders are folded only for the comparison with keywords below; the query gets them as the
  // model wrote them.
  for (const std::string& sender : filters.senders) senderKeys.push_back(unicode::nfc(unicode::lowercased(sender)));
  for (const std::string& keyword : filters.keywords) {
    const std::string word = NaturalSearch::normalize(keyword);
    if (word.empty() || NaturalSearch::stopWords().contains(word)) continue;
    // A sender name repeated as a keyword would also have to occur as a search term. With senders
    // {"Amazon"} and keywords {"amazon", "fatura"}, only "fatura" should remain a term, provided
    // `normalize` leaves both words unchanged.
    if (std::find(senderKeys.begin(), senderKeys.end(), word) != senderKeys.end()) continue;
    // The second value is true for an entry of several words, recognized by a space left after
    // normalization.
    q.terms.push_back({word, word.find(' ') != std::string::npos});
  }
  for (const std::string& sender : filters.senders) {
    if (!sender.empty()) q.from.push_back(sender);
  }
  for (const std::string& recipient : filters.recipients) {
    if (!recipient.empty()) q.to.push_back(recipient);
  }
  switch (filters.attachment) {
    case AttachmentKind::notMentioned:
      break;
    case AttachmentKind::any:
      q.hasAttachment = true;
      break;
    default: {
      // Reached by the specific kinds, pdf to zip, whose table text is the lookup key. A null
      // result becomes an empty list instead of being dereferenced.
      const auto* extensions =
          SearchQuery::attachmentExtensions(attachmentTexts[static_cast<std::size_t>(filters.attachment)]);
      q.filename = extensions ? *extensions : std::vector<std::string>{};
    }
  }
  if (filters.unreadOnly) q.isUnread = true;
  if (filters.flaggedOnly) q.isFlagged = true;
  switch (filters.period) {
    case PeriodKind::notMentioned:
      break;
    case PeriodKind::lastDays:
      // Counts back from the start of today, not from the current time: 7 on 2026-03-05 gives the
      // start of 2026-02-26. Zero and negative counts set no bound.
      if (filters.lastDays >= 1) {
        if (auto start = calendar.startOf(SearchCalendar::Unit::day, now)) {
          q.after = calendar.adding(SearchCalendar::Unit::day, -filters.lastDays, *start);
        }
      }
      break;
    case PeriodKind::dateRange:
      q.after = SearchQuery::parseDate(filters.fromDate, calendar);
      // The bound is moved one day past the last day, so 2026-03-05 gives 2026-03-06 and the named
      // day stays within the range. A date that does not parse leaves `before` unset.
      if (auto last = SearchQuery::parseDate(filters.toDate, calendar)) {
        q.before = calendar.adding(SearchCalendar::Unit::day, 1, *last);
      }
      break;
    default: {
      // Covers today to lastYear, values 1 to 8. Subtracting 1 skips notMentioned, so today
      // becomes 0 and lastYear 7; this needs NaturalSearch::Period to list the same eight periods
      // in the same order from 0.
      const auto period = static_cast<NaturalSearch::Period>(static_cast<int>(filters.period) - 1);
      const auto bounds = NaturalSearch::dates(period, now, calendar);
      q.after = bounds.after;
      q.before = bounds.before;
    }
  }
  return q;
}

// "  Unread Mail\t" and "unread mail" share a key; spaces between words are kept and do tell
// requests apart.
std::string SmartSearchModel::cacheKey(std::string_view text) {
  return unicode::lowercased(ruletext::trimSpacesTabs(text));
}

void SmartSearchModel::prewarm(Date now) {
  if (isAvailable()) model_->prewarm(instructions(now));
}

asio::awaitable<std::optional<SearchQuery>> SmartSearchModel::interpret(std::string text, Date now,
                                                                        SearchCalendar calendar,
                                                                        std::chrono::steady_clock::duration timeout) {
  const std::string key = cacheKey(text);
  // Looked up before the availability check, so a known request is still answered when the model
  // has become unavailable.
  if (auto it = cache_.find(key); it != cache_.end()) co_return it->second;
  if (!isAvailable()) co_return std::nullopt;
  auto answer = co_await respondWithin(model_, executor_, instructions(now), text, filtersSchema(), timeout);
  // Returns without touching the cache, as does a decoding failure below, so the same request asks
  // the model again next time.
  if (!answer) co_return std::nullopt;
  Filters filters;
  try {
    filters = decodeFilters(*answer);
  } catch (const DecodingError&) {
    co_return std::nullopt;
  }
  SearchQuery q = query(filters, now, calendar);
  // Another `interpret` may have run during the wait. For two overlapping calls with the same key
  // both ask the model, and the one that finishes last sets the stored query.
  cache_[key] = q;
  co_return q;
}

}  // namespace quenvale
