// A message shown as a card of a conversation page: its quoted text (the earlier messages, each a
// card of its own) is folded behind a button. Runs in our own script world, in a card's frame
// only, before the layout hold and the fitting read the document's size: the first layout of a
// long reply is then of what shows, not of the whole quoted history under it.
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
  const body = document.body;
  const root = document.documentElement;
  (function foldQuotes() {
    if (!body) return;
    const markers = [
      'blockquote[type="cite"]', '.gmail_quote', '.gmail_quote_container', '#appendonsend', '#divRplyFwdMsg',
      '#mail-editor-reference-message-container', '.yahoo_quoted', 'hr#stopSpelling',
      'div[style*="border-top:solid #E1E1E1"]', 'div[style*="border-top: solid #E1E1E1"]',
      'div[style*="border-top:solid #B5C4DF"]', 'div[style*="border-top: solid #B5C4DF"]'
    ];
    let start = body.querySelector(markers.join(','));
    if (!start) return;
    const range = document.createRange();
    range.setStart(body, 0);
    range.setEndBefore(start);
    // A message that is all quote (a forward) stays open.
    if (range.toString().trim() === '') return;
    const attribution = start.previousElementSibling;
    if (attribution) {
      const text = attribution.textContent || '';
      if (text.length < 400 && /(wrote|yazdı)\s*:\s*$/i.test(text)) start = attribution;
    }
    const style = document.createElement('style');
    style.textContent =
      '@media screen { body:not(.pelwyn-show-quote) .pelwyn-quoted { display: none !important; } }\n' +
      '.pelwyn-more { display: inline-block; margin: 8px 0; padding: 0 10px; border-radius: 9px; cursor: pointer;' +
      ' font: 600 13px system-ui, -apple-system, sans-serif; line-height: 18px; color: #6e6e73; background: #e8e8ed; }\n' +
      '.pelwyn-more:hover { background: #dcdce1; }\n' +
      '@media print { .pelwyn-more { display: none; } }';
    (document.head || root).appendChild(style);
    const more = document.createElement('div');
    more.className = 'pelwyn-more';
    more.textContent = '\u2022\u2022\u2022';
    more.title = 'Show Quoted Text';
    more.setAttribute('role', 'button');
    start.parentNode.insertBefore(more, start);
    const mark = (node) => {
      if (node.nodeType === Node.ELEMENT_NODE) {
        if (node !== more) node.classList.add('pelwyn-quoted');
      } else if (node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '') {
        const span = document.createElement('span');
        span.className = 'pelwyn-quoted';
        node.parentNode.insertBefore(span, node);
        span.appendChild(node);
      }
    };
    mark(start);
    for (let level = start; level && level !== body; level = level.parentNode) {
      let next = level.nextSibling;
      while (next) {
        const following = next.nextSibling;
        mark(next);
        next = following;
      }
    }
    more.addEventListener('click', (event) => {
      event.preventDefault();
      const shown = body.classList.toggle('pelwyn-show-quote');
      more.title = shown ? 'Hide Quoted Text' : 'Show Quoted Text';
    });
  })();

})();
