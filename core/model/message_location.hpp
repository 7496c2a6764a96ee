#pragma once
// A message's presence in one mailbox (UID and per-mailbox flags), and the flag colours.
// Stored as one row of table `messageLocation`; `keywords` is a JSON array of strings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenvale {

/// Flag colours with their stored numbers. On IMAP servers a colour travels as the bit
/// keywords "$MailFlagBit0..2" (one per bit of the number).
enum class FlagColor : std::int64_t { red = 0, orange = 1, yellow = 2, green = 3, blue = 4, purple = 5, gray = 6 };

inline constexpr std::array<FlagColor, 7> allFlagColors = {FlagColor::red,   FlagColor::orange, FlagColor::yellow,
                                                           FlagColor::green, FlagColor::blue,   FlagColor::purple,
                                                           FlagColor::gray};
/// The three colour keywords in bit order (bit 0 = 1, bit 1 = 2, bit 2 = 4).
inline constexpr std::array<const char*, 3> flagColorBitKeywords = {"$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"};

inline std::int64_t rawValue(FlagColor color) { return static_cast<std::int64_t>(color); }
/// 0 to 6 give that colour; any other number gives nothing.
std::optional<FlagColor> flagColorFromRawValue(std::int64_t raw);
/// The colour a keyword list encodes, compared case-insensitively; no bit keyword, or all
/// three (7), give red. Never fails.
FlagColor flagColorFromKeywords(const std::vector<std::string>& keywords);
/// The keywords that encode `color`, in ascending bit order; red has none.
std::vector<std::string> keywords(FlagColor color);
/// The colour's name for display in the current language ("Red" ... "Grey").
std::string localizedName(FlagColor color);

struct MessageLocation {
  std::optional<std::int64_t> id;
  std::int64_t messageId = 0;
  std::int64_t mailboxId = 0;
  /// Absent for a location the application made itself until the server reports its UID.
  std::optional<std::int64_t> uid;
  /// Never written by this system; always absent.
  std::optional<std::int64_t> modSeq;
  bool isSeen = false;
  bool isFlagged = false;
  bool isAnswered = false;
  std::vector<std::string> keywords;
  /// Raw FlagColor number; meaningful only while `isFlagged`. Not range-checked.
  std::int64_t flagColor = 0;

  /// A location without `modSeq` and with colour 0.
  static MessageLocation make(std::optional<std::int64_t> id, std::int64_t messageId, std::int64_t mailboxId,
                              std::optional<std::int64_t> uid, bool isSeen, bool isFlagged, bool isAnswered,
                              std::vector<std::string> keywords);

  bool operator==(const MessageLocation&) const = default;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::MessageLocation> {
  std::size_t operator()(const quenvale::MessageLocation& l) const noexcept;
};
