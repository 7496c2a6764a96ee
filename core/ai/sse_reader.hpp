#pragma once
// Server-sent events (the "text/event-stream" framing of the HTML Living Standard, 9.2) as the
// chat providers use them: only "data:" lines are read, each on its own; event names, ids, retry
// hints and comments are skipped, and data of several lines is not joined. Bytes are pushed in
// pieces of any size; a line may end in one piece and a UTF-8 sequence or a CR LF be cut
// between two.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "core/ai/ai_failure.hpp"

namespace quenvale {

class SSEReader {
 public:
  /// Lines longer than `maxLineBytes` fail with StreamLimitError; lines that are not data are
  /// skipped without being kept, whatever their length.
  explicit SSEReader(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

  /// Calls `onData(payload)` for every complete "data:" line, the payload trimmed of horizontal
  /// white space. The view is valid during the call only.
  template <class F>
  void feed(std::string_view bytes, F&& onData);

  /// The end of the body: a last line without a line end counts.
  template <class F>
  void finish(F&& onData) {
    if (!skipping_ && !line_.empty()) deliver(line_, onData);
    line_.clear();
    skipping_ = false;
    afterCR_ = false;
  }

  /// Horizontal white space at both ends removed: spaces, tabs and the Unicode space separators.
  static std::string_view trimmedPayload(std::string_view text);

 private:
  template <class F>
  void deliver(std::string_view line, F& onData) {
    if (line.starts_with("data:")) onData(trimmedPayload(line.substr(5)));
  }
  // Whether a line that starts with these bytes can still be a data line.
  static bool mayBeData(std::string_view start) {
    std::size_t n = start.size() < 5 ? start.size() : 5;
    return std::memcmp(start.data(), "data:", n) == 0;
  }

  std::size_t maxLineBytes_;
  std::string line_;
  bool skipping_ = false;
  bool afterCR_ = false;
};

template <class F>
void SSEReader::feed(std::string_view bytes, F&& onData) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  if (afterCR_ && p < end) {
    afterCR_ = false;
    if (*p == '\n') ++p;  // the LF of a CR LF cut between two pieces
  }
  while (p < end) {
    // The next line end: LF, CR or CR LF.
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    const char* lineEnd = cr ? cr : lf;
    const char* segmentEnd = lineEnd ? lineEnd : end;
    std::string_view segment(p, static_cast<std::size_t>(segmentEnd - p));
    if (!skipping_) {
      if (line_.empty() && lineEnd) {
        // The whole line lies in this piece: no copy.
        if (segment.size() <= maxLineBytes_) {
          deliver(segment, onData);
        } else if (mayBeData(segment)) {
          throw StreamLimitError("event");
        }
      } else if (line_.size() + segment.size() > maxLineBytes_) {
        if (mayBeData(line_.empty() ? segment : std::string_view(line_))) throw StreamLimitError("event");
        skipping_ = true;
        line_.clear();
      } else {
        line_.append(segment);
        if (!mayBeData(line_)) {
          skipping_ = true;
          line_.clear();
        } else if (lineEnd) {
          deliver(line_, onData);
        }
      }
    }
    if (!lineEnd) break;
    line_.clear();
    skipping_ = false;
    p = lineEnd + 1;
    if (*lineEnd == '\r') {
      if (p == end) {
        afterCR_ = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
  }
}

}  // namespace quenvale
