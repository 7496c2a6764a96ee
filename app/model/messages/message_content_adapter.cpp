/*
 * Puts the app's message, attachment and compose interfaces on top of one shared sync engine. Most
 * calls are awaited straight through, so an engine failure reaches the caller unchanged, and the
 * message parts the engine returns are repacked into the type each interface expects. Running the
 * rules is the exception: it bypasses the engine and hops to an executor of its own. The factory
 * at the end builds the content and attachment adapters over the same engine.
 */
#include "app/model/messages/message_content_adapter.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace kestovar {

// The engine must not be null, since the methods use it unchecked. The rules may be null, and then
// the executor is never used.
EngineMessageContent::EngineMessageContent(std::shared_ptr<quenvale::SyncEngine> engine,
                                           std::shared_ptr<quenvale::NewMailFilter> rules,
                                           asio::any_io_executor rulesExecutor)
    : engine_(std::move(engine)), rules_(std::move(rules)), rulesExecutor_(std::move(rulesExecutor)) {}

asio::awaitable<void> EngineMessageContent::loadBody(std::int64_t messageId) { co_await engine_->loadBody(messageId); }

asio::awaitable<void> EngineMessageContent::ensureAttachments(std::int64_t messageId) {
  co_await engine_->ensureAttachments(messageId);
}

asio::awaitable<std::optional<std::string>> EngineMessageContent::rawSource(std::int64_t messageId) {
  co_return co_await engine_->rawSource(messageId);
}

asio::awaitable<std::optional<MessagePart>> EngineMessageContent::inlinePart(std::int64_t messageId,
                                                                             std::string contentId) {
  auto part = co_await engine_->inlinePart(messageId, std::move(contentId));
  // No part stays "no value", which differs from a part whose data is empty.
  if (!part) co_return std::nullopt;
  co_return MessagePart{std::move(part->data), std::move(part->mimeType)};
}

namespace {

// The coroutine reads both members through this object, so the object must live until the run
// ends. It is therefore handed over to co_spawn by value and owns all it needs, with no pointer
// back to the adapter.
struct RunRules {
  std::shared_ptr<quenvale::NewMailFilter> rules;
  std::vector<std::int64_t> ids;
  asio::awaitable<std::int64_t> operator()() const { co_return co_await rules->applyRules(ids); }
};

}  // namespace

asio::awaitable<std::int64_t> EngineMessageContent::applyRules(std::vector<std::int64_t> messageIds) {
  // Without the rules' filter there is nothing to run.
  if (!rules_) co_return 0;
  // Named: GCC 12 destroys temporaries of a call inside co_await twice.
  asio::any_io_executor executor = rulesExecutor_;
  RunRules task{rules_, std::move(messageIds)};
  // The caller is suspended until the rules have finished on their executor; the count, or an
  // exception thrown there, then comes back through this await.
  co_return co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
}

// Asks a static function of the engine, so it answers at once and works without the engine
// instance.
std::optional<std::filesystem::path> EngineAttachments::downloaded(const quenvale::Attachment& attachment) {
  return quenvale::SyncEngine::downloadedAttachment(attachment);
}

asio::awaitable<std::filesystem::path> EngineAttachments::download(std::int64_t id,
                                                                   std::function<void(double)> progress) {
  co_return co_await engine_->downloadAttachment(id, std::move(progress));
}

asio::awaitable<void> EngineDraftParts::loadBody(std::int64_t messageId) { co_await engine_->loadBody(messageId); }

asio::awaitable<std::map<std::string, DraftParts::Image>> EngineDraftParts::inlineParts(
    std::int64_t messageId, std::function<bool(const std::string&, bool)> accept) {
  // The filter goes to the engine along with the request, so the loop below only repacks what came
  // back.
  auto parts = co_await engine_->inlineParts(messageId, std::move(accept));
  std::map<std::string, Image> images;
  // The bytes are moved out of the local result to spare a copy of each picture, while the content
  // id is copied as the key. With emplace, the first image would win if an id came twice.
  for (auto& [contentId, part] : parts)
    images.emplace(contentId, Image{std::move(part.data), std::move(part.mimeType)});
  co_return images;
}

asio::awaitable<std::optional<DraftParts::Image>> EngineDraftParts::inlinePart(std::int64_t messageId,
                                                                               std::string contentId) {
  auto part = co_await engine_->inlinePart(messageId, std::move(contentId));
  if (!part) co_return std::nullopt;
  co_return Image{std::move(part->data), std::move(part->mimeType)};
}

asio::awaitable<void> EngineDraftParts::ensureAttachments(std::int64_t messageId) {
  co_await engine_->ensureAttachments(messageId);
}

// Both services share ownership of the engine, so it lives at least as long as either of them.
LaunchServices::MessageServices engineMessageServices(std::shared_ptr<quenvale::SyncEngine> engine,
                                                      std::shared_ptr<quenvale::NewMailFilter> rules,
                                                      asio::any_io_executor rulesExecutor) {
  LaunchServices::MessageServices services;
  // The engine is copied here and moved only on the next line; moving it here would leave the
  // attachments with a null engine.
  services.content = std::make_shared<EngineMessageContent>(engine, std::move(rules), std::move(rulesExecutor));
  services.attachments = std::make_shared<EngineAttachments>(std::move(engine));
  return services;
}

}  // namespace kestovar
