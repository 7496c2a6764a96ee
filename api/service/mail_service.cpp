// Listing accounts, resolving mailbox names and searching.

#include "api/service/mail_service.hpp"

#include "api/service/demo_mail.hpp"
#include "api/service/search_limits.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/rules/search_calendar.hpp"
#include "core/rules/search_query.hpp"
#include "core/store/app_database.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

using quenvale::AppDatabase;
using quenvale::Database;
using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::Row;

namespace {
/// The engine behind a demo account's mail is the store itself: it never reaches a server.
std::shared_ptr<MailEngine> demoAware(const std::shared_ptr<AppDatabase>& db, std::shared_ptr<MailEngine> engine) {
  // A null engine stays null instead of being wrapped, so `engine()` still tells a caller that
  // there is none.
  if (!engine) return engine;
  return std::make_shared<DemoAwareEngine>(db, std::move(engine));
}
}  // namespace

// `db` is copied into `db_`, not moved, because `demoAware` reads the same parameter afterwards.
// The calendar store and the contact book stay null here.
MailService::MailService(std::shared_ptr<AppDatabase> db, std::shared_ptr<MailEngine> engine)
    : db_(db), engine_(demoAware(db, std::move(engine))) {}

MailService::MailService(std::shared_ptr<AppDatabase> db, std::shared_ptr<MailEngine> engine,
                         std::shared_ptr<quenvale::SystemCalendarStore> calendars,
                         std::shared_ptr<quenvale::ContactBook> contacts)
    : db_(db),
      engine_(demoAware(db, std::move(engine))),
      calendars_(std::move(calendars)),
      contactBook_(std::move(contacts)) {}

// Only an ASCII lower-case first letter changes: "inbox" gives 105 - 97 + 65 = 73, "I". Empty text
// and text that starts with anything else come back as they were.
std::string roleDisplayName(std::string_view role) {
  std::string name(role);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

namespace {
// A role wins over the mailbox's own name, so an Inbox reads the same in every account whatever
// its folder is called. Only a mailbox without a role shows its stored name.
std::string mailboxDisplayName(const quenvale::Mailbox& box) {
  return box.role ? roleDisplayName(quenvale::rawValue(*box.role)) : box.name;
}
}  // namespace

// Joins four reads in memory: accounts, mailboxes, unread counts and totals, the last two looked
// up by mailbox id.
std::vector<AccountInfo> MailService::accounts() const {
  // The demo accounts too, marked: their mail is in every search.
  const auto accounts = db_->accounts();
  // Loaded once and walked again for each account below, which keeps the table order within an
  // account without a statement per account.
  const auto mailboxes = db_->mailboxes();
  const auto unread = db_->unreadCounts();
  // The distinct messages of every mailbox, kept in step by the store's triggers: one read
  // for all mailboxes instead of a count per mailbox.
  const auto totals = db_->dbWriter().read([](Database& db) {
    // For the scope "m12", `substr(scope, 2)` starts at the second character and gives "12", cast
    // to mailbox 12. SUM folds the rows that share a scope into one total.
    std::unordered_map<std::int64_t, std::int64_t> totals;
    // The mailboxes' scopes are "m" and the id: a range of the counts' key, not a scan of them all.
    db.forEach(
        "SELECT CAST(substr(scope, 2) AS INTEGER) AS mailboxId, SUM(total) AS total FROM categoryCount\n"
        "WHERE scope >= 'm' AND scope < 'n' GROUP BY scope",
        {}, [&](const Row& row) { totals[row.int64("mailboxId")] = row.int64("total"); });
    return totals;
  });

  std::vector<AccountInfo> result;
  for (const auto& account : accounts) {
    // Ids are optional in the records. Skipping a record without one here, and a mailbox without
    // one below, is what makes the later dereferences valid.
    if (!account.id) continue;
    AccountInfo info{*account.id, account.email, account.displayName, {}};
    if (account.isDemo) info.demo = true;
    for (const auto& box : mailboxes) {
      if (box.accountId != *account.id || !box.id) continue;
      MailboxInfo mailbox;
      mailbox.id = *box.id;
      mailbox.name = mailboxDisplayName(box);
      mailbox.path = box.path;
      if (box.role) mailbox.role = std::string(quenvale::rawValue(*box.role));
      // A mailbox missing from either map isn't an error: its count keeps the default of
      // `MailboxInfo`.
      if (auto it = unread.find(*box.id); it != unread.end()) mailbox.unread = it->second;
      if (auto it = totals.find(*box.id); it != totals.end()) mailbox.total = it->second;
      info.mailboxes.push_back(std::move(mailbox));
    }
    result.push_back(std::move(info));
  }
  return result;
}

// The id wins and is passed on without a check that such a mailbox exists, as no store is at hand
// in this static method; `search` makes that check itself.
MailboxScope MailService::mailboxScope(const std::optional<std::string>& mailbox,
                                       std::optional<std::int64_t> mailboxId) {
  if (mailboxId) return MailboxScope::mailbox(*mailboxId);
  // An absent name is treated as "all", and letter case doesn't matter: "INBOX" finds the inbox.
  // The error at the end quotes the lower-cased form.
  const std::string name = quenvale::unicode::lowercased(mailbox.value_or("all"));
  if (name == "all" || name == "everywhere" || name.empty()) return MailboxScope::everywhere();
  if (name == "inbox") return MailboxScope::role(MailboxRole::inbox);
  if (name == "sent") return MailboxScope::role(MailboxRole::sent);
  if (name == "drafts") return MailboxScope::role(MailboxRole::drafts);
  if (name == "archive") return MailboxScope::role(MailboxRole::archive);
  if (name == "junk" || name == "spam") return MailboxScope::role(MailboxRole::junk);
  if (name == "trash" || name == "bin") return MailboxScope::role(MailboxRole::trash);
  if (name == "flagged") return MailboxScope::flagged();
  if (name == "unread") return MailboxScope::unread();
  if (name == "today") return MailboxScope::today();
  if (name == "attachments") return MailboxScope::attachments();
  throw ServiceError::invalid("Unknown mailbox \u201c" + name +
                              "\u201d. Use inbox, sent, drafts, archive, junk, trash, flagged, unread, today, "
                              "attachments or all; or pass mailbox_id from list_accounts.");
}

// Everything that can be refused is refused before messages are read. The rows then go through a
// fixed order: filter by account, collapse copies, cut to the limit, and only then look up the
// classifications and addresses of what is left.
std::vector<MessageItem> MailService::search(const SearchRequest& request) const {
  const MailboxScope scope = mailboxScope(request.mailbox, request.mailboxId);
  // Keyed by id because it serves four steps: the check of the requested id, the account filter,
  // the all-mail test and the names in the answer.
  std::unordered_map<std::int64_t, quenvale::Mailbox> mailboxes;
  for (auto& box : db_->mailboxes())
    if (box.id) mailboxes.emplace(*box.id, std::move(box));
  // An id of nothing would answer "no messages", which reads as an empty mailbox.
  if (request.mailboxId && !mailboxes.contains(*request.mailboxId))
    throw ServiceError::notFound("mailbox " + std::to_string(*request.mailboxId));
  // An unknown account would otherwise have the filter below drop every row and look like a search
  // without matches.
  if (request.accountId && !db_->account(*request.accountId))
    throw ServiceError::notFound("account " + std::to_string(*request.accountId));
  std::optional<quenvale::SearchQuery> query;
  if (request.query) {
    // The length is checked before parsing, so an overlong text costs no parse.
    if (quenvale::unicode::characterCount(*request.query) > maxSearchCharacters)
      throw ServiceError::invalid("`" + request.queryName + "` is too long: at most " +
                                  std::to_string(maxSearchCharacters) + " characters.");
    // No mail holds one, and the full-text index's query language ends its text at it.
    if (request.query->find('\0') != std::string::npos)
      throw ServiceError::invalid("`" + request.queryName + "` can't hold a NUL character.");
    query = quenvale::SearchQuery::parsing(*request.query, quenvale::SearchCalendar::current());
    // Counted on the parsed query, since the text alone doesn't show how it splits. Two words, one
    // sender and the unread filter make 2 + 1 + 1 = 4 parts.
    const auto parts = query->terms.size() + query->excluded.size() + query->from.size() + query->to.size() +
                       query->subject.size() + query->filename.size() + (query->isUnread ? 1 : 0) +
                       (query->isFlagged ? 1 : 0) + (query->hasAttachment ? 1 : 0) + (query->after ? 1 : 0) +
                       (query->before ? 1 : 0);
    if (parts > maxSearchParts)
      throw ServiceError::invalid("`" + request.queryName + "` has " + std::to_string(parts) +
                                  " words and filters; at most " + std::to_string(maxSearchParts) +
                                  " are searched for at once.");
  }
  // Zero and negative limits become 1 and anything above 200 becomes 200, which also bounds the
  // fetch size and makes the cast to `size_t` below valid.
  const std::int64_t limit = std::clamp<std::int64_t>(request.limit, 1, 200);
  // More rows than `limit` are asked for because later steps drop some. A limit of 25 asks for 75,
  // or with an account for max(125, 200) = 200; a limit of 200 asks for 600 or 1000.
  const std::int64_t fetchSize = request.accountId ? std::max<std::int64_t>(5 * limit, 200) : 3 * limit;

  auto rows = db_->messages(scope, query, request.threaded, false, request.category, quenvale::MessageSort::date, false,
                            {}, std::nullopt, fetchSize);

  // The account isn't among the arguments of the store call, so it is applied here, through each
  // row's mailbox.
  if (request.accountId) {
    std::erase_if(rows, [&](const quenvale::MessageSummary& row) {
      auto it = mailboxes.find(row.mailboxId);
      // A row whose mailbox isn't in the map goes too, as its account can't be told.
      return it == mailboxes.end() || it->second.accountId != *request.accountId;
    });
  }

  // One row per message, at its first row's place; a copy in the all-mail folder gives way to
  // a later copy elsewhere, so a message reads as being in the Inbox rather than in "All Mail".
  auto inAllMail = [&](std::int64_t mailboxId) {
    auto it = mailboxes.find(mailboxId);
    // A mailbox that isn't in the map counts as outside all-mail, so its row is kept.
    return it != mailboxes.end() && it->second.role == MailboxRole::all;
  };
  std::vector<quenvale::MessageSummary> unique;
  std::unordered_map<std::int64_t, std::size_t> position;
  for (auto& row : rows) {
    // `unique.size()` is the index the row gets if it is pushed; for a message already seen,
    // `emplace` changes nothing and `it` gives the earlier index. Rows 7 (all-mail), 9 (Inbox), 7
    // (Inbox) end as 7 (Inbox), 9 (Inbox).
    auto [it, inserted] = position.emplace(row.messageId, unique.size());
    if (inserted) {
      unique.push_back(std::move(row));
    } else if (inAllMail(unique[it->second].mailboxId) && !inAllMail(row.mailboxId)) {
      // Overwriting in place keeps the order of the rows and leaves the indexes in `position`
      // valid.
      unique[it->second] = std::move(row);
    }
  }
  // Cut only after the copies are collapsed, so the limit counts messages, not copies, and a later
  // copy can still replace an all-mail one.
  if (static_cast<std::int64_t>(unique.size()) > limit) unique.resize(static_cast<std::size_t>(limit));

  std::vector<std::int64_t> ids;
  for (const auto& row : unique) ids.push_back(row.messageId);
  // One lookup for the whole list and one for the addresses, rather than one per item, keep the
  // number of statements independent of the result's size.
  const auto classified = classifications(ids);
  const auto emails = accountEmails();

  std::vector<MessageItem> items;
  items.reserve(unique.size());
  for (const auto& row : unique) {
    MessageItem item;
    item.id = row.messageId;
    item.threadId = row.threadId;
    item.date = row.date;
    item.from = row.fromAddress;
    // An empty sender name is treated like a missing one, leaving `fromName` unset.
    if (row.fromName && !row.fromName->empty()) item.fromName = row.fromName;
    item.subject = row.subject;
    item.snippet = row.snippet;
    if (auto box = mailboxes.find(row.mailboxId); box != mailboxes.end()) {
      item.mailbox = mailboxDisplayName(box->second);
      if (auto email = emails.find(box->second.accountId); email != emails.end()) item.account = email->second;
    }
    item.unread = !row.isSeen;
    item.flag = flagName(row.isFlagged, row.flagColor);
    item.hasAttachments = row.hasAttachments;
    if (request.threaded) item.threadCount = row.threadCount;
    // A message without a stored classification is absent from the map and leaves both fields
    // untouched.
    if (auto c = classified.find(row.messageId); c != classified.end()) {
      item.category = std::string(quenvale::rawValue(c->second.category));
      item.priority = std::string(quenvale::rawValue(c->second.priority));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Opens a read of its own; code already inside a read passes its `Database` to the static overload
// instead.
std::map<std::int64_t, std::string> MailService::accountEmails() const {
  return db_->dbWriter().read([](Database& db) { return accountEmails(db); });
}

std::map<std::int64_t, std::string> MailService::accountEmails(Database& db) {
  // The two columns alone: the answers name accounts, and decoding whole accounts cost more than
  // the rest of a cheap call's reads.
  std::map<std::int64_t, std::string> emails;
  // Columns are read by position, so 0 and 1 below must follow the order of this SELECT.
  db.forEach("SELECT id, email FROM account", {},
             [&](const quenvale::Row& row) { emails.emplace(row.int64(0), row.text(1)); });
  return emails;
}

}  // namespace mailapi
