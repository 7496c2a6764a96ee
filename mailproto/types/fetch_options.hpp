#pragma once
// What a message-information FETCH asks for, and the Gmail attributes of one message.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace tarnwick {

/// Option set over an integer raw value. The FETCH always asks for UID first, then in this
/// order ENVELOPE, INTERNALDATE, FLAGS, RFC822.SIZE, BODYSTRUCTURE and one header section.
struct FetchMessageInfoOptions {
  std::int64_t rawValue = 0;

  static constexpr std::int64_t envelope = 1;
  static constexpr std::int64_t internalDate = 2;
  static constexpr std::int64_t flags = 4;
  static constexpr std::int64_t size = 8;
  static constexpr std::int64_t bodyStructure = 16;
  /// BODY.PEEK[HEADER] instead of a HEADER.FIELDS section.
  static constexpr std::int64_t fullHeader = 32;

  constexpr FetchMessageInfoOptions() = default;
  constexpr explicit FetchMessageInfoOptions(std::int64_t raw) : rawValue(raw) {}
  constexpr FetchMessageInfoOptions(std::initializer_list<std::int64_t> members) {
    for (auto m : members) rawValue |= m;
  }

  /// envelope, internalDate, flags, bodyStructure, fullHeader (55; not size).
  static constexpr FetchMessageInfoOptions defaultOptions() { return FetchMessageInfoOptions(55); }
  /// envelope, internalDate, flags, size (15).
  static constexpr FetchMessageInfoOptions slim() { return FetchMessageInfoOptions(15); }
  /// flags only (the UID comes with every such FETCH).
  static constexpr FetchMessageInfoOptions uidFlagsOnly() { return FetchMessageInfoOptions(4); }

  constexpr bool contains(std::int64_t members) const { return (rawValue & members) == members; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr void insert(std::int64_t members) { rawValue |= members; }
  constexpr void remove(std::int64_t members) { rawValue &= ~members; }
  constexpr FetchMessageInfoOptions unionWith(FetchMessageInfoOptions o) const {
    return FetchMessageInfoOptions(rawValue | o.rawValue);
  }
  constexpr FetchMessageInfoOptions intersection(FetchMessageInfoOptions o) const {
    return FetchMessageInfoOptions(rawValue & o.rawValue);
  }
  constexpr FetchMessageInfoOptions subtracting(FetchMessageInfoOptions o) const {
    return FetchMessageInfoOptions(rawValue & ~o.rawValue);
  }

  /// The header names that mark newsletters: List-Unsubscribe, List-Unsubscribe-Post,
  /// List-ID, Auto-Submitted, Precedence.
  static const std::vector<std::string>& newsletterHeaderFields();

  friend constexpr bool operator==(FetchMessageInfoOptions a, FetchMessageInfoOptions b) {
    return a.rawValue == b.rawValue;
  }
};

/// X-GM-MSGID, X-GM-THRID and X-GM-LABELS of one message.
struct GmailMessageAttributes {
  std::uint64_t messageID = 0;
  std::uint64_t threadID = 0;
  std::vector<std::string> labels;
  friend bool operator==(const GmailMessageAttributes&, const GmailMessageAttributes&) = default;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::GmailMessageAttributes> {
  std::size_t operator()(const tarnwick::GmailMessageAttributes& a) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(a.messageID) * 31 + std::hash<std::uint64_t>{}(a.threadID);
    for (const auto& l : a.labels) h = h * 1000003u ^ std::hash<std::string>{}(l);
    return h;
  }
};
