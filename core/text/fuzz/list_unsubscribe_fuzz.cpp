// Feeds arbitrary List-Unsubscribe and List-Unsubscribe-Post values (split at the first line
// feed) to the header reader and checks what every result must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/unsubscribe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  std::string_view header = input.substr(0, split);
  std::optional<std::string_view> post;
  if (split != std::string_view::npos) post = input.substr(split + 1);

  auto result = quenvale::Unsubscribe::fromHeaders(header, post);
  if (!result) return 0;
  if (!result->web && !result->mailto) std::abort();
  if (result->mailto && result->mailto->address.find('@') == std::string::npos) std::abort();
  if (result->oneClick && (!post || result->oneClick != result->web)) std::abort();
  if (!result->preferred()) std::abort();
  return 0;
}
