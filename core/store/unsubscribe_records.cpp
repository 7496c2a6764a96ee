// Mailing lists the user left, and which messages name the user in To or Cc.

#include <algorithm>

#include "core/model/json_forms.hpp"
#include "core/store/app_database.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

// The lower-cased address is the key: marking it again replaces the row, so the method and time of
// the last call remain and earlier ones are lost.
void AppDatabase::markUnsubscribed(std::string_view address, std::string_view method, Date at) const {
  dbWriter_->write([&](Database& db) {
    db.execute("INSERT OR REPLACE INTO unsubscribed (address, method, at) VALUES (?, ?, ?)",
               {toSQL(unicode::lowercased(address)), toSQL(method), toSQL(at)});
  });
}

// Lower-cases with the same function as markUnsubscribed; a different mapping here would miss
// stored rows. An address that was not marked gives an empty result.
std::optional<Date> AppDatabase::unsubscribedAt(std::string_view address) const {
  return dbWriter_->read([&](Database& db) {
    return db.fetchOne<Date>("SELECT at FROM unsubscribed WHERE address = ?", {toSQL(unicode::lowercased(address))},
                             [](const Row& row) { return row.date("at"); });
  });
}

namespace {

/// Whether a stored address list names one of `addresses`; text that is not such a list names
/// nobody.
bool names(const std::optional<std::string>& json, const std::set<std::string>& addresses) {
  if (!json || json->empty()) return false;
  try {
    for (const auto& entry : parseAddressList(*json))
      if (addresses.contains(unicode::lowercased(entry.address))) return true;
  } catch (const nlohmann::json::exception&) {
  }
  // Also reached after a JSON exception, so one unreadable list does not end the search through
  // the other messages. Exceptions of other types pass on to the caller.
  return false;
}

}  // namespace

AppDatabase::AddressedTo AppDatabase::addressedTo(const std::set<std::string>& addresses,
                                                  const std::vector<std::int64_t>& messageIds) const {
  AddressedTo result;
  if (addresses.empty() || messageIds.empty()) return result;
  dbWriter_->read([&](Database& db) {
    // Bounds the number of parameters in one statement: 1,200 ids make groups of 500, 500 and 200.
    constexpr std::size_t groupSize = 500;
    for (std::size_t start = 0; start < messageIds.size(); start += groupSize) {
      const std::size_t count = std::min(groupSize, messageIds.size() - start);
      Arguments arguments;
      std::string marks;
      for (std::size_t i = start; i < start + count; ++i) {
        arguments.append(messageIds[i]);
        // The comma goes before each mark but the first of its group, so three ids give "?,?,?".
        marks += i == start ? "?" : ",?";
      }
      db.forEach("SELECT id, toAddresses, ccAddresses FROM message WHERE id IN (" + marks + ")", arguments,
                 [&](const Row& row) {
                   const std::int64_t id = row.int64(0);
                   // The two tests are independent, so a message that names the user in both
                   // fields lands in both sets. The column numbers follow the order of the SELECT.
                   if (names(row.optionalText(1), addresses)) result.to.insert(id);
                   if (names(row.optionalText(2), addresses)) result.cc.insert(id);
                 });
    }
  });
  return result;
}

}  // namespace quenvale
