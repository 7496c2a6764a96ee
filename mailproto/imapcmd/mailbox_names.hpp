#pragma once
// Mailbox names travel in three forms. The server's form (bytes of a LIST response) goes back to
// the server unchanged in every command. The user's form is text: a server name is decoded from
// modified UTF-7 (RFC 3501 section 5.1.3) only to be shown, and a name the user types is encoded
// into it before it is sent, unless the server enabled UTF8=ACCEPT (RFC 6855), where names are
// UTF-8 on the wire.

#include <string>
#include <string_view>

namespace tarnwick {

/// The text to show for a server name: decoded from modified UTF-7, or the name itself when
/// UTF-8 is accepted or it is not valid modified UTF-7 (bytes repaired as UTF-8).
std::string displayMailboxName(std::string_view serverName, bool utf8Accepted);

/// The server form of a name the user typed (UTF-8 text): modified UTF-7 unless UTF8=ACCEPT is
/// enabled. INBOX in any letter case stays as typed (the encoder writes it INBOX). Throws
/// IMAPError::invalidArgument for text that is not valid UTF-8.
std::string serverMailboxName(std::string_view userName, bool utf8Accepted);

}  // namespace tarnwick
