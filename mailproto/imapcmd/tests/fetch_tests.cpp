// Message summaries, body structures, MIME headers, Gmail attributes and body downloads.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

// Commands are aggregates; the scripts name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "mailproto/imapcmd/changes_commands.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/tests/script.hpp"
#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/types/message_json.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono;

MessageIdentifierSet<UID> oneUID(std::uint32_t v) { return MessageIdentifierSet<UID>(UID(v)); }

// The tag is fixed, so the expected strings can spell out the whole command line, CRLF included.
// Tests that go through runScript see the tag A001 instead.
std::string render(auto&& command) { return command.toTaggedCommand("A1").joined(); }

TEST(FetchMessageInfo, RendersItemsInTheirFixedOrder) {
  using O = FetchMessageInfoOptions;
  struct Case {
    O options;
    std::optional<std::vector<std::string>> fields;
    std::optional<std::uint64_t> changedSince;
    std::string expected;
  };
  // UID is asked for even with no options. The second case lists fullHeader before flags, yet
  // FLAGS is written first, and the full header makes the request for Subject alone disappear. An
  // empty field list asks for no header at all, and a changedSince of 0 is still sent, unlike an
  // absent one.
  const std::vector<Case> cases{
      {O{}, std::nullopt, std::nullopt, "A1 UID FETCH 7 (UID)\r\n"},
      {O{O::fullHeader, O::flags}, std::vector<std::string>{"Subject"}, std::nullopt,
       "A1 UID FETCH 7 (UID FLAGS BODY.PEEK[HEADER])\r\n"},
      {O{}, std::vector<std::string>{}, 0, "A1 UID FETCH 7 (UID) (CHANGEDSINCE 0)\r\n"},
      {O::slim(), std::vector<std::string>{"List-ID", "X-A"}, std::nullopt,
       "A1 UID FETCH 7 (UID ENVELOPE INTERNALDATE FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (List-ID X-A)])\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render(FetchMessageInfoCommand<UID>{{}, oneUID(7), c.options, c.fields, c.changedSince}), c.expected);
  // With sequence numbers the command loses its UID prefix but still asks for the UID item, so the
  // caller can tell which message each answer is about. The open-ended set is written as 3:*.
  FetchMessageInfoCommand<SequenceNumber> bySequence;
  bySequence.identifierSet = MessageIdentifierSet<SequenceNumber>::startingAt(SequenceNumber(3));
  EXPECT_EQ(render(bySequence), "A1 FETCH 3:* (UID)\r\n");
  // Written out as it stands, this name would close the field list at its parenthesis and add a
  // second fetch item. validate has to throw, because rendering such a name would change the
  // meaning of the command.
  FetchMessageInfoCommand<UID> injection{{}, oneUID(7), O{}, std::vector<std::string>{"X) BODY[TEXT"}};
  EXPECT_THROW(injection.validate(), IMAPError);
  // An empty identifier set is refused as well, as there would be nothing to write after FETCH.
  // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
  // commas.
  EXPECT_THROW((FetchMessageInfoCommand<UID>{{}, {}, O{}}.validate()), IMAPError);
}

// What NOOP and the fetch of changes report besides the messages, as a mailbox kept selected
// hears of another client's changes; the values are those Dovecot sends.
TEST(FetchChanges, NoopAndFetchCollectWhatTheServerReported) {
  // Each info becomes "UID:flag count" and a space, in the order of the answer, so "4:0 4:2 "
  // shows both that UID 4 came twice and which came first. An info without a UID prints as 0.
  const auto flagsOf = [](const ChangedMessageInfos& answer) {
    std::string text;
    for (const auto& info : answer.infos)
      text += std::to_string(info.uid ? info.uid->value : 0) + ":" + std::to_string(info.flags.size()) + " ";
    return text;
  };
  // Folds the changes into one line so that a failing case shows them all at once. Absent numbers
  // print as "-", which keeps them apart from 0, an empty vanished set leaves nothing before the
  // comma, and doubtful is named only when set.
  const auto describe = [](const MailboxChanges& changes) {
    return "vanished " + uidSetForProtocol(changes.vanished).value_or(imap::SequenceSet{}).toWire() + ", exists " +
           (changes.exists ? std::to_string(*changes.exists) : "-") + ", expunges " + std::to_string(changes.expunges) +
           ", highest " + (changes.highestModSequence ? std::to_string(*changes.highestModSequence) : "-") +
           ", largest " +
           (changes.largestFetchedModSequence ? std::to_string(*changes.largestFetchedModSequence) : "-") +
           (changes.doubtful ? ", doubtful" : "");
  };
  struct Case {
    const char* name;
    std::string noop;     // the server's answer to NOOP
    std::string fetch;    // and to the fetch
    std::string infos;    // UID:number of flags of each info
    std::string changes;  // both commands' changes, appended
  };
  // In the first case UID 3 is reported vanished by both commands but stays a single entry, and
  // VANISHED does not raise the expunge count, which only an EXPUNGE line does. The infos come
  // from the fetch alone. In the last case 1:4294967295 swallows the earlier ranges and prints as
  // 1:*; UID 9 lies inside it and gets no info, yet its MODSEQ 3 still counts as the largest.
  const std::vector<Case> cases{
      {"flags, an expunge and new mail",
       "* 2 FETCH (UID 2 MODSEQ (7) FLAGS (\\Flagged))\r\n* VANISHED 3\r\n* 5 EXISTS\r\n* 4 RECENT\r\n"
       "A001 OK [HIGHESTMODSEQ 10] NOOP completed\r\n",
       "* VANISHED (EARLIER) 3\r\n* 2 FETCH (UID 2 FLAGS (\\Flagged) MODSEQ (7))\r\n"
       "* 5 FETCH (UID 6 FLAGS () MODSEQ (10))\r\nA001 OK Fetch completed\r\n",
       "2:1 6:0 ", "vanished 3, exists 5, expunges 0, highest 10, largest 10"},
      {"nothing changed", "A001 OK NOOP completed\r\n", "A001 OK Fetch completed\r\n", "",
       "vanished , exists -, expunges 0, highest -, largest -"},
      // A change between the two commands: the fetch reports it, and a later answer of a UID
      // follows the earlier one; a message reported vanished has no infos.
      {"a change between the commands", "* 9 EXISTS\r\nA001 OK NOOP completed\r\n",
       "* 1 FETCH (UID 4 FLAGS () MODSEQ (12))\r\n* 2 FETCH (UID 8 FLAGS () MODSEQ (13))\r\n"
       "* VANISHED 8\r\n* 1 FETCH (UID 4 FLAGS (\\Seen \\Answered) MODSEQ (14))\r\n"
       "* OK [HIGHESTMODSEQ 14] Highest\r\n* 2 EXPUNGE\r\nA001 OK Fetch completed\r\n",
       "4:0 4:2 ", "vanished 8, exists 9, expunges 1, highest 14, largest 14"},
      // Dovecot's answer once another client deleted the mailbox and made one of the same name:
      // the session goes on answering from its old view.
      {"an untagged NO", "* NO Internal error occurred.\r\nA001 OK NOOP completed\r\n",
       "* 1 FETCH (UID 1 FLAGS (\\Recent) MODSEQ (2))\r\nA001 OK Fetch completed\r\n", "1:1 ",
       "vanished , exists -, expunges 0, highest -, largest 2, doubtful"},
      {"a new UIDVALIDITY", "* OK [UIDVALIDITY 99] New\r\nA001 OK NOOP completed\r\n", "A001 OK Fetch completed\r\n",
       "", "vanished , exists -, expunges 0, highest -, largest -, doubtful"},
      // VANISHED names ranges, and they stay ranges.
      {"every UID vanished", "* VANISHED 5:7,1:3\r\nA001 OK NOOP completed\r\n",
       "* VANISHED (EARLIER) 1:4294967295\r\n* 1 FETCH (UID 9 FLAGS () MODSEQ (3))\r\nA001 OK done\r\n", "",
       "vanished 1:*, exists -, expunges 0, highest -, largest 3"},
  };
  // The range from UID 1 to latest is written 1:*. MODSEQ is not among the requested items
  // although the answers carry it: CHANGEDSINCE makes a server include it. The VANISHED modifier
  // is only valid on a UID FETCH together with CHANGEDSINCE.
  FetchChangedMessageInfosCommand fetch;
  fetch.identifierSet = MessageIdentifierSet<UID>(UID(1), UID::latest());
  fetch.options = FetchMessageInfoOptions{FetchMessageInfoOptions::flags};
  fetch.changedSince = 6;
  for (const Case& c : cases) {
    auto noop = runScript(ChangesNoopCommand{}, c.noop);
    auto fetched = runScript(fetch, c.fetch);
    // Both outcomes are asserted before value() is read, so a failed command ends the test with
    // its error key instead of going on without a result.
    ASSERT_TRUE(noop.outcome() && noop.outcome()->isSuccess()) << c.name << ": " << errorKey(noop.error());
    ASSERT_TRUE(fetched.outcome() && fetched.outcome()->isSuccess()) << c.name << ": " << errorKey(fetched.error());
    EXPECT_EQ(noop.clientBytes, "A001 NOOP\r\n");
    EXPECT_EQ(fetched.clientBytes, "A001 UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE 6 VANISHED)\r\n");
    // A copy, because append changes it. The order matters too: the NOOP was answered first, so
    // the fetch's changes go on top of it.
    MailboxChanges changes = noop.value();
    const ChangedMessageInfos answer = fetched.value();
    // What the fetch does not mention survives from the NOOP: in the third case EXISTS 9 came only
    // from the NOOP and remains 9, while the fetch adds one expunge and the highest value 14.
    changes.append(answer.changes);
    EXPECT_EQ(flagsOf(answer), c.infos) << c.name;
    EXPECT_EQ(describe(changes), c.changes) << c.name;
  }
}

TEST(FetchChanges, FailuresAreTheCommandsErrors) {
  FetchChangedMessageInfosCommand fetch;
  fetch.identifierSet = MessageIdentifierSet<UID>(UID(1), UID::latest());
  fetch.changedSince = 6;
  struct Case {
    const char* name;
    std::string answer;
    std::string error;
  };
  // BAD keeps the server's text inside the error. BYE ends the command although no tagged line
  // follows, and the info already received for UID 4 does not turn the result into a success.
  const std::vector<Case> cases{
      {"refused", "A001 BAD VANISHED without QRESYNC\r\n", "IMAPError.fetchFailed: bad(VANISHED without QRESYNC)"},
      {"BYE", "* 1 FETCH (UID 4 FLAGS ())\r\n* BYE going away\r\n",
       "IMAPError.connectionFailed: Server terminated connection: going away"},
  };
  for (const Case& c : cases) {
    auto run = runScript(fetch, c.answer);
    ASSERT_TRUE(run.outcome()) << c.name;
    EXPECT_EQ(errorKey(run.error()) + ": " + errorText(run.error()), c.error) << c.name;
  }
  auto noop = runScript(ChangesNoopCommand{}, "A001 NO not now\r\n");
  ASSERT_TRUE(noop.outcome());
  EXPECT_FALSE(noop.outcome()->isSuccess());
  // This is 2^63, one more than the largest signed 64-bit number. Mod-sequences are limited to 63
  // bits, so validate refuses it before anything is sent.
  fetch.changedSince = 9223372036854775808ULL;
  EXPECT_THROW(fetch.validate(), IMAPError);
}

TEST(FetchMessageInfo, BuildsSummariesFromEnvelopeAndHeaderLiteral) {
  // References is folded over two lines and holds a bare word and an ID without a domain. Both are
  // dropped, which leaves a@x, b@y and c@z. X-Mailer comes in two spellings to show that names are
  // compared without case.
  const std::string header =
      "Subject: From header\r\nFrom: Header <h@x>\r\nReferences: <a@x> junk <b@y>\r\n <nohost> <c@z>\r\n"
      "X-Mailer: one\r\nx-mailer: two\r\nDate: Tue, 3 Jun 2025 10:00:00 PST\r\nIn-Reply-To: <p@q>\r\n\r\n";
  // Both responses carry sequence number 7. The literal's length is computed from the header,
  // since a count that is off by even one byte would make the parser read the rest of the response
  // from the wrong place.
  auto run = runScript(FetchMessageInfoCommand<UID>{{}, oneUID(7), FetchMessageInfoOptions::defaultOptions()},
                       "* 7 FETCH (UID 70 FLAGS (\\Seen))\r\n"
                       "* 7 FETCH (UID 70 BODY[HEADER] {" +
                           std::to_string(header.size()) + "}\r\n" + header +
                           " ENVELOPE (\"Tue, 3 Jun 2025 12:00:00 +0200\" \"=?UTF-8?B?SMOpbGxv?= world\" ((\"Env\" NIL "
                           "\"e\" \"x\")) NIL NIL NIL NIL NIL NIL \"<id@x>\")"
                           " INTERNALDATE \"03-Jun-2025 10:00:00 +0000\" RFC822.SIZE 1234)\r\nA001 OK\r\n");
  const auto infos = run.value();
  ASSERT_EQ(infos.size(), 2u);  // an unsolicited flag update and the full response
  const auto& first = infos[0];
  const auto& second = infos[1];
  EXPECT_EQ(first.flags, (std::vector<Flag>{Flag::seen}));
  // The header literal merges into the first entry with sequence number 7.
  EXPECT_EQ(first.subject, "From header");
  // Asserted before the optional is dereferenced below. Index 2 is <c@z>, the ID after the two
  // dropped entries.
  ASSERT_TRUE(first.references);
  ASSERT_EQ(first.references->size(), 3u);
  EXPECT_EQ((*first.references)[2].localPart, "c");
  // Names are stored in lower case. The map keeps the last value of a repeated field, while the
  // list below keeps both occurrences, hence its size of 2.
  EXPECT_EQ(first.additionalFields->at("x-mailer"), "two");
  EXPECT_EQ(first.additionalHeaderFields->size(), 2u);
  // PST is eight hours behind UTC, so 10:00 becomes 18:00. The zone is given by name here, not as
  // a number.
  EXPECT_EQ(first.date, sys_days{2025y / June / 3} + 18h);
  EXPECT_EQ(first.inReplyTo->localPart, "p");
  // The envelope of the second response.
  EXPECT_EQ(second.uid, UID(70));
  // The base64 encoded word is decoded to UTF-8 and the plain text after it is kept. The date
  // below is 12:00 at +0200, which is 10:00 UTC.
  EXPECT_EQ(second.subject, "H\xC3\xA9llo world");
  EXPECT_EQ(second.date, sys_days{2025y / June / 3} + 10h);
  EXPECT_EQ(second.internalDate, sys_days{2025y / June / 3} + 10h);
  EXPECT_EQ(second.messageId->domain, "x");
  EXPECT_EQ(second.size, 1234);
  EXPECT_EQ(second.fromAddresses.size(), 1u);
}

TEST(FetchMessageInfo, KeepsTheHeaderFieldsItsFilterAccepts) {
  const std::string header = "Subject: s\r\nX-Mailer: m\r\nList-ID: <l>\r\nlist-id: <second>\r\n\r\n";
  FetchMessageInfoCommand<UID> command{{}, oneUID(7), FetchMessageInfoOptions::defaultOptions()};
  // The filter is handed lower-case names, so comparing with "list-id" also accepts "List-ID". It
  // rejects "subject", yet the subject is still set below, because fields with a member of their
  // own are not subject to it.
  command.keptFields = [](std::string_view name) { return name == "list-id"; };
  auto run = runScript(command, "* 7 FETCH (UID 70 BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header +
                                    ")\r\nA001 OK\r\n");
  const auto infos = run.value();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].subject, "s");
  // X-Mailer is gone, and of the two List-ID fields the map holds the later value. The list still
  // has both.
  EXPECT_EQ(infos[0].additionalFields, (std::map<std::string, std::string>{{"list-id", "<second>"}}));
  ASSERT_TRUE(infos[0].additionalHeaderFields);
  EXPECT_EQ(infos[0].additionalHeaderFields->size(), 2u);
}

// The header section's merge as it was first written (one map of every field, each value copied
// into it and again into the additional fields), the fields `kept` rejects then left out: the
// oracle of the one in use.
void mergeThroughMaps(std::string_view section, MessageInfo& target, HeaderFieldFilter kept = nullptr) {
  // These fields have members of their own in MessageInfo, so they never count as additional ones,
  // whatever the filter says.
  static const std::set<std::string, std::less<>> standard{
      "from", "to", "cc", "bcc", "subject", "date", "message-id", "in-reply-to", "references", "reply-to"};
  const auto fields = headerFieldList(decodeHeaderBlock(section));
  HeaderMap map;
  // Plain assignment makes the last of several equal names win: with References <a@x> and then
  // <b@x>, only <b@x> is left to be parsed.
  for (const auto& [name, value] : fields) map[name] = value;
  std::optional<std::string> references;
  if (auto it = map.find("references"); it != map.end()) {
    const auto first = it->second.find_first_not_of(" \t\r\n");
    // A value made only of blanks becomes an empty string here. Without this check, substr would
    // be given npos as its start and throw.
    references = first == std::string::npos
                     ? std::string()
                     : it->second.substr(first, it->second.find_last_not_of(" \t\r\n") - first + 1);
  }
  std::map<std::string, std::string> additional;
  std::vector<HeaderField> additionalList;
  for (const auto& [name, value] : fields) {
    if (standard.count(name) || (kept && !kept(name))) continue;
    // The value is taken from the map, not from this occurrence, so each repeat writes the same
    // final value. The list below records each occurrence with its own value, in header order.
    additional[name] = map[name];
    additionalList.emplace_back(name, value);
  }
  auto field = [&](std::string_view name) -> const std::string* {
    auto found = map.find(name);
    return found == map.end() ? nullptr : &found->second;
  };
  // Fills only lists that are still empty, so addresses from an envelope win over those in the
  // header. The same precedence holds for the subject, message ID, date and In-Reply-To below.
  auto addressesIfMissing = [&](std::vector<AddressListEntry>& entries, std::string_view name) {
    if (!entries.empty()) return;
    if (const std::string* value = field(name)) entries = AddressParser::parseAddressList(*value);
  };
  if (!target.subject)
    if (const std::string* subject = field("subject")) target.subject = decodeMIMEHeader(*subject);
  addressesIfMissing(target.fromAddresses, "from");
  addressesIfMissing(target.replyToAddresses, "reply-to");
  addressesIfMissing(target.toAddresses, "to");
  addressesIfMissing(target.ccAddresses, "cc");
  addressesIfMissing(target.bccAddresses, "bcc");
  if (!target.messageId)
    if (const std::string* id = field("message-id")) target.messageId = MessageID::fromText(*id);
  if (!target.date)
    if (auto it = map.find("date"); it != map.end()) target.date = parseHeaderDate(it->second);
  // In-Reply-To is set only if the text splits into a local part and a domain. For "not an id" the
  // member stays unset.
  if (!target.inReplyTo)
    if (auto it = map.find("in-reply-to"); it != map.end())
      if (auto parts = MessageID::splitComponents(it->second))
        target.inReplyTo = MessageID(parts->first, parts->second);
  // A missing or blank References field leaves the target's IDs alone, while one with text but no
  // usable ID clears them. Starting from <kept@x>, "References: " keeps it and "References: junk
  // only" removes it.
  if (references && !references->empty()) {
    auto ids = parseMessageIDs(*references);
    if (ids.empty())
      target.references.reset();
    else
      target.references = std::move(ids);
  }
  // The additional fields are replaced, not merged with what the target held, and an empty result
  // is stored as no value instead of an empty map. The list below follows the same rule.
  if (additional.empty())
    target.additionalFields.reset();
  else
    target.additionalFields = std::move(additional);
  if (additionalList.empty())
    target.additionalHeaderFields.reset();
  else
    target.additionalHeaderFields = std::move(additionalList);
}

TEST(FetchMessageInfo, HeaderSectionsMergeAsThroughMaps) {
  const std::vector<std::string> sections{
      "",
      "\r\n",
      "Subject: plain\r\nFrom: A <a@x>\r\nTo: b@y, C <c@z>\r\nCc: d@w\r\nBcc: e@v\r\nReply-To: r@x\r\n"
      "Date: Tue, 3 Jun 2025 10:00:00 +0200\r\nMessage-ID: <m@x>\r\nIn-Reply-To: <p@x>\r\n"
      "References: <a@x> <b@x>\r\n\r\n",
      // Repeats in one spelling and in several: the last wins by name, all stay in order.
      "X-Mailer: one\r\nx-mailer: two\r\nX-MAILER: three\r\nSubject: first\r\nSUBJECT: second\r\n"
      "References: <a@x>\r\nReferences: <b@x>\r\n",
      // Folding, obsolete forms, lines without a colon, blank continuation lines.
      "Received: from a\r\n\tby b\r\n  with c; Tue, 3 Jun 2025\r\nDKIM-Signature: v=1;\r\n b=abc\r\n\r\n"
      "no colon here\r\n continued\r\nName\r\n : folded before its colon\r\n:starts with colon\r\n"
      "X-Empty:\r\nX-Spaces:    \r\n\t\r\nX-Tab:\tv\t\r\n",
      // Line ends of every kind, a bare CR, VT and FF inside values.
      "X-A: one\rtwo\nX-B: three\r\nX-C: a\vb\fc\r\nX-D: \x1c control \x1f\r\n",
      "X-A: two CRs\r\r\nX-B: v\r\nX-C: a CR at the end\r",
      // References that are empty, blank, junk only or half junk.
      "References: \r\n",
      "References: junk only\r\n",
      "References: <a@x> junk <b@y>\r\n <nohost> <c@z>\r\n",
      "In-Reply-To: not an id\r\nMessage-ID: also not\r\nDate: yesterday\r\n",
      // Encoded words in several charsets, 8-bit text in UTF-8 and in Latin-1, a NUL byte.
      "Subject: =?ISO-2022-JP?B?GyRCJEskWyQzGyhC?= =?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=\r\n"
      "From: =?windows-1252?Q?Ren=E9?= <r@x>\r\nX-Note: =?utf-8?B?SMOpbGxv?=\r\n",
      "Subject: caf\xC3\xA9\r\nX-Latin: caf\xE9\r\nX-Name-\xC3\xA9: value\r\nX-Nul: a\x00b\r\n",
      "Subject: =?bogus-charset?Q?x?= =?utf-8?Q?broken=ZZ?= =?utf-8?B?@@@?=\r\n",
      // Names with white space around them and in Unicode; a value of Unicode blanks and breaks.
      " X-Indented : v\r\nX-Trail\t: w\r\nX-\xC3\x84rger: \xC2\xA0 x \xE2\x80\xA8 y\xE3\x80\x80\r\n",
      // Addresses: groups, quoted names, comments, hostile brackets.
      "From: \"Last, First\" <f@x> (comment)\r\nTo: Team: a@x, b@y;, <<>>@z\r\nCc: undisclosed-recipients:;\r\n",
      // Fields passed over between read ones: their continuation lines (and those of a line
      // without a colon after them) go to no other field, whichever is read next.
      " leading continuation\r\nSubject: kept\r\nX-Skip: a\r\n b\r\nno colon\r\n c\r\nx-mailer\r\n"
      " : obsolete after a skipped one\r\n d\r\nReceived: e\r\n f\r\nX-Mailer: g\r\n h\r\nDKIM-Signature: i\r\n"
      "From: j <j@x>\r\n k\r\n",
  };
  // Tells which members are filled before the merge, as if an envelope had arrived first. With all
  // four set the header must not override them; with none set it has to supply them.
  struct Envelope {
    bool subject, from, messageId, date;
  };
  const std::vector<Envelope> envelopes{{false, false, false, false}, {true, true, true, true}};
  // Every other field, some of them (by a name as parsed, never by a standard one's: those are
  // read whatever the filter says) and none.
  struct Kept {
    const char* what;
    HeaderFieldFilter filter;
  };
  // The second filter accepts "subject" on purpose: accepting a standard name must not make it
  // appear among the additional fields as well.
  const std::vector<Kept> filters{
      {"all", nullptr},
      {"x- and subject", [](std::string_view name) { return name.starts_with("x-") || name == "subject"; }},
      {"one name", [](std::string_view name) { return name == "x-mailer"; }},
      {"none", [](std::string_view) { return false; }},
  };
  for (const std::string& section : sections) {
    for (const Envelope& envelope : envelopes) {
      for (const Kept& kept : filters) {
        MessageInfo base(SequenceNumber(3));
        if (envelope.subject) base.subject = "from the envelope";
        if (envelope.from) base.fromAddresses = AddressParser::parseAddressList("Env <e@x>");
        if (envelope.messageId) base.messageId = MessageID::fromText("<env@x>");
        if (envelope.date) base.date = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        // References are preset in each run, so that clearing them and leaving them alone give
        // different results.
        base.references = std::vector<MessageID>{MessageID::fromText("<kept@x>").value()};
        // Both merges start from equal copies, so a difference in the output can only come from
        // the merges themselves.
        MessageInfo expected = base, merged = base;
        mergeThroughMaps(section, expected, kept.filter);
        mergeFetchedHeader(section, merged, kept.filter);
        // Comparing the JSON text covers the serialised members in one check and shows the
        // differing one on failure. With its default arguments dump throws on invalid UTF-8, so
        // text from the Latin-1 section must be valid UTF-8 by the time it gets here.
        EXPECT_EQ(nlohmann::json(merged).dump(), nlohmann::json(expected).dump())
            << ::testing::PrintToString(section) << " envelope " << envelope.subject << " kept " << kept.what;
      }
    }
  }
}

TEST(FetchMessageInfo, HeaderDates) {
  struct Case {
    std::string text;
    std::optional<sys_seconds> expected;
  };
  // A trailing comment and upper-case names are accepted, the weekday may be missing, and the
  // two-digit year 25 is read as 2025. A time without a zone counts as UTC, but a date without a
  // time is no date at all.
  const std::vector<Case> cases{
      {"Tue, 3 Jun 2025 10:00:00 PST", sys_days{2025y / June / 3} + 18h},
      {"TUE, 03 JUN 2025 10:00:00 +0200 (CEST)", sys_days{2025y / June / 3} + 8h},
      {"3 Jun 2025 10:00:00 +0000", sys_days{2025y / June / 3} + 10h},
      {"Tue, 03 Jun 25 10:00:00 +0000", sys_days{2025y / June / 3} + 10h},
      {"Tue, 3 Jun 2025 10:00:00", sys_days{2025y / June / 3} + 10h},
      {"3 Jun 2025", std::nullopt},
      {"yesterday", std::nullopt},
      {"Tue, 3 Jun 8545 10:00:00 PST", std::nullopt},  // found by the fuzzer: past the clock's range
  };
  for (const auto& c : cases) {
    const auto parsed = parseHeaderDate(c.text);
    if (!c.expected)
      EXPECT_FALSE(parsed) << c.text;
    else
      EXPECT_EQ(parsed, c.expected) << c.text;
  }
}

TEST(FetchStructureAndMIME, LastStructureWinsAndOnlyRequestedSectionsAreKept) {
  // The server's OK alone is not enough: a response without a body structure makes the command
  // fail.
  auto missing = runScript(FetchStructureCommand<UID>{{}, UID(5)}, "* 1 FETCH (UID 5)\r\nA001 OK\r\n");
  EXPECT_EQ(errorText(missing.error()), "No body structure received");
  // Sections 1 and 2.1 are requested, while the server answers 2.1 and 3. Section 3 is dropped as
  // not asked for, and the unanswered section 1 is simply absent from the result, not an error.
  FetchMIMEHeadersCommand<UID> mime{{}, UID(5), {Section{1}, Section{2, 1}}};
  auto run = runScript(mime, "* 1 FETCH (UID 5 BODY[2.1.MIME] {3}\r\nA:b BODY[3.MIME] {3}\r\nC:d)\r\nA001 OK\r\n");
  EXPECT_EQ(run.clientBytes, "A001 UID FETCH 5 (BODY.PEEK[1.MIME] BODY.PEEK[2.1.MIME])\r\n");
  const auto headers = run.value();
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers.at(Section({2, 1})), "A:b");
  EXPECT_THROW((FetchMIMEHeadersCommand<UID>{{}, UID(5), {}}.validate()), IMAPError);
  // 4294967296 is 2^32, one more than fits the 32-bit numbers IMAP uses for parts.
  EXPECT_THROW((FetchMIMEHeadersCommand<UID>{{}, UID(5), {Section{4294967296LL}}}.validate()), IMAPError);
}

TEST(FetchGmail, RecordsPerResponseWithDecodedLabels) {
  // Each response gives a record, even the one for UID 6, which was not requested. Labels arrive
  // in modified UTF-7, where &APw- stands for ü, and a system label such as \Inbox keeps its
  // backslash.
  auto run = runScript(FetchGmailAttributesCommand{{}, oneUID(5)},
                       "* 1 FETCH (UID 5 X-GM-MSGID 11 X-GM-LABELS (\"Entw&APw-rfe\" \\Inbox))\r\n"
                       "* 2 FETCH (UID 6 X-GM-THRID 3 X-GM-LABELS ())\r\nA001 OK\r\n");
  const auto records = run.value();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].threadID);
  EXPECT_EQ(records[0].labels, (std::vector<std::string>{"Entw\xC3\xBCrfe", "\\Inbox"}));
  EXPECT_TRUE(records[1].labels.empty());
}

// ---- body downloads ----

TEST(FetchPart, UnrangedTakesTheRequestedMessageOnly) {
  // A flag update of the same and of another message arrives before the body.
  auto run = runScript(FetchRawMessageCommand<UID>{{}, UID(42)},
                       "* 3 FETCH (UID 42 FLAGS (\\Seen))\r\n* 9 FETCH (UID 90 BODY[] {5}\r\nOther)\r\n"
                       "* 3 FETCH (UID 42 BODY[] {5}\r\nHello)\r\nA001 OK\r\n");
  // The body of UID 90 is passed over, and the flag update for UID 42, which has no body, neither
  // ends the command nor fails it.
  EXPECT_EQ(run.value(), "Hello");
  auto missing = runScript(FetchRawMessageCommand<UID>{{}, UID(42)}, "* 3 FETCH (UID 41 FLAGS ())\r\nA001 OK\r\n");
  EXPECT_EQ(errorKey(missing.error()), "PartialFetchError.messageNotFound");
  // A literal of zero bytes is an empty part and succeeds. NIL, in the next case, means that there
  // is no such section and is an error.
  auto empty = runScript(FetchMessagePartCommand<UID>{{}, UID(42), Section{2}},
                         "* 3 FETCH (UID 42 BODY[2] {0}\r\n)\r\nA001 OK\r\n");
  EXPECT_EQ(empty.value(), "");
  auto nil =
      runScript(FetchMessagePartCommand<UID>{{}, UID(42), Section{9}}, "* 3 FETCH (UID 42 BODY[9] NIL)\r\nA001 OK\r\n");
  EXPECT_EQ(errorKey(nil.error()), "IMAPError.fetchFailed");
  // Here the message is matched by the number in "* 3 FETCH", as the answers hold no UID. The body
  // of message 2 is ignored.
  auto bySequence = runScript(FetchMessagePartCommand<SequenceNumber>{{}, SequenceNumber(3), Section{1}},
                              "* 2 FETCH (BODY[1] {1}\r\nx)\r\n* 3 FETCH (BODY[1] {1}\r\ny)\r\nA001 OK\r\n");
  EXPECT_EQ(bySequence.clientBytes, "A001 FETCH 3 (BODY.PEEK[1])\r\n");
  EXPECT_EQ(bySequence.value(), "y");
}

TEST(FetchPart, RangedChecksTheAnswerAgainstTheRequest) {
  // ByteRange includes both ends, while the protocol takes an offset and a count, so 0 to 99
  // becomes <0.100>.
  const auto command = FetchMessagePartCommand<UID>{{}, UID(42), Section{2}, ByteRange{0, 99}};
  EXPECT_EQ(render(command), "A1 UID FETCH 42 (BODY.PEEK[2]<0.100>)\r\n");
  const std::string hundred(100, 'a');
  struct Case {
    std::string name;
    std::string server;
    std::string expected;
  };
  // A shorter answer is fine, as the section may end before the range does. With the UID first, an
  // overlong literal or a missing origin fails at once, so those scripts have no tagged line. With
  // the UID after the literal, the message is known only later. BAD and NO lead to different
  // errors.
  const std::vector<Case> cases{
      {"exact", "* 1 FETCH (UID 42 BODY[2]<0> {100}\r\n" + hundred + ")\r\nA001 OK\r\n", "value:100"},
      {"shorter", "* 1 FETCH (UID 42 BODY[2]<0> {60}\r\n" + hundred.substr(0, 60) + ")\r\nA001 OK\r\n", "value:60"},
      {"too-long-uid-first", "* 1 FETCH (UID 42 BODY[2]<0> {120}\r\n" + std::string(120, 'b') + ")\r\n",
       "PartialFetchError.invalidResponse(literal exceeded requested count)"},
      {"too-long-uid-after", "* 1 FETCH (BODY[2]<0> {120}\r\n" + std::string(120, 'b') + " UID 42)\r\nA001 OK\r\n",
       "PartialFetchError.invalidResponse(literal exceeded requested count)"},
      {"no-origin", "* 1 FETCH (UID 42 BODY[2] {3}\r\nabc)\r\n",
       "PartialFetchError.invalidResponse(section or partial origin did not match request)"},
      {"unsolicited-then-real",
       "* 7 FETCH (UID 7 FLAGS ())\r\n* 1 FETCH (UID 42 FLAGS ())\r\n* 1 FETCH (UID 42 BODY[2]<0> {3}\r\nabc)\r\nA001 "
       "OK\r\n",
       "value:3"},
      {"two-matching",
       "* 1 FETCH (UID 42 BODY[2]<0> {1}\r\na)\r\n* 1 FETCH (UID 42 BODY[2]<0> {1}\r\nb)\r\nA001 OK\r\n",
       "PartialFetchError.invalidResponse(multiple matching FETCH responses)"},
      {"nothing", "A001 OK\r\n", "PartialFetchError.messageNotFound"},
      {"nil", "* 1 FETCH (UID 42 BODY[2]<0> NIL)\r\nA001 OK\r\n",
       "PartialFetchError.invalidResponse(requested body section was NIL)"},
      {"bad", "A001 BAD no\r\n", "PartialFetchError.serverRejected"},
      {"no", "A001 NO no\r\n", "IMAPError.fetchFailed"},
  };
  for (const auto& c : cases) {
    auto run = runScript(command, c.server);
    // For the scripts without a tagged line this also shows that the command ended on the FETCH
    // response itself, without waiting for completion.
    ASSERT_TRUE(run.outcome()) << c.name;
    const std::string got =
        run.outcome()->isSuccess() ? "value:" + std::to_string(run.value().size()) : errorKey(run.error());
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // The latest UID is sent as "*", so the real UID cannot be known beforehand. The answer's UID 77
  // is accepted even though it arrives after the body.
  auto latest = runScript(FetchMessagePartCommand<UID>{{}, UID::latest(), Section{1}, ByteRange{0, 9}},
                          "* 1 FETCH (BODY[1]<0> {2}\r\nab UID 77)\r\nA001 OK\r\n");
  EXPECT_EQ(latest.clientBytes, "A001 UID FETCH * (BODY.PEEK[1]<0.10>)\r\n");
  EXPECT_EQ(latest.value(), "ab");
}

TEST(FetchPart, ByteByByteEqualsWhole) {
  const std::string header = "Subject: piecewise\r\nReferences: <a@x> <b@y>\r\n\r\n";
  // FLAGS follows the literal, so the parser has to pick up the same response again after the
  // header's last byte, and the result must still be one info.
  const std::string summary = "* 7 FETCH (UID 70 BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header +
                              " FLAGS (\\Seen))\r\nA001 OK\r\n";
  FetchMessageInfoCommand<UID> info{{}, oneUID(70), FetchMessageInfoOptions{FetchMessageInfoOptions::fullHeader}};
  const auto whole = runScript(info, summary).value();
  const auto bytewise = runScriptBytewise(info, summary).value();
  ASSERT_EQ(bytewise.size(), 1u);
  EXPECT_EQ(bytewise[0].subject, whole[0].subject);
  EXPECT_EQ(bytewise[0].references->size(), 2u);

  const auto ranged = FetchMessagePartCommand<UID>{{}, UID(42), Section{2}, ByteRange{0, 9}};
  // The range 0 to 9 allows ten bytes. The first answer fits exactly and the second is one byte
  // too long, so a success and a failure both have to come out the same however the input is cut
  // up.
  for (const std::string server : {"* 1 FETCH (UID 42 BODY[2]<0> {10}\r\n0123456789)\r\nA001 OK\r\n",
                                   "* 1 FETCH (UID 42 BODY[2]<0> {11}\r\n0123456789X)\r\nA001 OK\r\n"}) {
    auto a = runScript(ranged, server);
    auto b = runScriptBytewise(ranged, server);
    EXPECT_EQ(a.outcome()->isSuccess(), b.outcome()->isSuccess());
    EXPECT_EQ(errorKey(a.error()), errorKey(b.error()));
  }
  EXPECT_EQ(runScriptBytewise(FetchRawMessageCommand<UID>{{}, UID(42)},
                              "* 3 FETCH (UID 42 BODY[] {5}\r\nHello)\r\nA001 OK\r\n")
                .value(),
            "Hello");
}

TEST(FetchPart, SessionRangeRules) {
  // The last byte is included: 1000 + 1000 - 1 = 1999.
  EXPECT_EQ(partialFetchRange(1000, 1000).last, 1999u);
  // Refused are a negative start, a count of zero, a range whose last byte would be 4294967296,
  // and a count of 4294967296. That last range would end at 4294967295, which fits in 32 bits, but
  // its count does not.
  for (auto [start, count] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{-1, 1}, {0, 0}, {4294967295LL, 2}, {0, 4294967296LL}})
    EXPECT_THROW(partialFetchRange(start, count), PartialFetchError);
}

}  // namespace
}  // namespace tarnwick::testing
