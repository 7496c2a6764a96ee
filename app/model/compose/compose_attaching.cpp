// Attachments of a compose window: each file gets a copy of its own in the compose attachments
// folder; what the account's server cannot take is refused before it is attached.
#include <algorithm>
#include <system_error>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_session.hpp"
#include "app/model/off_main.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace fs = std::filesystem;

namespace {

// Decimal units, rounded half up: 25,600,000 octets give "26 MB". The unit is chosen before
// rounding, so 999,600 octets give "1000 KB" and not "1 MB".
std::string sizeText(std::int64_t octets) {
  if (octets >= 1'000'000) return std::to_string((octets + 500'000) / 1'000'000) + " MB";
  return std::to_string((octets + 500) / 1000) + " KB";
}

// Size after base64: every started group of 3 octets becomes 4 characters, and every full 57
// octets (one line of 76 characters) add a line break of 2. For 100 octets that is 34 * 4 + 1 * 2
// = 138.
std::int64_t encodedSize(std::int64_t octets) { return (octets + 2) / 3 * 4 + octets / 57 * 2; }

// A size that cannot be read counts as 0, so such a file never trips the server limit.
std::int64_t fileSize(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// Either `file` is set or `failure` holds the reason; addFiles tests only `file`.
struct Prepared {
  std::optional<fs::path> file;
  std::string failure;
};

}  // namespace

std::int64_t ComposeSession::encodedAttachmentSize() const {
  std::int64_t total = 0;
  for (const auto& file : draft.attachments) total += encodedSize(fileSize(file));
  return total;
}

// Drops every entry equal to `file` from the list; the copy on disk is not deleted here.
void ComposeSession::removeAttachment(const std::string& file) {
  auto& list = draft.attachments;
  list.erase(std::remove(list.begin(), list.end(), file), list.end());
  if (sizeWarning) {
    // The warning goes once the rest fits or no limit is known; removing a file never raises one.
    const auto limit = draft.accountId && ops_ ? ops_->serverSizeLimit(*draft.accountId) : std::nullopt;
    if (!limit || encodedAttachmentSize() <= *limit) sizeWarning.reset();
  }
  filesChanged();
}

void ComposeSession::tell(const std::string& problem) {
  // A hook replaces the model's error message entirely; with neither hook nor model the problem is
  // dropped.
  if (hooks.tell) return hooks.tell(problem);
  if (auto model = model_.lock()) model->errorMessage = problem;
}

asio::awaitable<void> ComposeSession::addFiles(std::vector<fs::path> files) {
  auto self = shared_from_this();
  for (const auto& file : files) {
    // Locked anew for each file, because the model may have gone while the previous copy was
    // awaited.
    auto model = self->model_.lock();
    if (!model || !self->ops_) break;
    const std::string name = file.filename().string();
    // What the server takes: a file larger than that alone can never be sent.
    const std::optional<std::int64_t> limit =
        self->draft.accountId ? self->ops_->serverSizeLimit(*self->draft.accountId) : std::nullopt;
    const std::int64_t size = encodedSize(fileSize(file));
    if (limit && size > *limit) {
      self->tell(quenvale::localized("“") + name + quenvale::localized("” could not be attached: ") +
                 quenvale::localized("it is larger than the ") + sizeText(*limit) +
                 quenvale::localized(" this account’s server accepts."));
      continue;
    }
    Prepared prepared;
    // A file already in the folder is attached as it is, without a second copy.
    if (self->ops_->isInComposeAttachments(file)) {
      prepared.file = file;
    } else {
      const bool granted = model->startFileAccess ? model->startFileAccess(file) : false;
      auto ops = self->ops_;
      // Runs away from the main thread, so it captures copies and returns failures as a value
      // instead of throwing.
      std::function<Prepared()> copy = [ops, file, name]() -> Prepared {
        try {
          return Prepared{ops->copyIntoComposeAttachments(file, name), {}};
        } catch (const fs::filesystem_error& error) {
          return Prepared{std::nullopt, error.code().message()};
        } catch (const std::exception& error) {
          return Prepared{std::nullopt, error.what()};
        }
      };
      prepared = co_await runOffMain<Prepared>(model->environment().background, std::move(copy));
      // Access is held until the copy has finished, and given back only where it was granted.
      if (granted && model->stopFileAccess) model->stopFileAccess(file);
    }
    if (!prepared.file) {
      self->tell(quenvale::localized("“") + name + quenvale::localized("” could not be attached: ") + prepared.failure);
      continue;
    }
    self->draft.attachments.push_back(prepared.file->string());
    // Files that fit singly may exceed the limit together: with a limit of 10 MB, two of 6 MB
    // encoded. The file stays attached and only the warning is set.
    if (limit && self->encodedAttachmentSize() > *limit) {
      self->sizeWarning = quenvale::localized("This message is larger than the ") + sizeText(*limit) +
                          quenvale::localized(" this account’s server accepts. Remove attachments to send it.");
    }
  }
  // Lowered once per call, not per file, and also after the early break.
  self->attaching -= 1;
}

asio::awaitable<void> ComposeSession::attachOriginals(std::int64_t messageId) {
  auto self = shared_from_this();
  // Cleared before the wait, so a copy of the draft saved meanwhile does not ask for the originals
  // again.
  self->draft.attachesOriginals.reset();
  if (self->ops_) {
    auto originals = co_await self->ops_->originalAttachments(messageId, std::nullopt);
    // Fetched by the window itself: unchanged since opening, it stays unchanged with them.
    const bool unchanged = self->draft.attachments == self->openingAttachments;
    // The comparison above must come before this append, and after the wait, so that a file the
    // user added meanwhile counts as a change.
    for (const auto& file : originals.files) self->draft.attachments.push_back(file.string());
    if (unchanged) self->openingAttachments = self->draft.attachments;
    if (originals.failed.empty()) {
      self->missingOriginals.reset();
    } else {
      self->missingOriginals = std::move(originals);
    }
  }
  self->attaching -= 1;
}

}  // namespace kestovar
