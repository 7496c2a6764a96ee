/*
 * Translates message flags between server keywords, coded names and pictograms, and flag colours
 * to and from three keyword flags. Both flag readers normalise case only to compare, so text they
 * don't recognise is stored as it came. A colour is read by combining the keywords into a number
 * from 0 to 7 and written by listing the keywords for that number, so the two tables have to
 * change together.
 */
#include "mailproto/types/flag.hpp"

#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {

// The backslash is part of the match: "\seen" gives the system flag, while "seen" becomes a custom
// flag.
Flag Flag::fromKeyword(std::string_view text) {
  const std::string upper = detail::asciiUppercased(text);
  if (upper == "\\SEEN") return seen;
  if (upper == "\\ANSWERED") return answered;
  if (upper == "\\FLAGGED") return flagged;
  if (upper == "\\DELETED") return deleted;
  if (upper == "\\DRAFT") return draft;
  return custom(std::string(text));
}

// Names here carry no backslash, so server text such as "\Seen" ends up as a custom flag; that
// form belongs to fromKeyword.
Flag Flag::fromCodedString(std::string_view text) {
  const std::string lower = detail::lowercased(text);
  if (lower == "seen") return seen;
  if (lower == "answered") return answered;
  if (lower == "flagged") return flagged;
  if (lower == "deleted") return deleted;
  if (lower == "draft") return draft;
  return custom(std::string(text));
}

std::string Flag::description() const {
  switch (kind_) {
    case Kind::seen:
      return "seen";
    case Kind::answered:
      return "answered";
    case Kind::flagged:
      return "flagged";
    case Kind::deleted:
      return "deleted";
    case Kind::draft:
      return "draft";
    case Kind::custom:
      break;
  }
  return text_;
}

std::string Flag::debugDescription() const {
  switch (kind_) {
    case Kind::seen:
      return "\U0001F441\uFE0F";
    case Kind::answered:
      return "\u21A9\uFE0F ";
    case Kind::flagged:
      return "\U0001F6A9";
    case Kind::deleted:
      return "\U0001F5D1\uFE0F ";
    case Kind::draft:
      return "\U0001F4DD";
    case Kind::custom:
      break;
  }
  return text_;
}

bool operator==(const Flag& a, const Flag& b) {
  if (a.kind_ != b.kind_) return false;
  // System flags hold no text, so an equal kind settles it.
  if (a.kind_ != Flag::Kind::custom) return true;
  return detail::caseInsensitiveEqual(a.text_, b.text_);
}

namespace {
constexpr const char* bit0 = "$MailFlagBit0";
constexpr const char* bit1 = "$MailFlagBit1";
constexpr const char* bit2 = "$MailFlagBit2";
}  // namespace

// Compares against rawValue() for each colour, which keeps the names in one place. The match is
// exact: "Red" gives nothing.
std::optional<MailFlagColor> MailFlagColor::fromRawValue(std::string_view raw) {
  for (Value v : allCases)
    if (MailFlagColor(v).rawValue() == raw) return MailFlagColor(v);
  return std::nullopt;
}

std::optional<MailFlagColor> MailFlagColor::fromFlags(const std::vector<Flag>& flags) {
  bool isFlagged = false;
  bool b0 = false, b1 = false, b2 = false;
  for (const Flag& f : flags) {
    // Has to come before the custom check below, which skips every system flag.
    if (f.kind() == Flag::Kind::flagged) isFlagged = true;
    if (!f.isCustom()) continue;
    // Bits are only ever set, so the order of the flags and repeated keywords make no difference.
    if (detail::caseInsensitiveEqual(f.customText(), bit0)) b0 = true;
    if (detail::caseInsensitiveEqual(f.customText(), bit1)) b1 = true;
    if (detail::caseInsensitiveEqual(f.customText(), bit2)) b2 = true;
  }
  if (!isFlagged) return std::nullopt;
  // Bit 0 alone has no colour of its own and reads as red.
  const int bits = (b0 ? 1 : 0) | (b1 ? 2 : 0) | (b2 ? 4 : 0);
  // Bits 0 and 2 together give 1 + 4 = 5, which is blue; no bits at all also lands in the default,
  // red.
  switch (bits) {
    case 2:
      return MailFlagColor(orange);
    case 4:
      return MailFlagColor(yellow);
    case 3:
      return MailFlagColor(green);
    case 5:
      return MailFlagColor(blue);
    case 6:
      return MailFlagColor(purple);
    case 7:
      return MailFlagColor(gray);
    default:
      return MailFlagColor(red);
  }
}

std::string MailFlagColor::rawValue() const {
  switch (value_) {
    case red:
      return "red";
    case orange:
      return "orange";
    case yellow:
      return "yellow";
    case green:
      return "green";
    case blue:
      return "blue";
    case purple:
      return "purple";
    case gray:
      return "gray";
  }
  return "red";
}

std::string MailFlagColor::description() const {
  std::string name = rawValue();
  // Relies on every raw name starting with a lower-case ASCII letter: 'r' becomes 'R'.
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::string MailFlagColor::emoji() const {
  switch (value_) {
    case red:
      return "\U0001F6A9";
    case orange:
      return "\U0001F7E7";
    case yellow:
      return "\U0001F7E8";
    case green:
      return "\U0001F7E9";
    case blue:
      return "\U0001F7E6";
    case purple:
      return "\U0001F7EA";
    case gray:
      return "\u2B1C";
  }
  return "\U0001F6A9";
}

// The inverse of fromFlags: green gives bits 0 and 1, which read back as 1 + 2 = 3. Red gives an
// empty list, so \Flagged alone stands for it.
std::vector<Flag> MailFlagColor::flagBits() const {
  switch (value_) {
    case red:
      return {};
    case orange:
      return {Flag::custom(bit1)};
    case yellow:
      return {Flag::custom(bit2)};
    case green:
      return {Flag::custom(bit0), Flag::custom(bit1)};
    case blue:
      return {Flag::custom(bit0), Flag::custom(bit2)};
    case purple:
      return {Flag::custom(bit1), Flag::custom(bit2)};
    case gray:
      return {Flag::custom(bit0), Flag::custom(bit1), Flag::custom(bit2)};
  }
  return {};
}

}  // namespace tarnwick
