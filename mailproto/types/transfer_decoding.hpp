#pragma once
// Undoing the Content-Transfer-Encoding of a fetched body part (RFC 2045 section 6).

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// The bytes with the transfer encoding undone. The name is lower-cased (not trimmed):
/// absent, "7bit", "8bit", "binary" and unknown names leave the bytes unchanged;
/// "quoted-printable" decodes leniently; "base64" is decoded strictly, then skipping
/// characters outside the alphabet, then (for UTF-8 text) without CR, LF and spaces, unpadded
/// and padded. When every attempt fails the bytes come back unchanged. Never fails.
std::string decodeTransferEncoding(std::string_view bytes, const std::optional<std::string>& encoding);

/// Quoted-printable octets to octets: "=XX" (either case) gives the byte, "=" CR LF and "=" LF
/// are soft breaks, any other "=" is kept as written.
std::string decodeQuotedPrintableOctets(std::string_view input);

}  // namespace tarnwick
