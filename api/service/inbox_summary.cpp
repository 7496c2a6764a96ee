// The inbox overview in one read, from the store's kept counts of unread copies: per mailbox by
// category and newsletter mark, and per mailbox by sender. A large store has tens of thousands of
// unread inbox copies and thousands of senders; the overview reads the counts of the inboxes, the
// busiest senders of each through their ranking index, and for the ten it reports a few index
// seeks each for the address and name that the grouping statement would show.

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

/// The senders with the most unread copies over `inboxes` (each lower-cased address with its
/// count), most first; of equal counts the greater address first, as the grouping statement puts
/// them. Exact without adding up every sender: the ten best of each inbox give a count that the
/// tenth sender reaches at least, and a sender reaching it has at least that count divided by the
/// number of inboxes in one of them, so only those rows of the ranking index are read.
std::vector<std::pair<std::string, std::int64_t>> busiestSenders(Database& db,
                                                                 const std::vector<std::int64_t>& inboxes) {
  std::unordered_map<std::string, std::int64_t> totals;
  const auto totalOf = [&](const std::string& sender) {
    std::int64_t total = 0;
    for (std::int64_t inbox : inboxes)
      total += db.fetchInt64("SELECT unread FROM unreadSender WHERE mailboxId = ? AND sender = ?", {inbox, sender})
                   .value_or(0);
    return total;
  };
  const auto addCandidates = [&](const std::string& sql, const quenvale::Arguments& arguments) {
    db.forEach(sql, arguments, [&](const Row& row) { totals.try_emplace(row.text(0), row.int64(1)); });
  };
  for (std::int64_t inbox : inboxes)
    addCandidates(
        "SELECT sender, unread FROM unreadSender INDEXED BY unreadSender_rank WHERE mailboxId = ?\n"
        "ORDER BY unread DESC, sender DESC LIMIT ?",
        {inbox, static_cast<std::int64_t>(topSenderCount)});
  const auto ranked = [&] {
    std::vector<std::pair<std::string, std::int64_t>> list(totals.begin(), totals.end());
    const std::size_t kept = std::min(list.size(), topSenderCount);
    std::partial_sort(
        list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(),
        [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first > b.first; });
    list.resize(kept);
    return list;
  };
  if (inboxes.size() > 1) {
    for (auto& [sender, total] : totals) total = totalOf(sender);
    if (totals.size() >= topSenderCount) {
      const std::int64_t tenth = ranked().back().second;
      const auto count = static_cast<std::int64_t>(inboxes.size());
      const std::int64_t least = (tenth + count - 1) / count;
      std::int64_t candidates = 0;
      for (std::int64_t inbox : inboxes)
        candidates += db.fetchInt64(
                            "SELECT COUNT(*) FROM unreadSender INDEXED BY unreadSender_rank WHERE mailboxId = ? AND "
                            "unread >= ?",
                            {inbox, least})
                          .value_or(0);
      // Senders spread thinly over the inboxes: adding up every one of them in a single
      // statement costs less than looking each candidate up.
      if (candidates > static_cast<std::int64_t>(totals.size()) + 500) {
        std::vector<std::pair<std::string, std::int64_t>> list;
        db.forEach(
            "SELECT sender, SUM(unread) AS n FROM unreadSender\n"
            "WHERE mailboxId IN (SELECT id FROM mailbox WHERE role = 'inbox')\n"
            "GROUP BY sender ORDER BY n DESC, sender DESC LIMIT ?",
            {static_cast<std::int64_t>(topSenderCount)},
            [&](const Row& row) { list.emplace_back(row.text(0), row.int64(1)); });
        return list;
      }
      const std::size_t before = totals.size();
      for (std::int64_t inbox : inboxes)
        addCandidates(
            "SELECT sender, unread FROM unreadSender INDEXED BY unreadSender_rank WHERE mailboxId = ? AND unread >= ?",
            {inbox, least});
      if (totals.size() != before)
        for (auto& [sender, total] : totals) total = totalOf(sender);
    }
  }
  return ranked();
}

/// What the grouping statement shows beside MAX(name) for one sender over the inboxes walked in
/// ascending id, each in the order of its messages and locations: the greatest name with the
/// address of the first copy that holds it, or, when no copy has a name, the address of the last
/// copy. Names compare byte by byte, as the database compares text.
InboxSummary::Sender senderShown(Database& db, const std::vector<std::int64_t>& inboxes, const std::string& sender,
                                 std::int64_t unread) {
  std::optional<std::string> greatest;
  std::optional<std::int64_t> holder, last;
  for (std::int64_t inbox : inboxes) {
    db.forEach(
        "SELECT fromName FROM unreadCopy INDEXED BY unreadCopy_sender WHERE mailboxId = ? AND lower(fromAddress) = ?\n"
        "ORDER BY fromName DESC LIMIT 1",
        {inbox, sender}, [&](const Row& row) {
          last = inbox;
          if (const auto name = row.optionalText(0); name && (!greatest || *greatest < *name)) {
            greatest = name;
            holder = inbox;
          }
        });
  }
  InboxSummary::Sender shown{{}, greatest, unread};
  if (!last) return shown;
  const std::string address =
      greatest
          ? "SELECT fromAddress FROM unreadCopy INDEXED BY unreadCopy_sender\n"
            "WHERE mailboxId = ? AND lower(fromAddress) = ? AND fromName = ? ORDER BY messageId, locationId LIMIT 1"
          : "SELECT fromAddress FROM unreadCopy INDEXED BY unreadCopy_sender\n"
            "WHERE mailboxId = ? AND lower(fromAddress) = ? AND fromName IS NULL\n"
            "ORDER BY messageId DESC, locationId DESC LIMIT 1";
  quenvale::Arguments arguments{greatest ? *holder : *last, sender};
  if (greatest) arguments.append(*greatest);
  db.forEach(address, arguments, [&](const Row& row) { shown.from = requiredText(row, 0, "address"); });
  return shown;
}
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
    // Every flagged location less those in trash and junk: the index of flagged locations by
    // mailbox is counted through once without testing each entry's mailbox, and the few ranges of
    // the trash and junk mailboxes are sought. (The planner, going by the statistics of the older
    // index of flagged locations by message, would read each location's row for its mailbox.)
    summary.flagged = count(
        "SELECT (SELECT COUNT(*) FROM messageLocation INDEXED BY messageLocation_flagged_mailbox WHERE isFlagged = 1)\n"
        "  - (SELECT COUNT(*) FROM messageLocation INDEXED BY messageLocation_flagged_mailbox\n"
        "     WHERE isFlagged = 1 AND mailboxId IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk')))");

    // The inboxes in ascending id: the order in which a sender's address is picked among its
    // letter cases.
    std::vector<std::int64_t> inboxes = db.fetchInt64s("SELECT id FROM mailbox WHERE role = 'inbox' ORDER BY id");
    std::unordered_map<std::int64_t, std::int64_t> unreadByMailbox;
    db.forEach(
        "SELECT t.mailboxId, t.category, t.isNewsletter, t.unread FROM unreadTally t\n"
        "WHERE t.mailboxId IN (SELECT id FROM mailbox WHERE role = 'inbox')",
        {}, [&](const Row& row) {
          const std::int64_t unread = row.int64(3);
          unreadByMailbox[row.int64(0)] += unread;
          summary.unreadInInboxes += unread;
          if (row.int64(2) != 0) summary.unreadNewsletters += unread;
          summary.unreadByCategory[requiredText(row, 1, "category")] += unread;
        });

    // Every account with the unread copies of its inboxes (one row per inbox, or one without an
    // inbox); the demo accounts too, marked, as the counts above hold their mail.
    std::optional<std::int64_t> lastAccount;
    db.forEach(
        "SELECT a.id, a.displayName, b.id, a.isDemo FROM account a\n"
        "LEFT JOIN mailbox b ON b.accountId = a.id AND b.role = 'inbox'\n"
        "ORDER BY a.id, b.id",
        {}, [&](const Row& row) {
          const std::int64_t account = row.int64(0);
          if (account != lastAccount) {
            summary.accounts.push_back({requiredText(row, 1, "name"), 0});
            if (row.int64(3) != 0) summary.accounts.back().demo = true;
          }
          lastAccount = account;
          if (const auto mailbox = row.optionalInt64(2))
            if (const auto it = unreadByMailbox.find(*mailbox); it != unreadByMailbox.end())
              summary.accounts.back().unreadInInbox += it->second;
        });

    for (const auto& [sender, unread] : busiestSenders(db, inboxes))
      summary.topUnreadSenders.push_back(senderShown(db, inboxes, sender, unread));

    summary.unreadImportant =
        count("SELECT COUNT(*) FROM unreadCopy WHERE priority = 'important' AND " + notTrashOrJunk);
    return summary;
  });
}

}  // namespace mailapi
