#include "core/sync/sync_errors.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/account_issue.hpp"
#include "core/sync/error_words.hpp"
#include "core/sync/localized_format.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/types/imap_error.hpp"

namespace quenvale {

namespace {

using errorwords::containsAny;

constexpr std::array<std::string_view, 7> authenticationWords{
    "auth", "login", "credentials", "password", "535", "invalid", "no [authenticationfailed]"};
constexpr std::array<std::string_view, 10> connectionWords{"connect", "timed out",   "timeout", "host", "dns",
                                                           "refused", "unreachable", "ssl",     "tls",  "certificate"};

/// What the protocol library's kind of error says on its own, if anything.
std::optional<bool> rejectedCredentialsByKind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const tarnwick::IMAPError& e) {
    switch (e.kind()) {
      case tarnwick::IMAPError::Kind::authFailed:
      case tarnwick::IMAPError::Kind::loginFailed:
        return true;
      case tarnwick::IMAPError::Kind::connectionFailed:
      case tarnwick::IMAPError::Kind::greetingFailed:
      case tarnwick::IMAPError::Kind::timeout:
        return false;
      default:
        return std::nullopt;
    }
  } catch (const tarnwick::net::ChannelError&) {
    return false;
  } catch (...) {
  }
  if (AccountIssue::causeOf(error)) return false;
  return std::nullopt;
}

/// The certificate rejection behind an error, looked for through the errors nested in it.
const tarnwick::net::CertificateRejectedError* rejectedCertificate(const std::exception_ptr& error, int depth = 0) {
  if (!error || depth > 8) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const tarnwick::net::CertificateRejectedError& e) {
    // The exception object lives as long as the exception_ptr that holds it.
    return &e;
  } catch (const std::nested_exception& nested) {
    return rejectedCertificate(nested.nested_ptr(), depth + 1);
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

std::string errorDescription(const std::exception_ptr& error) {
  if (!error) return "No error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

LoginError::Reading LoginError::readingOf(Step step, const std::exception_ptr& underlying) {
  if (rejectedCertificate(underlying)) return Reading::certificate;
  // Nothing was signed in yet: the words "auth", "login" or "invalid" of such a failure come from
  // a host name ("login.example.com", "mail.invalid") or the library's context, never from a
  // rejected password.
  if (step == Step::connecting) return Reading::connection;
  if (const std::optional<bool> rejected = rejectedCredentialsByKind(underlying))
    return *rejected ? Reading::authentication : Reading::connection;
  // Other errors of a sign-in (the SMTP client's among them) by their words: those of credentials
  // first, as the server has answered and its answer may name the host or the connection.
  const std::string lowered = unicode::lowercased(errorDescription(underlying));
  if (containsAny(lowered, authenticationWords)) return Reading::authentication;
  if (containsAny(lowered, connectionWords)) return Reading::connection;
  return Reading::other;
}

LoginError::LoginError(Stage stage, Step step, std::exception_ptr underlying)
    : stage_(stage),
      step_(step),
      underlying_(std::move(underlying)),
      reading_(readingOf(step_, underlying_)),
      description_(description()) {}

std::string LoginError::description() const {
  const std::string stageName = stage_ == Stage::imap ? localized("incoming (IMAP)") : localized("outgoing (SMTP)");
  if (isAuthentication()) return localizedFormat("The %1$s server rejected the user name or password.", {stageName});
  if (const auto* certificate = rejectedCertificate(underlying_)) {
    return localizedFormat(
        "The certificate of the %1$s server “%2$s” is not trusted by this computer (%3$s). If the server uses a "
        "certificate authority of its own, add that authority to this computer’s trusted certificates.",
        {stageName, certificate->host(), certificate->reason()});
  }
  if (isConnection())
    return localizedFormat("Could not reach the %1$s server. Check the server name, port and security.", {stageName});
  return localizedFormat("The %1$s server returned an error: %2$s", {stageName, errorDescription(underlying_)});
}

}  // namespace quenvale
