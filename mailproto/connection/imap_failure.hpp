#pragma once
// What a failed IMAP operation says about its connection, told from the error's type and kind
// alone. The text of an error is never read for this: it quotes mailbox names and the server's own
// words, and a folder called "Closed deals", "Hosting" or "Geoffrey" must not look like a lost
// connection.

#include <exception>

namespace tarnwick {

enum class IMAPFailureKind {
  /// The connection could not be made, broke, went silent past a time limit, or the server ended
  /// the session (BYE): nothing was decided about the request, and it may succeed later.
  transport,
  /// The server's bytes could not be used (unreadable, beyond a limit, out of order): the
  /// connection is dropped, and the same request may meet the same answer again.
  protocol,
  /// The server answered (NO, BAD, a refused sign-in), or the request was refused before it was
  /// sent (an invalid argument, an unsupported command), or any other failure of the caller's own.
  answered,
};

/// The kind of a failure; `answered` for an empty pointer.
IMAPFailureKind imapFailureKind(std::exception_ptr error);

/// True for the failures after which a connection is not used again: transport and protocol.
inline bool breaksIMAPConnection(std::exception_ptr error) {
  return imapFailureKind(error) != IMAPFailureKind::answered;
}

/// True when the connection failed, as opposed to the server answering: worth trying later.
inline bool isIMAPTransportFailure(std::exception_ptr error) {
  return imapFailureKind(error) == IMAPFailureKind::transport;
}

}  // namespace tarnwick
