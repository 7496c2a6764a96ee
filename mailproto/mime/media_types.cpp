/*
 * Translates between file-name extensions and media types through hash tables that are built on
 * first use and not changed afterwards. An extension is looked up in the built-in table first and
 * then in the one read from the system's list, while the way back from a media type uses the
 * system's list alone. System keys and lookup keys are both ASCII-lowercased, so case does not
 * matter.
 */
#include "mailproto/mime/media_types.hpp"

#include <fstream>
#include <sstream>
#include <unordered_map>

#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

struct SystemTypes {
  std::unordered_map<std::string, std::string> byExtension;
  std::unordered_map<std::string, std::string> extensionByType;
};

// The initializer of a function-local static runs once, even when several threads arrive together.
// If the file cannot be opened, the first getline fails and both maps stay empty, so lookups miss.
const SystemTypes& systemTypes() {
  static const SystemTypes types = [] {
    SystemTypes result;
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, extension;
      if (!(words >> type)) continue;
      type = asciiLowercased(type);
      while (words >> extension) {
        extension = asciiLowercased(extension);
        // emplace keeps an existing entry, so the first mention wins in both maps: a line
        // "image/jpeg jpeg jpg" maps both extensions to the type but makes "jpeg" the preferred
        // one.
        result.byExtension.emplace(extension, type);
        result.extensionByType.emplace(type, extension);
      }
    }
    return result;
  }();
  return types;
}

const std::unordered_map<std::string, std::string>& commonTypes() {
  static const std::unordered_map<std::string, std::string> table = {
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rtf", "application/rtf"},
      {"txt", "text/plain"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"md", "text/markdown"},
      {"markdown", "text/markdown"},
      {"zip", "application/zip"},
      {"eml", "message/rfc822"},
      {"ics", "text/calendar"},
  };
  return table;
}

}  // namespace

std::string mediaTypeForFileExtension(std::string_view extension) {
  const std::string key = asciiLowercased(extension);
  if (key.empty()) return "application/octet-stream";
  if (auto found = commonTypes().find(key); found != commonTypes().end()) return found->second;
  if (auto found = systemTypes().byExtension.find(key); found != systemTypes().byExtension.end()) return found->second;
  return "application/octet-stream";
}

std::optional<std::string> preferredFileExtension(std::string_view mediaType) {
  // Without a semicolon find returns npos and substr keeps the whole text; "Image/PNG; name=a"
  // becomes "image/png".
  const std::string key = asciiLowercased(trimWhiteSpaceAndNewlines(mediaType.substr(0, mediaType.find(';'))));
  if (auto found = systemTypes().extensionByType.find(key); found != systemTypes().extensionByType.end())
    return found->second;
  return std::nullopt;
}

}  // namespace tarnwick
