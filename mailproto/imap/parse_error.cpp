/*
 * Turns a ParseError into readable text, with toString supplying the kind's name that description
 * places before the position and detail.
 */
#include "mailproto/imap/parse_error.hpp"

namespace tarnwick::imap {

const char* toString(ParseError::Kind kind) {
  switch (kind) {
    case ParseError::Kind::malformedResponse:
      return "malformedResponse";
    case ParseError::Kind::bufferLimitExceeded:
      return "bufferLimitExceeded";
    case ParseError::Kind::literalTooLarge:
      return "literalTooLarge";
    case ParseError::Kind::bodyTooLarge:
      return "bodyTooLarge";
    case ParseError::Kind::tooManyAttributes:
      return "tooManyAttributes";
    case ParseError::Kind::nestingTooDeep:
      return "nestingTooDeep";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "unknown";
}

std::string ParseError::description() const {
  // Starting with a std::string makes the first + a string concatenation; two character pointers
  // can't be added.
  return std::string("IMAP parse error (") + toString(kind) + ") in response " + std::to_string(responseNumber) +
         " at byte " + std::to_string(streamOffset) + ": " + detail;
}

}  // namespace tarnwick::imap
