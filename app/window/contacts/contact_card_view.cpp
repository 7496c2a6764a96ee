/*
 * Shows one contact inside a box that holds either the read-only card or its editor, each
 * replacing the other's widgets. Edit opens the editor on the current card; saving sends just the
 * difference through a coroutine, and the card is rebuilt from what comes back. Idle callbacks and
 * the coroutine can outlive the view, so they check a weak reference to alive_ before touching it.
 * Showing a contact's mail works through the shared model, after which the view asks to be closed.
 */
#include "app/window/contacts/contact_card_view.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/contact_ops.hpp"
#include "app/window/contacts/contact_avatar.hpp"
#include "app/window/contacts/contact_editor.hpp"
#include "app/window/contacts/contacts_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::ContactCard;
using quenvale::localized;

ContactCardView::ContactCardView(std::shared_ptr<AppModel> model, std::shared_ptr<ContactOps> contacts,
                                 ContactCard card, std::function<void()> close)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      model_(std::move(model)),
      contacts_(std::move(contacts)),
      card_(std::move(card)),
      close_(std::move(close)) {
  set_hexpand(true);
  set_vexpand(true);
  showCard();
}

ContactCardView::~ContactCardView() { *alive_ = false; }

void ContactCardView::showCard() {
  // Removing the children below takes the editor with them, so the pointer is cleared first;
  // saveEdited reads null as "no editor open".
  editor_ = nullptr;
  while (auto* child = get_first_child()) remove(*child);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_vexpand(true);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // The card scrolls only vertically; a long name or subtitle wraps instead.
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  setAccessibleLabel(*scroller, card_.displayName());
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
  column->set_margin_start(24);
  column->set_margin_end(24);
  column->set_margin_bottom(24);
  column->set_size_request(-1, -1);
  // The clamp stops the column growing past 520 on a wide window; it is a plain libadwaita widget,
  // so it is wrapped for gtkmm when the scroller takes it.
  auto* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 520);
  adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(column->gobj()));

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  header->set_margin_top(24);
  header->append(*Gtk::make_managed<ContactAvatar>(card_, 84));
  auto* name = Gtk::make_managed<Gtk::Label>(card_.displayName());
  name->add_css_class("title-2");
  name->set_wrap(true);
  name->set_justify(Gtk::Justification::CENTER);
  name->set_selectable(true);
  header->append(*name);
  if (const auto subtitle = contactCardSubtitle(card_); !subtitle.empty()) {
    auto* line = Gtk::make_managed<Gtk::Label>(subtitle);
    line->add_css_class("dim-label");
    line->set_wrap(true);
    header->append(*line);
  }
  if (!card_.nickname.empty()) {
    auto* nickname = Gtk::make_managed<Gtk::Label>(quenvale::localizedFormat("\u201C%1$s\u201D", {card_.nickname}));
    nickname->add_css_class("dim-label");
    header->append(*nickname);
  }
  column->append(*header);

  // Appends one titled frame to the column, with a row per entry. An empty list adds nothing, not
  // even the heading, and an empty action leaves the rows without a button.
  auto box = [column](const std::string& title, const std::vector<ContactCard::Labeled>& entries,
                      const std::function<Gtk::Widget*(const ContactCard::Labeled&)>& action) {
    if (entries.empty()) return;
    auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    frame->add_css_class("contact-box");
    auto* heading = Gtk::make_managed<Gtk::Label>(quenvale::unicode::uppercased(title));
    heading->add_css_class("contact-box-title");
    heading->add_css_class("dim-label");
    heading->set_xalign(0);
    frame->append(*heading);
    for (const auto& entry : entries) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
      auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
      content->set_hexpand(true);
      if (entry.label) {
        auto* label = Gtk::make_managed<Gtk::Label>(capitalisedLabel(*entry.label));
        label->add_css_class("caption");
        label->add_css_class("dim-label");
        label->set_xalign(0);
        content->append(*label);
      }
      auto* value = Gtk::make_managed<Gtk::Label>(entry.value);
      value->set_selectable(true);
      value->set_xalign(0);
      content->append(*value);
      row->append(*content);
      if (action) row->append(*action(entry));
      frame->append(*row);
    }
    column->append(*frame);
  };
  box(localized("Email"), card_.emails, [this](const ContactCard::Labeled& entry) -> Gtk::Widget* {
    auto* button = Gtk::make_managed<Gtk::Button>(localized("Show Mail"));
    button->add_css_class("flat");
    button->add_css_class("caption");
    button->set_valign(Gtk::Align::CENTER);
    // The address is copied because entry refers into card_, which a later save replaces while the
    // handler needs its own value.
    button->signal_clicked().connect([this, address = entry.value] { showMail(address); });
    return button;
  });
  box(localized("Phone"), card_.phones, {});
  scroller->set_child(*Glib::wrap(clamp));
  overlay->set_child(*scroller);
  auto* edit = Gtk::make_managed<Gtk::Button>(localized("Edit"));
  edit->set_halign(Gtk::Align::END);
  edit->set_valign(Gtk::Align::START);
  edit->set_margin(12);
  edit->signal_clicked().connect([this] { showEditor(); });
  // As an overlay the button stays in the top corner while the card scrolls beneath it.
  overlay->add_overlay(*edit);
  append(*overlay);
}

void ContactCardView::showEditor() {
  while (auto* child = get_first_child()) remove(*child);
  std::weak_ptr<bool> alive = alive_;
  editor_ = Gtk::make_managed<ContactEditor>(
      card_, false,
      [this, alive] {
        // showCard removes the editor whose callback is running here, so the switch waits for the
        // main loop, after the callback has returned. The view may be gone by then, hence the
        // check.
        Glib::signal_idle().connect_once([this, alive] {
          if (!alive.expired()) showCard();
        });
      },
      [this](const ContactCard& edited) { saveEdited(edited); });
  editor_->set_vexpand(true);
  append(*editor_);
}

void ContactCardView::saveEdited(const ContactCard& edited) {
  const auto change = makeContactChange(card_, edited);
  // Nothing was changed, so there is nothing to send and the card simply comes back.
  if (change.isEmpty()) return showCard();
  if (!contacts_) return;
  editor_->setSaving(true);
  std::weak_ptr<bool> alive = alive_;
  // The coroutine owns copies of the contact operations, the id and the change, so the save does
  // not depend on the view while it is suspended.
  model_->spawn([this, alive, contacts = contacts_, id = card_.id, change]() -> asio::awaitable<void> {
    auto saved = co_await contacts->saveContactChange(id, change);
    // The order matters: editor_ is a member, so it may be read only once the view is known to
    // exist. It is null when the user left the editor during the save.
    if (alive.expired() || !editor_) co_return;
    if (!saved.card) {
      // On failure the editor stays open with what was typed, usable again and showing the reason.
      editor_->setSaving(false);
      editor_->showError(saved.failure);
      co_return;
    }
    // The card that came back replaces the old one, so the next edit is compared with what was
    // saved.
    card_ = *saved.card;
    showCard();
  });
}

void ContactCardView::showMail(const std::string& address) {
  model_->selectedScope = quenvale::MailboxScope::everywhere();
  // The search is assigned only when it differs, so asking again for the same address does not set
  // it anew.
  if (model_->searchText.peek() != address) model_->searchText = address;
  // Closing comes last, once the model holds the new scope and search; the callback may be empty.
  if (close_) close_();
}

}  // namespace kestovar
