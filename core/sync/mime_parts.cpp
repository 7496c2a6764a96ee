/*
 * Splits a message's MIME parts into attachment records and body texts. One test,
 * isAttachmentPart, decides for both paths, so a part listed as an attachment is not also a body
 * candidate. Bodies take two steps: planBodyFetch chooses the parts and lists the requests, and
 * fetchedBodies matches the answer against that same plan. Nothing is kept between calls, so the
 * caller must hold the plan until the answer is there.
 */
#include <string_view>

#include "core/sync/lowered_text.hpp"
#include "core/sync/sync_conversions.hpp"

namespace quenvale {

namespace {

using tarnwick::MessagePart;

// Content types and dispositions are compared by a case-insensitive prefix test.
bool startsWith(std::string_view lowered, std::string_view prefix) {
  // Only the text is lowered by callers, so the prefix must be given in lower case. A text shorter
  // than the prefix compares unequal; substr does not throw at position 0.
  return lowered.substr(0, prefix.size()) == prefix;
}

bool isAttachmentDisposition(const std::optional<std::string>& disposition) {
  return disposition && startsWith(loweredText(*disposition), "attachment");
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string mediaType(const std::string& contentType) {
  std::size_t start = 0;
  while (start <= contentType.size()) {
    std::size_t end = contentType.find(';', start);
    if (end == std::string::npos) end = contentType.size();
    if (end > start) {
      // The first non-empty piece decides, trimmed of white space.
      std::string_view piece(contentType.data() + start, end - start);
      while (!piece.empty() && isSpaceOrTab(piece.front())) piece.remove_prefix(1);
      while (!piece.empty() && isSpaceOrTab(piece.back())) piece.remove_suffix(1);
      // Empty pieces are skipped, but a blank one ends the search: ";text/html" gives "text/html",
      // while " ;text/html" gives the default type.
      if (piece.empty()) break;
      return loweredText(piece);
    }
    start = end + 1;
  }
  return "application/octet-stream";
}

std::optional<std::string> trimmedContentId(const std::optional<std::string>& contentId) {
  if (!contentId) return std::nullopt;
  std::string_view id = *contentId;
  auto trimmed = [](char c) { return c == '<' || c == '>' || c == ' '; };
  while (!id.empty() && trimmed(id.front())) id.remove_prefix(1);
  while (!id.empty() && trimmed(id.back())) id.remove_suffix(1);
  // An id of nothing but brackets and spaces, such as "<>", comes back as an empty string, not as
  // nullopt.
  return std::string(id);
}

std::optional<std::string> textOf(const MessagePart& part,
                                  const std::vector<std::pair<tarnwick::Section, std::string>>& items) {
  for (const auto& [section, bytes] : items) {
    if (section != part.section) continue;
    // The bytes go into a copy, as the plan's part is const and carries no fetched data; the copy
    // keeps the part's other fields for textContent.
    MessagePart filled = part;
    filled.data = bytes;
    return filled.textContent();
  }
  return std::nullopt;
}

}  // namespace

bool SyncConversions::isAttachmentPart(const MessagePart& part) {
  if (isAttachmentDisposition(part.disposition)) return true;
  const std::string type = loweredText(part.contentType);
  if (startsWith(type, "text/cal")) return true;
  // A file name alone does not make a text part an attachment: a named text/plain without an
  // attachment disposition stays a body candidate, while a named message/rfc822 is listed.
  if (part.filename && !startsWith(type, "text/")) return true;
  return !startsWith(type, "text/") && !startsWith(type, "multipart/") && !startsWith(type, "message/");
}

std::vector<SyncedAttachment> SyncConversions::attachments(const std::vector<MessagePart>& parts) {
  std::vector<SyncedAttachment> records;
  for (const MessagePart& part : parts)
    if (isAttachmentPart(part)) records.push_back(syncedAttachment(part));
  return records;
}

SyncedAttachment SyncConversions::syncedAttachment(const MessagePart& part) {
  SyncedAttachment record;
  // A name from mail must never act as a path when the attachment is written to disk.
  record.filename = part.suggestedFilename();
  record.mimeType = mediaType(part.contentType);
  // An unreported size is stored as 0, the same as an empty part.
  record.size = part.size.value_or(0);
  record.contentId = trimmedContentId(part.contentId);
  const bool markedAttachment = isAttachmentDisposition(part.disposition);
  if (part.contentId) {
    // With a Content-ID, an image without a disposition is inline; the same image without the id
    // is not.
    record.isInline = !markedAttachment;
  } else {
    record.isInline = startsWith(loweredText(part.contentType), "text/calendar") && !part.filename && !markedAttachment;
  }
  record.section = part.section.description();
  record.encoding = part.encoding;
  return record;
}

SyncConversions::BodyFetchPlan SyncConversions::planBodyFetch(const std::vector<tarnwick::MessageInfo>& infos) {
  BodyFetchPlan plan;
  for (const tarnwick::MessageInfo& info : infos) {
    if (!info.uid) continue;
    const std::int64_t uid = info.uid->value;
    // The first entry of a UID wins, so a repeated one adds no second request.
    if (plan.choices.contains(uid)) continue;
    BodyFetchPlan::Choice choice;
    for (const MessagePart& part : info.parts) {
      if (isAttachmentPart(part)) continue;
      const std::string type = loweredText(part.contentType);
      if (!choice.text && startsWith(type, "text/plain")) choice.text = part;
      if (!choice.html && startsWith(type, "text/html")) choice.html = part;
    }
    if (choice.text) plan.requests.push_back({uid, choice.text->section});
    if (choice.html) plan.requests.push_back({uid, choice.html->section});
    // Stored even when neither text was found, and only after the requests are built, because the
    // move empties the choice.
    plan.choices.emplace(uid, std::move(choice));
  }
  return plan;
}

std::map<std::int64_t, FetchedBody> SyncConversions::fetchedBodies(const BodyFetchPlan& plan,
                                                                   const FetchedParts& answer) {
  std::map<std::int64_t, FetchedBody> bodies;
  for (const auto& [uid, items] : answer) {
    const auto choice = plan.choices.find(uid);
    // A UID the plan does not hold is dropped. A planned UID whose sections are missing from its
    // items still gets an entry, with both texts unset.
    if (choice == plan.choices.end()) continue;
    FetchedBody body;
    if (choice->second.text) body.text = textOf(*choice->second.text, items);
    if (choice->second.html) body.html = textOf(*choice->second.html, items);
    bodies.emplace(uid, std::move(body));
  }
  return bodies;
}

}  // namespace quenvale
