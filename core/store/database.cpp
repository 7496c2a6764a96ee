#include "core/store/database.hpp"

#include <sqlite3.h>

#include "core/store/date_text.hpp"
#include "core/store/full_text_terms.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

SQLValue toSQL(Date v) { return storeDateText(v); }

std::string pelwynFold(std::string_view text) { return unicode::searchFolded(text); }

std::int64_t referenceKey(std::string_view id) {
  // FNV-1a over the bytes with ASCII letters in lower case (as SQLite's lower() folds them), then
  // a finaliser that spreads every bit over the whole key. Stored keys are made by this: it must
  // never change.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    h ^= byte;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<std::int64_t>(h);
}

namespace {

// pelwyn_fold(value): folded TEXT for text and UTF-8 blobs, NULL for everything else.
void pelwynFoldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  sqlite3_value* value = arguments[0];
  int type = sqlite3_value_type(value);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) {
    sqlite3_result_null(context);
    return;
  }
  std::string_view text;
  if (type == SQLITE_TEXT) {
    text = std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                            static_cast<std::size_t>(sqlite3_value_bytes(value)));
  } else {
    const void* bytes = sqlite3_value_blob(value);
    text = std::string_view(static_cast<const char*>(bytes),
                            bytes ? static_cast<std::size_t>(sqlite3_value_bytes(value)) : 0);
    if (!unicode::isValidUtf8(text)) {
      sqlite3_result_null(context);
      return;
    }
  }
  std::string folded = pelwynFold(text);
  sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// pelwyn_full_text_deferred(): 1 while the connection's Database holds full-text rows back.
void fullTextDeferredFunction(sqlite3_context* context, int, sqlite3_value**) {
  const auto* database = static_cast<const Database*>(sqlite3_user_data(context));
  sqlite3_result_int(context, database->fullTextDeferred() ? 1 : 0);
}

// pelwyn_locations_deferred(): 1 while the connection's Database holds the side rows of new
// locations back.
void locationsDeferredFunction(sqlite3_context* context, int, sqlite3_value**) {
  const auto* database = static_cast<const Database*>(sqlite3_user_data(context));
  sqlite3_result_int(context, database->locationsDeferred() ? 1 : 0);
}

// pelwyn_kept(id): whether the connection's KeptIds passes the id (1 without one).
void keptFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* database = static_cast<const Database*>(sqlite3_user_data(context));
  Database::KeptIds* kept = database->keptIds();
  if (!kept) {
    sqlite3_result_int(context, 1);
    return;
  }
  try {
    sqlite3_result_int(context, kept->passes(sqlite3_value_int64(arguments[0])) ? 1 : 0);
  } catch (...) {
    kept->fail(std::current_exception());
    sqlite3_result_error(context, "the test of pelwyn_kept failed", -1);
  }
}

// pelwyn_reference_key(value): the key of a Message-ID in messageReference for text, NULL for
// everything else.
void referenceKeyFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  sqlite3_value* value = arguments[0];
  if (sqlite3_value_type(value) != SQLITE_TEXT) {
    sqlite3_result_null(context);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                              static_cast<std::size_t>(sqlite3_value_bytes(value)));
  sqlite3_result_int64(context, referenceKey(text));
}

}  // namespace

struct Database::CachedStatement {
  sqlite3_stmt* statement = nullptr;
  ColumnNames columns;
  bool inUse = false;
  ~CachedStatement() { sqlite3_finalize(statement); }
};

namespace {

// SQLite keeps figures of its memory use by default, taking a lock of its own around every
// allocation and release; the store reads none of them, and a batch of synced headers makes
// millions of allocations. Set before SQLite starts (the first store opened): a process that
// wants the figures starts SQLite itself before that, and this then changes nothing.
void leaveOutMemoryFigures() {
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

}  // namespace

Database::Database(const std::string& path, Role role) : role_(role), path_(path) {
  leaveOutMemoryFigures();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw StoreError(StoreError::Kind::sqlite, rc, "Cannot open the database: " + message);
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    // Strings in single quotes only: a double-quoted word is an identifier or an error.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    rc = sqlite3_create_function_v2(db_, "pelwyn_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    pelwynFoldFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "pelwyn_fold");
    rc = sqlite3_create_function_v2(db_, "pelwyn_full_text_deferred", 0, SQLITE_UTF8, this, fullTextDeferredFunction,
                                    nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "pelwyn_full_text_deferred");
    rc = sqlite3_create_function_v2(db_, "pelwyn_locations_deferred", 0, SQLITE_UTF8, this, locationsDeferredFunction,
                                    nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "pelwyn_locations_deferred");
    rc = sqlite3_create_function_v2(db_, "pelwyn_kept", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, keptFunction, nullptr,
                                    nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "pelwyn_kept");
    // An index is made with it: deterministic, and harmless to call from the schema.
    rc = sqlite3_create_function_v2(db_, "pelwyn_reference_key", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    referenceKeyFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "pelwyn_reference_key");
    execute("PRAGMA foreign_keys = ON");
    // A view of the message index's terms, for prefix searches (the table it reads need not
    // exist yet: it is looked up when first queried).
    execute(std::string("CREATE VIRTUAL TABLE temp.") + store::fullTextTermsTable +
            " USING fts5vocab(main, message_ft, instance)");
    // Readers and the writer alike wait for a lock another process holds (a second copy of
    // the application, a backup tool) instead of failing at once.
    sqlite3_busy_timeout(db_, 10'000);
    if (role == Role::reader) execute("PRAGMA query_only = ON");
    // Pages of the file are read through a memory map shared by every connection instead of
    // being copied into each connection's own page cache: lists and counts of a large store
    // read many pages. SQLite limits the map to its compiled maximum (2 GiB here).
    if (role != Role::serial) execute("PRAGMA mmap_size = " + std::to_string(std::int64_t{1} << 32));
    // The pages past the map (those of a store over 2 GiB, where the newest mail lies) are
    // read into the connection's page cache: one large enough that the pages a list reads
    // again and again stay there. Smaller stores leave it empty.
    if (role != Role::serial) execute("PRAGMA cache_size = " + std::to_string(-pageCacheKiB));
  } catch (...) {
    cache_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

Database::KeptIds::KeptIds(Database& db, const std::function<bool(std::int64_t)>& keep)
    : db_(db), keep_(keep), outer_(db.keptIds_) {
  db_.keptIds_ = this;
}

Database::KeptIds::~KeptIds() { db_.keptIds_ = outer_; }

void Database::KeptIds::rethrowFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

Database::~Database() {
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

void Database::setTriggersEnabled(bool enabled) {
  int now = 0;
  const int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, enabled ? 1 : 0, &now);
  if (rc != SQLITE_OK) fail(rc, "SQLITE_DBCONFIG_ENABLE_TRIGGER");
}

bool Database::triggersEnabled() const {
  int now = 1;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &now);
  return now != 0;
}

void Database::fail(int code, std::string_view sql) const {
  std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  int extended = db_ ? sqlite3_extended_errcode(db_) : code;
  if ((extended & 0xff) != (code & 0xff)) extended = code;
  throw StoreError(StoreError::Kind::sqlite, extended, "SQLite error " + std::to_string(extended) + ": " + message,
                   std::string(sql));
}

std::unique_ptr<Database::CachedStatement> Database::prepare(std::string_view sql) {
  auto entry = std::make_unique<CachedStatement>();
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &entry->statement, &tail);
  if (rc != SQLITE_OK) fail(rc, sql);
  int count = sqlite3_column_count(entry->statement);
  // Highest index first, so that the first column of a repeated name wins.
  const auto nameAt = [&](int i) {
    const char* name = sqlite3_column_name(entry->statement, i);
    return std::string(name ? name : "");
  };
  for (int i = count - 1; i >= 0; --i) entry->columns.byName[nameAt(i)] = i;
  entry->columns.byPlace.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string name = nameAt(i);
    const int found = entry->columns.byName.find(name)->second;
    entry->columns.byPlace.emplace_back(std::move(name), found);
  }
  return entry;
}

Database::Lease Database::lease(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    // SQL text with ids written into it would grow the cache without end: start over
    // when it is large, keeping the statements being stepped.
    if (cache_.size() >= maximumCachedStatements)
      std::erase_if(cache_, [](const auto& entry) { return !entry.second->inUse; });
    it = cache_.emplace(std::string(sql), prepare(sql)).first;
  }
  return lease(*it->second, sql);
}

Database::Lease Database::lease(CachedStatement& cached, std::string_view sql) {
  if (!cached.inUse) return Lease{&cached, nullptr};
  // The cached statement is being stepped (a statement run again from its own row
  // callback): use a private one this time.
  auto owned = prepare(sql);
  auto* raw = owned.get();
  return Lease{raw, std::move(owned)};
}

void Database::bindExactly(sqlite3_stmt* st, const Arguments& arguments, std::string_view sql, Binding binding) {
  std::size_t next = 0;
  bindAll(st, arguments, next, sql, binding);
  if (next != arguments.size())
    throw StoreError(StoreError::Kind::misuse, SQLITE_RANGE, "Too many arguments for the statement", std::string(sql));
}

void Database::bindAll(sqlite3_stmt* st, const Arguments& arguments, std::size_t& next, std::string_view sql,
                       Binding binding) {
  // A borrowed text or blob is not copied: every statement bound so is reset and its bindings
  // cleared (releaseStatement) or finalised before the call that bound it returns.
  const sqlite3_destructor_type lifetime = binding == Binding::borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT;
  int count = sqlite3_bind_parameter_count(st);
  for (int i = 1; i <= count; ++i) {
    if (next >= arguments.size())
      throw StoreError(StoreError::Kind::misuse, SQLITE_RANGE, "Too few arguments for the statement", std::string(sql));
    const SQLValue& v = arguments.values()[next++];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(st, i);
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(st, i, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st, i, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(st, i, s->data(), s->size(), lifetime, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&v)) {
      // An empty vector has no data pointer, which SQLite would store as NULL.
      rc = b->empty() ? sqlite3_bind_zeroblob(st, i, 0) : sqlite3_bind_blob64(st, i, b->data(), b->size(), lifetime);
    }
    if (rc != SQLITE_OK) fail(rc, sql);
  }
}

namespace {

/// Makes a statement ready for its next use: reset, bindings cleared, free to lease again.
void releaseStatement(sqlite3_stmt* statement, bool* inUse) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (inUse) *inUse = false;
}

/// The first column of a stepped row as an integer: an integer as it stands, anything else
/// through the row's checked reading.
std::int64_t firstInt64(sqlite3_stmt* statement, const Row& row) {
  if (sqlite3_column_type(statement, 0) == SQLITE_INTEGER) return sqlite3_column_int64(statement, 0);
  return row.int64(0);
}

/// Releases a statement when a step loop ends, however it ends.
struct StatementUse {
  sqlite3_stmt* statement;
  bool* inUse;
  ~StatementUse() { releaseStatement(statement, inUse); }
};

}  // namespace

void Database::forEach(std::string_view sql, const Arguments& arguments, const std::function<void(const Row&)>& onRow) {
  Lease lease = this->lease(sql);
  CachedStatement& cached = *lease.statement;
  cached.inUse = true;
  StatementUse use{cached.statement, &cached.inUse};
  bindExactly(cached.statement, arguments, sql, Binding::borrowed);
  Row row(cached.statement, &cached.columns);
  while (true) {
    int rc = sqlite3_step(cached.statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc, sql);
    onRow(row);
  }
}

void Database::execute(std::string_view sql, const Arguments& arguments) {
  // A single statement goes through the cache; a script is prepared piece by piece.
  if (const auto found = cache_.find(sql); found != cache_.end()) {
    Lease lease = this->lease(*found->second, sql);
    CachedStatement& cached = *lease.statement;
    cached.inUse = true;
    StatementUse use{cached.statement, &cached.inUse};
    bindExactly(cached.statement, arguments, sql, Binding::borrowed);
    int rc;
    while ((rc = sqlite3_step(cached.statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc, sql);
    return;
  }
  const char* start = sql.data();
  const char* end = sql.data() + sql.size();
  std::size_t next = 0;
  bool first = true;
  while (start < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, start, static_cast<int>(end - start), &st, &tail);
    if (rc != SQLITE_OK) fail(rc, std::string_view(start, static_cast<std::size_t>(end - start)));
    if (!st) {  // only white space or a comment left
      start = tail;
      continue;
    }
    std::string_view piece(start, static_cast<std::size_t>(tail - start));
    bool whole = first && tail == end;
    first = false;
    if (whole) {
      sqlite3_finalize(st);
      Lease lease = this->lease(sql);
      CachedStatement& cached = *lease.statement;
      cached.inUse = true;
      StatementUse use{cached.statement, &cached.inUse};
      bindExactly(cached.statement, arguments, sql, Binding::borrowed);
      while ((rc = sqlite3_step(cached.statement)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) fail(rc, sql);
      return;
    }
    // Finalising alone releases the statement (no reset before it: that would touch a
    // finalised statement).
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } finalize{st};
    bindAll(st, arguments, next, piece, Binding::borrowed);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc, piece);
    start = tail;
  }
  if (next != arguments.size())
    throw StoreError(StoreError::Kind::misuse, SQLITE_RANGE, "Too many arguments for the statement", std::string(sql));
}

std::optional<std::int64_t> Database::fetchInt64(std::string_view sql, const Arguments& arguments) {
  std::optional<std::int64_t> out;
  bool first = true;
  forEach(sql, arguments, [&](const Row& row) {
    if (first && !row.isNull(0)) out = row.int64(0);
    first = false;
  });
  return out;
}

std::vector<std::int64_t> Database::fetchInt64s(std::string_view sql, const Arguments& arguments) {
  std::vector<std::int64_t> out;
  appendInt64s(sql, arguments, out);
  return out;
}

void Database::appendInt64s(std::string_view sql, const Arguments& arguments, std::vector<std::int64_t>& out) {
  Lease lease = this->lease(sql);
  CachedStatement& cached = *lease.statement;
  cached.inUse = true;
  StatementUse use{cached.statement, &cached.inUse};
  bindExactly(cached.statement, arguments, sql, Binding::borrowed);
  sqlite3_stmt* st = cached.statement;
  Row row(st, &cached.columns);
  while (true) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc, sql);
    out.push_back(firstInt64(st, row));
  }
}

std::unique_ptr<Database::Int64Cursor> Database::int64Cursor(std::string_view sql, const Arguments& arguments) {
  Lease lease = this->lease(sql);
  std::unique_ptr<Int64Cursor> cursor(new Int64Cursor());
  cursor->db_ = this;
  cursor->sql_ = std::string(sql);
  cursor->statement_ = lease.statement;
  cursor->owned_ = std::move(lease.owned);
  cursor->statement_->inUse = true;
  // The cursor steps after this returns, when the arguments may be gone.
  bindExactly(cursor->statement_->statement, arguments, sql, Binding::copied);
  return cursor;
}

Database::Int64Cursor::~Int64Cursor() {
  if (statement_) releaseStatement(statement_->statement, &statement_->inUse);
}

std::optional<std::int64_t> Database::Int64Cursor::next() {
  if (done_) return std::nullopt;
  sqlite3_stmt* st = statement_->statement;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) {
    done_ = true;
    return std::nullopt;
  }
  if (rc != SQLITE_ROW) {
    done_ = true;
    db_->fail(rc, sql_);
  }
  return firstInt64(st, Row(st, &statement_->columns));
}

std::optional<std::string> Database::fetchText(std::string_view sql, const Arguments& arguments) {
  std::optional<std::string> out;
  bool first = true;
  forEach(sql, arguments, [&](const Row& row) {
    if (first) out = row.optionalText(0);
    first = false;
  });
  return out;
}

std::int64_t Database::lastInsertedRowId() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Database::changesCount() const { return sqlite3_changes64(db_); }
bool Database::isInsideTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// MARK: Row

int Row::indexOf(std::string_view name) const {
  // The place after the last column found, then that column again (a NULL check before the
  // read), then the names in order.
  const auto& places = columns_->byPlace;
  if (!places.empty()) {
    const std::size_t next = next_ < places.size() ? next_ : 0;
    if (places[next].first == name) {
      next_ = next + 1;
      return places[next].second;
    }
    if (next > 0 && places[next - 1].first == name) return places[next - 1].second;
  }
  auto it = columns_->byName.find(name);
  if (it == columns_->byName.end()) return -1;
  next_ = static_cast<std::size_t>(it->second) + 1;
  return it->second;
}

std::string Row::columnName(int index) const {
  const char* name = sqlite3_column_name(statement_, index);
  return name ? name : "?";
}

int Row::requiredIndex(std::string_view name) const {
  int index = indexOf(name);
  if (index < 0) throw StoreError::decoding("Missing column \"" + std::string(name) + "\"");
  if (sqlite3_column_type(statement_, index) == SQLITE_NULL)
    throw StoreError::decoding("NULL in required column \"" + std::string(name) + "\"");
  return index;
}

bool Row::hasColumn(std::string_view name) const { return indexOf(name) >= 0; }
int Row::columnCount() const { return sqlite3_column_count(statement_); }

bool Row::isNull(std::string_view name) const {
  int index = indexOf(name);
  return index < 0 || sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

bool Row::isNull(int index) const { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }

namespace {

// The column's name (`name()`) is asked for only to describe a value that cannot be read.
// Each reads the column's type once: `type` is sqlite3_column_type of it.
template <class Name>
std::int64_t integerOf(sqlite3_stmt* st, int index, int type, const Name& name) {
  switch (type) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st, index);
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(st, index);
      if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
      break;
    }
    default:
      break;
  }
  throw StoreError::decoding("Column \"" + name() + "\" does not hold an integer");
}

template <class Name>
std::string_view textViewOf(sqlite3_stmt* st, int index, int type, const Name& name) {
  if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
    const void* bytes =
        type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, index)) : sqlite3_column_blob(st, index);
    std::string_view text(static_cast<const char*>(bytes),
                          bytes ? static_cast<std::size_t>(sqlite3_column_bytes(st, index)) : 0);
    if (type == SQLITE_TEXT || unicode::isValidUtf8(text)) return text;
  }
  throw StoreError::decoding("Column \"" + name() + "\" does not hold text");
}

template <class Name>
std::int64_t integerAt(sqlite3_stmt* st, int index, const Name& name) {
  return integerOf(st, index, sqlite3_column_type(st, index), name);
}

template <class Name>
std::string_view textViewAt(sqlite3_stmt* st, int index, const Name& name) {
  return textViewOf(st, index, sqlite3_column_type(st, index), name);
}

template <class Name>
std::string textAt(sqlite3_stmt* st, int index, const Name& name) {
  return std::string(textViewAt(st, index, name));
}

}  // namespace

std::int64_t Row::int64(std::string_view name) const {
  return integerAt(statement_, requiredIndex(name), [&] { return std::string(name); });
}
std::int64_t Row::int64(int index) const {
  const int type = sqlite3_column_type(statement_, index);
  if (type == SQLITE_NULL) throw StoreError::decoding("NULL in required column \"" + columnName(index) + "\"");
  return integerOf(statement_, index, type, [&] { return columnName(index); });
}
std::optional<std::int64_t> Row::optionalInt64(int index) const {
  if (isNull(index)) return std::nullopt;
  return integerAt(statement_, index, [&] { return columnName(index); });
}

bool Row::boolean(std::string_view name) const {
  int index = requiredIndex(name);
  int type = sqlite3_column_type(statement_, index);
  if (type == SQLITE_INTEGER) return sqlite3_column_int64(statement_, index) != 0;
  if (type == SQLITE_FLOAT) return sqlite3_column_double(statement_, index) != 0.0;
  throw StoreError::decoding("Column \"" + std::string(name) + "\" does not hold a truth value");
}

double Row::real(std::string_view name) const {
  int index = requiredIndex(name);
  int type = sqlite3_column_type(statement_, index);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return sqlite3_column_double(statement_, index);
  throw StoreError::decoding("Column \"" + std::string(name) + "\" does not hold a number");
}

std::string Row::text(std::string_view name) const {
  return textAt(statement_, requiredIndex(name), [&] { return std::string(name); });
}
std::string Row::text(int index) const {
  if (isNull(index)) throw StoreError::decoding("NULL in required column \"" + columnName(index) + "\"");
  return textAt(statement_, index, [&] { return columnName(index); });
}
std::string_view Row::textView(int index) const {
  const int type = sqlite3_column_type(statement_, index);
  if (type == SQLITE_NULL) throw StoreError::decoding("NULL in required column \"" + columnName(index) + "\"");
  return textViewOf(statement_, index, type, [&] { return columnName(index); });
}
std::optional<std::string> Row::optionalText(int index) const {
  if (isNull(index)) return std::nullopt;
  return textAt(statement_, index, [&] { return columnName(index); });
}

Blob Row::blob(std::string_view name) const {
  int index = requiredIndex(name);
  int type = sqlite3_column_type(statement_, index);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT)
    throw StoreError::decoding("Column \"" + std::string(name) + "\" does not hold bytes");
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
  return Blob(bytes, bytes + sqlite3_column_bytes(statement_, index));
}

Date Row::date(std::string_view name) const {
  int index = requiredIndex(name);
  std::optional<Date> date;
  switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
      date = dateFromSeconds(static_cast<double>(sqlite3_column_int64(statement_, index)));
      break;
    case SQLITE_FLOAT:
      date = dateFromSeconds(sqlite3_column_double(statement_, index));
      break;
    case SQLITE_TEXT:
      date = parseStoreDate(textAt(statement_, index, [&] { return std::string(name); }));
      break;
    default:
      break;
  }
  if (!date) throw StoreError::decoding("Column \"" + std::string(name) + "\" does not hold a date");
  return *date;
}

SQLValue Row::value(std::string_view name) const {
  int index = indexOf(name);
  if (index < 0) return nullptr;
  switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement_, index);
    case SQLITE_TEXT:
      return textAt(statement_, index, [&] { return std::string(name); });
    case SQLITE_BLOB:
      return blob(name);
    default:
      return nullptr;
  }
}

SQLValue Row::value(int index) const {
  switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement_, index);
    case SQLITE_TEXT:
      return textAt(statement_, index, [&] { return columnName(index); });
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
      return Blob(bytes, bytes + sqlite3_column_bytes(statement_, index));
    }
    default:
      return nullptr;
  }
}

std::optional<std::int64_t> Row::optionalInt64(std::string_view name) const {
  if (isNull(name)) return std::nullopt;
  return int64(name);
}
std::optional<bool> Row::optionalBoolean(std::string_view name) const {
  if (isNull(name)) return std::nullopt;
  return boolean(name);
}
std::optional<double> Row::optionalReal(std::string_view name) const {
  if (isNull(name)) return std::nullopt;
  return real(name);
}
std::optional<std::string> Row::optionalText(std::string_view name) const {
  if (isNull(name)) return std::nullopt;
  return text(name);
}
std::optional<Blob> Row::optionalBlob(std::string_view name) const {
  if (isNull(name)) return std::nullopt;
  return blob(name);
}
std::optional<Date> Row::optionalDate(std::string_view name) const {
  if (isNull(name)) return std::nullopt;
  return date(name);
}

}  // namespace quenvale
