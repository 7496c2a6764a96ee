#pragma once
// Where downloaded attachments live and how a large one is written: one folder per message and
// attachment under the application's data folder, hidden partial files that a finished download
// moves into place, the sweep of partial files left behind by a stopped process, and the base64
// decoding of an attachment that arrives in chunks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/model/attachment.hpp"

namespace quenvale {

struct AttachmentFiles {
  /// Parts up to this encoded size are fetched whole; larger ones in chunks of this size.
  static constexpr std::int64_t chunkSize = 1024 * 1024;
  /// Partial files older than this are left over from a stopped process.
  static constexpr std::chrono::seconds stalePartialAge{86400};

  /// The data folder's "Attachments" folder ("Kestovar/Attachments" under the user's data home;
  /// the data folder is created when missing). Throws std::filesystem::filesystem_error.
  static std::filesystem::path attachmentsFolder();
  /// attachmentsFolder() / message id / `id` / the record's file name made safe (fileName()).
  static std::filesystem::path attachmentFileURL(const Attachment& attachment, std::int64_t id);
  /// The one path component a file name from mail becomes: "/" and ":" replaced by "_", then
  /// cleaned of separators, control characters, leading dots and excess length; "attachment"
  /// when nothing is left.
  static std::string fileName(std::string_view filename);
  /// The file of a record that is already on disk, or nothing (no id, no file, no data folder).
  static std::optional<std::filesystem::path> downloadedAttachment(const Attachment& attachment);

  /// A new hidden partial file name in `folder`: "." + a random UUID + ".download".
  static std::filesystem::path newPartialURL(const std::filesystem::path& folder);
  /// Deletes the "*.download" entries of `folder` that are not in `active` and were last changed
  /// before now minus `olderThan`; an entry without a readable date counts as ancient. Never
  /// throws; an unreadable folder counts as empty.
  static void removeStalePartials(const std::filesystem::path& folder, const std::set<std::filesystem::path>& active,
                                  std::chrono::seconds olderThan);
  /// The form partial files are compared in (absolute, normalised).
  static std::filesystem::path standardized(const std::filesystem::path& path);
};

/// Base64 text arriving in pieces, decoded as it comes with at most three characters carried
/// between pieces. Line breaks, blanks and other bytes outside the alphabet are skipped. Throws
/// SyncError::unreadableAttachment for data after padding, too much padding, a final group of
/// one character or an undecodable group.
class AttachmentBase64Stream {
 public:
  /// Decodes what the piece completes and appends it to `out`.
  void push(std::string_view piece, std::string& out);
  /// Decodes the last group (padding what is missing) and appends it to `out`.
  void finish(std::string& out);

 private:
  std::string pending_;
  int paddingSeen_ = 0;
};

}  // namespace quenvale
