#pragma once
// The links of an event's texts: the web links of its notes, the video-meeting link that gets a
// Join button, and the location and notes with their links made live (long links in the notes
// shortened to their host).
//
// The link detector stands in for the platform's data detector: it finds addresses with a
// scheme ("https://…", "mailto:…"), host names starting with "www.", host names of common
// top-level domains followed by a path, and e-mail addresses, and gives each the address the
// platform would build ("www.example.com" is "http://www.example.com", an e-mail address a
// "mailto:" link). Trailing punctuation and an unbalanced closing bracket stay outside a link.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

struct LinkMatch {
  std::size_t begin = 0;  ///< byte offsets of the matched text
  std::size_t end = 0;
  std::string url;  ///< the link's address as the detector built it
  bool operator==(const LinkMatch&) const = default;
};
/// The links of a text, in text order.
std::vector<LinkMatch> detectLinks(std::string_view text);

/// The host of a link as written (percent escapes kept), or none; the path (empty without one).
std::optional<std::string> linkHost(std::string_view url);
std::string linkPath(std::string_view url);

/// The web links (http and https) of a text in order of first appearance, each once.
std::vector<std::string> webLinks(std::string_view text);

/// The link of a video meeting: the event's own link, else the first meeting link of its location,
/// else of its notes; a link counts when its host is one of the meeting services' hosts or lies
/// under one.
std::optional<std::string> meetingLink(const quenvale::CalendarStore::Event& event);
/// The meeting services' hosts, lower case.
const std::vector<std::string_view>& meetingHosts();

/// A stretch of shown text, live when it has a link.
struct LinkedSpan {
  std::string text;
  std::optional<std::string> url;
  bool operator==(const LinkedSpan&) const = default;
};
/// The location with every detected link live, its words unchanged.
std::vector<LinkedSpan> linkedText(std::string_view text);
/// The notes with their links live, each shown as its address; an address of more than 40
/// characters is shown as its host ("link" without one), with "/…" when it has a path.
std::vector<LinkedSpan> shortLinkedText(std::string_view text);

/// The icon of the location row: a camera when the location holds a link, else a map pin.
bool locationHasLink(std::string_view location);

}  // namespace kestovar
