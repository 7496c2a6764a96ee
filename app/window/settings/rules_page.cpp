// The Rules page and the rule editor. The page shows the model's rules in the order new mail goes
// through them and stores every change at once as the whole list; the editor works on a copy of
// one rule and hands it back only on OK.
#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/sidebar/sidebar_content.hpp"
#include "app/window/widgets/drop_down_names.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::localized;
using quenvale::MailRule;
using quenvale::RuleAction;
using quenvale::RuleCondition;

namespace {

// An empty `selected` leaves the drop-down with nothing chosen. The editor relies on this when a
// rule holds a value that is not among the choices offered.
Gtk::DropDown* dropDown(const std::vector<std::string>& labels, std::optional<std::size_t> selected,
                        const std::string& name) {
  std::vector<Glib::ustring> items(labels.begin(), labels.end());
  auto* drop = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(items));
  drop->set_selected(selected ? static_cast<guint>(*selected) : GTK_INVALID_LIST_POSITION);
  nameDropDown(*drop, name);
  return drop;
}

// The editor of one rule: a modal window over the settings window.
class RuleEditor {
 public:
  // Takes the rule by value. The controls write straight into rule_, so Cancel needs no undo: the
  // copy is simply dropped. The window shows itself at the end of the constructor.
  RuleEditor(Gtk::Window* parent, std::shared_ptr<AppModel> model, MailRule rule, std::function<void(MailRule)> onSave)
      : model_(std::move(model)), rule_(std::move(rule)), onSave_(std::move(onSave)) {
    // Demo accounts are never offered in the editor. The list is copied once, so the positions in
    // the account drop-downs keep their meaning even if the model's accounts change while the
    // editor is open.
    for (const auto& account : model_->accounts.peek())
      if (!account.isDemo) accounts_.push_back(account);
    window_.set_title(localized("Edit Rule"));
    window_.set_modal(true);
    if (parent) window_.set_transient_for(*parent);
    window_.set_default_size(720, 520);
    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    header->set_show_title_buttons(false);
    cancel_.set_label(localized("Cancel"));
    ok_.set_label(localized("OK"));
    ok_.add_css_class("suggested-action");
    header->pack_start(cancel_);
    header->pack_end(ok_);
    window_.set_titlebar(*header);

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    content->set_margin(20);
    auto* descriptionRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* descriptionLabel = Gtk::make_managed<Gtk::Label>(localized("Description:"));
    description_.set_text(rule_.name);
    description_.set_placeholder_text(localized("Description"));
    description_.set_hexpand(true);
    setAccessibleLabel(description_, localized("Description"));
    description_.signal_changed().connect([this] { rule_.name = description_.get_text(); });
    // Enter in the description presses the window's default widget, which is set to OK further
    // down.
    description_.set_activates_default(true);
    descriptionRow->append(*descriptionLabel);
    descriptionRow->append(description_);
    content->append(*descriptionRow);

    auto* matchRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    matchRow->append(*Gtk::make_managed<Gtk::Label>(localized("If")));
    auto* match = dropDown({localized("any"), localized("all")}, rule_.matchesAll ? 1 : 0, localized("Match"));
    // Position 1 is "all" and 0 is "any", the order of the labels passed to dropDown.
    match->property_selected().signal_changed().connect(
        [this, match] { rule_.matchesAll = match->get_selected() == 1; });
    matchRow->append(*match);
    matchRow->append(*Gtk::make_managed<Gtk::Label>(localized("of the following conditions are met:")));
    content->append(*matchRow);

    conditions_.set_orientation(Gtk::Orientation::VERTICAL);
    conditions_.set_spacing(8);
    conditions_.add_css_class("card");
    content->append(conditions_);
    auto* perform = Gtk::make_managed<Gtk::Label>(localized("Perform the following actions:"));
    perform->set_xalign(0);
    content->append(*perform);
    actions_.set_orientation(Gtk::Orientation::VERTICAL);
    actions_.set_spacing(8);
    actions_.add_css_class("card");
    content->append(actions_);

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_propagate_natural_height(true);
    scroller->set_child(*content);
    setAccessibleLabel(*scroller, localized("Edit Rule"));
    window_.set_child(*scroller);
    window_.set_default_widget(ok_);

    cancel_.signal_clicked().connect([this] { close(); });
    ok_.signal_clicked().connect([this] {
      // changed() already greys OK for such a rule; testing again here means no invalid rule is
      // handed on, however the click came about.
      if (!isValid(rule_)) return;
      auto done = finished(rule_);
      // A name of nothing but spaces would leave a blank row in the list, so it becomes "Rule".
      // The change is made to the copy being handed over, not to rule_.
      if (trimmedSpaces(rule_.name).empty()) done.name = localized("Rule");
      // Comes before close(), while the editor is whole. The page's callback stores the rule and
      // redraws the list, and only later is told that the editor has closed.
      if (onSave_) onSave_(std::move(done));
      close();
    });
    // close() destroys the window itself, so returning true stops GTK's own closing. The `false`
    // connects this ahead of the default handler, which is needed for the return value to count.
    window_.signal_close_request().connect(
        [this] {
          close();
          return true;
        },
        false);
    closeOnKeys(window_, {"Escape"});
    // Each of these two ends in changed(), so OK has its right state before the window is shown.
    drawConditions();
    drawActions();
    window_.present();
    description_.grab_focus();
  }

  // Set by the owner after construction and called once the window is gone. The owner destroys the
  // editor in it, which is why it is never called directly from one of the editor's own handlers.
  std::function<void()> closed;

 private:
  // Cancel, OK and the window's close request all end here.
  void close() {
    // The window goes at once, not hidden first: asked for a window past the shown ones (a
    // screen reader's count taken just before one closed), GTK 4.8's accessibility root answers
    // with the last window of its list, shown or not, and a hidden window has no address on the
    // bus (the program crashed on it).
    gtk_window_destroy(window_.gobj());
    // The function is copied into the task because running it destroys this editor, and with it
    // the member `closed`; calling the member itself would destroy a function while it runs.
    if (closed) later([done = closed] { done(); });
  }

  /// Runs `work` on the main loop's next turn while this editor is still there (it goes with its
  /// page, which may go first).
  void later(std::function<void()> work) {
    // Holds only a weak pointer to alive_, which expires with the editor. Work still queued at
    // that point is dropped before it can touch a dead `this`.
    Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
      if (!alive.expired()) work();
    });
  }

  // Called at the end of both draws and by the handlers for a condition's value, its account and
  // an action's mailbox. The handlers for the name, any/all, the comparison and the flag colour do
  // not call it, so a validity rule that depended on those would need the call added there.
  void changed() { ok_.set_sensitive(isValid(rule_)); }

  // Builds the minus and plus buttons that end each row. `what` is the translated noun that
  // completes their names. The callers pass `canRemove` as false for a lone row, so the user
  // cannot empty either list.
  Gtk::Box* rowButtons(bool canRemove, std::function<void()> remove, std::function<void()> add,
                       const std::string& what) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    auto* minus = Gtk::make_managed<Gtk::Button>();
    minus->set_icon_name("list-remove-symbolic");
    nameWithHelp(*minus, localized("Remove ") + what, localized("Remove ") + what);
    minus->set_sensitive(canRemove);
    auto* plus = Gtk::make_managed<Gtk::Button>();
    plus->set_icon_name("list-add-symbolic");
    nameWithHelp(*plus, localized("Add ") + what, localized("Add ") + what);
    // Both actions redraw the rows and so remove the very button being clicked. Waiting for the
    // next turn of the main loop lets the click finish first.
    minus->signal_clicked().connect([this, remove] { later(remove); });
    plus->signal_clicked().connect([this, add] { later(add); });
    box->append(*minus);
    box->append(*plus);
    return box;
  }

  // Rebuilds every condition row from rule_. Adding, removing or changing the kind of a condition
  // comes back here, because a row's controls depend on its field.
  void drawConditions() {
    while (auto* child = conditions_.get_first_child()) conditions_.remove(*child);
    for (std::size_t i = 0; i < rule_.conditions.size(); ++i) {
      // Two handles on one condition: the id goes to the add and remove helpers, the index `i` to
      // the handlers that edit in place. Indexes hold because every add or remove redraws the
      // rows, and the handlers check their bounds for the moments in between.
      const auto id = rule_.conditions[i].id;
      // For use during this pass only. The handlers capture `i` and not this reference, which
      // would dangle once the vector grows or shrinks.
      auto& condition = rule_.conditions[i];
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      row->set_margin(10);
      std::vector<std::string> fields;
      std::optional<std::size_t> fieldAt;
      for (std::size_t f = 0; f < conditionFields().size(); ++f) {
        fields.push_back(localized(std::string(conditionFields()[f].title)));
        // Field and position are matched through the table, so the drop-down's order can be
        // changed there alone. A field missing from the table leaves fieldAt empty and the
        // drop-down blank.
        if (conditionFields()[f].field == condition.field) fieldAt = f;
      }
      auto* field = dropDown(fields, fieldAt, localized("Condition"));
      field->set_size_request(160, -1);
      field->property_selected().signal_changed().connect([this, field, i] {
        const auto at = field->get_selected();
        // "Nothing selected" is the largest guint, so the size test turns it away as well.
        if (at >= conditionFields().size() || i >= rule_.conditions.size()) return;
        rule_.conditions[i].field = conditionFields()[at].field;  // other fields' values stay
        // Deferred because the redraw removes the drop-down that is sending this signal.
        later([this] { drawConditions(); });
      });
      row->append(*field);
      // The field decides the middle of the row: a comparison with a text entry, a choice of
      // account, or an empty stretch that keeps the buttons at the row's end.
      if (RuleCondition::needsValue(condition.field)) {
        std::vector<std::string> names;
        std::optional<std::size_t> at;
        for (std::size_t c = 0; c < comparisons().size(); ++c) {
          names.push_back(localized(std::string(comparisons()[c].title)));
          if (comparisons()[c].comparison == condition.comparison) at = c;
        }
        auto* comparison = dropDown(names, at, localized("Comparison"));
        comparison->set_size_request(150, -1);
        comparison->property_selected().signal_changed().connect([this, comparison, i] {
          const auto c = comparison->get_selected();
          if (c < comparisons().size() && i < rule_.conditions.size())
            rule_.conditions[i].comparison = comparisons()[c].comparison;
        });
        auto* value = Gtk::make_managed<Gtk::Entry>();
        // Filled before the changed handler is connected, so showing the stored value does not
        // count as an edit.
        value->set_text(condition.value);
        value->set_hexpand(true);
        setAccessibleLabel(*value, localized("Value"));
        // Typing updates rule_ without a redraw; rebuilding the row would take the focus out of
        // the entry at each key.
        value->signal_changed().connect([this, value, i] {
          if (i >= rule_.conditions.size()) return;
          rule_.conditions[i].value = value->get_text();
          changed();
        });
        row->append(*comparison);
        row->append(*value);
      } else if (condition.field == RuleCondition::Field::account) {
        std::vector<std::string> names = {localized("Choose…")};
        // Position 0 is "Choose…", for a condition without an account. One whose account is not in
        // accounts_ starts as nullopt and stays so if no account matches, so the row looks blank
        // instead of claiming that none was chosen.
        std::optional<std::size_t> at = condition.accountId ? std::nullopt : std::optional<std::size_t>(0);
        for (std::size_t a = 0; a < accounts_.size(); ++a) {
          names.push_back(accounts_[a].email);
          // One is added for the "Choose…" entry: the second account has index 1 and stands at
          // position 2. The handler below subtracts it again.
          if (accounts_[a].id == condition.accountId) at = a + 1;
        }
        auto* account = dropDown(names, at, localized("Account"));
        account->set_hexpand(true);
        account->set_halign(Gtk::Align::START);
        account->property_selected().signal_changed().connect([this, account, i] {
          const auto a = account->get_selected();
          if (i >= rule_.conditions.size() || a == GTK_INVALID_LIST_POSITION) return;
          // Position 0 clears the account, and position 2 stores the id of accounts_[1]. The
          // invalid position was turned away above, so the subtraction stays within the list.
          rule_.conditions[i].accountId = a == 0 ? std::nullopt : accounts_[a - 1].id;
          changed();
        });
        row->append(*account);
      } else {
        // Takes up the spare width, so the buttons line up with those of the other rows.
        auto* space = Gtk::make_managed<Gtk::Box>();
        space->set_hexpand(true);
        row->append(*space);
      }
      row->append(*rowButtons(
          rule_.conditions.size() > 1,
          [this, id] {
            removeCondition(rule_, id);
            drawConditions();
          },
          [this, id] {
            addConditionAfter(rule_, id);
            drawConditions();
          },
          localized("condition")));
      conditions_.append(*row);
    }
    // A new field or a removed row can make the rule valid or invalid, so OK is judged after every
    // redraw.
    changed();
  }

  // The counterpart of drawConditions for the actions, with the same use of ids for adding and
  // removing, indexes for editing, and deferred redraws. The action's kind decides what follows it
  // in the row.
  void drawActions() {
    while (auto* child = actions_.get_first_child()) actions_.remove(*child);
    for (std::size_t i = 0; i < rule_.actions.size(); ++i) {
      const auto id = rule_.actions[i].id;
      auto& action = rule_.actions[i];
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      row->set_margin(10);
      std::vector<std::string> kinds;
      std::optional<std::size_t> kindAt;
      for (std::size_t k = 0; k < actionKinds().size(); ++k) {
        kinds.push_back(localized(std::string(actionKinds()[k].title)));
        if (actionKinds()[k].kind == action.kind) kindAt = k;
      }
      auto* kind = dropDown(kinds, kindAt, localized("Action"));
      kind->set_size_request(170, -1);
      kind->property_selected().signal_changed().connect([this, kind, i] {
        const auto k = kind->get_selected();
        // Catches both an empty selection and a row whose action has already been removed.
        if (k >= actionKinds().size() || i >= rule_.actions.size()) return;
        rule_.actions[i].kind = actionKinds()[k].kind;  // the mailbox and colour stay
        later([this] { drawActions(); });
      });
      row->append(*kind);
      if (action.kind == RuleAction::Kind::moveToMailbox) {
        row->append(*Gtk::make_managed<Gtk::Label>(localized("to mailbox:")));
        // The mailboxes of every account, each under its account's address.
        std::vector<std::string> names = {localized("No mailbox selected")};
        // Runs in step with `names`: each push to one is matched by a push to the other, so a
        // position in the drop-down finds its key. For one account with two mailboxes, position 0
        // is "No mailbox selected", 1 the account's address, and 2 and 3 the mailboxes.
        std::vector<std::string> keys = {""};
        for (const auto& account : accounts_) {
          names.push_back(account.email);
          keys.push_back("\x01");  // a heading, not a choice
          for (const auto& mailbox : model_->orderedMailboxes(account.id)) {
            names.push_back(indentedMailboxName(mailbox.name, mailbox.depth()));
            // A throwaway action that exists only to get a key from mailboxKey. Keys for the list
            // and for the stored action thus come from the same function and can be compared as
            // text.
            RuleAction probe;
            probe.accountId = account.id.value_or(0);
            probe.mailboxPath = mailbox.path;
            keys.push_back(mailboxKey(probe));
          }
        }
        // If the stored mailbox is no longer among the keys, nothing is selected and the action
        // keeps its old target until the user picks another.
        const auto current = mailboxKey(action);
        std::optional<std::size_t> at;
        for (std::size_t k = 0; k < keys.size(); ++k)
          if (keys[k] == current) at = k;
        auto* mailbox = dropDown(names, at, localized("Mailbox"));
        mailbox->set_hexpand(true);
        mailbox->set_halign(Gtk::Align::START);
        // `keys` is captured by value, since the local vector is gone by the time the user
        // chooses.
        mailbox->property_selected().signal_changed().connect([this, mailbox, i, keys] {
          const auto k = mailbox->get_selected();
          if (i >= rule_.actions.size() || k >= keys.size()) return;
          if (keys[k] == "\x01") {
            // An account's heading chooses nothing: back to what the action holds.
            later([this] { drawActions(); });
            return;
          }
          setMailboxKey(rule_.actions[i], keys[k]);
          changed();
        });
        row->append(*mailbox);
      } else if (action.kind == RuleAction::Kind::flag) {
        std::vector<std::string> colours;
        for (auto colour : quenvale::allFlagColors) colours.push_back(quenvale::localizedName(colour));
        // Red is only what the row shows for an action without a colour. Nothing is written to the
        // action here; its flagColor is set when the user changes the selection.
        const auto shown = action.flagColor.value_or(quenvale::FlagColor::red);
        // The colour's raw value serves as its position, so allFlagColors must stay in the order
        // of the raw values, starting from 0. The handler below goes back through allFlagColors.
        auto* colour = dropDown(colours, static_cast<std::size_t>(quenvale::rawValue(shown)), localized("Flag color"));
        // Each colour's name after a dot of the colour, in the button and in its list.
        const DrawEntry flagEntry = [](Gtk::Box& entry, guint position, const std::string& name) {
          // The dot is drawn only for a position within the colours; otherwise the entry has just
          // its name.
          if (position < quenvale::allFlagColors.size()) {
            const auto hex = cssColorOf(flagColorName(quenvale::allFlagColors[position]));
            auto* dot = Gtk::make_managed<Gtk::Image>(colorDot(hex, 10));
            dot->set_pixel_size(10);
            // The colour's name stands beside the dot, so a screen reader would gain nothing from
            // it.
            hideFromAccessibility(*dot);
            entry.append(*dot);
          }
          entry.append(*Gtk::make_managed<Gtk::Label>(name));
        };
        auto* button = entryFactory(flagEntry);
        // The open list gets its own factory, which can also ask for the current position; the
        // closed button has no use for that.
        auto* list = entryFactory(flagEntry, [colour] { return colour->get_selected(); });
        gtk_drop_down_set_factory(colour->gobj(), button);
        gtk_drop_down_set_list_factory(colour->gobj(), list);
        // The drop-down takes its own references to the factories, so the ones held here are
        // released or they would leak.
        g_object_unref(button);
        g_object_unref(list);
        colour->property_selected().signal_changed().connect([this, colour, i] {
          const auto c = colour->get_selected();
          if (i < rule_.actions.size() && c < quenvale::allFlagColors.size())
            rule_.actions[i].flagColor = quenvale::allFlagColors[c];
        });
        row->append(*colour);
        auto* space = Gtk::make_managed<Gtk::Box>();
        space->set_hexpand(true);
        row->append(*space);
      } else {
        auto* space = Gtk::make_managed<Gtk::Box>();
        space->set_hexpand(true);
        row->append(*space);
      }
      row->append(*rowButtons(
          rule_.actions.size() > 1,
          [this, id] {
            removeAction(rule_, id);
            drawActions();
          },
          [this, id] {
            addActionAfter(rule_, id);
            drawActions();
          },
          localized("action")));
      actions_.append(*row);
    }
    // As after the conditions: a new kind may need a mailbox that is not chosen yet, so OK is
    // judged again.
    changed();
  }

  std::shared_ptr<AppModel> model_;
  // The working copy. Every control in the window writes here, and it leaves the editor only
  // through onSave_.
  MailRule rule_;
  std::function<void(MailRule)> onSave_;
  std::vector<quenvale::Account> accounts_;
  Gtk::Window window_;
  Gtk::Button cancel_, ok_;
  Gtk::Entry description_;
  Gtk::Box conditions_, actions_;
  // Only its lifetime matters; the value is never read. later() watches it to learn whether the
  // editor still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Every command here, from the buttons to a drop, builds a new list from the model's current one
// and passes it to store(), which saves it and redraws all the rows. The selection is kept by rule
// id, apart from the rows, so it outlives each redraw.
class RulesPage : public Gtk::Box {
  // The width of the column of the rules' switches.
  static constexpr int activeColumn = 56;

 public:
  explicit RulesPage(const PageContext& context)
      : Gtk::Box(Gtk::Orientation::HORIZONTAL, 16), model_(context.model), window_(context.window) {
    set_margin(20);
    list_.set_selection_mode(Gtk::SelectionMode::SINGLE);
    // With this off a single click only selects; a double click or Enter activates the row and
    // opens the editor.
    list_.set_activate_on_single_click(false);
    list_.add_css_class("boxed-list");
    setAccessibleLabel(list_, localized("Rules"));
    auto* empty =
        Gtk::make_managed<Gtk::Label>(localized("No rules yet. Rules sort, flag or move new mail as it arrives."));
    empty->add_css_class("dim-label");
    empty->set_wrap(true);
    empty->set_justify(Gtk::Justification::CENTER);
    empty->set_margin(24);
    list_.set_placeholder(*empty);
    // The rules are one stop: the arrows move between them, Right reaches a rule's switch, Tab
    // goes on to the buttons.
    tabLeaves(list_);
    list_.signal_selected_rows_changed().connect([this] {
      // draw() empties the list, which unselects the row. Without this return selection_ would be
      // cleared before draw() could select the same rule again.
      if (drawing_) return;
      auto* row = list_.get_selected_row();
      const auto& rules = model_->mailRules.peek();
      // The row's position is turned into the rule's id at once, because positions change when
      // rules are moved, added or removed. A position past the model's rules counts as no
      // selection.
      selection_ = row && static_cast<std::size_t>(row->get_index()) < rules.size()
                       ? std::optional<std::string>(rules[static_cast<std::size_t>(row->get_index())].id)
                       : std::nullopt;
      enable();
    });
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
      const auto& rules = model_->mailRules.peek();
      const auto index = static_cast<std::size_t>(row->get_index());
      if (index < rules.size()) edit(rules[index]);
    });
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_hexpand(true);
    scroller->set_vexpand(true);
    scroller->set_child(list_);
    setAccessibleLabel(*scroller, localized("Rules"));
    // The columns' titles above the list: the switch of each rule, then its name.
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    titles->add_css_class("dim-label");
    titles->set_margin_top(6);
    titles->set_margin_bottom(6);
    auto* activeTitle = Gtk::make_managed<Gtk::Label>(localized("Active"));
    // The same width as activeCell in ruleRow, so the title stands over the switches.
    activeTitle->set_size_request(activeColumn, -1);
    auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
    divider->set_size_request(-1, 14);
    divider->set_valign(Gtk::Align::CENTER);
    auto* descriptionTitle = Gtk::make_managed<Gtk::Label>(localized("Description"));
    descriptionTitle->set_margin_start(10);
    titles->append(*activeTitle);
    titles->append(*divider);
    titles->append(*descriptionTitle);
    auto* rulesBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    rulesBox->set_hexpand(true);
    rulesBox->append(*titles);
    rulesBox->append(*scroller);
    append(*rulesBox);

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    column->set_size_request(150, -1);
    add_.set_label(localized("Add Rule"));
    editButton_.set_label(localized("Edit"));
    duplicate_.set_label(localized("Duplicate"));
    remove_.set_label(localized("Remove"));
    for (auto* button : {&add_, &editButton_, &duplicate_, &remove_}) column->append(*button);
    auto* help =
        captionLabel(localized("New mail goes through the rules from top to bottom; drag to change the order. "
                               "Message › Apply Rules runs them on mail you choose."));
    help->set_vexpand(true);
    help->set_valign(Gtk::Align::END);
    help->set_max_width_chars(20);
    column->append(*help);
    append(*column);

    // The new rule is not in the list yet: it is added only when the editor hands it back, and
    // Cancel leaves no trace.
    add_.signal_clicked().connect([this] { edit(newRule(model_->mailRules.peek().size(), model_->accounts.peek())); });
    editButton_.signal_clicked().connect([this] {
      if (auto rule = selectedRule()) edit(*rule);
    });
    duplicate_.signal_clicked().connect([this] {
      if (!selection_) return;
      // Returns the whole new list together with the copy's id, or nothing, in which case the list
      // stays as it is.
      auto copy = duplicated(model_->mailRules.peek(), *selection_);
      if (!copy) return;
      for (auto& rule : copy->first)
        if (rule.id == copy->second) rule.name = selectedRule()->name + localized(" Copy");
      store(copy->first);
      // store() has already redrawn with the original selected, so the selection is moved to the
      // copy and the list drawn once more.
      selection_ = copy->second;
      draw();
    });
    remove_.signal_clicked().connect([this] {
      if (!selection_) return;
      // Worked out before the selection is cleared, as it needs the id. Clearing comes before
      // store(), so the redraw finds nothing selected and enable() turns the three buttons off.
      const auto list = removed(model_->mailRules.peek(), *selection_);
      selection_.reset();
      store(list);
    });
    // Created once the list and the buttons are set up, since draw() fills and sets them.
    watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
  }

 private:
  // Looks the id up in the model each time instead of keeping a copy of the rule, so the answer is
  // current. Empty when nothing is selected or the rule has gone.
  std::optional<MailRule> selectedRule() const {
    if (!selection_) return std::nullopt;
    for (const auto& rule : model_->mailRules.peek())
      if (rule.id == *selection_) return rule;
    return std::nullopt;
  }

  // Asks for the rule and not just the id, so an id whose rule has disappeared leaves the buttons
  // off.
  void enable() {
    const bool selected = selectedRule().has_value();
    editButton_.set_sensitive(selected);
    duplicate_.set_sensitive(selected);
    remove_.set_sensitive(selected);
  }

  // The list shows at once; a save the store refuses puts the stored list back when it lands.
  void store(const std::vector<MailRule>& rules) {
    // Save first, then run the watch, so that the redraw shows the new list. Without mailActions
    // the redraw brings back the unchanged one, which also undoes a switch the user has just
    // flipped.
    if (model_->mailActions) model_->mailActions->saveRules(rules);
    if (watch_) watch_->run();
  }

  void edit(const MailRule& rule) {
    // One editor at a time. editor_ stays set until `closed` has run, so a second activation
    // before then is ignored.
    if (editor_) return;
    editor_ = std::make_unique<RuleEditor>(window_, model_, rule, [this](MailRule finished) {
      // The edit is put into the list as it is when OK is pressed, not as it was when the editor
      // opened, so other changes made meanwhile are kept.
      store(savedEdit(model_->mailRules.peek(), finished));
      // Selected whether or not it was stored: a rule the store refused is in no row, and the
      // buttons that need a rule stay off until another row is chosen.
      selection_ = finished.id;
      draw();
    });
    // Destroys the editor. This works because close() defers the call to the main loop, when none
    // of the editor's own handlers is running.
    editor_->closed = [this] { editor_.reset(); };
  }

  // Builds one row, with its switch, name, and drag and drop. `index` is fixed when the row is
  // made, which holds because draw() makes all rows anew each time.
  Gtk::Widget* ruleRow(const MailRule& rule, std::size_t index) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    box->set_margin_top(8);
    box->set_margin_bottom(8);
    box->set_margin_end(8);
    auto* active = Gtk::make_managed<Gtk::CheckButton>();
    // Set before the handler is connected, so drawing an active rule does not store anything.
    active->set_active(rule.isActive);
    setAccessibleLabel(*active, localized("Active") + ": " + rule.name);
    // Copied for the handler, as `rule` refers into the model's list, which the next store
    // replaces.
    const auto id = rule.id;
    active->signal_toggled().connect([this, active, id] {
      if (drawing_) return;
      // An empty result means there is nothing to store, and the list is left as it is.
      if (auto list = withActive(model_->mailRules.peek(), id, active->get_active())) store(*list);
    });
    auto* name = Gtk::make_managed<Gtk::Label>(rule.name);
    name->set_xalign(0);
    name->set_hexpand(true);
    name->set_ellipsize(Pango::EllipsizeMode::END);
    // The switch under its column's title, the name under its own.
    auto* activeCell = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    activeCell->set_size_request(activeColumn, -1);
    active->set_hexpand(true);
    active->set_halign(Gtk::Align::CENTER);
    activeCell->append(*active);
    box->append(*activeCell);
    box->append(*name);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*box);
    setAccessibleLabel(*row, rule.name);
    // Rows are dragged to a new place in the order.
    auto source = Gtk::DragSource::create();
    source->set_actions(Gdk::DragAction::MOVE);
    // The drag carries plain text with the row's position: the fourth rule gives "pelwyn-rule:3".
    // The prefix lets the drop tell a rule from other dragged text.
    source->signal_prepare().connect(
        [index](double, double) {
          Glib::Value<Glib::ustring> value;
          value.init(value.value_type());
          value.set("pelwyn-rule:" + std::to_string(index));
          return Gdk::ContentProvider::create(value);
        },
        false);
    row->add_controller(source);
    auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
    target->signal_drop().connect(
        [this, row](const Glib::ValueBase& value, double, double y) {
          if (!G_VALUE_HOLDS_STRING(value.gobj())) return false;
          const std::string text = g_value_get_string(value.gobj());
          // Any program can drop text here, so text without the prefix is refused.
          if (text.rfind("pelwyn-rule:", 0) != 0) return false;
          std::size_t from = 0;
          try {
            // The prefix has 12 characters, so "pelwyn-rule:3" leaves "3". Text with no number, or
            // one too large, throws, and the drop is then refused.
            from = std::stoul(text.substr(12));
          } catch (const std::exception&) {
            return false;
          }
          auto to = static_cast<std::size_t>(row->get_index());
          // `to` is a gap between rows, not a row. In a 40 pixel high row at index 2, a drop at y
          // = 10 gives gap 2, before the row, and one at y = 30 gives gap 3, after it. On the last
          // row's lower half it equals the number of rules, the end of the list.
          if (y > row->get_height() / 2.0) ++to;
          // A copy, not a reference, because store() replaces the list it was read from.
          const auto rules = model_->mailRules.peek();
          // The number comes from the dropped text, and the list may have become shorter since the
          // drag began, so it is checked before use.
          if (from >= rules.size()) return false;
          store(moved(rules, {from}, to));
          return true;
        },
        false);
    row->add_controller(target);
    return row;
  }

  // Builds all the rows anew from the model, then selects the rule named by selection_ if it is
  // still there.
  void draw() {
    const auto& rules = model_->mailRules.get();
    drawing_ = true;
    while (auto* row = list_.get_row_at_index(0)) list_.remove(*row);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      list_.append(*ruleRow(rules[i], i));
      // The row has just been appended at position `i`, so it can be fetched by that index. Ids
      // are compared, so the selection follows a rule that was moved.
      if (selection_ && rules[i].id == *selection_) list_.select_row(*list_.get_row_at_index(static_cast<int>(i)));
    }
    drawing_ = false;
    // The selection handler was silent during the rebuild, so the buttons are brought up to date
    // here.
    enable();
  }

  std::shared_ptr<AppModel> model_;
  Gtk::Window* window_;
  Gtk::Button add_, editButton_, duplicate_, remove_;
  // The selected rule's id. It can name a rule that is not in the list, and selectedRule() then
  // finds nothing.
  std::optional<std::string> selection_;
  // Set while an editor is open and cleared through its `closed` callback. If the page goes first,
  // the editor goes with it and its queued work is dropped.
  std::unique_ptr<RuleEditor> editor_;
  bool drawing_ = false;
  // Calls draw() through `this`, so it is declared after the state draw() uses and is destroyed
  // before it.
  std::unique_ptr<Watch> watch_;
  // The list unselects its row as it is destroyed, and its handler then reads the selection and
  // sets the buttons: members go in the reverse of their order here, so the list comes last.
  Gtk::ListBox list_;
};

}  // namespace

// A managed widget: the container it is added to takes charge of its lifetime.
Gtk::Widget* makeRulesPage(const PageContext& context) { return Gtk::make_managed<RulesPage>(context); }

}  // namespace kestovar::settings
