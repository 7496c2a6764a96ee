// mbox entries and the file they are written to.

#include "core/sync/mbox_export.hpp"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace quenvale {

std::string MboxFormat::separatorLine(Date at) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Whole seconds taken from the count itself: going back to the clock's own unit would overflow
  // for the earliest moments it can hold.
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count());
  std::tm utc{};
  // gmtime_r fills the caller's own struct instead of a shared one, and gives UTC whatever the
  // local time zone is.
  gmtime_r(&seconds, &utc);
  char text[64];
  // The names come from the fixed tables above, so the locale cannot change them. Zero seconds
  // gives "From MAILER-DAEMON Thu Jan 1 00:00:00 1970".
  std::snprintf(text, sizeof text, "From MAILER-DAEMON %s %s %d %02d:%02d:%02d %04d", days[utc.tm_wday % 7],
                months[utc.tm_mon % 12], utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_year + 1900);
  return text;
}

// Lines that are already quoted match too: ">From x" becomes ">>From x", so a reader can take off
// one '>' and get the original back. "From: x" does not match, as a space must follow the word.
bool MboxFormat::needsQuoting(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == '>') ++at;
  return line.substr(at).starts_with("From ");
}

std::string MboxFormat::entry(std::string_view rawMessage, Date at) {
  std::string out = separatorLine(at);
  out.reserve(rawMessage.size() + out.size() + 64);
  out += '\n';
  std::size_t start = 0;
  while (start < rawMessage.size()) {
    std::size_t end = rawMessage.find('\n', start);
    const bool last = end == std::string_view::npos;
    // A last line without a newline still gets one in the output: "a\r\nb" becomes "a\nb\n" plus
    // the empty line that ends the entry.
    if (last) end = rawMessage.size();
    std::string_view line = rawMessage.substr(start, end - start);
    // CR LF becomes LF; a lone CR elsewhere in the line stays.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (needsQuoting(line)) out += '>';
    out.append(line);
    out += '\n';
    start = end + 1;
  }
  out += '\n';
  return out;
}

MboxFileWriter::MboxFileWriter(const std::filesystem::path& path) : path_(path) {
  // Binary mode keeps newlines as written, and an existing file at the path is emptied.
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_)
    throw std::filesystem::filesystem_error("cannot create the mbox file", path,
                                            std::error_code(errno, std::generic_category()));
}

MboxFileWriter::~MboxFileWriter() { close(); }

void MboxFileWriter::append(std::string_view bytes) {
  if (!file_)
    throw std::filesystem::filesystem_error("the mbox file is closed", path_,
                                            std::make_error_code(std::errc::bad_file_descriptor));
  // Flushed on each call so that a failed write is reported here; close ignores the result of
  // fclose.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0)
    throw std::filesystem::filesystem_error("cannot write the mbox file", path_,
                                            std::error_code(errno, std::generic_category()));
}

void MboxFileWriter::close() noexcept {
  if (file_) std::fclose(file_);
  // Makes a second close do nothing, including the destructor's, and makes a later append throw.
  file_ = nullptr;
}

}  // namespace quenvale
