#pragma once
// Message flags (RFC 3501 section 2.3.2) and the flag colours that Apple-style clients store as
// the keywords $MailFlagBit0..2 next to \Flagged.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class Flag {
 public:
  enum class Kind { seen, answered, flagged, deleted, draft, custom };

  static const Flag seen;
  static const Flag answered;
  static const Flag flagged;
  static const Flag deleted;
  static const Flag draft;
  /// Any other flag text, kept exactly as given (keywords, \Recent, \* ...).
  static Flag custom(std::string text) { return Flag(Kind::custom, std::move(text)); }

  /// The flag for one flag text as the server sent it: the five system flags are recognised
  /// without regard to case, anything else becomes `custom` with the text as received.
  static Flag fromKeyword(std::string_view text);
  /// Reads the coded form: "seen", "answered", ... in any case give those flags, anything else
  /// is `custom` with the string unchanged.
  static Flag fromCodedString(std::string_view text);

  Kind kind() const { return kind_; }
  bool isCustom() const { return kind_ == Kind::custom; }
  /// The custom text; empty for the five system flags.
  const std::string& customText() const { return text_; }

  /// "seen", "answered", "flagged", "deleted", "draft", or the custom text. Also the coded form.
  std::string description() const;
  /// A pictogram for the five system flags, the text itself for custom flags.
  std::string debugDescription() const;

  /// System flags equal only themselves; custom flags compare their texts case-insensitively
  /// (Unicode case folding) and never equal a system flag.
  friend bool operator==(const Flag& a, const Flag& b);

 private:
  constexpr explicit Flag(Kind kind) : kind_(kind) {}
  Flag(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

inline const Flag Flag::seen{Flag::Kind::seen};
inline const Flag Flag::answered{Flag::Kind::answered};
inline const Flag Flag::flagged{Flag::Kind::flagged};
inline const Flag Flag::deleted{Flag::Kind::deleted};
inline const Flag Flag::draft{Flag::Kind::draft};

/// A flag colour, written on the server as \Flagged plus a combination of three keywords.
class MailFlagColor {
 public:
  enum Value { red, orange, yellow, green, blue, purple, gray };

  constexpr MailFlagColor(Value v) : value_(v) {}  // NOLINT: implicit, like an enum
  constexpr Value value() const { return value_; }

  static constexpr std::array<Value, 7> allCases{red, orange, yellow, green, blue, purple, gray};

  /// Exactly one of the seven lower-case names, else nothing.
  static std::optional<MailFlagColor> fromRawValue(std::string_view raw);
  /// The colour of a message with these flags; nothing when it is not flagged.
  static std::optional<MailFlagColor> fromFlags(const std::vector<Flag>& flags);

  std::string rawValue() const;
  /// "Red", "Orange", ..., "Gray".
  std::string description() const;
  std::string displayName() const { return description(); }
  std::string emoji() const;
  /// The keyword flags that, with \Flagged, encode the colour (all custom; never \Flagged).
  std::vector<Flag> flagBits() const;

  friend constexpr bool operator==(MailFlagColor a, MailFlagColor b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::MailFlagColor> {
  std::size_t operator()(tarnwick::MailFlagColor c) const noexcept {
    return std::hash<int>{}(static_cast<int>(c.value()));
  }
};
