// Query strings of the "/v1" routes on arbitrary bytes: decoding is undone by encoding (every
// item comes back the same from its percent-encoded form), sizes stay within the query's, and
// the message search always has a limit of 1 to 200.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/server/rest_query.hpp"

namespace {

/// Every byte as "%XX": the most escaped form a query can take.
std::string encode(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  for (const unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const auto items = mailapi::queryItems(query);

  std::size_t ampersands = 0;
  for (const char c : query) ampersands += c == '&';
  if (items.size() > ampersands + 1) __builtin_trap();
  std::size_t decoded = 0;
  std::string encoded;
  for (const auto& [name, value] : items) {
    decoded += name.size() + value.size();
    if (!encoded.empty()) encoded += '&';
    encoded += encode(name) + "=" + encode(value);
  }
  if (decoded > query.size()) __builtin_trap();
  // An item with an empty name and value ("=") encodes to "=", which reads back the same.
  if (mailapi::queryItems(encoded) != items) __builtin_trap();

  const auto read = mailapi::readMessageQuery(query);
  if (read.limit < 1 || read.limit > 200) __builtin_trap();
  if (read.auditDetail.size() > 3 * query.size()) __builtin_trap();
  if (read.text && (items.empty() || read.text->size() > query.size())) __builtin_trap();
  return 0;
}
