#pragma once
// The editor's formatting bar. It shows the formatting at the caret (the controller's
// FormatState) and turns the user's choices into commands sent through the controller; it never
// changes the state itself: the page carries the command out and reports, and the bar follows.
//
// Two layouts, chosen once: `collapsible` (the compose window) is a capsule with a toggle that
// shows either the short row (style menu, colour, bold, lists, indentation, more) or the full row
// (paragraph style, font, typeface and size, colour, clear formatting and the four groups of
// toggles); otherwise (the signature editor, `compact`) one plain row of pickers and buttons.
//
// The bar is one stop of the Tab order: one of its controls takes the focus at a time (the last
// one moved to, else the first shown), and Left, Right, Home and End move it along the controls
// shown.
//
// Main thread only. The bar holds the controller by reference; the host keeps it alive.

#include <memory>
#include <vector>

#include "app/window/editor/color_panel.hpp"
#include "app/window/editor/editor_controller.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::editor {

class FormatBar {
 public:
  struct Options {
    bool compact = false;
    bool collapsible = false;
  };
  FormatBar(EditorController& controller, Options options);
  ~FormatBar();
  FormatBar(const FormatBar&) = delete;
  FormatBar& operator=(const FormatBar&) = delete;

  Gtk::Widget& widget() { return root_; }
  bool expanded() const { return expanded_; }
  /// Shows the full rows (or the short one); the toggle does the same. A bar that is hidden and
  /// shown again starts collapsed.
  void setExpanded(bool expanded);
  /// Which row the expanded bar shows: the widest of the wide row, the narrow one and the short
  /// one whose natural width fits the width the bar was given ("wide", "narrow" or "short").
  std::string expandedRowShown() const;

 private:
  struct Picker;
  struct Choice;
  struct Toggle {
    std::string command;
    Gtk::ToggleButton* button = nullptr;
    /// The line before a segment of a group but its first, and the segment's place in the list.
    Gtk::Widget* separator = nullptr;
    std::size_t segment = 0;
  };
  /// A menu item: its title, its command, and its icon (none for a plain item).
  struct Item {
    std::string title;
    std::string command;
    std::string icon;
  };
  void build();
  Gtk::Box* shortRow();
  Gtk::Box* fullRow(bool wide);
  Gtk::ToggleButton* styleMenu(bool withTypeface);
  Gtk::Box* plainRow();
  Gtk::Widget* picker(const std::string& name, std::vector<std::string> items, std::vector<std::string> values,
                      std::function<std::string(const FormatState&)> chosen,
                      std::function<void(const std::string&)> choose, int width);
  /// The items of one of the capsule's pickers ("Style", "Font", "Typeface" or "Size"), the
  /// chosen one marked; choosing one, even the marked one, sends it and closes `popover`.
  Gtk::Box* choiceList(const std::string& name, Gtk::Popover& popover);
  /// A menu of the wide row: its face reads the chosen value as `face` gives it.
  Gtk::ToggleButton* choiceMenu(const std::string& name, const std::string& help, const std::string& chevron,
                                std::function<std::string(const FormatState&)> face);
  Gtk::Widget* colorButton();
  Gtk::Widget* clearButton();
  Gtk::Button* commandButton(const std::string& label, const std::string& name, const std::string& command, bool icon);
  /// `segment`: a toggle of the expanded rows' groups, its letter in the groups' own type.
  Gtk::ToggleButton* toggle(const std::string& command, const std::string& label, const std::string& help, bool icon,
                            bool segment = false);
  Gtk::ToggleButton* menu(const std::string& icon, const std::string& name, std::vector<Item> items,
                          bool arrow = false);
  static Gtk::Image* listIcon(Gtk::Widget* menu);
  void refresh();
  /// The bar's controls in order (buttons, menus and pickers), shown or not.
  std::vector<Gtk::Widget*> controls() const;
  /// Makes `current_` (or the first control shown when it is not) the one focusable control.
  void rove();
  void roveLater();
  bool moveFocus(guint key);

  EditorController& controller_;
  Options options_;
  bool expanded_ = false;
  bool updating_ = false;
  Gtk::Box root_{Gtk::Orientation::HORIZONTAL};
  Gtk::ToggleButton* more_ = nullptr;
  Gtk::Stack* rows_ = nullptr;
  Gtk::Widget* fit_ = nullptr;
  std::vector<std::unique_ptr<Picker>> pickers_;
  std::vector<std::unique_ptr<Choice>> choices_;
  /// The wide row's menu faces and what each reads.
  std::vector<std::pair<Gtk::Label*, std::function<std::string(const FormatState&)>>> faces_;
  std::vector<Gtk::Widget*> bolds_;
  std::vector<Toggle> toggles_;
  std::vector<ColorDot*> colors_;
  std::vector<Gtk::Image*> lists_;
  std::vector<Gtk::Image*> alignments_;
  Gtk::Widget* current_ = nullptr;
  sigc::connection roving_;
  sigc::connection unmapped_;
  std::shared_ptr<FormatBar*> self_;
};

}  // namespace kestovar::editor
