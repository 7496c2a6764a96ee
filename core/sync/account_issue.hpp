#pragma once
// A problem of one account that the user has to see until it is resolved: what kind of action
// it asks for, the technical text, the network-level cause when one is recognised, and the
// sentence that explains it.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "core/model/account.hpp"

namespace quenvale {

struct AccountIssue {
  /// What the user has to do.
  enum class Kind { missingCredentials, authenticationFailed, other };
  /// The network-level reason.
  enum class Cause { timedOut, unknownHost, offline, refused, certificate, closed };

  /// A copy of the account concerned.
  Account account;
  Kind kind = Kind::other;
  /// The technical text: the error's description.
  std::string message;
  std::optional<Cause> cause;
  /// The error is the server's answer (a NO or BAD): its text quotes the server and mailbox names,
  /// so no network condition is read from its words ("Offline", "TLS certificates" are folders too).
  bool serverAnswered = false;

  AccountIssue(Account account, Kind kind, std::string message);
  /// Classifies an error into its kind and cause. Never fails.
  AccountIssue(Account account, const std::exception_ptr& error);

  /// The account's id, 0 when it has none.
  std::int64_t id() const { return account.id.value_or(0); }
  bool needsSignIn() const { return kind == Kind::missingCredentials || kind == Kind::authenticationFailed; }
  /// The user-facing sentence, looked up in the current language on each call.
  std::string explanation() const;

  /// The cause of an error: transport errors (the IMAP library's included) by their kind, system
  /// errors by their code, and otherwise the error underneath (a nested exception or a transport
  /// error's system code).
  static std::optional<Cause> causeOf(const std::exception_ptr& error);
  static std::optional<Cause> causeOf(const std::error_code& code);

  bool operator==(const AccountIssue&) const = default;
};

}  // namespace quenvale
