// The page's state and its one store: what the service last said (the session, the capture, the devices)
// and what the page keeps of its own (tab, selection, expression, typed texts), with the small readings
// every view makes of it. The state is private: modules read it through `State.view` (which refuses
// writes) and the functions below, and change it only by `dispatch`, the service's events and the page's
// own actions alike, each a named event the reducer (reducer.js) works out whole. The store then draws
// the regions that show what changed (`region`), at most once a frame, and says when the page has nothing
// pending (`settled`).
//
// To show something new: declare it once, by a name of its own, with `region` (below): a piece of a view
// with its build (`{ build }`, placed by the view where it stands), or a draw on what is on screen
// (`{ draw, on }`, or `{ fill, on }` for what follows every packet). Read the state in it as anywhere
// else: the store notes what each draw reads, part by part (`partOf`), and draws it again when one of
// those parts changes, and only then. Time gone by is a part too: read `clock()`, not the browser's
// clock. What the whole view reads outside its pieces draws nothing again (it is built anew for another
// tab, source or page). To change the state: add a case to the reducer, and dispatch it from an action
// or from the loader (`load`) of a service's answer.

/* global Order, Reducer, Select, Tester */
const State = (() => {
  function readStore(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function store(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) {
      // a private window keeps no preferences
    }
  }

  const S = {
    tab: 'devices',
    advanced: readStore('movra-advanced') === '1',
    sent: null,
    state: null,
    devices: [],
    captures: [],
    capture: null,
    header: null,
    stream: null,
    sel: [],
    // The readings the service offers for the chosen bytes and bits ({ name, expr, solver, scales }), or null.
    readings: null,
    expr: '',
    series: null,
    field: '',
    solve: null,
    similar: null,
    yaml: '',
    yamlDirty: false,
    // A draft of the service's that came while Save's editor held typed text not yet checked: the typed
    // text stays, and this waits to be taken ("Load it") or put away ("Keep mine"); else null.
    draftElsewhere: null,
    checked: null,
    saved: null,
    // Save's question before a table whose check compared nothing with the display: { pending: check }
    // while it is asked, that check once the person said to save it anyway.
    saveAsked: null,
    live: { source: null, values: {}, stale: false },
    // What the display of the demo device being recorded shows now ({ device, t, values }), or null.
    display: null,
    radio: 'off',
    lastPacketAt: undefined,
    // The event stream broke and has not come back: the service has stopped.
    serviceLost: false,
    // ... and the state could not be read either: the service is not running. What shows it live (the
    // radio, the rates, the recording) is not shown, and what needs it is disabled, until the stream is back.
    serviceGone: false,
    // What the simple flow's send form noted into the recording already, so a second Send does not repeat it.
    sendNoted: null,
    sendProblem: '',
    // Text typed and not yet saved or taken (a note, the display's numbers, the
    // tester's numbers, the send form), by field, for one device or file: a redraw shows it again, a
    // failed send keeps it, another device finds none. Changed only by the typed and untyped events.
    drafts: {},
    draftsFor: null,
    // Whether the person opened (true) or closed (false) the display's numbers panel, for the same device.
    holdOpen: null,
    // Which page of the simple flow is shown ('check', 'connect' or 'recordings').
    simpleView: 'check',
    // Whether the devices nobody reads are listed too.
    showOthers: false,
    // Map's work on each source of this visit, by source key (see `workKey`), so that choosing another
    // source never drops it: `kept` holds what was left, `for` the source whose work is shown now (null
    // while a new one settles), `offer` a carry-over asked of the person, `declined` the carry-overs
    // they said no to ("to\u0000from"), `waiting` the device whose work waits for its stream. Changed by
    // `dispatch` only (see work.js).
    work: { kept: {}, for: null, offer: null, declined: [], waiting: null },
    // What the byte and chart tools keep, for the source `toolsFor` only: the moment shown (null follows
    // the newest packet), the chosen run of bits, readings kept on Map's chart to compare, each chart's
    // zoom by its id, and the fields Live charts (null: the first).
    toolsFor: null,
    cursor: null,
    bits: null,
    overlays: [],
    zoom: {},
    liveKeys: null,
    // The device the simple flow is connecting to, while it does.
    connecting: null,
    // Where the keyboard goes once an action's answer is drawn ({ to: a selector, n }), so that a control
    // disabled while it waits, or a view drawn anew, never leaves the focus on the page's body.
    focusTo: null,
    // The actions whose request is in flight, by name (see `once`): their buttons wait for the answer.
    pending: [],
    // What the tester module (tester.js) made of the source's packets and writes: its values by profile,
    // the control point's answers and the log. Changed by `apply` as packets, writes and captures come.
    tester: Tester.fresh(),
    // What tells the service's answers and events apart in time (see order.js): changed by `apply` only.
    order: Order.ledger(),
    // When the person began holding steady for the display's numbers (ms), or null; and the values the
    // page saw then ({ key: value }), which must stay within their fields' tolerance for the count to go on.
    steadyFrom: null,
    steadyBase: null,
    // The moment the display was read for a note being typed, by its box ('record-note', 'said'): { at: ms
    // since the epoch, started: the recording's `started_ms`, owner: the device }. Marked by the first key
    // typed into the empty box, by "Mark now" or by Alt+M; dropped once the note is sent or the box emptied.
    moments: {},
    // Where each mapped field of the table reads in the stream shown, as the service said for the
    // mappings `key`: position -> [{key, mask}]. The last marks stay until the answer for new ones comes.
    marks: { key: null, map: new Map() },
    // Rows [t, {key: value}] of the table so far, for the design and capture `key` and `capture` (the
    // `n`th so far: an answer asked for other rows names another): `keys`
    // its columns, `done` the packets of its stream they cover, `stalled` how many packets the stream held
    // when an answer brought nothing new (asked again only once it holds more).
    rows: { key: null, capture: null, n: 0, keys: [], rows: [], done: 0, stalled: -1 },
    // The widest run of bytes a reading reads, as the service last said (a pair before it has said).
    mostBytes: 2,
    // The devices heard before the radio's scan was paused: listed while it is, unheard, not gone.
    heardBefore: [],
    // The codes the recordings sent were given, by file name, as this browser keeps them.
    sentCodes: readSent(),
    // The store's clock (ms since the epoch), moved on once a second (see `startClock`): what shows a time
    // gone by reads it, and is drawn again as it moves.
    clock: Date.now(),
  };

  function readSent() {
    try {
      const codes = JSON.parse(readStore('movra-sent') || '{}');
      return codes && typeof codes === 'object' && !Array.isArray(codes) ? codes : {};
    } catch (e) {
      return {};
    }
  }

  // ---- The store: the one way the state changes, and what it draws.

  // What modules read: the state's parts, never written through, however deep (a part's members, a
  // list's items, a map's entries are read-only views too, each made once for the object it shows).
  const refuse = () => {
    throw new TypeError('the state changes only by State.dispatch');
  };
  const shownOf = new WeakMap();
  const rawOf = new WeakMap(); // each view's object, by the view
  const watchedRaw = new WeakMap(); // the same for what the selectors read (see `watch`)
  const MAP_READS = new Set(['get', 'has', 'keys', 'values', 'entries', 'forEach', Symbol.iterator]);
  const readOnly = (given) => {
    const value = watchedRaw.get(given) || given;
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || rawOf.has(value)) return value;
    let shown = shownOf.get(value);
    if (!shown) {
      shown = new Proxy(value, Object.prototype.toString.call(value) === '[object Map]' ? mapTraps : traps);
      shownOf.set(value, shown);
      rawOf.set(shown, value);
    }
    return shown;
  };
  const traps = { set: refuse, defineProperty: refuse, deleteProperty: refuse, setPrototypeOf: refuse,
    get: (target, key) => {
      if (reads) noteRead(target, key);
      const value = Reflect.get(target, key);
      // (a list's own methods, called on the view, read through it; those that would write refuse)
      return typeof value === 'function' && Array.isArray(target) ? value : readOnly(value);
    } };
  // A map's reads work on the map itself, its values read-only; its writes refuse.
  const mapTraps = Object.assign({}, traps, {
    get: (target, key) => {
      if (reads) noteRead(target, key);
      if (key === 'size') return target.size;
      if (key === 'get') return (k) => readOnly(target.get(k));
      if (MAP_READS.has(key)) return target[key].bind(target);
      if (key === 'set' || key === 'delete' || key === 'clear') return refuse;
      return readOnly(Reflect.get(target, key));
    },
  });
  const view = readOnly(S);

  // The part a read of `key` on `target` (one of the state's own objects) is of: a part of the state by
  // its name; of the service's state, a member of the session ('session.file'), the session itself
  // ('session': which device or file it is about), or another member ('state.registry'); of the capture,
  // what its events add to in place ('packets', 'notes', 'confirms', 'io'); of Live's own, 'source' and
  // 'values'. The service's state and Live's are read only through their members.
  const LIVE_PARTS = { source: 'source', values: 'values', stale: 'values' };
  const CAPTURE_PARTS = new Set(['packets', 'notes', 'confirms', 'io']);
  function partOf(target, key) {
    if (typeof key !== 'string') return null;
    if (target === S) return key === 'state' || key === 'live' ? null : key;
    if (target === S.state) return key === 'session' ? 'session' : 'state.' + key;
    if (S.state && target === S.state.session) return 'session.' + key;
    if (target === S.capture) return CAPTURE_PARTS.has(key) ? key : null;
    if (target === S.live) return LIVE_PARTS[key] || null;
    return null;
  }
  function noteRead(target, key) {
    const part = partOf(target, key);
    if (part) reads.add(part);
  }

  // The state as the selectors read it: reads pass through, noted; writes too (the reducer's own).
  function watch(object) {
    const watching = new WeakMap();
    const through = (o) => {
      let shown = watching.get(o);
      if (!shown) {
        shown = new Proxy(o, { get: (target, key) => {
          if (reads) noteRead(target, key);
          const value = Reflect.get(target, key);
          // (only as deep as parts are named)
          const deeper = value && typeof value === 'object' && (value === S.state || value === S.capture || value === S.live ||
            (S.state && value === S.state.session));
          return deeper ? through(value) : value;
        } });
        watching.set(o, shown);
        watchedRaw.set(shown, o);
      }
      return shown;
    };
    return through(object);
  }

  // What a region's draw reads, part by part (see `region`): the selectors read the state through
  // `watched`, which passes everything through and notes what is read while a draw runs.
  let reads = null;
  const watched = watch(S);
  const select = Select.over(() => watched);
  // (a part read through the view and handed back is kept as itself)
  const reduce = Reducer.over((value) => rawOf.get(value) || watchedRaw.get(value) || value);
  const { session, sessionOwner, workKey } = select;

  // The event `m` applied: the reducer works out the next state from the state and the event alone,
  // and the store takes it in place of the last (`S` stays the one object the view shows, its parts
  // those of the next state). The parts changed are those whose value is another object (`changedFrom`),
  // with those the event named (an action's, set again to what they were) and without those it says
  // show nothing new.
  function apply(m) {
    const { state, named, unshown } = reduce(S, m);
    const was = Object.assign({}, S);
    const ownerBefore = sessionOwner();
    for (const name of Object.keys(S)) if (!(name in state)) delete S[name];
    Object.assign(S, state);
    const changed = changedFrom(was, S);
    if (sessionOwner() !== ownerBefore) changed.add('session');
    for (const part of named) changed.add(part);
    for (const part of unshown) changed.delete(part);
    return changed;
  }

  // The parts that are another object in `now` than in `was` (two states), as `partOf` names them: of
  // the state, each part but those read by their members (the service's state, Live's, the capture) and
  // the ledger of answers (read by the reducer alone); of Live's, 'source' and 'values'; of the capture,
  // 'capture' for another capture (not another version of the same one, which its lines grow), else
  // each of its lists; of the service's state, 'state.<member>', 'session.<member>', and 'session' for a
  // session come or gone (another device or file: see `apply`).
  const BY_MEMBER = new Set(['state', 'live', 'capture', 'order']);
  function changedFrom(was, now) {
    const changed = new Set();
    const members = (a, b) => new Set(Object.keys(a || {}).concat(Object.keys(b || {})));
    const differ = (a, b, key) => (a && a[key]) !== (b && b[key]);
    for (const name of members(was, now)) if (!BY_MEMBER.has(name) && differ(was, now, name)) changed.add(name);
    for (const key of Object.keys(LIVE_PARTS)) if (differ(was.live, now.live, key)) changed.add(LIVE_PARTS[key]);
    if (!Reducer.sameCapture(was.capture, now.capture)) changed.add('capture');
    else for (const kind of CAPTURE_PARTS) if (differ(was.capture, now.capture, kind)) changed.add(kind);
    if (was.state === now.state) return changed;
    for (const key of members(was.state, now.state)) if (key !== 'session' && differ(was.state, now.state, key)) changed.add('state.' + key);
    const a = was.state && was.state.session;
    const b = now.state && now.state.session;
    if (!a !== !b) changed.add('session');
    if (a !== b) for (const key of members(a, b)) if (differ(a, b, key)) changed.add('session.' + key);
    return changed;
  }

  // The regions of the page: each thing shown that is drawn again is one region, declared once by its
  // name with what draws it (see the head of this file):
  //   { build }  builds a piece of the view (an element): the call gives what builds it for the view to
  //              place; the store builds it again and puts it in place of the one on screen (chrome.js),
  //              handing the build that one (which it may give back, kept and brought up to date).
  //   { draw }   draws on what is on screen (the chip, a banner, the fields of a form);
  //   { fill }   fills in place what is drawn often (the grid, the timeline, the charts, the tiles): drawn
  //              after what is built anew, and still while a button is held.
  // `on` (a selector) names the element a draw or a fill draws on: while none is on screen it is not drawn
  // and reads nothing, and it is drawn once a view or a piece holding one is placed. `view`: a piece that
  // is its view drawn again whole (counted as such). `keepSame`: a piece built again as it was stays.
  // A region is drawn again when, and only when, a part its last draw read changed (its `reads`, noted
  // by the watched state): what a piece built inside the view or inside another piece read is its own.
  const regions = new Map(); // by name, in the order declared
  const KINDS = ['build', 'draw', 'fill'];
  function region(name, how) {
    if (regions.has(name)) throw new Error('a region is declared once: ' + name);
    const kinds = KINDS.filter((k) => how && typeof how[k] === 'function');
    if (kinds.length !== 1) throw new Error('a region builds, draws or fills: ' + name);
    const r = { name, kind: kinds[0], run: how[kinds[0]], on: how.on || null, view: !!how.view, keepSame: !!how.keepSame,
      reads: null, early: false, draws: 0, cycle: -1 };
    regions.set(name, r);
    return r.kind === 'build' ? () => buildPiece(r) : undefined;
  }

  let cycle = 0; // the store's draws so far: what was drawn in this one is not drawn again in it

  // Runs the region's draw, noting what it reads as its own (a region inside it notes its own).
  function traced(r, run) {
    const outer = reads;
    reads = new Set();
    drawingNow += 1;
    try {
      return run();
    } finally {
      drawingNow -= 1;
      r.reads = reads;
      // (before the service's state has come, a read of it finds nothing to note: drawn again once it is in)
      r.early = S.state === null;
      r.draws += 1;
      r.cycle = cycle;
      reads = outer;
    }
  }

  // (`shown`: the piece on screen, when it is built again in its place: a build may keep it, and give it)
  function buildPiece(r, shown) {
    const el = traced(r, () => r.run(shown));
    el.dataset.region = r.name;
    return el;
  }

  // A region whose element is not on screen reads nothing, and waits for a view to place one.
  function forget(r) {
    r.reads = new Set();
    r.early = false;
    r.cycle = cycle;
  }

  function drawOn(r) {
    if (r.on && !views.finds(r.on)) forget(r);
    else traced(r, r.run);
  }

  // The piece on screen built again (chrome.js places it): the new element, true when the one on
  // screen stays, or null when none is on screen (it then reads nothing until a view builds it).
  function rebuild(r) {
    const placed = views.replace(r.name, (shown) => buildPiece(r, shown), r);
    if (!placed) forget(r);
    return placed;
  }

  const readsOf = (r, changed) => r.reads === null || (r.early && S.state !== null) || [...r.reads].some((part) => changed.has(part));

  // Draws what `changed` (a set of parts) calls for, after the whole view when `whole`: the pieces
  // first, then the draws, then the fills; with each, what draws on an element a new view or piece placed.
  function drawRegions(changed, whole) {
    const placed = whole ? [whole] : [];
    const due = (r) => r.cycle !== cycle && readsOf(r, changed);
    for (const r of regions.values()) {
      if (r.kind !== 'build' || !due(r)) continue;
      const el = rebuild(r);
      if (el && el !== true) placed.push(el);
    }
    // what a new view or piece took off the screen reads nothing now
    if (placed.length) {
      for (const r of regions.values()) {
        const where = r.kind === 'build' ? '[data-region="' + r.name + '"]' : r.on;
        if (where && r.cycle !== cycle && r.reads && r.reads.size && !views.finds(where)) forget(r);
      }
    }
    const holds = (r) => r.on && placed.some((root) => views.finds(r.on, root));
    for (const kind of ['draw', 'fill']) {
      for (const r of regions.values()) if (r.kind === kind && r.cycle !== cycle && (readsOf(r, changed) || holds(r))) drawOn(r);
    }
  }

  // The regions as they were last drawn, for the page's tests: each one's name, kind, element (`on`),
  // the parts it read and how many times it was drawn.
  function regionsNow() {
    return [...regions.values()].map((r) => ({ name: r.name, kind: r.kind, on: r.on, reads: r.reads ? [...r.reads].sort() : null,
      draws: r.draws }));
  }

  // Draws what a change of `parts` calls for, as if they had changed (for the page's tests: what a part
  // redraws, whatever event changes it).
  function touch(parts) {
    for (const part of parts) changes.add(part);
    ask(true);
  }

  // What draws the views (chrome.js): the key of the view due (`key`: the Advanced switch or the simple
  // flow's page, the tab, and the source's owner), the whole view's draw (`whole`, which gives the element
  // it filled), which runs only when that key changes or the person chooses a tab or the switch; a piece
  // built again in place of the one on screen (`replace`), and whether a selector finds an element on
  // screen or in what was just placed (`finds`).
  let views = { key: () => '', whole: () => null, replace: () => null, finds: () => false };
  function useViews(v) {
    views = Object.assign({}, views, v);
  }

  // The store's rules, kept by the store: a draw only draws (it asks the service nothing), a follower
  // only loads (it dispatches nothing), and an action's answer comes through the loader (numbered, and
  // counted while it travels). A rule broken is logged, and kept for the page's tests (`broken`); a page
  // under test (`studioRules` is 'throw') throws where it is broken, so the fault shows where it is made.
  const brokenRules = [];
  function breakRule(words) {
    if (!brokenRules.includes(words)) brokenRules.push(words);
    const log = globalThis.console;
    if (log) log.error('the page broke a rule of its store: ' + words);
    if (globalThis.studioRules === 'throw') throw new Error(words);
  }
  let drawingNow = 0; // draws running (the store's, or a view building a region of its own)
  let followingNow = false;
  // The answers of the page's own actions (a check, a save, the design sent): dispatched by the loader only.
  const ANSWERS = new Set(['checkAnswered', 'draftCheckAnswered', 'saveAnswered', 'designAnswered', 'sendAnswered']);
  const fromLoader = new WeakSet();

  let asks = 0; // the loader's asks so far (see `load`), each numbered
  const changes = new Set(); // parts changed and not drawn yet
  const later = []; // events dispatched during a draw, applied once it ends
  let drawing = false;
  let soonAsked = false; // a draw is queued (at the end of this task, or at the next frame)
  let frameAsked = false;
  let held = false; // a button held down: what comes in waits for its release
  let holds = 0; // loads that bring several answers, drawn once all are in
  let requests = 0; // the page's own requests to the service in flight
  let shownKey = null;

  // What comes as a stream (packets, the tester's writes, the marks and rows that follow them) is drawn
  // at the next frame, however much of it comes in one; anything else at the end of the task that
  // brought it, so that what the person does next meets the screen their action or the service's answer
  // made (and a page whose clock is held still draws it), with all else that waited.
  const STREAMED = new Set(['packet', 'tx', 'marks', 'rows']);
  function dispatch(event) {
    if (followingNow) breakRule('a follower dispatched ' + event.type + ': a follower may only load');
    if (ANSWERS.has(event.type) && !fromLoader.has(event)) breakRule(event.type + ' was dispatched outside the loader: an answer comes through `load`');
    if (drawing) {
      later.push(event);
      return new Set();
    }
    // (the reducer reads no clock and no counter: the moment an event is taken, and how many asks were
    // made before it, come in it)
    const changed = apply(Object.assign({ now: Date.now(), asksSoFar: asks }, event));
    for (const part of changed) changes.add(part);
    ask(!STREAMED.has(event.type));
    followingNow = true;
    try {
      for (const fn of followers) fn(changed);
    } finally {
      followingNow = false;
    }
    return changed;
  }

  // What asks the service for more once the state has changed (the table's marks and rows follow its
  // design and the packets): the work of events, never of a draw. A follower may `load`, not dispatch
  // (the store refuses it: what must change the state after an event is an action of its own).
  const followers = [];
  function follow(fn) {
    followers.push(fn);
  }

  function ask(now) {
    if (!changes.size && !later.length) return;
    if (now && !soonAsked) {
      soonAsked = true;
      Promise.resolve().then(() => {
        soonAsked = false;
        draw();
      });
    }
    if (!frameAsked) {
      frameAsked = true;
      requestAnimationFrame(() => {
        frameAsked = false;
        draw();
      });
    }
  }

  function draw() {
    if (holds || drawing || !changes.size) return;
    if (held) {
      fillsOnly();
      return;
    }
    const changed = new Set(changes);
    changes.clear();
    drawing = true;
    cycle += 1;
    try {
      const key = views.key();
      // (choosing the tab shown, or the switch as it is, draws it anew too, as a person asking for it expects)
      let whole = null;
      if (key !== shownKey || changed.has('tab') || changed.has('advanced')) {
        shownKey = key;
        whole = views.whole();
      }
      drawRegions(changed, whole);
    } finally {
      drawing = false;
    }
    for (const event of later.splice(0)) dispatch(event);
  }

  // While a button is held, what fills in place (the grid, the timeline, the charts, the tiles) follows
  // still, as a drag along the timeline needs; what builds anew waits, its parts kept for the release.
  function fillsOnly() {
    drawing = true;
    cycle += 1;
    try {
      for (const r of regions.values()) if (r.kind === 'fill' && readsOf(r, changes)) drawOn(r);
    } finally {
      drawing = false;
    }
    for (const event of later.splice(0)) dispatch(event);
  }

  // While a button is held down, what comes in is drawn once it is let go: a region drawn anew between
  // the press and the release would take the pressed control away, and the click with it. The click's
  // own work draws at the end of its task, with what waited; without work of its own, what waited is
  // drawn just after.
  function press(down) {
    held = down;
    if (!down) setTimeout(() => ask(true));
  }

  // A load that brings several answers (the state, the capture, the recordings) is drawn once, whole.
  // It holds the screen a short while at most: what comes meanwhile (the radio's word, a device's values)
  // is drawn even while one of its answers is slow, or never comes.
  const HOLD_MOST_MS = 250;
  async function together(work) {
    holds += 1;
    let holding = true;
    const release = () => {
      if (!holding) return;
      holding = false;
      holds -= 1;
      ask(true);
    };
    const late = setTimeout(release, HOLD_MOST_MS);
    try {
      return await request(work);
    } finally {
      clearTimeout(late);
      release();
    }
  }

  // The page's own requests (to the service and outside), counted while in flight.
  function request(work) {
    if (drawing || drawingNow) breakRule('a draw asked the service: a draw only draws, and an action or a follower asks');
    return counted(work);
  }
  async function counted(work) {
    requests += 1;
    try {
      return await work();
    } finally {
      requests -= 1;
    }
  }

  // The one loader of the service's answers: `ask()` is counted while in flight, and its answer is
  // dispatched as the event `kind` with the members `toEvent(answer)` and the ask's number (`asked`).
  // An answer older than one of its kind already taken is dropped, and with `latest`, one asked before a
  // later ask of its kind: the loader then resolves null. Otherwise it resolves the answer; a refusal
  // rejects. (`answer` is the loader for an action's own request: its caller has the answer whether or not
  // the state took it.) What the newest ask of a kind was for (`for`: the table's mappings whose marks
  // it asks) is kept, answered or not: `askedFor`.
  const newestAsk = {};
  const newestFor = {};
  const newestTaken = {};
  const inFlight = {};
  function load(kind, ask, toEvent, options) {
    asks += 1;
    const asked = asks;
    newestAsk[kind] = asked;
    newestFor[kind] = options && options.for !== undefined ? options.for : null;
    const answered = request(async () => {
      const answer = await ask();
      const given = options && options.always ? answer : null;
      if ((newestTaken[kind] || 0) > asked || (options && options.latest && newestAsk[kind] !== asked)) return given;
      newestTaken[kind] = asked;
      const event = Object.assign({ type: kind }, toEvent ? toEvent(answer) : {}, { asked });
      fromLoader.add(event);
      dispatch(event);
      return answer;
    });
    inFlight[kind] = answered;
    const done = () => {
      if (inFlight[kind] === answered) delete inFlight[kind];
    };
    answered.then(done, done);
    return answered;
  }

  function answer(kind, ask, toEvent) {
    return load(kind, ask, toEvent, { always: true });
  }

  // The newest ask of `kind` while it is in flight (a promise of its answer), else null.
  function loading(kind) {
    return inFlight[kind] || null;
  }

  // Runs the action `name` (a save, a check) one at a time: pressed again before its request has
  // answered, it does nothing, and the buttons that start it, reading `pending`, are disabled meanwhile.
  // Asks for the focus on what `to` (a selector) finds once the action's answer is drawn (see focusTo).
  function focusOn(to, move = false) {
    return dispatch({ type: 'focusAsked', to, move });
  }

  async function once(name, work) {
    if (S.pending.includes(name)) return undefined;
    dispatch({ type: 'actionStarted', name });
    try {
      return await work();
    } finally {
      dispatch({ type: 'actionEnded', name });
    }
  }

  // Whether the page has nothing pending: no draw queued, no request of its own in flight, no event
  // not yet applied, no button held, and Map's work on the source open settled (work.js: put back,
  // offered or found none; a device's once its recording has begun, which the answers can say before
  // the recording's own event has come and its load has settled the work).
  function settled() {
    return !changes.size && !later.length && !held && !holds && !requests && !workDue();
  }

  function workDue() {
    const s = session();
    if (!s || (!s.from_file && s.device_id && !s.file)) return false;
    return S.work.for !== workKey(s);
  }

  // The moment a draw shows (ms since the epoch). Read through the store's clock, so that what reads it
  // is drawn again as the clock moves; the moment itself, which the clock's last tick may trail.
  function clock() {
    return Math.max(watched.clock, Date.now());
  }

  // The store's clock: once a second it moves on (`clock`), and what read it is drawn again; and at a
  // moment a region asks for (`wakeAt`, ms since the epoch), once however often it is asked.
  function startClock() {
    setInterval(() => dispatch({ type: 'tick' }), 1000);
  }
  const wakes = new Set();
  function wakeAt(at) {
    if (wakes.has(at)) return;
    wakes.add(at);
    setTimeout(() => {
      wakes.delete(at);
      dispatch({ type: 'tick' });
    }, Math.max(0, at - Date.now()));
  }

  // (what the selectors give of the state is read-only too; the packets of the stream shown are the one
  // list handed as it is, read by the grid and the timeline every frame)
  return { view, dispatch, focusOn, broken: () => brokenRules.slice(), load, answer, loading,
    askedFor: (kind) => (kind in newestFor ? newestFor[kind] : null), follow, region, regionsNow, touch, clock, useViews, press, together, request, once, settled, startClock, wakeAt,
    readStore, store, announced: () => S.order.announced, session: () => readOnly(session()), sessionOwner, workKey,
    draftOf: (name) => readOnly(select.draftOf(name)), holdOpenNow: select.holdOpenNow, deviceActivity: select.deviceActivity,
    scanPaused: select.scanPaused, design: select.design, tableStream: select.tableStream, packetsOf: select.packetsOf,
    streamHeard: select.streamHeard, toolsKey: select.toolsKey, sourceMake: select.sourceMake, fields: () => readOnly(select.fields()),
    fieldOf: (key) => readOnly(select.fieldOf(key)), streamPackets: select.streamPackets, momentOf: (box) => readOnly(select.momentOf(box)),
    notesNow: () => select.notesNow().map(readOnly), testerNow: select.testerNow, recordingEnd: select.recordingEnd };
})();
