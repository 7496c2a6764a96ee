// Attachment files, partial files and the chunked base64 decoding.

#include "core/sync/attachment_files.hpp"

#include <system_error>

#include "core/accounts/account_errors.hpp"
#include "core/support/crypto.hpp"
#include "core/support/data_folder.hpp"
#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/mail_syntax.hpp"

namespace quenvale {

namespace fs = std::filesystem;

fs::path AttachmentFiles::attachmentsFolder() { return applicationSupportFolder("Kestovar") / "Attachments"; }

std::string AttachmentFiles::fileName(std::string_view filename) {
  std::string name(filename);
  // Both characters become underscores before the sanitizer runs, so "a/b:c.pdf" is passed on as
  // "a_b_c.pdf", with its directory part kept as text.
  for (char& c : name)
    if (c == '/' || c == ':') c = '_';
  return tarnwick::sanitizedFileName(name, "attachment");
}

// The two id folders keep attachments with equal file names apart. The id is a separate argument
// because the record's own id is optional.
fs::path AttachmentFiles::attachmentFileURL(const Attachment& attachment, std::int64_t id) {
  return attachmentsFolder() / std::to_string(attachment.messageId) / std::to_string(id) /
         fileName(attachment.filename);
}

std::optional<fs::path> AttachmentFiles::downloadedAttachment(const Attachment& attachment) {
  if (!attachment.id) return std::nullopt;
  // Building the path can throw when the data folder is unavailable; for this lookup that means
  // the same as no file.
  try {
    fs::path file = attachmentFileURL(attachment, *attachment.id);
    std::error_code error;
    if (fs::exists(file, error)) return file;
  } catch (...) {
  }
  return std::nullopt;
}

fs::path AttachmentFiles::newPartialURL(const fs::path& folder) {
  return folder / ("." + randomUUIDString() + ".download");
}

fs::path AttachmentFiles::standardized(const fs::path& path) {
  std::error_code error;
  // Works on the text of the path without resolving links, so a name gives the same key before its
  // file exists and after it is gone. Entries of the active set must be made with this function,
  // or the sweep will not recognise them.
  fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

void AttachmentFiles::removeStalePartials(const fs::path& folder, const std::set<fs::path>& active,
                                          std::chrono::seconds olderThan) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  const auto limit = fs::file_time_type::clock::now() - olderThan;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return;
    const fs::path path = entries->path();
    if (path.extension() != ".download") continue;
    if (active.contains(standardized(path))) continue;
    std::error_code dateError;
    const auto changed = fs::last_write_time(path, dateError);
    if (!dateError && changed >= limit) continue;
    std::error_code removeError;
    fs::remove(path, removeError);
  }
}

namespace {

bool isBase64Character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void decodeGroups(std::string_view groups, std::string& out) {
  if (groups.empty()) return;
  auto decoded = tarnwick::base64DecodeStrict(groups);
  if (!decoded) throw SyncError::unreadableAttachment();
  out += *decoded;
}

}  // namespace

void AttachmentBase64Stream::push(std::string_view piece, std::string& out) {
  for (unsigned char c : piece) {
    if (c == '=') {
      // Padding is counted, not stored, so pending_ holds alphabet characters only and the count
      // carries over to later pieces.
      ++paddingSeen_;
    } else if (isBase64Character(c)) {
      if (paddingSeen_ > 0) throw SyncError::unreadableAttachment();
      pending_ += static_cast<char>(c);
    }
  }
  // Only whole groups of four are decoded: with 10 characters pending, 8 are decoded into 6 bytes
  // and 2 wait for the next piece.
  const std::size_t whole = pending_.size() - pending_.size() % 4;
  decodeGroups(std::string_view(pending_).substr(0, whole), out);
  pending_.erase(0, whole);
}

void AttachmentBase64Stream::finish(std::string& out) {
  const std::size_t rest = pending_.size();
  if (rest == 1) throw SyncError::unreadableAttachment();
  // With no characters left over the data ended on a full group, so any padding is surplus, as in
  // "QUJD=".
  if (rest == 0) {
    if (paddingSeen_ > 0) throw SyncError::unreadableAttachment();
    return;
  }
  // Three characters with two padding signs make 5 and are refused; "QQ=" makes 3 and is accepted,
  // completed to "QQ==" below.
  if (rest + static_cast<std::size_t>(paddingSeen_) > 4) throw SyncError::unreadableAttachment();
  std::string group = pending_;
  group.append(4 - rest, '=');
  decodeGroups(group, out);
  pending_.clear();
}

}  // namespace quenvale
