// A provider's error bodies and a local server's model listings on arbitrary bytes: the error
// text read in two pieces cut where the input says, the message taken out of it and out of the
// whole body, and the listing's model ids. Nothing may crash; a listing that is not readable
// JSON fails with the JSON reader's error only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/ai/ai_failure.hpp"
#include "core/ai/provider_answers.hpp"

using namespace quenvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = std::min<std::size_t>(data[0] * 7u, body.size());
  const std::size_t maxBytes = 64 + data[1] * 16u;
  ErrorBodyText text(maxBytes);
  if (!text.push(body.substr(0, cut))) text.push(body.substr(cut));
  const std::string read = text.finish();
  if (read.size() > maxBytes + body.size()) __builtin_trap();
  (void)providerErrorMessage(read);
  (void)providerErrorMessage(body);
  try {
    (void)modelIdsOfListing(body);
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
