// Mail content never takes the keyboard focus by itself: a field the mail marks autofocus (or any
// focus the document gives while the user has neither pressed nor typed in it) is given up at
// once, so the keys stay with the reader (Alt+Down between cards). Our own script world, every
// message document (a single message, a card's frame).
(function () {
  'use strict';
  // The conversation page is ours (its cards take the focus as the keyboard moves): only the
  // mail's documents are held.
  if (window === window.top && window.pelwynPage === 'conversation') return;
  let asked = false;
  const user = () => {
    asked = true;
  };
  document.addEventListener('pointerdown', user, true);
  document.addEventListener('mousedown', user, true);
  document.addEventListener('keydown', user, true);
  const giveUp = (node) => {
    if (node && node !== document.body && node !== document.documentElement && typeof node.blur === 'function')
      node.blur();
  };
  for (const field of document.querySelectorAll('[autofocus]')) field.removeAttribute('autofocus');
  document.addEventListener(
    'focusin',
    (event) => {
      if (!asked) giveUp(event.target);
    },
    true,
  );
  giveUp(document.activeElement);
})();
