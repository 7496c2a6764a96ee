#pragma once
// A plain-text body: selectable text in the reading font, quoted lines in the colours of their
// quote levels, and links that open in the user's browser when clicked, their address shown as
// the pointer rests on them.

#include <functional>
#include <string>
#include <string_view>

#include "app/window/reader/reading_appearance.hpp"
#include "app/window/shell/ui_pch.hpp"

namespace kestovar::reader {

class PlainTextView : public Gtk::TextView {
 public:
  PlainTextView();
  /// Shows the text (replaced only when it, the settings or the zoom changed).
  void show(std::string_view text, const ReadingAppearance& appearance, double zoom);
  /// Called with a link's address when the user clicks it.
  std::function<void(const std::string&)> linkActivated;

 private:
  std::string linkAt(double x, double y);

  Glib::RefPtr<Gtk::CssProvider> font_;
  std::string shownText_;
  std::string shownKey_;
  std::map<std::string, Glib::RefPtr<Gtk::TextTag>> colorTags_;
  std::string hovered_;
};

}  // namespace kestovar::reader
