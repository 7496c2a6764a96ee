// Web archives: the main resource's page through the mail HTML reader.

#include "api/service/web_archive_text.hpp"

#include "api/service/bounded_text.hpp"
#include "api/service/property_list.hpp"
#include "core/text/html_reader.hpp"
#include "crosssupport/text_encoding.hpp"

namespace mailapi::attachment_text {

namespace {

const std::string* stringIn(const PlistValue& dictionary, std::string_view key, PlistValue::Type type) {
  const auto* value = dictionary.find(key);
  return value && value->type == type ? &value->bytes : nullptr;
}

/// The page's bytes as UTF-8: in the encoding the archive names, else UTF-8 when they are,
/// else ISO Latin-1.
std::string decodedPage(std::string_view bytes, const std::string* encodingName, bool cut) {
  if (encodingName)
    if (auto encoding = crosssupport::encodingForIANACharsetName(*encodingName)) return encoding->decodeLossy(bytes);
  return utf8OrLatin1(std::string(bytes), cut);
}

}  // namespace

Result webArchiveText(std::string_view bytes, const Limits& limits) {
  Result result;
  auto list = readPropertyList(bytes, limits, result.work);
  if (list.refusal) {
    result.refusal = std::move(list.refusal);
    return result;
  }
  if (!list.root) return result;
  const auto* main = list.root->find("WebMainResource");
  if (!main) return result;
  const auto* data = stringIn(*main, "WebResourceData", PlistValue::Type::data);
  if (!data) return result;
  const auto* type = stringIn(*main, "WebResourceMIMEType", PlistValue::Type::string);
  const auto mimeType = type ? asciiLowered(*type) : std::string("text/html");
  const bool html = mimeType == "text/html" || mimeType == "application/xhtml+xml";
  if (!html && mimeType != "text/plain") return result;

  std::string_view page(*data);
  if (page.size() > limits.maxTextBytes) {
    page = page.substr(0, limits.maxTextBytes);
    result.cut = true;
  }
  auto text = decodedPage(page, stringIn(*main, "WebResourceTextEncodingName", PlistValue::Type::string), result.cut);
  // The reader only scans the markup: nothing the page names is ever loaded.
  result.text = html ? quenvale::HTMLReader::readableText(text) : std::move(text);
  return result;
}

}  // namespace mailapi::attachment_text
