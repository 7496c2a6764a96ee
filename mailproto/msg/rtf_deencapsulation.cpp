/*
 * Unpacks the compressed RTF body of an Outlook item and recovers the HTML it may carry. The
 * stages are separate: decompress gives RTF bytes, encapsulation tells their kind, and htmlFromRTF
 * runs a Parser over them once. The Parser saves its group state at opening braces and restores it
 * at closing ones. Text bytes wait undecoded in pending_, while finished characters go straight to
 * output_, so flushPending must run before such a write to keep the order.
 */
#include "mailproto/msg/rtf_deencapsulation.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/msg/detail/binary.hpp"
#include "mailproto/msg/detail/utf16.hpp"
#include "mailproto/msg/msg_parser_error.hpp"

namespace tarnwick {
namespace {

using msgdetail::le32;

constexpr std::uint32_t magicCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t magicUncompressed = 0x414C454D;  // "MELA"
// Caps only the reservation made up front; longer output still grows while decoding. Without it a
// header could claim gigabytes before one byte is decoded.
constexpr std::size_t maxReservation = 16 * 1024 * 1024;
constexpr std::size_t maxSavedGroups = 4096;

// MS-OXRTFCP 2.1.3.1.1: the dictionary starts out holding this text.
constexpr std::string_view initialDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// References name absolute dictionary positions and decoded bytes start at 207, so a changed
// length would shift them all.
static_assert(initialDictionary.size() == 207);

// Each control byte governs up to eight items, lowest bit first: 0 is a literal byte, 1 a two-byte
// reference into the 4096-byte ring. Every byte put out also enters the ring, where later
// references can reach it.
std::vector<std::uint8_t> decodeLZFu(std::span<const std::uint8_t> input, std::uint32_t rawSize,
                                     std::size_t maxOutput) {
  std::array<std::uint8_t, 4096> dictionary{};
  std::memcpy(dictionary.data(), initialDictionary.data(), initialDictionary.size());
  std::size_t writePosition = initialDictionary.size();
  std::vector<std::uint8_t> output;
  output.reserve(std::min({std::size_t{rawSize}, maxReservation, maxOutput}));

  auto put = [&](std::uint8_t byte) {
    output.push_back(byte);
    dictionary[writePosition] = byte;
    writePosition = (writePosition + 1) % dictionary.size();
  };
  // A raw size of 0 sets no limit. It is tested between items only, so a reference that crosses it
  // is copied whole.
  auto done = [&] { return (rawSize > 0 && output.size() >= rawSize) || output.size() >= maxOutput; };

  std::size_t in = 0;
  while (in < input.size()) {
    const std::uint8_t control = input[in++];
    for (int bit = 0; bit < 8; ++bit) {
      if (in >= input.size() || output.size() >= maxOutput) return output;
      if ((control & (1u << bit)) == 0) {
        put(input[in++]);
      } else {
        if (in + 1 >= input.size()) return output;
        // Twelve bits of position, then four bits of length less 2, so lengths run from 2 to 17.
        // The bytes 0x0D 0x13 give position 0x0D1 (209) and length 3 + 2 = 5.
        const std::size_t offset = (std::size_t{input[in]} << 4) | (input[in + 1] >> 4);
        const std::size_t length = (input[in + 1] & 0x0F) + 2u;
        in += 2;
        if (offset == writePosition) return output;  // the end marker
        std::size_t from = offset;
        // Copied byte by byte because source and target may overlap: a reference to the position
        // just written, with length 5, repeats that byte five times.
        for (std::size_t k = 0; k < length && output.size() < maxOutput; ++k) {
          put(dictionary[from]);
          from = (from + 1) % dictionary.size();
        }
      }
      if (done()) return output;
    }
  }
  return output;
}

std::string hexLower(std::uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

const std::set<std::string_view>& skippedDestinations() {
  static const std::set<std::string_view> words = {
      "fonttbl",      "colortbl",      "stylesheet", "listtable", "listoverridetable",
      "info",         "pntext",        "pntxta",     "pntxtb",    "filetbl",
      "revtbl",       "rsidtbl",       "generator",  "themedata", "datastore",
      "latentstyles", "xmlnstbl",      "upr",        "objdata",   "nonshppict",
      "shppict",      "pict",          "bkmkstart",  "bkmkend",   "colorschememapping",
      "mmathPr",      "wgrffmtfilter",
  };
  return words;
}

bool isLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
int hexValue(std::uint8_t c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One de-encapsulation run over HTML-encapsulated RTF (MS-OXRTFEX 2.1.3).
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), encoding_(crosssupport::TextEncoding::windows1252()) {}

  std::string run() {
    while (index_ < bytes_.size()) {
      const std::uint8_t c = bytes_[index_++];
      switch (c) {
        case '\r':
        case '\n':
          break;
        case '{':
          // Groups nested deeper than any real document share the deepest saved state,
          // so that "{{{{..." cannot make the saved states outgrow the input many times over.
          if (stack_.size() < maxSavedGroups) {
            stack_.push_back(state_);
          } else {
            ++unsavedGroups_;
          }
          fallbackRemaining_ = 0;
          break;
        case '}':
          flushPending();
          // The innermost groups close first, so counted groups must be used up before a state is
          // popped: at depth 4098 two closing braces only lower the count and the third restores a
          // state.
          if (unsavedGroups_ > 0) {
            --unsavedGroups_;
          } else if (!stack_.empty()) {
            state_ = stack_.back();
            stack_.pop_back();
          }
          fallbackRemaining_ = 0;
          break;
        case '\\':
          controlSequence();
          break;
        default:
          textByte(c);
          break;
      }
    }
    flushPending();
    return std::move(output_);
  }

 private:
  // What a closing brace undoes. The encoding is kept outside it, so \ansicpg still holds after
  // its group ends. Text comes out only while suppressed (\htmlrtf) and skipping (a dropped
  // destination) are both false.
  struct GroupState {
    bool suppressed = false;
    bool skipping = false;
    std::int64_t unicodeSkip = 1;
  };
  struct Word {
    std::string name;
    std::optional<std::int64_t> parameter;
  };

  bool visible() const { return !state_.suppressed && !state_.skipping; }

  void textByte(std::uint8_t c) {
    if (fallbackRemaining_ > 0) {
      --fallbackRemaining_;
    } else if (visible()) {
      pending_.push_back(static_cast<char>(c));
    }
  }

  void controlSequence() {
    if (index_ >= bytes_.size()) return;  // a "\" at the very end
    const std::uint8_t next = bytes_[index_];
    if (next == '\\' || next == '{' || next == '}') {
      ++index_;
      textByte(next);
      return;
    }
    if (next == '\'') {
      ++index_;
      hexEscape();
      return;
    }
    if (next == '*') {
      ++index_;
      ignorableDestination();
      return;
    }
    if (!isLetter(next)) {
      controlSymbol();
      return;
    }
    Word word = readWord();
    if (fallbackRemaining_ > 0 && word.name != "u") {
      --fallbackRemaining_;
      return;
    }
    handleWord(word);
  }

  // The byte joins pending_ undecoded because one character may span two escapes, as \'82\'a0 does
  // under code page 932. Both digit positions are consumed even if they hold no hex digits.
  void hexEscape() {
    const bool haveTwo = index_ + 2 <= bytes_.size();
    const int high = haveTwo ? hexValue(bytes_[index_]) : -1;
    const int low = haveTwo ? hexValue(bytes_[index_ + 1]) : -1;
    index_ = std::min(index_ + 2, bytes_.size());
    if (fallbackRemaining_ > 0) {
      --fallbackRemaining_;
      return;
    }
    if (high < 0 || low < 0) return;
    if (visible()) pending_.push_back(static_cast<char>(high * 16 + low));
  }

  // Handles what follows \*. In {\*\htmltag64 text} the word, its number and one space are
  // consumed and the rest is output. skipping is not cleared here, so a tag inside a dropped group
  // stays hidden.
  void ignorableDestination() {
    if (index_ < bytes_.size() && bytes_[index_] == '\\') ++index_;
    const Word word = readWord();
    if (word.name == "htmltag" || word.name == "mhtmltag") {
      // The encapsulated HTML inside comes through even under \htmlrtf.
      state_.suppressed = false;
    } else {
      state_.skipping = true;
    }
  }

  void controlSymbol() {
    const std::uint8_t symbol = bytes_[index_++];
    if (fallbackRemaining_ > 0) {
      --fallbackRemaining_;
      return;
    }
    if (symbol == '~' && visible()) {
      flushPending();
      msgdetail::appendUTF8(output_, 0x00A0);
    }
  }

  // Reads letters, an optional minus sign, digits and one delimiting space; a second space is
  // text. Digits that overflow are still consumed, but the parameter stays empty, as it does
  // without digits.
  Word readWord() {
    Word word;
    while (index_ < bytes_.size() && isLetter(bytes_[index_])) word.name.push_back(static_cast<char>(bytes_[index_++]));
    bool negative = false;
    if (index_ < bytes_.size() && bytes_[index_] == '-') {
      negative = true;
      ++index_;
    }
    const std::size_t digitsStart = index_;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (index_ < bytes_.size() && isDigit(bytes_[index_])) {
      const unsigned digit = bytes_[index_++] - '0';
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
    const bool haveDigits = index_ > digitsStart;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (haveDigits && !overflow && magnitude <= limit) {
      // Negated while still unsigned, so that a magnitude of 2^63 becomes the lowest int64 without
      // signed overflow.
      word.parameter = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    }
    if (index_ < bytes_.size() && bytes_[index_] == ' ') ++index_;
    return word;
  }

  void handleWord(const Word& word) {
    const std::string& w = word.name;
    if (w == "htmlrtf") {
      state_.suppressed = !word.parameter || *word.parameter != 0;
    } else if (w == "uc") {
      state_.unicodeSkip = word.parameter ? std::max<std::int64_t>(*word.parameter, 0) : 1;
    } else if (w == "ansicpg") {
      encoding_ = RTFDeencapsulation::encodingForCodePage(word.parameter.value_or(1252));
    } else if (w == "u") {
      unicodeCharacter(word.parameter);
    } else if (w == "par" || w == "line") {
      addCharacter(U'\n');
    } else if (w == "tab") {
      addCharacter(U'\t');
    } else if (skippedDestinations().count(w) != 0) {
      state_.skipping = true;
    }
  }

  void addCharacter(char32_t c) {
    if (!visible()) return;
    flushPending();
    msgdetail::appendUTF8(output_, c);
  }

  // Values may be written as signed 16-bit numbers: -3913 becomes 61623 (U+F0B7). A surrogate pair
  // comes as two words: -10179 and -8704 become 0xD83D and 0xDE00, and 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600. A half without its partner gives no output.
  void unicodeCharacter(std::optional<std::int64_t> parameter) {
    if (parameter) {
      std::int64_t value = *parameter;
      if (value < 0) value += 65536;
      if (value >= 0xD800 && value <= 0xDBFF) {
        pendingHighSurrogate_ = static_cast<std::uint32_t>(value);
      } else if (pendingHighSurrogate_ && value >= 0xDC00 && value <= 0xDFFF) {
        const std::uint32_t high = *pendingHighSurrogate_;
        pendingHighSurrogate_.reset();
        const std::uint32_t scalar = 0x10000 + ((high - 0xD800) << 10) + static_cast<std::uint32_t>(value - 0xDC00);
        if (scalar <= 0x10FFFF) addCharacter(scalar);
      } else {
        pendingHighSurrogate_.reset();
        if (value >= 0 && value < 0x110000 && !(value >= 0xD800 && value <= 0xDFFF)) {
          addCharacter(static_cast<char32_t>(value));
        }
      }
    }
    // Set even when no character was written, since the fallback text has to be skipped
    // regardless.
    fallbackRemaining_ = state_.unicodeSkip;
  }

  void flushPending() {
    if (pending_.empty()) return;
    std::optional<std::string> text = encoding_.decode(pending_);
    if (!text) text = crosssupport::TextEncoding::windows1252().decode(pending_);
    output_ += text ? *text : crosssupport::latin1ToUTF8(pending_);
    pending_.clear();
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t index_ = 0;
  std::string output_;
  std::string pending_;
  crosssupport::TextEncoding encoding_;
  GroupState state_;
  std::vector<GroupState> stack_;
  std::size_t unsavedGroups_ = 0;
  std::int64_t fallbackRemaining_ = 0;
  std::optional<std::uint32_t> pendingHighSurrogate_;
};

bool containsWithin(std::span<const std::uint8_t> bytes, std::string_view needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

}  // namespace

std::vector<std::uint8_t> RTFDeencapsulation::decompress(std::span<const std::uint8_t> data, std::size_t maxOutput) {
  if (data.size() < 16) throw MSGParserError::malformedRTF("compressed stream shorter than its header");
  const std::uint32_t compressedSize = le32(data.data());
  const std::uint32_t rawSize = le32(data.data() + 4);
  const std::uint32_t type = le32(data.data() + 8);
  if (type == magicCompressed) {
    // The stated size leaves out its own four bytes but counts the other 12 of the header. A size
    // of 112 ends the stream at byte 116, which leaves 100 bytes of data.
    if (compressedSize < 12) return {};
    // Added in 64 bits, since 0xFFFFFFFF + 4 would wrap to 3 in 32. Bytes after the stated end are
    // ignored.
    const std::size_t end = std::min<std::uint64_t>(data.size(), std::uint64_t{compressedSize} + 4);
    if (end <= 16) return {};
    return decodeLZFu(data.subspan(16, end - 16), rawSize, maxOutput);
  }
  if (type == magicUncompressed) {
    // maxOutput is first cut to the data size, because its default SIZE_MAX plus 16 would wrap.
    // With 66 bytes of input and a raw size of 100, end is 66 and 50 bytes come out.
    const std::size_t end = std::min<std::uint64_t>(
        {data.size(), std::uint64_t{rawSize} + 16, 16 + std::min<std::uint64_t>(maxOutput, data.size())});
    if (end < 17) return {};
    return std::vector<std::uint8_t>(data.begin() + 16, data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  throw MSGParserError::malformedRTF("unknown compression magic 0x" + hexLower(type));
}

RTFDeencapsulation::Encapsulation RTFDeencapsulation::encapsulation(std::span<const std::uint8_t> rtf) {
  const auto head = rtf.first(std::min<std::size_t>(rtf.size(), 1024));
  if (containsWithin(head, "\\fromhtml1")) return Encapsulation::html;
  if (containsWithin(head, "\\fromtext")) return Encapsulation::text;
  return Encapsulation::none;
}

std::string RTFDeencapsulation::htmlFromRTF(std::span<const std::uint8_t> rtf) { return Parser(rtf).run(); }

crosssupport::TextEncoding RTFDeencapsulation::encodingForCodePage(std::int64_t codePage) {
  if (codePage == 65001) return crosssupport::TextEncoding::utf8();
  static const std::map<std::int64_t, std::string_view> charsets = {
      {874, "windows-874"},   {932, "shift_jis"},     {936, "gbk"},           {949, "euc-kr"},
      {950, "big5"},          {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
      {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
      {1257, "windows-1257"}, {1258, "windows-1258"}, {10000, "macintosh"},   {28591, "iso-8859-1"},
      {28592, "iso-8859-2"},  {28595, "iso-8859-5"},  {28597, "iso-8859-7"},  {28599, "iso-8859-9"},
      {28605, "iso-8859-15"},
  };
  // A listed code page whose charset the lookup does not supply also ends as windows-1252.
  if (auto found = charsets.find(codePage); found != charsets.end()) {
    // The MIME lookup widens GBK to GB 18030 and EUC-KR to code page 949, the supersets
    // Windows really writes under code pages 936 and 949.
    if (auto encoding = encodingForMIMECharset(found->second)) return *encoding;
  }
  return crosssupport::TextEncoding::windows1252();
}

bool RTFDeencapsulation::isSkippedDestination(std::string_view controlWord) {
  return skippedDestinations().count(controlWord) != 0;
}

}  // namespace tarnwick
