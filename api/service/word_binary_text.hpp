#pragma once
// The text of a Word 97-2003 binary document (.doc): the compound file's WordDocument stream,
// its file information block, the table stream it names and the piece table there, whose pieces
// hold the characters as Windows-1252 bytes or UTF-16LE ([MS-DOC], Microsoft's published
// description of the format).

#include <cstdint>
#include <vector>

#include "api/service/attachment_text.hpp"

namespace mailapi::attachment_text {

/// The main document's text, paragraph, line, page and cell marks as line breaks and field
/// instructions left out. Nothing for a file that is not such a document or whose piece table
/// points outside its streams; a refusal for an encrypted document or one with more than
/// Limits::maxWordPieces pieces. Walks at most Limits::maxTextBytes characters.
Result wordBinaryText(std::vector<std::uint8_t> bytes, const Limits& limits);

}  // namespace mailapi::attachment_text
