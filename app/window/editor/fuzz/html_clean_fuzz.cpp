// The clean-up of incoming HTML on any bytes. What comes out holds only the elements and
// attributes it keeps, addresses of the schemes it allows as a browser reads them, and style
// that fetches nothing; the output is read here from its text, as a browser would read it.
// The first byte picks the options (bit 0: remote pictures; bit 3: a declaration list) and the
// entry point (bits 1-2: a fragment, a document, a style sheet); the rest is the HTML.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/window/editor/html_clean.hpp"
#include "core/text/html_entities.hpp"

using namespace kestovar::editor;

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The scheme a browser's URL parser reads: C0 controls and spaces trimmed at the ends, tab and
// line breaks dropped inside, then letters, digits, "+", "-" and "." up to a colon; none else.
std::string browserScheme(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
  std::string read;
  for (char c : address)
    if (c != '\t' && c != '\n' && c != '\r') read += c;
  const std::string low = lower(read);
  if (low.empty() || !(low[0] >= 'a' && low[0] <= 'z')) return {};
  for (std::size_t i = 1; i < low.size(); ++i) {
    const char c = low[i];
    if (c == ':') return low.substr(0, i);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return {};
  }
  return {};
}

bool inlinePicture(std::string_view address) {
  std::string read;
  for (char c : address)
    if (c != '\t' && c != '\n' && c != '\r') read += c;
  const std::string low = lower(read);
  std::size_t start = 0;
  while (start < low.size() && static_cast<unsigned char>(low[start]) <= 0x20) ++start;
  for (const char* type : {"data:image/png", "data:image/jpeg", "data:image/gif", "data:image/webp"})
    if (low.compare(start, std::string_view(type).size(), type) == 0) return true;
  return false;
}

// Style that fetches or runs nothing: every url() names a part of the message or an inline picture.
void checkCSS(std::string_view css) {
  const std::string low = lower(css);
  // What makes the engine fetch or read past the sheet: imports, image sets, escapes (which can
  // spell any of these), an end tag.
  for (const char* word : {"@import", "image-set", "\\", "</"})
    if (low.find(word) != std::string::npos) fault();
  for (auto at = low.find("url("); at != std::string::npos; at = low.find("url(", at + 4)) {
    if (low.compare(at + 4, 1, "\"") != 0) fault();
    const auto close = low.find("\")", at + 5);
    if (close == std::string::npos) fault();
    const std::string address = std::string(css.substr(at + 5, close - at - 5));
    const std::string scheme = browserScheme(address);
    if (scheme != "cid" && !(scheme == "data" && inlinePicture(address))) fault();
  }
}

const std::set<std::string> kept{
    "a",       "abbr",   "address", "article",    "b",      "bdi",      "bdo",    "big",     "blockquote", "br",
    "caption", "center", "cite",    "code",       "col",    "colgroup", "dd",     "del",     "dfn",        "div",
    "dl",      "dt",     "em",      "figcaption", "figure", "font",     "footer", "h1",      "h2",         "h3",
    "h4",      "h5",     "h6",      "header",     "hr",     "i",        "img",    "ins",     "kbd",        "li",
    "mark",    "ol",     "p",       "pre",        "q",      "s",        "samp",   "section", "small",      "span",
    "strike",  "strong", "sub",     "sup",        "table",  "tbody",    "td",     "tfoot",   "th",         "thead",
    "tr",      "tt",     "u",       "ul",         "var",    "wbr"};
const std::set<std::string> plain{"align",  "valign",   "width",       "height",      "bgcolor", "color",   "face",
                                  "size",   "border",   "cellpadding", "cellspacing", "colspan", "rowspan", "span",
                                  "start",  "type",     "dir",         "lang",        "title",   "alt",     "class",
                                  "nowrap", "reversed", "datetime",    "abbr",        "scope",   "headers"};

// Reads the written body: text never holds "<", so each "<" opens a tag the clean-up wrote, of
// the form <name key="value"...> or </name>, with values escaped.
void checkBody(std::string_view out, bool remoteImages) {
  std::size_t at = 0;
  while ((at = out.find('<', at)) != std::string_view::npos) {
    ++at;
    const bool closing = at < out.size() && out[at] == '/';
    if (closing) ++at;
    const auto nameEnd = out.find_first_of(" >", at);
    if (nameEnd == std::string_view::npos) fault();
    const std::string name(out.substr(at, nameEnd - at));
    if (!kept.count(name)) fault();
    at = nameEnd;
    bool hasSrc = false;
    while (at < out.size() && out[at] == ' ') {
      if (closing) fault();
      const auto eq = out.find("=\"", at + 1);
      if (eq == std::string_view::npos) fault();
      const std::string key(out.substr(at + 1, eq - at - 1));
      const auto close = out.find('"', eq + 2);
      if (close == std::string_view::npos) fault();
      const std::string_view raw = out.substr(eq + 2, close - eq - 2);
      if (raw.find_first_of("<>") != std::string_view::npos) fault();
      const std::string value = quenvale::html::decodeCommonEntities(raw);
      if (plain.count(key)) {
      } else if (key == "style") {
        checkCSS(value);
      } else if (key == "href" && name == "a") {
        const std::string scheme = browserScheme(value);
        if (scheme != "http" && scheme != "https" && scheme != "mailto") fault();
      } else if (key == "src" && name == "img") {
        hasSrc = true;
        const std::string scheme = browserScheme(value);
        if (scheme != "cid" && !(scheme == "data" && inlinePicture(value)) &&
            !(remoteImages && (scheme == "http" || scheme == "https")))
          fault();
      } else {
        fault();
      }
      at = close + 1;
    }
    if (at >= out.size() || out[at] != '>') fault();
    if (name == "img" && !closing && !hasSrc) fault();
  }
  if (std::count(out.begin(), out.end(), '>') != std::count(out.begin(), out.end(), '<')) fault();
}

void checkStyles(std::string_view styles) {
  std::size_t at = 0;
  while (at < styles.size()) {
    if (styles.compare(at, 7, "<style>") != 0) fault();
    const auto end = styles.find("</style>", at + 7);
    if (end == std::string_view::npos) fault();
    checkCSS(styles.substr(at + 7, end - at - 7));
    at = end + 8;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  const CleanOptions options{.keepRemoteImages = (mode & 1) != 0};
  switch ((mode >> 1) & 3) {
    case 0:
      checkBody(cleanFragment(html, options), options.keepRemoteImages);
      break;
    case 1: {
      const CleanedHTML cleaned = cleanDocument(html, options);
      checkBody(cleaned.body, options.keepRemoteImages);
      checkStyles(cleaned.styles);
      for (std::size_t cut : cleaned.breaks)
        if (cut == 0 || cut >= cleaned.body.size() || cleaned.body[cut - 1] != '>') fault();
      break;
    }
    default: {
      const std::string css = cleanCSS(html, (mode & 8) != 0);
      if ((mode & 8) != 0 && css.find_first_of("{}@<>") != std::string::npos) fault();
      checkCSS(css);
      break;
    }
  }
  return 0;
}
