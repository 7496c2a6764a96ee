/*
 * Converts parts, message summaries and whole messages to and from JSON. The writers omit optional
 * values that are absent and write the address lists twice, as structured entries and as text. The
 * readers for parts and summaries fill a local value and assign it last, so a failure leaves the
 * target as it was. They call each other for embedded messages, and a depth counter kept per
 * thread bounds that recursion.
 */
#include "mailproto/types/message_json.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "mailproto/mime/base64.hpp"
#include "mailproto/types/detail/json_read.hpp"
#include "mailproto/types/mime_json.hpp"

namespace tarnwick {

using nlohmann::json;

namespace {

constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

// Parts hold message summaries that hold parts: reading recurses once per embedded message, so
// the depth is counted and bounded (real mail nests a few levels at most).
constexpr int maxEmbeddingDepth = 64;
// Kept per thread, so reads running at the same time on other threads don't add to each other's
// depth.
thread_local int embeddingDepth = 0;

// Holds one level of depth for as long as it lives. It can't be copied, since a copy would lower
// the counter twice for one increase.
struct EmbeddingLevel {
  EmbeddingLevel() {
    // Level 64 is accepted and level 65 throws. A constructor that throws gets no destructor call,
    // so the count is taken back by hand; otherwise each refusal would leave this thread one level
    // deeper for good.
    if (++embeddingDepth > maxEmbeddingDepth) {
      --embeddingDepth;
      throw DecodingError("embeddedMessageInfo", "messages nested too deeply");
    }
  }
  ~EmbeddingLevel() { --embeddingDepth; }
  EmbeddingLevel(const EmbeddingLevel&) = delete;
  EmbeddingLevel& operator=(const EmbeddingLevel&) = delete;
};
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

json timeToJson(MessageInfo::TimePoint t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  // Whole seconds are written as an integer and others as a fraction: 2000000 microseconds give 2,
  // and 1500000 give 1.5. Anything finer than a microsecond is lost in the cast above.
  if (us % 1000000 == 0) return us / 1000000;
  return static_cast<double>(us) / 1e6;
}

MessageInfo::TimePoint timeFromJson(const json& j, const std::string& key) {
  if (!j.is_number()) throw DecodingError(key, "expected seconds since 1970 as a number");
  const double seconds = j.get<double>();
  // Keep to what the clock's microsecond count can hold.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e12) throw DecodingError(key, "date out of range");
  // Rounds to the nearest microsecond, because a decimal fraction is seldom exact as a double and
  // cutting it off could lose one.
  return MessageInfo::TimePoint(std::chrono::duration_cast<MessageInfo::TimePoint::duration>(
      std::chrono::microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6)))));
}

std::optional<std::string> optionalString(const json& object, const char* key) {
  if (const json* v = detail::optional(object, key)) return detail::readString(*v, key);
  return std::nullopt;
}

// A string gives the split identifier, or nothing when it does not split; other types fail.
std::optional<MessageID> lenientMessageID(const json& j, const std::string& key) {
  const std::string text = detail::readString(j, key);
  return MessageID::fromText(text);
}

// Every "<...>" run of a References value, split as a Message-ID, in order.
std::vector<MessageID> bracketedIdentifiers(std::string_view text) {
  std::vector<MessageID> ids;
  std::size_t pos = 0;
  // Text outside the brackets is skipped, and so is a run that does not split. A "<" that is never
  // closed ends the scan, keeping what was found before it.
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    const auto close = text.find('>', pos + 1);
    if (close == std::string_view::npos) break;
    if (auto id = MessageID::fromText(text.substr(pos, close - pos + 1))) ids.push_back(std::move(*id));
    pos = close + 1;
  }
  return ids;
}

std::optional<std::vector<MessageID>> readReferences(const json& j) {
  if (j.is_array()) {
    // An array of well-formed identifiers is taken as it is; otherwise each string that splits.
    std::vector<MessageID> strict;
    // The first pass stops at the first item that is not a string or does not split. An empty
    // array passes it and gives a present but empty list.
    bool allRead = true;
    for (const auto& item : j) {
      if (!item.is_string()) {
        allRead = false;
        break;
      }
      auto id = MessageID::fromText(item.get<std::string>());
      if (!id) {
        allRead = false;
        break;
      }
      strict.push_back(std::move(*id));
    }
    if (allRead) return strict;
    bool allStrings = true;
    for (const auto& item : j) allStrings = allStrings && item.is_string();
    // Some string did not split, so a second pass keeps the ones that do. An array with a
    // non-string item fails as a whole instead.
    if (allStrings) {
      std::vector<MessageID> lenient;
      for (const auto& item : j)
        if (auto id = MessageID::fromText(item.get<std::string>())) lenient.push_back(std::move(*id));
      return lenient;
    }
    throw DecodingError("references", "expected identifiers as strings");
  }
  const std::string text = detail::readString(j, "references");
  auto ids = bracketedIdentifiers(text);
  // A text that names no identifier counts as no references at all, unlike an empty array.
  if (ids.empty()) return std::nullopt;
  return ids;
}

// Reads one address list from either of its two forms. The structured form wins whenever it is
// present, even as an empty array, and the text form is then not looked at. With neither key the
// list is empty.
std::vector<AddressListEntry> readAddresses(const json& object, const char* structuredKey, const char* textKey) {
  if (const json* structured = detail::optional(object, structuredKey)) {
    if (!structured->is_array()) throw DecodingError(structuredKey, "expected an array of address-list entries");
    std::vector<AddressListEntry> entries;
    for (const auto& e : *structured) entries.push_back(e.get<AddressListEntry>());
    return entries;
  }
  const json* text = detail::optional(object, textKey);
  if (!text) return {};
  // The text form may be an array of strings or one string, whichever field it belongs to; each
  // string may itself hold several addresses.
  if (text->is_array()) {
    std::vector<std::string> texts;
    for (const auto& t : *text) texts.push_back(detail::readString(t, textKey));
    return MessageInfo::parseAddressStrings(texts);
  }
  return MessageInfo::parseAddressStrings({detail::readString(*text, textKey)});
}

}  // namespace

void to_json(json& j, const MessagePart& v) {
  j = json::object();
  j["section"] = v.section;
  j["contentType"] = v.contentType;
  if (v.disposition) j["disposition"] = *v.disposition;
  if (v.encoding) j["encoding"] = *v.encoding;
  if (v.filename) j["filename"] = *v.filename;
  if (v.contentId) j["contentId"] = *v.contentId;
  if (v.size) j["size"] = *v.size;
  // Content is arbitrary bytes, while JSON strings must be valid UTF-8, hence base64.
  if (v.data) j["data"] = base64Encode(*v.data);
  // Goes through the summary writer, which comes back here for the embedded message's own parts.
  if (v.embeddedMessageInfo) j["embeddedMessageInfo"] = *v.embeddedMessageInfo;
}

void from_json(const json& j, MessagePart& v) {
  detail::requireObject(j, "MessagePart");
  // Only the section and content type are required. Everything is read into p first, so an
  // exception part way leaves v unchanged.
  MessagePart p;
  p.section = detail::required(j, "section").get<Section>();
  p.contentType = detail::readString(detail::required(j, "contentType"), "contentType");
  p.disposition = optionalString(j, "disposition");
  p.encoding = optionalString(j, "encoding");
  p.filename = optionalString(j, "filename");
  p.contentId = optionalString(j, "contentId");
  if (const json* s = detail::optional(j, "size")) p.size = detail::readInteger(*s, "size", int64Min, int64Max);
  if (const json* d = detail::optional(j, "data")) {
    auto bytes = base64DecodeStrict(detail::readString(*d, "data"));
    // Text that is not valid base64 rejects the whole part instead of leaving its content absent.
    if (!bytes) throw DecodingError("data", "expected base64 text");
    p.data = std::move(*bytes);
  }
  if (const json* e = detail::optional(j, "embeddedMessageInfo")) {
    // Must exist before the nested read starts and stay alive until it ends. Its destructor also
    // restores the count when that read throws.
    EmbeddingLevel level;
    p.embeddedMessageInfo = e->get<MessageInfo>();
  }
  v = std::move(p);
}

void to_json(json& j, const MessageInfo& v) {
  j = json::object();
  j["sequenceNumber"] = v.sequenceNumber;
  if (v.uid) j["uid"] = *v.uid;
  if (v.subject) j["subject"] = *v.subject;
  // These structured lists are what the reader prefers; the text forms written below repeat the
  // same entries.
  j["fromAddresses"] = v.fromAddresses;
  j["replyToAddresses"] = v.replyToAddresses;
  j["toAddresses"] = v.toAddresses;
  j["ccAddresses"] = v.ccAddresses;
  j["bccAddresses"] = v.bccAddresses;
  // From is one joined string and is left out when the list is empty, while the other text forms
  // are arrays and are written even when empty.
  if (auto from = v.from()) j["from"] = *from;
  j["replyTo"] = v.replyTo();
  j["to"] = v.to();
  j["cc"] = v.cc();
  j["bcc"] = v.bcc();
  if (v.date) j["date"] = timeToJson(*v.date);
  if (v.internalDate) j["internalDate"] = timeToJson(*v.internalDate);
  if (v.messageId) j["messageId"] = *v.messageId;
  if (v.inReplyTo) j["inReplyTo"] = *v.inReplyTo;
  if (v.references) j["references"] = *v.references;
  j["flags"] = v.flags;
  j["parts"] = v.parts;
  if (v.additionalFields) j["additionalFields"] = *v.additionalFields;
  if (v.additionalHeaderFields) j["additionalHeaderFields"] = *v.additionalHeaderFields;
  if (v.size) j["size"] = *v.size;
}

void from_json(const json& j, MessageInfo& v) {
  detail::requireObject(j, "MessageInfo");
  MessageInfo m;
  // The one required key; the rest may be missing and then keep their defaults.
  m.sequenceNumber = detail::required(j, "sequenceNumber").get<SequenceNumber>();
  if (const json* u = detail::optional(j, "uid")) m.uid = u->get<UID>();
  m.subject = optionalString(j, "subject");
  m.fromAddresses = readAddresses(j, "fromAddresses", "from");
  m.replyToAddresses = readAddresses(j, "replyToAddresses", "replyTo");
  m.toAddresses = readAddresses(j, "toAddresses", "to");
  m.ccAddresses = readAddresses(j, "ccAddresses", "cc");
  m.bccAddresses = readAddresses(j, "bccAddresses", "bcc");
  if (const json* d = detail::optional(j, "date")) m.date = timeFromJson(*d, "date");
  if (const json* d = detail::optional(j, "internalDate")) m.internalDate = timeFromJson(*d, "internalDate");
  // A string that does not split leaves the identifier unset and reading goes on, so one malformed
  // identifier does not cost the whole message.
  if (const json* id = detail::optional(j, "messageId")) m.messageId = lenientMessageID(*id, "messageId");
  if (const json* id = detail::optional(j, "inReplyTo")) m.inReplyTo = lenientMessageID(*id, "inReplyTo");
  if (const json* r = detail::optional(j, "references")) m.references = readReferences(*r);
  if (const json* f = detail::optional(j, "flags")) {
    if (!f->is_array()) throw DecodingError("flags", "expected an array");
    for (const auto& flag : *f) m.flags.push_back(flag.get<Flag>());
  }
  if (const json* p = detail::optional(j, "parts")) {
    if (!p->is_array()) throw DecodingError("parts", "expected an array");
    // Reading a part adds no depth by itself; the count rises only when that part carries an
    // embedded message.
    for (const auto& part : *p) m.parts.push_back(part.get<MessagePart>());
  }
  if (const json* a = detail::optional(j, "additionalFields")) {
    if (!a->is_object()) throw DecodingError("additionalFields", "expected an object");
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : a->items()) fields[key] = detail::readString(value, "additionalFields");
    // Set even when the object was empty, so an empty map stays distinct from an absent one. The
    // ordered list below works the same way.
    m.additionalFields = std::move(fields);
  }
  if (const json* a = detail::optional(j, "additionalHeaderFields")) {
    if (!a->is_array()) throw DecodingError("additionalHeaderFields", "expected an array");
    std::vector<HeaderField> fields;
    for (const auto& f : *a) fields.push_back(f.get<HeaderField>());
    m.additionalHeaderFields = std::move(fields);
  }
  if (const json* s = detail::optional(j, "size")) m.size = detail::readInteger(*s, "size", int64Min, int64Max);
  v = std::move(m);
}

}  // namespace tarnwick

namespace nlohmann {

void adl_serializer<tarnwick::Message>::to_json(json& j, const tarnwick::Message& v) {
  // The header writes its own part list as well, so parts held in both places appear twice in the
  // output, once under each key.
  j = json{{"header", v.header()}, {"parts", v.parts()}};
}

// Returns the message instead of filling a reference, the form this library offers for types
// without a default constructor. Both keys are required, and the header's own part list is read
// separately from this one and not compared with it here.
tarnwick::Message adl_serializer<tarnwick::Message>::from_json(const json& j) {
  tarnwick::detail::requireObject(j, "Message");
  auto header = tarnwick::detail::required(j, "header").get<tarnwick::MessageInfo>();
  const json& parts = tarnwick::detail::required(j, "parts");
  if (!parts.is_array()) throw tarnwick::DecodingError("parts", "expected an array");
  std::vector<tarnwick::MessagePart> list;
  for (const auto& p : parts) list.push_back(p.get<tarnwick::MessagePart>());
  return tarnwick::Message(std::move(header), std::move(list));
}

}  // namespace nlohmann
