// The reply typed into a new-mail notification: sent at once as plain text, the message marked
// read, the outcome shown in a banner. A reply that cannot be sent is never lost: it is kept in
// Drafts, or opened in a compose window when even that fails.
#include <time.h>

#include <algorithm>
#include <unordered_set>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "core/support/crypto.hpp"
#include "core/text/content_hash.hpp"

namespace kestovar {

namespace {

// Turns the text typed into a notification into a threaded plain-text reply and sends it. The
// reply draft built from the stored message supplies the subject, threading headers and quoted
// body; the send path adds the typed text and collects the recipients again in structured form.
// After a successful send the message is marked read, while a failed one falls back first to
// saving a draft and then to reopening it in a window. The model and message are looked up before
// anything is sent, and blank text or a missing message ends the work silently.
std::string trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  auto begin = std::find_if_not(text.begin(), text.end(), blank);
  // The backward search stops at `begin`, so text made up of blanks gives an empty string instead
  // of a reversed range.
  auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
  return std::string(begin, end);
}

/// "On Mon, 2 Jun 2025 at 10:00, Ann wrote:" in local time.
std::string attribution(const quenvale::Message& message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(message.date);
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[64];
  std::strftime(when, sizeof when, "%a, %-d %b %Y at %H:%M", &local);
  // An empty display name counts as none, and the address stands in for it.
  const std::string who = message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
  return "On " + std::string(when) + ", " + who + " wrote:";
}

}  // namespace

// Builds the draft without the user's text: the caller fills in the body. `ownAddresses` is handed
// to the recipient choice, and the result lands in `to` as one comma-separated string.
ComposeDraft replyDraftFor(const quenvale::Message& message, const std::set<std::string>& ownAddresses) {
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  draft.kind = ComposeDraft::Kind::reply;
  draft.accountId = message.accountId;
  draft.subject = "Re: " + quenvale::Threading::normalizedSubject(message.subject);
  draft.inReplyTo = message.messageIdHeader;
  // RFC 5322 3.6.4: the parent's References (or its In-Reply-To), then the parent's Message-ID.
  draft.references = message.referenceIds;
  // In-Reply-To serves only when the parent has no References. The parent's own Message-ID goes
  // last in either case.
  if (draft.references.empty() && message.inReplyTo) draft.references.push_back(*message.inReplyTo);
  if (message.messageIdHeader) draft.references.push_back(*message.messageIdHeader);
  if (message.bodyText && !message.bodyText->empty()) {
    std::string quoted;
    std::size_t start = 0;
    const std::string& body = *message.bodyText;
    // The bound is inclusive so that text ending in a newline still yields its last, empty line.
    // "Hi\n> old\r\n" becomes "> Hi\n>> old\n>".
    while (start <= body.size()) {
      std::size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      std::string line = body.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line that is already quoted gets a bare ">" so nested markers stay together, and an
      // empty line gets no trailing space.
      quoted += (line.empty() || line.front() == '>' ? ">" : "> ") + line;
      if (end == body.size()) break;
      quoted += "\n";
      start = end + 1;
    }
    draft.quote = ComposeDraft::Quote{attribution(message), std::move(quoted)};
  }
  const auto recipients =
      message.replyRecipients(std::unordered_set<std::string>(ownAddresses.begin(), ownAddresses.end()), false);
  for (const auto& address : recipients.to) {
    if (!draft.to.empty()) draft.to += ", ";
    draft.to += quenvale::OutgoingMessage::entry(address.name, address.address);
  }
  return draft;
}

asio::awaitable<void> ComposeOps::quickReply(std::int64_t messageId, std::string text) {
  // Keeps this object alive across the awaits below, whatever its other owners do meanwhile.
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return;
  const std::string typed = trimmed(text);
  if (typed.empty()) co_return;
  std::vector<std::int64_t> asked{messageId};
  const AppModel::StoredParts parts{};
  auto stored = co_await model->readStoredMessage(std::move(asked), parts);
  const auto& message = stored.message;
  if (!message) co_return;

  const std::set<std::string> own = model->ownAddresses();
  ComposeDraft draft = replyDraftFor(*message, own);
  // The draft holds its recipients only as display text, so the structured list for sending is
  // computed again from the same inputs.
  const auto recipients = message->replyRecipients(std::unordered_set<std::string>(own.begin(), own.end()), false);
  std::string body = typed;
  if (draft.quote) body += "\n\n" + draft.quote->attribution + "\n\n" + draft.quote->plainText;
  std::vector<std::string> references;
  // Drops repeated ids and keeps the first position of each: a, b, a becomes a, b.
  for (const auto& reference : draft.references) {
    if (std::find(references.begin(), references.end(), reference) == references.end()) references.push_back(reference);
  }
  if (message->messageIdHeader &&
      std::find(references.begin(), references.end(), *message->messageIdHeader) == references.end())
    references.push_back(*message->messageIdHeader);
  quenvale::OutgoingMessage outgoing(message->accountId, recipients.to, {}, {}, draft.subject, body, {},
                                     draft.inReplyTo, references, message->id);

  // Sent at once: the undo delay of the compose window does not apply here.
  std::optional<std::string> failure;
  // The error text is carried out of the handler because C++ does not allow `co_await` inside a
  // catch block, and saving the draft has to await.
  try {
    co_await model->performSend(outgoing);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  model = self->model_.lock();
  if (!model) co_return;
  if (!failure) {
    // Marked read only after the send succeeded, so a message whose reply failed keeps its state.
    if (self->messages_) co_await self->messages_->markReadById(messageId);
    std::string name;
    // The banner names the first recipient, who may differ from the sender; the sender is used
    // only when the recipient list is empty.
    if (!recipients.to.empty()) {
      const auto& first = recipients.to.front();
      name = first.name && !first.name->empty() ? *first.name : first.address;
    } else {
      name = message->fromName && !message->fromName->empty() ? *message->fromName : message->fromAddress;
    }
    model->notice = Notice::make(Notice::Kind::success, "Reply sent", "To " + name + ".");
    co_return;
  }
  // Kept rather than lost: in Drafts, or open in a compose window when Drafts cannot take it.
  bool saved = false;
  try {
    co_await model->saveDraft(outgoing, AppModel::DraftLocation{});
    saved = true;
  } catch (const std::exception&) {
  }
  model = self->model_.lock();
  if (!model) co_return;
  if (!saved) {
    draft.body = body;
    draft.replyToMessageId = message->id;
    // The reopened window gets the list without repeats, the same one the failed send carried.
    draft.references = references;
    model->reopenDraft(std::move(draft));
  }
  // Shown whether or not the draft was saved; the second line tells the user where the text is
  // now.
  model->notice = Notice::make(
      Notice::Kind::failure, "Couldn’t send the reply",
      *failure + (saved ? "\nThe reply is in Drafts." : "\nIt's open again, so you can try later or copy it."));
}

}  // namespace kestovar
