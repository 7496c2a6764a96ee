#pragma once
// Writes a large folder of small messages into a Dovecot Maildir for the benchmarks that read one
// back, once: a folder that already holds the messages is kept as it stands.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

namespace kestovar::bench {

/// Fills the folder `folderName` of `maildir` with `count` messages, `writeMessage(out, i)` writing
/// message i (1 to count); `tag` goes into the file names. The files belong to the owner of
/// `homes` (Dovecot's mail user), or Dovecot cannot index them.
inline void fillMaildir(const std::filesystem::path& homes, const std::filesystem::path& maildir,
                        const std::string& folderName, int count, const std::string& tag,
                        const std::function<void(std::ostream&, int)>& writeMessage) {
  struct stat owner {};
  ::stat(homes.c_str(), &owner);
  auto own = [&](const std::filesystem::path& path) { (void)::chown(path.c_str(), owner.st_uid, owner.st_gid); };
  const auto folder = maildir / ("." + folderName);
  const auto cur = folder / "cur";
  auto ownAll = [&] {
    for (auto path = folder; path != homes && path.has_parent_path(); path = path.parent_path()) own(path);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) own(entry.path());
  };
  if (std::filesystem::exists(cur) && std::distance(std::filesystem::directory_iterator(cur), {}) >= count) {
    ownAll();
    return;
  }
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(folder / sub);
  for (int i = 1; i <= count; ++i) {
    std::ofstream out(cur / ("1700000000." + std::to_string(i) + "." + tag + ":2,S"), std::ios::binary);
    writeMessage(out, i);
  }
  ownAll();
}

}  // namespace kestovar::bench
