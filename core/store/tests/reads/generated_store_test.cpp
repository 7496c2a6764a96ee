// The generated stores the shape tests open are copies of one file a shape that the first of them
// generated: a copy holds what the generator writes (schema and every row of every table), and
// processes started at once for one shape generate it once and each open a whole copy.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/store/tests/reads/generated_store.hpp"

namespace quenvale::testing {
namespace {

/// Values that differ between any two generations of one shape: drawn at random (an account's
/// sync id, the audit journal's identity) or the time of the write (a classification's).
bool variesBetweenGenerations(const std::string& table, const std::string& column) {
  return (table == "account" && column == "syncId") || (table == "classification" && column == "createdAt") ||
         (table == "auditJournalIdentity" && column == "identity");
}

/// Every object of the store with its SQL, then every row of every table (the full-text
/// indexes' own tables among them) in the order the table holds them, each value quoted.
std::vector<std::string> describeContents(AppDatabase& store) {
  return store.dbWriter().read([](Database& db) {
    std::vector<std::string> lines;
    db.forEach("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid", {}, [&](const Row& row) {
      lines.push_back(row.text(0) + " " + row.text(1) + " on " + row.text(2) + ": " +
                      row.optionalText(3).value_or("<none>"));
    });
    const auto tables = db.fetchAll<std::string>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                                                 {}, [](const Row& row) { return row.text(0); });
    for (const std::string& table : tables) {
      std::string values;
      db.forEach("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}, [&](const Row& row) {
        const std::string column = row.text(0);
        values += (values.empty() ? "" : " || ',' || ") +
                  (variesBetweenGenerations(table, column) ? std::string("'<varies>'") : "quote(\"" + column + "\")");
      });
      db.forEach("SELECT " + values + " FROM \"" + table + "\"", {},
                 [&](const Row& row) { lines.push_back(table + ": " + row.text(0)); });
    }
    return lines;
  });
}

std::string describeAccounts(const std::vector<GeneratedBoxes>& accounts) {
  std::string out;
  for (const auto& a : accounts)
    out += std::to_string(a.account) + " " + a.address + " " + std::to_string(a.inbox) + " " + std::to_string(a.sent) +
           " " + std::to_string(a.trash) + " " + std::to_string(a.junk) + " " + std::to_string(a.archive) + " " +
           std::to_string(a.all) + " " + std::to_string(a.work) + " " + std::to_string(a.lists) + "\n";
  return out;
}

/// Points the stores kept by this process at a folder of the test's own for as long as it lives.
class KeptStoresIn {
 public:
  explicit KeptStoresIn(const std::filesystem::path& folder) { generatedStoreFolderOverride() = folder; }
  ~KeptStoresIn() { generatedStoreFolderOverride().reset(); }
  KeptStoresIn(const KeptStoresIn&) = delete;
  KeptStoresIn& operator=(const KeptStoresIn&) = delete;
};

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class GeneratedStoreOfShape : public ::testing::TestWithParam<StoreShape> {};
INSTANTIATE_TEST_SUITE_P(Shapes, GeneratedStoreOfShape, ::testing::ValuesIn(storeShapes()), shapeKey);

TEST_P(GeneratedStoreOfShape, ACopyOfTheKeptFileHoldsWhatTheGeneratorWrites) {
  TempFolder kept;
  const KeptStoresIn keeping(kept.path());
  const int before = storesGeneratedHere();
  GeneratedStore fresh(GetParam(), GeneratedStore::Fresh{});
  GeneratedStore first(GetParam());  // generates the kept file, and opens a copy of it
  EXPECT_EQ(storesGeneratedHere() - before, 2);
  ASSERT_GT(fresh.locationIds().size(), 100u);
  EXPECT_EQ(describeContents(*first.store), describeContents(*fresh.store));
  EXPECT_EQ(first.accounts, fresh.accounts);
  EXPECT_EQ(GeneratedStore::accountsOf(*fresh.store), fresh.accounts);
  // One kept file and its lock.
  const auto files = filesIn(kept.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].ends_with(".lock")) << files[0];
  EXPECT_TRUE(files[1].ends_with(".sqlite")) << files[1];

  // The next test of the shape only copies the file, into a folder of its own.
  GeneratedStore second(GetParam());
  EXPECT_EQ(storesGeneratedHere() - before, 2);
  EXPECT_EQ(second.accounts, fresh.accounts);
  EXPECT_EQ(second.locationIds(), fresh.locationIds());
  EXPECT_NE(first.folder.path(), second.folder.path());
  const auto unread = [](GeneratedStore& g) { return g.store->count(MailboxScope::everywhere(), true); };
  const std::int64_t unreadBefore = unread(first);
  ASSERT_GT(unreadBefore, 0);
  second.store->setSeen(true, second.locationIds());
  EXPECT_EQ(unread(second), 0);
  EXPECT_EQ(unread(first), unreadBefore);
}

TEST(GeneratedStores, ProcessesStartedAtOnceForOneShapeGenerateItOnceAndEachOpensAWholeCopy) {
  const StoreShape& shape = storeShapes()[1];
  TempFolder kept, out;
  const KeptStoresIn keeping(kept.path());
  constexpr int processes = 6;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Waits until every process is started, then opens the shape's store as a test does.
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      int status = 0;
      try {
        GeneratedStore g(shape);
        std::ofstream file(out.path() / std::to_string(i));
        file << storesGeneratedHere() << "\n" << describeAccounts(g.accounts);
        for (const std::string& line : describeContents(*g.store)) file << line << "\n";
        status = file.good() ? 0 : 2;
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const GeneratedStore fresh(shape, GeneratedStore::Fresh{});
  std::string expected = describeAccounts(fresh.accounts);
  for (const std::string& line : describeContents(*fresh.store)) expected += line + "\n";
  int generated = 0;
  for (int i = 0; i < processes; ++i) {
    std::ifstream file(out.path() / std::to_string(i));
    int count = -1;
    file >> count;
    file.ignore(1);
    std::stringstream rest;
    rest << file.rdbuf();
    generated += count;
    EXPECT_EQ(rest.str(), expected) << "process " << i;
  }
  EXPECT_EQ(generated, 1);
  const auto files = filesIn(kept.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].ends_with(".lock")) << files[0];
  EXPECT_TRUE(files[1].ends_with(".sqlite")) << files[1];
}

TEST(GeneratedStores, AKeptFileOfAnotherBuildOfTheProgramIsNeverRead) {
  // A kept file is named by the program's identity: the file of another build (here a store
  // without mail under every other identity's name) is never opened, and goes when the shape's
  // file of this build is made.
  const StoreShape& shape = storeShapes()[2];
  TempFolder kept, empty;
  const KeptStoresIn keeping(kept.path());
  AppDatabase::openShared(empty.path()).reset();
  GeneratedStore probe(shape);
  const auto files = filesIn(kept.path());
  ASSERT_EQ(files.size(), 2u);
  const std::string ours = files[1];
  const std::string other = "0000000000000000" + ours.substr(ours.find('-'));
  std::filesystem::remove(kept.path() / ours);
  std::filesystem::copy_file(empty.path() / AppDatabase::fileName, kept.path() / other);

  const int before = storesGeneratedHere();
  GeneratedStore g(shape);
  EXPECT_EQ(storesGeneratedHere() - before, 1);
  EXPECT_EQ(g.accounts, probe.accounts);
  EXPECT_EQ(g.locationIds(), probe.locationIds());
  EXPECT_FALSE(std::filesystem::exists(kept.path() / other));
  EXPECT_TRUE(std::filesystem::exists(kept.path() / ours));
}

}  // namespace
}  // namespace quenvale::testing
