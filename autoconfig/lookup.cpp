/*
 * Builds the document address for a source, fetches it over the HTTP session and decodes the body
 * through XMLToJSONParser and ClientConfig. Autoconfig::lookup drives this source by source and,
 * when all of them fail, may repeat the round once for a domain derived from the first MX record.
 * URLError reports a bad address, an unwanted status or an exhausted search.
 */
#include "autoconfig/lookup.hpp"

#include <nlohmann/json.hpp>

#include "autoconfig/address.hpp"
#include "autoconfig/suffix_list.hpp"
#include "autoconfig/url_error.hpp"
#include "autoconfig/xml_to_json.hpp"

namespace autoconfig {

namespace {

std::string queryValueEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give a negative index
  // into the hex table.
  for (unsigned char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || std::string_view("-._~:/?@!$'()*,;").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string_view rawValue(Source source) {
  switch (source) {
    case Source::provider:
      return "provider";
    case Source::wellKnown:
      return "wellKnown";
    case Source::ispDB:
      return "ispDB";
  }
  return "";
}

std::string description(Source source) {
  switch (source) {
    case Source::provider:
      return "provider";
    case Source::wellKnown:
      return "provider (alternate)";
    case Source::ispDB:
      return "ISPDB";
  }
  return "";
}

std::optional<Source> sourceFromRawValue(std::string_view text) {
  for (auto source : allSources)
    if (rawValue(source) == text) return source;
  return std::nullopt;
}

// The check at the end runs on the finished text, so it covers the domain and the configurable
// base together. The base is joined to the domain as it stands and must bring its own trailing
// slash.
std::string autoconfigURL(std::string_view address, Source source, std::string_view ispdbBase) {
  std::string domain = host(address);
  std::string url;
  switch (source) {
    case Source::provider:
      url = "https://autoconfig." + domain + "/mail/config-v1.1.xml";
      // "+" is encoded too, so that a server reading the query as a form does not see a space.
      if (address != domain) url += "?emailaddress=" + queryValueEncoded(address);
      break;
    case Source::wellKnown:
      url = "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml";
      break;
    case Source::ispDB:
      url = std::string(ispdbBase) + domain;
      break;
  }
  if (!isURLText(url)) throw URLError(URLError::Code::unsupportedURL);
  return url;
}

FetchedConfig Autoconfig::fetch(std::string_view address, Source source) const {
  quenvale::HTTPRequest request;
  request.url = autoconfigURL(address, source, ispdbBase_);
  // Documents come only over HTTPS; the server names the mail servers a password goes to.
  request.httpsOnly = true;
  quenvale::HTTPResponse response = session_.send(request);
  if (response.status == 404) throw URLError(URLError::Code::fileDoesNotExist);
  if (response.status != 200) throw URLError(URLError::Code::unsupportedURL);
  XMLToJSONParser parser{std::string(address), response.body};
  // Braced initialisers are evaluated left to right, so both uses of the parser are finished
  // before the body is moved out.
  FetchedConfig fetched{ClientConfig::decodeContainer(parser.dictionary()), parser.dictionary().dump(),
                        std::move(response.body)};
  return fetched;
}

// Every std::exception from a source counts as "try the next one", whether it is a network
// failure, a bad status or a document that does not decode. With no sources the loop is skipped
// and only the MX step remains.
LookupResult Autoconfig::lookup(std::string_view address, const std::vector<Source>& sources, bool queryMX) const {
  for (auto source : sources) {
    try {
      return LookupResult{fetch(address, source).config, source, std::nullopt};
    } catch (const std::exception&) {
      // This source failed; the next one is asked.
    }
  }
  if (!queryMX) throw URLError(URLError::Code::fileDoesNotExist);
  auto records = dns_.queryMX(address);
  if (records.empty()) throw URLError(URLError::Code::unsupportedURL);
  // Only the first MX host is considered; later ones are not tried if its domain has no document.
  std::string registrable = SuffixList::load()->registrableDomain(records.front().host).domain;
  // Passing false for queryMX limits the recursion to one level, so the MX records of the mail
  // exchanger's domain are never followed. The inner call leaves mxDomain unset, hence the
  // assignment after it.
  LookupResult result = lookup(registrable, sources, false);
  result.mxDomain = registrable;
  return result;
}

}  // namespace autoconfig
