/*
 * Builds trees of search conditions and renders them as one IMAP search key. The factories store a
 * kind with its payload, and render() walks the tree depth first, emitting protocol text and
 * string parts into one list. searchKey() returns that list, and searchKeyText() turns it into
 * command text with quoting or literals. Date keys depend on the calendar passed in, because an
 * instant falls on different days in different zones. The remaining queries walk the same tree
 * without rendering it, so a caller can check intervals, keywords and the charset beforehand.
 */
#include "mailproto/types/search_criteria.hpp"

#include <unicode/timezone.h>

#include <array>

#include "mailproto/types/imap_error.hpp"

namespace tarnwick {
namespace {

bool isAtomByte(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return false;
  switch (c) {
    case '"':
    case '%':
    case '(':
    case ')':
    case '*':
    case '\\':
    case '{':
      return false;
    default:
      return true;
  }
}

// The loop variable is unsigned on purpose: where plain char is signed, a comparison with 0x80
// would never be true.
bool hasHighByte(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// Extends the last part when it is already protocol text, so neighbouring pieces form one part:
// "FROM" and " " end up as "FROM ". Part boundaries therefore lie only around strings, however
// many calls built the text.
void appendAtoms(std::vector<SearchKeyPart>& out, std::string_view atoms) {
  if (!out.empty() && out.back().kind == SearchKeyPart::Kind::atoms)
    out.back().text += atoms;
  else
    out.push_back({SearchKeyPart::Kind::atoms, std::string(atoms)});
}

void appendString(std::vector<SearchKeyPart>& out, std::string text) {
  out.push_back({SearchKeyPart::Kind::string, std::move(text)});
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
SearchDate civilFromDays(std::int64_t z) {
  // Counts from 1 March of year 0, so that the leap day is the last day of a counted year and the
  // month lengths follow one formula. Day 0 becomes 719468, which gives era 4, day 135080 of the
  // era, year 369 of the era and day 306 of that year: 1 January, counted in 1969.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before, so they take the
  // next civil year: 1969 becomes 1970 for day 0.
  return SearchDate{static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d)};
}

// Rounds down where C++ division rounds towards zero. One second before the epoch, -1 / 86400,
// must be day -1 (31 December 1969) and not day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool isValidFlagKeyword(std::string_view keyword) {
  if (keyword.empty()) return false;
  for (unsigned char c : keyword)
    if (!isAtomByte(c)) return false;
  return true;
}

// Only the zone's identifier is kept, so a later change of the system zone does not affect a
// calendar already made. ICU hands over ownership of the zone object, hence the unique_ptr.
SearchCalendar SearchCalendar::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string text;
  id.toUTF8String(text);
  return SearchCalendar(text);
}

// Looks the zone up again from its identifier on each call.
std::chrono::seconds SearchCalendar::offsetAt(std::chrono::system_clock::time_point instant) const {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID_)));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The false tells ICU that the time is UTC, not local. The standard offset and the daylight
  // saving part come back separately in milliseconds: Berlin in summer is 3600000 + 3600000, so
  // 7200 seconds. On failure the offset is zero, as for UTC.
  zone->getOffset(static_cast<UDate>(ms), false, raw, dst, status);
  if (U_FAILURE(status)) return std::chrono::seconds(0);
  return std::chrono::seconds((raw + dst) / 1000);
}

// Uses a fixed English month table because the wire format does not follow the locale. The year is
// padded to four digits, the day is not, and a month outside 1 to 12 is written as "Jan" so that
// the index stays inside the table.
std::string SearchDate::text() const {
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string y = std::to_string(year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  const char* m = month >= 1 && month <= 12 ? months[static_cast<std::size_t>(month - 1)] : "Jan";
  return std::to_string(day) + "-" + m + "-" + y;
}

// Moves the instant by the zone's offset and then counts whole days. 23:30 UTC on 1 March 2026 is
// 1-Mar-2026 in UTC, but 2-Mar-2026 at an offset of one hour.
SearchDate SearchCriteria::searchDate(Instant instant, const SearchCalendar& calendar) {
  const auto local =
      std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()) + calendar.offsetAt(instant);
  return civilFromDays(floorDiv(local.count(), 86400));
}

// Like the two builders below, fills just the payload field that render() reads for the kind; the
// other fields keep their defaults.
SearchCriteria SearchCriteria::withText(Kind kind, std::string t) {
  SearchCriteria c(kind);
  c.text_ = std::move(t);
  return c;
}

SearchCriteria SearchCriteria::withNumber(Kind kind, std::int64_t n) {
  SearchCriteria c(kind);
  c.number_ = n;
  return c;
}

SearchCriteria SearchCriteria::withInstant(Kind kind, Instant i) {
  SearchCriteria c(kind);
  c.instant_ = i;
  return c;
}

SearchCriteria SearchCriteria::header(std::string field, std::string value) {
  SearchCriteria c(Kind::header);
  c.text_ = std::move(field);
  c.value_ = std::move(value);
  return c;
}

SearchCriteria SearchCriteria::modSeq(SearchModSequence m) {
  SearchCriteria c(Kind::modSeq);
  c.modSeq_ = std::move(m);
  return c;
}

// NOT holds exactly one child and OR exactly two. weight() and render() index children_ without a
// check and rely on this.
SearchCriteria SearchCriteria::not_(SearchCriteria inner) {
  SearchCriteria c(Kind::not_);
  c.children_.push_back(std::make_shared<const SearchCriteria>(std::move(inner)));
  return c;
}

SearchCriteria SearchCriteria::or_(SearchCriteria a, SearchCriteria b) {
  SearchCriteria c(Kind::or_);
  c.children_.push_back(std::make_shared<const SearchCriteria>(std::move(a)));
  c.children_.push_back(std::make_shared<const SearchCriteria>(std::move(b)));
  return c;
}

// Accepts a list of any length; render() handles the empty and the one-member list separately.
SearchCriteria SearchCriteria::and_(std::vector<SearchCriteria> list) {
  SearchCriteria c(Kind::and_);
  for (auto& item : list) c.children_.push_back(std::make_shared<const SearchCriteria>(std::move(item)));
  return c;
}

// Counts the leaves plus one for each NOT, which tells render() whether a nested key needs
// parentheses. A single key weighs 1, while NOT SEEN and a two-way OR weigh 2.
int SearchCriteria::weight() const {
  switch (kind_) {
    case Kind::not_:
      return children_[0]->weight() + 1;
    case Kind::or_:
    case Kind::and_: {
      int sum = 0;
      for (const auto& child : children_) sum += child->weight();
      return sum;
    }
    default:
      return 1;
  }
}

void SearchCriteria::render(const SearchCalendar& calendar, std::vector<SearchKeyPart>& out, bool nested) const {
  if (kind_ == Kind::and_ && children_.size() == 1) {
    // A one-member list stands for its member.
    children_[0]->render(calendar, out, nested);
    return;
  }
  // NOT and OR take single keys as operands, so a list needs parentheses there: without them "NOT
  // (SEEN FLAGGED)" would negate only SEEN. At the top level the members can stand side by side.
  // An OR of not_(seen) and flagged() gives "OR (NOT SEEN) FLAGGED".
  const bool parenthesised = nested && weight() >= 2;
  if (parenthesised) appendAtoms(out, "(");
  auto keyAndString = [&](const char* key, const std::string& text) {
    appendAtoms(out, key);
    appendAtoms(out, " ");
    appendString(out, text);
  };
  auto keyAndNumber = [&](const char* key) { appendAtoms(out, std::string(key) + " " + std::to_string(number_)); };
  auto keyAndDate = [&](const char* key) {
    const SearchDate date = searchDate(instant_, calendar);
    // The year tested is the local one, after the offset: 23:30 UTC on 31 December 1899 passes in
    // a GMT+01:00 calendar, as 1-Jan-1900.
    if (date.year < 1900 || date.year > 2500)
      throw IMAPError::invalidArgument("Search date must lie in the years 1900 to 2500 (got " +
                                       std::to_string(date.year) + ")");
    appendAtoms(out, std::string(key) + " " + date.text());
  };
  // Keywords are written as bare atoms, so a space or parenthesis in one would change the
  // structure of the command. The replacement keeps the key well formed; containsInvalidKeyword()
  // reports such a case beforehand.
  auto keyword = [&](const char* key) {
    appendAtoms(out, std::string(key) + " " + (isValidFlagKeyword(text_) ? text_ : std::string("CUSTOM")));
  };
  switch (kind_) {
    case Kind::all:
      appendAtoms(out, "ALL");
      break;
    case Kind::answered:
      appendAtoms(out, "ANSWERED");
      break;
    case Kind::deleted:
      appendAtoms(out, "DELETED");
      break;
    case Kind::draft:
      appendAtoms(out, "DRAFT");
      break;
    case Kind::flagged:
      appendAtoms(out, "FLAGGED");
      break;
    case Kind::new_:
      appendAtoms(out, "NEW");
      break;
    case Kind::old:
      appendAtoms(out, "OLD");
      break;
    case Kind::recent:
      appendAtoms(out, "RECENT");
      break;
    case Kind::seen:
      appendAtoms(out, "SEEN");
      break;
    case Kind::unanswered:
      appendAtoms(out, "UNANSWERED");
      break;
    case Kind::undeleted:
      appendAtoms(out, "UNDELETED");
      break;
    case Kind::undraft:
      appendAtoms(out, "UNDRAFT");
      break;
    case Kind::unflagged:
      appendAtoms(out, "UNFLAGGED");
      break;
    case Kind::unseen:
      appendAtoms(out, "UNSEEN");
      break;
    case Kind::bcc:
      keyAndString("BCC", text_);
      break;
    case Kind::body:
      keyAndString("BODY", text_);
      break;
    case Kind::cc:
      keyAndString("CC", text_);
      break;
    case Kind::from:
      keyAndString("FROM", text_);
      break;
    case Kind::subject:
      keyAndString("SUBJECT", text_);
      break;
    case Kind::text:
      keyAndString("TEXT", text_);
      break;
    case Kind::to:
      keyAndString("TO", text_);
      break;
    case Kind::header: {
      appendAtoms(out, "HEADER ");
      // astring: an atom when the name allows it (ASTRING-CHAR adds "]"), else a string.
      if (isValidFlagKeyword(text_))
        appendAtoms(out, text_);
      else
        appendString(out, text_);
      appendAtoms(out, " ");
      // The value is a string part even when it is empty, so the key keeps both of its arguments.
      appendString(out, value_);
      break;
    }
    case Kind::keyword:
      keyword("KEYWORD");
      break;
    case Kind::unkeyword:
      keyword("UNKEYWORD");
      break;
    case Kind::larger:
      keyAndNumber("LARGER");
      break;
    case Kind::smaller:
      keyAndNumber("SMALLER");
      break;
    case Kind::older:
      keyAndNumber("OLDER");
      break;
    case Kind::younger:
      keyAndNumber("YOUNGER");
      break;
    case Kind::before:
      keyAndDate("BEFORE");
      break;
    case Kind::on:
      keyAndDate("ON");
      break;
    case Kind::since:
      keyAndDate("SINCE");
      break;
    case Kind::sentBefore:
      keyAndDate("SENTBEFORE");
      break;
    case Kind::sentOn:
      keyAndDate("SENTON");
      break;
    case Kind::sentSince:
      keyAndDate("SENTSINCE");
      break;
    case Kind::uid:
      if (number_ < 0 || number_ > 4294967295LL)
        throw IMAPError::invalidArgument("UID must lie in 0 to 4294967295 (got " + std::to_string(number_) + ")");
      // The largest UID is written "*": servers refuse 4294967295 itself in a sequence set.
      appendAtoms(out, "UID " + (number_ == 4294967295LL ? std::string("*") : std::to_string(number_)));
      break;
    case Kind::modSeq: {
      appendAtoms(out, "MODSEQ");
      // Entry names go out as strings because system flags contain a backslash, which an atom
      // cannot hold. The flag \Seen, type shared and value 620 give the text MODSEQ
      // "/flags/\\Seen" shared 620, with the backslash doubled by searchKeyText().
      for (const auto& entry : modSeq_.entries) {
        appendAtoms(out, " ");
        appendString(out, "/flags/" + entry.flag);
        appendAtoms(out, entry.type == SearchModSequence::EntryType::priv     ? " priv"
                         : entry.type == SearchModSequence::EntryType::shared ? " shared"
                                                                              : " all");
      }
      appendAtoms(out, " ");
      appendAtoms(out, std::to_string(modSeq_.value));
      break;
    }
    case Kind::not_:
      appendAtoms(out, "NOT ");
      // Operands are rendered as nested, which lets them add their own parentheses.
      children_[0]->render(calendar, out, true);
      break;
    case Kind::or_:
      appendAtoms(out, "OR ");
      children_[0]->render(calendar, out, true);
      appendAtoms(out, " ");
      children_[1]->render(calendar, out, true);
      break;
    case Kind::and_:
      if (children_.empty()) {
        appendAtoms(out, "()");
        break;
      }
      for (std::size_t i = 0; i < children_.size(); ++i) {
        if (i) appendAtoms(out, " ");
        children_[i]->render(calendar, out, true);
      }
      break;
  }
  if (parenthesised) appendAtoms(out, ")");
}

// If render() throws, the partly filled list is discarded with the exception, so callers never see
// half a key.
std::vector<SearchKeyPart> SearchCriteria::searchKey(const SearchCalendar& calendar) const {
  std::vector<SearchKeyPart> out;
  render(calendar, out, false);
  return out;
}

std::string SearchCriteria::searchKeyText(const SearchCalendar& calendar) const {
  std::string out;
  for (const auto& part : searchKey(calendar)) {
    if (part.kind == SearchKeyPart::Kind::atoms) {
      out += part.text;
      continue;
    }
    bool quotable = true;
    // A quoted string cannot hold these bytes, and a single one of them sends the whole part as a
    // literal.
    for (unsigned char c : part.text)
      if (c >= 0x80 || c == '\r' || c == '\n' || c == 0) quotable = false;
    if (quotable) {
      out += '"';
      for (char c : part.text) {
        // Inside quotes, a bare quote would end the string early and a bare backslash would start
        // an escape.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    } else {
      out += '{';
      // The count is in bytes, not characters: "Grüße" in UTF-8 is announced as {7}. The text
      // follows unescaped, since the receiver reads by length.
      out += std::to_string(part.text.size());
      out += "}\r\n";
      out += part.text;
    }
  }
  return out;
}

// Rendering does not test intervals, so older(0) would go out as "OLDER 0"; this check has to be
// called separately.
void SearchCriteria::validateWithin() const {
  switch (kind_) {
    case Kind::older:
    case Kind::younger:
      if (number_ <= 0)
        throw IMAPError::invalidArgument("WITHIN interval must be a positive integer (got " + std::to_string(number_) +
                                         ")");
      return;
    case Kind::not_:
    case Kind::or_:
    case Kind::and_:
      for (const auto& child : children_) child->validateWithin();
      return;
    default:
      return;
  }
}

bool SearchCriteria::usesWithin() const {
  switch (kind_) {
    case Kind::older:
    case Kind::younger:
      return true;
    case Kind::not_:
    case Kind::or_:
    case Kind::and_:
      for (const auto& child : children_)
        if (child->usesWithin()) return true;
      return false;
    default:
      return false;
  }
}

// Keywords fall to the default because one with a high byte is not a valid atom and is sent as
// CUSTOM, so its bytes never reach the wire.
bool SearchCriteria::requiresUTF8() const {
  switch (kind_) {
    case Kind::bcc:
    case Kind::body:
    case Kind::cc:
    case Kind::from:
    case Kind::subject:
    case Kind::text:
    case Kind::to:
      return hasHighByte(text_);
    case Kind::header:
      return hasHighByte(value_);
    case Kind::not_:
    case Kind::or_:
    case Kind::and_:
      for (const auto& child : children_)
        if (child->requiresUTF8()) return true;
      return false;
    default:
      return false;
  }
}

bool SearchCriteria::containsInvalidKeyword() const {
  switch (kind_) {
    case Kind::keyword:
    case Kind::unkeyword:
      // Must stay the same test that render() applies, or the answer would no longer match what is
      // sent.
      return !isValidFlagKeyword(text_);
    case Kind::not_:
    case Kind::or_:
    case Kind::and_:
      for (const auto& child : children_)
        if (child->containsInvalidKeyword()) return true;
      return false;
    default:
      return false;
  }
}

// One criterion is enough to set the charset for the whole list: seen() together with
// subject("Grüße") gives "UTF-8". An empty list gives nothing.
std::optional<std::string> SearchCriteria::charset(const std::vector<SearchCriteria>& criteria) {
  for (const auto& c : criteria)
    if (c.requiresUTF8()) return "UTF-8";
  return std::nullopt;
}

}  // namespace tarnwick
