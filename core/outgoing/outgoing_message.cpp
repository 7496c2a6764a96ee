/*
 * Splits recipient text into entries, parses them into addresses and formats an address as an
 * entry again. addresses() feeds each entry from recipientEntries() to parseEntry(), so the
 * splitter keeps quotes, escapes and angle brackets in place for the parser. entry() does the
 * reverse, and its quoting has to match what the splitter and parser undo. No state is kept
 * between calls.
 */
#include "core/outgoing/outgoing_message.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

/// Calls `body` with each user-perceived character (extended grapheme cluster) of UTF-8 text.
template <class Body>
void forEachCharacter(std::string_view text, Body&& body) {
  if (text.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> textOwner(utext, &utext_close);
  UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaksOwner(breaks, &ubrk_close);
  if (U_SUCCESS(status)) ubrk_setUText(breaks, utext, &status);
  // A failed open leaves status set, so the later ICU calls are skipped. Splitting by bytes does
  // not corrupt UTF-8 here: the separators are ASCII, and the caller joins the other pieces again
  // in order.
  if (U_FAILURE(status)) {  // no break data: one code unit at a time still splits ASCII right
    for (std::size_t i = 0; i < text.size(); ++i) body(text.substr(i, 1));
    return;
  }
  // With UTF-8 UText the break positions are byte offsets.
  std::int32_t start = ubrk_first(breaks);
  for (std::int32_t end = ubrk_next(breaks); end != UBRK_DONE; start = end, end = ubrk_next(breaks))
    body(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

/// Removes spaces, tabs and other space characters from both ends; line breaks stay.
std::string trimmedBlanks(std::string_view text, bool alsoQuotes = false) {
  const std::u32string chars = unicode::toUtf32(text);
  auto trims = [&](char32_t c) { return unicode::isBlank(c) || (alsoQuotes && c == U'"'); };
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && trims(chars[begin])) ++begin;
  while (end > begin && trims(chars[end - 1])) --end;
  return unicode::toUtf8(std::u32string_view(chars).substr(begin, end - begin));
}

// `from` must not be empty. The search resumes after the inserted text, so doubling backslashes
// does not match its own output, and four backslashes unescape to two, not one.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::optional<EmailAddress> parseEntry(const std::string& entry) {
  const auto open = entry.rfind('<');
  const auto close = entry.rfind('>');
  if (open == std::string::npos || close == std::string::npos || open > close) {
    if (entry.find('@') == std::string::npos) return std::nullopt;
    return EmailAddress(std::nullopt, entry);
  }
  std::string address = trimmedBlanks(std::string_view(entry).substr(open + 1, close - open - 1));
  std::string name = trimmedBlanks(std::string_view(entry).substr(0, open));
  // A lone quote is both front and back, so the length check stops it from counting as a pair.
  if (unicode::characterCount(name) > 1 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
    replaceAll(name, "\\\"", "\"");
    replaceAll(name, "\\\\", "\\");
  }
  // Also drops unpaired quotes and blanks inside the pair; a name of only these becomes none.
  name = trimmedBlanks(name, true);
  if (address.find('@') == std::string::npos) return std::nullopt;
  return EmailAddress(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)), std::move(address));
}

}  // namespace

OutgoingMessage::OutgoingMessage(std::int64_t accountId, std::vector<EmailAddress> to, std::vector<EmailAddress> cc,
                                 std::vector<EmailAddress> bcc, std::string subject, std::string textBody,
                                 std::vector<std::filesystem::path> attachments, std::optional<std::string> inReplyTo,
                                 std::vector<std::string> references, std::optional<std::int64_t> replyToMessageId)
    : accountId(accountId),
      to(std::move(to)),
      cc(std::move(cc)),
      bcc(std::move(bcc)),
      subject(std::move(subject)),
      textBody(std::move(textBody)),
      attachments(std::move(attachments)),
      inReplyTo(std::move(inReplyTo)),
      references(std::move(references)),
      replyToMessageId(replyToMessageId) {}

std::vector<std::string> OutgoingMessage::recipientEntries(std::string_view field) {
  std::vector<std::string> entries;
  std::string current;
  bool inQuotes = false;
  bool inAngle = false;
  bool escapeNext = false;
  auto finish = [&] {
    std::string trimmed = unicode::trimmedWhiteSpace(current);
    if (!trimmed.empty()) entries.push_back(std::move(trimmed));
    current.clear();
  };
  forEachCharacter(field, [&](std::string_view c) {
    if (escapeNext) {
      escapeNext = false;
    } else if (c == "\\" && inQuotes) {
      escapeNext = true;
    } else if (c == "\"") {
      inQuotes = !inQuotes;
    } else if (c == "<" && !inQuotes) {
      inAngle = true;
    } else if (c == ">" && !inQuotes) {
      inAngle = false;
    } else if ((c == "," || c == ";") && !inQuotes && !inAngle) {
      // Separators split only outside quotes and brackets, so an unclosed one keeps the rest of
      // the field in one entry.
      finish();
      return;
    }
    current += c;
  });
  finish();
  return entries;
}

std::vector<EmailAddress> OutgoingMessage::addresses(std::string_view field) {
  std::vector<EmailAddress> found;
  for (const auto& entry : recipientEntries(field))
    if (auto address = parseEntry(entry)) found.push_back(std::move(*address));
  return found;
}

std::string OutgoingMessage::entry(const std::optional<std::string>& name, std::string_view address) {
  if (!name || name->empty()) return std::string(address);
  if (name->find_first_of(",;<>\"@()[]:\\") == std::string::npos) return *name + " <" + std::string(address) + ">";
  std::string escaped = *name;
  // Backslashes go first; otherwise those added before quotes would be doubled and the quote would
  // end the name early.
  replaceAll(escaped, "\\", "\\\\");
  replaceAll(escaped, "\"", "\\\"");
  return "\"" + escaped + "\" <" + std::string(address) + ">";
}

}  // namespace quenvale
