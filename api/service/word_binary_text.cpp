// Word 97-2003 text through the piece table. Every offset, length and count read from the file
// is checked against the stream it points into before it is used.

#include "api/service/word_binary_text.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/service/bounded_text.hpp"
#include "mailproto/msg/compound_file.hpp"

namespace mailapi::attachment_text {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t le16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Where the fields this reader needs sit in the file information block: the fixed base, the
// 16-bit and 32-bit field arrays (each after its count) and the array of offset/length pairs.
constexpr std::size_t identifierAt = 0x00;
constexpr std::uint16_t wordIdentifier = 0xA5EC;
constexpr std::size_t flagsAt = 0x0A;
constexpr std::uint16_t encryptedFlag = 0x0100;
constexpr std::uint16_t whichTableFlag = 0x0200;
constexpr std::size_t shortCountAt = 0x20;
constexpr std::uint16_t shortCount = 14;
constexpr std::size_t longCountAt = 0x3E;
constexpr std::uint16_t longCount = 22;
constexpr std::size_t mainTextLengthAt = 0x4C;
constexpr std::size_t pairCountAt = 0x98;
constexpr std::size_t pairsAt = 0x9A;
constexpr std::size_t piecesPair = 33;  // the "Clx": formatting runs, then the piece table

// Piece-table blocks.
constexpr std::uint8_t propertyBlock = 0x01;
constexpr std::uint8_t pieceTableBlock = 0x02;
constexpr std::uint32_t compressedFlag = 0x40000000;

/// Code points of the Windows-1252 bytes 0x80 to 0x9F that differ from ISO Latin-1; 8-bit
/// pieces are stored in that code page. Bytes it leaves undefined stay as they are.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

/// Turns the document's characters into text: marks into line breaks and tabs, field
/// instructions (between a field's start and its separator) dropped, the field's shown result
/// kept, anchors of pictures, notes and objects dropped.
class WordCharacters {
 public:
  explicit WordCharacters(BoundedText& text) : text_(text) {}

  void add(char16_t unit) {
    if (highSurrogate_) {
      const char16_t high = *highSurrogate_;
      highSurrogate_.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (visible()) text_.append(static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00)));
        return;
      }
      if (visible()) text_.append(char32_t{0xFFFD});
    }
    switch (unit) {
      case 0x0D:  // paragraph
      case 0x0B:  // line break
      case 0x0C:  // page or section break
      case 0x07:  // end of a table cell or row
        return show(U'\n');
      case 0x09:
        return show(U'\t');
      case 0x1E:
        return show(U'-');  // non-breaking hyphen
      case 0x13:
        return fieldStart();
      case 0x14:
        return fieldSeparator();
      case 0x15:
        return fieldEnd();
      default:
        break;
    }
    if (unit < 0x20) return;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;
      return;
    }
    show(unit >= 0xDC00 && unit <= 0xDFFF ? char32_t{0xFFFD} : char32_t{unit});
  }

 private:
  void show(char32_t c) {
    if (visible()) text_.append(c);
  }
  bool visible() const { return instructions_ == 0 && unknownFields_ == 0; }

  void fieldStart() {
    // Fields nest (a date inside an IF); past a sane depth only their number is kept, and
    // everything inside counts as instruction.
    if (fields_.size() >= 64) {
      ++unknownFields_;
      return;
    }
    fields_.push_back(true);
    ++instructions_;
  }
  void fieldSeparator() {
    if (unknownFields_ > 0 || fields_.empty() || !fields_.back()) return;
    fields_.back() = false;
    --instructions_;
  }
  void fieldEnd() {
    if (unknownFields_ > 0) {
      --unknownFields_;
      return;
    }
    if (fields_.empty()) return;
    if (fields_.back()) --instructions_;
    fields_.pop_back();
  }

  BoundedText& text_;
  std::optional<char16_t> highSurrogate_;
  std::vector<bool> fields_;  ///< per open field: still in its instruction
  int instructions_ = 0;
  int unknownFields_ = 0;
};

const tarnwick::CompoundFile::Entry* streamNamed(const std::vector<tarnwick::CompoundFile::Entry>& entries,
                                                 std::string_view name) {
  for (const auto& entry : entries)
    if (entry.kind == tarnwick::CompoundFile::EntryKind::stream && entry.name == name) return &entry;
  return nullptr;
}

}  // namespace

Result wordBinaryText(std::vector<std::uint8_t> bytes, const Limits& limits) {
  Result result;
  result.work.bytesRead = static_cast<std::int64_t>(bytes.size());
  std::optional<tarnwick::CompoundFile> file;
  try {
    file.emplace(std::move(bytes));
  } catch (const std::exception&) {
    return result;
  }
  const auto entries = file->children(file->root());
  const auto* wordEntry = streamNamed(entries, "WordDocument");
  if (!wordEntry) return result;
  const Bytes word = file->data(*wordEntry);
  if (word.size() < pairsAt + (piecesPair + 1) * 8 || le16(word, identifierAt) != wordIdentifier) return result;
  // Word 6 and 95 files lay the block out differently: these counts tell a 97-2003 one.
  if (le16(word, shortCountAt) != shortCount || le16(word, longCountAt) != longCount ||
      le16(word, pairCountAt) <= piecesPair)
    return result;
  const auto flags = le16(word, flagsAt);
  if (flags & encryptedFlag) {
    result.refusal = "The document is protected with a password, so its text can't be read here";
    return result;
  }
  const auto* tableEntry = streamNamed(entries, flags & whichTableFlag ? "1Table" : "0Table");
  if (!tableEntry) return result;
  const Bytes table = file->data(*tableEntry);

  const std::uint64_t mainTextLength = le32(word, mainTextLengthAt);
  const std::uint64_t clxAt = le32(word, pairsAt + piecesPair * 8);
  const std::uint64_t clxLength = le32(word, pairsAt + piecesPair * 8 + 4);
  if (clxAt + clxLength > table.size()) return result;

  // Formatting runs come first, each with its length; the piece table follows.
  std::uint64_t at = clxAt;
  const std::uint64_t end = clxAt + clxLength;
  std::optional<std::uint64_t> piecesAt, piecesLength;
  while (at < end && !piecesAt) {
    if (table[at] == propertyBlock) {
      if (at + 3 > end) return result;
      at += 3 + le16(table, at + 1);
    } else if (table[at] == pieceTableBlock) {
      if (at + 5 > end) return result;
      piecesLength = le32(table, at + 1);
      piecesAt = at + 5;
    } else {
      return result;
    }
  }
  // n pieces: n + 1 character positions of 4 bytes, then n descriptors of 8 bytes.
  if (!piecesAt || *piecesAt + *piecesLength > end || *piecesLength < 16 || (*piecesLength - 4) % 12 != 0)
    return result;
  const std::uint64_t pieces = (*piecesLength - 4) / 12;
  if (pieces > static_cast<std::uint64_t>(limits.maxWordPieces)) {
    result.refusal =
        "The document has more than " + std::to_string(limits.maxWordPieces) + " pieces of text, too many to read here";
    return result;
  }
  const std::uint64_t descriptorsAt = *piecesAt + (pieces + 1) * 4;

  // Every piece of the main text is checked before any is read: a damaged table gives no text
  // rather than a text with holes.
  struct Piece {
    std::uint64_t offset, count;
    bool compressed;
  };
  std::vector<Piece> mainPieces;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    const std::uint64_t first = le32(table, *piecesAt + i * 4);
    const std::uint64_t last = le32(table, *piecesAt + (i + 1) * 4);
    if (last < first) return result;
    // Footnotes, headers and the other stories follow the main text.
    if (first >= mainTextLength) continue;
    const std::uint32_t position = le32(table, descriptorsAt + i * 8 + 2);
    const bool compressed = position & compressedFlag;
    const std::uint64_t offset = compressed ? (position & ~compressedFlag) / 2 : position & ~compressedFlag;
    const std::uint64_t count = std::min(last, mainTextLength) - first;
    if (offset + count * (compressed ? 1 : 2) > word.size()) return result;
    mainPieces.push_back(Piece{offset, count, compressed});
  }

  BoundedText text(limits.maxTextBytes);
  WordCharacters characters(text);
  // Dropped characters show nothing, so the text limit alone does not bound the walk.
  std::uint64_t walked = 0;
  bool stoppedEarly = false;
  for (const auto& piece : mainPieces) {
    if (text.cut() || stoppedEarly) break;
    if (piece.count == 0) continue;
    if (walked == limits.maxTextBytes) {
      stoppedEarly = true;
      break;
    }
    ++result.work.objectsRead;
    for (std::uint64_t k = 0; k < piece.count && !text.cut(); ++k, ++walked) {
      if (walked == limits.maxTextBytes) {
        stoppedEarly = true;
        break;
      }
      if (piece.compressed) {
        const std::uint8_t byte = word[piece.offset + k];
        characters.add(byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : char16_t{byte});
      } else {
        characters.add(static_cast<char16_t>(le16(word, piece.offset + 2 * k)));
      }
    }
  }
  result.cut = text.cut() || stoppedEarly;
  result.text = text.take();
  return result;
}

}  // namespace mailapi::attachment_text
