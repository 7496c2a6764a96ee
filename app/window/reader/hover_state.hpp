#pragma once
// When the floating message actions show: while the pointer is over the message or over the
// capsule itself, and until a quarter of a second after it left both (so the pointer can travel
// from the message onto the capsule). Disabled actions are never drawn, but the state still
// follows the pointer. Decided without a display; the widget runs the quarter-second timer.

namespace kestovar::reader {

class HoverState {
 public:
  /// What the owner does after a change of the pointer.
  enum class Step {
    /// Nothing to draw differently (the capsule was already shown, or was already hidden).
    none,
    /// Fade the capsule in.
    show,
    /// Start the quarter-second timer (one already running is cancelled first).
    startHide,
  };

  /// The pointer entered or left the message.
  Step pointerInMessage(bool inside);
  /// The pointer entered or left the capsule.
  Step pointerOnButtons(bool on);
  /// The quarter second ran out: true when the capsule is to fade out now.
  bool hideDue();
  /// Enabled or disabled by the host: true when what is drawn changed.
  bool setEnabled(bool enabled);

  bool shown() const { return shown_; }
  bool hidePending() const { return hidePending_; }
  /// Whether the capsule is on screen.
  bool drawn() const { return shown_ && enabled_; }

 private:
  Step update();

  bool inside_ = false;
  bool onButtons_ = false;
  bool shown_ = false;
  bool enabled_ = true;
  bool hidePending_ = false;
};

}  // namespace kestovar::reader
