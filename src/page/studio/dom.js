// Elements, toasts and downloads: service data only ever becomes text nodes and properties here.

const Dom = (() => {
  let toastTimer = null;

  function $(selector, root) {
    return (root || document).querySelector(selector);
  }

  // Service data only ever becomes text nodes and properties here, never markup.
  function h(tag, attrs, ...kids) {
    const el = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === 'class') el.className = value;
      else if (name.startsWith('on')) listenOn(el, name.slice(2), value);
      else if (name === 'value') el.value = value;
      // Through the style object: the page's policy refuses style attributes written as markup.
      else if (name === 'style') el.style.cssText = value;
      else if (name === 'checked' || name === 'disabled' || name === 'selected' || name === 'hidden') el[name] = !!value;
      else el.setAttribute(name, value === true ? '' : value);
    }
    for (const kid of kids.flat()) {
      if (kid === null || kid === undefined || kid === false) continue;
      el.append(kid instanceof Node ? kid : String(kid));
    }
    return el;
  }

  // Handlers are kept by event on the element (`handlers`), so that one taken away with the focus in it
  // can be made to answer nothing more (emptied) while the browser still sends it its blur.
  function listenOn(el, type, fn) {
    if (!el.handlers) el.handlers = {};
    if (!el.handlers[type]) {
      el.handlers[type] = [];
      el.addEventListener(type, answer);
    }
    el.handlers[type].push(fn);
  }

  function answer(e) {
    for (const fn of (this.handlers && this.handlers[e.type]) || []) fn.call(this, e);
  }

  function toast(text, bad) {
    announce(text, { error: bad });
    const el = $('#toast');
    el.textContent = text;
    el.className = bad ? 'toast bad' : 'toast';
    el.hidden = false;
    placeToast();
    if (!watching) {
      watching = new ResizeObserver(() => placeToast());
      watching.observe(document.body);
    }
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.hidden = true;
    }, bad ? 7000 : 2600);
  }

  // What a screen reader is told: the one polite live region, or for an error the assertive one. The
  // region is emptied first and written in the next frame, so that the same words said twice are said
  // twice. Only what a person's action brought is said: nothing that changes by itself calls this.
  // `text` may be a function, asked in that frame: the words of a part drawn by then.
  const pending = new Map();
  function announce(text, { error = false } = {}) {
    const el = $(error ? '#said-alert' : '#said');
    if (!el || !text) return;
    // what is said in one frame is said together, in order
    if (!pending.has(el)) {
      pending.set(el, []);
      el.textContent = '';
      requestAnimationFrame(() => {
        el.textContent = pending.get(el).map((t) => (typeof t === 'function' ? t() : t) || '').filter(Boolean).join(' ');
        pending.delete(el);
      });
    }
    pending.get(el).push(typeof text === 'function' ? text : String(text));
  }

  // After a change of view (another tab, a source opened, the simple flow's next step) the keyboard and a
  // screen reader start at the new view's heading; a view drawn again in place keeps the focus where it is.
  // (A view drawn again whole while its heading had the focus gives it to its new heading.)
  // (The arrows walking the tab list keep the focus on the tabs, as a tab list does; a tab chosen with
  // the pointer gives it to the heading.)
  let viewShown = null;
  let headingFocused = null;
  let lastInput = null;
  function viewPlaced(root, view) {
    if (lastInput === null) {
      lastInput = 'none';
      document.addEventListener('keydown', () => { lastInput = 'key'; }, true);
      document.addEventListener('pointerdown', () => { lastInput = 'pointer'; }, true);
    }
    const was = viewShown;
    viewShown = view;
    const active = document.activeElement;
    if (lastInput === 'key' && active && active.getAttribute('role') === 'tab') return;
    const lost = headingFocused && !headingFocused.isConnected && (!document.activeElement || document.activeElement === document.body);
    if (was === null || (was === view && !lost)) return;
    // once the view's regions are drawn too: a region may build the heading anew
    Promise.resolve().then(() => {
      const heading = root.querySelector('h1, h2');
      if (!heading || viewShown !== view) return;
      heading.tabIndex = -1;
      heading.focus({ preventScroll: true });
      headingFocused = heading;
    });
  }

  // The table id's rule, said beside its field and checked as it is typed (the service's check stays the
  // judge): lower-case letters a-z, digits and -, a letter first, at most 60 characters.
  const ID_MAX = 60;
  const ID_RULE = 'Lower-case letters a–z, digits and -, beginning with a letter; at most ' + ID_MAX + ' characters.';
  function idBroken(id) {
    const chars = [...id];
    if (!chars.length) return 'The id is empty. ' + ID_RULE;
    if (chars.length > ID_MAX) return chars.length + ' characters: at most ' + ID_MAX + '.';
    const wrong = chars.find((c) => !/[a-z0-9-]/.test(c));
    if (wrong !== undefined) return (wrong === ' ' ? 'A blank' : '“' + wrong + '”') + ' cannot be in an id. ' + ID_RULE;
    if (!/[a-z]/.test(chars[0])) return 'The id begins with a letter a–z. ' + ID_RULE;
    return '';
  }

  // The rule's line for the id field `input` (placed after it), which says what breaks the rule as it is
  // typed; a change of what it says is announced.
  function idRule(input) {
    const rule = h('p', { class: 'field-rule', id: input.id + '-rule' });
    input.setAttribute('aria-describedby', rule.id);
    let said = null;
    const judge = (typed) => {
      const broken = idBroken(input.value);
      rule.textContent = broken || ID_RULE;
      rule.classList.toggle('bad', !!broken);
      input.setAttribute('aria-invalid', broken ? 'true' : 'false');
      if (typed && broken !== said && broken) announce(broken);
      said = broken;
    };
    listenOn(input, 'input', () => judge(true));
    judge(false);
    return rule;
  }

  const CONTROLS = 'button, input, select, textarea, a[href], canvas, summary, [tabindex]:not([tabindex="-1"])';

  // A toast stands in one place in the simple flow and the full Studio: the bottom middle, raised only as
  // far as it must be to cover no control. Only where every height of the middle covers one does it go
  // aside: a bottom or top corner (under the header), else over text lower down first; where every place
  // covers one, the place that covers least.
  function placeToast() {
    const el = $('#toast');
    if (el.hidden) return;
    // measured at the left edge, where its width is its own and not what room the old place left it
    el.style.setProperty('transform', 'none');
    el.style.setProperty('left', '0px');
    const w = el.offsetWidth;
    const hgt = el.offsetHeight;
    const vw = document.documentElement.clientWidth;
    const vh = window.innerHeight;
    const head = $('header');
    const top = (head ? Math.max(0, head.getBoundingClientRect().bottom) : 0) + 12;
    const bottom = vh - hgt - 20;
    const mid = (vw - w) / 2;
    const places = [];
    for (let y = bottom; y > top; y -= 8) places.push([mid, y]);
    places.push([mid, top], [12, bottom], [vw - w - 12, bottom], [vw - w - 12, top], [12, top]);
    // then anywhere over the page's text, bottom rows first
    for (let y = bottom; y >= top; y -= 24) for (let x = 12; x <= vw - w - 12; x += 24) places.push([x, y]);
    const boxes = [...document.querySelectorAll(CONTROLS)].filter((c) => !el.contains(c) && c.offsetParent !== null)
      .map((c) => c.getBoundingClientRect()).filter((r) => r.width > 0 && r.bottom > 0 && r.top < vh);
    // (with a margin of its own: the toast is drawn on whole pixels, the page's boxes are not)
    const covered = ([x, y]) => boxes.reduce((sum, r) => sum + Math.max(0, Math.min(x + w + 2, r.right) - Math.max(x - 2, r.left)) *
      Math.max(0, Math.min(y + hgt + 2, r.bottom) - Math.max(y - 2, r.top)), 0);
    let best = places[0];
    let least = Infinity;
    for (const p of places) {
      const area = covered(p);
      if (area < least) {
        least = area;
        best = p;
      }
      if (area === 0) break;
    }
    el.style.setProperty('left', Math.round(Math.max(0, best[0])) + 'px');
    el.style.setProperty('top', Math.round(Math.max(0, best[1])) + 'px');
    el.style.setProperty('bottom', 'auto');
  }

  // A box that scrolls by itself (a byte grid, a wide table, a log) is reached by the keyboard too, so that
  // the arrows scroll it: while it holds more than it shows and nothing inside it takes the focus, it takes
  // a place in the Tab order. Looked at again once a frame at most while the page changes or is resized.
  const SCROLLERS = '.grid, .scroll, pre';
  function reachScrollers() {
    for (const el of document.querySelectorAll(SCROLLERS)) {
      const more = el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
      const reach = more && ![...el.querySelectorAll(CONTROLS)].some((c) => c.tabIndex >= 0);
      if (reach && !el.hasAttribute('tabindex')) {
        el.tabIndex = 0;
        el.dataset.reached = '';
      } else if (!reach && el.dataset.reached !== undefined) {
        el.removeAttribute('tabindex');
        delete el.dataset.reached;
      }
    }
  }
  // `work` at the next frame, once however often it is asked for meanwhile.
  function onceAFrame(work) {
    let asked = false;
    return () => {
      if (asked) return;
      asked = true;
      requestAnimationFrame(() => {
        asked = false;
        work();
      });
    };
  }
  const reachSoon = onceAFrame(reachScrollers);
  window.addEventListener('resize', reachSoon);
  if (typeof window.MutationObserver === 'function' && document.body) {
    new window.MutationObserver(reachSoon).observe(document.body, { childList: true, subtree: true });
  }

  // The page moves under a toast that stays: it finds its place again, once the page is scrolled or
  // resized, and at once when a view is drawn again (`replaceToast`) or grows or shrinks (a line shown
  // above a control moves it under the toast), before that is painted.
  const placeSoon = onceAFrame(() => placeToast());
  window.addEventListener('scroll', placeSoon, { passive: true });
  window.addEventListener('resize', placeSoon);
  let watching = null;

  function guard(handler) {
    return async (...args) => {
      try {
        return await handler(...args);
      } catch (e) {
        toast((e && e.message) || String(e), true);
        return undefined;
      }
    };
  }

  // Writes a cell only when it would show something else, so rows refreshed every second never blink.
  function setCell(td, text, cls) {
    if (td.textContent !== text) td.textContent = text;
    if (td.className !== (cls || '')) td.className = cls || '';
  }

  function cssColor(name) {
    return getComputedStyle(document.body).getPropertyValue(name).trim();
  }

  function setText(el, text, cls) {
    if (el.textContent !== text) el.textContent = text;
    if (cls !== undefined && el.className !== cls) el.className = cls;
  }

  function downloadText(name, text) {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    const link = h('a', { href: url, download: name, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }

  // Puts `text` on the clipboard; where the browser's clipboard cannot be used, through a selection
  // copied. Refused, it says what the person can do.
  function copyText(text) {
    const refused = () => Promise.reject(new Error('Select the text and copy it'));
    if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text).catch(refused);
    const area = h('textarea', { class: 'copy-out', 'aria-hidden': 'true', tabindex: '-1' });
    area.value = text;
    document.body.append(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok ? Promise.resolve() : refused();
  }

  return { $, h, listenOn, toast, announce, viewPlaced, idRule, replaceToast: placeToast, guard, setCell, cssColor, setText, downloadText,
    copyText };
})();
