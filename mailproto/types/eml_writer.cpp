// The EML writer: a fetched or read message back to Internet message text. Part data is written
// exactly as stored (it is the content in its transfer encoding), never re-encoded.
#include <algorithm>
#include <map>

#include "mailproto/mime/header_folding.hpp"
#include "mailproto/mime/message_date.hpp"
#include "mailproto/mime/part_headers.hpp"
#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/types/eml.hpp"
#include "mailproto/types/message_part_headers.hpp"

namespace tarnwick {

namespace {

// "content-type" -> "Content-Type": each piece between hyphens capitalised. Empty pieces stay
// (a field "-To" or "To--" keeps its hyphens and never turns into "To").
std::string canonicalHeaderName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool pieceStart = true;
  for (char c : name) {
    if (pieceStart && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!pieceStart && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    out += c;
    pieceStart = c == '-';
  }
  return out;
}

// Long lines are folded at blanks (lossless once unfolded) to respect RFC 5322's line limits.
void writeLine(std::string& out, const std::string& line) {
  out += foldPreservingWhiteSpace(line);
  out += "\r\n";
}

void writeAddressField(std::string& out, std::string_view name, const std::vector<AddressListEntry>& entries) {
  if (entries.empty()) return;
  std::string line(name);
  line += ": ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) line += ", ";
    line += entries[i].headerText(false);
  }
  writeLine(out, line);
}

void writeMessageHeader(std::string& out, const MessageInfo& header) {
  writeAddressField(out, "From", header.fromAddresses);
  if (header.replyToAddresses != header.fromAddresses) writeAddressField(out, "Reply-To", header.replyToAddresses);
  writeAddressField(out, "To", header.toAddresses);
  writeAddressField(out, "Cc", header.ccAddresses);
  writeAddressField(out, "Bcc", header.bccAddresses);
  if (header.subject) {
    std::string line;
    if (needsMIMEHeaderEncoding(*header.subject)) {
      line = "Subject: " + encodeMIMEHeaderValue(*header.subject);
    } else {
      line = foldPreservingWhiteSpace("Subject: " + *header.subject);
      if (longestLine(line) > 998) line = "Subject: " + encodeMIMEHeaderValue(*header.subject);
    }
    out += line + "\r\n";
  }
  if (header.date) out += "Date: " + formatMessageDate(*header.date) + "\r\n";
  if (header.messageId) {
    out += "Message-ID: <" + sanitizeHeaderValue(header.messageId->localPart) + "@" +
           sanitizeHeaderValue(header.messageId->domain) + ">\r\n";
  }
  out += "MIME-Version: 1.0\r\n";
  if (header.additionalFields) {
    for (const auto& [name, value] : *header.additionalFields) {  // std::map: ascending by stored name
      // A name that is no RFC 5322 field name (visible ASCII but ":") is left out rather than
      // cleaned, since cleaning could turn it into another field's name.
      const bool validName = !name.empty() && std::all_of(name.begin(), name.end(),
                                                          [](char c) { return c >= 0x21 && c <= 0x7E && c != ':'; });
      if (validName) writeLine(out, canonicalHeaderName(name) + ": " + sanitizeHeaderValue(value));
    }
  }
}

void writePartData(std::string& out, const MessagePart& part) {
  if (part.data) out += *part.data;
}

// The parts of one multipart level, by reference: at `level` the first `level` numbers of each
// section are already spoken for by the enclosing multiparts (a part with no numbers left counts
// as 1). Nothing is copied, so nesting costs no more memory than the message.
struct LevelParts {
  std::vector<const MessagePart*> parts;
  std::size_t level = 0;

  std::size_t depthBelow(const MessagePart& part) const {
    return part.section.numbers.size() > level ? part.section.numbers.size() - level : 1;
  }
  std::int64_t firstNumber(const MessagePart& part) const {
    return part.section.numbers.size() > level ? part.section.numbers[level] : 1;
  }
};

void writeMultipart(std::string& out, const LevelParts& level) {
  const std::string boundary = "Tarnwick-Boundary-" + makeUUIDString();
  out += "Content-Type: multipart/" + multipartSubtype(level.parts) + "; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "This is a multi-part message in MIME format.";
  // Each part alone when all are one level deep, else grouped by their first number.
  std::vector<std::vector<const MessagePart*>> groups;
  const bool flat = std::all_of(level.parts.begin(), level.parts.end(),
                                [&](const MessagePart* p) { return level.depthBelow(*p) == 1; });
  if (flat) {
    for (const MessagePart* part : level.parts) groups.push_back({part});
  } else {
    std::map<std::int64_t, std::vector<const MessagePart*>> byNumber;
    for (const MessagePart* part : level.parts) byNumber[level.firstNumber(*part)].push_back(part);
    for (auto& [number, group] : byNumber) groups.push_back(std::move(group));
  }
  for (auto& group : groups) {
    out += "\r\n--" + boundary + "\r\n";
    if (group.size() == 1 && level.depthBelow(*group[0]) == 1) {
      out += mimePartHeader(*group[0]);
      out += "\r\n";
      writePartData(out, *group[0]);
      continue;
    }
    writeMultipart(out, LevelParts{std::move(group), level.level + 1});
  }
  out += "\r\n--" + boundary + "--\r\n";
}

}  // namespace

std::string EMLSerializer::serialize(const Message& message) {
  std::string out;
  writeMessageHeader(out, message.header());
  const auto& parts = message.parts();
  if (parts.empty()) {
    out += "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
  } else if (parts.size() == 1 && parts[0].section.numbers.size() == 1) {
    out += mimePartHeader(parts[0]);
    out += "\r\n";
    writePartData(out, parts[0]);
  } else {
    LevelParts top;
    top.parts.reserve(parts.size());
    for (const auto& part : parts) top.parts.push_back(&part);
    writeMultipart(out, top);
  }
  return out;
}

}  // namespace tarnwick
