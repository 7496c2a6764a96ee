/*
 * Draws the sidebar as one GTK list box and turns clicks, keys, menus and drags on its rows into
 * changes of the model or calls on `requests`. A watch calls draw, which builds fresh entries from
 * the model and the stored sidebar state, then either updates the rows in place or rebuilds them.
 * entries_ and rows_ run in parallel: the widgets at index i show the entry at index i, and
 * selection, keys and menus rely on that. A contacts selection is kept apart in contactsScope_ and
 * shown in a popover, while the model's selectedScope holds the others. Section and calendar
 * account moves made by a drop wait for an idle callback, which checks alive_ in case the view has
 * gone.
 */
#include "app/window/sidebar/sidebar_view.hpp"

#include <algorithm>
#include <cstdio>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/calendar/contact_ops.hpp"
#include "app/window/contacts/contacts_view.hpp"
#include "app/window/message_list/dragged_rows.hpp"
#include "app/window/sidebar/sidebar_drag.hpp"
#include "app/window/sidebar/smart_mailbox_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_bridges.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailboxScope;

namespace {

// Two lists with the same rows in the same places differ only in what updates in place.
bool sameShape(const std::vector<SidebarEntry>& a, const std::vector<SidebarEntry>& b) {
  // Decides whether draw may keep the widgets. A field whose change needs another widget, icon or
  // CSS class must be compared here, because updateRows leaves those alone. Titles, counts and
  // help texts are left out: a count going from 3 to 4 keeps the shape and only changes a label.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    // The tooltip and the checkbox are compared by presence alone. Ticked against unticked is the
    // same shape, since updateRows can flip the box, but an issue appearing on an account needs a
    // button that does not exist yet, so that forces a rebuild.
    if (x.kind != y.kind || x.key != y.key || x.indent != y.indent || x.collapsible != y.collapsible ||
        x.expanded != y.expanded || x.symbol != y.symbol || x.color != y.color || x.mediumIcon != y.mediumIcon ||
        x.issueTooltip.empty() != y.issueTooltip.empty() || x.accountId != y.accountId ||
        x.checked.has_value() != y.checked.has_value())
      return false;
  }
  return true;
}

std::string countText(std::int64_t count) {
  // Grouped digits of the user's locale ("1,234"); plain digits when the locale cannot be read.
  char text[32];
  // The quote flag asks printf for the thousands separators of LC_NUMERIC. snprintf is given the
  // buffer size, so a text too long for it would be cut short and still end in a null.
  std::snprintf(text, sizeof text, "%'lld", static_cast<long long>(count));
  return text;
}

// The warning button of a row whose account has an issue; the tooltip is its spoken name too.
Gtk::Button* appendIssueButton(Gtk::Box& box, const std::string& tooltip, std::function<void()> clicked) {
  // The button is managed, so the box owns it. The returned pointer is kept in RowWidgets so that
  // updateRows can change the tooltip, and it is good only as long as the row is.
  auto* issue = Gtk::make_managed<Gtk::Button>();
  issue->set_icon_name(std::string(iconName("exclamationmark.triangle.fill")));
  issue->add_css_class("flat");
  issue->add_css_class("warning");
  nameWithHelp(*issue, tooltip, tooltip);
  issue->signal_clicked().connect(std::move(clicked));
  box.append(*issue);
  return issue;
}

}  // namespace

// state_ is read through the member model_, because the parameter has been moved from by then.
// This needs model_ to be declared before state_ in the class, as members are initialised in the
// order of their declaration.
SidebarView::SidebarView(std::shared_ptr<AppModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)), state_(SidebarState::read(model_->settings())) {
  add_css_class("sidebar-pane");
  list_.add_css_class("navigation-sidebar");
  list_.set_selection_mode(Gtk::SelectionMode::SINGLE);
  setAccessibleLabel(list_, localized("Sidebar"));
  list_.signal_row_selected().connect([this](Gtk::ListBoxRow* row) { selectRow(row); });
  // The mailbox already selected, clicked again: its list comes forward all the same (in a
  // narrow window, where the sidebar is a page of its own, that is the way back to it).
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    // Selecting a row also activates it on a click, so the test for the selected row limits this
    // to the row that holds the selection. `chosen` is an optional callback and may be empty.
    if (row && row == list_.get_selected_row() && chosen) chosen();
  });
  scroller_.set_child(list_);
  scroller_.set_vexpand(true);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  setAccessibleLabel(scroller_, localized("Mailboxes"));
  append(scroller_);
  // Tab and Shift+Tab leave the list for the next stop of the window: they never move the
  // selection (which opens another mailbox). The arrow keys move inside the list; Right and
  // Left open and close a row's disclosure.
  auto keys = Gtk::EventControllerKey::create();
  // In the capture phase the list's controller sees a key before the focused row or a button
  // inside it does. Returning false passes the key on; returning true ends its handling here.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        // With Ctrl or Alt held the key goes on untouched, so Alt+Left does not close a disclosure
        // and Alt+Up can reach the section headers' own handler. Shift is not tested, because
        // Shift+Tab arrives as a keyval of its own, ISO_Left_Tab.
        const auto modifiers = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK);
        if (modifiers != Gdk::ModifierType(0)) return false;
        if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab) return leaveList(true);
        if (keyval == GDK_KEY_ISO_Left_Tab) return leaveList(false);
        return disclosureKey(keyval);
      },
      false);
  list_.add_controller(keys);
  // The foot: older mail downloading, an export, changes waiting to sync; each only while it holds.
  auto pad = [](Gtk::Widget& w) {
    w.set_margin_start(12);
    w.set_margin_end(12);
    w.set_margin_top(8);
    w.set_margin_bottom(8);
  };
  download_.set_orientation(Gtk::Orientation::VERTICAL);
  download_.set_spacing(4);
  download_.add_css_class("caption");
  download_.set_tooltip_text(
      localized("Older mail downloads in the background. You can keep working; new mail arrives as usual."));
  pad(download_);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* arrow = decorativeIcon(std::string(iconName("arrow.down.circle")));
  arrow->add_css_class("accent");
  auto* title = Gtk::make_managed<Gtk::Label>(localized("Downloading mail…"));
  title->set_xalign(0);
  title->set_hexpand(true);
  title->set_margin_end(4);
  downloadPercent_.add_css_class("dim-label");
  downloadPercent_.add_css_class("numeric");
  line->append(*arrow);
  line->append(*title);
  line->append(downloadPercent_);
  download_.append(*line);
  download_.append(downloadBar_);
  downloadCounts_.set_xalign(0);
  downloadCounts_.add_css_class("dim-label");
  downloadCounts_.add_css_class("numeric");
  download_.append(downloadCounts_);
  // The three foot blocks start hidden; draw shows each one when the model, or the export
  // callback, has something to report.
  download_.set_visible(false);
  append(download_);

  exporting_.set_orientation(Gtk::Orientation::VERTICAL);
  exporting_.set_spacing(4);
  pad(exporting_);
  exportText_.set_xalign(0);
  exportText_.add_css_class("caption");
  exportText_.add_css_class("dim-label");
  exporting_.append(exportText_);
  exporting_.append(exportBar_);
  exporting_.set_visible(false);
  append(exporting_);

  pending_.set_spacing(6);
  pad(pending_);
  pending_.add_css_class("caption");
  pending_.add_css_class("dim-label");
  auto* offline = decorativeIcon(std::string(iconName("icloud.slash")));
  footer_.set_xalign(0);
  pending_.append(*offline);
  pending_.append(footer_);
  pending_.set_visible(false);
  append(pending_);

  // The contacts open beside their row, on its trailing side, at a fixed size; the contacts window
  // fills it once the contact lists are given (setContacts).
  contactsPopover_.add_css_class("contacts-popover");
  contactsPopover_.set_position(get_direction() == Gtk::TextDirection::RTL ? Gtk::PositionType::LEFT
                                                                           : Gtk::PositionType::RIGHT);
  // Message commands wait while it is open: their keys belong to the contacts then.
  contactsBlocks_ = std::make_unique<BlocksMessageCommands>(contactsPopover_);
  // However the popover closes, the contacts stop being the selection and the highlight falls back
  // to shownSelection_, the model's scope as draw last read it.
  contactsPopover_.signal_closed().connect([this] {
    contactsScope_.reset();
    showSelection();
  });

  installMenu();
  dropCss_ = Gtk::CssProvider::create();
  // These classes are put on and taken off by showDropFeedback. The provider is added for the
  // whole display, not for this widget, which is why the destructor has to remove it again.
  dropCss_->load_from_data(
      "row.drop-above { box-shadow: inset 0 2px 0 0 @accent_bg_color; }\n"
      "row.drop-below { box-shadow: inset 0 -2px 0 0 @accent_bg_color; }\n"
      "row.drop-highlight { background-color: alpha(@accent_bg_color, 0.25); border-radius: 6px; }\n");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), dropCss_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Starts without rules. colorClass loads them as rows with new colours are made.
  colors_ = Gtk::CssProvider::create();
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), colors_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Comes last because draw works on the foot labels, the popover and the colour provider prepared
  // above.
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

// The callback returns the pair of numbers for the export block, or nullopt while there is no
// export. draw calls it on each pass, and the run here makes the block appear without waiting for
// a change in the model.
void SidebarView::setExportProgress(std::function<std::optional<std::pair<std::int64_t, std::int64_t>>()> progress) {
  exportProgress_ = std::move(progress);
  watch_->run();
}

// The timer and the watch both call back into this object, so they are stopped before anything is
// taken apart. Both popovers were attached with set_parent, which GTK does not undo by itself:
// they must be unparented by hand before their parent widget is finalised.
SidebarView::~SidebarView() {
  contactsTimer_.disconnect();
  contactsBlocks_.reset();
  watch_.reset();
  if (contactsPopover_.get_parent()) contactsPopover_.unparent();
  if (menu_.get_parent()) menu_.unparent();
  Gtk::StyleContext::remove_provider_for_display(Gdk::Display::get_default(), colors_);
  Gtk::StyleContext::remove_provider_for_display(Gdk::Display::get_default(), dropCss_);
}

// Runs inside the watch, so the model values read here with get are the ones it tracks. The order
// matters: entries are compared with the old ones, then stored, then the rows are brought up to
// date from entries_, and the highlight comes last because it needs rows that match the entries.
void SidebarView::draw() {
  takeRequests();
  // Until setContacts has been called there are no containers to read, and the sidebar is built
  // with this empty list.
  static const std::vector<quenvale::ContactContainer> noContainers;
  auto entries = buildSidebar(*model_, state_, contacts_ ? contacts_->contactContainers.get() : noContainers);
  const std::int64_t pending = model_->pendingChanges.get();
  pending_.set_visible(pending >= 1);
  // The footer text is set only for a count of one or more; at zero the whole block is hidden, so
  // its old text does not show.
  if (pending >= 1) footer_.set_text(SidebarFooter::pendingChanges(pending));
  const auto downloading = model_->downloadProgress.get();
  download_.set_visible(downloading.has_value());
  if (downloading) {
    const auto row = SidebarFooter::download(*downloading);
    downloadPercent_.set_text(row.percent);
    downloadBar_.set_fraction(row.fraction);
    downloadCounts_.set_text(row.counts);
  }
  const auto exported = exportProgress_ ? exportProgress_() : std::nullopt;
  exporting_.set_visible(exported.has_value());
  if (exported) {
    const auto block = SidebarFooter::exportProgress(exported->first, exported->second);
    exportText_.set_text(block.text);
    exportBar_.set_fraction(block.fraction);
  }
  // Must be worked out before the move below, which overwrites the old entries. On the first pass
  // entries_ is empty, so a list with rows in it counts as a new shape and the rows are built.
  const bool shape = sameShape(entries, entries_);
  entries_ = std::move(entries);
  if (shape)
    updateRows();
  else
    rebuildRows();
  // The selection is read inside the tracking scope: a change of it redraws the highlight.
  shownSelection_ = contactsScope_ ? contactsScope_ : model_->selectedScope.get();
  showSelection();
}

void SidebarView::rebuildRows() {
  ++rebuilds_;
  applyingSelection_ = true;
  // Removing the rows can move the scroll position, so it is read first and put back once the new
  // rows are in the list.
  const double scrolled = scroller_.get_vadjustment()->get_value();
  if (contactsPopover_.get_parent()) {
    contactsPopover_.popdown();
    contactsPopover_.unparent();
  }
  // dropFeedback_ is a plain pointer to a row. The rows are about to be removed, so it is cleared
  // here; otherwise the next showDropFeedback would touch a widget that is gone.
  dropFeedback_ = nullptr;
  for (auto& w : rows_) list_.remove(*w.row);
  // Sized in one go before the loop, so the reference to rows_[i] handed to makeHeader and makeRow
  // stays good while they fill it in. The fresh RowWidgets also drop the pointers to the removed
  // widgets.
  rows_.assign(entries_.size(), {});
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    auto* row = e.kind == SidebarEntry::Kind::header ? makeHeader(e, rows_[i]) : makeRow(e, rows_[i]);
    rows_[i].row = row;
    list_.append(*row);
  }
  scroller_.get_vadjustment()->set_value(scrolled);
  applyingSelection_ = false;
  // The row whose control rebuilt the list keeps the keyboard focus.
  if (!focusKey_.empty()) {
    // The old widgets are gone, so the focus is found again by the entry's key. In a collapsible
    // row the first child of the box is the disclosure button, which takes the focus; otherwise
    // the first child is no button and the row itself takes it.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key != focusKey_) continue;
      Gtk::Widget* target = rows_[i].row;
      if (auto* box = dynamic_cast<Gtk::Box*>(rows_[i].row->get_child()))
        if (auto* first = box->get_first_child(); first && dynamic_cast<Gtk::Button*>(first)) target = first;
      target->grab_focus();
    }
    // The key serves one rebuild. If it were kept, a later rebuild caused by new mail would pull
    // the focus back into the sidebar.
    focusKey_.clear();
  }
}

// Works only when draw has found the shape unchanged: then rows_ has as many items as entries_, in
// the same order. Labels are compared before they are set, so an unchanged title costs no redraw
// and no new accessible name.
void SidebarView::updateRows() {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto& w = rows_[i];
    const auto& e = entries_[i];
    if (w.title && w.title->get_text().raw() != e.title) {
      w.title->set_text(e.title);
      setAccessibleLabel(*w.row, e.title);
      // A section header's disclosure button is named with the title too (a renamed account).
      if (auto* button = dynamic_cast<Gtk::Button*>(w.title->get_ancestor(Gtk::Button::get_type())))
        setAccessibleLabel(*button, e.title);
    }
    if (w.issue) nameWithHelp(*w.issue, e.issueTooltip, e.issueTooltip);
    // Headers are done at this point: they have a title and perhaps an issue button, but no count
    // and no checkbox.
    if (e.kind != SidebarEntry::Kind::row) continue;
    setCount(w, e);
    setHelp(*w.row, e.help, e.title);
    // The box follows the model here. set_active emits the toggled signal, and applyingCheck_
    // tells that handler that the change came from the model, so that it is not written back as if
    // the user had clicked.
    if (w.check && e.checked && w.check->get_active() != *e.checked) {
      applyingCheck_ = true;
      w.check->set_active(*e.checked);
      applyingCheck_ = false;
    }
  }
}

// A count below one is shown as nothing: the label is emptied and hidden, and the row's spoken
// description is emptied with it. Going from 3 to 0 therefore leaves no stale "3" for a screen
// reader. Headers have no count label and return at once.
void SidebarView::setCount(RowWidgets& w, const SidebarEntry& e) {
  if (!w.count) return;
  const bool shown = e.count >= 1;
  const std::string text = shown ? countText(e.count) : std::string();
  if (w.count->get_text().raw() != text) {
    w.count->set_text(text);
    setAccessibleDescription(*w.row, text);
  }
  w.count->set_visible(shown);
  if (w.count->get_tooltip_text().raw() != e.countHelp) w.count->set_tooltip_text(e.countHelp);
}

// Turns an entry's colour into a CSS class name and makes sure a rule for it exists. An empty
// colour and "foreground" map to fixed classes; other values become one class per colour, shared
// by the rows that use it.
std::string SidebarView::colorClass(const std::string& color) {
  if (color.empty()) return "sidebar-accent";
  if (color == "foreground") return "sidebar-foreground";
  std::string css = cssColorOf(color);
  // Drops the first character, the "#": "#ff8800" gives "sidebar-color-ff8800". The prefix is 14
  // characters long, so the substr(14) below gets "ff8800" back. Changing the prefix means
  // changing that number too.
  std::string name = "sidebar-color-" + css.substr(1);
  if (colorClasses_.insert(name).second) {
    // A tinted checkbox takes the colour for its frame and fills with it when ticked.
    std::string rules;
    // load_from_data replaces everything the provider held, so the rules of the earlier colours
    // are written again together with the new one. Loading only the new rule would take the colour
    // from rows already on screen.
    for (const auto& c : colorClasses_) {
      const std::string hex = "#" + c.substr(14);
      rules += "." + c + " { color: " + hex + "; }\n";
      rules += "checkbutton." + c + " check:checked { background-color: " + hex + "; color: white; }\n";
    }
    colors_->load_from_data(rules);
  }
  return name;
}

Gtk::ListBoxRow* SidebarView::makeHeader(const SidebarEntry& e, RowWidgets& w) {
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  // A section is no mailbox, so the selection cannot land on its header. The row can still take
  // the keyboard focus, which disclosureKey and the Alt+Up and Alt+Down handler depend on.
  row->set_selectable(false);
  row->set_activatable(false);
  row->add_css_class("sidebar-header");
  setAccessibleLabel(*row, e.title);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  auto* title = Gtk::make_managed<Gtk::Label>(e.title);
  title->set_use_markup(false);
  title->set_xalign(0);
  title->set_hexpand(true);
  // Ellipsizing with a limit of 16 characters keeps a long account name from asking for a wider
  // sidebar; hexpand still lets the label use whatever width there is.
  title->set_ellipsize(Pango::EllipsizeMode::END);
  title->set_max_width_chars(16);
  title->add_css_class("heading");
  title->add_css_class("dim-label");
  w.title = title;
  if (e.collapsible) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->add_css_class("flat");
    // The arrow leads, as on the favourites' disclosure rows, so every disclosure sits on one side.
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    inner->append(*decorativeIcon(e.expanded ? "pan-down-symbolic" : "pan-end-symbolic"));
    inner->append(*title);
    button->set_child(*inner);
    button->set_hexpand(true);
    setAccessibleLabel(*button, e.title);
    setAccessibleExpanded(*button, e.expanded);
    // The handler keeps the key and not the entry, because draw replaces entries_ on each pass. It
    // leaves the loop as soon as toggle has run, since toggling may have replaced the vector being
    // walked.
    button->signal_clicked().connect([this, key = e.key] {
      for (const auto& entry : entries_)
        if (entry.key == key) return toggle(entry);
    });
    box->append(*button);
  } else {
    title->set_margin_start(8);
    box->append(*title);
  }
  if (!e.issueTooltip.empty()) {
    // A section id such as "account:12" gives 12: the prefix is 8 characters long. Other sections
    // give 0. The part after the prefix must be a number, as std::stoll throws on other text.
    const std::int64_t account = e.sectionId.rfind("account:", 0) == 0 ? std::stoll(e.sectionId.substr(8)) : 0;
    w.issue = appendIssueButton(*box, e.issueTooltip, [this, account] { handleIssue(account); });
  }
  // Compares with entries_.front(), which works because draw stores the new entries before the
  // rows are made. The header at the very top gets no gap above it.
  box->set_margin_top(e.key == entries_.front().key ? 0 : 8);
  row->set_child(*box);
  makeHeaderMovable(*row, e.sectionId);
  return row;
}

Gtk::ListBoxRow* SidebarView::makeRow(const SidebarEntry& e, RowWidgets& w) {
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  // GTK 4.8 gives list rows no name of their own: name each for screen readers (and the tests).
  setAccessibleLabel(*row, e.title);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  // The final margin depends on the disclosure button. With an indent of 18, a collapsible row
  // keeps 18 and the button fills the space before the icon; a row without one gets 26 + 18 = 44,
  // so that both titles start in line.
  box->set_margin_start(e.indent);
  if (e.collapsible) {
    auto* disclosure = Gtk::make_managed<Gtk::Button>();
    disclosure->set_icon_name(e.expanded ? "pan-down-symbolic" : "pan-end-symbolic");
    disclosure->add_css_class("flat");
    disclosure->add_css_class("sidebar-disclosure");
    setAccessibleLabel(*disclosure, (e.expanded ? localized("Collapse ") : localized("Expand ")) + e.title);
    setAccessibleExpanded(*disclosure, e.expanded);
    disclosure->signal_clicked().connect([this, key = e.key] {
      for (const auto& entry : entries_)
        if (entry.key == key) return toggle(entry);
    });
    box->append(*disclosure);
  } else if (e.indent == 0) {
    box->set_margin_start(26);  // rows line up with the rows that have a disclosure button
  } else {
    box->set_margin_start(26 + e.indent);
  }
  if (e.checked) {
    // A calendar's checkbox shows or hides its events.
    auto* check = Gtk::make_managed<Gtk::CheckButton>();
    check->set_active(*e.checked);
    check->add_css_class(colorClass(e.color));
    // A click on the checkbox leaves the keyboard focus where it was.
    check->set_focus_on_click(false);
    setAccessibleLabel(*check, localized("Show Events of ") + e.title);
    // The scope is copied into the handler, as the entry will be replaced by later draws. An entry
    // with a checkbox must have a scope, because it is dereferenced here. A toggle made by
    // updateRows is ignored, and so is one made while there is no calendar model.
    check->signal_toggled().connect([this, check, scope = *e.scope] {
      if (applyingCheck_ || !model_->calendarModel) return;
      model_->calendarModel->setCalendarShown(scope.identifier(), check->get_active());
    });
    w.check = check;
    box->append(*check);
  } else {
    auto* icon = decorativeIcon(std::string(iconName(e.symbol)));
    icon->set_icon_size(e.mediumIcon ? Gtk::IconSize::NORMAL : Gtk::IconSize::NORMAL);
    icon->set_pixel_size(e.mediumIcon ? 14 : 16);
    icon->add_css_class(colorClass(e.color));
    box->append(*icon);
  }
  auto* title = Gtk::make_managed<Gtk::Label>(e.title);
  // Mailbox and account names are free text. As markup, a name with "&" or "<" in it would fail to
  // parse.
  title->set_use_markup(false);
  title->set_xalign(0);
  title->set_hexpand(true);
  title->set_ellipsize(Pango::EllipsizeMode::END);
  title->set_max_width_chars(16);
  w.title = title;
  box->append(*title);
  if (!e.issueTooltip.empty())
    w.issue =
        appendIssueButton(*box, e.issueTooltip, [this, account = e.accountId.value_or(0)] { handleIssue(account); });
  auto* count = Gtk::make_managed<Gtk::Label>();
  count->add_css_class("dim-label");
  count->add_css_class("numeric");
  count->add_css_class("sidebar-count");
  w.count = count;
  // Set here although rebuildRows assigns it too: setCount below writes the count into the row's
  // accessible description through w.row, and rebuildRows fills the field only after makeRow has
  // returned.
  w.row = row;
  box->append(*count);
  row->set_child(*box);
  if (!e.help.empty()) setHelp(*row, e.help, e.title);
  setCount(w, e);
  if (e.scope && e.scope->kind() == MailboxScope::Kind::calendarAccount) {
    // Calendar accounts are put in order by dragging their rows onto one another.
    makeKeyDraggable(
        *row, calendarAccountDragPrefix, e.scope->identifier(), [this] { return calendarAccountIds(*model_); },
        [this, id = e.scope->identifier()](const std::string& dragged) {
          dropCalendarAccount(*model_, id, {std::string(calendarAccountDragPrefix) + dragged});
        });
  } else {
    makeRowDraggable(*row, dropRow(e.scope, e.accountId));
  }
  return row;
}

// Flips one disclosure and redraws. The argument usually lies inside entries_, which a redraw
// replaces, so nothing may read it after the watch has run. Which piece of state changes depends
// first on the kind of entry, then on its section, then on its scope.
void SidebarView::toggle(const SidebarEntry& e) {
  Settings& settings = model_->settings();
  // The rebuild that follows destroys the button or row that was used; rebuildRows reads this key
  // to give the focus to its successor.
  focusKey_ = e.key;
  if (e.kind == SidebarEntry::Kind::header) {
    // At most one account section is open.
    const std::int64_t id = std::stoll(e.expansionKey);
    // With section 3 open, toggling 5 leaves only 5 open, and toggling 5 again leaves none. The
    // header's expansionKey has to be the account id in digits. Unlike the other disclosures, this
    // one is not stored in the settings.
    if (state_.expandedAccountId == id)
      state_.expandedAccountId.reset();
    else
      state_.expandedAccountId = id;
  } else if (e.sectionId == "favorites") {
    // erase returns how many keys it removed. Zero means the row was closed, so its key is
    // inserted; one means it was open and is now closed. This test comes before those on the
    // scope, so a row among the favourites changes this set whatever its scope is.
    if (!state_.expandedFavorites.erase(e.expansionKey)) state_.expandedFavorites.insert(e.expansionKey);
    state_.storeExpandedFavorites(settings);
  } else if (e.scope && e.scope->kind() == MailboxScope::Kind::calendar) {
    state_.calendarsExpanded = !state_.calendarsExpanded;
    state_.storeCalendarsExpanded(settings);
  } else if (e.scope && e.scope->kind() == MailboxScope::Kind::calendarAccount) {
    if (!state_.expandedCalendarAccounts.erase(e.expansionKey)) state_.expandedCalendarAccounts.insert(e.expansionKey);
    state_.storeExpandedCalendarAccounts(settings);
  } else if (e.scope && e.scope->kind() == MailboxScope::Kind::contacts) {
    state_.contactsExpanded = !state_.contactsExpanded;
    state_.storeContactsExpanded(settings);
  }
  watch_->run();
}

// Worked out afresh on each call from the current accounts and the stored order, so that hovering,
// dropping and the keys all judge by the same up-to-date order.
std::vector<std::string> SidebarView::sectionOrder() const {
  std::vector<std::int64_t> ids;
  for (const auto& account : model_->accounts.peek()) ids.push_back(account.id.value_or(0));
  return mergeSectionOrder(defaultSectionIds(ids), state_.sectionOrder);
}

void SidebarView::moveSectionTo(const std::string& moved, const std::string& target) {
  auto order = sectionOrder();
  // A move that changes nothing or names an unknown section is not stored and causes no redraw, as
  // far as moveSection reports it by returning false.
  if (!moveSection(order, moved, target)) return;
  state_.sectionOrder = std::move(order);
  state_.storeSectionOrder(model_->settings());
  watch_->run();
}

// Shared by section headers and calendar account rows. The handlers keep `prefix` as a string_view
// for the life of the row, so it must point at text that outlives it, such as the constants passed
// in this file. `key` and the two functions are copied.
void SidebarView::makeKeyDraggable(Gtk::ListBoxRow& row, std::string_view prefix, const std::string& key,
                                   std::function<std::vector<std::string>()> order,
                                   std::function<void(const std::string& dragged)> move) {
  // The row drags its key; another row of its kind dropped on it takes its place in `order`.
  auto source = Gtk::DragSource::create();
  source->set_actions(Gdk::DragAction::MOVE);
  source->signal_prepare().connect(
      [payload = std::string(prefix) + key](double, double) {
        Glib::Value<Glib::ustring> text;
        text.init(text.value_type());
        text.set(payload);
        return Gdk::ContentProvider::create(text);
      },
      false);
  // The handler belongs to the source itself, so it holds a plain pointer. A RefPtr would make the
  // controller keep itself alive. The same holds for the drop target in `hover` below.
  source->signal_drag_begin().connect([source = source.get(), &row](const Glib::RefPtr<Gdk::Drag>&) {
    source->set_icon(Gtk::WidgetPaintable::create(row), 0, 0);
  });
  row.add_controller(source);
  auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
  // Preloading fetches the dragged text while the pointer is still moving, which lets `hover`
  // judge it before the drop. Until the text has arrived the value is null and is treated as
  // empty.
  target->set_preload(true);
  auto hover = [this, &row, prefix, key, order, target = target.get()](double, double) {
    const GValue* value = gtk_drop_target_get_value(target->gobj());
    std::string text;
    if (value && G_VALUE_HOLDS_STRING(value) && g_value_get_string(value)) text = g_value_get_string(value);
    const DropLine line = keyDropLine(order(), text, prefix, key);
    showDropFeedback(&row, line, false);
    // Returning no action refuses the drop at this place, so the pointer shows it and the line at
    // the row's edge disappears.
    return line != DropLine::none ? Gdk::DragAction::MOVE : Gdk::DragAction(0);
  };
  target->signal_enter().connect(hover, false);
  target->signal_motion().connect(hover, false);
  target->signal_leave().connect([this, &row] {
    // Entering the next row can be reported before leaving this one. The comparison keeps a late
    // leave from wiping the line that the new row has just been given.
    if (dropFeedback_ == &row) showDropFeedback(nullptr, DropLine::none, false);
  });
  target->signal_drop().connect(
      [this, prefix, key, order, move](const Glib::ValueBase& value, double, double) {
        showDropFeedback(nullptr, DropLine::none, false);
        if (!G_VALUE_HOLDS_STRING(value.gobj())) return false;
        const char* chars = g_value_get_string(value.gobj());
        const std::string text = chars ? chars : "";
        // Checked again at the drop, since the order may have changed after the last movement.
        // Refused text leaves before anything is scheduled.
        if (!keyMove(order(), text, prefix, key)) return false;
        // Applied after the drop has finished: the rows are rebuilt.
        Glib::signal_idle().connect_once(
            [move, alive = std::weak_ptr<bool>(alive_), dragged = text.substr(prefix.size())] {
              // The callback reaches the view through a captured `this`. alive_ is owned by the
              // view, so the weak pointer has expired if the view was destroyed between the drop
              // and this idle call.
              if (!alive.expired()) move(dragged);
            });
        return true;
      },
      false);
  row.add_controller(target);
}

void SidebarView::makeHeaderMovable(Gtk::ListBoxRow& row, const std::string& sectionId) {
  // Dragging a header onto another moves the whole section there.
  makeKeyDraggable(
      row, sectionDragPrefix, sectionId, [this] { return sectionOrder(); },
      [this, sectionId](const std::string& moved) { moveSectionTo(moved, sectionId); });
  // The same without a pointer: Alt+Up and Alt+Down move the focused section by one place.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this, sectionId](guint keyval, guint, Gdk::ModifierType state) {
        // The list's capturing handler lets keys with Alt through, so they arrive here. Both keys
        // are answered with true even when the section is already first or last, so that Alt+Up at
        // the top does not turn into some other movement.
        if ((state & Gdk::ModifierType::ALT_MASK) != Gdk::ModifierType::ALT_MASK) return false;
        if (keyval != GDK_KEY_Up && keyval != GDK_KEY_Down) return false;
        const auto order = sectionOrder();
        auto it = std::find(order.begin(), order.end(), sectionId);
        if (it == order.end()) return true;
        focusKey_ = "section:" + sectionId;  // the moved header keeps the focus
        // With the order A, B, C and B focused, Alt+Up names A as the target and Alt+Down names C.
        // The tests against begin and end keep the iterator inside the list.
        if (keyval == GDK_KEY_Up && it != order.begin()) moveSectionTo(sectionId, *(it - 1));
        if (keyval == GDK_KEY_Down && it + 1 != order.end()) moveSectionTo(sectionId, *(it + 1));
        return true;
      },
      false);
  row.add_controller(keys);
}

void SidebarView::selectRow(Gtk::ListBoxRow* row) {
  // Selections made by showSelection emit the same signal as a click. Without this return, drawing
  // the highlight would itself choose a mailbox.
  if (applyingSelection_) return;
  // A list going off screen chooses nothing. When the sidebar folds away under the row with the
  // keyboard (for a frame, as the window narrows), GTK moves the keyboard on by itself and the
  // list selects the row it lands on: the mailbox shown stays, and so does its row's selection.
  if (!list_.get_mapped()) {
    if (row) showSelection();
    return;
  }
  if (!row) return;
  // The row's position is the index into entries_. It is checked against the size before use, as
  // GTK gives -1 for a row that is in no list.
  const int index = row->get_index();
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
  const auto& e = entries_[index];
  if (!e.scope) return;
  // Contacts do not become the model's selected scope: the mailbox stays open and a popover shows
  // the contacts beside it.
  if (e.scope->isContacts()) return selectContacts(*e.scope, row);
  // Must be cleared before showSelection, which prefers contactsScope_ to the mailbox and would
  // otherwise keep the contacts row highlighted.
  contactsScope_.reset();
  model_->selectedScope = e.scope;
  showSelection();
  if (chosen) chosen();
}

// Falls back to the first row that is not a header when nothing is selected. With no such row the
// focus stays where it is.
void SidebarView::focusSelection() {
  Gtk::ListBoxRow* target = list_.get_selected_row();
  for (std::size_t i = 0; !target && i < rows_.size(); ++i)
    if (rows_[i].row && entries_[i].kind == SidebarEntry::Kind::row) target = rows_[i].row;
  if (target) target->grab_focus();
}

bool SidebarView::leaveList(bool forward) { return focusPast(list_, forward); }

// Opens and closes disclosures from the keyboard. The row is found from the window's focus, which
// may be the row or something inside it, such as its disclosure button. Returning false leaves the
// key to the list.
bool SidebarView::disclosureKey(guint keyval) {
  const bool right = keyval == GDK_KEY_Right, left = keyval == GDK_KEY_Left;
  const bool press = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_space;
  if (!right && !left && !press) return false;
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (!focus) return false;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Gtk::Widget* row = rows_[i].row;
    if (!row || (focus != row && !focus->is_ancestor(*row))) continue;
    const auto& e = entries_[i];
    if (!e.collapsible) return false;
    // Return and Space toggle a section header focused as a row; a focused button inside a row
    // answers them itself.
    if (press && (e.kind != SidebarEntry::Kind::header || focus != row)) return false;
    // Right on an open row and Left on a closed one have nothing to do and are passed on. Return
    // and Space are neither, so on a header they toggle in both states.
    if ((right && e.expanded) || (left && !e.expanded)) return false;
    toggle(e);
    return true;
  }
  return false;
}

void SidebarView::setContacts(std::shared_ptr<ContactOps> contacts) {
  contacts_ = std::move(contacts);
  // The view is given a way to close its own popover, and closing runs the handler that ends the
  // contacts selection.
  contactsPopover_.set_child(
      *Gtk::make_managed<ContactsView>(model_, contacts_, [this] { contactsPopover_.popdown(); }));
  // The contacts section lists the book's containers: read once when nothing was read yet.
  if (contacts_ && contacts_->contactList.peek().empty()) {
    // The coroutine holds the contacts by a shared pointer of its own and does not touch the view,
    // so the sidebar may go away while the containers are being read.
    auto held = contacts_;
    model_->spawn([held]() -> asio::awaitable<void> { co_await held->reloadContacts(); });
  }
  watch_->run();
}

// Starts showing the contacts of a scope. The row argument is not used, so callers without a row
// pass null. Closing an open popover clears contactsScope_ through its closed handler, which is
// why the new scope is assigned after that and not before.
void SidebarView::selectContacts(const MailboxScope& scope, Gtk::ListBoxRow*) {
  // An open popover closes first; the new selection opens its own.
  if (contactsPopover_.get_visible()) contactsPopover_.popdown();
  // The contacts shown are those of the chosen container (none: all of them).
  if (contacts_)
    contacts_->contactContainerId =
        scope.kind() == MailboxScope::Kind::contactContainer ? std::optional(scope.identifier()) : std::nullopt;
  contactsScope_ = scope;
  // Moving quickly over several contacts rows restarts the pause each time, so a single popover
  // opens, for the last of them.
  contactsTimer_.disconnect();
  // The popover follows after a short pause, and only for the selection still current then.
  contactsTimer_ = Glib::signal_timeout().connect(
      [this, scope] {
        // The scope changes when a mailbox or another container is chosen during the pause.
        // Returning false here, as on the other paths, makes the timeout run once.
        if (contactsScope_ != scope) return false;
        Gtk::ListBoxRow* row = nullptr;  // found again: a rebuild may have replaced the rows
        for (std::size_t i = 0; i < entries_.size(); ++i)
          if (entries_[i].scope == scope) row = rows_[i].row;
        if (!row) return false;
        // A GTK widget can have one parent at a time, so the popover has to leave its earlier row
        // before it is attached to the new one.
        if (contactsPopover_.get_parent()) contactsPopover_.unparent();
        contactsPopover_.set_parent(*row);
        // Beside the row in a wide window; under it in one too narrow to hold it at the side.
        const auto* window = dynamic_cast<Gtk::Window*>(get_root());
        // At a width of 700 the popover goes below the row, at 720 it goes to the side. A view
        // that is in no window counts as wide. The side follows the text direction at this moment.
        const bool narrow = window && window->get_width() < 720;
        const auto side =
            get_direction() == Gtk::TextDirection::RTL ? Gtk::PositionType::LEFT : Gtk::PositionType::RIGHT;
        contactsPopover_.set_position(narrow ? Gtk::PositionType::BOTTOM : side);
        contactsPopover_.popup();
        return false;
      },
      200);
}

void SidebarView::showSelection() {
  // The contacts win over the mailbox while they are open, so the highlight moves to their row
  // although the model's selection has not changed.
  const auto selection = contactsScope_ ? contactsScope_ : shownSelection_;
  applyingSelection_ = true;
  Gtk::ListBoxRow* target = nullptr;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const bool selected = selection && entries_[i].scope == selection;
    // A scope can appear more than once, for example among the favourites and under its account.
    // Each such row gets the CSS class, but the list is in single selection mode and can select
    // one row, so the first match is taken.
    if (selected && !target) target = rows_[i].row;
    if (rows_[i].row) {
      if (selected)
        rows_[i].row->add_css_class("sidebar-selected");
      else
        rows_[i].row->remove_css_class("sidebar-selected");
    }
  }
  if (target)
    list_.select_row(*target);
  else
    list_.unselect_all();
  // Kept true until select_row or unselect_all has returned, because both emit row-selected and
  // selectRow has to ignore that.
  applyingSelection_ = false;
}

void SidebarView::installMenu() {
  menuActions_ = Gio::SimpleActionGroup::create();
  // The actions before showHidden take no argument; the last ones take the entry's id.
  for (int a = 0; a < static_cast<int>(MailboxMenuAction::showHidden); ++a)
    menuActions_->add_action("a" + std::to_string(a), [this, a] { runMenuAction(static_cast<MailboxMenuAction>(a)); });
  for (auto action : {MailboxMenuAction::showHidden, MailboxMenuAction::showInSidebar})
    menuActions_->add_action_with_parameter(
        "a" + std::to_string(static_cast<int>(action)), Glib::VariantType("s"),
        [this, action](const Glib::VariantBase& key) {
          runMenuAction(action, Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(key).get());
        });
  // On the menu itself: GTK 4.8 offers a screen reader the actions of a widget's action groups as
  // that widget's own, and the sidebar is no button.
  menu_.insert_action_group("row", menuActions_);
  setAccessibleLabel(menu_, localized("Mailbox Menu"));
  // The menu hangs from the sidebar, not from the list: a popover inside the scrolled list takes
  // the list's focus with it, and the list then scrolls to the top under the open menu, leaving
  // it pointing off the screen.
  menu_.set_parent(*this);
  menu_.set_has_arrow(false);
  menu_.set_position(Gtk::PositionType::BOTTOM);
  menu_.set_halign(Gtk::Align::START);
  nameScroller(menu_, localized("Mailbox Menu"), true);

  // A secondary click on a mail row opens its menu (the row is not selected by it).
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_SECONDARY);
  click->signal_pressed().connect([this, click = click.get()](int, double x, double y) {
    // Gives null below the last row, where there is no menu to open.
    auto* row = list_.get_row_at_y(static_cast<int>(y));
    if (!row) return;
    Gdk::Rectangle where(static_cast<int>(x), static_cast<int>(y), 1, 1);
    // The click is claimed only when a menu has opened, so a click on a row without one is left to
    // other handlers.
    if (openMenu(static_cast<std::size_t>(row->get_index()), where)) click->set_state(Gtk::EventSequenceState::CLAIMED);
  });
  list_.add_controller(click);
  // The same from the keyboard: the Menu key or Shift+F10 on the focused row.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
        if (keyval != GDK_KEY_Menu && !(keyval == GDK_KEY_F10 && shift)) return false;
        // The list's focus child is the row itself, even when the keyboard focus is on a button
        // deeper inside it.
        GtkWidget* focus = gtk_widget_get_focus_child(GTK_WIDGET(list_.gobj()));
        if (!focus || !GTK_IS_LIST_BOX_ROW(focus)) return false;
        const int index = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus));
        return index >= 0 && openMenu(static_cast<std::size_t>(index), std::nullopt);
      },
      false);
  list_.add_controller(keys);
}

// Builds the menu for one entry and opens it at `where`, given in the list's coordinates, or under
// the row when there is none. The return value tells the caller whether a menu opened. Menu kinds
// that dereference entry.scope need an entry that has one.
bool SidebarView::openMenu(std::size_t index, std::optional<Gdk::Rectangle> where) {
  if (index >= entries_.size()) return false;
  const auto& entry = entries_[index];
  const RowMenuKind kind = rowMenuKind(entry);
  if (kind == RowMenuKind::none) return false;
  const bool exporting = requests.exportRunning && requests.exportRunning();
  // Kept for runMenuAction, which runs when an item is chosen. By then a redraw may have replaced
  // the entries, so the index would no longer do.
  menuScope_ = entry.scope;
  menuFavoriteKey_.reset();
  // Built-in favourites are hidden under their expansion key, built-in smart mailboxes under their
  // hide key. The reset above keeps a key from an earlier menu from being hidden by mistake.
  if (kind == RowMenuKind::builtInFavorite) menuFavoriteKey_ = entry.expansionKey;
  if (kind == RowMenuKind::builtInSmart) menuFavoriteKey_ = entry.hideKey;
  std::vector<MailboxMenuItem> items;
  switch (kind) {
    case RowMenuKind::userFavorite:
      items = favoriteMenu(*model_, *entry.scope, exporting);
      break;
    case RowMenuKind::builtInSmart:
      items = builtInSmartMenu(*model_, entry.hideKey);
      break;
    case RowMenuKind::userSmart:
      items = smartMailboxMenu(*model_, entry.scope->id());
      break;
    case RowMenuKind::calendars:
      items = calendarsMenu(*model_);
      break;
    case RowMenuKind::calendarAccount:
      items = calendarAccountMenu(*model_);
      break;
    case RowMenuKind::calendar:
      items = calendarMenu(*model_, entry.scope->identifier());
      break;
    default:
      items = mailboxMenu(*model_, *entry.scope, menuFavoriteKey_, exporting);
  }
  auto menu = Gio::Menu::create();
  auto section = Gio::Menu::create();
  for (const auto& item : items) {
    if (!item.submenu.empty()) {
      auto sub = Gio::Menu::create();
      for (const auto& choice : item.submenu) {
        auto entry = Gio::MenuItem::create(choice.title, "");
        const int action = static_cast<int>(choice.action.value_or(MailboxMenuAction::showHidden));
        entry->set_action_and_target("row.a" + std::to_string(action),
                                     Glib::Variant<Glib::ustring>::create(choice.argument));
        sub->append_item(entry);
      }
      section->append_submenu(item.title, sub);
      continue;
    }
    // An item with neither submenu nor action is a separator: it ends the section. Sections
    // without items are not added, so A, separator, separator, B gives two sections and no empty
    // one between them.
    if (!item.action) {
      if (section->get_n_items() > 0) menu->append_section(section);
      section = Gio::Menu::create();
      continue;
    }
    const std::string name = "a" + std::to_string(static_cast<int>(*item.action));
    section->append(item.title, "row." + name);
    // The actions are shared by all the rows' menus, so the enabled state is set again for each
    // item at every opening; what an earlier menu left behind does not count.
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(menuActions_->lookup_action(name)))
      action->set_enabled(item.enabled);
  }
  if (section->get_n_items() > 0) menu->append_section(section);
  menu_.set_menu_model(menu);
  if (!where) {
    Gtk::Widget* row = rows_[index].row;
    // Opened from the keyboard there is no pointer position, so the menu hangs from the row's
    // lower edge, 24 pixels in from its left. If the bounds cannot be computed no menu opens.
    graphene_rect_t bounds;
    if (!row || !gtk_widget_compute_bounds(row->gobj(), GTK_WIDGET(list_.gobj()), &bounds)) return false;
    where = Gdk::Rectangle(static_cast<int>(bounds.origin.x + 24),
                           static_cast<int>(bounds.origin.y + bounds.size.height), 1, 1);
  }
  double x = 0, y = 0;
  // The menu's parent is the sidebar, but the point is in the list's coordinates. The translation
  // takes the scrolling into account: a row at 500 in a list scrolled down by 300 lies 200 below
  // the top of the scroller.
  if (!list_.translate_coordinates(*this, where->get_x(), where->get_y(), x, y)) return false;
  menu_.set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
  menu_.popup();
  return true;
}

void SidebarView::runMenuAction(MailboxMenuAction action, const std::string& argument) {
  // Answered before menuScope_ is looked at, since the argument alone names the entry to bring
  // back.
  if (action == MailboxMenuAction::showHidden) return model_->setFavoriteHidden(argument, false);
  if (!menuScope_) return;
  // Must come after the test above, because runCalendarAction dereferences menuScope_. It returns
  // true for the actions it handles, and those end here.
  if (runCalendarAction(action, argument)) return;
  // A copy, so that what follows keeps working on the same scope even if menuScope_ changes
  // meanwhile.
  const MailboxScope scope = *menuScope_;
  const auto accountIds = menuAccountIds(*model_, scope);
  std::optional<quenvale::Mailbox> mailbox;
  // Stays empty for smart mailboxes, roles and other scopes. Rename, remove and export test it and
  // then do nothing.
  if (scope.kind() == MailboxScope::Kind::mailbox) mailbox = model_->mailbox(scope.id());
  auto prompt = [this](FolderPrompt p) {
    if (requests.prompt) requests.prompt(std::move(p));
  };
  switch (action) {
    case MailboxMenuAction::newMailbox:
      if (auto place = newMailboxPlace(*model_, accountIds, mailbox))
        prompt(FolderPrompt::create(place->accountId, place->parentId));
      break;
    case MailboxMenuAction::addFavoriteMailbox:
      model_->showAddFavorite = true;
      break;
    case MailboxMenuAction::hideFavorite:
      if (menuFavoriteKey_) model_->setFavoriteHidden(*menuFavoriteKey_, true);
      break;
    case MailboxMenuAction::addFavorite:
      model_->addFavorite(scope);
      break;
    case MailboxMenuAction::removeFavorite: {
      // Works on a copy: the shorter list is assigned to the model and then saved, so both the
      // sidebar and the stored favourites lose the entry.
      auto list = model_->favorites.peek();
      list.erase(std::remove(list.begin(), list.end(), scope), list.end());
      model_->favorites = list;
      model_->saveFavorites(list);
      break;
    }
    case MailboxMenuAction::rename:
      if (mailbox) prompt(FolderPrompt::rename(*mailbox));
      break;
    case MailboxMenuAction::remove:
      if (mailbox) prompt(FolderPrompt::remove(*mailbox));
      break;
    case MailboxMenuAction::exportMailbox:
      if (mailbox && requests.exportMailbox) requests.exportMailbox(*mailbox);
      break;
    case MailboxMenuAction::eraseDeleted:
      prompt(FolderPrompt::erase(quenvale::MailboxRole::trash, accountIds));
      break;
    case MailboxMenuAction::eraseJunk:
      prompt(FolderPrompt::erase(quenvale::MailboxRole::junk, accountIds));
      break;
    case MailboxMenuAction::markAllRead:
      if (requests.markAllRead) requests.markAllRead(scope);
      break;
    case MailboxMenuAction::synchronise:
      if (requests.synchronise) requests.synchronise(accountIds);
      break;
    case MailboxMenuAction::newSmart:
      if (requests.editSmart) requests.editSmart(freshSmartMailbox());
      break;
    case MailboxMenuAction::hideBuiltIn:
      if (menuFavoriteKey_) model_->setFavoriteHidden(*menuFavoriteKey_, true);
      break;
    case MailboxMenuAction::editSmart:
    case MailboxMenuAction::duplicateSmart:
    case MailboxMenuAction::deleteSmart:
      for (const auto& smart : model_->smartMailboxes.peek()) {
        if (smart.id != scope.id() || scope.kind() != MailboxScope::Kind::smart) continue;
        if (action == MailboxMenuAction::editSmart && requests.editSmart) requests.editSmart(smart);
        if (action == MailboxMenuAction::duplicateSmart && requests.duplicateSmart) requests.duplicateSmart(smart);
        if (action == MailboxMenuAction::deleteSmart) confirmDeleteSmart(smart);
        // The loop ends after the match, because a callback may have changed the list being
        // walked.
        break;
      }
      break;
    case MailboxMenuAction::showHidden:
      break;
    // The calendars' items, which runCalendarAction has taken.
    case MailboxMenuAction::addCalendarAccount:
    case MailboxMenuAction::showAllCalendars:
    case MailboxMenuAction::showEvents:
    case MailboxMenuAction::hideEvents:
    case MailboxMenuAction::hideCalendar:
    case MailboxMenuAction::hideCalendarAccount:
    case MailboxMenuAction::showInSidebar:
      break;
    case MailboxMenuAction::accountInfo:
      // Account information belongs to a single account. For a scope that covers two accounts,
      // accountIds has two items and nothing happens.
      if (accountIds.size() == 1 && requests.accountInfo)
        for (const auto& a : model_->accounts.peek())
          if (a.id == accountIds.front()) requests.accountInfo(a);
      break;
  }
}

// Supplies the two functions that drag and drop of account rows needs: which way a move would go,
// and the move itself. Both capture this view, so the result must not be kept beyond its life.
AccountReorder SidebarView::accountReorder() {
  AccountReorder reorder;
  // Accounts stand in the order of their sections.
  reorder.direction = [this](std::int64_t dragged, std::int64_t target) -> std::optional<int> {
    if (dragged == target) return std::nullopt;
    const auto order = sectionOrder();
    auto from = std::find(order.begin(), order.end(), "account:" + std::to_string(dragged));
    auto to = std::find(order.begin(), order.end(), "account:" + std::to_string(target));
    if (from == order.end() || to == order.end()) return std::nullopt;
    // With the sections of accounts 1, 2, 3 in that order, dragging 1 onto 3 gives 1 (downwards)
    // and dragging 3 onto 1 gives -1 (upwards). An account dropped on itself, or one without a
    // section, gives no direction.
    return from < to ? 1 : -1;
  };
  reorder.move = [this](std::int64_t dragged, std::int64_t target) {
    auto order = sectionOrder();
    // The new order is worked out at once, so the drop can be refused straight away. The idle
    // callback holds its own copy of it.
    if (!moveAccountSection(order, dragged, target)) return false;
    // Stored and drawn after the drop has finished: the rows are rebuilt.
    Glib::signal_idle().connect_once([this, order, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      state_.sectionOrder = order;
      state_.storeSectionOrder(model_->settings());
      watch_->run();
    });
    return true;
  };
  return reorder;
}

// Marks the row under a drag. A null row clears the marks. The row is remembered as a plain
// pointer, which rebuildRows resets before it removes the rows.
void SidebarView::showDropFeedback(Gtk::Widget* row, DropLine line, bool highlight) {
  // One row at a time shows where a drop would land.
  if (dropFeedback_ && dropFeedback_ != row)
    for (const char* c : {"drop-above", "drop-below", "drop-highlight"}) dropFeedback_->remove_css_class(c);
  dropFeedback_ = row;
  if (!row) return;
  // Each class is switched both on and off, since the line can jump from the upper to the lower
  // edge while the pointer stays on the same row.
  auto set = [row](const char* c, bool on) {
    if (on)
      row->add_css_class(c);
    else
      row->remove_css_class(c);
  };
  set("drop-above", line == DropLine::top);
  set("drop-below", line == DropLine::bottom);
  set("drop-highlight", highlight);
}

// Makes a mailbox row a drag source and a drop target. It accepts other sidebar rows, shown with a
// line, and messages for rows that have a mailbox, shown with a highlight. Inert rows get neither
// controller.
void SidebarView::makeRowDraggable(Gtk::ListBoxRow& row, const DropRow& drop) {
  if (drop.mode == DropRow::Mode::inert) return;
  auto source = Gtk::DragSource::create();
  source->set_actions(Gdk::DragAction::MOVE);
  source->signal_prepare().connect(
      [payload = drop.payload()](double, double) {
        Glib::Value<Glib::ustring> text;
        text.init(text.value_type());
        text.set(payload);
        return Gdk::ContentProvider::create(text);
      },
      false);
  source->signal_drag_begin().connect([source = source.get(), &row](const Glib::RefPtr<Gdk::Drag>&) {
    source->set_icon(Gtk::WidgetPaintable::create(row), 0, 0);
  });
  row.add_controller(source);

  auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
  target->set_preload(true);
  // Gives an empty string for a value that is not text and for a null one; the drop handler
  // refuses both in the same way.
  auto textOf = [](const Glib::ValueBase& value) -> std::string {
    if (!G_VALUE_HOLDS_STRING(value.gobj())) return {};
    const char* text = g_value_get_string(value.gobj());
    return text ? text : "";
  };
  auto hover = [this, drop, &row, target = target.get()](double, double) {
    const GValue* value = gtk_drop_target_get_value(target->gobj());
    std::string text;
    if (value && G_VALUE_HOLDS_STRING(value) && g_value_get_string(value)) text = g_value_get_string(value);
    const DropLine line = dropLine(*model_, drop, accountReorder(), text);
    // Rows of the list whose locations are still being read are taken for now; the drop waits
    // for them and checks them again.
    const bool messages =
        drop.mailboxId && ((!value && draggedRowsBeingRead(gtk_drop_target_get_current_drop(target->gobj()))) ||
                           (text.rfind(AppModel::locationsPrefix, 0) == 0 && requests.canDropLocations &&
                            requests.canDropLocations(text, *drop.mailboxId)));
    showDropFeedback(&row, line, messages);
    // The conditional operator binds more loosely than ||, so either a line or acceptable messages
    // is enough for a move.
    return line != DropLine::none || messages ? Gdk::DragAction::MOVE : Gdk::DragAction(0);
  };
  target->signal_enter().connect(hover, false);
  target->signal_motion().connect(hover, false);
  target->signal_leave().connect([this, &row] {
    if (dropFeedback_ == &row) showDropFeedback(nullptr, DropLine::none, false);
  });
  target->signal_drop().connect(
      [this, drop, textOf](const Glib::ValueBase& value, double, double) {
        showDropFeedback(nullptr, DropLine::none, false);
        const std::string text = textOf(value);
        if (text.empty()) return false;
        // The namespace is written out because the captured variable `drop` hides the function of
        // the same name.
        return kestovar::drop(*model_, drop, accountReorder(), {text}, requests.dropLocations);
      },
      false);
  row.add_controller(target);
}

// Runs at the start of draw, inside its tracking. The values are therefore only read here;
// clearing them and opening anything is left to idle callbacks, so that draw does not change what
// it is reading.
void SidebarView::takeRequests() {
  // A menu command asked for a new smart mailbox or for the contacts: taken once, then cleared.
  if (model_->requestNewSmartMailbox.get()) {
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      // draw may run more than once before the idle callback does and so schedule several. The
      // first one clears the flag and the others stop here, which makes one request open one
      // editor.
      if (alive.expired() || !model_->requestNewSmartMailbox.peek()) return;
      model_->requestNewSmartMailbox = false;
      if (requests.editSmart) requests.editSmart(freshSmartMailbox());
    });
  }
  if (model_->requestContacts.get()) {
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired() || !model_->requestContacts.peek()) return;
      model_->requestContacts = false;
      selectContacts(MailboxScope::contacts(), nullptr);
      // Needed because contactsScope_ is not part of the model: changing it causes no redraw, so
      // the highlight is moved by hand.
      showSelection();
    });
  }
  // Contacts are shown beside the sidebar, never as the selected scope: a contacts scope set
  // elsewhere gives way to the mail scope before it and opens the contacts instead.
  const auto& scope = model_->selectedScope.get();
  if (scope && scope->isContacts()) {
    // Copied, because `scope` refers to the model's value, which the idle callback is going to
    // replace.
    const MailboxScope contacts = *scope;
    Glib::signal_idle().connect_once([this, contacts, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      const auto& now = model_->selectedScope.peek();
      // The selection may have moved to a mailbox since the callback was scheduled; then it is
      // left alone.
      if (!now || !now->isContacts()) return;
      // lastMailScope_ was recorded on an earlier draw. If there was none, or nothing was selected
      // then, the inbox role is used.
      model_->selectedScope = lastMailScope_.value_or(MailboxScope::role(quenvale::MailboxRole::inbox));
      selectContacts(contacts, nullptr);
      showSelection();
    });
  } else {
    lastMailScope_ = scope;
  }
}

// Handles the calendar items of the menu. True means that the action belonged here, even when
// there was no calendar model to carry it out; false sends runMenuAction on to its own switch.
// menuScope_ must be set.
bool SidebarView::runCalendarAction(MailboxMenuAction action, const std::string& argument) {
  using A = MailboxMenuAction;
  auto calendar = model_->calendarModel;
  const std::string& id = menuScope_->identifier();
  switch (action) {
    case A::addCalendarAccount:
      if (calendar) calendar->showAddCalendar = true;
      return true;
    case A::showAllCalendars:
      // The events come back; rows left out of the sidebar stay out.
      if (!model_->hiddenCalendarIds.peek().empty()) model_->hiddenCalendarIds = {};
      return true;
    case A::showInSidebar:
      if (calendar) calendar->showCalendarAccount(argument);
      return true;
    case A::showEvents:
    case A::hideEvents:
      // Showing and hiding share one call: the comparison gives true for showEvents and false for
      // hideEvents.
      if (calendar) calendar->setCalendarShown(id, action == A::showEvents);
      return true;
    case A::hideCalendar:
      // The menu keeps only the calendar's id, while hideCalendar takes the calendar itself, so it
      // is looked up through the accounts. An id that no longer exists does nothing.
      if (calendar)
        for (const auto& account : model_->calendarAccounts.peek())
          for (const auto& item : account.calendars)
            if (item.id == id) calendar->hideCalendar(item);
      return true;
    case A::hideCalendarAccount:
      if (calendar)
        for (const auto& account : model_->calendarAccounts.peek())
          if (account.id == id) calendar->hideCalendarAccount(account);
      return true;
    default:
      return false;
  }
}

// The smart mailbox is copied into the callback, because the answer comes later and the model's
// list may have changed by then. Only a confirmed answer reaches deleteSmart.
void SidebarView::confirmDeleteSmart(const quenvale::SmartMailbox& mailbox) {
  presentAlert(dynamic_cast<Gtk::Window*>(get_root()), deleteSmartTitle(mailbox), deleteSmartMessage(),
               localized("Cancel"), localized("Delete"), true, [this, mailbox](bool confirmed) {
                 if (confirmed && requests.deleteSmart) requests.deleteSmart(mailbox);
               });
}

// Looks the issue up when the button is pressed, not when the row was drawn. If it has been
// resolved since, no issue matches and nothing happens. An issue that needs a sign-in goes to
// `reauth`, others open the status alert.
void SidebarView::handleIssue(std::int64_t accountId) {
  for (const auto& issue : model_->accountIssues.peek()) {
    if (issue.id() != accountId) continue;
    if (issue.needsSignIn()) {
      if (requests.reauth) requests.reauth(issue);
    } else {
      showOnlineStatus(issue);
    }
    return;
  }
}

void SidebarView::showOnlineStatus(const quenvale::AccountIssue& issue) {
  auto* detail = Gtk::make_managed<Gtk::Label>(issue.message);
  detail->set_wrap(true);
  // Lets the user select the server's message and copy it.
  detail->set_selectable(true);
  detail->set_max_width_chars(40);
  detail->add_css_class("caption");
  detail->add_css_class("dim-label");
  // Both the alert and the retry can outlast this view, so the token and a copy of the account are
  // taken now, before either starts.
  std::weak_ptr<bool> alive = alive_;
  const quenvale::Account account = issue.account;
  presentAlert(
      dynamic_cast<Gtk::Window*>(get_root()), localized("Online Status"), issue.explanation(), localized("Cancel"),
      localized("Try Again"), false,
      [this, alive, account](bool retry) {
        if (!retry) return;
        // A shared pointer of its own keeps the model alive for the whole retry, even if the view
        // and its model_ are destroyed while it waits.
        auto model = model_;
        // Another alert only when the account still cannot be reached for a reason of its own.
        model->spawn([this, model, account, alive]() -> asio::awaitable<void> {
          auto again = co_await model->retrySync(account);
          // The view may have gone during co_await, so alive is tested before any member is used.
          // A successful retry returns no issue and ends here, as does an issue of another kind,
          // which shows no further alert.
          if (alive.expired() || !again || again->kind != quenvale::AccountIssue::Kind::other) co_return;
          showOnlineStatus(*again);
        });
      },
      detail);
}

}  // namespace kestovar
