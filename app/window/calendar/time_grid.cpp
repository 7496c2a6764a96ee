#include "app/window/calendar/time_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_screen_rules.hpp"
#include "app/window/calendar/editor_popover.hpp"
#include "app/window/calendar/event_popover.hpp"
#include "app/window/calendar/event_view.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Instant;

namespace {

std::optional<std::string> selectionKey(CalendarContext& context) {
  auto* calendar = context.calendar();
  return calendar ? calendar->selectedEventKey.peek() : std::nullopt;
}

void markSelected(EventView& view, const std::optional<std::string>& key) {
  view.setSelected(key && *key == AppModel::occurrenceKey(view.event().id, view.event().start));
}

}  // namespace

// MARK: Hour labels

class HourLabels : public Gtk::Widget {
 public:
  explicit HourLabels(CalendarContext& context) : Glib::ObjectBase("PelwynHourLabels"), context_(context) {}
  void restyle() { queue_draw(); }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    minimum = natural =
        orientation == Gtk::Orientation::HORIZONTAL ? TimeGrid::gutter : static_cast<int>(24 * TimeGrid::hourHeight);
    minimumBaseline = naturalBaseline = -1;
  }
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const auto cal = context_.userCalendar();
    const Instant today = cal.startOfDay(context_.now());
    Gdk::RGBA color = foregroundOf(*this);
    color.set_alpha(0.55);
    auto font = get_pango_context()->get_font_description();
    font.set_size(static_cast<int>((font.get_size() > 0 ? font.get_size() : 10 * PANGO_SCALE) * 0.75));
    // Each label stands beside the columns: at the gutter's left in a right-to-left language.
    const bool rtl = get_direction() == Gtk::TextDirection::RTL;
    for (int hour = 1; hour < 24; ++hour) {
      const Instant at = cal.settingTime(today, hour, 0, 0).value_or(context_.now());
      auto layout = create_pango_layout(context_.text().hour(at, cal));
      layout->set_font_description(font);
      int w = 0, h = 0;
      layout->get_pixel_size(w, h);
      drawLayout(snapshot->gobj(), layout->gobj(), static_cast<float>(rtl ? 6 : TimeGrid::gutter - 6 - w),
                 static_cast<float>(hour * TimeGrid::hourHeight - 6), color);
    }
  }

 private:
  CalendarContext& context_;
};

// MARK: Day header

class DayHeader : public Gtk::Box {
 public:
  explicit DayHeader(CalendarContext& context) : Gtk::Box(Gtk::Orientation::VERTICAL, 3), context_(context) {
    // Padding at both sides and below, the divider along the leading edge (calendar_context.cpp).
    add_css_class("calendar-day-header");
    set_hexpand(true);
    top_.set_spacing(4);
    top_.set_margin_top(6);
    top_.append(weekday_);
    top_.append(number_);
    append(top_);
    append(chips_);
    chips_.set_orientation(Gtk::Orientation::VERTICAL);
    chips_.set_spacing(3);
  }

  void setStacked(bool stacked) {
    top_.set_orientation(stacked ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL);
    top_.set_spacing(stacked ? 0 : 4);
    weekday_.set_halign(stacked ? Gtk::Align::CENTER : Gtk::Align::FILL);
    number_.set_halign(stacked ? Gtk::Align::CENTER : Gtk::Align::FILL);
  }

  void setDay(Instant day, bool today, const std::vector<CalendarStore::Event>& allDay,
              const std::optional<std::string>& selected) {
    auto& text = context_.text();
    weekday_.set_text(text.skeleton(day, "EEE"));
    number_.set_text(text.skeleton(day, "d"));
    (today ? weekday_.add_css_class("calendar-today-weekday") : weekday_.remove_css_class("calendar-today-weekday"));
    if (!today) weekday_.add_css_class("dim-label");
    if (today) weekday_.remove_css_class("dim-label");
    (today ? number_.add_css_class("calendar-today-capsule") : number_.remove_css_class("calendar-today-capsule"));
    number_.add_css_class("heading");
    setAccessibleLabel(*this, text.time(day, DateStyle::complete, TimeStyle::omitted));
    while (chips_.size() > allDay.size()) {
      chips_.remove(*chips_.back());
      chipViews_.pop_back();
    }
    for (std::size_t i = 0; i < allDay.size(); ++i) {
      if (i == chipViews_.size()) {
        auto* chip = Gtk::make_managed<EventView>(context_, EventView::Shape::chip);
        chip->set_size_request(-1, 16);
        chipViews_.push_back(chip);
        chips_.append(*chip);
      }
      chipViews_[i]->setEvent(allDay[i]);
      markSelected(*chipViews_[i], selected);
    }
  }
  void restyle() {
    for (auto* chip : chipViews_) chip->restyle();
  }

 private:
  struct ChipBox : Gtk::Box {
    std::size_t size() const {
      std::size_t n = 0;
      for (auto* c = get_first_child(); c; c = c->get_next_sibling()) ++n;
      return n;
    }
    Gtk::Widget* back() { return get_last_child(); }
  };
  CalendarContext& context_;
  Gtk::Label weekday_, number_;
  Gtk::Box top_{Gtk::Orientation::HORIZONTAL};
  ChipBox chips_;
  std::vector<EventView*> chipViews_;
};

// MARK: The range of a new event

class RangeView : public Gtk::Widget {
 public:
  RangeView(CalendarContext& context, TimeGrid& grid)
      : Glib::ObjectBase("PelwynNewRange"), context_(context), grid_(grid), popover_(*this) {
    set_can_target(false);
    setAccessibleLabel(*this, quenvale::localized("New Event"));
    signal_destroy().connect([this] { popover_.detach(); });
  }
  ~RangeView() override { *alive_ = false; }

  void setRange(const NewRange& range) {
    range_ = range;
    queue_draw();
    if (range.dragging || popover_.shown() || opening_) return;
    // The range is shown before its popover opens (Return on a day column or a double click
    // starts it at an hour that may be scrolled away; a new range has no place yet): the popover
    // opens once a frame has laid the range out where it is now shown.
    grid_.scrollSpanIntoView(range.from * TimeGrid::hourHeight / 60, range.to * TimeGrid::hourHeight / 60);
    opening_ = true;
    add_tick_callback([this, frames = 0](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
      if (++frames < 2 || get_height() <= 0) return true;
      opening_ = false;
      if (!range_.dragging && !popover_.shown()) openPopover();
      return false;
    });
  }
  const NewRange& range() const { return range_; }
  void dismiss() { popover_.close(); }

 protected:
  void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
  }
  void size_allocate_vfunc(int, int, int) override {
    if (popover_.shown()) popover_.popover().present();
  }
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const float width = static_cast<float>(get_width()), height = static_cast<float>(get_height());
    const Gdk::RGBA accent = themeColor(*this, "accent_bg_color", rgbaOf("#3584e4"));
    Gdk::RGBA fill = accent;
    fill.set_alpha(0.25);
    fillRounded(snapshot->gobj(), GRAPHENE_RECT_INIT(0, 0, width, height), 5, fill);
    auto font = get_pango_context()->get_font_description();
    const int size = font.get_size() > 0 ? font.get_size() : 10 * PANGO_SCALE;
    font.set_size(static_cast<int>(size * 0.82));
    font.set_weight(Pango::Weight::SEMIBOLD);
    auto title = create_pango_layout(quenvale::localized("New Event"));
    title->set_font_description(font);
    title->set_width(std::max(static_cast<int>(width) - 12, 1) * PANGO_SCALE);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    const Gdk::RGBA primary = foregroundOf(*this);
    drawLayout(snapshot->gobj(), title->gobj(), 6, 3, primary);
    if (!rangeShowsTimes(range_, TimeGrid::hourHeight)) return;
    const auto times = rangeTimes(range_, context_.userCalendar());
    auto& text = context_.text();
    auto line = create_pango_layout(text.time(times.start, DateStyle::omitted, TimeStyle::shortened) + " \u2013 " +
                                    text.time(times.end, DateStyle::omitted, TimeStyle::shortened));
    font.set_weight(Pango::Weight::NORMAL);
    font.set_size(static_cast<int>(size * 0.75));
    line->set_font_description(font);
    int w = 0, h = 0;
    title->get_pixel_size(w, h);
    Gdk::RGBA secondary = primary;
    secondary.set_alpha(0.6);
    drawLayout(snapshot->gobj(), line->gobj(), 6, 3 + static_cast<float>(h) + 1, secondary);
  }

 private:
  void openPopover() {
    const auto times = rangeTimes(range_, context_.userCalendar());
    CalendarContext* context = &context_;
    auto shown = std::make_shared<EventPopoverContent*>(nullptr);
    std::weak_ptr<bool> alive = alive_;
    TimeGrid* grid = &grid_;
    const NewRange range = range_;
    popover_.present(
        [context, times, shown](const EditorPopover::Presentation& presentation) -> Gtk::Widget* {
          *shown = Gtk::make_managed<EventPopoverContent>(
              *context, EventForm::newItem(times.start, times.popoverEnd, false, context->model().settings()),
              presentation);
          return *shown;
        },
        [shown, alive, grid, range] {
          if (*shown) (*shown)->disappeared();
          // The highlight goes with its popover (later: this runs inside the popover's signal).
          Glib::signal_idle().connect_once([alive, grid, range] {
            if (!alive.expired() && grid->creating() == range) grid->setCreating(std::nullopt);
          });
        });
  }

  CalendarContext& context_;
  TimeGrid& grid_;
  EditorPopover popover_;
  NewRange range_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool opening_ = false;
};

// MARK: Day column

class DayColumn : public Gtk::Widget {
 public:
  DayColumn(CalendarContext& context, TimeGrid& grid)
      : Glib::ObjectBase("PelwynDayColumn"), context_(context), grid_(grid) {
    set_hexpand(true);
    // Not clipped as a whole: the current time's dot stands across the leading edge. The blocks
    // are clipped to the column as it draws them.
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    drag->signal_drag_begin().connect([this](double, double y) {
      dragStart_ = y;
      dragging_ = false;
    });
    drag->signal_drag_update().connect([this](double dx, double dy) {
      if (!dragging_ && std::hypot(dx, dy) < 4) return;
      dragging_ = true;
      grid_.setCreating(draggedRange(day_, dragStart_, dragStart_ + dy, TimeGrid::hourHeight));
    });
    drag->signal_drag_end().connect([this](double, double) {
      if (!dragging_) return;
      dragging_ = false;
      grid_.finishDrag(day_);
    });
    add_controller(drag);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([this](int presses, double, double y) {
      if (presses == 1) {
        if (auto* calendar = context_.calendar()) calendar->selectedEventKey = std::nullopt;
      } else if (presses == 2) {
        const int hour = std::clamp(static_cast<int>(y / TimeGrid::hourHeight), 0, 23);
        grid_.setCreating(clickedHour(day_, hour));
        grid_.finishDrag(day_);
      }
    });
    add_controller(click);
    // A day column is a stop of the keyboard: Return (or Enter) starts a new event at the hour
    // a new event of the day starts at, as a double click on that hour does.
    set_focusable(true);
    add_css_class("calendar-day-cell");
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
          if (!has_focus() || (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter))
            return false;
          const auto cal = context_.userCalendar();
          const Instant start = proposedEventStart(day_, context_.now(), cal);
          const int hour = std::clamp(static_cast<int>(hourOffset(start, day_, cal)), 0, 23);
          grid_.setCreating(clickedHour(day_, hour));
          grid_.finishDrag(day_);
          return true;
        },
        false);
    add_controller(keys);
    // The new event's range may save its event as it goes, and the model's redraw comes back
    // here while the column is being taken apart: nothing is added then.
    unparentChildrenOnDestroy(*this, [this] {
      gone_ = true;
      blocks_.clear();
      shownBlocks_ = 0;
      range_ = nullptr;
    });
  }

  Instant day() const { return day_; }

  void setDay(Instant day, bool today, std::vector<CalendarStore::Event> timed,
              const std::optional<std::string>& selected) {
    if (gone_) return;
    const bool moved = day != day_ || today != today_;
    day_ = day;
    today_ = today;
    // The lanes are worked out again only when the day's events changed.
    if (timed != events_ || moved || shownBlocks_ != timed.size()) {
      events_ = std::move(timed);
      const auto lanes = laneLayout(events_);
      const auto cal = context_.userCalendar();
      placed_.clear();
      for (const auto& event : events_) {
        auto found = lanes.find(event.id);
        placed_.push_back({hourOffset(event.start, day_, cal), hourOffset(event.end, day_, cal),
                           found != lanes.end() ? found->second : LanePlace{}});
      }
      // Blocks beyond the day's events stay, hidden, for the next day that has more: a week moved
      // sets hundreds of events, and making an event's widget costs more than setting it.
      while (blocks_.size() < events_.size()) {
        auto* block = Gtk::make_managed<EventView>(context_, EventView::Shape::block);
        // An event block taking the keyboard is scrolled into view (the grid's own scrolling to
        // the focus is off: see the grid's constructor).
        auto focus = Gtk::EventControllerFocus::create();
        focus->signal_enter().connect([this, block] { grid_.scrollIntoView(*block); });
        block->add_controller(focus);
        block->set_parent(*this);
        blocks_.push_back(block);
      }
      for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (i < events_.size()) blocks_[i]->setEvent(events_[i]);
        blocks_[i]->set_visible(i < events_.size());
      }
      shownBlocks_ = events_.size();
      queue_allocate();
      queue_draw();
    }
    for (std::size_t i = 0; i < shownBlocks_; ++i) markSelected(*blocks_[i], selected);
    setAccessibleLabel(*this, context_.text().time(day_, DateStyle::complete, TimeStyle::omitted));
  }

  void setRange(const std::optional<NewRange>& range) {
    if (gone_) return;
    if (!range || range->day != day_) {
      if (range_) {
        RangeView* gone = range_;
        range_ = nullptr;
        gone->dismiss();
        gone->unparent();
      }
      return;
    }
    if (!range_) {
      // The new event's highlight lies under the day's events: it is the first child, drawn first.
      range_ = Gtk::make_managed<RangeView>(context_, grid_);
      gtk_widget_insert_after(GTK_WIDGET(range_->gobj()), GTK_WIDGET(gobj()), nullptr);
    }
    range_->setRange(*range);
    queue_allocate();
  }

  void tick() {
    if (today_) queue_draw();
  }
  void restyle() {
    for (auto* block : blocks_) block->restyle();
    queue_draw();
  }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    if (orientation == Gtk::Orientation::VERTICAL) {
      minimum = natural = static_cast<int>(24 * TimeGrid::hourHeight);
    } else {
      minimum = 0;
      natural = 100;
    }
    minimumBaseline = naturalBaseline = -1;
  }

  void size_allocate_vfunc(int width, int, int) override {
    for (std::size_t i = 0; i < blocks_.size() && i < placed_.size(); ++i) {
      const auto& place = placed_[i];
      const Frame frame =
          blockFrame(place.place, width, place.top * TimeGrid::hourHeight, place.bottom * TimeGrid::hourHeight);
      int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
      blocks_[i]->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
      blocks_[i]->size_allocate(
          Gtk::Allocation(static_cast<int>(frame.x), static_cast<int>(frame.y),
                          std::max(static_cast<int>(frame.width), 1), static_cast<int>(frame.height)),
          -1);
    }
    if (range_) {
      const Frame frame = rangeFrame(range_->range(), width, TimeGrid::hourHeight);
      int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
      range_->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
      range_->size_allocate(Gtk::Allocation(static_cast<int>(frame.x), static_cast<int>(frame.y),
                                            std::max(static_cast<int>(frame.width), 1), static_cast<int>(frame.height)),
                            -1);
    }
  }

  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    auto* s = snapshot->gobj();
    const float width = static_cast<float>(get_width());
    const bool rtl = get_direction() == Gtk::TextDirection::RTL;
    auto* native = gtk_widget_get_native(GTK_WIDGET(gobj()));
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (renderer && GSK_IS_CAIRO_RENDERER(renderer) && get_width() > 0 && get_height() > 0)
      drawAsImage(s);
    else
      drawHoursAndBlocks(s);
    if (!today_) return;
    const float y =
        static_cast<float>(hourOffset(context_.now(), day_, context_.userCalendar()) * TimeGrid::hourHeight);
    const Gdk::RGBA red = rgbaOf("#FF3B30");
    const graphene_rect_t now = GRAPHENE_RECT_INIT(0, y, width, 1.5f);
    gtk_snapshot_append_color(s, red.gobj(), &now);
    // The dot sits on the leading edge.
    fillRounded(s, GRAPHENE_RECT_INIT(rtl ? width - 4 : -4, y - 3.25f, 8, 8), 4, red);
  }

 private:
  /// The hour lines, the column's leading edge and the children (the new range under the blocks).
  void drawHoursAndBlocks(GtkSnapshot* s, GskRenderNode* children = nullptr) {
    const float width = static_cast<float>(get_width()), height = static_cast<float>(get_height());
    Gdk::RGBA line = foregroundOf(*this);
    line.set_alpha(0.12);
    // A line at the top of every hour, and the column's leading edge.
    for (int hour = 0; hour < 24; ++hour) {
      const graphene_rect_t rule = GRAPHENE_RECT_INIT(0, static_cast<float>(hour * TimeGrid::hourHeight), width, 1);
      gtk_snapshot_append_color(s, line.gobj(), &rule);
    }
    // The leading edge is the right one in a right-to-left language, as the columns run from there.
    const bool rtl = get_direction() == Gtk::TextDirection::RTL;
    const graphene_rect_t edge = GRAPHENE_RECT_INIT(rtl ? width - 1 : 0, 0, 1, height);
    gtk_snapshot_append_color(s, line.gobj(), &edge);
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
    gtk_snapshot_push_clip(s, &bounds);
    if (children)
      gtk_snapshot_append_node(s, children);
    else
      for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling())
        gtk_widget_snapshot_child(GTK_WIDGET(gobj()), child->gobj(), s);
    gtk_snapshot_pop(s);
  }

  /// Under the software renderer the column keeps its hour lines and blocks as one image, painted
  /// in one piece at each frame: a frame of the scrolling grid then copies a few images instead of
  /// drawing hundreds of blocks. The children keep their own drawings until they change, so the
  /// image is drawn again only when one of them is drawn anew or moved, or the column's size,
  /// scale, colour or direction changed.
  void drawAsImage(GtkSnapshot* s) {
    GtkSnapshot* kids = gtk_snapshot_new();
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling())
      gtk_widget_snapshot_child(GTK_WIDGET(gobj()), child->gobj(), kids);
    RenderNode children{gtk_snapshot_free_to_node(kids)};
    Gdk::RGBA line = foregroundOf(*this);
    Drawn::For drawnFor{get_width(),
                        get_height(),
                        get_scale_factor(),
                        get_direction() == Gtk::TextDirection::RTL,
                        {line.get_red(), line.get_green(), line.get_blue(), line.get_alpha()},
                        drawingParts(children.get())};
    if (!drawn_ || drawn_->drawnFor != drawnFor) {
      const int scale = drawnFor.scale;
      cairo_surface_t* image =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, drawnFor.width * scale, drawnFor.height * scale);
      cairo_surface_set_device_scale(image, scale, scale);
      GtkSnapshot* whole = gtk_snapshot_new();
      drawHoursAndBlocks(whole, children.get());
      if (GskRenderNode* node = gtk_snapshot_free_to_node(whole)) {
        cairo_t* cr = cairo_create(image);
        gsk_render_node_draw(node, cr);
        cairo_destroy(cr);
        gsk_render_node_unref(node);
      }
      cairo_surface_flush(image);
      drawn_ = std::make_unique<Drawn>();
      drawn_->drawnFor = std::move(drawnFor);
      drawn_->image.reset(image);
    }
    // The children's drawings stay held with the image: while they are, no other drawing can
    // take their places in memory and pass for them.
    drawn_->children = std::move(children);
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    cairo_t* cr = gtk_snapshot_append_cairo(s, &bounds);
    cairo_set_source_surface(cr, drawn_->image.get(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }

  struct RenderNode {
    GskRenderNode* node = nullptr;
    explicit RenderNode(GskRenderNode* n = nullptr) : node(n) {}
    RenderNode(RenderNode&& other) noexcept : node(std::exchange(other.node, nullptr)) {}
    RenderNode& operator=(RenderNode&& other) noexcept {
      if (this != &other) {
        if (node) gsk_render_node_unref(node);
        node = std::exchange(other.node, nullptr);
      }
      return *this;
    }
    ~RenderNode() {
      if (node) gsk_render_node_unref(node);
    }
    GskRenderNode* get() const { return node; }
  };
  /// A child's drawing where it stands in the column.
  struct Part {
    const GskRenderNode* node = nullptr;
    float x = 0, y = 0;
    bool operator==(const Part&) const = default;
  };
  /// The children's drawings: each child's own (kept by the toolkit while the child is unchanged),
  /// with the offset the column placed it at.
  static std::vector<Part> drawingParts(GskRenderNode* children) {
    std::vector<Part> parts;
    if (!children) return parts;
    auto add = [&](GskRenderNode* node) {
      Part part{node};
      if (gsk_render_node_get_node_type(node) == GSK_TRANSFORM_NODE) {
        GskTransform* transform = gsk_transform_node_get_transform(node);
        if (gsk_transform_get_category(transform) >= GSK_TRANSFORM_CATEGORY_2D_TRANSLATE) {
          gsk_transform_to_translate(transform, &part.x, &part.y);
          part.node = gsk_transform_node_get_child(node);
        }
      }
      parts.push_back(part);
    };
    if (gsk_render_node_get_node_type(children) == GSK_CONTAINER_NODE) {
      const guint count = gsk_container_node_get_n_children(children);
      for (guint i = 0; i < count; ++i) add(gsk_container_node_get_child(children, i));
    } else {
      add(children);
    }
    return parts;
  }
  struct Drawn {
    struct For {
      int width = 0, height = 0, scale = 0;
      bool rtl = false;
      std::array<double, 4> line{};
      std::vector<Part> parts;
      bool operator==(const For&) const = default;
    };
    struct Destroy {
      void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };
    For drawnFor;
    std::unique_ptr<cairo_surface_t, Destroy> image;
    RenderNode children;
  };

  struct Placed {
    double top = 0, bottom = 0;
    LanePlace place;
  };
  CalendarContext& context_;
  TimeGrid& grid_;
  Instant day_{};
  bool today_ = false;
  std::vector<CalendarStore::Event> events_;
  std::vector<Placed> placed_;
  /// The first `shownBlocks_` show the day's events; the others are hidden.
  std::vector<EventView*> blocks_;
  std::size_t shownBlocks_ = 0;
  RangeView* range_ = nullptr;
  std::unique_ptr<Drawn> drawn_;
  bool gone_ = false;
  double dragStart_ = 0;
  bool dragging_ = false;
};

// MARK: The grid

TimeGrid::TimeGrid(CalendarContext& context) : Gtk::Box(Gtk::Orientation::VERTICAL, 0), context_(context) {
  auto* gutterSpace = Gtk::make_managed<Gtk::Box>();
  gutterSpace->set_size_request(gutter, -1);
  header_.append(*gutterSpace);
  // Equal widths, as the day columns below have whatever their headers hold.
  headerDays_.set_homogeneous(true);
  headerDays_.set_hexpand(true);
  header_.append(headerDays_);
  append(header_);
  append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  labels_ = Gtk::make_managed<HourLabels>(context_);
  content_.append(*labels_);
  scroller_.set_child(content_);
  // The viewport's own scrolling to the focus is off: a day column is a stop of the keyboard as
  // tall as the whole day, so the focus coming back to it (as a new event's popover closes) would
  // scroll the hours to midnight. Event blocks scroll themselves into view (scrollIntoView).
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller_.get_child())) viewport->set_scroll_to_focus(false);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller_.set_vexpand(true);
  setAccessibleLabel(scroller_, quenvale::localized("Hours"));
  append(scroller_);
  // The adjustment changes as the grid is laid out: the header row follows on a later turn.
  scroller_.get_vadjustment()->signal_changed().connect([this] {
    if (barLook_.connected()) return;
    barLook_ = Glib::signal_idle().connect([this] {
      fitHeaderToBar();
      return false;
    });
  });
  if (auto settings = scroller_.get_settings())
    barSetting_ = settings->property_gtk_overlay_scrolling().signal_changed().connect([this] { fitHeaderToBar(); });
  tick_ = context_.minuteTick().connect([this] {
    for (auto* column : columns_) column->tick();
    labels_->restyle();
  });
  style_ = context_.styleChanged().connect([this] {
    labels_->restyle();
    for (auto* column : columns_) column->restyle();
    for (auto* header : headers_) header->restyle();
    refresh();
  });
}

void TimeGrid::fitHeaderToBar() {
  // The headers stand over the day columns: a scroll bar that is not overlaid (GNOME's "Always
  // show scroll bars") takes its width from the columns only, so the header row leaves it too.
  bool overlaid = scroller_.get_overlay_scrolling();
  if (auto settings = scroller_.get_settings()) overlaid = overlaid && settings->property_gtk_overlay_scrolling();
  auto adjustment = scroller_.get_vadjustment();
  int bar = 0;
  if (auto* scrollbar = scroller_.get_vscrollbar();
      !overlaid && scrollbar && adjustment->get_upper() > adjustment->get_page_size()) {
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    scrollbar->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    bar = natural;
  }
  if (bar != header_.get_margin_end()) header_.set_margin_end(bar);
}

TimeGrid::~TimeGrid() {
  barLook_.disconnect();
  barSetting_.disconnect();
  tick_.disconnect();
  style_.disconnect();
}

void TimeGrid::scrollToMorning() {
  // At the first frame in which the grid has its size (it may not be on screen yet).
  if (scrollPending_) return;
  scrollPending_ = true;
  scroller_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    auto adjustment = scroller_.get_vadjustment();
    if (adjustment->get_upper() < 24 * hourHeight || adjustment->get_page_size() <= 0) return true;
    adjustment->set_value(7 * hourHeight);
    scrollPending_ = false;
    return false;
  });
}

void TimeGrid::scrollIntoView(Gtk::Widget& widget) {
  double x = 0, y = 0;
  if (!widget.translate_coordinates(content_, 0, 0, x, y)) return;
  scrollSpanIntoView(y, y + widget.get_height());
}

void TimeGrid::scrollSpanIntoView(double top, double bottom) { scroller_.get_vadjustment()->clamp_page(top, bottom); }

void TimeGrid::setDays(const std::vector<Instant>& days) {
  if (days != days_) {
    // A new event's range stays while its day is shown (day and week switched): the column that
    // holds it, with its popover, moves to where that day now is. Elsewhere it goes.
    DayColumn* holder = nullptr;
    std::size_t holderAt = 0;
    if (creating_) {
      const auto cal = context_.userCalendar();
      const auto shown =
          std::find_if(days.begin(), days.end(), [&](Instant day) { return cal.startOfDay(day) == creating_->day; });
      const auto held = std::find_if(columns_.begin(), columns_.end(),
                                     [&](DayColumn* column) { return column->day() == creating_->day; });
      if (shown != days.end() && held != columns_.end()) {
        holder = *held;
        holderAt = static_cast<std::size_t>(shown - days.begin());
        columns_.erase(held);
      } else {
        setCreating(std::nullopt);
      }
    }
    days_ = days;
    const std::size_t others = days_.size() - (holder ? 1 : 0);
    while (columns_.size() > others) {
      content_.remove(*columns_.back());
      columns_.pop_back();
    }
    while (columns_.size() < others) {
      auto* column = Gtk::make_managed<DayColumn>(context_, *this);
      content_.append(*column);
      columns_.push_back(column);
    }
    if (holder) {
      columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(holderAt), holder);
      Gtk::Widget* before = holderAt == 0 ? static_cast<Gtk::Widget*>(labels_) : columns_[holderAt - 1];
      content_.reorder_child_after(*holder, *before);
    }
    while (headers_.size() > days_.size()) {
      headerDays_.remove(*headers_.back());
      headers_.pop_back();
    }
    while (headers_.size() < days_.size()) {
      auto* header = Gtk::make_managed<DayHeader>(context_);
      header->setStacked(narrow_);
      headerDays_.append(*header);
      headers_.push_back(header);
    }
  }
  refresh();
}

void TimeGrid::setNarrow(bool narrow) {
  if (narrow == narrow_) return;
  narrow_ = narrow;
  for (auto* header : headers_) header->setStacked(narrow);
}

void TimeGrid::refresh() {
  auto* calendar = context_.calendar();
  const auto cal = context_.userCalendar();
  const auto selected = selectionKey(context_);
  const Instant now = context_.now();
  for (std::size_t i = 0; i < days_.size(); ++i) {
    std::vector<CalendarStore::Event> allDay, timed;
    if (calendar) {
      for (auto& event : calendar->eventsOn(days_[i])) (event.isAllDay ? allDay : timed).push_back(std::move(event));
    }
    const bool today = cal.isSameDay(days_[i], now);
    headers_[i]->setDay(days_[i], today, allDay, selected);
    columns_[i]->setDay(cal.startOfDay(days_[i]), today, std::move(timed), selected);
  }
}

void TimeGrid::setCreating(std::optional<NewRange> range) {
  creating_ = std::move(range);
  for (auto* column : columns_) column->setRange(creating_);
}

void TimeGrid::finishDrag(Instant day) {
  if (!creating_ || creating_->day != day) return;
  NewRange done = *creating_;
  done.dragging = false;
  setCreating(done);
}

}  // namespace kestovar
