/*
 * Finds web and mail links in plain text and prepares them for display and for joining a meeting.
 * detectLinks cuts the text into words, and linkOfWord gives at most one link for each, with byte
 * offsets that detectLinks shifts to the whole text. The other functions build on these matches:
 * webLinks filters them, linkedText and shortLinkedText cut the text into spans, and meetingLink
 * compares hosts with a fixed list. Addresses with "://" count only if isWebLink accepts them.
 */
#include "app/window/calendar/event_links.hpp"

#include <algorithm>
#include <set>

#include "core/text/link_schemes.hpp"

namespace kestovar {

namespace {

// The parameter is unsigned so that UTF-8 bytes from 0x80 up stay part of a word; as negative
// values they would pass the first test.
bool isLinkSpace(unsigned char c) { return c <= ' ' || c == '<' || c == '>' || c == '"' || c == 0x7F; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostCharacter(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-'; }

// Changes ASCII letters only, so neither the locale nor the length of the text plays a part.
std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The top-level domains under which a host without a scheme or "www." counts as a link.
const std::set<std::string, std::less<>>& bareDomainEndings() {
  // Entries must be lower case, because linkOfWord lowers the ending before looking it up.
  static const std::set<std::string, std::less<>> endings = {
      "com", "org", "net", "edu", "gov", "io",  "info", "biz", "app", "dev", "me", "co", "us", "uk", "de",
      "fr",  "nl",  "it",  "es",  "ch",  "at",  "be",   "se",  "no",  "dk",  "fi", "pl", "eu", "ca", "au",
      "jp",  "in",  "br",  "ie",  "nz",  "aws", "goto", "si",  "tv",  "ly",  "gl", "to", "ai", "im"};
  return endings;
}

// The length of a host name (labels of letters, digits and hyphens joined by dots) at the start.
std::size_t hostLength(std::string_view text) {
  // A dot counts only after a character other than a dot, and dots at the end are given back:
  // "example.com." gives 11.
  std::size_t i = 0;
  while (i < text.size() && (isHostCharacter(text[i]) || (text[i] == '.' && i > 0 && text[i - 1] != '.'))) ++i;
  while (i > 0 && text[i - 1] == '.') --i;
  return i;
}

// Where a link found at `begin` of `word` ends: trailing punctuation, quotes and an unbalanced
// closing bracket are not part of it.
std::size_t linkEnd(std::string_view word, std::size_t begin) {
  std::size_t end = word.size();
  for (;;) {
    if (end <= begin) return begin;
    const char last = word[end - 1];
    if (std::string_view(".,;:!?'").find(last) != std::string_view::npos) {
      --end;
      continue;
    }
    if (last == ')' || last == ']') {
      const char open = last == ')' ? '(' : '[';
      const auto inside = word.substr(begin, end - begin);
      if (std::count(inside.begin(), inside.end(), open) < std::count(inside.begin(), inside.end(), last)) {
        --end;
        continue;
      }
    }
    return end;
  }
}

// The link of one word (a run of text without blanks), relative to the word, or none.
std::optional<LinkMatch> linkOfWord(std::string_view word) {
  // An address with a scheme: "https://…" anywhere in the word, "mailto:" at a link's start.
  if (auto slashes = word.find("://"); slashes != std::string_view::npos && slashes > 0) {
    std::size_t start = slashes;
    while (start > 0 && (isAsciiLetter(word[start - 1]) || isAsciiDigit(word[start - 1]) ||
                         std::string_view("+.-").find(word[start - 1]) != std::string_view::npos))
      --start;
    while (start < slashes && !isAsciiLetter(word[start])) ++start;
    if (start < slashes) {
      const std::size_t end = linkEnd(word, start);
      // Only web links: any other scheme would start whatever the desktop has for it.
      if (!quenvale::isWebLink(word.substr(start))) return std::nullopt;
      // At least one character must follow "://"; a bare scheme goes on to the tests below.
      if (end > slashes + 3) return LinkMatch{start, end, std::string(word.substr(start, end - start))};
    }
  }
  std::size_t start = 0;
  while (start < word.size() && std::string_view("([{'").find(word[start]) != std::string_view::npos) ++start;
  const std::string_view rest = word.substr(start);
  if (asciiLowered(rest.substr(0, 7)) == "mailto:" && rest.find('@') != std::string_view::npos) {
    const std::size_t end = linkEnd(word, start);
    return LinkMatch{start, end, std::string(word.substr(start, end - start))};
  }
  // An e-mail address.
  if (auto at = rest.find('@'); at != std::string_view::npos && at > 0) {
    // Each character before the first "@" has to fit. If one does not, the word is no link at all
    // and is not tried as a host either.
    bool local = true;
    for (std::size_t i = 0; i < at; ++i) {
      const char c = rest[i];
      if (!(isAsciiLetter(c) || isAsciiDigit(c) || std::string_view("._%+-'").find(c) != std::string_view::npos))
        local = false;
    }
    const std::size_t host = hostLength(rest.substr(at + 1));
    const std::string_view domain = rest.substr(at + 1, host);
    if (local && domain.find('.') != std::string_view::npos) {
      const std::size_t end = start + at + 1 + host;
      return LinkMatch{start, end, "mailto:" + std::string(word.substr(start, end - start))};
    }
    return std::nullopt;
  }
  // "www." and a host, or a host of a known top-level domain with a path or port after it.
  const std::size_t host = hostLength(rest);
  if (host == 0) return std::nullopt;
  const std::string_view name = rest.substr(0, host);
  const bool www = asciiLowered(name.substr(0, 4)) == "www." && name.size() > 4;
  const auto lastDot = name.rfind('.');
  if (lastDot == std::string_view::npos) return std::nullopt;
  const std::string ending = asciiLowered(name.substr(lastDot + 1));
  const bool follows = host < rest.size() && (rest[host] == '/' || rest[host] == ':');
  const bool known = bareDomainEndings().contains(ending);
  if (!www && !(known && (follows || host == linkEnd(rest, 0)))) return std::nullopt;
  const std::size_t end = linkEnd(word, start);
  if (end <= start + lastDot + 1) return std::nullopt;
  // The offsets still cover the text as typed; the scheme is added to the address alone.
  return LinkMatch{start, end, "http://" + std::string(word.substr(start, end - start))};
}

std::size_t codePoints(std::string_view text) {
  // Counts the bytes that do not continue a UTF-8 character, so a two-byte letter counts once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::vector<LinkMatch> detectLinks(std::string_view text) {
  std::vector<LinkMatch> links;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isLinkSpace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !isLinkSpace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == begin) break;
    if (auto found = linkOfWord(text.substr(begin, i - begin))) {
      found->begin += begin;
      found->end += begin;
      links.push_back(std::move(*found));
    }
  }
  return links;
}

std::optional<std::string> linkHost(std::string_view url) {
  const auto slashes = url.find("://");
  if (slashes == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(slashes + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" gives "[::1]".
    const auto close = authority.find(']');
    authority = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  return std::string(authority);
}

std::string linkPath(std::string_view url) {
  const auto slashes = url.find("://");
  if (slashes == std::string_view::npos) return {};
  std::string_view rest = url.substr(slashes + 3);
  const auto slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return {};
  rest = rest.substr(slash);
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

std::vector<std::string> webLinks(std::string_view text) {
  std::vector<std::string> links;
  for (auto& match : detectLinks(text)) {
    if (!quenvale::isWebLink(match.url)) continue;
    // The first occurrence sets the order, and the comparison is done before the address is moved
    // out.
    if (std::find(links.begin(), links.end(), match.url) == links.end()) links.push_back(std::move(match.url));
  }
  return links;
}

const std::vector<std::string_view>& meetingHosts() {
  static const std::vector<std::string_view> hosts = {
      "teams.microsoft.com", "teams.live.com",  "zoom.us",       "zoom.com",    "meet.google.com",
      "webex.com",           "gotomeeting.com", "meet.goto.com", "whereby.com", "facetime.apple.com",
      "chime.aws",           "bluejeans.com",   "meet.jit.si"};
  return hosts;
}

std::optional<std::string> meetingLink(const quenvale::CalendarStore::Event& event) {
  // The order decides which link wins: the event's own address, then the location, then the notes.
  std::vector<std::string> candidates;
  if (const auto& url = event.url.get()) candidates.push_back(*url);
  for (auto& link : webLinks(event.location.get().value_or(""))) candidates.push_back(std::move(link));
  for (auto& link : webLinks(event.notes.get().value_or(""))) candidates.push_back(std::move(link));
  for (const auto& candidate : candidates) {
    // The event's own link may have any scheme: the Join button opens a web link only.
    if (!quenvale::isWebLink(candidate)) continue;
    const auto host = linkHost(candidate);
    if (!host) continue;
    const std::string lowered = asciiLowered(*host);
    for (const auto& meeting : meetingHosts()) {
      // A subdomain must be set off by a dot: "us02web.zoom.us" matches "zoom.us", "notzoom.us"
      // does not. The size test keeps the index of that dot in range.
      if (lowered == meeting || (lowered.size() > meeting.size() && lowered.ends_with(meeting) &&
                                 lowered[lowered.size() - meeting.size() - 1] == '.'))
        return candidate;
    }
  }
  return std::nullopt;
}

std::vector<LinkedSpan> linkedText(std::string_view text) {
  std::vector<LinkedSpan> spans;
  std::size_t at = 0;
  for (auto& match : detectLinks(text)) {
    // Text between links becomes a span without an address, so the spans joined together give the
    // input again.
    if (match.begin > at) spans.push_back({std::string(text.substr(at, match.begin - at)), std::nullopt});
    spans.push_back({std::string(text.substr(match.begin, match.end - match.begin)), std::move(match.url)});
    at = match.end;
  }
  if (at < text.size()) spans.push_back({std::string(text.substr(at)), std::nullopt});
  return spans;
}

std::vector<LinkedSpan> shortLinkedText(std::string_view text) {
  std::vector<LinkedSpan> spans;
  std::size_t at = 0;
  for (auto& match : detectLinks(text)) {
    if (match.begin > at) spans.push_back({std::string(text.substr(at, match.begin - at)), std::nullopt});
    std::string label = match.url;
    // A long address is shown as its host, with "/…" if its path is more than "/". An address
    // without "://", such as a long mailto one, has no host here and reads "link".
    if (codePoints(label) > 40) {
      label = linkHost(match.url).value_or("link");
      if (linkPath(match.url).size() >= 2) label += "/\u2026";
    }
    // The label is made before the address is moved into the span, since both come from match.url.
    spans.push_back({std::move(label), std::move(match.url)});
    at = match.end;
  }
  if (at < text.size()) spans.push_back({std::string(text.substr(at)), std::nullopt});
  return spans;
}

// Mail addresses count here too, not just web links.
bool locationHasLink(std::string_view location) { return !detectLinks(location).empty(); }

}  // namespace kestovar
