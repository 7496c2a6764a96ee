#pragma once
// Test-only writer of compound files, so that tests control every byte: sector size, which
// streams land in the mini stream, and where the tables sit (for patching in damage).

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

using ByteVector = std::vector<std::uint8_t>;

class CfbWriter {
 public:
  /// Node 0 is the root storage.
  CfbWriter();
  int addStorage(int parent, const std::string& name);
  int addStream(int parent, const std::string& name, ByteVector data);

  /// Writes the file; sectorShift 9 (512-byte sectors) or 12 (4096-byte sectors).
  ByteVector build(unsigned sectorShift = 9);

  // Where build() put things, for tests that damage the file afterwards.
  struct Layout {
    std::uint32_t sectorSize = 512;
    std::vector<std::uint32_t> fatSectors;
    std::uint32_t firstDirectorySector = 0;
    std::uint32_t firstMiniFATSector = 0;
    std::vector<std::uint32_t> streamStart;  ///< per node: first sector (mini or regular)
  };
  const Layout& layout() const { return layout_; }

  /// Byte offset of regular sector n.
  std::size_t sectorOffset(std::uint32_t n) const { return (std::size_t{n} + 1) * layout_.sectorSize; }
  /// Rewrites FAT entry n of a built file.
  void setFAT(ByteVector& file, std::uint32_t n, std::uint32_t value) const;
  /// Rewrites a 32-bit field of directory record `node` (records are in node order).
  void setDirectoryField(ByteVector& file, int node, std::size_t offset, std::uint32_t value) const;
  void setDirectoryField16(ByteVector& file, int node, std::size_t offset, std::uint16_t value) const;

 private:
  struct Node {
    std::string name;
    std::uint8_t type;
    ByteVector data;
    std::vector<int> children;
  };
  std::vector<Node> nodes_;
  Layout layout_;
};

void putLE16(ByteVector& b, std::size_t at, std::uint16_t v);
void putLE32(ByteVector& b, std::size_t at, std::uint32_t v);
ByteVector utf16le(const std::u16string& s);
ByteVector bytesOf(const std::string& s);

}  // namespace tarnwick::testing
