#pragma once
// The message content of a submission as it goes on the wire (RFC 5321 section 4.5.2), and its
// slicing into buffers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

/// Turns message bytes into DATA content, piece by piece: every line end goes out as CR LF and a
/// dot that starts a line is doubled.
///
/// A bare CR or a bare LF is sent as CR LF (RFC 5321 sections 2.3.8 and 4.5.2). Sent unchanged, a
/// receiver that takes either one for a line end would read "LF . LF" or "CR . CR" as the end of
/// the data and the bytes after it as new commands: a second, smuggled message. A CR at the end of
/// a piece waits for the next piece to tell CR LF from a bare CR, so the result does not depend
/// on where the pieces are cut.
class SubmissionContentEncoder {
 public:
  /// Appends the wire form of the next piece to `out`.
  void feed(std::string_view piece, std::string& out);
  /// Ends the content: ends the last line when it is open (and for an empty message), then
  /// appends the "." of the end-of-data line without its CR LF, which the write path adds.
  void finish(std::string& out);

 private:
  void endLine(std::string& out);

  bool lineStart_ = true;   // the next byte starts a line
  bool pendingCR_ = false;  // the last byte fed was a CR whose LF may still come
  bool anyLine_ = false;    // a line end has been written
};

/// The bytes written after the 354 reply, without the final CR LF that the write path adds:
/// the message with CR LF line ends and stuffed dots, its last line ended by exactly one CR LF
/// (none is added when it already ends with a line end), then ".".
std::string submissionUpload(std::string_view message);

/// Octets of the message as the server receives it once its line ends are CR LF (before dot
/// stuffing): the size declared with SIZE= (RFC 1870) and checked against the server's limit.
std::int64_t submissionSize(std::string_view message);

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
