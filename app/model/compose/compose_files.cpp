// The compose attachments folder, and files opened with the application gathered into one new
// compose window.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "core/support/crypto.hpp"
#include "core/support/data_folder.hpp"

namespace kestovar {

namespace fs = std::filesystem;

namespace {

/// Files opened together within this pause land in the same compose window.
constexpr auto gatherPause = std::chrono::milliseconds(100);

}  // namespace

fs::path ComposeOps::freshComposeFolder() {
  if (composeFolder.empty()) composeFolder = quenvale::applicationSupportFolder("Kestovar") / "Compose Attachments";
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
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw fs::filesystem_error("write", file, std::make_error_code(std::errc::io_error));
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
  // The folder's own path, or one with an empty last element (a trailing slash), matched whole.
  return (rootEnd == root.end() || (std::next(rootEnd) == root.end() && rootEnd->empty())) && pathAt != path.end() &&
         path != root;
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
