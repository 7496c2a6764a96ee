#include "core/offline/mail_sender.hpp"

#include "core/accounts/account_errors.hpp"
#include "core/offline/imap_append.hpp"
#include "core/offline/send_error.hpp"
#include "core/offline/smtp_submission.hpp"
#include "core/store/mailbox_for_role.hpp"
#include "core/support/logger.hpp"

namespace quenvale {

namespace {

using tarnwick::Flag;
using tarnwick::IMAPServer;
using tarnwick::MessageIdentifierSet;
using tarnwick::StoreData;
using tarnwick::UID;

const Logger& log() {
  static const Logger logger("com.brennacott.kestovar", "send");
  return logger;
}

/// A draft UID as the server's type; refused before any network step when out of range.
UID draftUID(std::int64_t uid) {
  if (uid < 1 || uid > 4294967295LL) throw std::out_of_range("Not a message UID: " + std::to_string(uid));
  return UID(static_cast<std::uint32_t>(uid));
}

/// Marks one draft \Deleted and expunges exactly it. Without UIDPLUS there is no UID EXPUNGE
/// (RFC 4315), and a plain EXPUNGE removes every message marked \Deleted: it is sent only when
/// the draft is the only one so marked. Otherwise the draft stays marked \Deleted, as an erase
/// on such a server leaves it, rather than expunging messages someone else only marked.
asio::awaitable<void> removeDraft(IMAPServer& server, const std::string& drafts, UID uid) {
  co_await server.selectMailbox(drafts);
  MessageIdentifierSet<UID> set(uid);
  std::vector<Flag> deleted{Flag::deleted};
  co_await server.store(deleted, set, StoreData::StoreType::add);
  if (server.supportsUIDPlus()) {
    co_await server.expunge(set);
    co_return;
  }
  const std::optional<MessageIdentifierSet<UID>> everywhere;
  const std::vector<tarnwick::SearchCriteria> markedDeleted{tarnwick::SearchCriteria::deleted()};
  const MessageIdentifierSet<UID> marked = co_await server.search(everywhere, markedDeleted);
  if (marked.count() == 1 && marked.contains(uid)) {
    co_await server.expunge();
  } else {
    log().info("Replaced draft left marked deleted: other messages in Drafts are marked deleted too", {});
  }
}

/// The UID of the draft just appended. The APPENDUID answer belongs to UIDPLUS; a server
/// without it is asked for the message by its Message-ID (the newest match that is not the
/// draft being replaced).
asio::awaitable<std::optional<std::int64_t>> appendedDraftUID(IMAPServer& server, const std::string& drafts,
                                                              const tarnwick::AppendResult& appended,
                                                              const std::string& messageId,
                                                              std::optional<UID> replaced) {
  if (server.supportsUIDPlus()) {
    if (auto uid = appended.firstUID()) co_return static_cast<std::int64_t>(uid->value);
    co_return std::nullopt;
  }
  co_await server.selectMailbox(drafts);
  const std::optional<MessageIdentifierSet<UID>> everywhere;
  const std::vector<tarnwick::SearchCriteria> byId{tarnwick::SearchCriteria::header("Message-ID", messageId)};
  const MessageIdentifierSet<UID> found = co_await server.search(everywhere, byId);
  const auto& ranges = found.ranges();
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
    for (std::int64_t candidate = range->upper; candidate >= range->lower; --candidate)
      if (!replaced || candidate != replaced->value) co_return candidate;
  }
  co_return std::nullopt;
}

/// Copies of a draft that earlier saves stored under its Message-ID and that no save replaced
/// (a save whose answer was lost with the process that sent it): the drafts in `drafts`, not
/// deleted, whose Message-ID is exactly `messageId`, other than `kept`. SEARCH HEADER matches a
/// part of the field, so the Message-ID is read back and compared whole.
asio::awaitable<std::vector<UID>> earlierCopies(IMAPServer& server, const std::string& drafts,
                                                const std::string& messageId, std::int64_t kept) {
  std::vector<UID> found;
  co_await server.selectMailbox(drafts);
  const std::optional<MessageIdentifierSet<UID>> everywhere;
  const std::vector<tarnwick::SearchCriteria> copies{tarnwick::SearchCriteria::header("Message-ID", messageId),
                                                     tarnwick::SearchCriteria::draft(),
                                                     tarnwick::SearchCriteria::undeleted()};
  const MessageIdentifierSet<UID> hits = co_await server.search(everywhere, copies);
  if (hits.count() == 0) co_return found;
  const tarnwick::FetchMessageInfoOptions options{tarnwick::FetchMessageInfoOptions::envelope};
  const std::vector<tarnwick::MessageInfo> infos = co_await server.fetchMessageInfosBulk(hits, options);
  for (const auto& info : infos)
    if (info.uid && static_cast<std::int64_t>(info.uid->value) != kept && info.messageId &&
        info.messageId->description() == messageId)
      found.push_back(*info.uid);
  co_return found;
}

}  // namespace

MailSender::MailSender(Environment environment) : environment_(std::move(environment)) {}

std::optional<Mailbox> MailSender::roleMailbox(MailboxRole role, std::int64_t accountId) const {
  return environment_.db->dbWriter().read([&](Database& db) { return fetchRoleMailbox(db, role, accountId); });
}

asio::awaitable<void> MailSender::send(OutgoingMessage message, Progress progress) {
  auto& env = environment_;
  if (message.to.empty() && message.cc.empty() && message.bcc.empty()) throw SendError::noRecipients();
  std::optional<Account> found = env.db->account(message.accountId);
  if (!found) throw SyncError::missingAccount();
  const Account account = *found;
  tarnwick::Email email = makeEmail(message, account);  // reads the attachments: may throw
  auto resolving = env.credential(account);
  LoginCredential credential = co_await std::move(resolving);
  SubmissionSettings submission = env.submission;
  submission.contentStarting = std::move(progress.contentStarting);
  submission.contentEnding = std::move(progress.contentEnding);
  auto submitting = submitMessage(account, credential, email, submission, env.executor);
  const std::string submitted = co_await std::move(submitting);
  if (progress.delivered) {
    try {
      progress.delivered(email.messageID ? email.messageID->description() : std::string(), submitted);
    } catch (const std::exception& error) {
      log().error("Delivery not recorded: {}", {priv(error.what())});
    }
  }

  // The message is delivered: what follows only files, marks and refreshes. Its failures are
  // logged, never reported as a failed send (which would invite sending it twice).
  std::shared_ptr<AccountIMAPSession> session;
  std::optional<Mailbox> sent;
  try {
    sent = roleMailbox(MailboxRole::sent, *account.id);
    if (sent) session = env.session(account);
  } catch (const std::exception& error) {
    log().error("Sent message not filed: {}", {priv(error.what())});
  }
  if (sent && session && account.provider != MailProvider::gmail) {
    std::exception_ptr failure;
    try {
      std::vector<Flag> seen{Flag::seen};
      auto append = [path = sent->path, bytes = submitted, seen](IMAPServer& server) {
        return appendMessage(server, path, bytes, seen);
      };
      auto pending = session->withServer(false, std::move(append));
      co_await std::move(pending);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) log().error("Sent copy not appended: {}", {priv(failureText(failure))});
  }

  if (message.replyToMessageId) {
    std::vector<ServerLocation> answered;
    try {
      const std::int64_t messageId = *message.replyToMessageId;
      answered = env.db->dbWriter().write([&](Database& db) {
        db.execute("UPDATE messageLocation SET isAnswered = 1 WHERE messageId = ?", {messageId});
        std::vector<std::int64_t> ids;
        db.forEach("SELECT id FROM messageLocation WHERE messageId = ?", {messageId},
                   [&](const Row& row) { ids.push_back(row.int64(0)); });
        return ids.empty() ? std::vector<ServerLocation>{} : AppDatabase::serverLocations(db, ids);
      });
    } catch (const std::exception& error) {
      log().error("Answered message not marked: {}", {priv(error.what())});
    }
    if (!answered.empty() && env.actions) {
      std::exception_ptr failure;
      try {
        FlagChange change = FlagChange::answered(true);
        auto pending = env.actions->push(change, answered);
        co_await std::move(pending);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) log().info("Answered flag not stored on the server: {}", {priv(failureText(failure))});
    }
  }

  std::exception_ptr refreshFailure;
  try {
    std::optional<Mailbox> sentAgain = roleMailbox(MailboxRole::sent, *account.id);
    if (sentAgain && env.pullMailbox) {
      Mailbox box = *sentAgain;
      auto pulling = env.pullMailbox(account, box);
      co_await std::move(pulling);
      if (env.onChange) co_await env.onChange();
    }
  } catch (...) {
    refreshFailure = std::current_exception();
  }
  if (refreshFailure) log().info("Sent mailbox not refreshed: {}", {priv(failureText(refreshFailure))});
}

asio::awaitable<void> MailSender::fileSentCopy(std::int64_t accountId, std::string messageId, std::string bytes) {
  auto& env = environment_;
  std::optional<Account> account = env.db->account(accountId);
  if (!account) throw SyncError::missingAccount();
  if (account->provider == MailProvider::gmail) co_return;
  std::optional<Mailbox> sent = roleMailbox(MailboxRole::sent, accountId);
  if (!sent) co_return;
  std::shared_ptr<AccountIMAPSession> session = env.session(*account);
  auto step = [path = sent->path, bytes = std::move(bytes), messageId](IMAPServer& server) -> asio::awaitable<bool> {
    // The copy may have been filed already, its answer lost with the process: looked for first.
    if (!messageId.empty()) {
      co_await server.selectMailbox(path);
      const std::optional<MessageIdentifierSet<UID>> everywhere;
      const std::vector<tarnwick::SearchCriteria> byId{tarnwick::SearchCriteria::header("Message-ID", messageId)};
      const MessageIdentifierSet<UID> found = co_await server.search(everywhere, byId);
      if (found.count() > 0) co_return false;
    }
    std::vector<Flag> seen{Flag::seen};
    co_await appendMessage(server, path, bytes, seen);
    co_return true;
  };
  auto pending = session->withServer(false, std::move(step));
  const bool appended = co_await std::move(pending);
  log().info("Sent copy of an earlier delivery {}", {pub(appended ? "filed" : "found filed already")});
  if (env.pullMailbox) {
    std::exception_ptr failure;
    try {
      auto pulling = env.pullMailbox(*account, *sent);
      co_await std::move(pulling);
      if (env.onChange) co_await env.onChange();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) log().info("Sent mailbox not refreshed: {}", {priv(failureText(failure))});
  }
}

asio::awaitable<std::optional<std::int64_t>> MailSender::saveDraft(OutgoingMessage message,
                                                                   std::optional<std::int64_t> replacing) {
  auto& env = environment_;
  std::optional<Account> account = env.db->account(message.accountId);
  if (!account) throw SyncError::missingAccount();
  std::optional<Mailbox> drafts = roleMailbox(MailboxRole::drafts, *account->id);
  if (!drafts) throw SendError::noDraftsMailbox();
  std::optional<UID> old;
  if (replacing) old = draftUID(*replacing);
  // A draft keeps its Bcc recipients (in a Bcc header).
  tarnwick::Email email = makeEmail(message, *account, EmailPurpose::draft);
  SerializedEmail serialized = serializeOnce(email, false);
  // A draft that keeps its Message-ID across saves replaces every earlier copy stored under it.
  const bool replacesEarlierCopies = message.messageId && *message.messageId == serialized.messageId;
  std::shared_ptr<AccountIMAPSession> session = env.session(*account);
  auto step = [path = drafts->path, bytes = std::move(serialized.bytes), messageId = serialized.messageId, old,
               replacesEarlierCopies](IMAPServer& server) -> asio::awaitable<std::optional<std::int64_t>> {
    std::vector<Flag> flags{Flag::draft, Flag::seen};
    auto appending = appendMessage(server, path, bytes, flags);
    tarnwick::AppendResult appended = co_await std::move(appending);
    // The new draft is on the server now. Whatever fails from here on is logged, not thrown:
    // the caller would save again, and that would leave a second copy of this draft behind.
    std::optional<std::int64_t> uid;
    std::exception_ptr failure;
    try {
      auto finding = appendedDraftUID(server, path, appended, messageId, old);
      uid = co_await std::move(finding);
      if (old) co_await removeDraft(server, path, *old);
      if (replacesEarlierCopies && uid) {
        const std::vector<UID> earlier = co_await earlierCopies(server, path, messageId, *uid);
        for (const UID& copy : earlier)
          if (!old || copy.value != old->value) co_await removeDraft(server, path, copy);
        if (!earlier.empty())
          log().info("Earlier copies of a draft replaced: {}", {pub(static_cast<std::int64_t>(earlier.size()))});
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      log().error("Draft saved, but the draft it replaces was not removed: {}", {priv(failureText(failure))});
    co_return uid;
  };
  auto pending = session->withServer(false, std::move(step));
  co_return co_await std::move(pending);
}

asio::awaitable<void> MailSender::deleteDraft(std::int64_t uid, std::int64_t accountId) {
  co_await deleteSentDraft(uid, accountId, std::nullopt);
}

asio::awaitable<void> MailSender::deleteSentDraft(std::optional<std::int64_t> uid, std::int64_t accountId,
                                                  std::optional<std::string> messageId) {
  if (!uid && !messageId) co_return;
  auto& env = environment_;
  std::optional<Account> account = env.db->account(accountId);
  if (!account) co_return;
  std::optional<Mailbox> drafts = roleMailbox(MailboxRole::drafts, accountId);
  if (!drafts) co_return;
  std::optional<UID> target;
  if (uid) target = draftUID(*uid);
  std::shared_ptr<AccountIMAPSession> session = env.session(*account);
  auto step = [path = drafts->path, target, messageId](IMAPServer& server) -> asio::awaitable<bool> {
    if (target) co_await removeDraft(server, path, *target);
    if (messageId) {
      const std::int64_t removed = target ? static_cast<std::int64_t>(target->value) : -1;
      const std::vector<UID> copies = co_await earlierCopies(server, path, *messageId, removed);
      for (const UID& copy : copies) co_await removeDraft(server, path, copy);
      if (!copies.empty())
        log().info("Copies of a sent draft removed: {}", {pub(static_cast<std::int64_t>(copies.size()))});
    }
    co_return true;
  };
  auto pending = session->withServer(true, std::move(step));
  co_await std::move(pending);
}

}  // namespace quenvale
