/*
 * Sits between SQLite and the real file system layer, forwarding file calls unchanged and counting
 * page writes as they pass. Call install() before opening the database to be measured, reset()
 * where the measured part starts and print() once it is done. Each open puts a File in front of
 * the real file, with a method table whose xWrite goes through noteWrite() first. The counts are
 * kept by page number alone, and only print() turns numbers into table and index names. One mutex
 * guards both count maps, which all wrapped files share.
 */
#pragma once
// Which tables and indexes the store's writes go to: a file system layer put in front of SQLite's
// default one (made the default itself), that notes the page of every write to a database file
// (its offset) and of every frame appended to a write-ahead log (the page number in the frame's
// header), then tells them apart by the table or index that owns each page in the final store
// (SQLite's dbstat view). Pages that changed owner on the way (freed and used again) count for the
// last one; a store that only grows has few.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestovar::bench {

class PageWrites {
 public:
  /// Puts the layer in front of the default file system layer; every database opened from now on
  /// goes through it.
  static PageWrites& install() {
    // Built once, on the first call, and never freed: SQLite keeps the pointer to vfs_ after
    // registration, so the object has to outlive every connection.
    static PageWrites* one = [] {
      auto* writes = new PageWrites();
      // Looked up before the registration below. Afterwards the default would be this layer
      // itself, and open() would call itself without end.
      writes->base_ = sqlite3_vfs_find(nullptr);
      writes->vfs_ = *writes->base_;
      writes->vfs_.zName = "pagewrites";
      // SQLite allocates this many bytes for each file it opens, so the size has to cover our File
      // and the real layer's own file object placed right behind it.
      writes->vfs_.szOsFile = static_cast<int>(sizeof(File)) + writes->base_->szOsFile;
      writes->vfs_.xOpen = &PageWrites::open;
      writes->vfs_.pAppData = writes;
      sqlite3_vfs_register(&writes->vfs_, 1);
      return writes;
    }();
    return *one;
  }

  /// Starts counting from nothing.
  void reset() {
    // The open files are left alone: each keeps the page size it has learned, so counting can
    // restart in the middle of a connection.
    std::lock_guard lock(mutex_);
    walFrames_.clear();
    fileWrites_.clear();
  }

  /// Prints the pages written a table or index (frames of the log and writes to the file), the
  /// largest first, beside its pages in the store at `path` (read through dbstat).
  void print(const std::string& path, const char* label) {
    std::map<std::uint32_t, std::string> owner;
    std::map<std::string, std::int64_t> pagesOf;
    sqlite3* db = nullptr;
    // This connection goes through the layer too, as the layer is now the default. If the open or
    // the dbstat query fails, owner stays empty and every count lands under "(free or gone)".
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT name, pageno FROM dbstat", -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW) {
          const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
          owner[static_cast<std::uint32_t>(sqlite3_column_int64(statement, 1))] = name;
          ++pagesOf[name];
        }
      sqlite3_finalize(statement);
    }
    // Runs after a failed open as well, since SQLite usually hands out a handle even then; closing
    // a null one does nothing. The statement is finalized first because an open statement would
    // keep the connection from closing.
    sqlite3_close(db);
    struct Tally {
      std::int64_t frames = 0;
      std::int64_t writes = 0;
    };
    std::map<std::string, Tally> by;
    std::int64_t frames = 0, writes = 0;
    {
      // Taken only after the query is done: noteWrite() locks the same non-recursive mutex, so no
      // SQLite call belongs inside this block. The counts are read and not cleared, so a second
      // print() without reset() includes them again.
      std::lock_guard lock(mutex_);
      for (const auto& [page, n] : walFrames_) {
        const auto found = owner.find(page);
        by[found == owner.end() ? "(free or gone)" : found->second].frames += n;
        frames += n;
      }
      for (const auto& [page, n] : fileWrites_) {
        const auto found = owner.find(page);
        by[found == owner.end() ? "(free or gone)" : found->second].writes += n;
        writes += n;
      }
    }
    std::vector<std::pair<std::string, Tally>> rows(by.begin(), by.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.second.frames + a.second.writes > b.second.frames + b.second.writes;
    });
    std::printf("%s: pages written (log frames + file writes), by table or index, beside its pages in the store\n",
                label);
    std::printf("  %-44s %9s %9s %9s %7s\n", "", "frames", "file", "store", "x");
    for (const auto& [name, tally] : rows) {
      // The last column is writes per page in the store: 30 frames and 10 file writes on a table
      // of 8 pages give 5.0. A name without pages, such as "(free or gone)", shows 0.0 instead of
      // dividing by zero.
      const std::int64_t pages = pagesOf.contains(name) ? pagesOf[name] : 0;
      std::printf("  %-44s %9lld %9lld %9lld %7.1f\n", name.c_str(), static_cast<long long>(tally.frames),
                  static_cast<long long>(tally.writes), static_cast<long long>(pages),
                  pages > 0 ? static_cast<double>(tally.frames + tally.writes) / static_cast<double>(pages) : 0.0);
    }
    // The store figure here counts every page dbstat listed, including those of tables that were
    // not written and have no row above, so it can exceed the sum of the column.
    std::printf("  %-44s %9lld %9lld %9zu\n", "all", static_cast<long long>(frames), static_cast<long long>(writes),
                owner.size());
  }

 private:
  // What SQLite sees as its open file. base has to stay the first member, because SQLite's
  // sqlite3_file pointer is cast straight to File and back.
  struct File {
    sqlite3_file base;
    PageWrites* owner;
    int kind;  // 0 other, 1 database file, 2 write-ahead log
    std::int64_t pageSize;
    const sqlite3_io_methods* realMethods;
    // A table for each file, not a shared one, since the real layer may give different files
    // different methods.
    sqlite3_io_methods methods;
    // The real file follows.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  // Opens the real file in the space behind ours, then wraps it. The real xOpen is given base_ and
  // not vfs, because pAppData in our copy points to this object while the real layer may need its
  // own.
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = static_cast<PageWrites*>(vfs->pAppData);
    auto* ours = reinterpret_cast<File*>(file);
    ours->owner = self;
    ours->kind = (flags & SQLITE_OPEN_MAIN_DB) ? 1 : (flags & SQLITE_OPEN_WAL) ? 2 : 0;
    ours->pageSize = 4096;
    const int rc = self->base_->xOpen(self->base_, name, ours->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
      // A null pMethods tells SQLite that the file is not open, so it will not call xClose on it.
      ours->base.pMethods = nullptr;
      return rc;
    }
    ours->realMethods = ours->real()->pMethods;
    if (ours->realMethods == nullptr) {
      ours->base.pMethods = nullptr;
      return rc;
    }
    wrap(*ours);
    ours->base.pMethods = &ours->methods;
    return rc;
  }

  // Starts from a copy of the real table, which keeps its iVersion, then replaces the methods with
  // forwarders. Each has to pass real(): a method left as copied would take our File for the real
  // layer's own object. The lambdas capture nothing, as SQLite needs plain function pointers, and
  // find their state through the file pointer.
  static void wrap(File& file) {
    sqlite3_io_methods& m = file.methods;
    m = *file.realMethods;
    m.xClose = [](sqlite3_file* f) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xClose(file->real());
    };
    m.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xRead(file->real(), out, amount, offset);
    };
    m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
      auto* file = reinterpret_cast<File*>(f);
      // Noted before the real write and whatever its result, so the counts are of writes asked
      // for.
      file->owner->noteWrite(*file, data, amount, offset);
      return file->realMethods->xWrite(file->real(), data, amount, offset);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xTruncate(file->real(), size);
    };
    m.xSync = [](sqlite3_file* f, int flags) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xSync(file->real(), flags);
    };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xFileSize(file->real(), size);
    };
    m.xLock = [](sqlite3_file* f, int level) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xLock(file->real(), level);
    };
    m.xUnlock = [](sqlite3_file* f, int level) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xUnlock(file->real(), level);
    };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xCheckReservedLock(file->real(), out);
    };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xFileControl(file->real(), op, arg);
    };
    m.xSectorSize = [](sqlite3_file* f) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xSectorSize(file->real());
    };
    m.xDeviceCharacteristics = [](sqlite3_file* f) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xDeviceCharacteristics(file->real());
    };
    m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xShmMap(file->real(), page, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xShmLock(file->real(), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) {
      auto* file = reinterpret_cast<File*>(f);
      file->realMethods->xShmBarrier(file->real());
    };
    m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xShmUnmap(file->real(), deleteFlag);
    };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xFetch(file->real(), offset, amount, out);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
      auto* file = reinterpret_cast<File*>(f);
      return file->realMethods->xUnfetch(file->real(), offset, page);
    };
    const sqlite3_io_methods& real = *file.realMethods;
    // Shared memory methods came with version 2 and memory mapping with version 3. Where the real
    // file lacks them the forwarders are taken out again, as they would call through a null or
    // absent pointer.
    if (real.iVersion < 2 || real.xShmMap == nullptr) {
      m.xShmMap = nullptr;
      m.xShmLock = nullptr;
      m.xShmBarrier = nullptr;
      m.xShmUnmap = nullptr;
    }
    if (real.iVersion < 3 || real.xFetch == nullptr) {
      m.xFetch = nullptr;
      m.xUnfetch = nullptr;
    }
  }

  // Sorts a write by file kind, size and offset. Database writes under 512 bytes, SQLite's
  // smallest page, are passed over, and so are files of kind 0, such as rollback journals. In the
  // log, the 32-byte header at offset 0 fails the test, and a frame's page image is written apart
  // from its 24-byte header, so a frame counts once.
  void noteWrite(File& file, const void* data, int amount, sqlite3_int64 offset) {
    if (file.kind == 1 && amount >= 512) {
      if (offset == 0 && amount >= 18) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Page 1 holds the page size as two big-endian bytes at offset 16: 0x10 0x00 is 4096. The
        // value 1 stands for 65536, which does not fit in 16 bits. Until such a write passes, the
        // 4096 set in open() is used.
        const std::int64_t size = (bytes[16] << 8) | bytes[17];
        file.pageSize = size == 1 ? 65536 : size;
      }
      std::lock_guard lock(mutex_);
      // Pages are numbered from 1, as in dbstat: with 4096-byte pages, offset 0 is page 1 and
      // offset 8192 is page 3.
      ++fileWrites_[static_cast<std::uint32_t>(offset / file.pageSize + 1)];
    } else if (file.kind == 2 && amount == 24 && offset >= 32) {
      // A frame's header: its page number in the first four bytes, big-endian.
      const auto* bytes = static_cast<const unsigned char*>(data);
      const std::uint32_t page = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                 (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
      std::lock_guard lock(mutex_);
      ++walFrames_[page];
    }
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  std::mutex mutex_;
  // Keyed by page number without the file, so page 5 of two databases would share one count. The
  // figures fit a store only if it is the only one written since reset().
  std::unordered_map<std::uint32_t, std::int64_t> walFrames_;
  std::unordered_map<std::uint32_t, std::int64_t> fileWrites_;
};

}  // namespace kestovar::bench
