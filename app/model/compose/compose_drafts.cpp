// Drafts: saving with the Drafts mailbox refreshed at once, reopening a stored draft with its
// inline images and attachments copied for the compose window, single inline images, and the
// attachments of a message copied for a draft that forwards them.
#include <algorithm>
#include <cctype>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "core/support/crypto.hpp"
#include "core/support/logger.hpp"

namespace kestovar {

namespace {

const std::string imagesFailed = "The draft’s images could not be loaded. Try again when you’re online.";
const std::string attachmentsFailed = "The draft’s attachments could not be loaded: ";
const std::string markerStart = "<!-- pelwyn-missing-images: ";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// The named and numeric character references of HTML that can stand inside an attribute.
std::string entitiesDecoded(const std::string& text) {
  if (text.find('&') == std::string::npos) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string::npos || end - i > 9) {
      out += text[i];
      continue;
    }
    const std::string name = lower(text.substr(i + 1, end - i - 1));
    std::optional<std::uint32_t> code;
    if (name == "amp") code = '&';
    if (name == "lt") code = '<';
    if (name == "gt") code = '>';
    if (name == "quot") code = '"';
    if (name == "apos") code = '\'';
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      bool valid = !digits.empty();
      for (char c : digits) {
        const int digit = hex ? hexValue(c) : (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1);
        if (digit < 0 || value > 0x10FFFF) valid = false;
        if (valid) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      // Only ASCII matters for finding content ids; other characters stay as written.
      if (valid && value > 0 && value < 0x80) code = value;
    }
    if (!code) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(*code);
    i = end;
  }
  return out;
}

/// The content id of a "cid:" URL, or none.
std::optional<std::string> cidOf(std::string value) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), blank));
  value.erase(std::find_if_not(value.rbegin(), value.rend(), blank).base(), value.end());
  if (value.size() < 5 || lower(value.substr(0, 4)) != "cid:") return std::nullopt;
  return percentDecoded(value.substr(4));
}

/// The "cid:" URLs inside url(...) of a style text.
void cssReferences(const std::string& css, std::vector<std::string>& into) {
  const std::string folded = lower(css);
  for (std::size_t at = folded.find("url("); at != std::string::npos; at = folded.find("url(", at + 4)) {
    std::size_t start = at + 4;
    while (start < css.size() && std::isspace(static_cast<unsigned char>(css[start]))) ++start;
    std::size_t end;
    if (start < css.size() && (css[start] == '"' || css[start] == '\'')) {
      end = css.find(css[start], start + 1);
      ++start;
    } else {
      end = css.find(')', start);
    }
    if (end == std::string::npos) end = css.size();
    if (auto id = cidOf(css.substr(start, end - start))) into.push_back(*id);
  }
}

}  // namespace

/// The content ids that images of the HTML name by "cid:" (src, srcset, background, style), in
/// order, once each; markup inside comments and raw-text elements is not looked at.
std::vector<std::string> htmlImageReferences(const std::string& html) {
  std::vector<std::string> found;
  const std::string folded = lower(html);
  std::size_t p = 0;
  while (p < html.size()) {
    if (html[p] != '<' || p + 1 >= html.size()) {
      ++p;
      continue;
    }
    if (folded.compare(p, 4, "<!--") == 0) {
      const std::size_t end = folded.find("-->", p + 4);
      if (end == std::string::npos) break;
      p = end + 3;
      continue;
    }
    const char c = html[p + 1];
    if (c == '!' || c == '?' ||
        (c == '/' && !(p + 2 < html.size() && std::isalpha(static_cast<unsigned char>(html[p + 2]))))) {
      const std::size_t end = html.find('>', p + 1);
      if (end == std::string::npos) break;
      p = end + 1;
      continue;
    }
    const bool endTag = c == '/';
    if (!endTag && !std::isalpha(static_cast<unsigned char>(c))) {
      ++p;
      continue;
    }
    std::size_t q = p + (endTag ? 2 : 1);
    const std::size_t nameStart = q;
    while (q < html.size() && !std::isspace(static_cast<unsigned char>(html[q])) && html[q] != '/' && html[q] != '>')
      ++q;
    const std::string name = folded.substr(nameStart, q - nameStart);
    std::set<std::string> seen;
    while (q < html.size()) {
      while (q < html.size() && (std::isspace(static_cast<unsigned char>(html[q])) || html[q] == '/')) ++q;
      if (q >= html.size()) break;
      if (html[q] == '>') {
        ++q;
        break;
      }
      const std::size_t attrStart = q;
      while (q < html.size() && !std::isspace(static_cast<unsigned char>(html[q])) && html[q] != '/' &&
             html[q] != '=' && html[q] != '>')
        ++q;
      if (q == attrStart) ++q;
      const std::string attribute = folded.substr(attrStart, q - attrStart);
      while (q < html.size() && std::isspace(static_cast<unsigned char>(html[q]))) ++q;
      std::optional<std::string> value;
      if (q < html.size() && html[q] == '=') {
        ++q;
        while (q < html.size() && std::isspace(static_cast<unsigned char>(html[q]))) ++q;
        if (q < html.size() && (html[q] == '"' || html[q] == '\'')) {
          const std::size_t close = html.find(html[q], q + 1);
          const std::size_t end = close == std::string::npos ? html.size() : close;
          value = html.substr(q + 1, end - q - 1);
          q = close == std::string::npos ? html.size() : close + 1;
        } else {
          const std::size_t start = q;
          while (q < html.size() && !std::isspace(static_cast<unsigned char>(html[q])) && html[q] != '>') ++q;
          value = html.substr(start, q - start);
        }
      }
      if (!seen.insert(attribute).second || endTag || !value) continue;
      const std::string decoded = entitiesDecoded(*value);
      if (attribute == "src" || attribute == "background") {
        if (auto id = cidOf(decoded)) found.push_back(*id);
      } else if (attribute == "srcset") {
        std::size_t start = 0;
        while (start <= decoded.size()) {
          std::size_t comma = decoded.find(',', start);
          if (comma == std::string::npos) comma = decoded.size();
          std::string candidate = decoded.substr(start, comma - start);
          const auto first = std::find_if_not(candidate.begin(), candidate.end(),
                                              [](unsigned char ch) { return std::isspace(ch) != 0; });
          const auto last =
              std::find_if(first, candidate.end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
          if (auto id = cidOf(std::string(first, last))) found.push_back(*id);
          start = comma + 1;
        }
      } else if (attribute == "style") {
        cssReferences(decoded, found);
      }
    }
    if (!endTag) {
      if (name == "plaintext") break;
      static const std::set<std::string> rawText = {"script", "style",   "textarea", "title",
                                                    "xmp",    "noembed", "noframes", "iframe"};
      if (rawText.count(name)) {
        std::size_t close = folded.find("</" + name, q);
        if (close == std::string::npos) close = html.size();
        if (name == "style") cssReferences(html.substr(q, close - q), found);
        q = close;
      }
    }
    p = q;
  }
  std::vector<std::string> once;
  for (auto& id : found) {
    if (std::find(once.begin(), once.end(), id) == once.end()) once.push_back(std::move(id));
  }
  return once;
}

/// Every content id that follows "cid:" anywhere in the text, decoded and lower-cased.
std::set<std::string> collectImageURLs(const std::string& html) {
  const std::string text = lower(percentDecoded(entitiesDecoded(html)));
  static const std::string terminators = " \t\n\r\f\"'()<>,;\\";
  std::set<std::string> ids;
  for (std::size_t at = text.find("cid:"); at != std::string::npos; at = text.find("cid:", at)) {
    const std::size_t start = at + 4;
    std::size_t end = text.find_first_of(terminators, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) ids.insert(text.substr(start, end - start));
    at = std::max(end, start);
  }
  return ids;
}

/// The content ids listed by the missing-images marker at the head of a stored draft's HTML.
std::vector<std::string> parseMissingImagesMarker(const std::string& html) {
  std::size_t start = 0;
  while (start < html.size() && std::isspace(static_cast<unsigned char>(html[start]))) ++start;
  if (html.compare(start, markerStart.size(), markerStart) != 0) return {};
  const std::size_t listStart = start + markerStart.size();
  const std::size_t end = html.find(" -->", listStart);
  if (end == std::string::npos) return {};
  std::vector<std::string> ids;
  const std::string list = html.substr(listStart, end - listStart);
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t space = list.find(' ', at);
    if (space == std::string::npos) space = list.size();
    if (space > at) ids.push_back(percentDecoded(list.substr(at, space - at)));
    at = space + 1;
  }
  return ids;
}

asio::awaitable<std::optional<std::int64_t>> ComposeOps::saveDraft(quenvale::OutgoingMessage message,
                                                                   std::optional<std::int64_t> replacing) {
  auto model = model_.lock();
  if (!model) throw std::runtime_error("The application is closing.");
  // The state object's upload holds file access for the save and refreshes Drafts after it.
  co_return co_await model->uploadDraft(std::move(message), replacing);
}

bool ComposeOps::isDraftsMailbox(std::int64_t mailboxId) {
  auto model = model_.lock();
  if (!model) return false;
  const auto mailbox = model->mailbox(mailboxId);
  return mailbox && mailbox->role == quenvale::MailboxRole::drafts;
}

std::optional<std::int64_t> ComposeOps::draftLocation(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model) return std::nullopt;
  std::vector<quenvale::MessageLocation> locations;
  try {
    locations = model->db()->locations(messageId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (const auto& location : locations) {
    if (location.id && isDraftsMailbox(location.mailboxId)) return location.id;
  }
  return std::nullopt;
}

asio::awaitable<std::optional<ComposeDraft>> ComposeOps::openDraft(std::int64_t messageId, std::int64_t locationId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return std::nullopt;
  std::optional<quenvale::Message> message;
  try {
    message = model->db()->message(messageId);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!message || !message->id) co_return std::nullopt;
  // One window per draft: a request while the draft is being fetched, or while its window is
  // on its way, opens nothing.
  if (auto opening = draftsOpening_.find(messageId); opening != draftsOpening_.end()) {
    if (!opening->second.windowDue || *opening->second.windowDue >= model->clock().now()) co_return std::nullopt;
  }
  const std::string attempt = quenvale::randomUUIDString();
  draftsOpening_[messageId] = DraftOpening{attempt, std::nullopt};
  std::optional<ComposeDraft> draft;
  try {
    draft = co_await self->fetchDraft(messageId, locationId);
  } catch (const std::exception& error) {
    if (auto held = model_.lock()) held->errorMessage = std::string(error.what());
  }
  self->finishDraftOpening(messageId, attempt, draft.has_value());
  co_return draft;
}

void ComposeOps::draftWindowOpened(std::int64_t messageId) { draftsOpening_.erase(messageId); }

void ComposeOps::finishDraftOpening(std::int64_t messageId, const std::string& attempt, bool opened) {
  auto entry = draftsOpening_.find(messageId);
  if (entry == draftsOpening_.end() || entry->second.attempt != attempt) return;
  auto model = model_.lock();
  if (opened && model) {
    entry->second.windowDue = model->clock().now() + std::chrono::seconds(reopenGuardSeconds);
  } else {
    draftsOpening_.erase(entry);
  }
}

asio::awaitable<std::optional<ComposeDraft>> ComposeOps::fetchDraft(std::int64_t messageId, std::int64_t locationId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  auto db = model->db();
  std::optional<std::int64_t> uid;
  try {
    const auto places = db->serverLocations({locationId});
    if (!places.empty()) uid = places.front().uid;
  } catch (const std::exception&) {
  }
  auto message = db->message(messageId);
  if (message && !message->isBodyLoaded && parts_) {
    try {
      co_await parts_->loadBody(messageId);
    } catch (const std::exception&) {
    }
    try {
      message = db->message(messageId);
    } catch (const std::exception&) {
      message.reset();
    }
  }
  if (!message || !message->isBodyLoaded) {
    model->errorMessage = std::string("The draft could not be loaded. Try again when you’re online.");
    co_return std::nullopt;
  }

  // The draft as the stored message has it.
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  draft.accountId = message->accountId;
  const auto join = [](const std::vector<quenvale::EmailAddress>& list) {
    std::string field;
    for (const auto& address : list) {
      if (!field.empty()) field += ", ";
      field += quenvale::OutgoingMessage::entry(address.name, address.address);
    }
    return field;
  };
  draft.to = join(message->toAddresses);
  draft.cc = join(message->ccAddresses);
  draft.subject = message->subject;
  draft.body = message->bodyText.value_or("");
  draft.inReplyTo = message->inReplyTo;
  draft.references = message->referenceIds;
  draft.restoredHTML = message->bodyHTML;
  draft.inlineSourceId = message->id;
  draft.draftUID = uid;
  if (uid) draft.draftAccountId = message->accountId;

  // Inline images.
  const std::string html = draft.restoredHTML.value_or("");
  const std::vector<std::string> references = htmlImageReferences(html);
  const std::set<std::string> cids = collectImageURLs(html);
  const std::vector<std::string> missing = parseMissingImagesMarker(html);
  draft.missingImages = missing;
  if (!references.empty() || !cids.empty()) {
    if (!parts_) {
      model->errorMessage = imagesFailed;
      co_return std::nullopt;
    }
    std::function<bool(const std::string&, bool)> accept = [references, cids](const std::string& contentId,
                                                                              bool looksInline) {
      const std::string folded = lower(contentId);
      for (const auto& reference : references)
        if (lower(reference) == folded) return true;
      return looksInline && cids.count(folded) > 0;
    };
    std::map<std::string, DraftParts::Image> images;
    try {
      images = co_await parts_->inlineParts(messageId, accept);
    } catch (const std::exception&) {
      model->errorMessage = imagesFailed;
      co_return std::nullopt;
    }
    std::vector<ComposeDraft::InlineFile> files;
    try {
      for (const auto& [contentId, image] : images) {
        const auto path = self->saveComposeAttachmentData(image.data, contentId);
        files.push_back({contentId, image.mimeType, path.string()});
      }
    } catch (const std::exception&) {
      model->errorMessage = imagesFailed;
      co_return std::nullopt;
    }
    for (const auto& reference : references) {
      const std::string folded = lower(reference);
      const auto matches = [&](const std::string& id) { return lower(id) == folded; };
      const bool fetched = std::any_of(files.begin(), files.end(),
                                       [&](const ComposeDraft::InlineFile& file) { return matches(file.contentId); });
      if (!fetched && std::none_of(missing.begin(), missing.end(), matches)) {
        model->errorMessage = imagesFailed;
        co_return std::nullopt;
      }
    }
    std::stable_sort(files.begin(), files.end(), inlineFilePrecedes<ComposeDraft::InlineFile>);
    for (auto& file : files) draft.inlineFiles.push_back(std::move(file));
  }

  // Attachments.
  if (message->hasAttachments) {
    std::vector<quenvale::Attachment> records;
    try {
      if (parts_) co_await parts_->ensureAttachments(messageId);
    } catch (const std::exception& error) {
      model->errorMessage = attachmentsFailed + error.what();
      co_return std::nullopt;
    }
    try {
      records = db->attachments(messageId);
    } catch (const std::exception&) {
    }
    for (const auto& record : records) {
      if (!record.id || (record.isInline && record.contentId)) continue;
      try {
        if (!attachments_) throw std::runtime_error("Attachments cannot be downloaded here.");
        const auto downloaded = co_await attachments_->downloadAttachment(record);
        draft.attachments.push_back(self->copyIntoComposeAttachments(downloaded, record.filename).string());
      } catch (const std::exception& error) {
        model->errorMessage = attachmentsFailed + error.what();
        co_return std::nullopt;
      }
    }
  }
  co_return draft;
}

asio::awaitable<ComposeOps::InlineImageResult> ComposeOps::inlineImage(std::int64_t messageId, std::string contentId) {
  auto self = shared_from_this();
  static const quenvale::Logger log("com.brennacott.kestovar", "compose");
  if (!parts_) co_return InlineImageResult{InlineImageState::unreadable, std::nullopt};
  std::optional<std::string> failure;
  try {
    auto image = co_await parts_->inlinePart(messageId, contentId);
    if (image) co_return InlineImageResult{InlineImageState::found, std::move(image)};
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    log.error("Image {} of message {} unreadable: {}",
              {quenvale::priv(contentId), quenvale::pub(messageId), quenvale::pub(*failure)});
    co_return InlineImageResult{InlineImageState::unreadable, std::nullopt};
  }
  log.info("Image {} isn't in message {}: left out", {quenvale::priv(contentId), quenvale::pub(messageId)});
  co_return InlineImageResult{InlineImageState::absent, std::nullopt};
}

asio::awaitable<ComposeOps::OriginalAttachments> ComposeOps::originalAttachments(
    std::int64_t messageId, std::optional<std::set<std::int64_t>> only) {
  auto self = shared_from_this();
  OriginalAttachments result;
  result.messageId = messageId;
  auto model = model_.lock();
  if (!model) co_return result;
  if (parts_) {
    try {
      co_await parts_->ensureAttachments(messageId);
    } catch (const std::exception&) {
      // Records stored earlier are still used.
    }
  }
  std::vector<quenvale::Attachment> records;
  try {
    records = model->db()->attachments(messageId);
  } catch (const std::exception&) {
  }
  for (const auto& record : records) {
    if (record.isInline) continue;
    if (only && (!record.id || !only->count(*record.id))) continue;
    try {
      if (!attachments_) throw std::runtime_error("Attachments cannot be downloaded here.");
      const auto downloaded = co_await attachments_->downloadAttachment(record);
      result.files.push_back(self->copyIntoComposeAttachments(downloaded, record.filename));
    } catch (const std::exception&) {
      result.failed.push_back(record.id.value_or(0));
      result.failedNames.push_back(record.filename);
    }
  }
  co_return result;
}

}  // namespace kestovar
