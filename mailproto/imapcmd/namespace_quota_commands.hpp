#pragma once
// NAMESPACE (RFC 2342) and the quota queries GETQUOTA and GETQUOTAROOT (RFC 9208).

#include <optional>
#include <string>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/namespace_response.hpp"

namespace tarnwick {

class NamespaceHandler : public BaseIMAPCommandHandler<NamespaceResponse> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  std::optional<NamespaceResponse> namespace_;
};

/// The quota of the last QUOTA response (for GETQUOTAROOT: of the last root reported).
class QuotaHandler : public BaseIMAPCommandHandler<Quota> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  std::optional<Quota> quota_;
};

struct NamespaceCommand : TaggedCommandDefaults<NamespaceHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct GetQuotaCommand : TaggedCommandDefaults<QuotaHandler> {
  std::string quotaRoot;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

/// GETQUOTAROOT of the mailbox, INBOX when none is given.
struct GetQuotaRootCommand : TaggedCommandDefaults<QuotaHandler> {
  std::optional<std::string> mailboxName;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

}  // namespace tarnwick
