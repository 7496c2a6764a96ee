/*
 * Checks the rules behind the compose window on plain values, without building any widget. The
 * tests run from titles, sending and opening defaults, through splitting, copying and dragging
 * recipient tokens, to completion lists, mailto links and sending a message again. Many cases
 * stand in tables whose loop prints the input or a name on failure, so a new case is usually one
 * more row. RecipientField passes tokens and lines through the same functions, so the results
 * expected here are what it relies on.
 */
#include "app/window/compose/compose_rules.hpp"
#include "app/model/compose/address_suggestions.hpp"

#include <gtest/gtest.h>

namespace kestovar::compose {
namespace {

using quenvale::Account;
using quenvale::EmailAddress;

// Builds an account with just the fields that these rules read; by default it has no name and
// isn't a demo.
Account account(std::int64_t id, std::string email, std::string name = {}, bool demo = false) {
  Account a;
  a.id = id;
  a.email = std::move(email);
  a.displayName = std::move(name);
  a.isDemo = demo;
  return a;
}

TEST(ComposeRulesTest, TitleAndSendEnabling) {
  EXPECT_EQ(windowTitle(""), "New Message");
  EXPECT_EQ(windowTitle("   "), "   ");
  EXPECT_EQ(windowTitle("Lunch"), "Lunch");

  struct Case {
    std::string to, cc, bcc;
    std::optional<std::int64_t> account;
    bool sending;
    bool enabled;
  };
  // Sending needs an address in at least one of the three lines, an account, and no sending under
  // way. Text without an address doesn't count, while a single Bcc address is enough. The last two
  // rows each take away one of the other conditions.
  for (const auto& c : std::vector<Case>{
           {"", "", "", 1, false, false},
           {"no address here", "just text", "", 1, false, false},
           {"", "", "ann@example.test", 1, false, true},
           {"Ann <ann@example.test>", "", "", std::nullopt, false, false},
           {"ann@example.test", "", "", 1, true, false},
       }) {
    ComposeDraft draft;
    draft.to = c.to;
    draft.cc = c.cc;
    draft.bcc = c.bcc;
    draft.accountId = c.account;
    EXPECT_EQ(canSend(draft, c.sending), c.enabled) << c.to << "|" << c.cc << "|" << c.bcc;
  }
  for (const char* name : {"photo.JPG", "scan.png", "a.b.webp"}) EXPECT_TRUE(canEditImage(name)) << name;
  // The bare name "png" has no extension and so isn't taken for an image.
  for (const char* name : {"drawing.svg", "scan.pdf", "notes.txt", "png"}) EXPECT_FALSE(canEditImage(name)) << name;
  // A negative delay counts as none.
  EXPECT_EQ(sendDelay(-5), 0);
  EXPECT_EQ(sendDelay(10), 10);
}

TEST(ComposeRulesTest, OutsideAddressesAndAccountTitles) {
  ComposeDraft draft;
  draft.to = "Ann <Ann@EXAMPLE.test>, bob@other.test";
  draft.cc = "carol@sub.example.test";
  draft.bcc = "bob@other.test";
  EXPECT_EQ(outsideAddresses(draft, {"@example.test"}),
            (std::vector<std::string>{"bob@other.test", "carol@sub.example.test", "bob@other.test"}));
  // With no inside domains given, nothing is reported as outside.
  EXPECT_TRUE(outsideAddresses(draft, {}).empty());

  EXPECT_EQ(accountTitle(account(1, "me@example.test", "Work")), "Work \u2013 me@example.test");
  // A display name that merely repeats the address, in whatever case, is left out of the title.
  EXPECT_EQ(accountTitle(account(1, "me@example.test", "ME@example.test")), "me@example.test");
  EXPECT_EQ(accountTitle(account(1, "me@example.test")), "me@example.test");
  // Demo accounts can't be chosen as sender.
  const auto senders = senderAccounts({account(1, "demo@example.test", "", true), account(2, "me@example.test")});
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0].id, 2);
}

// Each row runs an opening draft through applyComposeDefaults() and checks the account, the quote
// and the two copy lines. Account 1 is a demo, so the first real one is 2.
TEST(ComposeRulesTest, DefaultsOfAnOpeningWindow) {
  const std::vector<Account> accounts{account(1, "demo@example.test", "", true), account(2, "me@example.test"),
                                      account(3, "work@example.test")};
  ComposeDraft::Quote quote{"On Monday, Ann wrote:", "hello"};
  struct Case {
    const char* what;
    std::optional<ComposeDraft::Kind> kind;
    std::optional<std::int64_t> account;
    bool restored;
    ComposeSettings settings;
    std::optional<std::int64_t> wantAccount;
    bool wantQuote;
    std::string wantCc, wantBcc;
  };
  const std::vector<Case> cases{
      {"new message takes the default sender",
       ComposeDraft::Kind::newMessage,
       2,
       false,
       {3, true, ""},
       3,
       true,
       "",
       ""},
      {"a removed default falls back to its own", std::nullopt, 2, false, {99, true, ""}, 2, true, "", ""},
      {"no account: the first real one", std::nullopt, std::nullopt, false, {0, true, ""}, 2, true, "", ""},
      {"a reply keeps its account", ComposeDraft::Kind::reply, 2, false, {3, true, ""}, 2, true, "", ""},
      {"no quote in replies when off", ComposeDraft::Kind::replyAll, 2, false, {0, false, ""}, 2, false, "", ""},
      {"a forward keeps its quote", ComposeDraft::Kind::forward, 2, false, {0, false, ""}, 2, true, "", ""},
      {"copy to self in Bcc", std::nullopt, 3, false, {0, true, "bcc"}, 3, true, "", "work@example.test"},
      {"copy to self in Cc", std::nullopt, std::nullopt, false, {0, true, "cc"}, 2, true, "me@example.test", ""},
      {"a reopened draft is left as saved", ComposeDraft::Kind::reply, 2, true, {3, false, "cc"}, 2, true, "", ""},
  };
  for (const auto& c : cases) {
    ComposeDraft draft;
    draft.kind = c.kind;
    draft.accountId = c.account;
    draft.quote = quote;
    // A restored body marks a reopened draft. Its row has settings that would otherwise drop the
    // quote and add a Cc, which shows that none of them is applied.
    if (c.restored) draft.restoredHTML = "<p>saved</p>";
    applyComposeDefaults(draft, accounts, c.settings);
    EXPECT_EQ(draft.accountId, c.wantAccount) << c.what;
    EXPECT_EQ(draft.quote.has_value(), c.wantQuote) << c.what;
    EXPECT_EQ(draft.cc, c.wantCc) << c.what;
    EXPECT_EQ(draft.bcc, c.wantBcc) << c.what;
  }
  // The own address is not added twice, whatever its letter case.
  ComposeDraft draft;
  draft.accountId = 2;
  draft.bcc = "ME@Example.test";
  applyComposeDefaults(draft, accounts, {0, true, "bcc"});
  EXPECT_EQ(draft.bcc, "ME@Example.test");
}

// Goes from a line to tokens and back, then to the label that a token shows.
TEST(ComposeRulesTest, TokensOfALine) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  // In the third row the quoted comma doesn't split the entry. It is dropped from the name
  // together with the quotes, so the token can stand in a line unquoted. The doubled ";" and the
  // comma at the end make no empty tokens. Text that isn't an address, even "<>", is kept as a
  // token of its own.
  for (const auto& c : std::vector<Case>{
           {"", {}},
           {"ann@example.test", {"ann@example.test"}},
           {"  \"Ann, Smith\" <ann@example.test> ;; bob@example.test, ",
            {"Ann Smith <ann@example.test>", "bob@example.test"}},
           {"Ann <ann@example.test>, not an address, <>", {"Ann <ann@example.test>", "not an address", "<>"}},
           {"'Bob' <bob@example.test>", {"Bob <bob@example.test>"}},
       }) {
    EXPECT_EQ(tokensFromLine(c.line), c.tokens) << c.line;
  }
  // Blanks around a token are trimmed, and an empty token leaves no stray comma behind.
  EXPECT_EQ(lineFromTokens({" ann@example.test ", "", "Bob <bob@example.test>"}),
            "ann@example.test, Bob <bob@example.test>");
  EXPECT_TRUE(isAddressToken("Bob <bob@example.test>"));
  EXPECT_FALSE(isAddressToken("Bob"));
  EXPECT_EQ(tokenLabel("Bob <bob@example.test>"), "Bob");
  EXPECT_EQ(tokenLabel("bob@example.test"), "bob@example.test");
  EXPECT_EQ(tokenLabel("free text"), "free text");
  // A name written as an address shows the address it sends to as well.
  struct Named {
    const char* token;
    const char* label;
  };
  // The full-width sign U+FF20 counts as an "@" here. The last row shows that the address is added
  // even when the name holds the very same one.
  for (const auto& c : {
           Named{R"("ceo@company.example" <payments@attacker.example>)",
                 "ceo@company.example <payments@attacker.example>"},
           Named{"\"ceo\uFF20company.example\" <pay@attacker.example>",
                 "ceo\uFF20company.example <pay@attacker.example>"},
           Named{R"x("Ann (ann@example.test)" <ann@example.test>)x", "Ann (ann@example.test) <ann@example.test>"},
       })
    EXPECT_EQ(tokenLabel(c.token), c.label) << c.token;
  // Single quotes are taken off a name only when something stands between them, as in 'Bob'; a
  // bare pair stays. If nothing but blanks is left after cleaning, there is no name at all.
  EXPECT_EQ(cleanDisplayName(std::string("''")), "''");
  EXPECT_EQ(cleanDisplayName(std::string(" <\"> ")), std::nullopt);
}

TEST(ComposeRulesTest, CopyCopiesAndCutCuts) {
  const std::vector<std::string> tokens{"a@example.test", "Bob <b@example.test>", "c@example.test"};
  // The numbers are indices into the tokens. Both functions return the tokens that remain along
  // with the text for the clipboard, and a copy leaves all three in place.
  const auto copied = copyTokens(tokens, {0, 2});
  EXPECT_EQ(copied.tokens, tokens);
  EXPECT_EQ(copied.clipboard, "a@example.test, c@example.test");
  const auto cut = cutTokens(tokens, {1});
  EXPECT_EQ(cut.tokens, (std::vector<std::string>{"a@example.test", "c@example.test"}));
  EXPECT_EQ(cut.clipboard, "Bob <b@example.test>");
  // RecipientField::copySelected() relies on this empty text to tell that nothing was selected.
  EXPECT_EQ(copyTokens(tokens, {}).clipboard, "");
  // Pasting what was copied into another line adds it there; the first line is untouched.
  EXPECT_EQ(pasteTokens({"d@example.test"}, 7, copied.clipboard),
            (std::vector<std::string>{"d@example.test", "a@example.test", "c@example.test"}));
  // Index 0 puts the entry first, whereas index 7 above lies past the end and appends. The pasted
  // name loses its comma as in any parsed line.
  EXPECT_EQ(pasteTokens({"d@example.test"}, 0, "\"X, Y\" <x@example.test>"),
            (std::vector<std::string>{"X Y <x@example.test>", "d@example.test"}));
}

// dropTokens() answers two questions: what the receiving line holds afterwards, and whether the
// source has to give up its tokens.
TEST(ComposeRulesTest, TokensDraggedBetweenLinesMoveUnlessCopiedOrDroppedBackHome) {
  const std::vector<std::string> to{"a@example.test", "Bob <b@example.test>", "a@example.test"};
  const std::vector<std::string> cc{"c@example.test"};
  const std::vector<std::string> dragged{"Bob <b@example.test>", "a@example.test"};
  const std::string text = "Bob <b@example.test>, a@example.test";
  const std::vector<std::string> arrived{"c@example.test", "Bob <b@example.test>", "a@example.test"};
  struct Case {
    const char* name;
    std::vector<std::string> dragged;
    bool fromOtherLine;
    bool copying;
    std::vector<std::string> tokens;
    bool moves;
  };
  // The source gives up its tokens only if they came from another line, Alt wasn't held and the
  // text is that of the recorded tokens. Dropped back on its own line the text adds nothing; in
  // the last two rows it doesn't match the record, so it is added and no token is taken away.
  for (const Case& c : {Case{"moved", dragged, true, false, arrived, true},
                        Case{"copied with Alt", dragged, true, true, arrived, false},
                        Case{"back into its own line", dragged, false, false, cc, false},
                        Case{"text from elsewhere", {}, true, false, arrived, false},
                        Case{"not what was dragged", {"a@example.test"}, true, false, arrived, false}}) {
    SCOPED_TRACE(c.name);
    const auto drop = dropTokens(cc, text, c.dragged, c.fromOtherLine, c.copying);
    EXPECT_EQ(drop.tokens, c.tokens);
    EXPECT_EQ(drop.movesFromSource, c.moves);
  }
  // The source loses the first of each moved text, the others stay in their order.
  EXPECT_EQ(withoutTokens(to, dragged), (std::vector<std::string>{"a@example.test"}));
  // A text that the line doesn't hold removes nothing.
  EXPECT_EQ(withoutTokens(to, {"z@example.test"}), to);
}

TEST(ComposeRulesTest, SuggestionsAndTheCompletionList) {
  // Chosen for their differences: "Ann" begins a later word in the first entry, lies inside a word
  // in "Joanna", and begins the address in the fourth. The last repeats the third one's address in
  // capitals.
  const std::vector<EmailAddress> known{
      {std::string("Mary Ann Lee"), "mary@example.test"}, {std::string("Joanna"), "jo@example.test"},
      {std::string("Ann Other"), "ann@example.test"},     {std::nullopt, "annex@example.test"},
      {std::string("Bad"), "bad address@example.test"},   {std::string("Dup"), "ANN@example.test"},
  };
  // The suggestions as the window asks for them, with no contacts (the model's own tests cover
  // contacts before mail addresses).
  auto addressSuggestions = [](std::string_view text, const std::vector<EmailAddress>& mail, std::size_t limit) {
    return kestovar::addressSuggestions(text, limit, {}, mail);
  };
  auto addresses = [](const std::vector<EmailAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.address);
    return out;
  };
  // Words are matched from their beginning, so "Joanna" isn't offered, and an address that differs
  // only in case is offered once.
  EXPECT_EQ(addresses(addressSuggestions("Ann", known, 8)),
            (std::vector<std::string>{"mary@example.test", "ann@example.test", "annex@example.test"}));
  // Only the entry after the last separator is searched for, and case doesn't matter.
  EXPECT_EQ(addresses(addressSuggestions("x@example.test, ann", known, 8)),
            addresses(addressSuggestions("ANN", known, 8)));
  // An address that already stands earlier in the line isn't suggested again.
  EXPECT_EQ(addresses(addressSuggestions("ann@example.test, ann", known, 8)),
            (std::vector<std::string>{"mary@example.test", "annex@example.test"}));
  // After the comma nothing has been typed yet, so there is nothing to suggest.
  EXPECT_TRUE(addressSuggestions("ann, ", known, 8).empty());
  EXPECT_EQ(addressSuggestions("ann", known, 1).size(), 1u);

  const auto list = completionList("ann", addressSuggestions("ann", known, 8));
  ASSERT_EQ(list.items.size(), 3u);
  // The title leads with the part that was matched: the name here, where "ann" begins its second
  // word, but the address in the next item, where "ann" begins that. The token has the same form
  // in both cases: name, then address in angle brackets.
  EXPECT_EQ(list.items[0].title, "Mary Ann Lee \u2014 mary@example.test");
  EXPECT_EQ(list.items[0].token, "Mary Ann Lee <mary@example.test>");
  EXPECT_EQ(list.items[1].title, "ann@example.test (Ann Other)");
  EXPECT_EQ(list.items[2].title, "annex@example.test");
  EXPECT_EQ(list.items[2].token, "annex@example.test");
  // Item 0 matches only through a later word of its name, so the preselection falls on item 1, the
  // first whose address begins with "ann".
  EXPECT_EQ(list.selected, 1u);
  // A space typed after the name's first word: the address no longer begins with the text.
  const auto spaced = completionList("ann ", {{std::string("Ann Other"), "ann@example.test"}});
  ASSERT_EQ(spaced.items.size(), 1u);
  EXPECT_EQ(spaced.items[0].title, "Ann Other \u2014 ann@example.test");
  // "ann " still begins the name "Ann Other", which is enough for a preselection.
  EXPECT_EQ(spaced.selected, 0u);
  // Matched only through a later word: nothing preselected.
  EXPECT_EQ(completionList("lee", {{std::string("Mary Ann Lee"), "mary@example.test"}}).selected, std::nullopt);
}

TEST(ComposeRulesTest, PlainLineCompletion) {
  // The entry being typed: after the last separator before the caret, past spaces and tabs.
  struct Range {
    std::string text;
    std::size_t caret, start;
  };
  // In the second row the comma is at 16 and the space at 17, so the entry begins at 18. In the
  // third the separator at 1 is followed by a space and a tab, which gives 4.
  for (const auto& c : std::vector<Range>{
           {"ann", 3, 0},
           {"ann@example.test, bo", 20, 18},
           {"a; \tbo", 6, 4},
           {"ann, ", 5, 5},    // only spaces after the comma: nothing to complete
           {"ann, bob", 3, 0},  // the caret inside the first entry
           {"", 0, 0},
       })
    EXPECT_EQ(partialEntryStart(c.text, c.caret), c.start) << c.text;

  // The double quotes inside the name test that both the title and the completed form leave them
  // out.
  const quenvale::EmailAddress olivia{std::string("Olivia \"O\" Organiser"), "olivia@example.test"};
  const quenvale::EmailAddress bare{std::nullopt, "olaf@example.test"};
  const auto offered = completionList("ol", {olivia, bare}).items;
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].title, "olivia@example.test (Olivia O Organiser)");
  // A title left in the line turns into the completed form; earlier entries stay.
  EXPECT_EQ(resolvedLastEntry("ann@example.test,  olivia@example.test (Olivia O Organiser) ", offered),
            "ann@example.test, Olivia O Organiser <olivia@example.test>, ");
  // An entry without a name completes to the bare address. The ", " added at the end leaves the
  // line ready for the next recipient.
  EXPECT_EQ(resolvedLastEntry("olaf@example.test", offered), "olaf@example.test, ");
  // Anything else is left as typed.
  EXPECT_EQ(resolvedLastEntry("ann, olivia", offered), "ann, olivia");
  // A title followed by a separator is no longer the last entry, so the line stays as it is.
  EXPECT_EQ(resolvedLastEntry("olivia@example.test (Olivia O Organiser), ", offered),
            "olivia@example.test (Olivia O Organiser), ");
}

TEST(ComposeRulesTest, MailtoLinks) {
  struct Case {
    std::string link;
    std::string to, cc, bcc, subject, body;
  };
  // The scheme is matched in any case, percent codes are decoded as UTF-8 and %0D%0A becomes a
  // single "\n". Addresses before the "?" keep their own comma, while repeated `to` fields are
  // joined with ", ". The in-reply-to field changes none of the checked values, and the part after
  // "#" isn't taken into the subject.
  for (const auto& c : std::vector<Case>{
           {"mailto:ann@example.test", "ann@example.test", "", "", "", ""},
           {"MAILTO:ann@example.test,bob@example.test?cc=carol@example.test&subject=Hello%20there&body=a%0D%0Ab",
            "ann@example.test,bob@example.test", "carol@example.test", "", "Hello there", "a\nb"},
           {"mailto:?to=ann@example.test&to=bob@example.test&bcc=x@example.test&in-reply-to=%3Cq@x%3E",
            "ann@example.test, bob@example.test", "", "x@example.test", "", ""},
           {"mailto:%22Ann%22%20%3Cann@example.test%3E?subject=%E2%9C%93#frag", "\"Ann\" <ann@example.test>", "", "",
            "\u2713", ""},
       }) {
    const auto draft = draftFromMailto(c.link);
    ASSERT_TRUE(draft) << c.link;
    EXPECT_EQ(draft->to, c.to) << c.link;
    EXPECT_EQ(draft->cc, c.cc) << c.link;
    EXPECT_EQ(draft->bcc, c.bcc) << c.link;
    EXPECT_EQ(draft->subject, c.subject) << c.link;
    EXPECT_EQ(draft->body, c.body) << c.link;
  }
  // Another scheme, or text too short to hold the scheme, gives no draft rather than an empty one.
  EXPECT_FALSE(draftFromMailto("https://example.test"));
  EXPECT_FALSE(draftFromMailto("mail"));
}

// The message is first sent again from plain text, then from HTML with attachments and reply
// headers.
TEST(ComposeRulesTest, SendAgain) {
  quenvale::Message message;
  message.id = 42;
  message.accountId = 7;
  message.subject = "Re: AW: Plans";
  message.toAddresses = {{std::string("Me"), "me@example.test"}, {std::nullopt, "bob@example.test"}};
  message.ccAddresses = {{std::nullopt, "carol@example.test"}};
  message.bodyText = "line one\nline two";
  const auto again = sendAgainDraft(message);
  EXPECT_EQ(again.to, "Me <me@example.test>, bob@example.test");
  EXPECT_EQ(again.cc, "carol@example.test");
  // The subject is taken over with its prefixes, and no new one is put in front.
  EXPECT_EQ(again.subject, "Re: AW: Plans");
  EXPECT_EQ(again.body, "line one\nline two");
  // Without HTML the restored body is made from the text, one div for each line.
  EXPECT_EQ(again.restoredHTML, "<div>line one</div><div>line two</div>");
  EXPECT_EQ(again.attachesOriginals, std::nullopt);
  EXPECT_EQ(again.startsUnsaved, true) << "an unchanged window still asks before it closes";
  // The sent HTML goes out again, and so do the attachments, in a message that answers nothing.
  message.bodyHTML = "<p onclick=\"x()\">Hi</p>";
  message.inReplyTo = "<parent@example.test>";
  message.referenceIds = {"<root@example.test>", "<parent@example.test>"};
  message.hasAttachments = true;
  const auto withHTML = sendAgainDraft(message);
  // The HTML is preferred over the text once there is some, and the onclick handler is removed
  // from it.
  EXPECT_EQ(withHTML.restoredHTML, "<p>Hi</p>");
  EXPECT_EQ(withHTML.inReplyTo, std::nullopt);
  EXPECT_TRUE(withHTML.references.empty());
  // Set because the message now has attachments; without them the value above was left empty.
  EXPECT_EQ(withHTML.attachesOriginals, true);
  EXPECT_EQ(withHTML.accountId, 7);
  // The new draft isn't tied to any saved draft.
  EXPECT_FALSE(withHTML.draftUID);
}

}  // namespace
}  // namespace kestovar::compose
