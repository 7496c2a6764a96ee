/*
 * Builds the formatting bar and keeps its widgets in step with the formatting at the caret. While
 * the rows are built, the widgets that show state are collected in member lists; refresh() then
 * writes the controller's FormatState into them, on each stateChanged call and after many of the
 * user's choices. A choice travels the other way, as a call on the EditorController. The updating_
 * flag keeps the two directions apart, so that a widget set by refresh() sends no command. The bar
 * is either one plain row or a collapsible capsule, and in both a single control is the Tab stop.
 */
#include "app/window/editor/format_bar.hpp"

#include "app/window/editor/editor_style.hpp"
#include "app/window/widgets/drop_down_names.hpp"
#include "app/window/widgets/popover_toggle.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::editor {

using quenvale::localized;

// A drop-down of the plain row. Row i sends values[i], and chosen turns a state into the value
// refresh() searches for in that list. The widget itself belongs to its parent.
struct FormatBar::Picker {
  Gtk::DropDown* dropDown = nullptr;
  std::vector<std::string> values;
  std::function<std::string(const FormatState&)> chosen;
};

// A list of check-marked items in a popover. values, items and marks run in parallel: index i
// names the value sent, the button clicked and the tick shown for the same entry.
struct FormatBar::Choice {
  std::vector<std::string> values;
  std::vector<Gtk::ToggleButton*> items;
  std::vector<Gtk::Widget*> marks;
  std::function<std::string(const FormatState&)> chosen;
};

namespace {

// Walks paragraphStyles() in the same order as styleTags(), so title i and tag i describe one
// style; the pickers rely on that pairing.
std::vector<std::string> styleTitles() {
  std::vector<std::string> out;
  for (const auto& style : paragraphStyles()) out.push_back(localized(style.title));
  return out;
}

std::vector<std::string> styleTags() {
  std::vector<std::string> out;
  for (const auto& style : paragraphStyles()) out.push_back(style.tag);
  return out;
}

// Sizes travel as text because pickers and choice lists compare strings; their handlers turn the
// text back with std::stoi.
std::vector<std::string> sizeTexts() {
  std::vector<std::string> out;
  for (int size : fontSizes()) out.push_back(std::to_string(size));
  return out;
}

std::vector<std::string> localizedAll(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) out.push_back(localized(text));
  return out;
}

// The line between the capsule's toggle and its controls: 1 by 16 points.
Gtk::Separator* separator() {
  auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  line->add_css_class("pelwyn-format-rule");
  line->set_valign(Gtk::Align::CENTER);
  return line;
}

// Holds candidate rows, widest first, and shows the first whose natural width fits the width it is
// given, or the last when none does; each at its natural size, never squeezed.
class FitRow : public Gtk::Widget {
 public:
  FitRow() : Glib::ObjectBase("PelwynFitRow") {
    // The rows are attached with set_parent(), not through a container, and GTK expects such
    // children to be detached before their parent is finalized.
    unparentChildrenOnDestroy(*this);
    // A holder only: a screen reader reads the row it shows, not the holder's type name.
    g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr);
  }
  // The order of the calls matters: the first row sets the width asked for, the last one the
  // minimum, and size_allocate_vfunc() takes the first that fits.
  void add(Gtk::Widget& row, std::string name) {
    row.set_parent(*this);
    rows_.push_back({&row, std::move(name)});
  }
  /// The row shown at the last allocation (the last, smallest one before any).
  const std::string& shown() const { return rows_.at(std::min(shown_, rows_.size() - 1)).name; }

 protected:
  // Width and height are requested independently of each other, which is why the rows are measured
  // with -1 for the other dimension.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
  // Rows with natural widths 620, 480 and 210 give a natural width of 620 and a minimum of 210. In
  // height the largest values of all rows count, so a change of row does not change the height
  // asked for.
  void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      int min = 0, nat = 0, minBase = -1, natBase = -1;
      rows_[i].row->measure(orientation, -1, min, nat, minBase, natBase);
      if (orientation == Gtk::Orientation::HORIZONTAL) {
        // The last row is the smallest the bar may be; the first the size it would like.
        if (i == 0) natural = nat;
        // The last row's natural width is used, not its minimum, because a row is meant to be
        // shown at its natural size.
        if (i + 1 == rows_.size()) minimum = nat;
      } else {
        minimum = std::max(minimum, min);
        natural = std::max(natural, nat);
      }
    }
    // GTK requires the natural size to be no smaller than the minimum, which would fail here if
    // the last row were wider than the first.
    natural = std::max(natural, minimum);
  }
  void size_allocate_vfunc(int width, int height, int baseline) override {
    if (rows_.empty()) return;
    // The last index serves both as the fallback and as the sign that nothing has been found yet.
    // With naturals 620, 480 and 210 and a width of 500, row 0 is too wide and row 1 is taken; the
    // test then fails for row 2, so the first match stands.
    std::size_t chosen = rows_.size() - 1;
    std::vector<int> naturals;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      int min = 0, nat = 0, minBase = -1, natBase = -1;
      rows_[i].row->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, minBase, natBase);
      // Every row is measured even after a match, so naturals has an entry for whichever index is
      // chosen.
      naturals.push_back(nat);
      if (chosen == rows_.size() - 1 && i < chosen && nat <= width) chosen = i;
    }
    shown_ = chosen;
    // A row hidden through child visibility is unmapped but still measured, which
    // set_visible(false) would prevent. The unmapping also reaches the row's controls, whose
    // signals make the bar pick its Tab stop again.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].row->set_child_visible(i == chosen);
    // Spare width stays empty to the right of the row. For the last row the width is normally at
    // least its natural one, since that is the minimum reported by measure_vfunc().
    rows_[chosen].row->size_allocate(Gtk::Allocation(0, 0, std::min(width, naturals[chosen]), height), baseline);
  }

 private:
  struct Row {
    Gtk::Widget* row;
    std::string name;
  };
  std::vector<Row> rows_;
  // Stands for "not allocated yet"; shown() clamps it to the last index.
  std::size_t shown_ = SIZE_MAX;
};

// The clear-formatting mark: an italic "A" struck through by a slanted bar, both in red.
Gtk::Widget* clearFormattingGlyph() {
  auto* glyph = Gtk::make_managed<Gtk::DrawingArea>();
  glyph->set_content_width(18);
  glyph->set_content_height(18);
  // The drawing function is held by the glyph itself, so the captured pointer is valid whenever it
  // runs.
  glyph->set_draw_func([glyph](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    auto layout = glyph->create_pango_layout("A");
    Pango::FontDescription font;
    // Turns 13 pixels into points at 96 dpi: 13 * 1024 * 3 / 4 is 9984 Pango units, or 9.75
    // points. Multiplying before dividing keeps the integer result exact.
    font.set_size(13 * PANGO_SCALE * 3 / 4);
    font.set_style(Pango::Style::ITALIC);
    layout->set_font_description(font);
    int textWidth = 0, textHeight = 0;
    layout->get_pixel_size(textWidth, textHeight);
    cr->set_source_rgba(1, 0, 0, 0.8);
    cr->move_to((width - textWidth) / 2.0, (height - textHeight) / 2.0);
    layout->show_in_cairo_context(cr);
    // With the origin at the centre, a rectangle from -7.5 to 7.5 turns about its own middle. The
    // y axis points down, so a positive angle is clockwise and the bar's top leans right.
    cr->translate(width / 2.0, height / 2.0);
    cr->rotate(40 * G_PI / 180);
    cr->rectangle(-0.6, -7.5, 1.2, 15);
    cr->fill();
  });
  hideFromAccessibility(*glyph);
  return glyph;
}

// Toggle buttons derive from Gtk::Button, so the format toggles and the menu buttons count as
// well.
bool isControl(Gtk::Widget* widget) {
  return dynamic_cast<Gtk::Button*>(widget) != nullptr || dynamic_cast<Gtk::DropDown*>(widget) != nullptr;
}

// Gathers the controls depth first in child order, which is the order the arrow keys follow. A
// control is not searched further, so the button inside a drop-down is not counted twice, and
// popovers are passed over so that menu entries do not become stops of the bar.
void collectControls(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out) {
  for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    if (dynamic_cast<Gtk::Popover*>(child)) continue;
    if (isControl(child))
      out.push_back(child);
    else
      collectControls(*child, out);
  }
}

// What takes the focus for a control: a picker's own button.
Gtk::Widget* focusTarget(Gtk::Widget* control) {
  // A drop-down is a wrapper whose first child is the button that takes the keyboard focus.
  if (dynamic_cast<Gtk::DropDown*>(control) && control->get_first_child()) return control->get_first_child();
  return control;
}

// Climbs from the focused widget towards the window and succeeds on meeting the control. The climb
// ends at a popover, so focus inside an open menu does not count as focus on the button that
// opened it, and the arrow keys there are left to the menu. A control outside a window has no root
// and yields false.
bool holdsFocus(Gtk::Widget* control) {
  for (auto* focus = control->get_root() ? control->get_root()->get_focus() : nullptr; focus;
       focus = focus->get_parent()) {
    if (focus == control) return true;
    if (dynamic_cast<Gtk::Popover*>(focus)) return false;
  }
  return false;
}

// Each font's name set in that very font at 13 points, in the list and on the picker's face (the
// plain row's picker; the menus of the capsule list them in the bar's own font).
void drawNamesInTheirFont(Gtk::DropDown& dropDown) {
  // Setup runs once for each row widget and bind each time a row is given an item. Row widgets are
  // reused while scrolling, so whatever depends on the name has to be set in bind.
  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    item->set_child(*label);
  });
  factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
    // The model is a Gtk::StringList, so its items are GtkStringObject; the check below covers a
    // row without an item.
    auto* object = GTK_STRING_OBJECT(gtk_list_item_get_item(item->gobj()));
    if (!label || !object) return;
    const std::string name = gtk_string_object_get_string(object);
    label->set_text(name);
    // Neither attribute is given a range, so both cover the whole label.
    Pango::AttrList attributes;
    auto family = Pango::Attribute::create_attr_family(name);
    auto size = Pango::Attribute::create_attr_size(13 * PANGO_SCALE);
    attributes.insert(family);
    attributes.insert(size);
    label->set_attributes(attributes);
  });
  // With no separate list factory set, GTK uses this one for the popup and for the button's face
  // alike.
  dropDown.set_factory(factory);
}

// The list a drop-down shows in its popup (a part of the drop-down itself).
GtkListView* popupList(Gtk::Widget& widget) {
  // Searches depth first through the drop-down's internal widgets. That structure belongs to GTK,
  // so the result may be null and picker() tests it before connecting.
  for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    if (GTK_IS_LIST_VIEW(child->gobj())) return GTK_LIST_VIEW(child->gobj());
    if (auto* found = popupList(*child)) return found;
  }
  return nullptr;
}

}  // namespace

// The order of steps counts: build() has to come before controls(), which walks the finished
// widget tree, and refresh() comes last because labels, ticks and toggles have no content from the
// state until then.
FormatBar::FormatBar(EditorController& controller, Options options)
    : controller_(controller), options_(options), self_(std::make_shared<FormatBar*>(this)) {
  useEditorStyle();
  root_.set_name("Format Bar");
  root_.set_valign(Gtk::Align::CENTER);
  setAccessibleLabel(root_, localized("Formatting"));
  build();
  // One Tab stop, moved along with the arrow keys; which control holds it follows what is shown.
  for (auto* control : controls()) {
    // Switching rows maps and unmaps many controls, one signal each; roveLater() folds them into a
    // single update.
    control->signal_map().connect([this] { roveLater(); });
    control->signal_unmap().connect([this] { roveLater(); });
  }
  auto keys = Gtk::EventControllerKey::create();
  // Connected ahead of the default handler; returning true ends the handling of the key, returning
  // false lets it travel on.
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        // Combinations with Control, Alt or Shift are left to others. Only these three bits are
        // tested, so Caps Lock does not disable the arrow keys.
        if ((state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SHIFT_MASK)) !=
            Gdk::ModifierType{})
          return false;
        return moveFocus(key);
      },
      false);
  root_.add_controller(keys);
  // The callback stays in the controller's list after the bar is gone, so it holds a weak pointer
  // instead of this and does nothing once that has expired or been cleared.
  std::weak_ptr<FormatBar*> alive = self_;
  controller_.stateChanged.push_back([alive] {
    if (auto self = alive.lock(); self && *self) (*self)->refresh();
  });
  refresh();
}

// The idle callback and the unmap handler both capture this. They are disconnected first, because
// root_ may still be unmapped while the members are being destroyed, and setExpanded() would then
// touch widgets on their way out.
FormatBar::~FormatBar() {
  roving_.disconnect();
  unmapped_.disconnect();
  *self_ = nullptr;
}

// Walks the tree afresh at each call and includes hidden controls; callers that need the visible
// ones filter by mapped and sensitive state.
std::vector<Gtk::Widget*> FormatBar::controls() const {
  std::vector<Gtk::Widget*> out;
  collectControls(const_cast<Gtk::Box&>(root_), out);
  return out;
}

// Makes exactly one control focusable, so that Tab enters and leaves the bar in a single step
// while the arrow keys move within it.
void FormatBar::rove() {
  const auto all = controls();
  std::vector<Gtk::Widget*> shown;
  for (auto* control : all)
    if (control->get_mapped() && control->is_sensitive()) shown.push_back(control);
  // Nothing shown (the bar is hidden): left as it is until it shows again.
  if (shown.empty()) return;
  // A stop that has been hidden or disabled gives way to the first control shown. Once the short
  // row is unmapped by expanding, for example, a stop on its colour dot passes to the expand
  // toggle.
  if (std::find(shown.begin(), shown.end(), current_) == shown.end()) current_ = shown.front();
  // Goes over all controls, not just the shown ones, so that a hidden control does not reappear
  // later as a second Tab stop.
  for (auto* control : all) focusTarget(control)->set_focusable(control == current_);
}

// Waits for the main loop to be idle, when a burst of map and unmap signals has passed. While one
// update is pending, further calls add nothing.
void FormatBar::roveLater() {
  if (roving_.connected()) return;
  roving_ = Glib::signal_idle().connect([this] {
    rove();
    // Returning false removes the idle source, after which a later signal can schedule the next
    // update.
    return false;
  });
}

// Moves the focus for the arrow keys, Home and End, and returns whether the key was used. Other
// keys, and keys pressed while no shown control holds the focus, return false and keep their usual
// effect.
bool FormatBar::moveFocus(guint key) {
  if (key != GDK_KEY_Left && key != GDK_KEY_Right && key != GDK_KEY_Home && key != GDK_KEY_End &&
      key != GDK_KEY_KP_Left && key != GDK_KEY_KP_Right)
    return false;
  std::vector<Gtk::Widget*> shown;
  for (auto* control : controls())
    if (control->get_mapped() && control->is_sensitive()) shown.push_back(control);
  auto at = std::find_if(shown.begin(), shown.end(), holdsFocus);
  if (at == shown.end()) return false;
  // The ends do not wrap: with five controls shown, Right on index 4 stays at 4 and Left on index
  // 0 stays at 0. The key still counts as used there.
  std::size_t index = static_cast<std::size_t>(at - shown.begin());
  if (key == GDK_KEY_Home)
    index = 0;
  else if (key == GDK_KEY_End)
    index = shown.size() - 1;
  else if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left)
    index = index == 0 ? 0 : index - 1;
  else
    index = std::min(index + 1, shown.size() - 1);
  // current_ has to be set before rove(), which makes that control focusable; grab_focus() fails
  // on a widget that is not.
  current_ = shown[index];
  rove();
  focusTarget(current_)->grab_focus();
  return true;
}

void FormatBar::build() {
  // The plain layout ends here and leaves rows_, more_ and fit_ unset; setExpanded() and
  // expandedRowShown() test for that.
  if (!options_.collapsible) {
    root_.add_css_class("toolbar");
    root_.set_spacing(options_.compact ? 6 : 10);
    root_.append(*plainRow());
    return;
  }
  // The capsule: its fill, outline and padding come from the editor's style sheet.
  root_.add_css_class("pelwyn-format-capsule");
  // As wide as its content, at the trailing end of whatever room it is given.
  root_.set_halign(Gtk::Align::END);
  root_.set_spacing(7);
  more_ = Gtk::make_managed<Gtk::ToggleButton>();
  more_->set_icon_name("pan-start-symbolic");
  more_->set_has_frame(false);
  more_->add_css_class("pelwyn-format-toggle");
  more_->add_css_class("dim-label");
  nameWithHelp(*more_, localized("More Formatting Options"), localized("More Formatting Options"));
  more_->signal_toggled().connect([this] { setExpanded(more_->get_active()); });
  root_.append(*more_);
  root_.append(*separator());
  rows_ = Gtk::make_managed<Gtk::Stack>();
  rows_->set_transition_type(Gtk::StackTransitionType::SLIDE_LEFT_RIGHT);
  rows_->set_transition_duration(200);
  // Lets the stack be as wide as its visible page. A homogeneous stack would keep the collapsed
  // capsule as wide as the expanded one.
  rows_->set_hhomogeneous(false);
  rows_->set_interpolate_size(true);
  rows_->add(*shortRow(), "short");
  // Expanded: the widest row that fits, down to the short row in a narrow window (the toggle
  // still offers fewer options then).
  auto* fit = Gtk::make_managed<FitRow>();
  fit->add(*fullRow(true), "wide");
  fit->add(*fullRow(false), "narrow");
  // A second short row is built because a widget can have only one parent. The same command
  // therefore has several buttons, and refresh() goes through lists of widgets instead of single
  // ones.
  fit->add(*shortRow(), "short");
  // Kept so that expandedRowShown() can ask which row was given the space.
  fit_ = fit;
  rows_->add(*fit, "full");
  rows_->set_visible_child("short");
  root_.append(*rows_);
  // Hidden (the compose window's setting turned off) and shown again, the bar starts collapsed.
  unmapped_ = root_.signal_unmap().connect([this] { setExpanded(false); });
}

// Brings the toggle, its icon, its help text and the visible page to the same state. Does nothing
// in the plain layout or when the state is already the one asked for.
void FormatBar::setExpanded(bool expanded) {
  if (!rows_ || expanded == expanded_) return;
  // Stored before set_active(), which raises the toggled signal and so calls this method again;
  // the nested call finds the state unchanged and returns.
  expanded_ = expanded;
  if (more_->get_active() != expanded) more_->set_active(expanded);
  more_->set_icon_name(expanded ? "pan-end-symbolic" : "pan-start-symbolic");
  const std::string help = localized(expanded ? "Fewer Formatting Options" : "More Formatting Options");
  nameWithHelp(*more_, help, help);
  rows_->set_visible_child(expanded ? "full" : "short");
}

Gtk::Box* FormatBar::shortRow() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 13);
  row->set_valign(Gtk::Align::CENTER);
  // "Aa": style, font and size in one menu.
  auto* styleMenu = this->styleMenu(false);
  row->append(*styleMenu);
  row->append(*colorButton());
  // Bold: a plain "B", in the accent colour while the caret's text is bold.
  auto* bold = toggle("bold", "B", "Bold", false);
  bold->set_has_frame(false);
  bold->add_css_class("pelwyn-format-bold");
  bold->add_css_class("pelwyn-format-large");
  bold->set_size_request(12, -1);
  bolds_.push_back(bold);
  row->append(*bold);
  row->append(*menu("view-list-bullet-symbolic", "Lists",
                    {{"Bulleted List", "insertUnorderedList", ""}, {"Numbered List", "insertOrderedList", ""}}));
  // Has to follow directly on appending the Lists menu, since the menu is found as the row's last
  // child.
  lists_.push_back(listIcon(row->get_last_child()));
  row->append(*menu("format-indent-more-symbolic", "Indentation",
                    {{"Increase Indentation", "indent", "format-indent-more-symbolic"},
                     {"Decrease Indentation", "outdent", "format-indent-less-symbolic"}}));
  row->append(*menu("view-more-symbolic", "More",
                    {{"Italic", "italic", "format-text-italic-symbolic"},
                     {"Underline", "underline", "format-text-underline-symbolic"},
                     {"Strikethrough", "strikeThrough", "format-text-strikethrough-symbolic"},
                     {"", "", ""},
                     {"Align Left", "justifyLeft", "format-justify-left-symbolic"},
                     {"Centre", "justifyCenter", "format-justify-center-symbolic"},
                     {"Align Right", "justifyRight", "format-justify-right-symbolic"},
                     {"", "", ""},
                     {"Clear Formatting", "removeFormat", "edit-clear-all-symbolic"}}));
  // Removes the frame from every button placed directly in the row, the menus' toggle buttons
  // among them.
  for (auto* child = row->get_first_child(); child; child = child->get_next_sibling())
    if (auto* button = dynamic_cast<Gtk::Button*>(child)) button->set_has_frame(false);
  return row;
}

// Builds one button whose popover holds a first page of entries and a page for each picker.
// withTypeface adds the Typeface page and a small arrow on the face.
Gtk::ToggleButton* FormatBar::styleMenu(bool withTypeface) {
  auto* styleMenu = Gtk::make_managed<PopoverToggle>();
  styleMenu->set_has_frame(false);
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  face->add_css_class("pelwyn-format-choice-label");
  auto* letters = Gtk::make_managed<Gtk::Label>("Aa");
  letters->add_css_class("pelwyn-format-large");
  face->append(*letters);
  if (withTypeface) face->append(*decorativeIcon("pan-down-symbolic"));
  styleMenu->set_child(*face);
  // The button already carries a spoken name, so a screen reader does not read the letters "Aa" as
  // well.
  hideFromAccessibility(*face);
  nameWithHelp(*styleMenu, localized("Style, Font and Size"), localized("Style, Font and Size"));
  // Each picker is a submenu: a page of the popover, reached from its first page and left by
  // its back button (or by closing the popover).
  auto* popover = &styleMenu->popover();
  auto* pages = Gtk::make_managed<Gtk::Stack>();
  pages->set_transition_type(Gtk::StackTransitionType::SLIDE_LEFT_RIGHT);
  // Each page keeps its own size, so the short first page is not stretched to the height of the
  // longest list.
  pages->set_vhomogeneous(false);
  pages->set_hhomogeneous(false);
  pages->set_interpolate_size(true);
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  pages->add(*first, "main");
  // These English names are keys as well as titles: they name the stack's pages and select the
  // branch in choiceList(). Only the text shown goes through localized().
  std::vector<std::string> names{"Style", "Font"};
  if (withTypeface) names.push_back("Typeface");
  names.push_back("Size");
  for (const auto& name : names) {
    auto* open = Gtk::make_managed<Gtk::Button>();
    open->set_has_frame(false);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* title = Gtk::make_managed<Gtk::Label>(localized(name));
    title->set_xalign(0);
    title->set_hexpand(true);
    line->append(*title);
    line->append(*decorativeIcon("go-next-symbolic"));
    open->set_child(*line);
    setAccessibleLabel(*open, localized(name));
    // The button lies inside pages, so the captured pointer stays good for as long as the button
    // can be clicked.
    open->signal_clicked().connect([pages, name] { pages->set_visible_child(name); });
    first->append(*open);
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto* back = Gtk::make_managed<Gtk::Button>();
    back->set_has_frame(false);
    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    heading->append(*decorativeIcon("go-previous-symbolic"));
    auto* headingText = Gtk::make_managed<Gtk::Label>(localized(name));
    headingText->add_css_class("heading");
    heading->append(*headingText);
    back->set_child(*heading);
    setAccessibleLabel(*back, localized("Back"));
    back->signal_clicked().connect([pages] { pages->set_visible_child("main"); });
    page->append(*back);
    page->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    page->append(*choiceList(name, *popover));
    pages->add(*page, name);
  }
  // Returns to the first page without animation, so the next opening starts at "main" with no
  // slide to be seen; the transition is then restored for moving between pages.
  popover->signal_closed().connect([pages] {
    pages->set_transition_type(Gtk::StackTransitionType::NONE);
    pages->set_visible_child("main");
    pages->set_transition_type(Gtk::StackTransitionType::SLIDE_LEFT_RIGHT);
  });
  popover->set_child(*pages);
  return styleMenu;
}

// Builds the item list for one picker and registers it in choices_ for refresh(). Any name other
// than "Style", "Font" or "Typeface" gives the size list.
Gtk::Box* FormatBar::choiceList(const std::string& name, Gtk::Popover& popover) {
  std::vector<std::string> titles, values;
  std::function<std::string(const FormatState&)> chosen;
  std::function<void(const std::string&)> choose;
  if (name == "Style") {
    titles = styleTitles();
    values = styleTags();
    // chosen has to produce the same kind of text as values, here a tag and not a title, because
    // refresh() marks an item by comparing the two.
    chosen = styleSelection;
    choose = [this](const std::string& tag) { controller_.exec("formatBlock", tag); };
  } else if (name == "Font") {
    titles = values = fontNames();
    chosen = fontSelection;
    choose = [this](const std::string& font) { controller_.exec("fontName", font); };
  } else if (name == "Typeface") {
    titles = localizedAll(typefaces());
    values = typefaces();
    chosen = typefaceSelection;
    // A typeface stands for two flags, so both go to the controller in one call instead of as two
    // toggling commands.
    choose = [this](const std::string& typeface) {
      const BoldItalic wanted = boldItalicFor(typeface);
      controller_.setBoldItalic(wanted.bold, wanted.italic);
    };
  } else {
    titles = values = sizeTexts();
    chosen = [](const FormatState& s) { return std::to_string(sizeSelection(s)); };
    // The text comes from sizeTexts(), which writes plain integers, so std::stoi can always read
    // it.
    choose = [this](const std::string& size) { controller_.setFontSize(std::stoi(size)); };
  }
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  setAccessibleLabel(*list, localized(name));
  auto choice = std::make_unique<Choice>();
  choice->values = values;
  choice->chosen = std::move(chosen);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Handing the toggle to Gtk::manage() gives its ownership to the box it is appended to.
    auto* item = Gtk::manage(readableToggle());
    item->set_has_frame(false);
    item->add_css_class("pelwyn-format-item");
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // The mark of the chosen item; the others keep its place.
    auto* mark = decorativeIcon("object-select-symbolic");
    line->append(*mark);
    auto* title = Gtk::make_managed<Gtk::Label>(titles[i]);
    title->set_xalign(0);
    line->append(*title);
    item->set_child(*line);
    setAccessibleLabel(*item, titles[i]);
    // Every choice is sent, the one already marked too (a "p" block becomes "div" as Body).
    item->signal_clicked().connect([this, &popover, choose, value = values[i]] {
      if (updating_) return;
      popover.popdown();
      choose(value);
      // The click has already flipped the toggle, so clicking the marked item would leave it
      // unmarked. refresh() sets each item back to what the state says.
      refresh();
    });
    list->append(*item);
    choice->items.push_back(item);
    choice->marks.push_back(mark);
  }
  choices_.push_back(std::move(choice));
  return list;
}

// Builds a button whose face shows the caret's current value and whose popover holds the matching
// choice list.
Gtk::ToggleButton* FormatBar::choiceMenu(const std::string& name, const std::string& help, const std::string& chevron,
                                         std::function<std::string(const FormatState&)> face) {
  auto* button = Gtk::make_managed<PopoverToggle>();
  button->set_has_frame(false);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  content->add_css_class("pelwyn-format-choice-label");
  auto* label = Gtk::make_managed<Gtk::Label>();
  content->append(*label);
  content->append(*decorativeIcon(chevron));
  button->set_child(*content);
  nameWithHelp(*button, localized(help), localized(help));
  // The label is empty until refresh() fills it by calling face with the state.
  faces_.push_back({label, std::move(face)});
  button->popover().set_child(*choiceList(name, button->popover()));
  return button;
}

// Builds an expanded row. The wide form has four separate menus; the narrow form folds them into
// one style menu with a Typeface page. Colour, clearing and the segment groups are the same in
// both.
Gtk::Box* FormatBar::fullRow(bool wide) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
  row->set_valign(Gtk::Align::CENTER);
  if (!wide) {
    row->append(*styleMenu(true));
  } else {
    // Each menu's face reads the caret's value: the style's title, the font as the page names
    // it (a font off the list too), the typeface, and the size in pixels as reported.
    auto* menus = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
    menus->append(*choiceMenu("Style", "Paragraph Style", "pan-down-symbolic",
                              [](const FormatState& s) { return localized(styleTitle(s)); }));
    menus->append(*choiceMenu("Font", "Font", "pan-down-symbolic", fontLabel));
    menus->append(*choiceMenu("Typeface", "Typeface", "pan-down-symbolic",
                              [](const FormatState& s) { return localized(typefaceSelection(s)); }));
    menus->append(*choiceMenu("Size", "Size", "pan-down-symbolic",
                              [](const FormatState& s) { return std::to_string(s.fontSizePx); }));
    row->append(*menus);
  }
  auto* colour = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
  colour->append(*colorButton());
  colour->append(*clearButton());
  row->append(*colour);
  // No segment uses group -1, so the first one always opens a box.
  int group = -1;
  Gtk::Box* segmentGroup = nullptr;
  // A default state is enough here, since only the commands, labels, help and groups are read;
  // refresh() supplies the on states. Each toggle remembers its index, so segments() has to return
  // the same order for every state.
  const auto all = segments(FormatState{});
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Segment& segment = all[i];
    Gtk::Widget* line = nullptr;
    // Segments of one group have to be adjacent. Groups 0, 0, 1 give two boxes: the first with two
    // toggles and a line between them, the second with one toggle and no line.
    if (segment.group != group) {
      group = segment.group;
      segmentGroup = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
      segmentGroup->add_css_class("pelwyn-format-segments");
      segmentGroup->set_valign(Gtk::Align::CENTER);
      row->append(*segmentGroup);
    } else {
      // Between two segments: a 1 by 12 line, see-through (keeping its place) beside an "on" one.
      auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
      separator->set_valign(Gtk::Align::CENTER);
      segmentGroup->append(*separator);
      line = separator;
    }
    // Labels in group 0 are letters, those in the other groups icon names.
    const bool icon = segment.group != 0;
    segmentGroup->append(*toggle(segment.command, segment.label, segment.help, icon, true));
    // toggle() has just added its entry at the end of toggles_, so back() is the button made on
    // the line above; nothing may register another toggle in between.
    toggles_.back().separator = line;
    toggles_.back().segment = i;
  }
  return row;
}

// Builds the fixed row of the non-collapsible bar. The compact form drops the font picker and the
// indentation buttons, turns alignment into a menu and narrows the pickers that remain.
Gtk::Box* FormatBar::plainRow() {
  const bool compact = options_.compact;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, compact ? 6 : 10);
  row->append(*picker(
      "Style", styleTitles(), styleTags(), styleSelection,
      [this](const std::string& tag) { controller_.exec("formatBlock", tag); }, compact ? 104 : 120));
  if (!compact) {
    auto* font = picker(
        "Font", fontNames(), fontNames(), fontSelection,
        [this](const std::string& font) { controller_.exec("fontName", font); }, 150);
    // picker() returns the drop-down it created as a plain widget, so the cast back is valid.
    drawNamesInTheirFont(*static_cast<Gtk::DropDown*>(font));
    row->append(*font);
  }
  row->append(*picker(
      "Size", sizeTexts(), sizeTexts(), [](const FormatState& s) { return std::to_string(sizeSelection(s)); },
      [this](const std::string& size) { controller_.setFontSize(std::stoi(size)); }, compact ? 58 : 64));
  row->append(*colorButton());
  auto* letters = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  letters->add_css_class("linked");
  letters->append(*toggle("bold", "B", "Bold", false));
  letters->append(*toggle("italic", "I", "Italic", false));
  letters->append(*toggle("underline", "U", "Underline", false));
  letters->append(*toggle("strikeThrough", "S", "Strikethrough", false));
  row->append(*letters);
  if (compact) {
    row->append(*menu(
        "format-justify-left-symbolic", "Alignment",
        {{"Align Left", "justifyLeft", ""}, {"Centre", "justifyCenter", ""}, {"Align Right", "justifyRight", ""}}));
    // Registered so that refresh() can make the menu's face show the caret's alignment. The wider
    // form needs no such icon, as its three toggles show it.
    alignments_.push_back(listIcon(row->get_last_child()));
  } else {
    auto* align = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    align->add_css_class("linked");
    align->append(*toggle("justifyLeft", "format-justify-left-symbolic", "Align Left", true));
    align->append(*toggle("justifyCenter", "format-justify-center-symbolic", "Centre", true));
    align->append(*toggle("justifyRight", "format-justify-right-symbolic", "Align Right", true));
    row->append(*align);
  }
  row->append(*menu("view-list-bullet-symbolic", "Lists",
                    {{"Bulleted List", "insertUnorderedList", ""}, {"Numbered List", "insertOrderedList", ""}},
                    !compact));
  lists_.push_back(listIcon(row->get_last_child()));
  if (!compact) {
    auto* indent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    indent->add_css_class("linked");
    indent->append(*commandButton("format-indent-less-symbolic", "Decrease Indentation", "outdent", true));
    indent->append(*commandButton("format-indent-more-symbolic", "Increase Indentation", "indent", true));
    row->append(*indent);
  }
  auto* clear = commandButton("edit-clear-all-symbolic", "Clear Formatting", "removeFormat", true);
  clear->set_has_frame(false);
  row->append(*clear);
  return row;
}

// Builds a drop-down and registers it for refresh(). items are the texts shown and values the
// texts sent; the two have to match in order and length.
Gtk::Widget* FormatBar::picker(const std::string& name, std::vector<std::string> items, std::vector<std::string> values,
                               std::function<std::string(const FormatState&)> chosen,
                               std::function<void(const std::string&)> choose, int width) {
  std::vector<Glib::ustring> texts(items.begin(), items.end());
  auto list = Gtk::StringList::create(texts);
  auto* dropDown = Gtk::make_managed<Gtk::DropDown>(list);
  dropDown->set_size_request(width, -1);
  nameWithHelp(*dropDown, localized(name), localized(name));
  nameDropDown(*dropDown, localized(name));
  auto entry = std::make_unique<Picker>();
  entry->dropDown = dropDown;
  entry->values = values;
  entry->chosen = std::move(chosen);
  // Every choice is sent, the one already marked too (a "p" block becomes "div" as Body): the
  // drop-down's own selection changes only for another item, so the choice is taken from its
  // list's activation (a click or Enter), which comes for any item.
  if (auto* list = popupList(*dropDown)) {
    // Allocated on the heap because the C signal carries only a plain pointer. The connection owns
    // it, and the destroy callback passed below deletes it when the connection ends.
    auto* handler = new std::function<void(guint)>([this, values, choose](guint index) {
      if (updating_) return;
      if (index < values.size()) choose(values[index]);
      // The page decides; the bar shows what it reports.
      refresh();
    });
    // Connected to run after the drop-down's own handling of the activation, so the refresh() in
    // the handler has the last word on which row is selected.
    g_signal_connect_data(
        list, "activate", G_CALLBACK(+[](GtkListView*, guint position, gpointer data) {
          (*static_cast<std::function<void(guint)>*>(data))(position);
        }),
        handler, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(guint)>*>(data); },
        G_CONNECT_AFTER);
  }
  pickers_.push_back(std::move(entry));
  return dropDown;
}

Gtk::Widget* FormatBar::colorButton() {
  auto* dot = Gtk::make_managed<ColorDot>([this](const Gdk::RGBA& rgba) {
    // A colour with no sRGB form sends nothing; the dot keeps showing the caret's colour.
    if (auto hex = hexString(rgba.get_red(), rgba.get_green(), rgba.get_blue())) controller_.exec("foreColor", *hex);
  });
  // Each row has its own dot; refresh() sets the caret's colour on all of them.
  colors_.push_back(dot);
  return dot;
}

Gtk::Widget* FormatBar::clearButton() {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_child(*clearFormattingGlyph());
  button->set_has_frame(false);
  nameWithHelp(*button, localized("Clear Formatting"), localized("Clear Formatting"));
  button->signal_clicked().connect([this] { controller_.exec("removeFormat"); });
  return button;
}

// Answers "short" for the plain layout and for a collapsed bar. Otherwise it gives the name of the
// row that the last allocation chose.
std::string FormatBar::expandedRowShown() const {
  if (!fit_ || !expanded_) return "short";
  return static_cast<const FitRow*>(fit_)->shown();
}

// The button only sends its command and is not registered with refresh(), so it suits commands
// that have no on state.
Gtk::Button* FormatBar::commandButton(const std::string& label, const std::string& name, const std::string& command,
                                      bool icon) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  if (icon)
    button->set_icon_name(label);
  else
    button->set_label(label);
  nameWithHelp(*button, localized(name), localized(name));
  button->signal_clicked().connect([this, command] { controller_.exec(command); });
  return button;
}

// Builds a toggle for a command and registers it in toggles_. label is used only for icons: a
// letter is derived from the command, and any command other than bold, italic and underline gets
// the struck "S".
Gtk::ToggleButton* FormatBar::toggle(const std::string& command, const std::string& label, const std::string& help,
                                     bool icon, bool segment) {
  auto* button = readableToggle();
  auto* managed = Gtk::manage(button);
  if (icon) {
    managed->set_icon_name(label);
  } else {
    auto* text = Gtk::make_managed<Gtk::Label>();
    std::string markup = command == "bold"        ? "<b>B</b>"
                         : command == "italic"    ? "<i>I</i>"
                         : command == "underline" ? "<u>U</u>"
                                                  : "<s>S</s>";
    // The expanded rows' letters: 14 points, the italic one in a serif face at 16.
    if (segment)
      markup = command == "italic" ? "<span font_family=\"Times New Roman\" size=\"16pt\">" + markup + "</span>"
                                   : "<span size=\"14pt\">" + markup + "</span>";
    text->set_markup(markup);
    managed->set_child(*text);
    hideFromAccessibility(*text);
  }
  nameWithHelp(*managed, localized(help), localized(help));
  managed->signal_toggled().connect([this, command] {
    // set_active() in refresh() raises this signal too. Without the test, showing that the caret
    // is in bold text would send "bold" and switch it off.
    if (updating_) return;
    controller_.exec(command);
    // The click has flipped the button by itself; this puts it back to what the controller's state
    // says, and later reports arrive through stateChanged.
    refresh();
  });
  // Registered without a separator and with index 0; fullRow() fills in both for its segments.
  toggles_.push_back({command, managed, nullptr, 0});
  return managed;
}

// Works only on a button made by menu(), because the casts rely on the box and leading icon built
// there and are not checked.
Gtk::Image* FormatBar::listIcon(Gtk::Widget* menu) {
  // The menu's face: its icon first, the arrow (if any) after it.
  return static_cast<Gtk::Image*>(static_cast<Gtk::ToggleButton*>(menu)->get_child()->get_first_child());
}

// Builds a button with a popover of commands. The entries are plain buttons and show no on state;
// the icon on the face can, once listIcon() has registered it.
Gtk::ToggleButton* FormatBar::menu(const std::string& icon, const std::string& name, std::vector<Item> items,
                                   bool arrow) {
  auto* button = Gtk::make_managed<PopoverToggle>();
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  face->append(*decorativeIcon(icon));
  if (arrow) face->append(*decorativeIcon("pan-down-symbolic"));
  button->set_child(*face);
  nameWithHelp(*button, localized(name), localized(name));
  auto* popover = &button->popover();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  for (const auto& item : items) {
    // An item with an empty title stands for a dividing line, and its other fields are not read.
    if (item.title.empty()) {
      box->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
      continue;
    }
    auto* entry = Gtk::make_managed<Gtk::Button>();
    entry->set_has_frame(false);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    if (!item.icon.empty()) line->append(*decorativeIcon(item.icon));
    auto* title = Gtk::make_managed<Gtk::Label>(localized(item.title));
    title->set_xalign(0);
    line->append(*title);
    entry->set_child(*line);
    setAccessibleLabel(*entry, localized(item.title));
    entry->signal_clicked().connect([this, popover, command = item.command] {
      popover->popdown();
      controller_.exec(command);
    });
    box->append(*entry);
  }
  popover->set_child(*box);
  return button;
}

// Copies the controller's state into every registered widget, whether its row is visible or not,
// so a row is already up to date when it appears.
void FormatBar::refresh() {
  const FormatState& state = controller_.state();
  // GTK raises the toggled signals inside set_active(), so the flag has to stay set until the last
  // widget has been written.
  updating_ = true;
  for (auto& picker : pickers_) {
    const std::string value = picker->chosen(state);
    auto found = std::find(picker->values.begin(), picker->values.end(), value);
    // A value that is not in the list selects the first row.
    const guint index = found == picker->values.end() ? 0 : static_cast<guint>(found - picker->values.begin());
    if (picker->dropDown->get_selected() != index) picker->dropDown->set_selected(index);
  }
  for (auto& choice : choices_) {
    const std::string value = choice->chosen(state);
    for (std::size_t i = 0; i < choice->items.size(); ++i) {
      const bool marked = choice->values[i] == value;
      // Writing only on a difference avoids change signals for items that are already right.
      if (choice->items[i]->get_active() != marked) choice->items[i]->set_active(marked);
      choice->marks[i]->set_opacity(marked ? 1 : 0);
    }
  }
  for (auto& [label, face] : faces_) label->set_text(face(state));
  const auto all = segments(state);
  for (auto& toggle : toggles_) {
    // A toggle whose command is not among the segments is shown as off.
    bool on = false;
    for (const auto& segment : all)
      if (segment.command == toggle.command) on = segment.on;
    if (toggle.button->get_active() != on) toggle.button->set_active(on);
    // Opacity, unlike visibility, leaves the line its width, so the segments do not shift. With
    // segment 1 of a group on, the lines before segments 1 and 2 both fade out.
    if (toggle.separator) toggle.separator->set_opacity(separatorShown(all, toggle.segment) ? 1 : 0);
  }
  Gdk::RGBA color;
  // A colour text that cannot be parsed is replaced by a fixed one, so the dots always have a
  // colour to show.
  if (!color.set(state.color)) color.set("#3478F6");
  for (auto* dot : colors_) dot->setCurrent(color);
  // Outside a list the face shows the bullet icon, the same as inside an unordered one.
  for (auto* lists : lists_)
    lists->set_from_icon_name(state.orderedList ? "view-list-ordered-symbolic" : "view-list-bullet-symbolic");
  for (auto* alignment : alignments_) alignment->set_from_icon_name(std::string(alignmentIconName(state.alignment)));
  updating_ = false;
}

}  // namespace kestovar::editor
