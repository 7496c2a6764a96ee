#pragma once
// What the calendar's widgets share while the calendar screen lives: the state object and its
// calendar side, the user's calendar and the view calendar (the chosen first weekday), the texts
// of dates and times under the chosen clock, remade when the clock style or the desktop's clock
// changes, and a tick at every new minute for the current-time line. Also the drawing helpers of
// the event views and the style sheet of the calendar.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window/calendar/block_backgrounds.hpp"
#include "app/window/calendar/calendar_preferences.hpp"
#include "app/window/calendar/text_layouts.hpp"
#include "app/window/compose/address_sources.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class CalendarModel;

/// Told when the settings form changed a calendar preference (the settings store does not say).
sigc::signal<void()>& calendarPreferencesChanged();

/// The desktop's clock (GNOME's "clock-format"), when the desktop has that setting. The value is
/// read when made and again when the setting changes: every time shown asks for it.
class DesktopClock {
 public:
  DesktopClock();
  ~DesktopClock();
  DesktopClock(const DesktopClock&) = delete;
  DesktopClock& operator=(const DesktopClock&) = delete;
  std::optional<HourCycle> hourCycle() const { return cycle_; }
  sigc::signal<void()>& changed() { return changed_; }

 private:
  void read();

  GSettings* settings_ = nullptr;
  std::optional<HourCycle> cycle_;
  gulong handler_ = 0;
  sigc::signal<void()> changed_;
};

class CalendarContext {
 public:
  explicit CalendarContext(std::shared_ptr<AppModel> model);
  ~CalendarContext();
  CalendarContext(const CalendarContext&) = delete;
  CalendarContext& operator=(const CalendarContext&) = delete;

  AppModel& model() const { return *model_; }
  const std::shared_ptr<AppModel>& sharedModel() const { return model_; }
  /// The calendar side, once attached; none before.
  CalendarModel* calendar() const;
  /// The user's calendar: days, weeks and the zone of shown times.
  quenvale::Calendar userCalendar() const;
  /// The user's calendar with the chosen first weekday (weeks of the grids).
  quenvale::Calendar viewCalendar() const;
  quenvale::Instant now() const;
  /// The texts under the current clock style.
  CalendarText& text();
  /// The locale of shown times now.
  TimeLocale timeLocale() const;
  /// The laid-out texts the event views share.
  TextLayouts& layouts() { return layouts_; }
  /// The images of the event blocks' backgrounds, shared by the blocks of one look.
  BlockBackgrounds& blockBackgrounds() { return blockBackgrounds_; }
  /// Changes whenever a display preference changes: the views redraw on it.
  std::string style() const;

  /// Opens a stored message in a window of its own (the main window's; none: nothing opens).
  std::function<void(std::int64_t)> openMessage;
  /// The contacts that the invitee fields complete from, besides the people of the stored mail.
  AddressSources addressSources;

  /// Runs at every new minute and after the clock style changed.
  sigc::signal<void()>& minuteTick() { return minuteTick_; }
  sigc::signal<void()>& styleChanged() { return styleChanged_; }

  /// Expires when this context goes (with its calendar screen): work left for later checks it.
  std::weak_ptr<const void> lifetime() const { return alive_; }

 private:
  void scheduleMinute();
  void preferencesChanged();

  std::shared_ptr<AppModel> model_;
  std::unique_ptr<CalendarText> text_;
  TimeLocale textLocale_;
  DesktopClock clock_;
  TextLayouts layouts_;
  BlockBackgrounds blockBackgrounds_;
  std::string lastStyle_;
  int lastFirstWeekday_ = 0;
  sigc::connection minuteTimer_, preferences_;
  sigc::signal<void()> minuteTick_, styleChanged_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

/// Installs the calendar's style sheet on the display once.
void installCalendarStyle();

/// An sRGB colour from colour text (the event's calendar colour), `alpha` its opacity.
Gdk::RGBA rgbaOf(std::string_view hex, double alpha = 1.0);
/// A named colour of the theme ("accent_bg_color"), or `fallback`.
Gdk::RGBA themeColor(Gtk::Widget& widget, const char* name, const Gdk::RGBA& fallback);
/// The widget's text colour.
Gdk::RGBA foregroundOf(Gtk::Widget& widget);

// Drawing in a snapshot.
void fillRounded(GtkSnapshot* snapshot, const graphene_rect_t& rect, float radius, const Gdk::RGBA& color);
/// Text of `layout` at (x, y) in `color`.
void drawLayout(GtkSnapshot* snapshot, PangoLayout* layout, float x, float y, const Gdk::RGBA& color);

/// A round colour dot of `size` points as an image (menus and pickers).
Glib::RefPtr<Gdk::Texture> colorDot(std::string_view hex, int size);
/// The same as an icon a menu item can carry (menus keep their icons in serialised form).
GIcon* colorDotIcon(std::string_view hex, int size);

}  // namespace kestovar
