// A message shown as a card of a conversation page: its frame takes the height of its content,
// so the page scrolls and the frame does not; a page wider than the card is shrunk to fit, down
// to 60 % (its quoted text folded first: quote_fold.js).
// Runs in our own script world, in a card's frame only: a frame of the conversation page itself,
// never a frame a message holds (in a card or on its own).
(function () {
  'use strict';
  const cardFrame = () => {
    if (window === window.top || window.parent !== window.top) return null;
    const element = window.frameElement;
    if (!element || element.tagName !== 'IFRAME' || !element.classList.contains('frame')) return null;
    try {
      return window.top.pelwynPage === 'conversation' ? element : null;
    } catch (e) {
      return null;
    }
  };
  const frame = cardFrame();
  if (!frame) return;
  const root = document.documentElement;
  root.style.overflowY = 'hidden';
  const body = document.body;

  // MARK: Fitting styles
  if (body) {
    const fit = document.createElement('style');
    fit.textContent =
      '@media screen {\n' +
      'body.pelwyn-squeeze table { width: auto !important; max-width: 100% !important; table-layout: auto !important; }\n' +
      'body.pelwyn-squeeze td, body.pelwyn-squeeze th { white-space: normal !important; width: auto !important; min-width: 0 !important; }\n' +
      'body.pelwyn-squeeze img { max-width: 100% !important; height: auto !important; }\n' +
      'body.pelwyn-squeeze pre { white-space: pre-wrap !important; }\n' +
      '.pelwyn-was-pre { white-space: pre-wrap !important; overflow-wrap: anywhere !important; }\n' +
      'body.pelwyn-unwrap .pelwyn-was-nowrap { white-space: normal !important; overflow-wrap: anywhere !important; }\n' +
      '}';
    (document.head || root).appendChild(fit);
    markSpaces();
  }

  // Marks what keeps its lines as written (outside a <pre>): an element whose white-space is
  // "pre" or "nowrap". Its mark changes the white-space its children inherit, so elements are
  // marked in document order, each read after its parent was marked.
  function markSpaces() {
    const mark = (element) => {
      if (element.tagName === 'PRE') return false;
      const space = getComputedStyle(element).whiteSpace;
      if (space === 'pre') element.classList.add('pelwyn-was-pre');
      else if (space === 'nowrap') element.classList.add('pelwyn-was-nowrap');
      else return false;
      return true;
    };
    const starts = spaceStarts();
    if (!starts) {
      for (const element of Array.from(body.querySelectorAll('*')))
        if (!element.closest('pre')) mark(element);
      return;
    }
    // Only an element some rule or attribute gives a white-space of its own can differ from its
    // parent: those are read, and below one that is marked, all that it holds.
    let after = null;
    for (const start of starts) {
      if (after && after.contains(start)) continue;
      if (start.closest('pre') || !mark(start)) continue;
      after = start;
      const walker = document.createTreeWalker(start, NodeFilter.SHOW_ELEMENT, {
        acceptNode: (node) => (node.tagName === 'PRE' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
      });
      for (let node = walker.nextNode(); node; node = walker.nextNode()) mark(node);
    }
  }

  // The elements of the body that may have a white-space of their own, in document order: those
  // with a style or a presentational attribute, those the engine's own rules give one, and those
  // the message's rules that set white-space select. None (read every element) when the rules
  // cannot all be read or the body inherits a white-space that keeps lines.
  function spaceStarts() {
    const inherited = getComputedStyle(body).whiteSpace;
    if (inherited === 'pre' || inherited === 'nowrap') return null;
    const selectors = [
      '[style]', '[white-space]', '[*|space]', '[nowrap]', 'nobr', 'xmp', 'listing', 'plaintext', 'textarea',
      'select', 'option', 'optgroup', 'button', 'input', 'ruby', 'rt', 'rp', 'marquee', 'svg', 'svg *', 'math', 'math *'
    ];
    const setsSpace = /white-space|text-wrap/i;
    const collect = (rules) => {
      for (const rule of Array.from(rules)) {
        if (rule instanceof CSSStyleRule) {
          if (rule.cssRules && rule.cssRules.length) return false;
          if (setsSpace.test(rule.style.cssText)) selectors.push(rule.selectorText);
        } else if (rule instanceof CSSImportRule) {
          if (rule.styleSheet && !collect(rule.styleSheet.cssRules)) return false;
        } else if (rule instanceof CSSMediaRule || rule instanceof CSSSupportsRule ||
                   (window.CSSLayerBlockRule && rule instanceof CSSLayerBlockRule) ||
                   (window.CSSContainerRule && rule instanceof CSSContainerRule)) {
          if (!collect(rule.cssRules)) return false;
        } else if (rule.cssRules && rule.cssRules.length) {
          return false;
        }
      }
      return true;
    };
    try {
      for (const sheet of Array.from(document.styleSheets))
        if (!collect(sheet.cssRules)) return null;
      return body.querySelectorAll(selectors.join(','));
    } catch (e) {
      return null;
    }
  }

  // MARK: Width
  let fittedFor = 0;
  let lowest = false;
  function fitWidth() {
    if (!body) return;
    const have = window.innerWidth;
    const over = root.scrollWidth > have + 1;
    if (fittedFor === have && (!over || lowest)) return;
    fittedFor = have;
    body.style.zoom = '';
    body.classList.remove('pelwyn-squeeze', 'pelwyn-unwrap');
    if (window.pelwynHold) window.pelwynHold();
    if (root.scrollWidth > have + 1) {
      body.classList.add('pelwyn-unwrap');
      if (root.scrollWidth > have + 1) body.classList.remove('pelwyn-unwrap');
    }
    const need = root.scrollWidth;
    if (need > have + 1) {
      const ratio = Math.max(0.6, have / need);
      lowest = ratio === 0.6;
      body.style.zoom = String(ratio);
      if (root.scrollWidth > have + 1) body.classList.add('pelwyn-squeeze', 'pelwyn-unwrap');
      root.style.overflowX = root.scrollWidth > have + 1 ? 'auto' : 'hidden';
    } else {
      lowest = false;
      root.style.overflowX = 'hidden';
    }
  }

  // MARK: Height
  function measure() {
    if (!body) return 0;
    const zoom = parseFloat(body.style.zoom) || 1;
    const style = getComputedStyle(body);
    if (document.compatMode === 'BackCompat') {
      const range = document.createRange();
      range.selectNodeContents(body);
      return Math.ceil(range.getBoundingClientRect().bottom + window.scrollY + parseFloat(style.marginBottom) * zoom);
    }
    const box = Math.max(body.scrollHeight, body.getBoundingClientRect().height);
    return Math.ceil(box + (parseFloat(style.marginTop) + parseFloat(style.marginBottom)) * zoom);
  }
  window.pelwynOverflow = () => measure() - window.innerHeight;

  // The frame's height follows the content; a page that grows by the same step every time its
  // frame grows (a body as tall as its view) is held at 900 and scrolls inside, as is one past
  // 40000 (no renderer draws a surface that tall).
  const held = { last: 0, lastStep: 0, same: 0, frozen: false, checking: false, waiting: null };
  function passScroll(pass) {
    root.style.overflowY = pass ? 'hidden' : 'auto';
  }
  function apply(height) {
    frame.style.height = height + 'px';
  }
  function receive(height) {
    if (held.frozen) return;
    if (held.checking) {
      held.waiting = height;
      return;
    }
    if (height > 40000) {
      passScroll(false);
      held.last = 40000;
      held.lastStep = 0;
      held.same = 0;
      apply(40000);
      return;
    }
    passScroll(true);
    const step = height - held.last;
    held.same = step > 0 && Math.abs(step - held.lastStep) < 1 ? held.same + 1 : 0;
    held.lastStep = step;
    held.last = height;
    apply(height);
    if (held.same >= 3) {
      held.checking = true;
      setTimeout(() => runaway(step), 350);
    }
  }
  function runaway(step) {
    const over = window.pelwynOverflow();
    held.checking = false;
    if (over > 0.5 && Math.abs(over - step) < 1.5) {
      held.frozen = true;
      passScroll(false);
      apply(900);
      return;
    }
    held.same = 0;
    if (held.waiting !== null) {
      const waiting = held.waiting;
      held.waiting = null;
      receive(waiting);
    }
  }

  let posted = 0;
  function post() {
    // Before the frame has its width every word is a line.
    if (window.innerWidth < 120) return;
    fitWidth();
    const height = measure();
    if (height === 0 || height === posted) return;
    posted = height;
    receive(height);
  }
  if (body && window.ResizeObserver) new ResizeObserver(post).observe(body);
  window.addEventListener('load', post);
  window.addEventListener('resize', post);
  window.pelwynPostHeight = () => {
    posted = 0;
    post();
  };
  post();
})();
