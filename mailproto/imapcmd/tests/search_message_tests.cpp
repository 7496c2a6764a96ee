// Search and sort, flag changes, copy and move with their UIDPLUS evidence, append, and the
// move fall-back.

#include <gtest/gtest.h>

// Commands are aggregates; the scripts name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/tests/script.hpp"

namespace tarnwick::testing {
namespace {

using S = SearchCriteria;

// Validating first means that an invalid command throws here and fails the test, instead of being
// compared as text.
std::string render(auto&& command) {
  command.validate();
  return command.toTaggedCommand("A1").joined();
}

// Gives the reason validate() refused a command, or "ok". Errors without text, such as the one for
// an empty identifier set, are reported by their key. Only IMAPError is caught; anything else
// escapes and fails the test.
std::string refusal(auto&& command) {
  try {
    command.validate();
  } catch (const IMAPError& e) {
    return e.text().empty() ? errorKey(std::current_exception()) : e.text();
  }
  return "ok";
}

TEST(Search, RendersKeysCharsetsAndSorts) {
  SearchCommand<UID> ranged;
  ranged.identifierSet = MessageIdentifierSet<UID>(UID(1), UID(100));
  ranged.criteria = {S::unseen(), S::from("a@b.example")};
  EXPECT_EQ(render(ranged), "A1 UID SEARCH UID 1:100 UNSEEN FROM \"a@b.example\"\r\n");

  SearchCommand<SequenceNumber> bySequence;
  bySequence.identifierSet = MessageIdentifierSet<SequenceNumber>(SequenceNumber(2), SequenceNumber(4));
  bySequence.criteria = {S::not_(S::seen()), S::flagged()};
  // A negated key is wrapped in parentheses, and a sequence set goes out bare, where the UID form
  // above needs the word UID both in the command name and before the set.
  EXPECT_EQ(render(bySequence), "A1 SEARCH 2:4 (NOT SEEN) FLAGGED\r\n");

  SearchCommand<UID> alone;
  alone.criteria = {S::not_(S::seen())};
  EXPECT_EQ(render(alone), "A1 UID SEARCH (NOT SEEN)\r\n");

  SearchCommand<UID> utf8;
  // The literal is split because a hex escape takes every hex digit that follows: "\x9F" directly
  // before "e" would be read as one longer escape.
  utf8.criteria = {
      S::subject("Gr\xC3\xBC\xC3\x9F"
                 "e")};
  // Text outside ASCII adds the CHARSET and is sent as a literal. {7} counts bytes, not
  // characters: G, r, two for each of the two non-ASCII letters, and e. Only the first part is
  // compared, the one that ends with the literal's announcement.
  EXPECT_EQ(utf8.toTaggedCommand("A1").parts.front().bytes, "A1 UID SEARCH CHARSET UTF-8 SUBJECT {7}\r\n");

  ExtendedSearchCommand<UID> sorted;
  sorted.criteria = {S::all()};
  sorted.useSort = true;
  sorted.sortCriteria = {{SearchSortKey::date, true}, {SearchSortKey::subject, false}};
  sorted.useEsearch = true;
  sorted.returnsAll = true;
  sorted.partialRange = SearchPartialRange{SearchPartialRange::From::last, 1, 50};
  // Though returnsAll is set, a partial range puts PARTIAL in the place of ALL, and counting from
  // the last result makes both bounds negative. REVERSE belongs to the DATE key alone, and SORT
  // names its charset even for plain ASCII criteria.
  EXPECT_EQ(render(sorted), "A1 UID SORT RETURN (COUNT MIN MAX PARTIAL -1:-50) (REVERSE DATE SUBJECT) UTF-8 ALL\r\n");
}

TEST(Search, ChecksBeforeSending) {
  // One command is altered step by step, so each check has to undo what made the one before it
  // fail.
  SearchCommand<UID> c;
  EXPECT_EQ(refusal(c), "Search criteria cannot be empty");
  c.criteria = {S::all()};
  c.useSort = true;
  EXPECT_EQ(refusal(c), "Sort criteria cannot be empty when SORT is enabled");
  c.useSort = false;
  // The bad interval stands last, so the check must go through all criteria and not stop at the
  // first.
  c.criteria = {S::all(), S::seen(), S::older(0)};
  EXPECT_EQ(refusal(c), "WITHIN interval must be a positive integer (got 0)");
  // A keyword that is not an atom would be sent as CUSTOM and match other messages.
  c.criteria = {S::keyword("my flag")};
  EXPECT_EQ(refusal(c), "Keyword must be a valid IMAP flag keyword");
  // The keyword sits inside a NOT, so validation has to descend into nested criteria; an empty
  // keyword is refused like a malformed one.
  c.criteria = {S::not_(S::keyword(""))};
  EXPECT_EQ(refusal(c), "Keyword must be a valid IMAP flag keyword");
  c.criteria = {S::keyword("$Junk")};
  EXPECT_EQ(render(c), "A1 UID SEARCH KEYWORD $Junk\r\n");
  // A set that is present but empty is not the same as no set: without one the search covers the
  // mailbox, while an empty one is refused.
  c.identifierSet = MessageIdentifierSet<UID>();
  EXPECT_EQ(refusal(c), "IMAPError.emptyIdentifierSet");
}

TEST(Search, ResultsFromSearchSortAndEsearch) {
  SearchCommand<UID> plain;
  plain.criteria = {S::all()};
  // A plain search accepts a SORT answer but returns a set, so 5 3 9 comes back as 3, 5, 9.
  auto sorted = runScript(plain, "* SORT 5 3 9\r\nA001 OK\r\n").value();
  EXPECT_EQ(sorted.toArray(), (std::vector<UID>{UID(3), UID(5), UID(9)}));
  EXPECT_TRUE(runScript(plain, "A001 OK\r\n").value().isEmpty());
  // The untagged NO with BADCHARSET decides the result even though the tagged answer is OK;
  // otherwise the caller would take a refused search for one with no matches.
  auto charset = runScript(plain, "* NO [BADCHARSET (US-ASCII)] no\r\nA001 OK\r\n");
  EXPECT_EQ(errorKey(charset.error()), "IMAPError.searchCharsetNotSupported");

  ExtendedSearchCommand<UID> extended;
  extended.criteria = {S::all()};
  // Without an ESEARCH answer the extended result is worked out from the numbers: the order is
  // kept as sent, and minimum, maximum and count are derived from it. With no numbers the count is
  // 0 and the other fields stay empty.
  auto fallback = runScript(extended, "* SORT 5 3 9\r\nA001 OK\r\n").value();
  EXPECT_EQ(fallback.ordered, (std::vector<UID>{UID(5), UID(3), UID(9)}));
  EXPECT_EQ(fallback.min, UID(3));
  EXPECT_EQ(fallback.max, UID(9));
  EXPECT_EQ(fallback.count, 3);
  auto none = runScript(extended, "A001 OK\r\n").value();
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(none.min || none.all || none.ordered);
  // ESEARCH data takes precedence over the plain SEARCH line, and the later COUNT 7 replaces the
  // 4. "ALL $" names no UIDs, so "all" stays empty. The range -1:-2 is read as counted from the
  // last result, and 8:9 gives its two UIDs.
  auto esearch = runScript(extended,
                           "* SEARCH 1 2\r\n* ESEARCH (TAG \"A001\") UID COUNT 4 ALL $\r\n"
                           "* ESEARCH (TAG \"A001\") UID COUNT 7 PARTIAL (-1:-2 8:9)\r\nA001 OK\r\n")
                     .value();
  EXPECT_EQ(esearch.count, 7);
  EXPECT_FALSE(esearch.all);
  EXPECT_FALSE(esearch.ordered);
  ASSERT_TRUE(esearch.partial);
  EXPECT_EQ(esearch.partial->range.from, SearchPartialRange::From::last);
  EXPECT_EQ(esearch.partial->results.count(), 2);
  auto refused = runScript(extended, "* NO busy\r\nA001 OK\r\n");
  EXPECT_EQ(errorText(refused.error()), "Extended search failed: NO busy");
}

// ---- message changes ----

TEST(MessageChanges, InvalidKeywordsAreRefusedNotReplaced) {
  // Sending a changed keyword would set or remove some other flag, so a space, a byte outside
  // ASCII and a parenthesis must each stop the command, in STORE and APPEND alike.
  StoreCommand<UID> store{
      {}, MessageIdentifierSet<UID>(UID(5)), StoreData{{Flag::custom("my flag")}, StoreData::StoreType::remove}};
  EXPECT_EQ(refusal(store), "Flag keyword must be a valid IMAP atom");
  store.data.flags = {Flag::custom("\xC3\xA4")};
  EXPECT_EQ(refusal(store), "Flag keyword must be a valid IMAP atom");
  store.data = StoreData{{Flag::deleted, Flag::custom("$Label1")}, StoreData::StoreType::replace};
  EXPECT_EQ(render(store), "A1 UID STORE 5 FLAGS (\\Deleted $Label1)\r\n");
  AppendCommand append{{}, "Drafts", "x", {Flag::custom("a(b")}};
  EXPECT_EQ(refusal(append), "Flag keyword must be a valid IMAP atom");
  // Default-built commands have an empty set, and for each of them that is the first thing
  // refused.
  EXPECT_EQ(refusal(StoreCommand<UID>{}), "IMAPError.emptyIdentifierSet");
  EXPECT_EQ(refusal(CopyCommand<UID>{}), "IMAPError.emptyIdentifierSet");
  EXPECT_EQ(refusal(MoveCommand<UID>{}), "IMAPError.emptyIdentifierSet");
  EXPECT_EQ(refusal(UIDExpungeCommand{}), "IMAPError.emptyIdentifierSet");
}

TEST(MessageChanges, AppendRendersFlagsDateAndLiteral) {
  AppendCommand append{{}, "Sent", "", {}, std::nullopt};
  // For an empty message the first line break ends the {0} announcement and the second ends the
  // command itself.
  EXPECT_EQ(append.toTaggedCommand("A1").joined(), "A1 APPEND Sent {0}\r\n\r\n");
  append = AppendCommand{{}, "Sent", "Hi\r\n", {Flag::seen}, imap::InternalDate::make(2025, 6, 3, 10, 0, 0, 120)};
  // The offset of 120 minutes becomes +0200 and the one-digit day is padded with a space. {4+}
  // counts "Hi" and its line break; the plus marks a literal that is sent without waiting for the
  // server's go-ahead.
  EXPECT_EQ(append.toTaggedCommand("A1", {true, false}).joined(),
            "A1 APPEND Sent (\\Seen) \" 3-Jun-2025 10:00:00 +0200\" {4+}\r\nHi\r\n\r\n");
  EXPECT_EQ(refusal(AppendCommand{{}, "", "x"}), "Mailbox name must not be empty");
  auto ok = runScript(AppendCommand{{}, "Sent", "x"}, "+ go\r\nA001 OK [APPENDUID 7 42] done\r\n").value();
  EXPECT_EQ(ok.uidValidity, UIDValidity(7));
  EXPECT_EQ(ok.uids, (std::vector<UID>{UID(42)}));
  // A server without UIDPLUS sends no APPENDUID. The append has still succeeded, only with nothing
  // known about the new UID.
  auto plain = runScript(AppendCommand{{}, "Sent", "x"}, "A001 OK done\r\n").value();
  EXPECT_FALSE(plain.uidValidity);
  EXPECT_TRUE(plain.uids.empty());
}

TEST(MessageChanges, CopyAndMoveEvidence) {
  CopyCommand<UID> copy{{}, MessageIdentifierSet<UID>(UID(1), UID(3)), "Archive"};
  auto copied = runScript(copy, "A001 OK [COPYUID 7 1:3 10:12] done\r\n").value();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->mapping.size(), 3u);
  // Source and destination are paired by position, so 1:3 and 10:12 give 1 to 10, 2 to 11 and 3 to
  // 12.
  EXPECT_EQ(copied->mapping[2], (CopyUID::Pair{UID(3), UID(12)}));
  EXPECT_FALSE(runScript(copy, "A001 OK done\r\n").value());
  // Three sources against two destinations cannot be paired. The copy itself was confirmed by the
  // tagged OK, hence an error kind of its own that does not read as "nothing was copied".
  EXPECT_EQ(errorKey(runScript(copy, "A001 OK [COPYUID 7 1:3 10:11] done\r\n").error()),
            "IMAPError.malformedCopyUIDAfterTaggedOK");

  MoveCommand<UID> move{{{}, MessageIdentifierSet<UID>(UID(1), UID(3)), "Archive"}};
  const std::string u = "* OK [COPYUID 7 1:3 10:12] moved\r\n";
  const std::string other = "* OK [COPYUID 7 1:3 20:22] moved\r\n";
  struct Case {
    std::string server;
    std::string expected;
  };
  // Repeating the same mapping in the tagged answer is accepted, a different one is an error. When
  // the command ends with NO, one consistent mapping proves that messages were moved, while two
  // conflicting ones leave it only possible.
  const std::vector<Case> cases{
      {u + "A001 OK done\r\n", "value"},
      {u + "A001 OK [COPYUID 7 1:3 10:12] done\r\n", "value"},
      {u + "A001 OK [COPYUID 7 1:3 20:22] done\r\n",
       "Conflicting COPYUID mappings in untagged and tagged OK responses"},
      {u + other + "A001 OK done\r\n", "Conflicting COPYUID mappings in multiple untagged OK responses"},
      {u + other + "A001 NO failed\r\n", "IMAPError.moveFailedAfterPossiblePartialCompletion"},
      {u + "A001 NO failed\r\n", "IMAPError.moveFailedAfterPartialCompletion"},
  };
  for (const auto& c : cases) {
    auto run = runScript(move, c.server);
    // Both conflict cases share one error kind, so for that kind the text is compared, which tells
    // them apart; other failures are compared by key.
    const std::string got = run.outcome()->isSuccess() ? "value"
                            : errorKey(run.error()) == "IMAPError.malformedCopyUIDAfterTaggedOK"
                                ? errorText(run.error())
                                : errorKey(run.error());
    EXPECT_EQ(got, c.expected) << c.server;
  }
  // Evidence naming a UID that was not asked for is not trusted.
  MoveCommand<UID> narrow{{{}, MessageIdentifierSet<UID>(UID(1), UID(2)), "Archive"}};
  auto partial = runScript(narrow, u + "A001 NO failed\r\n");
  std::exception_ptr error = partial.error();
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    // The evidence maps 1:3, but only 1:2 was asked for. The check therefore weakens the handler's
    // "partial completion" to "possible partial completion". The rfind with position 0 tests for a
    // prefix, as the rest of the text varies.
    const auto checked = narrow.unverifiedCopyUIDError(e);
    EXPECT_EQ(checked.kind(), IMAPError::Kind::moveFailedAfterPossiblePartialCompletion);
    EXPECT_EQ(checked.text().rfind("MOVE returned unverified COPYUID evidence (", 0), 0u);
  }
  // The same evidence after a tagged OK is not returned as a result either: the verification
  // throws.
  EXPECT_THROW(narrow.verifiedCopyUID(runScript(move, u + "A001 OK\r\n").value()), IMAPError);
}

TEST(MessageChanges, MoveFallbackExpungesOnlyTheMovedMessagesWhenItCan) {
  using Step = MoveFallbackPlan::Step;
  // With the second argument true, MOVE is used only if UIDPLUS is there as well; with false, MOVE
  // alone is enough.
  EXPECT_TRUE(MoveFallbackPlan::usesMove({"MOVE", "UIDPLUS"}, true));
  EXPECT_FALSE(MoveFallbackPlan::usesMove({"MOVE"}, true));
  EXPECT_TRUE(MoveFallbackPlan::usesMove({"MOVE"}, false));
  // UID EXPUNGE can be limited to the copied messages. Without UIDPLUS the plan has to end in a
  // plain EXPUNGE, which removes every message marked \Deleted in the mailbox, including ones
  // marked earlier by someone else.
  EXPECT_EQ(MoveFallbackPlan::steps({"UIDPLUS"}, true),
            (std::vector<Step>{Step::copy, Step::storeDeleted, Step::uidExpunge}));
  EXPECT_EQ(MoveFallbackPlan::steps({"MOVE"}, true),
            (std::vector<Step>{Step::copy, Step::storeDeleted, Step::expunge}));
  EXPECT_EQ(UIDExpungeCommand({}, MessageIdentifierSet<UID>(UID(4), UID(6))).toTaggedCommand("A1").joined(),
            "A1 UID EXPUNGE 4:6\r\n");
  // Each set is given as first and last pairs, so this evidence says that UID 1 became UID 9.
  CopyUID evidence = CopyUID::validate(UIDValidity(7), {{UID(1), UID(1)}}, {{UID(9), UID(9)}});
  const auto failure =
      MoveFallbackPlan::failureAfterCopy(evidence, std::make_exception_ptr(IMAPError::storeFailed("no(read-only)")));
  EXPECT_EQ(failure.kind(), IMAPError::Kind::moveFallbackFailedAfterCopy);
  EXPECT_EQ(failure.text().rfind("COPY completed before fallback failed: ", 0), 0u);
  // Without evidence, and even with a null cause, the outcome is reported as possibly partial,
  // since nothing proves how far the copy went.
  EXPECT_EQ(MoveFallbackPlan::failureAfterCopy(std::nullopt, nullptr).kind(),
            IMAPError::Kind::moveFailedAfterPossiblePartialCompletion);
}

}  // namespace
}  // namespace tarnwick::testing
