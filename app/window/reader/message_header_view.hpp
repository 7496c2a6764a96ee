#pragma once
// The header above one message's body: the avatar with the sender's initials, the sender, the
// subject, the To and Cc recipients (the detail rows at the "all" level), the date, and the action
// row (the translate button). Wide, the date and the action row stand in a column at the right;
// below 520 pixels the date goes under the recipients and the action row on a line of its own,
// indented to the text, showing only its symbols where its labels do not fit. The sender,
// subject, recipients and detail rows can be selected and copied.

#include <optional>
#include <vector>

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

/// A control of the header's action row: it shows its labels, or only its symbols where they do
/// not fit.
class HeaderAction {
 public:
  virtual ~HeaderAction() = default;
  virtual void setIconOnly(bool iconOnly) = 0;
  /// Its widths with labels and with symbols only, whichever it shows now.
  virtual int labelledWidth() = 0;
  virtual int iconOnlyWidth() = 0;
};

class MessageHeaderView : public Gtk::Widget {
 public:
  MessageHeaderView();
  ~MessageHeaderView() override;

  /// Shows the message with these settings (texts are replaced only when they changed).
  void show(const quenvale::Message& message, const HeaderSettings& settings);

  /// Puts a control in the action row (one that is a HeaderAction gives up its labels where they
  /// do not fit).
  void addAction(Gtk::Widget& action);

  /// Width from which the date and the actions take the column at the right.
  static constexpr int wideFrom = 520;
  /// The action row's indent below that width: the avatar and the space after it.
  static constexpr int actionsIndent = 40;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  void arrange();
  /// Whether the action row shows symbols only at this width.
  bool iconOnlyAt(int width) const;
  /// The action row's width with labels or with symbols only.
  int actionsWidth(bool iconOnly) const;
  static void setPieces(Gtk::Label& label, const std::vector<TextPiece>& pieces);
  static void setText(Gtk::Label& label, const std::string& text);

  Gtk::Box column_{Gtk::Orientation::VERTICAL, 8};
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
  Gtk::Box actions_{Gtk::Orientation::HORIZONTAL, 6};
  std::vector<HeaderAction*> shaped_;
  bool wide_ = true;
  bool iconOnly_ = false;
  bool rearranging_ = false;
  std::optional<quenvale::Message> shown_;
  std::optional<HeaderSettings> settings_;
};

/// Pango markup of styled pieces (escaped).
std::string piecesMarkup(const std::vector<TextPiece>& pieces);

}  // namespace kestovar::reader
