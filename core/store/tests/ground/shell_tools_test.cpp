// SQLite's own shell on a store made by the program, with none of the program's SQL functions:
// a user or a support script checks the file and changes its rows with the standard tools.

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <fstream>

#include "core/store/app_database.hpp"
#include "core/store/tests/reads/generated_store.hpp"

namespace quenvale {
namespace {

struct ShellRun {
  int status = -1;
  std::string output;  ///< standard output and error together
};

/// Runs `sql` through the sqlite3 shell on `file`, stopping at the first error.
ShellRun shell(const std::filesystem::path& file, const std::string& sql) {
  const auto script = file.parent_path() / "shell-script.sql";
  std::ofstream(script) << sql;
  const std::string command = "sqlite3 -bail '" + file.string() + "' < '" + script.string() + "' 2>&1";
  ShellRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe))
    run.output.append(buffer.data(), read);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ShellTools, TheSqliteShellChecksAStoreMadeByTheProgramAndChangesItsMessages) {
  testing::GeneratedStore g(testing::storeShapes().front());
  const auto file = g.folder.path() / AppDatabase::fileName;
  const std::int64_t id = g.store->dbWriter().read(
      [](Database& db) { return *db.fetchInt64("SELECT MIN(id) FROM message WHERE messageIdHeader IS NOT NULL"); });
  g.store.reset();

  // Checked, and copied whole as a backup script would (VACUUM INTO builds every index again).
  const auto copy = g.folder.path() / "copy.sqlite";
  ShellRun checked = shell(file, "PRAGMA integrity_check;\nVACUUM INTO '" + copy.string() + "';\n");
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output, "ok\n");
  {
    Database copied(copy.string(), Database::Role::serial);
    EXPECT_EQ(copied.fetchText("PRAGMA integrity_check"), "ok");
    EXPECT_NO_THROW(copied.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')"));
  }

  // A message's row rewritten, its Message-ID too (with the key the program files it under, as a
  // script that changes the id writes it), through the indexes and the triggers of the full-text
  // index, the unread copies and the correspondents.
  const std::string newId = "<Fixed-By-The-Shell@example.org>";
  ShellRun changed =
      shell(file,
            "UPDATE message SET subject = 'Changed by the shell', fromName = 'Shell', "
            "isNewsletter = 1 - isNewsletter, date = '2001-02-03 04:05:06.000', snippet = 'shell', "
            "threadId = id, messageIdHeader = '" +
                newId + "', messageKey = " + std::to_string(referenceKey(newId)) + " WHERE id = " + std::to_string(id) +
                ";\n"
                "SELECT changes();\n"
                "PRAGMA integrity_check;\n");
  EXPECT_EQ(changed.status, 0) << changed.output;
  EXPECT_EQ(changed.output, "1\nok\n");

  auto store = AppDatabase::openShared(g.folder.path());
  store->dbWriter().writeWithoutTransaction([&](Database& db) {
    EXPECT_EQ(db.fetchText("SELECT subject FROM message WHERE id = ?", {id}), "Changed by the shell");
    EXPECT_EQ(db.fetchInt64("SELECT rowid FROM message_ft WHERE message_ft MATCH 'shell' AND rowid = ?", {id}), id);
    EXPECT_EQ(db.fetchInt64("SELECT id FROM message INDEXED BY message_on_account_messageKey\n"
                            "WHERE accountId = (SELECT accountId FROM message WHERE id = ?1) AND messageKey = ?2 "
                            "AND messageIdHeader = ?3",
                            {id, referenceKey(newId), newId}),
              id);
    EXPECT_EQ(db.fetchText("PRAGMA integrity_check"), "ok");
    EXPECT_NO_THROW(db.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')"));
  });
}

}  // namespace
}  // namespace quenvale
