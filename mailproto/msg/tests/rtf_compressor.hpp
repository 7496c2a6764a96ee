#pragma once
// Test-only writer of compressed RTF (MS-OXRTFCP): a greedy LZ77 compressor over the format's
// 4096-byte dictionary, and the stored ("MELA") form.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

/// The CRC-32 variant of MS-OXRTFCP 2.1.3.2 (initial value 0, no final inversion).
std::uint32_t compressedRTFCRC(std::span<const std::uint8_t> data);

/// "LZFu" stream with header, references, end marker and CRC.
std::vector<std::uint8_t> compressRTF(std::string_view rtf);

/// "MELA" stream: header and the RTF as it is.
std::vector<std::uint8_t> storeRTF(std::string_view rtf);

}  // namespace tarnwick::testing
