// The mailing-list banner of a shown message.
#include "app/window/message_list/unsubscribe_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/off_main.hpp"
#include "app/window/message_list/list_sheets_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/store/app_database.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

// The bar starts hidden, and draw() reveals it once show() has read usable unsubscribe
// information.
UnsubscribeBar::UnsubscribeBar(std::shared_ptr<AppModel> model, std::shared_ptr<MailboxOps> mailboxes)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8), model_(std::move(model)), mailboxes_(std::move(mailboxes)) {
  add_css_class("unsubscribe-bar");
  setAccessibleLabel(*this, localized("Mailing list"));
  icon_ = Gtk::make_managed<Gtk::Image>();
  hideFromAccessibility(*icon_);
  icon_->add_css_class("dim-label");
  append(*icon_);
  text_ = Gtk::make_managed<Gtk::Label>();
  text_->add_css_class("dim-label");
  text_->set_xalign(0);
  text_->set_hexpand(true);
  text_->set_wrap(true);
  append(*text_);
  spinner_ = Gtk::make_managed<Gtk::Spinner>();
  append(*spinner_);
  button_ = Gtk::make_managed<Gtk::Button>(localized("Unsubscribe"));
  button_->signal_clicked().connect([this] { confirm(); });
  append(*button_);
  set_visible(false);
}

// Coroutines and the question's callback outlive the bar, so they hold this flag weakly and test
// it before they touch a member.
UnsubscribeBar::~UnsubscribeBar() { *alive_ = false; }

void UnsubscribeBar::show(const std::optional<quenvale::Message>& message) {
  // Each call takes a new number, which marks older work as stale. If message A gets 1 and message
  // B then gets 2, A's reading resumes, finds 1 against 2 and drops its result.
  const std::uint64_t reading = ++loading_;
  message_ = message;
  unsubscribe_.reset();
  unsubscribedAt_.reset();
  working_ = false;
  // With `unsubscribe_` just cleared this hides the bar, so the previous message's offer is not on
  // screen while the new one is read.
  draw();
  if (!message || !mailboxes_) return;
  // Until the check after the second await, the coroutine works on these copies and on no member,
  // since the bar may be gone by then.
  auto mailboxes = mailboxes_;
  auto model = model_;
  std::weak_ptr<bool> alive = alive_;
  model_->spawn([this, alive, reading, mailboxes, model, shown = *message]() -> asio::awaitable<void> {
    const auto loaded = co_await mailboxes->loadUnsubscribeInfo(shown);
    // The database lookup runs off the main thread with its own copies of the database handle and
    // address. A failed lookup counts as no earlier unsubscribe, so an error does not keep the
    // banner away.
    std::function<std::optional<quenvale::Date>()> read = [db = model->db(), address = loaded.fromAddress] {
      try {
        return db->unsubscribedAt(address);
      } catch (const std::exception&) {
        return std::optional<quenvale::Date>();
      }
    };
    const auto at = co_await runOffMain<std::optional<quenvale::Date>>(model->environment().background, read);
    // A newer message (or the bar's end) overtook this reading: its result is dropped.
    if (alive.expired() || !*alive.lock() || reading != loading_) co_return;
    unsubscribe_ = quenvale::Unsubscribe::fromHeaders(loaded.listUnsubscribe, loaded.listUnsubscribePost);
    unsubscribedAt_ = at;
    draw();
  });
}

void UnsubscribeBar::draw() {
  if (!unsubscribe_ || !message_) {
    set_visible(false);
    return;
  }
  const auto look = unsubscribeBarLook(unsubscribedAt_.has_value(), working_);
  icon_->set_from_icon_name(std::string(iconName(look.symbol)));
  text_->set_text(look.text);
  button_->set_visible(look.button);
  spinner_->set_visible(look.progress);
  spinner_->set_spinning(look.progress);
  set_visible(true);
}

void UnsubscribeBar::confirm() {
  if (!message_ || !unsubscribe_) return;
  // The question and the request both use this copy, so the message asked about stays the one
  // acted on, even if `message_` changes while the dialog is open.
  const quenvale::Message message = *message_;
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  std::weak_ptr<bool> alive = alive_;
  presentAlert(window, unsubscribeQuestion(message), unsubscribeExplanation(unsubscribe_->preferred()),
               localized("Cancel"), localized("Unsubscribe"), false, [this, alive, message](bool confirmed) {
                 // The answer can come much later, so the conditions are tested again here. The
                 // lifetime test comes before the members are read.
                 if (!confirmed || alive.expired() || !actionsEnabled_ || !mailboxes_) return;
                 // Set and drawn before the request starts, so the bar shows the work in progress
                 // while the coroutine waits.
                 working_ = true;
                 draw();
                 auto mailboxes = mailboxes_;
                 const std::uint64_t reading = loading_;
                 model_->spawn([this, alive, mailboxes, message, reading]() -> asio::awaitable<void> {
                   const bool done = co_await mailboxes->unsubscribe(message);
                   // A show() during the request has already reset `working_` for its own message,
                   // so a late result must leave the bar alone. The request itself is not
                   // cancelled.
                   if (alive.expired() || !*alive.lock() || reading != loading_) co_return;
                   // Success is shown from the model's clock without reading the database again.
                   // On failure the time stays as it was, and clearing `working_` brings back the
                   // look from before the request.
                   if (done) unsubscribedAt_ = model_->clock().now();
                   working_ = false;
                   draw();
                 });
               });
}

}  // namespace kestovar
