#pragma once
// The words of the text part of a Word (.docx: word/document.xml, WordprocessingML) or
// OpenDocument (.odt: content.xml) document, read by expat as the part comes out of its archive:
// the text of w:t elements, and of text:p and text:h, with tabs, line breaks, paragraph ends and
// text:s runs of spaces. A document type declaration is refused (it is only there for entity
// expansion); elements nested past Limits::maxXMLDepth are refused; the part may give at most
// Limits::maxInflatedBytes; the text stops at Limits::maxTextBytes.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "api/service/attachment_text.hpp"

namespace mailapi::attachment_text {

enum class DocumentXMLFormat { word, openDocument };

/// `read(buffer, size)` puts the part's next bytes into `buffer` and says how many: 0 at the end,
/// less than 0 on a failure (which gives no text). Nothing for a part that is not well-formed XML.
Result documentXMLText(const std::function<std::int64_t(char*, std::size_t)>& read, DocumentXMLFormat format,
                       const Limits& limits);

}  // namespace mailapi::attachment_text
