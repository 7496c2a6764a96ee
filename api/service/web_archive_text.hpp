#pragma once
// The text of a web archive (.webarchive): a property list whose main resource holds the page's
// bytes, their text encoding and their MIME type. The page is read as the mail HTML reader reads
// HTML: nothing it names (subresources, links, scripts) is ever loaded.

#include <string_view>

#include "api/service/attachment_text.hpp"

namespace mailapi::attachment_text {

/// The page's text: HTML read as text, plain text as it is, nothing for any other main
/// resource or for bytes that are no web archive; the property list's refusals are passed on.
/// At most Limits::maxTextBytes of the page are read.
Result webArchiveText(std::string_view bytes, const Limits& limits);

}  // namespace mailapi::attachment_text
