// The assistant panel's pure parts: approval card lines, the addresses a formatted mail points
// to, the prompt's pieces and budgets, the quick actions' titles, the answer's inline Markdown and
// its rendering piece by piece, and the per-message assistant's heading.

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "app/model/assistant/chat_assistant_state.hpp"
#include "app/model/assistant/chat_context.hpp"
#include "app/model/assistant/panel_approval.hpp"
#include "app/model/assistant/panel_prompt.hpp"
#include "app/model/assistant/panel_text.hpp"
#include "core/assistant/characters.hpp"

namespace kestovar::testing {
namespace {

using Lines = std::vector<AIApproval::Line>;
using panel::StyledRun;

// A card has to list what a call would do before the user approves it, so a whole list of label
// and value pairs is compared, order included. A line that goes missing, moves or appears in
// addition fails the case.
TEST(PanelApproval, LinesShowEveryArgumentInAFixedOrder) {
  struct Case {
    const char* arguments;
    Lines lines;
  };
  // The order doesn't follow the JSON: in the second case body comes before to, yet To is expected
  // first. Keys without a label of their own come last, alphabetically, with underscores turned
  // into blanks. The empty subject and the confirm flag give no line. A special label also needs
  // the expected type: ids as an array becomes "3 emails (1, 2, 3)", while the string "7" falls
  // back to a plain Ids line.
  const Case cases[] = {
      {R"({"ids": [1, 2, 3], "destination": "Archive", "confirm": true})",
       {{"Move to", "Archive"}, {"Emails", "3 emails (1, 2, 3)"}}},
      {R"({"body": "Hi", "to": "a@b.c", "event_id": "E1", "all_day": false, "subject": ""})",
       {{"To", "a@b.c"}, {"Text", "Hi"}, {"All Day", "No"}, {"Event Id", "E1"}}},
      // What the text would hide is shown: the account, the signature, the formatted body and where it links.
      {R"({"to": "x@y.z", "account_id": 7, "signature": "none", "html_body": "<a href=\"https://e.example/?a=1&amp;b=2\">Hi</a>"})",
       {{"To", "x@y.z"},
        {"Account", "7"},
        {"Signature", "none"},
        {"Formatted text", "<a href=\"https://e.example/?a=1&amp;b=2\">Hi</a>"},
        {"Links and images", "https://e.example/?a=1&b=2"}}},
      {R"({"files": [{"filename": "a.pdf", "content_base64": "QQ=="}, {"content_base64": "Qg=="}]})",
       {{"Attachments", "a.pdf, (a file without a name)"}}},
      {R"({"ids": "7", "files": "x", "reminder": {"minutes": 10}, "tags": [null, "", "x"], "n": 1.5})",
       {{"Files", "x"}, {"Ids", "7"}, {"N", "1.5"}, {"Reminder", "{\"minutes\":10}"}, {"Tags", "null, x"}}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    const auto lines = panel::approvalLines(c.arguments);
    // This must be an ASSERT, because the next line dereferences the optional. An empty object
    // gives a list without lines, which differs from no list at all: the first can be shown, the
    // second is the refusal checked further down.
    ASSERT_TRUE(lines) << c.arguments;
    EXPECT_EQ(*lines, c.lines) << c.arguments;
  }
  // A call the card cannot show cannot be approved.
  for (const char* unreadable : {"", "not json", "[1, 2]", "\"text\"", "{\"to\": \"a\"", "null"})
    EXPECT_FALSE(panel::approvalLines(unreadable)) << unreadable;
}

TEST(PanelApproval, AddressesOfAFormattedMail) {
  struct Case {
    const char* html;
    std::vector<std::string> addresses;
  };
  // Addresses are expected in document order and without repeats: the e.example picture stands in
  // a style sheet and in a link but is listed once. Names of tags and attributes match in either
  // case, quotes may be missing, and character references are decoded, so &quot; turns into a real
  // quote. Text inside a title that merely looks like an attribute doesn't count, while a last tag
  // without its closing bracket is still read.
  const Case cases[] = {
      {"<p>plain</p>", {}},
      {"<A HREF='https://a.example/x'>a</A><img src=https://b.example/i.png alt=x>",
       {"https://a.example/x", "https://b.example/i.png"}},
      {"<img srcset=\"https://c.example/1x.png 1x, https://c.example/2x.png 2x\">",
       {"https://c.example/1x.png", "https://c.example/2x.png"}},
      {"<div style=\"background: url('https://d.example/bg.png')\">x</div>", {"https://d.example/bg.png"}},
      {"<style>.a{background:url(https://e.example/s.png)}</style><a href=\"https://e.example/s.png\">",
       {"https://e.example/s.png"}},
      {"<meta http-equiv=refresh content=\"0; url=https://f.example/\"><form action=\"https://g.example/post\">",
       {"https://f.example/", "https://g.example/post"}},
      {"<a title=\"href=https://not.example\" href=\"mailto:x@y.z\">", {"mailto:x@y.z"}},
      {"<a href=\"https://h.example/a&quot;b\"", {"https://h.example/a\"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(panel::htmlAddresses(c.html), c.addresses) << c.html;
}

TEST(PanelPrompt, ZoneTextAndToolParagraph) {
  // The offset is in minutes: 330 is 5 hours and 30 minutes. Whole hours drop the minutes, and
  // zero keeps its plus sign.
  EXPECT_EQ(panel::zoneText("Asia/Kolkata", 330), "Asia/Kolkata (GMT+5:30)");
  EXPECT_EQ(panel::zoneText("UTC", 0), "UTC (GMT+0)");
  // In C++ -210 / 60 is -3 and -210 % 60 is -30, so the minutes have to lose their sign to print
  // as 3:30.
  EXPECT_EQ(panel::zoneText("America/St_Johns", -210), "America/St_Johns (GMT-3:30)");
  EXPECT_EQ(panel::zoneText("X", -60), "X (GMT-1)");

  // The two prompts differ in both the name and the tools flag, so each branch is seen once: a
  // given name against "the user", and "it and the tools" against "it" alone.
  const auto withTools = panel::systemPrompt("Ann", true, "DATE", "ZONE");
  const auto without = panel::systemPrompt("", false, "DATE", "ZONE");
  EXPECT_TRUE(
      withTools.starts_with("You are the AI assistant inside Pelwyn, the email app of Ann. It is now DATE in "
                            "Ann's time zone, ZONE."));
  EXPECT_NE(withTools.find("Use only what it and the tools say:"), std::string::npos);
  EXPECT_NE(withTools.find("You can use Pelwyn's tools"), std::string::npos);
  EXPECT_NE(without.find("email app of the user."), std::string::npos);
  EXPECT_NE(without.find("Use only what it says:"), std::string::npos);
  // The bare word is searched for, not one sentence. Wording shared by both variants must
  // therefore not mention tools either, or a model without them would be told about something it
  // can't call.
  EXPECT_EQ(without.find("tools"), std::string::npos);
  EXPECT_TRUE(without.ends_with("and you can't check them."));
}

TEST(PanelPrompt, ConversationKeepsTheOpenMessageAndTheNewestThatFit) {
  using Entry = quenvale::CloudAssistant::Entry;
  std::vector<Entry> entries;
  // Entry 1 is flagged as the user's own message, and every text has blanks before it and a line
  // feed after it. The checks below rely on both: the "(the user)" mark and an ending of exactly
  // "text 2".
  for (int i = 0; i < 3; ++i)
    entries.push_back(Entry{"S" + std::to_string(i), i == 1, {}, "Subj", "  text " + std::to_string(i) + "\n"});
  // The limit is far above the size of the three entries, so nothing is dropped here. The id 42 is
  // named in the heading because the third argument is true; the call with an empty list passes 42
  // with false and gets a heading without it.
  const auto all = panel::conversationContext(entries, 100000, true, 42);
  EXPECT_TRUE(
      all.starts_with("The email conversation the user has open (the open email's Pelwyn id is 42), oldest "
                      "first:\n\n===== EARLIER MESSAGE 1 =====\nFrom: S0\nDate: "));
  EXPECT_NE(all.find("From: S1 (the user)"), std::string::npos);
  EXPECT_NE(all.find("===== THE OPEN EMAIL =====\nFrom: S2"), std::string::npos);
  EXPECT_TRUE(all.ends_with("\n\ntext 2"));
  // The heading alone is longer than the limit of 10 and still comes out whole, so the limit
  // governs just what follows it.
  EXPECT_EQ(panel::conversationContext({}, 10, false, 42),
            "The email conversation the user has open, oldest first:\n\n");

  // The open message alone past the limit: only it, cut to the limit.
  entries.back().text = std::string(200000, 'a');
  const auto cut = panel::conversationContext(entries, 120000, false, std::nullopt);
  const std::string header = "The email conversation the user has open, oldest first:\n\n";
  // The heading is taken off before counting. What remains is exactly 120000 characters including
  // the open message's own header lines, so somewhat fewer than 120000 of the 200000 letters
  // survive.
  EXPECT_EQ(quenvale::characters::count(std::string_view(cut).substr(header.size())), 120000u);
  // The open message follows the heading directly, which shows that the two earlier messages were
  // left out rather than shortened.
  EXPECT_TRUE(cut.substr(header.size()).starts_with("===== THE OPEN EMAIL ====="));
}

TEST(PanelPrompt, HistoryWithinItsBudgetStartsWithAQuestion) {
  auto turn = [](bool user, std::string text) {
    AITurn t;
    t.role = user ? quenvale::AIMessage::Role::user : quenvale::AIMessage::Role::assistant;
    t.text = std::move(text);
    return t;
  };
  // The failed answer and the consent request have no text. They stand between real turns to show
  // that such turns are skipped instead of being sent as empty messages.
  AITurn failed = turn(false, "");
  failed.error = "boom";
  AITurn consent = turn(false, "");
  consent.consentFor = "Claude";
  const std::vector<AITurn> chat{turn(true, std::string(30, 'q')), turn(false, std::string(30, 'a')), failed, consent,
                                 turn(true, "next")};
  auto texts = [](const std::vector<quenvale::AIMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
  };
  // The texts add up to 30 + 30 + 4 = 64, which fits into 100. With 40, counting from the newest,
  // 4 + 30 = 34 would still fit but 64 would not, and an answer must not come first, so it goes as
  // well.
  EXPECT_EQ(texts(panel::history(chat, 100)),
            (std::vector<std::string>{std::string(30, 'q'), std::string(30, 'a'), "next"}));
  // The answer fits but its question does not: the history starts with the next question.
  EXPECT_EQ(texts(panel::history(chat, 40)), (std::vector<std::string>{"next"}));
  // The newest alone is sent even past the limit.
  EXPECT_EQ(texts(panel::history({turn(true, std::string(50, 'x'))}, 10)),
            (std::vector<std::string>{std::string(50, 'x')}));
  // The budget depends on the kind of engine: a local one gets 15000 for its history, the
  // on-device one 1750. The conversation has a separate limit, checked last.
  EXPECT_EQ(panel::historyLimit(quenvale::AIEngine::local("u", "m")), 15000u);
  EXPECT_EQ(panel::historyLimit(quenvale::AIEngine::onDevice()), 1750u);
  EXPECT_EQ(panel::contextLimit(quenvale::AIEngine::claude("k", "m")), 120000u);
}

TEST(PanelPrompt, QuickActionsNameTheLanguageForTheUserAndInEnglishForTheModel) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale before = icu::Locale::getDefault();
  // ICU's default locale belongs to the whole process, so it is put back below. The checks in
  // between are EXPECTs, which carry on after a failure; an ASSERT would return early and leave
  // French set for later tests.
  icu::Locale::setDefault(icu::Locale("fr"), status);
  // The title follows the default locale and the prompt does not, so with French set the same code
  // de gives "Allemand" here and "German" in the prompt.
  EXPECT_EQ(panel::quickActionTitle(AIQuickAction::translate, "de"), "Translate into Allemand");
  EXPECT_EQ(panel::quickActionPrompt(AIQuickAction::translate, "de"),
            "Translate this email into German. Output only the translation.");
  // A code without a known language name is used as it stands, in the title as in the prompt, so
  // neither sentence ends up with a gap.
  EXPECT_EQ(panel::quickActionTitle(AIQuickAction::translate, "qqq"), "Translate into qqq");
  EXPECT_EQ(panel::quickActionPrompt(AIQuickAction::translate, "qqq"),
            "Translate this email into qqq. Output only the translation.");
  icu::Locale::setDefault(before, status);
  // The language is passed for every action, but this title doesn't mention it.
  EXPECT_EQ(panel::quickActionTitle(AIQuickAction::todo, "de"), "What do I need to do?");
  EXPECT_TRUE(panel::quickActionPrompt(AIQuickAction::summarize, "de").starts_with("Summarize this email"));
}

TEST(PanelPrompt, QuickActionsTranslateWhereAPlainTranslationOfTheMessageWouldGo) {
  quenvale::Message english;
  english.subject = "Quarterly report";
  english.snippet = "Hello Elif, the report is attached and the details are in the second section of it.";
  quenvale::Message german;
  german.subject = "Quartalsbericht";
  german.snippet = "Hallo Elif, der Bericht ist angehängt und die Einzelheiten stehen im zweiten Abschnitt.";
  // Both entries carry a region while the expected results are plain "en" and "de", so a choice is
  // reduced to its language. The order matters: English is taken first unless the message is
  // already English.
  const std::vector<std::string> user{"en-US", "de-DE"};
  // Into the user's first language the message is not written in, as an identifier.
  EXPECT_EQ(panel::quickActionLanguage(&german, "", user), "en");
  EXPECT_EQ(panel::quickActionLanguage(&english, "", user), "de");
  // The stored choice first, unless the message is already in it.
  EXPECT_EQ(panel::quickActionLanguage(&english, "fr", user), "fr");
  // The stored choice equals the language of the message, so it is passed over and the user's list
  // decides, which gives English.
  EXPECT_EQ(panel::quickActionLanguage(&german, "de", user), "en");
  // The loaded body is judged rather than the snippet.
  quenvale::Message loaded = english;
  // Subject and snippet stay English and just the body is German. Had either of them decided, the
  // result would be "de".
  loaded.bodyText = std::string(german.snippet);
  EXPECT_EQ(panel::quickActionLanguage(&loaded, "", user), "en");
  // Without a message nothing can be told: the stored choice, else the user's first language.
  EXPECT_EQ(panel::quickActionLanguage(nullptr, "", user), "en");
  // Japanese is not among the user's languages, and the stored choice still wins.
  EXPECT_EQ(panel::quickActionLanguage(nullptr, "ja", user), "ja");
}

TEST(PanelContext, QuotedHistoryAndHeaderBlock) {
  // A line starting with > is dropped by itself, so "more" after it survives. The "wrote:" line
  // instead ends the text, and everything from there on goes.
  EXPECT_EQ(chat::stripQuotedText("New text\n> old\nmore\nOn Monday, Ann wrote:\nquoted"), "New text\nmore");
  // Nothing but a line feed stands before the separator. Cutting there would leave an empty
  // message, so the text comes back unchanged.
  EXPECT_EQ(chat::stripQuotedText("\n-----Original Message-----\nall quoted"),
            "\n-----Original Message-----\nall quoted");
  EXPECT_EQ(chat::stripQuotedText("Hi\n________________\nFrom: x"), "Hi");

  quenvale::Message message;
  message.fromName = "Ann";
  message.fromAddress = "ann@example.org";
  // Bob has a name and is listed by it; the second recipient has none and is listed by address.
  // The sender's line shows both.
  message.toAddresses = {quenvale::EmailAddress("Bob", "bob@example.org"),
                         quenvale::EmailAddress(std::nullopt, "c@x.y")};
  message.subject = "Plan";
  message.bodyText = std::string(10000, 'b');
  const auto block = chat::messageBlock(message, 7000);
  EXPECT_TRUE(block.starts_with("From: Ann <ann@example.org>\nTo: Bob, c@x.y\nDate: "));
  // With a limit of 7000 the body gets 6400, which leaves 600 for the lines above it. The line
  // feeds in the expected ending make the length exact, since a longer run of b would also end in
  // 6400 of them.
  EXPECT_TRUE(block.ends_with("\nSubject: Plan\n\n" + std::string(6400, 'b')));
  // Taking 600 from 1200 would leave 600, but 1000 are kept: the body has a lower bound.
  EXPECT_TRUE(chat::messageBlock(message, 1200).ends_with("\n\n" + std::string(1000, 'b')));
}

TEST(PanelMarkdown, InlineMarksOnlyAndEverySpaceKept) {
  struct Case {
    const char* text;
    std::vector<StyledRun> runs;
  };
  auto styled = [](std::string t, bool strong, bool emphasis, bool code, bool strike, std::string link) {
    StyledRun run;
    run.text = std::move(t);
    run.strong = strong;
    run.emphasis = emphasis;
    run.code = code;
    run.strike = strike;
    run.link = std::move(link);
    return run;
  };
  auto plain = [&](std::string t) { return styled(std::move(t), false, false, false, false, ""); };
  auto strong = [&](std::string t) { return styled(std::move(t), true, false, false, false, ""); };
  auto emphasis = [&](std::string t) { return styled(std::move(t), false, true, false, false, ""); };
  auto code = [&](std::string t) { return styled(std::move(t), false, false, true, false, ""); };
  auto link = [&](std::string t, std::string to) {
    return styled(std::move(t), false, false, false, false, std::move(to));
  };
  // Block marks such as # and - stay as text, and double blanks survive. Underscores within a
  // word, asterisks between blanks, an unclosed ** and marks inside code don't style anything. A
  // javascript: link is left as written. Neighbouring plain text must form one run, because the
  // lists of runs are compared whole: the blank before the refused link belongs to the same run as
  // the link.
  const Case cases[] = {
      {"a **b** c", {plain("a "), strong("b"), plain(" c")}},
      {"# Heading  kept\n- item", {plain("# Heading  kept\n- item")}},
      {"*e* and _f_ and snake_case_name",
       {emphasis("e"), plain(" and "), emphasis("f"), plain(" and snake_case_name")}},
      {"`a **b**` ~~s~~", {code("a **b**"), plain(" "), styled("s", false, false, false, true, "")}},
      {"[site](https://x.example/a) [bad](javascript:alert(1))",
       {link("site", "https://x.example/a"), plain(" [bad](javascript:alert(1))")}},
      {"2 * 3 * 4 and **unclosed", {plain("2 * 3 * 4 and **unclosed")}},
      {"\\*not\\*", {plain("*not*")}},
  };
  for (const auto& c : cases) EXPECT_EQ(panel::renderInline(c.text), c.runs) << c.text;
}

TEST(PanelMarkdown, PiecesRenderOnceAndCutsRenderAgainFromWhereTheyChanged) {
  panel::IncrementalMarkdown markdown;
  std::string shown;
  // Plays the part of the view: it cuts the shown text at deleteFrom and appends the new runs.
  // That offset counts bytes of the shown text, not of the Markdown source, which is longer by its
  // marks.
  auto render = [&] {
    auto update = markdown.render();
    if (!update) return false;
    shown.resize(update->deleteFrom);
    for (const auto& run : update->runs) shown += run.text;
    return true;
  };
  markdown.apply({0, "one **two**\nthree *fo"});
  ASSERT_TRUE(render());
  // The emphasis is still open, so its asterisk shows as a plain character until the closing one
  // arrives and the line is rendered again.
  EXPECT_EQ(shown, "one two\nthree *fo");
  EXPECT_FALSE(render()) << "nothing changed";
  const auto before = markdown.renderedBytes();
  // A change says how many bytes of the source to keep and what to add after them. Keeping the
  // full size makes this a pure addition.
  markdown.apply({markdown.source().size(), "ur*"});
  ASSERT_TRUE(render());
  EXPECT_EQ(shown, "one two\nthree four");
  EXPECT_EQ(markdown.renderedBytes() - before, std::string("three *four*").size()) << "only the open line again";
  // A new round keeps less than all: rendering starts again at the changed line.
  markdown.apply({4, "**2**"});
  ASSERT_TRUE(render());
  // Keeping 4 bytes leaves "one ", so the source is now "one **2**" and the former second line has
  // to vanish from the shown text too.
  EXPECT_EQ(shown, "one 2");

  // A long line without line feeds is cut into pieces at spaces.
  panel::IncrementalMarkdown longLine;
  std::string words;
  for (int i = 0; i < 3000; ++i) words += "word ";
  // Rendered once a frame, every 64 pieces of 7 bytes.
  for (std::size_t at = 0, piece = 0; at < words.size(); at += 7, ++piece) {
    longLine.apply({at, words.substr(at, 7)});
    if (piece % 64 == 63) longLine.render();
  }
  longLine.render();
  // The text has 15000 bytes, so the bound is 60000. Rendering the whole line each time would cost
  // 448 bytes, then 896 and so on for 33 rounds, about 250000 in all.
  EXPECT_LT(longLine.renderedBytes(), 4 * words.size());
}

TEST(PanelMarkdown, TheViewIsHandedWhatChanged) {
  AITurn turn;
  panel::TurnTextReader reader;
  auto read = [&] { return reader.read(turn); };
  // The first read reports a change even though the text is empty, so a new view gets a defined
  // start. The second read then has nothing to report.
  EXPECT_EQ(read(), (quenvale::AnswerChange{0, ""}));
  EXPECT_FALSE(read());
  turn.text = "Hello";
  EXPECT_EQ(read(), (quenvale::AnswerChange{0, "Hello"}));
  turn.text += " world";
  EXPECT_EQ(read(), (quenvale::AnswerChange{5, " world"}));
  // Cut to 3 and grown again between two reads.
  turn.text = "Hel";
  // The text is now "Help me". The recorded cut tells the reader that just the first 3 bytes it
  // handed out still hold; the length alone could not show that if the text had grown past its old
  // end.
  turn.textCuts.push_back(3);
  turn.text += "p me";
  EXPECT_EQ(read(), (quenvale::AnswerChange{3, "p me"}));
  // 0 + 5 + 6 + 4 bytes: text that was kept is not handed over again.
  EXPECT_EQ(reader.handedBytes(), 15u);
}

TEST(AssistantStateTitle, HeadingsOfEachTask) {
  using quenvale::MailAssistant;
  AssistantState state;
  EXPECT_EQ(state.title(), "Summary");
  // The question is the heading as typed, with its blanks.
  state.task = MailAssistant::Ask{"  why?  "};
  EXPECT_EQ(state.title(), "  why?  ");
  state.task = MailAssistant::DraftReply{std::nullopt};
  EXPECT_EQ(state.title(), "Reply draft");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale before = icu::Locale::getDefault();
  // The language name in the heading comes from the default locale, so English is set for the two
  // translation checks and the former locale restored after them.
  icu::Locale::setDefault(icu::Locale("en"), status);
  state.task = MailAssistant::Translate{"zh-Hans"};
  EXPECT_EQ(state.title(), "Translation \u00b7 Chinese (Simplified)");
  state.task = MailAssistant::Translate{"qqq"};
  EXPECT_EQ(state.title(), "Translation \u00b7 qqq");
  icu::Locale::setDefault(before, status);
  AssistantState a, b;
  a.task = MailAssistant::DraftReply{"x"};
  b.task = MailAssistant::DraftReply{"y"};
  // Both tasks are reply drafts, so the difference has to come from the text inside them.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestovar::testing
