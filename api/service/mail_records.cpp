// The JSON form of the mail service's records: one table of members per record, written and
// read by one helper.

#include "api/service/mail_records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "api/mcp/json_rpc.hpp"

namespace mailapi {

// Turns the mail records into JSON and back. Each record has one table, membersOf, that pairs a
// key with a pointer to the field. write and read walk that table, and put and take pick the right
// form for each field by its type. The to_json and from_json functions only forward to those two.
// jsonText for a MessageDetail skips the JSON document: appendRecord walks the same table in
// sorted key order and appends straight to a string. Dates pass through isoDateText and
// dateFromIsoText, so fractions of a second are lost on the way.
std::string isoDateText(Date date) {
  // floor rather than a plain cast, which rounds towards zero: half a second before 1970 becomes
  // -1 and prints as 1969-12-31T23:59:59Z, not as the first second of 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r fills the local parts, so concurrent calls share no buffer as they would with gmtime.
  gmtime_r(&time, &parts);
  // Written digit by digit (a message's record writes one or two dates): a Date, nanoseconds
  // from 1970 in 64 bits, lies between the years 1677 and 2262, four digits.
  char text[] = "0000-00-00T00:00:00Z";
  // Fills the field from its last digit backwards: put(5, 3, 2) writes '3' at index 6, then '0' at
  // index 5. The value must not be negative, and digits beyond the width are dropped.
  const auto put = [&](std::size_t at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
      text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  // tm counts years from 1900 and months from 0, so 126 and 9 come out as 2026 and 10.
  put(0, parts.tm_year + 1900, 4);
  put(5, parts.tm_mon + 1, 2);
  put(8, parts.tm_mday, 2);
  put(11, parts.tm_hour, 2);
  put(14, parts.tm_min, 2);
  put(17, parts.tm_sec, 2);
  // sizeof counts the closing null too: 21 bytes, of which 20 are text.
  return std::string(text, sizeof text - 1);
}

std::optional<std::string> flagName(bool isFlagged, std::int64_t flagColor) {
  static constexpr const char* names[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};
  if (!isFlagged) return std::nullopt;
  // The colour number is the index into names (3 gives "green"), so the order of the names matters
  // and the bound 6 has to follow the array's length.
  return std::string(flagColor >= 0 && flagColor <= 6 ? names[flagColor] : names[0]);
}

/// "2026-10-30T11:00:00Z" back to its date; throws for any other text.
Date dateFromIsoText(const std::string& text) {
  // A '0' in the pattern stands for any digit; every other character must match exactly.
  static constexpr std::string_view pattern = "0000-00-00T00:00:00Z";
  bool fits = text.size() == pattern.size();
  // The length was compared first, so both indexes stay in range. The loop ends at the first
  // mismatch: a blank in place of the 'T' stops it at index 10.
  for (std::size_t i = 0; fits && i < text.size(); ++i)
    fits = pattern[i] == '0' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
  // Has to come before number is used: stoi would accept a sign or leading blanks, and after this
  // check it sees digits only.
  if (!fits) throw std::invalid_argument("Not an ISO 8601 UTC date-time: " + text);
  const auto number = [&](std::size_t at, std::size_t count) { return std::stoi(text.substr(at, count)); };
  const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // The shape alone lets impossible values through. ok() refuses a day such as 2026-02-30, and the
  // limits refuse hour 24 and a leap second written as 60.
  if (!day.ok() || number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 59)
    throw std::invalid_argument("Not a date-time of the calendar: " + text);
  return std::chrono::sys_days(day) + std::chrono::hours(number(11, 2)) + std::chrono::minutes(number(14, 2)) +
         std::chrono::seconds(number(17, 2));
}

namespace {

using nlohmann::json;

/// One JSON member of a record: its key and the field that holds it.
template <class Record, class Field>
struct Member {
  // Only the pointer is kept, so the key must outlive the table; the string literals used below
  // do.
  const char* key;
  Field Record::*field;
};
template <class Record, class Field>
constexpr Member<Record, Field> member(const char* key, Field Record::*field) {
  return {key, field};
}

// A field in its JSON form: dates as ISO text, an absent optional left out.
template <class T>
void put(json& j, const char* key, const T& value) {
  // The general case leaves the conversion to nlohmann::json, which is how vectors and nested
  // records reach their own to_json.
  j[key] = value;
}
// Stands above the optional overload on purpose: the inner put call there finds this one only if
// it is already declared. The same holds for the take overloads.
void put(json& j, const char* key, const Date& value) { j[key] = isoDateText(value); }
template <class T>
void put(json& j, const char* key, const std::optional<T>& value) {
  if (value) put(j, key, *value);
}

template <class T>
void take(const json& j, const char* key, T& value) {
  // at throws when the key is missing, so every field that is not optional is required on reading.
  j.at(key).get_to(value);
}
void take(const json& j, const char* key, Date& value) { value = dateFromIsoText(j.at(key).get<std::string>()); }
template <class T>
void take(const json& j, const char* key, std::optional<T>& value) {
  // Clearing the field keeps a reused record from holding on to an old value. Only a missing key
  // counts as absent; a null is handed on to the conversion for T.
  if (!j.contains(key)) {
    value.reset();
    return;
  }
  // Read into a temporary first, so the field keeps its old value if the conversion throws.
  T present{};
  take(j, key, present);
  value = std::move(present);
}

/// The members of each record, in no particular order (the JSON form sorts its keys).
template <class Record>
auto membersOf();

// A field takes part in the JSON form only when it is listed in its record's table. One left out
// is neither written nor read, without any error, and the record no longer survives a round trip.
// Keys must be unique within a table.
template <>
auto membersOf<MailboxInfo>() {
  using R = MailboxInfo;
  return std::tuple{member("id", &R::id),     member("name", &R::name),     member("path", &R::path),
                    member("role", &R::role), member("unread", &R::unread), member("total", &R::total)};
}

template <>
auto membersOf<AccountInfo>() {
  using R = AccountInfo;
  return std::tuple{member("id", &R::id), member("email", &R::email), member("name", &R::name),
                    member("mailboxes", &R::mailboxes), member("demo", &R::demo)};
}

template <>
auto membersOf<MessageItem>() {
  using R = MessageItem;
  return std::tuple{member("id", &R::id),
                    member("threadId", &R::threadId),
                    member("date", &R::date),
                    member("from", &R::from),
                    member("fromName", &R::fromName),
                    member("subject", &R::subject),
                    member("snippet", &R::snippet),
                    member("mailbox", &R::mailbox),
                    member("account", &R::account),
                    member("unread", &R::unread),
                    member("flag", &R::flag),
                    member("hasAttachments", &R::hasAttachments),
                    member("threadCount", &R::threadCount),
                    member("category", &R::category),
                    member("priority", &R::priority)};
}

template <>
auto membersOf<AttachmentInfo>() {
  using R = AttachmentInfo;
  return std::tuple{member("id", &R::id), member("filename", &R::filename), member("mimeType", &R::mimeType),
                    member("size", &R::size)};
}

// This table also feeds the direct text writer, so each field type needs a case in appendValue, or
// a table of its own as AttachmentInfo has.
template <>
auto membersOf<MessageDetail>() {
  using R = MessageDetail;
  return std::tuple{member("id", &R::id),
                    member("threadId", &R::threadId),
                    member("account", &R::account),
                    member("mailboxes", &R::mailboxes),
                    member("date", &R::date),
                    member("from", &R::from),
                    member("to", &R::to),
                    member("cc", &R::cc),
                    member("subject", &R::subject),
                    member("body", &R::body),
                    member("bodyTruncated", &R::bodyTruncated),
                    member("attachments", &R::attachments),
                    member("unread", &R::unread),
                    member("flag", &R::flag),
                    member("isNewsletter", &R::isNewsletter),
                    member("category", &R::category),
                    member("priority", &R::priority),
                    member("classificationReason", &R::classificationReason)};
}

template <>
auto membersOf<InboxSummary::AccountCounts>() {
  using R = InboxSummary::AccountCounts;
  return std::tuple{member("account", &R::account), member("unreadInInbox", &R::unreadInInbox),
                    member("demo", &R::demo)};
}

template <>
auto membersOf<InboxSummary::Sender>() {
  using R = InboxSummary::Sender;
  return std::tuple{member("from", &R::from), member("name", &R::name), member("unread", &R::unread)};
}

// unreadByCategory is a map, which the JSON document writes as an object keyed by category.
// appendValue has no case for maps, so this record cannot go through appendRecord as it stands.
template <>
auto membersOf<InboxSummary>() {
  using R = InboxSummary;
  return std::tuple{member("unreadInInboxes", &R::unreadInInboxes),
                    member("receivedToday", &R::receivedToday),
                    member("flagged", &R::flagged),
                    member("unreadNewsletters", &R::unreadNewsletters),
                    member("accounts", &R::accounts),
                    member("topUnreadSenders", &R::topUnreadSenders),
                    member("unreadByCategory", &R::unreadByCategory),
                    member("unreadImportant", &R::unreadImportant)};
}

template <>
auto membersOf<SignatureInfo>() {
  using R = SignatureInfo;
  return std::tuple{member("id", &R::id), member("name", &R::name), member("text", &R::text),
                    member("defaultFor", &R::defaultFor)};
}

template <>
auto membersOf<SendPreview>() {
  using R = SendPreview;
  return std::tuple{member("from", &R::from),
                    member("to", &R::to),
                    member("cc", &R::cc),
                    member("bcc", &R::bcc),
                    member("subject", &R::subject),
                    member("body", &R::body),
                    member("htmlBody", &R::htmlBody),
                    member("signature", &R::signature),
                    member("attachments", &R::attachments),
                    member("inReplyTo", &R::inReplyTo),
                    member("forwarding", &R::forwarding)};
}

template <>
auto membersOf<DuplicateInfo>() {
  using R = DuplicateInfo;
  return std::tuple{member("group", &R::group), member("kind", &R::kind),  member("subject", &R::subject),
                    member("from", &R::from),   member("date", &R::date),  member("account", &R::account),
                    member("keeps", &R::keeps), member("moves", &R::moves)};
}

template <>
auto membersOf<EventInfo>() {
  using R = EventInfo;
  return std::tuple{member("id", &R::id),
                    member("title", &R::title),
                    member("start", &R::start),
                    member("end", &R::end),
                    member("allDay", &R::allDay),
                    member("location", &R::location),
                    member("calendar", &R::calendar),
                    member("notes", &R::notes),
                    member("attendees", &R::attendees)};
}

template <>
auto membersOf<Slot>() {
  using R = Slot;
  return std::tuple{member("start", &R::start), member("end", &R::end), member("minutes", &R::minutes)};
}

// The contacts have no table here; their JSON comes from the card type's own conversion.
template <>
auto membersOf<ContactPage>() {
  using R = ContactPage;
  return std::tuple{member("total", &R::total), member("offset", &R::offset), member("contacts", &R::contacts)};
}

// This type lives in another namespace, where nlohmann::json would not look for a to_json written
// here. It therefore goes through correspondentJSON and correspondentFromJSON.
template <>
auto membersOf<quenvale::Correspondent>() {
  using R = quenvale::Correspondent;
  return std::tuple{member("address", &R::address),     member("name", &R::name),
                    member("messages", &R::messages),   member("lastSeen", &R::lastSeen),
                    member("contactId", &R::contactId), member("contactName", &R::contactName)};
}

/// The one writer and the one reader of every record's JSON form.
template <class Record>
void write(json& j, const Record& record) {
  // Replaces whatever j held, so no earlier keys remain, and a record with nothing to write still
  // gives {}.
  j = json::object();
  std::apply([&](const auto&... m) { (put(j, m.key, record.*(m.field)), ...); }, membersOf<Record>());
}
template <class Record>
void read(const json& j, Record& record) {
  // Checked up front because contains just answers false for a value that is not an object, which
  // would make optional fields look absent.
  if (!j.is_object()) throw std::invalid_argument("A record's JSON form is an object.");
  // Fields are filled in table order, so when one throws, those before it have already been
  // overwritten.
  std::apply([&](const auto&... m) { (take(j, m.key, record.*(m.field)), ...); }, membersOf<Record>());
}

// The same form written straight as text, for the answers read most often: members in key order
// (the order of the document's keys), byte for byte what the document's text would be.
template <class Record>
void appendRecord(std::string& out, const Record& record);

// Lets appendValue tell a vector from a nested record at compile time.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The type picks the branch at compile time. bool is tested before the integers because it counts
// as integral too, and to_chars does not accept it. Whatever matches no case is taken for a record
// and needs a membersOf table.
template <class T>
void appendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    jsonrpc::appendString(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars has room
    // enough.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  } else if constexpr (std::is_same_v<T, Date>) {
    jsonrpc::appendString(out, isoDateText(value));
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendValue(out, value[i]);
    }
    out.push_back(']');
  } else {
    appendRecord(out, value);
  }
}

// An optional is unwrapped and passed back in; an empty one returns without touching first. The
// comma therefore depends on what was really written: without a category, "bodyTruncated" is
// followed directly by "cc" with a single comma between them.
template <class T>
void appendMember(std::string& out, bool& first, const char* key, const T& value) {
  if constexpr (requires { value.has_value(); }) {
    if (value) appendMember(out, first, key, *value);
  } else {
    if (!first) out.push_back(',');
    first = false;
    jsonrpc::appendString(out, key);
    out.push_back(':');
    appendValue(out, value);
  }
}

/// The positions of a record's members in the order of their keys.
template <class Record>
auto memberOrder() {
  // The count comes from the table's type alone, so it can size the arrays at compile time.
  constexpr std::size_t count = std::tuple_size_v<decltype(membersOf<Record>())>;
  std::array<std::string_view, count> keys;
  std::apply([&](const auto&... m) { keys = {std::string_view(m.key)...}; }, membersOf<Record>());
  std::array<std::size_t, count> order;
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  // Sorts positions, not members, since the tuple's elements differ in type. For AttachmentInfo
  // the table order id, filename, mimeType, size gives 1, 0, 2, 3. Keys compare byte by byte, as
  // they do in the JSON document's own sorted map.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

template <class Record>
void appendRecord(std::string& out, const Record& record) {
  // Worked out once per record type, on the first call; the language makes that initialisation
  // safe between threads.
  static const auto order = memberOrder<Record>();
  const auto members = membersOf<Record>();
  out.push_back('{');
  bool first = true;
  for (const std::size_t position : order) {
    // A tuple cannot be indexed by a runtime number, so each position walks the whole table and i
    // picks out the one member to append. It must restart at 0 for every position. For the 18
    // members of MessageDetail that is 324 cheap comparisons.
    std::size_t i = 0;
    std::apply(
        [&](const auto&... m) {
          ((i++ == position ? appendMember(out, first, m.key, record.*(m.field)) : void()), ...);
        },
        members);
  }
  out.push_back('}');
}

}  // namespace

// clang-format off
void to_json(json& j, const MailboxInfo& v) { write(j, v); }
// nlohmann::json finds these overloads through the record's namespace, so they have to stay in
// mailapi beside the records.
void to_json(json& j, const AccountInfo& v) { write(j, v); }
void to_json(json& j, const MessageItem& v) { write(j, v); }
void to_json(json& j, const AttachmentInfo& v) { write(j, v); }
void to_json(json& j, const MessageDetail& v) { write(j, v); }
void to_json(json& j, const InboxSummary::AccountCounts& v) { write(j, v); }
void to_json(json& j, const InboxSummary::Sender& v) { write(j, v); }
void to_json(json& j, const InboxSummary& v) { write(j, v); }
void to_json(json& j, const SignatureInfo& v) { write(j, v); }
void to_json(json& j, const SendPreview& v) { write(j, v); }
void to_json(json& j, const DuplicateInfo& v) { write(j, v); }
void to_json(json& j, const EventInfo& v) { write(j, v); }
void to_json(json& j, const Slot& v) { write(j, v); }
void to_json(json& j, const ContactPage& v) { write(j, v); }

void from_json(const json& j, MailboxInfo& v) { read(j, v); }
void from_json(const json& j, AccountInfo& v) { read(j, v); }
void from_json(const json& j, MessageItem& v) { read(j, v); }
void from_json(const json& j, AttachmentInfo& v) { read(j, v); }
void from_json(const json& j, MessageDetail& v) { read(j, v); }
void from_json(const json& j, InboxSummary::AccountCounts& v) { read(j, v); }
void from_json(const json& j, InboxSummary::Sender& v) { read(j, v); }
void from_json(const json& j, InboxSummary& v) { read(j, v); }
void from_json(const json& j, SignatureInfo& v) { read(j, v); }
void from_json(const json& j, SendPreview& v) { read(j, v); }
void from_json(const json& j, DuplicateInfo& v) { read(j, v); }
void from_json(const json& j, EventInfo& v) { read(j, v); }
void from_json(const json& j, Slot& v) { read(j, v); }
void from_json(const json& j, ContactPage& v) { read(j, v); }
// clang-format on

nlohmann::json correspondentJSON(const quenvale::Correspondent& v) {
  json j;
  write(j, v);
  return j;
}

quenvale::Correspondent correspondentFromJSON(const nlohmann::json& j) {
  quenvale::Correspondent v;
  // Read into a local, so a failure throws and no half-filled correspondent reaches the caller.
  read(j, v);
  return v;
}

std::string jsonText(const nlohmann::json& value) { return jsonrpc::text(value); }

// Chosen over the header's template because a plain function wins on an equal match. Its output
// must stay equal to the document's text, so a change to how put writes a type needs the same
// change in appendValue.
std::string jsonText(const MessageDetail& detail) {
  std::string out;
  // Body and subject usually make up the bulk, and 512 is an allowance for the rest. It is only a
  // starting size: long lists or escaped characters make the string grow.
  out.reserve(512 + detail.body.size() + detail.subject.size());
  appendRecord(out, detail);
  return out;
}

}  // namespace mailapi
