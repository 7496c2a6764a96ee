/*
 * Feeds literal WebDAV XML to MultistatusParser::parse and checks what comes back: one DAVResponse
 * for each response element, with its properties keyed by local name. The tests go through the
 * parsed() helper and share no state, so they can run in any order. Sizes are asserted with
 * ASSERT_EQ before responses are indexed, because a short vector would otherwise be read past its
 * end. Input the parser must refuse has to surface as a CalDAVError of kind badResponse, not as an
 * empty list.
 */
#include "core/caldav_client/multistatus.hpp"

#include <gtest/gtest.h>

#include "core/caldav_client/caldav_error.hpp"

namespace quenvale {
namespace {

std::vector<DAVResponse> parsed(const std::string& body) { return MultistatusParser::parse(body); }

TEST(Multistatus, KeepsOnlyPropertiesOfSuccessfulPropstats) {
  const auto responses = parsed(R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:cs="http://calendarserver.org/ns/">
 <d:response>
  <d:href> /cal/work/ </d:href>
  <d:propstat><d:prop><d:displayname>Work</d:displayname></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
  <d:propstat><d:prop><cs:getctag/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>
  <d:propstat><d:prop><d:displayname>  Later  </d:displayname></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
 </d:response>
 <d:response><d:href>/second</d:href></d:response>
</d:multistatus>)");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].href, "/cal/work/");
  // Three propstat blocks leave one entry: getctag goes with its 404 block, and the two
  // displayname blocks share one key.
  ASSERT_EQ(responses[0].props.size(), 1u);
  EXPECT_EQ(responses[0].props.at("displayname").text, "  Later  ");  // later block wins, text untrimmed
  EXPECT_EQ(responses[1].href, "/second");
  // A response without any propstat still counts and has an empty property map.
  EXPECT_TRUE(responses[1].props.empty());
}

TEST(Multistatus, ReadsNestedHrefsCompNamesAndChildrenByLocalName) {
  // DAV: is the default namespace here and the propstat carries no status, yet its properties are
  // kept.
  const auto responses = parsed(R"(<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
 <response><href>/p/</href><propstat><prop>
  <current-user-principal>
    <href>
      /principals/alice/ </href>
  </current-user-principal>
  <C:supported-calendar-component-set><C:comp name="vevent"/><C:comp name="VTODO"/></C:supported-calendar-component-set>
  <X:getctag xmlns:X="urn:other"/>
  <resourcetype><collection/><C:calendar/></resourcetype>
 </prop></propstat></response>
</multistatus>)");
  ASSERT_EQ(responses.size(), 1u);
  const auto& props = responses[0].props;
  EXPECT_EQ(responses[0].href, "/p/");
  // Spaces and line breaks around a nested href are trimmed, unlike the text of a property.
  EXPECT_EQ(props.at("current-user-principal").hrefs, std::vector<std::string>{"/principals/alice/"});
  EXPECT_EQ(props.at("current-user-principal").children, std::set<std::string>{"href"});
  // The characters of the nested href must not leak into the outer property, whose own text is at
  // most the white space between tags.
  EXPECT_EQ(props.at("current-user-principal").text.find_first_not_of(" \n"), std::string::npos);
  // Component names are folded to upper case: "vevent" comes out as "VEVENT".
  EXPECT_EQ(props.at("supported-calendar-component-set").compNames, (std::set<std::string>{"VEVENT", "VTODO"}));
  EXPECT_EQ(props.at("supported-calendar-component-set").children, std::set<std::string>{"comp"});
  // Bound to urn:other, this element is still found under its local name, with empty text.
  EXPECT_EQ(props.at("getctag").text, "");
  EXPECT_EQ(props.at("resourcetype").children, (std::set<std::string>{"collection", "calendar"}));
}

TEST(Multistatus, CalendarDataInCDATAReadsLikeText) {
  // Ordinary literals are needed in this test: a raw string would keep \r\n and \xe9 as backslash
  // sequences instead of bytes.
  const auto responses = parsed(
      "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/e.ics</d:href>"
      "<d:propstat><d:prop><d:getetag>\"1\"</d:getetag><c:calendar-data><![CDATA[BEGIN:VCALENDAR\r\nX:<&>\r\n]]>"
      "</c:calendar-data></d:prop></d:propstat></d:response></d:multistatus>");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].props.at("calendar-data").text, "BEGIN:VCALENDAR\nX:<&>\n");  // XML normalises CR LF
  EXPECT_EQ(responses[0].props.at("getetag").text, "\"1\"");

  // Invalid UTF-8 inside CDATA stands as U+FFFD; the other responses are read as usual.
  const auto mixed = parsed(
      "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
      "<d:response><d:href>/a.ics</d:href><d:propstat><d:prop><c:calendar-data><![CDATA[SUMMARY:Caf\xe9 \xff]]>"
      "</c:calendar-data></d:prop></d:propstat></d:response>"
      "<d:response><d:href>/b.ics</d:href><d:propstat><d:prop><c:calendar-data><![CDATA[SUMMARY:Café]]>"
      "</c:calendar-data></d:prop></d:propstat></d:response></d:multistatus>");
  ASSERT_EQ(mixed.size(), 2u);
  // The space after \xe9 leaves that sequence incomplete, and \xff is never valid UTF-8. Each of
  // the two bytes becomes one U+FFFD and the space stays.
  EXPECT_EQ(mixed[0].props.at("calendar-data").text, "SUMMARY:Caf\uFFFD \uFFFD");
  EXPECT_EQ(mixed[1].props.at("calendar-data").text, "SUMMARY:Café");
}

TEST(Multistatus, RefusesMalformedDocumentsAndDocumentTypes) {
  // Adjacent literals join, so the entity case is one entry; its b would expand to only 40
  // characters. The last entry has invalid bytes outside CDATA, where they are refused and not
  // replaced.
  const std::string cases[] = {
      "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href>",  // cut off
      "not xml at all",
      "",
      "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<m xmlns=\"DAV:\"><response><href>&b;</href></response></m>",
      "<?xml version=\"1.0\"?><!DOCTYPE m SYSTEM \"file:///etc/passwd\"><m/>",
      "<a>\xff\xfe</a>",
  };
  for (const std::string& body : cases) {
    try {
      parsed(body);
      // Reached only if parse returned normally. ADD_FAILURE does not end the test, so the
      // remaining cases still run.
      ADD_FAILURE() << body;
    } catch (const CalDAVError& error) {
      EXPECT_EQ(error.kind(), CalDAVError::Kind::badResponse) << body;
    }
  }
  // A well-formed root without responses is a valid, empty result and must not throw.
  EXPECT_TRUE(parsed("<multistatus xmlns=\"DAV:\"/>").empty());
}

TEST(Multistatus, DeepNestingAndManyResponsesStayBounded) {
  // Deep nesting inside a property only counts depth; many responses are read in one pass.
  std::string deep = "<m xmlns=\"DAV:\"><response><propstat><prop><p>";
  // A parser that recursed once per level would need 20000 stack frames here.
  for (int i = 0; i < 20000; ++i) deep += "<x>";
  for (int i = 0; i < 20000; ++i) deep += "</x>";
  deep += "</p></prop></propstat></response></m>";
  const auto nested = parsed(deep);
  ASSERT_EQ(nested.size(), 1u);
  // Names are kept in a set of direct children, so the whole chain leaves the single entry "x".
  EXPECT_EQ(nested[0].props.at("p").children, std::set<std::string>{"x"});

  std::string many = "<m xmlns=\"DAV:\">";
  for (int i = 0; i < 5000; ++i) many += "<response><href>/" + std::to_string(i) + "</href></response>";
  many += "</m>";
  EXPECT_EQ(parsed(many).size(), 5000u);
}

}  // namespace
}  // namespace quenvale
