/*
 * Installs the single CSS sheet behind the editor's bars; a widget gets its look by carrying one
 * of the class names the selectors use, so renaming a class on one side only drops the styling
 * without an error.
 */
#include "app/window/editor/editor_style.hpp"

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::editor {

namespace {

// Most colours are the theme's named ones, so the bars follow the theme; the text of a checked
// segment is fixed to white.
const char* const editorStyle = R"css(
.pelwyn-refine-bar {
  padding: 7px 20px;
  background-color: alpha(@accent_bg_color, 0.06);
}
.pelwyn-refine-bar > label { font-size: 0.9em; }
.pelwyn-refine-bar button { min-height: 24px; padding: 2px 10px; font-size: 0.9em; }
.pelwyn-refine-bar image.accent { color: @accent_color; }
.pelwyn-refine-bar image.warning { color: @warning_color; }

.pelwyn-format-capsule {
  border-radius: 999px;
  padding: 0 11px 0 9px;
  min-height: 25px;
  background-color: alpha(@window_fg_color, 0.035);
  box-shadow: inset 0 0 0 1px alpha(@borders, 0.5);
}
.pelwyn-format-capsule > button.pelwyn-format-toggle { min-width: 10px; min-height: 18px; padding: 0 2px; }
.pelwyn-format-capsule > button.pelwyn-format-toggle:checked:not(:hover) { background: none; }
.pelwyn-format-capsule .pelwyn-format-large { font-size: 1.08em; }
.pelwyn-format-capsule button.pelwyn-format-bold { min-width: 12px; padding-left: 4px; padding-right: 4px; }
.pelwyn-format-capsule button.pelwyn-format-bold:checked { background: none; color: @accent_color; }
popover button.pelwyn-format-item:checked:not(:hover) { background: none; }
.pelwyn-format-capsule separator.pelwyn-format-rule { min-width: 1px; min-height: 16px; margin: 0; }
.pelwyn-format-segments separator { min-width: 1px; min-height: 12px; margin: 0; }
.pelwyn-format-segments button {
  min-width: 16px; min-height: 16px;
  padding: 1px 6px;
  border-radius: 999px;
  background: none;
  box-shadow: none;
}
.pelwyn-format-segments button:checked { background-color: @accent_bg_color; color: white; }
.pelwyn-format-choice-label image { -gtk-icon-size: 9px; }
)css";

}  // namespace

void useEditorStyle() {
  auto display = Gdk::Display::get_default();
  // Returning before the display is recorded leaves a later call free to install the sheet.
  if (!display) return;
  // Once a display: the sheet stays for the program's life.
  static GdkDisplay* styled = nullptr;
  // The pointer is only compared, never followed, and holds no reference to the display.
  if (styled == display->gobj()) return;
  styled = display->gobj();
  auto css = Gtk::CssProvider::create();
  css->load_from_data(editorStyle);
  // Application priority places these rules above the theme's own and below the user's style
  // sheet.
  Gtk::StyleContext::add_provider_for_display(display, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace kestovar::editor
