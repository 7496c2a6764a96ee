/*
 * Gives the calendar's views their shared clock format, text formatter, change signals and minute
 * tick, and the helpers they draw with. A change of the desktop's clock format and the
 * calendarPreferencesChanged signal both end in preferencesChanged, which compares the settings
 * with the last ones seen and passes on real differences only. The formatter is not rebuilt by
 * that signal: text() checks locale and time zone whenever it is called. Timer and signal handlers
 * hold a plain `this`, so the destructors disconnect those that could outlive their object.
 */
#include "app/window/calendar/calendar_context.hpp"

#include <cairo.h>

#include <chrono>
#include <cmath>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/widgets/window_rules.hpp"

namespace kestovar {

using quenvale::Instant;

sigc::signal<void()>& calendarPreferencesChanged() {
  // Built on the first call, so a connection made early does not depend on the order in which
  // static objects are initialised.
  static sigc::signal<void()> signal;
  return signal;
}

// MARK: The desktop's clock

DesktopClock::DesktopClock() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // g_settings_new ends the process when the schema is not installed, and so does reading a key
  // the schema lacks. Both are looked up first; on a desktop without them the constructor returns
  // before settings_ is made.
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (!schema) return;
  const bool hasKey = g_settings_schema_has_key(schema, "clock-format");
  g_settings_schema_unref(schema);
  if (!hasKey) return;
  settings_ = g_settings_new("org.gnome.desktop.interface");
  handler_ = g_signal_connect(settings_, "changed::clock-format", G_CALLBACK(+[](GSettings*, gchar*, gpointer self) {
                                auto* clock = static_cast<DesktopClock*>(self);
                                clock->read();
                                clock->changed_.emit();
                              }),
                              this);
  // Read once with the handler connected: GSettings tells of changes to keys that were read.
  read();
}

DesktopClock::~DesktopClock() {
  if (!settings_) return;
  // The handler's data is this object, and GSettings may be kept alive by another reference, so
  // the handler goes before our reference does.
  g_signal_handler_disconnect(settings_, handler_);
  g_object_unref(settings_);
}

void DesktopClock::read() {
  gchar* value = g_settings_get_string(settings_, "clock-format");
  const std::string format = value ? value : "";
  g_free(value);
  // "24h" gives h23 and "12h" gives h12; any other text leaves no cycle, and timeFormatLocale then
  // gets none from the desktop.
  cycle_ = format == "24h"   ? std::optional(HourCycle::h23)
           : format == "12h" ? std::optional(HourCycle::h12)
                             : std::nullopt;
}

// MARK: The context

CalendarContext::CalendarContext(std::shared_ptr<AppModel> model) : model_(std::move(model)) {
  installCalendarStyle();
  // Both last values are taken before the handlers are connected, so the first notification is
  // compared with the settings in force now.
  lastStyle_ = style();
  lastFirstWeekday_ = calendarFirstWeekdaySetting(model_->settings());
  clock_.changed().connect([this] { preferencesChanged(); });
  preferences_ = calendarPreferencesChanged().connect([this] { preferencesChanged(); });
  scheduleMinute();
}

CalendarContext::~CalendarContext() {
  minuteTimer_.disconnect();
  // The preferences signal is static and lives on after this context; left connected, it would
  // call into a destroyed object.
  preferences_.disconnect();
}

CalendarModel* CalendarContext::calendar() const { return model_->calendarModel.get(); }

quenvale::Calendar CalendarContext::userCalendar() const {
  if (auto* calendar = this->calendar()) return calendar->services().userCalendar;
  return quenvale::Calendar::current();
}

quenvale::Calendar CalendarContext::viewCalendar() const { return model_->viewCalendar(userCalendar()); }

Instant CalendarContext::now() const { return Instant(model_->clock().now()); }

TimeLocale CalendarContext::timeLocale() const {
  return timeFormatLocale(calendarTimeFormatSetting(model_->settings()), clock_.hourCycle());
}

// The reference holds until a later call finds another locale or time zone and replaces the
// formatter, as after a switch from 12 to 24 hours. Callers should ask again and not keep it.
CalendarText& CalendarContext::text() {
  const TimeLocale wanted = timeLocale();
  if (!text_ || !(wanted == textLocale_) || !(text_->zone() == userCalendar().timeZone)) {
    text_ = std::make_unique<CalendarText>(wanted, userCalendar().timeZone);
    textLocale_ = wanted;
  }
  return *text_;
}

std::string CalendarContext::style() const {
  const auto cycle = clock_.hourCycle();
  // The desktop's cycle is part of the string: 12 hours adds "-12", 24 hours "-24", no preference
  // nothing. A change of the desktop clock is therefore seen as a new style even when the
  // calendar's own settings stay the same.
  return calendarStyle(model_->settings()) + (cycle ? (*cycle == HourCycle::h12 ? "-12" : "-24") : "");
}

void CalendarContext::preferencesChanged() {
  const std::string now = style();
  const int firstWeekday = calendarFirstWeekdaySetting(model_->settings());
  // Checked before the early return below, because the first weekday can change while the style
  // string stays equal.
  if (firstWeekday != lastFirstWeekday_) {
    // The visible week and the month grid's first week depend on it.
    lastFirstWeekday_ = firstWeekday;
    if (model_->hooks.reloadVisibleEvents) model_->hooks.reloadVisibleEvents();
  }
  if (now == lastStyle_) return;
  // Stored before the signal goes out, so a handler that leads back here finds the style unchanged
  // and does not emit again.
  lastStyle_ = now;
  styleChanged_.emit();
}

void CalendarContext::scheduleMinute() {
  // The next tick falls just after the next minute of the wall clock.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto intoMinute = std::chrono::duration_cast<std::chrono::milliseconds>(since) % std::chrono::minutes(1);
  // At 45.000 seconds into a minute the wait is 60000 - 45000 + 20 = 15020 ms. The extra 20 ms put
  // the tick past the boundary, so views that read the time then see the new minute. Each wait is
  // worked out afresh from the clock, so delays do not add up.
  const auto wait = std::chrono::minutes(1) - intoMinute + std::chrono::milliseconds(20);
  minuteTimer_ = Glib::signal_timeout().connect(
      [this] {
        minuteTick_.emit();
        scheduleMinute();
        // scheduleMinute has already stored a new timeout in minuteTimer_; returning false removes
        // the one that just fired, which leaves one pending.
        return false;
      },
      static_cast<unsigned>(wait.count()));
}

// MARK: Drawing

void installCalendarStyle() {
  static bool installed = false;
  // Without a display the flag stays false, so a later call can still install the style; after
  // that the provider is added once for the process.
  if (installed || !Gdk::Display::get_default()) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(R"css(
.calendar-toolbar { padding: 10px 16px; }
.calendar-title { font-size: 1.35em; font-weight: 700; }
.calendar-weekday { font-size: 0.82em; font-weight: 600; }
.calendar-today-capsule { background-color: #ff3b30; color: white; border-radius: 999px; padding: 0 7px; font-weight: 600; }
.calendar-day-number { padding: 0 2px; }
.calendar-day-header { padding: 0 4px 4px 4px; box-shadow: inset 1px 0 alpha(currentColor, 0.12); }
.calendar-day-header .calendar-today-capsule { padding: 0 6px; }
.calendar-day-cell:focus-visible { outline: 2px solid alpha(@accent_color, 0.6); outline-offset: -3px; }
.calendar-outside-month { color: alpha(currentColor, 0.55); }
.calendar-today-weekday { color: #ff3b30; }
.calendar-more { font-size: 0.82em; }
.calendar-card { background-color: alpha(currentColor, 0.06); border-radius: 10px; padding: 8px 10px; }
.calendar-hint-error { color: @error_color; font-size: 0.82em; }
.calendar-hint { font-size: 0.82em; }
.calendar-caption { font-size: 0.82em; }
button.calendar-day-button { border-radius: 5px; padding: 2px 6px; min-height: 0; background-color: alpha(@window_bg_color, 0.6); }
button.calendar-day-button.choosing { background-color: @accent_bg_color; color: @accent_fg_color; }
.calendar-tile { background-color: @window_bg_color; border-radius: 8px; min-width: 44px; min-height: 46px; }
.calendar-tile-month { color: #ff3b30; font-size: 0.72em; font-weight: 700; }
.calendar-tile-month.cancelled { color: alpha(currentColor, 0.55); }
.calendar-tile-day { font-size: 1.35em; font-weight: 600; }
.invitation-bar { background-color: alpha(currentColor, 0.05); border-radius: 10px; padding: 12px; }
.invitation-cancelled { color: @error_color; }
.invitation-accepted { color: @success_color; }
.contact-avatar { border-radius: 999px; color: white; background-image: linear-gradient(alpha(#8e8e93, 0.65), #8e8e93); }
.contact-box { background-color: alpha(currentColor, 0.05); border-radius: 12px; padding: 14px; }
.contact-box-title { font-size: 0.82em; font-weight: 600; }
.contact-label-menu { color: @accent_color; padding: 0 2px; min-height: 0; }
.contact-remove { color: @error_color; }
.invitee-green { color: @success_color; }
.invitee-red { color: @error_color; }
.invitee-orange { color: @warning_color; }
.calendar-event-header { font-size: 1.2em; font-weight: 600; }
.contacts-error { background-color: alpha(@error_color, 0.12); border-radius: 8px; padding: 8px 10px; }
)css");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Gdk::RGBA rgbaOf(std::string_view hex, double alpha) {
  const RGB rgb = hexColor(hex);
  Gdk::RGBA color;
  // Components go from 0–255 to 0–1: 51 becomes 0.2.
  color.set_rgba(rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, alpha);
  return color;
}

Gdk::RGBA themeColor(Gtk::Widget& widget, const char* name, const Gdk::RGBA& fallback) {
  GdkRGBA color;
  // The lookup fails when the theme does not define the name and `color` is then not set, so it is
  // read only on success. The wrapper copies the local struct.
  if (gtk_style_context_lookup_color(gtk_widget_get_style_context(widget.gobj()), name, &color))
    return Gdk::RGBA(&color, true);
  return fallback;
}

Gdk::RGBA foregroundOf(Gtk::Widget& widget) {
  GdkRGBA color;
  gtk_style_context_get_color(gtk_widget_get_style_context(widget.gobj()), &color);
  return Gdk::RGBA(&color, true);
}

void fillRounded(GtkSnapshot* snapshot, const graphene_rect_t& rect, float radius, const Gdk::RGBA& color) {
  GskRoundedRect rounded;
  gsk_rounded_rect_init_from_rect(&rounded, &rect, radius);
  // The clip applies to what is appended until the matching pop; a missing pop would leave the
  // snapshot unbalanced.
  gtk_snapshot_push_rounded_clip(snapshot, &rounded);
  gtk_snapshot_append_color(snapshot, color.gobj(), &rect);
  gtk_snapshot_pop(snapshot);
}

void drawLayout(GtkSnapshot* snapshot, PangoLayout* layout, float x, float y, const Gdk::RGBA& color) {
  gtk_snapshot_save(snapshot);
  graphene_point_t at = GRAPHENE_POINT_INIT(x, y);
  // A layout is appended at the origin, so the origin is moved to (x, y); save and restore keep
  // that shift from what is drawn next.
  gtk_snapshot_translate(snapshot, &at);
  gtk_snapshot_append_layout(snapshot, layout, color.gobj());
  gtk_snapshot_restore(snapshot);
}

GIcon* colorDotIcon(std::string_view hex, int size) {
  // Drawn at twice the size, so a dot of 8 has 16 pixels a side and stays sharp at scale 2. The
  // caller owns the returned icon.
  const int side = size * 2;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  const RGB rgb = hexColor(hex);
  cairo_set_source_rgb(cr, rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0);
  cairo_arc(cr, side / 2.0, side / 2.0, side / 2.0, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  GByteArray* png = g_byte_array_new();
  // cairo hands over the PNG in several pieces, which the callback appends in order.
  cairo_surface_write_to_png_stream(
      surface,
      +[](void* closure, const unsigned char* data, unsigned int length) {
        g_byte_array_append(static_cast<GByteArray*>(closure), data, length);
        return CAIRO_STATUS_SUCCESS;
      },
      png);
  cairo_surface_destroy(surface);
  // This takes over the array, so `png` must not be freed or used afterwards; the icon holds its
  // own reference to the bytes.
  GBytes* bytes = g_byte_array_free_to_bytes(png);
  GIcon* icon = g_bytes_icon_new(bytes);
  g_bytes_unref(bytes);
  return icon;
}

Glib::RefPtr<Gdk::Texture> colorDot(std::string_view hex, int size) {
  const int scale = 2;
  const int side = size * scale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  const RGB rgb = hexColor(hex);
  cairo_set_source_rgb(cr, rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0);
  cairo_arc(cr, side / 2.0, side / 2.0, side / 2.0, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the pixels before they are read directly.
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // g_bytes_new copies the pixels, so the surface can go before the texture does. A size of 8
  // gives 16 rows of 64 bytes, 1024 in all.
  GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface), static_cast<gsize>(stride * side));
  // The default memory format is premultiplied ARGB in native byte order, the same layout as the
  // cairo surface, so no conversion is needed.
  GdkTexture* texture = gdk_memory_texture_new(side, side, GDK_MEMORY_DEFAULT, bytes, static_cast<gsize>(stride));
  g_bytes_unref(bytes);
  cairo_surface_destroy(surface);
  // The wrapper takes over the reference from gdk_memory_texture_new, so there is no unref here.
  return Glib::wrap(texture);
}

}  // namespace kestovar
