#pragma once
// The plain text of an RTF document, read by our own reader: groups, control words and symbols,
// bytes in the document's or the font's code page, Unicode characters with their fallbacks, and
// the destinations that hold no body text (tables of fonts, colours and styles, document
// information, pictures, objects' data, headers and footers, field instructions) left out.

#include <string_view>

#include "api/service/attachment_text.hpp"

namespace mailapi::attachment_text {

/// The text of the RTF in `bytes` (which must start with "{\rtf"): text (possibly empty) for an
/// RTF document, nothing for anything else, a refusal when its groups nest deeper than
/// Limits::maxNestingDepth. Reads each byte once; the text stops at Limits::maxTextBytes.
Result rtfText(std::string_view bytes, const Limits& limits);

}  // namespace mailapi::attachment_text
