#pragma once
// A Message-ID (RFC 5322 section 3.6.4) split into its local part and domain.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

struct MessageID {
  std::string localPart;
  std::string domain;

  MessageID() = default;
  MessageID(std::string localPart, std::string domain) : localPart(std::move(localPart)), domain(std::move(domain)) {}

  /// A new id whose local part is a random upper-case UUID.
  static MessageID generate(std::string_view domain);
  /// Lenient split: blanks trimmed, one "<" and one ">" removed, split at the last "@"; none
  /// without an "@" or with an empty side.
  static std::optional<std::pair<std::string, std::string>> splitComponents(std::string_view text);
  static std::optional<MessageID> fromText(std::string_view text);

  /// "<" local "@" domain ">".
  std::string description() const { return "<" + localPart + "@" + domain + ">"; }

  friend bool operator==(const MessageID&, const MessageID&) = default;
};

/// A random version-4 UUID in upper-case canonical form (8-4-4-4-12). Aborts the process when the
/// system cannot supply randomness: ids and MIME boundaries must never repeat.
std::string makeUUIDString();

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::MessageID> {
  std::size_t operator()(const tarnwick::MessageID& id) const noexcept {
    return std::hash<std::string>{}(id.localPart) * 31 ^ std::hash<std::string>{}(id.domain);
  }
};
