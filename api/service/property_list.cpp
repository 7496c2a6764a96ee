// Property lists under limits: binary lists object by object from their offset table, XML lists
// with expat.

#include "api/service/property_list.hpp"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "crosssupport/text_encoding.hpp"
#include "mailproto/types/transfer_decoding.hpp"

namespace mailapi::attachment_text {

const PlistValue* PlistValue::find(std::string_view key) const {
  if (type != Type::dictionary) return nullptr;
  for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

namespace {

std::string tooManyObjects(const Limits& limits) {
  return "The file holds more than " + std::to_string(limits.maxPlistObjects) + " objects, too many to read here";
}
std::string tooDeep() { return "The file nests its parts too deeply to read here"; }
std::string tooLarge() { return "The file's contents unpack to too much to read here"; }

/// Where a binary list goes wrong: damage makes it unreadable, a limit refuses it.
struct Unreadable {};
struct Refused {
  std::string refusal;
};

/// A binary list: the header "bplist00", the objects, a table of their offsets and a 32-byte
/// trailer giving the table's place, the sizes of offsets and references, the number of
/// objects and the top one. Objects start with a marker byte whose high half is the type and
/// whose low half is a length (15: the length follows as an integer object).
class BinaryList {
 public:
  BinaryList(std::string_view bytes, const Limits& limits, Work& work) : bytes_(bytes), limits_(limits), work_(work) {}

  PlistValue read() {
    if (bytes_.size() < 8 + 32) throw Unreadable{};
    const auto trailer = bytes_.size() - 32;
    offsetSize_ = byte(trailer + 6);
    referenceSize_ = byte(trailer + 7);
    const auto count = number(trailer + 8, 8);
    const auto top = number(trailer + 16, 8);
    tableAt_ = number(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) throw Unreadable{};
    // The table must lie between the header and the trailer: that alone bounds the count by
    // the file's size before anything is allocated for it.
    if (tableAt_ < 8 || tableAt_ > trailer || count > (trailer - tableAt_) / offsetSize_ || top >= count)
      throw Unreadable{};
    if (count > static_cast<std::uint64_t>(limits_.maxPlistObjects)) throw Refused{tooManyObjects(limits_)};
    count_ = count;
    onPath_.assign(count, false);
    return object(top, 1);
  }

 private:
  std::uint8_t byte(std::uint64_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

  /// A big-endian unsigned number of `size` bytes (at most 8) inside the file.
  std::uint64_t number(std::uint64_t at, std::uint64_t size) const {
    if (at > bytes_.size() || size > bytes_.size() - at) throw Unreadable{};
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < size; ++i) value = value << 8 | byte(at + i);
    return value;
  }

  /// Checks that `size` bytes from `at` lie among the objects (before the offset table).
  void within(std::uint64_t at, std::uint64_t size) const {
    if (at > tableAt_ || size > tableAt_ - at) throw Unreadable{};
  }

  /// The object's length from its marker, and where its content starts.
  std::pair<std::uint64_t, std::uint64_t> length(std::uint64_t at, std::uint8_t low) const {
    if (low != 0x0F) return {low, at + 1};
    within(at + 1, 1);
    const auto marker = byte(at + 1);
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) throw Unreadable{};
    const std::uint64_t size = std::uint64_t{1} << (marker & 0x0F);
    within(at + 2, size);
    return {number(at + 2, size), at + 2 + size};
  }

  void spend(std::uint64_t bytes) {
    spent_ += bytes;
    if (spent_ > static_cast<std::uint64_t>(limits_.maxFileBytes)) throw Refused{tooLarge()};
  }

  PlistValue object(std::uint64_t index, int depth) {
    if (index >= count_) throw Unreadable{};
    // Shared objects count each time: a few bytes that refer to one list twice at every level
    // would otherwise unfold into billions.
    if (++work_.objectsRead > limits_.maxPlistObjects) throw Refused{tooManyObjects(limits_)};
    if (onPath_[index]) throw Unreadable{};  // an object inside itself
    const auto at = number(tableAt_ + index * offsetSize_, offsetSize_);
    within(at, 1);
    const auto marker = byte(at);
    const std::uint8_t type = marker >> 4, low = marker & 0x0F;
    PlistValue value;
    switch (type) {
      case 0x0:
        if (low == 0x8 || low == 0x9) {
          value.type = PlistValue::Type::boolean;
          value.boolean = low == 0x9;
        }
        return value;
      case 0x1: {
        if (low > 4) throw Unreadable{};
        const std::uint64_t size = std::uint64_t{1} << low;
        within(at + 1, size);
        value.type = PlistValue::Type::integer;
        // 16-byte integers: their low half.
        value.integer =
            static_cast<std::int64_t>(number(at + 1 + (size > 8 ? size - 8 : 0), std::min<std::uint64_t>(size, 8)));
        return value;
      }
      case 0x2:
      case 0x3: {
        const std::uint64_t size = type == 0x3 ? 8 : std::uint64_t{1} << low;
        if (size != 4 && size != 8) throw Unreadable{};
        within(at + 1, size);
        const auto raw = number(at + 1, size);
        value.type = type == 0x3 ? PlistValue::Type::date : PlistValue::Type::real;
        if (size == 4) {
          float f;
          const auto bits = static_cast<std::uint32_t>(raw);
          std::memcpy(&f, &bits, 4);
          value.real = f;
        } else {
          std::memcpy(&value.real, &raw, 8);
        }
        return value;
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        const auto [units, start] = length(at, low);
        const std::uint64_t size = type == 0x6 ? units * 2 : units;
        if (units > tableAt_) throw Unreadable{};
        within(start, size);
        spend(size);
        const auto content = bytes_.substr(start, size);
        if (type == 0x4) {
          value.type = PlistValue::Type::data;
          value.bytes = std::string(content);
        } else {
          value.type = PlistValue::Type::string;
          value.bytes = type == 0x5 ? crosssupport::latin1ToUTF8(content) : utf16BigEndian(content);
        }
        return value;
      }
      case 0x8:
        within(at + 1, low + 1u);
        value.type = PlistValue::Type::uid;
        value.integer = static_cast<std::int64_t>(number(at + 1, std::min(low + 1u, 8u)));
        return value;
      case 0xA:
      case 0xC:
      case 0xD: {
        if (depth > limits_.maxNestingDepth) throw Refused{tooDeep()};
        work_.deepestElement = std::max<std::int64_t>(work_.deepestElement, depth);
        const auto [items, start] = length(at, low);
        const std::uint64_t references = type == 0xD ? 2 : 1;
        if (items > tableAt_ / referenceSize_) throw Unreadable{};
        within(start, items * references * referenceSize_);
        onPath_[index] = true;
        if (type == 0xD) {
          value.type = PlistValue::Type::dictionary;
          for (std::uint64_t i = 0; i < items; ++i) {
            auto key = object(number(start + i * referenceSize_, referenceSize_), depth + 1);
            if (key.type != PlistValue::Type::string) throw Unreadable{};
            auto item = object(number(start + (items + i) * referenceSize_, referenceSize_), depth + 1);
            value.keys.push_back(std::move(key.bytes));
            value.items.push_back(std::move(item));
          }
        } else {
          value.type = PlistValue::Type::array;
          for (std::uint64_t i = 0; i < items; ++i)
            value.items.push_back(object(number(start + i * referenceSize_, referenceSize_), depth + 1));
        }
        onPath_[index] = false;
        return value;
      }
      default:
        throw Unreadable{};
    }
  }

  static std::string utf16BigEndian(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      char32_t unit = static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
        const char32_t next = static_cast<unsigned char>(bytes[i + 2]) << 8 | static_cast<unsigned char>(bytes[i + 3]);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
          i += 2;
        }
      }
      crosssupport::appendUTF8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    return out;
  }

  std::string_view bytes_;
  const Limits& limits_;
  Work& work_;
  std::uint64_t offsetSize_ = 0, referenceSize_ = 0, tableAt_ = 0, count_ = 0;
  std::vector<bool> onPath_;
  std::uint64_t spent_ = 0;
};

/// Builds the tree while expat reads an XML list: a stack of open containers, each value
/// handed to its parent when it closes.
class XMLListReader {
 public:
  XMLListReader(const Limits& limits, Work& work, PropertyList& list, XML_Parser parser)
      : limits_(limits), work_(work), list_(list), parser_(parser) {}

  void start(std::string_view name) {
    if (failed_) return;
    ++depth_;
    work_.deepestElement = std::max<std::int64_t>(work_.deepestElement, depth_);
    if (depth_ > limits_.maxXMLDepth) return refuse(tooDeep());
    if (name == "plist" && depth_ == 1) return;
    if (leaf_) return fail();  // nothing nests inside a string, a key or a number
    if (++work_.objectsRead > limits_.maxPlistObjects) return refuse(tooManyObjects(limits_));
    if (name == "dict" || name == "array") {
      if (static_cast<int>(open_.size()) >= limits_.maxNestingDepth) return refuse(tooDeep());
      PlistValue value;
      value.type = name == "dict" ? PlistValue::Type::dictionary : PlistValue::Type::array;
      open_.push_back(Frame{std::move(value), {}});
    } else if (name == "key" || name == "string" || name == "data" || name == "date" || name == "integer" ||
               name == "real" || name == "true" || name == "false") {
      leaf_ = std::string(name);
      characters_.clear();
    } else {
      fail();
    }
  }

  void end(std::string_view name) {
    if (failed_) return;
    --depth_;
    if (name == "plist" && depth_ == 0) return;
    if (name == "dict" || name == "array") {
      if (open_.empty()) return fail();
      auto frame = std::move(open_.back());
      open_.pop_back();
      if (frame.key) return fail();  // a key without its value
      return place(std::move(frame.value));
    }
    if (!leaf_) return fail();
    const auto leaf = std::move(*leaf_);
    leaf_.reset();
    if (leaf == "key") {
      if (open_.empty() || open_.back().value.type != PlistValue::Type::dictionary || open_.back().key) return fail();
      open_.back().key = std::move(characters_);
      return;
    }
    PlistValue value;
    if (leaf == "string") {
      value.type = PlistValue::Type::string;
      value.bytes = std::move(characters_);
    } else if (leaf == "data") {
      value.type = PlistValue::Type::data;
      value.bytes = tarnwick::decodeTransferEncoding(characters_, std::string("base64"));
    } else if (leaf == "integer") {
      value.type = PlistValue::Type::integer;
      std::from_chars(characters_.data(), characters_.data() + characters_.size(), value.integer);
    } else if (leaf == "real") {
      value.type = PlistValue::Type::real;
      std::from_chars(characters_.data(), characters_.data() + characters_.size(), value.real);
    } else if (leaf == "date") {
      // Dates are kept as the text they are; nothing here reads them.
      value.type = PlistValue::Type::date;
    } else {
      value.type = PlistValue::Type::boolean;
      value.boolean = leaf == "true";
    }
    characters_.clear();
    place(std::move(value));
  }

  void characters(std::string_view text) {
    if (failed_ || !leaf_) return;
    characters_.append(text);
  }

  void refuse(std::string refusal) {
    list_.refusal = std::move(refusal);
    fail();
  }

  void fail() {
    failed_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  bool failed() const { return failed_; }
  std::optional<PlistValue>& root() { return root_; }

 private:
  struct Frame {
    PlistValue value;
    std::optional<std::string> key;
  };

  void place(PlistValue value) {
    if (open_.empty()) {
      if (root_) return fail();
      root_ = std::move(value);
      return;
    }
    auto& parent = open_.back();
    if (parent.value.type == PlistValue::Type::array) {
      parent.value.items.push_back(std::move(value));
    } else {
      if (!parent.key) return fail();
      parent.value.keys.push_back(std::move(*parent.key));
      parent.value.items.push_back(std::move(value));
      parent.key.reset();
    }
  }

  const Limits& limits_;
  Work& work_;
  PropertyList& list_;
  XML_Parser parser_;
  int depth_ = 0;
  bool failed_ = false;
  std::vector<Frame> open_;
  std::optional<std::string> leaf_;
  std::string characters_;
  std::optional<PlistValue> root_;
};

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

PropertyList xmlList(std::string_view bytes, const Limits& limits, Work& work) {
  PropertyList list;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return list;
  XMLListReader reader(limits, work, list, parser.get());
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char**) { static_cast<XMLListReader*>(data)->start(name); },
      [](void* data, const XML_Char* name) { static_cast<XMLListReader*>(data)->end(name); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
    static_cast<XMLListReader*>(data)->characters(std::string_view(text, static_cast<std::size_t>(length)));
  });
  // Lists name their document type but never need an entity of their own: one declared in a
  // mail attachment is there to be expanded a billion times. (Expat never loads the external
  // document type.)
  XML_SetEntityDeclHandler(parser.get(), [](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<XMLListReader*>(data)->refuse("The file declares entities, which are not read here");
  });
  // Expat takes at most INT_MAX bytes a call.
  constexpr std::size_t chunk = 1 << 20;
  work.bytesRead = 0;
  for (std::size_t at = 0;; at += chunk) {
    const auto piece = bytes.substr(std::min(at, bytes.size()), chunk);
    const bool last = at + chunk >= bytes.size();
    work.bytesRead += static_cast<std::int64_t>(piece.size());
    if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), last) != XML_STATUS_OK) break;
    if (last) break;
  }
  if (reader.failed() || XML_GetErrorCode(parser.get()) != XML_ERROR_NONE) return list;
  list.root = std::move(reader.root());
  return list;
}

}  // namespace

PropertyList readPropertyList(std::string_view bytes, const Limits& limits, Work& work) {
  if (bytes.starts_with("bplist00")) {
    PropertyList list;
    work.bytesRead = static_cast<std::int64_t>(bytes.size());
    try {
      list.root = BinaryList(bytes, limits, work).read();
    } catch (const Unreadable&) {
    } catch (const Refused& refused) {
      list.refusal = refused.refusal;
    }
    return list;
  }
  try {
    return xmlList(bytes, limits, work);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace mailapi::attachment_text
