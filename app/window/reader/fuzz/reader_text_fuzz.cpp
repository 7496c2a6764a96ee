// The reader's text work on a message's own bytes: the message document only adds to the
// message (its bytes stay, in order), a long document's pieces put back in place of the marker
// give the document again, tags found lie within the text, and a plain-text body's lines, links
// and stretches lie within what is shown. The first byte picks the sizes a document is cut at.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

#include "app/window/reader/message_document.hpp"
#include "app/window/reader/plain_text.hpp"
#include "app/window/reader/remote_content.hpp"

using namespace kestovar::reader;

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

bool subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (g_ascii_tolower(text[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t unit = (data[0] & 0x3F) + 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ReadingAppearance appearance;

  for (const char* name : {"body", "head", "html"}) {
    if (const auto tag = openingTagRange(name, text)) {
      if (tag->begin >= tag->end || tag->end > text.size()) fault();
      if (text[tag->begin] != '<' || !startsWithFolded(text.substr(tag->begin + 1), name)) fault();
    }
  }

  const std::string document = messageDocument(text, "<div id=\"pelwyn-print-header\">From</div>", appearance);
  if (!subsequence(text, document)) fault();
  (void)cardFrameDocument(document);

  const std::string token = "t0k3n";
  const DocumentPieces pieces = splitDocument(document, token, unit * 4, unit, unit * 2);
  if (pieces.rest.empty()) {
    if (pieces.first != document) fault();
  } else if (document.find("pelwyn-rest") == std::string::npos) {  // else the marker is not told apart
    const std::string marker = "<!--pelwyn-rest " + token + "-->";
    const auto at = pieces.first.find(marker);
    if (at == std::string::npos) fault();
    std::string whole = pieces.first.substr(0, at);
    for (const auto& piece : pieces.rest) {
      if (piece.empty()) fault();
      whole += piece;
    }
    whole += pieces.first.substr(at + marker.size());
    if (whole != document) fault();
  }

  (void)findsRemoteContent(text);

  const auto lines = plainTextLines(text, appearance);
  if (lines.empty()) fault();
  for (const auto& line : lines) {
    for (const auto& link : line.links)
      if (link.begin >= link.end || link.end > line.text.size()) fault();
  }
  const PlainTextRun run = plainTextRun(text, appearance);
  const auto characters =
      static_cast<std::size_t>(g_utf8_strlen(run.text.data(), static_cast<gssize>(run.text.size())));
  for (const auto* stretches : {&run.colors, &run.links})
    for (const auto& stretch : *stretches)
      if (stretch.begin >= stretch.end || stretch.end > characters) fault();
  (void)plainTextHTML(text, appearance);
  return 0;
}
