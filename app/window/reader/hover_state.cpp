/*
 * Records where the pointer is and whether actions are enabled, and answers each pointer change
 * with the step its owner must take; fading and timing are the owner's work.
 */
#include "app/window/reader/hover_state.hpp"

namespace kestovar::reader {

HoverState::Step HoverState::pointerInMessage(bool inside) {
  inside_ = inside;
  return update();
}

HoverState::Step HoverState::pointerOnButtons(bool on) {
  onButtons_ = on;
  return update();
}

HoverState::Step HoverState::update() {
  // Every change cancels the pending hide: at most one is ever waiting.
  hidePending_ = false;
  if (!onButtons_ && !inside_) {
    if (!shown_) return Step::none;
    hidePending_ = true;
    return Step::startHide;
  }
  if (shown_) return Step::none;
  shown_ = true;
  return Step::show;
}

bool HoverState::hideDue() {
  if (!hidePending_) return false;
  hidePending_ = false;
  if (onButtons_ || inside_ || !shown_) return false;
  // Cleared only here, so a pointer that returns before the timer ends finds the capsule still
  // shown.
  shown_ = false;
  return true;
}

bool HoverState::setEnabled(bool enabled) {
  if (enabled_ == enabled) return false;
  const bool before = drawn();
  enabled_ = enabled;
  return drawn() != before;
}

}  // namespace kestovar::reader
