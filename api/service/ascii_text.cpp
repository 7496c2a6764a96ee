// ASCII case for media types and file-name extensions, which the readers of every kind compare.

#include "api/service/attachment_text.hpp"

namespace mailapi::attachment_text {

std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace mailapi::attachment_text
