// The conversation page (our own script world, top frame only): a click, the keyboard or focus
// selects a card; the selected card is held at the top while cards above it grow, until the user
// scrolls, clicks or types; the cards' buttons post their actions to the program, which changes
// cards in place through window.pelwynConversation.
(function () {
  'use strict';
  // The program tells a page which kind it is (window.pelwynPage, set in our world before the
  // document is parsed): a message's markup cannot make its page read as a conversation.
  if (window !== window.top || window.pelwynPage !== 'conversation') return;
  const post = (message) => window.webkit.messageHandlers.reader.postMessage(JSON.stringify(message));
  const cards = () => Array.from(document.querySelectorAll('article.card'));
  const cardOf = (node) => (node && node.closest ? node.closest('article.card') : null);
  const idOf = (card) => Number(card.dataset.id);
  let pinned = true;
  let enabled = !document.body.classList.contains('disabled');

  function selected() {
    return document.querySelector('article.card.selected');
  }

  // A card's actions (Delete, Reply, Reply All, Forward) are a copy of the page's one inert set,
  // put in while the card is selected, under the pointer, holds the focus or comes just before the
  // card that does, and while it is the last card: the keyboard reaches them from every card in
  // both directions (a card's actions come after the card itself, so Shift+Tab from the next card
  // finds them there) and from the web view's end; a hundred hidden sets were half the page's
  // style work. A set no card needs any more goes once it has faded out.
  const actionsCopy = document.getElementById('card-actions');
  const withActions = new Set();
  function needsActions(card) {
    if (!card.isConnected) return false;
    const next = card.nextElementSibling;
    if (card.classList.contains('selected') || !next || card.matches(':hover')) return true;
    const focused = document.activeElement;
    return !!focused && (card.contains(focused) || next.contains(focused));
  }
  function giveActions(card) {
    if (!card || !actionsCopy) return;
    const line = card.querySelector('.top > .line');
    if (!line || line.firstElementChild) return;
    line.appendChild(actionsCopy.content.cloneNode(true));
    withActions.add(card);
  }
  function sweepActions() {
    sweeping = 0;
    for (const card of withActions) {
      if (needsActions(card)) continue;
      withActions.delete(card);
      const actions = card.querySelector('.top > .line > .actions');
      if (actions) actions.remove();
    }
  }
  let sweeping = 0;
  function sweepSoon() {
    if (!sweeping) sweeping = setTimeout(sweepActions, 300);
  }
  function giveNeededActions() {
    giveActions(selected());
    const all = document.querySelectorAll('article.card');
    if (all.length) giveActions(all[all.length - 1]);
  }
  document.addEventListener('mouseover', (event) => giveActions(cardOf(event.target)));
  document.addEventListener('mouseout', (event) => {
    if (cardOf(event.target) !== cardOf(event.relatedTarget)) sweepSoon();
  });
  document.addEventListener('focusin', (event) => {
    const card = cardOf(event.target);
    giveActions(card);
    if (card) giveActions(card.previousElementSibling);
    sweepSoon();
  });
  document.addEventListener('focusout', sweepSoon);
  function scrollToSelected() {
    const card = selected();
    if (!pinned || !card || card === cards()[0]) return;
    window.scrollTo(0, card.offsetTop - 12);
  }
  // The cards far from the selected one wait out of the page's first frames (conversation_page.cpp)
  // and come in a seventh of a second after the page has loaded (its selected card drawn by then:
  // letting them in is a long task for the page), or at the user's first input or another
  // selection, whichever is first; the page is still pinned then, so the selected card stays
  // where it was.
  function letInLater() {
    const later = document.querySelectorAll('article.card.later');
    if (!later.length) return;
    for (const card of later) card.classList.remove('later');
    scrollToSelected();
    lookSoon();
  }
  window.addEventListener('load', () => setTimeout(letInLater, 150));

  function markSelected(id) {
    letInLater();
    for (const card of cards()) {
      const on = idOf(card) === id;
      card.classList.toggle('selected', on);
      if (on) {
        giveActions(card);
        for (const frame of card.querySelectorAll('.frame[data-src]')) startFrame(frame);
      }
    }
    sweepSoon();
  }

  // The frames of the cards other than the selected one load as they come within a screen and a
  // half of the view: looked for once the page and the selected card's frame have loaded (so that
  // it comes first), then again after every scroll and every change of size, one look an
  // animation frame. Until then a card holds a placeholder of the frame's size (no document).
  // Each look starts one frame, the nearest to the view, and looks again on the next animation
  // frame while more are near: a frame's document, its scripts and the page's layout after it
  // cost the page milliseconds, and a dozen started together (a jump to the top) held the page
  // for a quarter of a second. While the user scrolls fast (movingFast) none starts, since each
  // one's milliseconds came on top of the scroll's own drawing and made it miss frames: the near
  // frames start once the view slows down or stops. Then the frames in the view start together,
  // the user waiting on them (a fling's landing: waiting an animation frame for each one left the
  // cards there empty for a tenth of a second more), and the others near it one a frame after
  // them. A jump (one scroll of more than two views: the scrollbar's track clicked, a script's
  // scrollTo) is not fast even right after a fling: the view stands where it lands.
  function startFrame(placeholder) {
    const address = placeholder.dataset.src;
    if (!address) return;
    placeholder.removeAttribute('data-src');
    const frame = document.createElement('iframe');
    frame.className = 'frame';
    frame.setAttribute('scrolling', 'no');
    frame.title = placeholder.dataset.title || '';
    frame.src = address;
    placeholder.replaceWith(frame);
  }
  function startNearFrames() {
    looking = false;
    if (document.readyState !== 'complete') return;
    if (movingFast()) {
      landing = true;
      lookSoon();
      return;
    }
    const view = window.innerHeight;
    const reach = view * 1.5;
    let nearest = null;
    let nearestGap = Infinity;
    let near = 0;
    const inView = [];
    for (const frame of document.querySelectorAll('article.card:not(.later) .frame[data-src]')) {
      const box = frame.getBoundingClientRect();
      if (box.bottom < -reach || box.top > view + reach) continue;
      ++near;
      const gap = box.bottom < 0 ? -box.bottom : box.top > view ? box.top - view : 0;
      if (gap === 0) inView.push(frame);
      if (gap < nearestGap) {
        nearest = frame;
        nearestGap = gap;
      }
    }
    const starting = landing && inView.length ? inView : nearest ? [nearest] : [];
    landing = false;
    for (const frame of starting) startFrame(frame);
    if (near > starting.length) lookSoon();
  }
  let looking = false;
  let landing = false;
  function lookSoon() {
    if (looking) return;
    looking = true;
    requestAnimationFrame(startNearFrames);
  }
  // The user's last scroll: when, where it put the view, and whether the view moved fast to get
  // there from the scroll before (more than 0.6 px a millisecond, less than 250 ms before it: past
  // reading, a fling or a held key; a jump is not). The view is still moving fast while such
  // scrolls come: a moving view scrolls in every animation frame (the engine gives its scroll
  // events before the frame's callbacks), so an animation frame with no scroll since the look
  // before has it stopped.
  // The page's own scrolling (holding the selected card while pinned) is not the user's.
  const fastSpeed = 0.6;
  const scrollsApart = 250;
  let lastScroll = null;
  let scrolledSinceLook = false;
  function movingFast() {
    const fast = !!lastScroll && lastScroll.fast && scrolledSinceLook;
    scrolledSinceLook = false;
    return fast;
  }
  window.addEventListener('scroll', () => {
    if (!pinned) {
      const now = performance.now();
      const y = window.scrollY;
      const gap = lastScroll ? now - lastScroll.at : Infinity;
      const moved = lastScroll ? Math.abs(y - lastScroll.y) : 0;
      const fast = gap < scrollsApart && moved > fastSpeed * Math.max(gap, 1) && moved <= 2 * window.innerHeight;
      lastScroll = { at: now, y: y, fast: fast };
      scrolledSinceLook = true;
    }
    lookSoon();
  }, { passive: true });
  window.addEventListener('resize', lookSoon);

  function choose(card) {
    if (!enabled || !card) return;
    if (card.classList.contains('selected')) return;
    markSelected(idOf(card));
    post({ kind: 'select', id: idOf(card) });
  }
  function userInput() {
    letInLater();
    if (pinned) {
      pinned = false;
      post({ kind: 'input' });
    }
  }

  document.addEventListener('click', (event) => {
    const target = event.target.closest ? event.target.closest('[data-act]') : null;
    const card = cardOf(event.target);
    if (!card) return;
    // The header and the body select their card; the rest of it (the found-in row, the line, the
    // files row around its buttons) does not.
    if (!target) return;
    if (target.dataset.act === 'select') {
      choose(card);
      return;
    }
    event.preventDefault();
    if (!enabled) return;
    if (target.dataset.act === 'file') {
      // The second click of a double click selects nothing more: the double click opens.
      if (event.detail < 2)
        post(fileMessage('fileClick', target, { toggle: event.ctrlKey || event.metaKey, extend: event.shiftKey }));
      return;
    }
    const message = { kind: target.dataset.act, id: idOf(card) };
    if (target.dataset.attachment) message.attachment = Number(target.dataset.attachment);
    // The list of languages opens under the arrow: where it stands in the view.
    if (target.dataset.act === 'translateInto') {
      const place = target.getBoundingClientRect();
      message.x = place.left;
      message.y = place.top;
      message.width = place.width;
      message.height = place.height;
    }
    post(message);
  });
  // A click on a translate button leaves the keyboard focus where it was (Tab still reaches it).
  document.addEventListener('mousedown', (event) => {
    if (event.target.closest && event.target.closest('.translate button')) event.preventDefault();
  });

  // A card's files, as the shelf under a single message has them: the program keeps their
  // selection and download state and gives it to the page (setFiles); the page tells it of
  // clicks, double clicks, keys, the menu asked for, a press that may start a drag out, and the
  // file the keyboard is on. A key or the menu acts on the file it is on (the program decides
  // whether that is the selection or the file alone). The menu points at the file's rectangle.
  const fileOf = (node) => (node && node.closest ? node.closest('.files button[data-act=file]') : null);
  function fileMessage(kind, button, extra) {
    const message = { kind: kind, id: idOf(cardOf(button)), attachment: Number(button.dataset.attachment) };
    return Object.assign(message, extra || {});
  }
  function rectOf(button) {
    const box = button.getBoundingClientRect();
    return { x: box.left, y: box.top, w: box.width, h: box.height };
  }
  document.addEventListener('dblclick', (event) => {
    const file = fileOf(event.target);
    if (!file || !enabled || event.button !== 0) return;
    event.preventDefault();
    post(fileMessage('fileOpen', file, { double: true }));
  });
  // (The menu key and Shift+F10 on a file are the program's: it asks for the menu through
  // menuForFocused, before the engine sees the key.)
  document.addEventListener('contextmenu', (event) => {
    const file = fileOf(event.target);
    if (!file) return;
    event.preventDefault();
    if (enabled) post(fileMessage('fileMenu', file, { rect: rectOf(file) }));
  });
  document.addEventListener('mousedown', (event) => {
    const file = fileOf(event.target);
    if (file && event.button === 0 && enabled) post(fileMessage('filePress', file, { rect: rectOf(file) }));
  });
  document.addEventListener('keydown', (event) => {
    const file = fileOf(event.target);
    if (!file || !enabled || event.altKey) return;
    const control = event.ctrlKey || event.metaKey;
    if (event.key === 'Enter' || (control && (event.key === 'o' || event.key === 'O'))) {
      event.preventDefault();
      post(fileMessage('fileOpen', file));
    } else if (event.key === ' ') {
      event.preventDefault();
      post(control ? fileMessage('fileClick', file, { toggle: true, extend: false }) : fileMessage('filePreview', file));
    } else if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      // The keyboard moves along the card's files and selects as it goes (with Control it only
      // moves; with Shift it extends the selection).
      const all = Array.from(file.parentElement.querySelectorAll('button[data-act=file]'));
      const next = all[all.indexOf(file) + (event.key === 'ArrowRight' ? 1 : -1)];
      event.preventDefault();
      if (!next) return;
      next.focus();
      if (!control) post(fileMessage('fileClick', next, { toggle: false, extend: event.shiftKey }));
    }
  });
  document.addEventListener('focusin', (event) => {
    const file = fileOf(event.target);
    if (file) post(fileMessage('fileFocus', file));
  });
  document.addEventListener('focusout', (event) => {
    if (fileOf(event.target) && !fileOf(event.relatedTarget)) post({ kind: 'fileFocus', id: 0, attachment: 0 });
  });
  function setFiles(states) {
    for (const state of states) {
      const file = document.querySelector('#card-' + state.m + ' .files button[data-act=file][data-attachment="' +
                                          state.a + '"]');
      if (!file) continue;
      file.classList.toggle('chosen', !!state.s);
      file.setAttribute('aria-pressed', state.s ? 'true' : 'false');
      file.title = state.t;
      const loading = state.r >= 0;
      file.classList.toggle('loading', loading);
      if (loading) file.style.setProperty('--p', (state.r * 100).toFixed(1) + '%');
      else file.style.removeProperty('--p');
    }
  }

  // The user's input is a press of the left button, a key that is not a modifier alone, or a
  // scroll (the window's own watch sees the same anywhere in the window).
  const modifierKeys = ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS', 'Super', 'Hyper'];
  const isInput = (event) =>
    event.type === 'wheel' || (event.type === 'mousedown' && event.button === 0) ||
    (event.type === 'keydown' && !modifierKeys.includes(event.key));
  // A press in a card's frame comes as an event on its frame element (the frame's own script).
  document.addEventListener('pelwyn-press', (event) => {
    if (event.detail === 0) userInput();
    choose(cardOf(event.target));
  });
  document.addEventListener('pelwyn-input', userInput);
  // Passive: none of them stops what the event does, and the engine need not wait for a wheel's
  // listeners before it scrolls.
  for (const kind of ['wheel', 'mousedown', 'keydown'])
    document.addEventListener(kind, (event) => {
      if (isInput(event)) userInput();
    }, { capture: true, passive: true });
  // A card the user moves the keyboard focus to (Tab, Shift+Tab) is selected. Focus that moves for
  // any other reason does not select: the engine moves it to the page's first card on its own at
  // times (while cards' frames load), which is no choice of the user's.
  let tabbing = false;
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Tab') tabbing = true;
  }, true);
  document.addEventListener('keyup', () => {
    tabbing = false;
  }, true);
  document.addEventListener('focusin', (event) => {
    const card = cardOf(event.target);
    if (card && event.target === card && tabbing) choose(card);
  });
  document.addEventListener('keydown', (event) => {
    if (!event.altKey || (event.key !== 'ArrowDown' && event.key !== 'ArrowUp')) return;
    event.preventDefault();
    step(event.key === 'ArrowDown' ? 1 : -1);
  });
  function step(by) {
    letInLater();
    const all = cards();
    if (!all.length) return;
    const at = all.indexOf(selected());
    const next = all[Math.min(all.length - 1, Math.max(0, at < 0 ? 0 : at + by))];
    choose(next);
    next.focus({ preventScroll: true });
    next.scrollIntoView({ block: 'nearest' });
  }

  if (window.ResizeObserver)
    new ResizeObserver(() => {
      scrollToSelected();
      lookSoon();
    }).observe(document.body);
  window.addEventListener('resize', scrollToSelected);

  window.pelwynConversation = {
    select(id) {
      markSelected(id);
    },
    step: step,
    pin() {
      pinned = true;
      scrollToSelected();
    },
    // The user acted elsewhere in the window.
    release() {
      userInput();
    },
    setEnabled(on) {
      enabled = on;
      document.body.classList.toggle('disabled', !on);
    },
    // Our own markup of a card's parts (built and escaped by the program); a body given as null
    // stays, with its frame.
    setCard(id, top, body, files, filesKey, last) {
      const card = document.getElementById('card-' + id);
      if (!card) return;
      card.querySelector('.top').innerHTML = top;
      withActions.delete(card);
      if (needsActions(card)) giveActions(card);
      if (body !== null) {
        card.querySelector('.body').innerHTML = body;
        if (card.classList.contains('selected')) markSelected(id);
        lookSoon();
      }
      const list = card.querySelector('.files');
      // The same files' markup again (by its key) leaves the buttons, and the keyboard focus on
      // one, as they are.
      if (list.dataset.key !== filesKey) {
        list.dataset.key = filesKey;
        list.innerHTML = files;
      }
      list.hidden = files === '';
      card.classList.toggle('last-body', !!last);
      scrollToSelected();
    },
    setLabel(id, label) {
      const card = document.getElementById('card-' + id);
      if (card) card.setAttribute('aria-label', label);
    },
    removeCard(id) {
      const card = document.getElementById('card-' + id);
      if (card) card.remove();
      giveNeededActions();
    },
    // The files' selection and download rings, as a list of their states.
    setFiles: setFiles,
    // The menu for the file the keyboard is on (the menu key, Shift+F10).
    menuForFocused() {
      const file = fileOf(document.activeElement);
      if (file && enabled) post(fileMessage('fileMenu', file, { rect: rectOf(file) }));
    },
    // A card's note above its files (empty: none).
    setFilesNote(id, text) {
      const note = document.querySelector('#card-' + id + ' .files .note');
      if (note) note.textContent = text;
    },
    setCount(text) {
      const count = document.querySelector('.count');
      if (count) count.textContent = text;
    },
    pinned: () => pinned,
  };
  giveNeededActions();
  scrollToSelected();
  window.addEventListener('load', lookSoon);
  // The program gives the files' state to a page once it is here.
  post({ kind: 'filesWanted' });
})();
