/*
 * Offers a message to an outside AI app through notices placed in the model. handOffToAIApp()
 * first checks the connection: an unconnected app leads to a notice that opens the settings, a
 * connected one to a question. The request text is built before the question is shown and waits
 * inside its action, which on agreement copies it, opens the app's addresses and shows the
 * outcome. Later steps run from notice callbacks, so these hold the model weakly and do nothing to
 * it once it is gone.
 */
#include "app/model/assistant/handoff_request.hpp"

#include "app/model/app_model.hpp"
#include "core/accounts/url_text.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// Puts the same value in every "%@". The next search starts behind the inserted text, so a value
// containing "%@" cannot make the loop run for ever.
std::string filled(std::string text, const std::string& value) {
  for (auto at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + value.size())) {
    text.replace(at, 2, value);
  }
  return text;
}

}  // namespace

std::string aiAppName(AIApp app) { return app == AIApp::claude ? "Claude" : "ChatGPT"; }

std::string handoffRequest(quenvale::MailAssistant::Handoff kind, const quenvale::Message& message) {
  // An empty display name counts as none, so the request names the address rather than a blank
  // sender.
  const std::string sender = message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
  return quenvale::MailAssistant::handoffPrompt(kind, message.id.value_or(0), message.subject, sender, message.date);
}

// The request is encoded before it joins the address, because a raw "&" or "#" in a subject would
// cut the query short. For ChatGPT it is not used here and reaches the app through the clipboard.
std::vector<std::string> handoffAddresses(AIApp app, const std::string& request) {
  if (app == AIApp::chatGPT) return {"https://chatgpt.com/"};
  const auto query = "q=" + quenvale::urltext::queryItemEncoded(request);
  return {"claude://claude.ai/new?" + query, "https://claude.ai/new?" + query};
}

// The names are compared exactly, so a client calling itself "claude" does not count as Claude.
bool aiAppConnected(const AppModel& model, AIApp app) {
  if (!model.settings().boolean("apiEnabled")) return false;
  const auto name = aiAppName(app);
  for (const auto& client : model.apiClients.peek()) {
    if (client.name == name) return true;
  }
  return false;
}

void handOffToAIApp(AppModel& model, quenvale::MailAssistant::Handoff kind, AIApp app, const quenvale::Message& message,
                    HandoffServices services) {
  if (!message.id) return;
  const auto name = aiAppName(app);
  if (!aiAppConnected(model, app)) {
    auto notice =
        Notice::make(Notice::Kind::info, filled(localized("Connect %@ to Pelwyn first"), name),
                     filled(localized("Then %@ can read this message and save drafts or events for you."), name));
    notice.actionTitle = localized("Open AI Settings");
    // The model holds the notice and the notice holds this callback; a strong pointer here would
    // close a circle that keeps the model alive.
    std::weak_ptr<AppModel> weak = model.shared_from_this();
    notice.action = [weak, open = services.openSettings] {
      if (auto m = weak.lock()) m->settings().set("settingsTab", SettingValue("ai"));
      if (open) open();
    };
    model.notice = notice;
    return;
  }
  const auto request = handoffRequest(kind, message);
  // The request names the message's subject and sender: it goes to the clipboard and the other app
  // only once the user agrees.
  auto question = Notice::make(Notice::Kind::info, filled(localized("Hand This Message to %@?"), name),
                               filled(localized("Pelwyn copies a request naming this message (its subject, sender and "
                                                "date) and opens %@, which then reads the message through the "
                                                "Pelwyn connector."),
                                      name),
                               true);
  question.actionTitle = filled(localized("Copy and Open %@"), name);
  question.secondaryTitle = localized("Cancel");
  std::weak_ptr<AppModel> weak = model.shared_from_this();
  question.secondaryAction = [weak] {
    if (auto m = weak.lock()) m->notice = std::nullopt;
  };
  // App, request and services are captured by value, since this runs after handOffToAIApp() has
  // returned. What gets copied is the request as it stood when the question was asked.
  question.action = [weak, app, request, services] {
    auto m = weak.lock();
    if (!m) return;
    // The question is answered: it goes, and the outcome takes its place.
    m->notice = std::nullopt;
    // Copying comes before opening, so the text is ready to paste when the app appears. Either
    // service may be left empty and is then skipped.
    if (services.copy) services.copy(request);
    if (services.open) services.open(handoffAddresses(app, request));
    if (app == AIApp::claude) {
      m->notice = Notice::make(Notice::Kind::success, localized("Opened Claude"),
                               localized("Your request is filled in \u2014 press Return in Claude to send it. If the "
                                         "box is empty, paste it with Ctrl+V (it's copied)."));
    } else {
      m->notice = Notice::make(Notice::Kind::success, localized("Request copied for ChatGPT"),
                               localized("Paste it in a new chat with Ctrl+V and send."));
    }
  };
  model.notice = question;
}

}  // namespace kestovar
