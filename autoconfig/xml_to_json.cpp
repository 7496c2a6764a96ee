/*
 * Streams an XML document through expat and collects the recognised elements into JSON blocks.
 * Each tag first flushes the text gathered before it, so that text reaches the element that was
 * open when it was read. Start tags open a block (provider, server, OAuth2, web mail) or a value
 * element; end tags store the value in its block, or move a finished block into its parent.
 * Servers therefore go into the provider, and the provider into "clientConfig", only when their
 * own end tags arrive. If the read stops early, blocks still open never reach the dictionary.
 */
#include "autoconfig/xml_to_json.hpp"

#include <expat.h>

#include <cstring>

#include "autoconfig/address.hpp"
#include "autoconfig/url_error.hpp"

namespace autoconfig {

namespace {

enum class Name {
  clientConfig,
  emailProvider,
  displayName,
  displayShortName,
  domain,
  servers,
  incomingServer,
  outgoingServer,
  authentication,
  hostname,
  port,
  serverType,
  socketType,
  type,
  username,
  documentation,
  instruction,
  url,
  oAuth2,
  authURL,
  issuer,
  scope,
  tokenURL,
  webMail,
  loginPage
};

// Compares exactly, including case. The result nullopt makes both tag handlers ignore an element,
// though they still flush the text before it.
std::optional<Name> nameOf(const char* text) {
  static const std::pair<const char*, Name> table[] = {
      {"clientConfig", Name::clientConfig},
      {"emailProvider", Name::emailProvider},
      {"displayName", Name::displayName},
      {"displayShortName", Name::displayShortName},
      {"domain", Name::domain},
      {"servers", Name::servers},
      {"incomingServer", Name::incomingServer},
      {"outgoingServer", Name::outgoingServer},
      {"authentication", Name::authentication},
      {"hostname", Name::hostname},
      {"port", Name::port},
      {"serverType", Name::serverType},
      {"socketType", Name::socketType},
      {"type", Name::type},
      {"username", Name::username},
      {"documentation", Name::documentation},
      {"instruction", Name::instruction},
      {"url", Name::url},
      {"oAuth2", Name::oAuth2},
      {"authURL", Name::authURL},
      {"issuer", Name::issuer},
      {"scope", Name::scope},
      {"tokenURL", Name::tokenURL},
      {"webMail", Name::webMail},
      {"loginPage", Name::loginPage},
  };
  for (const auto& [name, value] : table)
    if (std::strcmp(name, text) == 0) return value;
  return std::nullopt;
}

// True for elements whose text is the value. The others open or close a block, carry their data in
// attributes, or have no effect of their own.
bool isValueElement(Name name) {
  switch (name) {
    case Name::displayName:
    case Name::displayShortName:
    case Name::domain:
    case Name::authentication:
    case Name::hostname:
    case Name::port:
    case Name::socketType:
    case Name::username:
    case Name::authURL:
    case Name::issuer:
    case Name::scope:
    case Name::tokenURL:
      return true;
    default:
      return false;
  }
}

// Expat passes names and values alternately, ended by a null pointer, hence the step of two. The
// returned text belongs to expat and lasts only for the callback, so callers must copy it.
const char* attribute(const char** attributes, const char* name) {
  for (int i = 0; attributes && attributes[i]; i += 2)
    if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
  return nullptr;
}

std::string trimmed(std::string_view text) {
  // A fixed ASCII set does not depend on the locale and accepts bytes of UTF-8 sequences, which
  // may be negative as char.
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// One pass that builds a new text: replacing in place moves the whole rest of the text at every
// match, which makes a document full of placeholders cost the square of its size.
std::string replacedAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  // The pattern must not be empty: it would match at the same place forever. Inserted text is not
  // searched again within this pass.
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out.append(with);
    from = at + what.size();
  }
  out.append(text, from);
  return out;
}

// Decimal digits with one optional sign, the whole text, within 64 bits.
std::optional<std::int64_t> integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // Steps past the sign, so that a lone "+" or "-" ends up at the end of the text and is refused
  // like an empty one.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  unsigned long long magnitude = 0;
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Checks before multiplying, so the magnitude never passes the limit. With 922337203685477580
    // read so far and a positive number, a next digit 7 is accepted, while 8 gives a bound of
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The magnitude of INT64_MIN does not fit a signed 64-bit integer, so it cannot be converted
  // first and negated afterwards.
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::string XMLToJSONParser::filled(std::string_view text, std::string_view emailAddress) {
  std::string out = replacedAll(text, "%EMAILADDRESS%", emailAddress);
  std::string localPart;
  // An address that local() or host() refuses with URLError leaves the part empty: its placeholder
  // disappears and the rest of the text is kept.
  try {
    localPart = local(emailAddress);
  } catch (const URLError&) {
  }
  out = replacedAll(out, "%EMAILLOCALPART%", localPart);
  std::string domainPart;
  try {
    domainPart = host(emailAddress);
  } catch (const URLError&) {
  }
  return replacedAll(out, "%EMAILDOMAIN%", domainPart);
}

XMLToJSONParser::XMLToJSONParser(std::string emailAddress, std::string_view document)
    : emailAddress_(std::move(emailAddress)) {
  // The cut also keeps the size within the int that XML_Parse takes. A document cut inside its
  // provider ends in an XML error, and "clientConfig" stays without that provider.
  if (document.size() > maximumDocumentBytes) document = document.substr(0, maximumDocumentBytes);
  // Expat passes one data pointer to every handler; the stop handlers need the parser itself.
  struct Context {
    XML_Parser parser;
    XMLToJSONParser* self;
  } context{XML_ParserCreate(nullptr), this};
  // Without a parser the dictionary stays an empty object, as for a document without
  // "clientConfig".
  if (!context.parser) return;
  XML_SetUserData(context.parser, &context);
  XML_SetParamEntityParsing(context.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(
      context.parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Context*>(data)->self->startElement(name, attributes);
      },
      [](void* data, const XML_Char* name) { static_cast<Context*>(data)->self->endElement(name); });
  XML_SetCharacterDataHandler(context.parser, [](void* data, const XML_Char* text, int length) {
    static_cast<Context*>(data)->self->characters(text, length);
  });
  // Stopping with XML_FALSE cannot be resumed and makes XML_Parse return an error.
  XML_SetStartDoctypeDeclHandler(context.parser,
                                 [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                                   XML_StopParser(static_cast<Context*>(data)->parser, XML_FALSE);
                                 });
  XML_SetEntityDeclHandler(context.parser, [](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                              const XML_Char*, const XML_Char*, const XML_Char*) {
    XML_StopParser(static_cast<Context*>(data)->parser, XML_FALSE);
  });
  // The whole document goes in as the final piece, so context may live on the stack. The result is
  // not examined because an error keeps what is already in the dictionary.
  XML_Parse(context.parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
  XML_ParserFree(context.parser);
}

// Expat may deliver one run of text in several calls, for instance around line breaks and
// entities, so the pieces are joined here. The size is checked before appending, so the last piece
// may pass the bound.
void XMLToJSONParser::characters(const char* text, int length) {
  if (pendingText_.size() < maximumDocumentBytes) pendingText_.append(text, static_cast<std::size_t>(length));
}

void XMLToJSONParser::flushCharacters() {
  std::string text = trimmed(pendingText_);
  pendingText_.clear();
  // The pending text is already cleared here, so text outside a value element cannot leak into the
  // next one. White space alone leaves an earlier value in place; a later non-empty run replaces
  // it: "a<x/>b" ends as "b".
  if (text.empty() || !element_) return;
  element_->value = fill(text);
}

void XMLToJSONParser::startElement(const char* rawName, const char** attributes) {
  flushCharacters();
  auto name = nameOf(rawName);
  if (!name) return;
  if (isValueElement(*name)) {
    // Only one value element is open at a time, without a stack: one nested in another replaces
    // it, and the outer one then stores nothing.
    element_ = Element{rawName, std::nullopt};
    return;
  }
  switch (*name) {
    case Name::clientConfig:
      dictionary_["clientConfig"] = nlohmann::json::object();
      break;
    case Name::emailProvider:
      // Both lists exist from the start, so later code can append to them and a provider without
      // servers still has an empty list.
      emailProvider_ = nlohmann::json{{"servers", nlohmann::json::array()}, {"documentation", nlohmann::json::array()}};
      break;
    case Name::incomingServer:
    case Name::outgoingServer: {
      const char* type = attribute(attributes, "type");
      server_ = nlohmann::json{{"authentication", nlohmann::json::array()}, {"serverType", type ? type : ""}};
      break;
    }
    case Name::documentation:
    case Name::instruction: {
      const char* link = attribute(attributes, "url");
      if (emailProvider_ && link) {
        auto& list = (*emailProvider_)["documentation"];
        if (list.is_array() && list.size() < maximumListEntries) list.push_back(link);
      }
      break;
    }
    case Name::oAuth2:
      oAuth2_ = nlohmann::json::object();
      break;
    case Name::loginPage:
      // Only the attribute counts. The block waits in webMail_ until the webMail end tag, and a
      // later login page replaces an earlier one.
      if (const char* link = attribute(attributes, "url")) webMail_ = nlohmann::json{{"loginPage", fill(link)}};
      break;
    default:
      break;
  }
}

void XMLToJSONParser::endElement(const char* rawName) {
  flushCharacters();
  auto name = nameOf(rawName);
  if (!name) return;
  // Moves a finished block under its key, replacing an earlier one. The block is reset even when
  // there is no "clientConfig" to take it, so nothing carries over to the next.
  auto attach = [this](std::optional<nlohmann::json>& block, const char* key) {
    auto it = dictionary_.find("clientConfig");
    if (block && it != dictionary_.end() && it->is_object()) (*it)[key] = std::move(*block);
    block.reset();
  };
  if (isValueElement(*name)) {
    std::optional<Element> element = std::move(element_);
    // A moved-from optional still holds an element, so it has to be emptied explicitly.
    element_.reset();
    if (!element || !element->value) return;
    const std::string& key = element->name;
    const std::string& value = *element->value;
    switch (*name) {
      case Name::displayName:
      case Name::displayShortName:
        if (emailProvider_) (*emailProvider_)[key] = value;
        break;
      case Name::domain:
        // The first domain wins, whereas a repeated display name overwrites the one before.
        if (emailProvider_ && !emailProvider_->contains("domain")) (*emailProvider_)[key] = value;
        break;
      case Name::hostname:
      case Name::socketType:
      case Name::username:
        if (server_) (*server_)[key] = value;
        break;
      case Name::port:
        if (server_) {
          // "993" is stored as the number 993. Text that is not an integer removes the port, even
          // one set by an earlier element of the same server.
          if (auto number = integer(value))
            (*server_)[key] = *number;
          else
            server_->erase(key);
        }
        break;
      case Name::authentication:
        if (server_) {
          auto it = server_->find(key);
          if (it != server_->end() && it->is_array() && it->size() < maximumListEntries) it->push_back(value);
        }
        break;
      case Name::authURL:
      case Name::issuer:
      case Name::scope:
      case Name::tokenURL:
        if (oAuth2_) (*oAuth2_)[key] = value;
        break;
      default:
        break;
    }
    return;
  }
  switch (*name) {
    case Name::emailProvider:
      attach(emailProvider_, "emailProvider");
      break;
    case Name::oAuth2:
      attach(oAuth2_, "oAuth2");
      break;
    case Name::webMail:
      attach(webMail_, "webMail");
      break;
    case Name::incomingServer:
    case Name::outgoingServer:
      // Incoming and outgoing servers share one list in document order, told apart by
      // "serverType". A server outside a provider, or beyond the list's bound, is dropped by the
      // reset below.
      if (emailProvider_ && server_) {
        auto& list = (*emailProvider_)["servers"];
        if (list.is_array() && list.size() < maximumListEntries) list.push_back(std::move(*server_));
      }
      server_.reset();
      break;
    default:
      break;
  }
}

}  // namespace autoconfig
