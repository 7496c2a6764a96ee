#pragma once
// RFC 2047 encoded words in header values.

#include <optional>
#include <string>
#include <string_view>

#include "mailproto/mime/text_helpers.hpp"

namespace tarnwick {

/// The header value with every encoded word ("=?charset?B|Q?text?=") decoded. Adjacent words of
/// the same charset and encoding, separated only by white space, are joined before decoding so a
/// character split over two words comes out whole; the white space between encoded words is
/// dropped. A word that cannot be decoded stays as written. Never fails; no unfolding.
std::string decodeMIMEHeader(std::string_view header);

/// Octets of a Q-encoded word text ("_" already turned into a space); none on a malformed escape.
std::optional<std::string> decodeQEncodedText(std::string_view text);

/// The octets of a run in its encoding, else strict UTF-8, else (Q only) ISO-8859-1.
std::optional<std::string> decodeEncodedWordBytes(std::string_view bytes, const TextEncoding& encoding, char letter);

}  // namespace tarnwick
