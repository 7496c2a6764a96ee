#pragma once
// The message content of a submission as it goes on the wire (RFC 5321 section 4.5.2), and its
// slicing into buffers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

/// A new copy with a second dot before every dot that starts a line: the first byte, a byte after
/// LF, and a dot after LF CR. Line ends are not converted; nothing is added at the end.
std::string dotStuffed(std::string_view message);

/// The bytes written after the 354 reply, without the final CR LF that the write path adds: the
/// stuffed message, then "." on a line of its own. The message's last line is ended by exactly
/// one CR LF: one is added when the message does not already end with CR LF, none otherwise, so
/// no empty line is added to the message.
std::string submissionUpload(std::string_view message);

/// One slice of the bytes to write.
struct SMTPSubmissionBufferPlan {
  static constexpr std::int64_t sliceSize = 65536;

  std::int64_t offset = 0;
  std::int64_t count = 0;
  bool isFinal = false;

  /// Slices of at most 64 KiB, the last one marked final; one empty final slice for 0 bytes.
  static std::vector<SMTPSubmissionBufferPlan> plans(std::int64_t byteCount);
  friend bool operator==(const SMTPSubmissionBufferPlan&, const SMTPSubmissionBufferPlan&) = default;
};

}  // namespace tarnwick
