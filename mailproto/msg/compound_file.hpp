#pragma once
// Reader for compound files (MS-CFB, "OLE2 structured storage") held wholly in memory: the
// container of Outlook .msg files.
//
// Built for hostile input: every sector number is range-checked before use, every chain walk is
// cycle-checked and bounded by the file's sector count, and nothing is allocated from a size the
// file states without checking it against the bytes that are really there. Only a wrong header or
// a missing root entry make the file unreadable; damage further in shortens what is read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class CompoundFile {
 public:
  /// MS-CFB object types.
  enum class EntryKind : std::uint8_t { unallocated = 0, storage = 1, stream = 2, root = 5 };
  /// The kind for a raw object type; none for any other value.
  static std::optional<EntryKind> entryKind(std::uint8_t raw);

  /// Sector numbers from here up are markers (MS-CFB 2.1: MAXREGSECT + 1, DIFSECT, FATSECT,
  /// ENDOFCHAIN, FREESECT) and never name a sector.
  static constexpr std::uint32_t firstMarker = 0xFFFFFFFA;
  /// NOSTREAM: also the empty sibling or child link.
  static constexpr std::uint32_t noStream = 0xFFFFFFFF;

  /// One 128-byte directory record.
  struct Entry {
    /// The record's number in the directory; entry 0 is the root. Identifies the entry.
    std::uint32_t index = 0;
    std::string name;  ///< UTF-8
    EntryKind kind = EntryKind::unallocated;
    std::uint32_t startSector = 0;
    /// The stream size; the largest signed 64-bit value when the stored high half is not 0.
    std::int64_t size = 0;
    std::uint32_t leftSibling = noStream;
    std::uint32_t rightSibling = noStream;
    std::uint32_t child = noStream;
  };

  /// Opens the file. Throws MSGParserError: notACompoundFile (short or wrong signature), or
  /// malformedContainer ("unsupported sector shift A/B", "missing root directory entry").
  explicit CompoundFile(std::vector<std::uint8_t> bytes);

  /// The bytes of a stream entry, cut to its size; a short chain gives short data. Empty for an
  /// entry that is not a stream or whose size is 0 or less. Never fails; the result is at most
  /// as large as the file.
  std::vector<std::uint8_t> data(const Entry& entry) const;

  /// The entries of a storage's (or the root's) child tree, each at most once. Order: the
  /// right-hand side of each subtree before its left-hand side; sort if an order matters.
  std::vector<Entry> children(const Entry& entry) const;

  /// The directory in record order; entry 0 is the root.
  const std::vector<Entry>& entries() const { return entries_; }
  const Entry& root() const { return entries_.front(); }

  std::uint32_t sectorSize() const { return sectorSize_; }

  /// Regular sectors that data() has stepped through so far: the work stream reads cost,
  /// which stays in proportion to the sizes asked for however the chains are shared.
  std::uint64_t sectorsRead() const { return sectorsRead_; }
  std::int64_t miniStreamCutoff() const { return miniStreamCutoff_; }

 private:
  using Table = std::vector<std::uint32_t>;

  std::uint64_t sectorCount() const;
  /// Start of a regular sector in bytes_, or nullptr for a marker or a bad sector.
  const std::uint8_t* sector(std::uint32_t number) const;
  std::vector<std::uint32_t> readDIFAT(std::uint32_t firstDIFATSector, std::uint64_t difatSectorCount,
                                       const std::uint8_t* header) const;
  Table readTable(const std::vector<std::uint32_t>& sectors) const;
  /// The chain from `start`, at most `maxLength` sectors long (a stream's read walks only as
  /// far as its size needs, so a long shared chain costs each reader only its own part).
  std::vector<std::uint32_t> sectorChain(std::uint32_t start, const Table& table,
                                         std::uint64_t maxLength = UINT64_MAX) const;
  std::vector<std::uint8_t> readChain(const std::vector<std::uint32_t>& chain, std::uint64_t limit) const;
  std::vector<std::uint8_t> readMiniChain(std::uint32_t start, std::uint64_t limit) const;
  void parseDirectory(const std::vector<std::uint8_t>& bytes);

  std::vector<std::uint8_t> bytes_;
  mutable std::uint64_t sectorsRead_ = 0;
  std::uint32_t sectorSize_ = 512;
  Table fat_;
  Table miniFAT_;
  std::vector<std::uint8_t> miniStream_;
  std::int64_t miniStreamCutoff_ = 4096;
  std::vector<Entry> entries_;
};

}  // namespace tarnwick
