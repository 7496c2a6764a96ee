/*
 * Speaks CalDAV over an HTTPSession. Discovery runs in steps, each needing the address the one
 * before returned: principal, calendarHome, calendars; objects then reads events, and put, move
 * and remove change them. All requests end in send(), the one place that follows redirects and
 * decides whether the password goes along. It returns the address that finally answered, and
 * relative hrefs in the reply are resolved against that one. Failures are thrown as CalDAVError,
 * while an empty optional means that the server answered without the value.
 */
#include "core/caldav_client/caldav_client.hpp"

#include <ctime>

#include "core/caldav_client/dav_text.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/caldav_client/multistatus.hpp"

namespace quenvale {

namespace {

using namespace std::chrono_literals;

// Five redirects are followed, which makes six addresses at most. A sixth redirect is returned as
// an ordinary answer, and checkCalDAVStatus turns its 3xx status into an error.
constexpr int maxRedirects = 5;

constexpr const char* principalBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:current-user-principal/></d:prop></d:propfind>";

constexpr const char* homeBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
    "  <d:prop><c:calendar-home-set/></d:prop>\n"
    "</d:propfind>";

// calendars() can read only what is requested here, so a property looked up there has to be added
// to this list too. The lookups use the local names, without these prefixes.
constexpr const char* calendarsBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
    "xmlns:cs=\"http://calendarserver.org/ns/\" xmlns:a=\"http://apple.com/ns/ical/\">\n"
    "  <d:prop>\n"
    "    <d:resourcetype/><d:displayname/><cs:getctag/><a:calendar-color/>\n"
    "    <c:supported-calendar-component-set/><d:current-user-privilege-set/>\n"
    "  </d:prop>\n"
    "</d:propfind>";

// The server does the filtering: it returns events that overlap the range, with `end` itself
// excluded. The dates need no XML escaping, as they consist of digits, "T" and "Z".
std::string eventQueryBody(Date from, Date to) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
         "  <d:prop><d:getetag/><c:calendar-data/></d:prop>\n"
         "  <c:filter><c:comp-filter name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\">\n"
         "    <c:time-range start=\"" +
         calDAVDateText(from) + "\" end=\"" + calDAVDateText(to) +
         "\"/>\n"
         "  </c:comp-filter></c:comp-filter></c:filter>\n"
         "</c:calendar-query>";
}

// Packs three bytes into 24 bits and writes them as four characters of six bits: "a:b" is 61 3A
// 62, which gives the indexes 24, 19, 41, 34 and so "YTpi".
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four: four bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte above 0x7F, as in a UTF-8 password, would be
    // extended with one bits and spoil the other two bytes.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left: its 8 bits fill two characters, and "==" completes the group.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left: 16 bits need three characters and a single "=".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

using davtext::lowerCased;
using davtext::trimmed;

// Header names are compared without regard to case, and the first match wins.
std::optional<std::string> header(const HTTPResponse& response, std::string_view name) {
  const std::string wanted = lowerCased(name);
  for (const auto& [key, value] : response.headers) {
    if (lowerCased(key) == wanted) return value;
  }
  return std::nullopt;
}

// Goes through all the headers, because a server may send one WWW-Authenticate line for each
// scheme; searching within the value also finds Basic behind another scheme on the same line.
bool asksForBasic(const HTTPResponse& response) {
  for (const auto& [key, value] : response.headers) {
    if (lowerCased(key) == "www-authenticate" && lowerCased(value).find("basic") != std::string::npos) return true;
  }
  return false;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Status 0 stands for a reply without a usable HTTP status. 401 and 403 both become unauthorized,
// so a caller cannot tell a wrong password from a missing right by the kind of error.
void checkCalDAVStatus(long status) {
  if (status == 0) throw CalDAVError::badResponse();
  if (status >= 200 && status <= 299) return;
  if (status == 401 || status == 403) throw CalDAVError::unauthorized();
  if (status == 404) throw CalDAVError::notFound();
  throw CalDAVError::http(status);
}

// Writes the UTC form that iCalendar uses: 1700000000 seconds become 20231114T221320Z.
std::string calDAVDateText(Date date) {
  // floor rather than a cast, which would round towards zero: half a second before 1970 has to
  // become 23:59:59 of the day before, not midnight.
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// A null session is replaced with a default one, so `session_` can be used without a check.
CalDAVClient::CalDAVClient(std::string username, std::string password, std::shared_ptr<const HTTPSession> session,
                           CredentialScope scope)
    : username_(std::move(username)),
      password_(std::move(password)),
      session_(session ? std::move(session) : std::make_shared<const HTTPSession>()),
      scope_(std::move(scope)) {}

CalDAVClient CalDAVClient::forServer(std::string username, std::string password,
                                     std::shared_ptr<const HTTPSession> session, std::string_view serverURL,
                                     std::string domain) {
  CredentialScope scope;
  scope.domain = std::move(domain);
  // An address without a readable origin leaves the set empty. The password can then go only to
  // https hosts within `domain`, after a challenge, or nowhere if that is empty as well.
  if (auto origin = davurl::origin(serverURL)) scope.origins.insert(*origin);
  return CalDAVClient(std::move(username), std::move(password), std::move(session), std::move(scope));
}

// Sends a request and follows its redirects. It checks the status only as far as credentials are
// concerned; the other statuses, errors included, are returned for the caller to judge.
CalDAVClient::Answer CalDAVClient::send(const std::string& method, std::string_view url,
                                        std::vector<std::pair<std::string, std::string>> headers, std::string body,
                                        std::chrono::milliseconds timeout) const {
  HTTPRequest request;
  request.method = method;
  request.url = std::string(url);
  request.body = std::move(body);
  request.timeout = timeout;
  const std::string authorization = "Basic " + base64(username_ + ":" + password_);
  for (int hop = 0;; ++hop) {
    const auto credentials = credentialUse(scope_, request.url);
    bool authenticated = credentials == CredentialUse::always;
    // Starts again from the caller's headers on each hop. Otherwise an Authorization header added
    // for one host would travel on to the host it redirects to.
    request.headers = headers;
    if (authenticated) request.headers.emplace_back("Authorization", authorization);
    HTTPResponse response = session_->send(request);
    // The password is offered once per hop, and only to a server that asks for Basic. A second 401
    // is not tried again; it is returned, and now does mean that the credentials were refused.
    if (response.status == 401 && credentials == CredentialUse::onChallenge && asksForBasic(response)) {
      request.headers.emplace_back("Authorization", authorization);
      response = session_->send(request);
      authenticated = true;
    }
    // Redirects keep the method and the body (WebDAV methods are not turned into GET); each hop
    // decides again whether the credentials may go to where it leads.
    if (isRedirect(response.status) && response.redirectURL && hop < maxRedirects) {
      request.url = *response.redirectURL;
      continue;
    }
    // A refusal of a request that carried no credentials says nothing about the password.
    if (!authenticated && (response.status == 401 || response.status == 403)) throw CalDAVError::http(response.status);
    // The address of the last hop, not the one the caller passed in.
    return {std::move(response), request.url};
  }
}

// Tests the exact origin first, and only a listed origin can get the password unasked. Any other
// host needs https, a place in the domain and a challenge; an address that cannot be parsed gets
// nothing.
CalDAVClient::CredentialUse CalDAVClient::credentialUse(const CredentialScope& scope, std::string_view url) {
  const auto parts = davurl::parse(url);
  if (!parts) return CredentialUse::never;
  if (scope.origins.contains(davurl::origin(*parts))) {
    return scope.preemptive ? CredentialUse::always : CredentialUse::onChallenge;
  }
  if (parts->scheme == "https" && hostLiesIn(parts->host, scope.domain)) return CredentialUse::onChallenge;
  return CredentialUse::never;
}

// True for the domain itself and its subdomains. The dot test keeps out names that merely end
// alike: for "example.com", "dav.example.com" has "." at index 15 - 11 - 1 = 3, but
// "badexample.com" has "d" at index 2. An empty domain contains no host.
bool CalDAVClient::hostLiesIn(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Depth "0" asks about the resource alone, "1" also about its direct members.
CalDAVClient::Answer CalDAVClient::davRequest(const std::string& method, std::string_view url, const char* depth,
                                              std::string body, std::chrono::milliseconds timeout) const {
  Answer answer = send(method, url, {{"Depth", depth}, {"Content-Type", "application/xml; charset=utf-8"}},
                       std::move(body), timeout);
  checkCalDAVStatus(answer.response.status);
  return answer;
}

// Skips responses that lack the property or give it without an href. The first one that has an
// href decides, so if that cannot be resolved the result is empty and later responses are not
// tried.
std::optional<std::string> CalDAVClient::firstHref(std::string_view url, const char* property, std::string body,
                                                   std::chrono::milliseconds timeout) const {
  const Answer answer = davRequest("PROPFIND", url, "0", std::move(body), timeout);
  for (const DAVResponse& response : MultistatusParser::parse(answer.response.body)) {
    auto found = response.props.find(property);
    if (found == response.props.end() || found->second.hrefs.empty()) continue;
    return davurl::resolve(answer.url, found->second.hrefs.front());
  }
  return std::nullopt;
}

std::optional<std::string> CalDAVClient::principal(std::string_view serverURL) const {
  return firstHref(serverURL, "current-user-principal", principalBody, 8s);
}

std::optional<std::string> CalDAVClient::calendarHome(std::string_view principalURL) const {
  return firstHref(principalURL, "calendar-home-set", homeBody, 30s);
}

// With depth 1 the reply also describes the home collection and other members that are not
// calendars; the test of the resource type drops these.
std::vector<CalDAVCalendar> CalDAVClient::calendars(std::string_view homeURL) const {
  const Answer answer = davRequest("PROPFIND", homeURL, "1", calendarsBody, 30s);
  std::vector<CalDAVCalendar> calendars;
  for (const DAVResponse& response : MultistatusParser::parse(answer.response.body)) {
    const auto& props = response.props;
    if (props.empty()) continue;
    auto type = props.find("resourcetype");
    if (type == props.end() || !type->second.children.contains("calendar")) continue;
    auto href = davurl::resolve(answer.url, response.href);
    if (!href) continue;
    // A missing or empty component set does not exclude a calendar. Only a set that names
    // components without VEVENT, such as one for tasks alone, does.
    if (auto set = props.find("supported-calendar-component-set");
        set != props.end() && !set->second.compNames.empty() && !set->second.compNames.contains("VEVENT")) {
      continue;
    }

    CalDAVCalendar calendar;
    calendar.href = *href;
    if (auto name = props.find("displayname"); name != props.end()) calendar.title = trimmed(name->second.text);
    // Without a usable display name the last part of the address serves as title.
    if (calendar.title.empty()) calendar.title = davurl::lastPathComponent(*href);
    if (auto color = props.find("calendar-color"); color != props.end()) {
      const std::string text = trimmed(color->second.text);
      // Needs "#" and at least six more characters, and keeps just those: "#ff2968ff" becomes
      // "#FF2968", without the alpha digits. A value of another form leaves the colour unset.
      if (text.size() > 6 && text[0] == '#') {
        std::string hex = text.substr(0, 7);
        for (char& c : hex) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        calendar.colorHex = hex;
      }
    }
    if (auto ctag = props.find("getctag"); ctag != props.end()) calendar.ctag = ctag->second.text;
    // A calendar counts as writable unless the server lists privileges and none of the four below
    // is among them; a list with just "read" makes it read-only.
    calendar.isWritable = true;
    if (auto privileges = props.find("current-user-privilege-set");
        privileges != props.end() && !privileges->second.children.empty()) {
      const auto& granted = privileges->second.children;
      calendar.isWritable = granted.contains("write") || granted.contains("write-content") || granted.contains("all") ||
                            granted.contains("bind");
    }
    calendars.push_back(std::move(calendar));
  }
  return calendars;
}

std::vector<CalDAVObject> CalDAVClient::objects(std::string_view calendarURL, Date from, Date to) const {
  const Answer answer = davRequest("REPORT", calendarURL, "1", eventQueryBody(from, to), 30s);
  std::vector<CalDAVObject> objects;
  // Not const, so that the calendar text, which may be large, can be moved out of the parsed
  // reply.
  for (DAVResponse& response : MultistatusParser::parse(answer.response.body)) {
    auto data = response.props.find("calendar-data");
    // A response without calendar text holds no event to store and is left out.
    if (data == response.props.end() || data->second.text.empty()) continue;
    auto href = davurl::resolve(answer.url, response.href);
    if (!href) continue;
    CalDAVObject object;
    object.href = std::move(*href);
    object.ics = std::move(data->second.text);
    if (auto etag = response.props.find("getetag"); etag != response.props.end()) object.etag = etag->second.text;
    objects.push_back(std::move(object));
  }
  return objects;
}

// `create` makes the server refuse if something already exists at the address; `ifMatch` makes it
// refuse if the resource has changed since that tag was read. Either refusal arrives as a
// CalDAVError. An empty result means that the write succeeded but the server named no new tag.
std::optional<std::string> CalDAVClient::put(std::string_view ics, std::string_view url,
                                             const std::optional<std::string>& ifMatch, bool create) const {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/calendar; charset=utf-8"}};
  if (create) headers.emplace_back("If-None-Match", "*");
  if (ifMatch) headers.emplace_back("If-Match", *ifMatch);
  const Answer answer = send("PUT", url, std::move(headers), std::string(ics), 30s);
  checkCalDAVStatus(answer.response.status);
  return header(answer.response, "ETag");
}

std::optional<std::string> CalDAVClient::move(std::string_view url, std::string_view destination,
                                              const std::optional<std::string>& ifMatch) const {
  // "@" may stand unencoded in a path (RFC 3986 pchar); Radicale compares the Destination path
  // undecoded with its user names and refuses "%40".
  std::string target(destination);
  // The search goes on from the place just replaced, so several are found: "/a%40b/c%40d" becomes
  // "/a@b/c@d".
  for (std::size_t at = target.find("%40"); at != std::string::npos; at = target.find("%40", at)) {
    target.replace(at, 3, "@");
  }
  // "F" forbids the server to replace a resource that already stands at the destination.
  std::vector<std::pair<std::string, std::string>> headers = {{"Destination", target}, {"Overwrite", "F"}};
  if (ifMatch) headers.emplace_back("If-Match", *ifMatch);
  const Answer answer = send("MOVE", url, std::move(headers), {}, 30s);
  checkCalDAVStatus(answer.response.status);
  return header(answer.response, "ETag");
}

void CalDAVClient::remove(std::string_view url, const std::optional<std::string>& ifMatch) const {
  std::vector<std::pair<std::string, std::string>> headers;
  if (ifMatch) headers.emplace_back("If-Match", *ifMatch);
  const Answer answer = send("DELETE", url, std::move(headers), {}, 30s);
  // Tested before the general check, which would throw notFound; removing the same event twice
  // therefore succeeds.
  if (answer.response.status == 404) return;  // already gone
  checkCalDAVStatus(answer.response.status);
}

// Tells whether the server announces that it sends invitations itself. The answer is a hint, so no
// failure reaches the caller.
bool CalDAVClient::schedulesInvitations(std::string_view url) const {
  // Answered from the address alone, before any request is made.
  if (url.find("/SOGo/") != std::string_view::npos) return false;
  try {
    const Answer answer = send("OPTIONS", url, {}, {}, 15s);
    if (answer.response.status == 0) return false;
    // Looks at all the headers, since the DAV capabilities may be spread over several lines of
    // that name.
    for (const auto& [name, value] : answer.response.headers) {
      if (lowerCased(name) == "dav" && lowerCased(value).find("calendar-auto-schedule") != std::string::npos) {
        return true;
      }
    }
    return false;
  } catch (const std::exception&) {
    // Errors thrown by send(), such as a refusal without credentials, count as "no".
    return false;
  }
}

}  // namespace quenvale
