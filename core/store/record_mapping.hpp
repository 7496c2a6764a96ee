#pragma once
// Records read from rows and written to tables, one field to the column of the same name.
//
// A record type R opts in by specialising RecordTraits<R>:
//   static constexpr std::string_view table;          // the table it is stored in
//   static R decode(const Row& row);                   // throws a decoding StoreError
//   static void encode(const R& record, Columns& out); // every column, `id` included
//   static std::optional<std::int64_t>& id(R& record);
// Reading applies no defaults: a required column that is missing or NULL fails the read.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/database.hpp"

namespace quenvale {

template <class R>
struct RecordTraits;

/// The column values of one record, in column order.
class Columns {
 public:
  template <class T>
  void set(std::string_view name, const T& value) {
    names_.push_back(name);
    values_.appendValue(toSQL(value));
  }
  void setValue(std::string_view name, SQLValue value) {
    names_.push_back(name);
    values_.appendValue(std::move(value));
  }
  /// Room for `count` columns in all.
  void reserve(std::size_t count) {
    names_.reserve(count);
    values_.reserve(count);
  }
  const std::vector<std::string_view>& names() const { return names_; }
  const Arguments& values() const { return values_; }

 private:
  std::vector<std::string_view> names_;
  Arguments values_;
};

namespace records {

std::string insertStatement(std::string_view table, const std::vector<std::string_view>& names);
/// UPDATE ... SET every column but `id` ... WHERE id = ?
std::string updateStatement(std::string_view table, const std::vector<std::string_view>& names);
[[noreturn]] void throwMissingId(std::string_view table);

}  // namespace records

template <class R>
R decodeRecord(const Row& row) {
  return RecordTraits<R>::decode(row);
}

/// Inserts `record` (NULL `id` lets SQLite choose it) and writes the new id into it.
template <class R>
void insertRecord(Database& db, R& record) {
  Columns columns;
  RecordTraits<R>::encode(record, columns);
  // The records of a type name the same columns every time: the statement is written again only
  // when they differ from the last ones (kept per thread, as several stores may write at once).
  thread_local std::vector<std::string> names;
  thread_local std::string sql;
  const auto& now = columns.names();
  if (!std::equal(names.begin(), names.end(), now.begin(), now.end())) {
    sql = records::insertStatement(RecordTraits<R>::table, now);
    names.assign(now.begin(), now.end());
  }
  db.execute(sql, columns.values());
  RecordTraits<R>::id(record) = db.lastInsertedRowId();
}

/// Writes every column of a stored record (by its `id`); returns whether a row was changed.
template <class R>
bool updateRecord(Database& db, const R& record) {
  R copy = record;
  auto id = RecordTraits<R>::id(copy);
  if (!id) records::throwMissingId(RecordTraits<R>::table);
  Columns columns;
  RecordTraits<R>::encode(record, columns);
  Arguments arguments;
  const auto& names = columns.names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] != "id") arguments.appendValue(columns.values().values()[i]);
  arguments.append(*id);
  db.execute(records::updateStatement(RecordTraits<R>::table, names), arguments);
  return db.changesCount() > 0;
}

/// Writes only the columns in which `changed` differs from `stored` (the record as read, with the
/// same `id`): indexes and triggers of the other columns are left alone. Nothing is written when
/// no column differs. Returns whether a row was changed.
template <class R>
bool updateChangedColumns(Database& db, const R& stored, const R& changed) {
  R copy = changed;
  auto id = RecordTraits<R>::id(copy);
  if (!id) records::throwMissingId(RecordTraits<R>::table);
  Columns before;
  Columns after;
  RecordTraits<R>::encode(stored, before);
  RecordTraits<R>::encode(changed, after);
  std::vector<std::string_view> names;
  Arguments arguments;
  for (std::size_t i = 0; i < after.names().size(); ++i) {
    const SQLValue& value = after.values().values()[i];
    if (after.names()[i] == "id" || value == before.values().values()[i]) continue;
    names.push_back(after.names()[i]);
    arguments.appendValue(value);
  }
  if (names.empty()) return false;
  arguments.append(*id);
  db.execute(records::updateStatement(RecordTraits<R>::table, names), arguments);
  return db.changesCount() > 0;
}

template <class R>
std::vector<R> fetchRecords(Database& db, std::string_view sql, const Arguments& arguments = {}) {
  return db.fetchAll<R>(sql, arguments, [](const Row& row) { return RecordTraits<R>::decode(row); });
}

template <class R>
std::optional<R> fetchRecord(Database& db, std::string_view sql, const Arguments& arguments = {}) {
  return db.fetchOne<R>(sql, arguments, [](const Row& row) { return RecordTraits<R>::decode(row); });
}

/// The record whose primary key `id` is `id`, or nothing.
template <class R>
std::optional<R> fetchRecordById(Database& db, std::int64_t id) {
  return fetchRecord<R>(db, "SELECT * FROM \"" + std::string(RecordTraits<R>::table) + "\" WHERE id = ?", {id});
}

}  // namespace quenvale
