#pragma once
// Writes a large folder of messages into a Dovecot Maildir for the benchmarks that read one back.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

namespace kestovar::bench {

/// Writes messages `first` to `last` into `folder` (a Maildir folder: the user's Maildir itself for
/// the inbox), `writeMessage(out, i)` writing message i; `tag` goes into the file names. The
/// files belong to the owner of `homes` (Dovecot's mail user), or Dovecot cannot index them.
inline void writeMaildirMessages(const std::filesystem::path& homes, const std::filesystem::path& folder, int first,
                                 int last, const std::string& tag,
                                 const std::function<void(std::ostream&, int)>& writeMessage) {
  struct stat owner {};
  ::stat(homes.c_str(), &owner);
  auto own = [&](const std::filesystem::path& path) { (void)::chown(path.c_str(), owner.st_uid, owner.st_gid); };
  const auto cur = folder / "cur";
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(folder / sub);
  for (int i = first; i <= last; ++i) {
    const auto path = cur / ("1700000000." + std::to_string(i) + "." + tag + ":2,S");
    {
      std::ofstream out(path, std::ios::binary);
      writeMessage(out, i);
    }
    own(path);
  }
  for (auto path = folder; path != homes && path.has_parent_path(); path = path.parent_path()) own(path);
  for (const char* sub : {"cur", "new", "tmp"}) own(folder / sub);
}

/// Fills the folder `folderName` of `maildir` with `count` messages (see writeMaildirMessages), once:
/// a folder that already holds them is kept as it stands.
inline void fillMaildir(const std::filesystem::path& homes, const std::filesystem::path& maildir,
                        const std::string& folderName, int count, const std::string& tag,
                        const std::function<void(std::ostream&, int)>& writeMessage) {
  const auto folder = maildir / ("." + folderName);
  const auto cur = folder / "cur";
  if (std::filesystem::exists(cur) && std::distance(std::filesystem::directory_iterator(cur), {}) >= count) {
    struct stat owner {};
    ::stat(homes.c_str(), &owner);
    for (auto path = folder; path != homes && path.has_parent_path(); path = path.parent_path())
      (void)::chown(path.c_str(), owner.st_uid, owner.st_gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      (void)::chown(entry.path().c_str(), owner.st_uid, owner.st_gid);
    return;
  }
  writeMaildirMessages(homes, folder, 1, count, tag, writeMessage);
}

}  // namespace kestovar::bench
