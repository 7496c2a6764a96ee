// The lines of a conversation's row in the message list, drawn by one widget.
#include "app/window/message_list/row_lines.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "app/window/widgets/ui_helpers.hpp"

namespace kestovar {

namespace {

Glib::RefPtr<Pango::Layout> makeLayout(Gtk::Widget& widget, Pango::EllipsizeMode ellipsize) {
  auto layout = widget.create_pango_layout("");
  layout->set_ellipsize(ellipsize);
  return layout;
}

Pango::Weight pangoWeight(int cssWeight) { return static_cast<Pango::Weight>(cssWeight); }

Pango::FontDescription sized(const Pango::FontDescription& base, double pixels, int weight) {
  Pango::FontDescription font = base;
  font.set_absolute_size(pixels * PANGO_SCALE);
  font.set_weight(pangoWeight(weight));
  return font;
}

// The layout's logical size in pixels and its first baseline, rounded as labels round them: up
// when measured, down when drawn.
struct Extent {
  int width = 0, height = 0, baseline = 0, drawnBaseline = 0;
};

Extent extentOf(const Glib::RefPtr<Pango::Layout>& layout) {
  Extent e;
  layout->get_pixel_size(e.width, e.height);
  e.baseline = PANGO_PIXELS_CEIL(layout->get_baseline());
  e.drawnBaseline = layout->get_baseline() / PANGO_SCALE;
  return e;
}

Gdk::RGBA colorOf(Gtk::Widget& widget) {
  GdkRGBA color;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_color(gtk_widget_get_style_context(widget.gobj()), &color);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return Gdk::RGBA(&color, true);
}

// Where a child goes among the others: in the order of the lines, so that focus and
// accessibility follow them.
int orderOf(RowLines::Place place) {
  switch (place) {
    case RowLines::Place::beforeSender:
      return 0;
    case RowLines::Place::afterSender:
      return 1;
    case RowLines::Place::insteadOfDate:
      return 2;
    case RowLines::Place::beforeSubject:
      return 3;
    case RowLines::Place::afterSubject:
      return 4;
  }
  return 5;
}

// A box with rounded corners filled with `color`, as a widget's background is drawn.
void fillAsBackground(GtkSnapshot* snapshot, const graphene_rect_t& bounds, double radius, const Gdk::RGBA& color) {
  if (radius <= 0) {
    gtk_snapshot_append_color(snapshot, color.gobj(), &bounds);
    return;
  }
  GskRoundedRect box;
  const auto r = static_cast<float>(radius);
  gsk_rounded_rect_init_from_rect(&box, &bounds, r);
  gsk_rounded_rect_normalize(&box);
  gtk_snapshot_push_rounded_clip(snapshot, &box);
  gtk_snapshot_append_color(snapshot, color.gobj(), &bounds);
  gtk_snapshot_pop(snapshot);
}

// The icon of a mark, kept for the program's life as an image keeps its own: looked up again on
// each draw, an icon the theme's small cache let go would be read and rendered anew. Forgotten
// when the icon theme changes.
GtkIconPaintable* markIcon(GtkWidget* widget, const std::string& name, int size) {
  struct Key {
    std::string name;
    int size, scale, direction;
    bool operator<(const Key& o) const {
      return std::tie(name, size, scale, direction) < std::tie(o.name, o.size, o.scale, o.direction);
    }
  };
  static std::map<Key, GtkIconPaintable*> icons;
  static GtkIconTheme* watched = nullptr;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(widget));
  auto forget = +[](GtkIconTheme*, gpointer) {
    for (auto& [key, icon] : icons) g_object_unref(icon);
    icons.clear();
  };
  if (theme != watched) {
    forget(nullptr, nullptr);
    watched = theme;
    g_signal_connect(theme, "changed", G_CALLBACK(forget), nullptr);
  }
  const int scale = gtk_widget_get_scale_factor(widget);
  const auto direction = gtk_widget_get_direction(widget);
  Key key{name, size, scale, static_cast<int>(direction)};
  if (auto found = icons.find(key); found != icons.end()) return found->second;
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, size, scale, direction,
                                                      static_cast<GtkIconLookupFlags>(0));
  if (icon) icons.emplace(std::move(key), icon);
  return icon;
}

}  // namespace

RowLines::RowLines(bool dotColumn) : Glib::ObjectBase("PelwynRowLines"), dotColumn_(dotColumn) {
  // Read by screen readers as the row's text, named with what the row says (its name).
  g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_LABEL, nullptr);
  sender_.layout = makeLayout(*this, Pango::EllipsizeMode::END);
  location_.layout = makeLayout(*this, Pango::EllipsizeMode::MIDDLE);
  date_.layout = makeLayout(*this, Pango::EllipsizeMode::NONE);
  subject_.layout = makeLayout(*this, Pango::EllipsizeMode::END);
  preview_.layout = makeLayout(*this, Pango::EllipsizeMode::END);
  preview_.layout->set_wrap(Pango::WrapMode::WORD_CHAR);
  signal_query_tooltip().connect(
      [this](int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
        for (const auto& m : marks_) {
          if (m.shown && m.drawn && !m.help.empty() && m.at.contains_point(x, y)) {
            tooltip->set_text(m.help);
            return true;
          }
        }
        return false;
      },
      false);
  unparentChildrenOnDestroy(*this);
}

RowLines::~RowLines() = default;

void RowLines::add(Gtk::Widget& child, Place place) {
  auto at = std::find_if(children_.begin(), children_.end(),
                         [&](const Child& c) { return orderOf(c.place) > orderOf(place); });
  auto next = std::find_if(at, children_.end(), [](const Child& c) { return c.widget != nullptr; });
  if (next != children_.end())
    child.insert_before(*this, *next->widget);
  else
    child.set_parent(*this);
  children_.insert(at, Child{&child, place});
}

int RowLines::addMark(MarkLook look, Place place) {
  Mark mark;
  mark.look = std::move(look);
  if (mark.look.icon.empty()) mark.layout = makeLayout(*this, Pango::EllipsizeMode::NONE);
  marks_.push_back(std::move(mark));
  const int handle = static_cast<int>(marks_.size()) - 1;
  auto at = std::find_if(children_.begin(), children_.end(),
                         [&](const Child& c) { return orderOf(c.place) > orderOf(place); });
  children_.insert(at, Child{nullptr, place, handle});
  return handle;
}

void RowLines::showMark(int handle, bool shown, const std::string& text, double size) {
  Mark& mark = marks_.at(static_cast<std::size_t>(handle));
  const bool isText = mark.layout != nullptr;
  const bool changed = shown != mark.shown || (isText && shown && (text != mark.text || size != mark.size));
  if (!changed) return;
  mark.shown = shown;
  if (isText && shown) {
    if (size != mark.size) {
      mark.size = size;
      if (fontsSet_) mark.layout->set_font_description(sized(baseFont_, size, mark.look.weight));
    }
    if (text != mark.text) {
      mark.text = text;
      mark.layout->set_text(text);
    }
  }
  // A mark takes room on its line, and may make it taller.
  relayout();
}

void RowLines::setMarkHelp(int handle, std::string help) {
  marks_.at(static_cast<std::size_t>(handle)).help = std::move(help);
  if (!get_has_tooltip()) set_has_tooltip(true);
}

void RowLines::setMarkColor(int handle, const std::string& color) {
  Mark& mark = marks_.at(static_cast<std::size_t>(handle));
  if (mark.look.color == color) return;
  mark.look.color = color;
  if (mark.shown) queue_draw();
}

void RowLines::showUnread(bool unread) {
  if (unread == unread_) return;
  unread_ = unread;
  if (dotColumn_) queue_draw();
}

Gdk::Rectangle RowLines::markBounds(int handle) const {
  const Mark& mark = marks_.at(static_cast<std::size_t>(handle));
  return mark.shown && mark.drawn ? mark.at : Gdk::Rectangle();
}

bool RowLines::visible(const Child& c) const {
  return c.widget ? c.widget->get_visible() : marks_[static_cast<std::size_t>(c.mark)].shown;
}

bool RowLines::shown(Place place) const {
  return std::any_of(children_.begin(), children_.end(),
                     [&](const Child& c) { return c.place == place && visible(c); });
}

double RowLines::iconBaselineShare() const {
  // As an image computes it from its font (the lines'), in single precision.
  if (iconShare_ < 0) {
    PangoFontMetrics* metrics =
        pango_context_get_metrics(const_cast<RowLines*>(this)->get_pango_context()->gobj(), nullptr, nullptr);
    const int ascent = pango_font_metrics_get_ascent(metrics), descent = pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    iconShare_ = static_cast<float>(ascent) / (ascent + descent);
  }
  return iconShare_;
}

RowLines::ItemSize RowLines::measureItem(const Child& c, Gtk::Orientation orientation) const {
  ItemSize size;
  if (c.widget) {
    int minBase = -1;
    c.widget->measure(orientation, -1, size.minimum, size.natural, minBase, size.baseline);
    size.onBaseline = size.baseline >= 0 && c.widget->get_valign() == Gtk::Align::BASELINE;
    return size;
  }
  // As an image or a label on the line's baseline would ask.
  const Mark& mark = marks_[static_cast<std::size_t>(c.mark)];
  size.onBaseline = true;
  const bool horizontal = orientation == Gtk::Orientation::HORIZONTAL;
  if (!mark.layout) {
    size.minimum = size.natural = markIconSize;
    if (!horizontal) size.baseline = static_cast<int>(markIconSize * static_cast<float>(iconBaselineShare()));
    return size;
  }
  const Extent e = extentOf(mark.layout);
  size.minimum = size.natural = horizontal ? e.width + 2 * mark.look.paddingX : e.height + 2 * mark.look.paddingY;
  if (!horizontal) size.baseline = e.baseline + mark.look.paddingY;
  return size;
}

bool RowLines::showsDate() const { return !shown(Place::insteadOfDate); }

void RowLines::setText(Text& text, const std::string& value) {
  if (text.text == value) return;
  text.text = value;
  text.natural.reset();
  text.layout->set_text(value);
}

void RowLines::setWidth(Text& text, int width) {
  if (text.width == width) return;
  text.width = width;
  text.layout->set_width(width < 0 ? -1 : width * PANGO_SCALE);
}

void RowLines::refreshFonts() const {
  auto* self = const_cast<RowLines*>(this);
  PangoContext* context = self->get_pango_context()->gobj();
  const unsigned serial = pango_context_get_serial(context);
  const bool sizesChanged = fontSizes_[0] != texts_.senderSize || fontSizes_[1] != texts_.textSize ||
                            fontWeights_[0] != texts_.senderWeight || fontWeights_[1] != texts_.subjectWeight;
  if (fontsSet_ && serial == fontsSerial_ && !sizesChanged) return;
  fontsSerial_ = serial;
  const Pango::FontDescription base(const_cast<PangoFontDescription*>(pango_context_get_font_description(context)),
                                    true);
  if (fontsSet_ && !sizesChanged && base == baseFont_) return;
  fontsSet_ = true;
  baseFont_ = base;
  fontSizes_[0] = texts_.senderSize;
  fontSizes_[1] = texts_.textSize;
  fontWeights_[0] = texts_.senderWeight;
  fontWeights_[1] = texts_.subjectWeight;
  const auto text = sized(base, texts_.textSize, regularWeight);
  sender_.layout->set_font_description(sized(base, texts_.senderSize, texts_.senderWeight));
  subject_.layout->set_font_description(sized(base, texts_.textSize, texts_.subjectWeight));
  for (auto* t : {&location_, &date_, &preview_}) t->layout->set_font_description(text);
  for (auto& m : marks_)
    if (m.layout && m.size > 0) m.layout->set_font_description(sized(base, m.size, m.look.weight));
  iconShare_ = -1;
  // The preview's lines are as tall as one line of its font; the location as wide as its
  // characters allow (the larger of a letter's and a digit's width, as labels count them).
  auto probe = self->create_pango_layout("Xg");
  probe->set_font_description(text);
  int w = 0;
  probe->get_pixel_size(w, previewLineHeight_);
  auto metrics = self->get_pango_context()->get_metrics(text);
  charWidth_ = std::max(metrics.get_approximate_char_width(), metrics.get_approximate_digit_width());
  for (auto* t : {&sender_, &location_, &date_, &subject_, &preview_}) t->natural.reset();
}

void RowLines::show(const RowTexts& texts) {
  const bool placed = texts.previewLines != texts_.previewLines || texts.senderSize != texts_.senderSize ||
                      texts.textSize != texts_.textSize || texts.senderWeight != texts_.senderWeight ||
                      texts.subjectWeight != texts_.subjectWeight || texts.location != texts_.location ||
                      texts.date != texts_.date;
  const bool redraw =
      placed || texts.sender != texts_.sender || texts.subject != texts_.subject || texts.preview != texts_.preview;
  if (!redraw) return;
  texts_ = texts;
  setText(sender_, texts.sender);
  setText(location_, texts.location.value_or(""));
  setText(date_, texts.date);
  setText(subject_, texts.subject);
  setText(preview_, texts.previewLines > 0 ? texts.preview : "");
  preview_.layout->set_height(texts.previewLines > 0 ? -static_cast<int>(texts.previewLines) : -1);
  refreshFonts();
  // The texts' widths follow the row's, and their places only the location's and the date's; the
  // others are drawn again in place.
  if (placed)
    relayout();
  else if (sizes() != measured_)
    queue_resize();
  else
    queue_draw();
}

RowLines::Sizes RowLines::sizes() const {
  Sizes s;
  measureWidths(s.minimumWidth, s.naturalWidth);
  s.height = measureHeight();
  return s;
}

void RowLines::relayout() {
  // A size asked of the row that changes lays the whole window out again (the list's width and
  // height are its rows'); one that stays only places the lines again. A row never measured yet
  // is sized as it comes.
  if (!measured_ || sizes() != *measured_)
    queue_resize();
  else
    queue_allocate();
}

Gtk::SizeRequestMode RowLines::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

RowLines::LineSize RowLines::lineSize(std::initializer_list<const Text*> texts, std::initializer_list<Place> places,
                                      int minimumHeight) const {
  // The texts and the marks share a baseline; marks without one are centred on the line.
  int above = 0, below = 0, height = minimumHeight;
  for (const Text* text : texts) {
    const Extent t = extentOf(text->layout);
    above = std::max(above, t.baseline);
    below = std::max(below, t.height - t.baseline);
  }
  for (const auto& c : children_) {
    if (std::find(places.begin(), places.end(), c.place) == places.end() || !visible(c)) continue;
    const auto size = measureItem(c, Gtk::Orientation::VERTICAL);
    if (size.onBaseline) {
      above = std::max(above, size.baseline);
      below = std::max(below, size.natural - size.baseline);
    } else {
      height = std::max(height, size.natural);
    }
  }
  height = std::max(height, above + below);
  return {height, (height - above - below) / 2 + above};
}

RowLines::LineSize RowLines::firstLine() const {
  return lineSize({&sender_, &date_}, {Place::beforeSender, Place::afterSender, Place::insteadOfDate},
                  firstLineMinHeight);
}

RowLines::LineSize RowLines::secondLine() const {
  return lineSize({&subject_}, {Place::beforeSubject, Place::afterSubject}, 0);
}

int RowLines::previewHeight() const {
  return texts_.previewLines > 0 ? static_cast<int>(previewLineHeight_ * texts_.previewLines) : 0;
}

RowLines::Widths RowLines::childWidths(std::initializer_list<Place> places, int spacing) const {
  Widths widths;
  for (const auto& c : children_) {
    if (std::find(places.begin(), places.end(), c.place) == places.end() || !visible(c)) continue;
    const auto size = measureItem(c, Gtk::Orientation::HORIZONTAL);
    widths.minimum += size.minimum + spacing;
    widths.natural += size.natural + spacing;
  }
  return widths;
}

int RowLines::naturalWidth(const Text& text) const {
  if (!text.natural) {
    auto line = const_cast<RowLines*>(this)->create_pango_layout(text.text);
    line->set_font_description(text.layout->get_font_description());
    text.natural = extentOf(line).width;
  }
  return *text.natural;
}

int RowLines::locationWidth() const {
  return texts_.location ? std::min(naturalWidth(location_), PANGO_PIXELS_CEIL(charWidth_ * locationChars)) : 0;
}

int RowLines::measureHeight() const {
  int height = firstLine().height + lineSpacing + secondLine().height;
  if (texts_.previewLines > 0) height += lineSpacing + previewHeight();
  return height;
}

void RowLines::measureWidths(int& minimum, int& natural) const {
  // The texts shorten to nothing but the date, which takes the room of `dateChars` characters; the
  // marks and children shown take theirs whole. The row asks no more: it is as wide as its list,
  // and a size that followed its texts would lay the window out again each time the row shows
  // another message.
  const int end = showsDate() ? PANGO_PIXELS_CEIL(charWidth_ * dateChars)
                              : childWidths({Place::insteadOfDate}, firstLineSpacing).minimum;
  const auto marks1 = childWidths({Place::beforeSender, Place::afterSender}, firstLineSpacing);
  const auto marks2 = childWidths({Place::beforeSubject, Place::afterSubject}, secondLineSpacing);
  minimum = lead() + std::max(marks1.minimum + textMargin + firstLineSpacing + end, marks2.minimum + textMargin);
  natural = minimum;
}

void RowLines::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                             int& naturalBaseline) const {
  refreshFonts();
  minimumBaseline = naturalBaseline = -1;
  if (!measured_) measured_ = Sizes{};
  if (orientation == Gtk::Orientation::VERTICAL) {
    minimum = natural = measured_->height = measureHeight();
    return;
  }
  measureWidths(minimum, natural);
  measured_->minimumWidth = minimum;
  measured_->naturalWidth = natural;
}

void RowLines::size_allocate_vfunc(int width, int, int) {
  refreshFonts();
  const bool rtl = get_direction() == Gtk::TextDirection::RTL;
  const auto alignment = rtl ? Pango::Alignment::RIGHT : Pango::Alignment::LEFT;
  auto naturalOf = [](Gtk::Widget& widget, Gtk::Orientation orientation, int& baseline) {
    int min = 0, nat = 0, minBase = -1;
    baseline = -1;
    widget.measure(orientation, -1, min, nat, minBase, baseline);
    return nat;
  };
  // A text from `x`, `w` wide (-1: its own width), on the line's baseline.
  auto placeText = [&](Text& text, int x, int w, int top, const LineSize& line) {
    setWidth(text, w);
    if (text.layout->get_alignment() != alignment) text.layout->set_alignment(alignment);
    const auto e = extentOf(text.layout);
    const int shown = w < 0 ? e.width : w;
    text.x = static_cast<float>(rtl ? width - x - shown : x);
    text.y = static_cast<float>(top + line.baseline - e.drawnBaseline);
    text.drawn = true;
  };
  // A child from `x`, `w` wide (its natural width); as a box places it: as tall as the line and on
  // its baseline when aligned to it, else at its own height where its alignment puts it. A mark is
  // placed as a widget on the baseline would be.
  auto placeChild = [&](const Child& child, int x, int w, int top, const LineSize& line) {
    int baseline = -1;
    const int left = rtl ? width - x - w : x;
    if (!child.widget) {
      Mark& mark = marks_[static_cast<std::size_t>(child.mark)];
      mark.at = Gdk::Rectangle(left, top, w, line.height);
      mark.baseline = line.baseline;
      mark.drawn = true;
      return;
    }
    Gtk::Widget& widget = *child.widget;
    if (widget.get_valign() == Gtk::Align::BASELINE || widget.get_valign() == Gtk::Align::FILL) {
      widget.size_allocate(Gtk::Allocation(left, top, w, line.height), line.baseline);
    } else {
      const int h = std::min(naturalOf(widget, Gtk::Orientation::VERTICAL, baseline), line.height);
      widget.size_allocate(Gtk::Allocation(left, top + (line.height - h) / 2, w, h), -1);
    }
  };
  auto widthOf = [&](const Child& child) { return measureItem(child, Gtk::Orientation::HORIZONTAL).natural; };
  auto childrenAt = [&](Place where) {
    std::vector<const Child*> found;
    for (const auto& c : children_)
      if (c.place == where && visible(c)) found.push_back(&c);
    return found;
  };
  // Children that end at `end`, one after another: gives where the first begins, less spacing.
  auto placeBackFrom = [&](int end, const std::vector<const Child*>& items, int spacing, int top,
                           const LineSize& line) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      const int w = widthOf(**it);
      end -= w;
      placeChild(**it, end, w, top, line);
      end -= spacing;
    }
    return end;
  };
  auto placeFrom = [&](int x, const std::vector<const Child*>& items, int spacing, int top, const LineSize& line) {
    for (const auto* item : items) {
      const int w = widthOf(*item);
      placeChild(*item, x, w, top, line);
      x += w + spacing;
    }
    return x;
  };
  for (auto* t : {&sender_, &location_, &date_, &subject_, &preview_}) t->drawn = false;
  for (auto& m : marks_) m.drawn = false;

  // The first line, from its end back: the date and location (or the quick actions), the marks
  // after the sender; then from its start the marks before it and the sender, which takes the
  // rest. The location gets its width before the sender, as a box gives it.
  const auto line1 = firstLine();
  int top = 0;
  const auto before = childrenAt(Place::beforeSender), after = childrenAt(Place::afterSender);
  const int start = placeFrom(lead(), before, firstLineSpacing, top, line1);
  int end = width;
  if (showsDate()) {
    end -= naturalWidth(date_);
    placeText(date_, end, -1, top, line1);
    end -= firstLineSpacing;
    if (texts_.location) {
      const int room =
          end - start - textMargin - firstLineSpacing - childWidths({Place::afterSender}, firstLineSpacing).natural;
      const int location = std::clamp(locationWidth(), 0, std::max(room, 0));
      end -= location;
      placeText(location_, end, location, top, line1);
      end -= firstLineSpacing;
    }
  } else {
    end = placeBackFrom(end, childrenAt(Place::insteadOfDate), firstLineSpacing, top, line1);
  }
  end = placeBackFrom(end, after, firstLineSpacing, top, line1);
  placeText(sender_, start, std::max(0, end - textMargin - start), top, line1);

  // The second line: the marks before the subject, the subject, the marks after it at the end.
  top += line1.height + lineSpacing;
  const auto line2 = secondLine();
  end = placeBackFrom(width, childrenAt(Place::afterSubject), secondLineSpacing, top, line2);
  const int subjectStart = placeFrom(lead(), childrenAt(Place::beforeSubject), secondLineSpacing, top, line2);
  placeText(subject_, subjectStart, std::max(0, end - textMargin - subjectStart), top, line2);

  // The preview, from the top of its lines, as wide as the lines.
  if (texts_.previewLines > 0) {
    top += line2.height + lineSpacing;
    setWidth(preview_, width - lead());
    if (preview_.layout->get_alignment() != alignment) preview_.layout->set_alignment(alignment);
    preview_.x = static_cast<float>(rtl ? 0 : lead());
    preview_.y = static_cast<float>(top);
    preview_.drawn = true;
  }
}

std::vector<RowLines::DrawnText> RowLines::drawnTexts() const {
  std::vector<DrawnText> drawn;
  const bool dated = showsDate();
  for (const Text* t : {&sender_, &location_, &date_, &subject_, &preview_}) {
    if (!t->drawn || t->text.empty()) continue;
    if ((t == &location_ || t == &date_) && !dated) continue;
    drawn.push_back({t->text, t->x, t->y, t->layout});
  }
  return drawn;
}

Gdk::RGBA RowLines::namedColor(const std::string& name, const Gdk::RGBA& fallback) const {
  if (name.empty()) return fallback;
  GdkRGBA color;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool found = gtk_style_context_lookup_color(
      gtk_widget_get_style_context(const_cast<GtkWidget*>(GTK_WIDGET(gobj()))), name.c_str(), &color);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return found ? Gdk::RGBA(&color, true) : fallback;
}

void RowLines::snapshotMark(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Mark& mark, const Gdk::RGBA& secondary) {
  GtkSnapshot* s = snapshot->gobj();
  const Gdk::RGBA color = namedColor(mark.look.color, secondary);
  const auto& at = mark.at;
  if (!mark.layout) {
    // As an image draws its icon: on the baseline as the font's ascent puts it, within the line, on
    // a whole pixel.
    GtkIconPaintable* icon = markIcon(GTK_WIDGET(gobj()), mark.look.icon, markIconSize);
    if (!icon) return;
    const int y = static_cast<int>(std::clamp(mark.baseline - markIconSize * iconBaselineShare(), 0.0,
                                              static_cast<double>(at.get_height() - markIconSize)));
    gtk_snapshot_save(s);
    graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(at.get_x()), static_cast<float>(at.get_y() + y));
    gtk_snapshot_translate(s, &origin);
    gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon), GDK_SNAPSHOT(s), markIconSize, markIconSize,
                                             color.gobj(), 1);
    gtk_snapshot_restore(s);
    return;
  }
  // As a label draws itself: its background over its whole box, its text on the baseline less its
  // top padding (labels take the padding off the baseline they are given twice).
  if (!mark.look.background.empty()) {
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(static_cast<float>(at.get_x()), static_cast<float>(at.get_y()),
                           static_cast<float>(at.get_width()), static_cast<float>(at.get_height()));
    fillAsBackground(s, bounds, mark.look.radius, namedColor(mark.look.background, Gdk::RGBA("transparent")));
  }
  const Extent e = extentOf(mark.layout);
  gtk_snapshot_save(s);
  graphene_point_t origin =
      GRAPHENE_POINT_INIT(static_cast<float>(at.get_x() + mark.look.paddingX),
                          static_cast<float>(at.get_y() + mark.baseline - mark.look.paddingY - e.drawnBaseline));
  gtk_snapshot_translate(s, &origin);
  gtk_snapshot_append_layout(s, mark.layout->gobj(), color.gobj());
  gtk_snapshot_restore(s);
}

void RowLines::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const Gdk::RGBA primary = colorOf(*this);
  Gdk::RGBA secondary = primary;
  secondary.set_alpha(primary.get_alpha() * 0.6);
  if (dotColumn_ && unread_) {
    const float x = get_direction() == Gtk::TextDirection::RTL ? static_cast<float>(get_width() - dotSize) : 0.f;
    const graphene_rect_t dot = GRAPHENE_RECT_INIT(x, static_cast<float>(dotTop), dotSize, dotSize);
    fillAsBackground(snapshot->gobj(), dot, dotRadius, namedColor(unreadDotColor, Gdk::RGBA("transparent")));
  }
  auto draw = [&](const Text& text, const Gdk::RGBA& color) {
    if (!text.drawn || text.text.empty()) return;
    gtk_snapshot_save(snapshot->gobj());
    graphene_point_t at = GRAPHENE_POINT_INIT(text.x, text.y);
    gtk_snapshot_translate(snapshot->gobj(), &at);
    gtk_snapshot_append_layout(snapshot->gobj(), text.layout->gobj(), color.gobj());
    gtk_snapshot_restore(snapshot->gobj());
  };
  draw(sender_, primary);
  if (showsDate()) {
    if (texts_.location) draw(location_, secondary);
    draw(date_, secondary);
  }
  draw(subject_, primary);
  if (texts_.previewLines > 0) draw(preview_, secondary);
  for (const auto& m : marks_)
    if (m.shown && m.drawn) snapshotMark(snapshot, m, secondary);
  for (const auto& c : children_)
    if (c.widget) snapshot_child(*c.widget, snapshot);
}

DisclosureFace::DisclosureFace() : Glib::ObjectBase("PelwynDisclosureFace") {}

const Pango::Layout& DisclosureFace::countLayout() const {
  auto context = const_cast<DisclosureFace*>(this)->get_pango_context();
  if (!layout_ || context->get_serial() != fontsSerial_) {
    layout_ = Pango::Layout::create(context);
    Pango::AttrList attributes;
    auto figures = Pango::Attribute::create_attr_font_features("tnum");
    attributes.insert(figures);
    layout_->set_attributes(attributes);
    layout_->set_text(count_);
    fontsSerial_ = context->get_serial();
  }
  return *layout_;
}

int DisclosureFace::countWidth() const {
  int width = 0, height = 0;
  countLayout().get_pixel_size(width, height);
  return width;
}

void DisclosureFace::show(const std::string& count, const std::string& icon) {
  if (count != count_) {
    const int before = countWidth();
    count_ = count;
    layout_->set_text(count_);
    if (countWidth() != before)
      queue_resize();
    else
      queue_draw();
  }
  if (icon != icon_) {
    icon_ = icon;
    queue_draw();
  }
}

void DisclosureFace::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
  int width = 0, height = 0;
  countLayout().get_pixel_size(width, height);
  minimum = natural =
      orientation == Gtk::Orientation::HORIZONTAL ? width + spacing + iconSize : std::max(height, iconSize);
  minimumBaseline = naturalBaseline = -1;
}

void DisclosureFace::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const auto color = colorOf(*this);
  const int height = get_height();
  int width = 0, textHeight = 0;
  const auto& layout = countLayout();
  layout.get_pixel_size(width, textHeight);
  auto* s = snapshot->gobj();
  gtk_snapshot_save(s);
  graphene_point_t at = GRAPHENE_POINT_INIT(0, static_cast<float>((height - textHeight) / 2));
  gtk_snapshot_translate(s, &at);
  gtk_snapshot_append_layout(s, const_cast<PangoLayout*>(layout.gobj()), color.gobj());
  gtk_snapshot_restore(s);
  GtkIconPaintable* icon = icon_.empty() ? nullptr : markIcon(GTK_WIDGET(gobj()), icon_, iconSize);
  if (!icon) return;
  gtk_snapshot_save(s);
  at = GRAPHENE_POINT_INIT(static_cast<float>(width + spacing), static_cast<float>((height - iconSize) / 2));
  gtk_snapshot_translate(s, &at);
  gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon), GDK_SNAPSHOT(s), iconSize, iconSize,
                                           color.gobj(), 1);
  gtk_snapshot_restore(s);
}

}  // namespace kestovar
