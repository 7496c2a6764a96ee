/*
 * Runs small XML documents through XMLToJSONParser and ClientConfig::decodeContainer, the two
 * stages that turn a provider's document into a configuration. The helpers build a document around
 * a provider body, so a test spells out just the part it is about. Besides typical input, the
 * tests fix which irregular documents still decode, how placeholders are filled and what equality
 * takes into account.
 */
#include "autoconfig/client_config.hpp"

#include <gtest/gtest.h>

#include "autoconfig/url_error.hpp"
#include "autoconfig/xml_to_json.hpp"

namespace autoconfig {
namespace {

using Server = EmailProvider::Server;

// The address is what the parser puts in place of the placeholders, so expected values containing
// "me" or "example.test" come from this default.
ClientConfig decode(std::string_view xml, std::string address = "me@example.test") {
  XMLToJSONParser parser(std::move(address), xml);
  return ClientConfig::decodeContainer(parser.dictionary());
}

// providerBody lands inside emailProvider and after lands behind its end tag, still within
// clientConfig, which is where oAuth2 and webMail belong.
std::string document(std::string_view providerBody, std::string_view after = "") {
  return std::string(R"(<?xml version="1.0"?><clientConfig version="1.1"><emailProvider id="example.test">)") +
         std::string(providerBody) + "</emailProvider>" + std::string(after) + "</clientConfig>";
}

// The domain and display names that let a provider decode. Cases start from these so that a
// failure comes from what they add.
constexpr const char* names =
    "<domain>example.test</domain><displayName>Example Mail</displayName><displayShortName>Example</displayShortName>";

TEST(AutoconfigDocument, ATypicalDocument) {
  auto config = decode(document(std::string(names) + R"(
      <incomingServer type="imap">
        <hostname>imap.example.test</hostname><port>993</port><socketType>SSL</socketType>
        <username>%EMAILADDRESS%</username><authentication>password-cleartext</authentication>
      </incomingServer>
      <outgoingServer type="smtp">
        <hostname> smtp.%EMAILDOMAIN% </hostname><port>+465</port><socketType>STARTTLS</socketType>
        <username>%EMAILLOCALPART%</username>
        <authentication>OAuth2</authentication><authentication>password-encrypted</authentication>
      </outgoingServer>
      <documentation url="https://example.test/help?u=%EMAILADDRESS%"><descr>Help</descr></documentation>
      <documentation><descr>no link</descr></documentation>)"));
  // Stops the test here when there is no provider, since the next line dereferences it.
  ASSERT_TRUE(config.emailProvider);
  const auto& provider = *config.emailProvider;
  EXPECT_EQ(provider.displayShortName, "Example");
  ASSERT_EQ(provider.servers.size(), 2u);
  EXPECT_EQ(provider.servers[0], (Server{"imap.example.test",
                                         993,
                                         Server::ServerType::imap,
                                         Server::SocketType::ssl,
                                         "me@example.test",
                                         {Server::Authentication::passwordCleartext}}));
  // The host name has its outer spaces trimmed and its placeholder filled, "+465" is read as 465,
  // and the two authentication methods keep their document order.
  EXPECT_EQ(provider.servers[1], (Server{"smtp.example.test",
                                         465,
                                         Server::ServerType::smtp,
                                         Server::SocketType::startTLS,
                                         "me",
                                         {Server::Authentication::oAuth2, Server::Authentication::passwordEncrypted}}));
  // The placeholder in a documentation link stays as written, unlike those in the server fields,
  // and the entry without a link is left out.
  EXPECT_EQ(provider.documentation, std::vector<std::string>{"https://example.test/help?u=%EMAILADDRESS%"});
  EXPECT_FALSE(config.oAuth2);
  EXPECT_FALSE(config.webMail);
}

// The local part is all that precedes the last "@". A bare domain has an empty local part, which
// leaves nothing before the "|". Placeholder names are matched by exact case.
TEST(AutoconfigDocument, Placeholders) {
  EXPECT_EQ(XMLToJSONParser::filled("%EMAILLOCALPART%|%EMAILDOMAIN%|%EMAILADDRESS%", "a@b@example.test"),
            "a@b|example.test|a@b@example.test");
  EXPECT_EQ(XMLToJSONParser::filled("%EMAILLOCALPART%|%EMAILDOMAIN%", "example.test"), "|example.test");
  EXPECT_EQ(XMLToJSONParser::filled("%emailaddress%", "a@b"), "%emailaddress%");
}

// A document of nothing but placeholders, as large as a document may be, is filled in one pass:
// every placeholder becomes its value, shorter or longer than the placeholder itself.
TEST(AutoconfigDocument, PlaceholdersFillingADocumentOfThemAll) {
  const std::string placeholder = "%EMAILDOMAIN%";
  // Integer division rounds down, so the text never exceeds the permitted document size.
  const std::size_t copies = XMLToJSONParser::maximumDocumentBytes / placeholder.size();
  std::string text;
  for (std::size_t i = 0; i < copies; ++i) text += placeholder;
  // The placeholder has 13 characters. The first domain has 6, so the text shrinks, and the second
  // has 38, so it grows to almost three times its size.
  for (const std::string domain : {"d.test", "a-much-longer-domain-name.example.test"}) {
    const std::string out = XMLToJSONParser::filled(text, "me@" + domain);
    ASSERT_EQ(out.size(), copies * domain.size()) << domain;
    std::size_t matching = 0;
    // The right total size could still hide wrong contents, so each slot of domain.size()
    // characters is compared with the domain.
    for (std::size_t at = 0; at < out.size(); at += domain.size())
      matching += out.compare(at, domain.size(), domain) == 0;
    EXPECT_EQ(matching, copies) << domain;
  }
}

// Separates irregularities that are tolerated from those that fail the whole document. Port,
// socket type, server type and authentication are strict: one bad value in one server makes the
// decoding throw, instead of that server being skipped.
TEST(AutoconfigDocument, DocumentsThatDecodeAndDocumentsThatFail) {
  const std::string imap = R"(<incomingServer type="imap"><hostname>h</hostname><port>993</port>)"
                           R"(<socketType>SSL</socketType><username>u</username></incomingServer>)";
  struct Case {
    // Printed with a failed expectation, as the XML alone would be hard to tell apart.
    const char* name;
    std::string xml;
    bool decodes;
  };
  // The checks after the loop pick rows 0, 9 and 12 by index, so a row inserted before them shifts
  // what they look at.
  const Case cases[] = {
      {"two domains, the first counts", document(std::string(names) + "<domain>other.test</domain>" + imap), true},
      {"port with a letter",
       document(std::string(names) + R"(<incomingServer type="imap"><hostname>h</hostname>)"
                                     R"(<port>99a</port><socketType>SSL</socketType><username>u</username>)"
                                     "</incomingServer>"),
       false},
      {"port with an inner space",
       document(std::string(names) + R"(<incomingServer type="imap"><hostname>h)"
                                     R"(</hostname><port>9 9</port><socketType>SSL</socketType>)"
                                     "<username>u</username></incomingServer>"),
       false},
      {"socket type in other case",
       document(std::string(names) + R"(<incomingServer type="imap"><hostname>h)"
                                     R"(</hostname><port>1</port><socketType>ssl</socketType>)"
                                     "<username>u</username></incomingServer>"),
       false},
      {"plain socket type",
       document(std::string(names) + R"(<incomingServer type="imap"><hostname>h)"
                                     R"(</hostname><port>1</port><socketType>plain</socketType>)"
                                     "<username>u</username></incomingServer>"),
       false},
      {"server without type",
       document(std::string(names) + R"(<incomingServer><hostname>h</hostname>)"
                                     R"(<port>1</port><socketType>SSL</socketType><username>u</username>)"
                                     "</incomingServer>"),
       false},
      {"unknown authentication",
       document(std::string(names) + R"(<incomingServer type="imap"><hostname>h)"
                                     R"(</hostname><port>1</port><socketType>SSL</socketType><username>u)"
                                     "</username><authentication>GSSAPI</authentication></incomingServer>"),
       false},
      {"provider without display name", document("<domain>d</domain><displayShortName>s</displayShortName>"), false},
      {"no clientConfig", "<emailProvider/>", false},
      {"cut off inside the provider", std::string(R"(<clientConfig><emailProvider><domain>d</domain>)"), true},
      {"document type declaration",
       "<!DOCTYPE x [<!ENTITY e \"boom\">]><clientConfig><emailProvider>"
       "<domain>&e;</domain></emailProvider></clientConfig>",
       false},
      {"external entity", "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><clientConfig/>", false},
      {"web mail without login page", document(std::string(names), "<webMail><other/></webMail>"), true},
      {"oauth2 without issuer",
       document(std::string(names),
                "<oAuth2><scope>a</scope><authURL>https://a/"
                "</authURL><tokenURL>https://t/</tokenURL></oAuth2>"),
       false},
      {"login page that is no URL", document(std::string(names), R"(<webMail><loginPage url="a b"/></webMail>)"),
       false},
  };
  for (const auto& c : cases) {
    if (c.decodes)
      EXPECT_NO_THROW(decode(c.xml)) << c.name;
    else
      EXPECT_ANY_THROW(decode(c.xml)) << c.name;
  }
  EXPECT_EQ(decode(cases[0].xml).emailProvider->domain, "example.test");
  EXPECT_FALSE(decode(cases[9].xml).emailProvider);  // lost: attached only at its end tag
  // A webMail block without a login page is dropped and the rest decodes, whereas an oAuth2 block
  // without an issuer fails the document.
  EXPECT_FALSE(decode(cases[12].xml).webMail);
}

// oAuth2 and webMail are siblings of the provider, so they are passed as the text after it.
TEST(AutoconfigDocument, BlocksOutsideTheProvider) {
  auto config = decode(document(
      std::string(names),
      R"(<oAuth2><issuer>i</issuer><scope>a  b</scope><authURL>https://a.test/auth</authURL>)"
      R"(<tokenURL>https://a.test/token</tokenURL></oAuth2>)"
      R"(<webMail><loginPage url="https://w.test/1"/><loginPage url="https://w.test/?u=%EMAILADDRESS%"/></webMail>)"));
  ASSERT_TRUE(config.oAuth2);
  // The scope is split at every single space, so the two spaces in "a  b" leave an empty string
  // between "a" and "b".
  EXPECT_EQ(config.oAuth2->scope, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_TRUE(config.webMail);
  // Of several login pages the last one counts, the reverse of the rule for domains, and its
  // placeholder is filled in, unlike the one in a documentation link.
  EXPECT_EQ(config.webMail->loginPage, "https://w.test/?u=me@example.test");
  // Text split by an entity is one value, and white space around it goes.
  auto entity =
      decode(document("<domain> a&amp;b </domain><displayName>n</displayName>"
                      "<displayShortName>   </displayShortName><displayShortName>s</displayShortName>"));
  EXPECT_EQ(entity.emailProvider->domain, "a&b");
}

// Equality looks at the providers and ignores webMail: two configurations without a provider are
// equal even though their login pages differ. A provider on one side alone makes them unequal. Two
// providers with the same domain are equal although their display names differ, so equality does
// not mean that the contents are identical.
TEST(AutoconfigDocument, Equality) {
  ClientConfig a, b;
  a.webMail = WebMail{"https://one"};
  b.webMail = WebMail{"https://two"};
  EXPECT_EQ(a, b);  // no providers on either side
  a.emailProvider = EmailProvider{"d", "", "", {}, {}};
  EXPECT_NE(a, b);
  b.emailProvider = EmailProvider{"d", "x", "y", {}, {}};
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace autoconfig
