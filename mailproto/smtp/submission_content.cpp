#include "mailproto/smtp/submission_content.hpp"

#include <algorithm>
#include <cassert>

namespace tarnwick {

std::string dotStuffed(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 40);
  bool lineStart = true;
  for (char c : message) {
    if (c == '.' && lineStart) {
      out += "..";
      lineStart = false;
      continue;
    }
    out += c;
    if (c == '\n') {
      lineStart = true;
    } else if (c != '\r') {
      lineStart = false;
    }
  }
  return out;
}

std::string submissionUpload(std::string_view message) {
  std::string upload = dotStuffed(message);
  const bool endsWithLineEnd = upload.size() >= 2 && upload.compare(upload.size() - 2, 2, "\r\n") == 0;
  upload += endsWithLineEnd ? "." : "\r\n.";
  return upload;
}

std::vector<SMTPSubmissionBufferPlan> SMTPSubmissionBufferPlan::plans(std::int64_t byteCount) {
  assert(byteCount >= 0);
  std::vector<SMTPSubmissionBufferPlan> result;
  std::int64_t offset = 0;
  while (true) {
    const std::int64_t count = std::min(byteCount - offset, sliceSize);
    const bool final = offset + count == byteCount;
    result.push_back({offset, count, final});
    if (final) break;
    offset += count;
  }
  return result;
}

}  // namespace tarnwick
