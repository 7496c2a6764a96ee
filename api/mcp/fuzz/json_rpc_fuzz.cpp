// JSON-RPC reading on arbitrary bytes: a message or a refusal with a writable answer, never a
// crash, and nesting measured the same as the parser sees it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/mcp/json_rpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto read = mailapi::jsonrpc::read(body);
  if (read.message.has_value() == read.refusal.has_value()) __builtin_trap();
  if (read.refusal)
    (void)mailapi::jsonrpc::text(mailapi::jsonrpc::error(read.refusal->id, read.refusal->code, read.refusal->message));
  // A message that was read is never deeper than the limit.
  if (read.message && mailapi::jsonrpc::nestingDepth(body, mailapi::jsonrpc::maxDepth) > mailapi::jsonrpc::maxDepth)
    __builtin_trap();
  return 0;
}
