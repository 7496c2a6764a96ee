#pragma once
// Readable plain text from the HTML body of a message: a single forward scan over code points
// with no document tree, made for the broken markup real mail carries.

#include <string>
#include <string_view>

namespace quenvale {

class Regex;

namespace HTMLReader {

/// The text a reader sees: elements whose content is never shown (style, script, head, ...)
/// are dropped whole, block and line-break tags become line breaks, table cells become
/// spaces, every other tag vanishes; character references are decoded afterwards, runs of
/// blanks collapse to one space, at most one empty line remains between paragraphs, and the
/// ends are trimmed.
///
/// `plainTextSource` is true when the input is a plain-text body that happens to hold tags:
/// a "<" that starts a tag never closed on its line then only drops the text up to that line
/// break instead of the rest of the input. Never fails.
std::string readableText(std::string_view html, bool plainTextSource = false);

/// One CSS rule (selector, braces, declarations without nested braces). Users replace every
/// match with one space to remove style sheets that survived as text. Compiled once.
const Regex& cssRulePattern();

}  // namespace HTMLReader

}  // namespace quenvale
