#include "mailproto/msg/tests/rtf_compressor.hpp"

#include <array>
#include <cstring>
#include <string>

namespace tarnwick::testing {
namespace {

constexpr std::string_view initialDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::uint32_t compressedRTFCRC(std::span<const std::uint8_t> data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::vector<std::uint8_t> compressRTF(std::string_view rtf) {
  std::array<std::uint8_t, 4096> dict{};
  std::memcpy(dict.data(), initialDictionary.data(), initialDictionary.size());
  std::size_t wp = initialDictionary.size();
  std::vector<std::uint8_t> body;
  std::size_t pos = 0;
  bool ended = false;
  while (!ended) {
    const std::size_t controlAt = body.size();
    body.push_back(0);
    for (int bit = 0; bit < 8; ++bit) {
      if (pos >= rtf.size()) {
        // End marker: a reference to the write position.
        body[controlAt] |= static_cast<std::uint8_t>(1u << bit);
        body.push_back(static_cast<std::uint8_t>(wp >> 4));
        body.push_back(static_cast<std::uint8_t>((wp & 0xF) << 4));
        ended = true;
        break;
      }
      std::size_t bestLength = 0, bestOffset = 0;
      for (std::size_t offset = 0; offset < dict.size(); ++offset) {
        if (offset == wp) continue;
        std::size_t length = 0;
        while (length < 17 && pos + length < rtf.size()) {
          const std::size_t at = (offset + length) % dict.size();
          const std::size_t ahead = (at + dict.size() - wp) % dict.size();
          // A copy may read bytes it has itself just written.
          const auto byte = ahead < length ? static_cast<std::uint8_t>(rtf[pos + ahead]) : dict[at];
          if (byte != static_cast<std::uint8_t>(rtf[pos + length])) break;
          ++length;
        }
        if (length > bestLength) {
          bestLength = length;
          bestOffset = offset;
        }
      }
      if (bestLength >= 2) {
        body[controlAt] |= static_cast<std::uint8_t>(1u << bit);
        body.push_back(static_cast<std::uint8_t>(bestOffset >> 4));
        body.push_back(static_cast<std::uint8_t>(((bestOffset & 0xF) << 4) | (bestLength - 2)));
      } else {
        bestLength = 1;
        body.push_back(static_cast<std::uint8_t>(rtf[pos]));
      }
      for (std::size_t k = 0; k < bestLength; ++k) {
        dict[wp] = static_cast<std::uint8_t>(rtf[pos + k]);
        wp = (wp + 1) % dict.size();
      }
      pos += bestLength;
    }
  }
  std::vector<std::uint8_t> out;
  put32(out, static_cast<std::uint32_t>(body.size() + 12));
  put32(out, static_cast<std::uint32_t>(rtf.size()));
  put32(out, 0x75465A4C);
  put32(out, compressedRTFCRC(body));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> storeRTF(std::string_view rtf) {
  std::vector<std::uint8_t> out;
  put32(out, static_cast<std::uint32_t>(rtf.size() + 12));
  put32(out, static_cast<std::uint32_t>(rtf.size()));
  put32(out, 0x414C454D);
  put32(out, 0);
  out.insert(out.end(), rtf.begin(), rtf.end());
  return out;
}

}  // namespace tarnwick::testing
