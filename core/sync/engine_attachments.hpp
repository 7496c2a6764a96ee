#pragma once
// The sync engine's attachment work: making sure a message's attachment records are complete,
// and downloading one attachment into its own file. Parts up to 1 MiB are fetched whole; larger
// ones chunk by chunk, each chunk its own session operation, written to a hidden partial file
// as they arrive (base64 decoded on the way) and moved into place when complete. A file already
// on disk is the cache: asking again returns it without contacting the server.

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/accounts/account_errors.hpp"
#include "core/sync/attachment_files.hpp"
#include "core/sync/engine_source.hpp"
#include "core/sync/lowered_text.hpp"
#include "core/sync/sync_conversions.hpp"
#include "mailproto/types/message_part.hpp"
#include "mailproto/types/transfer_decoding.hpp"

namespace quenvale {

namespace engine_attachments {

/// An open partial file and its bookkeeping in the engine's set of partials being written.
class PartialFile {
 public:
  PartialFile(std::set<std::filesystem::path>& active, const std::filesystem::path& folder)
      : active_(active), path_(AttachmentFiles::newPartialURL(folder)) {
    active_.insert(AttachmentFiles::standardized(path_));
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
      const std::error_code error(errno, std::generic_category());
      discard(false);
      throw std::filesystem::filesystem_error("cannot create the partial file", path_, error);
    }
  }
  ~PartialFile() { discard(false); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      throw std::filesystem::filesystem_error("cannot write the partial file", path_,
                                              std::error_code(errno, std::generic_category()));
  }
  void close() {
    std::FILE* file = std::exchange(file_, nullptr);
    if (file && std::fclose(file) != 0)
      throw std::filesystem::filesystem_error("cannot close the partial file", path_,
                                              std::error_code(errno, std::generic_category()));
  }
  /// Leaves the set of partials being written; unless moved into place, the file is deleted.
  /// Never throws; a second call does nothing.
  void discard(bool moved) noexcept {
    if (file_) std::fclose(std::exchange(file_, nullptr));
    if (done_) return;
    done_ = true;
    active_.erase(AttachmentFiles::standardized(path_));
    if (!moved) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

 private:
  std::set<std::filesystem::path>& active_;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  bool done_ = false;
};

/// Writes `bytes` to `target` through a partial file in the same folder and a rename, so that
/// the target is never seen half written.
inline void writeAtomically(std::set<std::filesystem::path>& active, const std::filesystem::path& target,
                            std::string_view bytes) {
  PartialFile partial(active, target.parent_path());
  partial.write(bytes);
  partial.close();
  std::filesystem::rename(partial.path(), target);
  partial.discard(true);
}

}  // namespace engine_attachments

/// Rebuilds a message's attachment records from its fetched structure when they are missing or
/// carry made-up "part_" names; nothing otherwise.
template <class Host>
asio::awaitable<void> ensureAttachments(Host& host, std::int64_t messageId) {
  AppDatabase& db = host.database();
  if (!db.dbWriter().read([&](Database& d) { return AppDatabase::needsAttachmentRows(d, messageId); })) co_return;
  auto source = sessionSource(host, messageId);
  if (!source) co_return;
  const std::string path = source->source.mailboxPath;
  const tarnwick::UID uid = source->uid;
  auto serverWork = [path, uid](auto& server) -> asio::awaitable<std::vector<SyncedAttachment>> {
    co_await server.selectMailbox(path);
    std::vector<tarnwick::MessagePart> parts = co_await server.fetchStructure(uid);
    co_return SyncConversions::attachments(parts);
  };
  std::vector<SyncedAttachment> records = co_await source->session->withServer(true, serverWork);
  db.replaceAttachments(records, messageId);
}

/// Downloads the attachment into its file (see AttachmentFiles) and returns the file. `progress`
/// (may be empty) gets fractions from 0 to 1. Fails with SyncError::missingAttachment when the
/// record, its section, the message's location or the account is gone, and with
/// SyncError::unreadableAttachment for broken base64; a cancelled download ends before its next
/// chunk. A failed download leaves no file behind.
template <class Host>
asio::awaitable<std::filesystem::path> downloadAttachment(Host& host, std::int64_t attachmentId,
                                                          std::function<void(double)> progress) {
  namespace fs = std::filesystem;
  AppDatabase& db = host.database();
  std::optional<Attachment> record = db.attachment(attachmentId);
  if (!record || !record->section) throw SyncError::missingAttachment();
  auto source = db.dbWriter().read([&](Database& d) { return AppDatabase::sourceLocation(d, record->messageId); });
  if (!source) throw SyncError::missingAttachment();
  auto account = db.account(source->accountId);
  if (!account || source->uid < 1 || source->uid > 4294967295LL) throw SyncError::missingAttachment();

  const fs::path target = AttachmentFiles::attachmentFileURL(*record, attachmentId);
  if (std::error_code error; fs::exists(target, error)) co_return target;

  auto session = host.session(*account);
  const tarnwick::UID uid = tarnwick::UID::fromInteger(source->uid);
  tarnwick::MessagePart part(tarnwick::Section(*record->section), record->mimeType, std::nullopt, record->encoding,
                             record->filename);
  fs::create_directories(target.parent_path());
  const std::string path = source->mailboxPath;
  auto& active = host.activePartials();

  if (record->size <= AttachmentFiles::chunkSize) {
    auto serverWork2 = [path, uid, part](auto& server) -> asio::awaitable<std::string> {
      co_await server.selectMailbox(path);
      co_return co_await server.fetchPart(part.section, uid);
    };
    std::string bytes = co_await session->withServer(true, serverWork2);
    tarnwick::MessagePart fetched = part;
    fetched.data = std::move(bytes);
    engine_attachments::writeAtomically(active, target, fetched.decodedData().value_or(std::string()));
    if (progress) progress(1.0);
    co_return target;
  }

  AttachmentFiles::removeStalePartials(target.parent_path(), active, AttachmentFiles::stalePartialAge);
  engine_attachments::PartialFile partial(active, target.parent_path());
  enum class Mode { base64, copy, collect };
  const std::string encoding = record->encoding ? loweredText(*record->encoding) : std::string();
  Mode mode = Mode::collect;
  if (encoding == "base64")
    mode = Mode::base64;
  else if (encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary")
    mode = Mode::copy;
  AttachmentBase64Stream stream;
  std::string collected;
  std::string decoded;
  std::int64_t offset = 0;
  const std::int64_t total = record->size;
  for (;;) {
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
      throw std::system_error(asio::error::operation_aborted);
    const std::int64_t at = offset;
    auto serverWork3 = [path, uid, part, at](auto& server) -> asio::awaitable<std::string> {
      co_await server.selectMailbox(path);
      const std::int64_t length = AttachmentFiles::chunkSize;
      co_return co_await server.fetchPart(part.section, uid, at, length);
    };
    std::string chunk = co_await session->withServer(true, serverWork3);
    switch (mode) {
      case Mode::base64:
        decoded.clear();
        stream.push(chunk, decoded);
        partial.write(decoded);
        break;
      case Mode::copy:
        partial.write(chunk);
        break;
      case Mode::collect:
        collected += chunk;
        break;
    }
    offset += static_cast<std::int64_t>(chunk.size());
    if (progress) progress(std::min(1.0, static_cast<double>(offset) / static_cast<double>(total)));
    if (static_cast<std::int64_t>(chunk.size()) < AttachmentFiles::chunkSize) break;
  }
  if (mode == Mode::base64) {
    decoded.clear();
    stream.finish(decoded);
    partial.write(decoded);
  } else if (mode == Mode::collect) {
    tarnwick::MessagePart whole = part;
    whole.data = std::move(collected);
    partial.write(whole.decodedData().value_or(std::string()));
  }
  partial.close();
  std::error_code moveError;
  fs::rename(partial.path(), target, moveError);
  if (moveError) {
    // Another download of the same attachment may have finished first.
    if (std::error_code error; !fs::exists(target, error))
      throw fs::filesystem_error("cannot move the attachment into place", partial.path(), target, moveError);
    partial.discard(false);
  } else {
    partial.discard(true);
  }
  if (progress) progress(1.0);
  co_return target;
}

}  // namespace quenvale
