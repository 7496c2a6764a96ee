// Attachments: the shared download, fetching ahead, opening and saving, with the file rules that
// keep names and contents from mail from doing harm.
#include "app/model/messages/attachment_ops.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "app/model/app_model.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"
#include "core/sync/sync_errors.hpp"
#include "core/text/link_schemes.hpp"
#include "mailproto/mime/mail_syntax.hpp"

namespace kestovar {

namespace fs = std::filesystem;
using quenvale::Attachment;

// MARK: The desktop launcher

bool GioLauncher::openFile(const fs::path& file) {
  // GIO launches by URI, so the path goes through a GFile, which also escapes characters such as
  // spaces. Both the handle and the string belong to this method and are released on its single
  // way out.
  GFile* handle = g_file_new_for_path(file.c_str());
  gchar* uri = g_file_get_uri(handle);
  const bool opened = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  g_object_unref(handle);
  return opened;
}

bool GioLauncher::openLink(const std::string& url) {
  // A link from a message: only what a browser or a mail program opens.
  if (!quenvale::isOpenableLink(url)) return false;
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

void GioLauncher::showInFolder(const fs::path& file) {
  // The session bus connection is shared, and this call hands out one reference, given back at the
  // end. Without a session bus there is nobody to ask, so the method returns before it allocates
  // anything.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GFile* handle = g_file_new_for_path(file.c_str());
  gchar* uri = g_file_get_uri(handle);
  // The "^as" format reads a null-terminated array and copies its strings into the variant, so the
  // URI can be freed right after the call is queued, without waiting for an answer.
  const gchar* uris[] = {uri, nullptr};
  // Fire and forget: a desktop without a file manager simply shows nothing.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_free(uri);
  g_object_unref(handle);
  g_object_unref(bus);
}

// MARK: File rules

std::string AttachmentOps::saveName(std::string_view fileName) {
  std::string name(fileName);
  // Replaced before sanitising, so that the parts of a name with separators survive as one
  // component: "a/b:c.pdf" becomes "a-b-c.pdf".
  for (char& c : name)
    if (c == '/' || c == ':') c = '-';
  return tarnwick::sanitizedFileName(name, "Attachment");
}

// The result is free only at the moment of the look; nothing reserves it. Callers copy with
// `replace` false, so that a file created in between makes the copy fail instead of being
// overwritten.
fs::path AttachmentOps::uniqueSaveURL(const fs::path& folder, std::string_view fileName) {
  const std::string name = saveName(fileName);
  const fs::path asPath(name);
  // extension() includes the dot, which is cut off here and put back when a number is added. Only
  // the last suffix counts: "report.tar.gz" continues as "report.tar 2.gz". A name that ends in a
  // dot has nothing after it, so the whole name is the base.
  const std::string extension = asPath.has_extension() ? asPath.extension().string().substr(1) : "";
  const std::string base = extension.empty() ? name : asPath.stem().string();
  fs::path candidate = folder / name;
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a
  // taken name. Numbering starts at 2 because the plain name is the first candidate.
  for (std::int64_t n = 2; fs::symlink_status(candidate, error).type() != fs::file_type::not_found; ++n) {
    candidate = folder / (base + " " + std::to_string(n) + (extension.empty() ? "" : "." + extension));
  }
  return candidate;
}

namespace {

// Changes ASCII letters only, whatever the locale; bytes of other characters pass through
// unchanged. That is enough for comparing with the list below, which is plain ASCII in lower case.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Names a desktop runs, installs or interprets when asked to open them.
constexpr std::array<std::string_view, 44> runnableExtensions = {
    "appimage", "apk", "bash", "bat",     "bin",        "cmd",    "com", "cpl", "csh",  "deb", "desktop",
    "dmg",      "elf", "exe",  "flatpak", "flatpakref", "gadget", "hta", "jar", "jnlp", "js",  "jse",
    "ksh",      "lnk", "msi",  "msp",     "out",        "php",    "pkg", "pl",  "ps1",  "py",  "pyc",
    "rb",       "rpm", "run",  "scr",     "sh",         "snap",   "vb",  "vbe", "vbs",  "wsf", "zsh"};

}  // namespace

// The name is tested first and settles the matter without opening the file. The bytes are read
// only when the name has no dot or its extension is not listed, which catches a program called
// "photo.jpg".
bool AttachmentOps::couldRunCode(const fs::path& file, std::string_view name) {
  const std::string lower = lowered(name);
  // Only what follows the last dot is compared: "Setup.EXE" gives "exe" and matches,
  // "setup.exe.txt" gives "txt" and goes on to the bytes.
  if (const auto dot = lower.rfind('.'); dot != std::string::npos) {
    const std::string_view extension = std::string_view(lower).substr(dot + 1);
    if (std::find(runnableExtensions.begin(), runnableExtensions.end(), extension) != runnableExtensions.end())
      return true;
  }
  std::ifstream in(file, std::ios::binary);
  std::array<char, 4> head{};
  in.read(head.data(), head.size());
  // The view covers just the bytes that were read, so a file shorter than four bytes is compared
  // by its real length and not by the zeros left in the array.
  const auto got = in.gcount();
  const std::string_view bytes(head.data(), static_cast<std::size_t>(got));
  // The ELF mark is written as two literals because E is a hexadecimal digit: in one literal the
  // escape would swallow it.
  return bytes.starts_with(
             "\x7f"
             "ELF") ||
         bytes.starts_with("MZ") || bytes.starts_with("#!");
}

// The target name appears only in the last step, once the temporary file is written, synced and
// closed. Until then a failure leaves an existing target as it was. Each failure is thrown as a
// system_error carrying the errno value, which callers compare with EEXIST.
void AttachmentOps::copyFile(const fs::path& from, const fs::path& to, bool replace) {
  auto fail = [](int code, const std::string& what) { throw std::system_error(code, std::generic_category(), what); };
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) fail(errno, from.string());
  // A rename works only within one file system, so the temporary file has to lie in the target's
  // own folder. The random name and O_EXCL keep two copies running at once from sharing it.
  const fs::path temporary = to.parent_path() / ("." + quenvale::randomUUIDString() + ".saving");
  // 0600: a file from mail is the user's alone to read (whoever else can see the folder), and it
  // is never executable, whatever it was before.
  const int target = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (target < 0) {
    // Kept before close, which may set errno itself.
    const int code = errno;
    ::close(source);
    fail(code, to.string());
  }
  std::array<char, 65536> buffer;
  // Holds the first error from here on. Nothing throws inside the loop, so both descriptors are
  // closed and the temporary file is removed in one place below.
  int code = 0;
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (got == 0) break;
    // write may take less than it was given. With 65536 bytes read and 40000 accepted, the next
    // round writes the remaining 25536 from offset 40000.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(target, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        code = errno;
        break;
      }
      written += put;
    }
    // The break after a failed write leaves only the inner loop; this one ends the copy.
    if (code) break;
  }
  // The contents must reach the disk before the rename, or a crash could leave the final name on
  // an incomplete file.
  if (!code && ::fsync(target) != 0) code = errno;
  ::close(source);
  // close can report a write error that was delayed until now. It is called in every case, but its
  // error counts only when there was none before.
  if (::close(target) != 0 && !code) code = errno;
  if (!code) {
    // With RENAME_NOREPLACE the kernel checks and renames in one step: an existing target gives
    // EEXIST, even if it was created a moment ago.
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), flags) != 0) code = errno;
  }
  if (code) {
    ::unlink(temporary.c_str());
    fail(code, to.string());
  }
}

// MARK: The shared download

struct AttachmentOps::Download {
  // Tells this download from an earlier or later one of the same attachment, so that late progress
  // reports can be dropped.
  std::string generation;
  // Tokens of the callers that still count as interested. A token stays until release(), while its
  // waker goes as soon as it is used or the caller is cancelled.
  std::set<std::string> waiters;
  asio::cancellation_signal cancel;
  bool done = false;
  std::optional<fs::path> file;
  std::exception_ptr failure;
  /// The resumptions of the callers waiting; each runs once.
  std::map<std::string, std::function<void(std::error_code)>> wakers;

  // `done` is set first, so a caller that starts waiting from now on is resumed at once instead of
  // being stored. The wakers are moved out before they run, so the loop never walks a map that is
  // being changed.
  void finish() {
    done = true;
    auto all = std::move(wakers);
    wakers.clear();
    for (auto& [token, wake] : all) wake({});
  }
};

namespace {

/// Waits until the download finishes (no error) or the caller is cancelled (operation_aborted).
template <class Token>
auto untilFinished(std::shared_ptr<AttachmentOps::Download> download, std::string token, Token&& completion);

// The coroutine reads its arguments through this object, which co_spawn keeps until the coroutine
// ends. The source and the progress callback therefore live as long as the download.
struct DownloadTask {
  std::shared_ptr<AttachmentSource> source;
  std::int64_t id;
  std::function<void(double)> progress;
  asio::awaitable<fs::path> operator()() const { co_return co_await source->download(id, progress); }
};

}  // namespace

std::shared_ptr<AttachmentOps> AttachmentOps::make(std::shared_ptr<AppModel> model,
                                                   std::shared_ptr<AttachmentSource> source,
                                                   std::shared_ptr<FileChooser> chooser,
                                                   std::shared_ptr<Launcher> launcher) {
  // The constructor is private, so make_shared cannot reach it. Ownership by a shared_ptr is
  // required, since the coroutines call shared_from_this().
  return std::shared_ptr<AttachmentOps>(
      new AttachmentOps(std::move(model), std::move(source), std::move(chooser), std::move(launcher)));
}

AttachmentOps::AttachmentOps(std::shared_ptr<AppModel> model, std::shared_ptr<AttachmentSource> source,
                             std::shared_ptr<FileChooser> chooser, std::shared_ptr<Launcher> launcher)
    : attachmentProgress(model->registrar()),
      model_(model),
      source_(std::move(source)),
      chooser_(std::move(chooser)),
      launcher_(std::move(launcher)) {}

// Called when no download is registered for the id. It registers the download and its progress of
// 0 before spawning, so the next caller finds it and joins.
std::shared_ptr<AttachmentOps::Download> AttachmentOps::startDownload(std::int64_t id) {
  auto model = model_.lock();
  auto download = std::make_shared<Download>();
  download->generation = quenvale::randomUUIDString();
  generations_[id] = download->generation;
  downloads_[id] = download;
  attachmentProgress.modify([id](auto& all) { all[id] = 0; });
  std::weak_ptr<AttachmentOps> weak = weak_from_this();
  MainExecutor main = model->executor();
  const std::string generation = download->generation;
  // Reports come from the engine's thread; each moves to the main thread, and one that arrives
  // after the download ended never brings its entry back.
  auto progress = [weak, main, id, generation](double fraction) {
    // Two checks are needed. After a cancelled download was started again, an old report of 0.7
    // meets another generation; after a download ended without a successor, the generation still
    // matches but the progress entry is gone.
    main.context().post([weak, id, generation, fraction] {
      auto self = weak.lock();
      if (!self || self->generations_[id] != generation || !self->attachmentProgress.peek().contains(id)) return;
      self->attachmentProgress.modify([&](auto& all) { all[id] = fraction; });
    });
  };
  DownloadTask task{source_, id, progress};
  // The bound slot connects `cancel` to the running coroutine, which is how release() stops it.
  // The completion handler holds the download, so the signal outlives the operation even after the
  // map entry is gone.
  asio::co_spawn(asio::any_io_executor(main), std::move(task),
                 asio::bind_cancellation_slot(
                     download->cancel.slot(), [weak, id, download](std::exception_ptr failure, fs::path file) {
                       if (failure)
                         download->failure = failure;
                       else
                         download->file = std::move(file);
                       if (auto self = weak.lock()) {
                         auto current = self->downloads_.find(id);
                         // release() may have removed this entry, and a new download of the same
                         // id may stand in its place. Comparing the pointers leaves the newer
                         // entry and its progress alone.
                         if (current != self->downloads_.end() && current->second == download) {
                           self->downloads_.erase(current);
                           self->attachmentProgress.modify([id](auto& all) { all.erase(id); });
                         }
                       }
                       // Runs after the map is tidied, and also when the AttachmentOps is gone, so
                       // that no caller is left waiting.
                       download->finish();
                     }));
  return download;
}

void AttachmentOps::release(std::int64_t id, const std::shared_ptr<Download>& download, const std::string& token,
                            bool cancelled) {
  // The token is erased in every case. If callers A and B wait and A is cancelled, B remains and
  // the download goes on; when B is cancelled too, the set is empty and it is stopped. A download
  // that ended by itself needs no stopping.
  if (!download->waiters.erase(token) || !download->waiters.empty() || !cancelled) return;
  // The last waiting caller gave up: nobody wants the file any more.
  auto current = downloads_.find(id);
  if (current == downloads_.end() || current->second != download) return;
  // Unregistered before the signal is sent, so that a new request for the attachment starts afresh
  // instead of joining a download that is being cancelled.
  downloads_.erase(current);
  attachmentProgress.modify([id](auto& all) { all.erase(id); });
  download->cancel.emit(asio::cancellation_type::terminal);
}

namespace {

template <class Token>
auto untilFinished(std::shared_ptr<AttachmentOps::Download> download, std::string token, Token&& completion) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [download, token](auto handler) {
        using Handler = decltype(handler);
        // Taken before the handler is moved away on the next line.
        auto slot = asio::get_associated_cancellation_slot(handler);
        // The handler can be called only once, but both the finish and the cancellation hold a way
        // to it. Whichever comes first empties the optional, and the other then does nothing. The
        // shared pointer also makes the lambda copyable, as std::function requires.
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto wake = [held](std::error_code error) {
          if (!*held) return;
          auto h = std::move(**held);
          held->reset();
          auto executor = asio::get_associated_executor(h);
          // Posted and never called in place: an asynchronous operation must not complete inside
          // its own start, and finish() should not run a caller's code in the middle of its loop.
          asio::post(executor, [h = std::move(h), error]() mutable { std::move(h)(error); });
        };
        if (download->done) {
          wake({});
          return;
        }
        download->wakers[token] = wake;
        if (slot.is_connected()) {
          slot.assign([download, token, wake](asio::cancellation_type) {
            // Only the stored waker goes here. The caller's token stays in `waiters` until the
            // resumed caller passes it to release().
            download->wakers.erase(token);
            wake(asio::error::operation_aborted);
          });
        }
      },
      completion);
}

}  // namespace

asio::awaitable<fs::path> AttachmentOps::downloadAttachment(Attachment attachment) {
  auto self = shared_from_this();
  if (!attachment.id) throw quenvale::SyncError::missingAttachment();
  const std::int64_t id = *attachment.id;
  if (auto cached = source_->downloaded(attachment)) co_return *cached;
  // The demo mail has no server: an attachment of it that is not on disk has no file to fetch,
  // and the engine is not asked for one.
  if (ofDemoMail(attachment)) throw quenvale::SyncError::missingAttachment();
  // Nothing suspends between this lookup and the insertion of the token, so no other coroutine on
  // the same thread can start a second download or see this one without its waiter.
  auto found = downloads_.find(id);
  auto download = found != downloads_.end() ? found->second : startDownload(id);
  const std::string token = quenvale::randomUUIDString();
  download->waiters.insert(token);
  std::error_code error;
  // The error lands in a variable instead of being thrown, so release() runs for a cancelled
  // caller as well.
  co_await untilFinished(download, token, asio::redirect_error(asio::use_awaitable, error));
  release(id, download, token, static_cast<bool>(error));
  // The caller's own cancellation comes first, then the failure shared by all waiters. Past both
  // checks the file is set, so it can be dereferenced.
  if (error) throw std::system_error(error);
  if (download->failure) std::rethrow_exception(download->failure);
  co_return *download->file;
}

asio::awaitable<void> AttachmentOps::prefetchAttachments(std::vector<Attachment> attachments) {
  auto self = shared_from_this();
  for (const auto& attachment : attachments) {
    // The limit itself is still allowed: 157286400 bytes are fetched, one byte more is skipped.
    if (attachment.isInline || attachment.size > prefetchLimit || source_->downloaded(attachment)) continue;
    // The catch below also swallows the error of a cancelled download, so this check before the
    // next one is what ends the run.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    try {
      co_await downloadAttachment(attachment);
    } catch (const std::exception&) {
    }
  }
}

asio::awaitable<std::optional<fs::path>> AttachmentOps::saveChosen(Attachment attachment, fs::path cached) {
  auto model = model_.lock();
  if (!model || !chooser_) co_return std::nullopt;
  auto choice = co_await chooser_->chooseSaveFile(saveName(attachment.filename));
  if (!choice || choice->file.empty()) co_return std::nullopt;
  try {
    // Without a confirmed replacement, a file that turned up under the chosen name after the panel
    // closed is kept, and the user sees the error.
    copyFile(cached, choice->file, choice->replaceConfirmed);
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
    co_return std::nullopt;
  }
  co_return choice->file;
}

// Goes from the attachment to its message and on to the account. When any step finds nothing or
// the database fails, the answer is false and the attachment is treated as ordinary mail.
bool AttachmentOps::ofDemoMail(const Attachment& attachment) const {
  auto model = model_.lock();
  if (!model) return false;
  std::optional<quenvale::Message> message;
  try {
    message = model->db()->message(attachment.messageId);
  } catch (const std::exception&) {
    return false;
  }
  if (!message) return false;
  for (const auto& account : model->accounts.peek())
    if (account.id == message->accountId) return account.isDemo;
  return false;
}

std::string AttachmentOps::unavailableText(const Attachment& attachment, const std::exception& failure) const {
  // Asked again because the exception cannot tell: downloadAttachment throws the same
  // missingAttachment for a missing id and for demo mail.
  if (ofDemoMail(attachment))
    return "“" + attachment.filename + "”" +
           quenvale::localized(" is an attachment of the demo mail, which has no files to open or save.");
  return quenvale::localized("The attachment could not be downloaded: ") + failure.what();
}

asio::awaitable<std::optional<fs::path>> AttachmentOps::attachmentFile(Attachment attachment) {
  auto self = shared_from_this();
  try {
    co_return co_await downloadAttachment(attachment);
  } catch (const std::exception& error) {
    if (auto model = model_.lock()) model->errorMessage = unavailableText(attachment, error);
  }
  co_return std::nullopt;
}

asio::awaitable<void> AttachmentOps::saveAttachment(Attachment attachment) {
  auto self = shared_from_this();
  auto cached = co_await attachmentFile(attachment);
  if (cached) co_await saveChosen(std::move(attachment), std::move(*cached));
}

asio::awaitable<void> AttachmentOps::openAttachment(Attachment attachment) {
  auto self = shared_from_this();
  auto cached = co_await attachmentFile(attachment);
  // Locked only after the wait, since the model may have gone during the download.
  auto model = model_.lock();
  if (!cached || !model) co_return;
  // The desktop decides what to do with the file by the name it has on disk (and its bytes), so
  // that name is the one checked, not the stored one it was cleaned from.
  if (!couldRunCode(*cached, cached->filename().string())) {
    // Told as notices are, going by itself once read: the file is still there to save.
    if (launcher_ && !launcher_->openFile(*cached))
      model->notice = Notice::make(Notice::Kind::info, "No app can open “" + saveName(attachment.filename) + "”",
                                   "Save it with Save Attachment…, then open it with a program that reads it.");
    co_return;
  }
  // Opening it could run whatever the sender put in it: the user gets the file, not its effect.
  auto saved = co_await saveChosen(attachment, *cached);
  if (!saved) co_return;
  model->notice = Notice::make(Notice::Kind::warning, "“" + saveName(attachment.filename) + "” was saved, not opened",
                               "It could run a program. Open it yourself only if you trust the sender.");
  if (launcher_) launcher_->showInFolder(*saved);
}

asio::awaitable<void> AttachmentOps::saveAllAttachments(std::vector<Attachment> attachments) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  // Dropped before the panel opens, so the number in its message is the number of files to be
  // saved.
  std::erase_if(attachments, [](const Attachment& attachment) { return attachment.isInline; });
  if (attachments.empty() || !chooser_) co_return;
  std::optional<fs::path> downloads;
  // The string belongs to GLib and is not freed. It is null when no download folder is set up, and
  // the panel then gets no starting folder.
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) downloads = fs::path(folder);
  auto folder = co_await chooser_->chooseFolder(
      quenvale::localizedCount("Choose where to save %lld attachment.", "Choose where to save %lld attachments.",
                               static_cast<long long>(attachments.size())),
      downloads);
  if (!folder || folder->empty()) co_return;
  std::vector<std::string> failed;
  std::int64_t saved = 0;
  for (const auto& attachment : attachments) {
    try {
      const fs::path cached = co_await downloadAttachment(attachment);
      // A name taken between the look and the rename is not replaced: the next one is tried.
      for (int attempt = 0;; ++attempt) {
        try {
          copyFile(cached, uniqueSaveURL(*folder, attachment.filename), false);
          break;
        } catch (const std::system_error& error) {
          // Only a taken name is worth another try, and each try looks for a free name again.
          // Attempts run from 0 to 8, so the ninth collision counts as a failure of this
          // attachment.
          if (error.code().value() != EEXIST || attempt == 8) throw;
        }
      }
      ++saved;
    } catch (const std::exception&) {
      // One failure does not stop the rest; the names are collected and told together at the end.
      failed.push_back(attachment.filename);
    }
  }
  // With any failure the user is told only which files are missing, as in "a.pdf, b.png"; the
  // success notice appears only when all were saved.
  if (!failed.empty()) {
    std::string names;
    for (const auto& name : failed) names += (names.empty() ? "" : ", ") + name;
    model->errorMessage = quenvale::localizedFormat("These attachments could not be saved: %1$s", {names});
    co_return;
  }
  model->notice = Notice::make(Notice::Kind::success,
                               quenvale::localizedCount("%lld attachment saved", "%lld attachments saved", saved),
                               folder->string());
}

}  // namespace kestovar
