#pragma once
// The response grammar over framed units (internal).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "mailproto/imap/detail/cursor.hpp"
#include "mailproto/imap/response.hpp"

namespace tarnwick::imap::detail {

/// How the framer treats a unit, known from its first line.
enum class UnitShape {
  status,        ///< tagged or untagged OK/NO/BAD/BYE/PREAUTH: text only, no literals
  continuation,  ///< "+ ...": text only
  fetch,         ///< "* n FETCH (" or "* n UIDFETCH ("
  other,         ///< other untagged data; literals allowed
};

/// Classifies a unit by its first line (without the line end).
UnitShape classifyFirstLine(std::string_view line);

/// Parses a complete unit that is not a FETCH response.
Response parseResponse(Cursor& cursor);

/// Parses the inside of a response code "[...]" (without brackets).
ResponseCode parseResponseCode(std::string_view wireText, const ParserLimits& limits);

Envelope parseEnvelope(Cursor& cursor);
BodyStructure parseBodyStructure(Cursor& cursor, bool extensible);
SectionSpec parseSectionSpec(Cursor& cursor, SectionKind kind);

/// Parses a FETCH response item by item across units. Events go to the callback as soon as an
/// item is complete, so wire order is kept.
class FetchParser {
 public:
  using Emit = std::function<void(Response&&)>;

  enum class Outcome {
    needMore,     ///< the unit ends inside an item; call again with a longer unit
    bodyLiteral,  ///< a body section literal of `literalSize` bytes follows the unit
    finished,     ///< the closing ")" was read (FetchFinish emitted)
  };

  void reset();
  /// Parses from `position` in `unit`. `final` is true when the unit ends the response.
  /// Returns where the next call starts in the same unit (items already emitted are not
  /// parsed again).
  Outcome advance(std::string_view unit, bool final, const ParserLimits& limits, const Emit& emit,
                  std::size_t& position);

  std::uint64_t literalSize() const { return literalSize_; }
  /// After a streamed body literal the next unit starts fresh, after that item.
  void bodyLiteralDone() {
    started_ = true;
    afterItem_ = true;
  }

 private:
  bool started_ = false;    ///< "* n FETCH (" has been read
  bool afterItem_ = false;  ///< at least one item read: the next needs a leading space
  std::uint64_t items_ = 0;
  std::uint64_t literalSize_ = 0;
  std::vector<Response> pending_;  // the events of the item being parsed
};

}  // namespace tarnwick::imap::detail
