#include "app/window/editor/html_clean.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

#include "core/text/html_entities.hpp"

namespace kestovar::editor {

namespace {

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Elements of ordinary formatting, kept with their allowed attributes.
const std::set<std::string>& keptElements() {
  static const std::set<std::string> names{
      "a",       "abbr",   "address", "article",    "b",      "bdi",      "bdo",    "big",     "blockquote", "br",
      "caption", "center", "cite",    "code",       "col",    "colgroup", "dd",     "del",     "dfn",        "div",
      "dl",      "dt",     "em",      "figcaption", "figure", "font",     "footer", "h1",      "h2",         "h3",
      "h4",      "h5",     "h6",      "header",     "hr",     "i",        "img",    "ins",     "kbd",        "li",
      "mark",    "ol",     "p",       "pre",        "q",      "s",        "samp",   "section", "small",      "span",
      "strike",  "strong", "sub",     "sup",        "table",  "tbody",    "td",     "tfoot",   "th",         "thead",
      "tr",      "tt",     "u",       "ul",         "var",    "wbr"};
  return names;
}

// Elements dropped together with everything inside them: what runs, embeds, fetches, submits or
// only makes sense to a browser. Any other element that is not kept leaves its content in place.
const std::set<std::string>& droppedElements() {
  static const std::set<std::string> names{
      "script",   "style",    "iframe",   "frame",    "frameset", "object",    "embed",  "applet",
      "noscript", "noembed",  "noframes", "template", "svg",      "math",      "input",  "button",
      "select",   "textarea", "option",   "optgroup", "datalist", "link",      "meta",   "base",
      "head",     "title",    "audio",    "video",    "source",   "track",     "canvas", "map",
      "area",     "param",    "portal",   "xml",      "xmp",      "plaintext", "dialog", "slot",
      "picture",  "marquee",  "bgsound",  "keygen",   "output",   "progress",  "meter",  "form"};
  return names;
}

const std::set<std::string>& voidElements() {
  static const std::set<std::string> names{"br", "hr", "img", "col", "wbr"};
  return names;
}

// Attributes that only describe the look and carry no address.
const std::set<std::string>& plainAttributes() {
  static const std::set<std::string> names{
      "align",       "valign",      "width",   "height",  "bgcolor",  "color",    "face", "size",  "border",
      "cellpadding", "cellspacing", "colspan", "rowspan", "span",     "start",    "type", "dir",   "lang",
      "title",       "alt",         "class",   "nowrap",  "reversed", "datetime", "abbr", "scope", "headers"};
  return names;
}

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string escapeAttribute(std::string_view text) { return quenvale::html::escapeText(text); }

// An address as a browser's URL parser reads it before anything else: C0 controls and spaces
// trimmed from both ends, and tabs and line breaks dropped wherever they are (so "java\tscript:"
// is "javascript:"). Any other byte stays and counts: "c id:x" is no "cid:" address.
std::string asBrowserReads(std::string_view address) {
  const auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!address.empty() && edge(address.front())) address.remove_prefix(1);
  while (!address.empty() && edge(address.back())) address.remove_suffix(1);
  std::string out;
  out.reserve(address.size());
  for (char c : address)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The scheme of an address as a browser reads it, lower-cased: empty for a relative address (no
// colon), "?" when what comes before the first colon is no scheme (the browser then reads the
// whole as a relative address).
std::string schemeOf(std::string_view address) {
  const std::string read = asBrowserReads(address);
  const auto colon = read.find(':');
  if (colon == std::string::npos) return {};
  const std::string scheme = lowerCase(read.substr(0, colon));
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  const bool valid = !scheme.empty() && letter(scheme[0]) && std::all_of(scheme.begin(), scheme.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  return valid ? scheme : std::string("?");
}

bool inlinePicture(std::string_view address) {
  const std::string start = lowerCase(asBrowserReads(address).substr(0, 32));
  for (const char* type : {"data:image/png", "data:image/jpeg", "data:image/gif", "data:image/webp"})
    if (start.rfind(type, 0) == 0) return true;
  return false;
}

bool linkAllowed(std::string_view address) {
  const std::string scheme = schemeOf(address);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool pictureAllowed(std::string_view address, const CleanOptions& options) {
  const std::string scheme = schemeOf(address);
  if (scheme == "cid") return true;
  if (scheme == "data") return inlinePicture(address);
  return options.keepRemoteImages && (scheme == "http" || scheme == "https");
}

bool cssAddressAllowed(std::string_view address) {
  const std::string scheme = schemeOf(address);
  return scheme == "cid" || (scheme == "data" && inlinePicture(address));
}

std::string nameOf(const xmlNode* node) { return lowerCase(reinterpret_cast<const char*>(node->name)); }

std::string contentOf(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

class Writer {
 public:
  explicit Writer(const CleanOptions& options) : options_(options) {}

  void children(const xmlNode* node) {
    for (const xmlNode* child = node->children; child; child = child->next) write(child);
  }

  std::string out;

  void write(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out += escapeText(reinterpret_cast<const char*>(node->content));
      return;
    }
    if (node->type == XML_ENTITY_REF_NODE) {
      // Entities the parser did not resolve are written as text.
      out += escapeText(std::string("&") + reinterpret_cast<const char*>(node->name) + ";");
      return;
    }
    if (node->type != XML_ELEMENT_NODE) return;  // comments, processing instructions, declarations
    const std::string name = nameOf(node);
    if (droppedElements().count(name)) return;
    if (!keptElements().count(name)) {
      children(node);
      return;
    }
    std::string attributes;
    bool keep = true;
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
      const std::string key = lowerCase(reinterpret_cast<const char*>(attribute->name));
      xmlChar* raw = xmlNodeListGetString(node->doc, attribute->children, 1);
      const std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
      xmlFree(raw);
      std::optional<std::string> kept;
      if (plainAttributes().count(key)) {
        kept = value;
      } else if (key == "style") {
        std::string css = cleanCSS(value, true);
        if (!css.empty()) kept = std::move(css);
      } else if (key == "href" && name == "a") {
        if (linkAllowed(value)) kept = asBrowserReads(value);
      } else if (key == "src" && name == "img") {
        if (pictureAllowed(value, options_))
          kept = asBrowserReads(value);
        else
          keep = false;  // a picture that may not load is left out, not left broken
      }
      // Everything else goes: handlers (on...), ids and names (which could take the place of the
      // editor's own areas), data- attributes, form and frame targets, srcset, background, ping.
      if (kept) attributes += " " + key + "=\"" + escapeAttribute(*kept) + "\"";
    }
    // A picture without an address it may show is no picture.
    if (!keep || (name == "img" && attributes.find(" src=\"") == std::string::npos)) return;
    out += "<" + name + attributes + ">";
    if (voidElements().count(name)) return;
    children(node);
    out += "</" + name + ">";
  }

  const CleanOptions& options_;
};

// The body's nodes, noting where a cut may go: before a node that follows an element's end
// (written text never ends in ">", which it escapes).
void writeBody(Writer& writer, const xmlNode* body, std::vector<std::size_t>& breaks) {
  for (const xmlNode* child = body->children; child; child = child->next) {
    const std::size_t start = writer.out.size();
    writer.write(child);
    if (writer.out.size() > start && (breaks.empty() || breaks.back() < start) && start > 0 &&
        writer.out[start - 1] == '>')
      breaks.push_back(start);
  }
}

xmlNode* findElement(xmlNode* node, const char* name) {
  for (xmlNode* child = node; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && nameOf(child) == name) return child;
    if (child->children)
      if (xmlNode* found = findElement(child->children, name)) return found;
  }
  return nullptr;
}

void collectStyles(xmlNode* node, std::string& styles) {
  for (xmlNode* child = node; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string name = nameOf(child);
    if (name == "style") {
      const std::string css = cleanCSS(contentOf(child), false);
      if (!css.empty()) styles += "<style>" + css + "</style>";
      continue;
    }
    // Style sheets inside what is dropped as a whole (a template, an svg) are not the message's.
    if (name == "template" || name == "svg" || name == "math" || name == "noscript") continue;
    if (child->children) collectStyles(child->children, styles);
  }
}

struct Parsed {
  htmlDocPtr doc = nullptr;
  ~Parsed() {
    if (doc) xmlFreeDoc(doc);
  }
};

Parsed parse(std::string_view html) {
  Parsed parsed;
  if (html.empty()) return parsed;
  // Bounded by the input; the parser reads no file and no network (NONET), and its limits on
  // depth stay on (no HUGE).
  parsed.doc = htmlReadMemory(html.data(), static_cast<int>(std::min<std::size_t>(html.size(), 0x7fffffff)), nullptr,
                              "UTF-8", HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  return parsed;
}

// Finds "name(" at `from`, case-insensitive.
bool functionAt(const std::string& low, std::size_t at, std::string_view name) {
  return low.compare(at, name.size(), name) == 0 && at + name.size() < low.size() && low[at + name.size()] == '(';
}

}  // namespace

std::string cleanCSS(std::string_view css, bool declarations) {
  std::string text(css);
  // Escapes can spell any word a filter looks for, and "</" would end the style element early:
  // a sheet holding either is not kept at all. Comments can hide words the same way.
  if (text.find('\\') != std::string::npos || text.find("</") != std::string::npos ||
      text.find('\0') != std::string::npos)
    return {};
  for (auto open = text.find("/*"); open != std::string::npos; open = text.find("/*")) {
    auto close = text.find("*/", open + 2);
    text.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
  }
  std::string low = lowerCase(text);
  for (const char* word : {"expression", "javascript:", "vbscript:", "-moz-binding", "behavior", "@import",
                           "@namespace", "image-set", "-webkit-image-set", "src("}) {
    if (low.find(word) == std::string::npos) continue;
    if (std::string_view(word) == "@import") {
      // Imports go, rule by rule.
      for (auto at = low.find("@import"); at != std::string::npos; at = low.find("@import")) {
        auto end = low.find(';', at);
        end = end == std::string::npos ? low.size() : end + 1;
        text.erase(at, end - at);
        low.erase(at, end - at);
      }
      continue;
    }
    return {};
  }
  // Every url(...) that names anything but a part of the message or an inline picture becomes
  // "none", so nothing is fetched.
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (functionAt(low, at, "url")) {
      std::size_t close = low.find(')', at + 4);
      if (close == std::string::npos) break;  // an unclosed address ends the sheet
      std::string address = trimmed(text.substr(at + 4, close - at - 4));
      if (address.size() >= 2 && (address.front() == '"' || address.front() == '\'') &&
          address.back() == address.front())
        address = address.substr(1, address.size() - 2);
      if (cssAddressAllowed(address) && address.find_first_of("\"'()") == std::string::npos)
        out += "url(\"" + address + "\")";
      else
        out += "none";
      at = close + 1;
      continue;
    }
    out += text[at++];
  }
  if (declarations) {
    // A declaration list has no place for rules or blocks.
    if (out.find_first_of("{}@<>") != std::string::npos) return {};
  } else if (out.find('<') != std::string::npos) {
    return {};
  }
  return trimmed(out);
}

CleanedHTML cleanDocument(std::string_view html, const CleanOptions& options) {
  CleanedHTML cleaned;
  Parsed parsed = parse(html);
  if (!parsed.doc) return cleaned;
  xmlNode* root = xmlDocGetRootElement(parsed.doc);
  if (!root) return cleaned;
  collectStyles(root, cleaned.styles);
  Writer writer(options);
  if (xmlNode* body = findElement(root, "body")) writeBody(writer, body, cleaned.breaks);
  cleaned.body = std::move(writer.out);
  return cleaned;
}

std::string cleanFragment(std::string_view html, const CleanOptions& options) {
  // Inside a body from the start: the parser then leaves loose text as it is, where alone it
  // would wrap it in a paragraph of its own.
  std::string wrapped = "<html><body>";
  wrapped.append(html);
  return cleanDocument(wrapped, options).body;
}

}  // namespace kestovar::editor
