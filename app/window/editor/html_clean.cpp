#include "app/window/editor/html_clean.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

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

// Appends `text` to `out` with "&", "<" and ">" escaped (and '"' too, in an attribute's value):
// runs of ordinary characters go in one append each.
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const char* entity = c == '&'                ? "&amp;"
                         : c == '<'              ? "&lt;"
                         : c == '>'              ? "&gt;"
                         : c == '"' && attribute ? "&quot;"
                                                 : nullptr;
    if (!entity) continue;
    out.append(text.substr(from, at - from));
    out += entity;
    from = at + 1;
  }
  out.append(text.substr(from));
}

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

// An element's name without the prefix before its first colon, as libxml2's tree reads it (Word's
// "o:p" is a "p").
std::string_view localName(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos || colon == 0 ? name : name.substr(colon + 1);
}

// Reads the HTML with the parser's events, as browsers would read it (unclosed tags and all), and
// writes out what is kept as it goes, without a tree: the body's content from the allow-list, and
// the style sheets wherever they are (but inside what never shows: a template, an svg, a formula
// or a noscript). A 2 MB paste would otherwise cost a tree of a few hundred thousand nodes built,
// walked and freed.
class Cleaner {
 public:
  Cleaner(const CleanOptions& options, std::size_t expected, std::vector<std::size_t>* breaks)
      : options_(options), breaks_(breaks) {
    body.reserve(expected);
  }

  void read(std::string_view html) {
    if (html.empty()) return;
    // Bounded by the input; the parser reads no file and no network (NONET), and its limits on
    // depth stay on (no HUGE).
    htmlParserCtxtPtr context =
        htmlCreateMemoryParserCtxt(html.data(), static_cast<int>(std::min<std::size_t>(html.size(), 0x7fffffff)));
    if (!context) return;
    if (context->sax) {
      std::memset(context->sax, 0, sizeof(htmlSAXHandler));
      context->sax->initialized = 1;
      context->sax->startElement = [](void* self, const xmlChar* name, const xmlChar** attributes) {
        static_cast<Cleaner*>(self)->start(reinterpret_cast<const char*>(name), attributes);
      };
      context->sax->endElement = [](void* self, const xmlChar*) { static_cast<Cleaner*>(self)->end(); };
      context->sax->characters = [](void* self, const xmlChar* text, int length) {
        static_cast<Cleaner*>(self)->text(reinterpret_cast<const char*>(text), length);
      };
      context->sax->cdataBlock = context->sax->characters;
    }
    context->userData = this;
    htmlCtxtUseOptions(context, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) xmlSwitchToEncoding(context, utf8);
    htmlParseDocument(context);
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    htmlFreeParserCtxt(context);
  }

  std::string styles;
  std::string body;

 private:
  enum class Role : std::uint8_t {
    /// Outside the body, or the body itself.
    outside,
    /// Written with its allowed attributes, and closed.
    kept,
    /// Not written; its content is.
    passed,
    /// Not written, nor anything inside it.
    dropped,
    /// Written without a closing tag; nothing inside it is.
    empty,
  };
  struct Open {
    std::string name;
    Role role = Role::outside;
    bool hidesStyles = false;
    bool collectsStyle = false;
    /// The offset of `body` where a child of the body began.
    std::size_t topStart = std::string::npos;
  };

  bool writing() const { return inBody_ && dropped_ == 0; }

  void start(const char* rawName, const xmlChar** attributes) {
    Open open;
    open.name = lowerCase(localName(rawName));
    const std::string& name = open.name;
    if (name == "style" && hidden_ == 0) {
      open.collectsStyle = true;
      styleText_.clear();
    }
    if (name == "template" || name == "svg" || name == "math" || name == "noscript") {
      open.hidesStyles = true;
      ++hidden_;
    }
    if (!inBody_ && !bodyDone_ && name == "body") {
      inBody_ = true;
      bodyDepth_ = stack_.size() + 1;
    } else if (inBody_) {
      if (stack_.size() == bodyDepth_) open.topStart = body.size();
      open.role = writing() ? startTag(name, attributes) : Role::dropped;
      if (open.role == Role::dropped || open.role == Role::empty) ++dropped_;
    }
    stack_.push_back(std::move(open));
  }

  void end() {
    if (stack_.empty()) return;
    Open open = std::move(stack_.back());
    stack_.pop_back();
    if (open.hidesStyles) --hidden_;
    if (open.collectsStyle) {
      const std::string css = cleanCSS(styleText_, false);
      if (!css.empty()) styles += "<style>" + css + "</style>";
      styleText_.clear();
    }
    if (!inBody_) return;
    if (stack_.size() + 1 == bodyDepth_) {
      // The body itself: only the first is read.
      inBody_ = false;
      bodyDone_ = true;
      return;
    }
    if (open.role == Role::dropped || open.role == Role::empty) --dropped_;
    if (open.role == Role::kept) {
      body += "</";
      body += open.name;
      body += '>';
    }
    if (open.topStart != std::string::npos) noteBreak(open.topStart);
  }

  void text(const char* text, int length) {
    if (length <= 0) return;
    const std::string_view chunk(text, static_cast<std::size_t>(length));
    if (!stack_.empty() && stack_.back().collectsStyle) styleText_.append(chunk);
    if (!writing()) return;
    const std::size_t start = body.size();
    appendEscaped(body, chunk, false);
    if (stack_.size() == bodyDepth_) noteBreak(start);
  }

  // A cut may go before a child of the body that wrote something after an element's end (written
  // text never ends in ">", which it escapes).
  void noteBreak(std::size_t start) {
    if (!breaks_) return;
    if (body.size() > start && (breaks_->empty() || breaks_->back() < start) && start > 0 && body[start - 1] == '>')
      breaks_->push_back(start);
  }

  Role startTag(const std::string& name, const xmlChar** attributes) {
    if (droppedElements().count(name)) return Role::dropped;
    if (!keptElements().count(name)) return Role::passed;
    // Written in place; taken back when the element turns out not to be kept.
    const std::size_t start = body.size();
    body += '<';
    body += name;
    bool hasPicture = false;
    for (const xmlChar** at = attributes; at && at[0]; at += 2) {
      const std::string key = lowerCase(reinterpret_cast<const char*>(at[0]));
      // A boolean attribute written without a value has its name for its value ("nowrap").
      const std::string_view value = at[1]                      ? reinterpret_cast<const char*>(at[1])
                                     : htmlIsBooleanAttr(at[0]) ? reinterpret_cast<const char*>(at[0])
                                                                : "";
      if (plainAttributes().count(key)) {
        add(key, value);
      } else if (key == "style") {
        const std::string css = cleanCSS(value, true);
        if (!css.empty()) add(key, css);
      } else if (key == "href" && name == "a") {
        if (linkAllowed(value)) add(key, asBrowserReads(value));
      } else if (key == "src" && name == "img") {
        // A picture that may not load is left out, not left broken.
        if (!pictureAllowed(value, options_)) {
          body.resize(start);
          return Role::dropped;
        }
        add(key, asBrowserReads(value));
        hasPicture = true;
      }
      // Everything else goes: handlers (on...), ids and names (which could take the place of the
      // editor's own areas), data- attributes, form and frame targets, srcset, background, ping.
    }
    // A picture without an address it may show is no picture.
    if (name == "img" && !hasPicture) {
      body.resize(start);
      return Role::dropped;
    }
    body += '>';
    return voidElements().count(name) ? Role::empty : Role::kept;
  }

  void add(const std::string& key, std::string_view value) {
    body += ' ';
    body += key;
    body += "=\"";
    appendEscaped(body, value, true);
    body += '"';
  }

  const CleanOptions& options_;
  std::vector<std::size_t>* breaks_;
  std::vector<Open> stack_;
  /// Inside the (first) body, and its depth in the stack.
  bool inBody_ = false;
  bool bodyDone_ = false;
  std::size_t bodyDepth_ = 0;
  /// Open elements inside the body whose content is not written.
  int dropped_ = 0;
  /// Open elements whose style sheets are not the message's.
  int hidden_ = 0;
  std::string styleText_;
};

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
  Cleaner cleaner(options, html.size(), &cleaned.breaks);
  cleaner.read(html);
  cleaned.styles = std::move(cleaner.styles);
  cleaned.body = std::move(cleaner.body);
  return cleaned;
}

std::string cleanFragment(std::string_view html, const CleanOptions& options) {
  // Inside a body from the start: the parser then leaves loose text as it is, where alone it
  // would wrap it in a paragraph of its own.
  std::string wrapped = "<html><body>";
  wrapped.append(html);
  Cleaner cleaner(options, wrapped.size(), nullptr);
  cleaner.read(wrapped);
  return std::move(cleaner.body);
}

}  // namespace kestovar::editor
