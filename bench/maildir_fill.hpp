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

/// The flags of message i as a Maildir file name writes them ("S" for seen, "FS" flagged and seen).
using MaildirFlags = std::function<std::string(int)>;

/// Writes messages `first` to `last` into `folder` (a Maildir folder: the user's Maildir itself for
/// the inbox), `writeMessage(out, i)` writing message i; `tag` goes into the file names, and
/// `flags` gives each message's flags (all seen without it). The names sort in message order, so
/// Dovecot gives the messages their UIDs in that order, as mail that arrived one after the other.
/// The files belong to the owner of `homes` (Dovecot's mail user), or Dovecot cannot index them.
inline void writeMaildirMessages(const std::filesystem::path& homes, const std::filesystem::path& folder, int first,
                                 int last, const std::string& tag,
                                 const std::function<void(std::ostream&, int)>& writeMessage,
                                 const MaildirFlags& flags = {}) {
  struct stat owner {};
  ::stat(homes.c_str(), &owner);
  auto own = [&](const std::filesystem::path& path) { (void)::chown(path.c_str(), owner.st_uid, owner.st_gid); };
  const auto cur = folder / "cur";
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(folder / sub);
  for (int i = first; i <= last; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, number.size() < 8 ? 8 - number.size() : 0, '0');
    const auto path = cur / ("1700000000.M" + number + "P1." + tag + ":2," + (flags ? flags(i) : "S"));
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
                        const std::function<void(std::ostream&, int)>& writeMessage, const MaildirFlags& flags = {}) {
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
  writeMaildirMessages(homes, folder, 1, count, tag, writeMessage, flags);
}

/// Fills the empty Maildir folder `folder` with messages 1 to `count` as hard links to a copy kept
/// in `homes`/.bench-templates/`templateName` (written once, see fillMaildir; the name must tell
/// the count and the corpus apart): a mailbox of a hundred thousand messages is made again for
/// every run in seconds. Dovecot only renames and unlinks the files of a folder, so the copy stays
/// as it was written.
inline void linkMaildirMessages(const std::filesystem::path& homes, const std::string& templateName,
                                const std::filesystem::path& folder, int count,
                                const std::function<void(std::ostream&, int)>& writeMessage,
                                const MaildirFlags& flags = {}) {
  const auto templates = homes / ".bench-templates";
  fillMaildir(homes, templates, templateName, count, templateName, writeMessage, flags);
  struct stat owner {};
  ::stat(homes.c_str(), &owner);
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(folder / sub);
  for (const auto& entry : std::filesystem::directory_iterator(templates / ("." + templateName) / "cur"))
    std::filesystem::create_hard_link(entry.path(), folder / "cur" / entry.path().filename());
  for (auto path = folder; path != homes && path.has_parent_path(); path = path.parent_path())
    (void)::chown(path.c_str(), owner.st_uid, owner.st_gid);
  for (const char* sub : {"cur", "new", "tmp"}) (void)::chown((folder / sub).c_str(), owner.st_uid, owner.st_gid);
}

}  // namespace kestovar::bench
