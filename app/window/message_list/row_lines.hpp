#pragma once
// The lines of a conversation's row in the message list, drawn by one widget: the sender with the
// location and date at its end, the subject, the preview. Each text is a Pango layout of its own,
// kept with the widget (rows are reused) and laid out again only when its text, font or width
// changes. The marks that only show a state (the unread dot, VIP star, muted mark, answered mark,
// badges, attachment mark) are drawn here too, as an image or a label would draw them; the
// controls between the texts (quick actions, flag, disclosure) stay widgets, placed here on their
// line. Hidden marks and children take no room. A row of labels and images in boxes costs every
// frame that binds, measures, restyles or draws it the style, size and node work of each of them;
// one widget with a few small children costs far less, and looks the same.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/window/message_list/message_row_look.hpp"
#include "app/window/widgets/ui_pch.hpp"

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

  /// With `dotColumn`, the lines keep a column before them for the unread dot.
  explicit RowLines(bool dotColumn = false);
  ~RowLines() override;

  /// Appends `child` (a managed widget) to the children of its place, in order.
  void add(Gtk::Widget& child, Place place);

  /// How a mark drawn by the lines looks: a symbolic icon (12 px, as the rows' images) or a short
  /// text, in a colour the style sheet names (none: the texts' secondary colour), a text on a
  /// rounded background when it names one.
  struct MarkLook {
    std::string icon;
    std::string color;
    std::string background;
    int weight = regularWeight;
    int paddingX = 0, paddingY = 0;
    double radius = 0;
  };
  /// Appends a mark to the children and marks of its place, in order, hidden; gives its handle.
  int addMark(MarkLook look, Place place);
  /// Shows or hides a mark; a text mark shows `text` at `size` CSS pixels.
  void showMark(int mark, bool shown, const std::string& text = {}, double size = 0);
  /// The tooltip of a mark.
  void setMarkHelp(int mark, std::string help);
  /// Draws a mark in the colour the style sheet names `color`.
  void setMarkColor(int mark, const std::string& color);
  /// Fills the unread dot (with a dot column).
  void showUnread(bool unread);
  /// Where a shown mark is drawn since the last allocation (empty: not drawn).
  Gdk::Rectangle markBounds(int mark) const;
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
  /// The room the date asks for at least, in characters.
  static constexpr int dateChars = 8;
  /// The unread dot: its size, corner radius and top, and the space between it and the lines.
  static constexpr int dotSize = 9;
  static constexpr double dotRadius = 5;
  static constexpr int dotTop = 5;
  static constexpr int dotSpacing = 6;
  /// The style sheet's name of the dot's colour.
  static constexpr const char* unreadDotColor = "row_unread_dot";
  /// The size of an icon mark.
  static constexpr int markIconSize = 12;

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
  struct Mark {
    MarkLook look;
    bool shown = false;
    std::string text;
    double size = 0;
    std::string help;
    Glib::RefPtr<Pango::Layout> layout;  // a text's
    // Where it is drawn, and the baseline it is given there (as a widget would be).
    Gdk::Rectangle at;
    int baseline = -1;
    bool drawn = false;
  };
  // A child widget, or a mark (`mark` >= 0).
  struct Child {
    Gtk::Widget* widget;
    Place place;
    int mark = -1;
  };
  // An item's natural size and baseline, and whether it sits on the line's baseline.
  struct ItemSize {
    int minimum = 0, natural = 0, baseline = -1;
    bool onBaseline = false;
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

  // The sizes the row asks for.
  struct Sizes {
    int minimumWidth = -1, naturalWidth = -1, height = -1;
    bool operator==(const Sizes&) const = default;
  };
  Sizes sizes() const;
  int measureHeight() const;
  void measureWidths(int& minimum, int& natural) const;
  /// Lays the row out again for a change of what it shows: the window too when its sizes changed.
  void relayout();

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
  bool visible(const Child& child) const;
  ItemSize measureItem(const Child& child, Gtk::Orientation orientation) const;
  /// The ascent's share of the font's height, which puts icons on the baseline as images do.
  double iconBaselineShare() const;
  Gdk::RGBA namedColor(const std::string& name, const Gdk::RGBA& fallback) const;
  int lead() const { return dotColumn_ ? dotSize + dotSpacing : 0; }
  void snapshotMark(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Mark& mark, const Gdk::RGBA& secondary);

  RowTexts texts_;
  std::vector<Child> children_;
  std::vector<Mark> marks_;
  bool dotColumn_ = false;
  bool unread_ = false;
  mutable double iconShare_ = -1;
  Text sender_, location_, date_, subject_, preview_;
  mutable unsigned fontsSerial_ = 0;
  mutable bool fontsSet_ = false;
  mutable Pango::FontDescription baseFont_;
  mutable int previewLineHeight_ = 0;
  /// The width of a character of the texts' font, in Pango units.
  mutable int charWidth_ = 0;
  mutable double fontSizes_[2] = {0, 0};
  mutable int fontWeights_[2] = {0, 0};
  /// The sizes last given to GTK, which keeps them until a resize is queued (none: never asked).
  mutable std::optional<Sizes> measured_;
};

/// The face of a conversation's disclosure button: the count of its messages and a chevron, drawn
/// by one widget in the button's colour. A label and an image in a box would be three more styles
/// for GTK to work out whenever the list view moves its items, as it does at each row scrolled.
class DisclosureFace : public Gtk::Widget {
 public:
  DisclosureFace();
  /// Shows `count` in tabular figures, then the icon named `icon`.
  void show(const std::string& count, const std::string& icon);

  static constexpr int iconSize = 16;
  static constexpr int spacing = 3;

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  /// The count's layout, made again for the widget's current font.
  const Pango::Layout& countLayout() const;
  /// The count's width as drawn, in pixels.
  int countWidth() const;

  std::string count_, icon_;
  mutable Glib::RefPtr<Pango::Layout> layout_;
  mutable unsigned fontsSerial_ = 0;
};

}  // namespace kestovar
