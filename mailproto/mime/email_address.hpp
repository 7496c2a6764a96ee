#pragma once
// Mail addresses: one mailbox, and one entry of an address-list header.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick {

/// One mailbox: an address (not validated) with an optional display name.
struct EmailAddress {
  std::optional<std::string> name;  ///< never the empty text
  std::string address;

  EmailAddress() = default;
  /// An empty name is stored as absent; any other name (white space too) unchanged.
  EmailAddress(std::optional<std::string> name, std::string address);

  /// The one mailbox the whole text forms (AddressParser::parseMailbox), or none.
  static std::optional<EmailAddress> fromText(std::string_view text);

  /// Header text: the bare address, or the name (bare, quoted or encoded words) and "<address>";
  /// an address that does not read back as itself is written wholly as encoded words.
  std::string headerText(bool allowUTF8) const;
  std::string description() const { return headerText(false); }

  friend bool operator==(const EmailAddress&, const EmailAddress&) = default;
};

/// One element of an address-list header: a mailbox, a group, or text the parser rejected.
class AddressListEntry {
 public:
  struct Group {
    std::string name;
    std::vector<EmailAddress> members;
    friend bool operator==(const Group&, const Group&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  enum class Kind { mailbox, group, invalid };

  AddressListEntry() : value_(Invalid{}) {}
  static AddressListEntry mailbox(EmailAddress address) { return AddressListEntry(std::move(address)); }
  static AddressListEntry group(std::string name, std::vector<EmailAddress> members) {
    return AddressListEntry(Group{std::move(name), std::move(members)});
  }
  static AddressListEntry invalid(std::string text) { return AddressListEntry(Invalid{std::move(text)}); }

  /// The single entry of the text read as an address list; none for zero or several entries.
  static std::optional<AddressListEntry> fromText(std::string_view text);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const EmailAddress* asMailbox() const { return std::get_if<EmailAddress>(&value_); }
  const Group* asGroup() const { return std::get_if<Group>(&value_); }
  const Invalid* asInvalid() const { return std::get_if<Invalid>(&value_); }

  /// A mailbox gives itself, a group its members, an invalid entry nothing.
  std::vector<EmailAddress> mailboxes() const;

  std::string headerText(bool allowUTF8) const;
  std::string description() const { return headerText(false); }

  friend bool operator==(const AddressListEntry&, const AddressListEntry&) = default;

 private:
  template <typename T>
  explicit AddressListEntry(T value) : value_(std::move(value)) {}
  std::variant<EmailAddress, Group, Invalid> value_;
};

/// Every entry's mailboxes, in order, duplicates kept.
std::vector<EmailAddress> mailboxes(const std::vector<AddressListEntry>& entries);

/// The text of one mailbox with the name written for display and UTF-8 contexts (allowUTF8 true);
/// the address is not tested.
std::string mailboxText(const std::optional<std::string>& name, std::string_view address);

/// A display or group name in its header form: encoded words, bare, or a quoted string.
std::string headerPhrase(std::string_view name, bool allowUTF8);
bool isPlainPhrase(std::string_view text, bool allowUTF8);
bool needsHeaderEncoding(std::string_view text);
/// A C0 control other than tab, DEL or a C1 control.
inline bool isControlCharacter(char32_t c) { return (c <= 0x1F && c != '\t') || (c >= 0x7F && c <= 0x9F); }
/// Whether UTF-8 text or its code points hold an `isControlCharacter`.
bool containsControlCharacter(std::string_view text);
bool containsControlCharacter(std::u32string_view scalars);

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::EmailAddress> {
  std::size_t operator()(const tarnwick::EmailAddress& a) const noexcept;
};
template <>
struct std::hash<tarnwick::AddressListEntry> {
  std::size_t operator()(const tarnwick::AddressListEntry& e) const noexcept;
};
