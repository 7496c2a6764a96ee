// A card's frame tells the conversation page of presses and of the user's scrolling and typing
// inside it (its own events stay in the frame). Our own script world, card frames only (the
// conversation page's own frames, not those a message holds).
(function () {
  'use strict';
  if (window === window.top || window.parent !== window.top) return;
  const frame = window.frameElement;
  if (!frame || frame.tagName !== 'IFRAME' || !frame.classList.contains('frame')) return;
  try {
    if (window.top.pelwynPage !== 'conversation') return;
  } catch (e) {
    return;
  }
  const tell = (name, detail) => frame.dispatchEvent(new CustomEvent(name, { bubbles: true, detail: detail }));
  document.addEventListener('mousedown', (event) => tell('pelwyn-press', event.button), true);
  // Passive: the engine need not wait for it before it scrolls.
  document.addEventListener('wheel', () => tell('pelwyn-input'), { capture: true, passive: true });
  const modifierKeys = ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS', 'Super', 'Hyper'];
  document.addEventListener('keydown', (event) => {
    if (!modifierKeys.includes(event.key)) tell('pelwyn-input');
  }, true);
})();
