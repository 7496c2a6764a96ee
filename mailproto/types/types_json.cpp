/*
 * Converts the mail value types to and from JSON, checking shape and range before a value is
 * accepted. The readers in the detail namespace do the checking and throw DecodingError with the
 * key concerned; the from_json functions combine them and delegate nested values to the
 * conversions of their own types. Optional fields are left out when unset, and a null is read like
 * a missing key. Types that are built whole rather than filled in go through the adl_serializer
 * specialisations at the end.
 */
#include "mailproto/types/types_json.hpp"

#include <limits>

#include "mailproto/types/detail/json_read.hpp"

namespace tarnwick {

using nlohmann::json;

namespace detail {

// The library stores a parsed non-negative integer as unsigned and a negative one as signed, hence
// the two branches. Floating-point numbers match neither, so 1.0 is refused like 1.5. max must not
// be negative, because it is compared as an unsigned number.
std::int64_t readInteger(const json& j, const std::string& key, std::int64_t min, std::int64_t max) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    // Must come before the cast: 9223372036854775808 would turn into a negative number and could
    // pass as being in range.
    if (v > static_cast<std::uint64_t>(max)) throw DecodingError(key, "number out of range");
    const auto s = static_cast<std::int64_t>(v);
    if (s < min) throw DecodingError(key, "number out of range");
    return s;
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v < min || v > max) throw DecodingError(key, "number out of range");
    return v;
  }
  throw DecodingError(key, "expected an integer");
}

std::uint64_t readUnsigned64(const json& j, const std::string& key) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  // Reached by values built in code from a signed integer, such as json(5), which the library
  // keeps as signed even when they are not negative.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
  throw DecodingError(key, "expected an unsigned integer");
}

std::uint32_t readUnsigned32(const json& j, const std::string& key) {
  // The range check has already limited the value to 32 bits, so the cast loses nothing.
  return static_cast<std::uint32_t>(readInteger(j, key, 0, 4294967295LL));
}

std::string readString(const json& j, const std::string& key) {
  if (!j.is_string()) throw DecodingError(key, "expected a string");
  return j.get<std::string>();
}

bool readBool(const json& j, const std::string& key) {
  if (!j.is_boolean()) throw DecodingError(key, "expected a Boolean");
  return j.get<bool>();
}

void requireObject(const json& j, const std::string& what) {
  // The key is empty because the value as a whole is refused; the message names the type instead.
  if (!j.is_object()) throw DecodingError("", what + " must be a JSON object");
}

// Returns a reference into object, valid only while that object lives and is not changed. A null
// value counts as present here and is left to the typed reader to refuse.
const json& required(const json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodingError(key, "required key is missing");
  return *it;
}

// A null pointer means "absent or null", which callers treat alike. The pointer otherwise leads
// into object and shares its lifetime.
const json* optional(const json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace detail

void to_json(json& j, const UID& v) { j = v.value; }
// A bare number does not know which key it was stored under, so the error key is empty even when
// the bad value sat under "uidNext" or in a "uids" array.
void from_json(const json& j, UID& v) { v = UID(detail::readUnsigned32(j, "")); }
void to_json(json& j, const SequenceNumber& v) { j = v.value; }
void from_json(const json& j, SequenceNumber& v) { v = SequenceNumber(detail::readUnsigned32(j, "")); }
void to_json(json& j, const UIDValidity& v) { j = v.value; }
void from_json(const json& j, UIDValidity& v) { v = UIDValidity(detail::readUnsigned32(j, "")); }

void to_json(json& j, const Section& v) { j = json{{"numbers", v.numbers}}; }
void from_json(const json& j, Section& v) {
  detail::requireObject(j, "Section");
  const json& numbers = detail::required(j, "numbers");
  if (!numbers.is_array()) throw DecodingError("numbers", "expected an array of integers");
  // Filled separately so that a bad element leaves v as it was. Every 64-bit integer is accepted,
  // negative numbers and zero included.
  std::vector<std::int64_t> list;
  for (const auto& n : numbers)
    list.push_back(detail::readInteger(n, "numbers", std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max()));
  v.numbers = std::move(list);  // unchanged, an empty list included
}

void to_json(json& j, const HeaderField& v) { j = json{{"name", v.name}, {"value", v.value}}; }
void from_json(const json& j, HeaderField& v) {
  detail::requireObject(j, "HeaderField");
  // The order in which constructor arguments are evaluated is not fixed, so when both keys are
  // missing either may be the one reported.
  v = HeaderField(detail::readString(detail::required(j, "name"), "name"),
                  detail::readString(detail::required(j, "value"), "value"));
}

void to_json(json& j, const AppendResult& v) {
  // Starting from an object keeps the form uniform: with nothing set the result is {"uids":[]}.
  j = json::object();
  if (v.uidValidity) j["uidValidity"] = *v.uidValidity;
  j["uids"] = v.uids;
}
void from_json(const json& j, AppendResult& v) {
  detail::requireObject(j, "AppendResult");
  // Collected in a local value and moved at the end, so a failure part-way leaves v untouched.
  AppendResult r;
  if (const json* u = detail::optional(j, "uidValidity")) r.uidValidity = u->get<UIDValidity>();
  const json& uids = detail::required(j, "uids");
  if (!uids.is_array()) throw DecodingError("uids", "expected an array");
  for (const auto& u : uids) r.uids.push_back(u.get<UID>());
  v = std::move(r);
}

void to_json(json& j, const QuotaResource& v) {
  j = json{{"resourceName", v.resourceName}, {"usage", v.usage}, {"limit", v.limit}};
}
void from_json(const json& j, QuotaResource& v) {
  detail::requireObject(j, "QuotaResource");
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // Fields are stored directly in v, so a bad "limit" throws after the name and usage have been
  // replaced. With get<QuotaResource>() that half-read value is never returned.
  v.resourceName = detail::readString(detail::required(j, "resourceName"), "resourceName");
  v.usage = detail::readInteger(detail::required(j, "usage"), "usage", lo, hi);
  v.limit = detail::readInteger(detail::required(j, "limit"), "limit", lo, hi);
}
void to_json(json& j, const Quota& v) { j = json{{"quotaRoot", v.quotaRoot}, {"resources", v.resources}}; }
void from_json(const json& j, Quota& v) {
  detail::requireObject(j, "Quota");
  v.quotaRoot = detail::readString(detail::required(j, "quotaRoot"), "quotaRoot");
  const json& resources = detail::required(j, "resources");
  if (!resources.is_array()) throw DecodingError("resources", "expected an array");
  // v may already hold resources when from_json is called directly; without clearing, the new ones
  // would be appended to them.
  v.resources.clear();
  for (const auto& r : resources) v.resources.push_back(r.get<QuotaResource>());
}

namespace Mailbox {

void to_json(json& j, const Info::Attributes& v) { j = v.rawValue; }
void from_json(const json& j, Info::Attributes& v) {
  // The range check comes before the narrowing cast, so 65536 is refused instead of wrapping to 0.
  // Bits are not compared with known attributes, which lets unknown ones pass through.
  v = Info::Attributes(static_cast<std::uint16_t>(detail::readInteger(j, "attributes", 0, 65535)));
}

void to_json(json& j, const Selection& v) {
  j = json{{"messageCount", v.messageCount},
           {"recentCount", v.recentCount},
           {"firstUnseen", v.firstUnseen},
           {"uidValidity", v.uidValidity},
           {"uidNext", v.uidNext},
           {"isReadOnly", v.isReadOnly},
           {"availableFlags", v.availableFlags},
           {"permanentFlags", v.permanentFlags}};
  // Omitted rather than written as null when the value is unset.
  if (v.highestModSequence) j["highestModSequence"] = *v.highestModSequence;
}

namespace {
// key is reported only when the value is not an array; a bad element fails inside the Flag
// conversion, with an empty key. Order and duplicates are kept.
std::vector<Flag> readFlags(const json& j, const std::string& key) {
  if (!j.is_array()) throw DecodingError(key, "expected an array of flags");
  std::vector<Flag> flags;
  for (const auto& f : j) flags.push_back(f.get<Flag>());
  return flags;
}
}  // namespace

void from_json(const json& j, Selection& v) {
  detail::requireObject(j, "Mailbox.Selection");
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // Read into a local value so that v changes only when every field has been accepted.
  Selection s;
  // The counts may be any signed 64-bit number; no sign check is made here.
  s.messageCount = detail::readInteger(detail::required(j, "messageCount"), "messageCount", lo, hi);
  s.recentCount = detail::readInteger(detail::required(j, "recentCount"), "recentCount", lo, hi);
  s.firstUnseen = detail::readInteger(detail::required(j, "firstUnseen"), "firstUnseen", lo, hi);
  s.uidValidity = detail::required(j, "uidValidity").get<UIDValidity>();
  s.uidNext = detail::required(j, "uidNext").get<UID>();
  s.isReadOnly = detail::readBool(detail::required(j, "isReadOnly"), "isReadOnly");
  s.availableFlags = readFlags(detail::required(j, "availableFlags"), "availableFlags");
  s.permanentFlags = readFlags(detail::required(j, "permanentFlags"), "permanentFlags");
  if (const json* m = detail::optional(j, "highestModSequence")) {
    // Read over the full unsigned range first, so that 9223372036854775808 reaches the specific
    // message below instead of a general range error. A negative number is already refused by the
    // reader.
    const std::uint64_t value = detail::readUnsigned64(*m, "highestModSequence");
    if (value > maxModSequence)
      throw DecodingError("highestModSequence", "Modification sequence must fit in the protocol's 63-bit range");
    s.highestModSequence = value;
  }
  v = std::move(s);
}

void to_json(json& j, const Status& v) {
  // Without this, a Status with no field set would not be written as an empty object.
  j = json::object();
  if (v.messageCount) j["messageCount"] = *v.messageCount;
  if (v.recentCount) j["recentCount"] = *v.recentCount;
  if (v.unseenCount) j["unseenCount"] = *v.unseenCount;
  if (v.uidNext) j["uidNext"] = *v.uidNext;
  if (v.uidValidity) j["uidValidity"] = *v.uidValidity;
  if (v.size) j["size"] = *v.size;
  if (v.highestModSequence) j["highestModSequence"] = *v.highestModSequence;
}

void from_json(const json& j, Status& v) {
  detail::requireObject(j, "Mailbox.Status");
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  Status s;
  // Leaves the field empty when its key is absent or null; any other value must be an integer.
  auto integer = [&](const char* key, std::optional<std::int64_t>& field) {
    if (const json* x = detail::optional(j, key)) field = detail::readInteger(*x, key, lo, hi);
  };
  integer("messageCount", s.messageCount);
  integer("recentCount", s.recentCount);
  integer("unseenCount", s.unseenCount);
  if (const json* x = detail::optional(j, "uidNext")) s.uidNext = x->get<UID>();
  if (const json* x = detail::optional(j, "uidValidity")) s.uidValidity = x->get<UIDValidity>();
  integer("size", s.size);
  // Held as a signed number here, unlike in Selection, so the upper bound hi already refuses 2^63,
  // with the general range message.
  integer("highestModSequence", s.highestModSequence);
  v = std::move(s);
}

}  // namespace Mailbox
}  // namespace tarnwick

namespace nlohmann {

using tarnwick::DecodingError;
namespace detail_t = tarnwick::detail;

// detail_t is used in this namespace because plain detail would name the JSON library's own
// nlohmann::detail.
void adl_serializer<tarnwick::Flag>::to_json(json& j, const tarnwick::Flag& v) { j = v.description(); }
tarnwick::Flag adl_serializer<tarnwick::Flag>::from_json(const json& j) {
  return tarnwick::Flag::fromCodedString(detail_t::readString(j, ""));
}

void adl_serializer<tarnwick::MailFlagColor>::to_json(json& j, const tarnwick::MailFlagColor& v) { j = v.rawValue(); }
tarnwick::MailFlagColor adl_serializer<tarnwick::MailFlagColor>::from_json(const json& j) {
  auto colour = tarnwick::MailFlagColor::fromRawValue(detail_t::readString(j, ""));
  // There is no fallback colour: a raw value that fromRawValue does not recognise makes the read
  // fail.
  if (!colour) throw DecodingError("", "unknown flag colour");
  return *colour;
}

void adl_serializer<tarnwick::Mailbox::Info>::to_json(json& j, const tarnwick::Mailbox::Info& v) {
  j = json{{"name", v.name()}, {"attributes", v.attributes()}};
  if (v.hierarchyDelimiter()) j["hierarchyDelimiter"] = *v.hierarchyDelimiter();
}
tarnwick::Mailbox::Info adl_serializer<tarnwick::Mailbox::Info>::from_json(const json& j) {
  detail_t::requireObject(j, "Mailbox.Info");
  std::optional<std::string> delimiter;
  if (const json* d = detail_t::optional(j, "hierarchyDelimiter"))
    delimiter = detail_t::readString(*d, "hierarchyDelimiter");
  // "attributes" must be present even when no attribute is set, in which case it is 0; only the
  // delimiter may be missing.
  return tarnwick::Mailbox::Info(detail_t::readString(detail_t::required(j, "name"), "name"),
                                 detail_t::required(j, "attributes").get<tarnwick::Mailbox::Info::Attributes>(),
                                 std::move(delimiter));
}

}  // namespace nlohmann
