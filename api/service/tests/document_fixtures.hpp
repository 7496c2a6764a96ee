#pragma once
// Small documents made in the tests, every byte under the test's control: Word 97-2003 files
// (a compound file written by the protocol library's test writer) and binary property lists.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mailproto/msg/tests/cfb_writer.hpp"

namespace mailapi::testing {

using tarnwick::testing::ByteVector;

/// One piece of a Word document's text: 8-bit (Windows-1252) or UTF-16LE.
struct WordPiece {
  std::u16string text;
  bool compressed = true;
};

/// Where the builder put the document's structures, for tests that damage them.
struct WordLayout {
  static constexpr std::size_t flagsAt = 0x0A;
  static constexpr std::size_t shortCountAt = 0x20;
  static constexpr std::size_t mainTextLengthAt = 0x4C;
  static constexpr std::size_t clxPairAt = 0x9A + 33 * 8;
  static constexpr std::size_t clxAt = 16;  ///< in the table stream
  /// The piece table's length field and its character positions, in the table stream.
  static constexpr std::size_t pieceTableLengthAt = clxAt + 5 + 1;
  static constexpr std::size_t positionsAt = pieceTableLengthAt + 4;
  static std::size_t descriptorAt(std::size_t pieces, std::size_t i) { return positionsAt + (pieces + 1) * 4 + i * 8; }
};

/// A Word 97-2003 file: the pieces' characters after the file information block, a piece table
/// behind one formatting block in "1Table" (and an empty "0Table" that must not be read). The
/// main text is `mainTextLength` characters long (all pieces when none); `damage` may change
/// both streams before they are packed.
inline ByteVector wordFile(const std::vector<WordPiece>& pieces, std::optional<std::uint32_t> mainTextLength = {},
                           const std::function<void(ByteVector& word, ByteVector& table)>& damage = {}) {
  using tarnwick::testing::putLE16;
  using tarnwick::testing::putLE32;
  ByteVector word(1024, 0);
  putLE16(word, 0x00, 0xA5EC);
  putLE16(word, 0x02, 0x00C1);
  putLE16(word, WordLayout::flagsAt, 0x0200);  // the table stream is 1Table
  putLE16(word, WordLayout::shortCountAt, 14);
  putLE16(word, 0x3E, 22);
  putLE16(word, 0x98, 0x5D);
  std::vector<std::uint32_t> positions{0}, descriptors;
  for (const auto& piece : pieces) {
    const auto offset = static_cast<std::uint32_t>(word.size());
    for (char16_t c : piece.text) {
      word.push_back(static_cast<std::uint8_t>(c));
      if (!piece.compressed) word.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    descriptors.push_back(piece.compressed ? (offset * 2) | 0x40000000u : offset);
    positions.push_back(positions.back() + static_cast<std::uint32_t>(piece.text.size()));
  }
  putLE32(word, WordLayout::mainTextLengthAt, mainTextLength.value_or(positions.back()));

  ByteVector table(WordLayout::clxAt, 0xEE);
  table.insert(table.end(), {0x01, 0x02, 0x00, 0x12, 0x34});  // a formatting block of two bytes
  const std::size_t pieceTableAt = table.size();
  table.resize(table.size() + 5 + positions.size() * 4 + descriptors.size() * 8);
  table[pieceTableAt] = 0x02;
  putLE32(table, pieceTableAt + 1, static_cast<std::uint32_t>(positions.size() * 4 + descriptors.size() * 8));
  for (std::size_t i = 0; i < positions.size(); ++i) putLE32(table, WordLayout::positionsAt + i * 4, positions[i]);
  for (std::size_t i = 0; i < descriptors.size(); ++i)
    putLE32(table, WordLayout::descriptorAt(pieces.size(), i) + 2, descriptors[i]);
  putLE32(word, WordLayout::clxPairAt, WordLayout::clxAt);
  putLE32(word, WordLayout::clxPairAt + 4, static_cast<std::uint32_t>(table.size() - WordLayout::clxAt));
  if (damage) damage(word, table);

  tarnwick::testing::CfbWriter writer;
  writer.addStream(0, "WordDocument", word);
  writer.addStream(0, "0Table", ByteVector(table.size(), 0));
  writer.addStream(0, "1Table", table);
  return writer.build();
}

/// A binary property list written object by object: each add gives the object's number;
/// references are two bytes, offsets four.
class BinaryPlistWriter {
 public:
  int string(const std::string& ascii) { return add(header(0x5, ascii.size()) + ascii); }
  int data(const std::string& bytes) { return add(header(0x4, bytes.size()) + bytes); }
  int array(const std::vector<int>& items) { return add(header(0xA, items.size()) + references(items)); }
  int dictionary(const std::vector<std::pair<int, int>>& entries) {
    std::vector<int> keys, values;
    for (const auto& [key, value] : entries) {
      keys.push_back(key);
      values.push_back(value);
    }
    return add(header(0xD, entries.size()) + references(keys) + references(values));
  }
  /// An object to be filled in later (for lists that refer to objects not yet written).
  int reserve() { return add(""); }
  void set(int object, int arrayItem) {
    objects_[static_cast<std::size_t>(object)] = header(0xA, 1) + references({arrayItem});
  }

  /// The file, with a trailer that may claim another count, top or table place.
  std::string build(int top, std::optional<std::uint64_t> claimedCount = {}) const {
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects_) {
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      out += object;
    }
    const auto tableAt = out.size();
    for (auto offset : offsets) out += bigEndian(offset, 4);
    out += std::string(6, '\0');
    out += '\x04';
    out += '\x02';
    out += bigEndian(claimedCount.value_or(objects_.size()), 8);
    out += bigEndian(static_cast<std::uint64_t>(top), 8);
    out += bigEndian(tableAt, 8);
    return out;
  }

 private:
  int add(std::string encoded) {
    objects_.push_back(std::move(encoded));
    return static_cast<int>(objects_.size() - 1);
  }
  static std::string bigEndian(std::uint64_t value, int size) {
    std::string out;
    for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  }
  static std::string header(int type, std::size_t length) {
    if (length < 15) return std::string(1, static_cast<char>(type << 4 | static_cast<int>(length)));
    return std::string(1, static_cast<char>(type << 4 | 0x0F)) + '\x12' + bigEndian(length, 4);
  }
  static std::string references(const std::vector<int>& items) {
    std::string out;
    for (int item : items) out += bigEndian(static_cast<std::uint64_t>(item), 2);
    return out;
  }
  std::vector<std::string> objects_;
};

}  // namespace mailapi::testing
