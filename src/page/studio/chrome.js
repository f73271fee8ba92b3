// The chrome around the views: the tab bar, the status chip, the banners, the update check, and the
// redraw of the view shown (whole, or its live parts once a frame).

/* global Dom, Service, State */
const Chrome = (() => {
  const { $, h } = Dom;
  const { S } = State;

  let framePending = false;

  let placed = [];
  let drawn = 0;

  // What the modules joined later hand the chrome, which it draws but does not know: the list of tabs
  // (tabs.js), the simple flow (simple.js), what else a change of the state draws (`onChange`), what is
  // drawn after every whole view (`afterRender`) and once a frame (`everyFrame`, before the view's live
  // part, or after it).
  let tabs = null;
  let simple = null;
  const changes = [];
  const rendered = [];
  const frames = { before: [], after: [] };

  function useTabs(list) {
    tabs = list;
  }
  function useSimple(flow) {
    simple = flow;
  }
  function onChange(parts, draw) {
    changes.push({ parts, draw });
  }
  function afterRender(draw) {
    rendered.push(draw);
  }
  function everyFrame(draw, when = 'before') {
    frames[when].push(draw);
  }
  const tabOf = (id) => tabs.tabOf(id);
  const headingOf = (id, s) => tabs.headingOf(id, s);

  function renderSoon() {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(() => {
      framePending = false;
      renderLive();
    });
  }

  function renderChip() {
    const chip = $('#chip');
    chip.textContent = '';
    const s = State.session();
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

  // The one way a change reaches the screen: the state takes it through `apply`, which says what changed,
  // and `redraw` draws what shows that. The page's own actions change its parts by name: `keep({ sel: [] })`.
  function dispatch(event) {
    const changed = State.apply(event);
    redraw(changed);
    return changed;
  }

  function keep(parts) {
    return dispatch({ type: 'page', parts });
  }

  // The parts every view shows outside its regions: a change of one draws the view shown again whole,
  // unless the view draws it in regions of its own. (A recording begun or ended, a new draft or stream,
  // or a new answer of the service's state or capture.)
  const WHOLE = ['tab', 'advanced', 'state', 'capture', 'recording', 'draft', 'stream'];

  function setTab(tab) {
    const changed = S.tab !== tab;
    keep({ tab });
    if (changed) window.scrollTo(0, 0);
    if (tabOf(tab).shown) tabOf(tab).shown();
  }

  // The tab bar: one button a tab, its mark (hidden on narrow windows) and its label. A tab list to a
  // screen reader: Tab reaches the chosen tab, the arrows, Home and End choose another.
  function buildNav() {
    const nav = $('#tabs');
    nav.setAttribute('role', 'tablist');
    nav.setAttribute('aria-label', 'Studio');
    nav.replaceChildren(...tabs.TABS.map((t) => h('button', { id: 'tab-' + t.id, role: 'tab', 'aria-controls': 'main',
      'aria-selected': 'false', 'data-tab': t.id, onclick: () => setTab(t.id), onkeydown: tabKey },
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

  // What a change of the state redraws (`changed` as `apply` says it): the chrome's parts, the live parts
  // once a frame, a region of the view shown, or the whole view.
  function redraw(changed) {
    const has = (...parts) => parts.some((p) => changed.has(p));
    if (has('radio')) renderChip();
    for (const c of changes) if (has(...c.parts)) c.draw();
    if (has('writeError')) renderWriteErrors();
    const view = S.advanced ? { regions: tabOf(S.tab).regions || {}, whole: tabOf(S.tab).whole || [] } : simple.parts();
    // a view may draw some of the parts every view shows in regions of its own (never the tab shown or the
    // switch to the simple flow); the chip shows them too
    if (has(...WHOLE)) renderChip();
    const whole = WHOLE.filter((p) => p === 'tab' || p === 'advanced' || !view.regions[p]);
    if (has(...whole, ...view.whole)) {
      render();
      return;
    }
    const draws = new Set();
    for (const part of changed) for (const draw of [].concat(view.regions[part] || [])) draws.add(draw);
    for (const draw of draws) draw();
    if (has('packets', 'tx', 'confirms', 'notes', 'cursor', 'lost')) renderSoon();
  }

  // Marks `el` as the region `name` of its view, which `redrawRegion` can draw again alone.
  function region(name, el) {
    el.dataset.region = name;
    return el;
  }

  // An element about to be taken away answers nothing more: a focused field in it would report a change
  // or a blur as it goes, over the state the new build shows.
  function retire(el) {
    const focused = document.activeElement;
    if (focused && el.contains(focused)) focused.handlers = {};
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
      (twin.tagName !== 'BUTTON' || twin.textContent === focused.textContent)) twin.focus({ preventScroll: true });
  }

  // While a button is held down, what comes in is drawn once it is let go: a region drawn anew between the
  // press and the release would take the pressed control away, and the click with it. The click's own
  // work draws at once; what waited is drawn after it.
  let pressed = false;
  const waiting = new Map();
  function drawWaiting() {
    pressed = false;
    const draws = [...waiting.values()];
    waiting.clear();
    for (const draw of draws) draw();
  }
  function watchPresses() {
    document.addEventListener('pointerdown', () => { pressed = true; }, true);
    document.addEventListener('click', () => {
      pressed = false;
      setTimeout(drawWaiting);
    }, true);
    document.addEventListener('pointerup', () => setTimeout(drawWaiting), true);
    document.addEventListener('pointercancel', drawWaiting, true);
  }

  // Draws the region `name` of the view shown again from `content()`, in place of the one there; its
  // canvases once it is placed.
  function redrawRegion(name, content) {
    if (pressed) {
      waiting.set('region:' + name, () => redrawRegion(name, content));
      return;
    }
    const el = document.querySelector('[data-region="' + name + '"]');
    if (!el) return;
    placed = [];
    const next = region(name, content());
    const was = focusIn(el);
    retire(el);
    el.replaceWith(next);
    focusAgain(was, next);
    for (const draw of placed.splice(0)) draw();
    Dom.replaceToast();
  }

  function render() {
    if (pressed) {
      waiting.set('view', render);
      return;
    }
    markTabs();
    renderChip();
    document.body.classList.toggle('simple', !S.advanced);
    $('#my-recordings').classList.toggle('on', !S.advanced && S.simpleView === 'recordings');
    $('#advanced').checked = S.advanced;
    placed = [];
    drawn += 1;
    // The fields are built anew from the state, their typed text from the source's drafts.
    const main = $('#main');
    const next = S.advanced ? tabOf(S.tab).view() : simple.view();
    const was = focusIn(main);
    retire(main);
    main.replaceChildren(next);
    focusAgain(was, main);
    for (const draw of rendered) draw();
    // Canvases are drawn once they are on screen and have their size.
    for (const draw of placed.splice(0)) draw();
    renderLive();
    Dom.replaceToast();
  }

  // How many times the whole view was drawn.
  function viewsDrawn() {
    return drawn;
  }

  // Runs `draw` right after the view being built is placed.
  function whenPlaced(draw) {
    placed.push(draw);
  }

  function renderLive() {
    for (const draw of frames.before) draw();
    if (!S.advanced) simple.live();
    else if (tabOf(S.tab).live) tabOf(S.tab).live();
    for (const draw of frames.after) draw();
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

  return { dispatch, keep, redraw, useTabs, useSimple, onChange, afterRender, everyFrame, headingOf, region, redrawRegion,
    writeErrorEl, buildNav, watchPresses, renderSoon, setTab, viewsDrawn, whenPlaced, needSession,
    compareVersions, checkForUpdate };
})();
