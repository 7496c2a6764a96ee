#pragma once
// mbox files written from a folder's messages as the server holds them (mboxrd quoting). The
// system writes mbox files and never reads them.
//
// Each message's bytes are written as they came, whatever their character set: CR LF becomes LF
// and lines that read as a separator once their leading ">" are taken away gain one ">", and
// nothing else changes. An 8-bit message in Latin-1 keeps its bytes.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/model/date.hpp"

namespace quenvale {

struct MboxFormat {
  /// "From MAILER-DAEMON " and the moment in UTC as "EEE MMM d HH:mm:ss yyyy" (English names,
  /// the day without padding), without a line end.
  static std::string separatorLine(Date at);
  /// Whether a line, after any number of leading ">", begins with "From " (case-sensitive).
  static bool needsQuoting(std::string_view line);
  /// One entry: the separator line, the message's lines (CR LF as LF, quoted), each ending in
  /// LF, and one empty line. A last line break of the message adds no empty line of its own.
  static std::string entry(std::string_view rawMessage, Date at);
};

/// The destination of an export: created empty (an existing file is replaced) when opened, then
/// appended to entry by entry. Closing ignores errors; the destructor closes.
class MboxFileWriter {
 public:
  /// Throws std::filesystem::filesystem_error when the file cannot be created.
  explicit MboxFileWriter(const std::filesystem::path& path);
  ~MboxFileWriter();
  MboxFileWriter(const MboxFileWriter&) = delete;
  MboxFileWriter& operator=(const MboxFileWriter&) = delete;

  /// Appends the bytes; throws std::filesystem::filesystem_error when the write fails.
  void append(std::string_view bytes);
  void close() noexcept;

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

}  // namespace quenvale
