/*
 * Formats small JSON reports in fixed buffers and publishes them by renaming a finished temporary
 * file. write() picks an unused name and replace() reuses a given one; both hand over to put(),
 * which builds the body and does the file work relative to the folder descriptor opened by the
 * constructor. The constructor also prepares the quoted version and the start time that put()
 * later reads.
 */
#include "app/diagnostics/report_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "app/diagnostics/crash_reports.hpp"

namespace kestovar {

namespace {

/// A fixed buffer that formats without allocating; text past its end is dropped.
struct SafeText {
  char* data;
  std::size_t capacity;
  std::size_t length = 0;

  void append(const char* text, std::size_t count) {
    // Stops one place short of the capacity to leave room for the terminating zero: a 48-byte
    // buffer takes 47 characters.
    for (std::size_t i = 0; i < count && length + 1 < capacity; ++i) data[length++] = text[i];
    data[length] = '\0';
  }
  void append(const char* text) {
    std::size_t count = 0;
    while (text[count] != '\0') ++count;
    append(text, count);
  }
  void appendNumber(long long value, int minimumDigits = 1) {
    // The largest magnitude of a long long has 19 digits; minimumDigits must not exceed the 24
    // places.
    char digits[24];
    int count = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic gives the most negative value a correct magnitude, where
    // signed negation would overflow.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    // Digits come out lowest first and are appended backwards below. Running at least once makes 0
    // print as "0", and 7 with two minimum digits becomes "07".
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0 || count < minimumDigits);
    if (negative) append("-", 1);
    while (count > 0) append(&digits[--count], 1);
  }
  void appendHex(unsigned value, int digitCount) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Starts at the highest digit: six digits begin at shift 20, so leading zeros are kept.
    for (int shift = (digitCount - 1) * 4; shift >= 0; shift -= 4) append(&hex[(value >> shift) & 0xF], 1);
  }
};

struct CivilTime {
  long long year;
  int month, day, hour, minute, second;
};

/// UTC fields of seconds since 1970; plain arithmetic, as gmtime_r may not be called here.
CivilTime civilTime(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates towards zero, so second -1 gives day 0 and rest -1; this turns it into day
  // -1, second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to a proleptic Gregorian date (era-based algorithm).
  days += 719468;
  // Days now count from 1 March of year 0, in eras of 400 years or 146097 days. The subtraction
  // makes negative values round down. Second 0 gives day 719468, era 4, day 135080 of the era.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March, which puts the leap day at the end of the year. Continuing the
  // example, day 306 of year 369 gives shifted month 10, day 1, January.
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February belong to the March-based year before, hence the added one: 369 + 1600 +
  // 1 = 1970.
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {
      year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60)};
}

long long clockSeconds(clockid_t clock, long* nanoseconds = nullptr) {
  timespec now{};
  clock_gettime(clock, &now);
  if (nanoseconds) *nanoseconds = now.tv_nsec;
  return now.tv_sec;
}

/// "20261217-064100" for file names, or "2026-12-17T06:41:00Z" (RFC 3339) inside a report.
void appendTime(SafeText& text, const CivilTime& t, bool rfc3339) {
  text.appendNumber(t.year, 4);
  if (rfc3339) text.append("-");
  text.appendNumber(t.month, 2);
  if (rfc3339) text.append("-");
  text.appendNumber(t.day, 2);
  text.append(rfc3339 ? "T" : "-");
  text.appendNumber(t.hour, 2);
  if (rfc3339) text.append(":");
  text.appendNumber(t.minute, 2);
  if (rfc3339) text.append(":");
  text.appendNumber(t.second, 2);
  if (rfc3339) text.append("Z");
}

std::atomic<unsigned> nameCounter{0};

}  // namespace

void ReportWriter::Fields::appendText(const char* text) {
  // Continues over the bytes already in members; the new length must be copied back, as SafeText
  // counts in its own copy.
  SafeText out{members, sizeof members, length};
  out.append(text);
  length = out.length;
}

void ReportWriter::Fields::appendNumber(long long value) {
  SafeText out{members, sizeof members, length};
  out.appendNumber(value);
  length = out.length;
}

ReportWriter::ReportWriter(const std::filesystem::path& folder, std::string_view versionLine) {
  CrashReports::folderAt(folder);
  // Later calls work relative to this descriptor, so they stay in the same folder even if its path
  // is renamed.
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_ < 0) throw CrashReportError(CrashReportError::Kind::folder, "The report folder cannot be opened.");
  const std::string quoted = CrashReports::jsonString(versionLine);
  SafeText version{version_, sizeof version_};
  version.append(quoted.data(), quoted.size());
  // Monotonic time keeps the reported uptime independent of changes to the wall clock.
  startedAt_ = clockSeconds(CLOCK_MONOTONIC);
}

ReportWriter::~ReportWriter() {
  if (folder_ >= 0) ::close(folder_);
}

bool ReportWriter::write(const Fields& fields, char* name) const {
  char buffer[nameCapacity];
  long nanoseconds = 0;
  const long long seconds = clockSeconds(CLOCK_REALTIME, &nanoseconds);
  const CivilTime t = civilTime(seconds);
  // Reports made within one second differ in the last six digits; a taken name is retried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The counter moves on at each attempt. Its multiplier is odd, so with the other inputs equal,
    // successive attempts differ in the low 24 bits that go into the name.
    const unsigned mix = static_cast<unsigned>(nanoseconds) ^ (static_cast<unsigned>(::getpid()) << 8) ^
                         (nameCounter.fetch_add(1) * 0x9E3779B1u);
    SafeText text{buffer, sizeof buffer};
    text.append("Pelwyn-");
    appendTime(text, t, false);
    text.append("-");
    text.appendHex(mix & 0xFFFFFF, 6);
    text.append(".json");
    if (::faccessat(folder_, buffer, F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
    // Only a taken name leads to another attempt; a failed write ends the call.
    if (!put(fields, buffer, seconds)) return false;
    if (name) {
      // Copies the full nameCapacity, so a caller's buffer must be at least that large.
      for (std::size_t i = 0; i < nameCapacity; ++i) name[i] = buffer[i];
    }
    return true;
  }
  return false;
}

bool ReportWriter::replace(const Fields& fields, const char* name) const {
  // Takes the present time, so a replaced report's "time" can be later than the stamp in its name.
  return put(fields, name, clockSeconds(CLOCK_REALTIME));
}

bool ReportWriter::put(const Fields& fields, const char* name, long long time) const {
  char body[bodyCapacity];
  SafeText text{body, sizeof body};
  const CivilTime t = civilTime(time);
  text.append("{\"kind\":\"");
  text.append(fields.kind);
  text.append("\",");
  text.append(fields.members, fields.length);
  text.append(",\"time\":\"");
  appendTime(text, t, true);
  text.append("\",\"uptimeSeconds\":");
  text.appendNumber(clockSeconds(CLOCK_MONOTONIC) - startedAt_);
  text.append(",\"version\":");
  text.append(version_);
  text.append("}\n");

  // The leading dot and ".tmp" add five characters to the name, which the eight extra bytes cover.
  char temporary[nameCapacity + 8];
  SafeText temporaryName{temporary, sizeof temporary};
  temporaryName.append(".");
  temporaryName.append(name);
  temporaryName.append(".tmp");
  ::unlinkat(folder_, temporary, 0);
  // O_EXCL refuses an existing name, so a temporary left by an interrupted write has to be
  // unlinked first.
  const int fd = ::openat(folder_, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  bool ok = true;
  while (written < text.length) {
    const ssize_t n = ::write(fd, body + written, text.length - written);
    // An interrupted call is repeated, and a short write goes on from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  // The rename happens only after a complete write and close, and swaps the file in one step: a
  // reader finds the old report or the new one, never half of one.
  if (ok && ::renameat(folder_, temporary, folder_, name) != 0) ok = false;
  if (!ok) ::unlinkat(folder_, temporary, 0);
  return ok;
}

}  // namespace kestovar
