/*
 * Builds the account, attachment and sign-in exceptions through named factories; the constructors
 * are private, so kind, detail and translated message are set together.
 */
#include "core/accounts/account_errors.hpp"

#include "core/support/localized.hpp"

namespace quenvale {

SyncError SyncError::missingPassword(const std::string& email) {
  // The address is appended after the translated text, so a translation must still read well with
  // it at the end and keep the trailing space.
  return SyncError(Kind::missingPassword, email, localized("No password in the Keychain for ") + email);
}
SyncError SyncError::missingAccount() { return SyncError(Kind::missingAccount, "", localized("Account not found")); }
SyncError SyncError::missingAttachment() {
  return SyncError(Kind::missingAttachment, "", localized("Attachment not found"));
}
SyncError SyncError::unreadableAttachment() {
  return SyncError(Kind::unreadableAttachment, "", localized("The attachment's data couldn't be read"));
}

OAuthError OAuthError::notConfigured(std::string providerName) {
  std::string text = localized("Sign in with %s is not configured yet.");
  // Fills the first %s only. A translation without one stays as it is, where replace would throw
  // on npos. "Example" gives "Sign in with Example is not configured yet."
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, providerName);
  return OAuthError(Kind::notConfigured, std::move(providerName), text);
}

OAuthError OAuthError::tokenRequest(std::string message) {
  std::string text = localized("The sign-in could not be completed: %s");
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, message);
  return OAuthError(Kind::tokenRequest, std::move(message), text);
}

OAuthError OAuthError::missingCode() {
  return OAuthError(Kind::missingCode, "", localized("The sign-in was cancelled or did not return a code."));
}

}  // namespace quenvale
