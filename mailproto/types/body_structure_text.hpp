#pragma once
// A diagnostic tree view of a body structure, one line per node with its part number.

#include <string>

#include "mailproto/imap/body_structure.hpp"

namespace tarnwick {

/// "└── multipart/mixed ← part: (entire message, unnumbered)\n    ├── text/plain ← part 1 ...".
/// Lines are joined by LF with none after the last.
std::string bodyStructureTreeText(const imap::BodyStructure& body);

}  // namespace tarnwick
