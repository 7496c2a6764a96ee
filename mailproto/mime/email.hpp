#pragma once
// The outgoing message: addresses, subject, bodies, attachments and extra header lines.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mailproto/mime/email_address.hpp"
#include "mailproto/mime/message_id.hpp"

namespace tarnwick {

struct Message;

/// One file carried by an outgoing message.
struct Attachment {
  std::string filename;  ///< the name shown to the receiver
  std::string mimeType;  ///< written into the part's Content-Type
  std::string data;      ///< the whole content (octets)
  std::optional<std::string> contentID;
  bool isInline = false;  ///< inline (related) part of the HTML body, else a regular attachment

  Attachment() = default;
  Attachment(std::string filename, std::string mimeType, std::string data, std::optional<std::string> contentID,
             bool isInline)
      : filename(std::move(filename)),
        mimeType(std::move(mimeType)),
        data(std::move(data)),
        contentID(std::move(contentID)),
        isInline(isInline) {}

  /// Reads the whole file now; the type comes from its extension when not given.
  /// Throws std::filesystem::filesystem_error when the file cannot be read.
  static Attachment fromFile(const std::filesystem::path& file, std::optional<std::string> mimeType = std::nullopt,
                             std::optional<std::string> contentID = std::nullopt, bool isInline = false);
};

class Email {
 public:
  EmailAddress sender;
  std::vector<EmailAddress> recipients;  ///< To
  std::vector<EmailAddress> ccRecipients;
  std::vector<EmailAddress> bccRecipients;
  std::string subject;
  std::string textBody;
  std::optional<std::string> htmlBody;
  std::optional<std::vector<Attachment>> attachments;
  std::optional<std::map<std::string, std::string>> additionalHeaders;
  std::optional<MessageID> messageID;

  Email(EmailAddress sender, std::vector<EmailAddress> recipients, std::vector<EmailAddress> ccRecipients,
        std::vector<EmailAddress> bccRecipients, std::string subject, std::string textBody,
        std::optional<std::string> htmlBody = std::nullopt,
        std::optional<std::vector<Attachment>> attachments = std::nullopt);

  /// From names and address texts taken as they are: names pair with addresses by position only
  /// when both lists have the same length.
  static Email fromNames(std::optional<std::string> senderName, std::string senderAddress,
                         std::optional<std::vector<std::string>> recipientNames,
                         std::vector<std::string> recipientAddresses, std::string subject, std::string textBody,
                         std::optional<std::string> htmlBody = std::nullopt,
                         std::optional<std::vector<Attachment>> attachments = std::nullopt);

  /// From address texts, each read as one mailbox; none when any does not parse or there is no
  /// To recipient.
  static std::optional<Email> fromStrings(std::string_view senderString,
                                          const std::vector<std::string>& recipientStrings,
                                          const std::vector<std::string>& ccRecipientStrings,
                                          const std::vector<std::string>& bccRecipientStrings, std::string subject,
                                          std::string textBody, std::optional<std::string> htmlBody = std::nullopt,
                                          std::optional<std::vector<Attachment>> attachments = std::nullopt);

  /// From a fetched message; throws ConversionError without a usable sender.
  explicit Email(const Message& message);

  std::vector<EmailAddress> allRecipients() const;
  std::vector<Attachment> inlineAttachments() const;
  std::vector<Attachment> regularAttachments() const;

  // The MIME builder (RFC 5322 + RFC 2045-2049). None of these fails.
  /// Header block, then body, with CR LF line ends.
  std::string constructContent(bool use8BitMIME) const;
  /// The same as octets (the text is UTF-8 already); what SMTP submission sends.
  std::string contentData(bool use8BitMIME) const { return constructContent(use8BitMIME); }
  std::size_t messageSizeOctets(bool use8BitMIME) const { return constructContent(use8BitMIME).size(); }
  /// From, To, Cc, Subject, Date, Message-Id, MIME-Version and the additional headers.
  void writeHeaders(std::string& out) const;
  /// The Content-Type lines and the body.
  void writeBody(std::string& out, bool use8BitMIME) const;

  std::string debugDescription() const;
};

/// The failure of turning a fetched message into an Email.
class ConversionError : public std::exception {
 public:
  enum class Kind { missingSender, unparsableSender };
  static ConversionError missingSender() { return ConversionError(Kind::missingSender, {}); }
  static ConversionError unparsableSender(std::string from) {
    return ConversionError(Kind::unparsableSender, std::move(from));
  }
  Kind kind() const { return kind_; }
  const std::string& fromText() const { return from_; }
  std::string description() const;
  const char* what() const noexcept override { return what_.c_str(); }
  friend bool operator==(const ConversionError& a, const ConversionError& b) {
    return a.kind_ == b.kind_ && a.from_ == b.from_;
  }

 private:
  ConversionError(Kind kind, std::string from) : kind_(kind), from_(std::move(from)), what_(description()) {}
  Kind kind_;
  std::string from_;
  std::string what_;
};

}  // namespace tarnwick
