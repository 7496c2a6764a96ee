// RTF to plain text in one pass over the bytes, with a stack of group states no deeper than the
// nesting limit.

#include "api/service/rtf_text.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/service/bounded_text.hpp"
#include "crosssupport/text_encoding.hpp"
#include "mailproto/msg/rtf_deencapsulation.hpp"

namespace mailapi::attachment_text {

namespace {

/// Destinations whose text is not the document's body. A group that starts with "\*" is skipped
/// too, whatever its word: writers mark their own extensions that way for readers that don't
/// know them.
bool isSkippedDestination(std::string_view word) {
  static constexpr std::string_view words[] = {
      "annotation", "atnauthor",  "atndate",  "atnid",      "atnref",   "author",       "bkmkend",
      "bkmkstart",  "buptim",     "colortbl", "comment",    "creatim",  "datastore",    "doccomm",
      "fldinst",    "footer",     "footerf",  "footerl",    "footerr",  "generator",    "header",
      "headerf",    "headerl",    "headerr",  "info",       "keywords", "latentstyles", "listoverridetable",
      "listtable",  "nonshppict", "objclass", "objdata",    "objname",  "operator",     "pgdsctbl",
      "pict",       "pn",         "printim",  "private",    "revtbl",   "revtim",       "rsidtbl",
      "rxe",        "sn",         "sp",       "stylesheet", "subject",  "tc",           "title",
      "xe",
  };
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

/// Words that stand for one character of text.
std::optional<char32_t> characterOf(std::string_view word) {
  static const std::map<std::string_view, char32_t> characters = {
      {"par", U'\n'},     {"sect", U'\n'},     {"page", U'\n'},       {"line", U'\n'},       {"row", U'\n'},
      {"nestrow", U'\n'}, {"tab", U'\t'},      {"cell", U'\t'},       {"nestcell", U'\t'},   {"emdash", 0x2014},
      {"endash", 0x2013}, {"emspace", 0x2003}, {"enspace", 0x2002},   {"qmspace", 0x2005},   {"bullet", 0x2022},
      {"lquote", 0x2018}, {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"zwj", 0x200D},
      {"zwnj", 0x200C},   {"ltrmark", 0x200E}, {"rtlmark", 0x200F},
  };
  const auto found = characters.find(word);
  if (found == characters.end()) return std::nullopt;
  return found->second;
}

/// The Windows code page of an RTF font character set; none for ANSI, default and symbol, which
/// use the document's code page.
std::optional<int> codePageOfCharset(std::int64_t charset) {
  switch (charset) {
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    default:
      return std::nullopt;
  }
}

class RTFReader {
 public:
  RTFReader(std::string_view input, const Limits& limits, Result& result)
      : input_(input), limits_(limits), result_(result), text_(limits.maxTextBytes) {}

  void read() {
    // The document itself is the outermost group; what follows its end is not read.
    while (at_ < input_.size() && !stopped_ && !text_.cut()) {
      const char c = input_[at_];
      if (c == '{') {
        ++at_;
        openGroup();
      } else if (c == '}') {
        ++at_;
        closeGroup();
      } else if (c == '\\') {
        ++at_;
        control();
      } else {
        ++at_;
        // Line ends in RTF are only there to keep lines short.
        if (c == '\r' || c == '\n') continue;
        textByte(static_cast<unsigned char>(c));
      }
    }
    flush();
    result_.work.bytesRead = static_cast<std::int64_t>(std::min(at_, input_.size()));
    if (result_.refusal) return;
    result_.cut = text_.cut();
    result_.text = text_.take();
  }

 private:
  struct Group {
    bool skipped = false;
    bool fontTable = false;
    int unicodeFallback = 1;
    std::int64_t font = -1;
  };

  void openGroup() {
    flush();
    fallbackLeft_ = 0;
    if (static_cast<int>(groups_.size()) >= limits_.maxNestingDepth) {
      result_.refusal = "The document nests its groups too deeply to read here";
      stopped_ = true;
      return;
    }
    groups_.push_back(groups_.empty() ? Group{} : groups_.back());
    result_.work.deepestElement = std::max<std::int64_t>(result_.work.deepestElement, groups_.size());
  }

  void closeGroup() {
    flush();
    fallbackLeft_ = 0;
    if (!groups_.empty()) groups_.pop_back();
    if (groups_.empty()) stopped_ = true;
  }

  bool visible() const { return !groups_.empty() && !groups_.back().skipped; }

  void control() {
    if (at_ >= input_.size()) return;
    const char c = input_[at_];
    if (isLetter(c)) return controlWord();
    ++at_;
    if (c == '\'') {
      const auto high = hexValue(at_), low = hexValue(at_ + 1);
      if (!high || !low) return;
      at_ += 2;
      textByte(static_cast<unsigned char>(*high * 16 + *low));
      return;
    }
    if (fallbackLeft_ > 0) {
      --fallbackLeft_;
      return;
    }
    if (groups_.empty()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        textByte(static_cast<unsigned char>(c));
        break;
      case '~':
        emit(0x00A0);
        break;
      case '_':
        emit(0x2011);
        break;
      case '\r':
      case '\n':
        emit(U'\n');
        break;
      case '*':
        groups_.back().skipped = true;
        break;
      default:
        break;  // "\-" (optional hyphen), "\|", "\:" and unknown symbols show nothing
    }
  }

  void controlWord() {
    const auto start = at_;
    while (at_ < input_.size() && isLetter(input_[at_])) ++at_;
    // Words are at most 32 letters; a longer one is no word any writer knows.
    const auto word = input_.substr(start, std::min<std::size_t>(at_ - start, 33));
    std::optional<std::int64_t> parameter;
    bool negative = false;
    if (at_ < input_.size() && input_[at_] == '-' && at_ + 1 < input_.size() && isDigit(input_[at_ + 1])) {
      negative = true;
      ++at_;
    }
    if (at_ < input_.size() && isDigit(input_[at_])) {
      std::int64_t value = 0;
      while (at_ < input_.size() && isDigit(input_[at_])) {
        // Parameters are 16- or 32-bit; more digits only saturate.
        value = std::min<std::int64_t>(value * 10 + (input_[at_] - '0'), std::int64_t{1} << 40);
        ++at_;
      }
      parameter = negative ? -value : value;
    }
    if (at_ < input_.size() && input_[at_] == ' ') ++at_;
    if (word == "bin") {
      // Binary data: its bytes are not RTF and would otherwise read as text or braces.
      const auto length = static_cast<std::size_t>(std::max<std::int64_t>(0, parameter.value_or(0)));
      at_ += std::min(length, input_.size() - at_);
      return;
    }
    if (fallbackLeft_ > 0) {
      --fallbackLeft_;
      return;
    }
    if (groups_.empty()) return;
    auto& group = groups_.back();
    if (group.fontTable) return fontTableWord(word, parameter);
    if (group.skipped) return;
    if (word == "fonttbl") {
      group.skipped = true;
      group.fontTable = true;
    } else if (isSkippedDestination(word)) {
      group.skipped = true;
    } else if (auto character = characterOf(word)) {
      emit(*character);
    } else if (word == "u" && parameter) {
      unicode(*parameter);
      fallbackLeft_ = group.unicodeFallback;
    } else if (word == "uc" && parameter) {
      group.unicodeFallback = static_cast<int>(std::clamp<std::int64_t>(*parameter, 0, 16));
    } else if (word == "f" && parameter) {
      flush();
      group.font = *parameter;
    } else if (word == "deff" && parameter) {
      defaultFont_ = *parameter;
    } else if (word == "ansicpg" && parameter) {
      flush();
      documentCodePage_ = *parameter;
    } else if (word == "ansi" || word == "mac" || word == "pc" || word == "pca") {
      flush();
      documentCodePage_ = word == "ansi" ? 1252 : word == "mac" ? 10000 : word == "pc" ? 437 : 850;
    }
  }

  /// Inside the font table only the fonts' numbers and character sets matter.
  void fontTableWord(std::string_view word, std::optional<std::int64_t> parameter) {
    if (!parameter) return;
    if (word == "f") {
      fontBeingDefined_ = *parameter;
      return;
    }
    // A font table the size of the file is no real document's: later fonts keep the default.
    if (fontCodePages_.size() >= 4096 && !fontCodePages_.contains(fontBeingDefined_)) return;
    if (word == "fcharset") {
      if (auto codePage = codePageOfCharset(*parameter)) fontCodePages_[fontBeingDefined_] = *codePage;
    } else if (word == "cpg") {
      fontCodePages_[fontBeingDefined_] = *parameter;
    }
  }

  void unicode(std::int64_t value) {
    if (!visible()) return;
    // Parameters are signed 16-bit: characters above U+7FFF come negative.
    if (value < 0) value += 65536;
    if (value >= 0xD800 && value <= 0xDBFF) {
      flush();
      highSurrogate_ = static_cast<char32_t>(value);
      return;
    }
    if (value >= 0xDC00 && value <= 0xDFFF) {
      if (highSurrogate_) emit(0x10000 + ((*highSurrogate_ - 0xD800) << 10) + static_cast<char32_t>(value - 0xDC00));
      highSurrogate_.reset();
      return;
    }
    if (value >= 0 && value < 0x110000) emit(static_cast<char32_t>(value));
  }

  /// A byte of text in the current font's code page; kept until the run ends, since a
  /// double-byte code page needs its bytes together.
  void textByte(unsigned char byte) {
    if (fallbackLeft_ > 0) {
      --fallbackLeft_;
      return;
    }
    if (!visible()) return;
    highSurrogate_.reset();
    pending_.push_back(static_cast<char>(byte));
    if (pending_.size() >= 4096) flush();
  }

  void emit(char32_t character) {
    if (!visible()) return;
    flush();
    highSurrogate_.reset();
    text_.append(character);
  }

  void flush() {
    if (pending_.empty()) return;
    if (std::all_of(pending_.begin(), pending_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      text_.append(std::string_view(pending_));
    } else {
      text_.append(std::string_view(encoding(currentCodePage()).decodeLossy(pending_)));
    }
    pending_.clear();
  }

  std::int64_t currentCodePage() const {
    const auto font = groups_.empty() || groups_.back().font < 0 ? defaultFont_ : groups_.back().font;
    const auto found = fontCodePages_.find(font);
    return found != fontCodePages_.end() ? found->second : documentCodePage_;
  }

  const crosssupport::TextEncoding& encoding(std::int64_t codePage) {
    auto found = encodings_.find(codePage);
    if (found == encodings_.end())
      found = encodings_.emplace(codePage, tarnwick::RTFDeencapsulation::encodingForCodePage(codePage)).first;
    return found->second;
  }

  std::optional<int> hexValue(std::size_t at) const {
    if (at >= input_.size()) return std::nullopt;
    const char c = input_[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
  }
  static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view input_;
  const Limits& limits_;
  Result& result_;
  BoundedText text_;
  std::size_t at_ = 0;
  bool stopped_ = false;
  std::vector<Group> groups_;
  /// Characters still to skip after "\u": the stand-in for readers without Unicode.
  int fallbackLeft_ = 0;
  std::optional<char32_t> highSurrogate_;
  std::string pending_;
  std::int64_t documentCodePage_ = 1252;
  std::int64_t defaultFont_ = -1;
  std::int64_t fontBeingDefined_ = -1;
  std::map<std::int64_t, std::int64_t> fontCodePages_;
  std::map<std::int64_t, crosssupport::TextEncoding> encodings_;
};

}  // namespace

Result rtfText(std::string_view bytes, const Limits& limits) {
  Result result;
  if (!bytes.starts_with("{\\rtf")) return result;
  RTFReader(bytes, limits, result).read();
  return result;
}

}  // namespace mailapi::attachment_text
