#pragma once
// The account's IMAP session over the protocol library's server object: the factory that makes a
// tarnwick::IMAPServer from a session's settings, and the session type the sync engine keeps per
// account.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/accounts/imap_session.hpp"
#include "mailproto/server/imap_server.hpp"

namespace quenvale {

using AccountIMAPSession = IMAPSession<tarnwick::IMAPServer>;

/// What the server objects need from around them beside the settings.
struct IMAPServerSurroundings {
  /// Trusted CAs in place of the system store (a private CA, in tests); the system store when absent.
  std::optional<std::filesystem::path> trustAnchorsFile;
};

/// A new, unconnected server object: full certificate verification, TLS 1.2 or later, the
/// settings' event-loop threads and response buffer, the parser's default limits.
std::shared_ptr<tarnwick::IMAPServer> makeIMAPServer(const IMAPServerSettings& settings,
                                                     const IMAPServerSurroundings& surroundings = {});

/// The session of one account's IMAP server, connecting lazily on its first operation.
std::shared_ptr<AccountIMAPSession> makeAccountIMAPSession(asio::any_io_executor executor, IMAPSessionLogin login,
                                                           IMAPServerSurroundings surroundings = {});

}  // namespace quenvale
