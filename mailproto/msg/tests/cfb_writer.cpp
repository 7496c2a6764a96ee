/*
 * Builds an OLE2 compound file in memory from a tree of storages and streams. The add methods
 * append nodes and return an index that is also the directory record number and the position in
 * streamStart. build() counts the sectors, chains them in the FAT, then writes header, tables,
 * stream data and directory, and notes the positions in layout_. The set methods patch a built
 * file by that layout, so they must follow the build() that made the file.
 */
#include "mailproto/msg/tests/cfb_writer.hpp"

#include <algorithm>
#include <stdexcept>

namespace tarnwick::testing {
namespace {
constexpr std::uint32_t endOfChain = 0xFFFFFFFE;
constexpr std::uint32_t freeSector = 0xFFFFFFFF;
constexpr std::uint32_t fatSector = 0xFFFFFFFD;
constexpr std::uint32_t cutoff = 4096;

std::u16string widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);  // names in tests are ASCII
  return out;
}
// Rounds up: 100 bytes in 64-byte sectors need 2, and 0 bytes need none.
std::size_t sectorsFor(std::size_t bytes, std::size_t size) { return (bytes + size - 1) / size; }
}  // namespace

void putLE16(ByteVector& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Overwrites bytes in place and never grows the buffer, so at + 4 must lie within it.
void putLE32(ByteVector& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
ByteVector utf16le(const std::u16string& s) {
  ByteVector out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}
ByteVector bytesOf(const std::string& s) { return ByteVector(s.begin(), s.end()); }

CfbWriter::CfbWriter() { nodes_.push_back({"Root Entry", 5, {}, {}}); }

// parent must be an id handed out earlier, or 0 for the root. Nodes refer to each other by index
// because push_back may move them in memory.
int CfbWriter::addStorage(int parent, const std::string& name) {
  nodes_.push_back({name, 1, {}, {}});
  const int id = static_cast<int>(nodes_.size()) - 1;
  nodes_[parent].children.push_back(id);
  return id;
}

int CfbWriter::addStream(int parent, const std::string& name, ByteVector data) {
  nodes_.push_back({name, 2, std::move(data), {}});
  const int id = static_cast<int>(nodes_.size()) - 1;
  nodes_[parent].children.push_back(id);
  return id;
}

ByteVector CfbWriter::build(unsigned sectorShift) {
  const std::uint32_t ss = 1u << sectorShift;
  const std::uint32_t perSector = ss / 4;
  layout_ = Layout{};
  layout_.sectorSize = ss;
  layout_.streamStart.assign(nodes_.size(), endOfChain);

  // Mini stream: small streams, 64-byte aligned.
  ByteVector miniStream;
  std::vector<std::uint32_t> miniFAT;
  // Padding keeps the mini stream a multiple of 64, so each stream starts on a mini sector. A
  // first stream of 100 bytes takes mini sectors 0 and 1, with mini FAT entries 1 and endOfChain,
  // and the next one starts at 2.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type != 2 || n.data.empty() || n.data.size() >= cutoff) continue;
    const auto first = static_cast<std::uint32_t>(miniStream.size() / 64);
    const std::size_t count = sectorsFor(n.data.size(), 64);
    layout_.streamStart[i] = first;
    miniStream.insert(miniStream.end(), n.data.begin(), n.data.end());
    miniStream.resize((first + count) * 64, 0);
    for (std::size_t k = 0; k < count; ++k) miniFAT.push_back(k + 1 == count ? endOfChain : first + k + 1);
  }

  const std::size_t miniFATSectors = sectorsFor(miniFAT.size() * 4, ss);
  const std::size_t dirSectors = sectorsFor(nodes_.size() * 128, ss);
  const std::size_t miniStreamSectors = sectorsFor(miniStream.size(), ss);
  std::size_t bigSectors = 0;
  for (const Node& n : nodes_) {
    if (n.type == 2 && n.data.size() >= cutoff) bigSectors += sectorsFor(n.data.size(), ss);
  }
  const std::size_t content = miniFATSectors + dirSectors + miniStreamSectors + bigSectors;
  // The FAT needs entries for its own sectors too, so its size is found by trial. With 128 entries
  // per sector, 127 content sectors fit one FAT sector, but 128 need two.
  std::size_t fatCount = 1;
  while (fatCount * perSector < content + fatCount) ++fatCount;
  if (fatCount > 109) throw std::runtime_error("CfbWriter: file too large for a header-only DIFAT");

  const std::size_t total = fatCount + content;
  std::vector<std::uint32_t> fat(fatCount * perSector, freeSector);
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < fatCount; ++i) {
    layout_.fatSectors.push_back(next);
    fat[next++] = fatSector;
  }
  // Hands out consecutive sectors and chains them: three from sector 5 give 5 to 6, 6 to 7 and 7
  // to endOfChain. The later copies write each stream in one piece and rely on this.
  auto allocate = [&](std::size_t count) {
    const std::uint32_t first = count ? next : endOfChain;
    for (std::size_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 == count ? endOfChain : next + 1;
    return first;
  };
  layout_.firstMiniFATSector = allocate(miniFATSectors);
  layout_.firstDirectorySector = allocate(dirSectors);
  const std::uint32_t miniStreamStart = allocate(miniStreamSectors);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type == 2 && n.data.size() >= cutoff) layout_.streamStart[i] = allocate(sectorsFor(n.data.size(), ss));
  }

  // The header fills a whole sector ahead of sector 0, hence total + 1 here and n + 1 in
  // sectorOffset.
  ByteVector file((total + 1) * ss, 0);
  const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(sig, sig + 8, file.begin());
  putLE16(file, 24, 0x3E);
  putLE16(file, 26, sectorShift == 12 ? 4 : 3);
  putLE16(file, 28, 0xFFFE);
  putLE16(file, 30, static_cast<std::uint16_t>(sectorShift));
  putLE16(file, 32, 6);
  // Version 3 files, with 512-byte sectors, must state 0 directory sectors; version 4 files state
  // the count.
  putLE32(file, 40, sectorShift == 12 ? static_cast<std::uint32_t>(dirSectors) : 0);
  putLE32(file, 44, static_cast<std::uint32_t>(fatCount));
  putLE32(file, 48, layout_.firstDirectorySector);
  putLE32(file, 56, cutoff);
  putLE32(file, 60, layout_.firstMiniFATSector);
  putLE32(file, 64, static_cast<std::uint32_t>(miniFATSectors));
  putLE32(file, 68, endOfChain);
  putLE32(file, 72, 0);
  for (std::size_t i = 0; i < 109; ++i) {
    putLE32(file, 76 + 4 * i, i < fatCount ? layout_.fatSectors[i] : freeSector);
  }
  for (std::size_t i = 0; i < fat.size(); ++i) {
    // With 512-byte sectors, entry 130 lands in the second FAT sector at byte 8.
    putLE32(file, sectorOffset(layout_.fatSectors[i / perSector]) + (i % perSector) * 4, fat[i]);
  }
  for (std::size_t i = 0; i < miniFAT.size(); ++i) {
    putLE32(file, sectorOffset(layout_.firstMiniFATSector) + i * 4, miniFAT[i]);  // contiguous
  }
  if (miniFATSectors > 0) {
    const std::size_t base = sectorOffset(layout_.firstMiniFATSector);
    // Bytes of 0xFF make the unused entries read as freeSector; a zero would be a link to mini
    // sector 0.
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(base + miniFAT.size() * 4),
              file.begin() + static_cast<std::ptrdiff_t>(base + miniFATSectors * ss), 0xFF);
  }
  if (!miniStream.empty()) {
    std::copy(miniStream.begin(), miniStream.end(),
              file.begin() + static_cast<std::ptrdiff_t>(sectorOffset(miniStreamStart)));
  }
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type == 2 && n.data.size() >= cutoff) {
      std::copy(n.data.begin(), n.data.end(),
                file.begin() + static_cast<std::ptrdiff_t>(sectorOffset(layout_.streamStart[i])));
    }
  }

  // Directory: each storage's children hang as a right-leaning list (valid for readers that
  // do not check the red-black order).
  std::vector<std::uint32_t> left(nodes_.size(), freeSector), right(nodes_.size(), freeSector),
      child(nodes_.size(), freeSector);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto& kids = nodes_[i].children;
    if (kids.empty()) continue;
    // Children 1, 2 and 3 become child = 1, right[1] = 2 and right[2] = 3, in the order they were
    // added.
    child[i] = static_cast<std::uint32_t>(kids[0]);
    for (std::size_t k = 0; k + 1 < kids.size(); ++k) right[kids[k]] = static_cast<std::uint32_t>(kids[k + 1]);
  }
  // Pad the directory with unallocated records.
  const std::size_t dirBase = sectorOffset(layout_.firstDirectorySector);
  // Runs over all records before the used ones are filled in. Links left at zero would point at
  // the root, record 0.
  for (std::size_t r = 0; r < dirSectors * ss / 128; ++r) {
    const std::size_t at = dirBase + r * 128;
    putLE32(file, at + 68, freeSector);
    putLE32(file, at + 72, freeSector);
    putLE32(file, at + 76, freeSector);
  }
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    const std::size_t at = dirBase + i * 128;
    const ByteVector name = utf16le(widen(n.name));
    std::copy(name.begin(), name.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    // The length is in bytes and includes the two-byte terminator, already zero in the buffer:
    // "small" gives 12. The name field has 64 bytes, so names may have at most 31 characters.
    putLE16(file, at + 64, static_cast<std::uint16_t>(name.size() + 2));
    file[at + 66] = n.type;
    file[at + 67] = 1;
    putLE32(file, at + 68, left[i]);
    putLE32(file, at + 72, right[i]);
    putLE32(file, at + 76, child[i]);
    // The root record locates the mini stream itself. For a stream below the cutoff the start is a
    // mini sector number, for a larger one a regular sector number.
    if (n.type == 5) {
      putLE32(file, at + 116, miniStream.empty() ? endOfChain : miniStreamStart);
      putLE32(file, at + 120, static_cast<std::uint32_t>(miniStream.size()));
    } else if (n.type == 2) {
      putLE32(file, at + 116, n.data.empty() ? endOfChain : layout_.streamStart[i]);
      putLE32(file, at + 120, static_cast<std::uint32_t>(n.data.size()));
    }
  }
  return file;
}

// Changes only the given file, not layout_. An n beyond the FAT makes at() throw.
void CfbWriter::setFAT(ByteVector& file, std::uint32_t n, std::uint32_t value) const {
  const std::uint32_t perSector = layout_.sectorSize / 4;
  putLE32(file, sectorOffset(layout_.fatSectors.at(n / perSector)) + (n % perSector) * 4, value);
}

// Useful offsets are 68, 72 and 76 for the left, right and child links, 116 for the start sector
// and 120 for the size.
void CfbWriter::setDirectoryField(ByteVector& file, int node, std::size_t offset, std::uint32_t value) const {
  // Directory sectors are contiguous in what build() writes.
  putLE32(file, sectorOffset(layout_.firstDirectorySector) + static_cast<std::size_t>(node) * 128 + offset, value);
}

void CfbWriter::setDirectoryField16(ByteVector& file, int node, std::size_t offset, std::uint16_t value) const {
  putLE16(file, sectorOffset(layout_.firstDirectorySector) + static_cast<std::size_t>(node) * 128 + offset, value);
}

}  // namespace tarnwick::testing
