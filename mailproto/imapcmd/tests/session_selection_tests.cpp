// Session commands, SASL exchanges, mailbox selection and management, namespaces and quota:
// the edge cases of each answer.

#include <gtest/gtest.h>

// Commands are aggregates; the scripts name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/namespace_quota_commands.hpp"
#include "mailproto/imapcmd/sasl_handlers.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/imapcmd/tests/script.hpp"

namespace tarnwick::testing {
namespace {

using Caps = std::vector<Capability>;

// Runs the command's own check and hands back the text it threw, or "ok" when nothing was thrown,
// so a table of cases can compare plain strings. Another exception type is not caught here and
// fails the test. auto&& lets the cases pass temporaries.
std::string validationError(auto&& command) {
  try {
    command.validate();
  } catch (const IMAPError& e) {
    return e.text();
  }
  return "ok";
}

TEST(SessionCommands, EnableChecksItsCapabilitiesBeforeSending) {
  struct Case {
    Caps capabilities;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{}, "At least one capability must be requested"},
      {{"CONDSTORE", "UTF8=ACCEPT"}, "ok"},
      {{"CONDSTORE", ""}, "Capabilities must be nonempty ASCII IMAP atoms"},
  };
  for (const auto& c : cases) EXPECT_EQ(validationError(EnableCommand{{}, c.capabilities}), c.expected);
  // Each string breaks the atom rule in one place: a space, a bracket, a quote, a backslash, a
  // wildcard or bytes above 127. The message is the same for each, so the string itself is added
  // to the failure output.
  for (std::string bad : {"A B", "A(", "A)", "A{", "A]", "A\"", "A\\", "A%", "A*", "\xC3\xA4"})
    EXPECT_EQ(validationError(EnableCommand{{}, {bad}}), "Capabilities must be nonempty ASCII IMAP atoms") << bad;
}

TEST(SessionCommands, EnabledCapabilitiesAreUpperCasedOnce) {
  // The first answer is in lower case and the second repeats the name in upper case. Both count as
  // one entry, CONDSTORE, which keeps its place ahead of QRESYNC.
  auto run =
      runScript(EnableCommand{{}, {"CONDSTORE"}}, "* ENABLED condstore\r\n* ENABLED CONDSTORE QRESYNC\r\nA001 OK\r\n");
  EXPECT_EQ(run.value(), (Caps{"CONDSTORE", "QRESYNC"}));
  // An OK with no ENABLED line gives an empty list, not an error.
  EXPECT_TRUE(runScript(EnableCommand{{}, {"X"}}, "A001 OK\r\n").value().empty());
}

TEST(SessionCommands, IDSendsStandardKeysAndTakesTheLastAnswer) {
  IDCommand command;
  // A standard key put into additional fills that key's slot instead of being sent a second time:
  // the expected line holds "name" once.
  command.identification.additional["name"] = "Pelwyn";
  // A key without a value is still sent, as NIL, behind the standard keys.
  command.identification.additional["x-extra"] = std::nullopt;
  auto run = runScript(command, "* ID (\"name\" \"first\")\r\n* ID (\"name\" \"Dovecot\" \"x\" \"1\")\r\nA001 OK\r\n");
  EXPECT_EQ(
      run.clientBytes,
      "A001 ID (\"name\" \"Pelwyn\" \"version\" NIL \"os\" NIL \"os-version\" NIL \"vendor\" NIL \"support-url\" NIL "
      "\"x-extra\" NIL)\r\n");
  EXPECT_EQ(run.value().name, "Dovecot");
  EXPECT_EQ(run.value().additional.at("x"), "1");
}

TEST(SessionCommands, LoginCapabilitiesComeFromTheLastReportOrTheCode) {
  const std::string code = "A001 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n";
  // The untagged line wins although the code arrives later, in the tagged OK. The code is the
  // fallback for a server that sends no such line; with neither, the login still succeeds and the
  // list is empty.
  EXPECT_EQ(runScript(LoginCommand{{}, "u", "p"}, "* CAPABILITY IMAP4rev1 MOVE\r\n" + code).value(),
            (Caps{"IMAP4rev1", "MOVE"}));
  EXPECT_EQ(runScript(LoginCommand{{}, "u", "p"}, code).value(), (Caps{"IMAP4rev1", "IDLE"}));
  EXPECT_TRUE(runScript(LoginCommand{{}, "u", "p"}, "A001 OK\r\n").value().empty());
  // The BYE does not decide the error. The tagged NO behind it does, so the server's code and text
  // reach the caller.
  auto refused = runScript(LoginCommand{{}, "u", "p"}, "* BYE going\r\nA001 NO [AUTHENTICATIONFAILED] nope\r\n");
  EXPECT_EQ(errorKey(refused.error()), "IMAPError.loginFailed");
  EXPECT_EQ(errorText(refused.error()), "no([AUTHENTICATIONFAILED] nope)");
}

TEST(SessionCommands, PasswordWithQuoteOrLineBreakCannotLeaveItsArgument) {
  // The quote gets a backslash and so stays inside the quoted string; the plain user name needs no
  // quotes.
  EXPECT_EQ(LoginCommand({}, "alice", "p\"w").toTaggedCommand("A001").joined(), "A001 LOGIN alice \"p\\\"w\"\r\n");
  // Sent as it stands, the line break would end the command and the server would read "A002 DELETE
  // INBOX" as a new one. A literal is counted instead: 1 byte for "a", 2 for the line break and 17
  // for the rest make {20}.
  auto literal = LoginCommand({}, "alice", "a\r\nA002 DELETE INBOX").toTaggedCommand("A001");
  EXPECT_EQ(literal.parts.size(), 2u);  // the password waits for "+" as a literal
  EXPECT_EQ(literal.parts[0].bytes, "A001 LOGIN alice {20}\r\n");
}

TEST(SessionCommands, LogoutAcceptsItsByeAndReportsARefusal) {
  auto ok = runScript(LogoutCommand{}, "* BYE Logging out\r\nA001 OK\r\n");
  ASSERT_TRUE(ok.outcome()->isSuccess());
  // The BYE belongs to a normal logout, so the handler consumes it and it does not turn up among
  // the untagged responses.
  EXPECT_TRUE(ok.handler->untaggedResponses().empty());
  EXPECT_EQ(errorKey(runScript(LogoutCommand{}, "A001 NO no\r\n").error()), "IMAPError.logoutFailed");
  auto tls = runScript(IMAPStartTLSCommand{}, "A001 BAD [CLIENTBUG] no\r\n");
  // Searching backwards from position 0 can match at the very beginning only, so a result of 0
  // means that the text starts with this prefix. What follows the prefix is left open.
  EXPECT_EQ(errorText(tls.error()).rfind("STARTTLS failed: ", 0), 0u);
}

TEST(SessionCommands, ClientBugOnTaggedOKStillCompletes) {
  // The tagged status word decides the outcome, not the code in brackets. Treating the code as an
  // error would report a mailbox that exists as not created.
  auto run = runScript(CreateMailboxCommand{{}, "X"}, "A001 OK [CLIENTBUG] Done, but you should not\r\n");
  EXPECT_TRUE(run.outcome()->isSuccess());
}

// ---- SASL ----

struct SASLRun {
  std::shared_ptr<SASLAuthenticationHandler> handler;
  // One entry for each nonempty answer, in the order the handler gave them, so the size tells how
  // many challenges were answered.
  std::vector<std::string> written;
  // Expects whole lines, each ending in "\n". They go in one at a time and the outbound data is
  // taken after each, so two answers cannot run together into one entry.
  void feed(std::string_view server) {
    HandlerFeeder feeder(*handler);
    for (std::string_view rest = server; !rest.empty();) {
      auto end = rest.find('\n');
      auto line = rest.substr(0, end + 1);
      rest.remove_prefix(line.size());
      feeder.feed(line);
      if (auto out = handler->takeOutbound(); !out.empty()) written.push_back(out);
    }
  }
};

TEST(SASLHandlers, PlainInlineAnswersOnlyOneEmptyChallenge) {
  SASLRun run{std::make_shared<PlainAuthenticationHandler>("A001", plainCredentials("alice", "pw"), false), {}};
  // The first empty challenge draws the credentials and the second draws nothing, so a repeated
  // prompt does not send them twice.
  run.feed("+ \r\n+ \r\nA001 OK [CAPABILITY IMAP4rev1 MOVE] Logged in\r\n");
  ASSERT_EQ(run.written.size(), 1u);
  // The explicit length is needed because the message contains NUL bytes: NUL, "alice" (5), NUL
  // and "pw" (2) make 9. Without it the string would stop before its first byte.
  EXPECT_EQ(run.written[0], imap::encodeContinuationResponse(std::string("\0alice\0pw", 9)));
  EXPECT_EQ(run.handler->outcome()->value(), (Caps{"IMAP4rev1", "MOVE"}));
}

TEST(SASLHandlers, PlainWithoutInitialResponseAnswersTheFirstChallenge) {
  SASLRun run{std::make_shared<PlainAuthenticationHandler>("A001", plainCredentials("alice", "pw"), true), {}};
  // Here the first challenge is answered although it is not empty, and the empty one after it is
  // not. The tagged OK has no code, so the capabilities come from the untagged line.
  run.feed("+ aGVsbG8=\r\n+ \r\n* CAPABILITY IMAP4rev1\r\nA001 OK\r\n");
  EXPECT_EQ(run.written.size(), 1u);
  EXPECT_EQ(run.handler->outcome()->value(), (Caps{"IMAP4rev1"}));
}

TEST(SASLHandlers, XOAuth2RefusalCarriesTheServersErrorDocument) {
  const std::string document = R"({"status":"401","schemes":"bearer"})";
  SASLRun run{std::make_shared<XOAUTH2AuthenticationHandler>("A001", xoauth2Credentials("a@b", "tok"), true,
                                                             Logger("test", LogLevel::critical)),
              {}};
  // The empty challenge draws the credentials, the second one carries the refusal in base64, and a
  // bare line break answers it. The server waits for that answer before it sends its tagged NO.
  run.feed("+ \r\n+ " + imap::encodeBase64(document) + "\r\nA001 NO [AUTHENTICATIONFAILED] Invalid\r\n");
  // Stops the test on a wrong count, because the next check reads written[1].
  ASSERT_EQ(run.written.size(), 2u);
  EXPECT_EQ(run.written[1], "\r\n");
  EXPECT_EQ(errorKey(run.handler->outcome()->error()), "IMAPError.authFailed");
  EXPECT_EQ(errorText(run.handler->outcome()->error()), "no([AUTHENTICATIONFAILED] Invalid) (" + document + ")");

  SASLRun empty{std::make_shared<XOAUTH2AuthenticationHandler>("A001", xoauth2Credentials("a@b", "tok"), true,
                                                               Logger("test", LogLevel::critical)),
                {}};
  // The second challenge holds no document this time, so the error text ends with the server's
  // words and has no empty parentheses.
  empty.feed("+ \r\n+ \r\nA001 NO Invalid\r\n");
  EXPECT_EQ(errorText(empty.handler->outcome()->error()), "no(Invalid)");
}

TEST(SASLHandlers, FailedWriteFailsAtOnceAndLaterAnswersChangeNothing) {
  auto handler = std::make_shared<PlainAuthenticationHandler>("A001", plainCredentials("a", "b"), true);
  HandlerFeeder feeder(*handler);
  feeder.feed("+ \r\n");
  // The failed write settles the outcome with its own error. The tagged OK that arrives afterwards
  // must not turn it into a success.
  handler->writeFailed(std::make_exception_ptr(IMAPError::connectionFailed("broken pipe")));
  feeder.feed("A001 OK\r\n");
  EXPECT_EQ(errorKey(handler->outcome()->error()), "IMAPError.connectionFailed");
}

// ---- selection ----

TEST(Selection, AccumulatesCountsCodesAndFlags) {
  // Of repeated EXISTS lines the last one counts, so 3 and then 5 give 5. A code is taken from an
  // OK but not from the untagged NO, which leaves UIDVALIDITY at 42. READ-ONLY is read from the
  // tagged OK.
  auto run = runScript(SelectMailboxCommand{{}, "INBOX"},
                       "* FLAGS (\\seen \\Answered Junk)\r\n"
                       "* OK [PERMANENTFLAGS (\\Seen \\Deleted \\* NonJunk)] ok\r\n"
                       "* 3 EXISTS\r\n* 5 EXISTS\r\n* 2 RECENT\r\n"
                       "* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 99] ok\r\n* OK [UNSEEN 4] ok\r\n"
                       "* OK [HIGHESTMODSEQ 100] ok\r\n* NO [UIDVALIDITY 5] ignored\r\n"
                       "A001 OK [READ-ONLY] done\r\n");
  const auto s = run.value();
  EXPECT_EQ(s.messageCount, 5);
  EXPECT_EQ(s.recentCount, 2);
  EXPECT_EQ(s.uidValidity.value, 42u);
  EXPECT_EQ(s.uidNext.value, 99u);
  EXPECT_EQ(s.firstUnseen, 4);
  EXPECT_EQ(s.highestModSequence, 100u);
  EXPECT_TRUE(s.isReadOnly);
  EXPECT_EQ(s.availableFlags, (std::vector<Flag>{Flag::seen, Flag::answered, Flag::custom("Junk")}));
  // The "\*" entry is kept in its place as a custom flag named "wildcard".
  EXPECT_EQ(s.permanentFlags,
            (std::vector<Flag>{Flag::seen, Flag::deleted, Flag::custom("wildcard"), Flag::custom("NonJunk")}));
  // A server that reports nothing leaves the counts at zero. isReadOnly stays false even after
  // EXAMINE, as it follows the server's code and not the command that was sent.
  const auto bare = runScript(ExamineMailboxCommand{{}, "X"}, "A001 OK\r\n").value();
  EXPECT_EQ(bare.messageCount, 0);
  EXPECT_FALSE(bare.isReadOnly);
  EXPECT_FALSE(bare.highestModSequence);
  // NOMODSEQ clears a HIGHESTMODSEQ reported before it.
  EXPECT_FALSE(
      runScript(SelectMailboxCommand{{}, "X"}, "* OK [HIGHESTMODSEQ 100] a\r\n* OK [NOMODSEQ] b\r\nA001 OK\r\n")
          .value()
          .highestModSequence);
}

TEST(Selection, ClosedDiscardsThePreviousMailboxAndVanishedLowersTheCount) {
  // CLOSED ends the data of the previous mailbox: the first EXISTS and UIDVALIDITY 9 are dropped,
  // which leaves UIDVALIDITY at 0. Then 10 less the three UIDs 3:5 gives 7. The repeated line
  // takes nothing more away, and neither does EARLIER.
  auto run = runScript(SelectMailboxCommand{{}, "B"},
                       "* 10 EXISTS\r\n* OK [UIDVALIDITY 9] a\r\n* OK [CLOSED] previous\r\n"
                       "* 10 EXISTS\r\n* VANISHED 3:5\r\n* VANISHED 3:5\r\n* VANISHED (EARLIER) 90\r\nA001 OK\r\n");
  EXPECT_EQ(run.value().messageCount, 7);
  EXPECT_EQ(run.value().uidValidity.value, 0u);
  // After 3:5 the count is 7, and 1:20 names 17 further UIDs. The count stops at 0 instead of
  // falling to -10.
  auto floor =
      runScript(SelectMailboxCommand{{}, "B"}, "* 10 EXISTS\r\n* VANISHED 3:5\r\n* VANISHED 1:20\r\nA001 OK\r\n");
  EXPECT_EQ(floor.value().messageCount, 0);
}

TEST(Selection, QresyncCollectsChangedFlagsAndVanishedUIDs) {
  auto run = runScript(ResyncSelectMailboxCommand{{}, "INBOX", UIDValidity(7), 100},
                       "* 10 EXISTS\r\n"
                       "* VANISHED (EARLIER) 1:2\r\n"
                       "* 4 FETCH (UID 12 FLAGS (\\Seen) MODSEQ (120))\r\n"
                       "* 5 FETCH (UID 13 FLAGS (\\Flagged) MODSEQ (121))\r\n"
                       "* 6 FETCH (FLAGS (\\Seen))\r\n"
                       "* 1 FETCH (UID 2 FLAGS (\\Seen))\r\n"
                       "* VANISHED 12\r\nA001 OK [HIGHESTMODSEQ 130] ok\r\n");
  const auto r = run.value();
  // VANISHED 12 lowers the count from 10 to 9; the two UIDs marked EARLIER do not touch it.
  EXPECT_EQ(r.selection().messageCount, 9);
  EXPECT_EQ(r.selection().highestModSequence, 130u);
  // UID 13 alone keeps an entry. One FETCH has no UID to file it under, UID 2 was reported gone
  // before its FETCH, and UID 12 was reported gone after it.
  EXPECT_EQ(r.changedFlags().size(), 1u);
  EXPECT_EQ(r.changedFlags().at(UID(13)), (std::vector<Flag>{Flag::flagged}));
  EXPECT_EQ(r.vanishedEarlier().count(), 2);
  EXPECT_TRUE(r.vanished().contains(UID(12)));
}

TEST(Selection, ChecksRunInOrderAndInboxIsCanonical) {
  // This command breaks three rules and the next one two, so the messages show the order of the
  // checks: name, UIDVALIDITY, modification sequence.
  EXPECT_EQ(validationError(ResyncSelectMailboxCommand{{}, "", UIDValidity(0), 0}), "Mailbox name cannot be empty");
  EXPECT_EQ(validationError(ResyncSelectMailboxCommand{{}, "A", UIDValidity(0), 0}), "UIDVALIDITY must be nonzero");
  EXPECT_EQ(validationError(ResyncSelectMailboxCommand{{}, "A", UIDValidity(1), 0}),
            "Modification sequence must be in 1...Int64.max");
  // One more than Int64.max. It fits the unsigned parameter, so the range check has to refuse it.
  EXPECT_EQ(validationError(ResyncSelectMailboxCommand{{}, "A", UIDValidity(1), 9223372036854775808ULL}),
            "Modification sequence must be in 1...Int64.max");
  EXPECT_EQ(validationError(SelectMailboxCommand{{}, ""}), "Mailbox name cannot be empty");
  EXPECT_EQ(SelectMailboxCommand({}, "Inbox").toTaggedCommand("A1").joined(), "A1 SELECT INBOX\r\n");
  // The name is taken as already encoded. Encoding it again would turn "&" into "&-" and address
  // another mailbox.
  EXPECT_EQ(SelectMailboxCommand({}, "Entw&APw-rfe").toTaggedCommand("A1").joined(), "A1 SELECT Entw&APw-rfe\r\n");
}

// ---- mailbox management ----

TEST(MailboxManagement, ChecksBeforeSending) {
  EXPECT_EQ(validationError(DeleteMailboxCommand{{}, ""}), "Mailbox name must not be empty");
  EXPECT_EQ(validationError(RenameMailboxCommand{{}, "", "B"}),
            "Source and destination mailbox names must not be empty");
  EXPECT_EQ(validationError(RenameMailboxCommand{{}, "A", "A"}), "Source and destination mailbox names must differ");
  // The bytes differ but the text is the same: the accented letter as one code point, then as "e"
  // with a combining accent. The comparison has to treat such canonically equivalent names as
  // equal.
  EXPECT_EQ(validationError(RenameMailboxCommand{{}, "Caf\xC3\xA9", "Cafe\xCC\x81"}),
            "Source and destination mailbox names must differ");
  EXPECT_EQ(validationError(StatusCommand{{}, "A", {}}), "At least one attribute must be requested");
  // An empty name goes out as a quoted pair; with nothing there, CREATE would lack its argument.
  EXPECT_EQ(CreateMailboxCommand({}, "").toTaggedCommand("A1").joined(), "A1 CREATE \"\"\r\n");
}

TEST(MailboxManagement, ListEntriesKeepTheServersNames) {
  auto run = runScript(ListCommand{{}, 30, "*", {ListReturnOption::specialUse}},
                       "* LIST (\\noselect \\HasNoChildren) \"/\" A\r\n"
                       "* LIST (\\trash) NIL B\r\n* LIST (\\Trash) \"/\" Trash\r\n"
                       "* LIST () \"/\" {3}\r\nC\xFF"
                       "D\r\n"
                       "* LIST () \"/\" Entw&APw-rfe\r\nA001 OK\r\n");
  EXPECT_EQ(run.clientBytes, "A001 LIST \"\" * RETURN (SPECIAL-USE)\r\n");
  const auto list = run.value();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_TRUE(list[0].attributes().contains(Mailbox::Info::Attributes::noSelect));
  EXPECT_TRUE(list[0].attributes().contains(Mailbox::Info::Attributes::hasNoChildren));
  EXPECT_EQ(list[0].hierarchyDelimiter(), "/");
  // NIL means that there is no hierarchy delimiter, which is an absent value and not an empty
  // string.
  EXPECT_FALSE(list[1].hierarchyDelimiter());
  EXPECT_TRUE(list[1].attributes().contains(Mailbox::Info::Attributes::trash));  // attributes ignore case (RFC 3501)
  EXPECT_TRUE(list[2].attributes().contains(Mailbox::Info::Attributes::trash));
  // The literal {3} counts the raw bytes C, FF and D. FF is not valid UTF-8 and becomes U+FFFD,
  // the bytes EF BF BD. The string is written in two pieces because a D directly after \xBD would
  // be read as part of the hex escape.
  EXPECT_EQ(list[3].name(),
            "C\xEF\xBF\xBD"
            "D");
  EXPECT_EQ(list[4].name(), "Entw&APw-rfe");  // sent back as it came
  // The server's text stays out of this error, unlike the STATUS error, which quotes it.
  EXPECT_EQ(errorText(runScript(ListCommand{}, "A001 NO [NONEXISTENT] secret text\r\n").error()),
            "List command failed");
}

TEST(MailboxManagement, StatusTakesTheLastAnswerAndAsksForBaseItemsAlways) {
  auto run = runScript(StatusCommand{{}, "A", {StatusAttribute::messages}},
                       "* STATUS A (MESSAGES 3 UNSEEN 1)\r\n* STATUS Other (MESSAGES 7)\r\nA001 OK\r\n");
  // The last answer replaces the earlier one whole, even though it names another mailbox, so the
  // UNSEEN count of the first is gone.
  EXPECT_EQ(run.value().messageCount, 7);
  EXPECT_FALSE(run.value().unseenCount);
  EXPECT_EQ(errorText(runScript(StatusCommand{{}, "A", {StatusAttribute::messages}}, "A001 NO gone\r\n").error()),
            "STATUS command failed: no(gone)");
  using S = StatusAttribute;
  EXPECT_EQ(statusAttributes({"IMAP4rev1"}),
            (std::vector<S>{S::messages, S::recent, S::unseen, S::uidNext, S::uidValidity}));
  // Each of these capabilities adds one item behind the five base items; APPENDLIMIT counts with
  // its value attached.
  EXPECT_EQ(statusAttributes({"CONDSTORE", "OBJECTID", "STATUS=SIZE", "APPENDLIMIT=100"}),
            (std::vector<S>{S::messages, S::recent, S::unseen, S::uidNext, S::uidValidity, S::highestModSeq,
                            S::mailboxID, S::size, S::appendLimit}));
}

TEST(MailboxManagement, CloseAndUnselectRefusalTexts) {
  // The prefix names the tagged status, and the server's text follows with its code still in
  // front.
  EXPECT_EQ(errorText(runScript(CloseCommand{}, "A001 NO [CLOSED] none\r\n").error()), "NO response: [CLOSED] none");
  EXPECT_EQ(errorText(runScript(UnselectCommand{}, "A001 BAD what\r\n").error()), "BAD response: what");
}

TEST(NamespaceAndQuota, MissingAnswersAndLastQuotaWins) {
  EXPECT_EQ(errorText(runScript(NamespaceCommand{}, "A001 OK\r\n").error()), "NAMESPACE response missing");
  auto ns = runScript(NamespaceCommand{}, "* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL\r\nA001 OK\r\n").value();
  EXPECT_EQ(ns.personal.size(), 1u);
  // NIL for a class of namespaces gives an empty list, whereas a missing NAMESPACE line is an
  // error.
  EXPECT_TRUE(ns.otherUsers.empty() && ns.shared.empty());
  auto q = runScript(GetQuotaRootCommand{},
                     "* QUOTAROOT INBOX r1 r2\r\n* QUOTA r1 (STORAGE 1 10)\r\n* QUOTA r2 ()\r\nA001 OK\r\n")
               .value();
  // The last QUOTA line replaces the one before it, so r2 stands with its empty resource list and
  // the STORAGE figures of r1 are gone.
  EXPECT_EQ(q.quotaRoot, "r2");
  EXPECT_TRUE(q.resources.empty());
  EXPECT_EQ(errorText(runScript(GetQuotaCommand{{}, "r"}, "A001 OK\r\n").error()), "QUOTA response missing");
  EXPECT_EQ(GetQuotaCommand({}, "").toTaggedCommand("A1").joined(), "A1 GETQUOTA \"\"\r\n");
}

}  // namespace
}  // namespace tarnwick::testing
