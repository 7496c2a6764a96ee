#pragma once
// The optional parts of a message a tool composes, as its arguments give them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mailapi {

/// A file supplied inline by the caller: its name as given and its decoded bytes.
struct NewFile {
  std::string filename;
  std::string data;
  bool operator==(const NewFile&) const = default;
};

struct MessageExtras {
  std::optional<std::string> bcc{};
  std::optional<std::string> signature{};
  std::optional<std::string> htmlBody{};
  bool replyAll = false;
  std::optional<std::int64_t> forwardId{};
  std::vector<std::int64_t> attachmentIds{};
  std::vector<NewFile> files{};
  bool operator==(const MessageExtras&) const = default;
};

}  // namespace mailapi
