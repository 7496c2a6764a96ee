// Writes ENVELOPE and BODYSTRUCTURE back in their wire form (RFC 3501 section 7.4.2), so that a
// parsed structure can be compared after a round trip and shown in logs.

#include "mailproto/imap/body_structure.hpp"

namespace tarnwick::imap {

namespace {

// Appends text in a form that can hold its bytes. NUL, CR, LF or any 8-bit byte rules out quoting
// and leads to a literal, whose count is in bytes and not characters: "é" in UTF-8 is written with
// {2}.
void writeString(std::string& out, std::string_view text) {
  bool quotable = true;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0 || c == '\r' || c == '\n' || u >= 0x80) {
      quotable = false;
      break;
    }
  }
  if (!quotable) {
    out += '{';
    out += std::to_string(text.size());
    out += "}\r\n";
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    // Quote and backslash are the two characters escaped inside quotes, so a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Keeps a missing value apart from an empty one: the first is written as NIL, the second as "".
void writeNString(std::string& out, const std::optional<std::string>& text) {
  if (text)
    writeString(out, *text);
  else
    out += "NIL";
}

// Address structures follow each other without a space, as the protocol's grammar asks, and an
// empty list is NIL, not "()".
void writeAddresses(std::string& out, const std::vector<Address>& list) {
  if (list.empty()) {
    out += "NIL";
    return;
  }
  out += '(';
  for (const auto& address : list) {
    out += '(';
    writeNString(out, address.name);
    out += ' ';
    writeNString(out, address.adl);
    out += ' ';
    writeNString(out, address.mailbox);
    out += ' ';
    writeNString(out, address.host);
    out += ')';
  }
  out += ')';
}

void writeEnvelopeTo(std::string& out, const Envelope& envelope) {
  out += '(';
  writeNString(out, envelope.date);
  out += ' ';
  writeNString(out, envelope.subject);
  // The lists carry no names on the wire and are known by position alone, so this order must not
  // change.
  for (const auto* list :
       {&envelope.from, &envelope.sender, &envelope.replyTo, &envelope.to, &envelope.cc, &envelope.bcc}) {
    out += ' ';
    writeAddresses(out, *list);
  }
  out += ' ';
  writeNString(out, envelope.inReplyTo);
  out += ' ';
  writeNString(out, envelope.messageID);
  out += ')';
}

void writeParameters(std::string& out, const BodyParameters& parameters) {
  if (parameters.empty()) {
    out += "NIL";
    return;
  }
  out += '(';
  bool first = true;
  for (const auto& [name, value] : parameters) {
    if (!first) out += ' ';
    first = false;
    writeString(out, name);
    out += ' ';
    writeString(out, value);
  }
  out += ')';
}

// Ends both multipart and single parts, and brings its own leading space. All three fields are
// written even when absent, so a body that has just an MD5 value still ends in "NIL NIL NIL".
void writeExtensionTail(std::string& out, const BodyStructure& body) {
  out += ' ';
  if (body.disposition) {
    out += '(';
    writeString(out, body.disposition->type);
    out += ' ';
    writeParameters(out, body.disposition->parameters);
    out += ')';
  } else {
    out += "NIL";
  }
  out += ' ';
  if (body.language.empty()) {
    out += "NIL";
  } else {
    out += '(';
    for (std::size_t i = 0; i < body.language.size(); ++i) {
      if (i) out += ' ';
      writeString(out, body.language[i]);
    }
    out += ')';
  }
  out += ' ';
  writeNString(out, body.location);
}

void writeBody(std::string& out, const BodyStructure& body) {
  out += '(';
  if (body.isMultipart) {
    // The children stand side by side with no space between them. An opening parenthesis in first
    // place is what tells a reader that the node is a multipart.
    for (const auto& part : body.parts) writeBody(out, part);
    out += ' ';
    writeString(out, body.subtype);
    if (body.hasExtensions) {
      out += ' ';
      writeParameters(out, body.parameters);
      writeExtensionTail(out, body);
    }
    out += ')';
    return;
  }
  writeString(out, body.type);
  out += ' ';
  writeString(out, body.subtype);
  out += ' ';
  writeParameters(out, body.parameters);
  out += ' ';
  writeNString(out, body.id);
  out += ' ';
  writeNString(out, body.description);
  out += ' ';
  writeNString(out, body.encoding);
  out += ' ';
  out += std::to_string(body.size);
  // Envelope and enclosed body are written as a pair or not at all; the size check also makes
  // front() valid.
  if (body.envelope && body.parts.size() == 1) {
    out += ' ';
    writeEnvelopeTo(out, *body.envelope);
    out += ' ';
    writeBody(out, body.parts.front());
  }
  // The line count follows the size in a text part, but comes after the enclosed body in a message
  // part, so this step stays below the one above.
  if (body.lineCount) {
    out += ' ';
    out += std::to_string(*body.lineCount);
  }
  // The extension data of a single part begins with the MD5 value, where a multipart has its
  // parameters.
  if (body.hasExtensions) {
    out += ' ';
    writeNString(out, body.md5);
    writeExtensionTail(out, body);
  }
  out += ')';
}

}  // namespace

std::string writeBodyStructure(const BodyStructure& body) {
  std::string out;
  writeBody(out, body);
  return out;
}

std::string writeEnvelope(const Envelope& envelope) {
  std::string out;
  writeEnvelopeTo(out, envelope);
  return out;
}

}  // namespace tarnwick::imap
