/*
 * Shows a sheet for editing one smart mailbox and keeps every edit in a working copy, mailbox_,
 * which the widgets' signal handlers write to directly. present() builds the fixed parts of the
 * sheet, and drawConditions() fills the condition list with one conditionRow() per condition.
 * Changes that alter which rows or controls exist update the copy at once and redraw through
 * later(). The copy is handed to save only when the user confirms; Cancel and Escape just close
 * the sheet.
 */
#include "app/window/sidebar/smart_mailbox_editor.hpp"

#include "app/model/app_model.hpp"
#include "app/window/sidebar/smart_mailbox_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::SmartCondition;

namespace {

Gtk::Label* text(const std::string& value) {
  auto* label = Gtk::make_managed<Gtk::Label>(value);
  label->set_use_markup(false);
  return label;
}

// The selection is set before the caller connects a handler, so building a picker never counts as
// an edit. GTK_INVALID_LIST_POSITION as `selected` leaves the drop-down with nothing chosen.
Gtk::DropDown* picker(const std::vector<Glib::ustring>& titles, guint selected, const std::string& name) {
  auto* drop = Gtk::make_managed<Gtk::DropDown>(titles);
  drop->set_selected(selected);
  setAccessibleLabel(*drop, name);
  return drop;
}

// The field menu without its dividers (a drop-down list has none): indexes of fieldChoices().
std::vector<std::size_t> fieldIndexes() {
  std::vector<std::size_t> out;
  // Maps drop-down positions to positions in fieldChoices(). With a divider at position 2 the
  // result begins 0, 1, 3, so the third drop-down entry stands for choice 3.
  for (std::size_t i = 0; i < fieldChoices().size(); ++i)
    if (fieldChoices()[i].field) out.push_back(i);
  return out;
}

}  // namespace

SmartMailboxEditor::SmartMailboxEditor(Gtk::Window& window, AppModel& model,
                                       std::function<void(Gtk::Widget&, const std::string&, int)> showSheet,
                                       std::function<void()> closeSheet)
    : window_(window), model_(model), showSheet_(std::move(showSheet)), closeSheet_(std::move(closeSheet)) {
  css_ = Gtk::CssProvider::create();
  css_->load_from_data(".smart-conditions { background-color: alpha(currentColor, 0.05); border-radius: 8px; }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

SmartMailboxEditor::~SmartMailboxEditor() {
  // The provider was added for the whole display, not for one widget, so its rules would outlive
  // the editor if they were not removed here.
  Gtk::StyleContext::remove_provider_for_display(Gdk::Display::get_default(), css_);
}

void SmartMailboxEditor::later(std::function<void()> work) {
  // On the main loop's next turn (the pressed control is inside the sheet), unless the editor
  // has gone by then (its window closed).
  Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
    // The queued work captures a bare `this`, so this check has to come before it runs.
    if (!alive.expired()) work();
  });
}

// Can be called repeatedly: shown_ is cleared first, so a second queued close, or one arriving
// while closeSheet_ runs, returns at once. The key controller belongs to the window, which
// outlasts the sheet, so it must be taken off or Escape would stay bound after closing.
void SmartMailboxEditor::close() {
  if (!shown_) return;
  shown_ = false;
  if (keys_) window_.remove_controller(keys_);
  keys_.reset();
  closeSheet_();
}

void SmartMailboxEditor::present(quenvale::SmartMailbox mailbox) {
  // A sheet still open is closed first, dropping its unsaved edits and its key controller before
  // the members are reused.
  close();
  mailbox_ = std::make_shared<quenvale::SmartMailbox>(std::move(mailbox));
  const std::string title = editorTitle(*mailbox_);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  box->set_size_request(620, -1);
  auto* heading = text(title);
  heading->add_css_class("title-2");
  heading->set_xalign(0);
  box->append(*heading);

  auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  nameRow->append(*text(localized("Smart Mailbox Name:")));
  auto* name = Gtk::make_managed<Gtk::Entry>();
  name->set_hexpand(true);
  name->set_placeholder_text(localized("e.g. Invoices"));
  name->set_text(mailbox_->name);
  name->set_activates_default(true);
  setAccessibleLabel(*name, localized("Smart Mailbox Name:"));
  nameRow->append(*name);
  box->append(*nameRow);

  auto* matchRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  matchRow->append(*text(localized("Contains messages that match")));
  auto* match = picker({localized("all"), localized("any")}, mailbox_->matchAll ? 0 : 1, localized("Match"));
  match->property_selected().signal_changed().connect(
      [this, match] { mailbox_->matchAll = match->get_selected() == 0; });
  matchRow->append(*match);
  matchRow->append(*text(localized("of the following conditions:")));
  box->append(*matchRow);

  // Only this inner box is emptied and refilled by drawConditions(); the Add Condition button sits
  // beside it in the frame and survives each redraw.
  conditions_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  conditions_->add_css_class("smart-conditions");
  auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  frame->add_css_class("smart-conditions");
  frame->set_margin(0);
  conditions_->set_margin(12);
  frame->append(*conditions_);
  auto* add = Gtk::make_managed<Gtk::Button>();
  auto* addContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* plus = Gtk::make_managed<Gtk::Image>();
  plus->set_from_icon_name("list-add-symbolic");
  hideFromAccessibility(*plus);
  addContent->append(*plus);
  addContent->append(*text(localized("Add Condition")));
  add->set_child(*addContent);
  setAccessibleLabel(*add, localized("Add Condition"));
  add->set_halign(Gtk::Align::START);
  add->set_margin_start(12);
  add->set_margin_bottom(12);
  add->signal_clicked().connect([this] {
    mailbox_->conditions.push_back(freshCondition());
    later([this] { drawConditions(); });
  });
  frame->append(*add);
  box->append(*frame);

  auto* note = text(localized("Messages in Trash and Junk are not included."));
  note->add_css_class("caption");
  note->add_css_class("dim-label");
  note->set_xalign(0);
  box->append(*note);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  ok_ = Gtk::make_managed<Gtk::Button>(localized("OK"));
  ok_->add_css_class("suggested-action");
  buttons->append(*spacer);
  buttons->append(*cancel);
  buttons->append(*ok_);
  box->append(*buttons);

  // Set once by hand, because the name was filled in before the changed handler below was
  // connected.
  ok_->set_sensitive(canSaveSmartMailbox(*mailbox_));
  name->signal_changed().connect([this, name] {
    mailbox_->name = name->get_text();
    ok_->set_sensitive(canSaveSmartMailbox(*mailbox_));
  });
  auto confirm = [this] {
    // Return in the name entry also lands here, even while OK is greyed out, so the button's state
    // is checked again.
    if (!ok_->get_sensitive()) return;
    // Saving happens before the close is queued. Without a save callback the sheet simply closes.
    if (save) save(*mailbox_);
    later([this] { close(); });
  };
  ok_->signal_clicked().connect(confirm);
  name->signal_activate().connect(confirm);
  cancel->signal_clicked().connect([this] { later([this] { close(); }); });

  keys_ = cancelOnEscape(window_, [this] { close(); });
  drawConditions();
  // Set before the sheet is shown, since close() does nothing while this is false.
  shown_ = true;
  showSheet_(*box, title, 0);
  // A widget can take the focus only once it is part of a window, so this follows showSheet_.
  name->grab_focus();
}

// Rebuilds every row from mailbox_, destroying the old widgets. Handlers of controls inside a row
// must therefore reach it through later(), while present() may call it directly.
void SmartMailboxEditor::drawConditions() {
  while (auto* child = conditions_->get_first_child()) conditions_->remove(*child);
  for (std::size_t i = 0; i < mailbox_->conditions.size(); ++i) conditions_->append(*conditionRow(i));
}

Gtk::Widget* SmartMailboxEditor::conditionRow(std::size_t index) {
  const SmartCondition condition = mailbox_->conditions[index];
  const std::string id = condition.id;
  // Every change finds its condition again by id: rows come and go.
  auto edit = [this, id](const std::function<void(SmartCondition&)>& change) {
    // An index would go stale: after removing row 0, old index 1 names another condition. An id
    // that is gone matches nothing, so the change is dropped.
    for (auto& c : mailbox_->conditions)
      if (c.id == id) change(c);
  };
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  const auto indexes = fieldIndexes();
  std::vector<Glib::ustring> fieldTitles;
  guint selectedField = 0;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const auto& choice = fieldChoices()[indexes[i]];
    fieldTitles.push_back(choice.title);
    if (choice.field == condition.field) selectedField = static_cast<guint>(i);
  }
  auto* field = picker(fieldTitles, selectedField, localized("Field"));
  field->set_size_request(200, -1);
  field->property_selected().signal_changed().connect([this, field, indexes, edit] {
    // fieldIndexes() kept only choices that have a field, so `chosen` can be dereferenced.
    const auto chosen = fieldChoices()[indexes.at(field->get_selected())].field;
    const auto offered = conditionAccounts(model_.accounts.peek());
    edit([&](SmartCondition& c) { c = withField(c, *chosen, offered); });
    // The field decides which controls the row has, so the row must be rebuilt, including the
    // drop-down now sending this signal.
    later([this] { drawConditions(); });
  });
  row->append(*field);

  if (SmartCondition::isText(condition.field)) {
    auto* op = picker({localized("contains"), localized("does not contain")},
                      condition.op == SmartCondition::Operator::contains ? 0 : 1, localized("Operator"));
    op->set_size_request(150, -1);
    op->property_selected().signal_changed().connect([op, edit] {
      edit([&](SmartCondition& c) {
        c.op = op->get_selected() == 0 ? SmartCondition::Operator::contains : SmartCondition::Operator::doesNotContain;
      });
    });
    row->append(*op);
    auto* value = Gtk::make_managed<Gtk::Entry>();
    value->set_text(condition.value);
    value->set_hexpand(true);
    setAccessibleLabel(*value, localized("Value"));
    // Typing updates the copy without a redraw, which would destroy the entry in use.
    value->signal_changed().connect([value, edit] { edit([&](SmartCondition& c) { c.value = value->get_text(); }); });
    row->append(*value);
  } else if (condition.field == SmartCondition::Field::receivedWithinDays) {
    auto* days = Gtk::make_managed<Gtk::Entry>();
    days->set_text(condition.value);
    days->set_width_chars(4);
    setAccessibleLabel(*days, localized("days"));
    days->signal_changed().connect([days, edit] { edit([&](SmartCondition& c) { c.value = days->get_text(); }); });
    row->append(*days);
    row->append(*text(localized("days")));
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    row->append(*spacer);
  } else if (condition.field == SmartCondition::Field::account) {
    const auto offered = conditionAccounts(model_.accounts.peek());
    std::vector<Glib::ustring> names;
    std::vector<std::string> values;
    // Stays invalid when the stored value matches no offered account, so none appears chosen.
    guint selected = GTK_INVALID_LIST_POSITION;
    for (const auto& a : offered) {
      names.push_back(a.displayName);
      values.push_back(a.id ? std::to_string(*a.id) : std::string());
      // With offered ids 3 and 7 and a stored value of "7", `selected` becomes 1.
      if (values.back() == condition.value) selected = static_cast<guint>(values.size() - 1);
    }
    auto* account = picker(names, selected, localized("Account"));
    account->set_hexpand(true);
    account->property_selected().signal_changed().connect([account, values, edit] {
      const guint i = account->get_selected();
      // The bounds check also rejects GTK_INVALID_LIST_POSITION, the largest guint. `values` was
      // copied into the handler, so positions keep matching the names shown even if the model's
      // accounts change.
      if (i < values.size()) edit([&](SmartCondition& c) { c.value = values[i]; });
    });
    row->append(*account);
  } else {
    // Takes up the free width so that the remove button stays at the row's end, as the expanding
    // widgets do in the other branches.
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    row->append(*spacer);
  }

  auto* remove = Gtk::make_managed<Gtk::Button>();
  remove->set_icon_name("list-remove-symbolic");
  remove->add_css_class("flat");
  remove->set_tooltip_text(localized("Remove condition"));
  setAccessibleLabel(*remove, localized("Remove condition"));
  remove->signal_clicked().connect([this, id] {
    // Erasing by id makes a second click before the redraw harmless, as nothing matches any more.
    std::erase_if(mailbox_->conditions, [&](const SmartCondition& c) { return c.id == id; });
    later([this] { drawConditions(); });
  });
  row->append(*remove);
  return row;
}

}  // namespace kestovar
