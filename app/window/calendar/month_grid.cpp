#include "app/window/calendar/month_grid.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_screen_rules.hpp"
#include "app/window/calendar/editor_popover.hpp"
#include "app/window/calendar/event_popover.hpp"
#include "app/window/calendar/event_view.hpp"
#include "app/window/calendar/month_grid_layout.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Instant;

// MARK: Day cell

class DayCell : public Gtk::Widget {
 public:
  /// What a press on a neighbouring month's day hit: that day, and the occurrence key of the
  /// chip pressed (none: the day's free space).
  struct MovedBy {
    Instant day;
    std::optional<std::string> event;
  };
  /// `movedMonth` is told what a press hit that brought its day's month into the grid: the grid
  /// is filled anew under the pointer then.
  DayCell(CalendarContext& context, std::function<void(const MovedBy&)> movedMonth)
      : Glib::ObjectBase("PelwynDayCell"), context_(context), popover_(*this), movedMonth_(std::move(movedMonth)) {
    set_overflow(Gtk::Overflow::HIDDEN);
    date_.set_parent(*this);
    date_.set_size_request(24, 22);
    date_.add_css_class("calendar-day-number");
    more_.set_parent(*this);
    more_.set_xalign(0);
    more_.add_css_class("calendar-more");
    more_.add_css_class("dim-label");
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([this](int presses, double, double) {
      if (presses == 1) {
        const bool outside = outsideMonth();
        makeCurrent();
        if (outside && movedMonth_) movedMonth_({day_, std::nullopt});
        if (auto* calendar = context_.calendar(); calendar && calendar->selectedEventKey.peek())
          calendar->selectedEventKey = std::nullopt;
      } else if (presses == 2) {
        create();
      }
    });
    add_controller(click);
    auto secondary = Gtk::GestureClick::create();
    secondary->set_button(GDK_BUTTON_SECONDARY);
    secondary->signal_pressed().connect([this](int, double x, double y) { showMenu(x, y); });
    add_controller(secondary);
    // A day is a stop of the keyboard: Return (or Enter) starts a new event on it as a double
    // click does, the menu key opens its menu.
    set_focusable(true);
    add_css_class("calendar-day-cell");
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
          // Down from the day goes through its events, Up back towards the day; past the last
          // one the keys go on to the days around.
          if (key == GDK_KEY_Down || key == GDK_KEY_Up) return stepThroughEvents(key == GDK_KEY_Down);
          if (!has_focus()) return false;
          if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
            makeCurrent();
            create();
            return true;
          }
          const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType{};
          if (key == GDK_KEY_Menu || (key == GDK_KEY_F10 && shift)) {
            showMenu(get_width() / 2.0, get_height() / 2.0);
            return true;
          }
          return false;
        },
        false);
    add_controller(keys);
    // A day is one stop of Tab: its events are reached from it by the arrows, not by Tab, which
    // goes on from the day or any of its events to the next day (or back to the one before).
    auto tabs = Gtk::EventControllerKey::create();
    tabs->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    tabs->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
          if ((state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK)) != Gdk::ModifierType{})
            return false;
          if (key == GDK_KEY_Tab || key == GDK_KEY_KP_Tab) return leaveByTab(true);
          if (key == GDK_KEY_ISO_Left_Tab) return leaveByTab(false);
          return false;
        },
        false);
    add_controller(tabs);
    unparentChildrenOnDestroy(*this, [this] {
      gone_ = true;
      popover_.detach();
      menu_ = nullptr;
      chips_.clear();
    });
  }

  void setDay(Instant day, const DayCellLook& look, const std::vector<CalendarStore::Event>& events,
              const std::optional<std::string>& selected, double height) {
    if (gone_) return;
    day_ = day;
    look_ = look;
    auto& text = context_.text();
    date_.set_text(dayLabel(day, context_.userCalendar(), text));
    date_.remove_css_class("calendar-today-capsule");
    date_.remove_css_class("calendar-outside-month");
    if (look.label == DayLabelLook::today) date_.add_css_class("calendar-today-capsule");
    if (look.label == DayLabelLook::outsideMonth) date_.add_css_class("calendar-outside-month");
    content_ = dayCellContent(events.size(), height);
    while (chips_.size() > content_.chips) {
      chips_.back()->unparent();
      chips_.pop_back();
    }
    while (chips_.size() < content_.chips) {
      auto* chip = Gtk::make_managed<EventView>(context_, EventView::Shape::chip);
      chip->insert_before(*this, more_);
      chip->beforeSelect = [this, chip] {
        const bool outside = outsideMonth();
        makeCurrent();
        if (outside && movedMonth_) movedMonth_({day_, AppModel::occurrenceKey(chip->event().id, chip->event().start)});
      };
      chips_.push_back(chip);
    }
    for (std::size_t i = 0; i < chips_.size(); ++i) {
      chips_[i]->setEvent(events[i]);
      chips_[i]->setSelected(selected && *selected == AppModel::occurrenceKey(events[i].id, events[i].start));
    }
    more_.set_visible(content_.more > 0);
    if (content_.more > 0) more_.set_text(moreText(content_.more));
    std::string name = text.time(day, DateStyle::complete, TimeStyle::omitted);
    if (content_.more > 0) name += ", " + moreText(content_.more);
    setAccessibleLabel(*this, name);
    queue_allocate();
    queue_draw();
  }
  void restyle() {
    for (auto* chip : chips_) chip->restyle();
  }
  Instant day() const { return day_; }
  bool outsideMonth() const { return look_.tint == DayCellTint::outsideMonth; }
  /// Opens the new-event popover for this day, as a double click on its free space does.
  void newEvent() { create(); }
  /// The chip that shows the occurrence `key`, if this day shows it.
  EventView* chipFor(const std::string& key) const {
    for (auto* chip : chips_)
      if (AppModel::occurrenceKey(chip->event().id, chip->event().start) == key) return chip;
    return nullptr;
  }

 protected:
  void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    minimum = 0;
    natural = 40;
    minimumBaseline = naturalBaseline = -1;
  }

  void size_allocate_vfunc(int width, int height, int) override {
    int minimum = 0, natural = 0, mb = 0, nb = 0;
    date_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, mb, nb);
    const int dateWidth = std::max(natural, 24);
    date_.measure(Gtk::Orientation::VERTICAL, dateWidth, minimum, natural, mb, nb);
    // The date stands at the trailing side: the left one in a right-to-left language.
    const bool rtl = get_direction() == Gtk::TextDirection::RTL;
    date_.size_allocate(Gtk::Allocation(rtl ? 4 : width - 4 - dateWidth, 4, dateWidth, std::max(natural, 22)), -1);
    int y = 4 + 22 + 2;
    for (auto* chip : chips_) {
      chip->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, mb, nb);
      chip->size_allocate(Gtk::Allocation(4, y, std::max(width - 8, 1), 16), -1);
      y += 18;
    }
    if (more_.get_visible()) {
      more_.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, mb, nb);
      more_.size_allocate(Gtk::Allocation(8, y, std::max(width - 12, 1), std::min(natural, std::max(height - y, 1))),
                          -1);
    }
    if (menu_ && menu_->get_visible()) menu_->present();
    if (popover_.shown()) popover_.popover().present();
  }

  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const graphene_rect_t all =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    if (look_.tint == DayCellTint::selected) {
      Gdk::RGBA accent = themeColor(*this, "accent_bg_color", rgbaOf("#3584e4"));
      accent.set_alpha(0.08);
      gtk_snapshot_append_color(snapshot->gobj(), accent.gobj(), &all);
    } else if (look_.tint == DayCellTint::outsideMonth) {
      Gdk::RGBA grey = foregroundOf(*this);
      grey.set_alpha(0.04);
      gtk_snapshot_append_color(snapshot->gobj(), grey.gobj(), &all);
    }
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling())
      snapshot_child(*child, snapshot);
  }

 private:
  bool leaveByTab(bool forward) {
    const auto direction = forward ? Gtk::DirectionType::TAB_FORWARD : Gtk::DirectionType::TAB_BACKWARD;
    for (Gtk::Widget* at = this; at->get_parent(); at = at->get_parent()) {
      for (Gtk::Widget* next = forward ? at->get_next_sibling() : at->get_prev_sibling(); next;
           next = forward ? next->get_next_sibling() : next->get_prev_sibling()) {
        if (!next->get_mapped()) continue;
        if (auto* day = dynamic_cast<DayCell*>(next)) {
          day->grab_focus();
          return true;
        }
        if (next->child_focus(direction)) return true;
      }
    }
    return false;
  }

  bool stepThroughEvents(bool down) {
    std::vector<Gtk::Widget*> stops{this};
    for (auto* chip : chips_)
      if (chip->get_visible()) stops.push_back(chip);
    for (std::size_t i = 0; i < stops.size(); ++i) {
      if (!stops[i]->has_focus()) continue;
      if (down ? i + 1 >= stops.size() : i == 0) return false;
      stops[down ? i + 1 : i - 1]->grab_focus();
      return true;
    }
    return false;
  }

  void makeCurrent() {
    AppModel& model = context_.model();
    model.calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(day_);
  }

  void create() {
    if (gone_) return;
    CalendarContext* context = &context_;
    const Instant start = proposedEventStart(day_, context_.now(), context_.userCalendar());
    auto shown = std::make_shared<EventPopoverContent*>(nullptr);
    popover_.present(
        [context, start, shown](const EditorPopover::Presentation& presentation) -> Gtk::Widget* {
          *shown = Gtk::make_managed<EventPopoverContent>(
              *context, EventForm::newItem(start, std::nullopt, false, context->model().settings()), presentation);
          return *shown;
        },
        [shown] {
          if (*shown) (*shown)->disappeared();
        });
  }

  void showMenu(double x, double y) {
    if (gone_) return;
    if (menu_) menu_->unparent();
    auto calendar = context_.sharedModel()->calendarModel;
    auto actions = Gio::SimpleActionGroup::create();
    actions->add_action("new", [this] { create(); });
    auto paste = actions->add_action("paste", [calendar, day = day_] {
      if (calendar) calendar->pasteEvent(day);
    });
    paste->set_enabled(calendar && calendar->copiedEvent.get() && !calendar->writableCalendars().empty());
    actions->add_action("show-day", [this] {
      makeCurrent();
      context_.model().calendarMode = CalendarMode::day;
    });
    auto menu = Gio::Menu::create();
    menu->append(quenvale::localized("New Event"), "day.new");
    menu->append(quenvale::localized("Paste"), "day.paste");
    menu->append(quenvale::localized("Show Day"), "day.show-day");
    menu_ = Gtk::make_managed<Gtk::PopoverMenu>(menu);
    menu_->insert_action_group("day", actions);
    menu_->set_parent(*this);
    menu_->set_has_arrow(false);
    menu_->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    menu_->popup();
  }

  CalendarContext& context_;
  EditorPopover popover_;
  Instant day_{};
  DayCellLook look_;
  DayCellContent content_;
  Gtk::Label date_, more_;
  std::vector<EventView*> chips_;
  Gtk::PopoverMenu* menu_ = nullptr;
  std::function<void(const MovedBy&)> movedMonth_;
  bool gone_ = false;
};

// MARK: The weeks

class MonthCells : public Gtk::Widget {
 public:
  explicit MonthCells(CalendarContext& context) : Glib::ObjectBase("PelwynMonthCells"), context_(context) {
    set_vexpand(true);
    set_hexpand(true);
    for (int i = 0; i < 42; ++i) {
      auto* cell = Gtk::make_managed<DayCell>(context_, [this](const DayCell::MovedBy& moved) { movedBy_ = moved; });
      cell->set_parent(*this);
      cells_.push_back(cell);
    }
    // A click on a neighbouring month's day (or a chip of it) brings that month into the grid,
    // and the cells are filled anew under the pointer: the second press of a double click then
    // lands on another day or chip. The weeks see every press first and take such a second press
    // themselves, for what the first press hit: the details of its event (on its chip once the
    // month's events show it) or a new event on its day; the month moves only once.
    auto presses = Gtk::GestureClick::create();
    presses->set_button(GDK_BUTTON_PRIMARY);
    presses->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    presses->signal_pressed().connect([this, weak = presses.get()](int, double x, double y) {
      const guint32 time = weak->get_current_event_time();
      const bool second = movedBy_ && lastPress_ && isDoubleClick(*lastPress_, {time, x, y});
      const std::optional<DayCell::MovedBy> moved = std::exchange(movedBy_, std::nullopt);
      pending_.reset();
      if (!second) {
        lastPress_ = Press{time, x, y};
        return;
      }
      lastPress_.reset();
      weak->set_state(Gtk::EventSequenceState::CLAIMED);
      pending_ = moved;
      openPending();
    });
    add_controller(presses);
    unparentChildrenOnDestroy(*this, [this] {
      *alive_ = false;
      cells_.clear();
    });
  }
  ~MonthCells() override { *alive_ = false; }

  void refresh() {
    auto* calendar = context_.calendar();
    const auto days = calendar ? calendar->visibleDays() : std::vector<Instant>{};
    const auto cal = context_.userCalendar();
    const auto selected = calendar ? calendar->selectedEventKey.get() : std::nullopt;
    const Instant current(context_.model().calendarDay.get());
    const Instant now = context_.now();
    filledFor_ = rowHeight();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (i >= days.size()) {
        cells_[i]->set_child_visible(false);
        continue;
      }
      cells_[i]->set_child_visible(true);
      cells_[i]->setDay(days[i], dayCellLook(days[i], current, now, cal), calendar->eventsOn(days[i]), selected,
                        filledFor_);
    }
    if (pending_) openPending();
  }
  void restyle() {
    for (auto* cell : cells_) cell->restyle();
  }

 protected:
  void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    minimum = 0;
    natural = 6 * 100;
    minimumBaseline = naturalBaseline = -1;
  }

  void size_allocate_vfunc(int width, int height, int) override {
    allocated_ = height;
    const double columnWidth = width / 7.0, row = height / 6.0;
    int minimum = 0, natural = 0, mb = 0, nb = 0;
    // The days run from the leading side, as the weekday names above them do.
    const bool rtl = get_direction() == Gtk::TextDirection::RTL;
    for (int i = 0; i < static_cast<int>(cells_.size()); ++i) {
      const int r = i / 7, c = rtl ? 6 - i % 7 : i % 7;
      const int x = static_cast<int>(c * columnWidth), y = static_cast<int>(r * row);
      const int w = static_cast<int>((c + 1) * columnWidth) - x, h = static_cast<int>((r + 1) * row) - y;
      cells_[static_cast<std::size_t>(i)]->measure(Gtk::Orientation::VERTICAL, w, minimum, natural, mb, nb);
      cells_[static_cast<std::size_t>(i)]->size_allocate(Gtk::Allocation(x, y, w, h), -1);
    }
    // The chips a cell holds follow from the row height: a new height fills the cells again.
    if (std::abs(rowHeight() - filledFor_) >= 1) {
      std::weak_ptr<bool> alive = alive_;
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired() && std::abs(rowHeight() - filledFor_) >= 1) refresh();
      });
    }
  }

  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    for (auto* cell : cells_) snapshot_child(*cell, snapshot);
    Gdk::RGBA line = foregroundOf(*this);
    line.set_alpha(0.15);
    const float width = static_cast<float>(get_width()), height = static_cast<float>(get_height());
    for (int c = 1; c < 7; ++c) {
      const graphene_rect_t rule = GRAPHENE_RECT_INIT(std::floor(c * width / 7) - 1, 0, 1, height);
      gtk_snapshot_append_color(snapshot->gobj(), line.gobj(), &rule);
    }
    for (int r = 1; r < 6; ++r) {
      const graphene_rect_t rule = GRAPHENE_RECT_INIT(0, std::floor(r * height / 6) - 1, width, 1);
      gtk_snapshot_append_color(snapshot->gobj(), line.gobj(), &rule);
    }
  }

 private:
  double rowHeight() const { return allocated_ > 0 ? allocated_ / 6.0 : 100.0; }

  struct Press {
    guint32 time;
    double x, y;
  };
  bool isDoubleClick(const Press& first, const Press& second) const {
    int interval = 400, distance = 5;
    if (GtkSettings* settings = gtk_widget_get_settings(const_cast<GtkWidget*>(gobj())))
      g_object_get(settings, "gtk-double-click-time", &interval, "gtk-double-click-distance", &distance, nullptr);
    return second.time - first.time <= static_cast<guint32>(interval) && std::abs(second.x - first.x) <= distance &&
           std::abs(second.y - first.y) <= distance;
  }
  // Opens what a double click asked for once the grid shows the month it brought in (the day in
  // it, the event's chip on the day), after the cells are filled: not from inside the filling,
  // which the details' selection would start again.
  void openPending() {
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired() || !*alive.lock() || !pending_) return;
      for (auto* cell : cells_) {
        if (!cell->get_child_visible() || cell->outsideMonth() || cell->day() != pending_->day) continue;
        if (!pending_->event) {
          pending_.reset();
          cell->newEvent();
        } else if (auto* chip = cell->chipFor(*pending_->event)) {
          pending_.reset();
          chip->showDetails();
        }
        return;
      }
    });
  }

  CalendarContext& context_;
  std::vector<DayCell*> cells_;
  int allocated_ = 0;
  double filledFor_ = -1;
  // What the press that moved the month hit, the last press (for telling a double click), and
  // what a double click opens once the grid shows its month.
  std::optional<DayCell::MovedBy> movedBy_;
  std::optional<Press> lastPress_;
  std::optional<DayCell::MovedBy> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// MARK: The grid

MonthGrid::MonthGrid(CalendarContext& context) : Gtk::Box(Gtk::Orientation::VERTICAL, 0), context_(context) {
  header_.set_homogeneous(true);
  header_.set_margin_top(6);
  header_.set_margin_bottom(6);
  for (int i = 0; i < 7; ++i) {
    auto* name = Gtk::make_managed<Gtk::Label>();
    name->set_xalign(1);
    name->set_margin_end(8);
    name->add_css_class("calendar-weekday");
    name->add_css_class("dim-label");
    header_.append(*name);
    names_.push_back(name);
  }
  append(header_);
  append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  cells_ = Gtk::make_managed<MonthCells>(context_);
  append(*cells_);
  style_ = context_.styleChanged().connect([this] {
    cells_->restyle();
    refresh();
  });
  // Today moves at midnight.
  tick_ = context_.minuteTick().connect([this] {
    const auto fields = context_.userCalendar().fields(context_.now());
    if (fields.hour == 0 && fields.minute == 0) refresh();
  });
}

MonthGrid::~MonthGrid() {
  style_.disconnect();
  tick_.disconnect();
}

void MonthGrid::refresh() {
  const auto view = context_.viewCalendar();
  const auto names =
      weekdayHeaderSymbols(context_.text().weekdayNames(CalendarText::NameWidth::abbreviated), view.firstWeekday);
  for (std::size_t i = 0; i < names_.size() && i < names.size(); ++i) names_[i]->set_text(names[i]);
  cells_->refresh();
}

}  // namespace kestovar
