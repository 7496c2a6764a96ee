// The message list's CSS.
#include "app/window/message_list/list_style.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/window_rules.hpp"

namespace kestovar {

namespace {

// Styles the message list in two layers and describes the marks its rows draw. applyListStyle puts
// these fixed rules on the display once, then keeps a second provider above them whose text
// sizeRules makes from the current settings. That provider and the settings last loaded into it
// are shared by the whole process, so the latest call decides the look of every list. The mark
// looks name colours by the @define-color names below, so renaming one here means changing its
// constant in the header too.
const char* fixedRules = R"css(
.message-list row { padding: 0; }
/* The theme fades a row's focus ring in and out over 200 ms: each key press in the list moves the
   focus, and the fade then restyles both rows' widgets every frame for a dozen frames. The ring
   shows at once here. */
.message-list listview > row { transition: none; }
.message-row, .thread-row { padding: 6px 10px 6px 8px; }
.thread-row { padding: 4px 10px 4px 24px; }
.thread-row .sender { font-weight: 600; }
/* The colours of the marks a message row draws itself (RowLines). */
@define-color row_unread_dot @accent_bg_color;
@define-color row_vip_star @yellow_5;
@define-color row_reminder @purple_3;
@define-color row_badge_text @view_bg_color;
@define-color row_badge_background alpha(@window_fg_color, 0.5);
.unread-dot { min-width: 9px; min-height: 9px; border-radius: 5px; margin-top: 5px; background-color: @row_unread_dot; }
.unread-dot.read { background-color: transparent; }
.message-row .secondary, .thread-row .secondary { color: alpha(currentColor, 0.6); }
@define-color flag_red_color @red_3;
@define-color flag_orange_color @orange_3;
@define-color flag_yellow_color @yellow_5;
@define-color flag_green_color @green_4;
@define-color flag_blue_color @blue_3;
@define-color flag_purple_color @purple_3;
@define-color flag_gray_color @light_5;
.flag-red { color: @flag_red_color; }
.flag-orange { color: @flag_orange_color; }
.flag-yellow { color: @flag_yellow_color; }
.flag-green { color: @flag_green_color; }
.flag-blue { color: @flag_blue_color; }
.flag-purple { color: @flag_purple_color; }
.flag-gray { color: @flag_gray_color; }
/* A conversation's disclosure (a button of its own name), drawn as a flat button. */
.message-row disclosure { padding: 0 2px; border-radius: 6px; color: @accent_color;
  outline: 0 solid transparent; outline-offset: 4px; }
.message-row disclosure:hover { background-color: alpha(currentColor, 0.07); }
.message-row disclosure:active { background-color: alpha(currentColor, 0.16); }
.message-row disclosure:focus-visible { outline-color: alpha(@accent_color, 0.5); outline-width: 2px; outline-offset: -2px; }
/* As tall as a row's first line at least (RowLines::firstLineMinHeight) and no taller, whatever border
   the theme gives buttons: showing them leaves the row's height alone. */
.hover-actions button { min-height: 20px; min-width: 24px; padding: 0; border: none; }
.list-bar { padding: 6px 12px; border-bottom: 1px solid alpha(@borders, 0.8); background-color: alpha(@headerbar_bg_color, 0.6); }
.category-bar { padding: 8px 12px; }
.category-button { border-radius: 14px; min-height: 28px; padding: 0 10px; font-weight: 400; }
.category-button.selected { padding: 0 12px; font-weight: 600; color: white; }
.category-button .unread-count { font-weight: 600; }
.category-blue { color: @blue_3; background-color: alpha(@blue_3, 0.12); }
.category-green { color: @green_4; background-color: alpha(@green_4, 0.12); }
.category-purple { color: @purple_3; background-color: alpha(@purple_3, 0.12); }
.category-pink { color: #dc3d8c; background-color: alpha(#dc3d8c, 0.12); }
.category-blue.selected { color: white; background-color: @blue_3; }
.category-green.selected { color: white; background-color: @green_4; }
.category-purple.selected { color: white; background-color: @purple_3; }
.category-pink.selected { color: white; background-color: #dc3d8c; }
.search-chip { border-radius: 12px; padding: 3px 9px; background-color: alpha(@accent_bg_color, 0.12); color: @accent_color; }
.unsubscribe-bar { padding: 8px 24px; border-bottom: 1px solid alpha(@borders, 0.8); background-color: alpha(@headerbar_bg_color, 0.6); }
.reading-more { padding: 4px 8px; }
.flag-palette button { min-width: 28px; min-height: 28px; padding: 2px; }
)css";

// The settings last loaded into dynamicProvider. Empty until the first load, and an empty optional
// equals no settings, so the first call with a display writes the rules.
std::optional<RowSettings> written;
// Also tells whether the fixed rules are installed: null until applyListStyle has run once with a
// display.
Glib::RefPtr<Gtk::CssProvider> dynamicProvider;

// Formats the three rules that depend on the settings. A font size of 13 gives the row text 13 px
// and the sender of a thread row 15 px.
std::string sizeRules(const RowSettings& settings) {
  // The three rules take around 200 characters at ordinary sizes. Should they grow past the
  // buffer, snprintf cuts the text short instead of writing beyond it.
  char text[1024];
  const RGB tint = hexColor(settings.highlightColor);
  // The arguments must follow the order of the placeholders: two sizes, then three whole-number
  // colour channels. A tint of 255, 204, 0 becomes rgba(255, 204, 0, 0.7).
  std::snprintf(text, sizeof text,
                ".thread-row .sender { font-size: %.1fpx; }\n"
                ".thread-row .row-text { font-size: %.1fpx; }\n"
                ".message-list row.related { background-color: rgba(%d, %d, %d, 0.7); }\n",
                settings.fontSize + 2, settings.fontSize, tint.red, tint.green, tint.blue);
  return text;
}

}  // namespace

void applyListStyle(const RowSettings& settings) {
  auto display = Gdk::Display::get_default();
  // Returns before anything is recorded, so a later call with the same settings still installs and
  // writes everything once there is a display.
  if (!display) return;
  if (!dynamicProvider) {
    auto fixed = Gtk::CssProvider::create();
    fixed->load_from_data(fixedRules);
    // The display keeps its own reference to the provider, so the local one may go at the end of
    // the block.
    Gtk::StyleContext::add_provider_for_display(display, fixed, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    dynamicProvider = Gtk::CssProvider::create();
    // One step above the fixed rules: a property set in both providers comes from this one,
    // whatever the selectors. Properties set in one alone still combine, so a thread row's sender
    // gets its weight from the fixed rules and its size from here.
    Gtk::StyleContext::add_provider_for_display(display, dynamicProvider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  // Loading makes GTK parse the rules and restyle widgets, so equal settings stop here.
  if (written == settings) return;
  written = settings;
  // Loading replaces what the provider held, so rules for earlier settings do not pile up.
  dynamicProvider->load_from_data(sizeRules(settings));
}

// The symbol passes through iconName first, so callers give a symbol name and not the theme's icon
// name.
RowLines::MarkLook iconMarkLook(std::string_view symbol, const char* color) {
  RowLines::MarkLook look;
  look.icon = iconName(symbol);
  // Without a colour the field keeps MarkLook's own default.
  if (color) look.color = color;
  return look;
}

// The colour is a name, row_reminder, which the fixed rules map to the palette's purple.
RowLines::MarkLook reminderMarkLook() {
  RowLines::MarkLook look;
  look.color = reminderColor;
  look.weight = semiboldWeight;
  return look;
}

// Text in the view's background colour on a half-opaque box of the window's foreground colour: the
// badge reads as an inverse of the row in both the light and the dark style.
RowLines::MarkLook addressedBadgeLook() {
  RowLines::MarkLook look;
  look.color = badgeTextColor;
  look.background = badgeBackgroundColor;
  look.weight = boldWeight;
  look.paddingX = 3;
  look.paddingY = 1;
  look.radius = 2;
  return look;
}

}  // namespace kestovar
