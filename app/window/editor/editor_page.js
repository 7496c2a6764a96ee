// The editor page's own script. It runs in the program's script world, beside the document,
// whose own scripts never run. It reports the formatting at the caret ("state") and the body
// ("content") to the program, carries out the format bar's commands, marks and replaces text for
// the AI refine, keeps the signature in place, and hands pasted and dropped HTML to the program to
// be cleaned before it is inserted.
(function () {
  const style = document.createElement('style');
  style.textContent = '[data-pelwyn-refined]{background:color-mix(in srgb,#0a84ff 16%,transparent);border-radius:3px}' +
    '[data-pelwyn-refined].pelwyn-working{opacity:.55}';
  (document.head || document.documentElement).appendChild(style);
})();

var pelwynTimer = null;
// When the first change not reported yet was typed (performance.now()), or 0.
var pelwynUnreportedSince = 0;
var pelwynBefore = null;
var pelwynOriginal = null;
var pelwynTypedSince = false;

// The commands the program may ask for; anything else is refused here too.
const pelwynCommands = new Set(['bold', 'italic', 'underline', 'strikeThrough', 'justifyLeft', 'justifyCenter',
  'justifyRight', 'insertUnorderedList', 'insertOrderedList', 'indent', 'outdent', 'removeFormat', 'formatBlock',
  'fontName', 'foreColor']);

// A spare page made ahead of its window (its kind "spare-editor", told by the program) has no
// body of anyone's: it reports nothing, whoever listens by the time it would.
function pelwynPost(name, body) {
  if (window.pelwynPage === 'spare-editor') return;
  try { window.webkit.messageHandlers[name].postMessage(body); } catch (e) {}
}

// Colours already drawn, by their CSS text: every selection change asks again, mostly for the same.
const pelwynHexCache = new Map();

function pelwynHex(value) {
  if (!value) return '';
  const known = pelwynHexCache.get(value);
  if (known !== undefined) return known;
  const hex = pelwynDrawnHex(value);
  if (pelwynHexCache.size < 256) pelwynHexCache.set(value, hex);
  return hex;
}

function pelwynDrawnHex(value) {
  try {
    if (!window.pelwynColorCanvas) window.pelwynColorCanvas = document.createElement('canvas');
    const canvas = window.pelwynColorCanvas;
    canvas.width = 1;
    canvas.height = 1;
    const context = canvas.getContext('2d', {colorSpace: 'srgb', willReadFrequently: true});
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, 1, 1);
    context.fillStyle = value;
    context.fillRect(0, 0, 1, 1);
    const d = context.getImageData(0, 0, 1, 1).data;
    return '#' + [d[0], d[1], d[2]].map(v => v.toString(16).padStart(2, '0')).join('');
  } catch (e) {
    return '';
  }
}

function pelwynAnchorElement() {
  const selection = window.getSelection();
  let node = selection ? selection.anchorNode : null;
  if (node && node.nodeType === Node.TEXT_NODE) node = node.parentElement;
  return node && node.nodeType === Node.ELEMENT_NODE ? node : null;
}

function pelwynReport() {
  const anchor = pelwynAnchorElement();
  const computed = anchor ? getComputedStyle(anchor) : null;
  let block = 'div';
  for (let e = anchor; e && e !== document.body; e = e.parentElement) {
    if (/^(H1|H2|H3|P|PRE|BLOCKQUOTE)$/.test(e.tagName)) { block = e.tagName.toLowerCase(); break; }
  }
  const state = (c) => { try { return document.queryCommandState(c); } catch (e) { return false; } };
  let color = '';
  try { color = pelwynHex(document.queryCommandValue('foreColor')); } catch (e) {}
  if (!color && computed) color = pelwynHex(computed.color);
  pelwynPost('state', {
    bold: state('bold'), italic: state('italic'), underline: state('underline'), strike: state('strikeThrough'),
    ul: state('insertUnorderedList'), ol: state('insertOrderedList'),
    align: state('justifyCenter') ? 'center' : (state('justifyRight') ? 'right' : 'left'),
    block: block,
    font: computed ? computed.fontFamily.split(',')[0] : '',
    size: computed ? computed.fontSize : '14px',
    color: color,
  });
}

// The editable root is the body this page was made with, whatever the content's markup says: a
// quoted or reopened message may carry attributes or a second body tag of its own, and nothing it
// holds may stand in for the editor's body (which the reports, reads and refines work on).
function pelwynRoot() {
  return document.body;
}

// The body's plain text as it reads. innerText leaves out the markers of list items, so while it
// is read each item has its marker before it ("• ", or its number in a numbered list, nested
// lists indented), taken out again at once: a message sent as plain text keeps its lists.
function pelwynPlainText(root) {
  const items = root.querySelectorAll('li');
  if (!items.length) return root.innerText;
  const numbers = new Map();
  for (const list of root.querySelectorAll('ol')) {
    let n = parseInt(list.getAttribute('start'), 10);
    if (isNaN(n)) n = 1;
    for (const item of list.children) {
      if (item.tagName !== 'LI') continue;
      const value = parseInt(item.getAttribute('value'), 10);
      if (!isNaN(value)) n = value;
      numbers.set(item, n++);
    }
  }
  const marks = [];
  for (const item of items) {
    let depth = 0;
    for (let up = item.parentElement && item.parentElement.parentElement; up && up !== root; up = up.parentElement) {
      if (up.tagName === 'UL' || up.tagName === 'OL') depth++;
    }
    const number = numbers.get(item);
    // The indent is written with a stand-in innerText cannot fold away, and made spaces after.
    const mark = document.createTextNode('\uE000'.repeat(depth) + (number === undefined ? '• ' : number + '. '));
    item.insertBefore(mark, item.firstChild);
    marks.push(mark);
  }
  try {
    return root.innerText.replace(/\uE000/g, '  ');
  } finally {
    for (const mark of marks) mark.remove();
  }
}

function pelwynCleanHTML(root) {
  if (!root.querySelector('[data-pelwyn-refined]')) return root.innerHTML;
  const copy = root.cloneNode(true);
  copy.querySelectorAll('[data-pelwyn-refined]').forEach(mark => mark.replaceWith(...mark.childNodes));
  return copy.innerHTML;
}

function pelwynSendContent() {
  // While a long quote is still arriving the body is not reported: the first report is the
  // whole body.
  if (pelwynQuoteBox) return;
  pelwynUnreportedSince = 0;
  const root = pelwynRoot();
  pelwynPost('content', {html: pelwynCleanHTML(root), text: pelwynPlainText(root)});
}

// A long quote arrives in pieces after the page's first frame: the document holds its head and a
// mark in its head that more follows, and the program adds the rest, piece by piece, to the end of
// the quote. The body as opened is the body at the end of the document's parsing with each piece's
// nodes as they went in, whatever the user did meanwhile.
var pelwynQuoteBox = null;
var pelwynOpeningHead = '';
var pelwynOpeningTail = [];
var pelwynQuoteArrived = Promise.resolve();
var pelwynQuoteCompleted = null;

function pelwynMarkup(node) {
  if (node.nodeType === Node.ELEMENT_NODE) return node.outerHTML;
  if (node.nodeType === Node.TEXT_NODE)
    return node.data.replace(/&/g, '&amp;').replace(/\u00a0/g, '&nbsp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  if (node.nodeType === Node.COMMENT_NODE) return '<!--' + node.data + '-->';
  return '';
}

function pelwynFrame() {
  return new Promise((resolve) => {
    let done = false;
    const next = () => { if (!done) { done = true; setTimeout(resolve, 0); } };
    requestAnimationFrame(next);
    setTimeout(next, 100);  // no frame comes while the view is not drawn
  });
}

async function pelwynAddQuote(html, last) {
  const box = pelwynQuoteBox;
  if (!box) return;
  await pelwynFrame();
  const before = box.lastChild;
  box.insertAdjacentHTML('beforeend', String(html));
  for (let node = before ? before.nextSibling : box.firstChild; node; node = node.nextSibling)
    pelwynOpeningTail.push(pelwynMarkup(node));
  if (!last) return;
  const end = '</blockquote>';
  const opening = pelwynOpeningHead.slice(0, -end.length) + pelwynOpeningTail.join('') + end;
  pelwynQuoteBox = null;
  pelwynOpeningTail = [];
  pelwynReportOpening(opening);
  pelwynQuoteCompleted();
}

function pelwynMakeMark() {
  const mark = document.createElement('span');
  mark.setAttribute('data-pelwyn-refined', '');
  mark.className = 'pelwyn-working';
  return mark;
}

function pelwynMarkSelection() {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return '';
  const text = selection.toString();
  if (!text.trim()) return '';
  pelwynBefore = pelwynCleanHTML(pelwynRoot());
  pelwynTypedSince = false;
  const range = selection.getRangeAt(0);
  const mark = pelwynMakeMark();
  mark.appendChild(range.extractContents());
  range.insertNode(mark);
  pelwynOriginal = mark.cloneNode(true);
  selection.removeAllRanges();
  return text;
}

function pelwynMarkNew() {
  let area = document.getElementById('pelwyn-new');
  if (!area) {
    area = document.createElement('div');
    area.id = 'pelwyn-new';
    document.body.insertBefore(area, document.body.firstChild);
  }
  const text = area.innerText || '';
  pelwynBefore = pelwynCleanHTML(pelwynRoot());
  pelwynTypedSince = false;
  const mark = pelwynMakeMark();
  while (area.firstChild) mark.appendChild(area.firstChild);
  pelwynOriginal = mark.cloneNode(true);
  area.appendChild(mark);
  window.getSelection().removeAllRanges();
  return text;
}

function pelwynShowRefined(text, done) {
  const mark = document.querySelector('[data-pelwyn-refined]');
  if (!mark) return;
  while (mark.firstChild) mark.removeChild(mark.firstChild);
  String(text).split('\n').forEach((line, i) => {
    if (i > 0) mark.appendChild(document.createElement('br'));
    mark.appendChild(document.createTextNode(line));
  });
  if (done) {
    mark.classList.remove('pelwyn-working');
    const range = document.createRange();
    range.setStartAfter(mark);
    range.collapse(true);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    pelwynSendContent();
  }
}

function pelwynUnmark(revert) {
  const mark = document.querySelector('[data-pelwyn-refined]');
  if (revert && pelwynBefore !== null && !pelwynTypedSince) {
    pelwynRoot().innerHTML = pelwynBefore;
  } else if (mark) {
    if (revert && pelwynOriginal) mark.replaceWith(...pelwynOriginal.childNodes);
    else mark.replaceWith(...mark.childNodes);
  }
  pelwynBefore = null;
  pelwynOriginal = null;
  pelwynSendContent();
}

function pelwynPlaceSignature() {
  let signature = document.getElementById('pelwyn-signature');
  if (signature) return signature;
  signature = document.createElement('div');
  signature.id = 'pelwyn-signature';
  const quote = Array.from(document.body.children).find(c => c.matches('blockquote[type=cite]'));
  if (quote) {
    const before = quote.previousElementSibling;
    document.body.insertBefore(signature, before && before.tagName === 'BR' ? before : quote);
  } else {
    document.body.appendChild(signature);
  }
  return signature;
}

var pelwynSignature = (function () {
  const signature = document.getElementById('pelwyn-signature');
  return signature ? signature.innerHTML : '';
})();

function pelwynSetSignature(value) {
  pelwynSignature = value;
  pelwynPlaceSignature().innerHTML = value;
  pelwynSendContent();
}

function pelwynRestoreSignature() {
  if (!pelwynSignature || document.getElementById('pelwyn-signature')) return;
  const selection = window.getSelection();
  const range = selection && selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
  pelwynPlaceSignature().innerHTML = pelwynSignature;
  if (range) { selection.removeAllRanges(); selection.addRange(range); }
}

function pelwynExec(command, value) {
  if (!pelwynCommands.has(command)) return;
  document.execCommand('styleWithCSS', false, true);
  if (value === null || value === undefined) document.execCommand(command, false);
  else document.execCommand(command, false, String(value));
  pelwynReport();
}

function pelwynSetBoldItalic(bold, italic) {
  document.execCommand('styleWithCSS', false, true);
  for (const [command, wanted] of [['bold', bold], ['italic', italic]]) {
    if (!document.queryCommandState(command)) document.execCommand(command, false);
    if (!wanted && document.queryCommandState(command)) document.execCommand(command, false);
  }
  pelwynReport();
}

function pelwynSetFontSize(px) {
  document.execCommand('styleWithCSS', false, false);
  document.execCommand('fontSize', false, '7');
  const spans = [];
  document.querySelectorAll('font[size="7"]').forEach(font => {
    const span = document.createElement('span');
    span.style.fontSize = Number(px) + 'px';
    while (font.firstChild) span.appendChild(font.firstChild);
    font.replaceWith(span);
    spans.push(span);
  });
  // The text stays selected, now in its new size.
  if (spans.length) {
    const range = document.createRange();
    const last = spans[spans.length - 1];
    range.setStart(spans[0], 0);
    range.setEnd(last, last.childNodes.length);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
  pelwynReport();
}

function pelwynCaretToNew() {
  const target = document.getElementById('pelwyn-new') || document.body;
  const range = document.createRange();
  range.setStart(target, 0);
  range.collapse(true);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

// HTML the program cleaned, at the caret (a paste or a drop).
function pelwynInsertHTML(html) {
  document.execCommand('insertHTML', false, String(html));
  pelwynRestoreSignature();
  pelwynReport();
}

document.addEventListener('input', () => { pelwynTypedSince = true; });
document.addEventListener('selectionchange', () => pelwynReport());
document.addEventListener('input', (event) => {
  if (/^insertFrom(Paste|Drop)|^insertReplacementText/.test(event.inputType || '')) pelwynRestoreSignature();
});
// The body is reported once the typing pauses, and while it goes on steadily, at the latest a
// moment after the first change not reported yet: what the program keeps follows the typing.
document.addEventListener('input', () => {
  clearTimeout(pelwynTimer);
  const now = performance.now();
  if (!pelwynUnreportedSince) pelwynUnreportedSince = now;
  pelwynTimer = setTimeout(pelwynSendContent, Math.max(0, Math.min(300, pelwynUnreportedSince + 750 - now)));
});

// Pasted and dropped HTML never goes into the page as it is: the program cleans it and inserts
// what is left. Plain text is inserted by the engine, as text.
document.addEventListener('paste', (event) => {
  const data = event.clipboardData;
  const html = data ? data.getData('text/html') : '';
  if (!html) return;
  event.preventDefault();
  pelwynPost('paste', {html: html});
}, true);
document.addEventListener('drop', (event) => {
  const data = event.dataTransfer;
  if (!data) return;
  if (data.files && data.files.length) { event.preventDefault(); return; }
  const html = data.getData('text/html');
  if (!html) return;
  event.preventDefault();
  const range = document.caretRangeFromPoint ? document.caretRangeFromPoint(event.clientX, event.clientY) : null;
  if (range) { const s = window.getSelection(); s.removeAllRanges(); s.addRange(range); }
  pelwynPost('paste', {html: html});
}, true);

// Keys: Tab stays in the body (a list level, or a real tab), Control-B, -I and -U go through the
// same commands as the format bar.
document.addEventListener('keydown', (event) => {
  if (event.isComposing) return;
  if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    const anchor = pelwynAnchorElement();
    const inList = !!(anchor && anchor.closest('li'));
    if (event.shiftKey) {
      if (inList) document.execCommand('outdent', false);
    } else if (inList) {
      document.execCommand('indent', false);
    } else {
      document.execCommand('insertHTML', false, '<span style="white-space:pre">\t</span>');
    }
    pelwynReport();
    return;
  }
  if (event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey) {
    const command = {b: 'bold', i: 'italic', u: 'underline'}[event.key.toLowerCase()];
    if (command) {
      event.preventDefault();
      pelwynExec(command, null);
    }
  }
}, true);

// The first report is the HTML alone, which is all the window waits for: the text form lays out
// the whole body, and a long quote makes that cost more than the page's first frame. The full
// report follows once the page has been drawn (or after a second, should no frame come). With
// the opening's HTML when the user changed the body before the quote had all arrived.
var pelwynTextSent = false;
function pelwynSendText() {
  if (pelwynTextSent) return;
  pelwynTextSent = true;
  pelwynSendContent();
}
function pelwynReportOpening(opening) {
  const html = pelwynCleanHTML(pelwynRoot());
  pelwynPost('content', opening === undefined || opening === html ? {html: html} : {html: html, opening: opening});
  requestAnimationFrame(() => setTimeout(pelwynSendText, 0));
  setTimeout(pelwynSendText, 1000);
}
(function () {
  const quote = document.querySelector('meta[name="pelwyn-quote"][content="arriving"]') ?
    Array.from(document.body.children).find(c => c.matches('blockquote[type=cite]')) : null;
  if (!quote || document.body.lastChild !== quote) return pelwynReportOpening();
  pelwynQuoteBox = quote;
  pelwynOpeningHead = pelwynCleanHTML(pelwynRoot());
  pelwynQuoteArrived = new Promise((resolve) => { pelwynQuoteCompleted = resolve; });
})();
