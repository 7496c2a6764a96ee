// The compose attachments folder, and files opened with the application gathered into one new
// compose window.
#include <fcntl.h>
#include <sys/stat.h>

#include <asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "core/support/crypto.hpp"
#include "core/support/data_folder.hpp"

namespace kestovar {

namespace fs = std::filesystem;

namespace {

/// Files opened together within this pause land in the same compose window.
constexpr auto gatherPause = std::chrono::milliseconds(100);

}  // namespace

fs::path ComposeOps::defaultComposeFolder() { return quenvale::userDataHome() / "Kestovar" / "Compose Attachments"; }

fs::path ComposeOps::freshComposeFolder() {
  fs::create_directories(composeFolder);
  // Files from mail and copies of the user's files: readable by the user alone.
  fs::permissions(composeFolder, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path folder = composeFolder / quenvale::randomUUIDString();
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
  return folder;
}

fs::path ComposeOps::saveComposeAttachmentData(const std::string& data, const std::string& name) {
  const fs::path file = freshComposeFolder() / AttachmentOps::saveName(name);
  // Written beside the target and moved into place, so that the name never holds half a file.
  fs::path partial = file;
  partial += ".tmp";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  std::error_code error;
  if (!out) {
    fs::remove(partial, error);
    throw fs::filesystem_error("write", file, std::make_error_code(std::errc::io_error));
  }
  fs::rename(partial, file, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw fs::filesystem_error("rename", partial, file, error);
  }
  return file;
}

fs::path ComposeOps::copyIntoComposeAttachments(const fs::path& file, const std::string& name) {
  const fs::path copy = freshComposeFolder() / AttachmentOps::saveName(name);
  AttachmentOps::copyFile(file, copy, false);
  return copy;
}

bool ComposeOps::isInComposeAttachments(const fs::path& file) const {
  if (composeFolder.empty()) return false;
  const fs::path root = composeFolder.lexically_normal();
  const fs::path path = file.lexically_normal();
  auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // The folder's components matched whole (an empty last one is a trailing slash); the folder
  // itself counts as inside.
  return rootEnd == root.end() || (std::next(rootEnd) == root.end() && rootEnd->empty());
}

void ComposeOps::attachFile(const fs::path& file) {
  auto model = model_.lock();
  if (!model) return;
  fs::path used = file;
  if (!isInComposeAttachments(file)) {
    const bool granted = model->startFileAccess ? model->startFileAccess(file) : false;
    try {
      used = copyIntoComposeAttachments(file, file.filename().string());
    } catch (const std::exception& error) {
      if (granted && model->stopFileAccess) model->stopFileAccess(file);
      std::string reason = error.what();
      if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error)) reason = fsError->code().message();
      model->errorMessage = "“" + file.filename().string() + "” could not be attached: " + reason;
      return;
    }
    if (granted && model->stopFileAccess) model->stopFileAccess(file);
  }
  filesToAttach.push_back(used);
  if (attachmentTask_) return;
  auto task = std::make_shared<MainWork>(*model->environment().main);
  attachmentTask_ = task;
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  std::weak_ptr<Clock> weakClock = model->environment().clock;
  std::function<asio::awaitable<void>()> body = [weak, task, weakClock]() -> asio::awaitable<void> {
    // The clock that holds this task's wake-up must not be kept alive by it.
    Clock* clock = nullptr;
    if (auto held = weakClock.lock()) clock = held.get();
    if (!clock) co_return;
    co_await clock->sleep(gatherPause);
    task->finish({});
    if (task->isCancelled()) co_return;
    if (auto ops = weak.lock()) ops->flushFilesToAttach();
  };
  model->spawn(std::move(body));
}

void ComposeOps::flushFilesToAttach() {
  auto model = model_.lock();
  if (!model || filesToAttach.empty()) return;
  if (attachmentTask_) attachmentTask_->cancel();
  attachmentTask_.reset();
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  for (const auto& file : filesToAttach) draft.attachments.push_back(file.string());
  filesToAttach.clear();
  attachmentWindowsOpening.insert(draft.id);
  model->reopenDraft(std::move(draft));
}

void ComposeOps::composeWindowOpened(const std::string& draftId) {
  auto model = model_.lock();
  if (!model || !attachmentWindowsOpening.count(draftId)) return;
  // Removed on a later turn of the main loop: the quit flow still sees the window on its way
  // while the window is being made.
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  model->environment().main->post([weak, draftId] {
    if (auto ops = weak.lock()) ops->attachmentWindowsOpening.erase(draftId);
  });
}

}  // namespace kestovar

namespace kestovar {

namespace {

/// The sub-folder of the root a stored file lies in, by name: the first component below the root
/// that has more below it (none for the root itself or a file directly in it).
std::optional<std::string> folderNameOf(const fs::path& root, const fs::path& file) {
  const fs::path base = root.lexically_normal();
  const fs::path path = file.lexically_normal();
  auto at = path.begin();
  for (auto part = base.begin(); part != base.end() && at != path.end(); ++part) {
    if (part->empty()) break;
    ++at;
  }
  if (at == path.end() || at->empty() || std::next(at) == path.end()) return std::nullopt;
  return at->string();
}

}  // namespace

void ComposeOps::registerComposeAttachments(const std::vector<std::string>& files, const std::string& owner) {
  std::set<std::string> current;
  for (const auto& file : files) {
    if (!isInComposeAttachments(file)) continue;
    if (auto name = folderNameOf(composeFolder, file)) current.insert(*name);
  }
  const auto previous = composeAttachmentFoldersInUse[owner];
  for (const auto& name : current) {
    if (previous.count(name)) continue;
    std::error_code error;
    fs::last_write_time(composeFolder / name, fs::file_time_type::clock::now(), error);
  }
  composeAttachmentFoldersInUse[owner] = std::move(current);
}

void ComposeOps::releaseComposeAttachments(const std::string& owner) {
  auto found = composeAttachmentFoldersInUse.find(owner);
  if (found == composeAttachmentFoldersInUse.end()) return;
  const auto released = std::move(found->second);
  composeAttachmentFoldersInUse.erase(found);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& name : released) {
    std::error_code error;
    fs::last_write_time(composeFolder / name, fs::file_time_type::clock::now(), error);
    composeAttachmentFoldersReleased[name] = now;
  }
}

bool ComposeOps::isComposeAttachmentFolderUnused(const std::string& folderName) const {
  for (const auto& [owner, names] : composeAttachmentFoldersInUse)
    if (names.count(folderName)) return false;
  if (auto released = composeAttachmentFoldersReleased.find(folderName);
      released != composeAttachmentFoldersReleased.end())
    return std::chrono::steady_clock::now() - released->second > staleAge;
  return true;
}

void ComposeOps::removeStaleComposeAttachmentFolders() {
  auto model = model_.lock();
  if (!model) return;
  const fs::path root = composeFolder;
  fs::path kept;
  try {
    kept = keptFolderMade();
  } catch (const std::exception&) {
    // Without the kept folder nothing is removed: a local copy there might name any folder.
    return;
  }
  // The listing and the dates away from the main thread; the test and the removal on it, so that
  // no window can take a folder between the two. The folders that the local copies of windows
  // never reopened, and the kept sends, name are kept for them.
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  auto main = model->environment().main;
  std::function<void()> scan = [weak, root, kept, main] {
    std::error_code error;
    const std::set<std::string> keptFor = keptComposeFolders(kept, root);
    std::vector<fs::path> candidates;
    const auto cutoff = fs::file_time_type::clock::now() - staleAge;
    for (const auto& entry : fs::directory_iterator(root, error)) {
      struct statx info {};
      if (::statx(AT_FDCWD, entry.path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) continue;
      // Without a creation time the change time alone decides.
      const auto toTime = [](const statx_timestamp& t) {
        return fs::file_time_type::clock::from_sys(
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec))));
      };
      const bool hasBirth = (info.stx_mask & STATX_BTIME) != 0;
      if (hasBirth && !(toTime(info.stx_btime) < cutoff)) continue;
      if (!(toTime(info.stx_mtime) < cutoff)) continue;
      if (keptFor.count(entry.path().filename().string())) continue;
      candidates.push_back(entry.path());
    }
    for (const auto& path : candidates) {
      main->post([weak, path] {
        auto ops = weak.lock();
        if (!ops || !ops->isComposeAttachmentFolderUnused(path.filename().string())) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
      });
    }
  };
  if (auto background = model->environment().background) {
    asio::post(background, std::move(scan));
  } else {
    scan();
  }
}

fs::path ComposeOps::privateTemporaryFolder(const std::string& purpose) {
  if (cacheFolder.empty()) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = xdg && *xdg == '/' ? fs::path(xdg) : fs::path(home && *home ? home : "/tmp") / ".cache";
    cacheFolder = base / "Kestovar";
  }
  const fs::path parent = cacheFolder / AttachmentOps::saveName(purpose);
  fs::create_directories(parent);
  fs::permissions(cacheFolder, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path folder = parent / quenvale::randomUUIDString();
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
  return folder;
}

}  // namespace kestovar
