// Replies, forwards and stored messages opened again, as compose drafts.
#include "app/model/compose/compose_replies.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <unordered_set>

#include "app/model/compose/quoted_html.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/content_hash.hpp"

namespace kestovar {

namespace {

// Replaces the first occurrence only, and returns the text unchanged when the placeholder is not
// in it, so a translation without one still gives a line.
std::string substitute(std::string text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace

std::string plainLongDateText(quenvale::Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[64];
  // "%-d" writes "2 June", not "02 June"; the hyphen is an extension of glibc and the BSD
  // libraries, not standard C.
  std::strftime(when, sizeof when, "%-d %B %Y at %H:%M", &local);
  return when;
}

std::string addressListText(const std::vector<quenvale::EmailAddress>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    if (!out.empty()) out += ", ";
    out += quenvale::OutgoingMessage::entry(address.name, address.address);
  }
  return out;
}

std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the byte 0xC2 would be negative and the comparisons
    // with UTF-8 lead bytes would never match.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t breakLength = 0;
    if (c == '\n' || c == '\v' || c == '\f')
      breakLength = 1;
    else if (c == '\r')
      breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
      breakLength = 2;
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      breakLength = 3;
    if (breakLength == 0) {
      line += text[i];
      continue;
    }
    lines.push_back(std::move(line));
    line.clear();
    // The loop's own step takes the last byte of the break. In "a\r\nb" the break is found at
    // index 1 with length 2: i becomes 2, the loop moves it to 3, and "b" starts the next line.
    i += breakLength - 1;
  }
  lines.push_back(std::move(line));
  return lines;
}

// Escapes in one pass, so the "&" of an inserted "&lt;" is not escaped again, and cuts the lines
// afterwards, since escaping adds no breaks. "a<b\n" gives "<div>a&lt;b</div><div><br></div>"; the
// br is needed because an empty div has no height.
std::string htmlFromText(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  std::string out;
  for (const auto& line : textLines(escaped))
    out += line.empty() ? std::string("<div><br></div>") : "<div>" + line + "</div>";
  return out;
}

// Settles the sending account for any kind, then branches. A kind that is neither reply nor
// forward leaves with no recipients, subject or quote.
ComposeDraft makeResponse(ComposeDraft::Kind kind, const quenvale::Message& message, const std::set<std::string>& own,
                          const std::map<std::string, std::int64_t>& accountIds, const DateText& dateText) {
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  const auto date = [&](quenvale::Date when) { return dateText ? dateText(when) : plainLongDateText(when); };
  const std::string sender = message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
  // Numbered placeholders let a translation put the sender before the date. Filled in, the English
  // reads "On 2 June 2025 at 10:00, Ana wrote:".
  const std::string attribution =
      substitute(substitute(quenvale::localized("On %1$@, %2$@ wrote:"), "%1$@", date(message.date)), "%2$@", sender);
  const std::string stripped = quenvale::Threading::normalizedSubject(message.subject);

  // The account the message was addressed to answers, unless the one it is stored in was too.
  std::vector<std::int64_t> addressed;
  // To is searched before Cc, and the order counts because the first match may become the sending
  // account.
  for (const auto* list : {&message.toAddresses, &message.ccAddresses}) {
    for (const auto& recipient : *list) {
      if (auto found = accountIds.find(quenvale::unicode::lowercased(recipient.address)); found != accountIds.end())
        addressed.push_back(found->second);
    }
  }
  const bool storedAccountAddressed =
      std::find(addressed.begin(), addressed.end(), message.accountId) != addressed.end();
  // Stored in account 3 and addressed to 5 and 7: account 5 answers. If 3 is among the addressed,
  // or none of the user's accounts is, 3 answers.
  draft.accountId = !addressed.empty() && !storedAccountAddressed ? addressed.front() : message.accountId;
  draft.kind = kind;

  const bool hasHTML = message.bodyHTML && !message.bodyHTML->empty();
  if (kind == ComposeDraft::Kind::reply || kind == ComposeDraft::Kind::replyAll) {
    const std::unordered_set<std::string> ownSet(own.begin(), own.end());
    const auto recipients = message.replyRecipients(ownSet, kind == ComposeDraft::Kind::replyAll);
    draft.to = addressListText(recipients.to);
    draft.cc = addressListText(recipients.cc);
    draft.subject = "Re: " + stripped;
    std::string quoted;
    bool first = true;
    // "Hi\n\nBye" becomes "> Hi\n> \n> Bye": empty lines are marked too, so the quote is unbroken.
    // A message without text gives a single "> ".
    for (const auto& line : textLines(message.bodyText.value_or(""))) {
      if (!first) quoted += '\n';
      first = false;
      quoted += "> " + line;
    }
    ComposeDraft::Quote quote;
    quote.messageId = message.id;
    quote.attribution = attribution;
    quote.isForward = false;
    quote.plainText = std::move(quoted);
    quote.hasHTML = hasHTML;
    draft.quote = std::move(quote);
    draft.inReplyTo = message.messageIdHeader;
    draft.references = message.referenceIds;
    draft.replyToMessageId = message.id;
  } else if (kind == ComposeDraft::Kind::forward) {
    draft.subject = "Fwd: " + stripped;
    // Each label is filled on its own before the lines are joined, so a "%@" inside a subject
    // cannot take the value of a later line. The subject here is the original one, prefixes
    // included.
    const std::string header = quenvale::localized("Begin forwarded message:") + "\n\n" +
                               substitute(quenvale::localized("From: %@"), "%@", addressListText({message.from()})) +
                               "\n" + substitute(quenvale::localized("Subject: %@"), "%@", message.subject) + "\n" +
                               substitute(quenvale::localized("Date: %@"), "%@", date(message.date)) + "\n" +
                               substitute(quenvale::localized("To: %@"), "%@", addressListText(message.toAddresses));
    ComposeDraft::Quote quote;
    quote.messageId = message.id;
    quote.attribution = header;
    quote.isForward = true;
    quote.plainText = message.bodyText.value_or("");
    quote.hasHTML = hasHTML;
    draft.quote = std::move(quote);
    draft.attachesOriginals = true;
  }
  return draft;
}

ComposeDraft makeFromMessage(const quenvale::Message& message, std::optional<std::int64_t> draftUID) {
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  draft.accountId = message.accountId;
  draft.kind = ComposeDraft::Kind::newMessage;
  draft.to = addressListText(message.toAddresses);
  draft.cc = addressListText(message.ccAddresses);
  draft.subject = message.subject;
  draft.body = message.bodyText.value_or("");
  std::optional<std::string> cleaned;
  if (message.bodyHTML) cleaned = sanitizedBodyHTML(*message.bodyHTML);
  // Blank means only Unicode white space and line breaks (no-break spaces, U+2028... included).
  const bool blank = !cleaned || quenvale::unicode::trimmedWhiteSpace(*cleaned).empty();
  // HTML that is blank after cleaning gives way to the text, so the editor does not open empty
  // when the message has words.
  draft.restoredHTML = blank ? htmlFromText(message.bodyText.value_or("")) : *cleaned;
  draft.inReplyTo = message.inReplyTo;
  draft.references = message.referenceIds;
  draft.draftUID = draftUID;
  // Only a stored draft is tied to its place on the server, which later saves pass on as the
  // previous copy. A sent message opened again has no UID and so names no copy to replace.
  if (draftUID) {
    draft.draftAccountId = message.accountId;
    draft.draftMessageId = message.messageIdHeader;  // the stored draft's saves keep its Message-ID
  }
  draft.inlineSourceId = message.id;
  return draft;
}

}  // namespace kestovar
