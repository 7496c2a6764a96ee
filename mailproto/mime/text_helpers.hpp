#pragma once
// Text helpers shared by the builders and readers of the mail protocol library.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "crosssupport/text_encoding.hpp"

namespace tarnwick {

using TextEncoding = crosssupport::TextEncoding;

/// A MIME charset name to a text encoding: the IANA lookup, with GB 2312, GBK and code page 936
/// widened to GB 18030 and EUC-KR to code page 949 (their supersets, which real mail uses).
std::optional<TextEncoding> encodingForMIMECharset(std::string_view charset);

/// True when a header value must be written as encoded words: any character outside printable
/// ASCII and tab, or a CR/LF that is not a proper fold (CR LF, blanks, then a visible character).
bool needsMIMEHeaderEncoding(std::string_view text);

/// The whole text as RFC 2047 "=?UTF-8?B?...?=" words of at most 45 UTF-8 bytes of whole
/// characters each, joined by CR LF and one space. Encodes unconditionally.
std::string encodeMIMEHeaderValue(std::string_view text);

/// True when UTF-8 text can travel as "8bit" (RFC 2045 section 2.8): no NUL, no control byte other
/// than TAB, CR and LF, and no line longer than 998 bytes.
bool isSafe8BitContent(std::string_view text);

/// The point in time in the long date and long time style of the current locale.
std::string longDateTimeText(std::chrono::system_clock::time_point time);

}  // namespace tarnwick
