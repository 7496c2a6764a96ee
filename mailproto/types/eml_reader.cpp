// The EML reader: splits a message into its leaf parts (RFC 2046 section 5.1.1) without decoding
// transfer encodings or charsets, numbering the parts like IMAP body sections.
#include <optional>
#include <vector>

#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/mime_parameters.hpp"
#include "mailproto/mime/part_headers.hpp"
#include "mailproto/mime/unicode_text.hpp"
#include "mailproto/types/eml.hpp"
#include "mailproto/types/message_headers.hpp"

namespace tarnwick {

namespace {

using Path = std::vector<std::int64_t>;

void checkHeaderSize(std::string_view headerBytes, const EMLParserLimits& limits) {
  if (headerBytes.size() > limits.maximumHeaderBytes)
    throw EMLParserError::headerTooLarge(headerBytes.size(), limits.maximumHeaderBytes);
}

struct Reader {
  const EMLParserLimits& limits;
  std::vector<MessagePart> parts;

  bool full() const { return parts.size() >= limits.maximumParts; }

  // A part's field as the writer writes it back, without control characters: what it says
  // (a multipart or one opaque part, its boundary) is then the same when read again.
  static std::optional<std::string> field(const HeaderMap& headers, std::string_view name) {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return sanitizeHeaderValue(found->second);
  }

  // The end of a delimiter line after the boundary: the start of the next line, or none when
  // the line holds other text (so a longer boundary that begins with this one is no match).
  static std::optional<std::size_t> delimiterLineEnd(std::string_view body, std::size_t at, bool& close) {
    close = false;
    if (at + 2 <= body.size() && body[at] == '-' && body[at + 1] == '-') {
      close = true;
      at += 2;
    }
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (at < body.size() && body[at] == '\r') ++at;
    if (at == body.size()) return at;
    if (body[at] == '\n') return at + 1;
    return std::nullopt;
  }

  static std::vector<std::string_view> splitMultipartBody(std::string_view body, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    std::vector<std::string_view> pieces;
    std::optional<std::size_t> open;
    std::size_t search = 0;
    while (search < body.size()) {
      const auto p = body.find(delimiter, search);
      if (p == std::string_view::npos) break;
      if (p != 0 && body[p - 1] != '\n') {
        search = p + 1;
        continue;
      }
      bool close = false;
      const auto next = delimiterLineEnd(body, p + delimiter.size(), close);
      if (!next) {
        search = p + 1;
        continue;
      }
      if (open) {
        std::size_t end = p;
        if (end > *open && body[end - 1] == '\n') {
          --end;
          if (end > *open && body[end - 1] == '\r') --end;
        }
        pieces.push_back(body.substr(*open, end - *open));
      }
      if (close) return pieces;
      open = *next;
      search = *next;
    }
    if (open) {
      std::size_t end = body.size();
      while (end > *open && (body[end - 1] == '\r' || body[end - 1] == '\n')) --end;
      pieces.push_back(body.substr(*open, end - *open));
    }
    return pieces;
  }

  void addFallback(std::string_view contentType, std::string_view body, const Path& section) {
    if (full()) return;
    parts.emplace_back(Section(section.empty() ? Path{1} : section), headerMainValue(contentType), std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(body));
  }

  void parseMultipart(std::string_view contentType, std::string_view body, const Path& section, std::size_t depth) {
    const auto boundary = parameterValue(contentType, "boundary", false);
    if (boundary && !boundary->empty() && boundary->size() <= 70 && depth < limits.maximumDepth) {
      const auto pieces = splitMultipartBody(body, *boundary);
      if (!pieces.empty()) {
        // RFC 2046 section 5.1.5: in a digest, a part without Content-Type is a message.
        const bool digest = startsWithIgnoringASCIICase(trimWhiteSpaceAndNewlines(contentType), "multipart/digest");
        for (std::size_t i = 0; i < pieces.size() && !full(); ++i)
          parseBodyPart(pieces[i], i, section, depth + 1, digest);
        return;
      }
      if (body.empty()) return;
    }
    addFallback(contentType, body, section);
  }

  // True when the piece opens with a header field (a field name, then ":") or a blank line.
  // Blanks and folding between the name and its colon are the obsolete syntax of RFC 5322
  // section 4.5 and still a header; text such as "Dear Sam," or "Hello: world" with a blank
  // inside the name is not.
  static bool startsWithHeader(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && piece[i] > 0x20 && piece[i] < 0x7F && piece[i] != ':') ++i;
    if (i == 0) return piece.empty() || piece[0] == '\n' || piece[0] == '\r';
    while (i < piece.size()) {
      if (piece[i] == ' ' || piece[i] == '\t') {
        ++i;
      } else if (piece[i] == '\r' || piece[i] == '\n') {
        // A line end counts as folding only when the next line goes on with a blank.
        std::size_t next = i + (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n' ? 2 : 1);
        if (next >= piece.size() || (piece[next] != ' ' && piece[next] != '\t')) return false;
        i = next;
      } else {
        return piece[i] == ':';
      }
    }
    return false;
  }

  void parseBodyPart(std::string_view piece, std::size_t index, const Path& parent, std::size_t depth, bool inDigest) {
    Path section = parent;
    section.push_back(static_cast<std::int64_t>(index) + 1);
    // A part that begins with text rather than a header field has no header; its text up to
    // the first blank line must not be lost as unreadable header lines.
    auto [headerBytes, body] =
        startsWithHeader(piece) ? splitHeaderAndBody(piece) : std::pair<std::string_view, std::string_view>{{}, piece};
    checkHeaderSize(headerBytes, limits);
    const HeaderMap headers = parseHeaders(decodeHeaderBlock(headerBytes));
    const std::string contentType = field(headers, "content-type").value_or(inDigest ? "message/rfc822" : "text/plain");
    if (startsWithIgnoringASCIICase(contentType, "multipart/")) {
      parseMultipart(contentType, body, section, depth);
      return;
    }
    if (full()) return;
    const auto disposition = field(headers, "content-disposition");
    std::optional<std::string> encoding;
    if (auto value = field(headers, "content-transfer-encoding"))
      encoding = std::string(trimWhiteSpaceAndNewlines(*value));
    std::optional<std::string> filename =
        fileName({contentType, disposition ? std::string_view(*disposition) : std::string_view()});
    if (filename) filename = decodeMIMEHeader(*filename);
    std::optional<std::string> contentId;
    if (auto value = field(headers, "content-id")) {
      std::string_view id = *value;
      while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
      while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
      contentId = std::string(id);
    }
    parts.emplace_back(Section(section), contentTypeWithoutNameParameters(contentType), dispositionType(disposition),
                       std::move(encoding), std::move(filename), std::move(contentId), std::nullopt, std::string(body));
  }
};

}  // namespace

Message EMLParser::parse(std::string_view data, const EMLParserLimits& limits) {
  std::size_t start = 0;
  while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) ++start;
  data.remove_prefix(start);
  const auto [headerBytes, body] = splitHeaderAndBody(data);
  checkHeaderSize(headerBytes, limits);
  const std::string headerText = decodeHeaderBlock(headerBytes);
  if (headerText.empty()) throw EMLParserError::missingHeaders();
  const HeaderMap headers = parseHeaders(headerText);
  MessageInfo info = messageInfoFromHeaders(headers);
  Reader reader{limits, {}};
  const std::string contentType = Reader::field(headers, "content-type").value_or("text/plain");
  if (startsWithIgnoringASCIICase(contentType, "multipart/")) {
    reader.parseMultipart(contentType, body, {}, 0);
  } else {
    const auto disposition = Reader::field(headers, "content-disposition");
    reader.parts.emplace_back(Section({1}), contentTypeWithoutNameParameters(contentType), dispositionType(disposition),
                              Reader::field(headers, "content-transfer-encoding"), fileName({contentType}),
                              std::nullopt, std::nullopt, std::string(body));
  }
  return Message(std::move(info), std::move(reader.parts));
}

}  // namespace tarnwick
