// The mail records' own operations: initialisers, enumeration texts, flag colours and their
// keywords, list-row names, sort clauses, scopes as keys, reply recipients and snippets.

#include <random>
#include <unordered_map>
#include <unordered_set>

#include <gmock/gmock.h>

#include "core/model/account.hpp"
#include "core/model/attachment.hpp"
#include "core/model/json_forms.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message.hpp"
#include "core/model/message_location.hpp"
#include "core/model/message_summary.hpp"
#include "core/support/store_json.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/content_hash.hpp"

namespace quenvale {
namespace {

// Only the user name varies, so differences between two accounts come from it or from what `make`
// generates.
Account makeAccount(std::optional<std::string> username) {
  return Account::make(std::nullopt, "ann@example.org", std::move(username), "Ann", "", "imap.example.org", 993,
                       ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls, AuthType::password,
                       MailProvider::generic, Date{}, false);
}

TEST(AccountRecord, InitialiserAndCredentialKey) {
  auto a = makeAccount(std::nullopt);
  EXPECT_EQ(a.username, "ann@example.org");
  // The key joins user name and IMAP host with "@", hence two of them when the user name is itself
  // an address.
  EXPECT_EQ(a.credentialKey(), "ann@example.org@imap.example.org");
  EXPECT_EQ(a.syncId.size(), 36u);
  // The value differs on each run, so it is compared with its own upper-cased form to show that it
  // holds no lower-case letters.
  EXPECT_EQ(a.syncId, unicode::uppercased(a.syncId));
  EXPECT_FALSE(a.ckSystemFields);
  auto b = makeAccount(std::nullopt);
  // Each call draws a new `syncId`, so accounts built from the same arguments differ until it is
  // copied across. Equality and hash agree from then on.
  EXPECT_NE(a.syncId, b.syncId);
  EXPECT_NE(a, b);
  b.syncId = a.syncId;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Account>{}(a), std::hash<Account>{}(b));
  // User names differing only in case have separate credentials.
  EXPECT_NE(makeAccount("Ann").credentialKey(), makeAccount("ann").credentialKey());
}

TEST(AccountRecord, EnumerationTextsAreExact) {
  // Walking the array of all values covers an enumerator added there later. The refusals below are
  // near misses in case, showing that the stored texts are matched exactly.
  for (auto s : allConnectionSecurities) EXPECT_EQ(connectionSecurityFromRawValue(rawValue(s)), s);
  EXPECT_EQ(rawValue(ConnectionSecurity::startTLS), "startTLS");
  EXPECT_FALSE(connectionSecurityFromRawValue("starttls"));
  EXPECT_FALSE(connectionSecurityFromRawValue("ssl"));
  EXPECT_EQ(authTypeFromRawValue("oauth2"), AuthType::oauth2);
  EXPECT_FALSE(authTypeFromRawValue("OAuth2"));
  EXPECT_EQ(mailProviderFromRawValue("yandex"), MailProvider::yandex);
  EXPECT_FALSE(mailProviderFromRawValue("Gmail"));
}

TEST(MailboxRecord, InitialiserRolesAndDepth) {
  auto m = Mailbox::make(std::nullopt, 1, "Work/Projects/2024", std::nullopt, "/");
  EXPECT_EQ(m.name, "Work/Projects/2024");
  // One expectation for four fields: it fails as soon as any of them is set.
  EXPECT_FALSE(m.uidValidity || m.uidNext || m.highestModSeq || m.lastSyncAt);
  // Depth counts the separators in the path: two slashes give 2.
  EXPECT_EQ(m.depth(), 2);
  // With a role the mailbox sits at the top level, whatever its path.
  m.role = MailboxRole::archive;
  EXPECT_EQ(m.depth(), 0);
  // Without a separator, or with an empty one, the dot in the name is an ordinary character.
  EXPECT_EQ(Mailbox::make(std::nullopt, 1, "A.B", std::nullopt, std::nullopt).depth(), 0);
  EXPECT_EQ(Mailbox::make(std::nullopt, 1, "A.B", std::nullopt, "").depth(), 0);

  EXPECT_EQ(sortOrder(MailboxRole::inbox), 0);
  EXPECT_EQ(sortOrder(MailboxRole::all), 6);
  // Collecting the texts pins the order of `allMailboxRoles` as well as the spelling. It also
  // matches the sort orders checked above at both ends, inbox at 0 and all at 6.
  std::vector<std::string> texts;
  for (auto role : allMailboxRoles) {
    texts.emplace_back(rawValue(role));
    EXPECT_EQ(mailboxRoleFromRawValue(rawValue(role)), role);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"inbox", "drafts", "sent", "junk", "trash", "archive", "all"}));
  EXPECT_FALSE(mailboxRoleFromRawValue("Inbox"));
  EXPECT_FALSE(mailboxRoleFromRawValue("spam"));
}

TEST(FlagColours, KeywordsBothWays) {
  // Red survives the round trip because it writes no keyword and an empty list reads as 0.
  for (auto color : allFlagColors) EXPECT_EQ(flagColorFromKeywords(keywords(color)), color);
  EXPECT_TRUE(keywords(FlagColor::red).empty());
  // Gray is 6, that is 2 + 4, so bits 1 and 2 are set and bit 0 is not.
  EXPECT_EQ(keywords(FlagColor::gray), (std::vector<std::string>{"$MailFlagBit1", "$MailFlagBit2"}));
  EXPECT_EQ(flagColorFromKeywords({}), FlagColor::red);
  // All three bits make 7, one past the last colour.
  EXPECT_EQ(flagColorFromKeywords({"$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"}), FlagColor::red);
  EXPECT_EQ(flagColorFromKeywords({"$MAILFLAGBIT1"}), FlagColor::yellow);
  // Order, a repeated keyword and a foreign one make no difference: 4 + 1 = 5, purple.
  EXPECT_EQ(flagColorFromKeywords({"$MailFlagBit2", "$MailFlagBit0", "$MailFlagBit2", "\\Seen"}), FlagColor::purple);
  EXPECT_EQ(flagColorFromRawValue(6), FlagColor::gray);
  EXPECT_FALSE(flagColorFromRawValue(7));
  EXPECT_FALSE(flagColorFromRawValue(-1));
  EXPECT_EQ(localizedName(FlagColor::gray), "Grey");
}

TEST(FlagColours, JsonForm) {
  EXPECT_EQ(nlohmann::json(FlagColor::purple).dump(), "5");
  EXPECT_EQ(nlohmann::json(5).get<FlagColor>(), FlagColor::purple);
  // JSON is stricter than the keyword form: a number out of range, a name or a fraction throws and
  // does not turn into red.
  for (const char* bad : {"7", "-1", "\"red\"", "1.5"})
    EXPECT_THROW(nlohmann::json::parse(bad).get<FlagColor>(), nlohmann::json::exception) << bad;
}

TEST(MessageLocationRecord, InitialiserLeavesColourAndModSeqEmpty) {
  // The keyword passed in stands for orange (1), which shows that `make` does not derive the
  // colour from it.
  auto l = MessageLocation::make(std::nullopt, 1, 2, 3, true, true, false, {"$MailFlagBit0"});
  EXPECT_EQ(l.flagColor, 0);
  EXPECT_FALSE(l.modSeq);
  // Equality compares keywords by position, so the same words in another order make a different
  // location.
  auto swapped = l;
  swapped.keywords = {"b", "a"};
  l.keywords = {"a", "b"};
  EXPECT_NE(l, swapped);
}

TEST(AttachmentRecord, EqualityAndJson) {
  Attachment a{std::nullopt, 1, "a.pdf", "application/pdf", 10, std::nullopt, false, std::nullopt, "2", "base64"};
  auto b = a;
  b.localPath = "/tmp/a.pdf";
  EXPECT_NE(a, b);
  // Keys come out in alphabetical order, as the JSON library keeps objects sorted, and the three
  // absent values are left out instead of written as null.
  EXPECT_EQ(nlohmann::json(a).dump(),
            "{\"encoding\":\"base64\",\"filename\":\"a.pdf\",\"isInline\":false,\"messageId\":1,"
            "\"mimeType\":\"application/pdf\",\"section\":\"2\",\"size\":10}");
  EXPECT_EQ(nlohmann::json(a).get<Attachment>(), a);
  // Missing required keys are an error; they are not filled with defaults.
  EXPECT_THROW(nlohmann::json::parse("{\"messageId\":1}").get<Attachment>(), nlohmann::json::exception);
}

TEST(EmailAddressValue, DisplayNameAndJson) {
  EXPECT_EQ(EmailAddress("", "a@x").displayName(), "a@x");
  // Only an empty name gives way to the address; a single space counts as a name.
  EXPECT_EQ(EmailAddress(" ", "a@x").displayName(), " ");
  // An absent name leaves its key out, yet the null read below also gives an absent name, so both
  // forms mean the same.
  EXPECT_EQ(addressListJson({EmailAddress("Ann", "a@x"), EmailAddress("b@x")}),
            "[{\"address\":\"a@x\",\"name\":\"Ann\"},{\"address\":\"b@x\"}]");
  EXPECT_EQ(parseAddressList("[{\"address\":\"a@x\",\"name\":null}]"), std::vector<EmailAddress>{EmailAddress("a@x")});
  // Address equality is case-sensitive, unlike the comparison used for reply recipients, which
  // lower-cases first.
  EXPECT_NE(EmailAddress("A@x"), EmailAddress("a@x"));
}

// Random texts over the characters JSON escapes (quotes, backslashes, slashes, every kind of
// control, DEL); now and then a text past ASCII (valid or not).
struct RandomJsonTexts {
  // The fixed seed yields the same texts on each run, so a failing round number can be reproduced.
  std::mt19937 rng{11};
  // The NUL is added as a counted string because a plain literal would end at it. The 16 is the
  // number of characters in the literal before it and must change with it.
  std::string alphabet = std::string("aZ@. \"\\/\b\t\n\f\r\x01\x1F\x7F", 16) + std::string(1, '\0');
  // Valid characters of two to four bytes (a C1 control, the line separator and a noncharacter
  // among them) and invalid sequences: a stray byte, a cut one, an overlong slash, an encoded
  // surrogate, a code point past U+10FFFF.
  std::vector<std::string> beyond = {
      "\xC3\xA9",         "\xFF",     "\xE2\x82",     "\xC2\x80",        "\xE2\x80\xA8", "\xEF\xBF\xBE",
      "\xF0\x9F\x98\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
  std::string operator()() {
    std::string out;
    // Lengths run from 0 to 7, so empty texts occur too.
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) out.push_back(alphabet[rng() % alphabet.size()]);
    // About one text in four gets a piece past ASCII, which leaves plenty of purely ASCII ones.
    if (rng() % 4 == 0) out += beyond[rng() % beyond.size()];
    return out;
  }
};

TEST(EmailAddressValue, ListJsonIsWhatTheJsonLibraryWrites) {
  // Lists with and without names.
  RandomJsonTexts text;
  for (int round = 0; round < 300; ++round) {
    std::vector<EmailAddress> list;
    // Zero to three addresses, so the empty list is covered as well.
    for (int n = static_cast<int>(text.rng() % 4); n > 0; --n) {
      EmailAddress a(text());
      // About half the addresses get a name, which may be empty; that differs from having none.
      if (text.rng() % 2) a.name = text();
      list.push_back(a);
    }
    nlohmann::json array = nlohmann::json::array();
    for (const auto& a : list) array.push_back(a);
    EXPECT_EQ(addressListJson(list), storeJsonText(array)) << "round " << round;
    // From here to the end of the round `text` is the written JSON and hides the generator of the
    // same name.
    const auto text = addressListJson(list);
    // The expected value is the library's reading of the same text, not `list`, so invalid bytes
    // need not survive the writing.
    EXPECT_EQ(parseAddressList(text), nlohmann::json::parse(text).get<std::vector<EmailAddress>>())
        << "round " << round;
  }
}

TEST(EmailAddressValue, ListsInAnyFormReadAsTheJsonLibraryReadsThem) {
  // The writer's own form, and forms it never writes: each read as the JSON library reads it,
  // or refused as it refuses it.
  for (const char* text : {"[]", "[{\"address\":\"a@x\"}]", "[{\"address\":\"a@x\",\"name\":\"\"}]",
                           "[{\"address\":\"a@x\",\"name\":null},{\"address\":\"\xC3\xA9@x\",\"name\":\"B\"}]",
                           "[ {\"address\": \"a@x\"} ]", "[{\"name\":\"Ann\",\"address\":\"a@x\"}]",
                           "[{\"address\":\"a\\u0040x\",\"name\":\"\\\"A\\\"\"}]", "[{\"address\":\"a@x\"}] ",
                           "[{\"address\":\"a@x\"}]x", "[{\"address\":\"a@x\"},]", "[{\"address\":\"a\xFF\"}]",
                           "[{\"address\":\"a\tx\"}]", "{}", "[{}]", "[{\"address\":1}]", "[{\"address\":\"a@x\""}) {
    // Stays empty when the library refuses the text or the top level is no array, as with "{}".
    // The parser under test must then throw, so the library decides each case and no outcome is
    // listed by hand.
    std::optional<std::vector<EmailAddress>> expected;
    try {
      const auto j = nlohmann::json::parse(text);
      if (j.is_array()) expected = j.get<std::vector<EmailAddress>>();
    } catch (const nlohmann::json::exception&) {
    }
    if (expected)
      EXPECT_EQ(parseAddressList(text), *expected) << text;
    else
      EXPECT_THROW(parseAddressList(text), nlohmann::json::exception) << text;
  }
  // The same comparison for lists of strings, with a wrong element type, a trailing comma and text
  // after the end among the refusals.
  for (const char* text :
       {"[]", "[\"a\",\"\"]", "[ \"a\" ]", "[\"a\\nb\"]", "[\"a\xFF\"]", "[\"a\",]", "[1]", "[\"a\"]x"}) {
    std::optional<std::vector<std::string>> expected;
    try {
      const auto j = nlohmann::json::parse(text);
      if (j.is_array()) expected = j.get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception&) {
    }
    if (expected)
      EXPECT_EQ(parseStringList(text), *expected) << text;
    else
      EXPECT_THROW(parseStringList(text), nlohmann::json::exception) << text;
  }
}

TEST(StringListValue, JsonIsWhatTheJsonLibraryWrites) {
  RandomJsonTexts text;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> list;
    // Zero to four strings a round.
    for (int n = static_cast<int>(text.rng() % 5); n > 0; --n) list.push_back(text());
    EXPECT_EQ(stringListJson(list), storeJsonText(nlohmann::json(list))) << "round " << round;
    EXPECT_EQ(parseStringList(stringListJson(list)),
              nlohmann::json::parse(stringListJson(list)).get<std::vector<std::string>>())
        << "round " << round;
  }
}

// Everything but the sender's address keeps its default, including a `threadCount` of 1, so a test
// sets just the fields it is about.
MessageSummary summary() {
  MessageSummary s;
  s.fromAddress = "zed@x.org";
  return s;
}

TEST(MessageSummaryNames, FirstName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The cases cover each branch: last name first, bare address, name followed by an address,
  // blanks only, quotes, a single word, and a tab after the comma, which must be trimmed before
  // the words are split.
  for (auto c : std::initializer_list<Case>{{"Doe, John", "John"},
                                            {"j.doe@example.org", "j.doe"},
                                            {"John Doe <john@example.org>", "John"},
                                            {"   ", ""},
                                            {"\"Ann Lee\"", "Ann"},
                                            {"Madonna", "Madonna"},
                                            {"Doe,  \tJane Mary", "Jane"}})
    EXPECT_EQ(MessageSummary::firstName(c.in), c.out) << c.in;
}

TEST(MessageSummaryNames, ConversationAndListNames) {
  auto s = summary();
  // A count above 1 is what lets `listName` consider the conversation name at all.
  s.threadCount = 2;
  // The literals are split because a hexadecimal escape takes in every hex digit that follows:
  // written in one piece, the B of "Bob" would become part of the escape.
  s.participants =
      "Ann Lee\x1F"
      "Bob\x1F"
      "Ann Smith";
  // Ann Lee and Ann Smith both shorten to "Ann" and count once.
  EXPECT_EQ(s.conversationName(), "Ann & Bob");
  EXPECT_EQ(s.listName(), "Ann & Bob");
  s.participants =
      "Ann\x1F"
      "Bob\x1F"
      "Cid\x1F"
      "Dee";
  // Dee is the fourth name and is cut.
  EXPECT_EQ(s.conversationName(), "Ann, Bob & Cid");
  s.participants =
      "Ann\x1F\x1F"
      "Ann";
  // The empty piece is dropped and the second Ann merged, leaving one name, too few for a
  // conversation. `recipients` is still absent, so the list name ends at the sender.
  EXPECT_EQ(s.conversationName(), std::nullopt);
  EXPECT_EQ(s.listName(), "zed@x.org");

  // Conversation names come before the recipients of one's own mail.
  s.participants =
      "Ann\x1F"
      "Bob";
  s.recipients = "[{\"address\":\"first@x.org\"},{\"address\":\"b@x\",\"name\":\"B\"},{\"address\":\"c@x\"}]";
  EXPECT_EQ(s.listName(), "Ann & Bob");
  // Participants are ignored for a single message, so the recipients now show: the first by
  // address, as it has no name, and the other two as a number.
  s.threadCount = 1;
  EXPECT_EQ(s.listName(), "first@x.org, +2");
  s.recipients = "[]";
  EXPECT_EQ(s.listName(), "zed@x.org");
  // The parse error is caught inside `listName`, which falls back to the sender just as the empty
  // list did.
  s.recipients = "not json";
  s.fromName = "Zed";
  EXPECT_EQ(s.listName(), "Zed");
  s.fromName = "";
  EXPECT_EQ(s.senderDisplayName(), "zed@x.org");
}

TEST(MessageSummaryNames, Flag) {
  auto s = summary();
  // A number outside the range has no effect while the row is unflagged and reads as red once it
  // is flagged.
  s.flagColor = 9;
  EXPECT_EQ(s.flag(), std::nullopt);
  s.isFlagged = true;
  EXPECT_EQ(s.flag(), FlagColor::red);
  s.flagColor = 3;
  EXPECT_EQ(s.flag(), FlagColor::green);
}

TEST(MessageSorting, OrderClausesAndTexts) {
  EXPECT_EQ(orderClause(MessageSort::date, "", SortDirection::descending), "date DESC, id DESC");
  // Ascending subjects still list equal ones newest first.
  EXPECT_EQ(orderClause(MessageSort::subject, "m.", SortDirection::ascending),
            "m.subject COLLATE NOCASE ASC, m.date DESC, m.id DESC");
  EXPECT_EQ(orderClause(MessageSort::from, "page.", SortDirection::descending),
            "COALESCE(NULLIF(page.fromName, ''), page.fromAddress) COLLATE NOCASE DESC, page.date DESC, page.id DESC");
  EXPECT_EQ(messageSortFromRawValue("from"), MessageSort::from);
  EXPECT_FALSE(messageSortFromRawValue("Date"));
}

TEST(Scopes, EqualityHashingAndKinds) {
  std::unordered_map<MailboxScope, int> counts;
  counts[MailboxScope::mailbox(5)] = 1;
  counts[MailboxScope::smart(5)] = 2;
  counts[MailboxScope::accountFlagged(5)] = 3;
  // Writes to the first key again, so four assignments leave three entries: the same number under
  // different kinds makes different keys.
  counts[MailboxScope::mailbox(5)] = 4;
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_EQ(MailboxScope::calendarItem("A"), MailboxScope::calendarItem("A"));
  EXPECT_NE(MailboxScope::calendarItem("A"), MailboxScope::calendarAccount("A"));
  EXPECT_NE(MailboxScope::calendarItem("A"), MailboxScope::calendarItem("a"));
  EXPECT_EQ(MailboxScope::role(MailboxRole::sent), MailboxScope::role(MailboxRole::sent));
  EXPECT_NE(MailboxScope::role(MailboxRole::sent), MailboxScope::role(MailboxRole::inbox));
  // Red has the number 0, yet its scope must not be mistaken for the one covering all flagged
  // mail.
  EXPECT_NE(MailboxScope::flagColor(FlagColor::red), MailboxScope::flagged());
  for (auto scope : {MailboxScope::everywhere(), MailboxScope::flagColor(FlagColor::blue), MailboxScope::smart(1)}) {
    EXPECT_FALSE(scope.isCalendar());
    EXPECT_FALSE(scope.isContacts());
    EXPECT_TRUE(scope.selectsMail());
  }
  // Inequality of the two flags means exactly one holds: each of these scopes belongs either to
  // the calendar or to contacts.
  for (auto scope : {MailboxScope::calendar(), MailboxScope::calendarAccount("x"), MailboxScope::calendarItem("y"),
                     MailboxScope::contacts(), MailboxScope::contactContainer("z")})
    EXPECT_NE(scope.isCalendar(), scope.isContacts());
}

Message mailFrom(const EmailAddress& from, std::vector<EmailAddress> to, std::vector<EmailAddress> cc) {
  return Message::make(std::nullopt, 1, std::nullopt, "S", from, std::move(to), std::move(cc), Date{}, std::nullopt, 0,
                       false, false);
}

TEST(ReplyRecipients, TheRulesOfReplyAndReplyAll) {
  // `me` is in mixed case while `own` is lower-case, so the cases below also depend on comparing
  // without case.
  const EmailAddress a("A", "a@x"), b("b@x"), c("c@x"), d("d@x"), me("Me", "Me@Mine.org");
  const std::unordered_set<std::string> own = {"me@mine.org"};
  using R = Message::ReplyRecipients;

  auto m = mailFrom(a, {me, b}, {c});
  EXPECT_EQ(m.replyRecipients(own, false), (R{{a}, {}}));
  // To and Cc of the original merge into the reply's Cc, without the user's own address.
  EXPECT_EQ(m.replyRecipients(own, true), (R{{a}, {b, c}}));

  m.replyToAddresses = std::vector<EmailAddress>{d, me};
  EXPECT_EQ(m.replyRecipients(own, false), (R{{d, me}, {}}));  // Reply-To is not filtered

  // The sender is also in To, in another case, and in Cc. It takes the reply's To first, so both
  // copies fall out of Cc.
  auto again = mailFrom(a, {EmailAddress("a@X")}, {a});
  EXPECT_EQ(again.replyRecipients(own, true), (R{{a}, {}}));

  // Mail the user sent: the reply goes to its recipients and not back to the user, whose address
  // also leaves Cc.
  auto sent = mailFrom(me, {b, c}, {d, me});
  EXPECT_EQ(sent.replyRecipients(own, false), (R{{b, c}, {}}));
  EXPECT_EQ(sent.replyRecipients(own, true), (R{{b, c}, {d}}));

  // A note to oneself: a plain reply returns to the user, while reply-all finds nobody else in To
  // and moves Cc up.
  auto toSelf = mailFrom(me, {me}, {d});
  EXPECT_EQ(toSelf.replyRecipients(own, false), (R{{me}, {}}));
  EXPECT_EQ(toSelf.replyRecipients(own, true), (R{{d}, {}}));
}

TEST(MessageRecord, InitialiserDerivesSnippetHashAndBodyFlag) {
  const EmailAddress from("Ann", "ann@x.org");
  auto without = Message::make(std::nullopt, 1, "<id@x>", "Hi", from, {EmailAddress("B", "b@x.org")}, {}, Date{},
                               std::nullopt, 10, false, false);
  EXPECT_FALSE(without.isBodyLoaded);
  EXPECT_EQ(without.snippet, "");
  // A message without a body has the hash of an empty one.
  EXPECT_EQ(without.contentHash, ContentHash::compute("ann@x.org", {"b@x.org"}, Date{}, "Hi", ""));
  EXPECT_EQ(without.from(), from);
  EXPECT_FALSE(without.threadId || without.replyToAddresses || without.bodyHTML);

  auto with = Message::make(std::nullopt, 1, "<id@x>", "Hi", from, {EmailAddress("B", "b@x.org")}, {}, Date{},
                            std::string("Line one\n\tline  two"), 10, false, false);
  EXPECT_TRUE(with.isBodyLoaded);
  // The line break with its tab, and the double space, each shrink to one space.
  EXPECT_EQ(with.snippet, "Line one line two");
  // Only the body differs between the two messages, so it must take part in the hash.
  EXPECT_NE(with.contentHash, without.contentHash);
}

TEST(MessageRecord, SnippetIsCappedAtTheLimitInCharacters) {
  std::string body;
  // Each round adds five characters in six bytes, 5000 characters in all. A limit counted in bytes
  // would stop after 100 words, at 500 characters, and fail the check.
  for (int i = 0; i < 1000; ++i) body += "w\xC3\xA9rd ";
  auto snippet = Message::makeSnippet(body, 600);
  EXPECT_EQ(unicode::characterCount(snippet), 600u);
  EXPECT_EQ(Message::makeSnippet("", 600), "");
  // Covers leading and trailing runs and U+2003, an em space outside ASCII.
  EXPECT_EQ(Message::makeSnippet("  \n a \u2003 b \n", 600), "a b");
}

TEST(MessageRecord, Unsubscribe) {
  auto m = mailFrom(EmailAddress("a@x"), {}, {});
  // With neither header set there is no way to leave the list.
  EXPECT_FALSE(m.unsubscribe());
  m.listUnsubscribe = "<mailto:list@host?subject=unsubscribe>, <https://host/u/1>";
  m.listUnsubscribePost = "List-Unsubscribe=One-Click";
  auto u = m.unsubscribe();
  ASSERT_TRUE(u);
  // Of the two links offered, one-click takes the https one, not the mailto that comes first.
  EXPECT_EQ(u->oneClick, "https://host/u/1");
}

}  // namespace
}  // namespace quenvale
