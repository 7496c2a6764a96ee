// Drafts: saving with the Drafts mailbox refreshed at once, reopening a stored draft with its
// inline images and attachments copied for the compose window, single inline images, and the
// attachments of a message copied for a draft that forwards them.
#include <algorithm>
#include <cctype>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_replies.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/off_main.hpp"
#include "core/support/crypto.hpp"
#include "core/support/logger.hpp"

namespace kestovar {

namespace {

const std::string imagesFailed = "The draft’s images could not be loaded. Try again when you’re online.";
// Ends in a colon and a space because error.what() is appended to it wherever it is shown.
const std::string attachmentsFailed = "The draft’s attachments could not be loaded: ";

// Takes a copy, so the caller's id keeps its case. The cast to unsigned char is needed because
// std::tolower is undefined for a negative char, which bytes above 127 can be.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Throws when the model is gone, unlike the lookups below, which answer with an empty result.
asio::awaitable<std::optional<std::int64_t>> ComposeOps::saveDraft(quenvale::OutgoingMessage message,
                                                                   std::optional<std::int64_t> replacing) {
  auto model = model_.lock();
  if (!model) throw std::runtime_error("The application is closing.");
  // The state object's upload holds file access for the save and refreshes Drafts after it.
  co_return co_await model->uploadDraft(std::move(message), replacing);
}

// False also stands for a mailbox the model doesn't know and for a model already gone, so callers
// cannot read it as proof that the mailbox has another role.
bool ComposeOps::isDraftsMailbox(std::int64_t mailboxId) {
  auto model = model_.lock();
  if (!model) return false;
  const auto mailbox = model->mailbox(mailboxId);
  return mailbox && mailbox->role == quenvale::MailboxRole::drafts;
}

// The first stored location, in the order the database gives, that has an id and lies in a Drafts
// mailbox. With Inbox id 11, Drafts id 12 and Drafts id 13 the answer is 12. A failed read gives
// the same empty result as a message outside Drafts.
asio::awaitable<std::optional<std::int64_t>> ComposeOps::draftLocation(std::int64_t messageId) {
  // Keeps this object alive while the coroutine is suspended; the coroutine itself holds only a
  // bare this.
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return std::nullopt;
  std::vector<quenvale::MessageLocation> locations;
  try {
    std::function<std::vector<quenvale::MessageLocation>()> read = [db = model->db(), messageId] {
      return db->locations(messageId);
    };  // named: see offMain
    locations = co_await runOffMain(model->environment().background, std::move(read));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  for (const auto& location : locations) {
    if (location.id && self->isDraftsMailbox(location.mailboxId)) co_return location.id;
  }
  co_return std::nullopt;
}

// An empty result covers several outcomes: the draft's window was shown, another request is
// already opening it, or it could not be read. After a successful fetch the entry in
// draftsOpening_ stays behind, and holds off further requests until draftWindowOpened erases it or
// its time runs out.
asio::awaitable<std::optional<ComposeDraft>> ComposeOps::openDraft(std::int64_t messageId, std::int64_t locationId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return std::nullopt;
  std::optional<quenvale::Message> message;
  try {
    std::function<std::optional<quenvale::Message>()> read = [db = model->db(), messageId] {
      return db->message(messageId);
    };  // named: see offMain
    message = co_await runOffMain(model->environment().background, std::move(read));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!message || !message->id) co_return std::nullopt;
  // A draft already being edited brings its window forward instead of opening a second one.
  if (co_await self->showWindowOf(*message, locationId)) co_return std::nullopt;
  // One window per draft: a request while the draft is being fetched, or while its window is
  // on its way, opens nothing.
  if (auto opening = self->draftsOpening_.find(messageId); opening != self->draftsOpening_.end()) {
    // No windowDue means the fetch is still running, so the request is dropped however long that
    // takes. Once set, it is the last moment at which the window is still awaited: if the guard
    // were 5 seconds and the fetch ended at 100, a request at 105 opens nothing and one at 106
    // fetches again.
    if (!opening->second.windowDue || *opening->second.windowDue >= model->clock().now()) co_return std::nullopt;
  }
  const std::string attempt = quenvale::randomUUIDString();
  // Nothing suspends between the test above and this entry, so two requests taking turns on one
  // thread cannot both pass. An await placed between them would break that.
  self->draftsOpening_[messageId] = DraftOpening{attempt, std::nullopt};
  std::optional<ComposeDraft> draft;
  // The exception must stop here: if it left the coroutine, finishDraftOpening would not run, and
  // the entry without a windowDue would block this draft from then on.
  try {
    draft = co_await self->fetchDraft(messageId, locationId);
  } catch (const std::exception& error) {
    if (auto held = self->model_.lock()) held->errorMessage = std::string(error.what());
  }
  self->finishDraftOpening(messageId, attempt, draft.has_value());
  co_return draft;
}

// Takes the message by value, so the coroutine has its own copy across the await. True means a
// window exists, even if it has no show hook, so that openDraft doesn't fetch a second copy of the
// draft.
asio::awaitable<bool> ComposeOps::showWindowOf(quenvale::Message message, std::int64_t locationId) {
  auto open = co_await openWindowOf(locationId, message.accountId);
  if (!open) co_return false;
  if (open->hooks.show) open->hooks.show();
  co_return true;
}

// Reads the message only to learn its account. It never fetches or opens a draft: false means no
// window was found, or that the read failed.
asio::awaitable<bool> ComposeOps::showDraftWindow(std::int64_t messageId, std::int64_t locationId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  std::optional<quenvale::Message> message;
  try {
    std::function<std::optional<quenvale::Message>()> read = [db = model->db(), messageId] {
      return db->message(messageId);
    };  // named: see offMain
    message = co_await runOffMain(model->environment().background, std::move(read));
  } catch (const std::exception&) {
    co_return false;
  }
  if (!message) co_return false;
  co_return co_await self->showWindowOf(*message, locationId);
}

// Open windows are found by server UID and account, not by the local location id, so the location
// is translated first. The account is part of the key because two accounts can use the same UID. A
// location without a UID finds no window.
asio::awaitable<std::shared_ptr<ComposeSession>> ComposeOps::openWindowOf(std::int64_t locationId,
                                                                          std::int64_t accountId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return nullptr;
  std::optional<std::int64_t> uid;
  try {
    std::function<std::optional<std::int64_t>()> read = [db = model->db(),
                                                         locationId]() -> std::optional<std::int64_t> {
      const auto places = db->serverLocations({locationId});
      // Calling front() on an empty list would be undefined; a location that is no longer stored
      // ends here.
      if (places.empty()) return std::nullopt;
      return places.front().uid;
    };  // named: see offMain
    uid = co_await runOffMain(model->environment().background, std::move(read));
  } catch (const std::exception&) {
    co_return nullptr;
  }
  if (!uid) co_return nullptr;
  co_return self->openDrafts.hasWindow(*uid, accountId);
}

// Drops the entry whichever attempt made it. If a fetch is still running, its finishDraftOpening
// then finds nothing and leaves things alone.
void ComposeOps::draftWindowOpened(std::int64_t messageId) { draftsOpening_.erase(messageId); }

void ComposeOps::finishDraftOpening(std::int64_t messageId, const std::string& attempt, bool opened) {
  auto entry = draftsOpening_.find(messageId);
  // Only the attempt that made the entry may change it. If A is fetching, draftWindowOpened erases
  // its entry and B starts, then A's late end finds B's id here and leaves B's guard in place.
  if (entry == draftsOpening_.end() || entry->second.attempt != attempt) return;
  auto model = model_.lock();
  if (opened && model) {
    // The guard now waits for the window instead of the fetch. A failed fetch goes to the other
    // branch and erases the entry, so the user can try again at once.
    entry->second.windowDue = model->clock().now() + std::chrono::seconds(reopenGuardSeconds);
  } else {
    draftsOpening_.erase(entry);
  }
}

// Builds the draft in order: stored message, body, inline images, attachments. An image or
// attachment that cannot be fetched ends the opening with a message rather than giving a draft
// that lacks it. openDraft holds the model across this await, which is why the lock here is used
// without a test.
asio::awaitable<std::optional<ComposeDraft>> ComposeOps::fetchDraft(std::int64_t messageId, std::int64_t locationId) {
  auto self = shared_from_this();
  auto model = model_.lock();
  auto db = model->db();
  const auto background = model->environment().background;
  struct Stored {
    std::optional<std::int64_t> uid;
    std::optional<quenvale::Message> message;
  };
  std::function<Stored()> readStored = [db, locationId, messageId] {
    Stored stored;
    // A failed location read costs only the UID. A failed message read is not caught here and
    // reaches openDraft, which shows its text.
    try {
      const auto places = db->serverLocations({locationId});
      if (!places.empty()) stored.uid = places.front().uid;
    } catch (const std::exception&) {
    }
    stored.message = db->message(messageId);
    return stored;
  };  // named: see offMain
  auto stored = co_await runOffMain(background, std::move(readStored));
  const auto uid = stored.uid;
  auto message = std::move(stored.message);
  if (message && !message->isBodyLoaded && parts_) {
    // The failure can be ignored because the reread below decides: the copy in hand predates the
    // load, and only a fresh one can show isBodyLoaded as true.
    try {
      co_await parts_->loadBody(messageId);
    } catch (const std::exception&) {
    }
    try {
      std::function<std::optional<quenvale::Message>()> reread = [db, messageId] { return db->message(messageId); };
      message = co_await runOffMain(background, std::move(reread));
    } catch (const std::exception&) {
      message.reset();
    }
  }
  if (!message || !message->isBodyLoaded) {
    model->errorMessage = std::string("The draft could not be loaded. Try again when you’re online.");
    co_return std::nullopt;
  }

  // The draft as the stored message has it: its HTML cleaned of scripts and handlers, or its text
  // as HTML when it has none.
  ComposeDraft draft = makeFromMessage(*message, uid);

  // Inline images, and the marker of those that failed before, read from the HTML as stored (the
  // marker stands ahead of the body element the cleaned HTML leaves out).
  const std::string html = message->bodyHTML.value_or("");
  const std::vector<std::string> references = htmlImageReferences(html);
  const std::set<std::string> cids = collectImageURLs(html);
  const std::vector<std::string> missing = parseMissingImagesMarker(html);
  draft.missingImages = missing;
  if (!references.empty() || !cids.empty()) {
    if (!parts_) {
      model->errorMessage = imagesFailed;
      co_return std::nullopt;
    }
    // A part named by one of the references is taken whatever its own headers suggest; an id found
    // only in cids must also look inline. Reference "Logo@A" accepts part "logo@a" even when
    // looksInline is false.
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
        // Each image gets a fresh folder of its own, so ids that give the same file name don't
        // overwrite each other. The content id is kept beside the path, since the file name alone
        // need not equal it.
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
      // Each reference must have been fetched or be listed in the stored marker as missing before.
      // With references a, b and c, a fetched and b marked, c stops the opening.
      if (!fetched && std::none_of(missing.begin(), missing.end(), matches)) {
        model->errorMessage = imagesFailed;
        co_return std::nullopt;
      }
    }
    // Stable, so files the comparison ranks equal keep the order of the map, which is by content
    // id.
    std::stable_sort(files.begin(), files.end(), inlineFilePrecedes<ComposeDraft::InlineFile>);
    for (auto& file : files) draft.inlineFiles.push_back(std::move(file));
  }

  // Attachments.
  if (message->hasAttachments) {
    std::vector<quenvale::Attachment> records;
    try {
      // Run before the records are read, so that the list below includes what this call stores. A
      // failure ends the opening, whereas originalAttachments carries on with the records it has.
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
      // Inline records with a content id belong to the image step above. An inline record without
      // one cannot be referred to from the HTML, so it is kept as an ordinary attachment instead
      // of vanishing.
      if (!record.id || (record.isInline && record.contentId)) continue;
      try {
        if (!attachments_) throw std::runtime_error("Attachments cannot be downloaded here.");
        const auto downloaded = co_await attachments_->downloadAttachment(record);
        // The draft points to its own copy, not to the downloaded file. Two attachments both
        // called scan.pdf keep that name, as each copy lies in a new folder.
        draft.attachments.push_back(self->copyIntoComposeAttachments(downloaded, record.filename).string());
      } catch (const std::exception& error) {
        model->errorMessage = attachmentsFailed + error.what();
        co_return std::nullopt;
      }
    }
  }
  co_return draft;
}

// Keeps apart an image the message doesn't have (absent) and one that could not be read
// (unreadable): an empty result from inlinePart means the first, an exception the second.
asio::awaitable<ComposeOps::InlineImageResult> ComposeOps::inlineImage(std::int64_t messageId, std::string contentId) {
  auto self = shared_from_this();
  static const quenvale::Logger log("com.brennacott.kestovar", "compose");
  // Without a source of parts nothing has been looked up, so the answer must not be absent.
  if (!parts_) co_return InlineImageResult{InlineImageState::unreadable, std::nullopt};
  std::optional<std::string> failure;
  try {
    auto image = co_await parts_->inlinePart(messageId, contentId);
    if (image) co_return InlineImageResult{InlineImageState::found, std::move(image)};
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    // The content id comes from the mail and is logged as private; the message id and the reason
    // are public.
    log.error("Image {} of message {} unreadable: {}",
              {quenvale::priv(contentId), quenvale::pub(messageId), quenvale::pub(*failure)});
    co_return InlineImageResult{InlineImageState::unreadable, std::nullopt};
  }
  log.info("Image {} isn't in message {}: left out", {quenvale::priv(contentId), quenvale::pub(messageId)});
  co_return InlineImageResult{InlineImageState::absent, std::nullopt};
}

// No set in only means all attachments that aren't inline; an empty set means none. A file that
// fails is recorded and the rest go on, so the result can hold both files and failures.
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
    std::function<std::vector<quenvale::Attachment>()> read = [db = model->db(), messageId] {
      return db->attachments(messageId);
    };  // named: see offMain
    records = co_await runOffMain(model->environment().background, std::move(read));
  } catch (const std::exception&) {
  }
  for (const auto& record : records) {
    // Inline records are left out here even without a content id, unlike in fetchDraft.
    if (record.isInline) continue;
    // A record without an id cannot be chosen, so it is skipped once a choice is given. With only
    // = {7, 9} and records 5, 7 and an inline 9, just 7 is copied.
    if (only && (!record.id || !only->count(*record.id))) continue;
    try {
      if (!attachments_) throw std::runtime_error("Attachments cannot be downloaded here.");
      const auto downloaded = co_await attachments_->downloadAttachment(record);
      result.files.push_back(self->copyIntoComposeAttachments(downloaded, record.filename));
    } catch (const std::exception&) {
      // The id and the name are added together, so the same index in both lists means the same
      // file; 0 marks a record without an id.
      result.failed.push_back(record.id.value_or(0));
      result.failedNames.push_back(record.filename);
    }
  }
  co_return result;
}

}  // namespace kestovar
