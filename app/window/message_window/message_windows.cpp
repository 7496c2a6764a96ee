/*
 * Opens a small window for a short reply to a stored message. A task on the model reads the
 * message first, and the window is built from what it returns. Send hands the typed text to a
 * second task, which passes it to the compose operations, and closes the window without waiting
 * for the outcome. The send handler holds the model weakly, so an open reply window does not keep
 * it alive.
 */
#include "app/window/message_window/message_windows.hpp"

#include <algorithm>
#include <optional>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

std::string senderName(const quenvale::Message& message) {
  return message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
}

// `content` is set to the window's vertical box, which already holds the header bar; the caller
// appends its own widgets below it.
Gtk::Window* newWindow(const Glib::RefPtr<Gtk::Application>& application, const std::string& title, int width,
                       int height, Gtk::Box*& content, AdwHeaderBar** headerBar = nullptr) {
  // The toolkit owns the window: it goes when it closes, and its wrapper with it.
  auto* window = Gtk::manage(newAdwWindow());
  window->set_title(title);
  window->set_default_size(width, height);
  content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  GtkWidget* header = adw_header_bar_new();
  if (headerBar) *headerBar = ADW_HEADER_BAR(header);
  content->append(*Glib::wrap(header));
  // An AdwWindow takes its content through this call; the plain GTK call for setting a window's
  // child is not supported on it.
  adw_window_set_content(ADW_WINDOW(window->gobj()), GTK_WIDGET(content->gobj()));
  // Ties the window to the application, which keeps running while the window is open.
  window->set_application(application);
  return window;
}

// Goes by Unicode characters, not bytes, so spaces outside ASCII count too. Empty text is blank as
// well.
bool blank(const Glib::ustring& text) {
  return std::all_of(text.begin(), text.end(), [](gunichar c) { return g_unichar_isspace(c); });
}

void showQuickReply(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model,
                    std::shared_ptr<ComposeOps> compose, std::int64_t messageId, const quenvale::Message& message) {
  Gtk::Box* content = nullptr;
  auto* window = newWindow(application, localized("Reply to ") + senderName(message), 460, 260, content);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  box->set_margin(16);
  box->set_vexpand(true);
  auto* subject = Gtk::make_managed<Gtk::Label>(message.subject);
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
  // The buffer starts empty and signals only later changes, so the button has to be turned off
  // here.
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
    // The text is copied before the window closes, and the task keeps its own copy, so it needs
    // nothing from the widgets.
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

}  // namespace

void openQuickReply(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model,
                    std::shared_ptr<ComposeOps> compose, std::int64_t messageId) {
  // Without compose operations nothing could send the reply, so no window opens.
  if (!compose) return;
  // The message is read off the main thread; the window opens once it is read.
  std::weak_ptr<AppModel> weak = model;
  model->spawn([weak, application, compose, messageId]() -> asio::awaitable<void> {
    // The model may have gone before the task starts. Once locked, it is held across the wait
    // below and is still there when the window is built.
    auto model = weak.lock();
    if (!model) co_return;
    std::vector<std::int64_t> asked{messageId};
    const AppModel::StoredParts parts{};
    const auto stored = co_await model->readStoredMessage(std::move(asked), parts);
    // A message that can't be found, for instance one deleted in the meantime, opens no window.
    if (stored.message) showQuickReply(application, model, compose, messageId, *stored.message);
  });
}

}  // namespace kestovar
