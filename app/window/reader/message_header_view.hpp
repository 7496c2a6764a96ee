#pragma once
// The header above one message's body: the avatar with the sender's initials, the sender, the
// subject, the To and Cc recipients (the detail rows at the "all" level), and the date. Wide, the
// date stands in a column at the right; below 520 pixels it goes under the recipients. The
// sender, subject, recipients and detail rows can be selected and copied.

#include <optional>

#include "app/window/reader/header_text.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message.hpp"

namespace kestovar::reader {

/// The header's column of lines, one under the other across its width. A vertical box asked for its
/// width at a given height (as the horizontal box around it does when allocating) finds one by
/// measuring its wrapping labels at a dozen widths; this column's width is its lines' own.
class HeaderColumn : public Gtk::Widget {
 public:
  explicit HeaderColumn(int spacing);
  ~HeaderColumn() override;

  void append(Gtk::Widget& child);
  void remove(Gtk::Widget& child);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  int spacing_;
};

class MessageHeaderView : public Gtk::Widget {
 public:
  MessageHeaderView();
  ~MessageHeaderView() override;

  /// Shows the message with these settings (texts are replaced only when they changed).
  void show(const quenvale::Message& message, const HeaderSettings& settings);

  /// Width from which the date takes the column at the right.
  static constexpr int wideFrom = 520;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  void arrange(bool wide);
  static void setPieces(Gtk::Label& label, const std::vector<TextPiece>& pieces);
  static void setText(Gtk::Label& label, const std::string& text);

  Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 10};
  Gtk::Label avatar_;
  HeaderColumn lines_{3};
  Gtk::Label sender_;
  Gtk::Label subject_;
  Gtk::Label to_;
  Gtk::Label cc_;
  Gtk::Box details_{Gtk::Orientation::VERTICAL, 3};
  Gtk::Box right_{Gtk::Orientation::VERTICAL, 8};
  Gtk::Label date_;
  bool wide_ = true;
  bool rearranging_ = false;
  std::optional<quenvale::Message> shown_;
  std::optional<HeaderSettings> settings_;
};

/// Pango markup of styled pieces (escaped).
std::string piecesMarkup(const std::vector<TextPiece>& pieces);

}  // namespace kestovar::reader
