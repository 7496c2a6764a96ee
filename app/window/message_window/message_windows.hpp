#pragma once
// The quick reply a notification's "Reply" opens (the message window is message_window.hpp). A desktop notification
// takes no typed text on Linux, so the reply is typed in this small window and sent as the notification's reply would
// be: at once, as plain text, its outcome in the main window's banner.

#include <cstdint>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class ComposeOps;

/// Opens the quick reply to the stored message (nothing when the store does not know it). "Send"
/// waits for text that is not blank, hands it to the compose operations and closes the window.
void openQuickReply(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model,
                    std::shared_ptr<ComposeOps> compose, std::int64_t messageId);

}  // namespace kestovar
