#pragma once
// Typed access to the MAPI properties of one storage of an Outlook item file (MS-OXMSG 2.1):
// the message, a recipient, an attachment or an embedded message.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crosssupport/text_encoding.hpp"
#include "mailproto/msg/compound_file.hpp"

namespace tarnwick {

/// How many bytes one import may still read from the file's streams, shared by every storage
/// of that import. A hostile file can point thousands of streams at the same sectors; this keeps
/// such a file from turning into gigabytes of reads and copies.
class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t limit) : limit_(limit) {}
  /// Counts bytes read; throws MSGParserError::malformedContainer once past the limit.
  void consume(std::uint64_t bytes);
  std::uint64_t used() const { return used_; }
  std::uint64_t limit() const { return limit_; }
  std::uint64_t remaining() const { return used_ >= limit_ ? 0 : limit_ - used_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

class MAPIStorage {
 public:
  /// The properties the importer reads, by their MS-OXPROPS identifier. A lookup forms the
  /// property tag from the identifier and the type the accessor reads.
  enum class Property : std::uint16_t {
    transportMessageHeaders = 0x007D,
    clientSubmitTime = 0x0039,
    messageDeliveryTime = 0x0E06,
    subject = 0x0037,
    normalizedSubject = 0x0E1D,
    senderName = 0x0C1A,
    senderEmailAddress = 0x0C1F,
    senderSmtpAddress = 0x5D01,
    sentRepresentingName = 0x0042,
    sentRepresentingEmailAddress = 0x0065,
    sentRepresentingSmtpAddress = 0x5D02,
    displayTo = 0x0E04,
    displayCc = 0x0E03,
    displayBcc = 0x0E02,
    internetMessageId = 0x1035,
    body = 0x1000,
    rtfCompressed = 0x1009,
    html = 0x1013,  ///< PidTagHtml when read as binary, PidTagBodyHtml as string
    internetCodepage = 0x3FDE,
    messageCodepage = 0x3FFD,
    attachDataBinary = 0x3701,
    attachFilename = 0x3704,
    attachLongFilename = 0x3707,
    attachMimeTag = 0x370E,
    attachContentId = 0x3712,
    attachMethod = 0x3705,
    attachDisposition = 0x3716,
    attachFlags = 0x3714,
    displayName = 0x3001,
    emailAddress = 0x3003,
    smtpAddress = 0x39FE,
    recipientType = 0x0C15,
  };

  /// MS-OXMSG 2.2: storage name prefixes.
  static constexpr const char* recipientPrefix = "__recip_version1.0_";
  static constexpr const char* attachmentPrefix = "__attach_version1.0_";

  /// Wraps a storage (or the root) of an open file. The file is shared, read only. `isTopLevel`
  /// selects the 32-byte header of the message's own properties stream; other storages built
  /// through this constructor (recipients, attachments) have an 8-byte one. Never fails on
  /// its own; with a budget (not owned, must outlive this storage and those made from it) every
  /// stream read, and 128 bytes for every child entry listed, count against it and throw past
  /// its limit.
  MAPIStorage(std::shared_ptr<const CompoundFile> file, CompoundFile::Entry entry, bool isTopLevel,
              ReadBudget* budget = nullptr);

  /// A Unicode (0x001F) stream, else an 8-bit (0x001E) stream decoded with textEncoding() and
  /// then windows-1252; trailing U+0000 dropped; none when absent, undecodable or empty.
  std::optional<std::string> string(Property property) const;
  /// A binary (0x0102) stream; none when absent or empty.
  std::optional<std::vector<std::uint8_t>> binary(Property property) const;
  /// A 32-bit integer (0x0003) record of the properties stream.
  std::optional<std::int32_t> int32(Property property) const;
  /// A time (0x0040) record: FILETIME to a point in time. None for 0 and for times outside the
  /// years 1 to 9999 or outside what the system clock can represent.
  std::optional<std::chrono::system_clock::time_point> date(Property property) const;

  /// The encoding of this storage's 8-bit strings: its own internet code page, else its message
  /// code page, else windows-1252.
  crosssupport::TextEncoding textEncoding() const;

  /// Child storages whose names begin with `prefix`, in ascending name order.
  std::vector<MAPIStorage> substorages(const std::string& prefix) const;
  /// The same storages as directory entries, without opening them.
  std::vector<CompoundFile::Entry> substorageEntries(const std::string& prefix) const;
  /// Opens a recipient or attachment storage (8-byte properties header) with this budget.
  MAPIStorage substorage(const CompoundFile::Entry& entry) const;
  /// The embedded message of an attachment ("__substg1.0_3701000D", compared exactly).
  std::optional<MAPIStorage> embeddedMessage() const;

  const CompoundFile::Entry& entry() const { return entry_; }
  /// The directory entry of the embedded message storage, without opening it.
  std::optional<CompoundFile::Entry> embeddedMessageEntry() const;

  /// A 16-byte-record properties stream after its header to tag -> 8 value bytes; a later
  /// record with the same tag wins.
  static std::map<std::uint32_t, std::uint64_t> parseFixedProperties(const std::vector<std::uint8_t>& stream,
                                                                     std::size_t headerSize);

 private:
  MAPIStorage(std::shared_ptr<const CompoundFile> file, CompoundFile::Entry entry, std::size_t propertiesHeaderSize,
              ReadBudget* budget);
  std::vector<std::uint8_t> read(const CompoundFile::Entry& stream) const;
  const CompoundFile::Entry* streamFor(Property property, std::uint16_t type) const;
  std::optional<std::uint64_t> fixedValue(Property property, std::uint16_t type) const;

  std::shared_ptr<const CompoundFile> file_;
  CompoundFile::Entry entry_;
  ReadBudget* budget_ = nullptr;
  std::map<std::uint32_t, CompoundFile::Entry> streams_;
  std::map<std::string, CompoundFile::Entry> storages_;
  std::map<std::uint32_t, std::uint64_t> fixed_;
};

}  // namespace tarnwick
