#pragma once
// One arrived message as the filter planner sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/email_address.hpp"

namespace quenvale {

struct FilterInput {
  std::int64_t messageId = 0;
  std::int64_t accountId = 0;
  std::string fromAddress;
  std::optional<std::string> fromName;
  std::vector<EmailAddress> to;
  std::vector<EmailAddress> cc;
  std::string subject;
  /// The body text, or the preview snippet while the body has not been downloaded.
  std::optional<std::string> bodyText;
  bool hasAttachments = false;
  /// The headers carried a spam verdict when the message was fetched.
  bool hasSpamHeader = false;

  bool operator==(const FilterInput&) const = default;
};

}  // namespace quenvale
