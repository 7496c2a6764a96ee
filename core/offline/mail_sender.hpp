#pragma once
// MailSender: sending a composed message and keeping drafts on the server, for the sync engine.
//
// send() builds the MIME message before anything else (an unreadable attachment stops it before
// any network step), resolves the credential, submits over SMTP and then files the very bytes that
// were submitted in the Sent mailbox (same Date, Message-ID and boundaries), marks the answered
// message and refreshes Sent. A submission the server may have taken without confirming it (the
// final reply was lost) ends with SendError::deliveryUncertain: it is never repeated
// automatically, the user decides. Drafts keep their Bcc recipients.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/accounts/imap_server_session.hpp"
#include "core/offline/send_error.hpp"
#include "core/offline/server_action_runner.hpp"
#include "core/offline/smtp_submission.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

class MailSender {
 public:
  struct Environment {
    std::shared_ptr<AppDatabase> db;
    /// The account's IMAP session (the sync engine's); may throw.
    std::function<std::shared_ptr<AccountIMAPSession>(const Account&)> session;
    /// The account's login credential (refreshing an OAuth token when needed); may throw.
    std::function<asio::awaitable<LoginCredential>(Account)> credential;
    /// Marks the answered message on its server.
    std::shared_ptr<ServerActionRunner> actions;
    /// Pulls one mailbox of the account into the store (the sync engine's pull); may throw.
    std::function<asio::awaitable<void>(Account, Mailbox)> pullMailbox;
    /// Tells the application to reload.
    std::function<asio::awaitable<void>()> onChange;
    /// Where the background SMTP disconnect runs.
    asio::any_io_executor executor;
    /// Trust anchors of the SMTP connection (tests give their CA here).
    SubmissionSettings submission;
  };

  explicit MailSender(Environment environment);

  /// What a send tells as it goes, on the sender's thread.
  struct Progress {
    /// The server said go ahead to DATA: from here on it may take the message.
    std::function<void()> contentStarting;
    /// The whole content is about to be handed over (its end of data goes next): from here on the
    /// server may hold the message. A throw stops the send before that end goes.
    std::function<void()> contentEnding;
    /// The server took the message (its 250): its Message-ID and the bytes submitted, told before
    /// anything is filed.
    std::function<void(const std::string& messageId, const std::string& bytes)> delivered;
  };
  /// Submits the message, then files it in Sent, marks the answered message and refreshes Sent.
  asio::awaitable<void> send(OutgoingMessage message, Progress progress = {});
  /// Files a message submitted earlier in the account's Sent mailbox unless a message with its
  /// Message-ID is there already (a copy filed before the process ended), then refreshes Sent.
  /// Nothing for an account without Sent or on Gmail, which files what it sends itself; throws
  /// the server's failure.
  asio::awaitable<void> fileSentCopy(std::int64_t accountId, std::string messageId, std::string bytes);
  /// Appends the message to Drafts (\Draft \Seen), then removes the draft it replaces and, for a
  /// message that brings its own Message-ID (a draft keeps one across saves), every other draft
  /// stored under exactly that Message-ID; the new draft's UID when the server reported one.
  asio::awaitable<std::optional<std::int64_t>> saveDraft(OutgoingMessage message,
                                                         std::optional<std::int64_t> replacing);
  /// Removes one draft; nothing to do for a missing account or Drafts mailbox.
  asio::awaitable<void> deleteDraft(std::int64_t uid, std::int64_t accountId);
  /// Removes a draft that was sent: the one at `uid` when known and every draft stored under
  /// exactly `messageId` (copies that saves whose answer was lost left behind); nothing to do for
  /// a missing account or Drafts mailbox.
  asio::awaitable<void> deleteSentDraft(std::optional<std::int64_t> uid, std::int64_t accountId,
                                        std::optional<std::string> messageId);

 private:
  std::optional<Mailbox> roleMailbox(MailboxRole role, std::int64_t accountId) const;
  Environment environment_;
};

}  // namespace quenvale
