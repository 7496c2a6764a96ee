#pragma once
// The demo accounts' mail as the tools see it. A demo account has no server: its messages,
// bodies and attachment records are written into the store when the demo data is made, and
// nothing the tools do with them may reach the network (not even a look-up of the demo host's
// name). DemoAwareEngine stands before the sync engine: it answers what concerns demo mail
// itself, with the attachments' contents made here, and hands everything else on.

#include <filesystem>
#include <memory>
#include <string>

#include "api/service/mail_engine.hpp"
#include "core/model/attachment.hpp"

namespace quenvale {
class AppDatabase;
struct Account;
}  // namespace quenvale

namespace mailapi {

class DemoAwareEngine final : public MailEngine {
 public:
  DemoAwareEngine(std::shared_ptr<quenvale::AppDatabase> db, std::shared_ptr<MailEngine> engine);

  /// A demo message's body is stored with it: there is nothing to fetch.
  asio::awaitable<void> loadBody(std::int64_t messageId) override;
  asio::awaitable<void> drainQueue() override;
  /// Refused for a demo account (MailService::demoAccountError).
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message) override;
  asio::awaitable<void> send(quenvale::OutgoingMessage message) override;
  /// A demo mailbox is as the demo data made it.
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) override;
  asio::awaitable<void> ensureAttachments(std::int64_t messageId) override;
  /// A demo attachment's content is made here (demoAttachmentContent) in a private folder of
  /// this process.
  asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t attachmentId) override;

 private:
  bool isDemoMessage(std::int64_t messageId) const;
  bool isDemoAccount(std::int64_t accountId) const;

  std::shared_ptr<quenvale::AppDatabase> db_;
  std::shared_ptr<MailEngine> engine_;
};

/// The bytes of a demo attachment: a one-page PDF that says what it is for a PDF, a small
/// picture for a picture, a short text for anything else. `subject` is its message's.
std::string demoAttachmentContent(const quenvale::Attachment& attachment, const std::string& subject);

/// A one-page PDF (PDF 1.4, Helvetica) with these lines; characters outside Latin-1 are written
/// as their nearest ASCII letters.
std::string simplePDF(const std::vector<std::string>& lines);

}  // namespace mailapi
