/*
 * Builds the item lists of FETCH commands and turns the responses the server streams back into
 * results. Each handler's processResponse first lets routeOwnTagged take the command's own tagged
 * answer. Other responses update state guarded by lock_, which the tagged OK hands to
 * succeedWithResult, while a tagged error becomes fetchFailed. A message arrives as a start, then
 * attributes and body literals in pieces, then a finish, so the handlers remember which message or
 * section is open. Summaries are filled from the envelope first and from a fetched header
 * afterwards, with the date and message id readers here serving both.
 */
#include "mailproto/imapcmd/fetch_commands.hpp"

#include <array>

#include "mailproto/imap/modified_utf7.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/types/envelope_address.hpp"
#include "mailproto/types/message_headers.hpp"

namespace tarnwick {

// ---- wire helpers ----

namespace fetchwire {

// Leaves the command open after the set: the caller appends the item list and calls finish().
void prefix(imap::CommandBuilder& builder, bool uid, const imap::SequenceSet& set) {
  if (uid) builder.word("UID");
  builder.word("FETCH").sequenceSet(set);
}

std::vector<std::uint32_t> sectionNumbers(const Section& section) {
  std::vector<std::uint32_t> numbers;
  for (auto n : section.numbers) {
    // The range check has to come before the cast, which would otherwise wrap: 4294967296 would
    // turn into part 0 and name a different section.
    refuseIf(n < 0 || n > 4294967295LL, "Section part numbers must be in 0...4294967295");
    numbers.push_back(static_cast<std::uint32_t>(n));
  }
  return numbers;
}

std::string sectionPath(const Section& section) {
  // Called only for its range check; the numbers are dropped and the text comes from
  // description().
  sectionNumbers(section);
  return section.description();
}

}  // namespace fetchwire

namespace detail {

// messageInfoItems pastes these names unquoted into the command, so a space or a parenthesis in
// one would change the item list. '[' is refused separately because an atom may contain it, yet it
// would open a second bracket inside BODY.PEEK[...]. A missing or empty list passes.
void validateHeaderFields(const std::optional<std::vector<std::string>>& headerFields) {
  if (!headerFields) return;
  for (const auto& name : *headerFields)
    refuseIf(!isIMAPAtom(name) || name.find('[') != std::string::npos, "Header field names must be IMAP atoms");
}

// With envelope and flags set and the names List-Id and References, the result is "(UID ENVELOPE
// FLAGS BODY.PEEK[HEADER.FIELDS (List-Id References)])". The names go in as they are, so
// validateHeaderFields must have accepted them.
std::string messageInfoItems(FetchMessageInfoOptions options,
                             const std::optional<std::vector<std::string>>& headerFields) {
  // UID is asked for whatever the options say, so summaries fetched by sequence number can carry
  // their UID too.
  std::string items = "(UID";
  if (options.contains(FetchMessageInfoOptions::envelope)) items += " ENVELOPE";
  if (options.contains(FetchMessageInfoOptions::internalDate)) items += " INTERNALDATE";
  if (options.contains(FetchMessageInfoOptions::flags)) items += " FLAGS";
  if (options.contains(FetchMessageInfoOptions::size)) items += " RFC822.SIZE";
  if (options.contains(FetchMessageInfoOptions::bodyStructure)) items += " BODYSTRUCTURE";
  // The full header already contains any chosen field, so headerFields is ignored when fullHeader
  // is set. An empty list adds no item, since HEADER.FIELDS needs at least one name.
  if (options.contains(FetchMessageInfoOptions::fullHeader)) {
    items += " BODY.PEEK[HEADER]";
  } else if (headerFields && !headerFields->empty()) {
    items += " BODY.PEEK[HEADER.FIELDS (";
    for (std::size_t i = 0; i < headerFields->size(); ++i) items += (i ? " " : "") + (*headerFields)[i];
    items += ")]";
  }
  return items + ")";
}

}  // namespace detail

// ---- dates and message ids ----

namespace {

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day at the end of the year and lets one formula give the day of the
// year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
// 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays in 0...399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For months after February the -3 is added in unsigned arithmetic and wraps to the intended
  // value: March gives 0, while January gives 10 and February 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a date outside
// 1700-2260 (a server's typo such as the year 8545) is no date rather than an overflow.
std::optional<std::chrono::system_clock::time_point> makeTime(int year, int month, int day, int hour, int minute,
                                                              int second, int zoneMinutes) {
  if (year < 1700 || year > 2260) return std::nullopt;
  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The zone is the offset east of UTC, so it is subtracted: 12:00 at +0200 (120 minutes) becomes
  // 10:00 UTC. The sum is 64-bit because days is, and a second of 60 simply carries into the next
  // minute.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - zoneMinutes * 60;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 127, hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns 1...12, or 0 when the word is no month, which the caller tests as false. The whole word
// must match: "JUL" gives 7, "July" gives 0.
int monthNumber(std::string_view word) {
  static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const auto w = lower(word);
  for (int i = 0; i < 12; ++i)
    if (w == names[i]) return i + 1;
  return 0;
}

bool isWeekday(std::string_view word) {
  static const char* names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  const auto w = lower(word);
  for (const char* name : names)
    if (w == name) return true;
  return false;
}

// Takes digits only, so a sign or a space gives nothing. The value is not guarded against
// overflow; maxDigits bounds it, and the callers here ask for at most four digits.
std::optional<int> readNumber(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Keys are in upper case, so a word must be upper-cased before the lookup. Values have the sign
// and four digits that parseHeaderDate reads as a numeric zone.
const std::map<std::string, std::string>& zoneAbbreviations() {
  static const std::map<std::string, std::string> table{
      {"UT", "+0000"},  {"GMT", "+0000"},  {"UTC", "+0000"},  {"EDT", "-0400"}, {"EST", "-0500"},
      {"CST", "-0600"}, {"MDT", "-0600"},  {"MST", "-0700"},  {"PDT", "-0700"}, {"CDT", "-0500"},
      {"PST", "-0800"}, {"AKDT", "-0800"}, {"AKST", "-0900"}, {"HDT", "-0900"}, {"HST", "-1000"}};
  return table;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> timePoint(const imap::InternalDate& date) {
  return makeTime(date.year, date.month, date.day, date.hour, date.minute, date.second, date.zoneMinutes);
}

// Rewrites the end of the text into one regular form, then reads it word by word. "Tue, 1 Jul 2003
// 10:52:37 +0200 (CEST)" loses its comment, splits into six words, skips the weekday and gives
// 08:52:37 UTC. A word that does not fit, or one too many, makes the whole date nothing.
std::optional<std::chrono::system_clock::time_point> parseHeaderDate(std::string_view input) {
  std::string text(input);
  // A trailing comment such as "(UTC)" or "(CEST)".
  {
    auto end = text.find_last_not_of(" \t\r\n");
    if (end != std::string::npos && text[end] == ')') {
      const auto open = text.rfind('(', end);
      // Only a plain, non-empty comment is cut. The last '(' must have its first ')' at the very
      // end, so a nested "(a (b))" stays in the text and the date is later refused.
      if (open != std::string::npos && open + 1 < end && text.find(')', open) == end) {
        // The blanks before the comment go as well, so the zone is the last word when the
        // abbreviation lookup below runs.
        auto cut = open;
        while (cut > 0 && std::isspace(static_cast<unsigned char>(text[cut - 1]))) --cut;
        text.erase(cut);
      }
    }
  }
  // A zone abbreviation in the last word.
  if (const auto space = text.rfind(' '); space != std::string::npos) {
    // "10:52:37 gmt" becomes "10:52:37 +0000", so the zone code further down handles only numeric
    // offsets. A last word that is not in the table is left as it was.
    std::string word = text.substr(space + 1);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto it = zoneAbbreviations().find(word); it != zoneAbbreviations().end())
      text = text.substr(0, space) + " " + it->second;
  }
  std::vector<std::string_view> words;
  {
    // The words are views into text, which must not change from here on. Runs of spaces count as
    // one separator; other whitespace does not split words.
    std::string_view rest(text);
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto stop = rest.find(' ');
      words.push_back(rest.substr(0, stop));
      rest.remove_prefix(stop == std::string_view::npos ? rest.size() : stop);
    }
  }
  std::size_t i = 0;
  if (!words.empty() && words[0].size() == 4 && words[0].back() == ',' && isWeekday(words[0].substr(0, 3))) ++i;
  // Day, month, year and time, with or without a zone. This check must precede the indexing below,
  // which reaches words[i + 3]. i is 1 only when there is a word, so the subtraction cannot wrap.
  if (words.size() - i != 4 && words.size() - i != 5) return std::nullopt;
  const auto day = readNumber(words[i], 1, 2);
  const int month = monthNumber(words[i + 1]);
  auto year = readNumber(words[i + 2], 4, 4);
  if (!year) {
    // Two-digit years only in the form with a weekday ("EEE, dd MMM yy").
    if (i == 1) year = readNumber(words[i + 2], 2, 2);
    // The pivot is 50: 49 is read as 2049 and 50 as 1950.
    if (year) *year += *year < 50 ? 2000 : 1900;
  }
  const auto& time = words[i + 3];
  // The time must be exactly HH:MM:SS. The size test comes first because the two colon tests index
  // into the word, and it also refuses "9:05:00".
  if (!day || !month || !year || time.size() != 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
  const auto hour = readNumber(time.substr(0, 2), 2, 2);
  const auto minute = readNumber(time.substr(3, 2), 2, 2);
  const auto second = readNumber(time.substr(6, 2), 2, 2);
  // Second 60 is let through for leap seconds; makeTime carries it into the next minute.
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60 || *day < 1 || *day > 31)
    return std::nullopt;
  // A date without a zone is read as UTC.
  int zone = 0;
  if (words.size() - i == 5) {
    const auto& z = words[i + 4];
    if (z.size() != 5 || (z[0] != '+' && z[0] != '-')) return std::nullopt;
    const auto hh = readNumber(z.substr(1, 2), 2, 2);
    const auto mm = readNumber(z.substr(3, 2), 2, 2);
    if (!hh || !mm || *mm > 59) return std::nullopt;
    // "-0430" gives -(4 * 60 + 30) = -270; makeTime subtracts it, which moves the time 270 minutes
    // later.
    zone = (*hh * 60 + *mm) * (z[0] == '-' ? -1 : 1);
  }
  return makeTime(*year, month, *day, *hour, *minute, *second, zone);
}

// Text between the brackets of two ids is ignored, and a bracketed piece that splitComponents
// refuses is skipped without ending the search. An opening '<' with no '>' after it ends the
// search, keeping the ids found so far.
std::vector<MessageID> parseMessageIDs(std::string_view text) {
  std::vector<MessageID> ids;
  std::size_t position = 0;
  while (true) {
    const auto open = text.find('<', position);
    if (open == std::string_view::npos) break;
    const auto close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    if (auto parts = MessageID::splitComponents(text.substr(open, close - open + 1)))
      ids.emplace_back(parts->first, parts->second);
    position = close + 1;
  }
  return ids;
}

namespace {

// Unlike parseMessageIDs, this hands the entire text to splitComponents as a single id and does
// not look for brackets itself.
std::optional<MessageID> splitMessageID(std::string_view text) {
  auto parts = MessageID::splitComponents(text);
  if (!parts) return std::nullopt;
  return MessageID(parts->first, parts->second);
}

// Puts the server's status text into the error, so the caller learns why the fetch was refused.
bool failTagged(IMAPCommandHandler& handler, const imap::TaggedResponse& tagged) {
  handler.fail(IMAPError::fetchFailed(printedStatus(tagged)));
  return true;
}

}  // namespace

// ---- message summaries ----

bool FetchMessageInfoHandler::processResponse(const imap::Response& response) {
  // The tagged answer must be taken out first, because it completes the command. For the rest,
  // only handleUntaggedResponse decides whether the command is finished; accumulate just stores
  // data.
  if (routeOwnTagged(response)) return true;
  const bool finished = handleUntaggedResponse(response);
  if (response.isFetchEvent()) accumulate(response);
  return finished;
}

void FetchMessageInfoHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::vector<MessageInfo> result;
  {
    // The tagged answer ends the command: the infos are handed over, not copied.
    std::lock_guard guard(lock_);
    // The index map holds positions in messageInfos_, so both are emptied under the same guard.
    // The guard ends before succeedWithResult, so completion does not run inside it.
    result = std::move(messageInfos_);
    messageInfos_.clear();
    firstInfoOfSequenceNumber_.clear();
  }
  succeedWithResult(std::move(result));
}

void FetchMessageInfoHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  failTagged(*this, response);
}

// Follows one message at a time: a start opens a summary, attributes go to the newest one, and
// header literals are collected between body begin and body end. A finish drops whatever literal
// was still open.
void FetchMessageInfoHandler::accumulate(const imap::Response& response) {
  if (const auto* start = response.get<imap::FetchStart>()) {
    currentSequenceNumber_ = SequenceNumber(start->sequenceNumber);
    currentHeaderLiteral_.clear();
    collectingThreadingHeaders_ = false;
    std::lock_guard guard(lock_);
    // The size is read before the new summary is appended, so it is that summary's index. emplace
    // leaves an existing entry alone: if sequence number 7 arrives at index 0 and again at index
    // 3, the map still says 0.
    firstInfoOfSequenceNumber_.emplace(start->sequenceNumber, messageInfos_.size());
    messageInfos_.emplace_back(SequenceNumber(start->sequenceNumber));
  } else if (const auto* attribute = response.get<imap::FetchAttribute>()) {
    std::lock_guard guard(lock_);
    // An attribute arriving before the first start has no summary to go to and is dropped.
    if (!messageInfos_.empty()) apply(*attribute, messageInfos_.back());
  } else if (const auto* begin = response.get<imap::FetchBodyBegin>()) {
    const auto& s = begin->section;
    // Only header sections are gathered; the bytes of any other section are passed over, so a
    // large body does not pile up in memory.
    collectingThreadingHeaders_ =
        s.kind == imap::SectionKind::rfc822Header ||
        (s.kind == imap::SectionKind::body && (s.text == "HEADER" || s.text == "HEADER.FIELDS"));
    currentHeaderLiteral_.clear();
  } else if (const auto* bytes = response.get<imap::FetchBodyBytes>()) {
    // A literal may come in several pieces, and a field may be split between two, so nothing is
    // parsed until the end arrives.
    if (collectingThreadingHeaders_) currentHeaderLiteral_ += bytes->bytes;
  } else if (response.is<imap::FetchBodyEnd>()) {
    // mergeHeaderLiteral takes lock_ itself, so no guard is held around this call.
    if (collectingThreadingHeaders_) mergeHeaderLiteral();
    collectingThreadingHeaders_ = false;
    currentHeaderLiteral_.clear();
  } else if (response.is<imap::FetchFinish>()) {
    currentSequenceNumber_.reset();
    collectingThreadingHeaders_ = false;
    currentHeaderLiteral_.clear();
  }
}

// Runs with lock_ held by accumulate. Attribute types not named here fall through without effect.
void FetchMessageInfoHandler::apply(const imap::FetchAttribute& attribute, MessageInfo& info) {
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, imap::FetchAttribute::UID>) {
          info.uid = UID(item.value);
        } else if constexpr (std::is_same_v<T, imap::FetchAttribute::RFC822Size>) {
          info.size = static_cast<std::int64_t>(item.value);
        } else if constexpr (std::is_same_v<T, imap::FetchAttribute::Flags>) {
          info.flags = flagsFromWire(item.flags);
        } else if constexpr (std::is_same_v<T, imap::InternalDate>) {
          info.internalDate = timePoint(item);
        } else if constexpr (std::is_same_v<T, imap::FetchAttribute::Structure>) {
          info.parts = MessagePart::partsFromBodyStructure(item.body, {});
        } else if constexpr (std::is_same_v<T, imap::Envelope>) {
          // Stray bytes are repaired before the encoded words are decoded. An absent subject
          // leaves the field unset, which lets mergeFetchedHeader take it from the header.
          if (item.subject) info.subject = decodeMIMEHeader(repairedUTF8(*item.subject));
          auto addresses = [](const std::vector<imap::Address>& list, std::vector<AddressListEntry>& field) {
            // An empty envelope list must not overwrite addresses the summary already has.
            if (!list.empty()) field = envelopeAddressEntries(list);
          };
          addresses(item.from, info.fromAddresses);
          addresses(item.replyTo, info.replyToAddresses);
          addresses(item.to, info.toAddresses);
          addresses(item.cc, info.ccAddresses);
          addresses(item.bcc, info.bccAddresses);
          // An unreadable envelope date leaves info.date as it was, so if that is still empty the
          // header's Date field gets its turn.
          if (item.date)
            if (auto date = parseHeaderDate(*item.date)) info.date = date;
          // An id that does not split is stored as nothing, which likewise leaves it open for the
          // header.
          if (item.messageID) info.messageId = splitMessageID(*item.messageID);
          if (item.inReplyTo) info.inReplyTo = splitMessageID(*item.inReplyTo);
        }
      },
      attribute.value);
}

void FetchMessageInfoHandler::mergeHeaderLiteral() {
  std::lock_guard guard(lock_);
  if (messageInfos_.empty()) return;
  // The newest summary is the fallback for when no sequence number is current or the map does not
  // know it.
  MessageInfo* target = &messageInfos_.back();
  // The first info of this sequence number, found by its index: a long FETCH must not cost time
  // in proportion to the messages before the current one.
  if (currentSequenceNumber_)
    if (auto found = firstInfoOfSequenceNumber_.find(currentSequenceNumber_->value);
        found != firstInfoOfSequenceNumber_.end())
      target = &messageInfos_[found->second];
  mergeFetchedHeader(currentHeaderLiteral_, *target, keptFields_);
}

namespace {

// The fields a summary reads itself; the others are its additional fields.
enum class StandardField { from, to, cc, bcc, subject, date, messageId, inReplyTo, references, replyTo, count };

// The comparison is case-sensitive, so name must already be in lower case: "Subject" would not be
// found.
std::optional<StandardField> standardField(std::string_view name) {
  static constexpr std::pair<std::string_view, StandardField> names[] = {{"from", StandardField::from},
                                                                         {"to", StandardField::to},
                                                                         {"cc", StandardField::cc},
                                                                         {"bcc", StandardField::bcc},
                                                                         {"subject", StandardField::subject},
                                                                         {"date", StandardField::date},
                                                                         {"message-id", StandardField::messageId},
                                                                         {"in-reply-to", StandardField::inReplyTo},
                                                                         {"references", StandardField::references},
                                                                         {"reply-to", StandardField::replyTo}};
  // Most fields of real mail are none of these (Received, signatures, list and vendor fields):
  // their first letter tells most of them apart.
  if (name.empty()) return std::nullopt;
  // These letters must cover the first letter of every name in the table. A new name starting with
  // another letter needs its own case, or it would be rejected before the table is searched.
  switch (name.front()) {
    case 'f':
    case 't':
    case 'c':
    case 'b':
    case 's':
    case 'd':
    case 'm':
    case 'i':
    case 'r':
      break;
    default:
      return std::nullopt;
  }
  for (const auto& [text, field] : names)
    if (name == text) return field;
  // Reached by names that only share a first letter, such as "received" with "references".
  return std::nullopt;
}

}  // namespace

// Works in two steps: one pass over the section sorts the fields, then the target is filled. The
// standard fields other than References only fill gaps, so envelope values win. The additional
// fields replace what the target held, so after two calls on one target only those of the second
// remain.
void mergeFetchedHeader(std::string_view section, MessageInfo& target, HeaderFieldFilter keptFields) {
  // The last of each field the summary reads; the others in order, and by name with the last
  // of each name winning.
  std::array<std::optional<std::string>, static_cast<std::size_t>(StandardField::count)> last{};
  std::map<std::string, std::string> additional;
  std::vector<HeaderField> additionalList;
  // A field no one reads is passed over before its value is put together (most of a header:
  // Received lines, signatures, vendor fields).
  const auto wanted = [keptFields](std::string_view name) {
    // Without a filter every field passes. With one, the standard fields pass even if the filter
    // refuses them, because the summary itself depends on them.
    return !keptFields || keptFields(name) || standardField(name).has_value();
  };
  forEachHeaderField(section, wanted, [&](std::string& name, std::string_view value) {
    if (const auto standard = standardField(name)) {
      // emplace replaces an earlier value, so the last field of a name wins. The enumerator is the
      // index and `count` sizes the array, so `count` must stay last in StandardField.
      last[static_cast<std::size_t>(*standard)].emplace(value);
      return;
    }
    // The map has to take its copy of the name before the next statement moves the name into the
    // list.
    additional.insert_or_assign(name, std::string(value));
    additionalList.push_back(HeaderField::taking(std::move(name), std::string(value)));
  });
  auto field = [&](StandardField which) -> const std::string* {
    const auto& value = last[static_cast<std::size_t>(which)];
    // The pointer refers into `last` and is good only within this call; null means the section had
    // no such field.
    return value ? &*value : nullptr;
  };
  // Only what the envelope left out is read from the header (as messageInfoFromHeaders reads it).
  auto addressesIfMissing = [&](std::vector<AddressListEntry>& entries, StandardField which) {
    // A list counts as a whole: one address from the envelope is enough for the header field to be
    // ignored.
    if (!entries.empty()) return;
    if (const std::string* value = field(which)) entries = AddressParser::parseAddressList(*value);
  };
  if (!target.subject)
    if (const std::string* subject = field(StandardField::subject)) target.subject = decodeMIMEHeader(*subject);
  addressesIfMissing(target.fromAddresses, StandardField::from);
  addressesIfMissing(target.replyToAddresses, StandardField::replyTo);
  addressesIfMissing(target.toAddresses, StandardField::to);
  addressesIfMissing(target.ccAddresses, StandardField::cc);
  addressesIfMissing(target.bccAddresses, StandardField::bcc);
  if (!target.messageId)
    if (const std::string* id = field(StandardField::messageId)) target.messageId = MessageID::fromText(*id);
  if (!target.date)
    if (const std::string* date = field(StandardField::date)) target.date = parseHeaderDate(*date);
  if (!target.inReplyTo)
    if (const std::string* id = field(StandardField::inReplyTo)) target.inReplyTo = splitMessageID(*id);
  // The envelope carries no References, so this field replaces the target's value instead of
  // filling a gap. Text without a readable id clears it, while a missing or blank field leaves it
  // untouched.
  if (const std::string* text = field(StandardField::references)) {
    const std::string_view all = *text;
    const auto first = all.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) {
      auto ids = parseMessageIDs(all.substr(first, all.find_last_not_of(" \t\r\n") - first + 1));
      if (ids.empty())
        target.references.reset();
      else
        target.references = std::move(ids);
    }
  }
  // No additional fields is stored as an absent value rather than an empty map, and the list below
  // follows the same rule.
  if (additional.empty())
    target.additionalFields.reset();
  else
    target.additionalFields = std::move(additional);
  if (additionalList.empty())
    target.additionalHeaderFields.reset();
  else
    target.additionalHeaderFields = std::move(additionalList);
}

// ---- body structure ----

bool FetchStructureHandler::processResponse(const imap::Response& response) {
  if (routeOwnTagged(response)) return true;
  const bool finished = handleUntaggedResponse(response);
  if (const auto* attribute = response.get<imap::FetchAttribute>())
    if (const auto* structure = std::get_if<imap::FetchAttribute::Structure>(&attribute->value)) {
      // Each structure overwrites the one before, so with several FETCH responses the last is
      // reported.
      std::lock_guard guard(lock_);
      bodyStructure_ = structure->body;
    }
  return finished;
}

void FetchStructureHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::optional<imap::BodyStructure> body;
  {
    std::lock_guard guard(lock_);
    // Copied under the lock so that flattening the structure into parts happens outside it.
    body = bodyStructure_;
  }
  // A tagged OK alone is not success: a UID FETCH for a UID that does not exist is answered OK
  // with no data.
  if (!body)
    fail(IMAPError::fetchFailed("No body structure received"));
  else
    succeedWithResult(MessagePart::partsFromBodyStructure(*body, {}));
}

void FetchStructureHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  failTagged(*this, response);
}

// ---- MIME headers ----

FetchMIMEHeadersHandler::FetchMIMEHeadersHandler(std::string commandTag, const std::vector<Section>& sections,
                                                 Completion completion)
    : BaseIMAPCommandHandler(std::move(commandTag), std::move(completion)) {
  // Keyed by part numbers because that is what a response carries; the value is the caller's own
  // Section, which becomes the key of the result. Two sections with equal numbers share one entry,
  // the later replacing the earlier. sectionNumbers throws for a number out of range, and so does
  // this constructor.
  for (const auto& section : sections) requested_.insert_or_assign(fetchwire::sectionNumbers(section), section);
}

bool FetchMIMEHeadersHandler::processResponse(const imap::Response& response) {
  if (routeOwnTagged(response)) return true;
  const bool finished = handleUntaggedResponse(response);
  std::lock_guard guard(lock_);
  if (const auto* begin = response.get<imap::FetchBodyBegin>()) {
    // Cleared at every body begin, so the bytes of a section nobody asked for are not appended to
    // the previous one.
    current_.reset();
    if (begin->section.kind == imap::SectionKind::body && begin->section.text == "MIME")
      if (auto it = requested_.find(begin->section.part); it != requested_.end()) {
        current_ = it->second;
        // Makes the entry before any bytes arrive, so a part with an empty MIME header appears in
        // the result with an empty string, while a part the server never sent is absent. An entry
        // that already exists keeps its bytes.
        headers_.try_emplace(it->second);
      }
  } else if (const auto* bytes = response.get<imap::FetchBodyBytes>()) {
    // Appends, since a literal can arrive in several pieces.
    if (current_) headers_[*current_] += bytes->bytes;
  } else if (response.is<imap::FetchBodyEnd>() || response.is<imap::FetchFinish>()) {
    current_.reset();
  }
  return finished;
}

bool FetchMIMEHeadersHandler::handleUntaggedResponse(const imap::Response& response) {
  // Only BYE goes on to the base handler; any other untagged response leaves the command running
  // until its tagged answer.
  if (response.isBye()) return IMAPCommandHandler::handleUntaggedResponse(response);
  return false;
}

void FetchMIMEHeadersHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::unordered_map<Section, std::string> result;
  {
    std::lock_guard guard(lock_);
    // Sections the server left out are not reported as an error here; the caller finds them
    // missing from the map.
    result = headers_;
  }
  succeedWithResult(std::move(result));
}

void FetchMIMEHeadersHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  failTagged(*this, response);
}

// ---- Gmail attributes ----

bool FetchGmailAttributesHandler::processResponse(const imap::Response& response) {
  if (routeOwnTagged(response)) return true;
  const bool finished = handleUntaggedResponse(response);
  std::lock_guard guard(lock_);
  if (response.is<imap::FetchStart>()) {
    // One record per FETCH, so later attributes belong to the last record. Attributes before the
    // first start are dropped.
    attributes_.emplace_back();
  } else if (const auto* attribute = response.get<imap::FetchAttribute>(); attribute && !attributes_.empty()) {
    auto& record = attributes_.back();
    if (const auto* uid = std::get_if<imap::FetchAttribute::UID>(&attribute->value))
      record.uid = UID(uid->value);
    else if (const auto* id = std::get_if<imap::FetchAttribute::GmailMessageID>(&attribute->value))
      record.messageID = id->value;
    else if (const auto* thread = std::get_if<imap::FetchAttribute::GmailThreadID>(&attribute->value))
      record.threadID = thread->value;
    else if (const auto* labels = std::get_if<imap::FetchAttribute::GmailLabels>(&attribute->value)) {
      // A second label list for the same message replaces the first instead of adding to it.
      record.labels.clear();
      // Labels are decoded from modified UTF-7, where "&AOk-" stands for "é". One that does not
      // decode is kept as its repaired raw text, so no label is lost.
      for (const auto& label : labels->labels)
        record.labels.push_back(imap::decodeModifiedUTF7(label).value_or(repairedUTF8(label)));
    }
  }
  return finished;
}

void FetchGmailAttributesHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::vector<GmailAttributeRecord> result;
  {
    std::lock_guard guard(lock_);
    result = attributes_;
  }
  succeedWithResult(std::move(result));
}

void FetchGmailAttributesHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  failTagged(*this, response);
}

// Asks for UID along with the Gmail items so that each record can be matched to its message. The
// prefix is always UID FETCH because identifierSet holds UIDs.
imap::EncodedCommand FetchGmailAttributesCommand::toTaggedCommand(std::string_view tag,
                                                                  imap::EncoderOptions encoder) const {
  imap::CommandBuilder builder(tag, encoder);
  fetchwire::prefix(builder, true, *protocolSet(identifierSet));
  return builder.token("(UID X-GM-MSGID X-GM-THRID X-GM-LABELS)").finish();
}

}  // namespace tarnwick
