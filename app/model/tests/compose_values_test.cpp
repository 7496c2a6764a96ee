// The draft value's JSON form, replies and forwards built from stored messages, and the address
// suggestions of the recipient fields: tables of cases over pure functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/app_model.hpp"
#include "app/model/compose/address_suggestions.hpp"
#include "app/model/compose/compose_draft.hpp"
#include "app/model/compose/compose_replies.hpp"
#include "app/model/compose/composing_settings.hpp"
#include "core/model/date.hpp"
#include "core/support/crypto.hpp"

namespace kestovar::testing {
namespace {

using quenvale::EmailAddress;
using quenvale::Message;
using Kind = ComposeDraft::Kind;

// A fixed, well-formed identifier. The decoder refuses an id that is not a UUID, so the
// hand-written JSON below needs a real one to get as far as the field under test.
const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Parses with ordered_json because it keeps keys in the order they stand in the text. The plain
// nlohmann::json sorts them by name and would hide a change in the written order.
std::vector<std::string> keys(const std::string& json) {
  std::vector<std::string> out;
  const auto parsed = nlohmann::ordered_json::parse(json);
  for (const auto& item : parsed.items()) out.push_back(item.key());
  return out;
}

// Optional fields that hold nothing are left out of the text, not written as null, so a fresh
// draft has just these nine keys.
TEST(ComposeDraftJSON, DefaultsWriteTheRequiredKeysAndAnEmptyInlineList) {
  ComposeDraft draft;
  draft.id = uuid;
  const std::string json = composeDraftJSON(draft);
  EXPECT_EQ(keys(json), (std::vector<std::string>{"id", "to", "cc", "bcc", "subject", "body", "attachments",
                                                  "references", "inlineFiles"}));
  EXPECT_EQ(composeDraftFromJSON(json), draft);
  // Read back without "inlineFiles": absent, and written again without it.
  const auto bare = composeDraftFromJSON(
      R"({"id":")" + uuid + R"(","to":"","cc":"","bcc":"","subject":"","body":"","attachments":[],"references":[]})");
  // The absence of the key is remembered in a flag that takes part in equality. This draft
  // therefore differs from the default one, although both have no inline files and the same id.
  EXPECT_TRUE(bare.inlineFilesAbsent);
  EXPECT_NE(bare, draft);
  EXPECT_EQ(keys(composeDraftJSON(bare)).back(), "references");
}

// Fills the fields with values unlike the defaults, so that one forgotten by the writer or the
// reader makes the comparison after the round trip fail.
TEST(ComposeDraftJSON, EveryFieldRoundTripsInDeclarationOrder) {
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  draft.accountId = 3;
  draft.to = "Ann <ann@example.com>";
  draft.cc = "\"Lee, Bo\" <bo@example.com>";
  draft.bcc = "c@example.com";
  draft.subject = "Re: Lunch ✓";
  draft.body = "line\r\nline";
  // The nullopt is the quote's messageId, which is why that key is missing from the quote's object
  // further down.
  draft.quote = ComposeDraft::Quote{"On Monday, Ann wrote:", "> hi", std::nullopt, false, true};
  draft.attachments = {"/home/u/.cache/Compose Attachments/A/report final%.pdf"};
  draft.inReplyTo = "<a@b>";
  draft.references = {"<r1@b>", "<r2@b>"};
  draft.replyToMessageId = 9;
  draft.kind = Kind::replyAll;
  draft.restoredHTML = "<div>x</div>";
  draft.draftUID = 12;
  draft.draftAccountId = 4;
  draft.draftMessageId = "<9B2E@example.com>";
  draft.attachesOriginals = false;
  draft.startsUnsaved = true;
  draft.sendsOnOpen = false;
  draft.inlineSourceId = 77;
  draft.inlineFiles = {{"logo@x", "image/png", "/tmp/c/ü.png"}};
  draft.missingImages = {"gone@x"};
  const std::string json = composeDraftJSON(draft);
  // Optional keys take their place among the required ones instead of being appended: accountId
  // stands between id and to. A new field has to be added here at the position where it is
  // written.
  EXPECT_EQ(keys(json), (std::vector<std::string>{"id",
                                                  "accountId",
                                                  "to",
                                                  "cc",
                                                  "bcc",
                                                  "subject",
                                                  "body",
                                                  "quote",
                                                  "attachments",
                                                  "inReplyTo",
                                                  "references",
                                                  "replyToMessageId",
                                                  "kind",
                                                  "restoredHTML",
                                                  "draftUID",
                                                  "draftAccountId",
                                                  "draftMessageId",
                                                  "attachesOriginals",
                                                  "startsUnsaved",
                                                  "sendsOnOpen",
                                                  "inlineSourceId",
                                                  "inlineFiles",
                                                  "missingImages"}));
  // Parsing into the plain json type sorts the keys, so this list proves which keys the quote has
  // but not their written order.
  EXPECT_EQ(keys(nlohmann::json::parse(json)["quote"].dump()),
            (std::vector<std::string>{"attribution", "hasHTML", "isForward", "plainText"}));  // no messageId
  const auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["kind"], "replyAll");
  // A draft holds attachments as plain paths and the JSON holds them as file URLs. The space
  // becomes %20 and the percent sign itself %25; left bare, the percent in "final%.pdf" would be a
  // broken escape when the URL is read back.
  EXPECT_EQ(parsed["attachments"][0], "file:///home/u/.cache/Compose%20Attachments/A/report%20final%25.pdf");
  const ComposeDraft back = composeDraftFromJSON(json);
  EXPECT_EQ(back, draft);
  // Equal values must hash alike, also when one of them has been through JSON.
  EXPECT_EQ(hashValue(back), hashValue(draft));
  // An empty list of missing images is kept apart from none.
  ComposeDraft none = draft;
  // The flag set below matters once the list is empty. The draft above filled its list without
  // touching the flag and still compared equal after its round trip.
  none.missingImages.clear();
  ComposeDraft empty = none;
  empty.missingImagesPresent = true;
  EXPECT_NE(none, empty);
  EXPECT_EQ(composeDraftFromJSON(composeDraftJSON(empty)), empty);
  EXPECT_EQ(composeDraftFromJSON(composeDraftJSON(none)), none);
}

// Faults in the syntax, in the set of keys and in single values must all surface as
// ComposeDraftDecodingError, so a caller needs to catch only that one type. An exception of the
// JSON library that got through would fail the first row.
TEST(ComposeDraftJSON, WhatFailsToDecode) {
  // The required keys except id, without braces. "{" + id + base + "}" is a complete draft, so a
  // row that appends one more key to it can fail only because of that key.
  const std::string base = R"("to":"","cc":"","bcc":"","subject":"","body":"","attachments":[],"references":[])";
  // Ends in a comma, so it must be followed by at least one more key.
  const std::string id = R"("id":")" + uuid + R"(",)";
  struct Case {
    const char* name;
    std::string json;
  };
  const Case cases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"no references", "{" + id + R"("to":"","cc":"","bcc":"","subject":"","body":"","attachments":[]})"},
      {"no body", "{" + id + R"("to":"","cc":"","bcc":"","subject":"","attachments":[],"references":[]})"},
      {"kind with a capital", "{" + id + base + R"(,"kind":"Reply"})"},
      {"kind unknown", "{" + id + base + R"(,"kind":"draft"})"},
      {"subject a number",
       "{" + id + R"("to":"","cc":"","bcc":"","subject":1,"body":"","attachments":[],"references":[]})"},
      {"account a string", "{" + id + base + R"(,"accountId":"3"})"},
      {"id not a UUID", R"({"id":"../../etc/passwd",)" + base + "}"},
      {"attachment on the web",
       "{" + id +
           R"("to":"","cc":"","bcc":"","subject":"","body":"","attachments":["https://x.example/a.pdf"],"references":[]})"},
      {"attachment relative",
       "{" + id + R"("to":"","cc":"","bcc":"","subject":"","body":"","attachments":["file://a.pdf"],"references":[]})"},
      {"quote without hasHTML", "{" + id + base + R"(,"quote":{"attribution":"","isForward":false,"plainText":""}})"},
      {"inline file without url", "{" + id + base + R"(,"inlineFiles":[{"contentId":"a","mimeType":"image/png"}]})"},
      {"flag not a Boolean", "{" + id + base + R"(,"sendsOnOpen":"yes"})"},
  };
  for (const auto& c : cases) EXPECT_THROW(composeDraftFromJSON(c.json), ComposeDraftDecodingError) << c.name;
  // Nulls read as absent; unknown keys are ignored.
  const auto lenient = composeDraftFromJSON("{" + id + base + R"(,"kind":null,"draftUID":null,"later":{"x":1}})");
  // The null for kind gives an empty optional, whereas an unknown word such as "draft" in the
  // table above is an error.
  EXPECT_FALSE(lenient.kind);
  EXPECT_FALSE(lenient.draftUID);
}

// Equality compares the contents and not just the id, so two states of one draft can be told
// apart.
TEST(ComposeDraftValue, EqualityAndKindTexts) {
  ComposeDraft a;
  a.id = uuid;
  ComposeDraft b = a;
  b.sendsOnOpen = false;
  EXPECT_NE(a, b);  // absent against false
  ComposeDraft c = a;
  c.subject = "x";
  EXPECT_NE(a, c);  // same id, other subject
  // Only the first two members are given. The others keep their defaults, and those must survive
  // the round trip too.
  ComposeDraft::Quote quote{"On, x wrote:", "> y"};
  ComposeDraft withQuote = a;
  withQuote.quote = quote;
  EXPECT_EQ(composeDraftFromJSON(composeDraftJSON(withQuote)), withQuote);
  // Text and kind must map back to each other for the four kinds. Reading is exact about case, and
  // an unknown or empty text gives no value instead of a default.
  for (auto kind : {Kind::newMessage, Kind::reply, Kind::replyAll, Kind::forward})
    EXPECT_EQ(kindFromText(kindText(kind)), kind);
  EXPECT_FALSE(kindFromText("Forward"));
  EXPECT_FALSE(kindFromText(""));
}

// MARK: Replies and forwards

Message stored(std::string subject, std::optional<std::string> body = "Hello") {
  Message m = Message::make(40, 1, "<m1@example.com>", std::move(subject), EmailAddress("Ann Lee", "ann@example.com"),
                            {EmailAddress("me@a.example")}, {EmailAddress("Bo", "bo@example.com")},
                            quenvale::Date(std::chrono::seconds(1700000000)), std::move(body), 100, false, false,
                            "<parent@example.com>", {"<root@example.com>", "<parent@example.com>"});
  return m;
}

const std::set<std::string> own = {"me@a.example", "me@b.example"};
const std::map<std::string, std::int64_t> accounts = {{"me@a.example", 1}, {"me@b.example", 2}};
// Stands in for the real date formatting, so that the expected attributions do not depend on the
// time zone or locale of the machine.
const DateText fixedDate = [](quenvale::Date) { return std::string("2 June 2025 at 10:00"); };

// Prefixes are taken off one after another until none is left, whatever their case: "RE[2]: AW:
// Lunch" loses the counted RE[2]: and then AW:, and gets a single new prefix. "Lunch:" is not a
// reply word and stays. A bare "Re:" leaves an empty subject, hence the result with a trailing
// space.
TEST(ComposeReplies, SubjectsLoseTheirPrefixes) {
  struct Case {
    Kind kind;
    const char* subject;
    const char* expected;
  };
  const Case cases[] = {
      {Kind::reply, "Re: Re: Lunch", "Re: Lunch"},       {Kind::reply, "RE[2]: AW: Lunch", "Re: Lunch"},
      {Kind::replyAll, "SV: VS: Lunch", "Re: Lunch"},    {Kind::reply, "YNT: İLT: Lunch", "Re: Lunch"},
      {Kind::reply, "Lunch: today", "Re: Lunch: today"}, {Kind::reply, "Re:", "Re: "},
      {Kind::forward, "Re: Lunch", "Fwd: Lunch"},        {Kind::forward, "TR: WG: RV: Lunch", "Fwd: Lunch"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(makeResponse(c.kind, stored(c.subject), own, accounts, fixedDate).subject, c.expected) << c.subject;
  // A new message made from a stored one does not take over its subject, so there is nothing to
  // strip either.
  EXPECT_EQ(makeResponse(Kind::newMessage, stored("Re: x"), own, accounts).subject, "");
}

// A reply puts "> " before each line of the body. A CRLF pair is one break, not two, and a break
// at the very end opens one more empty line, so "a\nb\n" gives three quoted lines.
TEST(ComposeReplies, QuotingCutsEveryKindOfLineBreak) {
  struct Case {
    std::optional<std::string> body;
    const char* quoted;
  };
  // The literal with the byte escapes is cut into pieces on purpose. A hex escape in C++ takes in
  // as many hex digits as follow it, and the letters d, e and f are such digits, so joined up they
  // would become part of the escape.
  const Case cases[] = {
      {"a\r\nb\rc", "> a\n> b\n> c"},
      {"a\nb\n", "> a\n> b\n> "},
      {"a\n\nb", "> a\n> \n> b"},
      {"a\fb\vc\xC2\x85"
       "d\xE2\x80\xA8"
       "e\xE2\x80\xA9"
       "f",
       "> a\n> b\n> c\n> d\n> e\n> f"},
      {std::nullopt, "> "},
      {"", "> "},
  };
  for (const auto& c : cases) {
    const auto draft = makeResponse(Kind::reply, stored("x", c.body), own, accounts, fixedDate);
    ASSERT_TRUE(draft.quote);
    EXPECT_EQ(draft.quote->plainText, c.quoted) << c.body.value_or("(none)");
  }
  // A forward carries the text over unchanged: no "> ", the CRLF kept, and a missing body as empty
  // text instead of one quoted empty line.
  EXPECT_EQ(makeResponse(Kind::forward, stored("x", std::nullopt), own, accounts).quote->plainText, "");
  EXPECT_EQ(makeResponse(Kind::forward, stored("x", "a\r\nb"), own, accounts).quote->plainText, "a\r\nb");
  // Cutting an empty text gives one empty line, not an empty list. That is why a reply to an empty
  // body quotes as "> ".
  EXPECT_EQ(textLines(""), std::vector<std::string>{""});
}

TEST(ComposeReplies, ReplyFieldsThreadingAndAttribution) {
  Message m = stored("Lunch");
  // The stored message has only plain text, so the HTML is added here to make the quote report
  // hasHTML.
  m.bodyHTML = "<p>Hello</p>";
  const auto reply = makeResponse(Kind::reply, m, own, accounts, fixedDate);
  EXPECT_EQ(reply.to, "Ann Lee <ann@example.com>");
  EXPECT_EQ(reply.cc, "");
  EXPECT_EQ(reply.bcc, "");
  EXPECT_EQ(reply.kind, Kind::reply);
  EXPECT_EQ(reply.inReplyTo, "<m1@example.com>");
  // These are the references the original itself carried. Its own id is not among them and is
  // found in inReplyTo.
  EXPECT_EQ(reply.references, (std::vector<std::string>{"<root@example.com>", "<parent@example.com>"}));
  EXPECT_EQ(reply.replyToMessageId, 40);
  // The quote names the message it came from, in addition to the reply's own link to it.
  EXPECT_EQ(reply.quote->messageId, 40);
  EXPECT_EQ(reply.quote->attribution, "On 2 June 2025 at 10:00, Ann Lee wrote:");
  EXPECT_FALSE(reply.quote->isForward);
  EXPECT_TRUE(reply.quote->hasHTML);
  EXPECT_FALSE(reply.attachesOriginals);
  const auto all = makeResponse(Kind::replyAll, m, own, accounts, fixedDate);
  EXPECT_EQ(all.cc, "Bo <bo@example.com>");  // the own address left out

  // Sent only to the user's own addresses, with Cc: the Cc recipients become the To list.
  Message mine =
      Message::make(41, 1, std::nullopt, "Plan", EmailAddress("me@a.example"), {EmailAddress("me@b.example")},
                    {EmailAddress("Cy", "cy@example.com")}, quenvale::Date(), "x", 1, false, false);
  const auto toCc = makeResponse(Kind::replyAll, mine, own, accounts, fixedDate);
  EXPECT_EQ(toCc.to, "Cy <cy@example.com>");
  EXPECT_EQ(toCc.cc, "");
  // The third argument of make is the Message-ID and was nullopt for this message, so the reply
  // has nothing to refer to and leaves the field empty.
  EXPECT_FALSE(toCc.inReplyTo);
  // A sender without a name is named by address; a name with a comma is quoted in From.
  Message bare = stored("x");
  bare.fromName = std::nullopt;
  EXPECT_EQ(makeResponse(Kind::reply, bare, own, accounts, fixedDate).quote->attribution,
            "On 2 June 2025 at 10:00, ann@example.com wrote:");
  // "Subject:" is not a reply prefix, so the forwarded header shows it in full after its own
  // label.
  Message comma = stored("Subject: kept");
  comma.fromName = "Lee, Ann";
  const auto forward = makeResponse(Kind::forward, comma, own, accounts, fixedDate);
  // The header block takes its date from the same DateText as the reply line. The comma in the
  // name forces the quotes, because unquoted it would read as the border between two addresses.
  EXPECT_EQ(forward.quote->attribution,
            "Begin forwarded message:\n\nFrom: \"Lee, Ann\" <ann@example.com>\nSubject: Subject: kept\nDate: 2 June "
            "2025 at 10:00\nTo: me@a.example");
  EXPECT_TRUE(forward.quote->isForward);
  EXPECT_EQ(forward.attachesOriginals, true);
  EXPECT_EQ(forward.to, "");
  // A forward starts a conversation of its own: none of the three links to the original is set,
  // even though the original has an id and references.
  EXPECT_FALSE(forward.inReplyTo);
  EXPECT_TRUE(forward.references.empty());
  EXPECT_FALSE(forward.replyToMessageId);
}

TEST(ComposeReplies, TheAccountTheMessageWasAddressedToAnswers) {
  struct Case {
    const char* name;
    std::vector<EmailAddress> to;
    std::vector<EmailAddress> cc;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"to B only", {EmailAddress("ME@B.example")}, {}, 2},
      {"to A and B", {EmailAddress("me@b.example")}, {EmailAddress("me@a.example")}, 1},
      {"to neither", {EmailAddress("x@example.com")}, {}, 1},
  };
  for (const auto& c : cases) {
    Message m = stored("x");
    m.accountId = 1;
    m.toAddresses = c.to;
    m.ccAddresses = c.cc;
    // The kind of response has no influence on the choice of account, so the three kinds share one
    // expected value.
    for (auto kind : {Kind::reply, Kind::forward, Kind::newMessage})
      EXPECT_EQ(makeResponse(kind, m, own, accounts).accountId, c.expected) << c.name;
  }
}

TEST(ComposeReplies, AStoredMessageOpensAgainAsItWas) {
  Message m = stored("Re: Lunch", "a < b & c");
  // The HTML consists of a script alone and leaves nothing to show. The plain text is used in its
  // place, and escaped, so that its "<" and "&" do not turn into markup.
  m.bodyHTML = "<script>alert(1)</script>";
  const auto again = makeFromMessage(m, std::nullopt);
  EXPECT_EQ(again.restoredHTML, "<div>a &lt; b &amp; c</div>");
  EXPECT_EQ(again.subject, "Re: Lunch");
  // Opened again, the message is a new message and not a reply, so subject, recipients and the
  // link to its parent are kept as stored instead of being worked out afresh.
  EXPECT_EQ(again.kind, Kind::newMessage);
  EXPECT_EQ(again.to, "me@a.example");
  EXPECT_EQ(again.cc, "Bo <bo@example.com>");
  // This is the message that the stored one answered. Its own id, m1, would make the reopened text
  // a reply to itself.
  EXPECT_EQ(again.inReplyTo, "<parent@example.com>");
  // Inline images are looked up in the stored message, so its row id, 40, goes along.
  EXPECT_EQ(again.inlineSourceId, 40);
  EXPECT_FALSE(again.draftUID);
  EXPECT_FALSE(again.draftAccountId);
  EXPECT_FALSE(again.quote);
  m.bodyText = std::nullopt;
  // With neither usable HTML nor text the editor still gets one empty line to stand in.
  EXPECT_EQ(makeFromMessage(m, std::nullopt).restoredHTML, "<div><br></div>");
  // No-break space, line separator and ideographic space count as white space here, so this HTML
  // is as good as none. An ASCII-only test for blanks would take it for content.
  m.bodyHTML = "\u00A0\u2028\r\n\u3000";
  EXPECT_EQ(makeFromMessage(m, std::nullopt).restoredHTML, "<div><br></div>");
  // Only the inside of the body element is kept. The tag is recognised in capitals, and its onload
  // handler goes away together with the tag.
  m.bodyHTML = "<html><BODY onload='x()'><p>Hi</p></body></html>";
  const auto draft = makeFromMessage(m, 55);
  EXPECT_EQ(draft.restoredHTML, "<p>Hi</p>");
  EXPECT_EQ(draft.draftUID, 55);
  // The account accompanies the UID because a UID means something only within its own mailbox.
  // Without a UID, above, both fields stay empty.
  EXPECT_EQ(draft.draftAccountId, 1);
}

// MARK: Address suggestions

quenvale::ContactCard card(std::string given, std::string family, std::vector<std::string> emails) {
  quenvale::ContactCard c;
  c.givenName = std::move(given);
  c.familyName = std::move(family);
  // Moves the strings out of the by-value parameter. The first member of each entry is left
  // without a value, as these tests do not look at it.
  for (auto& e : emails) c.emails.push_back({std::nullopt, std::move(e)});
  return c;
}

// Drops the names so that the tables can list plain addresses; the names are checked separately.
std::vector<std::string> addressesOf(const std::vector<EmailAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.address);
  return out;
}

// The text must begin a word of the name or begin the address: "ann" finds Mary Ann, but not
// Joanna, where it sits inside a word. Contacts come first in their given order, then mail
// addresses. The last card matches by name, yet its addresses contain a space, angle brackets or
// no "@" and are left out.
TEST(AddressSuggestions, WhatMatchesAndInWhichOrder) {
  const std::vector<quenvale::ContactCard> contacts = {
      card("Ann", "Berg", {"Ann.Berg@Example.com", "ab@work.example"}),
      card("Mary Ann", "Lee", {"mlee@example.com"}),
      card("Joanna", "Kay", {"jk@example.com"}),
      card("Émile", "Roy", {"roy@example.com"}),
      card("Bad", "Ann", {"ann smith@example.com", "ann<x>@example.com", "annnoat"}),
  };
  // The first entry differs from Ann Berg's address only in case, so it counts as a duplicate and
  // the contact's spelling wins.
  const std::vector<EmailAddress> mail = {EmailAddress(std::nullopt, "ann.berg@example.com"),
                                          EmailAddress("Annie", "annie@example.com"),
                                          EmailAddress(std::nullopt, "zed@example.com")};
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // Only the part after the last comma or semicolon is searched, so "x, z" looks for "z". Accents
  // count: plain "e" does not find Émile, while both encodings of "é" do. Addresses already in the
  // line are skipped one by one, so Ann Berg still gets her second address offered in the last
  // row.
  const Case cases[] = {
      {"ann", {"Ann.Berg@Example.com", "ab@work.example", "mlee@example.com", "annie@example.com"}},
      {"ANN", {"Ann.Berg@Example.com", "ab@work.example", "mlee@example.com", "annie@example.com"}},
      {"  ann ", {"Ann.Berg@Example.com", "ab@work.example", "mlee@example.com", "annie@example.com"}},
      {"e", {}},
      {"\xC3\xA9", {"roy@example.com"}},
      {"e\xCC\x81", {"roy@example.com"}},  // the same letter, decomposed
      {"zed@example.com, ", {}},
      {"zed@example.com;", {}},
      {"x, z", {"zed@example.com"}},
      {"zed@example.com, zed", {}},  // already in the line
      {"zed@example.com", {}},       // the entry is already a whole address
      {"Ann Berg <ann.berg@example.com>, ann", {"ab@work.example", "mlee@example.com", "annie@example.com"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(addressesOf(addressSuggestions(c.text, 8, contacts, mail)), c.expected) << c.text;
  const auto first = addressSuggestions("ann", 8, contacts, mail);
  // Both addresses of a card carry its given and family name joined by a space. The entry at index
  // 3 comes from mail and keeps the name found there.
  EXPECT_EQ(first[0].name, "Ann Berg");
  EXPECT_EQ(first[1].name, "Ann Berg");
  EXPECT_EQ(first[3].name, "Annie");
}

// Ten contacts match and the limit is 8, so sam0 to sam7 fill the list and the matching mail
// address is never reached.
TEST(AddressSuggestions, TheLimitStopsBeforeMailAddresses) {
  std::vector<quenvale::ContactCard> contacts;
  for (int i = 0; i < 10; ++i)
    contacts.push_back(card("Sam" + std::to_string(i), "", {"sam" + std::to_string(i) + "@x.example"}));
  const std::vector<EmailAddress> mail = {EmailAddress("Sam", "sammail@x.example")};
  const auto found = addressSuggestions("sam", 8, contacts, mail);
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found.back().address, "sam7@x.example");
}

TEST(AddressSuggestions, NamesAndCompletedText) {
  struct NameCase {
    std::optional<std::string> name;
    std::optional<std::string> expected;
  };
  // Outer blanks go first, then a pair of single quotes, then the blanks inside them: "  ' Bo '  "
  // ends as "Bo". Two quotes with nothing between them stay as they are. A name made up only of
  // delimiters and blanks becomes no name at all, not an empty one.
  const NameCase names[] = {
      {"'Bob Smith'", "Bob Smith"},
      {"'B'", "B"},
      {"''", "''"},
      {" ,;<> \" ", std::nullopt},
      {std::nullopt, std::nullopt},
      {"Lee, Ann", "Lee Ann"},
      {"  ' Bo '  ", "Bo"},
  };
  for (const auto& c : names) EXPECT_EQ(cleanDisplayName(c.name), c.expected) << c.name.value_or("(none)");
  // The delimiters vanish without a space in their place.
  EXPECT_EQ(stripAddressDelimiters("a,b;c\"d<e>f"), "abcdef");
  EXPECT_TRUE(hasDelimiterOrSpace("a\u00A0b@x"));
  EXPECT_FALSE(hasDelimiterOrSpace("ab@x"));
  // The result is the offset just behind the last delimiter, blanks included: in "a, b; c" the
  // semicolon is at 4, so the entry starts at 5, on the space. Without a delimiter the whole text
  // is the entry.
  EXPECT_EQ(lastEntryStart("a, b; c"), 5u);
  EXPECT_EQ(lastEntryStart("abc"), 0u);
  // The name is cleaned before it is inserted, since its comma would split the address in two. The
  // closing ", " leaves the line ready for the next recipient.
  EXPECT_EQ(completedText("an", EmailAddress("'Ann, Lee'", "ann@x.example")), "Ann Lee <ann@x.example>, ");
  // Only the last entry is replaced. The earlier ones keep their own spacing and delimiters, while
  // blanks at the start of the line are dropped and one space is set before the new address.
  EXPECT_EQ(completedText("  bo@x.example,  cy@x.example ;  an", EmailAddress(std::nullopt, "ann@x.example")),
            "bo@x.example,  cy@x.example ; ann@x.example, ");
  // Two blanks in a row do not hide the word after them: "Lee" is still found by its start.
  EXPECT_TRUE(addressMatches(std::string("Mary Ann  Lee"), "m@x", "lee"));
  EXPECT_FALSE(addressMatches(std::string("Joanna"), "j@x", "ann"));
  EXPECT_FALSE(addressMatches(std::nullopt, "j@x", "ann"));
}

// MARK: Composing settings

TEST(ComposingSettings, FreshValuesAndTheCopyChoice) {
  auto s = Settings::inMemory();
  // Nothing has been stored yet, so these five values are the defaults.
  EXPECT_EQ(composing::format(*s), "rich");
  EXPECT_TRUE(AppModel::composeSpellcheck(*s));
  EXPECT_EQ(composing::copySelfChoice(*s), "");
  EXPECT_EQ(composing::undoDelay(*s), 10);
  EXPECT_TRUE(AppModel::quoteOriginal(*s));
  // The choice is stored under two keys, a switch and a field. Choosing "" only turns the switch
  // off, so the field last used is still known afterwards.
  composing::chooseCopySelf(*s, "bcc");
  composing::chooseCopySelf(*s, "");
  EXPECT_FALSE(s->boolean("composeCopySelf"));
  EXPECT_EQ(s->text("composeCopySelfField"), "bcc");  // kept while off
  composing::chooseCopySelf(*s, "cc");
  EXPECT_TRUE(s->boolean("composeCopySelf"));
  EXPECT_EQ(composing::copySelfChoice(*s), "cc");
  s->set("composeMarkDomains", true);
  s->set("composeDomains", "@Example.COM acme.org");
  // The text is cut at blanks and put in lower case, and a domain without "@" gets one, so both
  // spellings end in the same form.
  EXPECT_EQ(AppModel::composeDomains(*s), (std::vector<std::string>{"@example.com", "@acme.org"}));
  // A stored zero means no delay and must not be mistaken for a missing value, which reads as 10.
  s->set("undoSendDelay", 0);
  EXPECT_EQ(composing::undoDelay(*s), 0);
  s->set("composeFormat", "markdown");
  // A stored format that is not accepted reads as the default instead of reaching the caller.
  EXPECT_EQ(composing::format(*s), "rich");
}

}  // namespace
}  // namespace kestovar::testing
