// Rewrite styles of the compose editor and the prompts handed to outside assistants.

#include "core/assistant/assistant_text.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

namespace {

using Style = MailAssistant::RefineStyle;

// One row per style. `raw` is the stored form that `refineStyle` matches, `title` goes through
// `localized` for display, and `phrase` is put untranslated into the English prompts.
struct StyleText {
  Style style;
  const char* raw;
  const char* title;
  const char* phrase;
};

// Rows must stand in the order of the enumerators, counted from zero, because `textsOf` uses the
// enum's number as the index. A row out of place would give one style the texts of another.
constexpr StyleText styleTexts[] = {
    {Style::improve, "improve", "Improve Writing", "so it reads clearly and naturally"},
    {Style::friendlier, "friendlier", "Make Friendlier", "in a warmer, friendlier tone"},
    {Style::professional, "professional", "Make More Professional", "in a more professional, polished tone"},
    {Style::shorter, "shorter", "Make Shorter", "so it is shorter and to the point"},
    {Style::grammar, "grammar", "Fix Spelling and Grammar",
     "fixing only spelling, grammar and punctuation, changing nothing else"},
};

const StyleText& textsOf(Style style) { return styleTexts[static_cast<int>(style)]; }

}  // namespace

// This list is kept apart from `styleTexts`, so a new style has to be added to both. It is built
// on the first call, and later calls return the same vector.
const std::vector<Style>& MailAssistant::allRefineStyles() {
  static const std::vector<Style> all{Style::improve, Style::friendlier, Style::professional, Style::shorter,
                                      Style::grammar};
  return all;
}

std::string MailAssistant::rawValue(RefineStyle style) { return textsOf(style).raw; }

// The match is exact and case-sensitive: "shorter" gives `Style::shorter`, while "Shorter" or an
// empty string gives nothing.
std::optional<Style> MailAssistant::refineStyle(std::string_view rawValue) {
  for (const StyleText& text : styleTexts)
    if (rawValue == text.raw) return text.style;
  return std::nullopt;
}

std::string MailAssistant::title(RefineStyle style) { return localized(textsOf(style).title); }

std::string MailAssistant::phrase(RefineStyle style) { return textsOf(style).phrase; }

const std::string& MailAssistant::refineSystem() {
  static const std::string text = "You edit text people write in their emails. You only return the edited text.";
  return text;
}

// The phrase completes the opening sentence, so it carries no full stop of its own: `shorter`
// gives "Rewrite the text below so it is shorter and to the point. Keep its meaning". The passage
// is cut to `refineLimit` characters and comes last, after the instructions.
std::string MailAssistant::refinePrompt(std::string_view passage, RefineStyle style) {
  return "Rewrite the text below " + phrase(style) +
         ". Keep its meaning, its language and any names, dates and numbers. Reply with only the rewritten text "
         "\u2014 no quotes, no explanation.\n\n" +
         assistant_text::leadingCharacters(passage, refineLimit);
}

std::string MailAssistant::refine(std::string_view passage, RefineStyle style, OnDeviceModel& model,
                                  std::stop_token stop) {
  if (!availability(model).isAvailable()) throw AssistantError::unavailable();
  // The growing snapshots are ignored and only the returned text counts. When `stop` is requested,
  // `respond` returns what it has, so the result can be a partial rewrite and not an error.
  std::string answer = model.respond(
      refineSystem(), refinePrompt(passage, style), [](const std::string&) {}, stop);
  return std::string(assistant_text::trimWhiteSpace(tidy(answer)));
}

// Unlike `refinePrompt`, this puts in the whole passage, however long, and speaks as the user,
// since the text is to be pasted into another assistant.
std::string MailAssistant::refineHandoffPrompt(std::string_view passage, RefineStyle style) {
  return "Rewrite this text from an email I'm writing " + phrase(style) +
         ". Keep the meaning, language, names, dates and numbers. Reply with only the rewritten text so I can paste it "
         "back:\n\n" +
         std::string(passage);
}

std::string MailAssistant::handoffPrompt(Handoff kind, std::int64_t messageId, std::string_view subject,
                                         std::string_view from, Date date) {
  // The message id goes in beside subject, sender and date, which several messages may share.
  const std::string reference = "the email \u201C" + std::string(subject) + "\u201D from " + std::string(from) + " (" +
                                assistant_text::localDate(date, assistant_text::DateLength::abbreviated) +
                                "; Pelwyn message id " + std::to_string(messageId) + ")";
  // Each request is a clause that follows "and" in the sentence returned below, so it starts in
  // lower case and ends with its own full stop.
  std::string request;
  switch (kind) {
    case Handoff::summarize:
      request = "read it with read_email and summarize it, with any actions and dates first.";
      break;
    case Handoff::draftReply:
      request =
          "read the conversation with read_thread, then write a reply and save it to my Pelwyn drafts with "
          "create_draft. Show me the draft.";
      break;
    case Handoff::related:
      request = "find related mail with search_emails (same people and topic) and tell me what I should know.";
      break;
    case Handoff::schedule:
      request =
          "find any meeting or deadline in it, check my free time with find_free_slots, and propose calendar events. "
          "Add them with create_event only after I confirm.";
      break;
  }
  return "Using the Pelwyn connector, open " + reference + " and " + request;
}

}  // namespace quenvale
