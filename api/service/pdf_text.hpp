#pragma once
// The text layer of a PDF through poppler, under the attachment readers' limits. No coroutines
// and no store here: the fuzz tree links only this.

#include <filesystem>
#include <string_view>

#include "api/service/attachment_text.hpp"

namespace mailapi::attachment_text {

/// The text of the PDF file at `file`, its pages joined by line breaks, trimmed: a file over
/// Limits::maxFileBytes or with more than Limits::maxPDFPages pages is refused, the text stops at
/// Limits::maxTextBytes, and a damaged or locked PDF gives no text. Never throws.
Result pdfText(const std::filesystem::path& file, const Limits& limits);
/// The same for a PDF held in memory.
Result pdfTextOfData(std::string_view data, const Limits& limits);

}  // namespace mailapi::attachment_text
