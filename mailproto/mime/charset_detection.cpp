#include "mailproto/mime/charset_detection.hpp"

#include "mailproto/mime/icu_regex.hpp"

namespace tarnwick {

TextEncoding detectCharsetEncoding(std::string_view text) {
  static const CompiledRegex contentType("Content-Type:.*?charset=[^\\s;\"']+");
  static const CompiledRegex contentTypeInner("charset=[^\\s;\"']+");
  static const CompiledRegex meta("<meta[^>]*charset=[^\\s;\"'/>]+");
  static const CompiledRegex metaInner("charset=[^\\s;\"'/>]+");

  std::optional<std::string> inner;
  if (auto outer = contentType.firstMatch(text)) inner = contentTypeInner.firstMatch(*outer);
  if (!inner) {
    if (auto outer = meta.firstMatch(text)) inner = metaInner.firstMatch(*outer);
  }
  if (!inner) return TextEncoding::utf8();
  std::string name = *inner;
  for (std::size_t at; (at = name.find("charset=")) != std::string::npos;) name.erase(at, 8);
  return encodingForMIMECharset(name).value_or(TextEncoding::utf8());
}

}  // namespace tarnwick
