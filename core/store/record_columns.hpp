#pragma once
// One column table per record: each column's name, the field that holds it and, where the
// stored form is not the field's own, the form it is stored in. `readColumns` and
// `writeColumns` read and write every record's columns from its table; the table's order is
// the order of the columns in the record's INSERT and UPDATE statements.
//
//   auto accountColumns() {
//     using R = Account;
//     return std::tuple{column("id", &R::id), column<RawValueOf<authTypeFromRawValue>>("authType", &R::authType)};
//   }
//
// A form is a type with
//   static void read(const Row& row, std::string_view name, Field& value);   // throws a decoding StoreError
//   static void write(Columns& out, std::string_view name, const Field& value);

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/store/record_mapping.hpp"

namespace quenvale {

/// A field stored as it is: integers, booleans, texts, dates and bytes, and their optionals
/// (an absent value is NULL, and NULL reads as absent; a required column must not be NULL).
struct AsIs {
  static void read(const Row& row, std::string_view name, std::int64_t& value) { value = row.int64(name); }
  static void read(const Row& row, std::string_view name, bool& value) { value = row.boolean(name); }
  static void read(const Row& row, std::string_view name, std::string& value) { value = row.text(name); }
  static void read(const Row& row, std::string_view name, Date& value) { value = row.date(name); }
  static void read(const Row& row, std::string_view name, std::optional<std::int64_t>& value) {
    value = row.optionalInt64(name);
  }
  static void read(const Row& row, std::string_view name, std::optional<std::string>& value) {
    value = row.optionalText(name);
  }
  static void read(const Row& row, std::string_view name, std::optional<Date>& value) {
    value = row.optionalDate(name);
  }
  static void read(const Row& row, std::string_view name, std::optional<Blob>& value) {
    value = row.optionalBlob(name);
  }
  template <class T>
  static void write(Columns& out, std::string_view name, const T& value) {
    out.set(name, value);
  }
};

/// An enumeration stored as its raw value text (`rawValue(e)`), read back by `parse`; any other
/// text fails the read. An absent optional is NULL.
template <auto parse>
struct RawValueOf {
  template <class E>
  static void read(const Row& row, std::string_view name, E& value) {
    const auto text = row.text(name);
    const auto parsed = parse(text);
    if (!parsed)
      throw StoreError::decoding("Column \"" + std::string(name) + "\" holds the unknown value \"" + text + "\"");
    value = *parsed;
  }
  template <class E>
  static void read(const Row& row, std::string_view name, std::optional<E>& value) {
    if (row.isNull(name)) {
      value.reset();
      return;
    }
    E present{};
    read(row, name, present);
    value = present;
  }
  template <class E>
  static void write(Columns& out, std::string_view name, const E& value) {
    out.set(name, rawValue(value));
  }
  template <class E>
  static void write(Columns& out, std::string_view name, const std::optional<E>& value) {
    if (value)
      out.set(name, rawValue(*value));
    else
      out.set(name, nullptr);
  }
};

/// One column of a record's table.
template <class Record, class Field, class Form>
struct Column {
  using form_type = Form;
  std::string_view name;
  Field Record::*field;
};

/// A column stored in `Form` (as it is, unless named).
template <class Form = AsIs, class Record, class Field>
constexpr Column<Record, Field, Form> column(std::string_view name, Field Record::*field) {
  return {name, field};
}

/// Every column of `table` from `row` into `record`, in the table's order.
template <class Record, class... Columns_>
void readColumns(const Row& row, Record& record, const std::tuple<Columns_...>& table) {
  std::apply(
      [&](const auto&... each) {
        (std::remove_cvref_t<decltype(each)>::form_type::read(row, each.name, record.*(each.field)), ...);
      },
      table);
}

/// A record read from `row` by its table.
template <class Record, class... Columns_>
Record readRecord(const Row& row, const std::tuple<Columns_...>& table) {
  Record record{};
  readColumns(row, record, table);
  return record;
}

/// Every column of `table` from `record` into `out`, in the table's order.
template <class Record, class... Columns_>
void writeColumns(const Record& record, Columns& out, const std::tuple<Columns_...>& table) {
  out.reserve(out.names().size() + sizeof...(Columns_));
  std::apply(
      [&](const auto&... each) {
        (std::remove_cvref_t<decltype(each)>::form_type::write(out, each.name, record.*(each.field)), ...);
      },
      table);
}

}  // namespace quenvale
