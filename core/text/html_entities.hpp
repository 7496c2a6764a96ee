#pragma once
// The few HTML escapes mail text needs both ways: plain text written as HTML, and the common
// entities of simple HTML (signatures, bodies turned into text) read back. Neither is an HTML
// parser: the reading pane and the calendar escape for their own contexts.

#include <string>
#include <string_view>

namespace quenvale::html {

/// Plain text as HTML body text: "&", "<" and ">" escaped, each line feed a "<br>"; every other
/// byte as it is.
std::string plainTextAsHTML(std::string_view text);

/// Text for HTML body text or a double-quoted attribute value: "&", "<", ">" and '"' escaped,
/// every other byte as it is.
std::string escapeText(std::string_view text);

/// The common entities decoded in one pass: "&nbsp;" (as a plain space), "&lt;", "&gt;",
/// "&quot;", "&#39;", "&apos;" and "&amp;". Every other "&" stays as it is, and what an entity
/// decodes to is never read again ("&amp;lt;" is the text "&lt;").
std::string decodeCommonEntities(std::string_view text);

}  // namespace quenvale::html
