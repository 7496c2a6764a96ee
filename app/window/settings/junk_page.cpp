// The Junk Mail page: the junk filter's behaviour and the blocked senders, on two views chosen at
// its top. Every control saves the whole record through the model at once and shows what the
// model holds afterwards, so a save that failed springs back.
#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::BlockedSettings;
using quenvale::JunkSettings;
using quenvale::localized;

namespace {

// Data runs in a loop: a handler copies the record with peek(), changes one part, saves it and
// runs the watch, whose draw() reads the model back into the controls. While draw() is writing,
// `drawing_` keeps the switch and list handlers from taking its changes for the user's and saving
// them again.
class JunkPage : public Gtk::Box {
 public:
  explicit JunkPage(const PageContext& context)
      : Gtk::Box(Gtk::Orientation::VERTICAL), model_(context.model), window_(context.window) {
    // Both views are built before the watch exists, because draw() uses junkArrival_,
    // blockedArrival_ and blockedEnabled_ without a null check and they are filled in only by
    // these two calls.
    stack_.add(*wrapped(behaviourPage()), "behaviour", localized("Junk Mail Behaviours"));
    stack_.add(*wrapped(blockedPage()), "blocked", localized("Blocked"));
    stack_.set_vexpand(true);
    switcher_.set_stack(stack_);
    switcher_.set_halign(Gtk::Align::CENTER);
    setAccessibleLabel(switcher_, localized("Junk Mail Views"));
    switcher_.set_margin_top(16);
    append(switcher_);
    append(stack_);
    // Made last, when every control draw() touches is in place. Until then saveJunk and
    // saveBlocked find no watch and skip the redraw.
    watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
  }

 private:
  // A choice of two ways, as a row whose list offers them (the toolkit's check buttons cannot be
  // pressed by a screen reader). `chosen` learns the index the user picked.
  GtkWidget* choiceRow(const std::string& title, const std::vector<std::string>& labels,
                       std::function<void(std::size_t)> chosen) {
    // No initial choice is passed, since draw() sets the index from the model. That call changes
    // the selection too, so the callback is passed on only when `drawing_` is off.
    return comboRow(title, labels, std::nullopt, [this, chosen = std::move(chosen)](std::size_t index) {
      if (!drawing_) chosen(index);
    });
  }

  // A switch that changes one field of the junk record.
  GtkWidget* junkSwitch(const std::string& title, bool JunkSettings::*field) {
    // switchRow hands back the switch through `control`. It is kept with its member pointer, so
    // draw() can refresh all the junk switches in one loop and a new switch needs no code there.
    Gtk::Switch* control = nullptr;
    auto* row = switchRow(
        localized(title), false,
        [this, field](bool on) {
          // draw() calls set_active, which lands here as well; without this return a mere redraw
          // would save the record.
          if (drawing_) return;
          // A copy of the whole record, taken when the switch is flipped and not when the page was
          // built, so the other fields keep their latest values when it is saved.
          auto junk = model_->junkSettings.peek();
          junk.*field = on;
          saveJunk(junk);
        },
        &control);
    junkSwitches_.emplace_back(control, field);
    return row;
  }

  // With no mailActions nothing is saved, but the redraw still runs: a switch flipped on while the
  // model says off is put back to off.
  void saveJunk(const JunkSettings& junk) {
    // Shown at once; a save the store refuses puts the stored value back when it lands.
    if (model_->mailActions) model_->mailActions->saveJunkSettings(junk);
    // Must follow the save, so that draw() reads what the save left in the model.
    if (watch_) watch_->run();
  }
  // The same steps as saveJunk for the blocked record: save if there is something to save with,
  // then redraw from the model.
  void saveBlocked(const BlockedSettings& blocked) {
    if (model_->mailActions) model_->mailActions->saveBlockedSettings(blocked);
    if (watch_) watch_->run();
  }

  GtkWidget* behaviourPage() {
    auto* page = preferencesPage(localized("Junk Mail Behaviours"));
    auto* enable = preferencesGroup("");
    addToGroup(enable, junkSwitch("Enable junk mail filtering", &JunkSettings::isEnabled));
    addToPage(page, enable);

    // Groups put in junkGroups_ are greyed by draw() while filtering is off. The group with the
    // main switch is left out on purpose, or the filter could not be turned on again from here.
    junkGroups_.push_back(preferencesGroup(""));
    junkArrival_ =
        choiceRow(localized("When junk mail arrives"),
                  {localized("Mark it as read, but leave it in my Inbox"), localized("Move it to the Junk mailbox")},
                  [this](std::size_t index) {
                    auto junk = model_->junkSettings.peek();
                    // The index follows the order of the two labels above: 1 is the Junk mailbox,
                    // anything else leaves the mail in the Inbox. draw() maps the value back the
                    // same way, so labels, this line and draw() have to change together.
                    junk.arrival = index == 1 ? JunkSettings::Arrival::moveToJunk : JunkSettings::Arrival::markRead;
                    // Picking the choice already stored leaves the copy equal to the model's
                    // record, and then nothing is saved.
                    if (junk != model_->junkSettings.peek()) saveJunk(junk);
                  });
    addToGroup(junkGroups_.back(), junkArrival_);

    junkGroups_.push_back(preferencesGroup(localized("These messages are never treated as junk")));
    addToGroup(junkGroups_.back(), junkSwitch("Sender of message is in my Contacts", &JunkSettings::exemptContacts));
    addToGroup(junkGroups_.back(),
               junkSwitch("Sender of message is in my Previous Recipients", &JunkSettings::exemptPreviousRecipients));
    addToGroup(junkGroups_.back(),
               junkSwitch("Message is addressed using my full name", &JunkSettings::exemptFullName));

    junkGroups_.push_back(preferencesGroup(
        "",
        localized("Pelwyn learns from you: mail from a sender you move to Junk is treated as junk, and a sender you "
                  "move back to the Inbox is trusted. Junk headers are the spam verdicts your mail provider adds.")));
    addToGroup(junkGroups_.back(), junkSwitch("Trust junk mail headers in messages", &JunkSettings::trustHeaders));
    addToGroup(junkGroups_.back(),
               junkSwitch("Filter junk mail before applying my rules", &JunkSettings::filterBeforeRules));
    auto* reset = Gtk::make_managed<Gtk::Button>(localized("Reset…"));
    reset->set_halign(Gtk::Align::START);
    reset->set_margin_top(12);
    reset->signal_clicked().connect([this] {
      // The answer may come after this page is gone, so the callback holds neither `this` nor a
      // strong pointer. It locks the model when the answer arrives and does nothing if the model
      // has gone, has no mailActions, or the user cancelled.
      std::weak_ptr<AppModel> weak = model_;
      presentAlert(
          window_, localized("Reset the junk mail filter?"),
          localized("Pelwyn forgets the senders it learned from the messages you moved to or out of Junk. Your "
                    "Junk mailboxes aren't changed."),
          localized("Cancel"), localized("Reset"), true, [weak](bool confirmed) {
            auto model = weak.lock();
            if (confirmed && model && model->mailActions) model->mailActions->forgetLearnedJunkSenders();
          });
    });
    addToGroup(junkGroups_.back(), *reset);
    // The groups go on the page in the order they were pushed, below the main switch added
    // earlier.
    for (auto* group : junkGroups_) addToPage(page, group);
    return page;
  }

  GtkWidget* blockedPage() {
    auto* page = preferencesPage(localized("Blocked"));
    auto* enable = preferencesGroup("");
    // The `true` here is only a starting state that draw() replaces with the stored value. The
    // switch comes back through blockedEnabled_, which draw() needs.
    addToGroup(enable, switchRow(
                           localized("Enable blocked mail filtering"), true,
                           [this](bool on) {
                             if (drawing_) return;
                             auto blocked = model_->blockedSettings.peek();
                             blocked.isEnabled = on;
                             saveBlocked(blocked);
                           },
                           &blockedEnabled_));
    addToPage(page, enable);

    // As on the other view, the groups in this list are greyed while blocking is off, and the main
    // switch stays outside it.
    blockedGroups_.push_back(preferencesGroup(""));
    blockedArrival_ = choiceRow(
        localized("When email from a blocked sender arrives"),
        {localized("Mark it as read, but leave it in my Inbox"), localized("Move it to the Trash")},
        [this](std::size_t index) {
          auto blocked = model_->blockedSettings.peek();
          // Index 1 is the Trash and anything else marks the mail read, matching the label order
          // above and blockedIndex in draw().
          blocked.arrival = index == 1 ? BlockedSettings::Arrival::moveToTrash : BlockedSettings::Arrival::markRead;
          if (blocked != model_->blockedSettings.peek()) saveBlocked(blocked);
        });
    addToGroup(blockedGroups_.back(), blockedArrival_);

    blockedGroups_.push_back(
        preferencesGroup(localized("Blocked senders"),
                         localized("You can also block the sender of a message from Message › Block Sender.")));
    senders_.set_selection_mode(Gtk::SelectionMode::SINGLE);
    senders_.add_css_class("boxed-list");
    setAccessibleLabel(senders_, localized("Blocked senders"));
    auto* empty = Gtk::make_managed<Gtk::Label>(localized("No blocked senders"));
    empty->add_css_class("dim-label");
    empty->set_margin(12);
    // The list box shows this label by itself whenever it has no visible rows, so draw() needs no
    // case for an empty list.
    senders_.set_placeholder(*empty);
    // Runs for the user's clicks and also when a selected row is taken out, so Remove is on only
    // while some row is selected.
    senders_.signal_selected_rows_changed().connect(
        [this] { remove_.set_sensitive(senders_.get_selected_row() != nullptr); });
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // The scroller follows the list's own height between these two limits: one or two short rows
    // still get 140 pixels, and a list taller than 280 scrolls.
    scroller->set_min_content_height(140);
    scroller->set_max_content_height(280);
    scroller->set_propagate_natural_height(true);
    scroller->set_child(senders_);
    setAccessibleLabel(*scroller, localized("Blocked senders"));
    addToGroup(blockedGroups_.back(), *scroller);

    auto* entryRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    entryRow->set_margin_top(8);
    address_.set_placeholder_text(localized("Address or @domain to block"));
    setAccessibleLabel(address_, localized("Address or @domain to block"));
    address_.set_hexpand(true);
    block_.set_label(localized("Block"));
    remove_.set_label(localized("Remove"));
    // Both buttons start off, as nothing is typed or selected yet; the handlers below switch them
    // on.
    block_.set_sensitive(false);
    remove_.set_sensitive(false);
    // Asked again on every change of the text. addBlocked repeats the test, because Enter in the
    // entry reaches it without going through this button.
    address_.signal_changed().connect([this] { block_.set_sensitive(canBlock(address_.get_text().raw())); });
    address_.signal_activate().connect([this] { addBlocked(); });
    block_.signal_clicked().connect([this] { addBlocked(); });
    remove_.signal_clicked().connect([this] {
      auto* row = senders_.get_selected_row();
      if (!row || !model_->mailActions) return;
      // Rows are appended in the order of the senders, so the row's index is also the sender's. A
      // row outside any list gives -1, which becomes a huge number here and fails the bounds test
      // below.
      const auto index = static_cast<std::size_t>(row->get_index());
      const auto& senders = model_->blockedSettings.peek().senders;
      if (index < senders.size()) model_->mailActions->unblockSender(senders[index]);
      senders_.unselect_all();
      remove_.set_sensitive(false);
    });
    entryRow->append(address_);
    entryRow->append(block_);
    entryRow->append(remove_);
    addToGroup(blockedGroups_.back(), *entryRow);
    for (auto* group : blockedGroups_) addToPage(page, group);
    return page;
  }

  // Called by Enter and by the Block button. Text that canBlock refuses stays in the entry, so the
  // user can correct it.
  void addBlocked() {
    const std::string text = address_.get_text();
    if (!canBlock(text)) return;
    auto blocked = model_->blockedSettings.peek();
    blocked.add(text);
    saveBlocked(blocked);
    // Clearing the entry fires its changed signal, so the Block button is judged again for the
    // empty text.
    address_.set_text("");
  }

  // The only place where the model's values are written into the controls. Each one is set only if
  // it differs, which spares needless change signals.
  void draw() {
    const auto& junk = model_->junkSettings.get();
    const auto& blocked = model_->blockedSettings.get();
    drawing_ = true;
    for (auto& [control, field] : junkSwitches_)
      if (control->get_active() != junk.*field) control->set_active(junk.*field);
    // The reverse of the mapping in the row's callback: moveToJunk selects row 1, any other value
    // row 0.
    const guint junkIndex = junk.arrival == JunkSettings::Arrival::moveToJunk ? 1 : 0;
    if (adw_combo_row_get_selected(ADW_COMBO_ROW(junkArrival_)) != junkIndex)
      adw_combo_row_set_selected(ADW_COMBO_ROW(junkArrival_), junkIndex);
    for (auto* group : junkGroups_) gtk_widget_set_sensitive(group, junk.isEnabled);
    if (blockedEnabled_->get_active() != blocked.isEnabled) blockedEnabled_->set_active(blocked.isEnabled);
    const guint blockedIndex = blocked.arrival == BlockedSettings::Arrival::moveToTrash ? 1 : 0;
    if (adw_combo_row_get_selected(ADW_COMBO_ROW(blockedArrival_)) != blockedIndex)
      adw_combo_row_set_selected(ADW_COMBO_ROW(blockedArrival_), blockedIndex);
    for (auto* group : blockedGroups_) gtk_widget_set_sensitive(group, blocked.isEnabled);
    // Rows are rebuilt only when the senders differ from those last shown. Flipping a switch also
    // runs draw(), and with this test it leaves the user's selected sender alone.
    if (blocked.senders != shownSenders_) {
      while (auto* row = senders_.get_row_at_index(0)) senders_.remove(*row);
      for (const auto& sender : blocked.senders) {
        auto* label = Gtk::make_managed<Gtk::Label>(sender);
        label->set_xalign(0);
        label->set_margin(10);
        label->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_child(*label);
        setAccessibleLabel(*row, sender);
        senders_.append(*row);
      }
      shownSenders_ = blocked.senders;
      // The new rows start unselected, so there is nothing for Remove to act on.
      remove_.set_sensitive(false);
    }
    drawing_ = false;
  }

  std::shared_ptr<AppModel> model_;
  // The window the reset question is shown over; this page does not own it.
  Gtk::Window* window_;
  Gtk::StackSwitcher switcher_;
  Gtk::Stack stack_;
  std::vector<std::pair<Gtk::Switch*, bool JunkSettings::*>> junkSwitches_;
  GtkWidget* junkArrival_ = nullptr;
  GtkWidget* blockedArrival_ = nullptr;
  std::vector<GtkWidget*> junkGroups_, blockedGroups_;
  Gtk::Switch* blockedEnabled_ = nullptr;
  // What the list's rows show now. It starts empty like the list, so a first draw with no senders
  // builds nothing.
  std::vector<std::string> shownSenders_;
  Gtk::Entry address_;
  Gtk::Button block_, remove_;
  bool drawing_ = false;
  // Its callback uses `this`. Declared after the controls above, it is destroyed before them.
  std::unique_ptr<Watch> watch_;
  // The list unselects its row as it is destroyed, and its handler then sets Remove: members go in
  // the reverse of their order here, so the list comes after everything its handler touches.
  Gtk::ListBox senders_;
};

}  // namespace

Gtk::Widget* makeJunkPage(const PageContext& context) { return Gtk::make_managed<JunkPage>(context); }

}  // namespace kestovar::settings
