/*
 * Pins down the exact texts the cloud assistant produces: stored provider names, failure
 * descriptions, reply and translation prompts, and the transcript of a conversation. The tests
 * compare returned strings and values, so a change of wording in the code has to be repeated here.
 * The fixture sets the locale and time zone before each test, and its helper gives each message
 * the same time and subject, so expected transcripts can be written out as literals.
 */
#include "core/assistant/cloud_assistant.hpp"

#include <gtest/gtest.h>

#include "core/assistant/tests/pinned_locale.hpp"

namespace quenvale {
namespace {

using namespace std::chrono_literals;
using Provider = CloudAssistant::Provider;
using Failure = CloudAssistant::Failure;

class CloudAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override { assistant_testing::pinLocaleAndZone(); }
  // `mine` sets both the sender and the flag, so the two can't disagree. Date and subject are
  // fixed, which leaves text and side as the only differences between entries.
  static CloudAssistant::Entry entry(std::string text, bool mine = false) {
    return {mine ? "Sam <sam@example.com>" : "Jane <jane@example.com>", mine, CloudAssistant::Date(1700000000s),
            "Lunch", std::move(text)};
  }
  // The time of `entry` as a transcript prints it: 1700000000 seconds is 22:13:20 UTC on November
  // 14, 2023, with the seconds dropped. The character before PM is a narrow no-break space
  // (U+202F), so an ordinary space would not match.
  static constexpr const char* date = "Tuesday, November 14, 2023 at 10:13\u202FPM";
};

TEST_F(CloudAssistantTest, ProvidersAndTheirStoredForms) {
  // Each provider must come back from its own stored form, or a saved choice would be lost on
  // reading.
  for (Provider p : CloudAssistant::allProviders()) EXPECT_EQ(CloudAssistant::provider(CloudAssistant::rawValue(p)), p);
  EXPECT_EQ(CloudAssistant::provider("openai"), std::nullopt);  // stored forms are exact
  // Only the length of each prefix is checked here, not its text.
  EXPECT_EQ(CloudAssistant::keyPrefix(Provider::claude).size(), 7u);
  EXPECT_EQ(CloudAssistant::keyPrefix(Provider::openAI).size(), 3u);
  // The default model has to head its provider's list, so reordering `models` also means changing
  // `defaultModel`.
  EXPECT_EQ(CloudAssistant::models(Provider::claude).front().first, CloudAssistant::defaultModel(Provider::claude));
  EXPECT_EQ(CloudAssistant::models(Provider::openAI).front().first, CloudAssistant::defaultModel(Provider::openAI));
}

TEST_F(CloudAssistantTest, FailureTexts) {
  // The status decides the text: 401 and 403 share one, and 429 has its own, all three leaving out
  // the provider's message. Status 500 shows the message it came with, and 502 with an empty
  // message falls back to the number. The 401 row carries "sk-123" so that the check on `what()`
  // has something to find.
  const std::vector<std::pair<Failure, std::string>> cases = {
      {Failure::noKey(Provider::claude), "Add your Claude API key in Settings \u203A AI & API."},
      {Failure::http(Provider::openAI, 401, "bad key sk-123"),
       "ChatGPT didn't accept the API key. Check it in Settings \u203A AI & API."},
      {Failure::http(Provider::claude, 403, ""),
       "Claude didn't accept the API key. Check it in Settings \u203A AI & API."},
      {Failure::http(Provider::claude, 429, "slow down"),
       "Claude says the account is over its limit or out of credit. Try again later or check your plan."},
      {Failure::http(Provider::claude, 500, "overloaded"), "Claude: overloaded"},
      {Failure::http(Provider::openAI, 502, ""), "ChatGPT answered with error 502."},
      {Failure::refused(Provider::claude), "Claude declined to write this reply."},
      {Failure::empty(Provider::openAI), "ChatGPT returned no text."},
  };
  for (const auto& [failure, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure.userDescription(), text);
    // The provider's message can quote what was sent; it stays out of the generic description.
    EXPECT_EQ(std::string(failure.what()).find("sk-"), std::string::npos);
  }
}

TEST_F(CloudAssistantTest, ReplyPromptsName) {
  // With an empty name the prompt says "the user" where the name would stand.
  CloudAssistant::Request request{{entry("Lunch?")}, "", std::nullopt};
  std::string system = CloudAssistant::instructions(request);
  EXPECT_TRUE(system.starts_with("You write email replies for the user inside Pelwyn"));
  EXPECT_TRUE(
      system.ends_with("a short closing line and \"the user\". No subject line, no quoted text, no full "
                       "signature (Pelwyn adds it), no notes about the reply."));
  // The two spaces show that the full name is copied as it is into the marker, while the closing
  // line takes only the first word, "Sam".
  request.me = "Sam  Lee";
  system = CloudAssistant::instructions(request);
  EXPECT_NE(system.find("messages marked \"(Sam  Lee, the user)\" are their own"), std::string::npos);
  EXPECT_NE(system.find("closing line and \"Sam\"."), std::string::npos);
}

TEST_F(CloudAssistantTest, TranscriptBlocksNotesAndLimits) {
  // The spaces and line end around the first text must be trimmed. The last entry gets its own
  // heading in place of a number, and the empty note adds no line.
  CloudAssistant::Request request{
      {entry("  Lunch on Tuesday?\n"), entry("Yes, Tuesday.", true), entry("Great!")}, "Sam", ""};
  EXPECT_EQ(CloudAssistant::transcript(request),
            std::string("===== MESSAGE 1 =====\nFrom: Jane <jane@example.com>\nDate: ") + date +
                "\nSubject: Lunch\n\nLunch on Tuesday?\n\n===== MESSAGE 2 =====\nFrom: Sam <sam@example.com> (Sam, the "
                "user)\nDate: " +
                date +
                "\nSubject: Lunch\n\nYes, Tuesday.\n\n===== LAST MESSAGE (reply to this one) =====\nFrom: Jane "
                "<jane@example.com>\nDate: " +
                date + "\nSubject: Lunch\n\nGreat!\n\nWrite Sam's reply to the last message.");

  request.note = "I'll bring the slides";
  EXPECT_TRUE(CloudAssistant::transcript(request).ends_with(
      "Great!\n\nSam wants the reply to say: I'll bring the slides\n\nWrite Sam's reply to the last message."));

  // Without messages no block is written, and only the closing request remains after its blank
  // line.
  EXPECT_EQ(CloudAssistant::transcript({{}, "", std::nullopt}), "\n\nWrite the user's reply to the last message.");

  // Each text is cut at 12000 characters (whole characters: the family emoji stays together);
  // the oldest messages go first once the blocks pass 240000 characters, never the newest.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // One character more than the cut keeps, so each text is really shortened. The emoji takes 18
  // bytes, so a cut by bytes or code points would end elsewhere.
  std::string longText;
  for (int i = 0; i < 12001; ++i) longText += family;
  request = {{}, "Sam", std::nullopt};
  for (int i = 0; i < 25; ++i) request.conversation.push_back(entry(longText));
  std::string text = CloudAssistant::transcript(request);
  // Twenty blocks would come to about 242200 characters, over the limit, so 6 of the 25 are
  // dropped. The rest keep their original numbers, and the first one left is 7.
  EXPECT_TRUE(text.starts_with("===== MESSAGE 7 =====\n"));  // 19 blocks of about 12110 characters fit
  EXPECT_NE(text.find("LAST MESSAGE"), std::string::npos);
  // The first blank line ends the headers of the first block, so the body starts right after it.
  // The one extra byte must be the line end: had a 12001st emoji been kept, its first byte would
  // stand there.
  std::string block = text.substr(text.find("\n\n") + 2, 12000 * family.size() + 1);
  EXPECT_EQ(block, std::string(longText, 0, 12000 * family.size()) + "\n");

  // A single message longer than the whole limit is still sent.
  request.conversation = {entry(std::string(300000, 'x'))};
  EXPECT_NE(CloudAssistant::transcript(request).find("LAST MESSAGE"), std::string::npos);
}

TEST_F(CloudAssistantTest, OwnPart) {
  // The first row loses the line that introduces the quote and the blank line before it but keeps
  // the indentation inside the own part. The fourth does the same with a Turkish introduction and
  // CR LF line ends. The last shows that outer spaces and blank lines are trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Yes.\n\n  indented\n\nOn Mon, Jane wrote:\n> Lunch?", "Yes.\n\n  indented"},
      {"> quoted first\nthen mine", "> quoted first\nthen mine"},  // empty own part: the whole text
      {"Sure.\n> a\nmore", "Sure."},                               // a ">" line ends it
      {"Tamam.\r\nAli yazd\u0131:\r\n> x", "Tamam."},
      {"\n\n  Hi  \n\n", "Hi"},
  };
  for (const auto& [text, own] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CloudAssistant::ownPart(text), own);
  }
}

TEST_F(CloudAssistantTest, TranslationPrompt) {
  // The language name is filled in at three places, the last being the rule for text already in
  // that language.
  EXPECT_EQ(CloudAssistant::translationInstructions("German"),
            "You translate emails into German inside Pelwyn, an email app. Translate the email the user gives you, "
            "all of it, into German.\n\n- Keep the meaning, tone and level of formality. Keep names, email addresses, "
            "links, numbers, prices, dates, order and reference numbers exactly as they are.\n- Keep the layout: the "
            "same paragraphs, line breaks, lists and quoted lines (lines starting with \">\"). Text already in German "
            "stays as it is.\n- Output only the translation: no title, no notes, no explanation, no quotes around it.");
}

}  // namespace
}  // namespace quenvale
