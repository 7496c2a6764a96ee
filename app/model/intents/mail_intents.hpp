#pragma once
// The mail intents other programs and the desktop's shortcuts run in the application: search,
// summarise the inboxes, read and open a message, mark, move, draft and send. Each runs on the
// main thread beside the state object and answers with the text the user is shown (and, for the
// finding ones, the messages found).
//
// Every intent that changes or sends mail first asks the user in a dialog of the application;
// without a yes nothing changes (IntentDeclined). Sending goes through the undo delay of the
// compose window, behind its countdown banner, so the user can still take the message back.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/intents/intent_values.hpp"
#include "app/model/intents/mail_entity.hpp"
#include "core/model/account.hpp"
#include "core/outgoing/outgoing_message.hpp"

namespace kestovar {

class AppModel;
class ComposeOps;
class MessageOps;

/// The questions the intents ask the user before a change.
class IntentPrompts {
 public:
  struct Question {
    /// The question itself ("Move 2 emails to the Trash?").
    std::string heading;
    /// What the change is about (the subject and text of a message to send), or empty.
    std::string body;
    /// The button that goes ahead ("Move", "Send").
    std::string action;
    bool destructive = false;
    bool operator==(const Question&) const = default;
  };
  virtual ~IntentPrompts() = default;
  /// True only when the user chose `action`.
  virtual asio::awaitable<bool> confirm(Question question) = 0;
};

/// One of the application's ready-made shortcuts: the intent it starts, the phrases that start
/// it (each followed by the application's name), its short title and symbol.
struct AppShortcut {
  std::string intent;
  std::vector<std::string> phrases;
  std::string shortTitle;
  std::string symbol;
  bool operator==(const AppShortcut&) const = default;
};
/// The four shortcuts, in order, built afresh on each call; every phrase ends with `appName`.
std::vector<AppShortcut> appShortcuts(const std::string& appName = "Pelwyn");

/// "Ann: Hello; Bob: Lunch" for the first `count` entities.
std::string summaryLine(const std::vector<MailMessageEntity>& entities, std::size_t count);

class MailIntents : public std::enable_shared_from_this<MailIntents> {
 public:
  struct Services {
    std::shared_ptr<MessageOps> messages;
    std::shared_ptr<ComposeOps> compose;
    std::shared_ptr<IntentPrompts> prompts;
    /// Downloads a message's body (none: bodies are read as stored).
    std::function<asio::awaitable<void>(std::int64_t)> loadBody;
  };
  static std::shared_ptr<MailIntents> make(std::shared_ptr<AppModel> model, Services services);

  /// What a finding intent answers: the text shown and the messages found.
  struct Found {
    std::string dialog;
    std::vector<MailMessageEntity> entities;
    bool operator==(const Found&) const = default;
  };
  struct ReadText {
    std::string dialog;
    std::string text;
    bool operator==(const ReadText&) const = default;
  };
  /// A message to draft or send: `to` and `subject` may be absent (a reply then takes the reply's
  /// recipients and subject); `replyTo` is a message id.
  struct Message {
    std::optional<std::string> to;
    std::optional<std::string> subject;
    std::string body;
    std::optional<std::int64_t> replyTo;
  };

  // The messages a picker offers (the store is read off the main thread).
  asio::awaitable<std::vector<MailMessageEntity>> entities(std::vector<std::int64_t> ids);
  asio::awaitable<std::vector<MailMessageEntity>> suggestedEntities();
  asio::awaitable<std::vector<MailMessageEntity>> entitiesMatching(std::string text);

  // Reading and finding.
  asio::awaitable<Found> search(std::string query, MailSearchPlace place, std::int64_t limit);
  asio::awaitable<Found> inboxSummary();
  /// Throws MailIntentError (notFound).
  asio::awaitable<ReadText> read(std::int64_t messageId, bool markRead);
  /// Shows the message in the main window's list: see showMessage.
  void open(std::int64_t messageId);

  // Changing and sending; each asks first and throws IntentDeclined on a no.
  asio::awaitable<std::string> mark(std::vector<std::int64_t> messageIds, MailMarkAction action);
  asio::awaitable<std::string> move(std::vector<std::int64_t> messageIds, MailDestination destination);
  /// Throws MailIntentError, IntentDeclined or the save's failure.
  asio::awaitable<std::string> draft(Message message);
  /// Waits out the undo delay; throws MailIntentError, IntentDeclined (also when the user takes
  /// the message back from the countdown) or the send's failure.
  asio::awaitable<std::string> send(Message message);

  /// The stored message a reply quotes below the caller's text, as the question names it: the
  /// caller chose which one it is.
  struct Quoted {
    std::string sender;  ///< "Name <address>", or the address
    std::string subject;
  };
  /// The message a draft or send intent makes: a new one from the first real account with its
  /// default signature, or a reply from the account holding the message, quoting it (then
  /// `quoted`, when given, names the quoted message). `draft`, when given, is the same message as
  /// a compose window opens it when the user takes it back: its recipients and subject, the
  /// caller's text as its body, and for a reply the quote of the stored message (the window adds
  /// the signature and lays out the quote as for any reply).
  asio::awaitable<quenvale::OutgoingMessage> makeOutgoing(Message message, std::optional<Quoted>* quoted = nullptr,
                                                          ComposeDraft* draft = nullptr);
  /// The first account that is not the demo account.
  static std::optional<quenvale::Account> sendingAccount(const std::vector<quenvale::Account>& accounts);
  /// Marks every place of the message read or unread (store, list, counts, the queued server
  /// change); nothing for a message without places.
  asio::awaitable<void> setMessageSeen(std::int64_t messageId, bool seen);
  /// The record and its trimmed body text, downloading the body first when it is not stored (a
  /// failed download is ignored); none when the record cannot be read.
  asio::awaitable<std::optional<std::pair<quenvale::Message, std::string>>> loadMessageText(std::int64_t messageId);

 private:
  MailIntents(std::shared_ptr<AppModel> model, Services services);
  asio::awaitable<void> ask(IntentPrompts::Question question);

  std::weak_ptr<AppModel> model_;
  Services services_;
};

/// Selects the message in the main window's list: a place the shown list covers when there is
/// one, else the list switches to the mailbox of its first place outside "all" mailboxes. A
/// search text is cleared first. Nothing for a message without places. The places are read off
/// the main thread: the selection changes once they are in.
void showMessage(AppModel& model, std::int64_t messageId);

}  // namespace kestovar
