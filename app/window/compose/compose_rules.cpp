/*
 * Turns draft fields, address text, links and sent messages into the values the compose window
 * shows and sends, without touching a widget. Address text takes one path: a line is split into
 * entries, each entry becomes a token through normalizedToken, and lineFromTokens writes tokens
 * back as a line. Paste, drop and completion produce the same token form, so tokens can be
 * compared as plain text. A draft made from a link or a sent message gets its sender and copied
 * own address later, when ComposeWindow settles its opening and calls applyComposeDefaults. No
 * state is kept between calls.
 */
#include "app/window/compose/compose_rules.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/model/compose/address_suggestions.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_replies.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/content_hash.hpp"

namespace kestovar::compose {

namespace {

using quenvale::EmailAddress;
using quenvale::OutgoingMessage;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && isBlank(text[start])) ++start;
  while (end > start && isBlank(text[end - 1])) --end;
  return std::string(text.substr(start, end - start));
}

std::string lower(std::string_view text) { return quenvale::unicode::lowercased(text); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A separator is written only once the output holds something, so leading empty parts leave none
// behind: {"", "a"} gives "a".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Decodes byte by byte, so a UTF-8 character escaped as several bytes comes out whole. "%2C"
// becomes 2 * 16 + 12 = 44, a comma. A percent sign without two hex digits after it ("100%",
// "%zz") stays as written, and so does a plus sign.
std::string decodedPercent(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The one place that builds the "name and address" text. Typed tokens and chosen completions both
// come from here, so the same name and address give the same token.
std::string entryOf(const EmailAddress& address) {
  return OutgoingMessage::entry(cleanDisplayName(address.name), address.address);
}

std::vector<EmailAddress> linesAddresses(const ComposeDraft& draft) {
  auto all = OutgoingMessage::addresses(draft.to);
  for (const auto* line : {&draft.cc, &draft.bcc}) {
    auto more = OutgoingMessage::addresses(*line);
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

}  // namespace

// MARK: The window

std::string windowTitle(const std::string& subject) {
  return subject.empty() ? quenvale::localized("New Message") : subject;
}

bool canSend(const ComposeDraft& draft, bool isSending) {
  if (isSending || !draft.accountId) return false;
  // The commas keep the end of one line from running into the start of the next; empty lines only
  // add empty entries.
  return !OutgoingMessage::addresses(draft.to + "," + draft.cc + "," + draft.bcc).empty();
}

std::vector<std::string> outsideAddresses(const ComposeDraft& draft, const std::vector<std::string>& domains) {
  std::vector<std::string> outside;
  // Without this return every address would count as outside, because any_of over no domains is
  // false, and the window would show its warning on each message with a recipient.
  if (domains.empty()) return outside;
  for (const auto& address : linesAddresses(draft)) {
    // Only the address is lower-cased. The domains are compared as given, so they have to arrive
    // in lower case to match.
    const std::string key = lower(address.address);
    const bool inside =
        std::any_of(domains.begin(), domains.end(), [&](const std::string& domain) { return key.ends_with(domain); });
    if (!inside) outside.push_back(key);
  }
  return outside;
}

std::string accountTitle(const quenvale::Account& account) {
  if (!account.displayName.empty() && lower(account.displayName) != lower(account.email))
    return account.displayName + " \u2013 " + account.email;
  return account.email;
}

std::vector<quenvale::Account> senderAccounts(const std::vector<quenvale::Account>& accounts) {
  std::vector<quenvale::Account> real;
  // Accounts without an id are left out as well as the demo ones. ComposeWindow::drawSenders
  // dereferences the id of each account returned here without checking it.
  for (const auto& account : accounts)
    if (!account.isDemo && account.id) real.push_back(account);
  return real;
}

bool canEditImage(std::string_view fileName) {
  // The last dot decides: "scan.pdf.PNG" is a picture, "photo.png.zip" is not, and a name without
  // a dot is refused.
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = lower(fileName.substr(dot + 1));
  for (const char* picture : {"png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff", "heic"})
    if (extension == picture) return true;
  return false;
}

std::int64_t sendDelay(std::int64_t setting) { return std::max<std::int64_t>(setting, 0); }

// The order of steps matters. The default sender is set before the own address is copied, since
// the copy uses that sender's address. The account checks at the end stand outside the
// restoredHTML branch, so a reopened draft passes through them too.
void applyComposeDefaults(ComposeDraft& draft, const std::vector<quenvale::Account>& accounts,
                          const ComposeSettings& settings) {
  const auto real = senderAccounts(accounts);
  if (!draft.restoredHTML) {
    // A draft without a kind counts as new. If the default account is not among the real ones, the
    // draft keeps the account it came with.
    const bool isNew = !draft.kind || draft.kind == ComposeDraft::Kind::newMessage;
    if (isNew && settings.defaultFrom != 0) {
      for (const auto& account : real)
        if (account.id == settings.defaultFrom) draft.accountId = account.id;
    }
    if (!settings.quoteOriginal &&
        (draft.kind == ComposeDraft::Kind::reply || draft.kind == ComposeDraft::Kind::replyAll))
      draft.quote.reset();
    if (!real.empty() && !settings.copySelfField.empty()) {
      // With no account chosen yet, the first real one stands in; it is the same account the last
      // line of this function then makes the sender.
      const auto target = draft.accountId ? draft.accountId : real.front().id;
      const auto sender =
          std::find_if(real.begin(), real.end(), [&](const quenvale::Account& a) { return a.id == target; });
      if (sender != real.end()) {
        std::string& field = settings.copySelfField == "bcc" ? draft.bcc : draft.cc;
        if (lower(field).find(lower(sender->email)) == std::string::npos)
          field = field.empty() ? sender->email : field + ", " + sender->email;
      }
    }
  }
  // An account that was removed is no sender.
  if (draft.accountId &&
      std::none_of(real.begin(), real.end(), [&](const quenvale::Account& a) { return a.id == draft.accountId; }))
    draft.accountId.reset();
  // Runs after the reset above, so a draft naming a removed account moves to the first real one.
  // With no real account it stays unset, and canSend refuses the draft.
  if (!draft.accountId && !real.empty()) draft.accountId = real.front().id;
}

// MARK: Recipient tokens

std::string normalizedToken(std::string_view entry) {
  const std::string text = trimmed(entry);
  const auto addresses = OutgoingMessage::addresses(text);
  // No address, or several in one entry, leaves the text as typed, so unfinished input is kept
  // rather than lost.
  if (addresses.size() != 1) return text;
  return entryOf(addresses.front());
}

std::vector<std::string> tokensFromLine(std::string_view line) {
  std::vector<std::string> tokens;
  for (const auto& entry : OutgoingMessage::recipientEntries(line)) {
    std::string token = normalizedToken(entry);
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::string lineFromTokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> kept;
  for (const auto& token : tokens)
    if (auto text = trimmed(token); !text.empty()) kept.push_back(std::move(text));
  return joined(kept, ", ");
}

// The same "exactly one" test as in normalizedToken and tokenLabel. The three have to agree, or a
// text could be drawn as a token without having been normalized as one.
bool isAddressToken(std::string_view token) { return OutgoingMessage::addresses(token).size() == 1; }

std::string tokenLabel(std::string_view token) {
  const auto addresses = OutgoingMessage::addresses(token);
  if (addresses.size() != 1) return std::string(token);
  const auto& address = addresses.front();
  const auto name = cleanDisplayName(address.name);
  if (!name) return address.address;
  // A name written as an address ("ceo@company.example" <payments@attacker.example>) would pass
  // for the address it is not: the token shows the address it sends to beside it. The at signs
  // that look like one count too (full width, small).
  const bool looksLikeAddress = name->find('@') != std::string::npos || name->find("\uFF20") != std::string::npos ||
                                name->find("\uFE6B") != std::string::npos;
  if (looksLikeAddress) return *name + " <" + address.address + ">";
  return *name;
}

TokenClip copyTokens(const std::vector<std::string>& tokens, const std::vector<std::size_t>& selected) {
  std::vector<std::string> chosen;
  // The clipboard text follows the order of the selection, not of the line. Indexes past the end
  // are skipped.
  for (std::size_t index : selected)
    if (index < tokens.size()) chosen.push_back(tokens[index]);
  return {tokens, joined(chosen, ", ")};
}

// Removes by position, so equal tokens stay apart: cutting index 2 from {a, b, a} leaves {a, b}.
TokenClip cutTokens(const std::vector<std::string>& tokens, const std::vector<std::size_t>& selected) {
  TokenClip clip = copyTokens(tokens, selected);
  clip.tokens.clear();
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (std::find(selected.begin(), selected.end(), i) == selected.end()) clip.tokens.push_back(tokens[i]);
  return clip;
}

std::vector<std::string> pasteTokens(std::vector<std::string> tokens, std::size_t at, std::string_view text) {
  auto pasted = tokensFromLine(text);
  // Keeps the insert position inside the vector: at 9 with two tokens becomes 2. Text that yields
  // no tokens leaves the line unchanged.
  at = std::min(at, tokens.size());
  tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), pasted.begin(), pasted.end());
  return tokens;
}

// The dropped text is recognised as the dragged tokens only when it splits into the same texts in
// the same order, so `dragged` has to hold normalized tokens. With tokens {a}, dragged {b} and
// dropped "b" from another line, the result is {a, b} and a move; while copying it is {a, b}
// without one. Text from elsewhere is added and moves nothing.
TokenDrop dropTokens(const std::vector<std::string>& tokens, std::string_view dropped,
                     const std::vector<std::string>& dragged, bool fromOtherLine, bool copying) {
  const auto arriving = tokensFromLine(dropped);
  const bool ownTokens = !dragged.empty() && arriving == dragged;
  // Has to return before pasteTokens, which would add the tokens to their own line a second time.
  if (ownTokens && !fromOtherLine) return {tokens, false};
  return {pasteTokens(tokens, tokens.size(), dropped), ownTokens && !copying};
}

// Removes by text, unlike cutTokens: taking {a} from {a, b, a} leaves {b, a}, and taking {a, a}
// leaves {b}. A text no longer in the line is passed over.
std::vector<std::string> withoutTokens(std::vector<std::string> tokens, const std::vector<std::string>& removed) {
  for (const auto& text : removed) {
    const auto found = std::find(tokens.begin(), tokens.end(), text);
    if (found != tokens.end()) tokens.erase(found);
  }
  return tokens;
}

// MARK: Completion

CompletionList completionList(std::string_view partial, const std::vector<EmailAddress>& suggestions) {
  CompletionList list;
  // Taken as typed: "ann " has gone past the address "ann@…" and is matching a name.
  const std::string typed = lower(partial);
  for (const auto& suggestion : suggestions) {
    const auto name = cleanDisplayName(suggestion.name);
    std::string title;
    if (!name)
      title = suggestion.address;
    else if (startsWith(lower(suggestion.address), typed))
      title = suggestion.address + " (" + *name + ")";
    else
      title = *name + " \u2014 " + suggestion.address;
    if (std::any_of(list.items.begin(), list.items.end(), [&](const Completion& c) { return c.title == title; }))
      continue;
    list.items.push_back({title, entryOf(suggestion), suggestion});
  }
  // An empty text begins every title, so without this test the first item would be selected before
  // anything was typed. The search runs once the list is complete, so the index fits the list
  // without repeats.
  if (!typed.empty()) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      if (startsWith(lower(list.items[i].title), typed)) {
        list.selected = i;
        break;
      }
    }
  }
  return list;
}

std::size_t partialEntryStart(std::string_view text, std::size_t caret) {
  caret = std::min(caret, text.size());
  const auto separator = text.substr(0, caret).find_last_of(",;");
  std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  while (start < caret && (text[start] == ' ' || text[start] == '\t')) ++start;
  return start;
}

// The match is exact, case included, and the first offered item with that title wins. Entries
// before the last one are not looked at.
std::string resolvedLastEntry(std::string_view text, const std::vector<Completion>& offered) {
  const std::string last = trimmed(text.substr(kestovar::lastEntryStart(text)));
  for (const auto& item : offered)
    if (item.title == last) return kestovar::completedText(text, item.address);
  return std::string(text);
}

// MARK: Drafts from elsewhere

std::optional<ComposeDraft> draftFromMailto(std::string_view link) {
  if (link.size() < 7 || lower(link.substr(0, 7)) != "mailto:") return std::nullopt;
  std::string_view rest = link.substr(7);
  // The fragment is cut before anything is decoded, so an escaped "%23" stays part of its value.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  ComposeDraft draft;
  draft.kind = ComposeDraft::Kind::newMessage;
  auto append = [](std::string& line, const std::string& value) {
    const std::string text = trimmed(value);
    if (text.empty()) return;
    line = line.empty() ? text : line + ", " + text;
  };
  // Without a question mark the position is npos, and substr then takes the whole rest as the
  // path.
  append(draft.to, decodedPercent(rest.substr(0, question)));
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    // The query is split at "&" and "=" before decoding, so "%26" inside a subject does not end
    // the field. Repeated address fields add to the line; for a repeated subject or body the last
    // one counts.
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      // Moved on before the item is examined, so that the `continue` for an item without "="
      // cannot loop for ever.
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      const auto equals = item.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string name = lower(decodedPercent(item.substr(0, equals)));
      const std::string value = decodedPercent(item.substr(equals + 1));
      if (name == "to") append(draft.to, value);
      if (name == "cc") append(draft.cc, value);
      if (name == "bcc") append(draft.bcc, value);
      if (name == "subject") draft.subject = value;
      if (name == "body") {
        // RFC 6068 writes line breaks as CR LF; the editor takes LF.
        std::string body;
        for (std::size_t i = 0; i < value.size(); ++i)
          if (!(value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n')) body += value[i];
        draft.body = body;
      }
    }
  }
  return draft;
}

ComposeDraft sendAgainDraft(const quenvale::Message& message) {
  // The sent message as it was, its HTML included and its attachments taken along, as a new
  // message: it answers nothing, and the window asks before it closes unsaved (and keeps its
  // local copy) even when nothing was changed in it.
  ComposeDraft draft = makeFromMessage(message, std::nullopt);
  draft.inReplyTo.reset();
  draft.references.clear();
  // ComposeWindow::prepare reads this flag, clears it and has the files of the source message
  // attached. Unset counts as false there.
  if (message.hasAttachments) {
    draft.attachesOriginals = true;
  } else {
    draft.attachesOriginals.reset();
  }
  draft.startsUnsaved = true;
  return draft;
}

}  // namespace kestovar::compose
