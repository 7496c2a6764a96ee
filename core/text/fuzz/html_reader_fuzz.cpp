// Feeds arbitrary bytes to the HTML reader (both modes) and the snippet cleaner, and checks
// what every result must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/support/unicode_text.hpp"
#include "core/text/html_reader.hpp"
#include "core/text/snippet_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (bool plain : {false, true}) {
    std::string text = quenvale::HTMLReader::readableText(input, plain);
    if (!quenvale::unicode::isValidUtf8(text)) std::abort();
    if (text.find("\n\n\n") != std::string::npos) std::abort();
    if (text.find("  ") != std::string::npos) std::abort();
    if (!text.empty() && (text.front() == ' ' || text.back() == '\n')) std::abort();
  }
  std::string cleaned = quenvale::SnippetText::clean(input);
  if (!quenvale::unicode::isValidUtf8(cleaned)) std::abort();
  return 0;
}
