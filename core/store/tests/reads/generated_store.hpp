#pragma once
// Small generated stores of different shapes for the comparisons of the fast reads with the
// reference statements, written through the store's public writes (saveHeaders, insert,
// saveBody, saveClassifications, setSeen, move) from a seeded generator:
//
//   - conversations that span mailboxes (the user's replies in Sent, copies in an "all" mailbox)
//     and arrive in any order (replies before their parents, References only, ids in other
//     letter cases), so threading joins and merges them;
//   - locations in trash and junk, unread and flagged ones in every colour;
//   - messages stored whole without a thread id; runs of messages with the same date;
//   - attachments whose names hold the search words, bodies with a common and a rare word, and
//     classifications in every category.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/store/app_database.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale::testing {

struct StoreShape {
  const char* name;
  const char* key;  ///< the name in a test's name: letters and digits only
  unsigned seed;
  int accounts;  ///< 1 to 3
  int conversations;
  int longestThread;  ///< messages of the longest conversation
  int trashPercent;   ///< conversations whose home is trash (junk gets half as many)
  int unreadPercent;
  int equalDatePercent;   ///< messages dated exactly as the one before
  int unthreadedPercent;  ///< conversations stored whole, without a thread id
  int allCopyPercent;     ///< messages that also lie in the account's "all" mailbox
  int replyFirstPercent;  ///< conversations whose messages arrive newest first
  bool datesBackward;     ///< each message stored is older than the one before (mail fetched newest first)
};

inline const std::vector<StoreShape>& storeShapes() {
  static const std::vector<StoreShape> shapes = {
      {"one account, long conversations across mailboxes, many equal dates", "longConversations", 11, 1, 70, 9, 8, 25,
       35, 5, 60, 20, false},
      {"three accounts, short conversations, much trash and junk, many without thread", "muchTrashUnthreaded", 22, 3,
       110, 3, 25, 40, 10, 25, 20, 10, false},
      {"two accounts, conversations joined late, mostly unread", "joinedLateMostlyUnread", 33, 2, 60, 6, 10, 70, 15, 10,
       40, 60, false},
      {"two accounts, every message threaded", "everyMessageThreaded", 44, 2, 60, 5, 15, 30, 20, 0, 30, 30, false},
      {"two accounts, newest mail stored first", "newestStoredFirst", 55, 2, 80, 5, 10, 30, 15, 10, 30, 20, true},
  };
  return shapes;
}

/// A shape as a failing parameterised test prints it.
inline void PrintTo(const StoreShape& shape, std::ostream* out) { *out << shape.name; }

/// The end of the name of a test parameterised by shape: the shape's key.
inline std::string shapeKey(const ::testing::TestParamInfo<StoreShape>& info) { return info.param.key; }

/// The account and mailbox ids of one generated account, and its address.
struct GeneratedBoxes {
  std::int64_t account = 0;
  std::string address;
  std::int64_t inbox = 0, sent = 0, trash = 0, junk = 0, archive = 0, all = 0, work = 0, lists = 0;
  bool operator==(const GeneratedBoxes&) const = default;
};

/// Fills an empty store with the mail of a shape through the store's writes.
class StoreGenerator {
 public:
  StoreGenerator(const StoreShape& shape, std::shared_ptr<AppDatabase> store)
      : store(std::move(store)), shape_(shape), rng_(shape.seed) {}

  void run() {
    for (int a = 0; a < shape_.accounts; ++a) addAccount(a);
    for (int c = 0; c < shape_.conversations; ++c) addConversation(c);
    for (auto& [mailbox, batch] : pending_) flush(mailbox, batch);
    addUnthreaded();
    addBodiesAndClassifications();
    touchUp();
  }

  std::shared_ptr<AppDatabase> store;
  std::vector<GeneratedBoxes> accounts;

  static constexpr const char* commonWord = "meeting";
  static constexpr const char* rareWord = "zyxquartz";
  static constexpr const char* attachmentWord = "budget";

 private:
  using Boxes = GeneratedBoxes;
  std::vector<std::int64_t> locationIds() const {
    return store->dbWriter().read(
        [](Database& db) { return db.fetchInt64s("SELECT id FROM messageLocation ORDER BY id"); });
  }

  struct Pending {
    std::vector<SyncedHeader> headers;
  };

  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  std::int64_t pick(std::int64_t n) { return static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(n)); }

  void addAccount(int a) {
    const std::string email = "user" + std::to_string(a) + "@gen.example";
    Account account = store->addAccount(
        Account::make(std::nullopt, email, std::nullopt, email, "User", "imap" + std::to_string(a) + ".example", 993,
                      ConnectionSecurity::tls, "smtp.example", 465, ConnectionSecurity::tls, AuthType::password,
                      MailProvider::generic, Date{}, false));
    Boxes b;
    b.account = *account.id;
    b.address = email;
    store->dbWriter().write([&](Database& db) {
      std::vector<Mailbox> list = {
          Mailbox::make(std::nullopt, b.account, "INBOX", "Inbox", "/", MailboxRole::inbox),
          Mailbox::make(std::nullopt, b.account, "Sent", std::nullopt, "/", MailboxRole::sent),
          Mailbox::make(std::nullopt, b.account, "Trash", std::nullopt, "/", MailboxRole::trash),
          Mailbox::make(std::nullopt, b.account, "Junk", std::nullopt, "/", MailboxRole::junk),
          Mailbox::make(std::nullopt, b.account, "Archive", std::nullopt, "/", MailboxRole::archive),
          Mailbox::make(std::nullopt, b.account, "All", std::nullopt, "/", MailboxRole::all),
          Mailbox::make(std::nullopt, b.account, "Work", std::nullopt, "/"),
          Mailbox::make(std::nullopt, b.account, "Lists", std::nullopt, "/")};
      for (const auto& box : AppDatabase::saveMailboxes(db, list, b.account)) {
        if (box.path == "INBOX")
          b.inbox = *box.id;
        else if (box.path == "Sent")
          b.sent = *box.id;
        else if (box.path == "Trash")
          b.trash = *box.id;
        else if (box.path == "Junk")
          b.junk = *box.id;
        else if (box.path == "Archive")
          b.archive = *box.id;
        else if (box.path == "All")
          b.all = *box.id;
        else if (box.path == "Work")
          b.work = *box.id;
        else
          b.lists = *box.id;
      }
    });
    accounts.push_back(b);
  }

  /// A message id with the characters that matter to the comparisons now and then: LIKE's
  /// wildcards, a slash and a quote (escaped in the stored JSON), letters in either case.
  std::string messageId(int conversation, int k) {
    std::string local = "c" + std::to_string(conversation) + "." + std::to_string(k);
    switch (rng_() % 10) {
      case 0:
        local += "_x";
        break;
      case 1:
        local += "/y";
        break;
      case 2:
        local += "\"q";
        break;
      case 3:
        local += "Ab";
        break;
      case 4:
        local += "é";
        break;
      default:
        break;
    }
    return "<" + local + "@gen.example>";
  }
  static std::string otherCase(std::string id) {
    for (char& c : id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return id;
  }

  Date nextDate() {
    if (!chance(shape_.equalDatePercent)) clock_ += (shape_.datesBackward ? -1 : 1) * (60 + pick(600));
    return Date(std::chrono::seconds(clock_));
  }

  void addConversation(int c) {
    const Boxes& a = accounts[static_cast<std::size_t>(pick(static_cast<std::int64_t>(accounts.size())))];
    const int roll = static_cast<int>(pick(100));
    std::int64_t home = roll < shape_.trashPercent           ? a.trash
                        : roll < shape_.trashPercent * 3 / 2 ? a.junk
                        : roll < 70                          ? a.inbox
                        : roll < 80                          ? a.archive
                        : roll < 90                          ? a.work
                                                             : a.lists;
    const int size = home == a.junk ? 1 : 1 + static_cast<int>(pick(shape_.longestThread));
    const bool replyFirst = chance(shape_.replyFirstPercent);
    // One draw a statement: the order in which a call's arguments are evaluated is the compiler's
    // own, and the store must be the same whichever built it (these are GCC's orders).
    const std::string correspondentAddress = "person" + std::to_string(pick(12)) + "@x.example";
    const EmailAddress correspondent("Person " + std::to_string(pick(12)), correspondentAddress);
    std::vector<std::string> ids;
    std::vector<std::pair<std::int64_t, SyncedHeader>> made;
    for (int k = 0; k < size; ++k) {
      SyncedHeader h;
      h.messageIdHeader = messageId(c, k);
      const bool mine = k > 0 && chance(35);
      if (mine) {
        h.from = EmailAddress("Me", a.address);
      } else if (chance(30)) {
        const std::string address = "other" + std::to_string(pick(5)) + "@y.example";
        const std::string name = chance(20) ? "" : "Other " + std::to_string(pick(5));
        h.from = EmailAddress(name, address);
      } else {
        h.from = correspondent;
      }
      h.subject = (k ? "Re: topic " : "topic ") + std::to_string(c) + (chance(15) ? std::string(" ") + commonWord : "");
      h.to = {mine ? correspondent : EmailAddress("Me", a.address)};
      h.date = nextDate();
      h.size = 1000 + pick(5000);
      h.flags.seen = !chance(shape_.unreadPercent);
      h.flags.flagged = chance(12);
      if (h.flags.flagged) {
        static const char* bits[] = {"$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"};
        for (const char* bit : bits)
          if (chance(40)) h.flags.keywords.push_back(bit);
      }
      if (k > 0) {
        const int linkage = static_cast<int>(pick(4));
        const std::string parent = ids[static_cast<std::size_t>(pick(k))];
        if (linkage != 1) h.inReplyTo = parent;
        if (linkage != 0) {
          for (std::size_t r = 0; r < ids.size(); ++r) h.references.push_back(chance(20) ? otherCase(ids[r]) : ids[r]);
          if (chance(10)) h.references.push_back(h.references.front());
        }
      }
      if (chance(12)) {
        h.hasAttachments = true;
        h.attachments = {
            SyncedAttachment{chance(50) ? std::string(attachmentWord) + "-" + std::to_string(c) + ".pdf" : "notes.txt",
                             "application/pdf", 1000, std::nullopt, chance(20), "2", "base64"}};
      }
      ids.push_back(*h.messageIdHeader);
      const std::int64_t mailbox = mine && home != a.trash ? a.sent : home;
      made.emplace_back(mailbox, h);
      if (a.all && mailbox != a.trash && mailbox != a.junk && chance(shape_.allCopyPercent)) {
        SyncedHeader copy = h;
        copy.flags.seen = h.flags.seen || chance(50);
        made.emplace_back(a.all, copy);
      }
    }
    if (replyFirst) std::reverse(made.begin(), made.end());
    for (auto& [mailbox, h] : made) {
      h.uid = ++uids_[mailbox];
      pending_[mailbox].headers.push_back(std::move(h));
      if (pending_[mailbox].headers.size() >= 7) flush(mailbox, pending_[mailbox]);
    }
  }

  void flush(std::int64_t mailbox, Pending& batch) {
    if (batch.headers.empty()) return;
    const std::int64_t account = store->dbWriter().read(
        [&](Database& db) { return *db.fetchInt64("SELECT accountId FROM mailbox WHERE id = ?", {mailbox}); });
    store->saveHeaders(batch.headers, account, mailbox);
    batch.headers.clear();
  }

  void addUnthreaded() {
    const int count =
        shape_.unthreadedPercent == 0 ? 0 : std::max(2, shape_.conversations * shape_.unthreadedPercent / 100);
    for (int i = 0; i < count; ++i) {
      const Boxes& a = accounts[static_cast<std::size_t>(pick(static_cast<std::int64_t>(accounts.size())))];
      const std::int64_t into = i % 5 == 0 ? a.trash : i % 3 == 0 ? a.sent : a.inbox;
      Message m =
          Message::make(std::nullopt, a.account, "<whole" + std::to_string(i) + "@gen.example>",
                        "stored whole " + std::to_string(i) + (i % 4 == 0 ? std::string(" ") + commonWord : ""),
                        EmailAddress(i % 2 ? "Writer" : "", "writer@z.example"), {EmailAddress("Me", a.address)}, {},
                        nextDate(), std::string("text of a message stored whole"), 100, false, false);
      std::vector<Attachment> parts;
      if (i % 3 == 0) {
        Attachment part;
        part.filename = std::string("Annual-") + attachmentWord + ".xlsx";
        part.mimeType = "application/vnd.ms-excel";
        part.size = 10;
        parts.push_back(part);
      }
      store->insert(m, into, std::nullopt, i % 2 == 0, i % 7 == 0, parts);
    }
  }

  void addBodiesAndClassifications() {
    const auto ids =
        store->dbWriter().read([](Database& db) { return db.fetchInt64s("SELECT id FROM message ORDER BY id"); });
    std::vector<std::pair<std::int64_t, Classification>> verdicts;
    int rare = 3;
    for (std::int64_t id : ids) {
      if (chance(40)) {
        std::string body = "plain words about the week";
        if (chance(30)) body += std::string(" ") + commonWord + "s";
        if (rare > 0 && chance(5)) {
          body += std::string(" ") + rareWord;
          --rare;
        }
        store->saveBody(id, body, std::nullopt);
      }
      if (chance(60)) {
        static const MailCategory categories[] = {MailCategory::primary, MailCategory::transactions,
                                                  MailCategory::updates, MailCategory::promotions};
        verdicts.push_back(
            {id, Classification{categories[pick(4)], chance(10) ? MailPriority::important : MailPriority::normal, "",
                                Classification::Source::rules, false}});
      }
    }
    store->saveClassifications(verdicts);
  }

  /// Local writes after sync: some read, some flagged, some moved to trash or a folder.
  void touchUp() {
    const auto locations = locationIds();
    std::vector<std::int64_t> read, trash;
    for (std::int64_t id : locations) {
      if (chance(8))
        read.push_back(id);
      else if (chance(4))
        trash.push_back(id);
    }
    store->setSeen(true, read);
    store->move(trash, MailboxRole::trash);
  }

  StoreShape shape_;
  std::mt19937 rng_;
  std::int64_t clock_ = 1'700'000'000;
  std::map<std::int64_t, std::int64_t> uids_;
  std::map<std::int64_t, Pending> pending_;
};

/// Where a test program keeps the stores it generated, one file a shape, for its later tests (each
/// CTest runs in a process of its own, and generating a shape costs about a second under the
/// sanitizers): a folder beside the program, or the one a test sets. Nothing when neither can be
/// had; the stores are then generated for each test.
inline std::optional<std::filesystem::path>& generatedStoreFolderOverride() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

/// The stores generated in this process (not copied).
inline int& storesGeneratedHere() {
  static int count = 0;
  return count;
}

namespace generated_store_detail {

inline std::string hexHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

/// The program's own identity: its path, device, inode, size, modification and change times. A
/// rebuilt program (other generator code, other store code) never reads the stores of the one
/// before it.
inline std::optional<std::string> programIdentity() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  struct stat status {};
  if (error || ::stat(program.c_str(), &status) != 0) return std::nullopt;
  return hexHash(program.string() + "|" + std::to_string(status.st_dev) + "|" + std::to_string(status.st_ino) + "|" +
                 std::to_string(status.st_size) + "|" + std::to_string(status.st_mtim.tv_sec) + "." +
                 std::to_string(status.st_mtim.tv_nsec) + "|" + std::to_string(status.st_ctim.tv_sec) + "." +
                 std::to_string(status.st_ctim.tv_nsec));
}

inline std::optional<std::filesystem::path> storeFolder() {
  if (generatedStoreFolderOverride()) return generatedStoreFolderOverride();
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.string() + ".stores";
}

/// Every value of the shape: two shapes with one key never share a file.
inline std::string shapeIdentity(const StoreShape& s) {
  return hexHash(std::string(s.name) + "|" + s.key + "|" + std::to_string(s.seed) + "|" + std::to_string(s.accounts) +
                 "|" + std::to_string(s.conversations) + "|" + std::to_string(s.longestThread) + "|" +
                 std::to_string(s.trashPercent) + "|" + std::to_string(s.unreadPercent) + "|" +
                 std::to_string(s.equalDatePercent) + "|" + std::to_string(s.unthreadedPercent) + "|" +
                 std::to_string(s.allCopyPercent) + "|" + std::to_string(s.replyFirstPercent) + "|" +
                 std::to_string(s.datesBackward));
}

/// An exclusive lock on a file, held while it lives (and let go by the system if the process dies).
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0)
      throw std::filesystem::filesystem_error("Cannot open the lock", path,
                                              std::error_code(errno, std::generic_category()));
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) {
        const int code = errno;
        ::close(fd_);
        throw std::filesystem::filesystem_error("Cannot lock", path, std::error_code(code, std::generic_category()));
      }
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace generated_store_detail

/// A store of a shape in a folder of its own. The first test of a shape in a program generates it
/// (under a lock, so that the tests CTest runs at once generate it once), closes it and keeps its
/// file under a name made of the program's identity and the shape's values, written under
/// another name and renamed into place; each test then opens a copy of that file in its own folder.
/// Every test thus starts from the same store, just closed and opened again.
class GeneratedStore {
 public:
  using Boxes = GeneratedBoxes;

  /// The shape's store, copied from the program's kept file (made first when missing).
  explicit GeneratedStore(const StoreShape& shape) {
    if (!copyKept(shape)) generateHere(shape);
  }
  /// The shape generated here through the store's writes, and left open as the writes left it.
  struct Fresh {};
  GeneratedStore(const StoreShape& shape, Fresh) { generateHere(shape); }

  testing::TempFolder folder;
  std::shared_ptr<AppDatabase> store;
  std::vector<Boxes> accounts;

  std::vector<std::int64_t> mailboxIds() const {
    return store->dbWriter().read([](Database& db) { return db.fetchInt64s("SELECT id FROM mailbox ORDER BY id"); });
  }
  std::vector<std::int64_t> locationIds() const {
    return store->dbWriter().read(
        [](Database& db) { return db.fetchInt64s("SELECT id FROM messageLocation ORDER BY id"); });
  }

  static constexpr const char* commonWord = StoreGenerator::commonWord;
  static constexpr const char* rareWord = StoreGenerator::rareWord;
  static constexpr const char* attachmentWord = StoreGenerator::attachmentWord;

  /// The accounts of a generated store as the generator named them, read back from the store.
  static std::vector<Boxes> accountsOf(AppDatabase& store) {
    return store.dbWriter().read([](Database& db) {
      std::vector<Boxes> out;
      for (std::int64_t id : db.fetchInt64s("SELECT id FROM account ORDER BY id")) {
        Boxes b;
        b.account = id;
        b.address = *db.fetchText("SELECT email FROM account WHERE id = ?", {id});
        db.forEach("SELECT id, path FROM mailbox WHERE accountId = ?", {id}, [&](const Row& row) {
          const std::int64_t box = row.int64(0);
          const std::string path = row.text(1);
          (path == "INBOX"     ? b.inbox
           : path == "Sent"    ? b.sent
           : path == "Trash"   ? b.trash
           : path == "Junk"    ? b.junk
           : path == "Archive" ? b.archive
           : path == "All"     ? b.all
           : path == "Work"    ? b.work
                               : b.lists) = box;
        });
        out.push_back(b);
      }
      return out;
    });
  }

 private:
  void generateHere(const StoreShape& shape) {
    StoreGenerator generator(shape, AppDatabase::openShared(folder.path()));
    generator.run();
    ++storesGeneratedHere();
    store = std::move(generator.store);
    accounts = std::move(generator.accounts);
  }

  /// Opens a copy of the kept file of `shape`, making it first when it is missing; false when the
  /// program has no folder to keep it in.
  bool copyKept(const StoreShape& shape) {
    namespace fs = std::filesystem;
    using namespace generated_store_detail;
    const auto where = storeFolder();
    const auto program = programIdentity();
    if (!where || !program) return false;
    std::error_code error;
    fs::create_directories(*where, error);
    if (error) return false;
    const std::string name = *program + "-" + shape.key + "-" + shapeIdentity(shape);
    const fs::path kept = *where / (name + ".sqlite");
    const fs::path copy = folder.path() / AppDatabase::fileName;
    if (!fs::copy_file(kept, copy, error)) {
      try {
        const FileLock lock(*where / (name + ".lock"));
        if (!fs::copy_file(kept, copy, error)) {
          {
            GeneratedStore made(shape, Fresh{});
            made.store.reset();  // the last connection closed: the write-ahead log is checkpointed and gone
            const fs::path partial = *where / (name + ".sqlite.partial-" + std::to_string(::getpid()));
            fs::copy_file(made.folder.path() / AppDatabase::fileName, partial, fs::copy_options::overwrite_existing);
            fs::rename(partial, kept);
          }
          // The files of the program's earlier builds.
          for (const auto& entry : fs::directory_iterator(*where, error))
            if (!entry.path().filename().string().starts_with(*program + "-")) fs::remove(entry.path(), error);
          fs::copy_file(kept, copy);
        }
      } catch (const fs::filesystem_error& failure) {
        std::fprintf(stderr, "generated store not kept (%s): generated for this test\n", failure.what());
        fs::remove(copy, error);
        return false;
      }
    }
    store = AppDatabase::openShared(folder.path());
    accounts = accountsOf(*store);
    return true;
  }
};

}  // namespace quenvale::testing
