#pragma once
// A plain-text body: selectable text in the reading font, quoted lines in the colours of their
// quote levels, and links that open in the user's browser when clicked, their address shown as
// the pointer rests on them.
//
// A long text is put in by pieces, one piece a main-loop turn, so that the first screen shows at
// once and the window never waits for the whole of it; the links share one tag and are found by
// their place in the text.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/reader/plain_text.hpp"
#include "app/window/reader/reading_appearance.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::reader {

class PlainTextView : public Gtk::TextView {
 public:
  PlainTextView();
  ~PlainTextView() override;
  /// Shows the text (replaced only when it, the settings or the zoom changed).
  void show(std::string_view text, const ReadingAppearance& appearance, double zoom);
  /// Called with a link's address when the user clicks it.
  std::function<void(const std::string&)> linkActivated;
  /// Whether part of the shown text is still to be put in (tests and benchmarks).
  bool filling() const { return filling_.connected(); }

 private:
  std::string linkAt(double x, double y);
  /// Puts the next piece of the run in; false once all of it is in.
  bool fill();
  Glib::RefPtr<Gtk::TextTag> colorTag(const std::string& color);

  Glib::RefPtr<Gtk::CssProvider> font_;
  std::string loadedCss_;  // the style sheet in font_
  std::string shownText_;
  std::string shownKey_;
  Glib::RefPtr<Gtk::TextTagTable> tags_;
  Glib::RefPtr<Gtk::TextTag> linkTag_;
  Glib::RefPtr<Gtk::TextBuffer> buffer_;
  // The run being put in: its text from `filledBytes_` on is not in the buffer yet.
  PlainTextRun run_;
  std::size_t filledBytes_ = 0;
  std::size_t filledChars_ = 0;
  std::size_t nextColor_ = 0;
  std::size_t nextLink_ = 0;
  sigc::connection filling_;
  std::string hovered_;
};

}  // namespace kestovar::reader
