// Writers of the classification and sender-category tables.

#include "core/store/app_database.hpp"
#include "core/store/condition_text.hpp"
#include "core/store/id_groups.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

// Stores one classification per message and gathers what is needed to make new ones.
// unclassifiedInputs returns inbox messages that have no classification row, saveClassifications
// writes the results, and uncertainClassifications then lists those the rules were unsure of. The
// model column tells where a row came from, and clearRuleClassifications relies on it to spare the
// user's own choices. senderRules reads back what setSenderCategory stored, and
// unreadCountsByCategory sums unread mail per category.
void AppDatabase::saveClassifications(const std::vector<std::pair<std::int64_t, Classification>>& classifications,
                                      Date now) const {
  if (classifications.empty()) return;
  dbWriter().write([&](Database& db) {
    // All rows go in one write, and a message classified before has its row replaced, whatever its
    // source was.
    for (const auto& [messageId, c] : classifications) {
      db.execute(
          "INSERT OR REPLACE INTO classification (messageId, priority, category, reason, model, createdAt, uncertain)\n"
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {messageId, toSQL(rawValue(c.priority)), toSQL(rawValue(c.category)), toSQL(c.reason),
           toSQL(rawValue(c.source)), toSQL(now), toSQL(c.isUncertain)});
    }
  });
}

void AppDatabase::clearRuleClassifications() const {
  // Rows marked 'user' survive. Inbox messages that lose their row here become candidates for
  // unclassifiedInputs again.
  dbWriter().write([](Database& db) { db.execute("DELETE FROM classification WHERE model IN ('rules', 'model')"); });
}

void AppDatabase::setSenderCategory(MailCategory category, std::string_view address, Date now) const {
  // Lowercased because the update below compares it with lower(m.fromAddress).
  const std::string sender = unicode::lowercased(address);
  const SQLValue categoryText = toSQL(rawValue(category));
  // The rule and the change to stored mail commit together. The LEFT JOIN also reaches messages
  // that have no classification yet, which get the priority 'normal'. Writing 'user' as the model
  // protects these rows from clearRuleClassifications, and uncertain = 0 keeps them out of
  // uncertainClassifications.
  dbWriter().write([&](Database& db) {
    db.execute("INSERT OR REPLACE INTO senderRule (address, category, createdAt) VALUES (?, ?, ?)",
               {sender, categoryText, toSQL(now)});
    // The sender's stored mail takes the category at once and keeps its priority.
    db.execute(
        "INSERT OR REPLACE INTO classification (messageId, priority, category, reason, model, createdAt, uncertain)\n"
        "SELECT m.id, COALESCE(c.priority, 'normal'), ?, 'You chose this category for the sender', 'user', ?, 0\n"
        "FROM message m LEFT JOIN classification c ON c.messageId = m.id\n"
        "WHERE lower(m.fromAddress) = ?",
        {categoryText, toSQL(now), sender});
  });
}

std::map<std::string, MailCategory> AppDatabase::senderRules() const {
  return dbWriter().read([](Database& db) {
    std::map<std::string, MailCategory> out;
    db.forEach("SELECT address, category FROM senderRule", {}, [&](const Row& row) {
      // A category text this build does not know is skipped, so the sender counts as having no
      // rule.
      if (auto category = mailCategoryFromRawValue(row.text("category"))) out.emplace(row.text("address"), *category);
    });
    return out;
  });
}

}  // namespace quenvale

// --- Reads of the classification service and the category bar ------------------------------------

#include <nlohmann/json.hpp>

#include "core/model/json_forms.hpp"

namespace quenvale {
namespace {

// Absent and unreadable lists both become empty, so one malformed message cannot abort the reading
// of a whole batch.
std::vector<EmailAddress> addressesOrEmpty(const std::optional<std::string>& json) {
  if (!json) return {};
  try {
    return parseAddressList(*json);
  } catch (const std::exception&) {
    return {};
  }
}

using store::placeholders;

// A message between the first query and the sender facts. Its address lists stay as JSON text
// until the final loop parses them.
struct Candidate {
  std::int64_t id = 0;
  std::int64_t accountId = 0;
  ClassifierInput input;
  std::optional<std::string> toAddresses, ccAddresses;
};

}  // namespace

// Reads everything in one read, so the candidates, the sender facts and scannedThrough describe
// the same state. Messages qualify through an inbox location with an id above afterLocationId,
// newest first.
AppDatabase::UnclassifiedBatch AppDatabase::unclassifiedInputs(std::int64_t limit, std::int64_t afterLocationId) const {
  return dbWriter().read([&](Database& db) {
    UnclassifiedBatch batch;
    // The highest inbox location id, or 0 without any. It takes no account of `limit`: with 500
    // messages waiting and a limit of 100, it already covers the 400 not returned.
    batch.scannedThrough = db.fetchInt64(
                                 "SELECT MAX(l.id) FROM messageLocation l\n"
                                 "WHERE l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'inbox')")
                               .value_or(0);
    std::vector<Candidate> candidates;
    db.forEach(
        "SELECT m.id, m.accountId, m.fromAddress, m.fromName, m.subject, m.snippet, m.bodyText,\n"
        "       m.isNewsletter, m.hasAttachments, m.toAddresses, m.ccAddresses\n"
        "FROM message m\n"
        "WHERE m.id IN (SELECT l.messageId FROM messageLocation l\n"
        "               WHERE l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'inbox') AND l.id > ?)\n"
        "  AND m.id NOT IN (SELECT messageId FROM classification)\n"
        "ORDER BY m.date DESC LIMIT ?",
        {afterLocationId, limit}, [&](const Row& row) {
          Candidate c;
          c.id = row.int64("id");
          c.accountId = row.int64("accountId");
          // This lowercased form is the key for every sender lookup below.
          c.input.fromAddress = unicode::lowercased(row.text("fromAddress"));
          c.input.fromName = row.optionalText("fromName");
          c.input.subject = row.optionalText("subject").value_or("");
          // The snippet stands in only when bodyText is NULL; an empty body is used as it is.
          c.input.text = row.optionalText("bodyText").value_or(row.optionalText("snippet").value_or(""));
          c.input.isNewsletter = row.boolean("isNewsletter");
          c.input.hasAttachments = row.boolean("hasAttachments");
          c.toAddresses = row.optionalText("toAddresses");
          c.ccAddresses = row.optionalText("ccAddresses");
          candidates.push_back(std::move(c));
        });
    // scannedThrough is already set, so the caller learns the position even when nothing is
    // waiting. Past this point there is at least one sender for the IN lists.
    if (candidates.empty()) return batch;

    // The sender facts, for the senders of this batch only.
    std::set<std::string> senderSet;
    // The set removes repeated senders, so each is bound once, and both the placeholders and the
    // arguments are made from it. Their number cannot exceed that of the candidates.
    for (const Candidate& c : candidates) senderSet.insert(c.input.fromAddress);
    Arguments senders;
    for (const std::string& s : senderSet) senders.append(s);
    const std::string in = "(" + placeholders(senderSet.size()) + ")";

    std::set<std::string> sentTo;
    db.forEach(
        "SELECT m.toAddresses FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
        "WHERE l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'sent')",
        {}, [&](const Row& row) {
          // Recipients are stored as JSON, so SQL cannot compare them directly: the sent messages
          // are parsed here, and only addresses that are also senders in this batch are kept.
          for (const EmailAddress& a : addressesOrEmpty(row.optionalText(0))) {
            std::string address = unicode::lowercased(a.address);
            if (senderSet.contains(address)) sentTo.insert(std::move(address));
          }
        });
    std::set<std::string> answered;
    db.forEach(
        "SELECT DISTINCT lower(m.fromAddress) FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
        "WHERE l.isAnswered = 1 AND lower(m.fromAddress) IN " +
            in,
        senders, [&](const Row& row) { answered.insert(row.text(0)); });
    // Counts locations, not messages: one stored in two mailboxes and seen in only one of them
    // adds 2 to n and 1 to seen.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> statistics;
    db.forEach(
        "SELECT lower(m.fromAddress) AS sender, COUNT(*) AS n, SUM(l.isSeen) AS seen\n"
        "FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
        "WHERE lower(m.fromAddress) IN " +
            in + " GROUP BY sender",
        senders, [&](const Row& row) {
          statistics[row.text("sender")] = {row.int64("n"), row.optionalInt64("seen").value_or(0)};
        });
    std::map<std::int64_t, std::string> accountAddresses;
    db.forEach("SELECT id, lower(email) AS email FROM account", {},
               [&](const Row& row) { accountAddresses[row.int64("id")] = row.optionalText("email").value_or(""); });

    for (Candidate& c : candidates) {
      ClassifierInput& input = c.input;
      input.isKnownContact = sentTo.contains(input.fromAddress);
      input.hasReplied = answered.contains(input.fromAddress);
      // Without statistics for the sender, both counts keep their defaults.
      if (auto it = statistics.find(input.fromAddress); it != statistics.end()) {
        input.senderMessages = it->second.first;
        input.senderOpened = it->second.second;
      }
      const auto to = addressesOrEmpty(c.toAddresses);
      const auto cc = addressesOrEmpty(c.ccAddresses);
      const auto account = accountAddresses.find(c.accountId);
      const std::string own = account == accountAddresses.end() ? std::string() : account->second;
      // Direct means that the account's own address is the only To recipient and there is no Cc. A
      // second To recipient or a single Cc makes it false. The size test comes before front(),
      // which needs a non-empty list.
      input.isDirect = cc.empty() && to.size() == 1 && unicode::lowercased(to.front().address) == own;
      // The input is moved out of the candidate, so it must not be used after this line. The batch
      // keeps the query's order.
      batch.inputs.emplace_back(c.id, std::move(input));
    }
    return batch;
  });
}

std::optional<Classification> AppDatabase::classification(std::int64_t messageId) const {
  return dbWriter().read([&](Database& db) {
    return db.fetchOne<Classification>(
        "SELECT * FROM classification WHERE messageId = ?", {messageId}, [](const Row& row) {
          // Unknown or missing texts fall back to primary, normal, rules and certain, so a row
          // always yields a value; only a message without a row gives none.
          return Classification{
              mailCategoryFromRawValue(row.optionalText("category").value_or("")).value_or(MailCategory::primary),
              mailPriorityFromRawValue(row.optionalText("priority").value_or("")).value_or(MailPriority::normal),
              row.optionalText("reason").value_or(""),
              classificationSourceFromRawValue(row.optionalText("model").value_or(""))
                  .value_or(Classification::Source::rules),
              row.optionalBoolean("uncertain").value_or(false)};
        });
  });
}

std::vector<AppDatabase::UncertainCandidate> AppDatabase::uncertainClassifications(std::int64_t limit) const {
  return dbWriter().read([&](Database& db) {
    // In SQL, joining text with a NULL name gives NULL, so COALESCE falls back to the bare
    // address. Rows whose model is no longer 'rules' are left out even if they are still
    // uncertain.
    return db.fetchAll<UncertainCandidate>(
        "SELECT m.id, m.subject, COALESCE(m.fromName || ' <' || m.fromAddress || '>', m.fromAddress) AS sender,\n"
        "       COALESCE(m.bodyText, m.snippet) AS text\n"
        "FROM classification c JOIN message m ON m.id = c.messageId\n"
        "WHERE c.uncertain = 1 AND c.model = 'rules'\n"
        "ORDER BY m.date DESC LIMIT ?",
        {limit}, [](const Row& row) {
          // The text is cut to its first 800 characters, which bounds the size of each candidate.
          return UncertainCandidate{row.int64("id"), row.optionalText("subject").value_or(""),
                                    row.optionalText("sender").value_or(""),
                                    unicode::prefixCharacters(row.optionalText("text").value_or(""), 800)};
        });
  });
}

std::map<MailCategory, std::int64_t> AppDatabase::unreadCountsByCategory(const MailboxScope& in, Date now) const {
  return dbWriter().read([&](Database& db) {
    std::map<MailCategory, std::int64_t> counts;
    // A scope that can be put as a condition on the tally is answered from it, without reading
    // messages. Other scopes go on to the count below. Either way, a category without unread mail
    // has no entry in the map.
    if (auto kept = keptMailboxesClause(in)) {
      // The unread locations are tallied per mailbox and category as they change.
      db.forEach("SELECT category, SUM(unread) AS n FROM unreadTally WHERE " + conditions::joined(kept->conditions) +
                     " GROUP BY category HAVING SUM(unread) > 0",
                 kept->arguments, [&](const Row& row) {
                   if (auto category = mailCategoryFromRawValue(row.text("category")))
                     counts[*category] = row.int64("n");
                 });
      return counts;
    }
    SQLConditions where = scopeClause(db, in, now);
    std::string sql =
        "SELECT COALESCE(c.category, 'primary') AS category, COUNT(*) AS n\n"
        "FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
        "LEFT JOIN classification c ON c.messageId = m.id\n"
        "WHERE l.isSeen = 0 AND ";
    // The statement so far ends in "AND ", so an empty scope needs a condition that is always
    // true.
    if (where.conditions.empty()) {
      sql += "1";
    } else {
      for (std::size_t i = 0; i < where.conditions.size(); ++i) {
        if (i > 0) sql += " AND ";
        sql += where.conditions[i];
      }
    }
    // Groups by the first result column, the COALESCE expression, so unclassified messages are
    // counted together with those stored as 'primary'.
    sql += "\nGROUP BY 1";
    db.forEach(sql, where.arguments, [&](const Row& row) {
      if (auto category = mailCategoryFromRawValue(row.text("category"))) counts[*category] = row.int64("n");
    });
    return counts;
  });
}

}  // namespace quenvale
