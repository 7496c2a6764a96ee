#pragma once
// Bounds on what the response parser accepts from a server. Every byte a server sends passes
// through the parser, so each limit has its own error kind (see parse_error.hpp) and the
// defaults are safe for a long-lived connection.

#include <cstddef>
#include <cstdint>

namespace tarnwick::imap {

struct ParserLimits {
  /// Bytes of one response that the parser holds at once: its lines (carriage returns
  /// included) plus every literal that is not a streamed body section (mailbox names, ENVELOPE
  /// strings, ...). Streamed body bytes do not count. 1 MiB by default. SEARCH, SORT and
  /// ESEARCH answers have searchResponseLimit instead.
  std::size_t bufferLimit = 1024 * 1024;

  /// Bytes of one untagged SEARCH, SORT or ESEARCH response. These grow with the mailbox (a
  /// plain SEARCH ALL names every message), so they get a limit of their own: 128 MiB fits
  /// the answer of a 10,000,000-message mailbox with ten-digit UIDs.
  std::size_t searchResponseLimit = 128 * 1024 * 1024;

  /// Largest literal accepted outside a body section (RFC 3501 section 4.3 literals used for
  /// mailbox names, ENVELOPE fields, BODYSTRUCTURE strings, ID values ...).
  std::size_t literalSizeLimit = 4096;

  /// Largest declared size of one streamed body section (BODY[...], RFC822..., BINARY[...]).
  /// Handlers collect a section whole, so this bounds their memory: 64 MiB by default; a caller
  /// that fetches larger messages raises it. It also bounds the literals skipped with a
  /// malformed response.
  std::uint64_t bodySizeLimit = 64 * 1024 * 1024;

  /// Largest number of data items in one FETCH response (simple items and body sections).
  std::uint64_t messageAttributeLimit = 1000;

  /// Deepest nesting of parenthesised lists (BODYSTRUCTURE parts inside parts, ID lists,
  /// extension data). Deeper input is refused instead of being walked.
  std::size_t nestingDepthLimit = 64;

  friend bool operator==(const ParserLimits&, const ParserLimits&) = default;
};

}  // namespace tarnwick::imap
