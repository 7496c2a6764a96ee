// Every command through the same four conversations: its normal answer, a tagged NO, a tagged
// BAD, a BYE in the middle of the exchange, and an unsolicited response in the middle that must
// not change the result. Nothing may complete twice or hang without a way out.

#include <gtest/gtest.h>

// Commands are aggregates; the scripts name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>

#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/namespace_quota_commands.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/imapcmd/tests/script.hpp"

namespace tarnwick::testing {
namespace {

// One finished run of a command against a scripted server. The closures hide the command's result
// type, so commands with different results fit in one table. They read the handler when called,
// not when built, so a later connectionInactive() shows up in them.
struct Conversation {
  std::string clientBytes;
  std::shared_ptr<IMAPCommandHandler> handler;
  std::function<bool()> succeeded;
  std::function<std::exception_ptr()> error;
  std::function<std::string()> resultText;  // a printable form of the result for equality checks
};

// One command's line in the matrix: how to run it, the bytes it must send and what it must report
// for each ending. Both tests below take the same rows, so a new command is covered by adding a
// row in rows().
struct Row {
  std::string name;
  // Called many times per test, with a different server script each time; each call plays a
  // conversation of its own.
  std::function<Conversation(std::string_view server)> run;
  // Compared in full, tag and CRLF included; the scripts answer to the tag A001.
  std::string expectedClient;
  std::string answer;  // untagged lines before the tagged OK
  // Like badError, a prefix of the error key, not necessarily the whole key.
  std::string noError;
  std::string badError;
  bool failsOnBye = true;  // the handler fails by itself on BYE; otherwise it waits for the close
};

// Wraps a command and a printer for its result into the runner a Row needs. The command is
// captured by value, so repeated runs all start from the same fields.
template <class Command>
std::function<Conversation(std::string_view)> conversation(
    Command command, std::function<std::string(const typename Command::ResultType&)> show) {
  return [command, show](std::string_view server) {
    auto run = runScript(command, server);
    Conversation c;
    c.clientBytes = run.clientBytes;
    c.handler = run.handler;
    // A separate shared pointer for the lambdas, which keep the handler alive after the local run
    // is gone.
    auto handler = run.handler;
    // outcome() is empty while the command is pending, so a pending command counts as not
    // succeeded; a test that means "failed" has to look at error() as well.
    c.succeeded = [handler] { return handler->outcome() && handler->outcome()->isSuccess(); };
    // A null pointer while pending, so the tests can ask for the error at any time.
    c.error = [handler] { return handler->outcome() ? handler->outcome()->error() : nullptr; };
    c.resultText = [handler, show] {
      // Calls value() only after a success; a pending or failed run prints "-" instead.
      return handler->outcome() && handler->outcome()->isSuccess() ? show(handler->outcome()->value())
                                                                   : std::string("-");
    };
    return c;
  };
}

// Prints the number of elements only, so rows using it notice an added or lost element but not a
// changed one.
template <class T>
std::string count(const T& value) {
  return std::to_string(value.size());
}

// Both ends are included: uids(1, 3) goes out as 1:3, and uids(5, 5) as the single number 5.
MessageIdentifierSet<UID> uids(std::uint32_t a, std::uint32_t b) { return MessageIdentifierSet<UID>(UID(a), UID(b)); }

// Builds the table. The leading {} in most commands initializes their base class, which comes
// first in aggregate initialization; the fields follow in declaration order.
std::vector<Row> rows() {
  std::vector<Row> r;
  // The trailing false says that BYE alone does not fail this command; it then waits for the
  // connection to close.
  r.push_back({"capability", conversation(CapabilityCommand{}, count<std::vector<Capability>>), "A001 CAPABILITY\r\n",
               "* CAPABILITY IMAP4rev1 IDLE\r\n", "IMAPError.commandFailed", "IMAPError.commandFailed", false});
  r.push_back({"enable", conversation(EnableCommand{{}, {"CONDSTORE"}}, count<std::vector<Capability>>),
               "A001 ENABLE CONDSTORE\r\n", "* ENABLED CONDSTORE\r\n", "IMAPError.commandFailed",
               "IMAPError.commandFailed"});
  // A default IDCommand shows that absent fields are sent as NIL instead of being left out.
  r.push_back(
      {"id", conversation(IDCommand{}, [](const Identification& i) { return i.name.value_or("-"); }),
       "A001 ID (\"name\" NIL \"version\" NIL \"os\" NIL \"os-version\" NIL \"vendor\" NIL \"support-url\" NIL)\r\n",
       "* ID (\"name\" \"Dovecot\")\r\n", "IMAPError.commandFailed", "IMAPError.commandFailed"});
  r.push_back({"login", conversation(LoginCommand{{}, "alice", "pw"}, count<std::vector<Capability>>),
               "A001 LOGIN alice pw\r\n", "", "IMAPError.loginFailed", "IMAPError.loginFailed", false});
  r.push_back({"starttls", conversation(IMAPStartTLSCommand{}, [](bool b) { return std::string(b ? "yes" : "no"); }),
               "A001 STARTTLS\r\n", "", "IMAPError.connectionFailed", "IMAPError.connectionFailed"});
  r.push_back({"select",
               conversation(SelectMailboxCommand{{}, "INBOX"},
                            [](const Mailbox::Selection& s) { return std::to_string(s.messageCount); }),
               "A001 SELECT INBOX\r\n", "* 4 EXISTS\r\n", "IMAPError.selectFailed", "IMAPError.selectFailed", false});
  // Given in lower case on purpose: INBOX is case-insensitive in IMAP, and the expected bytes show
  // it sent in upper case.
  r.push_back({"examine",
               conversation(ExamineMailboxCommand{{}, "inbox"},
                            [](const Mailbox::Selection& s) { return std::to_string(s.messageCount); }),
               "A001 EXAMINE INBOX\r\n", "* 4 EXISTS\r\n", "IMAPError.selectFailed", "IMAPError.selectFailed", false});
  // UIDVALIDITY 7 and mod-sequence 100 go out as (7 100). The answer changes one message at
  // mod-sequence 101, so the printed result is 1.
  r.push_back({"resync-select",
               conversation(ResyncSelectMailboxCommand{{}, "Archive/2024", UIDValidity(7), 100},
                            [](const Mailbox::ResyncSelection& s) { return std::to_string(s.changedFlags().size()); }),
               "A001 SELECT Archive/2024 (QRESYNC (7 100))\r\n", "* 2 FETCH (UID 12 FLAGS (\\Seen) MODSEQ (101))\r\n",
               "IMAPError.selectFailed", "IMAPError.selectFailed"});
  r.push_back({"create", conversation(CreateMailboxCommand{{}, "Projects"}, [](Empty) { return std::string("ok"); }),
               "A001 CREATE Projects\r\n", "", "IMAPError.createFailed", "IMAPError.createFailed"});
  r.push_back({"delete", conversation(DeleteMailboxCommand{{}, "Projects"}, [](Empty) { return std::string("ok"); }),
               "A001 DELETE Projects\r\n", "", "IMAPError.deleteFailed", "IMAPError.deleteFailed"});
  r.push_back({"rename", conversation(RenameMailboxCommand{{}, "A", "B"}, [](Empty) { return std::string("ok"); }),
               "A001 RENAME A B\r\n", "", "IMAPError.renameFailed", "IMAPError.renameFailed"});
  r.push_back({"list", conversation(ListCommand{{}, 30, "*", {}}, count<std::vector<Mailbox::Info>>),
               "A001 LIST \"\" *\r\n", "* LIST (\\HasNoChildren) \"/\" INBOX\r\n", "IMAPError.commandFailed",
               "IMAPError.commandFailed", false});
  // value_or(-1) keeps a missing message count apart from a real count of 0; here the answer gives
  // 3.
  r.push_back({"status",
               conversation(StatusCommand{{}, "INBOX", {StatusAttribute::messages, StatusAttribute::uidNext}},
                            [](const MailboxStatusRecord& s) { return std::to_string(s.messageCount.value_or(-1)); }),
               "A001 STATUS INBOX (MESSAGES UIDNEXT)\r\n", "* STATUS INBOX (MESSAGES 3 UIDNEXT 9)\r\n",
               "IMAPError.commandFailed", "IMAPError.commandFailed", false});
  r.push_back({"close", conversation(CloseCommand{}, [](Empty) { return std::string("ok"); }), "A001 CLOSE\r\n", "",
               "IMAPError.commandFailed", "IMAPError.commandFailed"});
  r.push_back({"unselect", conversation(UnselectCommand{}, [](Empty) { return std::string("ok"); }),
               "A001 UNSELECT\r\n", "", "IMAPError.commandFailed", "IMAPError.commandFailed"});
  // Prints the personal namespaces alone; the other two groups are NIL in the answer.
  r.push_back({"namespace",
               conversation(NamespaceCommand{}, [](const NamespaceResponse& n) { return count(n.personal); }),
               "A001 NAMESPACE\r\n", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n", "IMAPError.commandFailed",
               "IMAPError.commandFailed", false});
  r.push_back({"getquotaroot", conversation(GetQuotaRootCommand{}, [](const Quota& q) { return q.quotaRoot; }),
               "A001 GETQUOTAROOT INBOX\r\n", "* QUOTAROOT INBOX \"\"\r\n* QUOTA \"\" (STORAGE 10 512)\r\n",
               "IMAPError.commandFailed", "IMAPError.commandFailed", false});
  // Only flags are asked for, yet the command also requests UID, which ties each answer to its
  // message.
  r.push_back(
      {"fetch-info",
       conversation(
           FetchMessageInfoCommand<UID>{{}, uids(1, 3), FetchMessageInfoOptions{FetchMessageInfoOptions::flags}},
           count<std::vector<MessageInfo>>),
       "A001 UID FETCH 1:3 (UID FLAGS)\r\n", "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n", "IMAPError.fetchFailed",
       "IMAPError.fetchFailed"});
  // The command does not list UID, but the answer has it: a server must include the UID in every
  // reply to UID FETCH.
  r.push_back({"fetch-structure", conversation(FetchStructureCommand<UID>{{}, UID(5)}, count<std::vector<MessagePart>>),
               "A001 UID FETCH 5 (BODYSTRUCTURE)\r\n",
               "* 1 FETCH (UID 5 BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 12 1 NIL "
               "NIL NIL NIL))\r\n",
               "IMAPError.fetchFailed", "IMAPError.fetchFailed"});
  // The request uses BODY.PEEK, which leaves \Seen alone, while the reply names the section BODY.
  // The literal {4} counts the bytes of "X: y".
  r.push_back({"fetch-mime",
               conversation(FetchMIMEHeadersCommand<UID>{{}, UID(5), {Section{2}}},
                            count<std::unordered_map<Section, std::string>>),
               "A001 UID FETCH 5 (BODY.PEEK[2.MIME])\r\n", "* 1 FETCH (UID 5 BODY[2.MIME] {4}\r\nX: y)\r\n",
               "IMAPError.fetchFailed", "IMAPError.fetchFailed"});
  r.push_back({"fetch-gmail",
               conversation(FetchGmailAttributesCommand{{}, uids(5, 5)}, count<std::vector<GmailAttributeRecord>>),
               "A001 UID FETCH 5 (UID X-GM-MSGID X-GM-THRID X-GM-LABELS)\r\n",
               "* 1 FETCH (UID 5 X-GM-MSGID 11 X-GM-THRID 12 X-GM-LABELS (\\Inbox))\r\n", "IMAPError.fetchFailed",
               "IMAPError.fetchFailed"});
  r.push_back({"fetch-raw",
               conversation(FetchRawMessageCommand<UID>{{}, UID(5)}, [](const std::string& s) { return s; }),
               "A001 UID FETCH 5 (BODY.PEEK[])\r\n", "* 1 FETCH (UID 5 BODY[] {5}\r\nHello)\r\n",
               "IMAPError.fetchFailed", "IMAPError.fetchFailed"});
  // ByteRange includes both ends, while the wire has offset and length: 0 to 9 becomes <0.10>. The
  // reply holds 5 bytes, fewer than asked, which is still a success. NO and BAD differ here: BAD
  // yields a PartialFetchError.
  r.push_back({"fetch-part-ranged",
               conversation(FetchMessagePartCommand<UID>{{}, UID(5), Section{2}, ByteRange{0, 9}},
                            [](const std::string& s) { return s; }),
               "A001 UID FETCH 5 (BODY.PEEK[2]<0.10>)\r\n", "* 1 FETCH (UID 5 BODY[2]<0> {5}\r\nHello)\r\n",
               "IMAPError.fetchFailed", "PartialFetchError.serverRejected"});
  // Two numbers in the SEARCH line, 3 and 5, give a set that counts 2.
  r.push_back({"search",
               conversation(SearchCommand<UID>{{}, std::nullopt, {SearchCriteria::unseen()}},
                            [](const MessageIdentifierSet<UID>& s) { return std::to_string(s.count()); }),
               "A001 UID SEARCH UNSEEN\r\n", "* SEARCH 3 5\r\n", "IMAPError.commandFailed", "IMAPError.commandFailed"});
  {
    // Filled field by field, unlike the other rows, since only some of the fields are set.
    ExtendedSearchCommand<UID> esearch;
    esearch.criteria = {SearchCriteria::all()};
    esearch.useEsearch = true;
    esearch.returnsAll = true;
    r.push_back(
        {"extended-search",
         conversation(esearch, [](const ExtendedSearchResult<UID>& e) { return std::to_string(e.count.value_or(-1)); }),
         "A001 UID SEARCH RETURN (COUNT MIN MAX ALL) ALL\r\n", "* ESEARCH (TAG \"A001\") UID COUNT 2 ALL 4:5\r\n",
         "IMAPError.commandFailed", "IMAPError.commandFailed"});
  }
  // StoreType::add gives +FLAGS. The system flag gets a backslash and the custom one is sent as
  // named; the FETCH that echoes them does not end the command.
  r.push_back(
      {"store",
       conversation(
           StoreCommand<UID>{{}, uids(5, 7), StoreData{{Flag::seen, Flag::custom("$Junk")}, StoreData::StoreType::add}},
           [](Empty) { return std::string("ok"); }),
       "A001 UID STORE 5:7 +FLAGS (\\Seen $Junk)\r\n", "* 1 FETCH (UID 5 FLAGS (\\Seen $Junk))\r\n",
       "IMAPError.storeFailed", "IMAPError.storeFailed"});
  // The tagged OK of the scripts carries no COPYUID code, so the successful result is "none": a
  // copy succeeds without UID mapping.
  r.push_back({"copy",
               conversation(CopyCommand<UID>{{}, uids(1, 3), "Archive"},
                            [](const std::optional<CopyUID>& c) { return std::string(c ? "copyuid" : "none"); }),
               "A001 UID COPY 1:3 Archive\r\n", "", "IMAPError.copyFailed", "IMAPError.copyFailed"});
  // COPYUID comes in an untagged OK before the tagged one, mapping 1:3 to 10:12. Since the answer
  // has already reported moved messages when NO or BAD arrives, the expected error is the one for
  // partial completion.
  r.push_back({"move",
               conversation(MoveCommand<UID>{{{}, uids(1, 3), "Archive"}},
                            [](const std::optional<CopyUID>& c) { return std::string(c ? "copyuid" : "none"); }),
               "A001 UID MOVE 1:3 Archive\r\n", "* OK [COPYUID 7 1:3 10:12] moved\r\n* 1 EXPUNGE\r\n",
               "IMAPError.moveFailedAfterPartialCompletion", "IMAPError.moveFailedAfterPartialCompletion"});
  r.push_back({"expunge", conversation(ExpungeCommand{}, [](Empty) { return std::string("ok"); }), "A001 EXPUNGE\r\n",
               "* 1 EXPUNGE\r\n", "IMAPError.expungeFailed", "IMAPError.expungeFailed"});
  // Answered with VANISHED, where the plain EXPUNGE row uses an EXPUNGE response, so both forms
  // are covered.
  r.push_back({"uid-expunge", conversation(UIDExpungeCommand{{}, uids(4, 4)}, [](Empty) { return std::string("ok"); }),
               "A001 UID EXPUNGE 4\r\n", "* VANISHED 4\r\n", "IMAPError.expungeFailed", "IMAPError.expungeFailed"});
  // Prints the number of events, so each untagged response that NOOP reports changes the result.
  // Its refusals are not IMAPErrors, hence the "other: " keys.
  r.push_back({"noop", conversation(NoopCommand{}, count<std::vector<IMAPServerEvent>>), "A001 NOOP\r\n",
               "* 3 EXISTS\r\n", "other: no(busy)", "other: bad(busy)", false});
  return r;
}

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages instead
// of a dump of its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CommandMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(CommandMatrix, AnswerRefusalsByeAndUnsolicitedResponses) {
  const Row& row = GetParam();
  // The normal answer.
  auto ok = row.run(row.answer + "A001 OK done\r\n");
  EXPECT_EQ(ok.clientBytes, row.expectedClient);
  // An assertion and not an expectation, because the result read below is the reference for the
  // unsolicited run.
  ASSERT_TRUE(ok.succeeded()) << errorKey(ok.error());
  EXPECT_TRUE(ok.handler->isRemoved());
  const std::string result = ok.resultText();

  // Tagged NO and BAD.
  auto no = row.run(row.answer + "A001 NO busy\r\n");
  // rfind with position 0 can match only at the start, so this is a "starts with" test: 0 on a
  // match, npos otherwise. The full key is printed on failure.
  EXPECT_EQ(errorKey(no.error()).rfind(row.noError, 0), 0u) << errorKey(no.error());
  auto bad = row.run(row.answer + "A001 BAD busy\r\n");
  EXPECT_EQ(errorKey(bad.error()).rfind(row.badError, 0), 0u) << errorKey(bad.error());

  // A BYE in the middle of the exchange: the command fails, at once or when the connection closes;
  // the tagged OK after it changes nothing.
  auto bye = row.run(row.answer + "* BYE server shutting down\r\n");
  if (row.name == "noop") {
    EXPECT_FALSE(bye.handler->isCompleted());  // NOOP reports the BYE as an event and waits
  } else if (row.failsOnBye) {
    EXPECT_EQ(errorKey(bye.error()), "IMAPError.connectionFailed");
    EXPECT_EQ(errorText(bye.error()), "Server terminated connection: server shutting down");
  } else {
    EXPECT_FALSE(bye.handler->isCompleted());
  }
  // Closing the connection must fail a command still pending, and must leave the connectionFailed
  // of one that BYE already ended; the checks below are the same for both.
  bye.handler->connectionInactive();
  EXPECT_FALSE(bye.succeeded());
  EXPECT_EQ(errorKey(bye.error()), "IMAPError.connectionFailed");

  // Unsolicited responses in the middle: another message's flag change and a new EXISTS.
  auto unsolicited = row.run("* 9 EXISTS\r\n* 44 FETCH (UID 444 FLAGS (\\Seen))\r\n" + row.answer + "A001 OK done\r\n");
  ASSERT_TRUE(unsolicited.succeeded()) << errorKey(unsolicited.error());
  // These rows are left out because their results are built from this kind of response: EXISTS for
  // a selection, FETCH for flags and message data, either one for NOOP's events. They still have
  // to succeed.
  if (row.name != "fetch-info" && row.name != "fetch-gmail" && row.name != "noop" && row.name != "select" &&
      row.name != "examine" && row.name != "resync-select") {
    EXPECT_EQ(unsolicited.resultText(), result);
  }

  // Another command's tagged response neither completes nor fails this one.
  auto other = row.run(row.answer + "A000 OK earlier command\r\n");
  EXPECT_FALSE(other.handler->isCompleted());
}

// Every numeric field of the grammar at its extremes, through every handler: each answer must
// end the command once, with its value or a typed error, keep its untagged list bounded, and
// never expand a range it was given into single values (the sanitizers watch the conversions).
TEST_P(CommandMatrix, EveryNumericFieldAtItsExtremes) {
  const Row& row = GetParam();
  // Runs each extreme in each shape as a separate conversation, so one bad value cannot hide
  // behind the failure of another.
  for (const auto& number : numericExtremes()) {
    std::vector<std::string> answers;
    for (const auto& shape : untaggedNumericShapes())
      answers.push_back(row.answer + withNumber(shape, number) + "\r\nA001 OK done\r\n");
    // No tagged OK is added here: the shape is itself the tagged response that ends the command,
    // with the number inside it.
    for (const auto& shape : taggedNumericShapes()) answers.push_back(row.answer + withNumber(shape, number) + "\r\n");
    for (const auto& answer : answers) {
      auto c = row.run(answer);
      // Attaches the server script to the failures reported below, as the row's name alone would
      // not tell which number or shape was at fault.
      SCOPED_TRACE(answer);
      // Stops this row's test at the first command left pending, as the checks that follow need an
      // outcome.
      ASSERT_TRUE(c.handler->isCompleted());
      if (!c.succeeded()) {
        const auto key = errorKey(c.error());
        // A key starting with "other: " marks an error outside the known types. Failing on an
        // extreme number is allowed, but only with a typed error.
        EXPECT_EQ(key.rfind("other: ", 0), std::string::npos) << key;
      }
      // The list may hold one entry more than the limit, so the bound is limit + 1.
      EXPECT_LE(c.handler->untaggedResponses().size(), IMAPCommandHandler::untaggedResponseLimit + 1);
    }
  }
}

// Creates both tests for each row and names them after it; the row names must be unique, since
// GoogleTest refuses duplicate test names.
INSTANTIATE_TEST_SUITE_P(Commands, CommandMatrix, ::testing::ValuesIn(rows()), [](const auto& info) {
  std::string name = info.param.name;
  // Test names may hold only letters, digits and underscores, so "fetch-part-ranged" becomes
  // "fetch_part_ranged".
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

}  // namespace
}  // namespace tarnwick::testing
