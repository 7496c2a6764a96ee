#pragma once
// One attachment or inline part of a stored message: what its structure announced and how to
// fetch its bytes later (IMAP section and transfer encoding). Holds no content.

#include <cstdint>
#include <optional>
#include <string>

namespace quenvale {

struct Attachment {
  std::optional<std::int64_t> id;
  std::int64_t messageId = 0;
  std::string filename;
  std::string mimeType;
  std::int64_t size = 0;
  std::optional<std::string> contentId;
  bool isInline = false;
  /// No writer sets it; downloaded files are found by the sync engine's own folder rule.
  std::optional<std::string> localPath;
  std::optional<std::string> section;
  std::optional<std::string> encoding;

  bool operator==(const Attachment&) const = default;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::Attachment> {
  std::size_t operator()(const quenvale::Attachment& a) const noexcept;
};
