/*
 * Collects the mail that an assistant request is built from and shapes it into text. The
 * coroutines read a message, its conversation, or a message whose body must be present; they take
 * the model weakly and lock it only to start a read. The plain functions then turn the messages
 * into conversation entries or a single text block, sharing the same sender format and the same
 * choice between body and snippet. A body that can't be obtained ends in an exception, a vanished
 * model or a cancellation in operation_aborted.
 */
#include "app/model/assistant/chat_context.hpp"

#include <asio/error.hpp>

#include <algorithm>
#include <set>
#include <system_error>

#include "app/model/app_model.hpp"
#include "core/assistant/assistant_text.hpp"
#include "core/assistant/characters.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

BodyNotLoaded::BodyNotLoaded()
    : std::runtime_error(quenvale::localized(
          "Pelwyn couldn\u2019t download this message, so the AI didn\u2019t read it. Check your connection and try "
          "again.")) {}

namespace chat {

using quenvale::Message;
namespace text = quenvale::assistant_text;

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter is needed: std::tolower is undefined for negative values, which
  // non-ASCII bytes become where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns a reference into the message, so the message must outlive its use. A body that is
// present but empty still wins over the snippet.
const std::string& messageText(const Message& message) {
  return message.bodyText ? *message.bodyText : message.snippet;
}

}  // namespace

std::string senderText(const Message& message) {
  if (message.fromName && !message.fromName->empty()) return *message.fromName + " <" + message.fromAddress + ">";
  return message.fromAddress;
}

// A quote start ends the text, while a line beginning with ">" is only skipped, so answers written
// between quoted lines survive: "Yes", "> old", "Thanks" gives "Yes" and "Thanks".
std::string stripQuotedText(std::string_view body) {
  std::string kept;
  bool first = true;
  for (const auto line : text::lines(body, true)) {
    const auto trimmed = text::trimSpaces(line);
    if (text::isQuoteStart(trimmed)) break;
    if (trimmed.starts_with(">")) continue;
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  const auto result = text::trimWhiteSpace(kept);
  // A message that is nothing but quotation comes back whole and untrimmed, so the reader still
  // gets its content.
  if (result.empty()) return std::string(body);
  return std::string(result);
}

asio::awaitable<std::optional<Message>> storedMessage(std::weak_ptr<AppModel> weak, std::optional<std::int64_t> id) {
  auto model = weak.lock();
  if (!model || !id) co_return std::nullopt;
  auto read = model->readStoredMessage({*id}, {});
  // Dropped before suspending, so this coroutine doesn't keep the model alive while the read is
  // pending.
  model.reset();
  auto stored = co_await std::move(read);
  co_return std::move(stored.message);
}

asio::awaitable<std::vector<Message>> storedConversation(std::weak_ptr<AppModel> weak, Message message) {
  auto model = weak.lock();
  if (!model || !message.id) co_return std::vector<Message>{std::move(message)};
  auto read = model->readStoredMessage({*message.id}, {.conversation = true});
  model.reset();
  auto stored = co_await std::move(read);
  if (!stored.message) co_return std::vector<Message>{std::move(message)};
  co_return std::move(stored.conversation);
}

asio::awaitable<Message> messageWithBody(std::weak_ptr<AppModel> weak, std::int64_t id, Message copy, BodyLoader load,
                                         std::function<bool()> cancelled) {
  const auto aborted = [] { return std::system_error(make_error_code(asio::error::operation_aborted)); };
  if (weak.expired()) throw aborted();
  // Named: GCC 12 destroys temporaries of an awaited call twice when it throws.
  auto reading = storedMessage(weak, id);
  auto first = co_await std::move(reading);
  // The stored row decides whenever there is one, even if the caller's copy has a body; the copy
  // counts only when the store returns nothing.
  if (first ? first->isBodyLoaded : copy.isBodyLoaded) co_return first ? std::move(*first) : std::move(copy);
  if (!load) throw BodyNotLoaded();
  co_await load(id);
  // Both may have changed while the load was suspended, so they are checked before the store is
  // read again. The loader returns nothing: only the second read shows whether the body arrived.
  if (cancelled && cancelled()) throw aborted();
  if (weak.expired()) throw aborted();
  auto again = storedMessage(weak, id);
  auto fresh = co_await std::move(again);
  if (fresh && fresh->isBodyLoaded) co_return std::move(*fresh);
  throw BodyNotLoaded();
}

std::string userName(AppModel& model, std::optional<std::int64_t> accountId) {
  const auto& accounts = model.accounts.peek();
  const quenvale::Account* account = nullptr;
  if (accountId) {
    for (const auto& a : accounts)
      if (a.id == accountId) {
        account = &a;
        break;
      }
  }
  // An absent or unknown account id falls back to the first account; the name is empty only
  // without accounts or when the chosen one has none.
  if (!account && !accounts.empty()) account = &accounts.front();
  if (!account) return {};
  const auto full = text::trimSpaces(account->fullName);
  return full.empty() ? account->displayName : std::string(full);
}

quenvale::CloudAssistant::Request conversationEntries(AppModel& model, const Message& message,
                                                      const std::vector<Message>& conversation,
                                                      std::optional<std::string> note) {
  quenvale::CloudAssistant::Request request;
  request.note = std::move(note);
  for (const auto& account : model.accounts.peek()) {
    if (account.id && *account.id == message.accountId) {
      const auto full = text::trimSpaces(account.fullName);
      request.me = full.empty() ? account.displayName : std::string(full);
      break;
    }
  }
  std::set<std::string> own;
  for (const auto& account : model.accounts.peek()) own.insert(lowered(account.email));

  std::vector<Message> candidates = conversation;
  const auto stored =
      std::find_if(candidates.begin(), candidates.end(), [&](const Message& m) { return m.id == message.id; });
  // Copied before the erasing and sorting below, which would invalidate the iterator. The
  // conversation's version is preferred to the one passed in.
  const Message last = stored != candidates.end() ? *stored : message;
  std::erase_if(candidates, [&](const Message& m) { return !(m.id == message.id || m.date <= message.date); });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Message& a, const Message& b) { return a.date < b.date; });
  // Taken out and appended again so that the message asked about is last even when dates tie.
  // Asked about one from 12:00, another from 12:00 goes before it and one from 13:00 is already
  // gone.
  std::erase_if(candidates, [&](const Message& m) { return m.id == message.id; });
  candidates.push_back(last);

  for (const auto& fresh : candidates) {
    quenvale::CloudAssistant::Entry entry;
    entry.from = senderText(fresh);
    entry.isMine = own.count(lowered(fresh.fromAddress)) > 0;
    entry.date = fresh.date;
    entry.subject = fresh.subject;
    entry.text = stripQuotedText(messageText(fresh));
    request.conversation.push_back(std::move(entry));
  }
  return request;
}

std::string messageBlock(const Message& message, std::size_t budget) {
  std::string block = "From: " + senderText(message) + "\nTo: ";
  bool first = true;
  for (const auto& to : message.toAddresses) {
    if (!first) block += ", ";
    block += to.name && !to.name->empty() ? *to.name : to.address;
    first = false;
  }
  block += "\nDate: " + text::localDate(message.date, text::DateLength::full);
  block += "\nSubject: " + message.subject + "\n\n";
  // The comparison keeps the unsigned subtraction from wrapping. A budget of 5000 leaves 4400 for
  // the body; 1200 would leave 600, so the floor of 1000 applies.
  const std::size_t keep = std::max<std::size_t>(1000, budget > 600 ? budget - 600 : 0);
  block += quenvale::characters::leading(messageText(message), keep);
  return block;
}

}  // namespace chat
}  // namespace kestovar
