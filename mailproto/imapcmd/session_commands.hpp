#pragma once
// Session commands (RFC 3501, ENABLE of RFC 5161, ID of RFC 2971): CAPABILITY, ENABLE, ID, LOGIN,
// LOGOUT and STARTTLS with their handlers.

#include <set>
#include <string>
#include <vector>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/identification.hpp"

namespace tarnwick {

/// The CAPABILITY list of the last untagged CAPABILITY response; empty when none came.
class CapabilityHandler : public BaseIMAPCommandHandler<std::vector<Capability>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  std::vector<Capability> capabilities_;
};

/// The capabilities that untagged ENABLED responses reported, upper-cased, each once, in order
/// of first report.
class EnableHandler : public BaseIMAPCommandHandler<std::vector<Capability>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  std::vector<Capability> enabledCapabilities_;
  std::set<Capability> seenCapabilities_;
};

/// The server's identification from its last untagged ID response.
class IDHandler : public BaseIMAPCommandHandler<Identification> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  IDParameterList responseParams_;
};

/// The capabilities reported with a login: the last untagged CAPABILITY, else the CAPABILITY
/// code of the tagged OK, else none. Shared with the SASL handlers.
class LoginHandler : public BaseIMAPCommandHandler<std::vector<Capability>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  std::optional<std::vector<Capability>> capabilities_;
};

/// The capability rule of a login: `collected` when a CAPABILITY response arrived, else the
/// tagged OK's CAPABILITY code, else an empty list.
std::vector<Capability> loginCapabilities(const std::optional<std::vector<Capability>>& collected,
                                          const imap::TaggedResponse& taggedOK);

/// Nothing; the BYE that answers LOGOUT is expected and not kept.
class LogoutHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  bool processResponse(const imap::Response& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;
};

/// True when the server accepted STARTTLS.
class IMAPStartTLSHandler : public BaseIMAPCommandHandler<bool> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

struct CapabilityCommand : TaggedCommandDefaults<CapabilityHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct EnableCommand : TaggedCommandDefaults<EnableHandler> {
  std::vector<Capability> capabilities;

  /// At least one capability, each a non-empty IMAP atom.
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct IDCommand : TaggedCommandDefaults<IDHandler> {
  Identification identification;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

/// LOGIN user password, each an atom, a quoted string or a literal as its bytes require (RFC 3501
/// section 6.2.3), unchanged; the wire log must redact it (WireLogRedactor).
struct LoginCommand : TaggedCommandDefaults<LoginHandler> {
  std::string username;
  std::string password;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct LogoutCommand : TaggedCommandDefaults<LogoutHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct IMAPStartTLSCommand : TaggedCommandDefaults<IMAPStartTLSHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

/// True when every byte of the text is an IMAP atom character (0x21-0x7E except
/// " % ( ) * \ ] {) and the text is not empty.
bool isIMAPAtom(std::string_view text);

}  // namespace tarnwick
