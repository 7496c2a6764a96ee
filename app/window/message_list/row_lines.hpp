#pragma once
// The lines of a conversation's row in the message list, drawn by one widget: the sender with the
// location and date at its end, the subject, the preview. Each text is a Pango layout of its own,
// kept with the widget (rows are reused) and laid out again only when its text, font or width
// changes. The marks and controls between the texts (VIP star, muted mark, quick actions, answered
// mark, badges, flag, attachment mark, disclosure) stay widgets, placed here on their line; hidden
// ones take no room. A row of labels in boxes costs every frame that binds, measures or draws it
// the style, size and node work of each of them; one widget with a few small children costs far
// less, and looks the same.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/window/message_list/message_row_look.hpp"
#include "app/window/shell/ui_pch.hpp"

namespace kestovar {

/// What a row's lines say, and in which sizes (CSS pixels) and weights.
struct RowTexts {
  std::string sender;
  double senderSize = 16;
  int senderWeight = semiboldWeight;
  /// Drawn between the sender and the date, shortened in its middle.
  std::optional<std::string> location;
  std::string date;
  double textSize = 14;
  std::string subject;
  int subjectWeight = regularWeight;
  /// Lines of preview (0: none): their height is kept whatever the text's length.
  std::int64_t previewLines = 0;
  std::string preview;
};

class RowLines : public Gtk::Widget {
 public:
  /// Where a child goes: on the first line before or after the sender, at its end in place of
  /// the location and date while shown (the quick actions); on the second line before or after
  /// the subject.
  enum class Place { beforeSender, afterSender, insteadOfDate, beforeSubject, afterSubject };

  RowLines();
  ~RowLines() override;

  /// Appends `child` (a managed widget) to the children of its place, in order.
  void add(Gtk::Widget& child, Place place);
  /// Shows `texts`: what changed is laid out again and drawn.
  void show(const RowTexts& texts);
  /// Whether the location and date are drawn (no child in their place is shown).
  bool showsDate() const;
  /// A text as drawn since the last allocation: its layout, and where the layout's origin is in
  /// the widget.
  struct DrawnText {
    std::string text;
    float x = 0, y = 0;
    Glib::RefPtr<Pango::Layout> layout;
  };
  /// The texts drawn, in the order of the lines: sender, location, date, subject, preview.
  std::vector<DrawnText> drawnTexts() const;

  /// The spacing of the first line's items and the second's, and between lines.
  static constexpr int firstLineSpacing = 4;
  static constexpr int secondLineSpacing = 6;
  static constexpr int lineSpacing = 2;
  /// The space kept after the sender and the subject, besides the spacing.
  static constexpr int textMargin = 4;
  /// The first line is at least as tall as the quick actions (their style sheet's min-height), so
  /// that showing them never changes the row's height: rows slide under a pointer kept still while
  /// the list scrolls, and a row that grows moves every row after it.
  static constexpr int firstLineMinHeight = 20;
  /// The location's width at most, in characters.
  static constexpr int locationChars = 24;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  struct Text {
    Glib::RefPtr<Pango::Layout> layout;
    std::string text;
    // Where it is drawn: its left edge, its baseline's top offset, its width (-1: its own).
    float x = 0, y = 0;
    int width = -1;
    bool drawn = false;
    /// Its width on one line, unshortened (none: not measured since it changed).
    mutable std::optional<int> natural;
  };
  struct Child {
    Gtk::Widget* widget;
    Place place;
  };
  // A line's height and baseline, from its texts' and shown children's.
  struct LineSize {
    int height = 0;
    int baseline = 0;
  };
  // The widths of a line: what it needs at least and would like.
  struct Widths {
    int minimum = 0;
    int natural = 0;
  };

  /// Fonts and metrics for the widget's current font (its Pango context's serial).
  void refreshFonts() const;
  void setText(Text& text, const std::string& value);
  void setWidth(Text& text, int width);
  /// A line's size from its texts and the shown children placed on it, at least `minimumHeight`.
  LineSize lineSize(std::initializer_list<const Text*> texts, std::initializer_list<Place> places,
                    int minimumHeight) const;
  LineSize firstLine() const;
  LineSize secondLine() const;
  int previewHeight() const;
  Widths childWidths(std::initializer_list<Place> places, int spacing) const;
  int naturalWidth(const Text& text) const;
  int locationWidth() const;
  bool shown(Place place) const;

  RowTexts texts_;
  std::vector<Child> children_;
  Text sender_, location_, date_, subject_, preview_;
  mutable unsigned fontsSerial_ = 0;
  mutable bool fontsSet_ = false;
  mutable Pango::FontDescription baseFont_;
  mutable int previewLineHeight_ = 0;
  /// The width of a character of the texts' font, in Pango units.
  mutable int charWidth_ = 0;
  mutable double fontSizes_[2] = {0, 0};
  mutable int fontWeights_[2] = {0, 0};
};

}  // namespace kestovar
