#pragma once
// The SQLite shell run on a store file in a process of its own: another program writing the
// store while this one has it open.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace quenvale::testing {

/// The exit status of the SQLite shell run on `file` with `sql`; -1 when it could not be started.
inline int runSQLiteShell(const std::filesystem::path& file, const std::string& sql) {
  const std::string path = file.string();
  const char* argv[] = {"sqlite3", "-bail", "-cmd", ".timeout 10000", path.c_str(), sql.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace quenvale::testing
