#pragma once
// The stored form of a list of addresses, for column tables (record_columns.hpp): a JSON array
// of {"address", "name"} objects; an absent list is NULL. Unexpected JSON fails the read.

#include <optional>
#include <string_view>
#include <vector>

#include "core/model/email_address.hpp"
#include "core/store/record_mapping.hpp"

namespace quenvale {

struct AddressListJson {
  static void read(const Row& row, std::string_view name, std::vector<EmailAddress>& value);
  static void read(const Row& row, std::string_view name, std::optional<std::vector<EmailAddress>>& value);
  static void write(Columns& out, std::string_view name, const std::vector<EmailAddress>& value);
  static void write(Columns& out, std::string_view name, const std::optional<std::vector<EmailAddress>>& value);
};

}  // namespace quenvale
