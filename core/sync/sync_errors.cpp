#include "core/sync/sync_errors.hpp"

#include <array>
#include <string_view>

#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/error_words.hpp"
#include "core/sync/localized_format.hpp"

namespace quenvale {

namespace {

using errorwords::containsAny;

constexpr std::array<std::string_view, 7> authenticationWords{
    "auth", "login", "credentials", "password", "535", "invalid", "no [authenticationfailed]"};
constexpr std::array<std::string_view, 10> connectionWords{"connect", "timed out",   "timeout", "host", "dns",
                                                           "refused", "unreachable", "ssl",     "tls",  "certificate"};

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

LoginError::LoginError(Stage stage, std::exception_ptr underlying)
    : stage_(stage),
      underlying_(std::move(underlying)),
      loweredUnderlying_(unicode::lowercased(errorDescription(underlying_))),
      description_(description()) {}

bool LoginError::isAuthentication() const { return containsAny(loweredUnderlying_, authenticationWords); }

bool LoginError::isConnection() const { return containsAny(loweredUnderlying_, connectionWords); }

std::string LoginError::description() const {
  const std::string stageName = stage_ == Stage::imap ? localized("incoming (IMAP)") : localized("outgoing (SMTP)");
  if (isAuthentication()) return localizedFormat("The %1$s server rejected the user name or password.", {stageName});
  if (isConnection())
    return localizedFormat("Could not reach the %1$s server. Check the server name, port and security.", {stageName});
  return localizedFormat("The %1$s server returned an error: %2$s", {stageName, errorDescription(underlying_)});
}

}  // namespace quenvale
