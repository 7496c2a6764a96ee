#pragma once
// The message operations' services over the real sync engine: bodies, attachment records and
// the attachment cache, and the user's rules run by hand over stored mail; the parts of stored
// messages that compose windows quote and send again.

#include <asio/any_io_executor.hpp>

#include <memory>

#include "app/model/compose/compose_ops.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/start/launch_services.hpp"
#include "core/mailrules/new_mail_filter.hpp"
#include "core/sync/sync_engine.hpp"

namespace kestovar {

class EngineMessageContent final : public MessageContentService {
 public:
  /// `rules` runs on `rulesExecutor`: its store work never runs on the main thread.
  EngineMessageContent(std::shared_ptr<quenvale::SyncEngine> engine, std::shared_ptr<quenvale::NewMailFilter> rules,
                       asio::any_io_executor rulesExecutor);
  asio::awaitable<void> loadBody(std::int64_t messageId) override;
  asio::awaitable<void> ensureAttachments(std::int64_t messageId) override;
  asio::awaitable<std::int64_t> applyRules(std::vector<std::int64_t> messageIds) override;
  asio::awaitable<std::optional<std::string>> rawSource(std::int64_t messageId) override;
  asio::awaitable<std::optional<MessagePart>> inlinePart(std::int64_t messageId, std::string contentId) override;

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
  std::shared_ptr<quenvale::NewMailFilter> rules_;
  asio::any_io_executor rulesExecutor_;
};

class EngineAttachments final : public AttachmentSource {
 public:
  explicit EngineAttachments(std::shared_ptr<quenvale::SyncEngine> engine) : engine_(std::move(engine)) {}
  std::optional<std::filesystem::path> downloaded(const quenvale::Attachment& attachment) override;
  asio::awaitable<std::filesystem::path> download(std::int64_t id, std::function<void(double)> progress) override;

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
};

/// The pictures and attachment records of a stored message that a compose window answering,
/// forwarding or reopening it shows and sends.
class EngineDraftParts final : public DraftParts {
 public:
  explicit EngineDraftParts(std::shared_ptr<quenvale::SyncEngine> engine) : engine_(std::move(engine)) {}
  asio::awaitable<void> loadBody(std::int64_t messageId) override;
  asio::awaitable<std::map<std::string, Image>> inlineParts(
      std::int64_t messageId, std::function<bool(const std::string&, bool)> accept) override;
  asio::awaitable<std::optional<Image>> inlinePart(std::int64_t messageId, std::string contentId) override;
  asio::awaitable<void> ensureAttachments(std::int64_t messageId) override;

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
};

/// Both, as the initialiser takes them.
LaunchServices::MessageServices engineMessageServices(std::shared_ptr<quenvale::SyncEngine> engine,
                                                      std::shared_ptr<quenvale::NewMailFilter> rules,
                                                      asio::any_io_executor rulesExecutor);

}  // namespace kestovar
