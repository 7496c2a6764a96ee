// An attachment's base64 text comes from the mail's sender and arrives from the server in chunks
// cut wherever the download's byte ranges fall. However it is cut, the stream must decode it to
// the same bytes as a plain decoder of the whole text, or refuse it in the same cases, and never
// crash or read out of bounds.
//
// Input: the first four bytes give the piece sizes (each 0 to 15, used in turn); the rest is the
// text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/account_errors.hpp"
#include "core/sync/attachment_files.hpp"

using namespace quenvale;

namespace {

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// The plain decoder the stream must agree with: other bytes skipped, "=" ends the data, a last
/// group of two or three characters may lack its padding, at most four characters with padding
/// in the last group, nothing after the padding.
std::optional<std::string> reference(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;  // characters of the current group
  int padding = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = sextet(c);
    if (value < 0) continue;
    if (padding > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 0) return padding > 0 ? std::nullopt : std::optional<std::string>(out);
  if (count + padding > 4) return std::nullopt;
  // Bits of a shortened group beyond the bytes it stands for are dropped.
  if (count == 2) {
    out += static_cast<char>(bits >> 4);
  } else {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

/// The text pushed in pieces of the given sizes (nothing given: in one piece).
std::optional<std::string> streamed(std::string_view text, const std::uint8_t* sizes) {
  AttachmentBase64Stream stream;
  std::string out;
  // Pieces may be empty, but not all of them.
  const bool progress = !sizes || (sizes[0] | sizes[1] | sizes[2] | sizes[3]) % 16 != 0;
  try {
    std::size_t at = 0;
    for (int turn = 0; at < text.size(); ++turn) {
      std::size_t size = sizes ? sizes[turn % 4] % 16 : text.size();
      if (!progress) size = 1;
      const std::string_view piece = text.substr(at, size);
      at += piece.size();
      const std::size_t before = out.size();
      stream.push(piece, out);
      // A piece never yields more than its own characters and the three carried before it allow.
      if (out.size() - before > (piece.size() + 3) / 4 * 3) std::abort();
    }
    stream.finish(out);
  } catch (const SyncError&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t sizes[4] = {data[0], data[1], data[2], data[3]};
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);

  const std::optional<std::string> cut = streamed(text, sizes);
  const std::optional<std::string> oneGo = streamed(text, nullptr);
  if (cut != oneGo) std::abort();
  if (cut != reference(text)) std::abort();
  return 0;
}
