#pragma once
// The journal of the local API's audit entries: each entry is appended to a file beside the
// store, under a number of its own, before the call it describes is answered, and the log's
// batches store the number of the last entry they hold (table auditJournal) in their own
// transaction. What a process wrote to a file survives its being killed (it is in the page
// cache), so at the next start the lines numbered past the stored one are exactly the entries of
// answered calls that the log lacks: they are written to it, with the new number, in one
// transaction, and the journal is emptied. A line cut short by a kill in the middle of its write
// has no line feed and is left out; a damaged line fails its check sum and is left out too.
//
// A journal is a slot of two files beside the store, "<store>-audit-<slot>a" and
// "<store>-audit-<slot>b" (mode 0600), held by one recorder at a time through an exclusive lock
// on the first: a second recorder on the same store, in this process or another, takes the next
// free slot, and a recorder that opens replays the free slots left by others too. Lines go to one
// file until it holds `rotateBytes`, then to the other once that one is empty; a file is emptied
// once the log holds its last line, so the files stay small however long a process runs.
//
// A journal belongs to one store: the store keeps a number of its own, made at random with its
// table (auditJournalIdentity), and a file names it in a header line above the entries written
// for it. A start replays only the lines written for its own store: a journal left by a store
// that was deleted, or replaced by a new one at the same path, is left out and emptied (said in
// the log). A copy of the store keeps its number, so an older copy put back takes the lines past
// its own mark, which are the entries it lacks. Files written before lines named their store are
// taken once, at the first start of a store that kept marks before (journalled with them); a new
// store never takes them. The header line has a field count no entry line has, so a reader of
// entry lines alone skips it.
//
// Where the file system writes a file in place (ext2/3/4, XFS, tmpfs), a file is written through
// a shared mapping of it rather than with a write each line: what a process stored in a shared
// mapping of a file is in the page cache as soon as it is stored, so it outlives the process's
// being killed just as a written line does. The file is made larger ahead of the lines, in steps
// of `growBytes` allocated on the disk (a store into a hole could find the disk full, which a
// mapping can only answer with SIGBUS), so a file left by a kill ends in zeros past its last
// line; a start trims them with the line cut short, and a journal closed cleanly trims them too.
// Where the space cannot be had, the journal writes its lines as before.
//
// Not safe for concurrent use: the recorder calls it under its own lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/audit_entry.hpp"

namespace quenvale {
class AppDatabase;
class Database;
}  // namespace quenvale

namespace mailapi {

class AuditJournal {
 public:
  static constexpr int slots = 8;
  static constexpr std::size_t rotateBytes = std::size_t{1} << 20;
  /// How much larger a mapped file is made at a time.
  static constexpr std::size_t growBytes = std::size_t{64} << 10;

  struct Line {
    std::uint64_t sequence = 0;
    quenvale::AuditEntry entry;
    /// The store the line was written for: the number the nearest header line above it names;
    /// none when no header line is above it.
    std::optional<std::uint64_t> store;
    bool operator==(const Line&) const = default;
  };

  /// One line: the number, the entry's fields (text escaped) and a check sum, ending in a line feed.
  static std::string encode(std::uint64_t sequence, const quenvale::AuditEntry& entry);
  /// The header line that names the store `identity` for the lines below it.
  static std::string header(std::uint64_t identity);
  /// The whole, undamaged entry lines of `text`, in their order, each with the store it was
  /// written for.
  static std::vector<Line> decode(std::string_view text);
  /// The two files of a slot.
  static std::array<std::filesystem::path, 2> files(const std::filesystem::path& store, int slot);
  /// Stores, in the caller's transaction, that the log holds the slot's lines up to `sequence`.
  static void storeMark(quenvale::Database& db, int slot, std::uint64_t sequence);

  struct Opened {
    /// The slot taken for new entries; none when none could be had (said in the log).
    std::unique_ptr<AuditJournal> journal;
    /// Lines of that slot past its mark that the store refused to take now: they stay in the
    /// journal, and go to the log with the recorder's first batch.
    std::vector<Line> pending;
  };
  /// Replays what every free slot holds for this store past its mark into the log of `db` (the
  /// store at `store`), empties it, and keeps the first free slot; none is kept (said in the
  /// log) when the store's number cannot be read.
  static Opened open(const std::filesystem::path& store, quenvale::AppDatabase& db);

  ~AuditJournal();
  AuditJournal(const AuditJournal&) = delete;
  AuditJournal& operator=(const AuditJournal&) = delete;

  int slot() const { return slot_; }
  /// Appends the entry under the next number with one write; the number, or 0 when it could not
  /// be written (said in the log; the file is left as it was).
  std::uint64_t append(const quenvale::AuditEntry& entry);
  /// The log holds every line up to `sequence`: empties the files whose lines it all holds, and
  /// turns to the other file once this one is full and that one empty.
  void stored(std::uint64_t sequence);

 private:
  AuditJournal(std::filesystem::path store, std::uint64_t identity, int slot, std::array<int, 2> fds);
  /// Trims a line cut short, writes the lines for this store past the mark to the log (and those
  /// naming no store when `takeUnnamed`) and empties the files; false when the slot cannot be
  /// used.
  bool recover(quenvale::AppDatabase& db, bool takeUnnamed, std::vector<Line>& pending);
  bool trimCurrent();
  void failed(int error);
  /// Stores the line in the mapping of the current file, made larger when it has no room for
  /// it; false when the file cannot be made larger or mapped (then it is as long as its lines,
  /// unmapped, and no file of the journal is mapped again).
  bool storeMapped(std::string_view line);
  /// Counts a line of `bytes` under `sequence` as appended to the current file; `sequence`.
  std::uint64_t appended(std::uint64_t sequence, std::size_t bytes);
  /// Drops file `i`'s mapping and cuts it to its lines: before the file is cut or closed.
  void unmap(std::size_t i);

  std::filesystem::path store_;
  std::uint64_t identity_ = 0;  ///< the store's number, named in the files
  int slot_ = 0;
  std::array<int, 2> fds_{-1, -1};
  std::array<std::size_t, 2> bytes_{0, 0};  ///< the files' sizes
  /// Whether the lines appended to each file are taken as this store's: its last header line
  /// names it, written by this run (a file is headed afresh once emptied, and on its first
  /// append of a run).
  std::array<bool, 2> headed_{false, false};
  std::array<std::uint64_t, 2> last_{0, 0};  ///< the highest number each file holds
  int current_ = 0;                          ///< the file new lines go to
  std::uint64_t next_ = 1;
  /// Each file's mapping (null when unmapped) and the file's length while it is mapped: at least
  /// its lines, with zeros past them.
  std::array<char*, 2> mapped_{nullptr, nullptr};
  std::array<std::size_t, 2> mappedBytes_{0, 0};
  bool mapping_ = false;    ///< the files are written through mappings
  bool untrimmed_ = false;  ///< a failed write may have left part of a line at the end
  bool failing_ = false;    ///< the last write failed (said once in the log)
};

}  // namespace mailapi
