/*
 * Turns the JSON arguments of a tool call into labelled lines that a user reads before allowing
 * the call. approvalLines parses the text, then emits the known keys in table order, then
 * formatted text, emails and attachments, and last whatever is left. A set of handled keys links
 * these passes, so that a key shown by one is skipped by the last. htmlAddresses supplies the
 * addresses hidden in formatted text by a single forward scan, handing CSS to cssAddresses.
 * nameTarget works on the finished lines and finds its line by label, so both sides must build
 * labels the same way.
 */
#include "app/model/assistant/panel_approval.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "core/support/localized.hpp"

namespace kestovar::panel {

using quenvale::localized;

namespace {

struct FixedKey {
  const char* key;
  const char* label;
};
// The order here is the order of the lines on the card, whatever order the call used.
// approvalLines and argumentLabel both read this table, which keeps their labels equal.
constexpr FixedKey fixedKeys[] = {
    {"to", "To"},
    {"cc", "Cc"},
    {"bcc", "Bcc"},
    {"subject", "Subject"},
    {"title", "Title"},
    {"start", "Starts"},
    {"end", "Ends"},
    {"location", "Location"},
    {"mailbox", "Mailbox"},
    {"destination", "Move to"},
    {"action", "Action"},
    {"category", "Category"},
    {"priority", "Priority"},
    {"name", "Name"},
    {"email", "Email"},
    {"body", "Text"},
    {"notes", "Notes"},
    {"account_id", "Account"},
    {"signature", "Signature"},
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holding a non-ASCII byte can have.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The sizes are compared first, since std::equal with three iterators would otherwise read past
// the end of a shorter `b`.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

/// The common character references of attribute values, decoded once.
std::string decodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> entities[] = {
      {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},  {"&lt;", "<"},
      {"&gt;", ">"},  {"&#x2f;", "/"},  {"&#47;", "/"}, {"&colon;", ":"}, {"&#58;", ":"}};
  std::string out;
  out.reserve(text.size());
  // Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<". An '&' that
  // starts none of the listed references is copied as it stands.
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&') {
      for (const auto& [entity, plain] : entities) {
        // substr stops at the end of the text, so a reference that is cut off there comes out
        // shorter and fails the size check.
        if (sameLetters(text.substr(i, entity.size()), entity)) {
          out += plain;
          i += entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f");
  return std::string(text.substr(first, last - first + 1));
}

// "content" is listed for the refresh form of meta; htmlAddresses keeps only what follows "url="
// in it.
bool isLinkAttribute(std::string_view name) {
  static constexpr std::string_view names[] = {"href",   "src",  "srcset",   "action",   "formaction", "background",
                                               "poster", "data", "cite",     "longdesc", "xlink:href", "lowsrc",
                                               "dynsrc", "icon", "manifest", "ping",     "content"};
  return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return sameLetters(n, name); });
}

/// The addresses inside CSS text: every url(...) value.
void cssAddresses(std::string_view css, const std::function<void(std::string)>& add) {
  // The lowered copy serves only the search. It has the same length as `css`, so positions found
  // in it hold there too, and the address keeps its own case: for "URL('A.png')" the match is at
  // 0, the ')' at 11, and the seven characters from 4 lose their quotes to give "A.png".
  std::string lowered(css);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  for (std::size_t at = lowered.find("url("); at != std::string::npos; at = lowered.find("url(", at + 4)) {
    const auto end = css.find(')', at + 4);
    // Without a ')' after this point no later url( can be closed either, so the search ends.
    if (end == std::string_view::npos) break;
    std::string value = trimmed(css.substr(at + 4, end - at - 4));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    add(decodeEntities(value));
  }
}

}  // namespace

// "due_date" becomes "Due Date" and "HTML" becomes "Html". The result is not localized, as it
// comes from the key itself.
std::string keyLabel(std::string_view key) {
  std::string label;
  bool startOfWord = true;
  for (char c : key) {
    if (c == '_' || c == ' ') {
      label += ' ';
      startOfWord = true;
      continue;
    }
    label += startOfWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : lower(c);
    startOfWord = false;
  }
  return label;
}

// Strings lose their JSON quotes, and arrays are joined recursively without their empty elements:
// [1, "", true] gives "1, Yes" in English. An empty string or array gives empty text, which
// approvalLines takes as nothing to show, while null gives "null".
std::string displayValue(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? localized("Yes") : localized("No");
  if (value.is_number()) return value.dump();
  if (value.is_array()) {
    std::string joined;
    for (const auto& element : value) {
      std::string text = displayValue(element);
      if (text.empty()) continue;
      if (!joined.empty()) joined += ", ";
      joined += text;
    }
    return joined;
  }
  // An object or null: what the tool is given, as it is given.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns distinct addresses in the order they are first met; the set only detects repeats, and
// the comparison is case-sensitive.
std::vector<std::string> htmlAddresses(std::string_view html) {
  std::vector<std::string> found;
  std::set<std::string> seen;
  auto add = [&](std::string address) {
    address = trimmed(address);
    if (address.empty() || !seen.insert(address).second) return;
    found.push_back(std::move(address));
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const auto open = html.find('<', i);
    if (open == std::string_view::npos) break;
    std::size_t p = open + 1;
    // The tag's name.
    while (p < html.size() && !std::isspace(static_cast<unsigned char>(html[p])) && html[p] != '>' && html[p] != '/')
      ++p;
    const std::string_view tagName = html.substr(open + 1, p - open - 1);
    const bool styleElement = sameLetters(tagName, "style");
    // Attributes up to the tag's end; quoted values may hold '>'.
    while (p < html.size() && html[p] != '>') {
      while (p < html.size() && (std::isspace(static_cast<unsigned char>(html[p])) || html[p] == '/')) ++p;
      const std::size_t nameStart = p;
      while (p < html.size() && !std::isspace(static_cast<unsigned char>(html[p])) && html[p] != '=' &&
             html[p] != '>' && html[p] != '/')
        ++p;
      const std::string_view name = html.substr(nameStart, p - nameStart);
      while (p < html.size() && std::isspace(static_cast<unsigned char>(html[p]))) ++p;
      // An attribute without '=' has no value to look at; `p` already stands at the next attribute
      // or at the tag's end.
      if (p >= html.size() || html[p] != '=') {
        if (p == nameStart && p < html.size() && html[p] != '>') ++p;
        continue;
      }
      ++p;
      while (p < html.size() && std::isspace(static_cast<unsigned char>(html[p]))) ++p;
      std::string_view value;
      if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
        const char quote = html[p];
        const auto end = html.find(quote, p + 1);
        // An unclosed quote makes the value run to the end of the text, so its address is still
        // collected and `p` ends at html.size(), which stops both loops.
        const std::size_t stop = end == std::string_view::npos ? html.size() : end;
        value = html.substr(p + 1, stop - p - 1);
        p = stop + (end == std::string_view::npos ? 0 : 1);
      } else {
        // A '/' does not end an unquoted value, so href=a/b yields "a/b" whole.
        const std::size_t start = p;
        while (p < html.size() && !std::isspace(static_cast<unsigned char>(html[p])) && html[p] != '>') ++p;
        value = html.substr(start, p - start);
      }
      if (sameLetters(name, "style")) {
        cssAddresses(decodeEntities(value), add);
      } else if (sameLetters(name, "srcset")) {
        // Candidates separated by commas, each an address and an optional size.
        const std::string decoded = decodeEntities(value);
        std::size_t start = 0;
        // For "a.png 1x, b.png 2x" the comma at 8 gives "a.png"; the next round starts at 9, finds
        // no comma and gives "b.png"; `start` is then 19, past the size of 18, and the loop ends.
        // A trailing comma yields an empty candidate, which `add` drops.
        while (start <= decoded.size()) {
          auto comma = decoded.find(',', start);
          if (comma == std::string::npos) comma = decoded.size();
          const std::string candidate = trimmed(std::string_view(decoded).substr(start, comma - start));
          add(candidate.substr(0, candidate.find_first_of(" \t\n")));
          start = comma + 1;
        }
      } else if (isLinkAttribute(name)) {
        std::string decoded = decodeEntities(value);
        // <meta http-equiv="refresh" content="0; url=...">: the address after "url=".
        if (sameLetters(name, "content")) {
          std::string lowered = decoded;
          std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
          const auto url = lowered.find("url=");
          // Other meta values, such as a description, hold no address; the scan goes on with the
          // tag's next attribute.
          if (url == std::string::npos) continue;
          decoded = decoded.substr(url + 4);
        }
        add(decoded);
      }
    }
    i = p < html.size() ? p + 1 : html.size();
    // The content of a style element is CSS, not tags, so it is read up to "</style", or to the
    // end of the text when that is missing. The outer loop then resumes at the closing tag, whose
    // name reads as empty because '/' ends it, so it does not start another CSS pass.
    if (styleElement) {
      const std::string lowered = [&] {
        std::string s(html.substr(i));
        std::transform(s.begin(), s.end(), s.begin(), lower);
        return s;
      }();
      const auto close = lowered.find("</style");
      const std::size_t end = close == std::string::npos ? html.size() : i + close;
      cssAddresses(html.substr(i, end - i), add);
      i = end;
    }
  }
  return found;
}

namespace {

std::string argumentLabel(std::string_view key) {
  for (const auto& [fixed, label] : fixedKeys)
    if (key == fixed) return localized(label);
  if (key == "ids") return localized("Emails");
  return keyLabel(key);
}

}  // namespace

// The replaced line keeps its place on the card, and only the first line with the label is
// replaced. When there is none, `named` is added at the end.
void nameTarget(std::vector<AIApproval::Line>& lines, std::string_view key, AIApproval::Line named) {
  const std::string label = argumentLabel(key);
  for (auto& line : lines) {
    if (line.label != label) continue;
    line = std::move(named);
    return;
  }
  lines.push_back(std::move(named));
}

// Returns nullopt for text that does not parse or is not an object, such as "[]", whereas "{}"
// gives an empty list; a caller can thus tell unreadable arguments from ones with nothing to show.
std::optional<std::vector<AIApproval::Line>> approvalLines(std::string_view arguments) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(arguments);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!object.is_object()) return std::nullopt;

  std::vector<AIApproval::Line> lines;
  // "confirm" counts as handled from the start, so it gets no line.
  std::set<std::string> handled{"confirm"};
  auto addLine = [&](std::string label, std::string value) {
    if (!value.empty()) lines.push_back({std::move(label), std::move(value)});
  };
  for (const auto& [key, label] : fixedKeys) {
    const auto it = object.find(key);
    if (it == object.end()) continue;
    handled.insert(key);
    addLine(localized(label), displayValue(*it));
  }
  if (const auto html = object.find("html_body"); html != object.end()) {
    handled.insert("html_body");
    // The formatted text as the words it shows and every address it links to or loads: what a
    // reader of the mail would be sent to or what its images would tell a server.
    addLine(localized("Formatted text"), displayValue(*html));
    // Only a string can be scanned for addresses; get<std::string>() would throw on another type.
    if (html->is_string()) {
      std::string addresses;
      for (const auto& address : htmlAddresses(html->get<std::string>())) {
        if (!addresses.empty()) addresses += "\n";
        addresses += address;
      }
      addLine(localized("Links and images"), addresses);
    }
  }
  // The emails a call acts on are counted in the user's plural ("1 email", never "1 email(s)") and
  // named by their ids: the user allows the change knowing which messages it touches.
  if (const auto ids = object.find("ids"); ids != object.end() && ids->is_array()) {
    handled.insert("ids");
    const auto count = static_cast<long long>(ids->size());
    addLine(localized("Emails"),
            quenvale::localizedCount("%lld email", "%lld emails", count) + " (" + displayValue(*ids) + ")");
  }
  // The check that all elements are objects comes first because the loop looks up "filename" in
  // each one. A list with anything else in it is left to the last loop, and an empty list passes
  // and reads "None".
  if (const auto files = object.find("files");
      files != object.end() && files->is_array() &&
      std::all_of(files->begin(), files->end(), [](const nlohmann::json& f) { return f.is_object(); })) {
    handled.insert("files");
    // Every file is on the card, one without a name too, and a list with none says so: a card
    // that left a nameless file out would hide part of what the user allows to go out.
    std::string names;
    for (const auto& file : *files) {
      const auto name = file.find("filename");
      const std::string shown =
          name != file.end() && name->is_string() ? name->get<std::string>() : localized("(a file without a name)");
      if (!names.empty()) names += ", ";
      names += shown;
    }
    if (names.empty()) names = localized("None");
    lines.push_back({localized("Attachments"), names});
  }
  // The rest by name (the object keeps its keys sorted).
  for (const auto& [key, value] : object.items()) {
    // Arguments that no pass above knows still reach the card here, unless their value displays as
    // empty text.
    if (handled.count(key)) continue;
    addLine(keyLabel(key), displayValue(value));
  }
  return lines;
}

}  // namespace kestovar::panel
