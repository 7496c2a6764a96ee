// The message list's commands.
#include "app/window/message_list/message_list_actions.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/contact_ops.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/vip_list.hpp"
#include "app/model/messages/conversation_alerts.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/off_main.hpp"
#include "app/window/message_list/message_menu_rules.hpp"
#include "app/window/widgets/interface_timings.hpp"

namespace kestovar {

using quenvale::MailboxRole;

namespace {

// Every row command; those of the assistant are on where the window offers them.
const char* const rowCommands[] = {"reply",
                                   "reply-all",
                                   "forward",
                                   "add-sender-to-contacts",
                                   "toggle-read",
                                   "toggle-flag",
                                   "flag-colour",
                                   "palette-colour",
                                   "clear-flag",
                                   "remind-in-hour",
                                   "remind-at",
                                   "remind-tomorrow",
                                   "remind-later",
                                   "remove-reminder",
                                   "notify-conversation",
                                   "mute-conversation",
                                   "vip-sender",
                                   "important",
                                   "categorize-sender",
                                   "archive",
                                   "junk",
                                   "delete",
                                   "apply-rules",
                                   "block-sender",
                                   "unblock-sender",
                                   "toggle-conversation",
                                   "assistant-summarize",
                                   "assistant-draft-reply",
                                   "handoff-summarize",
                                   "handoff-reply",
                                   "handoff-related",
                                   "handoff-schedule"};

// Turns the number of a remind-at target back into a time; the target carries whole seconds, so
// 3600 is one hour after the epoch.
quenvale::Date fromSeconds(std::int64_t seconds) { return quenvale::Date(std::chrono::seconds(seconds)); }

}  // namespace

// Only stores its arguments. No action exists until install, though run, available and
// openSelected work without it.
MessageListActions::MessageListActions(std::shared_ptr<AppModel> model, MessageListHooks hooks)
    : model_(std::move(model)), hooks_(std::move(hooks)) {}

MessageListActions::~MessageListActions() {
  // Expires the weak pointers held by the wrapped assistant hooks, so a command still reading its
  // message no longer calls into the window.
  alive_.reset();
  // Ends the watch while the members that draw uses are still alive.
  watch_.reset();
}

// For example, archive becomes row-archive, the name inside the group.
std::string MessageListActions::actionName(const std::string& command) { return rowPrefix + command; }

// The name a widget or menu item uses, such as rows.row-archive: the prefix must be the one
// install gives the group.
std::string MessageListActions::detailedName(const std::string& command) {
  return std::string(groupPrefix) + "." + actionName(command);
}

// The order and types here must match both the type declared in install and the unpacking in its
// handler.
Glib::VariantBase MessageListActions::target(std::int64_t row, std::int64_t number, const std::string& text) {
  return Glib::Variant<std::tuple<gint64, gint64, Glib::ustring>>::create({row, number, text});
}

// Makes one action without a parameter for the selection and one per row command, whose handler
// unpacks the target and passes it to run. The widgets inside the window then reach them through
// the group's prefix.
void MessageListActions::install(Gtk::Widget& window) {
  group_ = Gio::SimpleActionGroup::create();
  auto open = Gio::SimpleAction::create("open-messages");
  open->signal_activate().connect([this](const Glib::VariantBase&) { openSelected(); });
  group_->add_action(open);
  actions_["open-messages"] = open;
  // Two 64-bit integers and a string, the shape made by target. GIO refuses an activation with any
  // other type, so the cast in the handler gets what it expects.
  const Glib::VariantType type("(xxs)");
  for (const char* command : rowCommands) {
    const std::string name = command;
    auto action = Gio::SimpleAction::create(actionName(name), type);
    action->signal_activate().connect([this, name](const Glib::VariantBase& value) {
      auto [row, number, text] =
          Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<gint64, gint64, Glib::ustring>>>(value).get();
      run(name, row, number, text);
    });
    group_->add_action(action);
    // Keyed by the bare command, not the prefixed action name, because draw passes the keys to
    // checks that know the bare commands.
    actions_[name] = action;
  }
  window.insert_action_group(groupPrefix, group_);
  // Comes last because draw looks actions up by name: on a map lacking one, the lookup would
  // insert a null pointer and then use it.
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

// Enables or disables just the actions whose use depends on the selection, the rules or the hooks.
// The other row commands stay on, and run returns quietly when what they need is absent. The
// values read here with get are the ones the watch follows.
void MessageListActions::draw() {
  actions_["open-messages"]->set_enabled(!model_->selectedMessageIds.get().empty());
  actions_["apply-rules"]->set_enabled(!model_->mailRules.get().empty());
  for (auto& [name, action] : actions_)
    if (isListAssistantCommand(name)) action->set_enabled(available(name));
}

ListAssistantHooks MessageListActions::assistantHooks() const {
  // The commands read the stored message first: by then the list and its window may be gone.
  const std::weak_ptr<bool> alive = alive_;
  // Each hook that is set gets wrapped in a life check; one that is not set stays empty, so that
  // available can tell it is missing.
  ListAssistantHooks hooks;
  if (auto run = hooks_.runAssistant)
    hooks.run = [alive, run](const quenvale::MailAssistant::Task& task, const quenvale::Message& message) {
      if (alive.lock()) run(task, message);
    };
  if (auto handOff = hooks_.handOff)
    hooks.handOff = [alive, handOff](quenvale::MailAssistant::Handoff kind, AIApp app,
                                     const quenvale::Message& message) {
      if (alive.lock()) handOff(kind, app, message);
    };
  if (auto open = hooks_.openMessage)
    hooks.openMessage = [alive, open](std::int64_t id) {
      if (alive.lock()) open(id);
    };
  return hooks;
}

// For other commands this is true whatever the state of the model; it does not say that the row
// still resolves.
bool MessageListActions::available(const std::string& command) const {
  return !isListAssistantCommand(command) || listAssistantCommandAvailable(command, assistantHooks());
}

void MessageListActions::spawn(std::function<asio::awaitable<void>()> body) { model_->spawn(std::move(body)); }

bool MessageListActions::openSelected() {
  // A copy, so the loop stays valid if opening a window changes the selection.
  const auto ids = model_->selectedMessageIds.peek();
  if (ids.empty()) return false;
  for (std::int64_t id : ids) {
    const auto summary = model_->summary(id);
    if (!summary) continue;
    const auto mailbox = model_->mailbox(summary->mailboxId);
    // Without the compose hook a draft falls through and opens as an ordinary message.
    if (mailbox && mailbox->role == MailboxRole::drafts && hooks_.compose) {
      // A stored draft opens in a compose window; the compose side reports what it cannot open.
      auto compose = hooks_.compose;
      // Copied so that the coroutine does not need this object, which may be gone when the draft
      // has been read.
      auto opened = hooks_.openCompose;
      const std::int64_t messageId = summary->messageId;
      const std::int64_t location = summary->id;
      spawn([compose, opened, messageId, location]() -> asio::awaitable<void> {
        auto draft = co_await compose->openDraft(messageId, location);
        if (draft && opened) opened(std::move(draft));
      });
      continue;
    }
    if (hooks_.openMessage) hooks_.openMessage(summary->messageId);
  }
  // True means there was a selection, even if no id in it resolved.
  return true;
}

// Finds the command by name and does nothing for an unknown one. Commands handed the clicked row
// leave it to the operations to choose between that row and the selection, while replies,
// reminders, conversation alerts and sender commands use the clicked row's own summary or the
// text. Missing services or summaries end the call silently.
void MessageListActions::run(const std::string& command, std::int64_t row, std::int64_t number,
                             const std::string& text) {
  auto model = model_;
  // Local shared pointers, captured by the coroutines below, so an operation under way keeps its
  // service alive even after the list has gone.
  auto ops = model->messageOps;
  auto mail = model->mailActions;
  const auto summary = model->summary(row);
  const std::optional<std::int64_t> clicked = row;
  if (isListAssistantCommand(command)) {
    // Checked again because run can be called directly, past the disabled action.
    if (!available(command)) return;
    // Held weakly, so a pending assistant command does not itself keep the model alive.
    std::weak_ptr<AppModel> weak = model;
    spawn([weak, command, row, text, hooks = assistantHooks()]() -> asio::awaitable<void> {
      co_await runListAssistantCommand(weak, command, row, text, hooks);
    });
    return;
  }

  if (command == "toggle-conversation") {
    // A conversation of one message has nothing to unfold.
    if (summary && summary->threadCount >= 2) model->toggleThread(*summary);
  } else if (command == "reply" || command == "reply-all" || command == "forward") {
    if (!summary || !hooks_.openCompose) return;
    ComposeDraft draft;
    draft.kind = command == "reply"       ? ComposeDraft::Kind::reply
                 : command == "reply-all" ? ComposeDraft::Kind::replyAll
                                          : ComposeDraft::Kind::forward;
    draft.replyToMessageId = summary->messageId;
    // If the row's mailbox no longer resolves, the draft is opened without an account.
    draft.accountId = model->mailbox(summary->mailboxId) ? std::optional(model->mailbox(summary->mailboxId)->accountId)
                                                         : std::nullopt;
    hooks_.openCompose(std::move(draft));
  } else if (command == "add-sender-to-contacts") {
    auto contacts = hooks_.contacts;
    if (!summary || !contacts) return;
    // Name and address are copied because the summary is a local that ends with this call, before
    // the coroutine may have finished.
    spawn([contacts, name = summary->fromName, address = summary->fromAddress]() -> asio::awaitable<void> {
      co_await contacts->addSenderToContacts(name, address);
    });
  } else if (command == "toggle-read") {
    if (!ops) return;
    spawn([ops, clicked]() -> asio::awaitable<void> { co_await ops->toggleSeenOfSelection(clicked); });
  } else if (command == "toggle-flag") {
    if (ops) ops->toggleFlagOfSelection(clicked);
  } else if (command == "flag-colour" || command == "palette-colour") {
    const auto color = quenvale::flagColorFromRawValue(number);
    // A number that stands for no flag colour is ignored.
    if (!ops || !color) return;
    if (command == "palette-colour") {
      markFlagChosenInContextMenu();
      // If all targets are red, choosing red clears their flags; if they are blue or mixed, it
      // makes them red. flag-colour skips this test and always sets the colour.
      if (paletteChoice(ops->selectionFlagColor(clicked), *color) == PaletteChoice::unflag) {
        ops->unflagSelection(clicked);
        return;
      }
    }
    ops->flagSelection(*color, clicked);
  } else if (command == "clear-flag") {
    if (ops) ops->unflagSelection(clicked);
  } else if (command.starts_with("remind-") || command == "remove-reminder") {
    auto reminders = model->reminders;
    if (!summary || !reminders) return;
    const auto now = model->clock().now();
    if (command == "remind-in-hour") {
      // Counted from the model's clock: at 14:20 the reminder is set for 15:20.
      reminders->schedule(*summary, now + std::chrono::hours(1));
    } else if (command == "remind-at") {
      reminders->schedule(*summary, fromSeconds(number));
    } else if (command == "remind-tomorrow") {
      reminders->schedule(*summary, MailReminders::tomorrowMorning(now));
    } else if (command == "remind-later") {
      // Does nothing until the list view has set the callback.
      if (remindLater) remindLater(*summary);
    } else if (auto current = reminders->reminder(*summary)) {
      // Reached by remove-reminder when the message has a reminder. A new command starting with
      // remind- needs its own branch above, or it would end up here and remove the reminder.
      reminders->remove(*current);
    }
  } else if (command == "notify-conversation" || command == "mute-conversation") {
    auto alerts = model->conversationAlerts;
    if (!summary || !alerts) return;
    // Both settings are kept by conversation, so they cover the whole thread of the clicked row;
    // any number but 0 turns them on.
    if (command == "notify-conversation")
      alerts->setNotify(number != 0, summary->threadId);
    else
      alerts->setMuted(number != 0, summary->threadId);
  } else if (command == "vip-sender") {
    auto vips = model->vipList;
    if (!summary || !vips) return;
    if (number != 0)
      vips->add(summary->fromAddress, summary->fromName, *model);
    else
      vips->remove(summary->fromAddress, *model);
  } else if (command == "important") {
    if (mail) mail->toggleImportance(number != 0, clicked);
  } else if (command == "categorize-sender") {
    // The cast below would accept any number, so the range is checked first: 3 passes, 4 and -1
    // are ignored.
    if (!summary || number < 0 || number > 3) return;
    const auto category = static_cast<quenvale::MailCategory>(number);
    // Runs off the main thread, so it captures the database and copies of its values, and returns
    // a failure as text; an empty result means success.
    std::function<std::optional<std::string>()> write =
        [db = model->db(), category, address = summary->fromAddress]() -> std::optional<std::string> {
      try {
        db->setSenderCategory(category, address);
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
      return std::nullopt;
    };
    spawn([model, write]() -> asio::awaitable<void> {
      const auto failure = co_await runOffMain<std::optional<std::string>>(model->environment().background, write);
      if (failure) model->errorMessage = *failure;
      // Refreshes after a failure too, so the list shows what is really stored.
      model->refreshCountsAndList();
    });
  } else if (command == "archive" || command == "junk") {
    if (!ops) return;
    // junk works both ways: a selection already in junk goes to the inbox, anything else to junk.
    // The choice is made now, before the coroutine starts.
    const MailboxRole role = command == "archive"
                                 ? MailboxRole::archive
                                 : (ops->selectionIsInJunk(clicked) ? MailboxRole::inbox : MailboxRole::junk);
    spawn([ops, role, clicked]() -> asio::awaitable<void> { co_await ops->moveSelectedRows(role, clicked); });
  } else if (command == "delete") {
    if (!ops) return;
    spawn([ops, clicked]() -> asio::awaitable<void> { co_await ops->deleteSelectedRows(clicked); });
  } else if (command == "apply-rules") {
    if (!mail) return;
    // applyRulesToSelection takes no row, so a clicked row outside the selection must first become
    // the selection. This changes what is selected in the list, unlike the commands that pass the
    // clicked row along.
    if (!model->selectedMessageIds.peek().contains(row)) model->selectedMessageId = row;
    spawn([mail]() -> asio::awaitable<void> { co_await mail->applyRulesToSelection(); });
  } else if (command == "block-sender") {
    // The address comes from the target's text and not from the summary, so this works even when
    // the row no longer resolves.
    if (mail) mail->blockSender(text);
  } else if (command == "unblock-sender") {
    if (mail) mail->unblockSender(text);
  }
}

}  // namespace kestovar
