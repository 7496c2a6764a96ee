#include "app/window/calendar/event_view.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_screen_rules.hpp"
#include "app/window/calendar/editor_popover.hpp"
#include "app/window/calendar/event_details.hpp"
#include "app/window/calendar/event_menu.hpp"
#include "app/window/calendar/event_menu_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"

namespace kestovar {

using quenvale::CalendarStore;

namespace {

/// The colour as colour text ("#rrggbb"), as the calendars keep theirs.
std::string hexOf(const Gdk::RGBA& color) {
  char text[8];
  auto part = [](double value) { return static_cast<unsigned>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  std::snprintf(text, sizeof text, "#%02x%02x%02x", part(color.get_red()), part(color.get_green()),
                part(color.get_blue()));
  return text;
}

}  // namespace

struct EventView::DrawnBlock {
  // What it was drawn for, besides what forgets it.
  struct For {
    int width = 0, height = 0, scale = 0;
    Gdk::RGBA foreground;
    std::string font;
    double resolution = 0;
    unsigned long options = 0;
    bool operator==(const For&) const = default;
  };
  struct Destroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  For drawnFor;
  std::unique_ptr<cairo_surface_t, Destroy> image;
};

EventView::EventView(CalendarContext& context, Shape shape)
    : Glib::ObjectBase("PelwynEventView"), context_(context), shape_(shape) {
  // Read by screen readers (and the interface tests) as a button named with the event's title
  // and day. Its action opens the details, as a double click or Return does: GTK 4.8 offers a
  // screen reader the actions of a widget's own action groups.
  g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr);
  auto actions = Gio::SimpleActionGroup::create();
  actions->add_action("open", [this] { showDetails(); });
  insert_action_group("event", actions);
  // The popovers go with the view, before GTK finalizes it.
  // A hidden block (one a day column keeps for later) keeps no image.
  signal_hide().connect([this] { forgetDrawing(); });
  signal_destroy().connect([this] {
    details_.reset();
    if (menu_) menu_->unparent();
    menu_ = nullptr;
  });
  set_focusable(true);
  set_overflow(Gtk::Overflow::HIDDEN);
  // The hover text is made when the pointer rests on the event: a week moved forward sets
  // hundreds of events, and a tooltip text set on each costs more than the rest of its update.
  set_has_tooltip(true);
  signal_query_tooltip().connect(
      [this](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
        tooltip->set_text(tooltipText());
        return true;
      },
      false);

  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  click->signal_pressed().connect([this, weak = click.get()](int presses, double, double) {
    weak->set_state(Gtk::EventSequenceState::CLAIMED);
    grab_focus();
    if (presses == 1) select();
    if (presses == 2) showDetails();
  });
  add_controller(click);

  auto secondary = Gtk::GestureClick::create();
  secondary->set_button(GDK_BUTTON_SECONDARY);
  secondary->signal_pressed().connect([this, weak = secondary.get()](int, double x, double y) {
    weak->set_state(Gtk::EventSequenceState::CLAIMED);
    showMenu(x, y);
  });
  add_controller(secondary);

  // A drag that starts on an event moves nothing and makes no new event below it.
  auto drag = Gtk::GestureDrag::create();
  drag->signal_drag_begin().connect(
      [weak = drag.get()](double, double) { weak->set_state(Gtk::EventSequenceState::CLAIMED); });
  add_controller(drag);

  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType modifiers) {
        if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_space) {
          showDetails();
          return true;
        }
        const bool shiftF10 = key == GDK_KEY_F10 && (modifiers & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType{};
        if (key == GDK_KEY_Menu || shiftF10) {
          showMenu(get_width() / 2.0, get_height() / 2.0);
          return true;
        }
        return false;
      },
      false);
  add_controller(keys);
}

EventView::~EventView() {
  details_.reset();
  if (menu_) menu_->unparent();
}

void EventView::setEvent(const CalendarStore::Event& event) {
  if (event == event_ && !timeText_.empty()) return;
  event_ = event;
  timeText_ = context_.text().time(event_.start, DateStyle::omitted, TimeStyle::shortened);
  updateAccessible();
  forgetDrawing();
  queue_draw();
}

void EventView::restyle() {
  timeText_ = context_.text().time(event_.start, DateStyle::omitted, TimeStyle::shortened);
  updateAccessible();
  forgetDrawing();
  queue_draw();
}

EventView::SelectionColors EventView::selectionColors() {
  // The theme's selection colours, the fill taken darker (or lighter) when the text would not
  // read on it: a pale accent under white text would not.
  const Gdk::RGBA text = themeColor(*this, "accent_fg_color", rgbaOf("#FFFFFF"));
  const Gdk::RGBA accent = themeColor(*this, "accent_bg_color", rgbaOf("#3584E4"));
  const Rgb fill = readableFill({accent.get_red(), accent.get_green(), accent.get_blue()},
                                {text.get_red(), text.get_green(), text.get_blue()});
  Gdk::RGBA shown;
  shown.set_rgba(fill.red, fill.green, fill.blue, 1.0);
  return {hexOf(shown), text};
}

void EventView::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  forgetDrawing();
  queue_draw();
}

std::string EventView::description() const {
  std::string description = event_.isAllDay ? std::string() : timeText_;
  if (const auto& location = event_.location.get(); location && !location->empty())
    description += (description.empty() ? "" : ", ") + *location;
  return description;
}

std::string EventView::tooltipText() const {
  const std::string details = description();
  return details.empty() ? shownEventTitle(event_) : shownEventTitle(event_) + "\n" + details;
}

void EventView::updateAccessible() {
  setAccessibleLabel(*this, shownEventTitle(event_) + ", " +
                                context_.text().time(event_.start, DateStyle::complete, TimeStyle::omitted));
  setAccessibleDescription(*this, description());
}

void EventView::select() {
  if (beforeSelect) beforeSelect();
  if (auto* calendar = context_.calendar())
    calendar->selectedEventKey = AppModel::occurrenceKey(event_.id, event_.start);
}

void EventView::showDetails() {
  select();
  if (!details_) details_ = std::make_unique<EditorPopover>(*this);
  CalendarContext* context = &context_;
  const CalendarStore::Event event = event_;
  auto shown = std::make_shared<EventDetails*>(nullptr);
  details_->present(
      [context, event, shown](const EditorPopover::Presentation& presentation) -> Gtk::Widget* {
        *shown = makeEventDetails(*context, event, presentation, false);
        return *shown;
      },
      [shown] {
        // An editor opened from the details saves as its popover goes.
        if (*shown) (*shown)->disappeared();
      });
}

void EventView::showMenu(double x, double y) {
  if (menu_) {
    menu_->unparent();
    menu_ = nullptr;
  }
  menu_ = openEventMenu(
      *this, context_, event_, [this] { showDetails(); }, x, y);
}

// MARK: Size and drawing

void EventView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                              int& naturalBaseline) const {
  minimum = 0;
  natural = orientation == Gtk::Orientation::VERTICAL ? (shape_ == Shape::chip ? 16 : 20) : 40;
  minimumBaseline = naturalBaseline = -1;
}

void EventView::size_allocate_vfunc(int, int, int) {
  // Popovers of a widget of our own are placed again by it when it moves.
  if (menu_ && menu_->get_visible()) menu_->present();
  if (details_ && details_->shown()) details_->popover().present();
}

Glib::RefPtr<Pango::Layout> EventView::layout(const std::string& text, double scale, bool bold, int width, int lines) {
  auto font = get_pango_context()->get_font_description();
  const int size = font.get_size() > 0 ? font.get_size() : 10 * PANGO_SCALE;
  font.set_size(static_cast<int>(size * scale));
  if (bold) font.set_weight(Pango::Weight::SEMIBOLD);
  return context_.layouts().get(*this, text, font, {width, lines});
}

void EventView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const int width = get_width(), height = get_height();
  if (width <= 0 || height <= 0) return;
  if (shape_ == Shape::block)
    drawBlock(snapshot->gobj(), width, height);
  else
    drawChip(snapshot->gobj(), width, height);
  if (has_visible_focus()) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GskRoundedRect outline;
    gsk_rounded_rect_init_from_rect(&outline, &bounds, 4);
    const float widths[4] = {2, 2, 2, 2};
    const Gdk::RGBA accent = themeColor(*this, "accent_color", rgbaOf("#3584e4"));
    const GdkRGBA colors[4] = {*accent.gobj(), *accent.gobj(), *accent.gobj(), *accent.gobj()};
    gtk_snapshot_append_border(snapshot->gobj(), &outline, widths, colors);
  }
}

void EventView::drawBlock(GtkSnapshot* snapshot, int width, int height) {
  auto* native = gtk_widget_get_native(gobj());
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  if (!renderer || !GSK_IS_CAIRO_RENDERER(renderer)) {
    drawBlockNodes(snapshot, width, height, false);
    return;
  }
  const int scale = get_scale_factor();
  PangoContext* pango = get_pango_context()->gobj();
  const cairo_font_options_t* fontOptions = pango_cairo_context_get_font_options(pango);
  DrawnBlock::For drawnFor{width,
                           height,
                           scale,
                           foregroundOf(*this),
                           get_pango_context()->get_font_description().to_string(),
                           pango_cairo_context_get_resolution(pango),
                           fontOptions ? cairo_font_options_hash(fontOptions) : 0};
  if (!drawn_ || drawn_->drawnFor != drawnFor) {
    // The nodes are drawn as the software renderer draws them, once.
    GtkSnapshot* nodes = gtk_snapshot_new();
    drawBlockNodes(nodes, width, height, true);
    GskRenderNode* node = gtk_snapshot_free_to_node(nodes);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    if (node) {
      cairo_t* cr = cairo_create(surface);
      gsk_render_node_draw(node, cr);
      cairo_destroy(cr);
      gsk_render_node_unref(node);
    }
    cairo_surface_flush(surface);
    drawn_ = std::make_unique<DrawnBlock>();
    drawn_->drawnFor = std::move(drawnFor);
    drawn_->image.reset(surface);
  }
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  cairo_set_source_surface(cr, drawn_->image.get(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

void EventView::forgetDrawing() { drawn_.reset(); }

void EventView::drawBlockNodes(GtkSnapshot* snapshot, int width, int height, bool software) {
  const SelectionColors selection = selected_ ? selectionColors() : SelectionColors{};
  const std::string& hex = selected_ ? selection.fill : event_.colorHex.get();
  // The fill and the leading bar, which follows the block's rounded side. In software one image
  // serves all the blocks of a look (a rounded clip costs a mask each time it is drawn); other
  // renderers clip cheaply.
  if (software) {
    context_.blockBackgrounds().paint(snapshot, {hex, selected_, width, height, get_scale_factor()});
  } else {
    const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GskRoundedRect clip;
    gsk_rounded_rect_init_from_rect(&clip, &all, BlockBackgrounds::radius);
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
    gtk_snapshot_append_color(snapshot, rgbaOf(hex, selected_ ? 1.0 : 0.22).gobj(), &all);
    const graphene_rect_t bar = GRAPHENE_RECT_INIT(0, 0, BlockBackgrounds::barWidth, static_cast<float>(height));
    gtk_snapshot_append_color(snapshot, rgbaOf(hex).gobj(), &bar);
    gtk_snapshot_pop(snapshot);
  }

  Gdk::RGBA primary = selected_ ? selection.text : foregroundOf(*this);
  Gdk::RGBA secondary = primary;
  secondary.set_alpha(selected_ ? 0.85 : 0.6);
  const int inner = width - 12;
  float y = 3;
  auto title = layout(shownEventTitle(event_), 0.82, true, inner, 2);
  drawLayout(snapshot, title->gobj(), 6, y, primary);
  int w = 0, h = 0;
  title->get_pixel_size(w, h);
  y += static_cast<float>(h) + 1;
  if (y < height) {
    auto time = layout(timeText_, 0.75, false, inner, 1);
    drawLayout(snapshot, time->gobj(), 6, y, secondary);
    time->get_pixel_size(w, h);
    y += static_cast<float>(h) + 1;
  }
  if (const auto& location = event_.location.get(); location && !location->empty() && y < height) {
    auto place = layout(*location, 0.75, false, inner, 1);
    drawLayout(snapshot, place->gobj(), 6, y, secondary);
  }
}

namespace {

// Where a laid-out text's logical extent ends, from the layout's own origin (a text set in a
// right-to-left script is aligned to the end of the layout's width).
float logicalEnd(Pango::Layout& layout) {
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout.gobj(), nullptr, &logical);
  return static_cast<float>(logical.x + logical.width);
}
float logicalStart(Pango::Layout& layout) {
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout.gobj(), nullptr, &logical);
  return static_cast<float>(logical.x);
}

}  // namespace

void EventView::drawChip(GtkSnapshot* snapshot, int width, int height) {
  const SelectionColors selection = selected_ ? selectionColors() : SelectionColors{};
  const std::string& hex = selected_ ? selection.fill : event_.colorHex.get();
  const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  if (selected_)
    fillRounded(snapshot, all, 4, rgbaOf(hex));
  else if (event_.isAllDay)
    fillRounded(snapshot, all, 4, rgbaOf(hex, 0.25));
  const Gdk::RGBA primary = selected_ ? selection.text : foregroundOf(*this);
  // The dot, the title and the time run from the leading side: the right one in a right-to-left
  // language.
  const bool rtl = get_direction() == Gtk::TextDirection::RTL;
  const float w = static_cast<float>(width);
  float x = 4;
  const int inner = width - 8;
  if (event_.isAllDay) {
    auto title = layout(shownEventTitle(event_), 0.82, false, inner, 1);
    int tw = 0, h = 0;
    title->get_pixel_size(tw, h);
    drawLayout(snapshot, title->gobj(), rtl ? w - x - logicalEnd(*title) : x, (height - h) / 2.0f, primary);
    return;
  }
  const graphene_rect_t dot = GRAPHENE_RECT_INIT(rtl ? w - x - 7 : x, (height - 7) / 2.0f, 7, 7);
  fillRounded(snapshot, dot, 3.5, selected_ ? selection.text : rgbaOf(hex));
  x += 7 + 4;
  // The time gives way first when the chip is narrow.
  auto time = layout(timeText_, 0.82, false, std::max(inner - 11, 1), 1);
  int tw = 0, th = 0;
  time->get_pixel_size(tw, th);
  // Between the title and the time: the row's spacing, a flexible space of at least 2 and the
  // spacing again.
  constexpr float gap = 4 + 2 + 4;
  const int titleWidth = std::max(static_cast<int>(width - x - 4 - gap), 1);
  auto title = layout(shownEventTitle(event_), 0.82, false, titleWidth, 1);
  int nw = 0, nh = 0;
  title->get_pixel_size(nw, nh);
  drawLayout(snapshot, title->gobj(), rtl ? w - x - logicalEnd(*title) : x, (height - nh) / 2.0f, primary);
  const float room = w - 4 - (x + static_cast<float>(nw) + gap);
  if (room > 8) {
    auto fitted = layout(timeText_, 0.82, false, static_cast<int>(room), 1);
    fitted->get_pixel_size(tw, th);
    Gdk::RGBA secondary = primary;
    secondary.set_alpha(selected_ ? 0.85 : 0.6);
    drawLayout(snapshot, fitted->gobj(), rtl ? 4 - logicalStart(*fitted) : w - 4 - static_cast<float>(tw),
               (height - th) / 2.0f, secondary);
  }
}

}  // namespace kestovar
