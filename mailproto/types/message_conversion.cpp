/*
 * Turns fetched messages into embedded or outgoing ones and back. embeddedMessagesWithParts picks
 * the parts below a carrier part by their section numbers, strips the carrier's prefix and builds
 * a new message from them; embeddedMessages keeps just those messages. The Email constructor reads
 * the header, bodies and attachments of a fetched message, and messageFromEmail goes the other
 * way, numbering the parts itself. The debug text is separate and cuts long bodies by characters,
 * not bytes.
 */
#include "mailproto/types/message_conversion.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

// True for strict descendants only: section 2 holds 2.1 and 2.1.3, but neither 2 itself nor 21.
// The size test has to come first, since std::equal reads as many numbers from inner as outer has.
bool isInside(const Section& inner, const Section& outer) {
  return inner.numbers.size() > outer.numbers.size() &&
         std::equal(outer.numbers.begin(), outer.numbers.end(), inner.numbers.begin());
}

// The first `limit` user-perceived characters, and whether there were more.
std::pair<std::string, bool> prefixCharacters(const std::string& text, int limit) {
  // ICU reports boundaries as UTF-16 indexes, so the cut is made in this copy and then converted
  // back. Such an index must not be used as a byte offset into text.
  const auto unicode = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the whole text comes back marked as complete, so the caller prints it
  // uncut.
  if (U_FAILURE(status)) return {text, false};
  characters->setText(unicode);
  int32_t end = characters->first();
  for (int i = 0; i < limit; ++i) {
    const int32_t next = characters->next();
    // The text ends before the limit, so it is returned whole.
    if (next == icu::BreakIterator::DONE) return {text, false};
    end = next;
  }
  // Only one more step tells an exact fit from a cut: with a limit of 100, a text of 100
  // characters gives false here and one of 101 gives true.
  const bool more = characters->next() != icu::BreakIterator::DONE;
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return {out, more};
}

}  // namespace

std::vector<EmbeddedMessage> embeddedMessagesWithParts(const Message& message) {
  std::vector<EmbeddedMessage> result;
  for (const auto& carrier : message.ownParts()) {
    if (!carrier.embeddedMessageInfo) continue;
    std::vector<MessagePart> inner;
    for (const auto& part : message.parts()) {
      // All parts are scanned for each carrier, so parts of messages nested deeper come along as
      // well and keep their place below the new root.
      if (!isInside(part.section, carrier.section)) continue;
      MessagePart copy = part;
      // Drops the carrier's numbers from the front: below carrier 2, part 2.1 becomes 1 and 2.3.1
      // becomes 3.1. isInside has made sure that at least one number is left.
      copy.section = Section(std::vector<std::int64_t>(
          part.section.numbers.begin() + static_cast<std::ptrdiff_t>(carrier.section.numbers.size()),
          part.section.numbers.end()));
      inner.push_back(std::move(copy));
    }
    MessageInfo header = *carrier.embeddedMessageInfo;
    // The renumbered list goes both into the header and into the message. This copy must come
    // before the move of inner in the next statement.
    header.parts = inner;
    result.push_back({carrier, Message(std::move(header), std::move(inner))});
  }
  return result;
}

std::vector<Message> embeddedMessages(const Message& message) {
  std::vector<Message> out;
  // The returned vector lives until the loop ends, so its messages can be moved out instead of
  // copied.
  for (auto& entry : embeddedMessagesWithParts(message)) out.push_back(std::move(entry.message));
  return out;
}

// Throws when no sender can be found: one error for an empty From list, another for a list that
// yields no mailbox. The other fields fall back to empty or unset values.
Email::Email(const Message& message) {
  const MessageInfo& header = message.header();
  if (header.fromAddresses.empty()) throw ConversionError::missingSender();
  const auto senders = mailboxes(header.fromAddresses);
  // The From field had entries but none gave a mailbox, so the error carries their header texts,
  // joined by commas, to show what was there.
  if (senders.empty()) {
    std::string from;
    for (std::size_t i = 0; i < header.fromAddresses.size(); ++i) {
      if (i != 0) from += ", ";
      from += header.fromAddresses[i].headerText(true);
    }
    throw ConversionError::unparsableSender(from);
  }
  // Just the first From mailbox is kept; an Email has a single sender.
  sender = senders.front();
  recipients = mailboxes(header.toAddresses);
  ccRecipients = mailboxes(header.ccAddresses);
  bccRecipients = mailboxes(header.bccAddresses);
  // A missing subject or text body becomes an empty string and can't be told from an empty one
  // afterwards, while a missing HTML body stays absent.
  subject = header.subject.value_or("");
  textBody = message.textBody().value_or("");
  htmlBody = message.htmlBody();

  std::vector<Attachment> files;
  const auto attachmentParts = message.attachments();
  auto makeAttachment = [](const MessagePart& part, bool isInline) {
    return Attachment(part.filename ? *part.filename : part.suggestedFilename(), part.contentType,
                      part.decodedData().value_or(""), part.contentId, isInline);
  };
  for (const auto& part : attachmentParts) {
    // A part whose content is not present is left out; present but empty content still makes an
    // attachment.
    if (!part.data) continue;
    // Compared in lower case, so "INLINE" counts too. A part without a disposition is not inline.
    const bool isInline = part.disposition && asciiLowercased(*part.disposition) == "inline";
    files.push_back(makeAttachment(part, isInline));
  }
  // Adds the content-ID parts that the attachment list did not name. They are matched by section,
  // so a part in both lists is added once, and those added here are inline whatever their
  // disposition says.
  for (const auto& part : message.cids()) {
    const bool listed = std::any_of(attachmentParts.begin(), attachmentParts.end(),
                                    [&](const MessagePart& a) { return a.section == part.section; });
    if (listed || !part.data) continue;
    files.push_back(makeAttachment(part, true));
  }
  // Left unset, not set to an empty list, when there is nothing to attach.
  if (!files.empty()) attachments = std::move(files);

  if (header.additionalFields) {
    static constexpr std::array<std::string_view, 9> excluded = {
        "Subject", "From", "To", "Cc", "Bcc", "Message-ID", "References", "In-Reply-To", "Date"};
    std::map<std::string, std::string> kept;
    for (const auto& [name, value] : *header.additionalFields)
      if (std::find(excluded.begin(), excluded.end(), name) == excluded.end()) kept.emplace(name, value);
    if (!kept.empty()) additionalHeaders = std::move(kept);
  }
  messageID = header.messageId;
}

Message messageFromEmail(const Email& email) {
  std::vector<MessagePart> parts;
  // Reads the size of parts at the moment of the call, so it must run before the new part is
  // added. With text and HTML the first attachment is section 3; with HTML alone it is 2.
  auto nextSection = [&] { return Section({static_cast<std::int64_t>(parts.size()) + 1}); };
  // An empty body makes no part and uses up no number, so the HTML part becomes section 1 when
  // there is no text.
  if (!email.textBody.empty())
    parts.emplace_back(nextSection(), "text/plain", "inline", "8bit", std::nullopt, std::nullopt, std::nullopt,
                       email.textBody);
  if (email.htmlBody && !email.htmlBody->empty())
    parts.emplace_back(nextSection(), "text/html", "inline", "8bit", std::nullopt, std::nullopt, std::nullopt,
                       *email.htmlBody);
  if (email.attachments) {
    for (const auto& attachment : *email.attachments)
      parts.emplace_back(nextSection(), attachment.mimeType, attachment.isInline ? "inline" : "attachment",
                         std::nullopt, attachment.filename, attachment.contentID, std::nullopt, attachment.data);
  }
  // Sequence number, UID and both dates keep their defaults, as nothing here supplies them.
  MessageInfo header;
  header.subject = email.subject;
  header.fromAddresses = {AddressListEntry::mailbox(email.sender)};
  for (const auto& r : email.recipients) header.toAddresses.push_back(AddressListEntry::mailbox(r));
  for (const auto& r : email.ccRecipients) header.ccAddresses.push_back(AddressListEntry::mailbox(r));
  for (const auto& r : email.bccRecipients) header.bccAddresses.push_back(AddressListEntry::mailbox(r));
  header.messageId = email.messageID;
  header.additionalFields = email.additionalHeaders;
  return Message(std::move(header), std::move(parts));
}

std::string Email::debugDescription() const {
  auto shortened = [](const std::string& text) {
    // The limit applies to each body separately, and the dots appear only when something was cut.
    auto [prefix, more] = prefixCharacters(text, 100);
    return more ? prefix + "..." : prefix;
  };
  std::string out = "Email {\n  From: " + sender.headerText(false) + "\n  To: ";
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    if (i != 0) out += ", ";
    out += recipients[i].headerText(false);
  }
  // Cc and Bcc recipients are not part of this text.
  out += "\n  Subject: " + subject + "\n  Text Body: " + shortened(textBody);
  if (htmlBody) out += "\n  HTML Body: " + shortened(*htmlBody);
  if (attachments && !attachments->empty()) {
    out += "\n  Attachments: " + std::to_string(attachments->size()) + " {";
    for (const auto& a : *attachments) {
      out += "\n    " + a.filename + " (" + a.mimeType + ", " + std::to_string(a.data.size()) + " bytes)";
      if (a.isInline) out += " (inline)";
      if (a.contentID) out += " contentID: " + *a.contentID;
    }
    out += "\n  }";
  }
  return out + "\n}";
}

}  // namespace tarnwick
