// Looking up tools and the scopes of a call.

#include "api/server/tool_set.hpp"

#include <algorithm>
#include <string_view>

#include "core/store/audit_entry.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

// Resolves tool names to definitions and derives from a call's arguments the scopes it needs and
// the trace the audit log keeps. A lookup uses the hash index only while the index counts as many
// definitions as the set holds; before index() has run, or once the count differs, it walks the
// list instead. The pointer it gives leads into `definitions`, so it lasts only until that vector
// is changed. requiredScopes builds on the lookup, while the static helpers depend on nothing but
// what they are passed.
const ToolDefinition* ToolSet::definition(const std::string& name) const {
  if (indexed_ != 0 && indexed_ == definitions.size()) {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &definitions[it->second];
  }
  for (const auto& definition : definitions)
    if (definition.name() == name) return &definition;
  return nullptr;
}

// Stores positions, not pointers, so the index still fits after the set is copied or moved.
void ToolSet::index() {
  byName_.clear();
  // The first of a name wins, as in the walk.
  for (std::size_t i = 0; i < definitions.size(); ++i) byName_.emplace(definitions[i].name(), i);
  indexed_ = definitions.size();
}

// An empty array or string counts as given, so `"attachment_ids": []` still adds the read scope in
// requiredScopes, while null doesn't.
bool ToolSet::isGiven(const std::string& key, const nlohmann::json& arguments) {
  if (!arguments.is_object()) return false;
  const auto it = arguments.find(key);
  return it != arguments.end() && !it->is_null();
}

std::vector<quenvale::APIScope> ToolSet::requiredScopes(const std::string& name,
                                                        const nlohmann::json& arguments) const {
  const auto* found = definition(name);
  // A known tool gives at least its own scope, so an empty list can only mean an unknown name.
  if (!found) return {};
  std::vector<quenvale::APIScope> scopes{found->scope};
  if ((name == "create_draft" || name == "send_email") &&
      (isGiven("reply_to_id", arguments) || isGiven("forward_id", arguments) || isGiven("attachment_ids", arguments)))
    scopes.push_back(quenvale::APIScope::read);
  return scopes;
}

nlohmann::json textContent(std::string text) {
  // Built by moves: a list made from braces copies each of its values, the text among them.
  nlohmann::json item = nlohmann::json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  nlohmann::json items = nlohmann::json::array();
  items.push_back(std::move(item));
  return items;
}

namespace {
std::string renderAuditValue(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return value.dump();
    case nlohmann::json::value_t::string: {
      // Eighty characters lie within the text's first bytes; a long text is not read to its end.
      std::string_view text = value.get_ref<const std::string&>();
      // Cuts at 4096 bytes, then steps back while the cut would fall inside a UTF-8 sequence.
      std::size_t end = std::min<std::size_t>(text.size(), 4096);
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      return "\"" + quenvale::unicode::prefixCharacters(text.substr(0, end), 80) + "\"";
    }
    case nlohmann::json::value_t::array: {
      std::string text = "[";
      for (std::size_t i = 0; i < value.size() && i < 10; ++i) {
        if (i > 0) text += ",";
        // Only integers are shown; other elements become an ellipsis, so [7,"a"] gives [7,…].
        text += value[i].is_number_integer() ? value[i].dump() : "\u2026";
      }
      // Ten elements are shown in full; an eleventh only adds the closing ellipsis.
      if (value.size() >= 11) text += ",\u2026";
      return text + "]";
    }
    case nlohmann::json::value_t::object:
      return "{\u2026}";
    default:
      return "\u2026";
  }
}
}  // namespace

std::string ToolSet::auditDetail(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return {};
  std::string detail;
  std::size_t taken = 0;
  for (const auto& [key, value] : arguments.items()) {  // keys in ascending order
    // Counts the keys left out below as well, so the loop ends after twenty keys even when few
    // were written.
    if (taken++ == 20) break;
    if (key == "body" || key == "html_body" || key == "files" || key == "notes") continue;
    if (!detail.empty()) detail += " ";
    if (key == "confirmation") {
      // Puts a fixed marker in place of the value, so the confirmation itself stays out of the
      // log.
      detail += quenvale::AuditEntry::givenConfirmation;
      continue;
    }
    detail += quenvale::unicode::prefixCharacters(key, 40) + "=" + renderAuditValue(value);
  }
  // The byte size is compared first because it is cheap: text of at most 500 bytes can't hold more
  // than 500 characters.
  if (detail.size() > 500 && quenvale::unicode::characterCount(detail) > 500)
    detail = quenvale::unicode::prefixCharacters(detail, 500) + "\u2026";
  return detail;
}

// Looks at the first content item only, in the shape textContent builds.
bool ToolSet::isPreview(const nlohmann::json& content) {
  if (!content.is_array() || content.empty() || !content[0].is_object()) return false;
  const auto text = content[0].find("text");
  return text != content[0].end() && text->is_string() && text->get_ref<const std::string&>().starts_with("Preview: ");
}

}  // namespace mailapi
