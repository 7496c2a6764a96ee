// The audit journal: numbered lines of audit entries beside the store, replayed after a crash.

#include "api/server/audit_journal.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/logger.hpp"

namespace mailapi {

namespace {

const quenvale::Logger& journalLog() {
  static const quenvale::Logger log("com.brennacott.kestovar", "api");
  return log;
}

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

constexpr std::uint64_t fnvOffset = 14695981039346656037ull;
constexpr std::uint64_t fnvPrime = 1099511628211ull;

std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t hash = fnvOffset;
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= fnvPrime;
  }
  return hash;
}

void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

/// The first field of a header line; an entry line's first field is a number.
constexpr std::string_view headerWord = "store";

std::string hex16(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 15];
  return text;
}

/// The whole file from its start; nothing when it cannot be read.
std::optional<std::string> readAll(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

/// Whether the file is a regular one on a file system that writes it in place, so that a store
/// into a mapped page whose blocks were allocated beforehand never needs space of its own (a
/// copy-on-write file system may find the disk full then, and the mapping can only answer that
/// with SIGBUS).
bool writtenInPlace(int fd) {
  struct stat info {};
  struct statfs system {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fstatfs(fd, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

void closeAll(std::array<int, 2>& fds) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

std::string AuditJournal::encode(std::uint64_t sequence, const quenvale::AuditEntry& entry) {
  std::string line;
  line.reserve(64 + entry.clientName.size() + entry.action.size() + entry.detail.size());
  line += std::to_string(sequence);
  line += '\t';
  line += std::to_string(entry.at.time_since_epoch().count());
  line += '\t';
  if (entry.clientId) line += std::to_string(*entry.clientId);
  line += '\t';
  line += entry.succeeded ? '1' : '0';
  line += '\t';
  appendEscaped(line, entry.clientName);
  line += '\t';
  appendEscaped(line, entry.action);
  line += '\t';
  appendEscaped(line, entry.detail);
  line += '\t';
  line += hex16(checksum(line));
  line += '\n';
  return line;
}

std::string AuditJournal::header(std::uint64_t identity) {
  std::string line = std::string(headerWord) + '\t' + hex16(identity) + '\t';
  line += hex16(checksum(line));
  line += '\n';
  return line;
}

std::vector<AuditJournal::Line> AuditJournal::decode(std::string_view text) {
  std::vector<Line> lines;
  std::optional<std::uint64_t> store;  // named by the last header line
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = text.substr(start, end - start);
    // The check sum covers everything before it, its tab included.
    if (line.size() < 17 || line[line.size() - 17] != '\t') continue;
    const auto sum = number<std::uint64_t>(line.substr(line.size() - 16), 16);
    const std::string_view body = line.substr(0, line.size() - 16);
    if (!sum || *sum != checksum(body)) continue;
    std::vector<std::string_view> fields;
    for (std::size_t at = 0, tab; (tab = body.find('\t', at)) != std::string_view::npos; at = tab + 1)
      fields.push_back(body.substr(at, tab - at));
    if (fields.size() == 2 && fields[0] == headerWord && fields[1].size() == 16) {
      if (const auto identity = number<std::uint64_t>(fields[1], 16)) store = identity;
      continue;
    }
    if (fields.size() != 7) continue;
    Line decoded;
    const auto sequence = number<std::uint64_t>(fields[0]);
    const auto ticks = number<quenvale::Date::rep>(fields[1]);
    auto clientName = unescaped(fields[4]);
    auto action = unescaped(fields[5]);
    auto detail = unescaped(fields[6]);
    if (!sequence || *sequence == 0 || !ticks || (fields[3] != "0" && fields[3] != "1") || !clientName || !action ||
        !detail)
      continue;
    if (!fields[2].empty()) {
      const auto clientId = number<std::int64_t>(fields[2]);
      if (!clientId) continue;
      decoded.entry.clientId = clientId;
    }
    decoded.sequence = *sequence;
    decoded.store = store;
    decoded.entry.at = quenvale::Date(quenvale::Date::duration(*ticks));
    decoded.entry.succeeded = fields[3] == "1";
    decoded.entry.clientName = std::move(*clientName);
    decoded.entry.action = std::move(*action);
    decoded.entry.detail = std::move(*detail);
    lines.push_back(std::move(decoded));
  }
  return lines;
}

std::array<std::filesystem::path, 2> AuditJournal::files(const std::filesystem::path& store, int slot) {
  const std::string base = store.string() + "-audit-" + std::to_string(slot);
  return {std::filesystem::path(base + "a"), std::filesystem::path(base + "b")};
}

void AuditJournal::storeMark(quenvale::Database& db, int slot, std::uint64_t sequence) {
  db.execute(
      "INSERT INTO auditJournal (slot, sequence) VALUES (?, ?) "
      "ON CONFLICT (slot) DO UPDATE SET sequence = excluded.sequence",
      {quenvale::toSQL(slot), quenvale::toSQL(static_cast<std::int64_t>(sequence))});
}

AuditJournal::AuditJournal(std::filesystem::path store, std::uint64_t identity, int slot, std::array<int, 2> fds)
    : store_(std::move(store)),
      identity_(identity),
      slot_(slot),
      fds_(fds),
      mapping_(writtenInPlace(fds[0]) && writtenInPlace(fds[1])) {}

AuditJournal::~AuditJournal() {
  // A journal closed cleanly keeps no zeros past its lines.
  for (std::size_t i = 0; i < 2; ++i) unmap(i);
  closeAll(fds_);
}

namespace {

/// The store's number, and whether it takes the lines of files that name no store (once, after it
/// was journalled by files that named none).
std::pair<std::uint64_t, bool> storeIdentity(quenvale::AppDatabase& db) {
  std::optional<std::pair<std::uint64_t, bool>> identity;
  db.dbWriter().read([&](quenvale::Database& d) {
    d.forEach("SELECT identity, unnamedLines FROM auditJournalIdentity WHERE id = 1", {},
              [&](const quenvale::Row& row) {
                identity = {static_cast<std::uint64_t>(row.int64(0)), row.int64(1) != 0};
              });
  });
  if (!identity) throw std::runtime_error("the store has no number");
  return *identity;
}

}  // namespace

AuditJournal::Opened AuditJournal::open(const std::filesystem::path& store, quenvale::AppDatabase& db) {
  Opened opened;
  std::uint64_t identity = 0;
  bool takeUnnamed = false;
  try {
    std::tie(identity, takeUnnamed) = storeIdentity(db);
  } catch (const std::exception& error) {
    // Without it no file can be told to be this store's: the files are left as they are.
    journalLog().error(
        "No audit journal could be had beside {}, the store's number cannot be read ({}): a crash can "
        "lose the audit entries of the calls answered in the moment before it",
        {quenvale::pub(store.string()), quenvale::pub(error.what())});
    return opened;
  }
  bool said = false;  // a failure already told in the log
  for (int slot = 0; slot < slots; ++slot) {
    const auto names = files(store, slot);
    std::error_code ignored;
    // Once a slot is ours, only slots that others left behind are of interest.
    if (opened.journal && !std::filesystem::exists(names[0], ignored)) continue;
    // Opens one of the slot's files, or says in the log why it cannot.
    auto openFile = [&](const std::filesystem::path& name) {
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) {
        journalLog().error(
            "The audit journal {} cannot be opened ({}): a crash can lose the audit entries of "
            "the calls answered in the moment before it",
            {quenvale::pub(name.string()), quenvale::pub(errorText(errno))});
        said = true;
      }
      return fd;
    };
    std::array<int, 2> fds{-1, -1};
    if ((fds[0] = openFile(names[0])) < 0) break;
    if (::flock(fds[0], LOCK_EX | LOCK_NB) != 0) {
      // Another recorder's, in this process or another: the next slot.
      closeAll(fds);
      continue;
    }
    if ((fds[1] = openFile(names[1])) < 0) {
      closeAll(fds);
      break;
    }
    for (const int fd : fds) {
      struct stat info {};
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    std::unique_ptr<AuditJournal> journal(new AuditJournal(store, identity, slot, fds));
    std::vector<Line> pending;
    if (!journal->recover(db, takeUnnamed, pending)) continue;
    if (opened.journal) continue;  // replayed, or left for the next start: the lock goes with it
    opened.journal = std::move(journal);
    opened.pending = std::move(pending);
  }
  if (takeUnnamed) {
    // Taken: from now on only lines that name this store are. Should this fail, the next start
    // takes them again, which finds only what the log refused now.
    try {
      db.dbWriter().write([](quenvale::Database& d) { d.execute("UPDATE auditJournalIdentity SET unnamedLines = 0"); });
    } catch (const std::exception&) {
    }
  }
  if (!opened.journal && !said)
    journalLog().error(
        "No audit journal could be had beside {}: a crash can lose the audit entries of the calls "
        "answered in the moment before it",
        {quenvale::pub(store.string())});
  return opened;
}

bool AuditJournal::recover(quenvale::AppDatabase& db, bool takeUnnamed, std::vector<Line>& pending) {
  std::vector<Line> lines;
  for (int i = 0; i < 2; ++i) {
    const auto text = readAll(fds_[i]);
    if (!text) {
      journalLog().error("The audit journal {} cannot be read ({})",
                         {quenvale::pub(files(store_, slot_)[i].string()), quenvale::pub(errorText(errno))});
      return false;
    }
    // A line cut short by a crash is dropped, so that the next line starts on a line of its own.
    const auto whole = text->rfind('\n') == std::string::npos ? 0 : text->rfind('\n') + 1;
    if (whole != text->size() && ::ftruncate(fds_[i], static_cast<off_t>(whole)) != 0) {
      journalLog().error("The audit journal {} cannot be trimmed ({})",
                         {quenvale::pub(files(store_, slot_)[i].string()), quenvale::pub(errorText(errno))});
      return false;
    }
    bytes_[i] = whole;
    auto decoded = decode(std::string_view(*text).substr(0, whole));
    const auto others = std::ranges::remove_if(
        decoded, [&](const Line& line) { return line.store ? *line.store != identity_ : !takeUnnamed; });
    if (const auto left = static_cast<std::size_t>(others.size()); left > 0)
      journalLog().notice(
          "Audit entries not written for this store (but for one deleted, or replaced at the same path) "
          "left out of its log, from {}: {}",
          {quenvale::pub(files(store_, slot_)[i].string()), quenvale::pub(left)});
    decoded.erase(others.begin(), others.end());
    // Nothing of this store's: emptied now, whatever the log takes.
    if (decoded.empty() && whole > 0 && ::ftruncate(fds_[i], 0) == 0) bytes_[i] = 0;
    for (const auto& line : decoded) last_[i] = std::max(last_[i], line.sequence);
    std::move(decoded.begin(), decoded.end(), std::back_inserter(lines));
  }
  std::ranges::sort(lines, {}, &Line::sequence);
  const std::uint64_t highest = std::max(last_[0], last_[1]);
  std::uint64_t mark = 0;
  std::size_t replayed = 0;
  auto markIn = [this](quenvale::Database& d) {
    return static_cast<std::uint64_t>(
        d.fetchInt64("SELECT sequence FROM auditJournal WHERE slot = ?", {quenvale::toSQL(slot_)}).value_or(0));
  };
  try {
    if (lines.empty()) {
      mark = db.dbWriter().read(markIn);
    } else {
      db.dbWriter().write([&](quenvale::Database& d) {
        mark = markIn(d);
        replayed = 0;
        for (auto& line : lines) {
          if (line.sequence <= mark) continue;
          quenvale::insertRecord(d, line.entry);
          ++replayed;
        }
        if (highest > mark) storeMark(d, slot_, highest);
      });
      mark = std::max(mark, highest);
      if (replayed > 0)
        journalLog().notice("Audit entries of calls answered before a crash written to the log: {}",
                            {quenvale::pub(replayed)});
    }
  } catch (const std::exception& error) {
    // The lines stay; the log takes those past the mark with the first batch.
    try {
      mark = db.dbWriter().read(markIn);
    } catch (const std::exception&) {
      journalLog().error("The audit journal {} cannot be replayed: {}",
                         {quenvale::pub(files(store_, slot_)[0].string()), quenvale::pub(error.what())});
      return false;
    }
    for (auto& line : lines)
      if (line.sequence > mark) pending.push_back(std::move(line));
    next_ = std::max(mark, highest) + 1;
    journalLog().error("The audit entries of calls answered before a crash could not be written now: {}",
                       {quenvale::pub(error.what())});
    return true;
  }
  next_ = mark + 1;
  stored(mark);
  return true;
}

std::uint64_t AuditJournal::append(const quenvale::AuditEntry& entry) {
  if (untrimmed_ && !trimCurrent()) return 0;
  const std::uint64_t sequence = next_;
  const auto current = static_cast<std::size_t>(current_);
  // The header goes with the first line, in the same write.
  const std::string line = headed_[current] ? encode(sequence, entry) : header(identity_) + encode(sequence, entry);
  if (mapping_ && storeMapped(line)) return appended(sequence, line.size());
  const int fd = fds_[current];
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    const int error = wrote < 0 ? errno : ENOSPC;
    if (done > 0) {
      // Part of the line went out: take it back, or before the next line is written.
      untrimmed_ = true;
      trimCurrent();
    }
    failed(error);
    return 0;
  }
  return appended(sequence, line.size());
}

std::uint64_t AuditJournal::appended(std::uint64_t sequence, std::size_t bytes) {
  const auto current = static_cast<std::size_t>(current_);
  ++next_;
  bytes_[current] += bytes;
  last_[current] = sequence;
  headed_[current] = true;
  if (failing_) {
    failing_ = false;
    journalLog().notice("The audit journal is written again");
  }
  return sequence;
}

bool AuditJournal::storeMapped(std::string_view line) {
  const auto i = static_cast<std::size_t>(current_);
  const std::size_t end = bytes_[i] + line.size();
  if (end > mappedBytes_[i]) {
    // The file is as long as its lines when unmapped, as long as its mapping when mapped.
    const std::size_t from = mapped_[i] ? mappedBytes_[i] : bytes_[i];
    const std::size_t to = (end + growBytes - 1) / growBytes * growBytes;
    void* grown = MAP_FAILED;
    if (::fallocate(fds_[i], 0, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0) {
      grown = mapped_[i] ? ::mremap(mapped_[i], mappedBytes_[i], to, MREMAP_MAYMOVE)
                         : ::mmap(nullptr, to, PROT_READ | PROT_WRITE, MAP_SHARED, fds_[i], 0);
    }
    if (grown == MAP_FAILED) {
      // The lines are written from now on: each file as long as its lines again, unmapped.
      mapping_ = false;
      for (std::size_t j = 0; j < 2; ++j) unmap(j);
      if (::ftruncate(fds_[i], static_cast<off_t>(bytes_[i])) != 0) untrimmed_ = true;
      return false;
    }
    mapped_[i] = static_cast<char*>(grown);
    mappedBytes_[i] = to;
  }
  // The line feed last: a line cut short by a kill in the middle of the copy has none (and
  // would fail its check sum anyway).
  char* at = mapped_[i] + bytes_[i];
  std::memcpy(at, line.data(), line.size() - 1);
  std::atomic_signal_fence(std::memory_order_release);
  at[line.size() - 1] = line.back();
  return true;
}

void AuditJournal::unmap(std::size_t i) {
  if (!mapped_[i]) return;
  ::munmap(mapped_[i], mappedBytes_[i]);
  mapped_[i] = nullptr;
  mappedBytes_[i] = 0;
  if (::ftruncate(fds_[i], static_cast<off_t>(bytes_[i])) != 0 && static_cast<int>(i) == current_) untrimmed_ = true;
}

bool AuditJournal::trimCurrent() {
  const auto i = static_cast<std::size_t>(current_);
  unmap(i);
  if (::ftruncate(fds_[i], static_cast<off_t>(bytes_[i])) != 0) {
    failed(errno);
    return false;
  }
  untrimmed_ = false;
  return true;
}

void AuditJournal::failed(int error) {
  if (failing_) return;
  failing_ = true;
  journalLog().error(
      "The audit journal {} cannot be written ({}): calls are answered and their audit entries "
      "written to the log in batches, but a crash loses those not yet written",
      {quenvale::pub(files(store_, slot_)[static_cast<std::size_t>(current_)].string()),
       quenvale::pub(errorText(error))});
}

void AuditJournal::stored(std::uint64_t sequence) {
  for (std::size_t i = 0; i < 2; ++i) {
    if ((bytes_[i] == 0 && !(untrimmed_ && static_cast<int>(i) == current_)) || last_[i] > sequence) continue;
    unmap(i);
    if (::ftruncate(fds_[i], 0) != 0) continue;
    bytes_[i] = 0;
    headed_[i] = false;
    if (static_cast<int>(i) == current_) untrimmed_ = false;  // a part line of a failed write went with it
  }
  const auto other = static_cast<std::size_t>(1 - current_);
  if (bytes_[static_cast<std::size_t>(current_)] >= rotateBytes && bytes_[other] == 0 && !untrimmed_)
    current_ = static_cast<int>(other);
}

}  // namespace mailapi
