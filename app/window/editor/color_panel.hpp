#pragma once
// The text colour control and the one colour panel the whole program shares.
//
// A `ColorDot` shows the colour at the caret; a click hands the shared panel to the dot (its
// `ColorPanelBridge`) and starts the panel from the dot's colour. Every change made in the panel
// (each click on a swatch, every step of a drag in the editor) is one pick, sent to the bridge
// that holds the panel. A pick is used only while the window whose dot opened the panel is the
// program's main window (the last window the user worked in, the panel aside) or the focused one;
// after that window closed, or after the dot left the screen, picks go nowhere until a dot is
// clicked again. The panel is never closed by a dot; the user closes it.
//
// Main thread only.

#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::editor {

class ColorPanelBridge {
 public:
  ColorPanelBridge() = default;
  ~ColorPanelBridge();
  ColorPanelBridge(const ColorPanelBridge&) = delete;
  ColorPanelBridge& operator=(const ColorPanelBridge&) = delete;

  /// Called with each colour picked while this bridge holds the panel and its window may take it.
  std::function<void(const Gdk::RGBA&)> changed;

  /// Takes the shared panel for this bridge: its colour becomes `current` (sending nothing), its
  /// picks come here. `owner` is the window the dot is in (may be null: then every pick is dropped).
  void open(const Gdk::RGBA& current, Gtk::Window* owner);
  /// Lets go of the panel if this bridge holds it; in every case nothing is called any more.
  void detach();
  /// The panel's action: one picked colour.
  void colorChanged(const Gdk::RGBA& color);

 private:
  GtkWindow* owner_ = nullptr;  // weak: cleared when the window goes
  void setOwner(Gtk::Window* owner);
};

/// The process-wide panel.
class ColorPanel {
 public:
  static ColorPanel& shared();

  /// The bridge the panel currently sends its picks to, or null.
  ColorPanelBridge* activeBridge() const { return active_; }
  /// The panel's window while it is open, else null. It is made when a dot opens the panel and
  /// destroyed when closed: a toplevel kept hidden would still be listed to screen readers.
  Gtk::Window* window() { return window_; }
  /// Closes the panel's window (its colour and bridge stay); nothing when it is not open.
  void close();
  /// The panel's colour; setting it is what the user's picking does.
  Gdk::RGBA color() const;
  void setColor(const Gdk::RGBA& color);

  /// Which window counts as the main one. By default the application's most recently focused
  /// window (the panel is not one of the application's windows, so working in it changes nothing);
  /// without an application, none.
  void setMainWindowSource(std::function<GtkWindow*()> source) { mainWindow_ = std::move(source); }
  GtkWindow* mainWindow() const { return mainWindow_ ? mainWindow_() : nullptr; }

 private:
  friend class ColorPanelBridge;
  ColorPanel();
  void open();
  void target(ColorPanelBridge* bridge, const Gdk::RGBA& current, GtkWindow* owner);

  Gtk::Window* window_ = nullptr;
  GtkWidget* chooser_ = nullptr;  // a GtkColorChooserWidget, owned by the window
  Gdk::RGBA color_;               // the colour while no window is open
  ColorPanelBridge* active_ = nullptr;
  bool setting_ = false;
  Gdk::RGBA last_;  // the toolkit may tell of one change more than once
  std::function<GtkWindow*()> mainWindow_;
};

/// The dot: a round swatch of `current` in a flat button; a click opens the panel for it. It lets
/// go of the panel when it leaves the screen.
class ColorDot : public Gtk::Button {
 public:
  explicit ColorDot(std::function<void(const Gdk::RGBA&)> picked);
  ~ColorDot() override;

  void setCurrent(const Gdk::RGBA& color);
  const Gdk::RGBA& current() const { return current_; }
  ColorPanelBridge& bridge() { return bridge_; }

 private:
  Gdk::RGBA current_{"#000000"};
  Gtk::DrawingArea* swatch_ = nullptr;
  ColorPanelBridge bridge_;
};

}  // namespace kestovar::editor
