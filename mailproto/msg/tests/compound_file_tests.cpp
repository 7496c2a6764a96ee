#include "mailproto/msg/compound_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/tests/cfb_writer.hpp"

namespace tarnwick {
namespace {

using testing::ByteVector;
using testing::CfbWriter;

ByteVector pattern(std::size_t n, unsigned seed = 1) {
  ByteVector out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return out;
}

const CompoundFile::Entry& entryNamed(const CompoundFile& file, const std::string& name) {
  const auto& entries = file.entries();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
  if (it == entries.end()) throw std::runtime_error("no entry " + name);
  return *it;
}

std::vector<std::string> childNames(const CompoundFile& file, const CompoundFile::Entry& entry) {
  std::vector<std::string> names;
  for (const auto& child : file.children(entry)) names.push_back(child.name);
  std::sort(names.begin(), names.end());
  return names;
}

MSGParserError openError(ByteVector bytes) {
  try {
    CompoundFile file(std::move(bytes));
  } catch (const MSGParserError& e) {
    return e;
  }
  throw std::runtime_error("expected MSGParserError");
}

// A file with a small stream, a large stream and a storage holding one more stream.
struct Sample {
  CfbWriter writer;
  int small, large, storage, inner;
  ByteVector smallData = pattern(100, 1), largeData = pattern(5000, 2), innerData = pattern(700, 3);
  Sample() {
    small = writer.addStream(0, "small", smallData);
    large = writer.addStream(0, "large", largeData);
    storage = writer.addStorage(0, "folder");
    inner = writer.addStream(storage, "inner", innerData);
    writer.addStream(storage, "empty", {});
  }
};

TEST(CompoundFileTest, ReadsStreamsAndTreesWithBothSectorSizes) {
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    Sample s;
    CompoundFile file(s.writer.build(shift));
    EXPECT_EQ(file.sectorSize(), 1u << shift);
    EXPECT_EQ(file.root().kind, CompoundFile::EntryKind::root);
    EXPECT_EQ(file.root().name, "Root Entry");
    EXPECT_EQ(childNames(file, file.root()), (std::vector<std::string>{"folder", "large", "small"}));
    EXPECT_EQ(childNames(file, entryNamed(file, "folder")), (std::vector<std::string>{"empty", "inner"}));
    // 100 bytes from two mini sectors, 5000 bytes from ten 512-byte sectors, each cut to size.
    EXPECT_EQ(file.data(entryNamed(file, "small")), s.smallData);
    EXPECT_EQ(file.data(entryNamed(file, "large")), s.largeData);
    EXPECT_EQ(file.data(entryNamed(file, "inner")), s.innerData);
    EXPECT_TRUE(file.data(entryNamed(file, "empty")).empty());
    EXPECT_TRUE(file.data(entryNamed(file, "folder")).empty());
    EXPECT_TRUE(file.data(file.root()).empty());
  }
}

TEST(CompoundFileTest, RefusesWhatIsNotACompoundFile) {
  const MSGParserError tooShort = openError(ByteVector(511, 0));
  EXPECT_EQ(tooShort.kind(), MSGParserError::Kind::notACompoundFile);
  EXPECT_EQ(tooShort.errorDescription(), "The data is not an Outlook .msg (OLE2 compound file) container");

  Sample s;
  ByteVector bytes = s.writer.build();
  bytes[0] = 0xD1;
  EXPECT_EQ(openError(bytes).kind(), MSGParserError::Kind::notACompoundFile);
}

TEST(CompoundFileTest, RefusesUnsupportedSectorShifts) {
  struct Case {
    std::uint16_t shift, mini;
    const char* text;
  };
  for (const Case& c : {Case{10, 6, "Malformed .msg container: unsupported sector shift 10/6"},
                        Case{9, 7, "Malformed .msg container: unsupported sector shift 9/7"},
                        Case{12, 0, "Malformed .msg container: unsupported sector shift 12/0"}}) {
    Sample s;
    ByteVector bytes = s.writer.build();
    testing::putLE16(bytes, 30, c.shift);
    testing::putLE16(bytes, 32, c.mini);
    const MSGParserError e = openError(bytes);
    EXPECT_EQ(e.kind(), MSGParserError::Kind::malformedContainer);
    EXPECT_EQ(e.errorDescription(), c.text);
  }
}

TEST(CompoundFileTest, MissingRootIsMalformed) {
  ByteVector header(512, 0);
  const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(sig, sig + 8, header.begin());
  testing::putLE16(header, 30, 9);
  testing::putLE16(header, 32, 6);
  EXPECT_EQ(openError(header).errorDescription(), "Malformed .msg container: missing root directory entry");

  // Entry 0 present but a stream, not the root.
  Sample s;
  ByteVector bytes = s.writer.build();
  bytes[s.writer.sectorOffset(s.writer.layout().firstDirectorySector) + 66] = 2;
  EXPECT_EQ(openError(bytes).detail(), "missing root directory entry");
}

TEST(CompoundFileTest, ChainCyclesAndEarlyEndsGiveShortData) {
  Sample s;
  ByteVector bytes = s.writer.build();
  const std::uint32_t start = s.writer.layout().streamStart[s.large];
  // The third sector of the large stream links back to its first: each sector is read once.
  s.writer.setFAT(bytes, start + 2, start);
  CompoundFile looped(bytes);
  const ByteVector data = looped.data(entryNamed(looped, "large"));
  ASSERT_EQ(data.size(), 3u * 512);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), s.largeData.begin()));

  // A chain that ends after one sector.
  s.writer.setFAT(bytes, start, 0xFFFFFFFE);
  CompoundFile cut(bytes);
  EXPECT_EQ(cut.data(entryNamed(cut, "large")).size(), 512u);

  // A chain that runs into a sector beyond the end of the file.
  s.writer.setFAT(bytes, start, 0x00FFFFFF);
  CompoundFile beyond(bytes);
  EXPECT_EQ(beyond.data(entryNamed(beyond, "large")).size(), 512u);
}

TEST(CompoundFileTest, MiniChainDamageGivesShortData) {
  Sample s;
  ByteVector bytes = s.writer.build();
  const std::size_t miniFAT = s.writer.sectorOffset(s.writer.layout().firstMiniFATSector);
  const std::uint32_t first = s.writer.layout().streamStart[s.small];
  testing::putLE32(bytes, miniFAT + 4 * first, first);  // loops onto itself
  CompoundFile file(bytes);
  const ByteVector data = file.data(entryNamed(file, "small"));
  EXPECT_EQ(data, ByteVector(s.smallData.begin(), s.smallData.begin() + 64));
}

TEST(CompoundFileTest, SiblingCycleListsEachEntryOnce) {
  Sample s;
  ByteVector bytes = s.writer.build();
  // Root's children hang small -> large -> folder by right links; point folder back to small
  // and small's left link at the root itself.
  s.writer.setDirectoryField(bytes, s.storage, 72, static_cast<std::uint32_t>(s.small));
  s.writer.setDirectoryField(bytes, s.small, 68, 0);
  CompoundFile file(bytes);
  EXPECT_EQ(childNames(file, file.root()), (std::vector<std::string>{"Root Entry", "folder", "large", "small"}));
}

TEST(CompoundFileTest, BadNameLengthsMakeUnallocatedEntries) {
  for (std::uint16_t length : {0, 1, 66, 0xFFFF}) {
    SCOPED_TRACE(length);
    Sample s;
    ByteVector bytes = s.writer.build();
    s.writer.setDirectoryField16(bytes, s.small, 64, length);
    CompoundFile file(bytes);
    const CompoundFile::Entry& e = file.entries()[static_cast<std::size_t>(s.small)];
    EXPECT_EQ(e.kind, CompoundFile::EntryKind::unallocated);
    EXPECT_EQ(e.name, "");
    EXPECT_EQ(e.child, CompoundFile::noStream);
    // Its right sibling is no longer reached through it.
    EXPECT_EQ(childNames(file, file.root()), std::vector<std::string>{});
  }
}

TEST(CompoundFileTest, HostileSizesNeverAllocateBeyondTheFile) {
  Sample s;
  ByteVector bytes = s.writer.build();
  // A stream claiming a size with a high half: read until the chain ends.
  s.writer.setDirectoryField(bytes, s.large, 124, 1);
  // A huge stated size for a small stream moves it to regular sectors starting at sector 0
  // (the FAT): the read ends at the chain's end.
  s.writer.setDirectoryField(bytes, s.small, 120, 0xFFFFFFF0);
  // DIFAT naming one FAT sector 109 times and a DIFAT chain count far past the file.
  for (std::size_t i = 0; i < 109; ++i) testing::putLE32(bytes, 76 + 4 * i, s.writer.layout().fatSectors[0]);
  testing::putLE32(bytes, 44, 0xFFFFFFFF);
  testing::putLE32(bytes, 72, 0xFFFFFFFF);
  testing::putLE32(bytes, 68, 0);
  CompoundFile file(bytes);
  EXPECT_EQ(file.entries()[static_cast<std::size_t>(s.large)].size, INT64_MAX);
  EXPECT_EQ(file.data(entryNamed(file, "large")).size(), 5120u);
  EXPECT_LE(file.data(entryNamed(file, "small")).size(), bytes.size());
}

TEST(CompoundFileTest, StreamsSharingALongChainCostOnlyTheirOwnSize) {
  // 100 streams of 4096 bytes (regular sectors) all pointed at the chain of one 1,000-sector
  // stream: each read walks the 8 sectors its size needs, not the whole shared chain.
  testing::CfbWriter writer;
  const int big = writer.addStream(0, "big", ByteVector(1000 * 512, 0x42));
  std::vector<int> sharing;
  for (int i = 0; i < 100; ++i) sharing.push_back(writer.addStream(0, "s" + std::to_string(i), ByteVector(4096, 0x01)));
  ByteVector bytes = writer.build();
  for (int node : sharing)
    writer.setDirectoryField(bytes, node, 116, writer.layout().streamStart[static_cast<std::size_t>(big)]);
  CompoundFile file(bytes);
  for (int node : sharing) {
    const ByteVector data = file.data(file.entries()[static_cast<std::size_t>(node)]);
    ASSERT_EQ(data.size(), 4096u);
    EXPECT_EQ(data.front(), 0x42);
  }
  EXPECT_LE(file.sectorsRead(), 100u * (4096 / 512 + 1));
}

TEST(CompoundFileTest, EntryKindsFromRawValues) {
  EXPECT_EQ(CompoundFile::entryKind(0), CompoundFile::EntryKind::unallocated);
  EXPECT_EQ(CompoundFile::entryKind(1), CompoundFile::EntryKind::storage);
  EXPECT_EQ(CompoundFile::entryKind(2), CompoundFile::EntryKind::stream);
  EXPECT_EQ(CompoundFile::entryKind(5), CompoundFile::EntryKind::root);
  EXPECT_EQ(CompoundFile::entryKind(3), std::nullopt);
  EXPECT_EQ(CompoundFile::entryKind(4), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
