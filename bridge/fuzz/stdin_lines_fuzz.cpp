// Feeds arbitrary bytes as standard input to the line reader, whole and in pieces whose sizes the
// first byte chooses, under a small line limit the second byte chooses; both ways must give the
// same lines, no kept line may pass the limit, and the id found in a line must be the one a JSON
// parser reads in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/src/line_reader.hpp"

namespace {

using kestovar::bridge::IdScanner;
using kestovar::bridge::LineReader;

std::vector<LineReader::Line> read(std::string_view bytes, std::size_t limit, std::size_t piece) {
  LineReader reader(limit);
  std::vector<LineReader::Line> lines;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    for (auto& line : reader.push(bytes.substr(at, piece))) lines.push_back(std::move(line));
  if (auto last = reader.finish()) lines.push_back(std::move(*last));
  return lines;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

/// The scanner against the parser, where both must agree: no escapes, one "id" member.
void compareIds(std::string_view text) {
  IdScanner scanner;
  scanner.feed(text);
  const auto found = scanner.id();
  if (text.find('\\') != std::string_view::npos || count(text, "\"id\"") != 1) return;
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("id")) return;
  const auto& id = parsed["id"];
  if (!(id.is_string() || id.is_number() || id.is_null()) || id.dump().size() > 200) return;
  if (id.is_number_float()) return;  // written in many ways
  if (!found || *found != id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::size_t limit = 1 + data[1] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto whole = read(bytes, limit, bytes.size() + 1);
  const auto pieces = read(bytes, limit, piece);
  if (whole.size() != pieces.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].text != pieces[i].text || whole[i].oversized != pieces[i].oversized || whole[i].id != pieces[i].id)
      std::abort();
    if (whole[i].text.size() > limit || (whole[i].oversized && !whole[i].text.empty())) std::abort();
  }
  // Lines of any length, as one text.
  compareIds(bytes.substr(0, bytes.find('\n')));
  return 0;
}
