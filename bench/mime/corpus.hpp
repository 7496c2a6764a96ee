#pragma once
// A deterministic corpus of varied Internet messages for the message-format benchmarks.

#include <string>
#include <vector>

#include "mailproto/mime/email.hpp"

namespace bench {

/// `count` messages: multipart/alternative with inline images, attachments, non-UTF-8 charsets
/// (ISO-8859-1 quoted-printable, Windows-1252 8bit, Shift_JIS and KOI8-R base64), encoded words
/// in subjects and names, and long address lists.
std::vector<std::string> makeIncomingCorpus(std::size_t count);

/// `count` outgoing messages with text, HTML, inline images and attachments.
std::vector<tarnwick::Email> makeOutgoingMessages(std::size_t count);

}  // namespace bench
