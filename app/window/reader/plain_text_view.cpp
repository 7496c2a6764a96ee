#include "app/window/reader/plain_text_view.hpp"

#include <cstdio>

#include "app/window/reader/plain_text.hpp"

namespace kestovar::reader {

namespace {

// Links keep their address in a tag of their own, named after it.
constexpr std::string_view linkPrefix = "link:";

}  // namespace

PlainTextView::PlainTextView() {
  set_editable(false);
  set_cursor_visible(false);
  set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  set_left_margin(24);
  set_right_margin(24);
  set_top_margin(24);
  set_bottom_margin(24);
  set_monospace(false);
  font_ = Gtk::CssProvider::create();
  get_style_context()->add_provider(font_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  click->signal_released().connect([this](int presses, double x, double y) {
    if (presses != 1) return;
    // A drag that selected text is not a click on a link.
    auto buffer = get_buffer();
    Gtk::TextIter start, end;
    if (buffer->get_selection_bounds(start, end)) return;
    const std::string address = linkAt(x, y);
    if (!address.empty() && linkActivated) linkActivated(address);
  });
  add_controller(click);
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_motion().connect([this](double x, double y) {
    const std::string address = linkAt(x, y);
    if (address == hovered_) return;
    hovered_ = address;
    set_cursor(Gdk::Cursor::create(address.empty() ? "text" : "pointer"));
    set_tooltip_text(address);
  });
  add_controller(motion);
}

std::string PlainTextView::linkAt(double x, double y) {
  int bx = 0, by = 0;
  window_to_buffer_coords(Gtk::TextWindowType::WIDGET, static_cast<int>(x), static_cast<int>(y), bx, by);
  Gtk::TextIter at;
  if (!get_iter_at_location(at, bx, by)) return {};
  for (const auto& tag : at.get_tags()) {
    const std::string name = tag->property_name().get_value();
    if (name.rfind(linkPrefix, 0) == 0) return name.substr(linkPrefix.size());
  }
  return {};
}

void PlainTextView::show(std::string_view text, const ReadingAppearance& appearance, double zoom) {
  const PlainFont font = plainTextFont(appearance, zoom);
  char size[32];
  std::snprintf(size, sizeof size, "%.1fpt", font.size);
  const std::string family = font.family.empty() ? std::string()
                                                 : "font-family: \"" + font.family + "\"," +
                                                       (font.monospace ? " monospace" : " sans-serif") + ";";
  const std::string key = appearanceKey(appearance) + family + size;
  if (text == shownText_ && key == shownKey_) return;
  shownText_ = std::string(text);
  shownKey_ = key;
  font_->load_from_data(std::string("textview { ") + family + " font-size: " + size + "; }");

  auto buffer = Gtk::TextBuffer::create();
  // GTK takes UTF-8 only; stray bytes become replacement characters before lines are counted.
  std::string valid(text);
  if (!g_utf8_validate(valid.c_str(), static_cast<gssize>(valid.size()), nullptr)) {
    gchar* repaired = g_utf8_make_valid(valid.c_str(), static_cast<gssize>(valid.size()));
    valid = repaired;
    g_free(repaired);
  }
  const auto lines = plainTextLines(valid, appearance);
  // Every kind of line break becomes a line feed, so that the buffer's lines are the lines
  // counted here (GTK does not break at VT, FF, NEL or U+2028).
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i].text;
  }
  buffer->set_text(joined);
  auto table = buffer->get_tag_table();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (!line.color && line.links.empty()) continue;
    const int number = static_cast<int>(i);
    if (line.color) {
      auto tag = table->lookup("quote:" + *line.color);
      if (!tag) {
        tag = Gtk::TextTag::create("quote:" + *line.color);
        tag->property_foreground() = *line.color;
        table->add(tag);
      }
      auto start = buffer->get_iter_at_line(number);
      auto end = start;
      end.forward_line();
      buffer->apply_tag(tag, start, end);
    }
    for (const auto& link : line.links) {
      const std::string name = std::string(linkPrefix) + link.address;
      auto tag = table->lookup(name);
      if (!tag) {
        tag = Gtk::TextTag::create(name);
        tag->property_underline() = Pango::Underline::SINGLE;
        tag->property_foreground() = "#1c71d8";
        table->add(tag);
      }
      auto start = buffer->get_iter_at_line_index(number, static_cast<int>(link.begin));
      auto end = buffer->get_iter_at_line_index(number, static_cast<int>(link.end));
      buffer->apply_tag(tag, start, end);
    }
  }
  set_buffer(buffer);
}

}  // namespace kestovar::reader
