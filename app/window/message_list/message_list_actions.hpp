#pragma once
// The message list's commands as actions of its window ("win." names), so that menus, buttons
// and keys all reach them the same way and the model decides when they can be used:
//   win.open-messages           the selected messages, each in its window (Return, a double click)
//   win.row-<command> (xxs)     a command for a row: the row's tag, a number (a colour, a category,
//                               a time in seconds since 1970, 1 or 0 for on or off) and a text (an
//                               address); it acts on that row alone when the row is not selected,
//                               else on the whole selection.
// The commands are those of the context menu, the follow-up items and the row's quick actions:
// reply, reply-all, forward, add-sender-to-contacts, toggle-read, toggle-flag, flag-colour,
// clear-flag, remind-in-hour, remind-at, remind-tomorrow, remind-later, remove-reminder,
// notify-conversation, mute-conversation, vip-sender, important, categorize-sender, archive, junk,
// delete, apply-rules, block-sender, unblock-sender, toggle-conversation; and the assistant's
// (assistant-summarize, assistant-draft-reply, handoff-summarize, handoff-reply, handoff-related,
// handoff-schedule, the text naming the outside app), on where the window offers them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/compose/compose_draft.hpp"
#include "app/window/message_list/list_assistant.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

class AppModel;
class ComposeOps;
class ContactOps;
class MailboxOps;

/// What the list reaches beyond the model: the windows it opens and the operations made by the
/// application.
struct MessageListHooks {
  /// Opens a message in a window of its own (by message id).
  std::function<void(std::int64_t)> openMessage;
  /// Opens a compose window: for a reply or forward of a row (none: a stored draft reopened).
  std::function<void(std::optional<ComposeDraft>)> openCompose;
  std::shared_ptr<MailboxOps> mailboxes;
  std::shared_ptr<ContactOps> contacts;
  std::shared_ptr<ComposeOps> compose;
  /// The per-message assistant under the message, and the hand-off to outside AI apps (none:
  /// their entries stay off).
  std::function<void(const quenvale::MailAssistant::Task&, const quenvale::Message&)> runAssistant;
  std::function<void(quenvale::MailAssistant::Handoff, AIApp, const quenvale::Message&)> handOff;
};

class MessageListActions {
 public:
  /// The prefix of the row commands' action names.
  static constexpr const char* rowPrefix = "row-";

  MessageListActions(std::shared_ptr<AppModel> model, MessageListHooks hooks);
  ~MessageListActions();

  /// The prefix of the group the window gets them in.
  static constexpr const char* groupPrefix = "rows";

  /// Gives the window the actions, as the group "rows." of its own: never the window's actions,
  /// which are on the session bus for any program to run.
  void install(Gtk::Widget& window);
  /// Runs a row command by its name (without the prefix), as its action does.
  void run(const std::string& command, std::int64_t row, std::int64_t number = 0, const std::string& text = {});
  /// Opens every selected message (a draft in a compose window); ids that no longer resolve are
  /// skipped. False when nothing is selected.
  bool openSelected();
  /// Whether the row command can be used with these hooks (the assistant's need theirs).
  bool available(const std::string& command) const;
  /// Opens the remind-me-later sheet for a row (set by the list view).
  std::function<void(const quenvale::MessageSummary&)> remindLater;

  /// The action's name for a row command (within the group), its name from a widget of the
  /// window, and its target.
  static std::string actionName(const std::string& command);
  static std::string detailedName(const std::string& command);
  static Glib::VariantBase target(std::int64_t row, std::int64_t number = 0, const std::string& text = {});

 private:
  void draw();
  ListAssistantHooks assistantHooks() const;
  void spawn(std::function<asio::awaitable<void>()> body);

  std::shared_ptr<AppModel> model_;
  MessageListHooks hooks_;
  Glib::RefPtr<Gio::SimpleActionGroup> group_;
  std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> actions_;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
