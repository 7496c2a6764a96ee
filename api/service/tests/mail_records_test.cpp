// The one JSON form of the service's records and the error descriptions.

#include <gtest/gtest.h>

#include <limits>

#include "api/service/mail_records.hpp"

namespace mailapi {
namespace {

// Pins down the JSON text of the service's records, the way it is read back, and the texts of
// ServiceError. The early tests take single rules, such as sorted keys, absent optionals, dates
// and broken UTF-8. FullRecords then supplies one filled example of each record to the later
// tests, which compare it with literal text, and read it back through expectRoundTrip. A message
// detail has a further check: its direct text must equal the one made through an nlohmann::json
// document. The at helper turns seconds since the epoch into a Date for all of them.
Date at(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

TEST(MailRecordsJson, ItemKeysSortedOptionalsLeftOutAndFlagColoursNamed) {
  MessageItem item;
  item.id = 7;
  item.threadId = 7;
  item.date = at(1'793'358'000) + std::chrono::milliseconds(999);  // 2026-10-30T11:00:00.999
  item.from = "ann@x.org";
  item.subject = "a/b";
  item.mailbox = "Inbox";
  item.account = "a@example.org";
  // The message is not flagged, so the colour number 3 is ignored and the result is empty. The
  // expected text therefore has no flag key, while the empty snippet and the false hasAttachments
  // are plain members and stay.
  item.flag = flagName(false, 3);
  const std::string text = jsonText(item);
  EXPECT_EQ(text,
            "{\"account\":\"a@example.org\",\"date\":\"2026-10-30T11:00:00Z\",\"from\":\"ann@x.org\","
            "\"hasAttachments\":false,\"id\":7,\"mailbox\":\"Inbox\",\"snippet\":\"\",\"subject\":\"a/b\","
            "\"threadId\":7,\"unread\":false}");
}

TEST(MailRecordsJson, FlagNames) {
  struct Case {
    bool flagged;
    std::int64_t number;
    std::optional<std::string> name;
  };
  // An unflagged message has no name whatever its number. A flagged one always has one here: the
  // numbers 9 and -1, which have no colour of their own, fall back to red, the name of 0.
  for (const Case& c : {Case{false, 3, std::nullopt}, Case{true, 0, "red"}, Case{true, 4, "blue"},
                        Case{true, 6, "gray"}, Case{true, 9, "red"}, Case{true, -1, "red"}}) {
    EXPECT_EQ(flagName(c.flagged, c.number), c.name) << c.flagged << " " << c.number;
  }
}

TEST(MailRecordsJson, MailboxWithoutRoleHasNoRoleKey) {
  // The last two members are unread and then total, the reverse of their order in the text, where
  // keys are sorted by name.
  EXPECT_EQ(jsonText(MailboxInfo{3, "Projects", "Work/Projects", std::nullopt, 0, 2}),
            "{\"id\":3,\"name\":\"Projects\",\"path\":\"Work/Projects\",\"total\":2,\"unread\":0}");
  // An attachment without an id leaves the key out and does not write null.
  EXPECT_EQ(jsonText(AttachmentInfo{std::nullopt, "x.pdf", "application/pdf", 10}),
            "{\"filename\":\"x.pdf\",\"mimeType\":\"application/pdf\",\"size\":10}");
}

TEST(MailRecordsJson, EmptySummaryKeepsAllEightKeys) {
  // Zero counts and empty lists are values, not absent members, so a reader can rely on finding
  // each key. Only optional members may be missing.
  EXPECT_EQ(jsonText(InboxSummary{}),
            "{\"accounts\":[],\"flagged\":0,\"receivedToday\":0,\"topUnreadSenders\":[],\"unreadByCategory\":{},"
            "\"unreadImportant\":0,\"unreadInInboxes\":0,\"unreadNewsletters\":0}");
}

TEST(MailRecordsJson, DetailWithClassification) {
  MessageDetail detail;
  detail.id = 1;
  detail.threadId = 1;
  detail.date = at(0);
  detail.category = "updates";
  detail.priority = "important";
  detail.classificationReason = "r";
  detail.attachments = {AttachmentInfo{5, "a.txt", "text/plain", 1}};
  // Parsed instead of compared as text, so this test depends on the members it looks at and not on
  // the order of keys.
  const auto json = nlohmann::json::parse(jsonText(detail));
  EXPECT_EQ(json["date"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(json["classificationReason"], "r");
  EXPECT_EQ(json["attachments"][0]["id"], 5);
  EXPECT_FALSE(json.contains("flag"));
  // The full form has 18 keys, and the flag is the only optional member not set here. A new member
  // that is always written changes this number.
  EXPECT_EQ(json.size(), 17u);
}

TEST(MailRecordsJson, DatesBeforeTheEpochRoundTowardsThePast) {
  // The time is half a second before the epoch. Rounding down gives second -1 and so 23:59:59;
  // cutting off towards zero would give 1970-01-01T00:00:00Z, a moment later than the date itself.
  EXPECT_EQ(isoDateText(at(-1) + std::chrono::milliseconds(500)), "1969-12-31T23:59:59Z");
}

TEST(MailRecordsJson, DatesAreWrittenWithEveryFieldPadded) {
  // The cases put small numbers into each field and cross the ends of years. The third adds 3723
  // seconds, which is 1 hour, 2 minutes and 3 seconds, to the start of a leap day: it must read
  // 01:02:03 and not 1:2:3. Negative seconds check the calendar before 1970.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'793'358'000, "2026-10-30T11:00:00Z"},
      {951'782'400 + 3'723, "2000-02-29T01:02:03Z"},
      {946'684'799, "1999-12-31T23:59:59Z"},
      {-2'208'988'799, "1900-01-01T00:00:01Z"},
      {-9'223'372'036, "1677-09-21T00:12:44Z"},
      {9'223'372'036, "2262-04-11T23:47:16Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(isoDateText(at(seconds)), text) << seconds;
}

TEST(MailRecordsJson, BrokenUtf8IsReplacedNotFatal) {
  MessageItem item;
  // In UTF-8 the byte E9 opens a sequence of three bytes, but the text ends there. By default
  // nlohmann::json throws when it writes such text, so a single bad subject could fail a whole
  // answer; here the byte must become U+FFFD, which is EF BF BD.
  item.subject = std::string("caf\xe9");
  const auto json = nlohmann::json::parse(jsonText(item));
  EXPECT_EQ(json["subject"], "caf\xef\xbf\xbd");
}

/// Every record with every member given (the optional ones too), each under its own key.
struct FullRecords {
  // Whole seconds only: the text form drops fractions, so a finer time would not compare equal
  // after being read back.
  Date when = at(1'793'358'000);
  // The records are filled by position, so a member added in the middle of a struct shifts the
  // values after it. This one must stay above account, which copies it while the members are built
  // in order.
  MailboxInfo mailbox{3, "Inbox", "INBOX", "inbox", 2, 9};
  AccountInfo account{1, "a@x.org", "Work", {mailbox}, true};
  MessageItem item{7,         6,    when,   "ann@x.org", "Ann", "Plan",    "Look",     "Inbox",
                   "a@x.org", true, "blue", true,        3,     "updates", "important"};
  AttachmentInfo attachment{5, "a.pdf", "application/pdf", 10};
  MessageDetail detail{7,   6,    "a@x.org",    {"Inbox"}, when,  "ann@x.org", {"b@x.org"},  {"c@x.org"}, "Plan",
                       "B", true, {attachment}, true,      "red", true,        "promotions", "low",       "a list"};
  InboxSummary::AccountCounts counts{"Work", 4, true};
  InboxSummary::Sender sender{"ann@x.org", "Ann", 2};
  // The counts all differ, so two members swapped in the text would show up in the comparison.
  InboxSummary summary{1, 2, 3, 4, {counts}, {sender}, {{"primary", 5}}, 6};
  SignatureInfo signature{2, "Short", "-- A", {"a@x.org"}};
  SendPreview preview{"a@x.org",  {"b@x.org"}, {"c@x.org"}, {"d@x.org"}, "S",  "B",
                      "<p>B</p>", "-- A",      {"a.pdf"},   "Plan",      "Old"};
  DuplicateInfo duplicate{"g1", "sameMailbox", "Plan", "ann@x.org", when, "a@x.org", "Inbox", {"Archive"}};
  EventInfo event{"e1", "Call", when, when + std::chrono::hours(1), false, "Room", "Work", "N", {"ann@x.org"}};
  Slot slot{when, when + std::chrono::minutes(90), 90};
  ContactPage page{1, 0, {quenvale::ContactCard{"c1", "Ann", "", "Lee", "", "X", "", {{"work", "ann@x.org"}}, {}}}};
  quenvale::Correspondent correspondent{"ann@x.org", "Ann", 4, when, "c1", "Ann Lee"};
};

TEST(MailRecordsJson, EveryRecordsFullForm) {
  const FullRecords r;
  const std::string date = "\"2026-10-30T11:00:00Z\"";
  const std::string mailbox = R"({"id":3,"name":"Inbox","path":"INBOX","role":"inbox","total":9,"unread":2})";
  const std::string attachment = R"({"filename":"a.pdf","id":5,"mimeType":"application/pdf","size":10})";
  // Each pair holds the text as written and the text as expected, with keys in alphabetical order
  // whatever the order in the struct. For the contact page, the inner contact is taken from
  // jsonText itself, so only the frame around it is fixed here.
  const std::pair<std::string, std::string> cases[] = {
      {jsonText(r.mailbox), mailbox},
      {jsonText(r.account), R"({"demo":true,"email":"a@x.org","id":1,"mailboxes":[)" + mailbox + R"(],"name":"Work"})"},
      {jsonText(r.item), R"({"account":"a@x.org","category":"updates","date":)" + date +
                             R"(,"flag":"blue","from":"ann@x.org","fromName":"Ann","hasAttachments":true,"id":7,)"
                             R"("mailbox":"Inbox","priority":"important","snippet":"Look","subject":"Plan",)"
                             R"("threadCount":3,"threadId":6,"unread":true})"},
      {jsonText(r.attachment), attachment},
      {jsonText(r.detail), R"({"account":"a@x.org","attachments":[)" + attachment +
                               R"(],"body":"B","bodyTruncated":true,"category":"promotions",)"
                               R"("cc":["c@x.org"],"classificationReason":"a list","date":)" +
                               date +
                               R"(,"flag":"red","from":"ann@x.org","id":7,"isNewsletter":true,"mailboxes":["Inbox"],)"
                               R"("priority":"low","subject":"Plan","threadId":6,"to":["b@x.org"],"unread":true})"},
      {jsonText(r.summary), R"({"accounts":[{"account":"Work","demo":true,"unreadInInbox":4}],"flagged":3,)"
                            R"("receivedToday":2,"topUnreadSenders":[{"from":"ann@x.org","name":"Ann","unread":2}],)"
                            R"("unreadByCategory":{"primary":5},"unreadImportant":6,"unreadInInboxes":1,)"
                            R"("unreadNewsletters":4})"},
      {jsonText(r.signature), R"({"defaultFor":["a@x.org"],"id":2,"name":"Short","text":"-- A"})"},
      {jsonText(r.preview), R"({"attachments":["a.pdf"],"bcc":["d@x.org"],"body":"B","cc":["c@x.org"],)"
                            R"("forwarding":"Old","from":"a@x.org","htmlBody":"<p>B</p>","inReplyTo":"Plan",)"
                            R"("signature":"-- A","subject":"S","to":["b@x.org"]})"},
      {jsonText(r.duplicate), R"({"account":"a@x.org","date":)" + date +
                                  R"(,"from":"ann@x.org","group":"g1","keeps":"Inbox","kind":"sameMailbox",)"
                                  R"("moves":["Archive"],"subject":"Plan"})"},
      {jsonText(r.event), R"({"allDay":false,"attendees":["ann@x.org"],"calendar":"Work","end":"2026-10-30T12:00:00Z",)"
                          R"("id":"e1","location":"Room","notes":"N","start":)" +
                              date + R"(,"title":"Call"})"},
      {jsonText(r.slot), R"({"end":"2026-10-30T12:30:00Z","minutes":90,"start":)" + date + "}"},
      {jsonText(r.page), R"({"contacts":[)" + jsonText(r.page.contacts[0]) + R"(],"offset":0,"total":1})"},
      {jsonText(correspondentJSON(r.correspondent)),
       R"({"address":"ann@x.org","contactId":"c1","contactName":"Ann Lee","lastSeen":)" + date +
           R"(,"messages":4,"name":"Ann"})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(MailRecordsJson, AMessageWrittenStraightIsTheDocumentsTextByteForByte) {
  const FullRecords full;
  // Starts from a default MessageDetail and applies one change, so each case states only what is
  // special about it.
  const auto with = [](auto change) {
    MessageDetail detail;
    change(detail);
    return detail;
  };
  // Text that needs every kind of escape, well-formed UTF-8 of each length (the last code point
  // too), and ill-formed UTF-8: a stray byte, a cut sequence at the end, an overlong form, a
  // surrogate, a code point past U+10FFFF.
  const std::string escapes =
      "\"q\" \\ /\b\f\n\r\t\x01\x1f\x7f"
      " end";
  // Two bytes for the e with acute, three for the euro sign and for U+FFFF, four for the emoji and
  // for U+10FFFF, the last code point there is.
  const std::string wellFormed = "caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbf \xf0\x9f\x93\xa7 \xf4\x8f\xbf\xbf";
  const std::string illFormed[] = {"caf\xe9 x", "cut \xe2\x82", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  std::vector<std::pair<const char*, MessageDetail>> cases = {
      {"every member", full.detail},
      {"defaults, every optional absent", MessageDetail{}},
      {"empty texts and lists beside a flag only", with([](MessageDetail& d) {
         // An optional that holds an empty text is still present, so its key must be written with
         // "". The same goes for the list below with one empty entry, which is not the empty list
         // of the defaults.
         d.flag = "";
         d.mailboxes = {""};
         d.attachments = {AttachmentInfo{std::nullopt, "", "", 0}};
       })},
      {"a date before the epoch, negative numbers", with([](MessageDetail& d) {
         // One second more than a day before the epoch, which is 1969-12-30T23:59:59Z.
         d.date = at(-86'401);
         d.id = -1;
         // The smallest 64-bit number has no positive counterpart, so code that writes digits by
         // first negating the value would overflow on it.
         d.threadId = std::numeric_limits<std::int64_t>::min();
         d.attachments = {AttachmentInfo{std::numeric_limits<std::int64_t>::max(), "a", "b", -5}};
       })},
      {"escapes everywhere", with([&](MessageDetail& d) {
         d.subject = d.body = d.from = d.account = escapes;
         d.to = d.cc = d.mailboxes = {escapes, escapes};
         d.classificationReason = d.category = escapes;
         // Two attachments, so the separator between objects is covered as well as the escapes
         // inside them.
         d.attachments = {AttachmentInfo{1, escapes, escapes, 2}, AttachmentInfo{2, "b", "c", 3}};
       })},
      {"well-formed UTF-8", with([&](MessageDetail& d) {
         d.subject = d.body = wellFormed;
         d.to = {wellFormed};
         d.attachments = {AttachmentInfo{1, wellFormed, "text/plain", 2}};
       })},
  };
  for (const auto& bad : illFormed) {
    cases.emplace_back("ill-formed UTF-8", with([&](MessageDetail& d) {
                         // The bad bytes stand at the very end of the text here, where a cut
                         // sequence has nothing after it to read. The body puts them behind
                         // escaped characters, and cc behind a sound entry.
                         d.subject = "S " + bad;
                         d.body = escapes + bad;
                         d.from = bad;
                         d.cc = {"ok", bad};
                         d.attachments = {AttachmentInfo{1, bad, "text/plain", 2}};
                       }));
  }
  // The left side writes the record directly, the right side builds a document first. Comparing
  // the texts, not parsed values, also catches differences in key order, escapes and the number of
  // replacement characters.
  for (const auto& [name, detail] : cases) EXPECT_EQ(jsonText(detail), jsonText(nlohmann::json(detail))) << name;
}

// Checks both directions: the record read back must equal the original, and writing it again must
// give the same text. The type needs operator== and a conversion from nlohmann::json; name only
// labels a failure.
template <class Record>
void expectRoundTrip(const Record& record, const char* name) {
  const std::string text = jsonText(record);
  const auto read = nlohmann::json::parse(text).get<Record>();
  EXPECT_EQ(read, record) << name;
  EXPECT_EQ(jsonText(read), text) << name;
}

TEST(MailRecordsJson, EveryRecordReadsBackFromItsOwnForm) {
  const FullRecords full;
  const auto roundTrips = [](const FullRecords& r) {
    expectRoundTrip(r.mailbox, "mailbox");
    expectRoundTrip(r.account, "account");
    expectRoundTrip(r.item, "item");
    expectRoundTrip(r.attachment, "attachment");
    expectRoundTrip(r.detail, "detail");
    expectRoundTrip(r.counts, "counts");
    expectRoundTrip(r.sender, "sender");
    expectRoundTrip(r.summary, "summary");
    expectRoundTrip(r.signature, "signature");
    expectRoundTrip(r.preview, "preview");
    expectRoundTrip(r.duplicate, "duplicate");
    expectRoundTrip(r.event, "event");
    expectRoundTrip(r.slot, "slot");
    expectRoundTrip(r.page, "page");
    // The correspondent has its own pair of functions in place of the conversions that
    // expectRoundTrip uses, so it is checked by value alone.
    EXPECT_EQ(correspondentFromJSON(correspondentJSON(r.correspondent)), r.correspondent);
  };
  roundTrips(full);
  // With every optional member absent and everything else at its default.
  FullRecords empty;
  // Each record is reset by its own line, so one added to FullRecords stays filled in this second
  // pass until it gets a line here too. Absent optionals must come back absent, not as empty texts
  // or zeros.
  empty.mailbox = {};
  empty.account = {};
  empty.item = {};
  empty.attachment = {};
  empty.detail = {};
  empty.counts = {};
  empty.sender = {};
  empty.summary = {};
  empty.signature = {};
  empty.preview = {};
  empty.duplicate = {};
  empty.event = {};
  empty.slot = {};
  empty.page = {};
  empty.correspondent = {};
  roundTrips(empty);
}

TEST(MailRecordsJson, DatesReadBackOnlyInTheirOwnForm) {
  // The reverse of isoDateText, with the same pair of number and text as in the tests above.
  EXPECT_EQ(dateFromIsoText("2026-10-30T11:00:00Z"), at(1'793'358'000));
  EXPECT_EQ(dateFromIsoText("1969-12-31T23:59:59Z"), at(-1));
  // Refused in turn: no closing Z, a blank in place of the T, a day that February lacks, hour 24,
  // a sign where a digit belongs, and empty text. The sign matters because a lenient number parser
  // could read +026 as a year.
  for (const char* text : {"2026-10-30T11:00:00", "2026-10-30 11:00:00Z", "2026-02-30T11:00:00Z",
                           "2026-10-30T24:00:00Z", "+026-10-30T11:00:00Z", ""})
    EXPECT_THROW(dateFromIsoText(text), std::invalid_argument) << text;
}

TEST(ServiceErrorTest, Descriptions) {
  // notFound puts "Not found: " in front for the description and keeps the bare text as the
  // payload, so callers need not cut the prefix off again. invalid uses its text unchanged, which
  // is why it is given as a full sentence.
  EXPECT_EQ(ServiceError::notFound("message 42").description(), "Not found: message 42");
  EXPECT_EQ(ServiceError::notFound("message 42").payload(), "message 42");
  EXPECT_EQ(ServiceError::invalid("Pick one mailbox.").description(), "Pick one mailbox.");
  EXPECT_EQ(ServiceError::invalid("x").kind(), ServiceError::Kind::invalid);
}

}  // namespace
}  // namespace mailapi
