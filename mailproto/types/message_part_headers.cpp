/*
 * Writes MIME header blocks for fetched parts and derives from a part list how the parts nest.
 * groupPartsBySection splits a list by leading section number, multipartSubtype judges which
 * multipart type suits a set of parts, and mimePartHeader gives the header lines of one part. The
 * functions share no state and leave their input unchanged.
 */
#include "mailproto/types/message_part_headers.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "mailproto/mime/part_headers.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

std::string mimePartHeader(const MessagePart& part) {
  std::string out;
  const std::string typeLine = "Content-Type: " + sanitizeHeaderValue(part.contentType);
  out += typeLine;
  // The name is added here even when the part has no disposition; the filename parameter below
  // needs one.
  if (part.filename) out += appendedParameter(typeLine, "name", *part.filename);
  out += "\r\n";
  if (part.encoding) out += "Content-Transfer-Encoding: " + sanitizeHeaderValue(*part.encoding) + "\r\n";
  if (part.disposition) {
    const std::string dispositionLine = "Content-Disposition: " + sanitizeHeaderValue(*part.disposition);
    out += dispositionLine;
    if (part.filename) out += appendedParameter(dispositionLine, "filename", *part.filename);
    out += "\r\n";
  }
  if (part.contentId) out += "Content-ID: <" + sanitizeHeaderValue(*part.contentId) + ">\r\n";
  // The blank line that separates headers from the body is not included.
  return out;
}

std::string multipartSubtype(const std::vector<MessagePart>& parts) {
  std::vector<const MessagePart*> refs;
  refs.reserve(parts.size());
  for (const auto& part : parts) refs.push_back(&part);
  return multipartSubtype(refs);
}

std::string multipartSubtype(const std::vector<const MessagePart*>& parts) {
  // Alternative renderings are text parts of different types (plain, html, enriched ...),
  // none of them an attachment: a text body with a .txt, .csv or .ics file is "mixed".
  std::set<std::string> mediaTypes;
  bool alternative = true;
  for (const MessagePart* each : parts) {
    const MessagePart& part = *each;
    const std::string type = asciiLowercased(
        trimWhiteSpaceAndNewlines(std::string_view(part.contentType).substr(0, part.contentType.find(';'))));
    const bool attachment =
        (part.disposition && equalsIgnoringASCIICase(trimWhiteSpaceAndNewlines(*part.disposition), "attachment")) ||
        (part.filename && !part.filename->empty());
    // A repeated type also rules out "alternative": text/plain with text/html passes, two
    // text/plain parts do not. An empty list leaves the flag true.
    if (type.rfind("text/", 0) != 0 || attachment || !mediaTypes.insert(type).second) alternative = false;
  }
  if (alternative) return "alternative";
  if (std::any_of(parts.begin(), parts.end(), [](const MessagePart* part) { return part->contentId.has_value(); }))
    return "related";
  return "mixed";
}

std::vector<std::vector<MessagePart>> groupPartsBySection(const std::vector<MessagePart>& parts) {
  std::vector<std::vector<MessagePart>> groups;
  if (parts.empty()) return groups;
  const bool flat =
      std::all_of(parts.begin(), parts.end(), [](const MessagePart& p) { return p.section.numbers.size() == 1; });
  if (flat) {
    for (const auto& part : parts) groups.push_back({part});
    return groups;
  }
  // The map orders groups by number, while parts keep their input order within a group: 1.1, 2,
  // 1.2 gives {1.1, 1.2} and {2}. An empty section counts as 1.
  std::map<std::int64_t, std::vector<MessagePart>> byNumber;
  for (const auto& part : parts)
    byNumber[part.section.numbers.empty() ? 1 : part.section.numbers.front()].push_back(part);
  for (auto& [number, group] : byNumber) groups.push_back(std::move(group));
  return groups;
}

}  // namespace tarnwick
