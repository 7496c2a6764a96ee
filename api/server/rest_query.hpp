#pragma once
// The query strings of the "/v1" routes, read without I/O: the items of a query and the
// message search they ask for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailapi {

/// The items of a query string, in order, with percent escapes and "+" decoded. Empty items are
/// skipped; an item without "=" has the empty value; an escape that is not "%" and two hex
/// digits is kept as it is. Linear: no item or text is longer than the query.
std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query);

/// What "GET /v1/messages?..." asks for: the first value of each name counts.
struct MessageQuery {
  std::optional<std::string> text;        ///< "q"
  std::optional<std::string> mailbox;     ///< "mailbox"
  std::optional<std::int64_t> accountId;  ///< "account", a decimal integer
  std::optional<std::int64_t> mailboxId;  ///< "mailbox_id", a decimal integer
  std::int64_t limit = 25;                ///< "limit", held to 1 to 200
  bool threaded = false;                  ///< "conversations=true"
  /// Every item as "name=value", sorted and joined by spaces: the audit log's detail.
  std::string auditDetail;
};
MessageQuery readMessageQuery(std::string_view query);

}  // namespace mailapi
