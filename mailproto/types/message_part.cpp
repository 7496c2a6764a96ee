/*
 * Turns an IMAP body structure into a flat list of parts and later refines or reads those parts.
 * partsFromBodyStructure walks the tree through flatten, which numbers the sections and has
 * singlePart fill in type, encoding, size and file name. headerSections then tells a caller which
 * MIME headers to fetch, and applyMIMEHeaders takes them, keyed by section, and returns a copy of
 * the list with repaired names. Once a part has data, decodedData undoes the transfer encoding and
 * textContent builds on it to find a character set that reads the bytes.
 */
#include "mailproto/types/message_part.hpp"

#include "mailproto/imap/body_structure.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/mail_syntax.hpp"
#include "mailproto/mime/media_types.hpp"
#include "mailproto/mime/message_date.hpp"
#include "mailproto/mime/mime_parameters.hpp"
#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/types/detail/unicode.hpp"
#include "mailproto/types/envelope_address.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/transfer_decoding.hpp"

namespace tarnwick {

// The special members are defaulted here because the header only forward-declares MessageInfo,
// while handling embeddedMessageInfo needs the complete type included above.
MessagePart::MessagePart() = default;
MessagePart::MessagePart(Section section, std::string contentType, std::optional<std::string> disposition,
                         std::optional<std::string> encoding, std::optional<std::string> filename,
                         std::optional<std::string> contentId, std::optional<std::int64_t> size,
                         std::optional<std::string> data, IndirectOptional<MessageInfo> embeddedMessageInfo)
    : section(std::move(section)),
      contentType(std::move(contentType)),
      disposition(std::move(disposition)),
      encoding(std::move(encoding)),
      filename(std::move(filename)),
      contentId(std::move(contentId)),
      size(size),
      data(std::move(data)),
      embeddedMessageInfo(std::move(embeddedMessageInfo)) {}
MessagePart::MessagePart(const MessagePart&) = default;
MessagePart::MessagePart(MessagePart&&) noexcept = default;
MessagePart& MessagePart::operator=(const MessagePart&) = default;
MessagePart& MessagePart::operator=(MessagePart&&) noexcept = default;
MessagePart::~MessagePart() = default;

namespace {

// Selects the media type prefix in singlePart and the last file name fallback: a message part is
// named after its subject, the others after their content id.
enum class PartKind { basic, text, message };

// A header value "x; name="value"; ..." built from body-structure parameters, so that the
// header-parameter reader can assemble RFC 2231 extended and continued parameters.
std::string parameterHeaderValue(const imap::BodyParameters& parameters) {
  std::string out = "x";
  for (const auto& [name, value] : parameters) {
    out += "; " + name + "=";
    // A name ending in an asterisk marks an RFC 2231 extended value, which is written without
    // quotes. So filename*0* goes out bare, while filename*0 ends in a digit and is quoted below.
    if (!name.empty() && name.back() == '*') {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      // Escaping keeps a quote inside the value from ending the quoted string early.
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Returns the first non-empty value whose lower-cased name equals one of names, which must
// therefore be given in lower case. The order of the parameters decides, not that of names: if
// name=a precedes filename=b, the result is a.
std::optional<std::string> firstParameter(const imap::BodyParameters& parameters,
                                          std::initializer_list<const char*> names) {
  for (const auto& [name, value] : parameters) {
    if (value.empty()) continue;
    const std::string lower = detail::asciiLowercased(name);
    for (const char* wanted : names)
      if (lower == wanted) return value;
  }
  return std::nullopt;
}

std::string stripAngleBrackets(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  return std::string(id);
}

// Replaces path separators and other characters that Windows refuses in file names with hyphens,
// so "Re: a/b" gives "Re- a-b.eml". A missing subject, or one of white space alone, gives
// "message.eml".
std::string subjectFileName(const std::optional<std::string>& subject) {
  if (!subject) return "message.eml";
  std::string cleaned;
  for (char c : *subject) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        cleaned += '-';
        break;
      default:
        cleaned += c;
    }
  }
  cleaned = detail::trimmedWhiteSpace(cleaned);
  if (cleaned.empty()) return "message.eml";
  return cleaned + ".eml";
}

MessageInfo embeddedSummary(const imap::Envelope& envelope) {
  // An encapsulated message has no place in the mailbox, so it gets 0, which IMAP never assigns as
  // a sequence number.
  MessageInfo info(SequenceNumber(0));
  if (envelope.subject && !envelope.subject->empty()) {
    // Bytes are repaired to valid UTF-8 before encoded words are decoded. If decoding gives
    // nothing, the repaired text is kept so that the subject is not lost.
    const std::string raw = detail::repairedUtf8(*envelope.subject);
    std::string decoded = decodeMIMEHeader(raw);
    info.subject = decoded.empty() ? raw : std::move(decoded);
  }
  info.fromAddresses = envelopeAddressEntries(envelope.from);
  info.replyToAddresses = envelopeAddressEntries(envelope.replyTo);
  info.toAddresses = envelopeAddressEntries(envelope.to);
  info.ccAddresses = envelopeAddressEntries(envelope.cc);
  info.bccAddresses = envelopeAddressEntries(envelope.bcc);
  // parseMessageDate drops a trailing comment and reads the RFC 5322 forms with and without
  // weekday and with two- or four-digit years.
  if (envelope.date) info.date = parseMessageDate(detail::repairedUtf8(*envelope.date));
  return info;
}

MessagePart singlePart(const imap::BodyStructure& body, Section section) {
  const std::string type = detail::asciiLowercased(body.type);
  const std::string subtype = detail::asciiLowercased(body.subtype);
  const PartKind kind = body.isMessage() ? PartKind::message : type == "text" ? PartKind::text : PartKind::basic;

  MessagePart part;
  part.section = std::move(section);
  part.contentType = (kind == PartKind::message ? std::string("message")
                      : kind == PartKind::text  ? "text"
                                                : type) +
                     "/" + subtype;
  // Only the first charset parameter is copied, under a lower-case key, because declaredCharset
  // searches contentType for exactly "charset=".
  for (const auto& [name, value] : body.parameters)
    if (detail::asciiLowercased(name) == "charset") {
      part.contentType += "; charset=" + value;
      break;
    }
  if (body.disposition) part.disposition = detail::asciiLowercased(body.disposition->type);
  if (body.encoding && !body.encoding->empty()) part.encoding = detail::asciiUppercased(*body.encoding);
  if (body.id && !body.id->empty()) part.contentId = *body.id;
  // The unsigned size is capped before the cast, so a huge octet count cannot turn negative.
  part.size = static_cast<std::int64_t>(std::min<std::uint64_t>(body.size, INT64_MAX));
  if (kind == PartKind::message && body.envelope) part.embeddedMessageInfo = embeddedSummary(*body.envelope);

  const imap::BodyParameters noParameters;
  const imap::BodyParameters& dispositionParameters = body.disposition ? body.disposition->parameters : noParameters;
  // Candidates are tried in order until one is found: the disposition's filename, filename or name
  // among the body parameters, the RFC 2231 forms, a fixed name for calendars, then the content
  // id. A plain name therefore wins over an extended one when a part carries both.
  std::optional<std::string> candidate;
  if (body.disposition) candidate = firstParameter(dispositionParameters, {"filename"});
  if (!candidate) candidate = firstParameter(body.parameters, {"filename", "name"});
  if (!candidate) {
    // firstParameter compares whole names, so filename* and filename*0 slip past it. Rebuilding
    // both lists as header text lets fileName assemble them.
    const std::string fromDisposition = parameterHeaderValue(dispositionParameters);
    const std::string fromContentType = parameterHeaderValue(body.parameters);
    candidate = fileName({fromDisposition, fromContentType});
  }
  if (!candidate && detail::asciiLowercased(part.contentType).rfind("text/calendar", 0) == 0) candidate = "invite.ics";
  // Message parts are left out because they take a name from their subject below. An id of "<>"
  // strips to nothing and gives no name.
  if (!candidate && kind != PartKind::message && part.contentId) {
    std::string stripped = stripAngleBrackets(*part.contentId);
    if (!stripped.empty()) candidate = std::move(stripped);
  }
  if (candidate) {
    std::string decoded = decodeMIMEHeader(*candidate);
    part.filename = decoded.empty() ? *candidate : std::move(decoded);
  } else if (kind == PartKind::message) {
    part.filename = subjectFileName(part.embeddedMessageInfo ? part.embeddedMessageInfo->subject : std::nullopt);
  }
  return part;
}

// Depth is bounded by the response parser's nesting limit.
void flatten(const imap::BodyStructure& body, const std::vector<std::int64_t>& path, std::vector<MessagePart>& out) {
  // A multipart adds no entry itself; its children append their 1-based position to its path. From
  // an empty path the children get 1 and 2, and a multipart at 2 yields 2.1 and 2.2.
  if (body.isMultipart) {
    for (std::size_t i = 0; i < body.parts.size(); ++i) {
      std::vector<std::int64_t> childPath = path;
      childPath.push_back(static_cast<std::int64_t>(i + 1));
      flatten(body.parts[i], childPath, out);
    }
    return;
  }
  Section section(path);  // an empty path gives section 1
  // Copied before section is moved into the part, since the paths inside an encapsulated message
  // build on it. Unlike path, it already holds the 1 that stands for an empty path.
  const std::vector<std::int64_t> numbers = section.numbers;
  out.push_back(singlePart(body, std::move(section)));
  if (body.isMessage() && !body.parts.empty()) {
    const imap::BodyStructure& inner = body.parts.front();
    // A multipart directly inside a message takes no number of its own: for a message at 2 the
    // recursion appends the positions and gives 2.1 and 2.2. A single body has no such step, so
    // the 1 is added here and it becomes 2.1.
    if (inner.isMultipart) {
      flatten(inner, numbers, out);
    } else {
      std::vector<std::int64_t> innerPath = numbers;
      innerPath.push_back(1);
      flatten(inner, innerPath, out);
    }
  }
}

std::string withoutBackslashes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\\') out += c;
  return out;
}

}  // namespace

std::vector<MessagePart> MessagePart::partsFromBodyStructure(const imap::BodyStructure& body,
                                                             const std::vector<std::int64_t>& sectionPath) {
  std::vector<MessagePart> out;
  flatten(body, sectionPath, out);
  return out;
}

std::vector<Section> MessagePart::headerSections(const std::vector<MessagePart>& parts) {
  if (parts.size() == 1 && parts.front().section == Section{1}) return {};
  std::vector<Section> sections;
  for (const auto& part : parts)
    if (part.filename && !part.filename->empty()) sections.push_back(part.section);
  return sections;
}

std::vector<MessagePart> MessagePart::applyMIMEHeaders(const std::unordered_map<Section, std::string>& headers,
                                                       const std::vector<MessagePart>& parts) {
  std::vector<MessagePart> out = parts;
  for (auto& part : out) {
    // Headers can only correct a name here, not supply one that the body structure lacked.
    if (!part.filename) continue;
    auto it = headers.find(part.section);
    if (it == headers.end()) continue;
    const HeaderMap fields = headerFields(decodeHeaderBlock(it->second));
    auto value = [&](const char* name) -> std::string {
      auto f = fields.find(name);
      return f == fields.end() ? std::string() : f->second;
    };
    const std::string contentType = value("content-type");
    const std::string disposition = value("content-disposition");
    auto found = fileName({contentType, disposition});
    if (!found) continue;
    // If the header gives a\b.txt and the part holds ab.txt, dropping the backslash makes them
    // equal and the header's name is taken. A header name of c.txt fails the test and ab.txt
    // stays.
    const std::string read = decodeMIMEHeader(*found);
    // Only backslashes the server dropped from the body-structure name come back.
    if (read != *part.filename && withoutBackslashes(read) == *part.filename) part.filename = read;
  }
  return out;
}

std::string decoded(std::string_view bytes, const MessagePart& part) {
  return decodeTransferEncoding(bytes, part.encoding);
}

std::optional<std::string> MessagePart::decodedData() const {
  if (!data) return std::nullopt;
  return decoded(*data, *this);
}

std::optional<std::string> MessagePart::declaredCharset() const {
  const std::string key = "charset=";
  std::size_t from = 0;
  // An empty run, as in "charset=;", moves the search on to a later key. from grows on each pass,
  // so the loop ends.
  while ((from = contentType.find(key, from)) != std::string::npos) {
    std::size_t start = from + key.size();
    std::size_t end = start;
    while (end < contentType.size()) {
      const char c = contentType[end];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == ';' || c == '"' ||
          c == '\'')
        break;
      ++end;
    }
    if (end > start) return contentType.substr(start, end - start);
    from = start;
  }
  return std::nullopt;
}

std::optional<std::string> MessagePart::textContent() const {
  if (!data) return std::nullopt;
  // The dereference relies on the check above: decodedData is empty only when data is.
  const std::string bytes = *decodedData();
  if (auto charset = declaredCharset()) {
    // An unknown charset name is read as UTF-8. If decoding fails, the loop below tries the
    // general encodings in order and the first that succeeds wins.
    const TextEncoding encoding = encodingForMIMECharset(*charset).value_or(TextEncoding::utf8());
    if (auto text = encoding.decode(bytes)) return text;
  }
  for (const TextEncoding& encoding :
       {TextEncoding::utf8(), TextEncoding::windows1252(), TextEncoding::isoLatin1(), TextEncoding::ascii()})
    if (auto text = encoding.decode(bytes)) return text;
  return std::nullopt;
}

std::string MessagePart::suggestedFilename() const {
  // A name from mail must never act as a path: no separators, no "..", no hidden file, no control
  // characters, a bounded length. When nothing usable is left, the part gets a generated name.
  if (filename && !filename->empty()) {
    std::string safe = sanitizedFileName(*filename, "");
    if (!safe.empty()) return safe;
  }
  std::string dotted = section.description();
  for (char& c : dotted)
    if (c == '.') c = '_';
  // Parameters and outer blanks are cut off before the lookup, so "image/png; charset=x" is looked
  // up as "image/png". Without a semicolon, find returns npos and substr keeps the whole string.
  std::string mediaType = contentType.substr(0, contentType.find(';'));
  const auto b = mediaType.find_first_not_of(" \t");
  const auto e = mediaType.find_last_not_of(" \t");
  mediaType = b == std::string::npos ? std::string() : mediaType.substr(b, e - b + 1);
  const std::string extension = preferredFileExtension(mediaType).value_or("dat");
  // A missing and an empty extension both end as dat, so section 2.1 of such a type becomes
  // "part_2_1.dat".
  return "part_" + dotted + "." + (extension.empty() ? std::string("dat") : extension);
}

// An absent field leaves its line empty instead of dropping it, so line positions stay fixed. The
// last line counts the stored, still encoded bytes, not the size field, and has no line break.
std::string MessagePart::description() const {
  std::string out = "Part #" + section.description() + "\n";
  out += "Content-Type: " + contentType + "\n";
  out += (disposition ? "Content-Disposition: " + *disposition : std::string()) + "\n";
  out += (filename ? "Filename: " + *filename : std::string()) + "\n";
  out += (contentId ? "Content-ID: " + *contentId : std::string()) + "\n";
  out += data ? "Data size: " + std::to_string(data->size()) + " bytes" : std::string("No data");
  return out;
}

}  // namespace tarnwick
