#pragma once
// A named e-mail signature written as HTML. Each signature is used with a set of accounts, and an
// account may have one default signature among those (tables `signatureAccount` and
// `accountSignature`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.hpp"

namespace quenvale {

struct Signature {
  std::optional<std::int64_t> id;
  std::string name;
  std::string html;
  Date createdAt{};

  /// Plain text of a signature's HTML for plain-text mail: line breaks for <br> and the ends of
  /// block elements, tags removed (link texts kept), seven common entities decoded, lines
  /// trimmed and at most one empty line in a row. Never fails.
  static std::string plainText(std::string_view html);
  std::string plainText() const { return plainText(html); }

  bool operator==(const Signature&) const = default;
};

}  // namespace quenvale
