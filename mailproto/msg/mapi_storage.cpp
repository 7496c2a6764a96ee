/*
 * Indexes the children of one storage in the constructor into three maps: property streams by tag,
 * child storages by name and fixed-size records by tag. The accessors answer from those maps.
 * Apart from the properties stream, which is read at construction, stream contents are fetched
 * when string or binary asks for them, so a repeated call reads and charges again. Storages opened
 * from here share the same file and budget pointer, so reads anywhere in the tree count against
 * one total.
 */
#include "mailproto/msg/mapi_storage.hpp"

#include <cmath>
#include <string_view>

#include "mailproto/msg/detail/binary.hpp"
#include "mailproto/msg/detail/utf16.hpp"
#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/rtf_deencapsulation.hpp"

namespace tarnwick {
namespace {

constexpr std::string_view propertiesStreamName = "__properties_version1.0";
constexpr std::string_view propertyPrefix = "__substg1.0_";
constexpr std::string_view embeddedMessageName = "__substg1.0_3701000D";

// MS-OXMSG 2.4: the header in front of the property records differs by storage.
constexpr std::size_t topLevelHeader = 32;
constexpr std::size_t embeddedMessageHeader = 24;
constexpr std::size_t recipientOrAttachmentHeader = 8;
using msgdetail::directoryRecordSize;

constexpr std::uint16_t typeInt32 = 0x0003;
constexpr std::uint16_t typeTime = 0x0040;
constexpr std::uint16_t typeString8 = 0x001E;
constexpr std::uint16_t typeUnicode = 0x001F;
constexpr std::uint16_t typeBinary = 0x0102;

// Accepts exactly eight hex digits in either case, which fill the 32 bits with nothing shifted
// out: "1000001F" gives 0x1000001F. A longer name such as "1000001F-00000000" is rejected by its
// length instead of being taken for its first eight digits.
std::optional<std::uint32_t> parseTag(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The identifier fills the high half and the type the low half: subject (0x0037) read as Unicode
// (0x001F) gives 0x0037001F.
std::uint32_t tagOf(MAPIStorage::Property property, std::uint16_t type) {
  return (static_cast<std::uint32_t>(property) << 16) | type;
}

// Only NULs at the end go; one in the middle of the text stays.
std::string withoutTrailingNULs(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

void ReadBudget::consume(std::uint64_t bytes) {
  // The total is raised before the check, so once the limit is passed remaining() stays 0 and
  // later calls throw as well.
  used_ += bytes;
  if (used_ > limit_) {
    throw MSGParserError::malformedContainer("more than " + std::to_string(limit_) +
                                             " bytes read from the file's streams");
  }
}

MAPIStorage::MAPIStorage(std::shared_ptr<const CompoundFile> file, CompoundFile::Entry entry, bool isTopLevel,
                         ReadBudget* budget)
    : MAPIStorage(std::move(file), std::move(entry), isTopLevel ? topLevelHeader : recipientOrAttachmentHeader,
                  budget) {}

// The members are set before the body runs, which matters because read() below already needs file_
// and budget_. The header size is a parameter because an embedded message's 24 bytes cannot be
// expressed by the public constructor's flag.
MAPIStorage::MAPIStorage(std::shared_ptr<const CompoundFile> file, CompoundFile::Entry entry,
                         std::size_t propertiesHeaderSize, ReadBudget* budget)
    : file_(std::move(file)), entry_(std::move(entry)), budget_(budget) {
  std::optional<CompoundFile::Entry> properties;
  std::vector<CompoundFile::Entry> children = file_->children(entry_);
  // A directory walk costs as much as reading the records it visits. In a sound file each
  // entry belongs to one storage; in a hostile one every storage may claim the whole directory.
  if (budget_ != nullptr) budget_->consume(children.size() * directoryRecordSize);
  for (CompoundFile::Entry& child : children) {
    const std::string_view name = child.name;
    if (name == propertiesStreamName) {
      // The name view points into child, so it must not be used after this move; continue leaves
      // the iteration at once.
      properties = std::move(child);
      continue;
    }
    const bool isStorage = child.kind == CompoundFile::EntryKind::storage;
    if (name.starts_with(propertyPrefix)) {
      if (auto tag = parseTag(name.substr(propertyPrefix.size()))) {
        // A storage can carry a tag-like name too, as the embedded message does. It is kept by
        // name, because embeddedMessageEntry looks it up that way, while streams are kept by tag.
        if (isStorage) {
          storages_.insert_or_assign(child.name, child);
        } else {
          // Names that differ only in the case of their hex digits yield the same tag, and the
          // later child replaces the earlier.
          streams_.insert_or_assign(*tag, std::move(child));
        }
        continue;
      }
    }
    // Recipient and attachment storages arrive here. A stream that is neither the properties
    // stream nor a tagged one is ignored.
    if (isStorage) storages_.insert_or_assign(child.name, std::move(child));
  }
  if (properties) fixed_ = parseFixedProperties(read(*properties), propertiesHeaderSize);
}

std::vector<std::uint8_t> MAPIStorage::read(const CompoundFile::Entry& stream) const {
  std::vector<std::uint8_t> bytes = file_->data(stream);
  if (budget_ != nullptr) budget_->consume(bytes.size());
  return bytes;
}

std::map<std::uint32_t, std::uint64_t> MAPIStorage::parseFixedProperties(const std::vector<std::uint8_t>& stream,
                                                                         std::size_t headerSize) {
  std::map<std::uint32_t, std::uint64_t> records;
  // An incomplete last record is dropped: with an 8-byte header and 34 bytes, the record at 8 is
  // read and the one at 24 would end at 40, so the loop stops. A stream shorter than the header
  // gives an empty map.
  for (std::size_t at = headerSize; at + 16 <= stream.size(); at += 16) {
    std::uint32_t tag = 0;
    std::uint64_t value = 0;
    // Both numbers are little-endian, so the bytes are taken from the highest down: 03 00 DE 3F
    // becomes tag 0x3FDE0003. The value starts 8 bytes into the record; bytes 4 to 7 are skipped.
    for (int i = 3; i >= 0; --i) tag = (tag << 8) | stream[at + static_cast<std::size_t>(i)];
    for (int i = 7; i >= 0; --i) value = (value << 8) | stream[at + 8 + static_cast<std::size_t>(i)];
    records.insert_or_assign(tag, value);
  }
  return records;
}

// The pointer refers into streams_, which does not change after construction, so it is valid while
// this storage lives.
const CompoundFile::Entry* MAPIStorage::streamFor(Property property, std::uint16_t type) const {
  auto found = streams_.find(tagOf(property, type));
  return found == streams_.end() ? nullptr : &found->second;
}

std::optional<std::uint64_t> MAPIStorage::fixedValue(Property property, std::uint16_t type) const {
  auto found = fixed_.find(tagOf(property, type));
  if (found == fixed_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> MAPIStorage::string(Property property) const {
  // A Unicode stream that exists settles the result: if it turns out empty, the 8-bit stream is
  // not tried.
  if (const CompoundFile::Entry* unicode = streamFor(property, typeUnicode)) {
    const std::vector<std::uint8_t> bytes = read(*unicode);
    std::string text = withoutTrailingNULs(msgdetail::utf16leToUTF8(bytes.data(), bytes.size()));
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (const CompoundFile::Entry* eightBit = streamFor(property, typeString8)) {
    const std::vector<std::uint8_t> bytes = read(*eightBit);
    if (bytes.empty()) return std::nullopt;
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<std::string> text = textEncoding().decode(raw);
    if (!text) text = crosssupport::TextEncoding::windows1252().decode(raw);
    if (!text) return std::nullopt;
    std::string trimmed = withoutTrailingNULs(std::move(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> MAPIStorage::binary(Property property) const {
  const CompoundFile::Entry* stream = streamFor(property, typeBinary);
  if (stream == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes = read(*stream);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::optional<std::int32_t> MAPIStorage::int32(Property property) const {
  const auto value = fixedValue(property, typeInt32);
  if (!value) return std::nullopt;
  // Just the low four of the eight value bytes count; 0xFFFFFFFF comes out as -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value & 0xFFFFFFFFu));
}

std::optional<std::chrono::system_clock::time_point> MAPIStorage::date(Property property) const {
  const auto value = fixedValue(property, typeTime);
  if (!value || *value == 0) return std::nullopt;
  // FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
  const double seconds = static_cast<double>(*value) / 10'000'000.0 - 11'644'473'600.0;
  if (!(seconds > -62'135'596'800.0 && seconds < 253'402'300'800.0)) return std::nullopt;
  // The system clock may count in nanoseconds, which reach only the years 1678 to 2262.
  using Clock = std::chrono::system_clock;
  const double limit = std::chrono::duration<double>(Clock::duration::max()).count();
  // The one-second margin absorbs the rounding of the double, so the duration_cast below cannot
  // overflow.
  if (std::fabs(seconds) >= limit - 1.0) return std::nullopt;
  // The double served the range checks alone; the result is computed in integers to keep every 100
  // ns tick. For times before 1970 the unsigned subtraction wraps and the cast makes it negative:
  // 116444735990000000 gives -10000000 ticks, one second before the epoch.
  const std::int64_t ticks = static_cast<std::int64_t>(*value - 116'444'736'000'000'000ull);
  const std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>> sinceEpoch(ticks);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

crosssupport::TextEncoding MAPIStorage::textEncoding() const {
  // Code pages come from the fixed records and not from string(), which itself calls this method.
  // A zero or negative code page counts as absent, so the next property is tried.
  for (Property property : {Property::internetCodepage, Property::messageCodepage}) {
    if (auto codePage = int32(property); codePage && *codePage > 0) {
      return RTFDeencapsulation::encodingForCodePage(*codePage);
    }
  }
  return crosssupport::TextEncoding::windows1252();
}

std::vector<CompoundFile::Entry> MAPIStorage::substorageEntries(const std::string& prefix) const {
  std::vector<CompoundFile::Entry> result;
  for (const auto& [name, child] : storages_) {  // std::map: ascending name order
    if (name.starts_with(prefix)) result.push_back(child);
  }
  return result;
}

MAPIStorage MAPIStorage::substorage(const CompoundFile::Entry& entry) const {
  return MAPIStorage(file_, entry, recipientOrAttachmentHeader, budget_);
}

std::vector<MAPIStorage> MAPIStorage::substorages(const std::string& prefix) const {
  std::vector<MAPIStorage> result;
  // Opening a child lists its entries and reads its properties stream right away, so this loop can
  // exhaust the budget and throw.
  for (const CompoundFile::Entry& child : substorageEntries(prefix)) result.push_back(substorage(child));
  return result;
}

std::optional<CompoundFile::Entry> MAPIStorage::embeddedMessageEntry() const {
  auto found = storages_.find(std::string(embeddedMessageName));
  if (found == storages_.end()) return std::nullopt;
  return found->second;
}

std::optional<MAPIStorage> MAPIStorage::embeddedMessage() const {
  auto entry = embeddedMessageEntry();
  if (!entry) return std::nullopt;
  return MAPIStorage(file_, std::move(*entry), embeddedMessageHeader, budget_);
}

}  // namespace tarnwick
