#pragma once
// ENVELOPE and BODYSTRUCTURE as the server sends them (RFC 3501 section 7.4.2). Strings are the
// server's bytes, unchanged (no charset or RFC 2047 decoding: that belongs to the callers); NIL
// is an empty optional.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::imap {

/// One address structure of an ENVELOPE address list. RFC 3501 marks groups (RFC 5322 group
/// syntax) with two pseudo addresses: a start marker whose host is NIL and whose mailbox holds
/// the group name, and an end marker whose host and mailbox are both NIL.
struct Address {
  std::optional<std::string> name;
  std::optional<std::string> adl;  ///< source route, obsolete
  std::optional<std::string> mailbox;
  std::optional<std::string> host;

  bool isGroupStart() const { return !host && mailbox.has_value(); }
  bool isGroupEnd() const { return !host && !mailbox; }

  friend bool operator==(const Address&, const Address&) = default;
};

struct Envelope {
  std::optional<std::string> date;
  std::optional<std::string> subject;
  std::vector<Address> from;
  std::vector<Address> sender;
  std::vector<Address> replyTo;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> bcc;
  std::optional<std::string> inReplyTo;
  std::optional<std::string> messageID;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

/// A body parameter list, in wire order ("CHARSET" "utf-8" ...). NIL and () both give an empty list.
using BodyParameters = std::vector<std::pair<std::string, std::string>>;

struct BodyDisposition {
  std::string type;  ///< "attachment", "inline", ... as sent
  BodyParameters parameters;
  friend bool operator==(const BodyDisposition&, const BodyDisposition&) = default;
};

/// One node of a body structure. A multipart node has `parts` (at least one) and `subtype`; a
/// single part has the basic fields; a message/rfc822 part also has `envelope`, `lineCount` and
/// exactly one entry in `parts`, the structure of the enclosed message.
///
/// Extension data is kept where the server sent it (BODYSTRUCTURE, not BODY): `hasExtensions`
/// tells whether any was present. Extension values beyond location are skipped.
struct BodyStructure {
  bool isMultipart = false;
  std::string type;     ///< "TEXT", "IMAGE" ...; "MULTIPART" for a multipart node
  std::string subtype;  ///< "PLAIN", "MIXED" ...

  std::vector<BodyStructure> parts;  ///< multipart children, or the message/rfc822 body

  BodyParameters parameters;
  std::optional<std::string> id;
  std::optional<std::string> description;
  std::optional<std::string> encoding;  ///< NIL is allowed here by some servers
  std::uint64_t size = 0;

  std::optional<Envelope> envelope;        ///< message/rfc822 (and message/global) only
  std::optional<std::uint64_t> lineCount;  ///< text/* and message/rfc822 only

  bool hasExtensions = false;
  std::optional<std::string> md5;
  std::optional<BodyDisposition> disposition;
  std::vector<std::string> language;
  std::optional<std::string> location;

  bool isMessage() const { return !isMultipart && envelope.has_value(); }

  friend bool operator==(const BodyStructure&, const BodyStructure&) = default;
};

/// Writes a body structure back in its wire form, "(...)" as it would follow BODYSTRUCTURE.
/// Strings are written as quoted strings when they can be and as literals otherwise. Recursion
/// follows the tree; a tree from the parser is no deeper than its nestingDepthLimit.
std::string writeBodyStructure(const BodyStructure& body);

/// Writes an envelope in its wire form, "(...)".
std::string writeEnvelope(const Envelope& envelope);

}  // namespace tarnwick::imap
