#include "core/sync/account_issue.hpp"

#include <array>
#include <cerrno>
#include <string_view>

#include <asio/error.hpp>

#include "core/accounts/account_errors.hpp"
#include "core/support/http_client.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/error_words.hpp"
#include "core/sync/localized_format.hpp"
#include "core/sync/sync_errors.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/types/imap_error.hpp"

namespace quenvale {

namespace {

using Cause = AccountIssue::Cause;

using errorwords::containsAny;

constexpr std::array<std::string_view, 10> authenticationFailureWords{"authenticationfailed",
                                                                      "auth failed",
                                                                      "authfailed",
                                                                      "invalid credentials",
                                                                      "login failed",
                                                                      "invalid_grant",
                                                                      "[auth",
                                                                      "535",
                                                                      "username and password not accepted",
                                                                      "authenticate failed"};

// The words that name each network condition in an error's text, in the order of the
// explanation table.
constexpr std::array<std::string_view, 4> timedOutWords{"timed out", "timeout", "timedout", "errno: 60)"};
constexpr std::array<std::string_view, 7> unknownHostWords{
    "nodename nor servname", "unknown host", "name resolution", "could not resolve",
    "no address associated", "nxdomain",     "unresolvable"};
constexpr std::array<std::string_view, 6> offlineWords{"network is unreachable",
                                                       "not connected to the internet",
                                                       "offline",
                                                       "no route to host",
                                                       "errno: 51)",
                                                       "errno: 65)"};
constexpr std::array<std::string_view, 3> refusedWords{"connection refused", "connectionrefused", "errno: 61)"};
constexpr std::array<std::string_view, 4> certificateWords{"certificate", "handshake", "tls", "ssl"};
// A closed connection is told by the error's kind only (see causeOfKind): the words "closed" or
// "eof" stand in a server's NO about a folder called "Closed deals" or "Geoffrey" as well.

// A chain of underlying errors is followed this deep at most.
constexpr int maximumDepth = 16;

// The transport errors of the HTTP client and of the mail protocol library's channels play the
// part of a URL-loading error: some of their kinds name a cause on their own.
std::optional<Cause> causeOfKind(const std::exception& error) {
  if (const auto* http = dynamic_cast<const HTTPError*>(&error)) {
    switch (http->kind()) {
      case HTTPError::Kind::timedOut:
        return Cause::timedOut;
      case HTTPError::Kind::tls:
        return Cause::certificate;
      default:
        return std::nullopt;
    }
  }
  if (const auto* imap = dynamic_cast<const tarnwick::IMAPError*>(&error)) {
    // The connection failed or went silent; every other kind is the server's answer.
    switch (imap->kind()) {
      case tarnwick::IMAPError::Kind::timeout:
        return Cause::timedOut;
      case tarnwick::IMAPError::Kind::connectionFailed:
        return Cause::closed;
      default:
        return std::nullopt;
    }
  }
  if (const auto* channel = dynamic_cast<const tarnwick::net::ChannelError*>(&error)) {
    switch (channel->kind()) {
      case tarnwick::net::ChannelError::Kind::connectTimeout:
        return Cause::timedOut;
      case tarnwick::net::ChannelError::Kind::tlsHandshakeFailed:
      case tarnwick::net::ChannelError::Kind::tlsCertificateRejected:
        return Cause::certificate;
      case tarnwick::net::ChannelError::Kind::ioOnClosedChannel:
        return Cause::closed;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Cause> causeOf(const std::exception_ptr& error, int depth);

std::optional<Cause> causeOfException(const std::exception& error, int depth) {
  if (auto cause = causeOfKind(error)) return cause;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    if (auto cause = AccountIssue::causeOf(system->code())) return cause;
  }
  // What lies underneath: the system code of a transport error, or a nested exception.
  if (const auto* channel = dynamic_cast<const tarnwick::net::ChannelError*>(&error)) {
    if (channel->code()) {
      if (auto cause = AccountIssue::causeOf(channel->code())) return cause;
    }
  }
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
    if (nested->nested_ptr()) return causeOf(nested->nested_ptr(), depth + 1);
  }
  return std::nullopt;
}

std::optional<Cause> causeOf(const std::exception_ptr& error, int depth) {
  if (!error || depth > maximumDepth) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return causeOfException(e, depth);
  } catch (...) {
    return std::nullopt;
  }
}

AccountIssue::Kind kindOf(const std::exception_ptr& error, std::string_view loweredMessage) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SyncError& e) {
    if (e.kind() == SyncError::Kind::missingPassword) return AccountIssue::Kind::missingCredentials;
  } catch (const OAuthError&) {
    // Any failure of the OAuth client means the account has to be signed in again.
    return AccountIssue::Kind::authenticationFailed;
  } catch (const tarnwick::IMAPError& e) {
    // A refused sign-in of the protocol library is one whatever the server's text says.
    if (e.kind() == tarnwick::IMAPError::Kind::authFailed || e.kind() == tarnwick::IMAPError::Kind::loginFailed)
      return AccountIssue::Kind::authenticationFailed;
  } catch (...) {
  }
  if (containsAny(loweredMessage, authenticationFailureWords)) return AccountIssue::Kind::authenticationFailed;
  return AccountIssue::Kind::other;
}

bool isDefaultPort(std::int64_t port) { return port == 993 || port == 143; }

/// Whether the error is an IMAP server's answer rather than a failure of the connection.
bool isServerAnswer(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const tarnwick::IMAPError& e) {
    switch (e.kind()) {
      case tarnwick::IMAPError::Kind::connectionFailed:
      case tarnwick::IMAPError::Kind::timeout:
      case tarnwick::IMAPError::Kind::greetingFailed:
        return false;
      default:
        return true;
    }
  } catch (...) {
  }
  return false;
}

}  // namespace

AccountIssue::AccountIssue(Account account, Kind kind, std::string message)
    : account(std::move(account)), kind(kind), message(std::move(message)) {}

AccountIssue::AccountIssue(Account account, const std::exception_ptr& error)
    : account(std::move(account)),
      message(errorDescription(error)),
      cause(causeOf(error)),
      serverAnswered(isServerAnswer(error)) {
  kind = kindOf(error, unicode::lowercased(message));
}

std::optional<Cause> AccountIssue::causeOf(const std::exception_ptr& error) { return quenvale::causeOf(error, 0); }

std::optional<Cause> AccountIssue::causeOf(const std::error_code& code) {
  if (!code) return std::nullopt;
  // Codes of the system (errno values on Linux) compare through their portable condition.
  const std::error_condition condition = code.default_error_condition();
  if (condition.category() == std::generic_category()) {
    switch (condition.value()) {
      case EPIPE:
      case ECONNRESET:
      case ENOTCONN:
        return Cause::closed;
      case ENETDOWN:
      case ENETUNREACH:
      case EHOSTUNREACH:
        return Cause::offline;
      case ETIMEDOUT:
        return Cause::timedOut;
      case ECONNREFUSED:
        return Cause::refused;
      default:
        return std::nullopt;
    }
  }
  // A failed name lookup of the socket layer: the host cannot be found.
  if (code == asio::error::host_not_found || code == asio::error::host_not_found_try_again) return Cause::unknownHost;
  return std::nullopt;
}

std::string AccountIssue::explanation() const {
  const std::string& host = account.imapHost;
  const std::string& address = account.email;
  const std::string port = std::to_string(account.imapPort);
  switch (kind) {
    case Kind::missingCredentials:
      return localizedFormat("There’s no password for “%1$s” on this device. Sign in again to continue.", {address});
    case Kind::authenticationFailed:
      return localizedFormat("The server “%1$s” didn’t accept the password or sign-in for “%2$s”.", {host, address});
    case Kind::other:
      break;
  }
  const std::string lowered = unicode::lowercased(message);
  auto holds = [&](Cause wanted, const auto& words) {
    return cause == wanted || (!serverAnswered && containsAny(lowered, words));
  };
  if (holds(Cause::timedOut, timedOutWords)) {
    if (isDefaultPort(account.imapPort))
      return localizedFormat("Connections to the server “%1$s” on the default ports timed out.", {host});
    return localizedFormat("Connections to the server “%1$s” on port %2$s timed out.", {host, port});
  }
  if (holds(Cause::unknownHost, unknownHostWords))
    return localizedFormat(
        "The server “%1$s” can’t be found. Check the server name in Settings › Accounts, or your internet connection.",
        {host});
  if (holds(Cause::offline, offlineWords))
    return localizedFormat("Pelwyn can’t reach the internet, so it can’t connect to “%1$s”.", {host});
  if (holds(Cause::refused, refusedWords)) {
    if (isDefaultPort(account.imapPort))
      return localizedFormat("The server “%1$s” refused the connection on the default ports.", {host});
    return localizedFormat("The server “%1$s” refused the connection on port %2$s.", {host, port});
  }
  if (holds(Cause::certificate, certificateWords))
    return localizedFormat(
        "Pelwyn couldn’t make a secure connection to the server “%1$s”: its certificate or security settings weren’t "
        "accepted.",
        {host});
  if (cause == Cause::closed) return localizedFormat("The server “%1$s” closed the connection.", {host});
  return localizedFormat("Pelwyn couldn’t connect to the server “%1$s”.", {host});
}

}  // namespace quenvale
