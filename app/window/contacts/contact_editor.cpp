/*
 * Builds the contact form and keeps it in step with its own copy of the card. Field handlers write
 * straight into card_, while an address or number not yet added waits in newEmail_ or newPhone_
 * with its label. drawRows rebuilds the grid of entries from that state, and drawConfirm settles
 * whether the confirm button can be pressed. Saving takes the waiting entries into the card before
 * the host's callback gets it; cancelling goes to the host or closes what holds the form.
 */
#include "app/window/contacts/contact_editor.hpp"

#include "app/window/calendar/calendar_context.hpp"
#include "app/window/contacts/contact_avatar.hpp"
#include "app/window/contacts/contacts_rules.hpp"
#include "app/window/widgets/menu_button_names.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::ContactCard;
using quenvale::localized;

ContactEditor::ContactEditor(ContactCard card, bool isNew, std::function<void()> onCancel, Save onSave)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      card_(std::move(card)),
      isNew_(isNew),
      onCancel_(std::move(onCancel)),
      onSave_(std::move(onSave)) {
  installCalendarStyle();
  add_css_class("background");
  setAccessibleLabel(*this, localized(isNew_ ? "New Contact" : "Edit Contact"));
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  header->set_margin_start(16);
  header->set_margin_end(16);
  header->set_margin_top(10);
  header->set_margin_bottom(10);
  auto* title = Gtk::make_managed<Gtk::Label>(localized(isNew_ ? "New Contact" : "Edit Contact"));
  title->add_css_class("heading");
  title->add_css_class("dim-label");
  title->set_hexpand(true);
  title->set_xalign(0);
  header->append(*title);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  // The local button named cancel hides the method of that name, so the call goes through this.
  cancel->signal_clicked().connect([this] { this->cancel(); });
  header->append(*cancel);
  confirm_.set_label(localized(isNew_ ? "Add" : "Done"));
  confirm_.add_css_class("suggested-action");
  confirm_.signal_clicked().connect([this] { save(); });
  header->append(confirm_);
  append(*header);
  append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

  // The message sits outside the scrolled form, so it stays in view wherever the form is scrolled
  // to.
  error_.add_css_class("contacts-error");
  error_.set_wrap(true);
  error_.set_xalign(0);
  error_.set_margin(10);
  error_.set_visible(false);
  append(error_);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  setAccessibleLabel(*scroller, localized(isNew_ ? "New Contact" : "Edit Contact"));
  scroller->set_vexpand(true);
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  auto* form = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 22);
  form->set_margin(20);
  auto* identity = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 16);
  avatar_ = Gtk::make_managed<ContactAvatar>(card_, 64);
  avatar_->set_valign(Gtk::Align::START);
  identity->append(*avatar_);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  names->set_margin_top(6);
  names->set_hexpand(true);
  auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  first_ = plainEntry(localized("First"), card_.givenName);
  // The first name has a fixed 96 pixels, the last name the rest of the row; a short minimum in
  // characters lets neither ask for more than that.
  first_->set_width_chars(4);
  first_->set_max_width_chars(4);
  first_->set_size_request(96, -1);
  first_->set_hexpand(false);
  first_->add_css_class("title-2");
  // plainEntry has already set the text, so filling the form fires no handler. The edit goes into
  // the card first, since the avatar and the confirm check both read it.
  first_->signal_changed().connect([this] {
    card_.givenName = first_->get_text();
    avatar_->setCard(card_);
    drawConfirm();
  });
  auto* last = plainEntry(localized("Last"), card_.familyName);
  last->add_css_class("title-2");
  last->set_width_chars(4);
  last->set_hexpand(true);
  last->signal_changed().connect([this, last] {
    card_.familyName = last->get_text();
    avatar_->setCard(card_);
    drawConfirm();
  });
  nameRow->append(*first_);
  nameRow->append(*last);
  names->append(*nameRow);
  auto* company = plainEntry(localized("Company"), card_.organization);
  company->signal_changed().connect([this, company] {
    card_.organization = company->get_text();
    avatar_->setCard(card_);
    drawConfirm();
  });
  names->append(*company);
  auto* job = plainEntry(localized("Job title"), card_.jobTitle);
  job->signal_changed().connect([this, job] { card_.jobTitle = job->get_text(); });
  names->append(*job);
  identity->append(*names);
  form->append(*identity);
  grid_ = Gtk::make_managed<Gtk::Grid>();
  grid_->set_column_spacing(12);
  grid_->set_row_spacing(9);
  form->append(*grid_);
  scroller->set_child(*form);
  append(*scroller);
  drawRows();
  drawConfirm();

  // Escape cancels; Return, where the focused field does not take it, confirms.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Escape) return false;
        this->cancel();
        return true;
      },
      false);
  add_controller(keys);
  // The form has no parent yet while it is constructed, so the search for a popover waits until it
  // is mapped. Making confirm_ the popover's default widget lets Return in a plainEntry field
  // press it. Only a new contact moves the focus to the first name.
  signal_map().connect([this] {
    if (auto* popover = gtk_widget_get_ancestor(GTK_WIDGET(gobj()), GTK_TYPE_POPOVER))
      gtk_popover_set_default_widget(GTK_POPOVER(popover), GTK_WIDGET(confirm_.gobj()));
    if (isNew_) first_->grab_focus();
  });
}

// Makes a frameless entry whose placeholder doubles as its accessible label. The text is set
// before a caller can connect signal_changed, so building a field does not write back to the card.
Gtk::Entry* ContactEditor::plainEntry(const std::string& placeholder, const std::string& text) {
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_has_frame(false);
  entry->set_placeholder_text(placeholder);
  entry->set_text(text);
  entry->set_activates_default(true);
  setAccessibleLabel(*entry, placeholder);
  return entry;
}

// Builds a flat menu button for picking a label. read runs only while the button is built; later
// choices go out through write. A stored label outside choices still shows on the button but has
// no item.
Gtk::Widget* ContactEditor::labelMenu(const std::vector<std::string>& choices, std::function<std::string()> read,
                                      std::function<void(const std::string&)> write) {
  auto* button = Gtk::make_managed<Gtk::MenuButton>();
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
  auto* text = Gtk::make_managed<Gtk::Label>(labelTitle(read()));
  face->append(*text);
  auto* chevron = Gtk::make_managed<Gtk::Image>();
  chevron->set_from_icon_name("pan-down-symbolic");
  face->append(*chevron);
  button->set_child(*face);
  button->add_css_class("flat");
  button->add_css_class("contact-label-menu");
  button->set_halign(Gtk::Align::END);
  button->set_valign(Gtk::Align::BASELINE);
  hideFromAccessibility(*chevron);
  readAsItsToggle(*button, labelTitle(read()));
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  for (const auto& choice : choices) {
    auto* item = Gtk::make_managed<Gtk::Button>(labelTitle(choice));
    item->add_css_class("flat");
    // The button is not rebuilt after a choice, so its texts are updated here. The raw choice is
    // stored: picking "iCloud" writes "icloud".
    item->signal_clicked().connect([button, popover, text, choice, write] {
      write(choice);
      text->set_text(labelTitle(choice));
      readAsItsToggle(*button, labelTitle(choice));
      popover->popdown();
    });
    list->append(*item);
  }
  popover->set_child(*list);
  button->set_popover(*popover);
  return button;
}

// Empties the grid and lays it out anew, labels in column 0 and values in column 1. With two
// addresses and one phone number, rows 0 and 1 hold the addresses, 2 the new address, 3 the
// number, 4 the new number and 5 the nickname. Handlers keep their entry's index, so the grid has
// to be redrawn after an entry is added or removed.
void ContactEditor::drawRows() {
  while (auto* child = grid_->get_first_child()) grid_->remove(*child);
  int row = 0;
  auto removeButton = [this](std::vector<ContactCard::Labeled>* list, std::size_t index) {
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_icon_name("list-remove-symbolic");
    remove->add_css_class("flat");
    remove->add_css_class("contact-remove");
    nameWithHelp(*remove, localized("Remove"), localized("Remove"));
    // The entry leaves the card at once, but the grid is rebuilt from an idle callback, because
    // drawRows removes the very button whose click is being handled.
    remove->signal_clicked().connect([this, list, index] {
      if (index < list->size()) list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
      // The editor may be gone before the idle callback runs; the weak pointer has then expired
      // with alive_, and this is not touched.
      std::weak_ptr<bool> alive = alive_;
      Glib::signal_idle().connect_once([this, alive] {
        if (alive.expired()) return;
        drawRows();
        drawConfirm();
      });
    });
    return remove;
  };
  auto entryRows = [&](std::vector<ContactCard::Labeled>& list, const std::vector<std::string>& choices,
                       const std::string& fallback, const std::string& placeholder) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Handlers keep the address of the vector, a member of card_, and an index rather than a
      // reference to the entry: adding an entry may move the entries but not the vector.
      auto* entries = &list;
      grid_->attach(*labelMenu(
                        choices,
                        [entries, i, fallback] {
                          // An entry without a label shows the fallback, such as "home", but stays
                          // unlabelled in the card until a choice is made, so opening the form
                          // changes nothing.
                          return i < entries->size() && (*entries)[i].label ? *(*entries)[i].label : fallback;
                        },
                        [entries, i](const std::string& label) {
                          if (i < entries->size()) (*entries)[i].label = label;
                        }),
                    0, row);
      auto* value = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
      auto* field = plainEntry(placeholder, list[i].value);
      field->set_hexpand(true);
      field->signal_changed().connect([this, entries, i, field] {
        if (i < entries->size()) (*entries)[i].value = field->get_text();
        drawConfirm();
      });
      value->append(*field);
      value->append(*removeButton(entries, i));
      grid_->attach(*value, 1, row++);
    }
  };
  entryRows(card_.emails, emailLabelChoices(), "home", localized("Email"));
  // This row edits newEmail_ and newEmailLabel_, not the card. The chosen label outlasts a commit,
  // so the next address starts with it.
  grid_->attach(*labelMenu(
                    emailLabelChoices(), [this] { return newEmailLabel_; },
                    [this](const std::string& label) { newEmailLabel_ = label; }),
                0, row);
  newEmailField_ = plainEntry(localized("Email"), newEmail_);
  // Return here adds the address rather than pressing the confirm button.
  newEmailField_->set_activates_default(false);
  newEmailField_->set_hexpand(true);
  newEmailField_->signal_changed().connect([this] {
    newEmail_ = newEmailField_->get_text();
    drawConfirm();
  });
  newEmailField_->signal_activate().connect([this] {
    // The address is taken when it may be; the field keeps the keyboard for the next one.
    if (commitNewEmail(card_, newEmail_, newEmailLabel_)) {
      // commitNewEmail has emptied newEmail_, so the rebuilt field is blank; newEmailField_ then
      // points to that new widget.
      drawRows();
      drawConfirm();
    }
    newEmailField_->grab_focus();
  });
  grid_->attach(*newEmailField_, 1, row++);
  entryRows(card_.phones, phoneLabelChoices(), "mobile", localized("Phone"));
  grid_->attach(*labelMenu(
                    phoneLabelChoices(), [this] { return newPhoneLabel_; },
                    [this](const std::string& label) { newPhoneLabel_ = label; }),
                0, row);
  newPhoneField_ = plainEntry(localized("Phone"), newPhone_);
  newPhoneField_->set_activates_default(false);
  newPhoneField_->set_hexpand(true);
  // A new number has no say in contactCanSave, so neither typing nor adding one calls drawConfirm.
  newPhoneField_->signal_changed().connect([this] { newPhone_ = newPhoneField_->get_text(); });
  newPhoneField_->signal_activate().connect([this] {
    if (commitNewPhone(card_, newPhone_, newPhoneLabel_)) drawRows();
    newPhoneField_->grab_focus();
  });
  grid_->attach(*newPhoneField_, 1, row++);
  auto* nicknameLabel = Gtk::make_managed<Gtk::Label>(localized("nickname"));
  nicknameLabel->add_css_class("dim-label");
  nicknameLabel->set_xalign(1);
  grid_->attach(*nicknameLabel, 0, row);
  auto* nickname = plainEntry(localized("Nickname"), card_.nickname);
  nickname->set_hexpand(true);
  nickname->signal_changed().connect([this, nickname] { card_.nickname = nickname->get_text(); });
  grid_->attach(*nickname, 1, row++);
}

void ContactEditor::drawConfirm() { confirm_.set_sensitive(!saving_ && contactCanSave(card_, newEmail_)); }

void ContactEditor::setSaving(bool saving) {
  saving_ = saving;
  drawConfirm();
}

// Leaves saving_ as it is: a host that turned it on has to call setSaving(false) before the card
// can be confirmed again.
void ContactEditor::showError(const std::string& message) {
  error_.set_text(message);
  error_.set_visible(true);
  setAccessibleDescription(error_, message);
}

void ContactEditor::save() {
  if (saving_ || !contactCanSave(card_, newEmail_)) return;
  // Both calls run before their results are combined, since || between them would skip the number
  // once an address was taken. A refused entry, such as a number of two digits, stays in its field
  // and does not stop the save.
  const bool tookEmail = commitNewEmail(card_, newEmail_, newEmailLabel_);
  const bool tookPhone = commitNewPhone(card_, newPhone_, newPhoneLabel_);
  if (tookEmail || tookPhone) drawRows();
  // The old message goes before onSave_ runs, so a refusal shown during that call stays visible.
  error_.set_visible(false);
  if (onSave_) onSave_(card_);
  // A host without a cancel action leaves the closing to the editor.
  if (!onCancel_) dismiss();
}

void ContactEditor::cancel() {
  if (onCancel_)
    onCancel_();
  else
    dismiss();
}

void ContactEditor::dismiss() {
  // The presentation that shows the editor: its popover, or else its window.
  if (auto* popover = gtk_widget_get_ancestor(GTK_WIDGET(gobj()), GTK_TYPE_POPOVER)) {
    // The popover ends the search: the root of a form in a popover is the window beneath, and
    // closing that would take away more than the form.
    gtk_popover_popdown(GTK_POPOVER(popover));
    return;
  }
  if (auto* root = gtk_widget_get_root(GTK_WIDGET(gobj())); root && GTK_IS_WINDOW(root))
    gtk_window_close(GTK_WINDOW(root));
}

}  // namespace kestovar
