/*
 * Loads a compound file's tables once, in the constructor, then serves stream bytes and child
 * lists from them. The loading order is fixed: the DIFAT names the FAT sectors, and the FAT links
 * the sectors of the mini FAT, the directory and the root's mini stream. Later, data() follows
 * either the FAT or the mini FAT, depending on the stream's size. A bad link or a repeated sector
 * ends a walk early and gives shorter data instead of an error.
 */
#include "mailproto/msg/compound_file.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "mailproto/msg/detail/binary.hpp"
#include "mailproto/msg/detail/utf16.hpp"
#include "mailproto/msg/msg_parser_error.hpp"

namespace tarnwick {
namespace {

constexpr std::size_t headerSize = 512;
constexpr std::size_t miniSectorSize = 64;
constexpr std::size_t headerDIFATCount = 109;
constexpr std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

using msgdetail::directoryRecordSize;
using msgdetail::le16;
using msgdetail::le32;

bool isMarker(std::uint32_t n) { return n >= CompoundFile::firstMarker; }

}  // namespace

// parseDirectory tests the raw types by itself, so a new kind has to be added in both places.
std::optional<CompoundFile::EntryKind> CompoundFile::entryKind(std::uint8_t raw) {
  switch (raw) {
    case 0:
      return EntryKind::unallocated;
    case 1:
      return EntryKind::storage;
    case 2:
      return EntryKind::stream;
    case 5:
      return EntryKind::root;
    default:
      return std::nullopt;
  }
}

CompoundFile::CompoundFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  // The size test comes first: it keeps the fixed header offsets below in bounds and the
  // subtraction in sectorCount() from wrapping.
  if (bytes_.size() < headerSize || std::memcmp(bytes_.data(), signature, sizeof signature) != 0) {
    throw MSGParserError::notACompoundFile();
  }
  const std::uint8_t* h = bytes_.data();
  const std::uint16_t sectorShift = le16(h + 30);
  const std::uint16_t miniSectorShift = le16(h + 32);
  if ((sectorShift != 9 && sectorShift != 12) || miniSectorShift != 6) {
    throw MSGParserError::malformedContainer("unsupported sector shift " + std::to_string(sectorShift) + "/" +
                                             std::to_string(miniSectorShift));
  }
  sectorSize_ = 1u << sectorShift;
  const std::uint64_t fatSectorCount = le32(h + 44);
  const std::uint32_t firstDirectorySector = le32(h + 48);
  miniStreamCutoff_ = le32(h + 56);
  const std::uint32_t firstMiniFATSector = le32(h + 60);
  const std::uint32_t firstDIFATSector = le32(h + 68);
  const std::uint64_t difatSectorCount = le32(h + 72);

  std::vector<std::uint32_t> difat = readDIFAT(firstDIFATSector, difatSectorCount, h);
  // The header's slots are all read, used or not, so the stated count drops the surplus. A count
  // larger than the list changes nothing.
  if (difat.size() > fatSectorCount) difat.resize(fatSectorCount);
  fat_ = readTable(difat);
  miniFAT_ = readTable(sectorChain(firstMiniFATSector, fat_));

  parseDirectory(readChain(sectorChain(firstDirectorySector, fat_), std::numeric_limits<std::uint64_t>::max()));
  // Checked before front() is used here and in root(), so an opened file has at least one entry.
  if (entries_.empty() || entries_.front().kind != EntryKind::root) {
    throw MSGParserError::malformedContainer("missing root directory entry");
  }

  const Entry& rootEntry = entries_.front();
  miniStream_ = readChain(sectorChain(rootEntry.startSector, fat_), std::numeric_limits<std::uint64_t>::max());
  // The chain comes in whole sectors; cutting it to the root's size keeps the padding of the last
  // one from being read as mini sectors.
  if (rootEntry.size >= 0 && miniStream_.size() > static_cast<std::uint64_t>(rootEntry.size)) {
    miniStream_.resize(static_cast<std::size_t>(rootEntry.size));
  }
}

// An upper limit when sectors are 4096 bytes, as only 512 are taken off for the header. A file of
// 8191 bytes counts 1 here, yet sector 0 would end at 8192, so sector() also checks the end.
std::uint64_t CompoundFile::sectorCount() const { return (bytes_.size() - headerSize) / sectorSize_; }

const std::uint8_t* CompoundFile::sector(std::uint32_t number) const {
  if (isMarker(number) || number >= sectorCount()) return nullptr;
  // Sector 0 follows the header: with 512-byte sectors it starts at 512 and sector 3 at 2048. The
  // 64-bit sum cannot overflow for large numbers.
  const std::uint64_t start = (static_cast<std::uint64_t>(number) + 1) * sectorSize_;
  if (start + sectorSize_ > bytes_.size()) return nullptr;  // 4096-byte sectors: the header fills sector -1
  return bytes_.data() + start;
}

std::vector<std::uint32_t> CompoundFile::readDIFAT(std::uint32_t firstDIFATSector, std::uint64_t difatSectorCount,
                                                   const std::uint8_t* header) const {
  std::vector<std::uint32_t> difat;
  difat.reserve(headerDIFATCount);
  for (std::size_t i = 0; i < headerDIFATCount; ++i) difat.push_back(le32(header + 76 + 4 * i));

  const std::uint64_t bound = std::min(difatSectorCount, sectorCount());
  // The last slot links to the next DIFAT sector, so a 512-byte sector holds 127 numbers and the
  // link at offset 508.
  const std::size_t perSector = sectorSize_ / 4 - 1;
  std::vector<bool> visited(static_cast<std::size_t>(sectorCount()), false);
  std::uint32_t current = firstDIFATSector;
  for (std::uint64_t n = 0; n < bound; ++n) {
    const std::uint8_t* s = sector(current);
    // The order matters: a non-null sector proves that current is below sectorCount(), the size of
    // visited.
    if (s == nullptr || visited[current]) break;
    visited[current] = true;
    for (std::size_t i = 0; i < perSector; ++i) difat.push_back(le32(s + 4 * i));
    current = le32(s + 4 * perSector);
    if (isMarker(current)) break;
  }
  return difat;
}

CompoundFile::Table CompoundFile::readTable(const std::vector<std::uint32_t>& sectors) const {
  // A sector listed twice is read once: in a sound file each table sector appears once, and a
  // hostile list naming one sector thousands of times would otherwise blow the table up far
  // beyond the file's size.
  Table table;
  std::vector<bool> used(static_cast<std::size_t>(sectorCount()), false);
  const std::size_t perSector = sectorSize_ / 4;
  for (std::uint32_t number : sectors) {
    const std::uint8_t* s = sector(number);
    if (s == nullptr || used[number]) continue;
    used[number] = true;
    for (std::size_t i = 0; i < perSector; ++i) table.push_back(le32(s + 4 * i));
  }
  return table;
}

// Collects sector numbers by following table links: with table[0] = 2 and table[2] a marker, a
// start of 0 gives 0, 2. A number beyond the table is still added as the last one; readChain stops
// if no such sector exists.
std::vector<std::uint32_t> CompoundFile::sectorChain(std::uint32_t start, const Table& table,
                                                     std::uint64_t maxLength) const {
  std::vector<std::uint32_t> chain;
  if (isMarker(start)) return chain;
  const std::uint64_t bound = std::min(sectorCount(), maxLength);
  // Sized by the chain, not the table: most streams are one or two sectors long.
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t current = start;
  while (chain.size() < bound) {
    if (!visited.insert(current).second) break;
    chain.push_back(current);
    if (current >= table.size()) break;
    current = table[current];
    if (isMarker(current)) break;
  }
  return chain;
}

std::vector<std::uint8_t> CompoundFile::readChain(const std::vector<std::uint32_t>& chain, std::uint64_t limit) const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, chain.size() * std::uint64_t{sectorSize_})));
  for (std::uint32_t number : chain) {
    // Whole sectors are copied, so the result can pass the limit by up to one sector less a byte;
    // callers trim it.
    if (out.size() >= limit) break;
    const std::uint8_t* s = sector(number);
    if (s == nullptr) break;
    out.insert(out.end(), s, s + sectorSize_);
  }
  return out;
}

// Like sectorChain and readChain in one, but numbers count 64-byte pieces of miniStream_ and links
// come from miniFAT_: mini sector 3 starts at byte 192. As no piece is taken twice, the output
// cannot outgrow the mini stream.
std::vector<std::uint8_t> CompoundFile::readMiniChain(std::uint32_t start, std::uint64_t limit) const {
  std::vector<std::uint8_t> out;
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t current = start;
  while (out.size() < limit && !isMarker(current)) {
    const std::uint64_t offset = static_cast<std::uint64_t>(current) * miniSectorSize;
    if (offset >= miniStream_.size() || !visited.insert(current).second) break;
    // The mini stream may end inside its last piece, which then gives fewer bytes.
    const std::size_t length = std::min<std::size_t>(miniSectorSize, miniStream_.size() - offset);
    out.insert(out.end(), miniStream_.begin() + static_cast<std::ptrdiff_t>(offset),
               miniStream_.begin() + static_cast<std::ptrdiff_t>(offset + length));
    if (current >= miniFAT_.size()) break;
    current = miniFAT_[current];
  }
  return out;
}

void CompoundFile::parseDirectory(const std::vector<std::uint8_t>& bytes) {
  const std::size_t count = bytes.size() / directoryRecordSize;
  entries_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* r = bytes.data() + i * directoryRecordSize;
    Entry entry;
    entry.index = static_cast<std::uint32_t>(i);
    const std::uint16_t nameLength = le16(r + 64);
    const std::uint8_t type = r[66];
    // A record that fails these tests is still added, as an unallocated entry, because sibling and
    // child links are positions in entries_.
    const bool known = type == 1 || type == 2 || type == 5;
    if (known && nameLength >= 2 && nameLength <= 64) {
      // The stored length is in bytes and includes the two-byte terminator: a ten-letter name has
      // 22, of which 20 are converted. The limit of 64 keeps the read inside the record's name
      // field.
      entry.name = msgdetail::utf16leToUTF8(r, nameLength - 2u);
      entry.kind = static_cast<EntryKind>(type);
      entry.leftSibling = le32(r + 68);
      entry.rightSibling = le32(r + 72);
      entry.child = le32(r + 76);
      entry.startSector = le32(r + 116);
      entry.size =
          le32(r + 124) != 0 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(le32(r + 120));
    }
    entries_.push_back(std::move(entry));
  }
}

std::vector<std::uint8_t> CompoundFile::data(const Entry& entry) const {
  if (entry.kind != EntryKind::stream || entry.size <= 0) return {};
  const auto size = static_cast<std::uint64_t>(entry.size);
  std::vector<std::uint8_t> out;
  // A stream of exactly the cutoff size is in regular sectors; only smaller ones use the mini
  // stream.
  if (entry.size < miniStreamCutoff_) {
    out = readMiniChain(entry.startSector, size);
  } else {
    // Only as far along the chain as the size needs: many entries may share one long chain.
    const auto chain = sectorChain(entry.startSector, fat_, size / sectorSize_ + 1);
    sectorsRead_ += chain.size();
    out = readChain(chain, size);
  }
  if (out.size() > size) out.resize(static_cast<std::size_t>(size));
  return out;
}

// Walks the sibling tree with its own stack, so a long one-sided tree cannot exhaust the call
// stack. The entry's own index is not marked as visited.
std::vector<CompoundFile::Entry> CompoundFile::children(const Entry& entry) const {
  std::vector<Entry> result;
  std::unordered_set<std::uint32_t> visited;
  std::vector<std::uint32_t> stack{entry.child};
  while (!stack.empty()) {
    const std::uint32_t index = stack.back();
    stack.pop_back();
    if (index == noStream || index >= entries_.size() || !visited.insert(index).second) continue;
    const Entry& child = entries_[index];
    // Its sibling links are not followed either, so whatever hangs only below it is left out.
    if (child.kind == EntryKind::unallocated) continue;
    result.push_back(child);
    stack.push_back(child.leftSibling);
    // Pushed last and so popped first, which gives the right side before the left.
    stack.push_back(child.rightSibling);
  }
  return result;
}

}  // namespace tarnwick
