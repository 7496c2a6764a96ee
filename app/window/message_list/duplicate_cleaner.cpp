// The duplicate cleaner sheet.
#include "app/window/message_list/duplicate_cleaner.hpp"

#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/off_main.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "app/window/message_list/list_sheets_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::DuplicateGroup;
using quenvale::localized;

// Builds the sheet's fixed frame once (title, content box, button row), draws the waiting state,
// then starts the search for duplicates. From there everything shown follows from three optionals:
// groups_ (empty until the search ends), moved_ (set once a move went through) and failure_ (the
// last refusal). A handler or a finished background step changes these or selected_, then calls
// draw(), or drawButtons() when the list itself need not change. The search and the move finish
// after a wait, so both check that the sheet still exists before touching its members.
DuplicateCleaner::DuplicateCleaner(std::shared_ptr<AppModel> model, std::function<void()> close)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), model_(std::move(model)), close_(std::move(close)) {
  set_margin(20);
  auto* title = Gtk::make_managed<Gtk::Label>(localized("Duplicate Messages"));
  title->add_css_class("title-2");
  title->set_xalign(0);
  append(*title);
  content_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  append(*content_);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons_ = buttons;
  selectAll_ = Gtk::make_managed<Gtk::Button>();
  // The button is hidden until there are sets to choose from, but the handler still checks
  // groups_, which it dereferences. The full draw() is needed here because the checkboxes take
  // their state from selected_ only when they are built.
  selectAll_->signal_clicked().connect([this] {
    if (!groups_) return;
    selected_ = selectAllToggled(*groups_, selected_);
    draw();
  });
  buttons->append(*selectAll_);
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  buttons->append(*spacer);
  buttonSpace_ = spacer;
  cancel_ = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  cancel_->signal_clicked().connect([this] { close_(); });
  buttons->append(*cancel_);
  primary_ = Gtk::make_managed<Gtk::Button>();
  primary_->add_css_class("suggested-action");
  // One button has two roles, decided at the press by the same condition that drawButtons() uses
  // for its label. While the search runs, when nothing was found and after a move it closes the
  // sheet; only with sets listed does it move copies. Keep the two conditions alike, or the label
  // and the action part ways.
  primary_->signal_clicked().connect([this] {
    if (groups_ && !groups_->empty() && !moved_)
      move();
    else
      close_();
  });
  buttons->append(*primary_);
  append(*buttons);
  // Return presses the main button, also from a set's checkbox (which would take it for itself);
  // a focused button presses itself.
  auto keys = Gtk::EventControllerKey::create();
  // The capture phase runs from the window down to the focused widget, so this sees Return before
  // a checkbox does.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter) return false;
        auto* root = get_root();
        // A GTK 4 check button is not a Gtk::Button, so a focused checkbox fails this cast and
        // Return goes on to the main button. With Cancel focused the cast succeeds and the key is
        // passed on, so Cancel presses itself.
        if (root && dynamic_cast<Gtk::Button*>(root->get_focus())) return false;
        // With no copies chosen the main button is insensitive: nothing is pressed, yet the key
        // still counts as handled and does not reach the checkbox.
        if (primary_->is_sensitive()) primary_->activate();
        return true;
      },
      false);
  add_controller(keys);
  draw();

  // The search reads every location of the store: away from the main thread.
  std::weak_ptr<bool> alive = alive_;
  // The coroutine holds the model by a shared pointer of its own, so the model lasts until the
  // search ends even when the sheet is closed first.
  auto owner = model_;
  model_->spawn([this, alive, model = owner]() -> asio::awaitable<void> {
    // The function run in the background captures the database alone, nothing of the sheet. An
    // exception is turned into the second half of the pair there, so that the coroutine receives
    // it as a plain value.
    std::function<std::pair<std::vector<DuplicateGroup>, std::optional<std::string>>()> read = [db = model->db()] {
      try {
        return std::pair{quenvale::findDuplicates(*db), std::optional<std::string>()};
      } catch (const std::exception& error) {
        return std::pair{std::vector<DuplicateGroup>{}, std::optional<std::string>(error.what())};
      }
    };
    auto found = co_await runOffMain<std::pair<std::vector<DuplicateGroup>, std::optional<std::string>>>(
        model->environment().background, read);
    // This comes before the check for the sheet: the error belongs to the model, which is still
    // held, so it is reported even when the sheet closed during the search.
    if (found.second) model->errorMessage = *found.second;
    // From here on members of the sheet are touched, so a sheet that is gone must end the
    // coroutine first.
    if (alive.expired()) co_return;
    groups_ = std::move(found.first);
    // The first choice is made from the groups just stored, and both must be in place before
    // draw() reads them together.
    selected_ = preselectedDuplicates(*groups_);
    draw();
  });
}

// The search and the move hold only weak references to alive_, so they find it expired once the
// sheet's members are destroyed.
DuplicateCleaner::~DuplicateCleaner() { *alive_ = false; }

void DuplicateCleaner::setNarrow(bool narrow) {
  if (narrow == narrow_) return;
  narrow_ = narrow;
  buttons_->set_orientation(narrow ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL);
  buttonSpace_->set_visible(!narrow);
  // Only the list of sets depends on the width (180 against 360 pixels high), so the other states
  // need no redraw. A list drawn later reads narrow_ for itself, and the boxes ticked survive the
  // rebuild because they are kept in selected_.
  if (groups_ && !groups_->empty() && !moved_) draw();
}

Gtk::Widget* DuplicateCleaner::status(const char* symbol, const std::string& title, const std::string& text) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  box->set_margin_top(8);
  box->set_margin_bottom(8);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(std::string(iconName(symbol)));
  hideFromAccessibility(*image);
  image->set_pixel_size(32);
  image->add_css_class("success");
  image->set_valign(Gtk::Align::START);
  box->append(*image);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  auto* heading = Gtk::make_managed<Gtk::Label>(title);
  heading->add_css_class("heading");
  heading->set_xalign(0);
  texts->append(*heading);
  auto* body = Gtk::make_managed<Gtk::Label>(text);
  body->add_css_class("dim-label");
  body->set_wrap(true);
  body->set_xalign(0);
  texts->append(*body);
  box->append(*texts);
  return box;
}

// Needs groups_ to be set, as it is in the last branch of draw(), the one caller. The list is
// built from nothing on each call, with every checkbox taking its state from selected_.
Gtk::Widget* DuplicateCleaner::groupList() {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // (A phone's short window keeps room for the buttons under it.)
  scroller->set_size_request(-1, narrow_ ? 180 : 360);
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  setAccessibleLabel(*scroller, localized("Duplicate Messages"));
  auto* sections = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  // The order of this list is the order of the sections. A kind without any set is skipped with
  // its header and footer, so sets of one kind alone give one section.
  for (auto kind : {DuplicateGroup::Kind::sameMailbox, DuplicateGroup::Kind::otherMailboxes}) {
    std::vector<const DuplicateGroup*> shown;
    for (const auto& group : *groups_)
      if (group.kind == kind) shown.push_back(&group);
    if (shown.empty()) continue;
    auto* header = Gtk::make_managed<Gtk::Label>(duplicateSectionTitle(kind, shown.size()));
    header->add_css_class("heading");
    header->set_xalign(0);
    sections->append(*header);
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->add_css_class("boxed-list");
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    setAccessibleLabel(*list, duplicateSectionTitle(kind, shown.size()));
    for (const auto* group : shown) {
      auto* check = Gtk::make_managed<Gtk::CheckButton>();
      // Set before the toggled handler is connected, so filling in the list does not count as the
      // user's choice.
      check->set_active(selected_.contains(group->id));
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
      auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
      const std::string subject = group->subject.empty() ? localized("(No Subject)") : group->subject;
      auto* subjectLabel = Gtk::make_managed<Gtk::Label>(subject);
      subjectLabel->set_xalign(0);
      subjectLabel->set_hexpand(true);
      subjectLabel->set_ellipsize(Pango::EllipsizeMode::END);
      top->append(*subjectLabel);
      auto* date = Gtk::make_managed<Gtk::Label>(dayMonthYearText(group->date));
      date->add_css_class("dim-label");
      top->append(*date);
      texts->append(*top);
      auto* from = Gtk::make_managed<Gtk::Label>(group->from);
      from->add_css_class("caption");
      from->add_css_class("dim-label");
      from->set_xalign(0);
      texts->append(*from);
      auto* keep = Gtk::make_managed<Gtk::Label>(duplicateKeepLine(*group, model_->accounts.peek()));
      keep->add_css_class("caption");
      keep->add_css_class("dim-label");
      keep->set_xalign(0);
      keep->set_wrap(true);
      texts->append(*keep);
      check->set_child(*texts);
      setAccessibleLabel(*check, subject + ", " + group->from);
      // The handler outlives this loop, so it keeps a copy of the id and not the pointer into
      // groups_.
      const std::string id = group->id;
      check->signal_toggled().connect([this, check, id] {
        if (check->get_active())
          selected_.insert(id);
        else
          selected_.erase(id);
        // Only the buttons follow a tick. A full draw() would remove the very checkbox whose
        // signal is being handled, and the list's scroll position with it.
        drawButtons();
      });
      auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
      row->set_child(*check);
      row->set_activatable(false);
      list->append(*row);
    }
    sections->append(*list);
    if (kind == DuplicateGroup::Kind::otherMailboxes) {
      auto* footer = Gtk::make_managed<Gtk::Label>(
          localized("Often on purpose (filed but left in the Inbox). Select only the ones you don’t need."));
      footer->add_css_class("caption");
      footer->add_css_class("dim-label");
      footer->set_xalign(0);
      footer->set_wrap(true);
      sections->append(*footer);
    }
  }
  scroller->set_child(*sections);
  return scroller;
}

// Clears the content box and fills it for exactly one state. The order of the tests matters:
// groups_ keeps its sets after a move, so moved_ has to be asked first or the old list would come
// back. moved_ is tested for being set, not for its number, so an outcome of 0 still shows the
// finished state.
void DuplicateCleaner::draw() {
  while (auto* child = content_->get_first_child()) content_->remove(*child);
  if (moved_) {
    content_->append(*status("checkmark.circle", movedCopiesTitle(*moved_),
                             localized("The originals stay where they were, with the copies’ read and flag state. You "
                                       "can restore copies from the Trash.")));
  } else if (!groups_) {
    auto* progress = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    progress->set_margin_top(24);
    progress->set_margin_bottom(24);
    progress->set_halign(Gtk::Align::CENTER);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_spinning(true);
    progress->append(*spinner);
    progress->append(*Gtk::make_managed<Gtk::Label>(localized("Looking for duplicates…")));
    content_->append(*progress);
  } else if (groups_->empty()) {
    content_->append(
        *status("checkmark.seal", localized("No duplicates"), localized("Every email is in each mailbox only once.")));
  } else {
    if (failure_) {
      auto* failed =
          Gtk::make_managed<Gtk::Label>(localized("The copies could not be moved to the Trash: ") + *failure_);
      failed->add_css_class("error");
      failed->set_wrap(true);
      failed->set_xalign(0);
      content_->append(*failed);
    }
    auto* explanation = Gtk::make_managed<Gtk::Label>(
        localized("Pelwyn keeps the oldest copy and moves the others to the Trash, where you can restore them."));
    explanation->add_css_class("dim-label");
    explanation->set_wrap(true);
    explanation->set_xalign(0);
    content_->append(*explanation);
    content_->append(*groupList());
  }
  drawButtons();
}

// Selecting all and cancelling make sense only while sets are listed; in the other states the main
// button reads Done and can always be pressed. Otherwise its label and sensitivity come from the
// number of copies the present choice would move, and a count of 0 disables it.
void DuplicateCleaner::drawButtons() {
  const bool choosing = groups_ && !groups_->empty() && !moved_;
  selectAll_->set_visible(choosing);
  cancel_->set_visible(choosing);
  if (choosing) {
    selectAll_->set_label(selectAllTitle(*groups_, selected_));
    const auto count = copiesToMove(*groups_, selected_);
    primary_->set_label(moveCopiesTitle(count));
    primary_->set_sensitive(count > 0);
  } else {
    primary_->set_label(localized("Done"));
    primary_->set_sensitive(true);
  }
}

// Passes the chosen sets to the model's mail actions and returns; the outcome arrives in the
// callback, whose draw() works out the main button's state again.
void DuplicateCleaner::move() {
  if (!groups_ || !model_->mailActions) return;
  // The store's part runs off the main thread; the sheet shows its outcome once done.
  primary_->set_sensitive(false);
  model_->mailActions->cleanDuplicates(
      selectedDuplicates(*groups_, selected_),
      [this, alive = std::weak_ptr<bool>(alive_)](std::int64_t moved, const std::optional<std::string>& refused) {
        if (alive.expired()) return;
        if (refused) {
          // groups_, selected_ and moved_ stay as they were, so draw() lists the same sets with
          // the same choice under the refusal, and another press tries again.
          failure_ = refused;
        } else {
          failure_.reset();
          moved_ = moved;
        }
        draw();
      });
}

}  // namespace kestovar
