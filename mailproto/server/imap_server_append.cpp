// Appending messages and handling drafts.

#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/text_helpers.hpp"
#include "mailproto/net/await.hpp"
#include "mailproto/server/imap_mail_filing.hpp"
#include "mailproto/server/imap_server.hpp"
#include "mailproto/smtp/smtp_server.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

// Builds, files and sends mail through the server's primary connection. Messages to be stored go
// through appendBody, which checks the server's size limit before issuing APPEND; createDraft adds
// a marker header and a flag, then takes the same path. sendDraft ties the rest together: it reads
// the draft, derives the envelope from the parsed addresses, submits the bytes without Bcc, files
// a copy and only then removes the draft. The free functions work purely on their arguments, while
// the operations share the connection, its command queue and the record of the selected mailbox.
std::string normalizeLineEndingsToCRLF(std::string_view text) {
  std::string out;
  // Room for one extra byte per 32 input bytes plus a final CR LF; text with shorter bare-LF lines
  // merely makes the string grow again.
  out.reserve(text.size() + text.size() / 32 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Consumes the LF of a CR LF pair so that it is not counted as a second line break. A lone
      // CR is a break of its own: "a\r\r\nb" becomes "a\r\n\r\nb\r\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  // The result always ends in CR LF, so empty input yields a single line break. Text already in
  // this form comes back unchanged, which makes a second pass harmless.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

namespace {

// Flattens one address list entry: a mailbox adds itself, a group adds its members in order, and
// an entry that is neither adds nothing. Callers must therefore check for an empty result.
void appendAddresses(const AddressListEntry& entry, std::vector<EmailAddress>& into) {
  if (const auto* mailbox = entry.asMailbox()) {
    into.push_back(*mailbox);
  } else if (const auto* group = entry.asGroup()) {
    into.insert(into.end(), group->members.begin(), group->members.end());
  }
}

}  // namespace

// Derives the SMTP envelope from the draft's parsed header fields and throws instead of returning
// one without a sender or recipients. Sender and recipients are treated differently: unusable
// sender entries are passed over as long as one address remains, whereas a single invalid
// recipient rejects the whole draft, so nothing goes out to only part of the list.
DraftEnvelope draftEnvelope(const MessageInfo& info) {
  if (info.fromAddresses.empty()) throw IMAPError::invalidArgument("Draft has no sender address");
  std::vector<EmailAddress> senders;
  for (const auto& entry : info.fromAddresses) appendAddresses(entry, senders);
  if (senders.empty()) throw IMAPError::invalidArgument("Draft has invalid sender address");

  // Pointers into the lists of info, which outlives them here; they let To, Cc and Bcc be checked
  // and then flattened in one order without copying entries.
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
  // Reached with an empty list when the entries are only groups without members: they pass both
  // checks above yet give no address to deliver to.
  if (recipients.empty()) throw IMAPError::invalidArgument("Draft has no valid recipient addresses");
  // With several senders the first one is used. Recipients keep To, Cc, Bcc order, and an address
  // listed twice stays twice.
  return DraftEnvelope{senders.front(), std::move(recipients)};
}

// Copies the message line by line, leaving out Bcc header fields, and keeps the other bytes and
// their line endings as they are. Without a blank line the whole input is treated as header.
std::string withoutBccField(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  std::size_t at = 0;
  bool skipping = false;  // inside a Bcc field, whose folded lines go with it
  while (at < message.size()) {
    const std::size_t newline = message.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? message.size() : newline + 1;
    const std::string_view line = message.substr(at, end - at);
    const bool blank = line == "\n" || line == "\r\n";
    if (blank) {  // the end of the header: the body is copied as it is
      // Stopping here keeps a body line such as "Bcc: notes" in the message.
      out.append(message.substr(at));
      return out;
    }
    // A folded line leaves skipping as the field's first line set it, so it is kept or dropped
    // with that field. The line is never empty here, because end is always past at.
    const bool folded = line.front() == ' ' || line.front() == '\t';
    if (!folded) {
      const std::size_t colon = line.find(':');
      // A line without a colon gets an empty name, so it is kept and ends any skipping.
      std::string name(line.substr(0, colon == std::string_view::npos ? 0 : colon));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      // Setting bit 0x20 folds ASCII case: 'B' (0x42) becomes 'b' (0x62). The length test keeps
      // longer names such as "Resent-Bcc" from matching.
      skipping = name.size() == 3 && (name[0] | 0x20) == 'b' && (name[1] | 0x20) == 'c' && (name[2] | 0x20) == 'c';
    }
    if (!skipping) out.append(line);
    at = end;
  }
  return out;
}

// ---- the server's operations ------------------------------------------------------------------

asio::awaitable<AppendResult> IMAPServer::appendBody(const std::string& text, const std::string& mailbox,
                                                     const std::vector<Flag>& flags,
                                                     const std::optional<Date>& internalDate) {
  // Fails before any bytes are sent when the advertised limit is smaller than the message; a size
  // equal to the limit passes. With no limit parsed, the check is skipped and the server decides.
  if (const auto limit = CapabilityValue::parseAppendLimit(primaryConnection_->capabilities())) {
    const auto size = static_cast<std::int64_t>(text.size());
    if (*limit < size) throw IMAPError::appendLimitExceeded(size, *limit);
  }
  AppendCommand command;
  command.mailboxName = resolvedName(mailbox);
  command.message = text;
  command.flags = flags;
  // The qualification is needed because the parameter internalDate hides the member function of
  // that name. Without a date the field stays unset, and by the IMAP standard the server then uses
  // its current time.
  if (internalDate) command.internalDate = IMAPServer::internalDate(*internalDate);
  co_return co_await executeOnPrimaryConnection(command);
}

asio::awaitable<AppendResult> IMAPServer::append(const std::string& rawMessage, const std::string& mailbox,
                                                 const std::vector<Flag>& flags,
                                                 const std::optional<Date>& internalDate) {
  // The arguments are captured by value, so the queued work does not depend on the caller's
  // strings and flags staying alive.
  return onActor<AppendResult>([this, rawMessage, mailbox, flags, internalDate]() -> asio::awaitable<AppendResult> {
    co_return co_await appendBody(rawMessage, mailbox, flags, internalDate);
  });
}

asio::awaitable<AppendResult> IMAPServer::append(const Email& email, const std::string& mailbox,
                                                 const std::vector<Flag>& flags,
                                                 const std::optional<Date>& internalDate) {
  if (mailbox.empty()) throw IMAPError::invalidArgument("Mailbox name must not be empty");
  // The conversion comes before the size check in appendBody, so the limit is compared with the
  // bytes really sent. The local string lives in the coroutine frame until the append finishes.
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
  // try_emplace leaves a marker header the email already carries untouched. The change is made on
  // a copy, so the caller's email stays as it was.
  headers.try_emplace(draftMarkerHeaderName, draftMarkerHeaderValue);
  marked.additionalHeaders = std::move(headers);
  co_return co_await append(marked, target, flags, date);
}

namespace {

// What the first steps of sending a draft read while the drafts mailbox is selected.
struct FetchedDraft {
  // Kept until the removal step, where it shows whether the UID still names the same message.
  UIDValidity uidValidity;
  std::string raw;
  std::vector<MessageInfo> infos;
};

}  // namespace

asio::awaitable<std::optional<UID>> IMAPServer::sendDraft(const UID& uid, SMTPServer& smtp,
                                                          const std::optional<std::string>& draftsMailbox,
                                                          const std::optional<std::string>& sentMailbox) {
  // Held as a pointer so the lambda can capture it; the SMTP server must outlive the returned
  // awaitable.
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
        const std::shared_ptr<SelectedMailboxRecord> record = selected_;
        // resolvedDrafts is captured by reference and lives in the surrounding coroutine frame,
        // which waits for the queue run to end.
        const std::function<asio::awaitable<FetchedDraft>()> readDraft = [&connection, &resolvedDrafts, uid,
                                                                          record]() -> asio::awaitable<FetchedDraft> {
          // Cleared before SELECT goes out, so the record holds nothing about the earlier mailbox
          // even if that command throws.
          record->clear();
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
        // An empty result stops the operation before anything is submitted, so the draft stays as
        // it is.
        if (fetched.infos.empty())
          throw IMAPError::fetchFailed("Could not fetch message info for draft UID " + std::to_string(uid.value));
        const DraftEnvelope envelope = draftEnvelope(fetched.infos.front());

        // Bcc recipients still get the mail: envelope.recipients was built from the fetched
        // address lists, not from these bytes.
        const std::string submittedBytes = withoutBccField(fetched.raw);
        auto submitted = submission->sendRawMessage(submittedBytes, envelope.sender.address, envelope.recipients);
        (void)co_await std::move(submitted);

        // The sent copy: the draft's bytes with CR LF line endings, seen, dated now.
        const std::string copy = normalizeLineEndingsToCRLF(fetched.raw);
        const std::vector<Flag> seen{Flag::seen};
        const std::optional<Date> now = std::chrono::system_clock::now();
        // Calls appendBody directly because this code already runs inside onActor, which append
        // would enter again. If filing throws, the removal below is not reached and the draft
        // remains.
        const AppendResult filed = co_await appendBody(copy, sent, seen, now);

        // The draft's removal, again under one hold of the queue and after selecting the drafts
        // mailbox anew: whatever another operation selected meanwhile, STORE and EXPUNGE act on the
        // drafts mailbox, and only while it still has the UIDVALIDITY the UID was read under.
        co_await ensurePrimaryConnectionAuthenticated();
        const bool uidPlus = hasCapabilityNamed("uidplus", connection.capabilities());
        const std::function<asio::awaitable<void>()> removeDraft = [&connection, &resolvedDrafts, &fetched, uid,
                                                                    uidPlus, record]() -> asio::awaitable<void> {
          record->clear();
          SelectMailboxCommand select;
          select.mailboxName = resolvedDrafts;
          select.timeout = 30;
          const Mailbox::Selection selection = co_await connection.executeCommandBody(select);
          // Checked before STORE, so a mismatch changes nothing in the mailbox. The mail has
          // already been submitted and filed by now, so this exception does not mean that sending
          // failed.
          if (selection.uidValidity.value != fetched.uidValidity.value)
            throw IMAPError::commandFailed("The drafts mailbox changed while the draft was sent; the draft was kept");
          StoreCommand<UID> store;
          store.identifierSet = MessageIdentifierSet<UID>(uid);
          store.data.flags.push_back(Flag::deleted);
          // Adds \Deleted to the flags already set instead of replacing them.
          store.data.storeType = StoreData::StoreType::add;
          (void)co_await connection.executeCommandBody(store);
          if (uidPlus) {
            UIDExpungeCommand expunge;
            expunge.identifierSet = MessageIdentifierSet<UID>(uid);
            (void)co_await connection.executeCommandBody(expunge);
          } else {
            // Without UID EXPUNGE (RFC 4315) a plain EXPUNGE removes every message marked \Deleted:
            // it is sent only when the draft is the one so marked. Otherwise the draft stays marked,
            // as an erase on such a server leaves it, and what someone else only marked is kept.
            SearchCommand<UID> marked;
            marked.criteria.push_back(SearchCriteria::deleted());
            const MessageIdentifierSet<UID> markedSet = co_await connection.executeCommandBody(marked);
            // If the search finds UIDs 7 and 12 and the draft is 12, the count is 2 and no EXPUNGE
            // is sent, which spares message 7.
            if (markedSet.count() == 1 && markedSet.contains(uid)) {
              const ExpungeCommand expunge;
              (void)co_await connection.executeCommandBody(expunge);
            }
          }
        };
        auto removing = connection.commandQueue().run<void>(removeDraft);
        co_await std::move(removing);
        // An empty list is not a failure: the copy was filed, but the server reported no UID for
        // it.
        if (filed.uids.empty()) co_return std::nullopt;
        co_return filed.uids.front();
      });
}

}  // namespace tarnwick
