#pragma once
// One event on screen: a block in a day column of the time grid, or a one-line chip in a day of
// the month grid and in the all-day row. Both draw themselves (one widget an event, whatever the
// number of events) and behave alike: a click selects the occurrence, a double click, Return or
// the menu's "Get Info" opens its details beside it, a secondary click (or the Menu key) opens
// the event menu. Events cannot be dragged: a drag that starts on one goes nowhere.

#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

class CalendarContext;
class EditorPopover;

class EventView : public Gtk::Widget {
 public:
  enum class Shape { block, chip };
  EventView(CalendarContext& context, Shape shape);
  ~EventView() override;

  void setEvent(const quenvale::CalendarStore::Event& event);
  const quenvale::CalendarStore::Event& event() const { return event_; }
  void setSelected(bool selected);
  /// The text style changed (clock or locale): the time is drawn again.
  void restyle();
  /// Runs before a click selects the event (a day cell makes the chip's day current).
  std::function<void()> beforeSelect;

  /// Selects the occurrence and opens its details.
  void showDetails();
  void showMenu(double x, double y);

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  void select();
  void updateAccessible();
  /// A selected event's fill (as colour text) and the colour of its texts.
  struct SelectionColors {
    std::string fill;
    Gdk::RGBA text;
  };
  SelectionColors selectionColors();
  /// The time and the place, as the description read out and the second line of the hover text.
  std::string description() const;
  std::string tooltipText() const;
  void drawBlock(GtkSnapshot* snapshot, int width, int height);
  /// The block's fill, bar and texts as nodes (`software`: for the software renderer).
  void drawBlockNodes(GtkSnapshot* snapshot, int width, int height, bool software);
  /// The block's drawing as an image is out of date.
  void forgetDrawing();
  void drawChip(GtkSnapshot* snapshot, int width, int height);
  /// The laid-out text, shared through the context with the other views: drawn, never changed.
  Glib::RefPtr<Pango::Layout> layout(const std::string& text, double scale, bool bold, int width, int lines);

  CalendarContext& context_;
  Shape shape_;
  quenvale::CalendarStore::Event event_;
  bool selected_ = false;
  std::string timeText_;
  /// Under the software renderer a block keeps its drawing as an image, painted in one copy at each
  /// frame (the grid's frames while it scrolls draw hundreds of blocks): drawn again when the event,
  /// the selection, the text style, the size, the colour or the font changed.
  struct DrawnBlock;
  std::unique_ptr<DrawnBlock> drawn_;
  std::unique_ptr<EditorPopover> details_;
  Gtk::PopoverMenu* menu_ = nullptr;
};

}  // namespace kestovar
