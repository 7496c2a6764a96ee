#pragma once
// Import of Outlook item files (.msg, MS-OXMSG) into the fetched-message value.
//
// Every file is untrusted: the compound-file reader bounds and checks every walk, and the import
// as a whole keeps one set of visited storages and a budget of parts and bytes, so that storages
// linked back into their parent's tree can neither repeat nor multiply.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mailproto/mime/email_address.hpp"
#include "mailproto/types/message.hpp"

namespace tarnwick {

class MAPIStorage;

/// Limits of one .msg import.
struct MSGImportLimits {
  /// Parts of the message and all its embedded messages together.
  std::size_t maxParts = 10'000;
  /// Bytes read from the file's streams during the import; 0 means 64 MiB plus four times the
  /// size of the file, room for every stream of a sound file several times over.
  std::uint64_t maxReadBytes = 0;
};

struct MSGParser {
  using Limits = MSGImportLimits;

  /// Reads a .msg file. Throws MSGParserError: the compound-file errors (notACompoundFile,
  /// malformedContainer), and malformedContainer when the file needs more parts or reads
  /// than the limits allow. Damage inside a readable container only shortens the result.
  static Message parse(std::span<const std::uint8_t> data, const Limits& limits = {});

  /// One address entry from a name and an address (either may be absent): a mailbox when the
  /// address reads as one, an invalid entry holding the text otherwise, or none when both
  /// are empty.
  static std::optional<AddressListEntry> addressEntry(const std::optional<std::string>& name,
                                                      const std::optional<std::string>& address);

  /// A Display-To/Cc/Bcc text split at ";" into invalid entries holding display names.
  static std::vector<AddressListEntry> displayNames(const std::optional<std::string>& text);

  /// True for an address usable as SMTP: not empty, not an X.500 name ("/...") and not "EX:".
  static bool isSMTPAddress(const std::string& address);

  /// The sender entry of a message storage, from the sender and sent-representing properties.
  static std::optional<AddressListEntry> sender(const MAPIStorage& message);
};

/// A fetched-message value from the bytes of a .msg file, the counterpart of messageFromEML
/// (MSGParser::parse with the default limits; throws what it throws).
inline Message messageFromMSG(std::span<const std::uint8_t> data) { return MSGParser::parse(data); }

}  // namespace tarnwick
