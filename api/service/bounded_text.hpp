#pragma once
// Text under a byte limit: a text that stops growing at the limit, cut only between characters,
// for the readers that build a document's text piece by piece, and bytes cut at a limit read as
// text.

#include <cstddef>
#include <string>
#include <string_view>

#include "crosssupport/text_encoding.hpp"

namespace mailapi::attachment_text {

class BoundedText {
 public:
  explicit BoundedText(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  /// Appends UTF-8 text. Past the limit only the whole characters that fit are kept, the text
  /// is marked cut and later appends are dropped.
  void append(std::string_view utf8) {
    if (cut_) return;
    if (utf8.size() <= maxBytes_ - text_.size()) {
      text_.append(utf8);
      return;
    }
    auto room = maxBytes_ - text_.size();
    while (room > 0 && (static_cast<unsigned char>(utf8[room]) & 0xC0) == 0x80) --room;
    text_.append(utf8.substr(0, room));
    cut_ = true;
  }
  void append(char32_t scalar) {
    std::string bytes;
    crosssupport::appendUTF8(bytes, scalar);
    append(std::string_view(bytes));
  }

  /// True once something was dropped: nothing more is worth reading.
  bool cut() const { return cut_; }
  std::string take() { return std::move(text_); }

 private:
  std::size_t maxBytes_;
  std::string text_;
  bool cut_ = false;
};

/// Bytes of unknown encoding as text: UTF-8 when they are (a sequence that a read limit cut in
/// two dropped when `cut`), else ISO Latin-1, where every byte is a character.
inline std::string utf8OrLatin1(std::string bytes, bool cut) {
  if (cut) {
    std::size_t back = 0;
    while (back < 3 && back < bytes.size() &&
           (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80)
      ++back;
    if (back < bytes.size() && static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) >= 0xC0)
      bytes.resize(bytes.size() - 1 - back);
  }
  if (crosssupport::isValidUTF8(bytes)) return bytes;
  return crosssupport::latin1ToUTF8(bytes);
}

}  // namespace mailapi::attachment_text
