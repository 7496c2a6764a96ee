#pragma once
// Attachments of a shown message: one shared download per attachment with its progress, fetching
// ahead, opening, saving one and saving all.
//
// Names and contents come from mail, so nothing here trusts them: a file name reaches the file
// system only as one sanitised path component; a file that could run a program (an executable,
// a script, a desktop entry, a package of programs) is never handed to its default program but
// saved, with a banner saying so; saved files are the user's alone (0600), never get an execute
// bit, are written through a temporary file in the target folder and a rename, and never replace an existing file the
// user did not agree to replace.

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/observation.hpp"
#include "core/model/attachment.hpp"

namespace kestovar {

class AppModel;

/// The sync engine's attachment cache.
class AttachmentSource {
 public:
  virtual ~AttachmentSource() = default;
  /// The cached file of the attachment, when it is there.
  virtual std::optional<std::filesystem::path> downloaded(const quenvale::Attachment& attachment) = 0;
  /// Fetches the attachment into the cache; reports fractions from 0 to 1 (from any thread);
  /// honours terminal cancellation.
  virtual asio::awaitable<std::filesystem::path> download(std::int64_t id, std::function<void(double)> progress) = 0;
};

/// The file panels of the window.
class FileChooser {
 public:
  struct SaveChoice {
    std::filesystem::path file;
    /// The panel asked whether to replace an existing file and the user agreed.
    bool replaceConfirmed = false;
  };
  virtual ~FileChooser() = default;
  virtual asio::awaitable<std::optional<SaveChoice>> chooseSaveFile(std::string proposedName) = 0;
  /// A folder to save into: prompt "Save", the message shown, starting in `start` when given.
  virtual asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(
      std::string message, std::optional<std::filesystem::path> start) = 0;
};

/// Hands files and links to the desktop.
class Launcher {
 public:
  virtual ~Launcher() = default;
  /// Opens a file with its default application; false when none could be started.
  virtual bool openFile(const std::filesystem::path& file) = 0;
  /// Opens a web page in the default browser; false when none could be started.
  virtual bool openLink(const std::string& url) = 0;
  /// Shows the file selected in the file manager.
  virtual void showInFolder(const std::filesystem::path& file) = 0;
};

/// The desktop's launcher: GIO's default applications, and the file manager's
/// org.freedesktop.FileManager1.ShowItems on the session bus.
class GioLauncher final : public Launcher {
 public:
  bool openFile(const std::filesystem::path& file) override;
  bool openLink(const std::string& url) override;
  void showInFolder(const std::filesystem::path& file) override;
};

class AttachmentOps : public std::enable_shared_from_this<AttachmentOps> {
 public:
  /// Fetching ahead skips attachments larger than this (150 MiB).
  static constexpr std::int64_t prefetchLimit = 157'286'400;

  static std::shared_ptr<AttachmentOps> make(std::shared_ptr<AppModel> model, std::shared_ptr<AttachmentSource> source,
                                             std::shared_ptr<FileChooser> chooser, std::shared_ptr<Launcher> launcher);

  /// Attachment id to the fraction downloaded, while a download runs.
  Observed<std::map<std::int64_t, double>> attachmentProgress;

  /// The cached file, downloading it first (one download however many callers wait; it is
  /// cancelled only when every waiting caller was cancelled). Throws SyncError missingAttachment
  /// for an attachment without id or of the demo mail, the download's failure, or
  /// operation_aborted.
  asio::awaitable<std::filesystem::path> downloadAttachment(quenvale::Attachment attachment);
  /// Downloads the non-inline attachments up to 150 MiB one after another; stops when cancelled.
  asio::awaitable<void> prefetchAttachments(std::vector<quenvale::Attachment> attachments);
  /// Opens the attachment with its default program, unless it could run a program (by the name
  /// of the file handed to the desktop, or by its first bytes): then it is saved instead and a
  /// banner says why.
  asio::awaitable<void> openAttachment(quenvale::Attachment attachment);
  /// Asks where to save the attachment and copies it there.
  asio::awaitable<void> saveAttachment(quenvale::Attachment attachment);
  /// Asks for a folder and saves every non-inline attachment in it under a free name.
  asio::awaitable<void> saveAllAttachments(std::vector<quenvale::Attachment> attachments);

  /// The cached file when it is already on disk; never downloads.
  std::optional<std::filesystem::path> downloadedFile(const quenvale::Attachment& attachment) const {
    return source_ ? source_->downloaded(attachment) : std::nullopt;
  }

  /// Why the attachment could not be had, as the user is told: an attachment of the demo mail has
  /// no file at all; any other says the failure's description.
  std::string unavailableText(const quenvale::Attachment& attachment, const std::exception& failure) const;
  /// Whether the attachment's message belongs to a demo account.
  bool ofDemoMail(const quenvale::Attachment& attachment) const;

  /// Downloads running now (tests and the figures).
  std::size_t runningDownloads() const { return downloads_.size(); }

  // MARK: File rules (no state)

  /// The name a file from mail is saved under: "/" and ":" become "-", then one safe path
  /// component (no control characters, no leading dots, at most 255 bytes); "Attachment" when
  /// nothing is left.
  static std::string saveName(std::string_view fileName);
  /// A path in `folder` where nothing exists yet: the name, else "base 2.ext", "base 3.ext"...
  static std::filesystem::path uniqueSaveURL(const std::filesystem::path& folder, std::string_view fileName);
  /// Whether handing the file to its default program could run code: by name (executables,
  /// scripts, desktop entries, installers and packages of programs) or by its first bytes
  /// (ELF, PE, "#!").
  static bool couldRunCode(const std::filesystem::path& file, std::string_view name);
  /// Copies `from` to `to` through a temporary file beside `to` and a rename, readable by the
  /// user alone (0600), never with an execute bit. Without `replace` an existing `to` is kept and the copy fails with
  /// EEXIST.
  static void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

  /// One running download and the callers waiting for it (attachment_ops.cpp).
  struct Download;

 private:
  AttachmentOps(std::shared_ptr<AppModel> model, std::shared_ptr<AttachmentSource> source,
                std::shared_ptr<FileChooser> chooser, std::shared_ptr<Launcher> launcher);
  std::shared_ptr<Download> startDownload(std::int64_t id);
  void release(std::int64_t id, const std::shared_ptr<Download>& download, const std::string& token, bool cancelled);
  /// The downloaded file, or none with "The attachment could not be downloaded: ..." shown.
  asio::awaitable<std::optional<std::filesystem::path>> attachmentFile(quenvale::Attachment attachment);
  /// Saves to a file the user chose; the saved path, or none (cancelled, or failed: errorMessage).
  asio::awaitable<std::optional<std::filesystem::path>> saveChosen(quenvale::Attachment attachment,
                                                                   std::filesystem::path cached);

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<AttachmentSource> source_;
  std::shared_ptr<FileChooser> chooser_;
  std::shared_ptr<Launcher> launcher_;
  std::map<std::int64_t, std::shared_ptr<Download>> downloads_;
  std::map<std::int64_t, std::string> generations_;
};

}  // namespace kestovar
