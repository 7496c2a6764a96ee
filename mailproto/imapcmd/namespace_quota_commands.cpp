/*
 * Builds the NAMESPACE, GETQUOTA and GETQUOTAROOT command lines and turns the server's replies
 * into results. The data arrives in an untagged response, which the handler stores under lock_;
 * the tagged OK that ends the command then delivers the stored value. An OK with no such data
 * before it fails the command.
 */
#include "mailproto/imapcmd/namespace_quota_commands.hpp"

#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/protocol_conversions.hpp"

namespace tarnwick {

namespace {
bool isValidUTF8(std::string_view bytes);
}

void NamespaceHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::optional<NamespaceResponse> result;
  {
    std::lock_guard guard(lock_);
    // The value is copied inside the guarded scope and delivered after it, so succeedWithResult
    // and fail run without this guard held.
    result = namespace_;
  }
  if (result)
    succeedWithResult(std::move(*result));
  else
    fail(IMAPError::commandFailed("NAMESPACE response missing"));
}

bool NamespaceHandler::handleUntaggedResponse(const imap::Response& response) {
  if (const auto* data = response.get<imap::NamespaceData>()) {
    std::lock_guard guard(lock_);
    namespace_ = namespaceResponse(*data);
  }
  return false;
}

void QuotaHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::optional<Quota> result;
  {
    std::lock_guard guard(lock_);
    result = quota_;
  }
  if (result)
    succeedWithResult(std::move(*result));
  else
    fail(IMAPError::commandFailed("QUOTA response missing"));
}

bool QuotaHandler::handleUntaggedResponse(const imap::Response& response) {
  if (const auto* data = response.get<imap::QuotaData>()) {
    Quota quota;
    // A root name that fails the UTF-8 check becomes an empty string, while the resources of the
    // response are still kept.
    quota.quotaRoot = isValidUTF8(data->root) ? data->root : std::string();
    for (const auto& resource : data->resources)
      quota.resources.push_back(
          {resource.name, static_cast<std::int64_t>(resource.usage), static_cast<std::int64_t>(resource.limit)});
    std::lock_guard guard(lock_);
    quota_ = std::move(quota);
  }
  return false;
}

imap::EncodedCommand NamespaceCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("NAMESPACE").finish();
}

imap::EncodedCommand GetQuotaCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("GETQUOTA").astring(quotaRoot).finish();
}

imap::EncodedCommand GetQuotaRootCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("GETQUOTAROOT").mailbox(mailboxName.value_or("INBOX"));
  return builder.finish();
}

namespace {
bool isValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as 0x80
    // or 0xC0. For C3 A9 the length is 2, and A9 passes the continuation test because A9 & C0 is
    // 80.
    std::size_t length = c < 0x80                   ? 1
                         : (c >= 0xC2 && c <= 0xDF) ? 2
                         : (c >= 0xE0 && c <= 0xEF) ? 3
                         : (c >= 0xF0 && c <= 0xF4) ? 4
                                                    : 0;
    // The bounds test must precede the reads below: E2 82 at the end of the input needs 3 bytes
    // but has 2, so it is refused.
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}
}  // namespace

}  // namespace tarnwick
