// The draft value's keyed (JSON) form, its kind texts and its hash.
#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>

#include "app/model/compose/compose_draft.hpp"
#include "core/accounts/url_text.hpp"

namespace kestovar {

using nlohmann::ordered_json;

namespace {

// Never returns, so callers may use the value they checked without another branch.
[[noreturn]] void fail(const std::string& what) {
  throw ComposeDraftDecodingError("The draft cannot be read: " + what);
}

// Checks the 8-4-4-4-12 shape only: 36 characters, hyphens at 8, 13, 18 and 23, hex digits of
// either case elsewhere. Version and variant bits are not looked at.
bool isUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Treats a null value like a missing key. The pointer leads into `object`, so it holds only while
// that object lives unchanged.
const ordered_json* member(const ordered_json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Since member() hides nulls, a required key holding null is reported as missing, not as the wrong
// type.
const ordered_json& required(const ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) fail(std::string("\"") + key + "\" is missing");
  return *value;
}

// In this and the following readers `key` serves only the error text; the value has already been
// looked up.
std::string text(const ordered_json& value, const char* key) {
  if (!value.is_string()) fail(std::string("\"") + key + "\" is not a string");
  return value.get<std::string>();
}

// A number written with a fraction is refused even when whole: 5 passes, 5.0 does not.
std::int64_t integer(const ordered_json& value, const char* key) {
  if (!value.is_number_integer()) fail(std::string("\"") + key + "\" is not an integer");
  return value.get<std::int64_t>();
}

bool boolean(const ordered_json& value, const char* key) {
  if (!value.is_boolean()) fail(std::string("\"") + key + "\" is not a Boolean");
  return value.get<bool>();
}

// One element that is not a string fails the whole list; none is skipped.
std::vector<std::string> texts(const ordered_json& value, const char* key) {
  if (!value.is_array()) fail(std::string("\"") + key + "\" is not an array");
  std::vector<std::string> out;
  for (const auto& element : value) out.push_back(text(element, key));
  return out;
}

// Turns a stored URL back into a local path, the reverse of fileURL().
std::string path(const ordered_json& value, const char* key) {
  auto found = pathOfFileURL(text(value, key));
  if (!found) fail(std::string("\"") + key + "\" holds an address that is not a local file");
  return *found;
}

// Only absence gives none here and in the two readers below; a present value of the wrong type
// still throws.
std::optional<std::int64_t> optionalInteger(const ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  return integer(*value, key);
}

std::optional<bool> optionalBoolean(const ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  return boolean(*value, key);
}

std::optional<std::string> optionalText(const ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  return text(*value, key);
}

// An empty optional leaves its key out instead of writing null.
template <typename T>
void put(ordered_json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// The seed's own shifted bits go into each step, so the same values in another order generally
// give another hash.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
void mixText(std::size_t& seed, const std::string& value) { mix(seed, std::hash<std::string>{}(value)); }
// Presence is mixed first, so an absent number and a present 0 take different steps.
template <typename T>
void mixOptional(std::size_t& seed, const std::optional<T>& value) {
  mix(seed, value.has_value());
  if (value) mix(seed, std::hash<T>{}(*value));
}
// The length goes first to mark where a list ends: {"a"} followed by an empty list differs from an
// empty list followed by {"a"}.
void mixTexts(std::size_t& seed, const std::vector<std::string>& values) {
  mix(seed, values.size());
  for (const auto& value : values) mixText(seed, value);
}

}  // namespace

std::string_view kindText(ComposeDraft::Kind kind) {
  switch (kind) {
    case ComposeDraft::Kind::newMessage:
      return "new";
    case ComposeDraft::Kind::reply:
      return "reply";
    case ComposeDraft::Kind::replyAll:
      return "replyAll";
    case ComposeDraft::Kind::forward:
      return "forward";
  }
  // Reached only by a value outside the four enumerators.
  return "new";
}

// Searches through kindText(), so the two directions cannot disagree. A new kind must be added to
// this list as well, or its stored text would not be read back.
std::optional<ComposeDraft::Kind> kindFromText(std::string_view text) {
  for (auto kind : {ComposeDraft::Kind::newMessage, ComposeDraft::Kind::reply, ComposeDraft::Kind::replyAll,
                    ComposeDraft::Kind::forward}) {
    if (kindText(kind) == text) return kind;
  }
  return std::nullopt;
}

std::string fileURL(std::string_view path) {
  // RFC 8089: the path's segments percent-encoded, "/" kept.
  return "file://" + quenvale::urltext::percentEncoded(path, "/-._~!$&'()*+,;=:@");
}

std::optional<std::string> pathOfFileURL(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() <= scheme.size() || url.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  // "file://localhost/..." names this computer too; any other host is not a local file.
  if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string decoded = quenvale::urltext::percentDecoded(rest);
  // A NUL, written as "%00", would end the path early in system calls that take C strings.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

// Keys come out in the order they are assigned, because ordered_json keeps insertion order; moving
// a line here changes the stored text. Whatever is written must stay readable by
// composeDraftFromJSON(), which insists on the keys assigned unconditionally, in the quote too.
std::string composeDraftJSON(const ComposeDraft& draft) {
  ordered_json j = ordered_json::object();
  j["id"] = draft.id;
  put(j, "accountId", draft.accountId);
  j["to"] = draft.to;
  j["cc"] = draft.cc;
  j["bcc"] = draft.bcc;
  j["subject"] = draft.subject;
  j["body"] = draft.body;
  if (draft.quote) {
    ordered_json quote = ordered_json::object();
    put(quote, "messageId", draft.quote->messageId);
    quote["attribution"] = draft.quote->attribution;
    quote["isForward"] = draft.quote->isForward;
    quote["plainText"] = draft.quote->plainText;
    quote["hasHTML"] = draft.quote->hasHTML;
    j["quote"] = std::move(quote);
  }
  ordered_json attachments = ordered_json::array();
  for (const auto& file : draft.attachments) attachments.push_back(fileURL(file));
  j["attachments"] = std::move(attachments);
  put(j, "inReplyTo", draft.inReplyTo);
  j["references"] = draft.references;
  put(j, "replyToMessageId", draft.replyToMessageId);
  if (draft.kind) j["kind"] = std::string(kindText(*draft.kind));
  put(j, "restoredHTML", draft.restoredHTML);
  put(j, "draftUID", draft.draftUID);
  put(j, "draftAccountId", draft.draftAccountId);
  put(j, "draftMessageId", draft.draftMessageId);
  put(j, "attachesOriginals", draft.attachesOriginals);
  put(j, "startsUnsaved", draft.startsUnsaved);
  put(j, "sendsOnOpen", draft.sendsOnOpen);
  put(j, "inlineSourceId", draft.inlineSourceId);
  // An empty list is left out only when the flag says it was absent; a list with content is
  // written whatever the flag says. A decoded draft is thus written back with the same keys it
  // came with.
  if (!draft.inlineFilesAbsent || !draft.inlineFiles.empty()) {
    ordered_json files = ordered_json::array();
    for (const auto& file : draft.inlineFiles)
      files.push_back({{"contentId", file.contentId}, {"mimeType", file.mimeType}, {"url", fileURL(file.path)}});
    j["inlineFiles"] = std::move(files);
  }
  // The opposite default: an empty list is written only when the flag is set.
  if (draft.missingImagesPresent || !draft.missingImages.empty()) j["missingImages"] = draft.missingImages;
  // Invalid UTF-8 (a stray byte in a stored body) is written as U+FFFD instead of failing.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Any failure throws and discards the partly filled draft, so a caller never sees half of one.
ComposeDraft composeDraftFromJSON(std::string_view json) {
  // With exceptions turned off, bad JSON gives a discarded value, which the next line turns into
  // this module's own error type.
  ordered_json j = ordered_json::parse(json, nullptr, false);
  if (j.is_discarded()) fail("it is not JSON");
  if (!j.is_object()) fail("it is not an object");
  ComposeDraft draft;
  draft.id = text(required(j, "id"), "id");
  if (!isUUID(draft.id)) fail("\"id\" is not a UUID");
  draft.accountId = optionalInteger(j, "accountId");
  draft.to = text(required(j, "to"), "to");
  draft.cc = text(required(j, "cc"), "cc");
  draft.bcc = text(required(j, "bcc"), "bcc");
  draft.subject = text(required(j, "subject"), "subject");
  draft.body = text(required(j, "body"), "body");
  // A missing or null quote is fine, but a quote that is there must hold all its keys except
  // "messageId".
  if (const auto* quote = member(j, "quote")) {
    if (!quote->is_object()) fail("\"quote\" is not an object");
    ComposeDraft::Quote q;
    q.messageId = optionalInteger(*quote, "messageId");
    q.attribution = text(required(*quote, "attribution"), "attribution");
    q.isForward = boolean(required(*quote, "isForward"), "isForward");
    q.plainText = text(required(*quote, "plainText"), "plainText");
    q.hasHTML = boolean(required(*quote, "hasHTML"), "hasHTML");
    draft.quote = std::move(q);
  }
  const auto& attachments = required(j, "attachments");
  if (!attachments.is_array()) fail("\"attachments\" is not an array");
  // A single URL that is not a local file fails the whole draft; no attachment is dropped
  // silently.
  for (const auto& url : attachments) draft.attachments.push_back(path(url, "attachments"));
  draft.inReplyTo = optionalText(j, "inReplyTo");
  draft.references = texts(required(j, "references"), "references");
  draft.replyToMessageId = optionalInteger(j, "replyToMessageId");
  // An absent kind is accepted, an unknown text is not: "Reply" with a capital throws instead of
  // reading as none.
  if (auto kind = optionalText(j, "kind")) {
    draft.kind = kindFromText(*kind);
    if (!draft.kind) fail("\"kind\" is not a kind of draft");
  }
  draft.restoredHTML = optionalText(j, "restoredHTML");
  draft.draftUID = optionalInteger(j, "draftUID");
  draft.draftAccountId = optionalInteger(j, "draftAccountId");
  draft.draftMessageId = optionalText(j, "draftMessageId");
  draft.attachesOriginals = optionalBoolean(j, "attachesOriginals");
  draft.startsUnsaved = optionalBoolean(j, "startsUnsaved");
  draft.sendsOnOpen = optionalBoolean(j, "sendsOnOpen");
  draft.inlineSourceId = optionalInteger(j, "inlineSourceId");
  const auto* files = member(j, "inlineFiles");
  // A null "inlineFiles" counts as absent too, so it is left out when the draft is written again.
  draft.inlineFilesAbsent = files == nullptr;
  if (files) {
    if (!files->is_array()) fail("\"inlineFiles\" is not an array");
    for (const auto& file : *files) {
      if (!file.is_object()) fail("an inline file is not an object");
      draft.inlineFiles.push_back({text(required(file, "contentId"), "contentId"),
                                   text(required(file, "mimeType"), "mimeType"), path(required(file, "url"), "url")});
    }
  }
  if (const auto* missing = member(j, "missingImages")) {
    draft.missingImages = texts(*missing, "missingImages");
    // Set only for an empty list: [] gives true, ["a"] gives false. Equality compares the flag as
    // well, so a decoded draft with missing images still equals one built in code with the same
    // list and the default flag.
    draft.missingImagesPresent = draft.missingImages.empty();
  }
  return draft;
}

// Covers every field the defaulted equality compares, so equal drafts hash alike. A field added to
// the draft belongs here too, or drafts differing only in it would collide. The order follows the
// JSON keys.
std::size_t hashValue(const ComposeDraft& d) {
  std::size_t seed = 0;
  mixText(seed, d.id);
  mixOptional(seed, d.accountId);
  for (const auto* field : {&d.to, &d.cc, &d.bcc, &d.subject, &d.body}) mixText(seed, *field);
  // The quote's presence is mixed even when there is none, as mixOptional() does for simple
  // values; a struct has no std::hash to pass there.
  mix(seed, d.quote.has_value());
  if (d.quote) {
    mixOptional(seed, d.quote->messageId);
    mixText(seed, d.quote->attribution);
    mix(seed, d.quote->isForward);
    mixText(seed, d.quote->plainText);
    mix(seed, d.quote->hasHTML);
  }
  mixTexts(seed, d.attachments);
  mixOptional(seed, d.inReplyTo);
  mixTexts(seed, d.references);
  mixOptional(seed, d.replyToMessageId);
  mix(seed, d.kind.has_value());
  // Hashes the kind's text, not its enumerator number, so reordering the enumerators leaves the
  // hash alone.
  if (d.kind) mixText(seed, std::string(kindText(*d.kind)));
  mixOptional(seed, d.restoredHTML);
  mixOptional(seed, d.draftUID);
  mixOptional(seed, d.draftAccountId);
  mixOptional(seed, d.draftMessageId);
  mixOptional(seed, d.attachesOriginals);
  mixOptional(seed, d.startsUnsaved);
  mixOptional(seed, d.sendsOnOpen);
  mixOptional(seed, d.inlineSourceId);
  mix(seed, d.inlineFilesAbsent);
  // The count comes before the files for the same reason as in mixTexts().
  mix(seed, d.inlineFiles.size());
  for (const auto& file : d.inlineFiles) {
    mixText(seed, file.contentId);
    mixText(seed, file.mimeType);
    mixText(seed, file.path);
  }
  mix(seed, d.missingImagesPresent);
  mixTexts(seed, d.missingImages);
  return seed;
}

}  // namespace kestovar
