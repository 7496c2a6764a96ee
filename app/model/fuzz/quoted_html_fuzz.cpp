// The text routines over stored and outgoing HTML on any bytes: none fails, the clean-up before
// editing never grows a UTF-8 text, references found are distinct, and the missing-images marker
// written for some ids reads back as the same ids. The input is the HTML, then after a line
// "--ids--" one content id a line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/compose/quoted_html.hpp"
#include "core/support/unicode_text.hpp"

using namespace kestovar;

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

bool validUtf8(std::string_view text) { return quenvale::unicode::toUtf8(quenvale::unicode::toUtf32(text)) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find("\n--ids--\n");
  const std::string html(input.substr(0, split));
  std::vector<std::string> ids;
  if (split != std::string_view::npos) {
    std::string_view rest = input.substr(split + 9);
    while (!rest.empty() && ids.size() < 8) {
      const auto end = rest.find('\n');
      const std::string id(rest.substr(0, end));
      if (!id.empty() && validUtf8(id)) ids.push_back(id);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }

  // Taking out never adds, but bytes that are not UTF-8 come back as U+FFFD (three bytes each).
  if (validUtf8(html) && sanitizedBodyHTML(html).size() > html.size()) fault();
  const std::string decoded = decodeHTMLEntities(html);
  if (html.find('&') == std::string::npos && decoded != html) fault();
  const auto references = htmlImageReferences(html);
  for (std::size_t i = 0; i < references.size(); ++i)
    if (std::find(references.begin() + static_cast<long>(i) + 1, references.end(), references[i]) != references.end())
      fault();
  (void)cssCIDReferences(html);
  (void)collectImageURLs(html);
  (void)cidContentIDs(html);
  (void)parseMissingImagesMarker(html);

  const std::string marked = markMissingImages(ids, html);
  if (ids.empty()) {
    // Only old markers go.
    if (validUtf8(html) && marked.size() > html.size()) fault();
  } else if (parseMissingImagesMarker(marked) != ids) {
    fault();
  }
  return 0;
}
