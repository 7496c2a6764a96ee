#pragma once
// An e-mail address with an optional display name. Lists of them are kept as JSON arrays
// inside message rows (see core/model/json_forms.hpp for the JSON form).

#include <optional>
#include <string>

namespace quenvale {

struct EmailAddress {
  std::optional<std::string> name;
  /// As given; not normalised (case and spelling are kept).
  std::string address;

  EmailAddress() = default;
  EmailAddress(std::optional<std::string> name, std::string address)
      : name(std::move(name)), address(std::move(address)) {}
  explicit EmailAddress(std::string address) : address(std::move(address)) {}

  /// `name` when present and not empty, else `address`.
  const std::string& displayName() const { return name && !name->empty() ? *name : address; }

  bool operator==(const EmailAddress&) const = default;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::EmailAddress> {
  std::size_t operator()(const quenvale::EmailAddress& a) const noexcept;
};
