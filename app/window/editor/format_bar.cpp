#include "app/window/editor/format_bar.hpp"

#include "app/window/widgets/drop_down_names.hpp"
#include "app/window/widgets/popover_toggle.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::editor {

using quenvale::localized;

struct FormatBar::Picker {
  Gtk::DropDown* dropDown = nullptr;
  std::vector<std::string> values;
  std::function<std::string(const FormatState&)> chosen;
};

namespace {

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

Gtk::Separator* separator() {
  auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  line->set_margin_top(6);
  line->set_margin_bottom(6);
  return line;
}

// Holds candidate rows, widest first, and shows the first whose natural width fits the width it is
// given, or the last when none does; each at its natural size, never squeezed.
class FitRow : public Gtk::Widget {
 public:
  FitRow() : Glib::ObjectBase("PelwynFitRow") { unparentChildrenOnDestroy(*this); }
  void add(Gtk::Widget& row, std::string name) {
    row.set_parent(*this);
    rows_.push_back({&row, std::move(name)});
  }
  /// The row shown at the last allocation (the last, smallest one before any).
  const std::string& shown() const { return rows_.at(std::min(shown_, rows_.size() - 1)).name; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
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
        if (i + 1 == rows_.size()) minimum = nat;
      } else {
        minimum = std::max(minimum, min);
        natural = std::max(natural, nat);
      }
    }
    natural = std::max(natural, minimum);
  }
  void size_allocate_vfunc(int width, int height, int baseline) override {
    if (rows_.empty()) return;
    std::size_t chosen = rows_.size() - 1;
    std::vector<int> naturals;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      int min = 0, nat = 0, minBase = -1, natBase = -1;
      rows_[i].row->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, minBase, natBase);
      naturals.push_back(nat);
      if (chosen == rows_.size() - 1 && i < chosen && nat <= width) chosen = i;
    }
    shown_ = chosen;
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].row->set_child_visible(i == chosen);
    rows_[chosen].row->size_allocate(Gtk::Allocation(0, 0, std::min(width, naturals[chosen]), height), baseline);
  }

 private:
  struct Row {
    Gtk::Widget* row;
    std::string name;
  };
  std::vector<Row> rows_;
  std::size_t shown_ = SIZE_MAX;
};

// The clear-formatting mark: an italic "A" struck through by a slanted bar, both in red.
Gtk::Widget* clearFormattingGlyph() {
  auto* glyph = Gtk::make_managed<Gtk::DrawingArea>();
  glyph->set_content_width(18);
  glyph->set_content_height(18);
  glyph->set_draw_func([glyph](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    auto layout = glyph->create_pango_layout("A");
    Pango::FontDescription font;
    font.set_size(13 * PANGO_SCALE * 3 / 4);
    font.set_style(Pango::Style::ITALIC);
    layout->set_font_description(font);
    int textWidth = 0, textHeight = 0;
    layout->get_pixel_size(textWidth, textHeight);
    cr->set_source_rgba(1, 0, 0, 0.8);
    cr->move_to((width - textWidth) / 2.0, (height - textHeight) / 2.0);
    layout->show_in_cairo_context(cr);
    cr->translate(width / 2.0, height / 2.0);
    cr->rotate(40 * G_PI / 180);
    cr->rectangle(-0.6, -7.5, 1.2, 15);
    cr->fill();
  });
  hideFromAccessibility(*glyph);
  return glyph;
}

bool isControl(Gtk::Widget* widget) {
  return dynamic_cast<Gtk::Button*>(widget) != nullptr || dynamic_cast<Gtk::DropDown*>(widget) != nullptr;
}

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
  if (dynamic_cast<Gtk::DropDown*>(control) && control->get_first_child()) return control->get_first_child();
  return control;
}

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
  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    item->set_child(*label);
  });
  factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
    auto* object = GTK_STRING_OBJECT(gtk_list_item_get_item(item->gobj()));
    if (!label || !object) return;
    const std::string name = gtk_string_object_get_string(object);
    label->set_text(name);
    Pango::AttrList attributes;
    auto family = Pango::Attribute::create_attr_family(name);
    auto size = Pango::Attribute::create_attr_size(13 * PANGO_SCALE);
    attributes.insert(family);
    attributes.insert(size);
    label->set_attributes(attributes);
  });
  dropDown.set_factory(factory);
}

}  // namespace

FormatBar::FormatBar(EditorController& controller, Options options)
    : controller_(controller), options_(options), self_(std::make_shared<FormatBar*>(this)) {
  root_.set_name("Format Bar");
  root_.add_css_class("toolbar");
  setAccessibleLabel(root_, localized("Formatting"));
  build();
  // One Tab stop, moved along with the arrow keys; which control holds it follows what is shown.
  for (auto* control : controls()) {
    control->signal_map().connect([this] { roveLater(); });
    control->signal_unmap().connect([this] { roveLater(); });
  }
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        if ((state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SHIFT_MASK)) !=
            Gdk::ModifierType{})
          return false;
        return moveFocus(key);
      },
      false);
  root_.add_controller(keys);
  std::weak_ptr<FormatBar*> alive = self_;
  controller_.stateChanged.push_back([alive] {
    if (auto self = alive.lock(); self && *self) (*self)->refresh();
  });
  refresh();
}

FormatBar::~FormatBar() {
  roving_.disconnect();
  *self_ = nullptr;
}

std::vector<Gtk::Widget*> FormatBar::controls() const {
  std::vector<Gtk::Widget*> out;
  collectControls(const_cast<Gtk::Box&>(root_), out);
  return out;
}

void FormatBar::rove() {
  const auto all = controls();
  std::vector<Gtk::Widget*> shown;
  for (auto* control : all)
    if (control->get_mapped() && control->is_sensitive()) shown.push_back(control);
  // Nothing shown (the bar is hidden): left as it is until it shows again.
  if (shown.empty()) return;
  if (std::find(shown.begin(), shown.end(), current_) == shown.end()) current_ = shown.front();
  for (auto* control : all) focusTarget(control)->set_focusable(control == current_);
}

void FormatBar::roveLater() {
  if (roving_.connected()) return;
  roving_ = Glib::signal_idle().connect([this] {
    rove();
    return false;
  });
}

bool FormatBar::moveFocus(guint key) {
  if (key != GDK_KEY_Left && key != GDK_KEY_Right && key != GDK_KEY_Home && key != GDK_KEY_End &&
      key != GDK_KEY_KP_Left && key != GDK_KEY_KP_Right)
    return false;
  std::vector<Gtk::Widget*> shown;
  for (auto* control : controls())
    if (control->get_mapped() && control->is_sensitive()) shown.push_back(control);
  auto at = std::find_if(shown.begin(), shown.end(), holdsFocus);
  if (at == shown.end()) return false;
  std::size_t index = static_cast<std::size_t>(at - shown.begin());
  if (key == GDK_KEY_Home)
    index = 0;
  else if (key == GDK_KEY_End)
    index = shown.size() - 1;
  else if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left)
    index = index == 0 ? 0 : index - 1;
  else
    index = std::min(index + 1, shown.size() - 1);
  current_ = shown[index];
  rove();
  focusTarget(current_)->grab_focus();
  return true;
}

void FormatBar::build() {
  if (!options_.collapsible) {
    root_.set_spacing(options_.compact ? 6 : 10);
    root_.append(*plainRow());
    return;
  }
  root_.set_spacing(7);
  root_.add_css_class("linked");
  more_ = Gtk::make_managed<Gtk::ToggleButton>();
  more_->set_icon_name("go-previous-symbolic");
  more_->set_has_frame(false);
  nameWithHelp(*more_, localized("More Formatting Options"), localized("More Formatting Options"));
  more_->signal_toggled().connect([this] { setExpanded(more_->get_active()); });
  root_.append(*more_);
  root_.append(*separator());
  rows_ = Gtk::make_managed<Gtk::Stack>();
  rows_->set_transition_type(Gtk::StackTransitionType::SLIDE_LEFT_RIGHT);
  rows_->set_transition_duration(200);
  rows_->set_hhomogeneous(false);
  rows_->set_interpolate_size(true);
  rows_->add(*shortRow(), "short");
  // Expanded: the widest row that fits, down to the short row in a narrow window (the toggle
  // still offers fewer options then).
  auto* fit = Gtk::make_managed<FitRow>();
  fit->add(*fullRow(true), "wide");
  fit->add(*fullRow(false), "narrow");
  fit->add(*shortRow(), "short");
  fit_ = fit;
  rows_->add(*fit, "full");
  rows_->set_visible_child("short");
  root_.append(*rows_);
}

void FormatBar::setExpanded(bool expanded) {
  if (!rows_ || expanded == expanded_) return;
  expanded_ = expanded;
  if (more_->get_active() != expanded) more_->set_active(expanded);
  more_->set_icon_name(expanded ? "go-next-symbolic" : "go-previous-symbolic");
  const std::string help = localized(expanded ? "Fewer Formatting Options" : "More Formatting Options");
  nameWithHelp(*more_, help, help);
  rows_->set_visible_child(expanded ? "full" : "short");
}

Gtk::Box* FormatBar::shortRow() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  // "Aa": style, font and size in one menu.
  auto* styleMenu = this->styleMenu(false);
  row->append(*styleMenu);
  row->append(*colorButton());
  row->append(*toggle("bold", "B", "Bold", false));
  row->append(*menu("view-list-bullet-symbolic", "Lists",
                    {{"Bulleted List", "insertUnorderedList"}, {"Numbered List", "insertOrderedList"}}));
  lists_.push_back(listIcon(row->get_last_child()));
  row->append(*menu("format-indent-more-symbolic", "Indentation",
                    {{"Increase Indentation", "indent"}, {"Decrease Indentation", "outdent"}}));
  row->append(*menu("view-more-symbolic", "More",
                    {{"Italic", "italic"},
                     {"Underline", "underline"},
                     {"Strikethrough", "strikeThrough"},
                     {"", ""},
                     {"Align Left", "justifyLeft"},
                     {"Center", "justifyCenter"},
                     {"Align Right", "justifyRight"},
                     {"", ""},
                     {"Clear Formatting", "removeFormat"}}));
  return row;
}

Gtk::ToggleButton* FormatBar::styleMenu(bool withTypeface) {
  auto* styleMenu = Gtk::make_managed<PopoverToggle>();
  if (withTypeface) {
    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    label->append(*Gtk::make_managed<Gtk::Label>("Aa"));
    label->append(*decorativeIcon("pan-down-symbolic"));
    styleMenu->set_child(*label);
  } else {
    styleMenu->set_label("Aa");
  }
  nameWithHelp(*styleMenu, localized("Style, Font and Size"), localized("Style, Font and Size"));
  auto* popover = &styleMenu->popover();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  box->append(*picker(
      "Style", styleTitles(), styleTags(), styleSelection,
      [this](const std::string& tag) { controller_.exec("formatBlock", tag); }, 140));
  box->append(*picker(
      "Font", fontNames(), fontNames(), fontSelection,
      [this](const std::string& font) { controller_.exec("fontName", font); }, 140));
  if (withTypeface)
    box->append(*picker(
        "Typeface", localizedAll(typefaces()), typefaces(), typefaceSelection,
        [this](const std::string& typeface) {
          const BoldItalic wanted = boldItalicFor(typeface);
          controller_.setBoldItalic(wanted.bold, wanted.italic);
        },
        140));
  box->append(*picker(
      "Size", sizeTexts(), sizeTexts(), [](const FormatState& s) { return std::to_string(sizeSelection(s)); },
      [this](const std::string& size) { controller_.setFontSize(std::stoi(size)); }, 140));
  popover->set_child(*box);
  return styleMenu;
}

Gtk::Box* FormatBar::fullRow(bool wide) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  if (!wide) {
    row->append(*styleMenu(true));
  } else {
    row->append(*picker(
        "Paragraph Style", styleTitles(), styleTags(), styleSelection,
        [this](const std::string& tag) { controller_.exec("formatBlock", tag); }, 110));
    row->append(*picker(
        "Font", fontNames(), fontNames(), fontSelection,
        [this](const std::string& font) { controller_.exec("fontName", font); }, 140));
    row->append(*picker(
        "Typeface", localizedAll(typefaces()), typefaces(), typefaceSelection,
        [this](const std::string& typeface) {
          const BoldItalic wanted = boldItalicFor(typeface);
          controller_.setBoldItalic(wanted.bold, wanted.italic);
        },
        100));
    row->append(*picker(
        "Size", sizeTexts(), sizeTexts(), [](const FormatState& s) { return std::to_string(sizeSelection(s)); },
        [this](const std::string& size) { controller_.setFontSize(std::stoi(size)); }, 64));
  }
  auto* colour = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
  colour->append(*colorButton());
  colour->append(*clearButton());
  row->append(*colour);
  int group = -1;
  Gtk::Box* segmentGroup = nullptr;
  for (const Segment& segment : segments(FormatState{})) {
    if (segment.group != group) {
      group = segment.group;
      segmentGroup = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
      segmentGroup->add_css_class("linked");
      row->append(*segmentGroup);
    }
    const bool icon = segment.group != 0;
    segmentGroup->append(*toggle(segment.command, segment.label, segment.help, icon, true));
  }
  return row;
}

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
    row->append(*menu("format-justify-left-symbolic", "Alignment",
                      {{"Align Left", "justifyLeft"}, {"Center", "justifyCenter"}, {"Align Right", "justifyRight"}}));
    alignments_.push_back(listIcon(row->get_last_child()));
  } else {
    auto* align = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    align->add_css_class("linked");
    align->append(*toggle("justifyLeft", "format-justify-left-symbolic", "Align Left", true));
    align->append(*toggle("justifyCenter", "format-justify-center-symbolic", "Center", true));
    align->append(*toggle("justifyRight", "format-justify-right-symbolic", "Align Right", true));
    row->append(*align);
  }
  row->append(*menu("view-list-bullet-symbolic", "Lists",
                    {{"Bulleted List", "insertUnorderedList"}, {"Numbered List", "insertOrderedList"}}, !compact));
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
  dropDown->property_selected().signal_changed().connect([this, dropDown, values, choose] {
    if (updating_) return;
    const guint index = dropDown->get_selected();
    if (index < values.size()) choose(values[index]);
    // The page decides; the bar shows what it reports.
    refresh();
  });
  pickers_.push_back(std::move(entry));
  return dropDown;
}

Gtk::Widget* FormatBar::colorButton() {
  auto* dot = Gtk::make_managed<ColorDot>([this](const Gdk::RGBA& rgba) {
    // A colour with no sRGB form sends nothing; the dot keeps showing the caret's colour.
    if (auto hex = hexString(rgba.get_red(), rgba.get_green(), rgba.get_blue())) controller_.exec("foreColor", *hex);
  });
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

std::string FormatBar::expandedRowShown() const {
  if (!fit_ || !expanded_) return "short";
  return static_cast<const FitRow*>(fit_)->shown();
}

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
  managed->signal_toggled().connect([this, managed, command] {
    if (updating_) return;
    controller_.exec(command);
    refresh();
  });
  toggles_.push_back({command, managed, nullptr});
  return managed;
}

Gtk::Image* FormatBar::listIcon(Gtk::Widget* menu) {
  // The menu's face: its icon first, the arrow (if any) after it.
  return static_cast<Gtk::Image*>(static_cast<Gtk::ToggleButton*>(menu)->get_child()->get_first_child());
}

Gtk::ToggleButton* FormatBar::menu(const std::string& icon, const std::string& name,
                                   std::vector<std::pair<std::string, std::string>> items, bool arrow) {
  auto* button = Gtk::make_managed<PopoverToggle>();
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  face->append(*decorativeIcon(icon));
  if (arrow) face->append(*decorativeIcon("pan-down-symbolic"));
  button->set_child(*face);
  nameWithHelp(*button, localized(name), localized(name));
  auto* popover = &button->popover();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  for (const auto& [title, command] : items) {
    if (title.empty()) {
      box->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
      continue;
    }
    auto* item = Gtk::make_managed<Gtk::Button>(localized(title));
    item->set_has_frame(false);
    if (auto* label = dynamic_cast<Gtk::Label*>(item->get_child())) label->set_xalign(0);
    item->signal_clicked().connect([this, popover, command = command] {
      popover->popdown();
      controller_.exec(command);
    });
    box->append(*item);
  }
  popover->set_child(*box);
  return button;
}

void FormatBar::refresh() {
  const FormatState& state = controller_.state();
  updating_ = true;
  for (auto& picker : pickers_) {
    const std::string value = picker->chosen(state);
    auto found = std::find(picker->values.begin(), picker->values.end(), value);
    const guint index = found == picker->values.end() ? 0 : static_cast<guint>(found - picker->values.begin());
    if (picker->dropDown->get_selected() != index) picker->dropDown->set_selected(index);
  }
  const auto all = segments(state);
  for (auto& toggle : toggles_) {
    bool on = false;
    for (const auto& segment : all)
      if (segment.command == toggle.command) on = segment.on;
    if (toggle.button->get_active() != on) toggle.button->set_active(on);
  }
  Gdk::RGBA color;
  if (!color.set(state.color)) color.set("#3478F6");
  for (auto* dot : colors_) dot->setCurrent(color);
  for (auto* lists : lists_)
    lists->set_from_icon_name(state.orderedList ? "view-list-ordered-symbolic" : "view-list-bullet-symbolic");
  for (auto* alignment : alignments_) alignment->set_from_icon_name(std::string(alignmentIconName(state.alignment)));
  updating_ = false;
}

}  // namespace kestovar::editor
