/*
 * Carries out the mail actions that shortcuts and other programs ask for: finding, reading,
 * marking, moving, drafting and sending. Searches run on the store away from the main thread and
 * come back as a dialog text with the entities found. mark, move, draft and send go through ask,
 * which throws unless the user agrees, before they change or send anything; the work is then
 * handed to the message operations, the compose operations or the model. The model is held weakly,
 * so methods lock it and give an empty result or an error once it is gone. draft and send share
 * makeOutgoing, which builds new messages and replies alike.
 */
#include "app/model/intents/mail_intents.hpp"

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_replies.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/off_main.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::localizedCount;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

/// A translated text with its one "%s" replaced by `value` (the value is never read as a format).
std::string withText(const std::string& format, const std::string& value) {
  std::string out = format;
  // A translation without the "%s" comes back unchanged and the value is left out.
  const auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::string withTexts(const std::string& format, const std::string& first, const std::string& second) {
  std::string out = format;
  const auto at = out.find("%s");
  if (at == std::string::npos) return out;
  out.replace(at, 2, first);
  // The search goes on behind the inserted text, so a "%s" inside the first value is not filled.
  // For "From %s, “%s”:" with "A%sB" and "Hi" the result is "From A%sB, “Hi”:".
  const auto next = out.find("%s", at + first.size());
  if (next != std::string::npos) out.replace(next, 2, second);
  return out;
}

std::string senderOf(const quenvale::Message& message) {
  return message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
}

IntentPrompts::Question markQuestion(MailMarkAction action, std::int64_t count) {
  switch (action) {
    case MailMarkAction::read:
      return {localizedCount("Mark %lld email as read?", "Mark %lld emails as read?", count), {}, localized("Mark")};
    case MailMarkAction::unread:
      return {
          localizedCount("Mark %lld email as unread?", "Mark %lld emails as unread?", count), {}, localized("Mark")};
    case MailMarkAction::flag:
      return {localizedCount("Flag %lld email?", "Flag %lld emails?", count), {}, localized("Flag")};
    case MailMarkAction::unflag:
      return {localizedCount("Remove the flag from %lld email?", "Remove the flags from %lld emails?", count),
              {},
              localized("Remove Flag")};
  }
  // Reached only with a value outside the enumeration; a new action without a case would ask the
  // user an empty question.
  return {};
}

// Trash and Junk also set the question's fourth field, which Archive and Inbox leave at its
// default. Junk alone has a detail text, because the move affects how the senders are treated
// later.
IntentPrompts::Question moveQuestion(MailDestination destination, std::int64_t count) {
  switch (destination) {
    case MailDestination::trash:
      return {localizedCount("Move %lld email to the Trash?", "Move %lld emails to the Trash?", count),
              {},
              localized("Move"),
              true};
    case MailDestination::archive:
      return {localizedCount("Move %lld email to the Archive?", "Move %lld emails to the Archive?", count),
              {},
              localized("Move")};
    case MailDestination::junk:
      return {localizedCount("Move %lld email to Junk?", "Move %lld emails to Junk?", count),
              localized("Their senders will be treated as junk from now on."), localized("Move"), true};
    case MailDestination::inbox:
      return {localizedCount("Move %lld email to the Inbox?", "Move %lld emails to the Inbox?", count),
              {},
              localized("Move")};
  }
  return {};
}

// The question's detail of a message to send or save: its subject and the caller's text, then the
// stored message a reply quotes below that text.
std::string messageDetail(const quenvale::OutgoingMessage& outgoing, const std::string& body,
                          const std::optional<MailIntents::Quoted>& quoted) {
  // The cut to 500 characters is for the question only; the outgoing message keeps the whole text.
  std::string detail = "“" + outgoing.subject + "”\n" + quenvale::unicode::prefixCharacters(body, 500);
  if (quoted)
    detail += "\n\n" + withTexts(localized("The text of the email “%s” from %s goes with it, quoted."), quoted->subject,
                                 quoted->sender);
  return detail;
}

// Reads `to` alone, which is enough for the messages made here: makeOutgoing passes empty lists
// for the two arguments that follow the recipients.
std::string addressList(const quenvale::OutgoingMessage& message) {
  std::string list;
  for (const auto& recipient : message.to) {
    if (!list.empty()) list += ", ";
    list += recipient.address;
  }
  return list;
}

}  // namespace

std::vector<AppShortcut> appShortcuts(const std::string& appName) {
  // Each text is translated without the application's name, which is then put at its end. A
  // translation must therefore keep the trailing space and make sense with the name last.
  const auto phrases = [&appName](std::initializer_list<const char*> texts) {
    std::vector<std::string> out;
    for (const char* text : texts) out.push_back(localized(text) + appName);
    return out;
  };
  return {
      {"SearchMailIntent", phrases({"Search ", "Search my mail in ", "Find an email in "}), localized("Search Mail"),
       "magnifyingglass"},
      {"InboxSummaryIntent", phrases({"What’s new in ", "Summarize my inbox in ", "Do I have new mail in "}),
       localized("Inbox Summary"), "tray"},
      {"DraftMailIntent", phrases({"Draft an email in ", "Write an email in "}), localized("Draft Email"),
       "square.and.pencil"},
      {"SendMailIntent", phrases({"Send an email with ", "Send a message with "}), localized("Send Email"),
       "paperplane"},
  };
}

// Joins the first `count` entities as "sender: subject". Two entities give "A: Lunch; B: Report";
// with fewer than `count`, all are named, and with none the line is empty.
std::string summaryLine(const std::vector<MailMessageEntity>& entities, std::size_t count) {
  std::string line;
  for (std::size_t i = 0; i < entities.size() && i < count; ++i) {
    if (i > 0) line += "; ";
    line += entities[i].from + ": " + entities[i].subject;
  }
  return line;
}

// The methods call shared_from_this, which works only while a shared_ptr owns the object, so
// instances have to be made here.
std::shared_ptr<MailIntents> MailIntents::make(std::shared_ptr<AppModel> model, Services services) {
  return std::shared_ptr<MailIntents>(new MailIntents(std::move(model), std::move(services)));
}

// The pointer is stored as a weak reference, so an intent object that lives on does not keep the
// model alive.
MailIntents::MailIntents(std::shared_ptr<AppModel> model, Services services)
    : model_(model), services_(std::move(services)) {}

// MARK: Finding

asio::awaitable<std::vector<MailMessageEntity>> MailIntents::entities(std::vector<std::int64_t> ids) {
  auto model = model_.lock();
  if (!model) co_return std::vector<MailMessageEntity>{};
  // Ids beyond the bound are dropped without an error: of 600 ids the first 500 are resolved.
  if (ids.size() > mail_query::maxIdentifiers) ids.resize(mail_query::maxIdentifiers);
  auto db = model->db();
  // The read holds its own copies of the database pointer and the ids, so it does not touch this
  // object from the background thread.
  std::function<std::vector<MailMessageEntity>()> read = [db, ids] { return mail_query::entities(*db, ids); };
  co_return co_await runOffMain(model->environment().background, std::move(read));
}

asio::awaitable<std::vector<MailMessageEntity>> MailIntents::suggestedEntities() {
  auto model = model_.lock();
  if (!model) co_return std::vector<MailMessageEntity>{};
  auto db = model->db();
  // The clock is read before the work moves off the main thread, so the background read does not
  // need the model.
  const quenvale::Date now = model->clock().now();
  std::function<std::vector<MailMessageEntity>()> read = [db, now] {
    return mail_query::suggested(*db, now, quenvale::SearchCalendar::current());
  };
  co_return co_await runOffMain(model->environment().background, std::move(read));
}

asio::awaitable<std::vector<MailMessageEntity>> MailIntents::entitiesMatching(std::string text) {
  auto model = model_.lock();
  if (!model) co_return std::vector<MailMessageEntity>{};
  auto db = model->db();
  const quenvale::Date now = model->clock().now();
  std::function<std::vector<MailMessageEntity>()> read = [db, now, text] {
    return mail_query::matching(*db, text, now, quenvale::SearchCalendar::current());
  };
  co_return co_await runOffMain(model->environment().background, std::move(read));
}

asio::awaitable<MailIntents::Found> MailIntents::search(std::string query, MailSearchPlace place, std::int64_t limit) {
  auto model = model_.lock();
  if (!model) co_return Found{};
  auto db = model->db();
  const quenvale::Date now = model->clock().now();
  const MailboxScope where = scope(place);
  // The limit is passed on as given; findMessages brings it into 1 to 50.
  std::function<std::vector<MailMessageEntity>()> read = [db, now, query, where, limit] {
    return mail_query::findMessages(*db, query, where, limit, now, quenvale::SearchCalendar::current());
  };
  auto found = co_await runOffMain(model->environment().background, std::move(read));
  // A store read that failed also ends up here, since findMessages reports it as no messages. The
  // query is shown as the caller wrote it, spaces included.
  if (found.empty()) co_return Found{withText(localized("No emails found for “%s”."), query), {}};
  const auto count = static_cast<long long>(found.size());
  // The count covers everything returned, the line below it at most five: for 8 messages it says
  // "Found 8 emails:" and names the first five.
  std::string dialog = localizedCount("Found %lld email:", "Found %lld emails:", count) + "\n" + summaryLine(found, 5);
  co_return Found{std::move(dialog), std::move(found)};
}

asio::awaitable<MailIntents::Found> MailIntents::inboxSummary() {
  auto model = model_.lock();
  if (!model) co_return Found{};
  auto db = model->db();
  const quenvale::Date now = model->clock().now();
  std::function<std::vector<MailMessageEntity>()> read = [db, now] {
    // 50 is also the most a search returns, so with 80 unread messages the summary speaks of 50.
    return mail_query::findMessages(*db, std::nullopt, MailboxScope::unread(), 50, now,
                                    quenvale::SearchCalendar::current());
  };
  auto found = co_await runOffMain(model->environment().background, std::move(read));
  // An entity carries the state of the row it came from; those whose row is seen are removed so
  // that the count and the list name unread messages only.
  std::erase_if(found, [](const MailMessageEntity& entity) { return !entity.isUnread; });
  if (found.empty()) co_return Found{localized("You’re all caught up: no unread email."), {}};
  const auto count = static_cast<long long>(found.size());
  std::string dialog =
      localizedCount("You have %lld unread email. The newest:", "You have %lld unread emails. The newest:", count) +
      "\n" + summaryLine(found, 5);
  co_return Found{std::move(dialog), std::move(found)};
}

asio::awaitable<std::optional<std::pair<quenvale::Message, std::string>>> MailIntents::loadMessageText(
    std::int64_t messageId) {
  using Result = std::optional<std::pair<quenvale::Message, std::string>>;
  // Holds the object until the coroutine ends, because the caller may let go of its own reference
  // while this one waits. The other coroutines with `self` do the same.
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return Result{};
  auto db = model->db();
  std::function<std::optional<quenvale::Message>()> fetch = [db, messageId]() -> std::optional<quenvale::Message> {
    try {
      return db->message(messageId);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // `fetch` is passed as a copy, not moved, because it runs a second time after the body is
  // loaded.
  auto message = co_await runOffMain(model->environment().background, fetch);
  if (!message) co_return Result{};
  if (!message->isBodyLoaded && services_.loadBody) {
    try {
      co_await services_.loadBody(messageId);
    } catch (const std::exception&) {
      // Read what the store holds.
    }
    model = model_.lock();
    if (!model) co_return Result{};
    // The record read first does not change when the body arrives, so it is read again. If that
    // gives nothing, the first record stays and the text is whatever it held.
    if (auto again = co_await runOffMain(model->environment().background, fetch)) message = std::move(again);
  }
  // The text is taken out before the next line moves the message away.
  std::string text = quenvale::unicode::trimmedWhiteSpace(message->bodyText.value_or(""));
  co_return Result{std::pair{std::move(*message), std::move(text)}};
}

asio::awaitable<void> MailIntents::setMessageSeen(std::int64_t messageId, bool seen) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model || !services_.messages) co_return;
  auto db = model->db();
  std::function<std::vector<std::int64_t>()> read = [db, messageId] {
    try {
      return db->locationIds(messageId);
    } catch (const std::exception&) {
      return std::vector<std::int64_t>{};
    }
  };
  // A message can lie in several mailboxes, and its seen state belongs to each place, so all its
  // places are changed together.
  auto ids = co_await runOffMain(model->environment().background, std::move(read));
  // Covers a message without places and a failed read alike: nothing changes and the caller gets
  // no error.
  if (ids.empty()) co_return;
  // The store, the rows shown, counts and list, then the server change behind them.
  co_await services_.messages->setSeen(std::move(ids), seen);
}

asio::awaitable<MailIntents::ReadText> MailIntents::read(std::int64_t messageId, bool markRead) {
  auto self = shared_from_this();
  auto loaded = co_await loadMessageText(messageId);
  // An empty result also means that the model is gone, so the caller sees notFound in that case
  // too.
  if (!loaded) throw MailIntentError(MailIntentError::Kind::notFound);
  // The mark comes after the text was loaded, so a message that cannot be read out is not marked
  // as read.
  if (markRead) co_await setMessageSeen(messageId, true);
  const auto& [message, text] = *loaded;
  // The dialog holds at most 1500 characters of the text, while the result's second part returns
  // all of it. The "no text" sentence appears in the dialog only; the returned text stays empty.
  const std::string excerpt =
      text.empty() ? localized("This email has no text.") : quenvale::unicode::prefixCharacters(text, 1500);
  std::string dialog = withTexts(localized("From %s, “%s”:"), senderOf(message), message.subject) + "\n" + excerpt;
  co_return ReadText{std::move(dialog), text};
}

void MailIntents::open(std::int64_t messageId) {
  if (auto model = model_.lock()) showMessage(*model, messageId);
}

namespace {

void showMessageAt(AppModel& model, const std::vector<quenvale::MessageLocation>& places) {
  if (places.empty()) return;
  // Two levels of optional keep two cases apart: the outer is empty when the model does not know
  // the mailbox, the inner when the mailbox is known but has no role.
  const auto roleOf = [&model](std::int64_t mailboxId) -> std::optional<std::optional<MailboxRole>> {
    auto mailbox = model.mailbox(mailboxId);
    if (!mailbox) return std::nullopt;
    return mailbox->role;
  };
  const quenvale::MessageLocation* chosen = &places.front();
  // Takes the first place outside a mailbox with the role `all`. With places in such a mailbox and
  // then in the inbox, the inbox is chosen; if every place has that role, the first one stays. An
  // unknown mailbox is accepted too.
  for (const auto& place : places) {
    const auto role = roleOf(place.mailboxId);
    if (!role || *role != MailboxRole::all) {
      chosen = &place;
      break;
    }
  }
  if (!chosen->id) return;
  // A search still in force could keep the message out of the list, so it is cleared before
  // anything is selected.
  if (!model.searchText.peek().empty()) model.searchText = std::string();
  // Looks for a place the current list already covers, so that the user's list can stay as it is.
  // Only a single mailbox or a role can cover a place here; any other kind of scope leads to the
  // switch below.
  const quenvale::MessageLocation* shown = nullptr;
  if (const auto& scope = model.selectedScope.peek()) {
    for (const auto& place : places) {
      bool covered = false;
      if (scope->kind() == MailboxScope::Kind::mailbox) covered = place.mailboxId == scope->id();
      if (scope->kind() == MailboxScope::Kind::role) {
        const auto role = roleOf(place.mailboxId);
        covered = role && *role && **role == scope->mailboxRole();
      }
      if (covered) {
        shown = &place;
        break;
      }
    }
  }
  // With the inboxes shown and a place in one of them, only the selection moves; the scope is left
  // alone.
  if (shown && shown->id) {
    model.selectedMessageId = *shown->id;
    return;
  }
  // The selection holds a place's id, not the message's, so the scope must be the mailbox of that
  // same place.
  model.selectedScope = MailboxScope::mailbox(chosen->mailboxId);
  model.selectedMessageId = *chosen->id;
}

}  // namespace

void showMessage(AppModel& model, std::int64_t messageId) {
  // The message's places are read away from the main thread; the place is chosen on it, from
  // the mailboxes and the list shown then.
  std::weak_ptr<AppModel> weak = model.weak_from_this();
  // The task holds the model weakly, so a slow read does not keep it alive; the database and the
  // executor are taken now because the task needs them before it locks the model.
  model.spawn(
      [weak, db = model.db(), background = model.environment().background, messageId]() -> asio::awaitable<void> {
        std::function<std::vector<quenvale::MessageLocation>()> read = [db, messageId] {
          try {
            return db->locations(messageId);
          } catch (const std::exception&) {
            return std::vector<quenvale::MessageLocation>();
          }
        };
        const auto places = co_await runOffMain<std::vector<quenvale::MessageLocation>>(background, std::move(read));
        // When the model is gone by now, nothing is shown. Empty places, from a failed read or an
        // unknown id, make the call return at once.
        if (auto model = weak.lock()) showMessageAt(*model, places);
      });
}

// MARK: Changing and sending

asio::awaitable<void> MailIntents::ask(IntentPrompts::Question question) {
  auto self = shared_from_this();
  auto prompts = services_.prompts;
  // Nothing changes without the user's yes, also when no one can be asked.
  if (!prompts) throw IntentDeclined();
  // Returning normally means yes; every other answer leaves by an exception, so callers need no
  // check of their own after awaiting this.
  const bool yes = co_await prompts->confirm(std::move(question));
  if (!yes) throw IntentDeclined();
}

asio::awaitable<std::string> MailIntents::mark(std::vector<std::int64_t> messageIds, MailMarkAction action) {
  auto self = shared_from_this();
  const auto count = static_cast<std::int64_t>(messageIds.size());
  const IntentPrompts::Question question = markQuestion(action, count);
  co_await ask(question);
  // Looked up after the question, not before, since the application may close while the user is
  // still deciding.
  auto model = model_.lock();
  auto messages = services_.messages;
  if (!model || !messages) throw std::runtime_error(localized("Pelwyn is closing."));
  // Read once before the loop, so all messages of one request get the same colour even if the last
  // used one changes meanwhile.
  const quenvale::FlagColor color = messages->lastFlagColor();
  for (std::int64_t id : messageIds) {
    switch (action) {
      case MailMarkAction::read:
        co_await setMessageSeen(id, true);
        break;
      case MailMarkAction::unread: {
        auto db = model->db();
        std::function<bool()> unread = [db, id] {
          try {
            const auto places = db->locations(id);
            return std::any_of(places.begin(), places.end(), [](const auto& p) { return !p.isSeen; });
          } catch (const std::exception&) {
            return false;
          }
        };
        // A message with at least one unread place already counts as unread and is left alone:
        // seen in the inbox but unseen in another mailbox, it keeps both states. Otherwise all its
        // places become unread. A failed read counts as not unread, so the change is still tried.
        const bool alreadyUnread = co_await runOffMain(model->environment().background, std::move(unread));
        if (!alreadyUnread) co_await setMessageSeen(id, false);
        break;
      }
      case MailMarkAction::flag:
        co_await messages->setFlagColor(color, id);
        break;
      case MailMarkAction::unflag:
        // No colour takes the flag away.
        co_await messages->setFlagColor(std::nullopt, id);
        break;
    }
  }
  co_return localizedCount("Done: %lld email marked.", "Done: %lld emails marked.", count);
}

asio::awaitable<std::string> MailIntents::move(std::vector<std::int64_t> messageIds, MailDestination destination) {
  auto self = shared_from_this();
  const IntentPrompts::Question question = moveQuestion(destination, static_cast<std::int64_t>(messageIds.size()));
  co_await ask(question);
  auto messages = services_.messages;
  if (!messages) throw std::runtime_error(localized("Pelwyn is closing."));
  // Counts the moves reported as done, not the ids given: when 2 of 3 succeed, the user was asked
  // about 3 emails and reads "Moved 2 emails."
  std::int64_t moved = 0;
  for (std::int64_t id : messageIds) {
    // The moves run one after another. If one throws, the rest are not tried, and those before it
    // are not taken back.
    const bool done = co_await messages->moveMessage(id, role(destination));
    if (done) ++moved;
  }
  co_return localizedCount("Moved %lld email.", "Moved %lld emails.", moved);
}

// The order of the list decides: the first account that is not a demo is used. With demo accounts
// only there is none, and a new message fails with noAccount.
std::optional<quenvale::Account> MailIntents::sendingAccount(const std::vector<quenvale::Account>& accounts) {
  for (const auto& account : accounts)
    if (!account.isDemo) return account;
  return std::nullopt;
}

// Builds the message to send and, where the pointers are given, fills `quoted` for the question
// and `draft` for the compose window. The outgoing text has the signature or the quote appended,
// while the draft's body is the caller's text alone. It throws before the user is asked, so a
// request that cannot work never raises a question.
asio::awaitable<quenvale::OutgoingMessage> MailIntents::makeOutgoing(Message message, std::optional<Quoted>* quoted,
                                                                     ComposeDraft* draft) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) throw std::runtime_error(localized("Pelwyn is closing."));
  using Kind = MailIntentError::Kind;
  const auto given = quenvale::OutgoingMessage::addresses(message.to.value_or(""));
  if (!message.replyTo) {
    const auto account = sendingAccount(model->accounts.peek());
    // The account is checked before the recipients, so a caller that lacks both sees noAccount.
    if (!account || !account->id) throw MailIntentError(Kind::noAccount);
    if (given.empty()) throw MailIntentError(Kind::noRecipient);
    std::optional<quenvale::Signature> signature;
    const auto& defaults = model->defaultSignatureIds.peek();
    // The signature is added only when the account has a default and a signature with that id
    // exists; otherwise the text stays as given.
    if (auto chosen = defaults.find(*account->id); chosen != defaults.end())
      for (const auto& candidate : model->signatures.peek())
        if (candidate.id == chosen->second) signature = candidate;
    std::string text = message.body;
    if (signature) text += "\n\n" + quenvale::Signature::plainText(signature->html);
    if (draft) {
      *draft = ComposeDraft{};
      draft->id = quenvale::randomUUIDString();
      draft->kind = ComposeDraft::Kind::newMessage;
      draft->accountId = account->id;
      draft->to = addressListText(given);
      draft->subject = message.subject.value_or("");
      draft->body = message.body;
    }
    co_return quenvale::OutgoingMessage(*account->id, given, {}, {}, message.subject.value_or(""), std::move(text), {},
                                        std::nullopt, {}, std::nullopt);
  }
  // A reply: from the account that holds the message, to its reply recipients unless given.
  auto db = model->db();
  const std::int64_t replyTo = *message.replyTo;
  // Unlike the read in loadMessageText, this one does not catch, so a store error is not mistaken
  // for a missing message.
  std::function<std::optional<quenvale::Message>()> fetch = [db, replyTo] { return db->message(replyTo); };
  auto original = co_await runOffMain(model->environment().background, std::move(fetch));
  if (!original) throw MailIntentError(Kind::notFound);
  model = model_.lock();
  if (!model) throw std::runtime_error(localized("Pelwyn is closing."));
  const ComposeDraft reply = replyDraftFor(*original, model->ownAddresses());
  // Addresses from the caller replace the reply's own recipients entirely; the two lists are not
  // merged. The reply's are used only when the caller gave none.
  auto recipients = given;
  if (recipients.empty()) recipients = quenvale::OutgoingMessage::addresses(reply.to);
  if (recipients.empty()) throw MailIntentError(Kind::noRecipient);
  std::string text = message.body;
  // The text becomes the caller's words, the attribution and the quoted text, with a blank line
  // between them. Without a quote, `quoted` stays empty and the question does not mention one.
  if (reply.quote) {
    text += "\n\n" + reply.quote->attribution + "\n\n" + reply.quote->plainText;
    if (quoted) {
      // Shows the address next to the name, so the user sees whose text is quoted whatever the
      // name says. The address stands alone when the name is missing, empty or the same as the
      // address.
      const std::string sender =
          original->fromName && !original->fromName->empty() && *original->fromName != original->fromAddress
              ? *original->fromName + " <" + original->fromAddress + ">"
              : original->fromAddress;
      *quoted = Quoted{sender, original->subject};
    }
  }
  // Drops repeated references but keeps the order of their first appearance: a, b, a becomes a, b.
  std::vector<std::string> references;
  for (const auto& reference : reply.references)
    if (std::find(references.begin(), references.end(), reference) == references.end()) references.push_back(reference);
  if (draft) {
    // The reply as made for any compose window, with what the caller chose in place of its own.
    *draft = reply;
    draft->to = addressListText(recipients);
    // The reply's subject is used only when the caller passed none; an empty subject that was
    // passed counts as a choice and is kept.
    draft->subject = message.subject.value_or(reply.subject);
    draft->body = message.body;
    draft->references = references;
    draft->replyToMessageId = original->id;
    if (draft->quote) draft->quote->messageId = original->id;
  }
  // Recipients and references are moved from here, so the draft has to be filled before this
  // statement.
  co_return quenvale::OutgoingMessage(original->accountId, std::move(recipients), {}, {},
                                      message.subject.value_or(reply.subject), std::move(text), {}, reply.inReplyTo,
                                      std::move(references), original->id);
}

asio::awaitable<std::string> MailIntents::draft(Message message) {
  auto self = shared_from_this();
  std::optional<Quoted> quoted;
  // Built first, so that errors come without a question and the question can name the real
  // recipients, subject and quoted message.
  auto outgoing = co_await makeOutgoing(message, &quoted);
  const IntentPrompts::Question question{withText(localized("Save a draft to %s?"), addressList(outgoing)),
                                         messageDetail(outgoing, message.body, quoted), localized("Save")};
  co_await ask(question);
  auto model = model_.lock();
  if (!model) throw std::runtime_error(localized("Pelwyn is closing."));
  // Copied because the message is moved into saveDraft, and the closing text still needs the
  // subject.
  const std::string subject = outgoing.subject;
  const AppModel::DraftLocation nowhere;
  co_await model->saveDraft(std::move(outgoing), nowhere);
  co_return withText(localized("Saved to Drafts: “%s”."), subject);
}

asio::awaitable<std::string> MailIntents::send(Message message) {
  auto self = shared_from_this();
  std::optional<Quoted> quoted;
  ComposeDraft draft;
  auto outgoing = co_await makeOutgoing(message, &quoted, &draft);
  // Kept as text, since the outgoing message is moved away before the result is known and "Sent
  // to" names the same addresses the user agreed to.
  const std::string list = addressList(outgoing);
  const IntentPrompts::Question question{withText(localized("Send to %s?"), list),
                                         messageDetail(outgoing, message.body, quoted), localized("Send")};
  co_await ask(question);
  auto model = model_.lock();
  auto compose = services_.compose;
  if (!model || !compose) throw std::runtime_error(localized("Pelwyn is closing."));
  // Behind the compose window's undo delay and countdown, like every message the user sends.
  const std::string key =
      compose->send(std::move(outgoing), AppModel::undoSendDelay(model->settings()), std::move(draft));
  // Looked up right after send, with no wait in between. A missing entry means there is no task to
  // wait for, so the call ends with an error.
  auto entry = compose->pendingSends.find(key);
  if (entry == compose->pendingSends.end()) throw std::runtime_error(localized("Pelwyn is closing."));
  // A copy of the task is held, so the wait does not depend on the entry staying in the map.
  auto task = entry->second.task;
  // Lets go of the model before the long wait, so that a message in its undo delay does not keep
  // it alive.
  model.reset();
  // Only a sent message returns a text. Taking it back counts as declined, like a no to the
  // question, while the other outcomes are failures that tell the caller whether the message is in
  // Drafts.
  switch (co_await task->result()) {
    case ComposeOps::SendOutcome::sent:
      co_return withText(localized("Sent to %s."), list);
    case ComposeOps::SendOutcome::undone:
      throw IntentDeclined(localized("The email was taken back and not sent."));
    case ComposeOps::SendOutcome::savedToDrafts:
      throw std::runtime_error(localized("The message could not be sent. It's in Drafts."));
    case ComposeOps::SendOutcome::unconfirmedInDrafts:
      throw std::runtime_error(localized("The message may have been sent. It's in Drafts."));
    case ComposeOps::SendOutcome::notSaved:
      throw std::runtime_error(localized("The message could not be sent or saved."));
  }
  // Reached only if the outcome matches none of the cases; it is then treated as neither sent nor
  // saved.
  throw std::runtime_error(localized("The message could not be sent or saved."));
}

}  // namespace kestovar
