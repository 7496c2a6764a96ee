// JSON-RPC reading on arbitrary bytes: a message or a refusal with a writable answer, never a
// crash, nesting measured the same as the parser sees it, and the text read into the value the
// library reads from it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/mcp/json_rpc.hpp"

namespace {
/// The value's kind and those of everything in it (the library's == takes 1 and 1u as equal).
std::string kinds(const nlohmann::json& value) {
  std::string out(1, static_cast<char>('a' + static_cast<int>(value.type())));
  if (value.is_structured())
    for (const auto& element : value) out += "(" + kinds(element) + ")";
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (mailapi::jsonrpc::nestingDepth(body, mailapi::jsonrpc::maxDepth) <= mailapi::jsonrpc::maxDepth) {
    const auto ours = mailapi::jsonrpc::parse(body);
    const auto library = nlohmann::json::parse(body, nullptr, false);
    if (ours.is_discarded() != library.is_discarded()) __builtin_trap();
    if (!library.is_discarded() && (ours.dump() != library.dump() || kinds(ours) != kinds(library))) __builtin_trap();
  }
  const auto read = mailapi::jsonrpc::read(body);
  if (read.message.has_value() == read.refusal.has_value()) __builtin_trap();
  if (read.refusal)
    (void)mailapi::jsonrpc::text(mailapi::jsonrpc::error(read.refusal->id, read.refusal->code, read.refusal->message));
  // A message that was read is never deeper than the limit.
  if (read.message && mailapi::jsonrpc::nestingDepth(body, mailapi::jsonrpc::maxDepth) > mailapi::jsonrpc::maxDepth)
    __builtin_trap();
  return 0;
}
