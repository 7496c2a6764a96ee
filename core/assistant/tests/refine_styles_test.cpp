/*
 * Checks the texts the assistant sends out and what it makes of an answer. AnsweringModel stands
 * in for the on-device model: it records the instructions and prompt it was given and returns a
 * prepared answer, so refine() can be followed from input to cleaned result. The prompts are
 * compared word for word, and any change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include "core/assistant/tests/pinned_locale.hpp"

#include "core/assistant/mail_assistant.hpp"

namespace quenvale {
namespace {

using namespace std::chrono_literals;
using Style = MailAssistant::RefineStyle;

/// An on-device model with one fixed answer.
class AnsweringModel : public OnDeviceModel {
 public:
  // Unset means that the model can be used.
  std::optional<Unavailable> reason;
  std::string answer;
  // Hold the last call only; each respond() overwrites them.
  std::string seenInstructions, seenPrompt;
  std::optional<Unavailable> unavailable() const override { return reason; }
  std::string respond(const std::string& instructions, const std::string& prompt, const Snapshot&,
                      std::stop_token) override {
    seenInstructions = instructions;
    seenPrompt = prompt;
    return answer;
  }
};

TEST(RefineStyles, StoredFormsTitlesAndPrompts) {
  std::vector<std::string> titles;
  for (Style style : MailAssistant::allRefineStyles()) {
    // Each style must survive the way to its stored form and back.
    EXPECT_EQ(MailAssistant::refineStyle(MailAssistant::rawValue(style)), style);
    titles.push_back(MailAssistant::title(style));
  }
  // Comparing the whole list also fixes the order in which allRefineStyles() returns the styles.
  EXPECT_EQ(titles, (std::vector<std::string>{"Improve Writing", "Make Friendlier", "Make More Professional",
                                              "Make Shorter", "Fix Spelling and Grammar"}));
  // An unknown stored form gives no style instead of falling back to one.
  EXPECT_EQ(MailAssistant::refineStyle("Improve"), std::nullopt);

  // The prompt carries 6000 whole characters; the hand-off carries the whole passage.
  const std::string passage = std::string(5999, 'x') + "e\xCC\x81" + "tail";
  // The last character kept is an "e" with a combining accent: one character, two code points,
  // three bytes. With the 5999 before it, that makes exactly 6000, so a limit counted in bytes or
  // code points would cut the accent off. "tail" is dropped.
  EXPECT_EQ(MailAssistant::refinePrompt(passage, Style::shorter),
            "Rewrite the text below so it is shorter and to the point. Keep its meaning, its language and any names, "
            "dates and numbers. Reply with only the rewritten text \u2014 no quotes, no explanation.\n\n" +
                std::string(5999, 'x') + "e\xCC\x81");
  EXPECT_EQ(MailAssistant::refineHandoffPrompt(passage, Style::grammar),
            "Rewrite this text from an email I'm writing fixing only spelling, grammar and punctuation, changing "
            "nothing else. Keep the meaning, language, names, dates and numbers. Reply with only the rewritten text so "
            "I can paste it back:\n\n" +
                passage);
}

TEST(RefineStyles, RefineOnTheOnDeviceModel) {
  AnsweringModel model;
  model.answer = "\n  Thanks for the update.  \nThanks for the update.\n\n";
  // The blank lines and outer spaces go, and the second line is dropped because it equals the
  // first once trimmed.
  EXPECT_EQ(MailAssistant::refine("thx 4 update", Style::improve, model), "Thanks for the update.");
  EXPECT_EQ(model.seenInstructions, MailAssistant::refineSystem());
  EXPECT_EQ(model.seenPrompt, MailAssistant::refinePrompt("thx 4 update", Style::improve));

  // The prepared answer is still set, so the exception shows that availability is checked rather
  // than the answer used. Passing no model at all ends the same way.
  model.reason = OnDeviceModel::Unavailable::notEnabled;
  EXPECT_THROW(MailAssistant::refine("x", Style::improve, model), MailAssistant::AssistantError);
  EXPECT_THROW(MailAssistant::refine("x", Style::improve), MailAssistant::AssistantError);
}

TEST(RefineStyles, HandoffPrompts) {
  // The prompt contains a date written for the current locale and zone, so both must be fixed
  // before the first call.
  assistant_testing::pinLocaleAndZone();
  const auto date = MailAssistant::Date(1700000000s);
  // The character before "PM" is U+202F, a narrow no-break space, as ICU writes it; an ordinary
  // space would not match.
  EXPECT_EQ(MailAssistant::handoffPrompt(MailAssistant::Handoff::summarize, 42, "Lunch", "Jane Doe", date),
            "Using the Pelwyn connector, open the email \u201CLunch\u201D from Jane Doe (Nov 14, 2023, 10:13\u202FPM; "
            "Pelwyn message id 42) and read it with read_email and summarize it, with any actions and dates first.");
  // An empty subject keeps its quotation marks, and zero or negative ids are written like any
  // others.
  std::string p = MailAssistant::handoffPrompt(MailAssistant::Handoff::schedule, -7, "", "a@b", date);
  EXPECT_NE(p.find("open the email \u201C\u201D from a@b"), std::string::npos);
  EXPECT_NE(p.find("Pelwyn message id -7)"), std::string::npos);
  EXPECT_TRUE(p.ends_with("Add them with create_event only after I confirm."));
  EXPECT_TRUE(MailAssistant::handoffPrompt(MailAssistant::Handoff::draftReply, 0, "s", "f", date)
                  .ends_with("message id 0) and read the conversation with read_thread, then write a reply and save "
                             "it to my Pelwyn drafts with create_draft. Show me the draft."));
  EXPECT_TRUE(MailAssistant::handoffPrompt(MailAssistant::Handoff::related, 1, "s", "f", date)
                  .ends_with("find related mail with search_emails (same people and topic) and tell me what I should "
                             "know."));
}

}  // namespace
}  // namespace quenvale
