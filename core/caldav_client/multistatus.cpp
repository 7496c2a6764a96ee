/*
 * Turns one multistatus body into DAVResponse values by streaming it through expat. The parse
 * function repairs CDATA blocks, then feeds the bytes in pieces; the callbacks cut each element
 * name to its local part and drive a Reader, which gathers a property, then a propstat block, then
 * a response. Each finished level moves into the one around it at its end tag, and properties get
 * through only when their block's status is accepted. Malformed XML, a doctype and a parser that
 * can't be created all end in CalDAVError::badResponse.
 */
#include "core/caldav_client/multistatus.hpp"

#include <expat.h>

#include <memory>
#include <optional>

#include "core/caldav_client/caldav_error.hpp"
#include "core/caldav_client/dav_text.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

// Separates a namespace URI from the local name in the names expat reports.
constexpr char namespaceSeparator = '\x01';

// With namespaces on, expat reports d:href as "DAV:", the separator, then "href"; cutting after
// the last separator leaves "href". A name in no namespace has no separator and comes back whole.
// The result is a view into expat's string, so it must not be kept after the callback.
std::string_view localName(const XML_Char* name) {
  std::string_view text(name);
  const std::size_t at = text.rfind(namespaceSeparator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

using davtext::trimmed;

std::string upperCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// The state of one pass over a document. While propName is set, the parser is inside a property:
// names such as "response" or "status" are then plain nested elements and leave the outer state
// alone.
struct Reader {
  XML_Parser parser = nullptr;
  bool refusedDoctype = false;

  std::vector<DAVResponse> responses;
  std::optional<DAVResponse> current;
  std::map<std::string, DAVResponse::Prop> propstatProps;
  bool propstatOK = true;
  bool inProp = false;
  std::optional<std::string> propName;
  // Elements open below the current property; 0 at an end tag means that the tag closes the
  // property itself.
  int propDepth = 0;
  DAVResponse::Prop prop;
  std::string text;

  void start(std::string_view name, const XML_Char** attributes) {
    text.clear();
    if (propName) {
      ++propDepth;
      prop.children.emplace(name);
      if (name == "comp") {
        for (const XML_Char** a = attributes; a && a[0]; a += 2) {
          if (localName(a[0]) == "name") {
            prop.compNames.insert(upperCased(a[1]));
            break;
          }
        }
      }
      return;
    }
    if (name == "response") {
      current = DAVResponse{};
    } else if (name == "propstat") {
      propstatProps.clear();
      propstatOK = true;
    } else if (name == "prop") {
      inProp = true;
    } else if (inProp) {
      propName = std::string(name);
      propDepth = 0;
      prop = {};
    }
  }

  void end(std::string_view name) {
    if (propName) {
      if (propDepth > 0) {
        if (name == "href") prop.hrefs.push_back(trimmed(text));
        --propDepth;
      } else {
        prop.text = std::move(text);
        // Of two properties with the same local name in one block, the later one wins, even if
        // their namespaces differ.
        propstatProps[*propName] = std::move(prop);
        prop = {};
        propName.reset();
      }
    } else if (name == "prop") {
      inProp = false;
    } else if (name == "status") {
      // "HTTP/1.1 200 OK" matches and "HTTP/1.1 404 Not Found" doesn't. A block without a status
      // keeps the true set at its start tag.
      propstatOK = text.find(" 200") != std::string::npos;
    } else if (name == "propstat") {
      // The status normally comes after the prop element, so the properties wait in propstatProps
      // until the block ends.
      if (propstatOK && current) {
        for (auto& [key, value] : propstatProps) current->props[key] = std::move(value);
      }
      propstatProps.clear();
    } else if (name == "href") {
      if (current && !inProp) current->href = trimmed(text);
    } else if (name == "response") {
      if (current) responses.push_back(std::move(*current));
      current.reset();
    }
    text.clear();
  }
};

void XMLCALL onStart(void* context, const XML_Char* name, const XML_Char** attributes) {
  static_cast<Reader*>(context)->start(localName(name), attributes);
}

void XMLCALL onEnd(void* context, const XML_Char* name) { static_cast<Reader*>(context)->end(localName(name)); }

void XMLCALL onText(void* context, const XML_Char* data, int length) {
  // Expat may deliver one run of text in several calls, hence append rather than assign.
  static_cast<Reader*>(context)->text.append(data, static_cast<std::size_t>(length));
}

void XMLCALL onDoctype(void* context, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* reader = static_cast<Reader*>(context);
  reader->refusedDoctype = true;
  // XML_FALSE makes the stop final; XML_Parse then returns an error to the feeding loop.
  XML_StopParser(reader->parser, XML_FALSE);
}

// Calendar data sent inside CDATA reads as UTF-8 with each invalid sequence as U+FFFD, as text
// would: one badly encoded event must not make the reader refuse the whole answer (expat refuses
// any invalid UTF-8). A copy is made only when some CDATA block needs it. Outside CDATA the bytes
// stay as they came, and invalid UTF-8 there still makes the document malformed.
std::optional<std::string> withCDATARepaired(std::string_view body) {
  constexpr std::string_view open = "<![CDATA[", close = "]]>";
  std::optional<std::string> repaired;
  std::size_t copied = 0;
  for (std::size_t at = body.find(open); at != std::string_view::npos; at = body.find(open, at)) {
    const std::size_t start = at + open.size();
    std::size_t end = body.find(close, start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view data = body.substr(start, end - start);
    if (!unicode::isValidUtf8(data)) {
      if (!repaired) repaired.emplace().reserve(body.size() + body.size() / 8);
      // Copies everything up to and including the opening marker. The closing marker stays for the
      // next copy, because copied is set to where the data ends.
      repaired->append(body.substr(copied, start - copied));
      repaired->append(unicode::toUtf8(unicode::toUtf32(data)));
      copied = end;
    }
    at = end;
  }
  if (repaired) repaired->append(body.substr(copied));
  return repaired;
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::vector<DAVResponse> MultistatusParser::parse(std::string_view answer) {
  // Must outlive body, which may be a view into it.
  const std::optional<std::string> repaired = withCDATARepaired(answer);
  const std::string_view body = repaired ? std::string_view(*repaired) : answer;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", namespaceSeparator));
  if (!parser) throw CalDAVError::badResponse();
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  // Fed in pieces: XML_Parse takes an int length.
  constexpr std::size_t piece = 1 << 20;
  std::size_t offset = 0;
  // Runs at least once, so an empty answer still gets a final call, in which expat reports the
  // missing root element. A body of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with last set only on the
  // third.
  do {
    const std::size_t length = std::min(piece, body.size() - offset);
    const bool last = offset + length == body.size();
    if (XML_Parse(parser.get(), body.data() + offset, static_cast<int>(length), last) != XML_STATUS_OK ||
        reader.refusedDoctype) {
      throw CalDAVError::badResponse();
    }
    offset += length;
  } while (offset < body.size());
  return std::move(reader.responses);
}

}  // namespace quenvale
