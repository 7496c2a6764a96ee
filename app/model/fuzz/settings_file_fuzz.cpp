// The settings file's text on any bytes: damaged text is refused as a whole, and settings that
// were read write out to text that reads back as the same settings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/model/start/settings_file.hpp"

using namespace kestovar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto values = settingsFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!values) return 0;
  const std::string text = settingsText(*values);
  const auto again = settingsFromText(text);
  // Numbers may come back as the other kind of number (an integer written as 1.0 stays a double
  // in JSON only when it was one); anything else must come back unchanged.
  if (!again || again->size() != values->size()) __builtin_trap();
  if (settingsText(*again) != text) __builtin_trap();
  return 0;
}
