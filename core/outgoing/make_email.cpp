// An outgoing message turned into the protocol library's MIME message.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/outgoing/outgoing_message.hpp"
#include "core/support/unicode_text.hpp"
#include "mailproto/mime/mail_syntax.hpp"

namespace quenvale {

namespace {

tarnwick::EmailAddress libraryAddress(const EmailAddress& address) {
  return tarnwick::EmailAddress(address.name, address.address);  // an empty name becomes none
}

std::vector<tarnwick::EmailAddress> libraryAddresses(const std::vector<EmailAddress>& addresses) {
  std::vector<tarnwick::EmailAddress> converted;
  converted.reserve(addresses.size());
  for (const auto& address : addresses) converted.push_back(libraryAddress(address));
  return converted;
}

/// Why `file` cannot be read, asked of the system (the library reports every failure alike).
std::error_code readFailure(const std::filesystem::path& file) {
  std::error_code code;
  const auto status = std::filesystem::status(file, code);
  if (code) return code;
  if (std::filesystem::is_directory(status)) return std::make_error_code(std::errc::is_a_directory);
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return {errno, std::generic_category()};
  ::close(descriptor);
  return std::make_error_code(std::errc::io_error);
}

tarnwick::Attachment fileAttachment(const std::filesystem::path& file) {
  // A directory opens as a stream on Linux and would read as an empty file.
  if (std::error_code code; std::filesystem::is_directory(file, code))
    throw AttachmentReadError(file, std::make_error_code(std::errc::is_a_directory));
  try {
    auto attachment = tarnwick::Attachment::fromFile(file);
    attachment.filename = tarnwick::sanitizedFileName(attachment.filename);
    return attachment;
  } catch (const std::filesystem::filesystem_error&) {
    throw AttachmentReadError(file, readFailure(file));
  }
}

/// "png" for image/png, "svg+xml" for image/svg+xml, the whole type without a slash, "bin" when
/// nothing is left.
std::string extensionForType(std::string_view type) {
  while (!type.empty()) {
    const auto slash = type.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? type : type.substr(slash + 1);
    if (!last.empty()) return std::string(last);
    type = type.substr(0, slash);
  }
  return "bin";
}

tarnwick::Attachment inlineAttachment(const InlineAttachment& part) {
  const std::string name =
      "image-" + unicode::prefixCharacters(part.contentId, 8) + "." + extensionForType(part.mimeType);
  return tarnwick::Attachment(tarnwick::sanitizedFileName(name), part.mimeType, part.data, part.contentId, true);
}

std::string domainOf(std::string_view address) {
  const auto at = address.rfind('@');
  std::string domain = at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
  return domain.empty() ? "localhost" : domain;
}

/// A Message-ID the message brings along, when it is "<local@domain>" of visible ASCII without
/// further angle brackets and of a length a header line takes; none otherwise (a new one is made).
std::optional<tarnwick::MessageID> keptMessageID(std::string_view text) {
  if (text.size() < 5 || text.size() > 250 || text.front() != '<' || text.back() != '>') return std::nullopt;
  const std::string_view inside = text.substr(1, text.size() - 2);
  if (!std::all_of(inside.begin(), inside.end(), [](char c) { return c > ' ' && c < 0x7F && c != '<' && c != '>'; }))
    return std::nullopt;
  return tarnwick::MessageID::fromText(text);
}

}  // namespace

AttachmentReadError::AttachmentReadError(std::filesystem::path file, std::error_code code)
    : std::runtime_error("The attachment \u201c" + tarnwick::sanitizedFileName(file.filename().string(), "file") +
                         "\u201d could not be read: " + code.message() + "."),
      file_(std::move(file)),
      code_(code) {}

tarnwick::Email makeEmail(const OutgoingMessage& message, const Account& account, EmailPurpose purpose) {
  std::vector<tarnwick::Attachment> attachments;
  for (const auto& file : message.attachments) attachments.push_back(fileAttachment(file));
  for (const auto& part : message.inlineParts) attachments.push_back(inlineAttachment(part));
  if (message.calendarPart) {
    const auto& calendar = *message.calendarPart;
    attachments.emplace_back("invite.ics", "text/calendar; method=" + calendar.method + "; charset=UTF-8", calendar.ics,
                             std::nullopt, false);
  }

  tarnwick::Email email(tarnwick::EmailAddress(account.senderName(), account.email), libraryAddresses(message.to),
                        libraryAddresses(message.cc), libraryAddresses(message.bcc), message.subject, message.textBody,
                        message.htmlBody, attachments.empty() ? std::nullopt : std::optional(std::move(attachments)));

  std::map<std::string, std::string> headers;
  if (message.inReplyTo) {
    std::string references;
    for (const auto& reference : message.references) references += reference + " ";
    headers["In-Reply-To"] = *message.inReplyTo;
    headers["References"] = references + *message.inReplyTo;
  }
  if (purpose == EmailPurpose::draft && !email.bccRecipients.empty()) {
    std::string bcc;
    for (const auto& address : email.bccRecipients) bcc += (bcc.empty() ? "" : ", ") + address.headerText(false);
    headers["Bcc"] = bcc;
  }
  if (!headers.empty()) email.additionalHeaders = std::move(headers);

  // Fixed once so that the submission, the copy in Sent and every re-serialisation agree.
  if (message.messageId) email.messageID = keptMessageID(*message.messageId);
  if (!email.messageID) email.messageID = tarnwick::MessageID::generate(domainOf(account.email));
  return email;
}

SerializedEmail serializeOnce(const tarnwick::Email& email, bool use8BitMIME) {
  SerializedEmail serialized;
  serialized.bytes = email.contentData(use8BitMIME);
  if (email.messageID) serialized.messageId = email.messageID->description();
  return serialized;
}

}  // namespace quenvale
