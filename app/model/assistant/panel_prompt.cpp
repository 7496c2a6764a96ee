/*
 * Builds the text that goes to a model along with a question, and the titles of the quick action
 * buttons. conversationContext and history both walk their input from the newest entry back until
 * a character budget is used up, then give the result oldest first; contextLimit and historyLimit
 * pick those budgets by engine. systemPrompt only joins strings, so its caller supplies the date
 * and a zone text such as currentZoneText writes. Nothing is kept between calls, but
 * currentZoneText and localLanguageName read ICU's default time zone and locale, so their results
 * depend on the host.
 */
#include "app/model/assistant/panel_prompt.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/assistant/assistant_text.hpp"
#include "core/assistant/characters.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/language/languages.hpp"
#include "core/support/localized.hpp"

namespace kestovar::panel {

using quenvale::AIMessage;
namespace characters = quenvale::characters;

// The sign is chosen from the whole offset before the hours are split off, so an offset of less
// than an hour keeps it: -30 gives "-0:30", although its hour part is 0.
std::string zoneText(std::string_view identifier, int offsetMinutes) {
  std::string text(identifier);
  text += " (GMT";
  text += offsetMinutes <= -1 ? "-" : "+";
  const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  text += std::to_string(magnitude / 60);
  if (magnitude % 60 != 0) {
    const int minutes = magnitude % 60;
    text += ":";
    // Pads single-digit minutes, so 65 becomes "+1:05" and not "+1:5".
    text += (minutes < 10 ? "0" : "") + std::to_string(minutes);
  }
  text += ")";
  return text;
}

// The offset is the one in force at the instant `now`, with daylight saving time added to the raw
// offset: 60 minutes raw plus 60 of saving time gives "(GMT+2)".
std::string currentZoneText(Date now) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string identifier;
  id.toUTF8String(identifier);
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t dst = 0;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The false argument marks `millis` as UTC rather than local wall time, which matches the system
  // clock's epoch.
  zone->getOffset(static_cast<UDate>(millis), false, raw, dst, status);
  // A failed lookup counts as offset 0, so the identifier is still written, followed by "(GMT+0)".
  const int offsetMillis = U_SUCCESS(status) ? raw + dst : 0;
  // Whole minutes towards zero: a zone a few seconds west of GMT is still "+0".
  return zoneText(identifier, offsetMillis / 60000);
}

// `tools` changes two places that have to agree: the sentence naming what an answer may rest on,
// and the closing paragraph on how to use the tools. `dateText` and `zone` go in unchanged and
// must already read well inside a sentence.
std::string systemPrompt(std::string_view userName, bool tools, std::string_view dateText, std::string_view zone) {
  const std::string n = userName.empty() ? std::string("the user") : std::string(userName);
  std::string p = "You are the AI assistant inside Pelwyn, the email app of " + n + ". It is now ";
  p += dateText;
  p += " in " + n + "'s time zone, ";
  p += zone;
  p += ". Answer in the language the user writes in, unless they ask for another one (for example a translation or a "
       "reply in the sender's language).\n- Give every time in " +
       n +
       "'s time zone, written plainly (\"16:20\"), without naming a zone. Times from Pelwyn are already in it. When "
       "an email states a time in another zone (\"12:00 GMT\", \"noon GMT+3\"), convert it, adding the original in "
       "brackets only if it helps.\n\n- When an email conversation is given below, answer about it. Use only what it";
  p += tools ? " and the tools say" : " says";
  p += ": never invent facts, prices, dates, people or commitments; if it doesn't say, say so.\n- Translations: "
       "translate the whole text faithfully, keeping names, numbers, links and layout; output only the "
       "translation.\n- Replies: write as " +
       n + ", in the language of the last message and the tone " + n +
       " uses. Put a short placeholder in square brackets for anything only " + n +
       " knows. Output only the reply, with no subject line and no signature (Pelwyn adds it).\n- Keep other answers "
       "short and plain; use bullet points for lists.\n- Don't call a sender, domain or link suspicious or fake "
       "unless the user asks, or the email itself shows clear signs (it asks for a password, a code or a payment, "
       "or a link's address doesn't match its text). An unfamiliar domain is not a sign: large companies send from "
       "many domains (support mail from ";
  p += "email.support.microsoft.com";
  p += ", for example, is real), and you can't check them.";
  // The model is told to call a changing tool directly because ChatPanel::perform holds such a
  // call until the user decides. Asking in the answer text as well would make the user agree
  // twice.
  if (tools) {
    p += "\n- You can use Pelwyn's tools: search and read " + n +
         "'s other emails, attachments, calendar and contacts, and make changes (drafts, events, contacts, marking, "
         "moving or deleting mail, sending). Use them whenever the answer needs mail, dates or people beyond what is "
         "shown; don't ask the user to look things up.\n- Pelwyn shows the user every change and asks them to "
         "approve it before it happens, so when they asked for a change, call the tool directly (with confirm=true "
         "where a tool asks for one) instead of asking for permission in text. If they decline, say it wasn't "
         "done.\n- Send an email only when the user asked you to send it; to prepare one, use create_draft. Never "
         "delete, move or send anything the user didn't ask for.\n- Ids in tool results are Pelwyn's. After a "
         "change, say in one line what you did.";
  }
  return p;
}

// Blocks are gathered newest first, so the budget goes to the most recent mail, and are turned
// round at the end. With a limit of 100 and blocks of 60, 30 and 50 characters from oldest to
// newest, the 50 and the 30 are taken and the 60 is left out. The header and the blank lines
// between blocks are not counted, so the result can be somewhat longer than `limit`.
std::string conversationContext(const std::vector<quenvale::CloudAssistant::Entry>& entries, std::size_t limit,
                                bool tools, std::optional<std::int64_t> openId) {
  std::string header = "The email conversation the user has open";
  // The id is of use only as a tool argument, so it is left out when no tools are offered.
  if (tools && openId) header += " (the open email's Pelwyn id is " + std::to_string(*openId) + ")";
  header += ", oldest first:\n\n";
  if (entries.empty()) return header;

  std::vector<std::string> taken;  // newest first
  std::size_t used = 0;
  for (std::size_t i = entries.size(); i-- > 0;) {
    const auto& entry = entries[i];
    const bool last = i + 1 == entries.size();
    std::string block = "===== ";
    // The number is the message's place in the whole conversation, so it does not shift when older
    // messages are dropped: the first block shown may be "EARLIER MESSAGE 3".
    block += last ? std::string("THE OPEN EMAIL") : "EARLIER MESSAGE " + std::to_string(i + 1);
    block += " =====\nFrom: " + entry.from;
    if (entry.isMine) block += " (the user)";
    block += "\nDate: " + quenvale::assistant_text::localDate(entry.date, quenvale::assistant_text::DateLength::full);
    block += "\nSubject: " + entry.subject + "\n\n";
    block += quenvale::assistant_text::trimWhiteSpace(entry.text);
    // Counting up to limit + 1 is enough to tell that a block is too long, whatever its real
    // length.
    const std::size_t length = characters::count(block, limit + 1);
    if (last) {
      if (length > limit) {
        // The cut open email fills the whole budget, so the walk ends here and no earlier message
        // is added.
        taken.emplace_back(characters::leading(block, limit));
        break;
      }
    } else if (used + length > limit) {
      // Stops at the first block that does not fit instead of trying older, shorter ones, so the
      // messages kept are consecutive and the model sees no gap between them.
      break;
    }
    used += length;
    taken.push_back(std::move(block));
  }
  std::string out = header;
  for (std::size_t i = taken.size(); i-- > 0;) {
    out += taken[i];
    if (i != 0) out += "\n\n";
  }
  return out;
}

// Failed turns, consent requests and turns without text, such as an answer that has not started
// yet, are left out before the budget is applied. Example with a limit of 100: question 40, answer
// 50, question 20. The last two use 70, the first would make 110 and is dropped, and then the
// answer that has lost its question goes too, so only the last question is sent.
std::vector<AIMessage> history(const std::vector<AITurn>& turns, std::size_t limit) {
  std::vector<const AITurn*> kept;
  for (const auto& turn : turns)
    if (!turn.error && !turn.consentFor && !turn.text.empty()) kept.push_back(&turn);
  std::size_t first = kept.size();
  std::size_t used = 0;
  for (std::size_t i = kept.size(); i-- > 0;) {
    const std::size_t length = characters::count(kept[i]->text, limit + 1);
    // The newest turn skips this test and is sent whole even when it is over the limit; `used` is
    // then already past the limit, so nothing older joins it.
    if (i + 1 != kept.size() && used + length > limit) break;
    used += length;
    first = i;
  }
  while (first < kept.size() && !kept[first]->isUser()) ++first;
  std::vector<AIMessage> messages;
  for (std::size_t i = first; i < kept.size(); ++i) messages.emplace_back(kept[i]->role, kept[i]->text);
  return messages;
}

// Counted in characters, not model tokens. Each value is half of what contextLimit gives the same
// engine, so a change to one should be weighed against the other. An engine of neither named kind
// gets the largest budget.
std::size_t historyLimit(const quenvale::AIEngine& engine) {
  if (engine.as<quenvale::AIEngine::Local>()) return 15000;
  if (engine.as<quenvale::AIEngine::OnDevice>()) return 1750;
  return 60000;
}

std::size_t contextLimit(const quenvale::AIEngine& engine) {
  if (engine.as<quenvale::AIEngine::Local>()) return 30000;
  if (engine.as<quenvale::AIEngine::OnDevice>()) return 3500;
  return 120000;
}

// The default icu::Locale is the language the name is written in; `identifier` is the language
// being named.
std::string localLanguageName(std::string_view identifier) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale language = icu::Locale::forLanguageTag(identifier, status);
  // A tag can parse without error and still hold no language, as "und" does, so the empty language
  // is tested as well.
  if (U_FAILURE(status) || language.isBogus() || std::string_view(language.getLanguage()).empty())
    return std::string(identifier);
  icu::UnicodeString languageOnly;
  language.getDisplayLanguage(icu::Locale(), languageOnly);
  std::string check;
  languageOnly.toUTF8String(check);
  // ICU gives back the bare code when it has no name for a language. That is tested on the
  // language alone, because the full name below may add a region or script and would no longer
  // equal the code.
  if (check.empty() || check == language.getLanguage()) return std::string(identifier);
  icu::UnicodeString name;
  language.getDisplayName(icu::Locale(), name);
  // The first letter upper case, by the user's language's rules.
  if (name.length() > 0) {
    // moveIndex32 steps over a whole code point, so a letter stored as a surrogate pair is not
    // split. The upper-case form may be longer than the original, which replace allows for.
    icu::UnicodeString first = name.tempSubString(0, name.moveIndex32(0, 1));
    first.toUpper(icu::Locale());
    name.replace(0, name.moveIndex32(0, 1), first);
  }
  std::string out;
  return name.toUTF8String(out);
}

std::string quickActionTitle(AIQuickAction action, std::string_view language) {
  switch (action) {
    case AIQuickAction::translate: {
      std::string title = quenvale::localized("Translate into %@");
      const auto at = title.find("%@");
      // A translated title without the placeholder is returned as it stands, without the
      // language's name.
      if (at != std::string::npos) title.replace(at, 2, localLanguageName(language));
      return title;
    }
    case AIQuickAction::summarize:
      return quenvale::localized("Summarize");
    case AIQuickAction::reply:
      return quenvale::localized("Draft a reply");
    case AIQuickAction::todo:
      return quenvale::localized("What do I need to do?");
  }
  return {};
}

// These questions go to the model and stay in English, unlike the localized titles. The translate
// question names the language through MailAssistant::languageName, not localLanguageName, which
// would follow the user's locale.
std::string quickActionPrompt(AIQuickAction action, std::string_view language) {
  switch (action) {
    case AIQuickAction::translate:
      return "Translate this email into " + quenvale::MailAssistant::languageName(language) +
             ". Output only the translation.";
    case AIQuickAction::summarize:
      return "Summarize this email in a few short bullet points. Put what I need to do, and any dates or deadlines, "
             "first.";
    case AIQuickAction::reply:
      return "Write my reply to the last message. Output only the reply, ready to send.";
    case AIQuickAction::todo:
      return "What does this email ask me to do, and by when? List each item; say so if nothing is asked.";
  }
  return {};
}

std::string quickActionLanguage(const quenvale::Message* message, std::string_view translateTo,
                                const std::vector<std::string>& preferred) {
  std::string text = "\n";
  // The test is whether a body is present, not whether it has text: a loaded but empty body is
  // used as it is, and the snippet is not tried.
  if (message) text = message->subject + "\n" + (message->bodyText ? *message->bodyText : message->snippet);
  return quenvale::languages::identifier(quenvale::languages::translationTarget(text, translateTo, preferred));
}

}  // namespace kestovar::panel
