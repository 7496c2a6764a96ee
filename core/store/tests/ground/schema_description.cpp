/*
 * Works from a database's own catalogue, so it needs no list of tables and fits whatever schema
 * step a store is at. One half turns the schema into sorted text lines that two databases can be
 * compared by; the other puts rows into the ordinary tables and counts them. Filling depends on
 * creation order, because a row takes its foreign keys from parent rows inserted earlier in the
 * same run. Nothing is kept between calls: all state is in the Database passed in.
 */
#include "core/store/tests/ground/schema_description.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace quenvale::testing {

namespace {

// One row of SQLite's column listing. pk is the column's place within the primary key counted from
// 1, and 0 for a column outside it.
struct Column {
  std::string name, type;
  bool notNull;
  bool hasDefault;
  int pk;
};

// Leaves out virtual tables and the tables behind message_ft, whose contents the full-text module
// manages itself; rows put there by hand would damage the index.
std::vector<std::string> ordinaryTables(Database& db) {
  // Creation order: parents come before the tables that refer to them.
  return db.fetchAll<std::string>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
      "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'message_ft_%' AND name != 'grdb_migrations' ORDER BY rowid",
      {}, [](const Row& row) { return row.text(0); });
}

std::vector<Column> columnsOf(Database& db, const std::string& table) {
  return db.fetchAll<Column>("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(?)", {table},
                             [](const Row& row) {
                               return Column{row.text("name"), row.text("type"), row.int64("notnull") != 0,
                                             !row.isNull("dflt_value"), static_cast<int>(row.int64("pk"))};
                             });
}

}  // namespace

// Sorting makes the order in which objects were created irrelevant, but a column's position is
// part of its line, so column order still counts. A trigger or view is described by name and table
// alone, not by its body.
std::vector<std::string> describeSchema(Database& db) {
  std::vector<std::string> lines;
  db.forEach(
      "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name != "
      "'grdb_migrations'",
      {}, [&](const Row& row) { lines.push_back("object " + row.text(0) + " " + row.text(1) + " on " + row.text(2)); });
  // Unlike ordinaryTables, this keeps virtual tables and their shadow tables, so their columns are
  // described too.
  auto tables = db.fetchAll<std::string>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name != "
      "'grdb_migrations'",
      {}, [](const Row& row) { return row.text(0); });
  for (const auto& table : tables) {
    int position = 0;
    db.forEach("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?)", {table},
               [&](const Row& row) {
                 lines.push_back("column " + table + "." + std::to_string(position++) + " " + row.text("name") + " " +
                                 row.text("type") + " notnull=" + std::to_string(row.int64("notnull")) +
                                 " default=" + row.optionalText("dflt_value").value_or("<none>") + " pk=" +
                                 std::to_string(row.int64("pk")) + " hidden=" + std::to_string(row.int64("hidden")));
               });
    // The target column is NULL when the reference names only the table. "REFERENCES p" therefore
    // gives "p.<pk>" and "REFERENCES p(id)" gives "p.id", and the two do not compare equal.
    db.forEach("SELECT \"table\", \"from\", \"to\", on_update, on_delete, \"match\" FROM pragma_foreign_key_list(?)",
               {table}, [&](const Row& row) {
                 lines.push_back("foreign key " + table + "." + row.text(1) + " -> " + row.text(0) + "." +
                                 row.optionalText(2).value_or("<pk>") + " update " + row.text(3) + " delete " +
                                 row.text(4));
               });
    db.forEach("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?)", {table}, [&](const Row& row) {
      // Holds the real name until the columns have been looked up by it. Only then may it become
      // "<auto>", since the number in SQLite's own names depends on the order of the constraints.
      std::string name = row.text("name");
      std::string columns;
      // The order of columns is part of what an index is, hence seqno. An indexed expression has
      // no column name and appears as "<expr>".
      db.forEach("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {name},
                 [&](const Row& c) { columns += (columns.empty() ? "" : ",") + c.optionalText(0).value_or("<expr>"); });
      // SQLite names the indexes of UNIQUE and PRIMARY KEY constraints itself.
      if (name.starts_with("sqlite_autoindex_")) name = "<auto>";
      lines.push_back("index " + table + " " + name + " (" + columns +
                      ") unique=" + std::to_string(row.int64("unique")) + " origin=" + row.text("origin") +
                      " partial=" + std::to_string(row.int64("partial")));
    });
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void fillEveryTable(Database& db, int rowsPerTable) {
  // Record reading parses such columns strictly, so the general filler text, such as
  // "message-toAddresses-0", would make it throw.
  std::map<std::string, std::string> jsonColumns = {
      {"toAddresses", "[{\"address\":\"ann@example.com\",\"name\":\"Ann\"}]"},
      {"ccAddresses", "[]"},
      {"replyToAddresses", "[]"},
      {"referenceIds", "[\"<a@b>\"]"},
      {"keywords", "[\"$MailFlagBit0\",\"$MailFlagBit2\"]"},
      {"scopes", "[\"read\"]"},
      {"conditions", "[]"},
      {"payload", "{}"},
      {"params", "{}"},
  };
  // Likewise for enumerations, which are read only from their exact texts.
  std::map<std::string, std::string> fixedTexts = {
      {"imapSecurity", "tls"}, {"smtpSecurity", "startTLS"}, {"authType", "password"}, {"provider", "generic"},
      {"role", "inbox"},
  };
  for (const auto& table : ordinaryTables(db)) {
    std::map<std::string, std::string> parents;  // column -> parent table
    db.forEach("SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?)", {table},
               [&](const Row& row) { parents[row.text(1)] = row.text(0); });
    auto columns = columnsOf(db, table);
    for (int n = 0; n < rowsPerTable; ++n) {
      std::string names, marks;
      Arguments arguments;
      for (const auto& column : columns) {
        // Left out so that SQLite numbers the row itself.
        if (column.name == "id") continue;
        if (!names.empty()) {
          names += ", ";
          marks += ", ";
        }
        names += "\"" + column.name + "\"";
        marks += "?";
        // Looked up before the other cases because a key column can also be a foreign key, and
        // then it must hold a parent's actual rowid and not a counted number.
        auto parent = parents.find(column.name);
        if (parent != parents.end()) {
          // Composite keys of link tables need distinct pairs: take the n-th parent.
          auto ids = db.fetchInt64s("SELECT rowid FROM \"" + parent->second + "\" ORDER BY rowid");
          // With parents 1 and 2, row n = 1 takes parent 2; with a single parent the index is
          // capped at 0 and both rows share it.
          arguments.append(ids.empty() ? std::int64_t{0} : ids[std::min<std::size_t>(n, ids.size() - 1)]);
        } else if (column.pk > 0 && column.type == "INTEGER") {
          arguments.append(std::int64_t{n + 1});
        } else if (column.name == "isDemo") {
          // Has to come before the general integer case, which would give the first row 0 where
          // this gives it 1.
          arguments.append(n % 2 == 0);
        } else if (jsonColumns.count(column.name)) {
          arguments.append(jsonColumns[column.name]);
        } else if (fixedTexts.count(column.name)) {
          arguments.append(fixedTexts[column.name]);
        } else if (column.type == "INTEGER" || column.type == "BOOLEAN") {
          arguments.append(std::int64_t{n % 2});
        } else if (column.type == "DOUBLE") {
          arguments.append(0.5);
        } else if (column.type == "DATETIME") {
          arguments.append(std::string("2024-03-05 14:07:09.500"));
        } else if (column.type == "BLOB") {
          arguments.append(Blob{0x01, 0x02});
        } else {
          // Table, column and row number make the text distinct, as in "message-subject-1", so a
          // UNIQUE column accepts every row.
          arguments.append(table + "-" + column.name + "-" + std::to_string(n));
        }
      }
      // A table kept by triggers may already hold the row of that key, written for the
      // rows of an earlier table: that one stands.
      db.execute("INSERT OR IGNORE INTO \"" + table + "\" (" + names + ") VALUES (" + marks + ")", arguments);
    }
  }
}

// Lists tables in creation order and keeps empty ones with a count of 0. A table name cannot be
// bound as an argument, so it is quoted into the statement.
std::vector<std::pair<std::string, long long>> rowCounts(Database& db) {
  std::vector<std::pair<std::string, long long>> counts;
  for (const auto& table : ordinaryTables(db))
    counts.emplace_back(table, db.fetchInt64("SELECT COUNT(*) FROM \"" + table + "\"").value_or(0));
  return counts;
}

}  // namespace quenvale::testing
