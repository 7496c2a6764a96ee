// Leaving a mailing list from the message list's unsubscribe bar: the list's header fields
// fetched when a newsletter never had them, then a one-click request (RFC 8058), a mail to the
// list's address (RFC 2369), or its web page, and a record that the sender was left.
//
// The mail goes to an address the sender of a message chose, from the user's own account: it is
// sent only after the user saw its address, subject and text and agreed.
#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/mailbox_ops_detail.hpp"
#include "app/model/off_main.hpp"
#include "core/text/unsubscribe.hpp"

namespace kestovar {

asio::awaitable<quenvale::Message> MailboxOps::loadUnsubscribeInfo(quenvale::Message message) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model || !message.isNewsletter || message.listUnsubscribe || !message.id) co_return message;
  if (auto folders = services_.folders) {
    try {
      co_await folders->loadListHeaders(*message.id);
    } catch (const std::exception&) {
      // The bar works with what the message has; a later showing asks the server again.
    }
  }
  std::function<std::optional<quenvale::Message>()> read = [db = model->db(), id = *message.id] {
    try {
      return db->message(id);
    } catch (const std::exception&) {
      return std::optional<quenvale::Message>();
    }
  };
  auto stored = co_await offMain(std::move(read));
  co_return stored ? *stored : message;
}

namespace {

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

/// The scheme of a URL in lower case; empty when it has none.
std::string schemeOf(const std::string& url) {
  const auto colon = url.find(':');
  return colon == std::string::npos ? std::string() : lowered(url.substr(0, colon));
}

}  // namespace

asio::awaitable<bool> MailboxOps::unsubscribe(quenvale::Message message) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model) co_return false;
  const auto offer = message.unsubscribe();
  if (!offer) co_return false;
  const auto method = offer->preferred();
  if (!method) co_return false;

  std::string recorded;
  if (const auto* oneClick = std::get_if<quenvale::Unsubscribe::OneClick>(&*method)) {
    auto request = services_.oneClick;
    std::function<std::optional<std::string>()> post = [request, url = oneClick->url]() -> std::optional<std::string> {
      try {
        if (request) {
          request(url);
        } else {
          quenvale::Unsubscribe::performOneClick(url);
        }
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
      return std::nullopt;
    };
    const auto failure = co_await offMain(std::move(post));
    if (failure) {
      model->errorMessage = *failure;
      co_return false;
    }
    recorded = "oneClick";
  } else if (const auto* email = std::get_if<quenvale::Unsubscribe::Email>(&*method)) {
    UnsubscribeMail mail;
    for (const auto& account : model->accounts.peek())
      if (account.id == message.accountId) mail.from = account.email;
    mail.to = email->mailto.address;
    mail.subject = email->mailto.subject.value_or("unsubscribe");
    mail.body = email->mailto.body.value_or("unsubscribe");
    auto prompts = services_.prompts;
    if (!prompts) co_return false;
    const bool confirmed = co_await prompts->confirmUnsubscribeMail(mail);
    if (!confirmed) co_return false;
    auto server = model->mailServer;
    try {
      if (!server) throw std::runtime_error("The sync engine is not running.");
      quenvale::OutgoingMessage outgoing(message.accountId, {quenvale::EmailAddress(mail.to)}, {}, {}, mail.subject,
                                         mail.body, {}, std::nullopt, {}, std::nullopt);
      // Sent at once: the undo delay of composed mail does not apply to a confirmed request.
      co_await server->send(std::move(outgoing));
    } catch (const std::exception& error) {
      model->errorMessage = std::string(error.what());
      co_return false;
    }
    recorded = "email";
  } else {
    const auto& website = std::get<quenvale::Unsubscribe::Website>(*method);
    const std::string scheme = schemeOf(website.url);
    if (scheme != "https" && scheme != "http") co_return false;
    if (services_.launcher) services_.launcher->openLink(website.url);
    recorded = "website";
  }

  // Recorded off the main thread, in turn with the model's other writes.
  std::function<std::optional<std::string>()> mark = [db = model->db(), from = message.fromAddress, recorded,
                                                      now = model->clock().now()]() -> std::optional<std::string> {
    try {
      db->markUnsubscribed(from, recorded, now);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::nullopt;
  };
  if (const auto failure = co_await model->storeWritten(std::move(mark))) {
    model->errorMessage = *failure;
    co_return false;
  }
  co_return true;
}

}  // namespace kestovar
