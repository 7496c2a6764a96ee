// Query strings of the "/v1" routes (application/x-www-form-urlencoded, as browsers send them).

#include "api/server/rest_query.hpp"

#include <algorithm>

#include "api/http/route_table.hpp"

namespace mailapi {

namespace {

// The -1 for a character that is no hex digit is what decodeComponent tests before it joins two
// digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // A literal plus has to arrive as %2B. Decoding is a single pass, so "%2541" gives "%41" and
      // not "A".
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

const std::string* firstValue(const std::vector<std::pair<std::string, std::string>>& items, std::string_view name) {
  for (const auto& [key, value] : items)
    if (key == name) return &value;
  return nullptr;
}

std::optional<std::int64_t> firstInteger(const std::vector<std::pair<std::string, std::string>>& items,
                                         std::string_view name) {
  const auto* value = firstValue(items, name);
  return value ? decimalInt64(*value) : std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t start = 0;
  // The bound includes query.size() so that a trailing "&" leaves start at the end, where substr
  // gives an empty item to skip. "a=1&&b" yields ("a", "1") and ("b", "").
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const auto item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!item.empty()) {
      const auto eq = item.find('=');
      // Items are split before they are decoded, so "q=a%26b" stays one item with the value "a&b".
      // Only the first "=" divides: "a=b=c" has the value "b=c".
      items.emplace_back(decodeComponent(item.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decodeComponent(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

MessageQuery readMessageQuery(std::string_view query) {
  const auto items = queryItems(query);
  MessageQuery read;
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& [name, value] : items) texts.push_back(name + "=" + value);
  // Sorting copies leaves items in query order, which firstValue depends on. "q=tax&limit=5" is
  // logged as "limit=5 q=tax".
  std::sort(texts.begin(), texts.end());
  for (const auto& text : texts) {
    if (!read.auditDetail.empty()) read.auditDetail += ' ';
    read.auditDetail += text;
  }
  if (const auto* text = firstValue(items, "q")) read.text = *text;
  if (const auto* mailbox = firstValue(items, "mailbox")) read.mailbox = *mailbox;
  // The first value counts even when it is no number: "account=x&account=5" leaves accountId
  // empty.
  read.accountId = firstInteger(items, "account");
  read.mailboxId = firstInteger(items, "mailbox_id");
  // A missing or unreadable limit becomes 25 before the clamp; 0 becomes 1 and 500 becomes 200.
  read.limit = std::clamp<std::int64_t>(firstInteger(items, "limit").value_or(25), 1, 200);
  const auto* conversations = firstValue(items, "conversations");
  read.threaded = conversations && *conversations == "true";
  return read;
}

}  // namespace mailapi
