/*
 * Shows the settings window: a list of pages beside a stack that holds the page chosen. A page is
 * built the first time it is shown and then kept in the stack under its tag. Choosing a row stores
 * that tag and goes through show, which present also calls with the stored one, so stack, list and
 * shown_ change in one place. In a narrow window the list and the page take turns, ruled by
 * compact_ and onPageList_. Closing sets the stored page back to "general".
 */
#include "app/window/settings/settings_window.hpp"

#include "app/model/app_model.hpp"
#include "app/window/calendar/calendar_settings_form.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/settings/settings_rules.hpp"
#include "app/window/widgets/table_keys.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/width_bin.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// Below this width the page list and the page shown take the window in turn.
constexpr int compactBelow = 600;

}  // namespace

namespace settings {

// Gives the gtkmm wrapper of a C widget; no reference is added, so the widget's ownership stays as
// it was.
Gtk::Widget* wrapped(GtkWidget* widget) { return Glib::wrap(widget); }

}  // namespace settings

SettingsWindow::SettingsWindow(Gtk::Window* parent, std::shared_ptr<AppModel> model, SettingsHooks hooks)
    : model_(std::move(model)), hooks_(std::move(hooks)), window_(std::make_unique<Gtk::Window>()) {
  window_->set_title(localized("Settings"));
  window_->set_default_size(960, 640);
  window_->set_resizable(true);
  if (parent) {
    window_->set_transient_for(*parent);
    if (auto application = parent->get_application()) application->add_window(*window_);
  }
  window_->set_hide_on_close(false);
  auto* header = Gtk::make_managed<Gtk::HeaderBar>();
  window_->set_titlebar(*header);
  back_.set_icon_name("go-previous-symbolic");
  setAccessibleLabel(back_, localized("Back"));
  back_.set_tooltip_text(localized("Back"));
  back_.set_visible(false);
  back_.signal_clicked().connect([this] {
    onPageList_ = true;
    // The list has to be visible again before its row can take the focus, so the columns are drawn
    // first.
    drawColumns();
    if (auto* row = sidebar_.get_selected_row()) row->grab_focus();
  });
  header->pack_start(back_);

  sidebar_.set_selection_mode(Gtk::SelectionMode::SINGLE);
  sidebar_.add_css_class("navigation-sidebar");
  setAccessibleLabel(sidebar_, localized("Settings Pages"));
  for (const auto& page : settings::settingsPages()) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    box->set_margin(6);
    box->append(*decorativeIcon(std::string(page.icon)));
    box->append(*Gtk::make_managed<Gtk::Label>(localized(std::string(page.title))));
    row->set_child(*box);
    setAccessibleLabel(*row, localized(std::string(page.title)));
    row->set_name(std::string(page.tag));
    sidebar_.append(*row);
  }
  sidebar_.signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
    // Three selections are not the user's choice: none at all, one made by show itself, and one
    // before any page was shown. The last would otherwise overwrite the stored page before present
    // has read it.
    if (!row || choosing_ || shown_.empty()) return;
    // Rows were appended in the order of settingsPages, so a row's index is also its page's index.
    const auto index = static_cast<std::size_t>(row->get_index());
    if (index < settings::settingsPages().size()) {
      const auto tag = settings::settingsPages()[index].tag;
      if (tag == shown_) return;  // the page shown: nothing chosen
      model_->settings().set(settings::settingsTabKey, std::string(tag));
      show(tag);
    }
  });
  // In a narrow window the list stands alone: a page chosen in it (a click, Return) takes its place.
  sidebar_.signal_row_activated().connect([this](Gtk::ListBoxRow*) {
    // Activation is used because selecting reports only a change: picking the row already selected
    // must still lead from the list to its page.
    if (!compact_ || !onPageList_) return;
    onPageList_ = false;
    drawColumns();
    stack_.child_focus(Gtk::DirectionType::TAB_FORWARD);
  });
  // The page list is one stop: the arrows choose a page, Tab goes on into the page shown.
  tabLeaves(sidebar_);
  auto* sideScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  sideScroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  sideScroll->set_child(sidebar_);
  sideScroll->set_size_request(200, -1);
  setAccessibleLabel(*sideScroll, localized("Settings Pages"));

  stack_.set_hexpand(true);
  stack_.set_vexpand(true);
  stack_.set_transition_type(Gtk::StackTransitionType::CROSSFADE);
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  body->append(*sideScroll);
  sideColumn_ = sideScroll;
  divider_ = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  body->append(*divider_);
  body->append(stack_);
  // The width decides on each report from the bin: 599 is compact, 600 is not.
  auto* bin = Gtk::make_managed<WidthBin>([this](int width) { setCompact(width < compactBelow); });
  bin->setChild(*body);
  window_->set_child(*bin);

  closeOnTableKeys(*window_, inSettings);
  window_->signal_close_request().connect(
      [this] {
        model_->settings().set(settings::settingsTabKey, std::string("general"));
        // Run from the main loop once the close signal is over, so the callback may let go of this
        // object. It is copied for that reason: the member could be gone by then.
        if (closed) Glib::signal_idle().connect_once([done = closed] { done(); });
        return false;
      },
      false);
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::setCompact(bool compact) {
  // Widths that stay on the same side of the limit change nothing, so resizing a narrow window
  // does not throw the user out of the page list.
  if (compact == compact_) return;
  compact_ = compact;
  // Narrowed, the window keeps the page it showed; Back leads to the list.
  onPageList_ = false;
  drawColumns();
}

// Wide, the list, divider and page all show and Back is hidden. Compact, either the list shows
// alone and fills the width, or the page shows with Back. Call it after any change of compact_ or
// onPageList_.
void SettingsWindow::drawColumns() {
  sideColumn_->set_visible(!compact_ || onPageList_);
  sideColumn_->set_hexpand(compact_);
  divider_->set_visible(!compact_);
  stack_.set_visible(!compact_ || !onPageList_);
  back_.set_visible(compact_ && !onPageList_);
}

void SettingsWindow::present() {
  show(settings::shownPage(model_->settings()));
  window_->present();
}

// Returns null for a tag that has no maker here, and show then leaves the current page in place. A
// new page needs both a line here and an entry in settingsPages, which supplies the title and the
// step that adds the widget to the stack.
Gtk::Widget* SettingsWindow::page(std::string_view tag) {
  if (auto* made = stack_.get_child_by_name(std::string(tag))) return made;
  const settings::PageContext context{model_, hooks_, window_.get()};
  Gtk::Widget* widget = nullptr;
  if (tag == "general") widget = settings::makeGeneralPage(context);
  if (tag == "accounts") widget = settings::makeAccountsPage(context);
  if (tag == "junk") widget = settings::makeJunkPage(context);
  if (tag == "fonts") widget = settings::makeFontsPage(context);
  if (tag == "viewing") widget = settings::makeViewingPage(context);
  if (tag == "composing") widget = settings::makeComposingPage(context);
  if (tag == "signatures") widget = settings::makeSignaturesPage(context);
  if (tag == "rules") widget = settings::makeRulesPage(context);
  if (tag == "ai") widget = settings::makeAISlot(context);
  if (tag == "calendar") {
    auto* form = Gtk::make_managed<CalendarSettingsForm>(model_);
    widget = form;
  }
  if (!widget) return nullptr;
  for (const auto& page : settings::settingsPages())
    if (page.tag == tag) stack_.add(*widget, std::string(tag), localized(std::string(page.title)));
  return widget;
}

void SettingsWindow::show(std::string_view tag) {
  auto* widget = page(tag);
  if (!widget) return;
  stack_.set_visible_child(*widget);
  shown_ = std::string(tag);
  const auto& pages = settings::settingsPages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].tag != tag) continue;
    // Selecting the row emits the same signal as a user's choice; the flag keeps that handler from
    // storing the page and calling show again.
    choosing_ = true;
    sidebar_.select_row(*sidebar_.get_row_at_index(static_cast<int>(i)));
    choosing_ = false;
  }
}

}  // namespace kestovar
