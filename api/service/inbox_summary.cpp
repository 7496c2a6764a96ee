// The inbox overview in one read: the unread locations of the inboxes are walked once through the
// store's kept table of unread copies (which carries each copy's sender, newsletter mark and
// classification), and sorted into the counts here; the few remaining counts are aggregate
// statements on small indexes. A large store has tens of thousands of unread inbox copies: looking
// up each one's message and classification costs far more than walking them in one table.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/store/store_error.hpp"

namespace mailapi {

using quenvale::Database;
using quenvale::Row;

namespace {
constexpr std::size_t topSenderCount = 10;

std::string requiredText(const Row& row, int index, const char* column) {
  if (row.isNull(index))
    throw quenvale::StoreError(quenvale::StoreError::Kind::decoding, 0, std::string("Missing ") + column);
  return row.text(index);
}

/// `text` lower-cased into `out` as SQLite's lower() does it: ASCII letters only, every other
/// byte as it is.
void asciiLower(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

/// One sender, its letter case aside, as the database reports a group of rows beside MAX(name):
/// the address of the first row that holds the greatest name, or of the last row when none has a
/// name.
struct SenderGroup {
  std::string address;
  std::optional<std::string> name;
  std::int64_t unread = 0;

  void add(std::string_view rowAddress, const std::optional<std::string_view>& rowName) {
    ++unread;
    if (!rowName) {
      if (!name) address = rowAddress;
      return;
    }
    // Names compare byte by byte, as the database compares text.
    if (!name || std::string_view(*name) < *rowName) {
      name = std::string(*rowName);
      address = rowAddress;
    }
  }
};
}  // namespace

InboxSummary MailService::inboxSummary(quenvale::Date now) const {
  const auto startOfDay = quenvale::AppDatabase::startOfLocalDay(now);
  return db_->dbWriter().read([&](Database& db) {
    InboxSummary summary;
    auto count = [&](const std::string& sql, const quenvale::Arguments& arguments = {}) {
      return db.fetchInt64(sql, arguments).value_or(0);
    };
    const std::string notTrashOrJunk = "mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";
    summary.receivedToday = count(
        "SELECT COUNT(DISTINCT m.id) FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
        "WHERE m.date >= ? AND l." +
            notTrashOrJunk,
        {quenvale::toSQL(startOfDay)});
    // The planner, going by the statistics of the older index of flagged locations (by message),
    // would read each location's row for its mailbox; this one holds the mailbox itself.
    summary.flagged = count(
        "SELECT COUNT(*) FROM messageLocation INDEXED BY messageLocation_flagged_mailbox\n"
        "WHERE isFlagged = 1 AND " +
        notTrashOrJunk);

    // The unread inbox copies, inbox by inbox in ascending id, each in the order of its messages
    // and locations: the order in which a sender's address is picked among its letter cases. Tens
    // of thousands of rows, so each is read in as few column reads as it takes: one number says
    // whether the copy is a newsletter's, whether its message has a sender's name and which of the
    // usual categories it has (the text is read only for another).
    std::vector<std::pair<std::int64_t, std::int64_t>> unreadByMailbox;
    db.forEach("SELECT id FROM mailbox WHERE role = 'inbox' ORDER BY id", {},
               [&](const Row& row) { unreadByMailbox.emplace_back(row.int64(0), 0); });
    constexpr std::int64_t newsletterBit = 1, namedBit = 2, categoryShift = 2;
    const std::vector<std::string> usualCategories = {"primary", "transactions", "updates", "promotions"};
    std::vector<std::int64_t> usualCounts(usualCategories.size(), 0);
    std::vector<std::pair<std::string, std::int64_t>> otherCategories;
    std::unordered_map<std::string, SenderGroup> senders;
    std::string senderKey;
    for (auto& [mailbox, unread] : unreadByMailbox) {
      db.forEach(
          "SELECT (isNewsletter = 1) + 2 * (fromName IS NOT NULL) + 4 * CASE COALESCE(category, 'primary')\n"
          "    WHEN 'primary' THEN 0 WHEN 'transactions' THEN 1 WHEN 'updates' THEN 2 WHEN 'promotions' THEN 3\n"
          "    ELSE 4 END,\n"
          "    fromAddress, fromName, category\n"
          "FROM unreadCopy WHERE mailboxId = ? ORDER BY messageId, locationId",
          {mailbox}, [&](const Row& row) {
            ++unread;
            const std::int64_t code = row.int64(0);
            // The column is declared NOT NULL.
            const std::string_view address = row.textView(1);
            std::optional<std::string_view> name;
            if (code & namedBit) name = row.textView(2);
            asciiLower(address, senderKey);
            senders[senderKey].add(address, name);
            if (code & newsletterBit) ++summary.unreadNewsletters;
            const auto usual = static_cast<std::size_t>(code >> categoryShift);
            if (usual < usualCounts.size()) {
              ++usualCounts[usual];
              return;
            }
            const std::string_view category = row.textView(3);
            auto it = std::find_if(otherCategories.begin(), otherCategories.end(),
                                   [&](const auto& entry) { return entry.first == category; });
            if (it == otherCategories.end()) it = otherCategories.emplace(otherCategories.end(), category, 0);
            ++it->second;
          });
      summary.unreadInInboxes += unread;
    }
    for (std::size_t i = 0; i < usualCategories.size(); ++i)
      if (usualCounts[i] > 0) summary.unreadByCategory[usualCategories[i]] = usualCounts[i];
    for (auto& [category, unread] : otherCategories) summary.unreadByCategory[std::move(category)] = unread;

    // Every non-demo account with the unread copies of its inboxes (one row per inbox, or one
    // without an inbox).
    std::optional<std::int64_t> lastAccount;
    db.forEach(
        "SELECT a.id, a.displayName, b.id FROM account a\n"
        "LEFT JOIN mailbox b ON b.accountId = a.id AND b.role = 'inbox'\n"
        "WHERE a.isDemo = 0 ORDER BY a.id, b.id",
        {}, [&](const Row& row) {
          const std::int64_t account = row.int64(0);
          if (account != lastAccount) summary.accounts.push_back({requiredText(row, 1, "name"), 0});
          lastAccount = account;
          if (const auto mailbox = row.optionalInt64(2)) {
            for (const auto& [box, unread] : unreadByMailbox)
              if (box == *mailbox) summary.accounts.back().unreadInInbox += unread;
          }
        });

    // Most unread first; of equal counts the greater lower-cased address first: the groups leave
    // the database's grouping in ascending order of that address, and its sort of the first ten
    // puts the later of two equal rows first.
    std::vector<std::pair<const std::string*, const SenderGroup*>> ranked;
    ranked.reserve(senders.size());
    for (const auto& [key, group] : senders) ranked.emplace_back(&key, &group);
    const std::size_t kept = std::min(ranked.size(), topSenderCount);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [](const auto& a, const auto& b) {
                        if (a.second->unread != b.second->unread) return a.second->unread > b.second->unread;
                        return *a.first > *b.first;
                      });
    for (std::size_t i = 0; i < kept; ++i) {
      const SenderGroup& group = *ranked[i].second;
      summary.topUnreadSenders.push_back({group.address, group.name, group.unread});
    }

    summary.unreadImportant =
        count("SELECT COUNT(*) FROM unreadCopy WHERE priority = 'important' AND " + notTrashOrJunk);
    return summary;
  });
}

}  // namespace mailapi
