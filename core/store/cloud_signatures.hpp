#pragma once
// The signatures of one device with their account links, in a form that names accounts by their
// cross-device `syncId` instead of local ids: the text of the cloud-synced "signatures" key.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.hpp"

namespace quenvale {

struct CloudSignatures {
  struct Item {
    std::string name;
    std::string html;
    /// Written as seconds since 2001-01-01 00:00:00 UTC, with fraction.
    Date createdAt{};
    bool operator==(const Item&) const = default;
  };

  std::vector<Item> items;  ///< ordered by name
  /// Account syncId to the position in `items` of its default signature.
  std::map<std::string, std::int64_t> defaults;
  /// Account syncId to the ascending positions of the signatures used with it.
  std::optional<std::map<std::string, std::vector<std::int64_t>>> accounts;
  /// The syncId of every account on the writing device, ascending.
  std::optional<std::vector<std::string>> known;

  bool operator==(const CloudSignatures&) const = default;
};

/// Compact JSON text with "/" escaped; absent optional members are left out.
std::string encodeCloudSignatures(const CloudSignatures& value);
/// Nothing when the text is not such an object ("items" and "defaults" required, unknown members
/// ignored, null optionals absent, positions must be integers).
std::optional<CloudSignatures> decodeCloudSignatures(std::string_view json);

/// Seconds between 1970-01-01 and the reference date 2001-01-01 (UTC).
inline constexpr double referenceDateOffsetSeconds = 978307200.0;

}  // namespace quenvale
