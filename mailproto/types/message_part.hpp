#pragma once
// One body part of a message as the server's body structure describes it (RFC 3501
// BODYSTRUCTURE), possibly with its fetched bytes. A message's parts form one flat list in
// depth-first order: multipart containers are not listed, an encapsulated message is listed
// and followed by its own parts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mailproto/types/detail/indirect.hpp"
#include "mailproto/types/section.hpp"

namespace tarnwick {

namespace imap {
struct BodyStructure;
}

struct MessageInfo;

struct MessagePart {
  Section section;
  /// Media type and subtype ("text/plain"), followed by "; charset=" and the charset when the
  /// part's parameters name one.
  std::string contentType;
  /// The Content-Disposition type.
  std::optional<std::string> disposition;
  /// The Content-Transfer-Encoding as received.
  std::optional<std::string> encoding;
  std::optional<std::string> filename;
  /// As the server gives it, angle brackets included.
  std::optional<std::string> contentId;
  /// Octets of the body in its transfer encoding.
  std::optional<std::int64_t> size;
  /// The body as fetched, still in its transfer encoding (raw octets in a std::string).
  std::optional<std::string> data;
  /// For an encapsulated message: the summary of its envelope.
  IndirectOptional<MessageInfo> embeddedMessageInfo;

  MessagePart();
  MessagePart(Section section, std::string contentType, std::optional<std::string> disposition = std::nullopt,
              std::optional<std::string> encoding = std::nullopt, std::optional<std::string> filename = std::nullopt,
              std::optional<std::string> contentId = std::nullopt, std::optional<std::int64_t> size = std::nullopt,
              std::optional<std::string> data = std::nullopt,
              IndirectOptional<MessageInfo> embeddedMessageInfo = std::nullopt);
  MessagePart(const MessagePart&);
  MessagePart(MessagePart&&) noexcept;
  MessagePart& operator=(const MessagePart&);
  MessagePart& operator=(MessagePart&&) noexcept;
  ~MessagePart();

  /// The flat part list of a body structure. `sectionPath` is empty for a whole message.
  static std::vector<MessagePart> partsFromBodyStructure(const imap::BodyStructure& body,
                                                         const std::vector<std::int64_t>& sectionPath = {});
  /// The sections whose MIME headers are worth fetching to check file names: none for a
  /// message of one part at section 1, else those of the parts with a non-empty file name.
  static std::vector<Section> headerSections(const std::vector<MessagePart>& parts);
  /// The parts with file names corrected from their fetched MIME headers (raw header bytes by
  /// section). A part changes only when its header yields a name that equals the body-structure
  /// name once backslashes are ignored, so only backslashes the server dropped come back.
  static std::vector<MessagePart> applyMIMEHeaders(const std::unordered_map<Section, std::string>& headers,
                                                   const std::vector<MessagePart>& parts);

  /// `data` with the transfer encoding undone; nothing without data.
  std::optional<std::string> decodedData() const;
  /// The charset named in contentType ("charset=" followed by a run of characters other than
  /// white space, ";", '"' and "'").
  std::optional<std::string> declaredCharset() const;
  /// The body as text: the declared charset first, then UTF-8, Windows-1252, ISO-8859-1 and
  /// ASCII; nothing without data or when none of them reads it.
  std::optional<std::string> textContent() const;
  /// A file name safe for storing the part; never empty unless the part's own name consists
  /// only of removed characters.
  std::string suggestedFilename() const;
  /// Six lines: section, content type, disposition, file name, content id, data size.
  std::string description() const;
};

/// The bytes with the part's transfer encoding undone (see decodeTransferEncoding).
std::string decoded(std::string_view bytes, const MessagePart& part);

}  // namespace tarnwick
