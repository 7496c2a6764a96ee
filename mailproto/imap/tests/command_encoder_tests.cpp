// The command encoder: argument forms, injection attempts, literals (synchronising, LITERAL+,
// LITERAL-), APPEND, AUTHENTICATE, IDLE, tags, and the writer that waits for "+".

#include <gtest/gtest.h>

#include "mailproto/imap/command_encoder.hpp"
#include "mailproto/imap/command_stream.hpp"

namespace tarnwick::imap {
namespace {

// Reads a command as a server would: literals skipped by their declared length. Returns the
// number of line ends outside literals and whether the bytes end right after the last one. An
// encoded command must be exactly one line for the server, whatever its arguments held.
struct ServerView {
  int lineEnds = 0;
  // Rewritten at each CR LF outside a literal and true just when that pair ends the wire, so bytes
  // left over after the last line leave it false.
  bool endsWithLine = false;
  std::vector<std::string> literals;
};

ServerView readAsServer(const std::string& wire) {
  ServerView view;
  std::size_t i = 0;
  while (i < wire.size()) {
    if (wire.compare(i, 2, "\r\n") == 0) {
      // A line end right after "{n}" or "{n+}" announces a literal.
      std::size_t close = i;
      if (close > 0 && wire[close - 1] == '}') {
        std::size_t open = wire.rfind('{', close - 1);
        // For "A1 SELECT {3+}\r\n" the CR is at 14 and the brace at 10, so this takes 2 characters
        // from 11, "3+"; the plus is then dropped, as both literal forms are skipped alike.
        std::string digits = wire.substr(open + 1, close - 1 - open - 1);
        if (!digits.empty() && digits.back() == '+') digits.pop_back();
        std::size_t n = std::stoul(digits);
        // substr shortens the result if the wire ends early; i then moves past the end and the
        // loop stops with endsWithLine still false, so a wrong count shows up as a failed check.
        view.literals.push_back(wire.substr(i + 2, n));
        i += 2 + n;
        continue;
      }
      ++view.lineEnds;
      i += 2;
      view.endsWithLine = i == wire.size();
      continue;
    }
    if (wire[i] == '\r' || wire[i] == '\n' || wire[i] == '\0') {
      ++view.lineEnds;  // a bare CR, LF or NUL outside a literal counts as a break-out
    }
    ++i;
  }
  return view;
}

std::string mailboxCommand(std::string_view name, EncoderOptions options = {}) {
  // joined() runs the parts together as if the server had already answered "+", so one string
  // shows the literal header and its data.
  return CommandBuilder("A1", options).word("SELECT").mailbox(name).finish().joined();
}

TEST(CommandEncoder, ArgumentsTakeTheSafestFormTheirBytesAllow) {
  struct Case {
    std::string name;
    std::string wire;
  };
  // Plain names go bare, and INBOX is folded to upper case. An empty name would vanish and a bare
  // NIL would read as the nil value, so both are quoted, like names with spaces, quotes,
  // parentheses or LIST wildcards. Eight-bit text and line ends need a literal, whose count is in
  // bytes: "K\xc3\xa4se" is 5 bytes for 4 characters.
  const std::vector<Case> cases = {
      {"INBOX", "A1 SELECT INBOX\r\n"},
      {"inbox", "A1 SELECT INBOX\r\n"},
      {"Archive/2024", "A1 SELECT Archive/2024\r\n"},
      {"", "A1 SELECT \"\"\r\n"},
      {"NIL", "A1 SELECT \"NIL\"\r\n"},
      {"My Folder", "A1 SELECT \"My Folder\"\r\n"},
      {"a\"b\\c", "A1 SELECT \"a\\\"b\\\\c\"\r\n"},
      {"a(b", "A1 SELECT \"a(b\"\r\n"},
      {"x%*", "A1 SELECT \"x%*\"\r\n"},
      {"K\xc3\xa4se", "A1 SELECT {5}\r\nK\xc3\xa4se\r\n"},
      {"a\r\nb", "A1 SELECT {4}\r\na\r\nb\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mailboxCommand(c.name), c.wire) << c.name;
}

TEST(CommandEncoder, OutsideTextNeverBreaksOutOfItsCommand) {
  // Each text holds a CR or LF, which a quoted string cannot carry; that is why the loop below can
  // insist on a literal. Several also imitate a tagged command or a literal header.
  const std::vector<std::string> attempts = {
      "x\r\nA2 DELETE INBOX",  "x\rA2 DELETE INBOX", "x\nA2 DELETE INBOX", "\r\n",
      "\"\r\nA2 LOGOUT\r\n\"", "{5}\r\nhello",       "x} \r\n{0}\r\n",
  };
  for (const auto& text : attempts) {
    // The default options give "{n}" and the second set gives "{n+}", so both header forms meet
    // every text.
    for (EncoderOptions options : {EncoderOptions{}, EncoderOptions{true, false}}) {
      std::vector<std::string> wires = {
          mailboxCommand(text, options),
          CommandBuilder("A1", options).word("UID").word("SEARCH").word("SUBJECT").string(text).finish().joined(),
          CommandBuilder("A1", options).word("LIST").string("").listMailbox(text).finish().joined(),
          CommandBuilder("A1", options).word("LOGIN").astring(text).astring(text).finish().joined(),
          CommandBuilder("A1", options)
              .word("ID")
              .openList()
              .string("name")
              .nstring(text)
              .closeList()
              .finish()
              .joined(),
      };
      for (const auto& wire : wires) {
        ServerView view = readAsServer(wire);
        // The CR LF after a literal header is skipped along with the data, so LOGIN with its two
        // literals still counts one line end.
        EXPECT_EQ(view.lineEnds, 1) << wire;
        EXPECT_TRUE(view.endsWithLine) << wire;
        bool carried = false;
        for (const auto& literal : view.literals) carried = carried || literal == text;
        EXPECT_TRUE(carried) << "the text should travel as a literal: " << wire;
      }
    }
  }
}

TEST(CommandEncoder, NulIsRefusedEverywhere) {
  // The explicit length keeps the NUL and the "b"; built from the pointer alone, the string would
  // stop at "a" and nothing would be refused.
  const std::string nul("a\0b", 3);
  EXPECT_THROW(mailboxCommand(nul), EncodeError);
  // The builder calls here never reach finish(), so the refusal has to come while the argument is
  // being added.
  EXPECT_THROW(CommandBuilder("A1").string(nul), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").astring(nul), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").listMailbox(nul), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").literal(nul), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").flag(nul), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").token(nul), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").word(nul), EncodeError);
  EXPECT_THROW(encodeAppend("A1", "INBOX", {}, std::nullopt, std::string("Subject: x\r\n\r\n\0", 15)), EncodeError);
}

TEST(CommandEncoder, FlagsWordsAndTokensRefuseWhatCouldChangeTheCommand) {
  // The first text has no line end at all: it would close the flag list and open another inside
  // the same command. "x{5}" would look like a literal header if it came last on a line.
  for (const char* bad : {"\\Seen) UID STORE 1:* +FLAGS (\\Deleted", "foo bar", "\\Seen\r\n", "$a\"b", "(x", "\\", "",
                          "x{5}", "\xc3\xa4"}) {
    EXPECT_THROW(CommandBuilder("A1").flag(bad), EncodeError) << bad;
  }
  for (const char* good : {"\\Seen", "\\Answered", "$Forwarded", "NonJunk", "\\*"}) {
    if (std::string_view(good) == "\\*") continue;  // not a flag a client stores
    EXPECT_NO_THROW(CommandBuilder("A1").flag(good)) << good;
  }
  EXPECT_THROW(CommandBuilder("A1").word("FETCH\r\nA2"), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").word("FETCH 1"), EncodeError);
  // token() is looser than word(): the FETCH below passes it a section with a space and
  // parentheses. Line ends, a literal header and an opening quote are still refused.
  EXPECT_THROW(CommandBuilder("A1").token("BODY[]\r\n"), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").token("{5}"), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").token("\"x"), EncodeError);
  // A space would split the tag in two, and "+" is excluded from IMAP tags because it marks a
  // continuation request.
  EXPECT_THROW(CommandBuilder("A 1"), EncodeError);
  EXPECT_THROW(CommandBuilder("A+1"), EncodeError);
  EXPECT_THROW(CommandBuilder(""), EncodeError);
  EXPECT_THROW(CommandBuilder("A1\r\n"), EncodeError);
  // A range with equal ends is written as one number, 5 and not 5:5, and list items are separated
  // by spaces with none inside the parentheses.
  EXPECT_EQ(CommandBuilder("A7")
                .word("UID")
                .word("STORE")
                .sequenceSet({{{5, 5}}})
                .token("+FLAGS.SILENT")
                .flagList({"\\Seen", "$Label1"})
                .finish()
                .joined(),
            "A7 UID STORE 5 +FLAGS.SILENT (\\Seen $Label1)\r\n");
  EXPECT_EQ(CommandBuilder("A8")
                .word("FETCH")
                .sequenceSet({{{1, 2}}})
                .openList()
                .token("UID")
                .token("BODY.PEEK[HEADER.FIELDS (SUBJECT)]<0.100>")
                .closeList()
                .finish()
                .joined(),
            "A8 FETCH 1:2 (UID BODY.PEEK[HEADER.FIELDS (SUBJECT)]<0.100>)\r\n");
  EXPECT_THROW(CommandBuilder("A1").openList().finish(), EncodeError);
  EXPECT_THROW(CommandBuilder("A1").closeList(), EncodeError);
}

TEST(CommandEncoder, SequenceSetsWriteTheLargestValueAsStar) {
  auto wire = [](SequenceSet set) {
    return CommandBuilder("A1").word("UID").word("FETCH").sequenceSet(set).finish().joined();
  };
  // 4294967295 is the largest 32-bit value and stands for "*" in both directions; 4294967294, one
  // less, is still written in digits.
  EXPECT_EQ(wire({{{1, 4294967295u}}}), "A1 UID FETCH 1:*\r\n");
  EXPECT_EQ(wire({{{4294967295u, 4294967295u}}}), "A1 UID FETCH *\r\n");
  EXPECT_EQ(wire({{{3, 3}, {5, 9}, {12, 4294967294u}}}), "A1 UID FETCH 3,5:9,12:4294967294\r\n");
  EXPECT_THROW(wire({}), EncodeError);
  EXPECT_THROW(wire({{{0, 5}}}), EncodeError);
  EXPECT_EQ(SequenceSet::parse("1:*,7"), (SequenceSet{{{1, 4294967295u}, {7, 7}}}));
  EXPECT_EQ(SequenceSet::parse("0"), std::nullopt);
  // One above the 32-bit maximum; in 32-bit arithmetic without an overflow check it would wrap to
  // 0.
  EXPECT_EQ(SequenceSet::parse("4294967296"), std::nullopt);
  EXPECT_EQ(SequenceSet::parse("1,"), std::nullopt);
}

TEST(CommandEncoder, LiteralsWaitForContinuationUnlessTheServerAllowsOtherwise) {
  // 5000 bytes is above the 4096 that LITERAL- allows without waiting, while "a\nb" with 3 bytes
  // is below it.
  const std::string big(5000, 'x');
  auto sync = CommandBuilder("A1").word("SELECT").mailbox("a\nb").finish();
  // The command is cut right after the literal header, where the client has to wait. The second
  // part holds the data together with the rest of the line.
  ASSERT_EQ(sync.parts.size(), 2u);
  EXPECT_EQ(sync.parts[0], (CommandPart{"A1 SELECT {3}\r\n", true}));
  EXPECT_EQ(sync.parts[1], (CommandPart{"a\nb\r\n", false}));

  auto plus = CommandBuilder("A1", {true, false}).word("SELECT").mailbox("a\nb").finish();
  ASSERT_EQ(plus.parts.size(), 1u);
  EXPECT_EQ(plus.parts[0].bytes, "A1 SELECT {3+}\r\na\nb\r\n");

  auto minusSmall = CommandBuilder("A1", {false, true}).word("SELECT").mailbox("a\nb").finish();
  EXPECT_EQ(minusSmall.parts.size(), 1u);
  auto minusBig = CommandBuilder("A1", {false, true}).word("X").literal(big).finish();
  // Past the LITERAL- size the encoder falls back to the synchronising form: no plus in the
  // header, and two parts again.
  ASSERT_EQ(minusBig.parts.size(), 2u);
  EXPECT_EQ(minusBig.parts[0].bytes, "A1 X {5000}\r\n");
}

TEST(CommandEncoder, AppendCarriesTheMessageAsOneLiteral) {
  const std::string message = "Subject: hi\r\n\r\nbody\r\n";
  // The offset is in minutes east of UTC, so -420 is written as -0700.
  auto date = InternalDate::make(1996, 7, 17, 2, 44, 25, -420);
  ASSERT_TRUE(date);
  auto append = encodeAppend("A9", "Drafts", {"\\Seen", "\\Draft"}, date, message);
  ASSERT_EQ(append.parts.size(), 2u);
  // 21 counts the message with its own final CR LF; the CR LF added after it in the second part
  // ends the command and is not counted.
  EXPECT_EQ(append.parts[0].bytes, "A9 APPEND Drafts (\\Seen \\Draft) \"17-Jul-1996 02:44:25 -0700\" {21}\r\n");
  EXPECT_TRUE(append.parts[0].waitForContinuation);
  EXPECT_EQ(append.parts[1].bytes, message + "\r\n");

  // Without flags and date both arguments are left out entirely, with no empty "()" in their
  // place.
  auto plain = encodeAppend("A9", "inbox", {}, std::nullopt, message, {true, false});
  EXPECT_EQ(plain.joined(), "A9 APPEND INBOX {21+}\r\n" + message + "\r\n");
  EXPECT_EQ(InternalDate::make(2023, 2, 29, 0, 0, 0, 0), std::nullopt);
  // Second 60 is accepted for leap seconds, and 840 minutes is +1400; 1440 minutes, a full day, is
  // refused below.
  EXPECT_EQ(InternalDate::make(2024, 2, 29, 23, 59, 60, 840)->toWire(), "\"29-Feb-2024 23:59:60 +1400\"");
  EXPECT_EQ(InternalDate::make(2024, 1, 1, 0, 0, 0, 1440), std::nullopt);
  EXPECT_EQ(InternalDate::parse("17-Jul-1996 02:44:25 -0700"), date);
  EXPECT_EQ(date->toUnixTime(), 837596665);  // 1996-07-17T09:44:25Z
  EXPECT_EQ(InternalDate::make(1970, 1, 1, 0, 0, 0, 0)->toUnixTime(), 0);
  // 23:59:01 at -0530 is 05:29:01 UTC on the next day, which is 1 March because 2024 has a 29
  // February.
  EXPECT_EQ(InternalDate::make(2024, 3, 1, 5, 29, 1, 0)->toUnixTime(),
            InternalDate::make(2024, 2, 29, 23, 59, 1, -330)->toUnixTime());
}

TEST(CommandEncoder, AuthenticateIdleAndContinuationAnswers) {
  // The NULs that separate the PLAIN fields are allowed here because the response is sent as
  // base64; the length 9 keeps them in the string.
  EXPECT_EQ(encodeAuthenticate("A1", "PLAIN", std::string("\0alice\0pw", 9)).joined(),
            "A1 AUTHENTICATE PLAIN AGFsaWNlAHB3\r\n");
  // An empty initial response is written "=" to tell it from none at all, as in the XOAUTH2 case.
  EXPECT_EQ(encodeAuthenticate("A1", "PLAIN", std::string()).joined(), "A1 AUTHENTICATE PLAIN =\r\n");
  EXPECT_EQ(encodeAuthenticate("A1", "XOAUTH2", std::nullopt).joined(), "A1 AUTHENTICATE XOAUTH2\r\n");
  EXPECT_THROW(encodeAuthenticate("A1", "PLAIN\r\nA2 LOGOUT", std::nullopt), EncodeError);
  // The string is split because a hex escape takes every hex digit after it: "\x01" followed
  // directly by "auth" would swallow the "a".
  EXPECT_EQ(encodeContinuationResponse("user=a\x01"
                                       "auth=Bearer t\x01\x01"),
            "dXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ==\r\n");
  EXPECT_EQ(encodeContinuationResponse(""), "\r\n");
  EXPECT_EQ(encodeAuthenticateCancel(), "*\r\n");
  EXPECT_EQ(encodeIdle("A5").joined(), "A5 IDLE\r\n");
  EXPECT_EQ(encodeDone(), "DONE\r\n");
}

TEST(CommandEncoder, TagsCountUpWithAtLeastThreeDigits) {
  TagGenerator tags;
  EXPECT_EQ(tags.next(), "A001");
  EXPECT_EQ(tags.next(), "A002");
  // Two tags plus these 996 bring the counter to 998, so the next two cross from three digits to
  // four.
  for (int i = 0; i < 996; ++i) tags.next();
  EXPECT_EQ(tags.next(), "A999");
  EXPECT_EQ(tags.next(), "A1000");
  EXPECT_EQ(tags.counter(), 1000u);
}

TEST(CommandWriter, HoldsTheLiteralUntilThePlusAndLeavesOtherPlusesToHandlers) {
  CommandWriter writer;
  writer.enqueue(CommandBuilder("A1").word("SELECT").mailbox("a\nb").finish());
  writer.enqueue(CommandBuilder("A2").word("NOOP").finish());

  EXPECT_EQ(writer.takeWritable(), "A1 SELECT {3}\r\n");
  EXPECT_TRUE(writer.isWaitingForContinuation());
  EXPECT_EQ(writer.waitingTag(), "A1");
  // While the literal waits nothing is released, not even the complete A2 queued behind it, since
  // the server would read those bytes as literal data.
  EXPECT_EQ(writer.takeWritable(), "");

  EXPECT_TRUE(writer.continuationReceived());
  EXPECT_EQ(writer.takeWritable(), "a\nb\r\nA2 NOOP\r\n");
  EXPECT_TRUE(writer.empty());

  // A "+" with no literal waiting belongs to a handler (IDLE, AUTHENTICATE).
  writer.enqueue(encodeIdle("A3"));
  EXPECT_EQ(writer.takeWritable(), "A3 IDLE\r\n");
  // False tells the caller that the "+" is not the writer's and has to be answered elsewhere.
  EXPECT_FALSE(writer.continuationReceived());
}

TEST(CommandWriter, ARefusedLiteralDropsTheRestOfItsCommandOnly) {
  CommandWriter writer;
  writer.enqueue(encodeAppend("A1", "INBOX", {}, std::nullopt, "Subject: x\r\n\r\n"));
  writer.enqueue(CommandBuilder("A2").word("NOOP").finish());
  EXPECT_EQ(writer.takeWritable(), "A1 APPEND INBOX {14}\r\n");
  writer.commandCompleted("A0");  // another tag: nothing changes
  EXPECT_TRUE(writer.isWaitingForContinuation());
  writer.commandCompleted("A1");  // "A1 NO [TOOBIG]" instead of "+"
  EXPECT_FALSE(writer.isWaitingForContinuation());
  // The 14 message bytes must never be sent after the refusal: the server is reading commands
  // again and would take them for one.
  EXPECT_EQ(writer.takeWritable(), "A2 NOOP\r\n");
}

}  // namespace
}  // namespace tarnwick::imap
