#pragma once
// Message numbers of an IMAP mailbox (RFC 3501 section 2.3.1): the UID of a message and its
// sequence number in the current selection are distinct types so they can never be mixed up,
// and the UIDVALIDITY of a mailbox (section 2.3.1.1) is a third, unordered 32-bit value.

#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace tarnwick {

/// Shared behaviour of `UID` and `SequenceNumber`. `Derived` is the identifier type itself.
template <class Derived>
struct MessageIdentifierBase {
  std::uint32_t value = 0;

  constexpr MessageIdentifierBase() = default;
  constexpr explicit MessageIdentifierBase(std::uint32_t v) : value(v) {}

  /// The identifier with the value `n`. Precondition: 0 <= n <= 4294967295; a value outside
  /// throws std::out_of_range (a programming error, never an answer from the server).
  static constexpr Derived fromInteger(std::int64_t n) {
    if (n < 0 || n > 4294967295LL) throw std::out_of_range("message identifier out of range");
    return Derived(static_cast<std::uint32_t>(n));
  }
  /// The largest value, 4294967295: the IMAP "*" (the highest number in use).
  static constexpr Derived latest() { return Derived(0xFFFFFFFFu); }

  friend constexpr bool operator==(const Derived& a, const Derived& b) { return a.value == b.value; }
  friend constexpr std::strong_ordering operator<=>(const Derived& a, const Derived& b) { return a.value <=> b.value; }
};

/// The unique identifier of a message in its mailbox.
struct UID : MessageIdentifierBase<UID> {
  using MessageIdentifierBase::MessageIdentifierBase;
  static constexpr bool isUID = true;
};

/// The position of a message in the current selection.
struct SequenceNumber : MessageIdentifierBase<SequenceNumber> {
  using MessageIdentifierBase::MessageIdentifierBase;
  static constexpr bool isUID = false;
};

/// `UID` or `SequenceNumber`.
template <class T>
concept MessageIdentifier = std::same_as<T, UID> || std::same_as<T, SequenceNumber>;

/// UIDVALIDITY of a mailbox: compared by value, not ordered.
struct UIDValidity {
  std::uint32_t value = 0;

  constexpr UIDValidity() = default;
  constexpr explicit UIDValidity(std::uint32_t v) : value(v) {}
  /// Precondition: 0 <= n <= 4294967295 (std::out_of_range otherwise).
  static constexpr UIDValidity fromInteger(std::int64_t n) {
    if (n < 0 || n > 4294967295LL) throw std::out_of_range("UIDVALIDITY out of range");
    return UIDValidity(static_cast<std::uint32_t>(n));
  }

  /// The value in decimal digits.
  std::string description() const { return std::to_string(value); }

  friend constexpr bool operator==(UIDValidity a, UIDValidity b) { return a.value == b.value; }
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::UID> {
  std::size_t operator()(tarnwick::UID id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};
template <>
struct std::hash<tarnwick::SequenceNumber> {
  std::size_t operator()(tarnwick::SequenceNumber id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};
template <>
struct std::hash<tarnwick::UIDValidity> {
  std::size_t operator()(tarnwick::UIDValidity v) const noexcept { return std::hash<std::uint32_t>{}(v.value); }
};
