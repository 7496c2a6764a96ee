/*
 * Turns a message into SMTP DATA content, counts its octets and cuts a byte count into slices for
 * writing. The encoder carries its state from one feed to the next, and finish must follow the
 * last feed; submissionUpload runs both for a message held whole.
 */
#include "mailproto/smtp/submission_content.hpp"

#include <algorithm>
#include <cassert>

namespace tarnwick {

void SubmissionContentEncoder::endLine(std::string& out) {
  out += "\r\n";
  lineStart_ = true;
  anyLine_ = true;
}

void SubmissionContentEncoder::feed(std::string_view piece, std::string& out) {
  // Leaves room for some added CRs and dots; with denser line ends the string simply grows
  // further.
  out.reserve(out.size() + piece.size() + piece.size() / 40);
  for (char c : piece) {
    if (pendingCR_) {
      pendingCR_ = false;
      endLine(out);
      if (c == '\n') continue;
    }
    if (c == '\r') {
      pendingCR_ = true;
    } else if (c == '\n') {
      endLine(out);
    } else {
      if (c == '.' && lineStart_) out += '.';
      out += c;
      lineStart_ = false;
    }
  }
}

void SubmissionContentEncoder::finish(std::string& out) {
  if (pendingCR_) {
    pendingCR_ = false;
    endLine(out);
  }
  // An empty message still has lineStart_ true, so anyLine_ is what gives it a line end: the
  // result is CR LF and a dot.
  if (!lineStart_ || !anyLine_) endLine(out);
  out += '.';
}

std::string submissionUpload(std::string_view message) {
  std::string upload;
  SubmissionContentEncoder encoder;
  encoder.feed(message, upload);
  encoder.finish(upload);
  return upload;
}

std::int64_t submissionSize(std::string_view message) {
  std::int64_t size = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      size += 2;
      ++i;
    } else {
      size += c == '\r' || c == '\n' ? 2 : 1;
    }
  }
  return size;
}

std::vector<SMTPSubmissionBufferPlan> SMTPSubmissionBufferPlan::plans(std::int64_t byteCount) {
  assert(byteCount >= 0);
  std::vector<SMTPSubmissionBufferPlan> result;
  std::int64_t offset = 0;
  // 70000 bytes give {0, 65536, false} and {65536, 4464, true}. The check follows the push, so 0
  // bytes still yield one slice.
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
