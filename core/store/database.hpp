#pragma once
// One SQLite connection of the store, with its prepared-statement cache, and the value and row
// types that statements bind and read. A Database is used by one thread at a time: the store's
// writer and reader pools hand a connection to exactly one transaction body.
//
//   db.execute("UPDATE message SET snippet = ? WHERE id = ?", {snippet, id});
//   db.forEach("SELECT id, subject FROM message", {}, [&](const Row& row) {
//       ids.push_back(row.get<std::int64_t>("id"));
//   });
//
// Every error is thrown as StoreError.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/date.hpp"
#include "core/store/store_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quenvale {

using Blob = std::vector<std::uint8_t>;

/// A value bound to or read from SQL: NULL, INTEGER, REAL, TEXT or BLOB.
using SQLValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// Conversions of program values into SQL values, following the store's column conventions:
// truth values as 0/1, dates as their 23-character text, absent optionals as NULL.
inline SQLValue toSQL(std::nullptr_t) { return nullptr; }
inline SQLValue toSQL(std::int64_t v) { return v; }
inline SQLValue toSQL(int v) { return std::int64_t{v}; }
inline SQLValue toSQL(unsigned v) { return std::int64_t{v}; }
inline SQLValue toSQL(bool v) { return std::int64_t{v ? 1 : 0}; }
inline SQLValue toSQL(double v) { return v; }
inline SQLValue toSQL(std::string v) { return v; }
inline SQLValue toSQL(std::string_view v) { return std::string(v); }
inline SQLValue toSQL(const char* v) { return std::string(v); }
inline SQLValue toSQL(Blob v) { return v; }
SQLValue toSQL(Date v);
template <class T>
SQLValue toSQL(const std::optional<T>& v) {
  return v ? toSQL(*v) : SQLValue(nullptr);
}

/// The arguments of one statement in placeholder order.
class Arguments {
 public:
  Arguments() = default;
  Arguments(std::initializer_list<SQLValue> values) : values_(values) {}
  Arguments(std::vector<SQLValue> values) : values_(std::move(values)) {}
  template <class T>
  void append(T&& value) {
    values_.push_back(toSQL(std::forward<T>(value)));
  }
  void appendValue(SQLValue value) { values_.push_back(std::move(value)); }
  void reserve(std::size_t count) { values_.reserve(count); }
  const std::vector<SQLValue>& values() const { return values_; }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<SQLValue> values_;
};

/// The names of a prepared statement's columns, made once with the statement.
struct ColumnNames {
  /// Each name with its column (the first column of a repeated name).
  std::map<std::string, int, std::less<>> byName;
  /// Each column's name with the column that name finds (itself, or an earlier one).
  std::vector<std::pair<std::string, int>> byPlace;
};

/// The current row of a statement being stepped; valid only inside the row callback.
/// Columns are found by name (the first column of that name); reading a required column that
/// is missing, NULL or of the wrong kind throws a decoding StoreError.
class Row {
 public:
  Row(sqlite3_stmt* statement, const ColumnNames* columns) : statement_(statement), columns_(columns) {}

  bool hasColumn(std::string_view name) const;
  /// True for a NULL value or a missing column.
  bool isNull(std::string_view name) const;
  int columnCount() const;

  std::int64_t int64(std::string_view name) const;
  bool boolean(std::string_view name) const;
  double real(std::string_view name) const;
  std::string text(std::string_view name) const;
  Blob blob(std::string_view name) const;
  Date date(std::string_view name) const;
  /// The raw value (NULL for a missing column).
  SQLValue value(std::string_view name) const;

  std::optional<std::int64_t> optionalInt64(std::string_view name) const;
  std::optional<bool> optionalBoolean(std::string_view name) const;
  std::optional<double> optionalReal(std::string_view name) const;
  std::optional<std::string> optionalText(std::string_view name) const;
  std::optional<Blob> optionalBlob(std::string_view name) const;
  std::optional<Date> optionalDate(std::string_view name) const;

  // By position (0-based), for queries whose columns are known by place.
  std::int64_t int64(int index) const;
  std::optional<std::int64_t> optionalInt64(int index) const;
  std::string text(int index) const;
  /// The text at `index` without a copy: valid until the statement steps on.
  std::string_view textView(int index) const;
  std::optional<std::string> optionalText(int index) const;
  /// The raw value at `index`.
  SQLValue value(int index) const;
  bool isNull(int index) const;

 private:
  int indexOf(std::string_view name) const;  // -1 when missing
  int requiredIndex(std::string_view name) const;
  std::string columnName(int index) const;

  sqlite3_stmt* statement_;
  const ColumnNames* columns_;
  /// The place after the column found last: a record reads its columns in the order its
  /// statement lists them, so the next name is most often there.
  mutable std::size_t next_ = 0;
};

class Database {
  struct CachedStatement;

 public:
  enum class Role { writer, reader, serial };
  /// The page cache of a file connection (writer and readers), in KiB: it holds the pages
  /// read past the memory map, so it fills only for a store larger than the map.
  static constexpr std::int64_t pageCacheKiB = 16384;
  /// The writer's page cache, in KiB: room for the pages a large batch changes, so they are
  /// written to the log once at commit instead of being pushed out part-way and written again.
  static constexpr std::int64_t writerPageCacheKiB = 32768;

  /// Opens `path` (":memory:" for a private in-memory database) and prepares the connection:
  /// extended result codes, double-quoted string literals off, foreign keys on, `pelwyn_fold`,
  /// `pelwyn_reference_key` and the deferral flags registered; readers get a busy timeout of 10 s and refuse writes
  /// (query_only).
  Database(const std::string& path, Role role);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  /// Runs `sql`, which may hold several statements; the arguments are bound across them in
  /// placeholder order. Rows that statements return are ignored.
  void execute(std::string_view sql, const Arguments& arguments = {});
  /// Runs one statement and calls `onRow` for each of its rows.
  void forEach(std::string_view sql, const Arguments& arguments, const std::function<void(const Row&)>& onRow);

  template <class T, class Decode>
  std::vector<T> fetchAll(std::string_view sql, const Arguments& arguments, Decode decode) {
    std::vector<T> out;
    forEach(sql, arguments, [&](const Row& row) { out.push_back(decode(row)); });
    return out;
  }
  template <class T, class Decode>
  std::optional<T> fetchOne(std::string_view sql, const Arguments& arguments, Decode decode) {
    std::optional<T> out;
    forEach(sql, arguments, [&](const Row& row) {
      if (!out) out = decode(row);
    });
    return out;
  }
  /// The first column of the first row as an integer; nothing when there is no row or it is NULL.
  std::optional<std::int64_t> fetchInt64(std::string_view sql, const Arguments& arguments = {});
  std::vector<std::int64_t> fetchInt64s(std::string_view sql, const Arguments& arguments = {});
  /// Appends the first column of every row, as an integer, to `out`: a tight loop for the
  /// long id lists of a search, without a call through a row function per row.
  void appendInt64s(std::string_view sql, const Arguments& arguments, std::vector<std::int64_t>& out);

  /// A statement its caller steps a row at a time, reading the first column as an integer.
  /// It holds its statement until destroyed, and must not outlive the database or the
  /// transaction it was opened in.
  class Int64Cursor {
   public:
    ~Int64Cursor();
    Int64Cursor(const Int64Cursor&) = delete;
    Int64Cursor& operator=(const Int64Cursor&) = delete;
    /// The next row's integer; nothing once the rows are done.
    std::optional<std::int64_t> next();

   private:
    friend class Database;
    Int64Cursor() = default;
    Database* db_ = nullptr;
    std::string sql_;
    CachedStatement* statement_ = nullptr;
    std::unique_ptr<CachedStatement> owned_;
    bool done_ = false;
  };
  std::unique_ptr<Int64Cursor> int64Cursor(std::string_view sql, const Arguments& arguments);
  std::optional<std::string> fetchText(std::string_view sql, const Arguments& arguments = {});

  std::int64_t lastInsertedRowId() const;
  /// Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changesCount() const;
  bool isInsideTransaction() const;
  Role role() const { return role_; }
  const std::string& path() const { return path_; }
  /// While set, the triggers that index new messages and attachment names for full-text search
  /// leave the rows to the caller, who writes them for a whole batch in one statement (see
  /// FullTextBatch). `pelwyn_full_text_deferred()` reads it in SQL.
  bool fullTextDeferred() const { return fullTextDeferred_; }
  void setFullTextDeferred(bool deferred) { fullTextDeferred_ = deferred; }
  /// While set, the triggers that keep the side tables of a new location (its place in the
  /// mailbox's order, unread conversations and copies, category and flag counts) leave the rows
  /// to the caller, who writes them for a batch of locations in a few statements (see
  /// LocationBatch). `pelwyn_locations_deferred()` reads it in SQL.
  bool locationsDeferred() const { return locationsDeferred_; }
  void setLocationsDeferred(bool deferred) { locationsDeferred_ = deferred; }
  /// While it lives, `pelwyn_kept(id)` in the connection's statements is 1 for the ids `keep`
  /// passes and 0 for the others (outside one, 1 for every id), so that a statement reads the
  /// rows past a test in the program only for the ids it passes. An exception of `keep` fails
  /// the statement, and the caller gets it unchanged through `rethrowFailure`.
  class KeptIds {
   public:
    KeptIds(Database& db, const std::function<bool(std::int64_t)>& keep);
    ~KeptIds();
    KeptIds(const KeptIds&) = delete;
    KeptIds& operator=(const KeptIds&) = delete;
    /// Rethrows what `keep` threw, if it did.
    void rethrowFailure() const;
    /// For the SQL function.
    bool passes(std::int64_t id) const { return keep_(id); }
    void fail(std::exception_ptr failure) {
      if (!failure_) failure_ = std::move(failure);
    }

   private:
    Database& db_;
    const std::function<bool(std::int64_t)>& keep_;
    KeptIds* outer_;
    std::exception_ptr failure_;
  };
  KeptIds* keptIds() const { return keptIds_; }
  /// Whether the store's triggers fire for the statements run from now on (TEMP triggers always
  /// do). A change makes every prepared statement compile again at its next run.
  void setTriggersEnabled(bool enabled);
  bool triggersEnabled() const;
  sqlite3* handle() const { return db_; }

  /// Throws StoreError for a failed SQLite call (`code` not SQLITE_OK/ROW/DONE).
  [[noreturn]] void fail(int code, std::string_view sql) const;

 private:
  struct Lease {
    CachedStatement* statement;
    std::unique_ptr<CachedStatement> owned;
  };
  std::unique_ptr<CachedStatement> prepare(std::string_view sql);
  Lease lease(std::string_view sql);
  /// The cached statement of `sql` itself, or a private one while it is being stepped.
  Lease lease(CachedStatement& cached, std::string_view sql);
  /// How a statement holds the texts and blobs bound to it: `borrowed` points at the arguments
  /// themselves, for a statement stepped and released while they live; `copied` copies them, for
  /// one stepped after the call that binds it has returned.
  enum class Binding { borrowed, copied };
  void bindAll(sqlite3_stmt* statement, const Arguments& arguments, std::size_t& next, std::string_view sql,
               Binding binding);
  /// Binds every argument, and fails when the statement takes fewer than were given.
  void bindExactly(sqlite3_stmt* statement, const Arguments& arguments, std::string_view sql, Binding binding);

  sqlite3* db_ = nullptr;
  Role role_;
  bool fullTextDeferred_ = false;
  bool locationsDeferred_ = false;
  KeptIds* keptIds_ = nullptr;
  std::string path_;
  static constexpr std::size_t maximumCachedStatements = 256;
  std::map<std::string, std::unique_ptr<CachedStatement>, std::less<>> cache_;
};

/// The fold of the store: Unicode case folding then width folding, no locale; the dotless i and
/// the dotted capital I read as "i".
std::string pelwynFold(std::string_view text);

/// The key under which messageReference files a Message-ID that a message cites (an element of
/// its References, or its In-Reply-To): a 64-bit hash of the id with ASCII letters in lower case.
/// Different ids may share a key: a look-up checks what it finds. `pelwyn_reference_key()` in SQL.
std::int64_t referenceKey(std::string_view id);

}  // namespace quenvale
