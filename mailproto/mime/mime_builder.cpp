// The MIME builder of outgoing mail (RFC 5322, RFC 2045-2049, RFC 2387 multipart/related,
// RFC 6047 for calendar invitations).
#include <algorithm>
#include <chrono>

#include "crosssupport/text_encoding.hpp"
#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/email.hpp"
#include "mailproto/mime/header_folding.hpp"
#include "mailproto/mime/message_date.hpp"
#include "mailproto/mime/mime_parameters.hpp"
#include "mailproto/mime/part_headers.hpp"
#include "mailproto/mime/quoted_printable.hpp"
#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view preamble = "This is a multi-part message in MIME format.\r\n\r\n";

// Working state for one message. The default initializers draw three fresh boundaries for each
// context, so nested multiparts cannot mistake each other's delimiters for their own. Both bodies
// are stored already encoded, and textEncoding names the one encoding they share.
struct MIMEBuildContext {
  std::string textEncoding;
  std::string textBody;
  std::optional<std::string> htmlBody;
  std::string mainBoundary = "Orrindale-Boundary-" + makeUUIDString();
  std::string altBoundary = "Orrindale-Alt-Boundary-" + makeUUIDString();
  std::string relatedBoundary = "Orrindale-Related-Boundary-" + makeUUIDString();
  bool use8BitMIME = false;
};

// Makes every line ending CRLF, whether it came as CRLF, a lone CR or a lone LF. A CRLF pair is
// consumed as one, so "a\r\nb\rc\n" has three line ends before and after, and normalizing twice
// changes nothing.
std::string normalizedToCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool endsWithCRLF(std::string_view text) { return text.size() >= 2 && text.substr(text.size() - 2) == "\r\n"; }

bool isMessageIDName(std::string_view name) {
  return equalsIgnoringASCIICase(trimWhiteSpaceAndNewlines(name), "message-id");
}

// Needs a non-empty method parameter as well as the calendar type: "text/calendar; method=REQUEST"
// qualifies, while a bare "text/calendar" does not and is handled as an ordinary attachment. rfind
// with position 0 acts as a prefix test.
bool isCalendarInvitation(const Attachment& attachment) {
  const std::string type = asciiLowercased(attachment.mimeType);
  if (type != "text/calendar" && type.rfind("text/calendar;", 0) != 0) return false;
  const auto method = parameterValue(type, "method", false);
  return method && !method->empty();
}

struct CalendarText {
  std::string text;
  std::string encoding;
};

// Gives the invitation as readable text when it can travel without a transfer encoding; no value
// tells the caller to use base64 instead. Non-ASCII text therefore needs use8BitMIME, while pure
// ASCII goes out as 7bit either way.
std::optional<CalendarText> calendarTextBody(const Attachment& attachment, bool use8BitMIME) {
  if (!isCalendarInvitation(attachment) || !crosssupport::isValidUTF8(attachment.data)) return std::nullopt;
  std::string text = normalizedToCRLF(attachment.data);
  // Checked after normalization, because these are the bytes that will be sent and changed line
  // ends change the line lengths. 998 is the limit RFC 5322 sets for a line without its CRLF.
  if (!isSafe8BitContent(text) || longestLine(text) > 998) return std::nullopt;
  const bool nonASCII =
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!nonASCII) return CalendarText{std::move(text), "7bit"};
  if (use8BitMIME) return CalendarText{std::move(text), "8bit"};
  return std::nullopt;
}

// Ends the header block with an empty line, so no further header may be written after it. The
// preamble goes only into the outermost multipart, before the first delimiter, where MIME readers
// ignore it.
void writeMultipartHeader(std::string& out, std::string_view subtype, std::string_view boundary, bool outermost) {
  out += "Content-Type: multipart/";
  out += subtype;
  out += "; boundary=\"";
  out += boundary;
  out += "\"\r\n\r\n";
  if (outermost) out += preamble;
}

void writeDelimiter(std::string& out, std::string_view boundary, bool close = false) {
  out += "--";
  out += boundary;
  out += close ? "--\r\n" : "\r\n";
}

void writePlainPart(std::string& out, const MIMEBuildContext& context) {
  out += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: ";
  out += context.textEncoding;
  out += "\r\n\r\n";
  out += context.textBody;
  // The CRLF directly before a delimiter belongs to the delimiter, so only the first of these two
  // remains part of the body. Callers must write a delimiter next.
  out += "\r\n\r\n";
}

// Plain text comes before HTML because multipart/alternative lists its versions in rising order of
// preference; swapping them would make readers prefer the plain one. The closing delimiter is
// included, but the header naming altBoundary must already have been written.
void writeAlternativeBody(std::string& out, const MIMEBuildContext& context) {
  writeDelimiter(out, context.altBoundary);
  writePlainPart(out, context);
  writeDelimiter(out, context.altBoundary);
  out += "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: ";
  out += context.textEncoding;
  out += "\r\n\r\n";
  out += context.htmlBody.value_or("");
  out += "\r\n\r\n";
  writeDelimiter(out, context.altBoundary, true);
}

void writeDispositionLine(std::string& out, std::string_view disposition, std::string_view filename) {
  const std::string start = "Content-Disposition: " + std::string(disposition);
  out += start;
  out += appendedParameter(start, "filename", filename);
  out += "\r\n";
}

// The text versions come first because multipart/related takes its first part as the root by
// default. The inline parts follow, each with its Content-ID where it has one, so that the HTML
// can refer to them by "cid:".
void writeRelatedBody(std::string& out, const MIMEBuildContext& context, const std::vector<Attachment>& inlineParts) {
  writeDelimiter(out, context.relatedBoundary);
  writeMultipartHeader(out, "alternative", context.altBoundary, false);
  writeAlternativeBody(out, context);
  out += "\r\n";
  for (const auto& attachment : inlineParts) {
    writeDelimiter(out, context.relatedBoundary);
    const std::string typeLine = "Content-Type: " + sanitizeHeaderValue(attachment.mimeType);
    out += typeLine;
    out += appendedParameter(typeLine, "name", attachment.filename);
    out += "\r\nContent-Transfer-Encoding: base64\r\n";
    if (attachment.contentID) out += "Content-ID: <" + sanitizeHeaderValue(*attachment.contentID) + ">\r\n";
    writeDispositionLine(out, "inline", attachment.filename);
    out += "\r\n";
    out += base64EncodeLines(attachment.data);
    out += "\r\n\r\n";
  }
  writeDelimiter(out, context.relatedBoundary, true);
}

// Leaves exactly one added CRLF for the delimiter when the text already ends in a line end, and
// supplies the missing line end otherwise.
void writeCalendarText(std::string& out, const CalendarText& calendar) {
  out += calendar.text;
  out += endsWithCRLF(calendar.text) ? "\r\n" : "\r\n\r\n";
}

// Nests the message text as the first part of multipart/mixed and appends the regular attachments
// in their given order. With HTML the first part is itself a multipart, related around alternative
// when there are inline parts, and each level uses its own boundary.
void writeMixedBody(std::string& out, const Email& email, const MIMEBuildContext& context,
                    const std::vector<Attachment>& inlineParts, const std::vector<Attachment>& regular) {
  writeMultipartHeader(out, "mixed", context.mainBoundary, true);
  writeDelimiter(out, context.mainBoundary);
  if (email.htmlBody) {
    if (!inlineParts.empty()) {
      writeMultipartHeader(out, "related", context.relatedBoundary, false);
      writeRelatedBody(out, context, inlineParts);
    } else {
      writeMultipartHeader(out, "alternative", context.altBoundary, false);
      writeAlternativeBody(out, context);
    }
    out += "\r\n";
  } else {
    writePlainPart(out, context);
  }
  for (const auto& attachment : regular) {
    writeDelimiter(out, context.mainBoundary);
    out += "Content-Type: " + sanitizeHeaderValue(attachment.mimeType) + "\r\n";
    // The transfer encoding is known only after this attempt, so it is made before that header
    // line is written.
    if (auto calendar = calendarTextBody(attachment, context.use8BitMIME)) {
      out += "Content-Transfer-Encoding: " + calendar->encoding + "\r\n";
      writeDispositionLine(out, "inline", attachment.filename);
      out += "\r\n";
      writeCalendarText(out, *calendar);
    } else {
      out += "Content-Transfer-Encoding: base64\r\n";
      // An invitation that could not go out as text keeps its inline disposition here; only its
      // encoding differs.
      writeDispositionLine(out, isCalendarInvitation(attachment) ? "inline" : "attachment", attachment.filename);
      out += "\r\n";
      out += base64EncodeLines(attachment.data);
      out += "\r\n\r\n";
    }
  }
  writeDelimiter(out, context.mainBoundary, true);
}

// Offers the invitation as another version of the message text instead of as an attachment, so it
// has no disposition line. It stands last, which makes it the preferred version for readers that
// understand calendars.
void writeCalendarAlternative(std::string& out, const MIMEBuildContext& context, const Attachment& invitation) {
  writeMultipartHeader(out, "alternative", context.altBoundary, true);
  writeDelimiter(out, context.altBoundary);
  writePlainPart(out, context);
  writeDelimiter(out, context.altBoundary);
  out += "Content-Type: " + sanitizeHeaderValue(invitation.mimeType) + "\r\n";
  const auto calendar = calendarTextBody(invitation, context.use8BitMIME);
  out += "Content-Transfer-Encoding: " + (calendar ? calendar->encoding : std::string("base64")) + "\r\n\r\n";
  if (calendar) {
    writeCalendarText(out, *calendar);
  } else {
    out += base64EncodeLines(invitation.data);
    out += "\r\n\r\n";
  }
  writeDelimiter(out, context.altBoundary, true);
}

// Joins all addresses before folding, so that the folding sees the full line. The result has no
// final CRLF; the caller adds it.
std::string addressLine(std::string_view name, const std::vector<EmailAddress>& addresses) {
  std::string line(name);
  line += ": ";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i != 0) line += ", ";
    line += addresses[i].headerText(false);
  }
  return foldHeaderLine(line);
}

}  // namespace

// Writes the header lines but leaves the header block open: writeBody must follow directly, adding
// the Content-Type and the empty line that ends the block.
void Email::writeHeaders(std::string& out) const {
  out += "From: " + sender.headerText(false) + "\r\n";
  if (!recipients.empty()) out += addressLine("To", recipients) + "\r\n";
  if (!ccRecipients.empty()) out += addressLine("Cc", ccRecipients) + "\r\n";

  // Encoded words when needed; otherwise folded at blanks so a long subject stays within the
  // line limits of RFC 5322 section 2.1.1 (unfolding gives the subject back unchanged).
  std::string subjectLine;
  if (needsMIMEHeaderEncoding(subject)) {
    subjectLine = "Subject: " + encodeMIMEHeaderValue(subject);
  } else {
    subjectLine = foldPreservingWhiteSpace("Subject: " + subject);
    // Folding can break only where there are blanks, so a subject with one enormous word may still
    // exceed the limit and is then sent as encoded words.
    if (longestLine(subjectLine) > 998) subjectLine = "Subject: " + encodeMIMEHeaderValue(subject);
  }
  out += subjectLine + "\r\n";
  out += "Date: " + formatMessageDate(std::chrono::system_clock::now()) + "\r\n";

  // The id comes from messageID, else from the first additional header that parses, else it is
  // generated. Once one is known, every Message-ID among the additional headers is skipped, so the
  // message does not carry two. If such headers exist but none parses, as with "abc", nothing is
  // generated and they are written with the others.
  bool skipMessageIDHeaders = false;
  bool unparsableMessageIDHeader = false;
  std::optional<MessageID> id = messageID;
  if (id) {
    skipMessageIDHeaders = true;
  } else if (additionalHeaders) {
    for (const auto& [name, value] : *additionalHeaders) {
      if (!isMessageIDName(name)) continue;
      if (auto parsed = MessageID::fromText(trimWhiteSpaceAndNewlines(value))) {
        id = std::move(parsed);
        skipMessageIDHeaders = true;
        break;
      }
      unparsableMessageIDHeader = true;
    }
  }
  if (!id && !unparsableMessageIDHeader) {
    // The text after the last "@" becomes the id's domain; an address without "@" or ending in it
    // yields "localhost", since an id needs a non-empty right side.
    const auto at = sender.address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : sender.address.substr(at + 1);
    if (domain.empty()) domain = "localhost";
    id = MessageID::generate(domain);
  }
  if (id) out += "Message-Id: <" + sanitizeHeaderValue(id->localPart) + "@" + sanitizeHeaderValue(id->domain) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  if (additionalHeaders) {
    for (const auto& [name, value] : *additionalHeaders) {  // std::map: ascending code-point order
      if (skipMessageIDHeaders && isMessageIDName(name)) continue;
      out += foldHeaderLine(name + ": " + value) + "\r\n";
    }
  }
}

void Email::writeBody(std::string& out, bool use8BitMIME) const {
  MIMEBuildContext context;
  context.use8BitMIME = use8BitMIME;
  // One encoding serves both bodies, so an HTML body that fails the test also moves the plain text
  // to quoted-printable.
  const bool eightBit = use8BitMIME && isSafe8BitContent(textBody) && (!htmlBody || isSafe8BitContent(*htmlBody));
  if (eightBit) {
    context.textEncoding = "8bit";
    context.textBody = normalizedToCRLF(textBody);
    if (htmlBody) context.htmlBody = normalizedToCRLF(*htmlBody);
  } else {
    context.textEncoding = "quoted-printable";
    context.textBody = quotedPrintableEncoded(textBody);
    if (htmlBody) context.htmlBody = quotedPrintableEncoded(*htmlBody);
  }
  const auto inlineParts = inlineAttachments();
  const auto regular = regularAttachments();
  const bool html = htmlBody.has_value();
  // The order of these tests matters. A lone invitation beside plain text must be caught before
  // the general attachment case, and attachments before the HTML cases, because writeMixedBody
  // nests the related and alternative structures itself.
  if (!html && inlineParts.empty() && regular.size() == 1 && isCalendarInvitation(regular[0])) {
    writeCalendarAlternative(out, context, regular[0]);
  } else if (!regular.empty()) {
    writeMixedBody(out, *this, context, inlineParts, regular);
  } else if (html && !inlineParts.empty()) {
    writeMultipartHeader(out, "related", context.relatedBoundary, true);
    writeRelatedBody(out, context, inlineParts);
  } else if (html) {
    writeMultipartHeader(out, "alternative", context.altBoundary, true);
    writeAlternativeBody(out, context);
  } else {
    out += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: ";
    out += context.textEncoding;
    out += "\r\n\r\n";
    // No delimiter follows a single-part message, so no line end is added after the body.
    out += context.textBody;
  }
}

std::string Email::constructContent(bool use8BitMIME) const {
  std::string out;
  out.reserve(textBody.size() * 2 + 2048);
  // Headers must come first: the body writer continues the same header block.
  writeHeaders(out);
  writeBody(out, use8BitMIME);
  return out;
}

}  // namespace tarnwick
