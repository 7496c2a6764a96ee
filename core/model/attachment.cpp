/*
 * Hashes an attachment over the same ten fields that equality compares, so equal attachments hash
 * alike.
 */
#include "core/model/attachment.hpp"

#include "core/model/hashing.hpp"

std::size_t std::hash<quenvale::Attachment>::operator()(const quenvale::Attachment& a) const noexcept {
  return quenvale::hashing::of(a.id, a.messageId, a.filename, a.mimeType, a.size, a.contentId, a.isInline, a.localPath,
                               a.section, a.encoding);
}
