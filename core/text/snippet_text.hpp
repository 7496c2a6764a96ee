#pragma once
// Message text prepared for one-line previews.

#include <string>
#include <string_view>

namespace quenvale {

class Regex;

namespace SnippetText {

/// Removes what never belongs in a preview: character references are decoded, invisible
/// characters dropped, link targets and bare web addresses, inline-image markers, drawn rules,
/// leftover tags, style sheets and the empty brackets they leave are replaced by spaces.
/// Only the first 20,000 user-perceived characters are read. The result is neither trimmed
/// nor collapsed: callers split it at white space themselves. Never fails.
std::string clean(std::string_view text);

/// Decodes HTML character references in one pass: decimal and hexadecimal references to
/// Unicode scalar values, and a fixed table of named references (see the .cpp); anything
/// else is copied unchanged. Never fails.
std::string decodeEntities(std::string_view text);

/// A CSS at-rule (@media, @font-face, @import, ...) ending in ";" or with its block, which
/// may hold one level of nested blocks. Case-insensitive; compiled once.
const Regex& cssAtRulePattern();

}  // namespace SnippetText

/// The three tag patterns the body writer of the store shares with SnippetText::clean:
/// leftover tags of HTML that reached a plain-text body. Compiled once each.
namespace BodyTagPatterns {

/// An opening tag with at least one quoted attribute, its ">" optional.
const Regex& attributeTagPattern();
/// html, head, body, meta, style, title, link, script, o:p and xml tags (case-insensitive).
const Regex& documentTagPattern();
/// Common formatting and table tags, opening, closing or self-closing (case-insensitive).
const Regex& formattingTagPattern();

}  // namespace BodyTagPatterns

}  // namespace quenvale
