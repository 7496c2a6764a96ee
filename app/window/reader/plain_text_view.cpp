/*
 * Shows a plain-text body in a text view and finds the link under the pointer. show() computes the
 * run, gives it a new buffer, puts in the first piece and leaves the rest to an idle handler that
 * calls fill() until it returns false. The counters filledBytes_, filledChars_, nextColor_ and
 * nextLink_ belong to the current run_ and are reset with it. The links in run_ outlast the
 * filling, because linkAt() searches them.
 */
#include "app/window/reader/plain_text_view.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/window/reader/plain_text.hpp"

namespace kestovar::reader {

namespace {

// What one main-loop turn puts in: a few screens of text, cut at a line's end.
constexpr std::size_t pieceBytes = 24 * 1024;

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
  // The table outlives each buffer: show() creates new ones with it, so the link tag and the
  // colour tags carry over.
  tags_ = Gtk::TextTagTable::create();
  linkTag_ = Gtk::TextTag::create("link");
  linkTag_->property_underline() = Pango::Underline::SINGLE;
  linkTag_->property_foreground() = "#1c71d8";
  tags_->add(linkTag_);
  buffer_ = Gtk::TextBuffer::create(tags_);
  set_buffer(buffer_);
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
    // Motion signals come in quick succession, so cursor and tooltip are touched only when the
    // address under the pointer changes.
    if (address == hovered_) return;
    hovered_ = address;
    set_cursor(Gdk::Cursor::create(address.empty() ? "text" : "pointer"));
    set_tooltip_text(address);
  });
  add_controller(motion);
}

// The idle handler holds a plain `this` and must not run once the view is gone.
PlainTextView::~PlainTextView() { filling_.disconnect(); }

std::string PlainTextView::linkAt(double x, double y) {
  int bx = 0, by = 0;
  // The pointer's position is relative to the widget, while text is looked up in buffer
  // coordinates, which take scrolling into account.
  window_to_buffer_coords(Gtk::TextWindowType::WIDGET, static_cast<int>(x), static_cast<int>(y), bx, by);
  Gtk::TextIter at;
  if (!get_iter_at_location(at, bx, by) || !at.has_tag(linkTag_)) return {};
  const auto offset = static_cast<std::size_t>(at.get_offset());
  const auto& links = run_.links;
  // Finds the first link that begins after the offset, so the one before it is the only candidate.
  // With links at 5-10 and 20-30, offset 12 picks 5-10 and fails the end test, giving no address.
  // The links must stay sorted by their beginning.
  auto after =
      std::upper_bound(links.begin(), links.end(), offset,
                       [](std::size_t value, const PlainTextRun::Stretch& link) { return value < link.begin; });
  if (after == links.begin()) return {};
  const auto& link = *std::prev(after);
  return offset < link.end ? link.value : std::string();
}

Glib::RefPtr<Gtk::TextTag> PlainTextView::colorTag(const std::string& color) {
  // Names are unique within a tag table, so an existing tag of this colour has to be reused.
  auto tag = tags_->lookup("quote:" + color);
  if (!tag) {
    tag = Gtk::TextTag::create("quote:" + color);
    tag->property_foreground() = color;
    tags_->add(tag);
  }
  return tag;
}

void PlainTextView::show(std::string_view text, const ReadingAppearance& appearance, double zoom) {
  const PlainFont font = plainTextFont(appearance, zoom);
  char size[32];
  std::snprintf(size, sizeof size, "%.1fpt", font.size);
  const std::string family = font.family.empty() ? std::string()
                                                 : "font-family: \"" + font.family + "\"," +
                                                       (font.monospace ? " monospace" : " sans-serif") + ";";
  const std::string key = appearanceKey(appearance) + family + size;
  // Returning here keeps the buffer, and with it the selection. The size enters the key with one
  // decimal, so a zoom that moves 14.0 to 14.04 points changes nothing.
  if (text == shownText_ && key == shownKey_) return;
  shownText_ = std::string(text);
  shownKey_ = key;
  // Loading a provider restyles the view and every widget under it: only a new font is loaded.
  std::string css = std::string("textview { ") + family + " font-size: " + size + "; }";
  if (css != loadedCss_) {
    font_->load_from_data(css);
    loadedCss_ = std::move(css);
  }

  // A handler left from the previous text would go on filling from the new run, so it stops before
  // run_ and the counters change.
  filling_.disconnect();
  run_ = plainTextRun(text, appearance);
  filledBytes_ = 0;
  filledChars_ = 0;
  nextColor_ = 0;
  nextLink_ = 0;
  // A buffer of its own for every text: the old one goes with its lines' layout in one piece.
  buffer_ = Gtk::TextBuffer::create(tags_);
  // The first piece goes in before the buffer is attached, so the view starts with text in it. A
  // short text is complete here and needs no handler.
  if (fill()) filling_ = Glib::signal_idle().connect([this] { return fill(); });
  set_buffer(buffer_);
}

bool PlainTextView::fill() {
  const std::string& text = run_.text;
  std::size_t end = std::min(text.size(), filledBytes_ + pieceBytes);
  // The cut moves on to just past the next line feed, so neither a line nor a UTF-8 character is
  // split. A line longer than a piece goes in whole.
  if (end < text.size()) {
    const auto lineEnd = text.find('\n', end);
    end = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
  }
  const std::string_view piece = std::string_view(text).substr(filledBytes_, end - filledBytes_);
  buffer_->insert(buffer_->end(), piece.data(), piece.data() + piece.size());
  const std::size_t from = filledChars_;
  const std::size_t to =
      from + static_cast<std::size_t>(g_utf8_strlen(piece.data(), static_cast<gssize>(piece.size())));
  filledBytes_ = end;
  filledChars_ = to;
  // The stretches in what was put in now; one that goes on past it is taken up again next time.
  auto apply = [&](const std::vector<PlainTextRun::Stretch>& stretches, std::size_t& next, auto tagOf) {
    // For a piece covering characters 0 to 100, a stretch of 90 to 150 is tagged from 90 to 100.
    // The break then leaves `next` on it, and the following piece tags the remainder from 100.
    for (; next < stretches.size() && stretches[next].begin < to; ++next) {
      const auto& stretch = stretches[next];
      const std::size_t begin = std::max(stretch.begin, from);
      const std::size_t finish = std::min(stretch.end, to);
      if (begin < finish)
        buffer_->apply_tag(tagOf(stretch), buffer_->get_iter_at_offset(static_cast<int>(begin)),
                           buffer_->get_iter_at_offset(static_cast<int>(finish)));
      if (stretch.end > to) break;
    }
  };
  apply(run_.colors, nextColor_, [this](const PlainTextRun::Stretch& s) { return colorTag(s.value); });
  apply(run_.links, nextLink_, [this](const PlainTextRun::Stretch&) { return linkTag_; });
  if (filledBytes_ < text.size()) return true;
  // All in: the text is the buffer's now; the links stay for the pointer.
  std::string().swap(run_.text);
  run_.colors.clear();
  return false;
}

}  // namespace kestovar::reader
