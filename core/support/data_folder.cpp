/*
 * Works out the user's data directory from the environment or, failing that, the password
 * database, and creates the application's private folder below it.
 */
#include "core/support/data_folder.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace quenvale {

std::filesystem::path userDataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* entry = getpwuid(getuid())) home = entry->pw_dir;
  }
  // With no home from either source the result is /.local/share.
  return std::filesystem::path(home ? home : "/") / ".local" / "share";
}

std::filesystem::path applicationSupportFolder(std::string_view name) {
  namespace fs = std::filesystem;
  fs::path folder = userDataHome() / fs::path(name);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

}  // namespace quenvale
