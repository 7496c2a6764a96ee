/*
 * Checks how links are found in the free text of an event, which of them counts as its meeting
 * link, and how the text is cut into plain and linked spans for display. The tests compare whole
 * results, so a missing, extra or reordered link fails. Expected addresses are the ones the
 * detector builds, which can differ from the typed words. The tables name or print the failing
 * case.
 */
#include "app/window/calendar/event_links.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

TEST(EventLinks, TheDetectorFindsLinksAsThePlatformBuildsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases = {
      {"Join at https://zoom.us/j/123.", {"https://zoom.us/j/123"}},
      {"(see https://example.com/a_(b)) and www.example.org", {"https://example.com/a_(b)", "http://www.example.org"}},
      {"Call: meet.google.com/abc-defg-hij", {"http://meet.google.com/abc-defg-hij"}},
      {"Write to ana@example.test, or mailto:bo@example.test", {"mailto:ana@example.test", "mailto:bo@example.test"}},
      {"Room 4, example.com", {"http://example.com"}},
      {"Mr.Smith, e.g. tomorrow, 3.5 hours", {}},
      // Only web links: any other scheme would start whatever the desktop has for it.
      {"ftp://files.example.com/x", {}},
      {"See file:///home/ana/.ssh/id_rsa, smb://files.example.com/share or steam://run/1", {}},
      {"ht+tp://example.com/x and javascript://example.com/%0Aalert(1)", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> urls;
    for (const auto& match : detectLinks(c.text)) urls.push_back(match.url);
    EXPECT_EQ(urls, c.urls) << c.text;
  }
  // Four links go in and two come out: the repeated address is listed once, the mail address is
  // left out, and the order of first appearance is kept.
  EXPECT_EQ(webLinks("https://a.test/x https://a.test/x http://b.test mailto:c@d.test"),
            (std::vector<std::string>{"https://a.test/x", "http://b.test"}));
}

TEST(EventLinks, TheMeetingLinkComesFromTheLinkTheLocationThenTheNotes) {
  auto event = eventAt("e", at(2025, 3, 10, 9), at(2025, 3, 10, 10));
  struct Case {
    const char* name;
    std::optional<std::string> url, location, notes;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"other sites only", "https://example.com", "https://example.org/room", "https://wiki.test/x", std::nullopt},
      {"a regional subdomain in the notes", std::nullopt, "Room 4", "Join https://eu01web.zoom.us/j/42",
       "https://eu01web.zoom.us/j/42"},
      {"a name that only ends the same", std::nullopt, std::nullopt, "https://notzoom.us/j/1", std::nullopt},
      {"capitals", std::nullopt, "https://MEET.GOOGLE.COM/abc", std::nullopt, "https://MEET.GOOGLE.COM/abc"},
      {"the event's link first", "https://teams.microsoft.com/l/1", "https://zoom.us/j/2", "https://zoom.us/j/3",
       "https://teams.microsoft.com/l/1"},
      {"the location before the notes", std::nullopt, "https://zoom.us/j/2", "https://meet.jit.si/x",
       "https://zoom.us/j/2"},
      {"an event's link of another scheme", "smb://zoom.us/share", std::nullopt, "https://zoom.us/j/3",
       "https://zoom.us/j/3"},
      {"a meeting host in a file address", "file://zoom.us/etc/passwd", "steam://meet.google.com/x", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // One event serves all cases, so the three fields are set each time, also to nullopt;
    // otherwise a link from the case before would remain.
    event.url = c.url;
    event.location = c.location;
    event.notes = c.notes;
    EXPECT_EQ(meetingLink(event), c.expected) << c.name;
  }
  // Pins the size of the host list, so adding or removing a host means changing this number too.
  EXPECT_EQ(meetingHosts().size(), 13u);
}

TEST(EventLinks, LiveTextKeepsTheLocationAndShortensLongLinksInTheNotes) {
  // The spans joined together give the text back, spaces included; nullopt marks a plain span.
  EXPECT_EQ(linkedText("Zoom: zoom.us/j/5 please"),
            (std::vector<LinkedSpan>{
                {"Zoom: ", std::nullopt}, {"zoom.us/j/5", "http://zoom.us/j/5"}, {" please", std::nullopt}}));
  // The limit is tested from both sides: 20 characters of prefix plus 20 letters make 40 and show
  // whole, while one more shortens the text to the host and an ellipsis. The link target stays
  // complete.
  const std::string forty = "https://example.com/" + std::string(20, 'a');  // 40 characters
  const std::string longer = forty + "b";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(shortLinkedText(forty), (std::vector<LinkedSpan>{{forty, forty}}));
  EXPECT_EQ(shortLinkedText("See " + longer),
            (std::vector<LinkedSpan>{{"See ", std::nullopt}, {"example.com/\u2026", longer}}));
  // This address has 57 characters, but its path is a lone slash, so the host stands without an
  // ellipsis.
  const std::string root = "https://www.a-very-long-host-name-for-a-test.example.com/";
  EXPECT_EQ(shortLinkedText(root)[0].text, "www.a-very-long-host-name-for-a-test.example.com");
  // The notes show the address the detector built, not the words typed.
  EXPECT_EQ(shortLinkedText("www.example.org")[0].text, "http://www.example.org");
  // A web link is enough here, even on a host that is no meeting service.
  EXPECT_TRUE(locationHasLink("https://example.org/room"));
  EXPECT_FALSE(locationHasLink("Room 4, second floor"));
}

}  // namespace
}  // namespace kestovar::testing
