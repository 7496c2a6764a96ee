/*
 * Composes the description once, at construction, from the kind and the detail; the switch reads
 * detail_ because the parameter has already been moved from.
 */
#include "mailproto/msg/msg_parser_error.hpp"

namespace tarnwick {

MSGParserError::MSGParserError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
  switch (kind_) {
    case Kind::malformedContainer:
      description_ = "Malformed .msg container: " + detail_;
      break;
    case Kind::malformedRTF:
      description_ = "Malformed compressed RTF body: " + detail_;
      break;
    case Kind::notACompoundFile:
      description_ = "The data is not an Outlook .msg (OLE2 compound file) container";
      break;
  }
}

}  // namespace tarnwick
