#include "core/model/json_forms.hpp"

#include "core/support/store_json.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

using nlohmann::json;

void to_json(json& j, const EmailAddress& a) {
  j = json::object();
  j["address"] = a.address;
  if (a.name) j["name"] = *a.name;
}

void from_json(const json& j, EmailAddress& a) {
  if (!j.is_object()) throw json::type_error::create(302, "address entry is not an object", &j);
  a.address = j.at("address").get<std::string>();
  auto name = j.find("name");
  if (name == j.end() || name->is_null())
    a.name.reset();
  else
    a.name = name->get<std::string>();
}

void to_json(json& j, const FlagColor& c) { j = rawValue(c); }

void from_json(const json& j, FlagColor& c) {
  if (!j.is_number_integer()) throw json::type_error::create(302, "flag colour is not an integer", &j);
  auto color = flagColorFromRawValue(j.get<std::int64_t>());
  if (!color) throw json::other_error::create(501, "flag colour out of range", &j);
  c = *color;
}

void to_json(json& j, const MailboxRole& r) { j = std::string(rawValue(r)); }

void from_json(const json& j, MailboxRole& r) {
  auto role = mailboxRoleFromRawValue(j.get<std::string>());
  if (!role) throw json::other_error::create(501, "unknown mailbox role", &j);
  r = *role;
}

void to_json(json& j, const Attachment& a) {
  j = json::object();
  if (a.id) j["id"] = *a.id;
  j["messageId"] = a.messageId;
  j["filename"] = a.filename;
  j["mimeType"] = a.mimeType;
  j["size"] = a.size;
  if (a.contentId) j["contentId"] = *a.contentId;
  j["isInline"] = a.isInline;
  if (a.localPath) j["localPath"] = *a.localPath;
  if (a.section) j["section"] = *a.section;
  if (a.encoding) j["encoding"] = *a.encoding;
}

namespace {
template <class T>
std::optional<T> optionalKey(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}
}  // namespace

void from_json(const json& j, Attachment& a) {
  a.id = optionalKey<std::int64_t>(j, "id");
  a.messageId = j.at("messageId").get<std::int64_t>();
  a.filename = j.at("filename").get<std::string>();
  a.mimeType = j.at("mimeType").get<std::string>();
  a.size = j.at("size").get<std::int64_t>();
  a.contentId = optionalKey<std::string>(j, "contentId");
  a.isInline = j.at("isInline").get<bool>();
  a.localPath = optionalKey<std::string>(j, "localPath");
  a.section = optionalKey<std::string>(j, "section");
  a.encoding = optionalKey<std::string>(j, "encoding");
}

namespace {

/// Appends `text` as a JSON string the way storeJsonText writes it, when it is valid UTF-8 (the
/// library keeps the bytes of characters past ASCII as they are); returns false (leaving `out` to
/// be thrown away) when it is not, for the full writer to replace what is invalid.
bool appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  bool checked = false;
  // The bytes written as they are go in by runs, up to the next one that takes an escape.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      if (!checked && !unicode::isValidUtf8(text)) return false;
      checked = true;
      continue;
    }
    if (byte >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
  return true;
}

}  // namespace

std::string addressListJson(const std::vector<EmailAddress>& list) {
  // Lists of names and addresses in valid UTF-8 (nearly all of them) are written directly, as the
  // JSON library would write them: every message's recipients are written on the store's writer.
  std::string out = "[";
  // Room for the list without escapes, so that a long one is not moved as it grows.
  std::size_t room = 2;
  for (const auto& a : list) room += a.address.size() + (a.name ? a.name->size() + 10 : 0) + 16;
  out.reserve(room);
  bool valid = true;
  for (std::size_t i = 0; valid && i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"address\":";
    valid = appendJsonString(out, list[i].address);
    if (valid && list[i].name) {
      out += ",\"name\":";
      valid = appendJsonString(out, *list[i].name);
    }
    out.push_back('}');
  }
  if (valid) {
    out.push_back(']');
    return out;
  }
  json array = json::array();
  for (const auto& a : list) array.push_back(a);
  return storeJsonText(array);
}

namespace {

// Readers of the lists in the form the writers above give them (no spaces, "address" before
// "name", strings without escapes): every read message's recipients are read this way. Any
// other text is left to the JSON library, which reads it or fails as before.

bool take(std::string_view text, std::size_t& at, std::string_view token) {
  if (text.substr(at, token.size()) != token) return false;
  at += token.size();
  return true;
}

/// A JSON string at `at` with no escape, control character or invalid UTF-8 in it; `at` past it.
std::optional<std::string_view> plainString(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t begin = at + 1;
  std::size_t end = begin;
  while (end < text.size() && text[end] != '"') {
    const auto c = static_cast<unsigned char>(text[end]);
    if (c < 0x20 || c == '\\') return std::nullopt;
    ++end;
  }
  if (end == text.size()) return std::nullopt;
  const auto value = text.substr(begin, end - begin);
  if (!unicode::isValidUtf8(value)) return std::nullopt;
  at = end + 1;
  return value;
}

std::optional<std::vector<EmailAddress>> plainAddressList(std::string_view text) {
  std::vector<EmailAddress> list;
  std::size_t at = 0;
  if (!take(text, at, "[")) return std::nullopt;
  if (!take(text, at, "]")) {
    for (;;) {
      if (!take(text, at, "{\"address\":")) return std::nullopt;
      const auto address = plainString(text, at);
      if (!address) return std::nullopt;
      EmailAddress entry{std::string(*address)};
      if (take(text, at, ",\"name\":") && !take(text, at, "null")) {
        const auto name = plainString(text, at);
        if (!name) return std::nullopt;
        entry.name = std::string(*name);
      }
      if (!take(text, at, "}")) return std::nullopt;
      list.push_back(std::move(entry));
      if (take(text, at, "]")) break;
      if (!take(text, at, ",")) return std::nullopt;
    }
  }
  if (at != text.size()) return std::nullopt;
  return list;
}

std::optional<std::vector<std::string>> plainStringList(std::string_view text) {
  std::vector<std::string> list;
  std::size_t at = 0;
  if (!take(text, at, "[")) return std::nullopt;
  if (!take(text, at, "]")) {
    for (;;) {
      const auto value = plainString(text, at);
      if (!value) return std::nullopt;
      list.emplace_back(*value);
      if (take(text, at, "]")) break;
      if (!take(text, at, ",")) return std::nullopt;
    }
  }
  if (at != text.size()) return std::nullopt;
  return list;
}

}  // namespace

std::vector<EmailAddress> parseAddressList(std::string_view text) {
  if (auto list = plainAddressList(text)) return std::move(*list);
  json j = json::parse(text);
  if (!j.is_array()) throw json::type_error::create(302, "address list is not an array", &j);
  return j.get<std::vector<EmailAddress>>();
}

std::string stringListJson(const std::vector<std::string>& list) {
  // The References and keywords of nearly every message are valid UTF-8: written directly, as
  // the JSON library would write them.
  std::string out = "[";
  std::size_t room = 2;
  for (const auto& text : list) room += text.size() + 3;
  out.reserve(room);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (!appendJsonString(out, list[i])) return storeJsonText(json(list));
  }
  out.push_back(']');
  return out;
}

std::vector<std::string> parseStringList(std::string_view text) {
  if (auto list = plainStringList(text)) return std::move(*list);
  json j = json::parse(text);
  if (!j.is_array()) throw json::type_error::create(302, "list is not an array", &j);
  return j.get<std::vector<std::string>>();
}

}  // namespace quenvale
