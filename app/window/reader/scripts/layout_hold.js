// The layout hold of a message document (our own script world; the page's script never runs).
// The body grows to the width of content wider than the view instead of squeezing it, the
// message's narrow-screen media rules are dropped when that makes the page narrower, and the
// spare width of a table's one fixed-width column goes to the empty cells beside it, so that
// such a layout stays centred.
(function () {
  'use strict';
  // A long message's body was kept out of the layout while it was parsed (message_document.cpp):
  // it is laid out now, once.
  const parsing = document.getElementById('pelwyn-parsing');
  if (parsing && parsing.tagName === 'STYLE') parsing.remove();
  if (window === window.top && window.pelwynPage === 'conversation') return;
  // The message's own document only (the page, or a card's frame of the conversation page): not a
  // frame the message holds.
  if (window !== window.top) {
    const frame = window.frameElement;
    if (window.parent !== window.top || !frame || frame.tagName !== 'IFRAME' || !frame.classList.contains('frame'))
      return;
    try {
      if (window.top.pelwynPage !== 'conversation') return;
    } catch (e) {
      return;
    }
  }
  const body = document.body;
  if (!body) return;
  const holdSheet = document.createElement('style');
  holdSheet.textContent = 'body.pelwyn-hold { min-width: min-content !important; }';
  (document.head || document.documentElement).appendChild(holdSheet);

  const overflow = () => document.documentElement.scrollWidth - window.innerWidth;

  // The media rules meant for narrow screens that match now, deleted; their places remembered.
  function dropNarrowRules() {
    const dropped = [];
    for (const sheet of Array.from(document.styleSheets)) {
      if (sheet.ownerNode === holdSheet) continue;
      let rules;
      try {
        rules = sheet.cssRules;
      } catch (e) {
        continue;
      }
      for (let i = rules.length - 1; i >= 0; i--) {
        const rule = rules[i];
        if (!(rule instanceof CSSMediaRule)) continue;
        const media = rule.media ? rule.media.mediaText : '';
        if (!/max-(device-)?width/i.test(media)) continue;
        if (!window.matchMedia(media).matches) continue;
        dropped.push({ sheet: sheet, index: i, text: rule.cssText });
        sheet.deleteRule(i);
      }
    }
    return dropped;
  }

  // Such a row's one filled cell declares its width, and a blank cell declares none: only the
  // cells with a declared width are looked at (the engine's selector finds them), then their rows,
  // so that a long message's thousands of rows cost nothing here.
  const blank = (cell) =>
    cell.colSpan === 1 && cell.firstElementChild === null && !cell.hasAttribute('width') &&
    !(cell.hasAttribute('style') && cell.style.width) && cell.textContent.trim() === '';
  const ghostRows = [];
  function findGhostRows() {
    // The widths given before are no declaration of the message's.
    for (const row of ghostRows) for (const cell of row.others) cell.style.width = '';
    ghostRows.length = 0;
    const declaring = body.querySelectorAll('td[width], th[width], td[style*="width" i], th[style*="width" i]');
    for (const filled of declaring) {
      const row = filled.parentElement;
      if (!row || row.tagName !== 'TR') continue;
      const cells = [];
      for (let cell = row.firstElementChild; cell; cell = cell.nextElementSibling)
        if (cell.tagName === 'TD' || cell.tagName === 'TH') cells.push(cell);
      if (cells.length < 3 || cells[0] === filled || cells[cells.length - 1] === filled) continue;
      const declared = (filled.getAttribute('width') || filled.style.width || '').trim();
      if (!/^\d+(\.\d+)?(px)?$/i.test(declared)) continue;
      if (!cells.every((c) => c === filled || blank(c))) continue;
      const table = row.closest('table');
      if (!table) continue;
      ghostRows.push({ table: table, width: parseFloat(declared), others: cells.filter((c) => c !== filled) });
    }
  }
  findGhostRows();

  function shareGhostColumns() {
    for (const row of ghostRows) for (const cell of row.others) cell.style.width = '';
    for (const row of ghostRows) {
      const spare = row.table.clientWidth - row.width;
      if (spare > 1) {
        const each = Math.floor(spare / row.others.length);
        for (const cell of row.others) cell.style.width = each + 'px';
      }
    }
  }

  let narrowTried = false;
  window.pelwynHold = function () {
    if (ghostRows.length) shareGhostColumns();
    body.classList.remove('pelwyn-hold');
    const before = overflow();
    if (before <= 1) return;
    // At a few pixels every rule meant for phones applies: try once the view has its width.
    if (!narrowTried && window.innerWidth >= 120) {
      narrowTried = true;
      const dropped = dropNarrowRules();
      if (dropped.length && overflow() >= before) {
        for (let i = dropped.length - 1; i >= 0; i--) {
          const d = dropped[i];
          try {
            d.sheet.insertRule(d.text, d.index);
          } catch (e) {}
        }
      }
    }
    if (overflow() > 1) body.classList.add('pelwyn-hold');
  };
  window.pelwynHold();
  window.addEventListener('resize', window.pelwynHold);
  window.addEventListener('load', window.pelwynHold);

  // A long message comes in pieces (message_document.hpp): its first part is laid out and drawn
  // alone; the program sends the rest once asked, and it goes in before the marker a piece an
  // animation frame (or, in a view that draws no frames, a fifth of a second), the marker taken
  // out after the last. Printing puts in at once whatever has come.
  // The mail may hold comments that read like the marker, as many as it likes: each such comment at
  // the top of the body is a candidate (none is left out, or the mail's could push ours out), and
  // the marker is the one whose token the program names (its pieces, or the print's call), never
  // one the page picks by itself.
  const candidates = (() => {
    const found = [];
    if (window !== window.top) return found;
    for (let node = body.lastChild; node; node = node.previousSibling)
      if (node.nodeType === Node.COMMENT_NODE && node.data.startsWith('pelwyn-rest ')) found.push(node);
    return found;
  })();
  if (!candidates.length) return;
  let marker = null;
  let token = null;
  function choose(from) {
    if (marker) return token === from;
    const chosen = candidates.find((node) => node.data.slice('pelwyn-rest '.length) === from);
    if (!chosen) return false;
    marker = chosen;
    token = from;
    return true;
  }
  const queue = [];
  let given = false;
  let started = false;
  let next = null;
  let whole;
  const wholeIn = new Promise((resolve) => {
    whole = resolve;
  });
  function putIn(html) {
    const range = document.createRange();
    range.setStartBefore(marker);
    marker.before(range.createContextualFragment(html));
  }
  function finish() {
    if (!marker || !given || queue.length || !marker.parentNode) return;
    marker.remove();
    findGhostRows();
    window.pelwynHold();
    whole();
  }
  function later(then) {
    const go = () => {
      if (next !== go) return;
      next = null;
      then();
    };
    next = go;
    requestAnimationFrame(go);
    setTimeout(go, 200);
  }
  function step() {
    if (queue.length) putIn(queue.shift());
    if (queue.length) later(step);
    else finish();
  }
  function goOn() {
    if (started && !next) later(step);
  }
  // Printing: what has come goes in at once, and so does every piece that comes after.
  let hurried = false;
  function putAllIn() {
    if (!marker) return;
    while (queue.length) putIn(queue.shift());
    finish();
  }
  window.pelwynRest = {
    add(from, pieces, last) {
      if (!choose(from) || !marker.parentNode) return;
      queue.push(...pieces);
      given = given || last;
      if (hurried) putAllIn();
      else goOn();
    },
    whole: () => wholeIn,
    // With the program's token of the page's rest: without one (a page the program did not cut),
    // or with one no marker has, there is nothing to wait for.
    complete(from) {
      if (!from || !choose(from)) return Promise.resolve();
      hurried = true;
      putAllIn();
      return wholeIn;
    },
  };
  window.addEventListener('beforeprint', putAllIn);
  later(() => {
    started = true;
    goOn();
  });
  // Asked for once the page has loaded: the program's calls reach a page only then. The program
  // answers only its own token.
  const ask = () => {
    for (const asked of new Set(candidates.map((node) => node.data.slice('pelwyn-rest '.length))))
      window.webkit.messageHandlers.pieces.postMessage(asked);
  };
  if (document.readyState === 'complete') ask();
  else window.addEventListener('load', ask);
})();
