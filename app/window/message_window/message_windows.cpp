#include "app/window/message_window/message_windows.hpp"

#include <algorithm>
#include <optional>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/window/shell/mail_commands.hpp"
#include "app/window/shell/menu_toggle.hpp"
#include "app/window/shell/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

std::optional<quenvale::Message> storedMessage(AppModel& model, std::int64_t messageId) {
  try {
    return model.db()->message(messageId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string senderName(const quenvale::Message& message) {
  return message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
}

Gtk::Window* newWindow(const Glib::RefPtr<Gtk::Application>& application, const std::string& title, int width,
                       int height, Gtk::Box*& content, AdwHeaderBar** headerBar = nullptr) {
  auto* window = Glib::wrap(GTK_WINDOW(adw_window_new()));
  window->set_title(title);
  window->set_default_size(width, height);
  content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  GtkWidget* header = adw_header_bar_new();
  if (headerBar) *headerBar = ADW_HEADER_BAR(header);
  content->append(*Glib::wrap(header));
  adw_window_set_content(ADW_WINDOW(window->gobj()), GTK_WIDGET(content->gobj()));
  window->set_application(application);
  return window;
}

bool blank(const Glib::ustring& text) {
  return std::all_of(text.begin(), text.end(), [](gunichar c) { return g_unichar_isspace(c); });
}

}  // namespace

namespace {

// The state of one message window, shared by its commands and the tasks they start; `open`
// turns false when the window is destroyed, and nothing touches the window after that.
struct MessageWindowState {
  MessageWindowCommands commands;
  Gtk::Window* window = nullptr;
  bool open = true;
};

// Runs `body` as a task of the model, then tells the menus what changed while the window is open.
void runForWindow(const std::shared_ptr<AppModel>& model, const std::shared_ptr<MessageWindowState>& state,
                  std::function<void()> changed,
                  std::function<asio::awaitable<void>(MessageOps&, MessageWindowState&)> body) {
  auto ops = model->messageOps;
  if (!ops) return;
  model->spawn([ops, state, changed, body]() -> asio::awaitable<void> {
    co_await body(*ops, *state);
    if (state->open) changed();
  });
}

// Archive, Junk and Delete: the window closes once the operation reports success.
std::function<void()> moveAndClose(const std::shared_ptr<AppModel>& model,
                                   const std::shared_ptr<MessageWindowState>& state, std::function<void()> changed,
                                   std::function<asio::awaitable<bool>(MessageOps&, std::int64_t, bool)> move) {
  std::weak_ptr<AppModel> weak = model;
  std::weak_ptr<MessageWindowState> weakState = state;
  return [weak, weakState, changed, move] {
    auto model = weak.lock();
    auto state = weakState.lock();
    if (!model || !state || !state->commands.message || !state->commands.message->id) return;
    const std::int64_t id = *state->commands.message->id;
    runForWindow(model, state, changed, [move, id](MessageOps& ops, MessageWindowState& s) -> asio::awaitable<void> {
      const bool moved = co_await move(ops, id, s.commands.inJunk);
      if (moved && s.open) s.window->close();
    });
  };
}

}  // namespace

void openMessageWindow(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model,
                       MailCommands& commands, std::int64_t messageId) {
  const auto message = storedMessage(*model, messageId);
  if (!message) return;
  // A due reminder of the message or its conversation ends once the message is opened.
  if (model->reminders) model->reminders->clearDue(messageId, message->threadId.value_or(messageId));
  Gtk::Box* content = nullptr;
  AdwHeaderBar* header = nullptr;
  auto* window = newWindow(application, message->subject.empty() ? localized("(No Subject)") : message->subject, 760,
                           620, content, &header);
  auto* region = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  region->set_vexpand(true);
  region->set_valign(Gtk::Align::CENTER);
  region->set_margin(24);
  auto* from = Gtk::make_managed<Gtk::Label>(senderName(*message));
  from->add_css_class("title-3");
  region->append(*from);
  auto* text = Gtk::make_managed<Gtk::Label>(localized("The message will be shown here."));
  text->add_css_class("dim-label");
  region->append(*text);
  setAccessibleLabel(*region, localized("Message"));
  content->append(*region);

  // The Message menu for this window's message, at the end of its header bar.
  auto* menuButton =
      Gtk::make_managed<MenuToggle>("open-menu-symbolic", localized("Message Menu"), localized("Message Menu"));
  menuButton->setMenu(commands.messageWindowMenu());
  adw_header_bar_pack_end(header, GTK_WIDGET(menuButton->gobj()));
  closeOnKeys(*window, {"<Control>w"});

  auto state = std::make_shared<MessageWindowState>();
  state->window = window;
  state->commands.message = message;
  std::weak_ptr<AppModel> weak = model;
  std::weak_ptr<MessageWindowState> weakState = state;
  const auto changed = commands.menusFollower();
  state->commands.toggleSeen = [weak, weakState, changed] {
    auto model = weak.lock();
    auto state = weakState.lock();
    if (!model || !state || !state->commands.message || !state->commands.message->id) return;
    const std::int64_t id = *state->commands.message->id;
    auto db = model->db();
    runForWindow(model, state, changed, [id, db](MessageOps& ops, MessageWindowState& s) -> asio::awaitable<void> {
      const bool seen = co_await ops.isMessageRead(id);
      if (seen) {
        std::vector<std::int64_t> locations;
        try {
          locations = db->locationIds(id);
        } catch (const std::exception&) {
          co_return;
        }
        co_await ops.setSeen(std::move(locations), false);
      } else {
        co_await ops.markReadById(id);
      }
      s.commands.seen = co_await ops.isMessageRead(id);
    });
  };
  state->commands.setFlag = [weak, weakState, changed](std::optional<quenvale::FlagColor> color) {
    auto model = weak.lock();
    auto state = weakState.lock();
    if (!model || !state || !state->commands.message || !state->commands.message->id) return;
    const std::int64_t id = *state->commands.message->id;
    runForWindow(model, state, changed, [id, color](MessageOps& ops, MessageWindowState& s) -> asio::awaitable<void> {
      co_await ops.setFlagColor(color, id);
      s.commands.flag = color;
    });
  };
  state->commands.archive =
      moveAndClose(model, state, changed, [](MessageOps& ops, std::int64_t id, bool) -> asio::awaitable<bool> {
        co_return co_await ops.moveMessage(id, quenvale::MailboxRole::archive);
      });
  state->commands.junkOrInbox =
      moveAndClose(model, state, changed, [](MessageOps& ops, std::int64_t id, bool inJunk) -> asio::awaitable<bool> {
        const auto role = inJunk ? quenvale::MailboxRole::inbox : quenvale::MailboxRole::junk;
        co_return co_await ops.moveMessage(id, role);
      });
  state->commands.remove =
      moveAndClose(model, state, changed, [](MessageOps& ops, std::int64_t id, bool) -> asio::awaitable<bool> {
        co_return co_await ops.deleteMessage(id);
      });

  // The state lives as long as the window; the menus read a copy of the commands.
  commands.addMessageWindow(*window, [state] { return state->commands; });
  window->signal_destroy().connect([state] { state->open = false; });

  // Shown means read (as the read policy says); then the state the menu titles follow.
  runForWindow(model, state, changed, [messageId](MessageOps& ops, MessageWindowState& s) -> asio::awaitable<void> {
    co_await ops.markMessageRead(messageId);
    s.commands.seen = co_await ops.isMessageRead(messageId);
    s.commands.flag = co_await ops.flagColor(messageId);
    s.commands.inJunk = co_await ops.isInJunk(messageId);
  });
  window->present();
}

void openQuickReply(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model,
                    std::shared_ptr<ComposeOps> compose, std::int64_t messageId) {
  if (!compose) return;
  const auto message = storedMessage(*model, messageId);
  if (!message) return;
  Gtk::Box* content = nullptr;
  auto* window = newWindow(application, localized("Reply to ") + senderName(*message), 460, 260, content);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  box->set_margin(16);
  box->set_vexpand(true);
  auto* subject = Gtk::make_managed<Gtk::Label>(message->subject);
  subject->set_xalign(0);
  subject->set_ellipsize(Pango::EllipsizeMode::END);
  subject->add_css_class("dim-label");
  box->append(*subject);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_vexpand(true);
  scroller->add_css_class("card");
  auto* field = Gtk::make_managed<Gtk::TextView>();
  field->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  field->set_top_margin(8);
  field->set_left_margin(8);
  field->set_right_margin(8);
  field->set_bottom_margin(8);
  setAccessibleLabel(*field, localized("Reply"));
  scroller->set_child(*field);
  box->append(*scroller);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_halign(Gtk::Align::END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  auto* send = Gtk::make_managed<Gtk::Button>(localized("Send"));
  send->add_css_class("suggested-action");
  send->set_sensitive(false);
  buttons->append(*cancel);
  buttons->append(*send);
  box->append(*buttons);
  content->append(*box);

  auto buffer = field->get_buffer();
  buffer->signal_changed().connect([buffer, send] { send->set_sensitive(!blank(buffer->get_text())); });
  cancel->signal_clicked().connect([window] { window->close(); });
  std::weak_ptr<AppModel> weak = model;
  send->signal_clicked().connect([weak, compose, messageId, buffer, window] {
    const std::string text = buffer->get_text();
    if (blank(text)) return;
    // The reply runs in a task of its own and reports in the main window's banner.
    if (auto alive = weak.lock())
      alive->spawn(
          [compose, messageId, text]() -> asio::awaitable<void> { co_await compose->quickReply(messageId, text); });
    window->close();
  });
  cancelOnEscape(*window, [window] { window->close(); });
  window->present();
  field->grab_focus();
}

}  // namespace kestovar
