// The message of a compose window: the draft's fields, the editor's text, and its HTML as one
// document with the inline images it names; images that cannot be had are marked, not dropped.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_session.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

namespace {

constexpr auto attachingPoll = std::chrono::milliseconds(100);

const std::string documentHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>blockquote[type=cite]{margin:14px 0 0 0;padding:0 0 "
    "0 12px;border-left:2px solid #5e5ce6}.pelwyn-attribution{color:#5e5ce6;margin:0 0 10px "
    "0}.pelwyn-plain{white-space:pre-wrap}</style></head>";
const std::string bodyStart = "<body style=\"font:14px system-ui,sans-serif;color:#1d1d1f;word-wrap:break-word\">";
const std::string documentEnd = "</body></html>";

// Ids match without regard to case: "Logo@X" in the HTML finds "logo@x" in the draft.
bool sameId(const std::string& a, const std::string& b) {
  return quenvale::unicode::lowercased(a) == quenvale::unicode::lowercased(b);
}

// Gives nothing when the file cannot be opened or reading breaks off, which sends inlineAttachment
// on to the stored messages. An empty file is no failure: it gives an empty string.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return data.str();
}

}  // namespace

// Waits for attachments, fills the fields, then resolves the images and wraps the HTML. Problems
// leave as OutgoingProblem, whose kind saveAfterClose tests. The strings come by value because the
// coroutine is suspended and resumed while it still needs them.
asio::awaitable<quenvale::OutgoingMessage> ComposeSession::outgoingMessage(std::string html, std::string text,
                                                                           bool usesEditorText,
                                                                           bool allowsMissingImages) {
  // Holds the session through the waits below; otherwise the window could go away and take the
  // draft with it.
  auto self = shared_from_this();
  // 1. Attachments still being added: wait, but not for ever.
  if (self->attaching > 0) {
    auto model = self->model_.lock();
    if (!model) throw OutgoingProblem(OutgoingProblem::Kind::stillAttaching);
    const auto until = model->clock().monotonicNow() + attachingWait;
    Clock* clock = &model->clock();
    // Dropped so that the wait does not keep the model alive. The bare clock pointer stays usable
    // because the model is locked again after each sleep, before the clock is next asked.
    model.reset();
    while (self->attaching > 0) {
      if (clock->monotonicNow() >= until) throw OutgoingProblem(OutgoingProblem::Kind::stillAttaching);
      co_await clock->sleep(attachingPoll);
      if (!self->model_.lock()) throw OutgoingProblem(OutgoingProblem::Kind::stillAttaching);
    }
  }
  // 2. and 3. The message from the draft's fields.
  if (!self->draft.accountId) throw OutgoingProblem(OutgoingProblem::Kind::noAccount);
  const ComposeDraft& d = self->draft;
  std::vector<std::filesystem::path> files(d.attachments.begin(), d.attachments.end());
  // The draft's own body stands in for the editor's text when usesEditorText is false, as after
  // closing a window whose page was never read.
  quenvale::OutgoingMessage message(
      *d.accountId, quenvale::OutgoingMessage::addresses(d.to), quenvale::OutgoingMessage::addresses(d.cc),
      quenvale::OutgoingMessage::addresses(d.bcc), d.subject, usesEditorText ? text : d.body, std::move(files),
      d.inReplyTo, d.references, d.replyToMessageId);
  // 4. Text only.
  if (html.empty()) co_return message;
  if (auto model = self->model_.lock(); model && AppModel::composeFormatIsPlain(model->settings())) co_return message;
  // 5. to 9. The images the HTML names.
  const std::vector<std::string> knownMissing = self->draft.missingImages;
  std::vector<quenvale::InlineAttachment> parts;
  std::vector<std::string> missing;
  bool absent = false;
  for (const auto& reference : htmlImageReferences(html)) {
    auto found = co_await self->inlineAttachment(reference);
    absent = found.absent;
    if (found.attachment) {
      parts.push_back(std::move(*found.attachment));
      continue;
    }
    const bool known = std::any_of(knownMissing.begin(), knownMissing.end(),
                                   [&](const std::string& id) { return sameId(id, reference); });
    // An image without data is let through, and marked in the document, in three cases: the lookup
    // reports it absent, the caller accepts gaps, or the draft already lists it as missing.
    // Otherwise the build stops, since a later try may still get the image.
    if (absent || allowsMissingImages || known) {
      missing.push_back(reference);
      continue;
    }
    throw OutgoingProblem(OutgoingProblem::Kind::missingImages);
  }
  // 10. and 11. The document.
  message.htmlBody = documentHead + bodyStart + markMissingImages(missing, html) + documentEnd;
  // 12. and 13. Images of the draft named elsewhere in the HTML.
  const std::set<std::string> named = collectImageURLs(html);
  // A copy, because inlineAttachment may erase from and add to draft.inlineFiles while this loop
  // is suspended, which would invalidate its iterators.
  const std::vector<ComposeDraft::InlineFile> inlineFiles = self->draft.inlineFiles;
  for (const auto& file : inlineFiles) {
    const bool have = std::any_of(parts.begin(), parts.end(), [&](const quenvale::InlineAttachment& part) {
      return sameId(part.contentId, file.contentId);
    });
    // Skips images the first pass has attached, so an id is not sent twice, and files the HTML
    // does not name, such as a picture deleted from the text.
    if (have || !named.count(quenvale::unicode::lowercased(file.contentId))) continue;
    auto found = co_await self->inlineAttachment(file.contentId);
    absent = found.absent;
    if (found.attachment) {
      parts.push_back(std::move(*found.attachment));
    } else if (!allowsMissingImages && !absent) {
      throw OutgoingProblem(OutgoingProblem::Kind::missingImages);
    }
  }
  message.inlineParts = std::move(parts);
  co_return message;
}

// Looks at the draft's file, then the quoted message, then the source message; the first hit wins.
// On a miss the absent flag tells outgoingMessage whether the image is gone or could not be read
// just now.
asio::awaitable<ComposeSession::InlineResult> ComposeSession::inlineAttachment(std::string contentId) {
  auto self = shared_from_this();
  // The draft's own copy.
  for (const auto& file : self->draft.inlineFiles) {
    if (!sameId(file.contentId, contentId)) continue;
    if (auto data = readWhole(file.path))
      co_return InlineResult{quenvale::InlineAttachment{contentId, file.mimeType, std::move(*data)}, false};
    break;
  }
  // The quoted message, then the message the draft was made from.
  std::vector<std::int64_t> sources;
  if (self->draft.quote && self->draft.quote->messageId) sources.push_back(*self->draft.quote->messageId);
  if (self->draft.inlineSourceId) sources.push_back(*self->draft.inlineSourceId);
  if (sources.empty() || !self->ops_) co_return InlineResult{};
  bool everyAbsent = true;
  for (const auto source : sources) {
    const auto found = co_await self->ops_->inlineImage(source, contentId);
    if (found.state == ComposeOps::InlineImageState::found && found.image) {
      try {
        const auto path = self->ops_->saveComposeAttachmentData(found.image->data, contentId);
        auto& files = self->draft.inlineFiles;
        // Older records under this id go before the new one is added: the search above stops at
        // the first match and would keep meeting the unreadable file.
        files.erase(
            std::remove_if(files.begin(), files.end(),
                           [&](const ComposeDraft::InlineFile& file) { return sameId(file.contentId, contentId); }),
            files.end());
        files.push_back({contentId, found.image->mimeType, path.string()});
        self->draft.inlineFilesAbsent = false;
        // The new file is the window's from now on: out of the clean-up's reach, in the local copy.
        self->filesChanged();
      } catch (const std::exception&) {
        // Used for this message; the next build fetches it again.
      }
      co_return InlineResult{quenvale::InlineAttachment{contentId, found.image->mimeType, found.image->data}, false};
    }
    // One unreadable source leaves the question open. If the quoted message lacks the image and
    // the source message cannot be read, the result is not absent.
    if (found.state == ComposeOps::InlineImageState::unreadable) everyAbsent = false;
  }
  co_return InlineResult{std::nullopt, everyAbsent};
}

}  // namespace kestovar
