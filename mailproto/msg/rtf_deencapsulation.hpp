#pragma once
// Compressed RTF (MS-OXRTFCP) and HTML de-encapsulation (MS-OXRTFEX) for Outlook item bodies.
//
// Renders no RTF: RTF that encapsulates nothing is handed on as it is, and text-encapsulated RTF
// is not unpacked (the plain text comes from the item's body property).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crosssupport/text_encoding.hpp"

namespace tarnwick {

struct RTFDeencapsulation {
  enum class Encapsulation { html, text, none };

  /// Compressed RTF (16-byte header, then "LZFu" or "MELA" data) to RTF bytes. A truncated
  /// stream gives what was decoded so far; the CRC is not checked. Output is bounded by the
  /// input (at most 17 bytes per 2 input bytes), whatever raw size the header states, and
  /// decoding stops once it reaches `maxOutput` bytes.
  /// Throws MSGParserError::malformedRTF ("compressed stream shorter than its header",
  /// "unknown compression magic 0x...").
  static std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> compressed,
                                              std::size_t maxOutput = SIZE_MAX);

  /// Looks at the first 1024 bytes only: "\fromhtml1" gives html, else "\fromtext" text.
  static Encapsulation encapsulation(std::span<const std::uint8_t> rtf);

  /// The HTML carried by HTML-encapsulated RTF, as UTF-8. Never fails: damaged RTF is read as
  /// far as it makes sense, undecodable bytes fall back to windows-1252, then ISO Latin 1.
  static std::string htmlFromRTF(std::span<const std::uint8_t> rtf);

  /// A Windows code page to a text encoding: 65001 is UTF-8, the code pages Outlook writes
  /// map to their charsets, everything else (0, negatives, unknown numbers) is windows-1252.
  static crosssupport::TextEncoding encodingForCodePage(std::int64_t codePage);

  /// The destination control words whose groups are dropped while de-encapsulating.
  static bool isSkippedDestination(std::string_view controlWord);
};

}  // namespace tarnwick
