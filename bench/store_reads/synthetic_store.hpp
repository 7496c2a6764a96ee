/*
 * Builds a repeatable mail store on disk for read measurements and finds it again on later runs.
 * openOrBuild is the way in: it builds the store when its database file is absent, reports pending
 * migration steps, opens the store and has the long conversation added if needed. Both writers
 * call lookUp for the account and mailbox ids, then draw text and senders from a generator with a
 * fixed seed, so the order of the draws is part of the data. The long conversation has its own
 * seed and takes ids after those in use, which leaves the other messages as they were.
 */
#pragma once
// The synthetic store of the read benchmarks, shared by the store's and the local API's: five
// accounts with inbox, sent, drafts, trash, junk, archive and four folders each (the first also
// with an all-mail mailbox holding copies); conversations of one to fifteen messages with the
// user's replies in Sent; 20,000 senders with a skewed distribution; bodies on two in five
// messages; attachments on one in ten; classifications on three in five; one conversation of
// exactly 30 messages; one word in 12 messages only and one in about a third of them. Besides
// the count asked for, one conversation of 300 messages in the first account's inbox, dated in
// the middle of the store's span (so the first pages of the lists are those of the store
// without it); stores built before it existed get it when they are next opened.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/store/app_database.hpp"
#include "core/store/date_text.hpp"

namespace benchstore {

using namespace quenvale;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Must be at least 2: buildStore spreads the conversations outside the first account with a modulo
// by accountCount - 1.
inline constexpr int accountCount = 5;
// No syllable of Words holds an x or a q, so the vocabulary cannot produce this word and a search
// finds just the messages it was appended to.
inline constexpr const char* rareWord = "zyxquartz";
inline constexpr const char* commonWord = "meeting";
// In seconds; message id is dated about id * 25 seconds later, so a store of N messages spans
// about 25 * N seconds.
inline constexpr std::int64_t firstDate = 1'600'000'000;
inline constexpr int longConversationSize = 300;
// Also the marker by which longConversationThread recognises the conversation; with another value
// here, an existing store would be given a second one.
inline constexpr const char* longConversationRoot = "<long-conversation@bench.example>";

/// A pseudo-word vocabulary; words are drawn with a log-uniform rank, so a few are very common
/// and most are rare, roughly as in real mail.
class Words {
 public:
  Words() {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vi", "so", "pe", "da", "ri", "fu",
                                      "go", "ha", "je", "ku", "ma", "no", "pi", "se", "tu", "wa", "ye", "zo"};
    // The word spells i in base 24, lowest digit first, plus one syllable derived from i. So i =
    // 25 has the digits 1 and 1 and the extra index 175 % 24 = 7, giving "loloso". The digits make
    // the words distinct; they are plain ASCII of at least four letters.
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      int v = i;
      do {
        word += syllables[v % 24];
        v /= 24;
      } while (v > 0);
      word += syllables[(i * 7) % 24];
      words_.push_back(word);
    }
  }
  const std::string& draw(std::mt19937_64& rng) const {
    // exp(u * ln 6000) runs from 1 up to 6000, so subtracting 1 after truncation cannot wrap below
    // zero. The first word comes up when the value is under 2, for about 8% of the draws, and half
    // of the draws fall on the first 77 words. The min below guards the index against rounding at
    // the top end.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const auto rank = static_cast<std::size_t>(std::exp(u * std::log(static_cast<double>(words_.size())))) - 1;
    return words_[std::min(rank, words_.size() - 1)];
  }
  std::string text(std::mt19937_64& rng, int count) const {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += draw(rng);
    }
    return out;
  }

 private:
  std::vector<std::string> words_;
};

struct Person {
  std::string name;
  std::string address;
};

inline Person person(std::int64_t n) {
  static const char* first[] = {"Anna", "Ben", "Chloé", "David", "Emre", "Fatma", "Greta", "Hugo", "Ines", "Jonas"};
  static const char* last[] = {"Keller", "Lindqvist", "Moreau", "Novak", "Öztürk", "Petrov", "Quinn", "Rossi"};
  return {std::string(first[n % 10]) + " " + last[(n / 10) % 8],
          "sender" + std::to_string(n) + "@domain" + std::to_string(n % 331) + ".example"};
}

// Nothing is escaped, so name and address must be free of quotes and backslashes, as those
// generated here are.
inline std::string addressJSON(const Person& p) {
  return "[{\"address\":\"" + p.address + "\",\"name\":\"" + p.name + "\"}]";
}

struct Layout {
  struct AccountBoxes {
    std::int64_t id = 0;
    std::string address;
    // Zero means that the account has no mailbox of that role; buildStore tests `all` this way.
    std::int64_t inbox = 0, sent = 0, drafts = 0, trash = 0, junk = 0, archive = 0, all = 0;
    // The mailboxes without a role, in id order. buildStore picks one by a modulo of the size, so
    // there must be at least one.
    std::vector<std::int64_t> folders;
  };
  // In id order, so the first entry is the account added first, the one with the all-mail mailbox.
  std::vector<AccountBoxes> accounts;
  std::vector<std::int64_t> mailboxes;
};

inline Layout lookUp(AppDatabase& store) {
  Layout layout;
  store.dbWriter().read([&](Database& db) {
    for (std::int64_t id : db.fetchInt64s("SELECT id FROM account ORDER BY id")) {
      Layout::AccountBoxes a;
      a.id = id;
      a.address = *db.fetchText("SELECT email FROM account WHERE id = ?", {id});
      db.forEach("SELECT id, role FROM mailbox WHERE accountId = ? ORDER BY id", {id}, [&](const Row& row) {
        const std::int64_t box = row.int64(0);
        layout.mailboxes.push_back(box);
        // A null role marks an ordinary folder. A role not named below sets no field, though its
        // mailbox is still listed in layout.mailboxes.
        const auto role = row.optionalText(1);
        if (!role)
          a.folders.push_back(box);
        else if (*role == "inbox")
          a.inbox = box;
        else if (*role == "sent")
          a.sent = box;
        else if (*role == "drafts")
          a.drafts = box;
        else if (*role == "trash")
          a.trash = box;
        else if (*role == "junk")
          a.junk = box;
        else if (*role == "archive")
          a.archive = box;
        else if (*role == "all")
          a.all = box;
      });
      layout.accounts.push_back(a);
    }
  });
  return layout;
}

inline void buildStore(const fs::path& folder, std::int64_t messageCount) {
  std::cerr << "building a store of " << messageCount << " messages in " << folder << " ...\n";
  const auto started = Clock::now();
  auto store = AppDatabase::openShared(folder);
  for (int a = 0; a < accountCount; ++a) {
    const std::string email = "user" + std::to_string(a) + "@mail" + std::to_string(a) + ".example";
    Account account = store->addAccount(
        Account::make(std::nullopt, email, std::nullopt, email, "User " + std::to_string(a), "imap.example", 993,
                      ConnectionSecurity::tls, "smtp.example", 465, ConnectionSecurity::tls, AuthType::password,
                      a == 0 ? MailProvider::gmail : MailProvider::generic, Date{}, false));
    std::vector<Mailbox> list = {
        Mailbox::make(std::nullopt, *account.id, "INBOX", "Inbox", "/", MailboxRole::inbox),
        Mailbox::make(std::nullopt, *account.id, "Sent", std::nullopt, "/", MailboxRole::sent),
        Mailbox::make(std::nullopt, *account.id, "Drafts", std::nullopt, "/", MailboxRole::drafts),
        Mailbox::make(std::nullopt, *account.id, "Trash", std::nullopt, "/", MailboxRole::trash),
        Mailbox::make(std::nullopt, *account.id, "Junk", std::nullopt, "/", MailboxRole::junk),
        Mailbox::make(std::nullopt, *account.id, "Archive", std::nullopt, "/", MailboxRole::archive)};
    if (a == 0)
      list.push_back(Mailbox::make(std::nullopt, *account.id, "All Mail", std::nullopt, "/", MailboxRole::all));
    for (int i = 0; i < 4; ++i)
      list.push_back(Mailbox::make(std::nullopt, *account.id, "Folder " + std::to_string(i), std::nullopt, "/"));
    store->dbWriter().write([&](Database& db) { AppDatabase::saveMailboxes(db, list, *account.id); });
  }
  // The ids are read back after the accounts and mailboxes are saved, since the inserts below
  // refer to them.
  const Layout layout = lookUp(*store);

  const Words words;
  // A draw added, removed or moved changes every message after it, and figures from stores built
  // before and after are then no longer comparable.
  std::mt19937_64 rng(20240305);
  // True for the remainders 0 to percent - 1. Each call advances the generator, so a chance
  // skipped by a short-circuited condition also shapes what follows.
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  // The next uid of each mailbox, indexed by mailbox id. The size relies on the last listed
  // mailbox having the largest id, which holds while accounts are filled one after another.
  std::vector<std::int64_t> uidNext(static_cast<std::size_t>(layout.mailboxes.back() + 1), 1);
  const std::int64_t longThreadAt = messageCount / 2;
  bool longThreadDone = false;
  int rareLeft = 12;
  std::int64_t nextRareAt = 1;
  const char* categories[] = {"primary", "transactions", "updates", "promotions"};

  std::int64_t n = 0;  // messages written; the next message's id is n + 1
  const std::int64_t chunk = 25'000;
  while (n < messageCount) {
    store->dbWriter().write([&](Database& db) {
      // A chunk is one transaction. A conversation begun before `end` is still finished in it, so
      // a chunk can run up to 29 messages over.
      const std::int64_t end = std::min(messageCount, n + chunk);
      while (n < end) {
        // One conversation: its account, its home mailbox and its size.
        const int accountIndex = chance(40) ? 0 : 1 + static_cast<int>(rng() % (accountCount - 1));
        const auto& a = layout.accounts[static_cast<std::size_t>(accountIndex)];
        const int roll = static_cast<int>(rng() % 100);
        // Out of 100 conversations about 68 live in the inbox, 10 in the archive, 10 in a folder,
        // 5 in trash, 4 in junk and 3 in drafts.
        std::int64_t home = roll < 68   ? a.inbox
                            : roll < 78 ? a.archive
                            : roll < 88 ? a.folders[rng() % a.folders.size()]
                            : roll < 93 ? a.trash
                            : roll < 97 ? a.junk
                                        : a.drafts;
        // Junk and drafts hold single messages. Elsewhere 60% of the conversations have one
        // message, 30% have two to five (75% of the remaining 40%) and 10% have six to fifteen.
        int size = home == a.junk || home == a.drafts ? 1
                   : chance(60)                       ? 1
                   : chance(75)                       ? 2 + static_cast<int>(rng() % 4)
                                                      : 6 + static_cast<int>(rng() % 10);
        // The first inbox conversation of the first account in the second half of the store
        // becomes the one of 30 messages. About 27% of conversations qualify (0.40 * 0.68), so it
        // follows soon after the midpoint.
        const bool longThread = !longThreadDone && n >= longThreadAt && accountIndex == 0 && home == a.inbox;
        if (longThread) {
          size = 30;
          longThreadDone = true;
        }
        // A thread is named by the id of its first message, which the loop below assigns as ++n.
        const std::int64_t threadId = n + 1;
        const std::string subject = words.text(rng, 3 + static_cast<int>(rng() % 5));
        std::vector<std::string> references;
        // Log-uniform like the words: sender 1 starts about 7% of the conversations, and half of
        // them come from senders below about 141.
        const Person correspondent =
            person(static_cast<std::int64_t>(std::pow(20'000.0, std::uniform_real_distribution<double>(0, 1)(rng))));
        // The bound on n cuts off a conversation that reaches messageCount, so the total is exact.
        for (int k = 0; k < size && n < messageCount; ++k) {
          const std::int64_t id = ++n;
          const bool mine = k > 0 && chance(35);
          const Person from = mine                  ? Person{"User", a.address}
                              : k > 0 && chance(50) ? person(static_cast<std::int64_t>(rng() % 20'000))
                                                    : correspondent;
          // The user's replies go to Sent, except in a trashed conversation, which stays together
          // in the trash.
          const std::int64_t mailbox = mine && home != a.trash ? a.sent : home;
          const std::string messageId =
              longThread && k == 0 ? "<long-thread@bench.example>" : "<m" + std::to_string(id) + "@bench.example>";
          std::string body;
          const bool withBody = chance(40);
          if (withBody) {
            body = words.text(rng, 60 + static_cast<int>(rng() % 240));
            if (chance(30)) body += std::string(" ") + commonWord;
            // Thresholds advance by a fixed step whatever id was hit, so they don't drift. With
            // 120,000 messages they are 1, 10,001, 20,001 and so on to 110,001, and the first
            // message with a body at or after each takes the word.
            if (rareLeft > 0 && id >= nextRareAt) {
              body += std::string(" ") + rareWord;
              --rareLeft;
              nextRareAt += messageCount / 12;
            }
          }
          std::string fullSubject = k ? "Re: " + subject : subject;
          // Together with the word in bodies (40% * 30% = 12%), about 21% of the messages hold
          // commonWord: 1 - 0.90 * 0.88.
          if (chance(10)) fullSubject += std::string(" ") + commonWord;
          // A body starts with at least 60 words of four letters or more, 299 characters with the
          // spaces, so the words appended to it never reach the snippet. The text is ASCII, so the
          // cut cannot split a character.
          const std::string snippet = withBody ? body.substr(0, 200) : std::string();
          const bool hasAttachments = chance(10);
          // A JSON array written by hand; the generated Message-IDs need no escaping.
          std::string refs = "[";
          for (std::size_t r = 0; r < references.size(); ++r) refs += (r ? ",\"" : "\"") + references[r] + "\"";
          refs += "]";
          // Elements in braces are evaluated left to right, which fixes the order of the draws for
          // date, size and newsletter flag. Dates step by 25 seconds with less than 20 of jitter,
          // so they rise strictly with the id: message 4 falls 100 to 119 seconds after firstDate,
          // message 5 falls 125 to 144. The content hash repeats one digit chosen by the id, so it
          // takes just 16 values.
          Arguments message{
              id,
              a.id,
              messageId,
              referenceKey(messageId),
              threadId,
              fullSubject,
              from.name,
              from.address,
              addressJSON(mine ? correspondent : Person{"User", a.address}),
              std::string("[]"),
              storeDateText(Date(std::chrono::seconds(firstDate + id * 25 + static_cast<std::int64_t>(rng() % 20)))),
              snippet,
              2'000 + static_cast<std::int64_t>(rng() % 200'000),
              toSQL(hasAttachments),
              withBody ? toSQL(body) : SQLValue(nullptr),
              std::string(64, "0123456789abcdef"[id % 16]),
              toSQL(chance(8)),
              toSQL(withBody),
              references.empty() ? SQLValue(nullptr) : toSQL(references.back()),
              refs};
          db.execute(
              "INSERT INTO message (id, accountId, messageIdHeader, messageKey, threadId, subject, fromName, "
              "fromAddress, toAddresses, ccAddresses, date, snippet, size, hasAttachments, bodyText, contentHash, "
              "isNewsletter, isBodyLoaded, inReplyTo, referenceIds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?, ?, ?, ?, ?)",
              message);
          if (hasAttachments)
            db.execute(
                "INSERT INTO attachment (messageId, filename, mimeType, size, isInline, section, encoding) "
                "VALUES (?, ?, 'application/pdf', 120000, 0, '2', 'base64')",
                {id, words.draw(rng) + ".pdf"});
          // Unread are 12% in the inbox, 80% in junk and 2% elsewhere.
          const bool unread = mailbox == a.inbox ? chance(12) : mailbox == a.junk ? chance(80) : chance(2);
          const bool flagged = chance(3);
          // Files the message in one mailbox under that mailbox's next uid. A copy in all-mail
          // shares the seen state, but the flag is set in the home mailbox alone.
          const auto location = [&](std::int64_t box, bool seen) {
            db.execute(
                "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, "
                "keywords, flagColor) VALUES (?, ?, ?, ?, ?, 0, '[]', ?)",
                {id, box, uidNext[static_cast<std::size_t>(box)]++, toSQL(seen), toSQL(flagged && box == mailbox),
                 static_cast<std::int64_t>(rng() % 7)});
          };
          location(mailbox, !unread);
          // The test of a.all keeps accounts without that mailbox from getting a location in
          // mailbox 0.
          if (a.all && mailbox != a.trash && mailbox != a.junk && chance(60)) location(a.all, !unread);
          if (chance(60))
            db.execute(
                "INSERT INTO classification (messageId, priority, category, reason, model, createdAt) "
                "VALUES (?, ?, ?, '', 'rules', '2024-01-01 00:00:00.000')",
                {id, chance(5) ? "important" : "normal", categories[from.address.size() % 4]});
          references.push_back(messageId);
          // Keeps the last twelve ids, newest at the back, where inReplyTo is taken from. The 30th
          // message of a conversation cites messages 18 to 29.
          if (references.size() > 12) references.erase(references.begin());
        }
      }
    });
    std::cerr << "  " << n << " messages\n";
  }
  // ANALYZE gives the query planner its statistics, and the checkpoint moves the write-ahead log
  // into the database file and empties it. SQLite refuses a checkpoint inside a write transaction,
  // hence the call without one.
  store->dbWriter().writeWithoutTransaction([](Database& db) {
    db.execute("ANALYZE");
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  });
  std::cerr << "built in " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
            << " s\n";
}

/// The thread id of the 300-message conversation, none when the store has none.
inline std::optional<std::int64_t> longConversationThread(AppDatabase& store) {
  std::optional<std::int64_t> thread;
  store.dbWriter().read([&](Database& db) {
    thread = db.fetchInt64("SELECT COALESCE(threadId, id) FROM message WHERE messageIdHeader = ?",
                           {std::string(longConversationRoot)});
  });
  return thread;
}

/// Adds the 300-message conversation when the store has none: a mailing-list discussion in the
/// first account's inbox, each message answering the one before, every tenth one unread.
inline void addLongConversation(AppDatabase& store, std::int64_t messageCount) {
  // Makes the call repeatable: openOrBuild makes it on every opening.
  if (longConversationThread(store)) return;
  const Layout layout = lookUp(store);
  const auto& a = layout.accounts.front();
  const Words words;
  std::mt19937_64 rng(20240306);
  store.dbWriter().write([&](Database& db) {
    // Ids continue after the highest in use, and the first also serves as the thread id. As the
    // dates lie mid-store, id order and date order part ways here.
    const std::int64_t first = db.fetchInt64("SELECT COALESCE(MAX(id), 0) + 1 FROM message").value_or(1);
    std::int64_t uid =
        db.fetchInt64("SELECT COALESCE(MAX(uid), 0) + 1 FROM messageLocation WHERE mailboxId = ?", {a.inbox})
            .value_or(1);
    const std::string subject = words.text(rng, 5);
    // messageCount must be the count the store was built with, or the start is not its middle.
    // With 100,000 messages the store spans 2,500,000 seconds; the conversation starts at
    // 1,250,000 and, at ten minutes a message, ends near 1,429,400.
    const std::int64_t start = firstDate + messageCount / 2 * 25;
    std::string previous;
    std::vector<std::string> references;
    for (int k = 0; k < longConversationSize; ++k) {
      const std::int64_t id = first + k;
      const std::string messageId =
          k == 0 ? std::string(longConversationRoot) : "<long-conversation-" + std::to_string(k) + "@bench.example>";
      const Person from = person(static_cast<std::int64_t>(rng() % 400));
      // Neither search word is appended, so the number of messages holding rareWord stays the
      // same.
      const std::string body = words.text(rng, 40 + static_cast<int>(rng() % 120));
      std::string refs = "[";
      for (std::size_t r = 0; r < references.size(); ++r) refs += (r ? ",\"" : "\"") + references[r] + "\"";
      refs += "]";
      db.execute(
          "INSERT INTO message (id, accountId, messageIdHeader, messageKey, threadId, subject, fromName, fromAddress, "
          "toAddresses, ccAddresses, date, snippet, size, hasAttachments, bodyText, contentHash, isNewsletter, "
          "isBodyLoaded, inReplyTo, referenceIds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '[]', ?, ?, ?, 0, ?, ?, 1, 1, ?, "
          "?)",
          {id, a.id, messageId, referenceKey(messageId), first, k ? "Re: " + subject : subject, from.name, from.address,
           addressJSON(Person{"User", a.address}),
           storeDateText(Date(std::chrono::seconds(start + k * 600 + static_cast<std::int64_t>(rng() % 60)))),
           body.substr(0, 200), 3'000 + static_cast<std::int64_t>(rng() % 20'000), body,
           std::string(64, "0123456789abcdef"[id % 16]), previous.empty() ? SQLValue(nullptr) : toSQL(previous), refs});
      // Unread are k = 9, 19 and so on to 299: 30 messages, the newest among them.
      db.execute(
          "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, keywords, "
          "flagColor) VALUES (?, ?, ?, ?, 0, 0, '[]', 0)",
          {id, a.inbox, uid++, toSQL(k % 10 != 9)});
      previous = messageId;
      references.push_back(messageId);
      if (references.size() > 12) references.erase(references.begin());
    }
  });
}

/// The store of `messageCount` messages in `dataFolder`/reads-N, built on first use.
inline std::shared_ptr<AppDatabase> openOrBuild(const fs::path& dataFolder, std::int64_t messageCount) {
  const fs::path folder = dataFolder / ("reads-" + std::to_string(messageCount));
  // The presence of the file alone decides, so a change to buildStore reaches an existing store
  // only after its folder is deleted.
  if (!fs::exists(folder / AppDatabase::fileName)) {
    fs::create_directories(folder);
    buildStore(folder, messageCount);
  }
  // A store built by an earlier version is migrated as it opens. The run that migrates a large
  // store reads it two to three times slower than the next run does (the steps rewrite much of
  // it just before the reads), so its figures are not the store's.
  std::int64_t steps = 0;
  {
    // The steps are counted through a connection of its own, closed at the end of this block,
    // because openShared below migrates the store and would leave nothing to count.
    Database file((folder / AppDatabase::fileName).string(), Database::Role::serial);
    steps = file.fetchInt64("SELECT COUNT(*) FROM grdb_migrations").value_or(0);
  }
  // The size is made signed before the subtraction, so a store with more steps than this program
  // knows gives a negative number and no notice.
  const auto missing = static_cast<std::int64_t>(AppDatabase::migrator().names().size()) - steps;
  if (missing > 0)
    std::cerr << "the store in " << folder << " is migrated in this run (" << missing
              << (missing == 1 ? " step" : " steps")
              << "): its figures are those of a store just rewritten; run again for the store's own\n";
  auto store = AppDatabase::openShared(folder);
  addLongConversation(*store, messageCount);
  return store;
}

}  // namespace benchstore
