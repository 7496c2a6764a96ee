// Appending messages and handling drafts.

#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/text_helpers.hpp"
#include "mailproto/net/await.hpp"
#include "mailproto/server/imap_mail_filing.hpp"
#include "mailproto/server/imap_server.hpp"
#include "mailproto/smtp/smtp_server.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

std::string normalizeLineEndingsToCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

namespace {

void appendAddresses(const AddressListEntry& entry, std::vector<EmailAddress>& into) {
  if (const auto* mailbox = entry.asMailbox()) {
    into.push_back(*mailbox);
  } else if (const auto* group = entry.asGroup()) {
    into.insert(into.end(), group->members.begin(), group->members.end());
  }
}

}  // namespace

DraftEnvelope draftEnvelope(const MessageInfo& info) {
  if (info.fromAddresses.empty()) throw IMAPError::invalidArgument("Draft has no sender address");
  std::vector<EmailAddress> senders;
  for (const auto& entry : info.fromAddresses) appendAddresses(entry, senders);
  if (senders.empty()) throw IMAPError::invalidArgument("Draft has invalid sender address");

  std::vector<const AddressListEntry*> entries;
  for (const auto* list : {&info.toAddresses, &info.ccAddresses, &info.bccAddresses}) {
    for (const auto& entry : *list) entries.push_back(&entry);
  }
  if (entries.empty()) throw IMAPError::invalidArgument("Draft has no recipients");
  for (const auto* entry : entries) {
    if (const auto* invalid = entry->asInvalid())
      throw IMAPError::invalidArgument("Draft has an invalid recipient address: " + invalid->text);
  }
  std::vector<EmailAddress> recipients;
  for (const auto* entry : entries) appendAddresses(*entry, recipients);
  if (recipients.empty()) throw IMAPError::invalidArgument("Draft has no valid recipient addresses");
  return DraftEnvelope{senders.front(), std::move(recipients)};
}

// ---- the server's operations ------------------------------------------------------------------

asio::awaitable<AppendResult> IMAPServer::appendBody(const std::string& text, const std::string& mailbox,
                                                     const std::vector<Flag>& flags,
                                                     const std::optional<Date>& internalDate) {
  if (const auto limit = CapabilityValue::parseAppendLimit(primaryConnection_->capabilities())) {
    const auto size = static_cast<std::int64_t>(text.size());
    if (*limit < size) throw IMAPError::appendLimitExceeded(size, *limit);
  }
  AppendCommand command;
  command.mailboxName = resolvedName(mailbox);
  command.message = text;
  command.flags = flags;
  if (internalDate) command.internalDate = IMAPServer::internalDate(*internalDate);
  co_return co_await executeOnPrimaryConnection(command);
}

asio::awaitable<AppendResult> IMAPServer::append(const std::string& rawMessage, const std::string& mailbox,
                                                 const std::vector<Flag>& flags,
                                                 const std::optional<Date>& internalDate) {
  return onActor<AppendResult>([this, rawMessage, mailbox, flags, internalDate]() -> asio::awaitable<AppendResult> {
    co_return co_await appendBody(rawMessage, mailbox, flags, internalDate);
  });
}

asio::awaitable<AppendResult> IMAPServer::append(const Email& email, const std::string& mailbox,
                                                 const std::vector<Flag>& flags,
                                                 const std::optional<Date>& internalDate) {
  if (mailbox.empty()) throw IMAPError::invalidArgument("Mailbox name must not be empty");
  const std::string text = normalizeLineEndingsToCRLF(email.constructContent(true));
  co_return co_await append(text, mailbox, flags, internalDate);
}

asio::awaitable<AppendResult> IMAPServer::createDraft(const Email& email, const std::optional<std::string>& mailbox,
                                                      const std::optional<Date>& date,
                                                      const std::vector<Flag>& additionalFlags) {
  std::vector<Flag> flags{Flag::draft};
  flags.insert(flags.end(), additionalFlags.begin(), additionalFlags.end());
  const std::string target = mailbox ? *mailbox : draftsFolder().name();
  Email marked = email;
  auto headers = marked.additionalHeaders.value_or(std::map<std::string, std::string>{});
  headers.try_emplace(draftMarkerHeaderName, draftMarkerHeaderValue);
  marked.additionalHeaders = std::move(headers);
  co_return co_await append(marked, target, flags, date);
}

namespace {

// What the first steps of sending a draft read while the drafts mailbox is selected.
struct FetchedDraft {
  UIDValidity uidValidity;
  std::string raw;
  std::vector<MessageInfo> infos;
};

}  // namespace

asio::awaitable<std::optional<UID>> IMAPServer::sendDraft(const UID& uid, SMTPServer& smtp,
                                                          const std::optional<std::string>& draftsMailbox,
                                                          const std::optional<std::string>& sentMailbox) {
  SMTPServer* submission = &smtp;
  return onActor<std::optional<UID>>(
      [this, uid, submission, draftsMailbox, sentMailbox]() -> asio::awaitable<std::optional<UID>> {
        const std::string drafts = draftsMailbox ? *draftsMailbox : draftsFolder().name();
        const std::string sent = sentMailbox ? *sentMailbox : sentFolder().name();
        const std::string resolvedDrafts = resolvedName(drafts);
        IMAPConnection& connection = *primaryConnection_;

        // SELECT and both fetches under one hold of the queue: no other operation can select another
        // mailbox between them.
        co_await ensurePrimaryConnectionAuthenticated();
        const std::function<asio::awaitable<FetchedDraft>()> readDraft = [&connection, &resolvedDrafts,
                                                                          uid]() -> asio::awaitable<FetchedDraft> {
          SelectMailboxCommand select;
          select.mailboxName = resolvedDrafts;
          select.timeout = 30;
          FetchedDraft fetched;
          fetched.uidValidity = (co_await connection.executeCommandBody(select)).uidValidity;
          FetchRawMessageCommand<UID> raw;
          raw.identifier = uid;
          fetched.raw = co_await connection.executeCommandBody(raw);
          FetchMessageInfoCommand<UID> info;
          info.identifierSet = MessageIdentifierSet<UID>(uid);
          info.options = FetchMessageInfoOptions(55);
          info.timeout = 10;
          fetched.infos = co_await connection.executeCommandBody(info);
          co_return fetched;
        };
        auto reading = connection.commandQueue().run<FetchedDraft>(readDraft);
        const FetchedDraft fetched = co_await std::move(reading);
        if (fetched.infos.empty())
          throw IMAPError::fetchFailed("Could not fetch message info for draft UID " + std::to_string(uid.value));
        const DraftEnvelope envelope = draftEnvelope(fetched.infos.front());

        auto submitted = submission->sendRawMessage(fetched.raw, envelope.sender.address, envelope.recipients);
        (void)co_await std::move(submitted);

        // The sent copy: the draft's bytes with CR LF line endings, seen, dated now.
        const std::string copy = normalizeLineEndingsToCRLF(fetched.raw);
        const std::vector<Flag> seen{Flag::seen};
        const std::optional<Date> now = std::chrono::system_clock::now();
        const AppendResult filed = co_await appendBody(copy, sent, seen, now);

        // The draft's removal, again under one hold of the queue and after selecting the drafts
        // mailbox anew: whatever another operation selected meanwhile, STORE and EXPUNGE act on the
        // drafts mailbox, and only while it still has the UIDVALIDITY the UID was read under.
        co_await ensurePrimaryConnectionAuthenticated();
        const bool uidPlus = hasCapabilityNamed("uidplus", connection.capabilities());
        const std::function<asio::awaitable<void>()> removeDraft = [&connection, &resolvedDrafts, &fetched, uid,
                                                                    uidPlus]() -> asio::awaitable<void> {
          SelectMailboxCommand select;
          select.mailboxName = resolvedDrafts;
          select.timeout = 30;
          const Mailbox::Selection selection = co_await connection.executeCommandBody(select);
          if (selection.uidValidity.value != fetched.uidValidity.value)
            throw IMAPError::commandFailed("The drafts mailbox changed while the draft was sent; the draft was kept");
          StoreCommand<UID> store;
          store.identifierSet = MessageIdentifierSet<UID>(uid);
          store.data.flags.push_back(Flag::deleted);
          store.data.storeType = StoreData::StoreType::add;
          (void)co_await connection.executeCommandBody(store);
          if (uidPlus) {
            UIDExpungeCommand expunge;
            expunge.identifierSet = MessageIdentifierSet<UID>(uid);
            (void)co_await connection.executeCommandBody(expunge);
          } else {
            const ExpungeCommand expunge;
            (void)co_await connection.executeCommandBody(expunge);
          }
        };
        auto removing = connection.commandQueue().run<void>(removeDraft);
        co_await std::move(removing);
        if (filed.uids.empty()) co_return std::nullopt;
        co_return filed.uids.front();
      });
}

}  // namespace tarnwick
