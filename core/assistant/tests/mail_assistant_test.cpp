/*
 * Checks the text that a mail task turns into for a language model, and how the model's answer
 * comes back to the caller. One sample email feeds the prompt tests, which change single fields of
 * it and compare the prompt as a whole or in telling parts. The run tests pass the same email
 * through MailAssistant::run to a scripted model, which records the prompt it gets and sends its
 * snapshots on to a callback. Locale and time zone are pinned before each test, because the
 * prompts contain a written date.
 */
#include "core/assistant/mail_assistant.hpp"

#include <gtest/gtest.h>

#include "core/assistant/tests/pinned_locale.hpp"

namespace quenvale {
namespace {

using namespace std::chrono_literals;

/// Dates are written for the current locale and zone: pin both.
class MailAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override { assistant_testing::pinLocaleAndZone(); }

  // The values are given by position, so they have to follow the order of Input's fields. The
  // sender's name has its comma inside quotes, from which the reply prompt must take "Jane" as the
  // first name. The body holds the sender's own words and then a quoted message, which that prompt
  // shows apart.
  static MailAssistant::Input input() {
    return {"\"Doe, Jane\" <jane@example.com>",
            "Sam Lee <sam@example.com>",
            MailAssistant::Date(1700000000s),
            "Lunch",
            "Tuesday works.\n\nBest,\nJane\n\nOn Mon, Sam Lee wrote:\n> Lunch on Tuesday?",
            {},
            "Sam Lee"};
  }
  // 1700000000 seconds after the epoch is 22:13:20 UTC on this day, so the text fits a zone at
  // UTC, with the seconds dropped. The character before PM is a narrow no-break space, and an
  // ordinary blank there would fail the comparison.
  static constexpr const char* date = "Tuesday, November 14, 2023 at 10:13\u202FPM";
};

TEST_F(MailAssistantTest, ReplyPromptAsAWhole) {
  // The body doesn't go in unchanged: the blank line between "Tuesday works." and "Best," is gone,
  // and the quoted line has lost its "> ". The sender and the recipient are put in capitals in the
  // heading, address included.
  const std::string expected =
      std::string("Sam Lee received the email below from \"Doe, Jane\" <jane@example.com>.\n\n") +
      "===== WHAT \"DOE, JANE\" <JANE@EXAMPLE.COM> WROTE TO SAM LEE =====\nDate: " + date +
      "\nSubject: Lunch\n\nTuesday works.\nBest,\nJane\n===== END =====\n"
      "\nBelow their words, the sender quoted the earlier message they are answering (often Sam Lee's own):\n"
      "----- QUOTED EARLIER MESSAGE -----\nOn Mon, Sam Lee wrote:\nLunch on Tuesday?\n"
      "----- END OF QUOTED MESSAGE -----\n"
      "\nWrite Sam Lee's reply to that email. You are writing as Sam Lee, the person who received it, to the "
      "sender. Do not write as the sender, and do not restate, summarize or paraphrase the email. Never repeat the "
      "sender's own words back to them: if they only answered or confirmed something (for example \"Yes, this is "
      "fine\"), acknowledge their answer briefly (for example \"Thank you for confirming.\"), and if the quoted "
      "message makes clear what happens next, say so in a few words. Don't add sentences that only comment on the "
      "email or on your reply (such as \"This concludes my response\"). Respond to what the sender said, as Sam Lee "
      "would: answer any questions, acknowledge news or decisions (for example thank them for letting you know), and "
      "say what happens next if that's clear.\nStart with \"Hi Jane,\", then 2 to 4 natural sentences, then a short "
      "closing line (for example \"Best,\") and \"Sam\" on its own line. Use the email's language. Write only the "
      "reply text, no subject line. Don't add facts, feelings or conclusions the email doesn't state (for example "
      "that a decision is final, or that you agree), and don't promise actions or next steps the email doesn't ask "
      "for; keep to what it says.";
  EXPECT_EQ(MailAssistant::prompt(MailAssistant::DraftReply{}, input()), expected);
}

TEST_F(MailAssistantTest, ReplyPromptVariants) {
  auto in = input();
  // Without a name the prompt says "the recipient" and leaves the closing name empty. The bare
  // address below has no first name to greet, so the greeting falls back to "Hello,".
  in.me = "";
  in.from = "info@shop.example";
  in.body = "Your order has shipped.";
  std::string p = MailAssistant::replyPrompt(std::nullopt, in);
  EXPECT_TRUE(p.starts_with("the recipient received the email below"));
  EXPECT_NE(p.find("WROTE TO THE RECIPIENT ====="), std::string::npos);
  EXPECT_NE(p.find("as the recipient would:"), std::string::npos);
  EXPECT_NE(p.find("Start with \"Hello,\""), std::string::npos);
  EXPECT_NE(p.find("and \"\" on its own line"), std::string::npos);

  // An empty note is still a note.
  p = MailAssistant::replyPrompt(std::string(), input());
  EXPECT_NE(p.find("In the reply,  (say it in your own words, don't copy this sentence).\nStart"), std::string::npos);
  // A note takes the place of the general advice on how to respond; the two don't appear together.
  EXPECT_EQ(p.find("Respond to what the sender said"), std::string::npos);

  // No own text: the whole body stands in, and the quote section holds it from its first line.
  in = input();
  in.body = "On Mon, Sam wrote:\n> Lunch?";
  p = MailAssistant::replyPrompt(std::nullopt, in);
  EXPECT_NE(p.find("\n\nOn Mon, Sam wrote:\n> Lunch?\n===== END =====\n"), std::string::npos);
  EXPECT_NE(p.find("-----\nOn Mon, Sam wrote:\nLunch?\n-----"), std::string::npos);
}

TEST_F(MailAssistantTest, TaskPromptsAndTheirLimits) {
  auto in = input();
  // The 1497 letters and the first 3 characters of the separator, "\n--", make 1500, where the
  // conversation is cut, so "second" doesn't appear.
  in.thread = {std::string(1497, 'a'), "second"};  // the limit falls inside the separator
  // The letter e and its combining accent count as one character: 5999 + 1 = 6000, and "tail" is
  // cut off. A limit counted in code points would stop between the two and lose the accent.
  in.body = std::string(5999, 'b') + "e\xCC\x81" + "tail";
  std::string email =
      "From: \"Doe, Jane\" <jane@example.com>\nTo: Sam Lee <sam@example.com>\nDate: " + std::string(date) +
      "\nSubject: Lunch\n\n" + std::string(5999, 'b') + "e\xCC\x81" + "\n\nEarlier in this conversation:\n" +
      std::string(1497, 'a') + "\n--";
  EXPECT_EQ(MailAssistant::prompt(MailAssistant::Summarize{}, in),
            "Summarize this email in at most 4 short bullet points (\"\u2022 \"). Put what the reader needs to do, "
            "and any dates or deadlines, first. Use the email's language.\n\n" +
                email);
  EXPECT_EQ(
      MailAssistant::prompt(MailAssistant::Ask{"When?"}, in),
      "Answer the question about this email briefly. If the email doesn't say, say so.\n\nQuestion: When?\n\n" + email);
  EXPECT_EQ(MailAssistant::prompt(MailAssistant::Translate{"de"}, in),
            "Translate this email into German. Output only the translation.\n\n" + email);
  EXPECT_TRUE(MailAssistant::prompt(MailAssistant::Translate{"qx"}, in).starts_with("Translate this email into qx."));
  EXPECT_TRUE(MailAssistant::prompt(MailAssistant::Translate{"not a tag!"}, in)
                  .starts_with("Translate this email into not a tag!."));
}

/// A model on this machine, as a local engine would be, answering with scripted snapshots.
class FakeModel : public OnDeviceModel {
 public:
  std::optional<Unavailable> reason;
  // Each snapshot is the whole answer so far and not the piece added last, as in "a", "ab", "abc".
  std::vector<std::string> snapshots;
  std::function<void(std::size_t)> afterSnapshot;
  bool failAtEnd = false;
  std::string seenInstructions, seenPrompt;

  std::optional<Unavailable> unavailable() const override { return reason; }
  std::string respond(const std::string& instructions, const std::string& prompt, const Snapshot& snapshot,
                      std::stop_token stop) override {
    seenInstructions = instructions;
    seenPrompt = prompt;
    for (std::size_t i = 0; i < snapshots.size() && !stop.stop_requested(); ++i) {
      snapshot(snapshots[i]);
      if (afterSnapshot) afterSnapshot(i);
    }
    if (failAtEnd) throw std::runtime_error("context window exceeded");
    // Even after a stop this returns the last scripted text, "abc" in the stop test, so that test
    // also shows that run doesn't deliver the returned text once stopped.
    return snapshots.empty() ? std::string() : snapshots.back();
  }
};

TEST_F(MailAssistantTest, AvailabilityTellsTheUserWhy) {
  EXPECT_EQ(MailAssistant::availability(),
            MailAssistant::Availability::unavailable(
                "No AI model is chosen. Choose Claude, ChatGPT or a local model in Settings \u203A AI & API."));
  FakeModel model;
  EXPECT_TRUE(MailAssistant::availability(model).isAvailable());
  model.reason = OnDeviceModel::Unavailable::notReady;
  EXPECT_EQ(MailAssistant::availability(model).message(),
            "The on-device AI model is still getting ready. Try again in a few minutes.");
  model.reason = OnDeviceModel::Unavailable::other;
  EXPECT_EQ(MailAssistant::availability(model).message(), "The on-device AI model isn't available right now.");
}

TEST_F(MailAssistantTest, RunDeliversTidySnapshotsAndPassesFailuresOn) {
  FakeModel model;
  // The first snapshot loses its blanks at the end, and in the second the greeting that comes
  // twice is kept once.
  model.snapshots = {"Hi Jane,  ", "Hi Jane,\nHi Jane,\nSure."};
  std::vector<std::string> seen;
  MailAssistant::run(MailAssistant::Summarize{}, input(), model, [&](const std::string& s) { seen.push_back(s); });
  EXPECT_EQ(seen, (std::vector<std::string>{"Hi Jane,", "Hi Jane,\nSure."}));
  EXPECT_EQ(model.seenInstructions, MailAssistant::instructions());
  EXPECT_EQ(model.seenPrompt, MailAssistant::prompt(MailAssistant::Summarize{}, input()));

  // The model's own failure arrives unchanged, after what was already delivered.
  model.failAtEnd = true;
  seen.clear();
  EXPECT_THROW(
      MailAssistant::run(MailAssistant::Summarize{}, input(), model, [&](const std::string& s) { seen.push_back(s); }),
      std::runtime_error);
  EXPECT_EQ(seen.size(), 2u);

  // Stopping ends the work quietly, with no update after the stop.
  model.failAtEnd = false;
  model.snapshots = {"a", "ab", "abc"};
  std::stop_source stop;
  model.afterSnapshot = [&](std::size_t i) {
    if (i == 0) stop.request_stop();
  };
  seen.clear();
  MailAssistant::run(
      MailAssistant::Summarize{}, input(), model, [&](const std::string& s) { seen.push_back(s); }, stop.get_token());
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

TEST_F(MailAssistantTest, TheSystemModelFailsWithTheUnavailableError) {
  try {
    MailAssistant::run(MailAssistant::Summarize{}, input(), systemOnDeviceModel(), [](const std::string&) {});
    FAIL() << "no error";
  } catch (const MailAssistant::AssistantError& error) {
    EXPECT_EQ(error, MailAssistant::AssistantError::unavailable());
    EXPECT_EQ(error.userDescription(), "No on-device AI model is available on this system.");
  }
}

}  // namespace
}  // namespace quenvale
