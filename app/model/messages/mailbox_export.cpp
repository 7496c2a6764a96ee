// Exporting a mailbox into one mbox file: the save panel, the progress the sidebar shows, and
// the file itself, which appears at the chosen place only once it is complete.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace fs = std::filesystem;
using quenvale::MailboxRole;

std::string MailboxOps::exportFileName(const quenvale::Mailbox& mailbox) {
  std::string name = mailbox.name;
  if (mailbox.role) {
    switch (*mailbox.role) {
      case MailboxRole::inbox:
        name = quenvale::localized("Inbox");
        break;
      case MailboxRole::drafts:
        name = quenvale::localized("Drafts");
        break;
      case MailboxRole::sent:
        name = quenvale::localized("Sent");
        break;
      case MailboxRole::junk:
        name = quenvale::localized("Junk");
        break;
      case MailboxRole::trash:
        name = quenvale::localized("Trash");
        break;
      case MailboxRole::archive:
        name = quenvale::localized("Archive");
        break;
      case MailboxRole::all:
        name = quenvale::localized("All Mail");
        break;
    }
  }
  // The save panel proposes it: one safe file name, whatever the server called the folder.
  return AttachmentOps::saveName(name + ".mbox");
}

asio::awaitable<void> MailboxOps::exportMailbox(quenvale::Mailbox mailbox) {
  auto self = shared_from_this();
  if (!mailbox.id || exportProgress.peek() || choosingExportFile_ || !services_.chooser) co_return;
  // While the panel is open a second request shows no second panel.
  choosingExportFile_ = true;
  auto chooser = services_.chooser;
  std::optional<FileChooser::SaveChoice> choice;
  try {
    choice = co_await chooser->chooseSaveFile(exportFileName(mailbox));
  } catch (const std::exception&) {
    choice.reset();
  }
  choosingExportFile_ = false;
  if (!choice || choice->file.empty()) co_return;
  exportProgress = std::pair<std::int64_t, std::int64_t>{0, 0};
  const std::int64_t id = *mailbox.id;
  spawn([self, id, file = choice->file, replace = choice->replaceConfirmed]() -> asio::awaitable<void> {
    std::function<asio::awaitable<void>()> operation = [self, id, file, replace]() {
      return self->runMailboxExport(id, file, replace);
    };
    co_await self->runMailboxOperation(std::move(operation));
  });
}

namespace {

/// A private (0600) empty file beside `to`, hidden by its leading dot.
fs::path makeTemporaryBeside(const fs::path& to) {
  const fs::path temporary = to.parent_path() / ("." + quenvale::randomUUIDString() + ".exporting");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), to.string());
  ::close(fd);
  return temporary;
}

/// Flushes the written file to the disk and renames it to `to`.
void publish(const fs::path& temporary, const fs::path& to, bool replace) {
  int code = 0;
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    code = errno;
  } else {
    if (::fsync(fd) != 0) code = errno;
    ::close(fd);
  }
  if (!code && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0)
    code = errno;
  if (code) throw std::system_error(code, std::generic_category(), to.string());
}

}  // namespace

asio::awaitable<void> MailboxOps::runMailboxExport(std::int64_t id, fs::path to, bool replace) {
  auto self = shared_from_this();
  auto model = model_.lock();
  auto folders = services_.folders;
  const std::uint64_t generation = ++exportGeneration_;
  if (!exportProgress.peek()) exportProgress = std::pair<std::int64_t, std::int64_t>{0, 0};
  std::exception_ptr failure;
  fs::path temporary;
  try {
    if (!model || !folders) throw std::runtime_error("The sync engine is not running.");
    temporary = makeTemporaryBeside(to);
    // Reports come on the engine's thread; each is applied on the main thread while this export
    // is still the running one.
    std::weak_ptr<MailboxOps> weak = self;
    MainContext* main = model->environment().main;
    std::function<void(std::int64_t, std::int64_t)> progress = [weak, main, generation](std::int64_t done,
                                                                                        std::int64_t total) {
      main->post([weak, generation, done, total] {
        auto ops = weak.lock();
        if (!ops || ops->exportGeneration_ != generation || !ops->exportProgress.peek()) return;
        ops->exportProgress = std::pair<std::int64_t, std::int64_t>{done, total};
      });
    };
    co_await folders->exportMailbox(id, temporary, std::move(progress));
    publish(temporary, to, replace);
  } catch (...) {
    failure = std::current_exception();
  }
  ++exportGeneration_;
  if (failure) {
    // Nothing half-written is left at the chosen place, and an earlier file there stays as it was.
    if (!temporary.empty()) ::unlink(temporary.c_str());
    exportProgress = std::nullopt;
    std::rethrow_exception(failure);
  }
  if (services_.launcher) services_.launcher->showInFolder(to);
  exportProgress = std::nullopt;
}

}  // namespace kestovar
