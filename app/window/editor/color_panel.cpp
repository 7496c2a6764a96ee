#include "app/window/editor/color_panel.hpp"

#include <iterator>

#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::editor {

using quenvale::localized;

namespace {

GtkWindow* applicationMainWindow() {
  GApplication* app = g_application_get_default();
  if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
  // Most recently focused first.
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
  return windows ? GTK_WINDOW(windows->data) : nullptr;
}

}  // namespace

ColorPanel& ColorPanel::shared() {
  // Made on first use and kept for the program's life, like the toolkit's own shared windows.
  static ColorPanel* panel = new ColorPanel();
  return *panel;
}

ColorPanel::ColorPanel() : color_("#000000"), mainWindow_(applicationMainWindow) {}

void ColorPanel::open() {
  if (window_) return;
  window_ = new Gtk::Window();
  window_->set_title(localized("Colours"));
  window_->set_hide_on_close(false);
  window_->set_resizable(false);
  chooser_ = gtk_color_chooser_widget_new();
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser_), false);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser_), color_.gobj());
  auto* chooser = Glib::wrap(chooser_);
  chooser->set_margin(12);
  setAccessibleLabel(*chooser, localized("Text colour"));
  // The header bar carries the window's Close button; Select (the colour is already in use, as
  // each pick is) and Escape close it too.
  window_->set_titlebar(*Gtk::make_managed<Gtk::HeaderBar>());
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  body->append(*chooser);
  auto* select = Gtk::make_managed<Gtk::Button>(localized("Select"));
  select->add_css_class("suggested-action");
  select->set_halign(Gtk::Align::END);
  select->set_margin_end(12);
  select->set_margin_bottom(12);
  select->signal_clicked().connect([this] { close(); });
  body->append(*select);
  window_->set_child(*body);
  auto keys = Gtk::ShortcutController::create();
  keys->add_shortcut(
      Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("Escape"), Gtk::NamedAction::create("window.close")));
  window_->add_controller(keys);
  // Every change of the colour is a pick: each swatch chosen, each step of a drag in the editor.
  // A double click or Return on a swatch only confirms the colour already sent.
  g_signal_connect(chooser_, "notify::rgba", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     auto* self = static_cast<ColorPanel*>(data);
                     const Gdk::RGBA color = self->color();
                     self->color_ = color;
                     if (self->setting_ || color == self->last_) return;
                     self->last_ = color;
                     if (self->active_) self->active_->colorChanged(color);
                   }),
                   this);
  // Closed, the window is destroyed (the toolkit does it once this returns); its wrapper goes
  // after that, and the next dot makes a new one.
  window_->signal_close_request().connect(
      [this] {
        auto* closing = window_;
        color_ = color();
        window_ = nullptr;
        chooser_ = nullptr;
        Glib::signal_idle().connect_once([closing] { delete closing; });
        return false;
      },
      false);
}

void ColorPanel::close() {
  if (window_) window_->close();
}

Gdk::RGBA ColorPanel::color() const {
  if (!chooser_) return color_;
  GdkRGBA rgba;
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser_), &rgba);
  return Gdk::RGBA(&rgba, true);
}

void ColorPanel::setColor(const Gdk::RGBA& color) {
  if (!chooser_) {
    color_ = color;
    return;
  }
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser_), color.gobj());
}

void ColorPanel::target(ColorPanelBridge* bridge, const Gdk::RGBA& current, GtkWindow* owner) {
  // Setting the panel's colour reaches no bridge.
  active_ = nullptr;
  open();
  setting_ = true;
  setColor(current);
  last_ = color();
  setting_ = false;
  active_ = bridge;
  if (owner) window_->set_transient_for(*Glib::wrap(owner));
  window_->present();
}

ColorPanelBridge::~ColorPanelBridge() {
  detach();
  setOwner(nullptr);
}

void ColorPanelBridge::setOwner(Gtk::Window* owner) {
  if (owner_) g_object_remove_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
  owner_ = owner ? owner->gobj() : nullptr;
  if (owner_) g_object_add_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
}

void ColorPanelBridge::open(const Gdk::RGBA& current, Gtk::Window* owner) {
  setOwner(owner);
  ColorPanel::shared().target(this, current, owner_);
}

void ColorPanelBridge::detach() {
  ColorPanel& panel = ColorPanel::shared();
  if (panel.active_ == this) panel.active_ = nullptr;
  changed = nullptr;
}

void ColorPanelBridge::colorChanged(const Gdk::RGBA& color) {
  if (!owner_) return;
  const bool main = ColorPanel::shared().mainWindow() == owner_;
  if (!main && !gtk_window_is_active(owner_)) return;
  if (changed) changed(color);
}

ColorDot::ColorDot(std::function<void(const Gdk::RGBA&)> picked) : Glib::ObjectBase("PelwynColorDot") {
  set_has_frame(false);
  nameWithHelp(*this, localized("Text Colour"), localized("Text colour"));
  swatch_ = Gtk::make_managed<Gtk::DrawingArea>();
  swatch_->set_content_width(18);
  swatch_->set_content_height(18);
  swatch_->set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    const double cx = width / 2.0, cy = height / 2.0;
    const double outer = std::min(width, height) / 2.0;
    // A ring 2.5 wide just inside the edge, its colour turning around the centre through the
    // hues and back to red; cairo has no angular gradient, so it is drawn in short arcs.
    struct Stop {
      double r, g, b;
    };
    static const Stop stops[] = {{1, 0, 0},          {1, 0.58, 0},       {1, 0.8, 0},
                                 {0.2, 0.78, 0.35},  {0.35, 0.78, 0.98}, {0, 0.48, 1},
                                 {0.69, 0.32, 0.87}, {1, 0.18, 0.33},    {1, 0, 0}};
    constexpr int pieces = 96;
    constexpr int spans = static_cast<int>(std::size(stops)) - 1;
    const double ring = 2.5;
    cr->set_line_width(ring);
    for (int i = 0; i < pieces; ++i) {
      const double at = static_cast<double>(i) / pieces * spans;
      const int from = std::min(static_cast<int>(at), spans - 1);
      const double t = at - from;
      const Stop& a = stops[from];
      const Stop& b = stops[from + 1];
      cr->set_source_rgb(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t);
      // A little overlap hides the seams between the arcs.
      cr->arc(cx, cy, outer - ring / 2, 2 * G_PI * i / pieces, 2 * G_PI * (i + 1.2) / pieces);
      cr->stroke();
    }
    cr->arc(cx, cy, outer - 3.5, 0, 2 * G_PI);
    cr->set_source_rgb(current_.get_red(), current_.get_green(), current_.get_blue());
    cr->fill();
  });
  hideFromAccessibility(*swatch_);
  set_child(*swatch_);
  signal_clicked().connect([this, picked = std::move(picked)] {
    bridge_.changed = picked;
    bridge_.open(current_, dynamic_cast<Gtk::Window*>(get_root()));
  });
  // A dot that leaves the screen lets go of the panel; picks go nowhere until a dot is clicked.
  signal_unmap().connect([this] { bridge_.detach(); });
}

ColorDot::~ColorDot() { bridge_.detach(); }

void ColorDot::setCurrent(const Gdk::RGBA& color) {
  if (current_ == color) return;
  current_ = color;
  swatch_->queue_draw();
}

}  // namespace kestovar::editor
