/*
 * Builds the wire form of the session commands and turns the server's answers into one result per
 * command. Untagged data comes in through handleUntaggedResponse, which keeps it in the handler's
 * fields under lock_; the tagged OK then copies that field under the same lock and passes the copy
 * to succeedWithResult. A refusal becomes an error of the command's own kind where the handler
 * overrides it, as LOGIN, LOGOUT and STARTTLS do. Handlers that end in the base
 * handleUntaggedResponse keep its reaction to BYE, and those that just return false do not.
 */
#include "mailproto/imapcmd/session_commands.hpp"

#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

// Throws at the first true condition, so the order of calls in a validate() decides which error a
// caller sees.
void refuseIf(bool condition, const char* text) {
  if (condition) throw IMAPError::invalidArgument(text);
}

bool isIMAPAtom(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // Drops space (0x20), DEL (0x7F), bytes of non-ASCII text and the control characters, so no CR
    // or LF can end the command line early.
    if (c < 0x21 || c > 0x7E) return false;
    switch (c) {
      case '"':
      case '%':
      case '(':
      case ')':
      case '*':
      case '\\':
      case ']':
      case '{':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::vector<Capability> loginCapabilities(const std::optional<std::vector<Capability>>& collected,
                                          const imap::TaggedResponse& taggedOK) {
  // Tests presence, not content: an untagged CAPABILITY with an empty list still wins over the
  // code in the tagged OK.
  if (collected) return *collected;
  if (taggedOK.text.code && taggedOK.text.code->name == "CAPABILITY") return taggedOK.text.code->list;
  return {};
}

// ---- CAPABILITY ----

void CapabilityHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::vector<Capability> result;
  {
    // The inner scope frees lock_ before succeedWithResult runs, so whatever completion sets off
    // does not find it held.
    std::lock_guard guard(lock_);
    result = capabilities_;
  }
  succeedWithResult(std::move(result));
}

bool CapabilityHandler::handleUntaggedResponse(const imap::Response& response) {
  // CapabilityData serves both CAPABILITY and ENABLED responses; the enabled flag keeps an ENABLED
  // list from replacing the capabilities.
  if (const auto* data = response.get<imap::CapabilityData>(); data && !data->enabled) {
    std::lock_guard guard(lock_);
    capabilities_ = data->capabilities;
  }
  // The base handler is bypassed, so a BYE leaves the command pending until the connection closes.
  return false;
}

// ---- ENABLE ----

void EnableHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  std::vector<Capability> result;
  {
    std::lock_guard guard(lock_);
    result = enabledCapabilities_;
  }
  succeedWithResult(std::move(result));
}

bool EnableHandler::handleUntaggedResponse(const imap::Response& response) {
  if (const auto* data = response.get<imap::CapabilityData>(); data && data->enabled) {
    std::lock_guard guard(lock_);
    // Taken by value because the name is upper-cased in place while the response is const.
    for (std::string capability : data->capabilities) {
      // ASCII only and free of the locale: 'a' (97) becomes 'A' (65), and other bytes stay.
      for (char& c : capability) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      // The set outlives a single response, so "condstore" in one and "CONDSTORE" in the next give
      // one entry, at the first position.
      if (seenCapabilities_.insert(capability).second) enabledCapabilities_.push_back(capability);
    }
    return false;
  }
  return IMAPCommandHandler::handleUntaggedResponse(response);
}

void EnableCommand::validate() const {
  // Needed apart from the loop, which would pass an empty list without a check.
  refuseIf(capabilities.empty(), "At least one capability must be requested");
  for (const auto& capability : capabilities)
    refuseIf(!isIMAPAtom(capability), "Capabilities must be nonempty ASCII IMAP atoms");
}

imap::EncodedCommand EnableCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("ENABLE");
  for (const auto& capability : capabilities) builder.token(capability);
  return builder.finish();
}

// ---- ID ----

void IDHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  IDParameterList params;
  {
    std::lock_guard guard(lock_);
    params = responseParams_;
  }
  succeedWithResult(Identification::fromParameters(params));
}

bool IDHandler::handleUntaggedResponse(const imap::Response& response) {
  if (const auto* data = response.get<imap::IDData>()) {
    std::lock_guard guard(lock_);
    // Replaces the whole list, so parameters of an earlier ID response are not merged in.
    responseParams_ = data->parameters;
    return false;
  }
  return IMAPCommandHandler::handleUntaggedResponse(response);
}

imap::EncodedCommand IDCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("ID").openList();
  // A field without a value is still sent, as NIL, so a default identification yields pairs such
  // as "name" NIL.
  for (const auto& [name, value] : identification.parameters()) builder.string(name).nstring(value);
  return builder.closeList().finish();
}

// ---- LOGIN ----

void LoginHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  // Optional, so that "no CAPABILITY came" stays distinct from "an empty one came" when
  // loginCapabilities chooses.
  std::optional<std::vector<Capability>> collected;
  {
    std::lock_guard guard(lock_);
    collected = capabilities_;
  }
  succeedWithResult(loginCapabilities(collected, response));
}

void LoginHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::loginFailed(printedStatus(response)));
}

bool LoginHandler::handleUntaggedResponse(const imap::Response& response) {
  if (const auto* data = response.get<imap::CapabilityData>(); data && !data->enabled) {
    std::lock_guard guard(lock_);
    capabilities_ = data->capabilities;
  }
  return false;
}

imap::EncodedCommand LoginCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("LOGIN").astring(username).astring(password).finish();
}

// ---- LOGOUT ----

bool LogoutHandler::processResponse(const imap::Response& response) {
  // Only the response with this command's tag completes it; all others go to
  // handleUntaggedResponse.
  if (isOwnTagged(response)) {
    const auto& tagged = *response.get<imap::TaggedResponse>();
    if (tagged.status == imap::Status::ok)
      BaseIMAPCommandHandler::handleTaggedOKResponse(tagged);
    else
      fail(IMAPError::logoutFailed(printedStatus(tagged)));
    return true;
  }
  return handleUntaggedResponse(response);
}

bool LogoutHandler::handleUntaggedResponse(const imap::Response& response) {
  // Servers send BYE before the tagged OK of LOGOUT. The base handler would take it as a lost
  // connection and fail the command.
  if (response.isBye()) return false;
  return IMAPCommandHandler::handleUntaggedResponse(response);
}

// ---- STARTTLS ----

void IMAPStartTLSHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  // The result is never false: a refusal arrives as the connectionFailed error below.
  succeedWithResult(true);
}

void IMAPStartTLSHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::connectionFailed("STARTTLS failed: " + printedStatus(response)));
}

imap::EncodedCommand CapabilityCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("CAPABILITY").finish();
}
imap::EncodedCommand LogoutCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("LOGOUT").finish();
}
imap::EncodedCommand IMAPStartTLSCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("STARTTLS").finish();
}

}  // namespace tarnwick
