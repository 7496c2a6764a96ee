#pragma once
// Errors of the response parser. Our own description is kept apart from any server text: the
// description names the problem and where it happened, never echoes server bytes.

#include <cstdint>
#include <string>

namespace tarnwick::imap {

struct ParseError {
  enum class Kind {
    malformedResponse,    ///< the bytes do not follow the IMAP grammar
    bufferLimitExceeded,  ///< one response holds more than ParserLimits::bufferLimit bytes
    literalTooLarge,      ///< a literal outside a body section passes literalSizeLimit
    bodyTooLarge,         ///< a body section declares more than bodySizeLimit bytes
    tooManyAttributes,    ///< a FETCH response carries more than messageAttributeLimit items
    nestingTooDeep,       ///< parenthesised lists nest deeper than nestingDepthLimit
  };

  Kind kind = Kind::malformedResponse;
  /// Our own explanation (never server text).
  std::string detail;
  /// 1-based number of the response in the stream where it happened.
  std::uint64_t responseNumber = 0;
  /// Byte offset from the start of the stream of the response's first byte.
  std::uint64_t streamOffset = 0;

  /// True for the five limit kinds: the stream cannot be trusted afterwards and the parser
  /// refuses further input. A malformed response is skipped and parsing goes on with the next.
  bool isLimitError() const { return kind != Kind::malformedResponse; }

  /// "IMAP parse error (<kind>) in response <n> at byte <offset>: <detail>".
  std::string description() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

const char* toString(ParseError::Kind kind);

}  // namespace tarnwick::imap
