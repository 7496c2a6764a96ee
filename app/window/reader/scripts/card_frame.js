// A card's frame tells the conversation page of presses and of the user's scrolling and typing
// inside it (its own events stay in the frame). Our own script world, card frames only.
(function () {
  'use strict';
  if (window === window.top || !window.frameElement) return;
  const frame = window.frameElement;
  const tell = (name) => frame.dispatchEvent(new CustomEvent(name, { bubbles: true }));
  document.addEventListener('mousedown', () => tell('pelwyn-press'), true);
  // Passive: the engine need not wait for it before it scrolls.
  document.addEventListener('wheel', () => tell('pelwyn-input'), { capture: true, passive: true });
  document.addEventListener('keydown', () => tell('pelwyn-input'), true);
})();
