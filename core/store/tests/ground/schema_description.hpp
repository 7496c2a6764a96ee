#pragma once
// Test helpers: a textual description of a database's schema (every object, every table's
// columns, foreign keys and indexes, every trigger's name), and a filler that puts plausible
// rows into every table of whatever schema step a store is at.

#include <string>
#include <vector>

#include "core/store/database.hpp"

namespace quenvale::testing {

/// Sorted lines such as "column message.subject TEXT notnull=1 default= pk=0".
std::vector<std::string> describeSchema(Database& db);

/// Inserts `rowsPerTable` rows into every ordinary table (parents before children, all columns
/// filled, foreign keys pointing at the parents' first row). Accounts alternate isDemo 1 and 0.
void fillEveryTable(Database& db, int rowsPerTable = 2);

/// Rows of every table (by name) that has them.
std::vector<std::pair<std::string, long long>> rowCounts(Database& db);

}  // namespace quenvale::testing
