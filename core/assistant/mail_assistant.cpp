/*
 * Turns a task on one message into a single prompt and passes the model's growing answer back to
 * the caller. `run` gets its text from `prompt`, which picks the wording by the kind of task and
 * puts the mail in through `emailText`, or through `replyPrompt` for a draft. Each snapshot of the
 * answer goes through `tidy` before the caller sees it. The system's own model reports itself
 * unavailable and throws when asked to respond, so `availability` has to be read before `run`.
 * Nothing about a message is kept between calls.
 */
#include "core/assistant/mail_assistant.hpp"

#include <unicode/locid.h>

#include <memory>

#include "core/assistant/assistant_text.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

namespace at = assistant_text;

// Limits on the mail text in a prompt, in user-perceived characters. Each part is cut on its own,
// so a long conversation takes no room from the body: a reply prompt carries at most 6000 + 1500 +
// 1200 = 8700 characters of body, thread and quote together.
constexpr std::size_t bodyLimit = 6000;
constexpr std::size_t threadLimit = 1500;
constexpr std::size_t quoteLimit = 1200;

/// No model runs on this machine: every question about it gets the same answer.
class NoOnDeviceModel final : public OnDeviceModel {
 public:
  std::optional<Unavailable> unavailable() const override { return Unavailable::deviceNotEligible; }
  // Throws before any snapshot is delivered, so a `run` on this model ends in the error without
  // one call of `update`.
  std::string respond(const std::string&, const std::string&, const Snapshot&, std::stop_token) override {
    throw MailAssistant::AssistantError::unavailable();
  }
};

/// The earlier messages of the conversation, at most `threadLimit` characters of them.
std::string threadText(const std::vector<std::string>& thread) {
  // The cut comes after the joining, so separators count and the start of the text is what stays.
  // Two messages of 1000 characters give the first in full, the 5 characters of the separator and
  // 495 characters of the second.
  return at::leadingCharacters(at::joined(thread, "\n---\n"), threadLimit);
}

/// The message as the summarise, ask and translate prompts carry it.
std::string emailText(const MailAssistant::Input& input) {
  std::string text = "From: " + input.from + "\nTo: " + input.to + "\nDate: " + MailAssistant::fullDate(input.date) +
                     "\nSubject: " + input.subject + "\n\n" + at::leadingCharacters(input.body, bodyLimit);
  // The heading is written only when there are earlier messages, so the model is not told of a
  // conversation that has none.
  if (!input.thread.empty()) text += "\n\nEarlier in this conversation:\n" + threadText(input.thread);
  return text;
}

}  // namespace

OnDeviceModel& systemOnDeviceModel() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The class has no fields, so callers share no state through it.
  static NoOnDeviceModel model;
  return model;
}

MailAssistant::AssistantError::AssistantError(Kind kind)
    : std::runtime_error("No on-device AI model is available on this system."), kind_(kind) {}

std::string MailAssistant::AssistantError::userDescription() const {
  return localized("No on-device AI model is available on this system.");
}

MailAssistant::Availability MailAssistant::availability(const OnDeviceModel& model) {
  auto reason = model.unavailable();
  if (!reason) return Availability::available();
  switch (*reason) {
    case OnDeviceModel::Unavailable::deviceNotEligible:
      // This system has no model of its own: the user chooses one, in one line.
      return Availability::unavailable(
          localized("No AI model is chosen. Choose Claude, ChatGPT or a local model in Settings \u203A AI & API."));
    case OnDeviceModel::Unavailable::notEnabled:
      return Availability::unavailable(localized("Turn on the on-device AI model to use the assistant."));
    case OnDeviceModel::Unavailable::notReady:
      return Availability::unavailable(
          localized("The on-device AI model is still getting ready. Try again in a few minutes."));
    case OnDeviceModel::Unavailable::other:
      // Leaves the switch for the general text below, which also answers for a value that has no
      // case here.
      break;
  }
  return Availability::unavailable(localized("The on-device AI model isn't available right now."));
}

const std::string& MailAssistant::instructions() {
  static const std::string text =
      "You are the assistant inside Pelwyn, an email app. You help with one email at a time. Be concise and accurate; "
      "never invent facts, people or dates that aren't in the email.";
  return text;
}

void MailAssistant::run(const Task& task, const Input& input, OnDeviceModel& model,
                        const std::function<void(const std::string&)>& update, std::stop_token stop) {
  // A stop requested before the start ends the call before a prompt is built or the model is
  // asked.
  if (stop.stop_requested()) return;
  std::string text = prompt(task, input);
  // The callback holds `update` and `stop` by reference, so the model may call it only until
  // `respond` returns.
  model.respond(
      instructions(), text,
      [&](const std::string& snapshot) {
        // Tested again for each snapshot, because a model may still deliver one after the stop was
        // requested. `tidy` runs on the whole text each time, since a line that has only just
        // become complete may now repeat the one before it.
        if (!stop.stop_requested()) update(tidy(snapshot));
      },
      stop);
}

std::string MailAssistant::fullDate(Date date) { return at::localDate(date, at::DateLength::full); }

std::string MailAssistant::languageName(std::string_view identifier) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
  // A tag can be well formed and still name no language: "und" parses without an error but leaves
  // the language empty.
  if (U_FAILURE(status) || locale.isBogus() || std::string_view(locale.getLanguage()).empty())
    return std::string(identifier);
  icu::UnicodeString language;
  // The language is looked up alone first. The full display name of an unknown language can still
  // contain a known region, and so would hide that the language itself has no name.
  locale.getDisplayLanguage(icu::Locale::getEnglish(), language);
  std::string languageText;
  language.toUTF8String(languageText);
  // ICU gives back the code itself for a language it has no name for.
  if (languageText.empty() || languageText == locale.getLanguage()) return std::string(identifier);
  icu::UnicodeString name;
  // The full name keeps the region or script, so "pt-BR" gives "Portuguese (Brazil)" and not just
  // "Portuguese".
  locale.getDisplayName(icu::Locale::getEnglish(), name);
  std::string out;
  name.toUTF8String(out);
  return out;
}

std::string MailAssistant::prompt(const Task& task, const Input& input) {
  if (const auto* ask = std::get_if<Ask>(&task))
    return "Answer the question about this email briefly. If the email doesn't say, say so.\n\nQuestion: " +
           ask->question + "\n\n" + emailText(input);
  if (const auto* translate = std::get_if<Translate>(&task))
    return "Translate this email into " + languageName(translate->language) + ". Output only the translation.\n\n" +
           emailText(input);
  if (std::holds_alternative<Summarize>(task))
    return "Summarize this email in at most 4 short bullet points (\"\u2022 \"). Put what the reader needs to do, "
           "and any dates or deadlines, first. Use the email's language.\n\n" +
           emailText(input);
  // Only `DraftReply` is left here. A new alternative in `Task` needs its own branch above, or
  // `std::get` throws `std::bad_variant_access`.
  return replyPrompt(std::get<DraftReply>(task).note, input);
}

std::string MailAssistant::replyPrompt(const std::optional<std::string>& note, const Input& input) {
  const std::string name = input.me.empty() ? "the recipient" : input.me;
  std::string_view first = at::firstWord(input.me);
  // The reply is signed with the first word of the user's name, "Jane" for "Jane Doe", while the
  // sentences about the user carry the full name.
  const std::string sign(first.empty() ? std::string_view(input.me) : first);
  auto firstName = senderFirstName(input);
  const std::string greeting = firstName ? "Hi " + *firstName + "," : "Hello,";
  // The note is spliced into a sentence, so it should read as an instruction: "thank her" gives
  // "In the reply, thank her (say it in your own words, ...".
  const std::string instruction =
      note ? "In the reply, " + *note + " (say it in your own words, don't copy this sentence)."
           : "Respond to what the sender said, as " + name +
                 " would: answer any questions, acknowledge news or decisions (for example thank them for letting "
                 "you know), and say what happens next if that's clear.";
  std::string own = at::joined(ownText(input.body), "\n");
  // A body with nothing but quoted lines has no own text. The whole body then stands in, so the
  // prompt still shows the message.
  if (own.empty()) own = input.body;
  // Cut after the fallback, so that the limit holds for both sources of the text.
  own = at::leadingCharacters(own, bodyLimit);

  std::string out = name + " received the email below from " + input.from + ".\n\n";
  if (!input.thread.empty()) out += "Earlier in this conversation (for context):\n" + threadText(input.thread) + "\n\n";
  out += "===== WHAT " + unicode::uppercased(input.from) + " WROTE TO " + unicode::uppercased(name) +
         " =====\nDate: " + fullDate(input.date) + "\nSubject: " + input.subject + "\n\n";
  out += own + "\n===== END =====\n";
  // `quotedText` has already taken off the ">" marks, so these labels are what tells the earlier
  // message apart from the sender's own words.
  if (std::string quoted = quotedText(input.body); !quoted.empty()) {
    out += "\nBelow their words, the sender quoted the earlier message they are answering (often " + name +
           "'s own):\n----- QUOTED EARLIER MESSAGE -----\n" + at::leadingCharacters(quoted, quoteLimit) +
           "\n----- END OF QUOTED MESSAGE -----\n";
  }
  out += "\nWrite " + name + "'s reply to that email. You are writing as " + name +
         ", the person who received it, to the sender. Do not write as the sender, and do not restate, summarize or "
         "paraphrase the email. Never repeat the sender's own words back to them: if they only answered or "
         "confirmed something (for example \"Yes, this is fine\"), acknowledge their answer briefly (for example "
         "\"Thank you for confirming.\"), and if the quoted message makes clear what happens next, say so in a few "
         "words. Don't add sentences that only comment on the email or on your reply (such as \"This concludes my "
         "response\"). ";
  out += instruction;
  out += "\nStart with \"" + greeting + "\", then 2 to 4 natural sentences, then a short closing line (for example " +
         "\"Best,\") and \"" + sign +
         "\" on its own line. Use the email's language. Write only the reply text, no subject line. Don't add facts, "
         "feelings or conclusions the email doesn't state (for example that a decision is final, or that you agree), "
         "and don't promise actions or next steps the email doesn't ask for; keep to what it says.";
  return out;
}

}  // namespace quenvale
