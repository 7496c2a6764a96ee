// What the guard and the "/v1" routes read from a request, without a server: bearer tokens,
// the fields passed on to the transport, client ids, pairing bodies, media types, download
// names and the message search's query string, with hostile sizes measured by counts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/server/request_checks.hpp"
#include "api/server/rest_query.hpp"

namespace mailapi::testing {
namespace {

// Only the header fields are filled in; the method, path and body keep their defaults.
HTTPRequest withFields(std::vector<std::pair<std::string, std::string>> fields) {
  HTTPRequest request;
  request.headers = std::move(fields);
  return request;
}

TEST(RequestChecks, BearerTokens) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> token;
  };
  // The scheme matches in any case but the "kv_" marker only in lower case, and a space, not a
  // tab, must part them. With several Authorization fields the last one decides alone: a good
  // earlier token does not stand in for a bad last one.
  const Case cases[] = {
      {"plain", {{"Authorization", "Bearer kv_abc"}}, "kv_abc"},
      {"scheme in capitals, spaces around", {{"authorization", "BEARER    kv_abc \t "}}, "kv_abc"},
      {"marker alone", {{"Authorization", "Bearer kv_"}}, "kv_"},
      {"the last field counts", {{"Authorization", "Bearer kv_first"}, {"AUTHORIZATION", "Bearer kv_last"}}, "kv_last"},
      {"a bad last field is not saved by a good one",
       {{"Authorization", "Bearer kv_a"}, {"Authorization", "Basic x"}},
       std::nullopt},
      {"none", {}, std::nullopt},
      {"scheme alone", {{"Authorization", "Bearer"}}, std::nullopt},
      {"tab after the scheme", {{"Authorization", "Bearer\tkv_abc"}}, std::nullopt},
      {"other scheme", {{"Authorization", "Basic dXNlcjpwYXNz"}}, std::nullopt},
      {"no marker", {{"Authorization", "Bearer abc"}}, std::nullopt},
      {"marker in capitals", {{"Authorization", "Bearer KV_abc"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The request is kept in a variable so that it outlives the token taken from it, and the token
    // is turned into a string of its own before the comparison.
    const auto request = withFields(c.fields);
    const auto token = guard::bearerToken(request);
    EXPECT_EQ(token ? std::optional<std::string>(*token) : std::nullopt, c.token) << c.name;
  }
}

TEST(RequestChecks, FieldsPassedToTheTransport) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Content-Type", "application/json"}, {"MCP-Session-Id", "first"},
      {"mcp-session-id", "second"},         {"X-Kestovar-Client-Id", "1"},  // a client may not say who it is
      {"X-Pelwyn-App", "Caf\xe9"},                                          // Latin-1, not UTF-8
  };
  // Names come out in lower case, so the two session fields fall on one key and the later value
  // stays. The lone byte E9 is not valid UTF-8 and becomes the replacement character U+FFFD.
  const std::map<std::string, std::string> anonymous = {
      {"content-type", "application/json"},
      {"mcp-session-id", "second"},
      {"x-pelwyn-app", "Caf\ufffd"},
  };
  EXPECT_EQ(guard::forwardedHeaders(fields, std::nullopt), anonymous);
  auto authenticated = anonymous;
  // The id comes from the authenticated client alone: the "1" sent in the fields is dropped in
  // both cases, and 42 is the only entry added.
  authenticated[clientIdHeader] = "42";
  EXPECT_EQ(guard::forwardedHeaders(fields, 42), authenticated);
}

TEST(RequestChecks, ClientIds) {
  struct Case {
    const char* header;
    std::optional<std::int64_t> id;
  };
  // The whole text has to be a number: a leading plus is accepted, but a space on either side or a
  // trailing letter is not. Twenty nines exceed the signed 64-bit range and give no id rather than
  // a clamped one.
  const Case cases[] = {
      {"1", 1},
      {"+12", 12},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(guard::clientIdOf(c.header), c.id) << c.header;
}

TEST(RequestChecks, PairingBodies) {
  // The brackets balance and the name is a good one, so the depth of 200 is the only reason for
  // refusing this body.
  const std::string deep = R"({"app":"Deep","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    std::string body;
    std::optional<std::string> name;
  };
  // The name goes through the same cleaning as elsewhere, so "  Claude\n" is trimmed and a name
  // with markup is refused. Other members such as "version" are ignored.
  const Case cases[] = {
      {R"({"app":"Desk Assistant"})", "Desk Assistant"},
      {R"( {"app":"  Claude\n", "version": 2} )", "Claude"},
      {R"({"app":"<b>Bank</b>"})", std::nullopt},
      {R"({"app":1})", std::nullopt},
      {R"({"app":null})", std::nullopt},
      {R"({"name":"Desk"})", std::nullopt},
      {R"(["app","Desk"])", std::nullopt},
      {R"("Desk")", std::nullopt},
      {R"({"app":"Desk")", std::nullopt},
      {"", std::nullopt},
      {deep, std::nullopt},  // refused before it is parsed
  };
  // The failure message is cut to 60 characters because the deep body is over 400 long.
  for (const auto& c : cases) EXPECT_EQ(guard::pairingAppName(c.body), c.name) << c.body.substr(0, 60);
}

TEST(RequestChecks, MediaTypes) {
  struct Case {
    const char* type;
    bool valid;
  };
  // A type passes only as two non-empty parts around a single slash, without parameters. The line
  // break case matters because such a value, written into a header, would start a field of its
  // own.
  const Case cases[] = {
      {"application/pdf", true},
      {"image/svg+xml", true},
      {"application/vnd.ms-excel", true},
      {"text/plain; charset=utf-8", false},
      {"text/html\r\nSet-Cookie: a=b", false},
      {"text", false},
      {"/plain", false},
      {"text/", false},
      {"text/plain/x", false},
      {"t\x7f/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(guard::isMediaType(c.type), c.valid) << c.type;
}

TEST(RequestChecks, DownloadNamesHoldOnlyVisibleASCII) {
  struct Case {
    const char* name;
    const char* ascii;
  };
  const Case cases[] = {
      {"Rechnung.pdf", "Rechnung.pdf"},
      {"a\r\nb\\c\"d", "a__b_c_d"},
      {"tab\there", "tab_here"},
      {"del\x7f.txt", "del_.txt"},  // DEL is no visible character of a field value either
      {"M\u00e4rz", "M_rz"},
      {"broken\xff", "broken_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard::asciiFilename(c.name), c.ascii) << c.name;
    // The range 32 to 126 is checked on the complete field value, so the percent-encoded form of
    // the name is covered along with the plain one.
    for (const unsigned char byte : guard::contentDisposition(c.name)) EXPECT_TRUE(byte >= 32 && byte < 127) << c.name;
  }
  // The name is sent twice: DEL is an underscore in the plain form and %7F in the encoded one, so
  // the original can still be recovered from the latter.
  EXPECT_EQ(guard::contentDisposition("del\x7f"), "attachment; filename=\"del_\"; filename*=UTF-8''del%7F");
}

TEST(RESTQuery, MessageSearches) {
  // For "text" and "mailbox", nullopt means the item was absent and "" that it was sent empty.
  // "detail" is the expected audit text.
  struct Case {
    const char* query;
    std::optional<std::string> text;
    std::optional<std::string> mailbox;
    std::optional<std::int64_t> accountId, mailboxId;
    std::int64_t limit;
    bool threaded;
    std::string detail;
  };
  // Of repeated items the first counts, unlike the header fields above. A limit that is a number
  // is clamped to 1 to 200, so 999 gives 200 and -5 gives 1; one that cannot be read, such as
  // "ten" or twenty nines, falls back to 25. The detail holds the decoded values as sent, not as
  // applied, sorted by name with repeated names in their sent order: "q=&mailbox=INBOX" becomes
  // "mailbox=INBOX q=".
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 25, false, ""},
      {"q=caf%C3%A9+bar&limit=50", "caf\u00e9 bar", std::nullopt, std::nullopt, std::nullopt, 50, false,
       "limit=50 q=caf\u00e9 bar"},
      {"q=&mailbox=INBOX", "", "INBOX", std::nullopt, std::nullopt, 25, false, "mailbox=INBOX q="},
      {"q=first&q=second", "first", std::nullopt, std::nullopt, std::nullopt, 25, false, "q=first q=second"},
      {"account=%2B7&mailbox_id=x", std::nullopt, std::nullopt, 7, std::nullopt, 25, false, "account=+7 mailbox_id=x"},
      // "+" is a space in a query.
      {"account=+7", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 25, false, "account= 7"},
      {"mailbox_id=-3&account=1x", std::nullopt, std::nullopt, std::nullopt, -3, 25, false, "account=1x mailbox_id=-3"},
      {"limit=0", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, false, "limit=0"},
      {"limit=-5", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, false, "limit=-5"},
      {"limit=999", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200, false, "limit=999"},
      {"limit=ten", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 25, false, "limit=ten"},
      {"limit=99999999999999999999", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 25, false,
       "limit=99999999999999999999"},
      {"limit=3&limit=300", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3, false, "limit=3 limit=300"},
      {"conversations=true", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 25, true, "conversations=true"},
      {"conversations=TRUE&conversations=true", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 25, false,
       "conversations=TRUE conversations=true"},
      {"z&a=%41%zz&&", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 25, false, "a=A%zz z="},
  };
  for (const auto& c : cases) {
    // Every field is checked for every query, so a case also shows that an item leaves the others
    // at their defaults.
    const auto read = readMessageQuery(c.query);
    EXPECT_EQ(read.text, c.text) << c.query;
    EXPECT_EQ(read.mailbox, c.mailbox) << c.query;
    EXPECT_EQ(read.accountId, c.accountId) << c.query;
    EXPECT_EQ(read.mailboxId, c.mailboxId) << c.query;
    EXPECT_EQ(read.limit, c.limit) << c.query;
    EXPECT_EQ(read.threaded, c.threaded) << c.query;
    EXPECT_EQ(read.auditDetail, c.detail) << c.query;
  }
}

TEST(RESTQuery, HostileQueriesCostTheirLength) {
  // Separators alone make no item.
  EXPECT_TRUE(queryItems(std::string(60'000, '&')).empty());
  // Many small items: one each, and the audit detail grows with them, not faster.
  std::string many;
  // Each "q&" is an item without an equals sign, which is read as "q" with an empty value.
  for (int i = 0; i < 20'000; ++i) many += "q&";
  const auto read = readMessageQuery(many);
  EXPECT_EQ(queryItems(many).size(), 20'000u);
  EXPECT_EQ(read.text, "");
  // Each item is written as "q=" plus a space between neighbours: 20,000 times 3, less the one
  // space not needed at the end, is 59,999.
  EXPECT_EQ(read.auditDetail.size(), 20'000u * 3 - 1);
  // Escapes shrink: three bytes become one.
  std::string escaped = "q=";
  // The 60,000 bytes of escapes must decode to 20,000 letters, which also shows that a long search
  // text is not cut.
  for (int i = 0; i < 20'000; ++i) escaped += "%41";
  EXPECT_EQ(readMessageQuery(escaped).text, std::string(20'000, 'A'));
  // A broken escape at the very end is kept as it is, never read past.
  EXPECT_EQ(queryItems("q=%4"), (std::vector<std::pair<std::string, std::string>>{{"q", "%4"}}));
  // The shortest broken escape: nothing follows the percent sign, so a decoder that looked two
  // bytes ahead unchecked would leave the text.
  EXPECT_EQ(queryItems("q=%"), (std::vector<std::pair<std::string, std::string>>{{"q", "%"}}));
}

}  // namespace
}  // namespace mailapi::testing
