#include "app/window/reader/message_header_view.hpp"

#include <algorithm>
#include <vector>

#include <sigc++/adaptors/track_obj.h>

#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::reader {

using quenvale::localized;

std::string piecesMarkup(const std::vector<TextPiece>& pieces) {
  std::string markup;
  for (const auto& piece : pieces) {
    gchar* escaped = g_markup_escape_text(piece.text.c_str(), static_cast<gssize>(piece.text.size()));
    switch (piece.style) {
      case TextPiece::Style::bold:
        markup += std::string("<b>") + escaped + "</b>";
        break;
      case TextPiece::Style::primary:
        markup += escaped;
        break;
      case TextPiece::Style::secondary:
        markup += std::string("<span alpha=\"60%\">") + escaped + "</span>";
        break;
      case TextPiece::Style::tertiary:
        markup += std::string("<span alpha=\"42%\">") + escaped + "</span>";
        break;
    }
    g_free(escaped);
  }
  return markup;
}

namespace {

void selectableLine(Gtk::Label& label) {
  label.set_selectable(true);
  label.set_wrap(true);
  label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  label.set_xalign(0);
  label.set_halign(Gtk::Align::FILL);
  label.set_hexpand(true);
  // Selectable labels take the focus on their own; the header's texts are read, not typed in.
  label.set_can_focus(false);
}

}  // namespace

HeaderColumn::HeaderColumn(int spacing) : Glib::ObjectBase("PelwynHeaderColumn"), spacing_(spacing) {
  g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr);
  // The lines leave while this is being destroyed: the toolkit may finalize a managed column
  // before the C++ destructor runs.
  signal_destroy().connect([this] {
    while (auto* child = get_first_child()) child->unparent();
  });
}

HeaderColumn::~HeaderColumn() {
  while (auto* child = get_first_child()) child->unparent();
}

void HeaderColumn::append(Gtk::Widget& child) {
  child.set_parent(*this);
  queue_resize();
}

void HeaderColumn::remove(Gtk::Widget& child) {
  if (child.get_parent() != this) return;
  child.unparent();
  queue_resize();
}

Gtk::SizeRequestMode HeaderColumn::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void HeaderColumn::measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                                 int& minimum_baseline, int& natural_baseline) const {
  minimum = natural = 0;
  minimum_baseline = natural_baseline = -1;
  int shown = 0;
  for (auto* child = get_first_child(); child; child = child->get_next_sibling()) {
    if (!child->get_visible()) continue;
    int childMinimum = 0, childNatural = 0, ignored = 0;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
      child->measure(orientation, -1, childMinimum, childNatural, ignored, ignored);
      minimum = std::max(minimum, childMinimum);
      natural = std::max(natural, childNatural);
    } else {
      child->measure(orientation, for_size, childMinimum, childNatural, ignored, ignored);
      minimum += childMinimum;
      natural += childNatural;
      ++shown;
    }
  }
  if (shown > 1) {
    minimum += spacing_ * (shown - 1);
    natural += spacing_ * (shown - 1);
  }
}

void HeaderColumn::size_allocate_vfunc(int width, int height, int) {
  struct Line {
    Gtk::Widget* widget;
    int minimum, natural;
  };
  std::vector<Line> lines;
  int naturals = 0;
  for (auto* child = get_first_child(); child; child = child->get_next_sibling()) {
    if (!child->get_visible()) continue;
    Line line{child, 0, 0};
    int ignored = 0;
    child->measure(Gtk::Orientation::VERTICAL, width, line.minimum, line.natural, ignored, ignored);
    naturals += line.natural + (lines.empty() ? 0 : spacing_);
    lines.push_back(line);
  }
  // Lines at their natural heights from the top; at their least when the column is not as tall.
  const bool fits = naturals <= height;
  int y = 0;
  for (const auto& line : lines) {
    const int lineHeight = fits ? line.natural : line.minimum;
    line.widget->size_allocate(Gtk::Allocation(0, y, width, lineHeight), -1);
    y += lineHeight + spacing_;
  }
}

MessageHeaderView::MessageHeaderView() {
  set_name("message-header");
  column_.set_parent(*this);
  column_.append(row_);
  // A header made managed may be finalized before its C++ destructor runs: its column leaves first.
  signal_destroy().connect([this] {
    if (column_.get_parent()) column_.unparent();
  });
  // What is wider than the header, for the moment before its action row drops its labels, is cut off.
  set_overflow(Gtk::Overflow::HIDDEN);
  avatar_.add_css_class("pelwyn-avatar");
  avatar_.set_size_request(30, 30);
  avatar_.set_valign(Gtk::Align::START);
  avatar_.set_halign(Gtk::Align::START);
  avatar_.set_hexpand(false);
  // The initials repeat the sender, who is named beside them.
  gtk_accessible_update_state(GTK_ACCESSIBLE(avatar_.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  row_.append(avatar_);
  // The subject is in the header's own text style, as in a conversation card's header.
  for (auto* label : {&sender_, &subject_, &to_, &cc_}) selectableLine(*label);
  to_.set_lines(2);
  to_.set_ellipsize(Pango::EllipsizeMode::END);
  cc_.set_lines(2);
  cc_.set_ellipsize(Pango::EllipsizeMode::END);
  lines_.append(sender_);
  lines_.append(subject_);
  lines_.append(to_);
  lines_.append(cc_);
  lines_.append(details_);
  lines_.set_hexpand(true);
  row_.append(lines_);
  date_.add_css_class("dim-label");
  date_.set_single_line_mode(true);
  date_.set_xalign(1);
  date_.set_valign(Gtk::Align::START);
  right_.set_valign(Gtk::Align::START);
  right_.append(date_);
  row_.append(right_);
  actions_.set_valign(Gtk::Align::CENTER);
  actions_.set_halign(Gtk::Align::END);
  actions_.set_visible(false);
  right_.append(actions_);
}

MessageHeaderView::~MessageHeaderView() {
  if (column_.get_parent()) column_.unparent();
}

void MessageHeaderView::addAction(Gtk::Widget& action) {
  actions_.append(action);
  actions_.set_visible(true);
  if (auto* shaped = dynamic_cast<HeaderAction*>(&action)) {
    shaped->setIconOnly(iconOnly_);
    shaped_.push_back(shaped);
  }
  queue_resize();
}

void MessageHeaderView::setPieces(Gtk::Label& label, const std::vector<TextPiece>& pieces) {
  const std::string markup = piecesMarkup(pieces);
  if (label.get_label().raw() == markup) return;
  label.set_markup(markup);
  setAccessibleLabel(label, plainText(pieces));
}

void MessageHeaderView::setText(Gtk::Label& label, const std::string& text) {
  if (label.get_text().raw() == text) return;
  label.set_text(text);
  // Named for assistive technology: GTK names a label after its text only when it is made.
  setAccessibleLabel(label, text);
}

void MessageHeaderView::show(const quenvale::Message& message, const HeaderSettings& settings) {
  if (shown_ && *shown_ == message && settings_ == settings) return;
  shown_ = message;
  settings_ = settings;
  setText(avatar_, initials(message.fromName, message.fromAddress));
  setPieces(sender_, senderLine(message.fromName, message.fromAddress));
  setText(subject_, message.subject);
  const auto to = addressLine(localized("To"), message.toAddresses, settings);
  setPieces(to_, to.pieces);
  to_.set_lines(to.lineLimit == 0 ? -1 : to.lineLimit);
  to_.set_ellipsize(to.lineLimit == 0 ? Pango::EllipsizeMode::NONE : Pango::EllipsizeMode::END);
  cc_.set_visible(!message.ccAddresses.empty());
  if (!message.ccAddresses.empty()) {
    const auto cc = addressLine(localized("Cc"), message.ccAddresses, settings);
    setPieces(cc_, cc.pieces);
    cc_.set_lines(cc.lineLimit == 0 ? -1 : cc.lineLimit);
    cc_.set_ellipsize(cc.lineLimit == 0 ? Pango::EllipsizeMode::NONE : Pango::EllipsizeMode::END);
  }
  while (auto* child = details_.get_first_child()) details_.remove(*child);
  details_.set_visible(settings.allDetails);
  if (settings.allDetails) {
    for (const auto& row : detailRows(message)) {
      auto* label = Gtk::make_managed<Gtk::Label>();
      selectableLine(*label);
      label->set_markup(
          piecesMarkup({{row.label + ": ", TextPiece::Style::primary}, {row.value, TextPiece::Style::secondary}}));
      details_.append(*label);
    }
  }
  setText(date_, longDateText(message.date));
}

Gtk::SizeRequestMode MessageHeaderView::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void MessageHeaderView::measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                                      int& minimum_baseline, int& natural_baseline) const {
  // The width does not depend on the height: asked for a width at a height, the boxes inside would
  // try widths in turn, shaping the wrapping labels at each.
  if (orientation == Gtk::Orientation::HORIZONTAL) for_size = -1;
  column_.measure(orientation, for_size, minimum, natural, minimum_baseline, natural_baseline);
  if (orientation != Gtk::Orientation::HORIZONTAL || wide_ || !actions_.get_visible()) return;
  // Narrow, the action row asks only for the room of its symbols: given less than its labels need,
  // it drops them.
  int rowMinimum = 0, ignored = 0;
  row_.measure(orientation, -1, rowMinimum, ignored, ignored, ignored);
  minimum = std::min(minimum, std::max(rowMinimum, actionsIndent + actionsWidth(true)));
}

void MessageHeaderView::size_allocate_vfunc(int width, int height, int baseline) {
  // While the labels wait to go, the column keeps its least width (the header clips the rest).
  int minimum = 0, ignored = 0;
  column_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, ignored, ignored, ignored);
  column_.size_allocate(Gtk::Allocation(0, 0, std::max(width, minimum), height), baseline);
  const bool wide = width >= wideFrom;
  if ((wide != wide_ || iconOnlyAt(width) != iconOnly_) && !rearranging_) {
    // The tree is not changed while GTK allocates it: the date and the actions move on the next turn.
    // The move goes with the header when it goes first.
    rearranging_ = true;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
          rearranging_ = false;
          arrange();
        },
        *this));
  }
}

int MessageHeaderView::actionsWidth(bool iconOnly) const {
  int width = 0, shown = 0;
  // Measuring changes none of the row's state.
  auto& row = const_cast<Gtk::Box&>(actions_);
  for (auto* child = row.get_first_child(); child; child = child->get_next_sibling()) {
    if (!child->get_visible()) continue;
    ++shown;
    if (auto* shaped = dynamic_cast<HeaderAction*>(child)) {
      width += iconOnly ? shaped->iconOnlyWidth() : shaped->labelledWidth();
    } else {
      int minimum = 0, natural = 0, ignored = 0;
      child->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
      width += natural;
    }
  }
  return width + actions_.get_spacing() * std::max(0, shown - 1);
}

bool MessageHeaderView::iconOnlyAt(int width) const {
  if (width >= wideFrom || shaped_.empty()) return false;
  return actionsIndent + actionsWidth(false) > width;
}

void MessageHeaderView::arrange() {
  const int width = get_width();
  const bool wide = width >= wideFrom;
  if (wide != wide_) {
    wide_ = wide;
    if (wide) {
      lines_.remove(date_);
      date_.set_xalign(1);
      column_.remove(actions_);
      actions_.set_margin_start(0);
      actions_.set_halign(Gtk::Align::END);
      right_.append(date_);
      right_.append(actions_);
      right_.set_visible(true);
    } else {
      right_.remove(date_);
      right_.remove(actions_);
      right_.set_visible(false);
      date_.set_xalign(0);
      lines_.append(date_);
      actions_.set_margin_start(actionsIndent);
      actions_.set_halign(Gtk::Align::START);
      column_.append(actions_);
    }
  }
  const bool iconOnly = iconOnlyAt(width);
  if (iconOnly != iconOnly_) {
    iconOnly_ = iconOnly;
    for (auto* action : shaped_) action->setIconOnly(iconOnly);
  }
  queue_resize();
}

}  // namespace kestovar::reader
