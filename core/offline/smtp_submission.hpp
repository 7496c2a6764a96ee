#pragma once
// One SMTP submission of a built message with the account's settings and credential: a fresh
// connection (full certificate verification, TLS 1.2 or later, the standard per-phase time
// limits), authentication, one serialisation of the message, and the submission of exactly those
// bytes. The connection is closed in the background on every way out after it was opened.
//
// Kept apart from the IMAP side so that this file is the only one that needs the SMTP library.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/accounts/login_credential.hpp"
#include "core/model/account.hpp"
#include "mailproto/mime/email.hpp"

namespace quenvale {

struct SubmissionSettings {
  /// Trusted CAs in place of the system store (a private CA); the system store when absent.
  std::optional<std::filesystem::path> trustAnchorsFile;
  /// Told, once the server has announced its extensions after the sign-in, the largest message it
  /// takes (its SIZE, RFC 1870; none when it names none) for the account's id. Called on the
  /// submission's thread, also when the message then turns out too large.
  std::function<void(std::int64_t accountId, std::optional<std::int64_t> octets)> sizeLimitLearned{};
  /// Told once the server has said go ahead to DATA, before the content goes: from then on it may
  /// take the message. Called on the submission's thread.
  std::function<void()> contentStarting{};
  /// Told just before the end of the content's data goes: from then on the server may hold the
  /// whole message. A throw stops the submission before it goes (the server then has nothing).
  /// Called on the submission's thread.
  std::function<void()> contentEnding{};
};

/// Submits `email` (its Message-ID already fixed) and returns the bytes submitted. Throws the
/// connection or authentication failure as it comes, SendError::rejected for a final reply
/// outside 2xx, and SendError::deliveryUncertain when the server may hold the message without
/// having confirmed it. `background` runs the closing of the connection.
asio::awaitable<std::string> submitMessage(Account account, LoginCredential credential, tarnwick::Email email,
                                           SubmissionSettings settings, asio::any_io_executor background);

}  // namespace quenvale
