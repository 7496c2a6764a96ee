#pragma once
// Little-endian integers and the directory record size of compound files, shared by the .msg
// readers (internal).

#include <cstddef>
#include <cstdint>

namespace tarnwick::msgdetail {

/// Bytes of one directory entry of a compound file.
inline constexpr std::size_t directoryRecordSize = 128;

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace tarnwick::msgdetail
