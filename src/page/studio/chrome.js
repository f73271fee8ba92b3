// The chrome around the views: the tab bar, the status chip, the banners, the update check, and the
// whole view shown, which the store draws when the tab, the Advanced switch or the source's owner changes.

/* global Dom, Service, State */
const Chrome = (() => {
  const { $, h } = Dom;
  const S = State.view;

  let placed = [];
  let drawn = 0;

  // What the modules joined later hand the chrome, which it draws but does not know: the list of tabs
  // (tabs.js) and the simple flow (simple.js).
  let tabs = null;
  let simple = null;

  function useTabs(list) {
    tabs = list;
  }
  function useSimple(flow) {
    simple = flow;
  }
  const tabOf = (id) => tabs.tabOf(id);
  const headingOf = (id, s) => tabs.headingOf(id, s);

  function renderChip() {
    const chip = $('#chip');
    chip.textContent = '';
    const s = State.session();
    if (S.serviceGone) {
      // nothing it said last holds now: no recording, no radio
      chip.append(h('span', { class: 'dot' }), h('span', null, 'Movra Studio is not running'));
      return;
    }
    if (s) {
      const what = s.from_file ? 'capture file' : s.recording ? 'recording' : '';
      // built with h, which leaves out what is missing: the DOM's own append writes null as "null"
      chip.append(h('span', { class: s.recording ? 'dot rec' : 'dot' }), h('span', { 'data-name': '' }, s.name),
        h('span', { class: 'what', hidden: !what }, what ? ' · ' + what : null));
    } else {
      chip.append(h('span', null, 'no device chosen'));
    }
    const radio = String(S.radio).startsWith('error') ? 'problem' : S.radio;
    if (typeof radio === 'string' && radio) chip.append(h('span', { class: 'muted' }, ' · radio: ' + radio));
  }

  State.region('chip', { draw: renderChip });

  // A service that is not running is said above every view, and what needs it cannot be pressed: its
  // controls are disabled (and marked, to be enabled again when it is back), those drawn or enabled while
  // it is away too, as they come.
  const NEEDS_SERVICE = '#main button, #main input[type="file"], #work-offer button, #banner button, #assistant-open, #my-recordings';
  function disableNeedy() {
    for (const el of document.querySelectorAll(NEEDS_SERVICE)) {
      if (el.disabled) continue;
      el.disabled = true;
      el.dataset.gone = '';
    }
  }
  let away = null;
  let goneMarked = false;
  function renderGone() {
    const banner = $('#gone');
    banner.hidden = !S.serviceGone;
    Dom.setText(banner, S.serviceGone ? Service.STOPPED : '');
    if (S.serviceGone === goneMarked) return;
    goneMarked = S.serviceGone;
    if (S.serviceGone) {
      disableNeedy();
      away = away || new MutationObserver(disableNeedy);
      away.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
    } else {
      if (away) away.disconnect();
      for (const el of document.querySelectorAll('[data-gone]')) {
        el.disabled = false;
        delete el.dataset.gone;
      }
    }
  }
  State.region('gone', { draw: renderGone });

  function setTab(tab) {
    const changed = S.tab !== tab;
    State.dispatch({ type: 'tabChosen', tab });
    if (changed) window.scrollTo(0, 0);
    if (tabOf(tab).shown) tabOf(tab).shown();
  }

  // The tab bar: one button a tab, its mark (hidden on narrow windows) and its label. A tab list to a
  // screen reader: Tab reaches the chosen tab, the arrows, Home and End choose another. A tab is named by
  // its label alone: its mark, a number or a symbol, is for the eye.
  function buildNav() {
    const nav = $('#tabs');
    nav.setAttribute('role', 'tablist');
    nav.setAttribute('aria-label', 'Studio');
    nav.replaceChildren(...tabs.TABS.map((t) => h('button', { id: 'tab-' + t.id, role: 'tab', 'aria-controls': 'main',
      'aria-selected': 'false', 'aria-label': t.label, 'data-tab': t.id, onclick: () => setTab(t.id), onkeydown: tabKey },
    h('b', { 'aria-hidden': 'true' }, t.mark), ' ' + t.label)));
  }

  function tabKey(e) {
    const ids = tabs.TABS.map((t) => t.id);
    const at = ids.indexOf(e.currentTarget.dataset.tab);
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: ids.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const id = ids[(to + ids.length) % ids.length];
    setTab(id);
    $('#tab-' + id).focus();
  }

  // The chosen tab says so, and is the one Tab reaches.
  function markTabs() {
    for (const b of document.querySelectorAll('#tabs button')) {
      const on = b.dataset.tab === S.tab;
      b.classList.toggle('on', on);
      b.setAttribute('aria-selected', String(on));
      b.tabIndex = on ? 0 : -1;
    }
  }

  // An element about to be taken away answers nothing more: a focused field in it would report a change
  // or a blur as it goes, over the state the new build shows. Returns what puts its handlers back, for
  // when the new build has kept it (a device card is moved into the new page, not made anew): a kept
  // button that answered nothing would ignore every click.
  function retire(el) {
    const focused = document.activeElement;
    if (!focused || !el.contains(focused)) return () => {};
    const handlers = focused.handlers;
    focused.handlers = {};
    return () => {
      // (given back even when it is gone: its blur has passed, and a kept card placed again later must
      // answer its clicks)
      focused.handlers = handlers;
      if (!focused.isConnected) return;
      // taken out and put back, it lost the focus on the way: one working with the keys stays on it
      if (!document.activeElement || document.activeElement === document.body) focused.focus({ preventScroll: true });
    };
  }

  // The focused element inside `root`, and where it stands: its place among its siblings, and theirs
  // up to `root`.
  function focusIn(root) {
    const focused = document.activeElement;
    if (!focused || !root.contains(focused)) return null;
    const place = [];
    for (let el = focused; el !== root; el = el.parentElement) place.unshift([...el.parentElement.children].indexOf(el));
    return { focused, place };
  }

  // A redraw takes the focus from nobody: what stands in `root` where the focused element stood gets it,
  // when it is the same control (a list, a button with the same words), so that one working with the
  // keys goes on from there.
  function focusAgain(was, root) {
    if (!was) return;
    const { focused } = was;
    const twin = was.place.reduce((at, i) => at && at.children[i], root);
    if (twin && twin !== focused && twin.tagName === focused.tagName && twin.id === focused.id &&
      (twin.tagName !== 'BUTTON' || twin.textContent === focused.textContent)) {
      // a heading given the focus by script takes it again only with the same tabindex
      if (focused.getAttribute('tabindex') === '-1' && !twin.hasAttribute('tabindex')) twin.tabIndex = -1;
      twin.focus({ preventScroll: true });
    }
  }

  // While a button is held down, what comes in is drawn once it is let go (the store waits for the
  // release): a region drawn anew between the press and the release would take the pressed control away,
  // and the click with it.
  function watchPresses() {
    document.addEventListener('pointerdown', () => State.press(true), true);
    document.addEventListener('click', () => State.press(false), true);
    document.addEventListener('pointerup', () => setTimeout(() => State.press(false)), true);
    document.addEventListener('pointercancel', () => State.press(false), true);
  }

  // Builds the piece `name` of the view shown again (`build`, the store's), in place of the one there,
  // the focus kept on what stands where it stood; its canvases drawn once it is placed. Gives the new
  // element, true when the one there stays (a piece built as it was, `keepSame`; or one whose build kept
  // it), null when none is on screen. A piece that is its view (`view`) counts as the whole view drawn.
  function replace(name, build, { keepSame, view }) {
    const el = document.querySelector('[data-region="' + name + '"]');
    if (!el) return null;
    placed = [];
    const next = build(el);
    if (next === el || (keepSame && next.isEqualNode(el))) {
      placed = [];
      return true;
    }
    if (view) drawn += 1;
    const was = focusIn(el);
    const revive = retire(el);
    el.replaceWith(next);
    focusAgain(was, next);
    for (const draw of placed.splice(0)) draw();
    revive();
    Dom.replaceToast();
    return next;
  }

  // Whether `selector` finds an element in `root` (the element itself, or one inside it), or on screen.
  function finds(selector, root) {
    if (!root) return document.querySelector(selector) !== null;
    return root.matches(selector) || root.querySelector(selector) !== null;
  }

  // The view due: the Advanced switch (or the simple flow's page), the tab and the source's owner (a device or a file,
  // by what its typed texts belong to and the name its heading says); another recording of the same
  // device draws the regions, not the view.
  function viewKey() {
    const s = State.session();
    const owner = s ? [s.from_file ? 'file' : 'device', State.sessionOwner(), s.name].join('\u0000') : '';
    return [S.advanced ? 'advanced' : 'simple:' + simple.pageShown().id, tabOf(S.tab).id, owner].join('\u0000');
  }

  function render() {
    drawn += 1;
    markTabs();
    document.body.classList.toggle('simple', !S.advanced);
    $('#my-recordings').classList.toggle('on', !S.advanced && S.simpleView === 'recordings');
    $('#advanced').checked = S.advanced;
    placed = [];
    // The fields are built anew from the state, their typed text from the source's drafts.
    const main = $('#main');
    const next = S.advanced ? tabOf(S.tab).view() : simple.view();
    const was = focusIn(main);
    const revive = retire(main);
    main.replaceChildren(next);
    focusAgain(was, main);
    Dom.viewPlaced(main, S.advanced ? 'tab ' + S.tab : 'simple ' + S.simpleView);
    // Canvases are drawn once they are on screen and have their size.
    for (const draw of placed.splice(0)) draw();
    revive();
    Dom.replaceToast();
    return main;
  }

  State.useViews({ key: viewKey, whole: render, replace, finds });

  // How many times the whole view was drawn (or a piece that is its view).
  function viewsDrawn() {
    return drawn;
  }

  // Runs `draw` right after the view being built is placed.
  function whenPlaced(draw) {
    placed.push(draw);
  }

  // Why the recording is not being written (the disk is full, say), shown where the recording's status is
  // as soon as the service says so, and gone when it writes again.
  function writeErrorEl() {
    const el = h('div', { class: 'problem write-error', role: 'alert', 'data-write-error': '', hidden: true });
    fillWriteError(el);
    return el;
  }

  function fillWriteError(el) {
    const s = State.session();
    const error = s && typeof s.write_error === 'string' && s.write_error ? s.write_error : '';
    Dom.setText(el, error);
    el.hidden = !error;
  }

  function renderWriteErrors() {
    for (const el of document.querySelectorAll('[data-write-error]')) fillWriteError(el);
  }
  // (an answer of the state says it too: the event that cleared it may have come while the stream was down)
  State.region('write-errors', { draw: renderWriteErrors, on: '[data-write-error]' });

  // Choosing another source ends the recording running: asked first, never done unasked. Resolves true
  // when nothing records or the person said to stop; false when they keep recording, and then nothing
  // has changed. `next` names what would be opened.
  function leaveRecording(next) {
    const s = State.session();
    if (!s || !s.recording) return Promise.resolve(true);
    const dialog = $('#dialog');
    return new Promise((resolve) => {
      let answer = false;
      const done = (yes) => () => {
        answer = yes;
        dialog.close();
      };
      dialog.addEventListener('close', () => resolve(answer), { once: true });
      const keep = h('button', { class: 'primary', onclick: done(false) }, 'Keep recording');
      dialog.replaceChildren(
        h('h2', { id: 'dialog-heading' }, 'Stop recording ' + s.name + ' and open ' + next + '?'),
        h('p', { class: 'hint' }, 'What it recorded so far stays in its file, notes and all.'),
        h('div', { class: 'row end mt-14' },
          h('button', { class: 'danger', onclick: done(true) }, 'Stop recording and open'),
          keep));
      if (dialog.open) dialog.close();
      dialog.showModal();
      keep.focus();
    });
  }

  function needSession(title) {
    return h('div', { class: 'panel empty' },
      h('h2', null, title),
      h('button', { class: 'primary', onclick: () => setTab('devices') }, 'Choose a device'));
  }

  // A part that is not plain digits ("0-beta", "x") counts as 0, as does a missing part.
  function compareVersions(a, b) {
    const pa = String(a).split('.');
    const pb = String(b).split('.');
    const part = (p) => (p !== undefined && /^[0-9]+$/.test(p) ? Number(p) : 0);
    for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
      const x = part(pa[i]);
      const y = part(pb[i]);
      if (x !== y) return x > y ? 1 : -1;
    }
    return 0;
  }

  async function checkForUpdate() {
    const version = S.state && S.state.version;
    if (!version) return;
    $('#version').textContent = version;
    document.title = 'Movra Studio ' + version;
    // Not asked when the program says so (--no-update-check, or a package its package manager updates).
    if (S.state.update_check === false) return;
    let feed;
    try {
      const res = await fetch(Service.RELEASES, { cache: 'no-store' });
      if (!res.ok) return;
      feed = await res.json();
    } catch (e) {
      return; // no network or no feed: nothing to say
    }
    if (!feed || feed.version === undefined || feed.version === null) return;
    if (compareVersions(feed.version, version) <= 0) return;
    const banner = $('#update');
    // The feed is an outside server: only a web address may become a place to go.
    const address = Service.safeAddress(feed.page) || Service.safeAddress(feed.url);
    const download = () => {
      if (!address) return;
      const opened = window.open(address, '_blank');
      if (opened) opened.opener = null;
      else location.href = address;
    };
    banner.replaceChildren(
      h('b', null, 'Movra Studio ' + feed.version + ' is available.'),
      h('span', null, ' You have ' + version + '.'),
      h('button', { class: 'small primary', onclick: download }, 'Download'),
      h('button', { class: 'small', onclick: () => { banner.hidden = true; } }, 'Later'),
    );
    banner.hidden = false;
  }

  return { useTabs, useSimple, headingOf, viewsDrawn,
    writeErrorEl, buildNav, watchPresses, setTab, whenPlaced, needSession, leaveRecording,
    compareVersions, checkForUpdate };
})();
