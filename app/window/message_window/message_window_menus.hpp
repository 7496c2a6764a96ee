#pragma once
// What a message window and the application's Message menu tell each other: the window hands
// over its message and the commands that act on it alone, the application gives the window the
// menu's form for its menu button and follows the window's changes.

#include <functional>
#include <optional>

#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message.hpp"

namespace kestovar {

/// What a message window offers the Message menu: its message and that message's state, and the
/// commands that act on it alone (each does nothing without a message).
struct MessageWindowCommands {
  std::optional<quenvale::Message> message;
  bool seen = false;
  std::optional<quenvale::FlagColor> flag;
  bool inJunk = false;
  std::function<void()> toggleSeen;
  /// Sets the colour, or clears the flag with none.
  std::function<void(std::optional<quenvale::FlagColor>)> setFlag;
  std::function<void()> archive;
  /// To Junk, or back to the inbox from Junk.
  std::function<void()> junkOrInbox;
  std::function<void()> remove;
  std::function<void()> print;
};

/// The application's Message menu, as the message windows see it.
class MessageWindowMenus {
 public:
  /// A message window: while it is active the Message commands act through `commands`, read
  /// each time one runs. It is forgotten when it is destroyed.
  virtual void addMessageWindow(Gtk::Window& window, std::function<MessageWindowCommands()> commands) = 0;
  /// What a message window calls when its message or state changed, so that the menus follow;
  /// it does nothing once the menus are gone.
  virtual std::function<void()> menusFollower() = 0;
  /// The Message menu in a message window's form, for that window's menu button.
  virtual Glib::RefPtr<Gio::MenuModel> messageWindowMenu() const = 0;

 protected:
  ~MessageWindowMenus() = default;
};

}  // namespace kestovar
