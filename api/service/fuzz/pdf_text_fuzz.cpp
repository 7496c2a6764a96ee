// The text layer of any bytes read as a PDF through poppler, under small limits: nothing may
// crash, and what comes back stays inside the limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/service/pdf_text.hpp"

using namespace mailapi::attachment_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Limits limits;
  limits.maxFileBytes = 1 << 20;
  limits.maxPDFPages = 64;
  limits.maxTextBytes = 4096;
  const Result result = pdfTextOfData(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  if (result.text && result.text->size() > limits.maxTextBytes) __builtin_trap();
  if (result.work.pagesRead > limits.maxPDFPages) __builtin_trap();
  return 0;
}
