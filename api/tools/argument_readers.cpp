// Reading tool arguments: by JSON kind, dates, lists, inline files and the optional parts of a
// composed message. A value of the wrong kind counts as not given; only the texts below stop a
// call.

#include "api/tools/argument_readers.hpp"

#include <chrono>
#include <ctime>
#include <limits>

#include "api/service/service_error.hpp"
#include "core/support/unicode_text.hpp"
#include "mailproto/mime/base64.hpp"

namespace mailapi::tool_arguments {

namespace {

// The JSON library counts unsigned numbers as integers too, so they are tested first: one above
// 2^63 - 1 would turn negative when read as signed. A float is refused even when whole;
// checkArguments is what turns 5.0 into 5.
bool isInt64(const nlohmann::json& value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value.is_number_integer();
}

/// Fixed-width decimal digits at `at`; nothing when any of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Checking the length first lets callers ask for positions beyond the end of a short text. Calls
  // here ask for at most four digits, so the value can't overflow an int.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// The years a date of the clock can hold whole (its nanoseconds cover 1678 to 2261): a date
/// outside them would wrap around, so it is no date.
bool yearInClockRange(int year) { return year >= 1700 && year <= 2200; }

/// "yyyy-MM-dd" at the start of `text`, a real calendar day.
std::optional<Fields> readDay(std::string_view text) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  // The order matters: once the day's digits at 8 and 9 were found, the text has at least ten
  // characters, so positions 4 and 7 can be read.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  // ok() knows the length of each month and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!ymd.ok() || !yearInClockRange(*year)) return std::nullopt;
  return Fields{*year, *month, *day, 0, 0, 0};
}

/// "HH:mm" (and ":ss" when `withSeconds`) at `at`, in range.
bool readTime(std::string_view text, std::size_t at, bool withSeconds, Fields& fields) {
  auto hour = digits(text, at, 2), minute = digits(text, at + 3, 2);
  // The minute's digits lie behind the colon, so finding them proves that the colon's position
  // exists. On false, fields may already hold the hour and minute; both callers then give up on
  // the text.
  if (!hour || !minute || text[at + 2] != ':' || *hour > 23 || *minute > 59) return false;
  fields.hour = *hour;
  fields.minute = *minute;
  if (!withSeconds) return true;
  auto second = at + 5 < text.size() && text[at + 5] == ':' ? digits(text, at + 6, 2) : std::nullopt;
  // With seconds asked for, a missing ":ss" fails, and so does a leap second written as 60.
  if (!second || *second > 59) return false;
  fields.second = *second;
  return true;
}

quenvale::Date utcDate(const Fields& f) {
  const std::chrono::sys_days days{std::chrono::year(f.year) / std::chrono::month(static_cast<unsigned>(f.month)) /
                                   std::chrono::day(static_cast<unsigned>(f.day))};
  return std::chrono::time_point_cast<quenvale::Date::duration>(days) + std::chrono::hours(f.hour) +
         std::chrono::minutes(f.minute) + std::chrono::seconds(f.second);
}

/// Wall-clock time of the current time zone (mktime decides daylight saving time).
quenvale::Date localDate(const Fields& f) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0: 2026-10-30 is stored as 126, 9 and 30.
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // A negative value asks mktime to find out whether daylight saving time applies on that day; 0
  // would claim standard time and shift summer dates by the difference.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

/// RFC 3339 internet date-time: seconds required, fraction optional, "Z" or "+hh:mm".
std::optional<quenvale::Date> internetDate(std::string_view text) {
  auto fields = readDay(text);
  // Date and time fill 19 characters and the zone needs at least one more, so from 20 on the
  // character at 19 can be read.
  if (!fields || text.size() < 20 || text[10] != 'T' || !readTime(text, 11, true, *fields)) return std::nullopt;
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (text[at] == '.') {
    const std::size_t start = ++at;
    std::int64_t scale = 1'000'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // The scale shrinks before it is used, so ".25" gives 2 * 100,000,000 + 5 * 10,000,000 =
      // 250,000,000 nanoseconds. From the tenth digit on it is 0, and further digits are accepted
      // but add nothing.
      scale /= 10;
      fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  // The length is compared first, so nothing is read past the end when the text stops after the
  // fraction, and nothing may follow the zone. "Z" leaves the offset at zero.
  if (at + 1 == text.size() && text[at] == 'Z') {
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    auto hours = digits(text, at + 1, 2), minutes = digits(text, at + 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset = std::chrono::minutes(*hours * 60 + *minutes);
    if (text[at] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // The offset is how far local time is ahead of UTC, so it is subtracted: 14:00:00+03:00 is 11:00
  // UTC.
  return utcDate(*fields) - offset + std::chrono::duration_cast<quenvale::Date::duration>(fraction);
}

/// The local forms, tried in order: "yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd'T'HH:mm",
/// "yyyy-MM-dd HH:mm", "yyyy-MM-dd".
std::optional<quenvale::Date> localForm(std::string_view text) {
  auto fields = readDay(text);
  if (!fields) return std::nullopt;
  // The exact length picks the form, so trailing characters make the text unreadable. A day alone
  // means its local midnight. With seconds only "T" may separate day and time; without them a
  // space will do as well.
  if (text.size() == 10) return localDate(*fields);
  if (text.size() == 19 && text[10] == 'T' && readTime(text, 11, true, *fields)) return localDate(*fields);
  if (text.size() == 16 && (text[10] == 'T' || text[10] == ' ') && readTime(text, 11, false, *fields))
    return localDate(*fields);
  return std::nullopt;
}

std::optional<std::string> stringValue(const nlohmann::json& arguments, const char* key) {
  return text(arguments, key);
}

/// Trimmed of spaces and tabs only: a line break is part of the value.
std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::int64_t> integer(const nlohmann::json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !isInt64(*it)) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> text(const nlohmann::json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts: an absent key, false and the string "true" all give false. Callers that
// must tell false from not given use optionalBoolean.
bool boolean(const nlohmann::json& arguments, const char* key) { return optionalBoolean(arguments, key) == true; }

std::optional<bool> optionalBoolean(const nlohmann::json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::int64_t readId(const nlohmann::json& arguments) {
  if (auto id = integer(arguments, "id")) return *id;
  throw ServiceError::invalid("`id` is required.");
}

std::string readContactId(const nlohmann::json& arguments) {
  auto id = text(arguments, "id");
  if (!id || id->empty()) throw ServiceError::invalid("`id` (a contact id) is required.");
  return std::move(*id);
}

std::vector<std::int64_t> readMessageIds(const nlohmann::json& arguments) {
  std::vector<std::int64_t> ids;
  if (const auto it = arguments.find("ids"); it != arguments.end() && it->is_array()) {
    // Elements that are not 64-bit integers are skipped without an error: [1, "2", 3] gives 1 and
    // 3. The call fails only when nothing is left. Duplicates are kept and count towards the
    // limit, which lets 500 through and stops 501.
    for (const auto& element : *it)
      if (isInt64(element)) ids.push_back(element.get<std::int64_t>());
  }
  if (ids.empty()) throw ServiceError::invalid("`ids` must list message ids.");
  if (ids.size() > 500) throw ServiceError::invalid("At most 500 messages per call.");
  return ids;
}

std::optional<quenvale::FlagColor> readFlagColor(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string lowered = *text;
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The position in this list is the index into allFlagColors, so both must keep the same order,
  // and the loop's 7 must match the number of names. An unknown name gives the same result as no
  // colour at all.
  static constexpr const char* names[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};
  for (std::size_t i = 0; i < 7; ++i)
    if (lowered == names[i]) return quenvale::allFlagColors[i];
  if (lowered == "grey") return quenvale::FlagColor::gray;
  return std::nullopt;
}

std::optional<quenvale::Date> readDateValue(const nlohmann::json* value, const char* key) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  // The two readers can't both match, since the first needs at least 20 characters and the second
  // takes at most 19. A text with a zone fixes the moment itself; one without is read in this
  // machine's time zone.
  if (auto date = internetDate(text)) return date;
  if (auto date = localForm(text)) return date;
  // Reached by any non-empty string neither reader took, such as 2026-02-30 or a date with a
  // leading space. Absent, empty and non-string values have returned nothing before this.
  throw ServiceError::invalid("Couldn\u2019t read the date \u201c" + text + "\u201d in `" + key +
                              "`. Use ISO 8601, e.g. 2026-10-30T14:00:00+03:00.");
}

std::optional<quenvale::Date> readDate(const nlohmann::json& arguments, const char* key) {
  const auto it = arguments.find(key);
  return readDateValue(it == arguments.end() ? nullptr : &*it, key);
}

std::vector<std::string> readStrings(const nlohmann::json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  // Other kinds are skipped, while empty strings are kept, unlike in readLabelledValues.
  for (const auto& element : value)
    if (element.is_string()) texts.push_back(element.get<std::string>());
  return texts;
}

std::vector<LabelledValue> readLabelledValues(const nlohmann::json& value) {
  std::vector<LabelledValue> values;
  if (!value.is_array()) return values;
  for (const auto& element : value) {
    // A bare string is a value without a label. An object needs a string under "value"; entries of
    // other shapes, or blank after trimming, are left out rather than stopping the call.
    if (element.is_string()) {
      const auto trimmed = trimSpacesAndTabs(element.get_ref<const std::string&>());
      if (!trimmed.empty()) values.push_back({std::nullopt, std::string(trimmed)});
      continue;
    }
    if (!element.is_object() || element.empty()) continue;
    const auto it = element.find("value");
    if (it == element.end() || !it->is_string()) continue;
    const auto trimmed = trimSpacesAndTabs(it->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    // Only the value is trimmed; the label stays as written, and one that is missing or not a
    // string counts as none.
    values.push_back({stringValue(element, "label"), std::string(trimmed)});
  }
  return values;
}

NewFile readNewFile(const nlohmann::json& element) {
  const auto failure = [] { return ServiceError::invalid("Each file needs filename and content_base64 (Base64)."); };
  if (!element.is_object() || element.empty()) throw failure();
  auto filename = stringValue(element, "filename");
  auto content = stringValue(element, "content_base64");
  if (!filename || !content) throw failure();
  // Clients wrap long Base64 text over lines; any Unicode white space may sit between groups.
  std::string packed;
  packed.reserve(content->size());
  // The walk goes by code points because white space such as U+00A0 takes several bytes in UTF-8.
  // The strict decoder then sees the text without it, and anything else it does not accept fails
  // the file.
  for (const char32_t c : quenvale::unicode::toUtf32(*content))
    if (!quenvale::unicode::isWhiteSpace(c)) quenvale::unicode::appendUtf8(packed, c);
  auto data = tarnwick::base64DecodeStrict(packed);
  if (!data) throw failure();
  return {std::move(*filename), std::move(*data)};
}

MessageExtras readExtras(const nlohmann::json& arguments) {
  MessageExtras extras;
  // One bad file throws and stops the whole message, whereas attachment_ids below skips elements
  // that are not integers.
  if (const auto it = arguments.find("files"); it != arguments.end() && it->is_array())
    for (const auto& element : *it) extras.files.push_back(readNewFile(element));
  extras.bcc = text(arguments, "bcc");
  // An empty string stays distinct from an absent argument here, so whoever reads the extras can
  // tell the two apart.
  extras.signature = text(arguments, "signature");
  extras.htmlBody = text(arguments, "html_body");
  extras.replyAll = boolean(arguments, "reply_all");
  extras.forwardId = integer(arguments, "forward_id");
  if (const auto it = arguments.find("attachment_ids"); it != arguments.end() && it->is_array())
    for (const auto& element : *it)
      if (isInt64(element)) extras.attachmentIds.push_back(element.get<std::int64_t>());
  return extras;
}

}  // namespace mailapi::tool_arguments
