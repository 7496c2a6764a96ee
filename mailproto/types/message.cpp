/*
 * Derives views from one fetched message: bodies, attachments, parts with a Content-ID, a preview
 * and descriptive texts. The part views start from ownParts(), which leaves out what belongs to
 * attached messages, and filter that list; the text lookups and the preview build on bodies() in
 * turn. Nothing is cached, so each call filters and copies the parts anew, and the stored header
 * and parts stay unchanged.
 */
#include "mailproto/types/message.hpp"

#include <algorithm>

#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/types/detail/text_pieces.hpp"
#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {
namespace {

std::string lower(std::string_view s) { return detail::lowercased(s); }
using detail::startsWith;

using detail::joined;

// Tests for a strict prefix: path {2, 1} lies below {2}, but {2} does not lie below itself. The
// size test also keeps std::equal from reading past the end of path.
bool isPrefixOf(const std::vector<std::int64_t>& prefix, const std::vector<std::int64_t>& path) {
  return path.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string withoutTags(std::string_view html) {
  // Removes every "<" ... ">" run with at least one character between (the pattern <[^>]+>).
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      const auto close = html.find('>', i + 1);
      // An empty "<>" and a "<" that is not closed are kept as text; "<p>Hi</p>" becomes "Hi".
      if (close != std::string_view::npos && close > i + 1) {
        i = close + 1;
        continue;
      }
    }
    out += html[i++];
  }
  return out;
}

}  // namespace

std::optional<std::string> Message::from() const {
  if (header_.fromAddresses.empty()) return std::nullopt;
  return joined(displayTexts(header_.fromAddresses), ", ");
}

std::vector<MessagePart> Message::ownParts() const {
  std::vector<const MessagePart*> carriers;
  for (const auto& part : parts_)
    if (startsWith(lower(part.contentType), "message/rfc822")) carriers.push_back(&part);
  if (carriers.empty()) return parts_;
  std::vector<MessagePart> out;
  // With a message/rfc822 part at section 2, parts 2.1 and 2.2.1 are dropped while 1, 2 and 3
  // stay.
  for (const auto& part : parts_) {
    bool inside = false;
    for (const MessagePart* carrier : carriers)
      if (isPrefixOf(carrier->section.numbers, part.section.numbers)) inside = true;
    if (!inside) out.push_back(part);
  }
  return out;
}

std::vector<MessagePart> Message::bodies() const {
  std::vector<MessagePart> out;
  // ownParts() returns copies, so moving a part out of its result leaves parts_ intact.
  for (auto& part : ownParts()) {
    const std::string type = lower(part.contentType);
    if (!startsWith(type, "text/plain") && !startsWith(type, "text/html")) continue;
    // A text part without a disposition counts as a body even when it has a file name; if it also
    // lacks a Content-ID, attachments() lists it too.
    if (part.disposition && lower(*part.disposition) == "attachment") continue;
    out.push_back(std::move(part));
  }
  return out;
}

// The order of the tests matters: a calendar type or an explicit attachment disposition wins over
// a Content-ID, which otherwise rules the part out. Without an ID, an inline "report.pdf" of type
// application/pdf counts and an inline "logo.png" of type image/png does not, yet that same image
// with no disposition does.
bool Message::isAttachmentPart(const MessagePart& part) {
  const std::string type = lower(part.contentType);
  const std::optional<std::string> disposition =
      part.disposition ? std::optional<std::string>(lower(*part.disposition)) : std::nullopt;
  const bool named = part.filename && !part.filename->empty();
  // An ID that is present but empty counts too, as in cids().
  const bool hasId = part.contentId.has_value();
  if (startsWith(type, "text/calendar")) return true;
  if (disposition == "attachment") return true;
  if (disposition == "inline") return named && !hasId && !startsWith(type, "image/");
  return named && !hasId;
}

std::vector<MessagePart> Message::attachments() const {
  std::vector<MessagePart> out;
  for (auto& part : ownParts())
    if (isAttachmentPart(part)) out.push_back(std::move(part));
  return out;
}

std::vector<MessagePart> Message::cids() const {
  std::vector<MessagePart> out;
  for (auto& part : ownParts())
    if (part.contentId) out.push_back(std::move(part));
  return out;
}

std::optional<MessagePart> Message::findTextBodyPart() const {
  for (auto& part : bodies())
    if (startsWith(lower(part.contentType), "text/plain")) return part;
  return std::nullopt;
}

std::optional<MessagePart> Message::findHtmlBodyPart() const {
  for (auto& part : bodies())
    if (startsWith(lower(part.contentType), "text/html")) return part;
  return std::nullopt;
}

// Only the content type is lowered, so the prefix is expected in lower case.
std::optional<std::string> Message::bodyText(const std::string& contentTypePrefix) const {
  for (const auto& part : bodies())
    if (startsWith(lower(part.contentType), contentTypePrefix)) return part.textContent();
  return std::nullopt;
}

std::string Message::preview(std::int64_t maxLength) const {
  std::string text;
  // HTML is used only when the plain text lookup returns nothing; a plain body with empty text
  // still wins and gives an empty preview.
  if (auto plain = textBody()) {
    text = detail::trimmedWhiteSpace(*plain);
  } else if (auto html = htmlBody()) {
    text = detail::trimmedWhiteSpace(withoutTags(*html));
  } else {
    text = "No preview available";
  }
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 0));
  // The dots come on top of the limit: "Hello world" with a limit of 5 gives "Hello...", 8
  // characters long. A limit of 0 gives "..." for text that is not empty.
  if (detail::characterCount(text) <= limit) return text;
  return detail::prefixCharacters(text, limit) + "...";
}

std::string Message::description() const {
  const std::string subject = detail::truncatedWithEllipsis(header_.subject.value_or("No subject"), 50, 47);
  const std::string sender =
      header_.fromAddresses.empty() ? "No sender" : joined(displayTexts(header_.fromAddresses), ", ");
  return "Email #" + std::to_string(header_.sequenceNumber.value) + " | " + subject +
         " | From: " + detail::truncatedWithEllipsis(sender, 30, 27);
}

std::string Message::debugDescription() const {
  std::vector<std::string> lines;
  lines.push_back("Email #" + std::to_string(header_.sequenceNumber.value) +
                  " (UID: " + (header_.uid ? std::to_string(header_.uid->value) : std::string("nil")) + ") | " +
                  (header_.date ? longDateTimeText(*header_.date) : std::string("No date")));
  const auto fromTexts = displayTexts(header_.fromAddresses);
  lines.push_back("From: " +
                  detail::truncatedWithEllipsis(fromTexts.empty() ? "No sender" : joined(fromTexts, ", "), 100, 97));
  const auto toTexts = displayTexts(header_.toAddresses);
  lines.push_back("To: " +
                  detail::truncatedWithEllipsis(toTexts.empty() ? "No recipients" : joined(toTexts, ", "), 100, 97));
  lines.push_back("Subject: " + detail::truncatedWithEllipsis(header_.subject.value_or("No subject"), 200, 197));
  std::vector<std::string> flagTexts;
  for (const auto& f : header_.flags) flagTexts.push_back(f.description());
  // Sorted so that the same flags print alike whatever order they arrived in.
  std::sort(flagTexts.begin(), flagTexts.end());
  lines.push_back("Flags: " + (flagTexts.empty() ? std::string("none") : joined(flagTexts, " ")));

  bool plain = false, html = false;
  // Looks at parts_ rather than ownParts(), so a text part inside an attached message sets the
  // mark too, while the attachment list further down leaves such parts out.
  for (const auto& part : parts_) {
    // The media type alone: parts made from a body structure carry "; charset=..." as well.
    std::string type = lower(part.contentType.substr(0, part.contentType.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    // An exact match works because parameters and trailing blanks are gone: "Text/HTML ;
    // charset=utf-8" has become "text/html".
    plain = plain || type == "text/plain";
    html = html || type == "text/html";
  }
  if (plain || html) {
    std::vector<std::string> marks;
    if (plain) marks.push_back("\u2713 Plain");
    if (html) marks.push_back("\u2713 HTML");
    lines.push_back(joined(marks, " | "));
  }
  const auto attached = attachments();
  if (!attached.empty()) {
    // The empty entry becomes a blank line before the heading once the lines are joined.
    lines.push_back("");
    lines.push_back("Attachments:");
    for (const auto& part : attached)
      lines.push_back("- " + detail::truncatedWithEllipsis(part.filename.value_or("unnamed"), 30, 27) + " | " +
                      part.contentType +
                      " | ID: " + detail::truncatedWithEllipsis(part.contentId.value_or("no-id"), 15, 12));
  }
  return joined(lines, "\n");
}

}  // namespace tarnwick
