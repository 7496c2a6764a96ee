#pragma once
// Handing a message to an outside AI app (Claude or ChatGPT), which then reads it itself through
// the application's local API connector. The request names the message by its subject, sender,
// date and id; it goes on the clipboard and, for Claude, into the address that opens it.
//
// Nothing leaves the application before the user says so: a connected app is first asked about in
// a notice ("Hand This Message to Claude?") whose action copies the request and opens the app.
// An app that is not connected gets the notice to connect it first, and nothing is copied.

#include <functional>
#include <optional>
#include <string>

#include "core/assistant/mail_assistant.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;

enum class AIApp { claude, chatGPT };
/// "Claude" or "ChatGPT": the name in requests and notices, and the client name it connects as.
std::string aiAppName(AIApp app);

/// What the window layer does for a hand-off: put text on the clipboard, and open the Claude app's
/// address when an app handles it, else the web address, with the default program.
struct HandoffServices {
  std::function<void(const std::string& text)> copy;
  /// Opens the first address an application is registered for, else the last, in the browser.
  std::function<void(const std::vector<std::string>& addresses)> open;
  /// Opens the settings window (on its AI page).
  std::function<void()> openSettings;
};

/// The request text of a hand-off.
std::string handoffRequest(quenvale::MailAssistant::Handoff kind, const quenvale::Message& message);

/// The addresses that open the app with the request, in the order tried: for Claude its own
/// "claude:" address and then its web address, both carrying the request as the query item "q";
/// for ChatGPT its web page (the request is pasted there).
std::vector<std::string> handoffAddresses(AIApp app, const std::string& request);

/// Whether the app is connected: the local API is on and a client has exactly the app's name.
bool aiAppConnected(const AppModel& model, AIApp app);

/// Starts a hand-off: for a message without an id nothing happens; a connected app is asked
/// about first in a notice whose action copies and opens; else the notice to connect it.
void handOffToAIApp(AppModel& model, quenvale::MailAssistant::Handoff kind, AIApp app, const quenvale::Message& message,
                    HandoffServices services);

}  // namespace kestovar
