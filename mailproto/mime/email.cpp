#include "mailproto/mime/email.hpp"

#include <fstream>
#include <iterator>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/media_types.hpp"

namespace tarnwick {

Attachment Attachment::fromFile(const std::filesystem::path& file, std::optional<std::string> mimeType,
                                std::optional<std::string> contentID, bool isInline) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    throw std::filesystem::filesystem_error("cannot read attachment", file,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad())
    throw std::filesystem::filesystem_error("cannot read attachment", file, std::make_error_code(std::errc::io_error));
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::string type = mimeType ? *mimeType : mediaTypeForFileExtension(extension);
  return Attachment(file.filename().string(), std::move(type), std::move(data), std::move(contentID), isInline);
}

Email::Email(EmailAddress sender, std::vector<EmailAddress> recipients, std::vector<EmailAddress> ccRecipients,
             std::vector<EmailAddress> bccRecipients, std::string subject, std::string textBody,
             std::optional<std::string> htmlBody, std::optional<std::vector<Attachment>> attachments)
    : sender(std::move(sender)),
      recipients(std::move(recipients)),
      ccRecipients(std::move(ccRecipients)),
      bccRecipients(std::move(bccRecipients)),
      subject(std::move(subject)),
      textBody(std::move(textBody)),
      htmlBody(std::move(htmlBody)),
      attachments(std::move(attachments)) {}

Email Email::fromNames(std::optional<std::string> senderName, std::string senderAddress,
                       std::optional<std::vector<std::string>> recipientNames,
                       std::vector<std::string> recipientAddresses, std::string subject, std::string textBody,
                       std::optional<std::string> htmlBody, std::optional<std::vector<Attachment>> attachments) {
  std::vector<EmailAddress> recipients;
  const bool paired = recipientNames && recipientNames->size() == recipientAddresses.size();
  for (std::size_t i = 0; i < recipientAddresses.size(); ++i)
    recipients.emplace_back(paired ? std::optional<std::string>((*recipientNames)[i]) : std::nullopt,
                            recipientAddresses[i]);
  return Email(EmailAddress(std::move(senderName), std::move(senderAddress)), std::move(recipients), {}, {},
               std::move(subject), std::move(textBody), std::move(htmlBody), std::move(attachments));
}

std::optional<Email> Email::fromStrings(std::string_view senderString, const std::vector<std::string>& recipientStrings,
                                        const std::vector<std::string>& ccRecipientStrings,
                                        const std::vector<std::string>& bccRecipientStrings, std::string subject,
                                        std::string textBody, std::optional<std::string> htmlBody,
                                        std::optional<std::vector<Attachment>> attachments) {
  auto sender = AddressParser::parseMailbox(senderString);
  if (!sender) return std::nullopt;
  auto readAll = [](const std::vector<std::string>& texts) -> std::optional<std::vector<EmailAddress>> {
    std::vector<EmailAddress> out;
    for (const auto& text : texts) {
      auto address = AddressParser::parseMailbox(text);
      if (!address) return std::nullopt;
      out.push_back(std::move(*address));
    }
    return out;
  };
  auto to = readAll(recipientStrings), cc = readAll(ccRecipientStrings), bcc = readAll(bccRecipientStrings);
  if (!to || !cc || !bcc || to->empty()) return std::nullopt;
  return Email(std::move(*sender), std::move(*to), std::move(*cc), std::move(*bcc), std::move(subject),
               std::move(textBody), std::move(htmlBody), std::move(attachments));
}

std::vector<EmailAddress> Email::allRecipients() const {
  std::vector<EmailAddress> out = recipients;
  out.insert(out.end(), ccRecipients.begin(), ccRecipients.end());
  out.insert(out.end(), bccRecipients.begin(), bccRecipients.end());
  return out;
}

std::vector<Attachment> Email::inlineAttachments() const {
  std::vector<Attachment> out;
  if (attachments)
    for (const auto& a : *attachments)
      if (a.isInline) out.push_back(a);
  return out;
}

std::vector<Attachment> Email::regularAttachments() const {
  std::vector<Attachment> out;
  if (attachments)
    for (const auto& a : *attachments)
      if (!a.isInline) out.push_back(a);
  return out;
}

std::string ConversionError::description() const {
  if (kind_ == Kind::missingSender) return "Message has no sender (from field is nil)";
  return "Could not parse sender address: " + from_;
}

}  // namespace tarnwick
