#pragma once
// Windows of one message beside the main window: the message window a double-click opens (its
// reading region is a placeholder until the reading pane is built; its menu button holds the
// Message menu for its own message), and the quick reply a
// notification's "Reply" opens. A desktop notification takes no typed text on Linux, so the
// reply is typed in this small window and sent as the notification's reply would be: at once,
// as plain text, its outcome in the main window's banner.

#include <cstdint>
#include <memory>

#include "app/window/shell/ui_pch.hpp"

namespace kestovar {

class AppModel;
class ComposeOps;
class MailCommands;

/// Opens a window for the stored message (nothing when the store does not know it), marks it read
/// as the read policy says, and hands its commands to `commands` for the Message menu. Archive,
/// Junk and Delete close the window once the move is done.
void openMessageWindow(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model,
                       MailCommands& commands, std::int64_t messageId);

/// Opens the quick reply to the stored message (nothing when the store does not know it). "Send"
/// waits for text that is not blank, hands it to the compose operations and closes the window.
void openQuickReply(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model,
                    std::shared_ptr<ComposeOps> compose, std::int64_t messageId);

}  // namespace kestovar
