// The desktop assistant's JSON configuration, edited as text. nlohmann-json judges what is JSON;
// a small scanner over the already validated text finds where each member of an object begins
// and ends, so that one member can be replaced, removed or added without touching the others.

#include "core/assistant/claude_desktop_config.hpp"

namespace quenvale {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using FileError = MCPConfigTOML::FileError;

// Byte offsets of one member: keyBegin is at the key's opening quote and valueEnd is one past the
// value. In {"a": 1} they are 1, 6 and 7. They hold only until the text is next edited.
struct Member {
  std::string key;
  std::size_t keyBegin = 0, valueBegin = 0, valueEnd = 0;
};

// Members stand in text order, and repeated keys are each kept, which a parsed json value would
// fold into one.
struct Object {
  std::size_t open = 0, close = 0;  // the positions of "{" and "}"
  std::vector<Member> members;
};

/// Positions in JSON text that nlohmann-json has read without error.
class Scanner {
 public:
  // Keeps only a view, so the text must outlive the scanner and stay unchanged while it is used.
  explicit Scanner(std::string_view text) : s_(text), n_(text.size()) {}

  std::size_t skipSpace(std::size_t p) const {
    while (p < n_ && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\r' || s_[p] == '\n')) ++p;
    return p;
  }

  std::size_t skipString(std::size_t p) const {
    for (++p; p < n_; ++p) {
      if (s_[p] == '\\') {
        ++p;
      } else if (s_[p] == '"') {
        return p + 1;
      }
    }
    return n_;
  }

  // The position one past the value that begins at `p`. Braces and brackets share one depth count,
  // which is enough because validated text nests them properly.
  std::size_t skipValue(std::size_t p) const {
    if (p >= n_) return n_;
    if (s_[p] == '"') return skipString(p);
    if (s_[p] == '{' || s_[p] == '[') {
      int depth = 0;
      while (p < n_) {
        const char c = s_[p];
        // Strings are skipped whole so that a brace or bracket inside one does not change the
        // depth.
        if (c == '"') {
          p = skipString(p);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          if (--depth == 0) return p + 1;
        }
        ++p;
      }
      return n_;
    }
    // A number, true, false or null has no closing mark, so it ends at the first separator,
    // closing mark or blank.
    while (p < n_ && s_[p] != ',' && s_[p] != '}' && s_[p] != ']' && s_[p] != ' ' && s_[p] != '\t' && s_[p] != '\r' &&
           s_[p] != '\n')
      ++p;
    return p;
  }

  /// The object whose "{" is at `open`.
  Object object(std::size_t open) const {
    Object object;
    object.open = open;
    std::size_t p = skipSpace(open + 1);
    while (p < n_ && s_[p] != '}') {
      Member member;
      member.keyBegin = p;
      const std::size_t keyEnd = skipString(p);
      member.key = json::parse(s_.substr(p, keyEnd - p)).get<std::string>();
      p = skipSpace(keyEnd);
      p = skipSpace(p + 1);  // the colon
      member.valueBegin = p;
      member.valueEnd = skipValue(p);
      object.members.push_back(std::move(member));
      p = skipSpace(object.members.back().valueEnd);
      if (p < n_ && s_[p] == ',') p = skipSpace(p + 1);
    }
    object.close = p;
    return object;
  }

 private:
  std::string_view s_;
  std::size_t n_;
};

// How new text is laid out. The defaults, a line feed and two spaces, stand wherever layoutOf
// finds nothing to copy.
struct Layout {
  std::string eol = "\n";
  char unitChar = ' ';
  int unitWidth = 2;
  std::string unit() const { return std::string(static_cast<std::size_t>(unitWidth), unitChar); }
};

/// The blanks before `position` on its line, when only blanks come before it there.
std::optional<std::string> indentBefore(std::string_view text, std::size_t position) {
  std::size_t start = position;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  // None means that something else shares the line, as in {"a":1}; callers take that as the sign
  // to write on one line.
  if (start > 0 && text[start - 1] != '\n') return std::nullopt;
  return std::string(text.substr(start, position - start));
}

/// The leading blanks of the line that holds `position`.
std::string lineIndent(std::string_view text, std::size_t position) {
  // Unlike indentBefore, this answers even when text comes before `position`: for a "{" after a
  // key it gives the key's indentation.
  std::size_t start = position;
  while (start > 0 && text[start - 1] != '\n') --start;
  std::size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

/// `value` written at a place indented by `indent`; on one line when the surroundings are.
std::string valueText(const json& value, const std::string& indent, const Layout& layout, bool compact) {
  // The strict handler throws a json::exception on ill-formed UTF-8, here and in the dump below;
  // merged turns it into cannotMerge.
  if (compact) return value.dump(-1, ' ', false, json::error_handler_t::strict);
  // Indented by one space a level, each then written as the unit: nlohmann-json pads an
  // indentation longer than its buffer with spaces whatever the character asked for, and grows
  // that buffer too little for a step wider than it. A line's leading spaces are all
  // indentation (a string in the dump holds no line break).
  const std::string text = value.dump(1, ' ', false, json::error_handler_t::strict);
  const std::string unit = layout.unit();
  std::string out;
  bool lineStart = false;
  for (char c : text) {
    if (c == '\n') {
      out += layout.eol;
      // The value's first line follows its key and gets no indentation, but later lines start from
      // `indent`. With two spaces for both indent and unit, {"a":1} has its member at four spaces
      // and its "}" at two.
      out += indent;
      lineStart = true;
      continue;
    }
    // The first other character ends the indentation, so later spaces, such as the one after a
    // colon, are copied as they are.
    if (c != ' ') lineStart = false;
    if (lineStart) {
      out += unit;
    } else {
      out += c;
    }
  }
  return out;
}

std::string quotedKey(std::string_view key) { return json(std::string(key)).dump(); }

/// Adds `key`: `value` as the object's last member.
void insertMember(std::string& text, const Object& object, std::string_view key, const json& value,
                  const Layout& layout) {
  // An empty object has no member whose layout could be followed, so everything from "{" to "}" is
  // written anew, over several lines.
  if (object.members.empty()) {
    const std::string base = lineIndent(text, object.open);
    const std::string inner = base + layout.unit();
    const std::string replacement = "{" + layout.eol + inner + quotedKey(key) + ": " +
                                    valueText(value, inner, layout, false) + layout.eol + base + "}";
    text.replace(object.open, object.close + 1 - object.open, replacement);
    return;
  }
  const Member& last = object.members.back();
  const auto indent = indentBefore(text, last.keyBegin);
  std::string addition;
  // The new key lines up with the last member. Inserting at that member's valueEnd puts the comma
  // right after it and leaves the blanks and the "}" behind it as they were.
  if (indent) {
    addition = "," + layout.eol + *indent + quotedKey(key) + ": " + valueText(value, *indent, layout, false);
  } else {
    addition = ", " + quotedKey(key) + ": " + valueText(value, "", layout, true);
  }
  text.insert(last.valueEnd, addition);
}

// Takes one comma along with the member, so that the rest stays valid JSON. All offsets in
// `object` are stale afterwards, and the caller must scan again.
void removeMember(std::string& text, const Object& object, std::size_t index) {
  const Member& member = object.members[index];
  if (object.members.size() == 1) {
    text.erase(member.keyBegin, member.valueEnd - member.keyBegin);
  } else if (index + 1 < object.members.size()) {
    // The next member takes this one's place, indentation and all.
    const std::size_t next = object.members[index + 1].keyBegin;
    text.erase(member.keyBegin, next - member.keyBegin);
  } else {
    // The last member has no comma after it, so the one before it goes: removing "b" from
    // {"a":1,"b":2} erases ,"b":2 and leaves {"a":1}.
    const std::size_t previousEnd = object.members[index - 1].valueEnd;
    text.erase(previousEnd, member.valueEnd - previousEnd);
  }
}

// The key and colon stay as written. Whether the value goes on one line or several depends on
// whether the key begins its line.
void replaceValue(std::string& text, const Member& member, const json& value, const Layout& layout) {
  const auto indent = indentBefore(text, member.keyBegin);
  const std::string written = indent ? valueText(value, *indent, layout, false) : valueText(value, "", layout, true);
  text.replace(member.valueBegin, member.valueEnd - member.valueBegin, written);
}

Layout layoutOf(std::string_view text, const Object& top) {
  Layout layout;
  const std::size_t lf = text.find('\n');
  // The first line break decides for the whole text.
  if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') layout.eol = "\r\n";
  // The unit is what the first member is indented by beyond the line of the "{": the same measure
  // insertMember writes with, so that a merged file reads as the layout it was written in.
  if (!top.members.empty()) {
    if (auto indent = indentBefore(text, top.members.front().keyBegin)) {
      const std::string base = lineIndent(text, top.open);
      if (indent->starts_with(base)) indent->erase(0, base.size());
      // A unit is one character repeated, so an indentation mixing tabs and spaces, or none at
      // all, leaves the default. A "{" at the line's start with its first key after one tab gives
      // a unit of one tab.
      if (!indent->empty() && indent->find_first_not_of((*indent)[0]) == std::string::npos) {
        layout.unitChar = (*indent)[0];
        layout.unitWidth = static_cast<int>(indent->size());
      }
    }
  }
  return layout;
}

// Parses without exceptions: a syntax error gives a discarded value. A valid document that is not
// an object, such as an array, is refused as well.
std::optional<json> parsedObject(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

bool onlyBlanks(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

/// Whether `after` is `before` with "mcpServers" → "pelwyn" = entry and nothing else changed.
bool holdsOnlyTheChange(const json& before, const json& after, const json& entry) {
  // Compares parsed values, so blanks and the order of members do not count. This is the last
  // check on the text edits, made before merged returns anything.
  if (!after.is_object()) return false;
  for (const auto& [key, value] : before.items()) {
    if (key == "mcpServers") continue;
    if (!after.contains(key) || after.at(key) != value) return false;
  }
  for (const auto& [key, value] : after.items()) {
    if (key != "mcpServers" && !before.contains(key)) return false;
  }
  const json* servers = after.contains("mcpServers") ? &after.at("mcpServers") : nullptr;
  if (!servers || !servers->is_object()) return false;
  if (!servers->contains(ClaudeDesktopConfig::serverName) ||
      servers->at(std::string(ClaudeDesktopConfig::serverName)) != entry)
    return false;
  if (servers->contains(ClaudeDesktopConfig::oldServerName)) return false;
  json others = json::object();
  // A former "mcpServers" that was not an object counts as having no other servers, matching
  // merged, which replaces such a value whole.
  if (before.contains("mcpServers") && before.at("mcpServers").is_object()) others = before.at("mcpServers");
  others.erase(std::string(ClaudeDesktopConfig::serverName));
  others.erase(std::string(ClaudeDesktopConfig::oldServerName));
  for (const auto& [key, value] : others.items()) {
    if (!servers->contains(key) || servers->at(key) != value) return false;
  }
  // With every other server already matched and ours present, the size rules out an extra one: two
  // others must give exactly three.
  return servers->size() == others.size() + 1;
}

}  // namespace

// The entry holds the token itself, in the environment given to the bridge. The port is written as
// a string because environment values are text.
json ClaudeDesktopConfig::entry(const std::string& bridgePath, const std::string& token, int port) {
  return json{
      {"command", bridgePath},
      {"env", {{"KESTOVAR_APP", "Claude"}, {"KESTOVAR_PORT", std::to_string(port)}, {"KESTOVAR_TOKEN", token}}}};
}

std::string ClaudeDesktopConfig::jsonText(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::strict);
}

std::string ClaudeDesktopConfig::snippet(const std::string& bridgePath, const std::string& token, int port) {
  try {
    return jsonText(json{{"mcpServers", {{std::string(serverName), entry(bridgePath, token, port)}}}});
  } catch (const json::exception&) {
    // Text that is not valid UTF-8 makes the dump throw; the caller gets an empty string.
    return {};
  }
}

// Edits a copy of the text in steps, then parses the result and compares it with the original. It
// either returns the complete new text or throws: notJSON when the original is not a JSON object,
// cannotMerge when the edit cannot be made or fails the comparison.
std::string ClaudeDesktopConfig::merged(std::string_view original, const json& entry) {
  // A byte order mark stays where it is; the scanner starts after it.
  const std::string_view bom = "\xEF\xBB\xBF";
  const std::size_t start = original.starts_with(bom) ? bom.size() : 0;
  try {
    // A missing or blank file becomes a new document; its blanks are dropped, but a byte order
    // mark is kept.
    if (onlyBlanks(original.substr(start))) {
      return std::string(original.substr(0, start)) +
             jsonText(json{{"mcpServers", {{std::string(serverName), entry}}}}) + "\n";
    }
    auto before = parsedObject(original.substr(start));
    if (!before) throw FileError(FileError::Kind::notJSON);

    std::string text(original.substr(start));
    // Scans afresh on every call, since each edit moves the offsets of what follows it.
    auto top = [&] { return Scanner(text).object(Scanner(text).skipSpace(0)); };
    // Measured once, before any edit, so that the inserted text cannot influence it.
    const Layout layout = layoutOf(text, top());
    auto findAll = [](const Object& object, std::string_view key) {
      std::vector<std::size_t> found;
      for (std::size_t i = 0; i < object.members.size(); ++i)
        if (object.members[i].key == key) found.push_back(i);
      return found;
    };
    auto servers = findAll(top(), "mcpServers");
    // With two "mcpServers" members there is no single one to edit, so the file is refused.
    if (servers.size() > 1) throw FileError(FileError::Kind::cannotMerge);
    if (servers.empty()) {
      insertMember(text, top(), "mcpServers", json{{std::string(serverName), entry}}, layout);
    } else if (text[top().members[servers[0]].valueBegin] != '{') {
      // A value that is not an object, such as null, has no members to keep and is replaced whole.
      replaceValue(text, top().members[servers[0]], json{{std::string(serverName), entry}}, layout);
    } else {
      // The index servers[0] stays right through the edits below, because they change only the
      // inside of that member's value.
      auto inner = [&] { return Scanner(text).object(top().members[servers[0]].valueBegin); };
      // Every old entry and every copy of ours but the first goes, one at a time.
      for (;;) {
        // Each round drops one member and scans again. From ours, old, ours, the first round drops
        // index 1 (old), the second drops index 1 again (the second ours), and the third finds
        // nothing.
        const Object object = inner();
        std::optional<std::size_t> drop;
        bool seenOurs = false;
        for (std::size_t i = 0; i < object.members.size() && !drop; ++i) {
          if (object.members[i].key == oldServerName || (object.members[i].key == serverName && seenOurs)) drop = i;
          if (object.members[i].key == serverName) seenOurs = true;
        }
        if (!drop) break;
        removeMember(text, object, *drop);
      }
      const Object object = inner();
      auto ours = findAll(object, serverName);
      if (!ours.empty()) {
        // Replacing in place keeps our entry's position among the servers; a new entry goes last.
        replaceValue(text, object.members[ours[0]], entry, layout);
      } else {
        insertMember(text, object, serverName, entry, layout);
      }
    }
    auto after = parsedObject(text);
    if (!after || !holdsOnlyTheChange(*before, *after, entry)) throw FileError(FileError::Kind::cannotMerge);
    return std::string(original.substr(0, start)) + text;
  } catch (const json::exception&) {
    // Reached when a value cannot be written, for example a bridge path that is not valid UTF-8.
    throw FileError(FileError::Kind::cannotMerge);
  }
}

void ClaudeDesktopConfig::addServer(const fs::path& folder, const json& entry,
                                    const std::optional<fs::path>& backupFolder) {
  // No current text is passed on as an empty one, for which merged writes a new document.
  ConfigFileUpdate::apply(
      folder / fileName, [&](const std::optional<std::string>& current) { return merged(current.value_or(""), entry); },
      backupFolder);
}

// An unreadable file, a missing file, invalid JSON and a missing entry all give none, so callers
// cannot tell them apart. Only the present server name is looked up, not the old one.
std::optional<json> ClaudeDesktopConfig::savedEntry(const fs::path& folder) {
  std::optional<std::string> text;
  try {
    text = ConfigFileUpdate::read(folder / fileName);
  } catch (const FileError&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  auto document = parsedObject(*text);
  if (!document) return std::nullopt;
  auto servers = document->find("mcpServers");
  if (servers == document->end() || !servers->is_object()) return std::nullopt;
  auto ours = servers->find(std::string(serverName));
  if (ours == servers->end() || !ours->is_object()) return std::nullopt;
  return *ours;
}

// The token saved in our entry's environment, or none when any step on the way is absent or has
// another type.
std::optional<std::string> ClaudeDesktopConfig::token(const fs::path& folder) {
  auto saved = savedEntry(folder);
  if (!saved) return std::nullopt;
  auto env = saved->find("env");
  if (env == saved->end() || !env->is_object()) return std::nullopt;
  auto token = env->find("KESTOVAR_TOKEN");
  if (token == env->end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

// Updates an entry that is already there and never adds a first one: without a saved entry it
// answers missing and writes nothing.
ConfigRefreshResult ClaudeDesktopConfig::refresh(const fs::path& folder, const std::string& bridgePath,
                                                 const std::optional<std::string>& token, int port,
                                                 const std::optional<fs::path>& backupFolder) {
  std::error_code error;
  // An error while looking counts as no file, since the overload with an error code answers false
  // instead of throwing.
  if (!fs::exists(folder / fileName, error)) return ConfigRefreshResult::unavailable;
  auto saved = savedEntry(folder);
  if (!saved) return ConfigRefreshResult::missing;
  auto command = saved->find("command");
  const bool current = command != saved->end() && command->is_string() && command->get<std::string>() == bridgePath;
  json written;
  if (current) {
    // The class name is needed because the parameter `token` hides the method. A saved entry
    // without a token compares unequal to a given one and is rewritten.
    if (!token || ClaudeDesktopConfig::token(folder) == token) return ConfigRefreshResult::unchanged;
    written = entry(bridgePath, *token, port);
  } else if (token) {
    written = entry(bridgePath, *token, port);
  } else {
    // With no token to write, the saved entry is copied and only its command changes, so its
    // environment, including the saved token, is kept.
    written = *saved;
    written["command"] = bridgePath;
  }
  try {
    addServer(folder, written, backupFolder);
  } catch (const FileError&) {
    // A file that could not be merged is reported by the result, not by an exception.
    return ConfigRefreshResult::unavailable;
  }
  return ConfigRefreshResult::updated;
}

}  // namespace quenvale
