#pragma once
// The texts of a message header: the sender line, the address lines with their labels, the
// detail rows, the avatar's initials and the dates, as styled pieces that the GTK header and the
// cards of a conversation page both draw.

#include <optional>
#include <string>
#include <vector>

#include "core/model/date.hpp"
#include "core/model/email_address.hpp"
#include "core/model/message.hpp"

namespace kestovar {
class Settings;
}

namespace kestovar::reader {

struct TextPiece {
  enum class Style { bold, primary, secondary, tertiary };
  std::string text;
  Style style = Style::primary;
  bool operator==(const TextPiece&) const = default;
};

/// The text of pieces joined.
std::string plainText(const std::vector<TextPiece>& pieces);

/// The reading settings of the header.
struct HeaderSettings {
  /// "smartAddresses", default true.
  bool smartAddresses = true;
  /// "messageHeaders" is "all".
  bool allDetails = false;
  static HeaderSettings read(const Settings& settings);
  bool operator==(const HeaderSettings&) const = default;
};

/// The display name (the name when not empty, else the address) in bold, then, when it is not
/// exactly the address, two spaces and the address.
std::vector<TextPiece> senderLine(const std::optional<std::string>& name, const std::string& address);

struct AddressLine {
  std::vector<TextPiece> pieces;
  /// 0: no limit.
  int lineLimit = 2;
  bool operator==(const AddressLine&) const = default;
};
/// "To: " (the localised label) and the addresses, as the settings write them.
AddressLine addressLine(const std::string& label, const std::vector<quenvale::EmailAddress>& addresses,
                        const HeaderSettings& settings);

/// "Name <address>" when the name is there and is not exactly the address, else the address.
std::string formattedAddress(const std::optional<std::string>& name, const std::string& address);

/// The avatar's letters: the first character of the first two words of the name (or, without a
/// name, the address), upper-cased; "?" when there are none.
std::string initials(const std::optional<std::string>& name, const std::string& address);

/// The date with day, wide month, year, hour and minute in the locale's manner, in `zone` (an
/// identifier of the time-zone database; empty: the system's zone).
std::string longDateText(quenvale::Date date, const std::string& zone = {});
/// The date in the locale's complete date and time styles.
std::string completeDateText(quenvale::Date date, const std::string& zone = {});
/// The time for a date of today, "Yesterday", the weekday within the last week, a numeric date
/// otherwise; days as `zone` counts them.
std::string relativeDateText(quenvale::Date date, quenvale::Date now, const std::string& zone = {});

/// One detail row ("From", "Date", "Message-ID", "In-Reply-To") with its value.
struct DetailRow {
  std::string label;
  std::string value;
  bool operator==(const DetailRow&) const = default;
};
/// The detail rows of the "all" level: From, Date, then Message-ID and In-Reply-To when present.
std::vector<DetailRow> detailRows(const quenvale::Message& message, const std::string& zone = {});

/// A localised text with "%lld" replaced by `count` ("%lld Messages").
std::string withCount(const char* english, long long count);

}  // namespace kestovar::reader
