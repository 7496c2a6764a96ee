// The bars above the message list.
#include "app/window/message_list/list_bars.hpp"

#include "app/model/app_model.hpp"
#include "app/model/lists/list_filter.hpp"
#include "app/window/message_list/list_bars_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/rules/search_calendar.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// Chips in rows that wrap at the bar's width.
class ChipFlow : public Gtk::Widget {
 public:
  // The chips are attached with set_parent(), not through a container, so they have to be
  // unparented before this widget is destroyed; the helper sees to that.
  ChipFlow() {
    set_hexpand(true);
    unparentChildrenOnDestroy(*this);
  }
  // Replaces all the chips. The old ones are unparented first, and as managed widgets they go with
  // their parent; the resize is queued because a new set of chips may need another number of rows.
  void setChips(const std::vector<std::string>& chips, const std::string& tooltip) {
    while (auto* child = get_first_child()) child->unparent();
    for (const auto& text : chips) {
      auto* chip = Gtk::make_managed<Gtk::Label>(text);
      chip->add_css_class("search-chip");
      chip->set_parent(*this);
    }
    set_tooltip_text(tooltip);
    queue_resize();
  }

 protected:
  // The height depends on the width given, since a narrower bar wraps the chips into more rows.
  // GTK therefore asks for the width first and passes it as for_size when it asks for the height.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }
  // Gives each chip's natural width and its height at that width, in the order of the children.
  // size_allocate_vfunc() pairs these entries with the children by position, so no child may be
  // left out here.
  std::vector<FlowItem> items() const {
    std::vector<FlowItem> out;
    for (auto* child = get_first_child(); child; child = child->get_next_sibling()) {
      int min = 0, nat = 0, ignore = 0;
      const_cast<Gtk::Widget*>(child)->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, ignore, ignore);
      int hmin = 0, hnat = 0;
      const_cast<Gtk::Widget*>(child)->measure(Gtk::Orientation::VERTICAL, nat, hmin, hnat, ignore, ignore);
      out.push_back({static_cast<double>(nat), static_cast<double>(hnat)});
    }
    return out;
  }
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override {
    minimum_baseline = natural_baseline = -1;
    const auto all = items();
    // The minimum is the widest single chip, so that a chip never has to be narrower than its
    // natural width: chips of 40, 60 and 50 ask for at least 60. The natural width is measured
    // with no limit on the row.
    if (orientation == Gtk::Orientation::HORIZONTAL) {
      double widest = 0;
      for (const auto& item : all) widest = std::max(widest, item.width);
      minimum = static_cast<int>(widest);
      natural = static_cast<int>(flowMeasure(all, std::nullopt, spacing).width);
    } else {
      // GTK passes -1 when it has no width in mind, which is measured as no limit. Minimum and
      // natural height are the same because the wrapped rows cannot be squeezed.
      const auto size = flowMeasure(all, for_size < 0 ? std::nullopt : std::optional<double>(for_size), spacing);
      minimum = natural = static_cast<int>(size.height);
    }
  }
  // Places the chips with the same items and spacing that measure_vfunc() used, so the rows fit
  // the height it asked for. Changing one without the other would cut chips off or leave a gap.
  void size_allocate_vfunc(int width, int, int) override {
    const auto all = items();
    const auto placed = flowPlace(all, 0, 0, width, spacing);
    std::size_t i = 0;
    for (auto* child = get_first_child(); child; child = child->get_next_sibling(), ++i) {
      Gtk::Allocation allocation(static_cast<int>(placed[i].x), static_cast<int>(placed[i].y),
                                 static_cast<int>(all[i].width), static_cast<int>(all[i].height));
      child->size_allocate(allocation, -1);
    }
  }

 private:
  static constexpr double spacing = 6;
};

}  // namespace

// MARK: Smart search bar

SmartSearchBar::SmartSearchBar(std::shared_ptr<AppModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), model_(std::move(model)) {
  add_css_class("list-bar");
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(std::string(iconName("sparkle.magnifyingglass")));
  hideFromAccessibility(*icon);
  icon->add_css_class("accent");
  icon->set_valign(Gtk::Align::START);
  icon->set_margin_top(3);
  first->append(*icon);
  understanding_ = Gtk::make_managed<Gtk::Label>(localized("Understanding your search…"));
  understanding_->add_css_class("dim-label");
  understanding_->set_xalign(0);
  understanding_->set_hexpand(true);
  first->append(*understanding_);
  auto* flow = Gtk::make_managed<ChipFlow>();
  setAccessibleLabel(*flow, localized("Search filters"));
  // draw() casts chips_ back to ChipFlow without a check, so nothing but a ChipFlow may be stored
  // in it.
  chips_ = flow;
  first->append(*flow);
  spinner_ = Gtk::make_managed<Gtk::Spinner>();
  spinner_->set_valign(Gtk::Align::START);
  first->append(*spinner_);
  append(*first);
  buttons_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
  buttons_->set_halign(Gtk::Align::END);
  auto* edit = Gtk::make_managed<Gtk::Button>(localized("Edit Filters"));
  edit->add_css_class("flat");
  edit->add_css_class("caption");
  edit->set_tooltip_text(localized("Put these filters in the search field"));
  edit->signal_clicked().connect([this] { model_->editSmartFilters(); });
  auto* exact = Gtk::make_managed<Gtk::Button>(localized("Exact Words"));
  exact->add_css_class("flat");
  exact->add_css_class("caption");
  exact->set_tooltip_text(localized("Search for the words as typed"));
  exact->signal_clicked().connect([this] { model_->useExactWords(); });
  buttons_->append(*edit);
  buttons_->append(*exact);
  append(*buttons_);
  setAccessibleLabel(*this, localized("Search understood as"));
  // Made last, because draw() uses the label, chips, spinner and buttons created above.
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

// Whether a query exists decides between the waiting text and the chips with their buttons, while
// the spinner follows isInterpreting by itself. A query that is interpreted again therefore keeps
// its chips on show beside the spinner.
void SmartSearchBar::draw() {
  const auto& query = model_->smartQuery.get();
  const bool interpreting = model_->isInterpreting.get();
  understanding_->set_visible(!query);
  chips_->set_visible(query.has_value());
  buttons_->set_visible(query.has_value());
  spinner_->set_visible(interpreting);
  spinner_->set_spinning(interpreting);
  if (!query) return;
  const auto chips = smartSearchChips(*query, model_->clock().now());
  // The same chips are not built again. shownChips_ is kept while there is no query, which is
  // right because the hidden flow still holds those chips.
  if (chips == shownChips_) return;
  shownChips_ = chips;
  static_cast<ChipFlow*>(chips_)->setChips(chips, query->text(quenvale::SearchCalendar::current()));
}

// MARK: Category bar

CategoryBar::CategoryBar(std::shared_ptr<AppModel> model, std::function<void()> hidden)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6), model_(std::move(model)), hidden_(std::move(hidden)) {
  add_css_class("category-bar");
  setAccessibleLabel(*this, localized("Mail Categories"));
  for (auto category : allMailCategories) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->add_css_class("flat");
    button->add_css_class("category-button");
    button->add_css_class("category-" + categoryTint(category));
    button->set_valign(Gtk::Align::CENTER);
    button->signal_clicked().connect([this, category] {
      // Choosing the chosen one again changes nothing (the model reloads only on a change).
      if (model_->inboxCategory.peek() != category) model_->inboxCategory = category;
    });
    // The position in buttons_ is the position in allMailCategories. draw() relies on
    // categoryButtons() giving its entries in that same order, and no more of them than there are
    // buttons.
    buttons_.push_back(button);
    append(*button);
  }
  // The bar's menu: hide it, a divider, and where to turn it back on.
  auto menu = Gio::Menu::create();
  auto hide = Gio::Menu::create();
  hide->append(localized("Hide Categories"), "category-bar.hide");
  menu->append_section(hide);
  auto note = Gio::Menu::create();
  note->append(localized("Turn them back on in View › Show Mail Categories."), "category-bar.none");
  menu->append_section(note);
  auto actions = Gio::SimpleActionGroup::create();
  // Stores the setting and tells the owner through hidden_, if one was given; the bar does not
  // hide itself.
  actions->add_action("hide", [this] {
    model_->settings().set("showCategories", false);
    if (hidden_) hidden_();
  });
  // Does nothing and is disabled, so its entry in the menu reads as a note that cannot be chosen.
  actions->add_action("none", [] {})->set_enabled(false);
  insert_action_group("category-bar", actions);
  auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(menu);
  // A popover parented by hand is not removed by the box, hence the call to
  // unparentPopoversOnDestroy() below.
  popover->set_parent(*this);
  popover->set_has_arrow(false);
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_SECONDARY);
  click->signal_pressed().connect([popover](int, double x, double y) {
    // A rectangle of one pixel at the pointer, so the menu opens where the click was and not at
    // the middle of the bar.
    popover->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    popover->popup();
  });
  add_controller(click);
  unparentPopoversOnDestroy(*this);
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

// Compares each button's wanted look with the one last shown and rebuilds only those that differ.
// Moving the choice from one category to another thus changes the buttons whose look it affects
// and leaves the rest alone.
void CategoryBar::draw() {
  const auto looks = categoryButtons(model_->inboxCategory.get(), model_->categoryUnread.get());
  // On the first draw this adds empty entries, which equal no look, so every button is filled in
  // once.
  shown_.resize(buttons_.size());
  for (std::size_t i = 0; i < looks.size(); ++i) {
    const auto& look = looks[i];
    auto* button = buttons_[i];
    // Setting a tooltip asks the X server where the pointer is, so an unchanged one is left.
    if (shown_[i] == look) continue;
    // Has to be worked out before the next line overwrites the old look. When only the unread
    // count differs, say from 4 to 5, the content is rebuilt but an equal tooltip is not set
    // again.
    const bool tooltipChanged = !shown_[i] || shown_[i]->tooltip != look.tooltip;
    shown_[i] = look;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    box->set_halign(Gtk::Align::CENTER);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(std::string(iconName(categorySymbol(look.category))));
    hideFromAccessibility(*image);
    box->append(*image);
    if (look.title) {
      auto* title = Gtk::make_managed<Gtk::Label>(*look.title);
      title->set_single_line_mode(true);
      title->set_ellipsize(Pango::EllipsizeMode::END);
      box->append(*title);
    }
    if (look.count) {
      auto* count = Gtk::make_managed<Gtk::Label>(*look.count);
      count->add_css_class("caption");
      count->add_css_class("numeric");
      count->add_css_class("unread-count");
      box->append(*count);
    }
    button->set_child(*box);
    // Only the selected button expands, so it takes the spare width of the bar.
    button->set_hexpand(look.selected);
    if (look.selected)
      button->add_css_class("selected");
    else
      button->remove_css_class("selected");
    if (tooltipChanged) button->set_tooltip_text(look.tooltip);
    setAccessibleLabel(*button, look.accessibleName);
    setAccessibleDescription(*button, look.accessibleValue);
    // The C function takes pairs of state and value, and the -1 ends that list.
    gtk_accessible_update_state(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_STATE_SELECTED,
                                look.selected ? TRUE : FALSE, -1);
  }
}

// MARK: Filtered by

FilteredByBar::FilteredByBar(std::shared_ptr<AppModel> model)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), model_(std::move(model)) {
  add_css_class("list-bar");
  auto* label = Gtk::make_managed<Gtk::Label>(localized("Filtered by:"));
  label->add_css_class("dim-label");
  append(*label);
  menu_ = Gtk::make_managed<Gtk::MenuButton>();
  menu_->add_css_class("flat");
  menu_->set_halign(Gtk::Align::START);
  append(*menu_);
  reading_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  reading_->set_hexpand(true);
  reading_->set_halign(Gtk::Align::END);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_spinning(true);
  reading_->append(*spinner);
  auto* text = Gtk::make_managed<Gtk::Label>(localized("Looking further down the list…"));
  text->add_css_class("dim-label");
  reading_->append(*text);
  append(*reading_);
  actions_ = Gio::SimpleActionGroup::create();
  for (auto criterion : allListFilterCriteria) {
    // Named by the criterion's raw value; draw() finds the action again by that name, and the menu
    // reaches it as "filter." plus the name.
    auto action = Gio::SimpleAction::create_bool(std::string(rawValue(criterion)), false);
    // With a handler connected, a boolean action no longer flips its own state when activated. The
    // criterion is toggled in the model instead, and the tick follows when draw() sets the state.
    action->signal_activate().connect([this, criterion](const Glib::VariantBase&) {
      // A toggle that reports false ends here, so the list is not reloaded for it. A change made
      // while filterUnread is off does not reload the list either.
      if (!model_->quickFilter || !model_->quickFilter->toggle(criterion)) return;
      if (model_->filterUnread.peek()) model_->reloadList(false);
    });
    actions_->add_action(action);
  }
  insert_action_group("filter", actions_);
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

void FilteredByBar::draw() {
  if (!model_->quickFilter) return;
  const auto& criteria = model_->quickFilter->criteria.get();
  // Set before the early return below, so that the spinner follows the loading states even when
  // the criteria are the same.
  reading_->set_visible(model_->readingMore.get() || (model_->isLoadingList.get() && model_->filterUnread.get()));
  // The menu follows the criteria alone: made again, it is a new popover of a dozen widgets, and a
  // change of the loading states shown beside it would make it each time.
  if (shownCriteria_ == criteria) return;
  shownCriteria_ = criteria;
  const std::string summary = criteriaSummary(criteria);
  menu_->set_label(summary);
  setAccessibleLabel(*menu_, localized("Filtered by: ") + summary);
  auto menu = Gio::Menu::create();
  for (const auto& item : filterMenuItems(criteria)) {
    const std::string name(rawValue(item.criterion));
    menu->append(item.title, "filter." + name);
    // The result is used without a check, so each item of the menu must be one of
    // allListFilterCriteria, for which the constructor added the actions.
    auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(name));
    // Sets the state directly, without activating the action, so showing the criteria does not
    // toggle them.
    action->set_state(Glib::Variant<bool>::create(item.on));
    action->set_enabled(item.enabled);
  }
  menu_->set_menu_model(menu);
}

}  // namespace kestovar
