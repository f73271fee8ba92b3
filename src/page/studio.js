// Movra Studio — the studio script. The service holds the session; this page shows it, follows the
// event stream and asks the service again whenever it is in doubt. Views are rebuilt from `S`; what
// changes with every packet is redrawn in place, at most once per animation frame.
'use strict';

// ==== Outside endpoints ====

// An address given in the page's query replaces a default only when it is https (or http on this
// machine, for tests): anything else could send recordings, or the Download button, somewhere unsafe.
function outsideAddress(param, fallback) {
  const given = new URLSearchParams(location.search).get(param);
  return safeAddress(given, true) || fallback;
}

// An outside web address, or null; with `httpOnlyHere` plain http is taken only on 127.0.0.1.
function safeAddress(text, httpOnlyHere) {
  if (typeof text !== 'string' || !text) return null;
  let url;
  try {
    url = new URL(text);
  } catch (e) {
    return null;
  }
  if (url.protocol === 'https:') return url.href;
  if (url.protocol === 'http:' && (!httpOnlyHere || url.hostname === '127.0.0.1')) return url.href;
  return null;
}

const SUBMIT = outsideAddress('submit', 'https://movra.org/api/studio/submissions');
const RELEASES = outsideAddress('updates', 'https://movra.org/studio/latest.json');

// ==== State ====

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
  expr: '',
  series: null,
  field: '',
  solve: null,
  similar: null,
  yaml: '',
  yamlDirty: false,
  checked: null,
  saved: null,
  live: { source: null, values: {}, stale: false },
  radio: 'off',
  lastPacketAt: undefined,
  // The event stream broke and has not come back: the service has stopped.
  serviceLost: false,
  // What the simple flow's send form holds, kept across redraws and a failed send.
  sendForm: null,
  sendFormFor: null,
  sendNoted: null,
  sendProblem: '',
  // Text typed and not yet saved or taken (a note, the display's numbers, Map's expression, the
  // tester's numbers), by field, for one device or file: a redraw keeps it, another device empties it.
  drafts: {},
  draftsFor: null,
  // Whether the person opened (true) or closed (false) the display's numbers panel, for the same device.
  holdOpen: null,
};

let toastTimer = null;
let framePending = false;
let placed = [];
// While the view is being replaced: a field taken away with the focus in it then reports a change.
let redrawing = false;

// ==== Reading helpers ====

function session() {
  return (S.state && S.state.session) || null;
}

// The device or file the session is about ('' without one): what was typed belongs to it.
function sessionOwner() {
  const s = session();
  return (s && (s.device_id || s.file)) || '';
}

function fields() {
  return (S.state && S.state.registry && S.state.registry.fields) || [];
}

function fieldOf(key) {
  return fields().find((f) => f.key === key);
}

function bytesOf(hex) {
  return Tester.bytesOf(hex);
}

function fmt(v, f) {
  if (v === null || v === undefined || (typeof v === 'number' && !Number.isFinite(v))) return '–';
  if (f) return Number(v).toFixed(f.decimals || 0);
  return Number.isInteger(v) ? String(v) : Number(v).toFixed(1);
}

// Typed numbers are plain finite decimals: "0x96", "1e999" or "Infinity" are refused, not read.
const DECIMAL = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)$/;

function decimalOf(text) {
  const t = String(text).trim();
  if (!DECIMAL.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

// Whether a text was meant as a number (so that a form the page does not read is refused, not kept as words).
function looksNumeric(text) {
  return /^[+-]?(?:0x[0-9a-f]+|[0-9.]+e[+-]?[0-9]*|infinity|nan|[0-9.]+)$/i.test(String(text).trim());
}

const PLAIN_NUMBER = 'Type the number as a plain decimal, like 70 or 70.5.';

function secs(ms) {
  const total = Math.round(ms / 1000);
  return Math.floor(total / 60) + ':' + String(total % 60).padStart(2, '0');
}

// Kept and extended as packets arrive: the grid, the timeline and the bits ask for it every frame.
const streamCache = { capture: null, stream: null, seen: 0, list: [] };

function streamPackets() {
  if (!S.capture || !S.stream) return [];
  const c = streamCache;
  const all = S.capture.packets;
  if (c.capture !== S.capture || c.stream !== S.stream || c.seen > all.length) {
    Object.assign(c, { capture: S.capture, stream: S.stream, seen: 0, list: [] });
  }
  for (; c.seen < all.length; c.seen++) if (all[c.seen][1] === S.stream) c.list.push(all[c.seen]);
  return c.list;
}

// ==== Elements, toasts, requests ====

function $(selector, root) {
  return (root || document).querySelector(selector);
}

// Service data only ever becomes text nodes and properties here, never markup.
function h(tag, attrs, ...kids) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') el.className = value;
    else if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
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

function toast(text, bad) {
  const el = $('#toast');
  el.textContent = text;
  el.className = bad ? 'toast bad' : 'toast';
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.hidden = true;
  }, bad ? 7000 : 2600);
}

const RESTARTED = 'The Studio was restarted: choose the device again.';
const STOPPED = 'Movra Studio has stopped. Start it again, then reload this page.';
// The radio's own error is for the log; a person gets what to do.
const RADIO_TROUBLE = 'Bluetooth cannot be used: check that the bluetooth service runs (systemctl status bluetooth), ' +
  'that the adapter is on (bluetoothctl power on) and that you are in the bluetooth group. Movra Studio tries again every 5 seconds.';

// The radio's problem as a person reads it: a D-Bus error itself becomes what to do about it.
function radioProblem() {
  const text = String(S.radio).replace(/^error:\s*/, '');
  return /^Bluetooth: |^could not start scanning|org\.freedesktop\.|org\.bluez\./.test(text) ? RADIO_TROUBLE : text;
}

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  };
  const res = await fetch(path, options);
  let data;
  try {
    data = await res.json();
  } catch (e) {
    data = {};
  }
  if (res.ok) return data;
  const error = data && typeof data.error === 'string' ? data.error : '';
  if (error.includes('Choose a device') && session()) {
    // The service lost the session the page still shows: it was restarted.
    try {
      await reload();
    } finally {
      setTab('devices');
    }
    throw new Error(RESTARTED);
  }
  // A refusal by the HTTP framework has no JSON: its status line says why.
  throw new Error(error || res.statusText || String(res.status));
}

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

// ==== The service's routes ====

// Every call the page makes to the service, one function a route; views call these, not `api`.
const Service = {
  state: () => api('/api/state'),
  capture: () => api('/api/capture'),
  captures: () => api('/api/captures'),
  similar: () => api('/api/similar'),
  // The session: a device in range, a capture file, or nothing.
  choose: (deviceId) => api('/api/session', { device_id: deviceId }),
  openCapture: (path) => api('/api/session', { capture: path }),
  closeSession: () => api('/api/session', {}),
  upload: (name, text) => api('/api/capture/upload', { name, text }),
  // `connect: true` also opens the device's link, for the tester's reads and writes.
  startRecording: (options) => api('/api/record/start', options || {}),
  stopRecording: () => api('/api/record/stop', {}),
  note: (text) => api('/api/note', { text }),
  // A note is named by its time and text; withdrawn, it stays in the recording and nothing reads it.
  withdraw: (note) => api('/api/note/withdraw', { t: note.t, text: note.text }),
  restore: (note) => api('/api/note/restore', { t: note.t, text: note.text }),
  // `verdict` is empty for "right", or { wrong: true, console } for "wrong".
  confirm: (field, verdict) => api('/api/confirm', Object.assign({ field }, verdict)),
  write: (chr, hex) => api('/api/write', { chr, hex }),
  series: (stream, expr) => api('/api/series', { stream, expr }),
  solve: (stream) => api('/api/solve', { stream }),
  design: (body) => api('/api/table/design', body),
  check: (yaml) => api('/api/table/check', { yaml }),
  save: (yaml, overwrite) => api('/api/save', { yaml, overwrite }),
  field: (body) => api('/api/field', body),
  // Addresses the page reads as files or links to, not as JSON.
  EVENTS: '/api/events',
  CAPTURE_FILE: '/api/capture/file',
  captureFile: () => fetch(Service.CAPTURE_FILE, { cache: 'no-store' }),
  download: (name) => '/api/captures/download?' + new URLSearchParams({ name }),
};

// The tags that begin the page's own notes; the service reads the same texts.
const NOTE = {
  right: 'RIGHT: ',
  problem: 'PROBLEM: ',
  display: 'DISPLAY ',
  comment: 'COMMENT: ',
  device: 'DEVICE: ',
};

// The text of a note after `tag`, or null when the note does not begin with it.
function noteUnder(note, tag) {
  const text = note && typeof note.text === 'string' ? note.text : '';
  return text.startsWith(tag) ? text.slice(tag.length) : null;
}

// The notes that count: a withdrawn note is listed (to be restored) and read by nothing else.
function notesNow() {
  return S.capture ? S.capture.notes.filter((n) => !n.withdrawn) : [];
}

const toggleWithdrawn = guard(async (note) => {
  if (note.withdrawn) {
    await Service.restore(note);
    toast('Restored: ' + note.text);
  } else {
    await Service.withdraw(note);
    toast('Withdrawn: ' + note.text + '. It stays in the recording; nothing reads it now.');
  }
});

// Whether a note under `tag` is about `key`. The key must end where the note's key ends:
// "RIGHT: movra power" answers nothing about "power_avg".
function noteAbout(note, tag, key) {
  const rest = noteUnder(note, tag);
  if (rest === null || !rest.startsWith(key)) return false;
  const next = rest.charAt(key.length);
  return next === '' || next === ' ' || next === ':';
}

// ==== Loading ====

async function loadState() {
  S.state = await Service.state();
  S.radio = S.state.radio;
  const s = session();
  if (!s) return;
  if (!S.yamlDirty) S.yaml = s.draft || '';
  S.live.source = (s.live && s.live.source) || null;
  S.live.values = Object.assign({}, s.live && s.live.values);
  const streams = s.streams || [];
  if (!S.stream || !streams.some((x) => x.key === S.stream)) S.stream = streams.length ? streams[0].key : null;
}

async function loadCapture() {
  if (!session()) {
    S.capture = null;
    S.header = null;
    S.similar = null;
    Tester.rebuild(null);
    return;
  }
  const c = await Service.capture();
  S.capture = { packets: c.packets || [], notes: c.notes || [], confirms: c.confirms || [], io: c.io || [] };
  S.header = c.header || null;
  Tester.rebuild(S.capture);
  S.similar = null;
  if (S.capture.packets.length) {
    try {
      S.similar = await Service.similar();
    } catch (e) {
      S.similar = null;
    }
  }
}

async function reload() {
  await loadState();
  try {
    await loadCapture();
  } catch (e) {
    S.capture = null;
  }
  try {
    S.captures = await Service.captures();
  } catch (e) {
    S.captures = [];
  }
  render();
}

function renderSoon() {
  if (framePending) return;
  framePending = true;
  requestAnimationFrame(() => {
    framePending = false;
    renderLive();
  });
}

// ==== The event stream ====

function connectEvents() {
  const events = new EventSource(Service.EVENTS);
  let opened = false;
  events.onerror = () => {
    S.serviceLost = true;
    renderLive();
  };
  events.onopen = guard(async () => {
    S.serviceLost = false;
    if (!opened) {
      opened = true;
      return;
    }
    // Every later open follows a break: the service may have been restarted.
    const had = !!session();
    await reload();
    if (had && !session()) {
      toast(RESTARTED, true);
      setTab('devices');
    }
  });
  events.onmessage = guard(async (e) => {
    await onEvent(JSON.parse(e.data));
  });
  return events;
}

async function onEvent(m) {
  switch (m.type) {
    case 'devices':
      S.devices = m.devices || [];
      if (S.tab === 'devices') renderDevicesTable();
      if (!S.advanced) renderDeviceCards();
      break;
    case 'packet':
      S.lastPacketAt = Date.now();
      if (S.capture) S.capture.packets.push([m.t, m.stream, m.hex]);
      if (m.stream !== 'adv') Tester.onPacket(m.t, m.stream, m.hex);
      if (!S.stream) {
        S.stream = m.stream;
        render();
      } else {
        renderSoon();
      }
      break;
    case 'tx':
      Tester.onTx(m);
      if (m.error) toast(m.error, true);
      renderSoon();
      break;
    case 'withdrawn':
      for (const n of S.capture ? S.capture.notes : []) if (n.t === m.t && n.text === m.text) n.withdrawn = !!m.withdrawn;
      // What the solver found from the notes no longer holds.
      S.solve = null;
      if (showingLive()) renderTiles();
      else render();
      break;
    case 'note':
      if (S.capture) S.capture.notes.push(m);
      if (showingLive()) renderTiles();
      else render();
      break;
    case 'confirm':
      if (S.capture) S.capture.confirms.push(m);
      renderSoon();
      break;
    case 'source':
      S.live.source = m.source || null;
      if (showingLive()) renderTiles();
      break;
    case 'values':
      Object.assign(S.live.values, m.fields || {});
      S.live.stale = !!m.stale;
      for (const key of m.out_of_range || []) delete S.live.values[key];
      if (showingLive()) renderTiles();
      break;
    case 'recording':
      if (m.on) {
        S.lastPacketAt = null;
        // A recording restarted on the same source must not show the previous recording's packets.
        await loadState();
        await loadCapture();
      } else {
        await loadState();
      }
      render();
      break;
    case 'session':
      S.sendNoted = null;
      S.sendProblem = '';
      S.sel = [];
      S.expr = '';
      S.series = null;
      S.solve = null;
      S.checked = null;
      S.saved = null;
      S.yamlDirty = false;
      S.live = { source: null, values: {}, stale: false };
      await reload();
      break;
    case 'draft':
      S.yaml = m.yaml || '';
      S.yamlDirty = false;
      await loadState();
      render();
      break;
    case 'checked': {
      if (!S.yamlDirty) S.yaml = m.yaml;
      const same = S.checked && S.checked.yaml === m.yaml;
      S.checked = Object.assign(same ? S.checked : {}, {
        ok: m.ok,
        problems: m.problems,
        summary: m.summary,
        compiled: true,
        yaml: m.yaml,
      });
      if (S.advanced && S.tab === 'save') render();
      break;
    }
    case 'radio': {
      const before = S.radio;
      S.radio = m.status;
      renderChip();
      if (S.tab === 'devices') renderDevicesTable();
      if (!S.advanced) renderDeviceCards();
      // Said once when it begins, not again with each retry that ends the same way.
      if (String(m.status).startsWith('error') && m.status !== before) toast(radioProblem(), true);
      break;
    }
    case 'connected':
      toast('Connected. Recording what it sends.');
      await reload();
      break;
    default:
      break;
  }
}

// ==== The chrome ====

function renderChip() {
  const chip = $('#chip');
  chip.textContent = '';
  const s = session();
  if (s) {
    const what = s.from_file ? ' (capture file)' : s.recording ? ' · recording' : '';
    chip.append(h('span', { class: s.recording ? 'dot rec' : 'dot' }), h('span', null, s.name + what));
  } else {
    chip.append(h('span', null, 'no device chosen'));
  }
  const radio = String(S.radio).startsWith('error') ? 'problem' : S.radio;
  chip.append(h('span', { class: 'muted' }, '· radio: ' + radio));
}

function renderBanner() {
  const banner = $('#banner');
  const tables = S.similar && S.similar.existing_tables;
  if (!session() || !tables || !tables.length) {
    banner.hidden = true;
    banner.textContent = '';
    return;
  }
  const first = tables[0];
  const open = guard(async () => {
    S.yaml = first.yaml || '';
    S.yamlDirty = true;
    setTab('save');
    await runCheck();
  });
  banner.replaceChildren(
    h('b', null, 'The registry already knows this device (table “' + first.table + '”). '),
    'Extend that table rather than adding a second one. ',
    h('button', { class: 'small', onclick: open }, 'Open that table'),
  );
  banner.hidden = false;
}

function setTab(tab) {
  const changed = S.tab !== tab;
  S.tab = tab;
  render();
  if (changed) window.scrollTo(0, 0);
  if (tab === 'recordings') {
    Service.captures().then((list) => {
      S.captures = list;
      if (S.tab === 'recordings') render();
    }, () => {});
  }
}

// The view of each tab of the full Studio.
const VIEWS = {
  devices: () => viewDevices(),
  record: () => viewRecord(),
  map: () => viewMap(),
  live: () => viewLive(),
  save: () => viewSave(),
  tester: () => viewTester(),
  recordings: () => viewRecordings(),
};

function render() {
  for (const b of document.querySelectorAll('#tabs button')) b.classList.toggle('on', b.dataset.tab === S.tab);
  renderChip();
  renderBanner();
  document.body.classList.toggle('simple', !S.advanced);
  $('#my-recordings').classList.toggle('on', !S.advanced && simpleView === 'recordings');
  $('#advanced').checked = S.advanced;
  placed = [];
  // A control marked `data-focus` keeps the focus when the view is rebuilt under it, and a text field
  // its caret too, so typing goes on where it was.
  const active = document.activeElement;
  const focused = active && active.dataset ? active.dataset.focus : undefined;
  const caret = focused ? caretOf(active) : null;
  const view = S.advanced ? (VIEWS[S.tab] || VIEWS.devices)() : viewSimple();
  redrawing = true;
  try {
    $('#main').replaceChildren(view);
  } finally {
    redrawing = false;
  }
  renderDevicesTable();
  // Canvases are drawn once they are on screen and have their size.
  for (const draw of placed.splice(0)) draw();
  renderLive();
  if (focused) {
    const again = document.querySelector('[data-focus="' + CSS.escape(focused) + '"]');
    if (again) {
      again.focus({ preventScroll: true });
      if (caret) putCaret(again, caret);
    }
  }
}

// Where the caret or selection of a text field stands, or null for any other control.
function caretOf(el) {
  if (typeof el.value !== 'string' || typeof el.selectionStart !== 'number') return null;
  const start = el.selectionStart;
  const end = el.selectionEnd;
  return { start, end, direction: el.selectionDirection, value: el.value, all: start === 0 && end === el.value.length };
}

// The caret put back in the rebuilt field: where it was when the text is the same; when all of it
// was selected (as when a field is entered to be typed over), all of the new text is.
function putCaret(el, caret) {
  if (typeof el.value !== 'string' || typeof el.selectionStart !== 'number') return;
  if (caret.all) el.select();
  else if (el.value === caret.value) el.setSelectionRange(caret.start, caret.end, caret.direction || 'none');
}

// A text field whose unsaved text and focus outlive a redraw of the view; `clearDraft` empties it once saved.
// It starts as `initial`; text typed over it is kept while `initial` stays what it was then.
function draftField(tag, name, attrs, initial = '') {
  const owner = sessionOwner();
  if (S.draftsFor !== owner) {
    S.drafts = {};
    S.draftsFor = owner;
    S.holdOpen = null;
  }
  const draft = S.drafts[name];
  const value = draft !== undefined && draft.over === initial ? draft.text : initial;
  // A change reported only because a redraw took the field away is not the person's: the text goes on
  // in the new field.
  const changed = attrs.onchange;
  return h(tag, { ...attrs, value, 'data-focus': name, oninput: (e) => {
    S.drafts[name] = { text: e.target.value, over: initial };
  }, onchange: changed && ((e) => {
    if (!redrawing) changed(e);
  }) });
}

// Empties the field once `saved` (its text when it was saved) is kept, in this view and in one drawn
// since; text typed after the save was asked for stays.
function clearDraft(el, saved) {
  const name = el.dataset.focus;
  const now = document.querySelector('[data-focus="' + CSS.escape(name) + '"]');
  for (const field of [el, now]) if (field && field.value === saved) field.value = '';
  if (S.drafts[name] && S.drafts[name].text === saved) delete S.drafts[name];
}

// Runs `draw` right after the view being built is placed.
function whenPlaced(draw) {
  placed.push(draw);
}

function renderLive() {
  for (const grid of document.querySelectorAll('[data-grid]')) fillGrid(grid);
  const stats = $('#rec-stats');
  if (stats) fillStats(stats);
  if (S.advanced && S.tab === 'tester') renderTester();
  if (showingLive()) renderTiles();
  renderTools();
}

function needSession(title) {
  return h('div', { class: 'panel empty' },
    h('h2', null, title),
    h('button', { class: 'primary', onclick: () => setTab('devices') }, 'Choose a device'));
}

// ==== Devices and Recordings ====

const DEVICE_QUIET_S = 20;
const deviceRows = new Map();
let showOthers = false;

const STANDARD_SERVICES = {
  '1826': 'FTMS',
  '1818': 'Cycling Power',
  '1816': 'Speed and Cadence',
  '180d': 'Heart Rate',
  '1814': 'Running Speed and Cadence',
  '1809': 'Thermometer',
};

// Only sorts the list: a miss costs the person one click on "Show", so short beats complete.
const FITNESS_WORDS = new RegExp([
  'bike', 'cycl', 'spin', 'trainer', 'treadmill', '\\b(?:row|rower|rowing)\\b', '\\berg\\b', 'ellip', 'stepper',
  'fitness', '\\bgym', 'cadence', 'watt', '\\b(?:hr|hrm)\\b', 'heart', 'strap', 'pedal', 'crank', 'breath',
  '\\b(?:m3|m3i)\\b',
  'keiser', 'wahoo', 'kickr', 'tickr', 'tacx', 'saris', 'wattbike', 'concept2', '\\bc2\\b', 'pm5', 'peloton',
  'echelon', 'schwinn', 'bowflex', 'nordictrack', 'ifit', 'proform', 'technogym', 'life ?fitness', 'precor',
  'yesoul', 'stages', 'assioma', 'favero', 'quarq', '4iiii', '\\bsrm\\b', 'zwift', 'garmin', 'polar', 'suunto',
  'coros', '\\bcore\\b', 'tyme', 'moxy', 'stryd', 'magene', 'thinkrider', 'xoss', 'igpsport', 'bryton',
  'hammerhead', 'domyos', 'kettler', 'bkool', 'jetblack', 'cyclops', 'van ?rysel', 'direto', 'suito',
  'csc\\b',
].join('|'), 'i');

function readsAs(d) {
  const known = d.known || '';
  const lower = known.toLowerCase();
  const out = [];
  if (known) {
    // A fitness machine tells its kind only once connected, so the instance part is all the name adds.
    if (known.startsWith('Fitness machine')) {
      const cut = known.indexOf(' · ');
      out.push('Fitness machine (FTMS)' + (cut >= 0 ? known.slice(cut) : ''));
    } else {
      out.push(known);
    }
  }
  for (const uuid of d.services || []) {
    const label = STANDARD_SERVICES[uuid];
    if (!label) continue;
    if (lower.startsWith('fitness machine') && uuid === '1826') continue;
    if (lower.startsWith(label.toLowerCase())) continue;
    out.push(label);
  }
  return out;
}

function looksLikeFitness(d) {
  return typeof d.name === 'string' && d.name !== '' && FITNESS_WORDS.test(d.name);
}

function viewDevices() {
  return h('div', { class: 'panel' },
    h('h2', null, 'Devices in range'),
    h('p', { class: 'hint' }, 'Devices something can read are listed with what reads them: a standard Bluetooth ' +
      'profile, or a Movra table. Wake your device (pedal, press a button) and it shows up within a few ' +
      'seconds. Click Use and you see its values.'),
    h('div', { class: 'scroll' }, h('table', { id: 'devices-table' })));
}

// Writes a cell only when it would show something else, so rows refreshed every second never blink.
function setCell(td, text, cls) {
  if (td.textContent !== text) td.textContent = text;
  if (td.className !== (cls || '')) td.className = cls || '';
}

function deviceRow(id) {
  const use = guard(async () => {
    const s = session();
    if (!s || s.device_id !== id) {
      await Service.choose(id);
      await Service.startRecording();
      await loadState();
    }
    setTab('live');
  });
  return h('tr', null, h('td'), h('td'), h('td', { class: 'num' }), h('td', { class: 'num' }), h('td', { class: 'num' }),
    h('td', null,
      h('button', { class: 'small primary', onclick: use }, 'Use'), ' ',
      h('span', { class: 'badge', hidden: true }, 'chosen')));
}

function buildDevicesTable(table) {
  deviceRows.clear();
  const span = (...kids) => h('tr', { class: 'group' }, h('td', { colspan: 6 }, ...kids));
  table.append(
    h('thead', null, h('tr', null, h('th', null, 'Device'), h('th', null, 'Read as'),
      h('th', { class: 'num' }, 'Heard / min'), h('th', { class: 'num' }, 'Longest gap'),
      h('th', { class: 'num' }, 'Signal'), h('th'))),
    h('tbody', { id: 'devices-readable' }),
    h('tbody', { id: 'devices-maybe' },
      span(h('b', null, 'Looks like a fitness device, and nothing reads it yet. '),
        'Click Use to record what it sends: that is the first step of adding it.')),
    h('tbody', { id: 'devices-toggle' }, h('tr', null, h('td', { colspan: 6 },
      h('button', { id: 'others-button', class: 'small', onclick: () => {
        showOthers = !showOthers;
        renderDevicesTable();
      } })))),
    h('tbody', { id: 'devices-others' }));
}

function readAsText(d, reads) {
  if (reads.length) return [reads.join(' · '), ''];
  const parts = [];
  if ((d.companies || []).length) {
    parts.push('sends data in its adverts (maker ' + d.companies.map((c) => '0x' + c).join(', ') + ')');
  }
  if ((d.services || []).length) {
    parts.push('services ' + d.services.map((u) => (u.length > 8 ? u.slice(0, 8) + '…' : u)).join(' '));
  }
  return ['nothing reads it yet' + (parts.length ? ': ' + parts.join(' · ') : ''), 'muted'];
}

function updateDeviceRow(row, d, chosen) {
  const quiet = d.silent_s > DEVICE_QUIET_S;
  const cells = row.cells;
  if (d.name) setCell(cells[0], d.name);
  else setCell(cells[0], '(no name)', 'muted');
  const [reads, cls] = readAsText(d, readsAs(d));
  setCell(cells[1], reads, cls);
  setCell(cells[2], String(d.per_min), 'num');
  setCell(cells[3], d.longest_gap_s + ' s', 'num');
  const signal = quiet ? 'silent ' + d.silent_s + ' s' : d.rssi === null || d.rssi === undefined ? '–' : String(d.rssi);
  setCell(cells[4], signal, 'num');
  row.classList.toggle('quiet', quiet);
  const button = cells[5].firstChild;
  const label = chosen ? 'Open' : 'Use';
  if (button.textContent !== label) button.textContent = label;
  button.disabled = quiet && !chosen;
  if (quiet) button.title = 'Not heard for a while: wake the device';
  else button.removeAttribute('title');
  cells[5].lastChild.hidden = !chosen;
}

function renderDevicesTable() {
  const table = $('#devices-table');
  if (!table) return;
  if (!table.tHead) buildDevicesTable(table);
  const bodies = { readable: $('#devices-readable'), maybe: $('#devices-maybe'), others: $('#devices-others') };
  const placed = { readable: null, maybe: bodies.maybe.firstElementChild, others: null };
  const counts = { readable: 0, maybe: 0, others: 0 };
  const chosenId = session() && session().device_id;
  const listed = new Set();
  for (const d of S.devices) {
    const chosen = !!chosenId && d.device_id === chosenId;
    const group = readsAs(d).length || chosen ? 'readable' : looksLikeFitness(d) ? 'maybe' : 'others';
    counts[group] += 1;
    listed.add(d.device_id);
    let row = deviceRows.get(d.device_id);
    if (!row) {
      row = deviceRow(d.device_id);
      deviceRows.set(d.device_id, row);
    }
    const after = placed[group];
    const want = after ? after.nextSibling : bodies[group].firstChild;
    if (row !== want) bodies[group].insertBefore(row, want);
    placed[group] = row;
    updateDeviceRow(row, d, chosen);
  }
  for (const [id, row] of deviceRows) {
    if (listed.has(id)) continue;
    row.remove();
    deviceRows.delete(id);
  }
  bodies.others.hidden = !showOthers;
  bodies.maybe.hidden = counts.maybe === 0;
  $('#devices-toggle').hidden = counts.others === 0;
  renderOthersButton(counts.others);
  renderDevicesEmpty(counts.readable + counts.maybe === 0);
}

function renderOthersButton(n) {
  const button = $('#others-button');
  const things = n === 1 ? 'the 1 other thing nearby' : 'the ' + n + ' other things nearby';
  const want = n === 0 ? '' : showOthers ? 'Hide ' + things : 'Don\'t see your device? Show ' + things;
  if (button.textContent === want) return;
  if (n === 0) button.replaceChildren();
  else if (showOthers) button.replaceChildren(want);
  else button.replaceChildren(h('b', { style: 'text-decoration: underline' }, 'Don\'t see your device?'), ' Show ' + things);
}

function renderDevicesEmpty(empty) {
  let row = $('#devices-empty');
  if (!empty) {
    if (row) row.remove();
    return;
  }
  if (!row) {
    row = h('tr', { id: 'devices-empty' }, h('td', { colspan: 6, class: 'empty' }));
    $('#devices-readable').append(row);
  }
  const radio = String(S.radio);
  const text = radio.startsWith('error') ? radioProblem()
    : radio === 'off' ? 'This build has no Bluetooth: open a recording in the Recordings tab.'
      : 'Listening… wake your device (pedal, press a button, put the strap on).';
  setCell(row.cells[0], text, 'empty');
}

function viewRecordings() {
  const upload = guard(async (e) => {
    const file = e.target.files && e.target.files[0];
    if (!file) return;
    const text = await file.text();
    await Service.upload(file.name, text);
    toast('Opened ' + file.name);
    setTab('record');
  });
  const open = (c) => guard(async () => {
    await Service.openCapture(c.path);
    setTab('map');
  });
  return h('div', { class: 'panel' },
    h('h2', null, 'Earlier recordings'),
    h('p', { class: 'hint' }, 'Every time you use a device it is recorded into its own file. Open one to look at it ' +
      'again, or to send it to someone.'),
    S.captures.length ? null : h('p', { class: 'muted' }, 'None yet.'),
    h('div', { class: 'row', style: 'margin: 10px 0' },
      h('b', null, 'A file someone sent you:'),
      h('input', { type: 'file', accept: '.jsonl,.txt', onchange: upload })),
    h('ul', { class: 'list' }, S.captures.map((c) => h('li', null,
      h('span', { class: 'mono fill' }, c.name),
      h('span', { class: 'muted' }, c.kb + ' KB'),
      c.place === 'registry' ? h('span', { class: 'badge' }, 'ships with a table') : null,
      h('button', { class: 'small', onclick: open(c) }, 'Open')))));
}

// ==== Byte grid and Record ====

// Packets are decoded once each: the grid redraws with every packet, over a capture of up to an hour.
const packetBytes = new WeakMap();

function bytesOfPacket(p) {
  let bytes = packetBytes.get(p);
  if (!bytes) {
    bytes = bytesOf(p[2]);
    packetBytes.set(p, bytes);
  }
  return bytes;
}

function cssColor(name) {
  return getComputedStyle(document.body).getPropertyValue(name).trim();
}

function gridEl(selectable) {
  return h('div', { class: 'grid', 'data-grid': selectable ? 'select' : 'view' });
}

// Arrows move between the boxes, Enter or Space selects, Shift with an arrow extends to the next box.
function byteKey(e, i) {
  const grid = e.currentTarget.parentElement;
  const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
  if (step) {
    e.preventDefault();
    const next = grid.children[i + step];
    if (!next || !next.classList.contains('byte')) return;
    if (e.shiftKey) {
      if (!(S.sel.length === 1 && S.sel[0] === i)) S.sel = [i];
      selectByte(i + step);
    }
    const box = document.querySelector('[data-focus="byte-' + (i + step) + '"]') || next;
    box.focus();
  } else if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    selectByte(i);
  }
}

function byteBox(i, selectable) {
  return h('div', { class: 'byte', title: 'position ' + i, onclick: selectable ? () => selectByte(i) : null,
    tabindex: selectable ? '0' : null, 'data-focus': selectable ? 'byte-' + i : null,
    onkeydown: selectable ? (e) => byteKey(e, i) : null },
    h('i', null, String(i)), h('span', { class: 'h' }), h('span', { class: 'd' }),
    h('canvas', { width: 80, height: 32 }));
}

function fillGrid(grid) {
  const packets = cursorPackets();
  const n = packets.length;
  if (!n) {
    if (grid.textContent !== 'No packets yet.') grid.replaceChildren(h('span', { class: 'muted' }, 'No packets yet.'));
    return;
  }
  const last = bytesOfPacket(packets[n - 1]);
  const prev = n > 1 ? bytesOfPacket(packets[n - 2]) : last;
  const recent = packets.slice(-150).map(bytesOfPacket);
  const distinct = last.map(() => new Set());
  const step = Math.max(1, Math.floor(n / 1500));
  for (let k = 0; k < n; k += step) {
    const bytes = bytesOfPacket(packets[k]);
    const reach = Math.min(bytes.length, last.length);
    for (let i = 0; i < reach; i++) distinct[i].add(bytes[i]);
  }
  const selectable = grid.dataset.grid === 'select';
  const first = grid.firstElementChild;
  if (grid.children.length !== last.length || !first || !first.classList.contains('byte')) {
    grid.replaceChildren(...last.map((_, i) => byteBox(i, selectable)));
  }
  const accent = cssColor('--accent');
  last.forEach((value, i) => {
    const box = grid.children[i];
    const hex = value.toString(16).padStart(2, '0');
    const [, hexEl, decEl, canvas] = box.children;
    if (hexEl.textContent !== hex) hexEl.textContent = hex;
    if (decEl.textContent !== String(value)) decEl.textContent = String(value);
    const d = distinct[i].size;
    box.style.setProperty('--heat', (d ? Math.min(0.28, Math.log2(d) * 0.04) : 0).toFixed(3));
    box.classList.toggle('flash', value !== prev[i]);
    box.classList.toggle('sel', selectable && S.sel.includes(i));
    spark(canvas, recent.map((b) => b[i]), accent);
  });
}

function spark(canvas, values, accent) {
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const vs = values.filter((v) => v !== undefined);
  if (vs.length < 2) return;
  const min = Math.min(...vs);
  const max = Math.max(...vs);
  if (min === max) return;
  const { width, height } = canvas;
  ctx.strokeStyle = accent || cssColor('--accent');
  ctx.lineWidth = 2;
  ctx.beginPath();
  vs.forEach((v, k) => {
    const x = (k / (vs.length - 1)) * width;
    const y = height - 2 - ((v - min) / (max - min)) * (height - 4);
    if (k === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  });
  ctx.stroke();
}

function streamPicker() {
  const s = session();
  if (!s || (s.streams || []).length < 2) return null;
  const pick = (e) => {
    S.stream = e.target.value;
    S.sel = [];
    S.series = null;
    render();
  };
  return h('div', { class: 'row' },
    h('span', { class: 'muted' }, 'Stream'),
    h('select', { onchange: pick }, s.streams.map((x) => h('option', { value: x.key, selected: x.key === S.stream },
      (x.key === 'adv' ? 'advertisements' : 'characteristic ' + x.key) + ' (' + x.packets + ')'))));
}

function fillStats(el) {
  const packets = streamPackets();
  const n = packets.length;
  let gap = 0;
  for (let k = 1; k < n; k++) gap = Math.max(gap, packets[k][0] - packets[k - 1][0]);
  const span = n > 1 ? (packets[n - 1][0] - packets[0][0]) / 60000 : 0;
  const stats = [
    [String(n), 'packets'],
    [span > 0 ? String(Math.round((n - 1) / span)) : '–', 'per minute'],
    [(gap / 1000).toFixed(1) + ' s', 'longest gap'],
    [n ? secs(packets[n - 1][0]) : '0:00', 'recorded'],
    [String(notesNow().length), 'notes'],
  ];
  if (el.children.length !== stats.length) {
    el.replaceChildren(...stats.map(() => h('div', { class: 'stat' }, h('b'), h('span'))));
  }
  stats.forEach(([value, label], k) => {
    const [b, span2] = el.children[k].children;
    if (b.textContent !== value) b.textContent = value;
    if (span2.textContent !== label) span2.textContent = label;
  });
}

function viewRecord() {
  const s = session();
  if (!s) return needSession('Choose the device to record first.');
  const stop = guard(async () => {
    await Service.stopRecording();
    await reload();
  });
  const again = guard(async () => {
    await Service.startRecording();
    await reload();
  });
  const input = draftField('input', 'record-note', { class: 'fill', placeholder: 'power=150 cadence=82' });
  const save = guard(async () => {
    const text = input.value;
    if (!text.trim()) return;
    await Service.note(text);
    clearDraft(input, text);
    toast('Noted');
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') save();
  });
  const addKey = (key) => {
    input.value = (input.value + ' ' + key + '=').replace(/^\s+/, '');
    input.focus();
  };
  const notes = S.capture ? S.capture.notes.slice().reverse() : [];
  return h('div', null,
    h('div', { class: 'panel' },
      h('h2', null, 'Record ' + s.name),
      h('p', { class: 'hint' }, s.from_file
        ? 'This is a capture file: it can be read and mapped, not recorded into. Choose the device in Devices to record more.'
        : 'Use the device as you normally would while this records: change effort, speed, gear, whatever it measures.'),
      h('div', { class: 'row' }, s.recording
        ? h('button', { class: 'danger', onclick: stop }, 'Stop recording')
        : h('button', { class: 'primary', onclick: again, disabled: s.from_file }, 'Record again (a new file)')),
      h('div', { id: 'rec-stats', class: 'stats', style: 'margin-top: 12px' }),
      s.file ? h('p', { class: 'muted mono' }, s.file) : null),
    h('div', { class: 'panel' },
      h('h2', null, 'What it sends'),
      h('p', { class: 'hint' }, 'The latest packet, one box per byte. A byte that just changed is red; a blue tint ' +
        'means it changes often; the small line is its recent history. Move along the timeline to see an earlier moment.'),
      streamPicker(),
      gridEl(false),
      timelineEl()),
    h('div', { class: 'panel' },
      h('h2', null, 'What the device’s own display shows'),
      h('p', { class: 'hint' }, 'Only needed for a device no table reads yet. Hold a steady effort until the numbers ' +
        'on the device settle, then type what you read and press Enter. “Find it for me” in the next step works ' +
        'from these. Two or three at clearly different efforts are enough. (For a device that is already read, ' +
        'use Live: it only asks right or wrong.)'),
      h('div', { class: 'row' }, input, h('button', { onclick: save, disabled: !s.recording }, 'Save note')),
      h('div', { class: 'row', style: 'margin-top: 8px' },
        h('span', { class: 'muted' }, 'Fields:'),
        fields().map((f) => h('button', { class: 'small ghost', title: f.description, onclick: () => addKey(f.key) }, f.key))),
      h('ul', { class: 'list notes' }, notes.map((n) => h('li', { class: n.withdrawn ? 'withdrawn' : null },
        h('span', { class: 'muted mono' }, secs(n.t)), h('span', { class: 'fill' }, n.text),
        n.withdrawn ? h('span', { class: 'muted' }, 'withdrawn') : null,
        h('button', { class: 'small ghost', title: n.withdrawn ? 'Read this note again' : 'Take this note back: it stays in the recording, read by nothing',
          onclick: () => toggleWithdrawn(n) }, n.withdrawn ? 'Restore' : 'Withdraw')))),
      h('div', { class: 'row', style: 'margin-top: 12px' },
        h('button', { onclick: () => setTab('map') }, 'Next: find the bytes →'))));
}

// ==== Map ====

function selectByte(i) {
  if (S.sel.includes(i)) S.sel = [];
  else if (S.sel.length === 1 && Math.abs(S.sel[0] - i) === 1) S.sel = [Math.min(S.sel[0], i), Math.max(S.sel[0], i)];
  else S.sel = [i];
  if (S.sel.length === 1) return setExpr('u8[' + S.sel[0] + ']');
  if (S.sel.length === 2) return setExpr('u16le[' + S.sel[0] + ']');
  render();
  return undefined;
}

const setExpr = guard(async (e) => {
  S.expr = e;
  S.series = null;
  render();
  if (!e.trim()) return;
  let answer;
  try {
    answer = await Service.series(S.stream, e);
  } catch (err) {
    answer = { error: (err && err.message) || String(err) };
  }
  // A later reading replaced this one while it was asked for: its answer is no longer wanted.
  if (S.expr !== e) return;
  S.series = answer;
  render();
});

function textOr(v) {
  return typeof v === 'string' ? v : '';
}

function design() {
  const d = (session() && session().design) || {};
  return {
    id: textOr(d.id),
    name: textOr(d.name),
    mappings: (d.mappings || []).map((m) => (typeof m.only_when === 'string'
      ? { field: m.field, expr: m.expr, only_when: m.only_when }
      : { field: m.field, expr: m.expr })),
    only_when: textOr(d.only_when),
    instance_label: textOr(d.instance_label),
    instance_expr: textOr(d.instance_expr),
    stale_after_ms: d.stale_after_ms || 3000,
    provenance: textOr(d.provenance),
    verified_on: textOr(d.verified_on),
  };
}

const saveDesign = guard(async (d) => {
  const body = Object.assign({}, d, { stream: S.stream });
  // A second change made before the service's draft event comes back builds on this one, not on the
  // design before it; a refusal is followed by the service's own design at the next load.
  if (session()) session().design = body;
  await Service.design(body);
  S.checked = null;
});

function addMapping(field, expr) {
  if (!field) return toast('Choose which field this is.', true);
  if (!expr || !expr.trim()) return toast('Select a byte or type an expression first.', true);
  const d = design();
  d.mappings = d.mappings.filter((m) => m.field !== field).concat([{ field, expr }]);
  saveDesign(d);
  toast(field + ' ← ' + expr);
  return undefined;
}

function notesFor(key) {
  return notesOnChart(key).filter((m) => !m.note.withdrawn).map((m) => [m.t, m.v]);
}

// Every note with a value for `key`, withdrawn ones too: the chart shows them hollow, to be restored.
function notesOnChart(key) {
  if (!key || !S.capture) return [];
  return S.capture.notes
    .filter((n) => n.values && typeof n.values[key] === 'number')
    .map((n) => ({ t: n.t, v: n.values[key], note: n }));
}

// Two decimals at most, without trailing zeros.
function short(v) {
  return String(Math.round(v * 100) / 100);
}

// A note's dot offers to withdraw that note, or to restore a withdrawn one.
function noteDialog(note) {
  const dialog = $('#dialog');
  const act = guard(async () => {
    dialog.close();
    await toggleWithdrawn(note);
  });
  dialog.replaceChildren(
    h('h2', null, 'The note at ' + secs(note.t)),
    h('p', { class: 'mono' }, note.text),
    h('p', { class: 'hint' }, note.withdrawn
      ? 'Withdrawn: nothing reads it. Restored, the chart, the solver and the check read it again.'
      : 'A typo? Withdrawn, the note stays in the recording, but the chart, the solver and the check pass over it. You can restore it later.'),
    h('div', { class: 'row', style: 'justify-content: flex-end; margin-top: 14px' },
      h('button', { onclick: () => dialog.close() }, 'Cancel'),
      h('button', { class: 'primary', onclick: act }, note.withdrawn ? 'Restore this note' : 'Withdraw this note')));
  if (!dialog.open) dialog.showModal();
}

function readersOf(sel) {
  if (sel.length === 1) {
    const i = sel[0];
    return [['u8', 'u8[' + i + ']'], ['i8', 'i8[' + i + ']']];
  }
  if (sel.length === 2) {
    const [a, b] = sel;
    return [['u16le', 'u16le[' + a + ']'], ['u16be', 'u16be[' + a + ']'], ['i16le', 'i16le[' + a + ']'],
      ['min:sec', 'u8[' + a + '] * 60 + u8[' + b + ']']];
  }
  return [];
}

// The reading without its scale. Brackets that a scale put around a reading go with the scale, so
// scaling twice never nests them.
function baseOf(expr) {
  const bare = expr.replace(/ [/*] [0-9]+$/, '');
  if (bare !== expr && enclosed(bare)) return bare.slice(1, -1);
  return bare;
}

// Whether the first bracket of a text closes at its very end: (a) * (b) is not enclosed.
function enclosed(text) {
  if (!text.startsWith('(') || !text.endsWith(')')) return false;
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    depth += text[i] === '(' ? 1 : text[i] === ')' ? -1 : 0;
    if (depth === 0 && i < text.length - 1) return false;
  }
  return true;
}

function scaled(expr, suffix) {
  const base = baseOf(expr);
  return suffix && base.includes(' ') ? '(' + base + ')' + suffix : base + suffix;
}

function fieldHint(f) {
  const kind = f.type === 'int' ? 'whole number' : f.decimals + ' decimal' + (f.decimals > 1 ? 's' : '');
  return kind + ' · plausible ' + f.min + '–' + f.max + (f.unit ? ' ' + f.unit : '') + ' · ' + f.kind + '. ' +
    (f.description || '');
}

function fieldSelect() {
  const NEW = '\u0000new';
  const pick = (e) => {
    if (e.target.value === NEW) {
      e.target.value = S.field;
      newFieldDialog();
      return;
    }
    S.field = e.target.value;
    render();
  };
  return h('select', { onchange: pick },
    h('option', { value: '', selected: !S.field }, 'Which field is this?'),
    fields().map((f) => h('option', { value: f.key, selected: f.key === S.field }, f.name + (f.unit ? ' (' + f.unit + ')' : ''))),
    h('option', { value: NEW }, '+ A new field…'));
}

function pickPanel() {
  const base = baseOf(S.expr);
  const exprInput = draftField('input', 'expr', { class: 'mono fill', placeholder: 'u16le[4] / 10', onchange: (e) => {
    delete S.drafts.expr;
    setExpr(e.target.value);
  } }, S.expr);
  const f = fieldOf(S.field);
  const series = S.series;
  return h('div', { class: 'panel' },
    h('h2', null, 'Pick the bytes'),
    h('p', { class: 'hint' }, 'Click a byte, or two neighbours for a two-byte number. The chart shows that reading ' +
      'over the whole capture; the dots are your notes for the chosen field.'),
    streamPicker(),
    gridEl(true),
    timelineEl(),
    bitsEl(),
    h('div', { class: 'row', style: 'margin-top: 10px' },
      readersOf(S.sel).concat(bitReaders()).map(([name, e]) => h('button', { class: e === base ? 'primary' : null, onclick: () => setExpr(e) }, name)),
      S.sel.length ? [['× 1', ''], ['÷ 10', ' / 10'], ['÷ 100', ' / 100'], ['× 10', ' * 10']].map(([label, suffix]) =>
        h('button', { class: 'small ghost', onclick: () => setExpr(scaled(S.expr, suffix)) }, label)) : null),
    h('label', null, 'Reading (the table language; edit freely)'),
    h('div', { class: 'row' }, exprInput, fieldSelect(),
      h('button', { class: 'primary', onclick: () => addMapping(S.field, exprInput.value) }, 'Add to table')),
    f ? h('p', { class: 'muted' }, fieldHint(f)) : null,
    series && series.error !== undefined ? h('div', { class: 'problem' }, series.error) : null,
    series && series.error === undefined
      ? h('p', { class: 'muted' }, series.count + ' values, from ' + (series.min === null ? '–' : short(series.min)) +
        ' to ' + (series.max === null ? '–' : short(series.max)))
      : null,
    mapChart(series));
}

function solvePanel() {
  const solve = guard(async () => {
    S.solve = await Service.solve(S.stream);
    render();
  });
  const show = (key, expr) => {
    if (fieldOf(key)) S.field = key;
    S.sel = [];
    setExpr(expr);
  };
  const keys = S.solve && S.solve.fields ? Object.entries(S.solve.fields) : [];
  return h('div', { class: 'panel' },
    h('h2', null, 'Find it for me'),
    h('p', { class: 'hint' }, 'Tries every position, width and scale against the values you noted, best fit first.'),
    h('button', { class: 'primary', onclick: solve }, 'Find the bytes from my notes'),
    keys.map(([key, answer]) => {
      const known = !!fieldOf(key);
      const candidates = answer.candidates || [];
      return h('div', { class: 'group', style: 'margin-top: 12px' },
        h('div', { class: 'group-head' }, h('b', null, key + ' · ' + answer.notes + ' note' + (answer.notes > 1 ? 's' : '') +
          (known ? '' : ' · not a registry field'))),
        candidates.length ? h('ul', { class: 'list' }, candidates.map((c) => h('li', null,
          h('span', { class: 'mono fill' }, c.expr),
          h('span', { class: c.fits === c.notes ? 'badge good' : 'badge' }, c.fits + ' of ' + c.notes),
          h('span', { class: 'muted' }, '±' + (typeof c.mean_error === 'number' ? c.mean_error.toFixed(1) : '–')),
          h('button', { class: 'small', onclick: () => show(key, c.expr) }, 'Show'),
          known ? h('button', { class: 'small primary', onclick: () => addMapping(key, c.expr) }, 'Use') : null)))
          : h('p', { class: 'muted' }, 'No reading of the packets gives these values.'));
    }));
}

// Live reads with the draft only once it is checked: the check runs first, or Live says why it cannot.
const watchLive = guard(async () => {
  const s = session();
  const draft = s && s.draft;
  if (!draft) {
    setTab('live');
    toast('Nothing is mapped yet, so nothing reads it: map a field first.', true);
    return;
  }
  const answer = await Service.check(draft);
  if (!S.yamlDirty) S.checked = Object.assign({}, answer, { yaml: draft });
  await loadState();
  setTab('live');
  if (answer.compiled === false) toast('Live cannot use the table: it does not compile. Save shows why.', true);
  else if (s.from_file) toast('This is a recording: Live shows the table on the device itself. Choose it in Devices.');
});

function designPanel() {
  const s = session();
  const d = design();
  const set = (member) => (e) => {
    const next = design();
    const v = e.target.value;
    if (member === 'stale_after_ms') {
      const n = v.trim() ? decimalOf(v) : 0;
      if (n === null) {
        toast(PLAIN_NUMBER, true);
        return;
      }
      next.stale_after_ms = n === 0 ? 3000 : n;
    } else {
      next[member] = v;
    }
    saveDesign(next);
  };
  const input = (member, placeholder, cls) => h('input', { class: cls || null, value: String(d[member]), placeholder,
    style: 'width: 100%', onchange: set(member) });
  const show = (m) => {
    S.field = m.field;
    S.sel = [];
    setExpr(m.expr);
  };
  const remove = (m) => {
    const next = design();
    next.mappings = next.mappings.filter((x) => x.field !== m.field);
    saveDesign(next);
  };
  return h('div', { class: 'panel' },
    h('h2', null, 'The table so far'),
    s.draft_edited ? h('div', { class: 'problem' }, 'The table text was edited by hand in Save: changing anything here rewrites it.') : null,
    d.mappings.length ? h('ul', { class: 'list' }, d.mappings.map((m) => h('li', null,
      h('b', null, m.field), h('span', { class: 'fill' }, '← ', h('span', { class: 'mono' }, m.expr)),
      h('button', { class: 'small ghost', onclick: () => show(m) }, 'Show'),
      h('button', { class: 'small ghost', onclick: () => remove(m) }, 'Remove'))))
      : h('p', { class: 'muted' }, 'Nothing mapped yet.'),
    h('label', null, 'Device name'), input('name', s.name),
    h('label', null, 'Table id (file name)'), input('id', 'made from the name'),
    h('label', null, 'Only read packets when… (optional)'), input('only_when', 'u8[2] == 0', 'mono'),
    h('div', { class: 'row', style: 'align-items: flex-end' },
      h('div', { class: 'fill' }, h('label', null, 'What tells two of these apart (optional)'), input('instance_expr', 'u8[3]', 'mono')),
      h('div', { style: 'width: 130px' }, h('label', null, 'Called'), input('instance_label', 'bike'))),
    h('label', null, 'Silent after (ms)'), input('stale_after_ms', '3000'),
    h('label', null, 'Where this knowledge comes from'), input('provenance', 'My own capture, compared with the device’s display.'),
    h('label', null, 'Device and firmware checked on'), input('verified_on', s.name),
    h('div', { class: 'row', style: 'margin-top: 12px' },
      h('button', { onclick: watchLive }, 'Next: watch it live →'),
      h('button', { class: 'ghost', onclick: () => setTab('save') }, 'Check and save →'),
      h('button', { class: 'ghost', onclick: downloadCsv, title: 'The values of the table so far over this recording' }, 'Download CSV')));
}

function viewMap() {
  if (!session()) return needSession('Choose a device or open a capture first.');
  return h('div', { class: 'cols' },
    h('div', null, pickPanel()),
    h('div', null, solvePanel(), designPanel()));
}

function newFieldDialog() {
  const dialog = $('#dialog');
  const similar = h('div', { id: 'nf-similar' });
  const labelled = (label, control, style) => h('div', { style }, h('label', null, label), control);
  const options = (pairs, chosen) => pairs.map(([text, value]) => h('option', { value, selected: value === chosen }, text));
  const post = guard(async (confirmNew) => {
    const value = (id) => $('#' + id).value;
    const body = {
      key: value('nf-key').trim(),
      name: value('nf-name'),
      unit: value('nf-unit'),
      type: value('nf-type'),
      decimals: Number(value('nf-decimals')) || 1,
      min: Number(value('nf-min')),
      max: Number(value('nf-max')),
      kind: value('nf-kind'),
      description: value('nf-description'),
      confirm_new: confirmNew,
    };
    const answer = await Service.field(body);
    if (Array.isArray(answer.similar)) {
      const use = (key) => {
        S.field = key;
        dialog.close();
        render();
      };
      similar.replaceChildren(
        h('div', { class: 'problem' }, 'Fields like this already exist. Use one of them if it means the same thing:'),
        h('ul', { class: 'list' }, answer.similar.map((f) => h('li', null,
          h('b', null, f.key),
          h('span', { class: 'muted fill' }, f.name + (f.unit ? ' (' + f.unit + ')' : '') + ' — ' + (f.description || '')),
          h('button', { class: 'small', onclick: () => use(f.key) }, 'Use this')))),
        h('button', { onclick: () => post(true) }, 'Mine is different: add it'));
      return;
    }
    dialog.close();
    await loadState();
    S.field = answer.key;
    toast('Field ' + answer.key + ' added to registry/fields (experimental)');
    render();
  });
  dialog.replaceChildren(
    h('h2', null, 'A new field'),
    h('p', { class: 'hint' }, 'Only for a measurement the registry has no field for. It starts as experimental.'),
    h('div', { class: 'row' },
      labelled('Key (lower case, _)', h('input', { id: 'nf-key', placeholder: 'body_temperature' })),
      labelled('Name', h('input', { id: 'nf-name', placeholder: 'Body temperature' })),
      labelled('Unit', h('input', { id: 'nf-unit', placeholder: '°C', style: 'width: 80px' }))),
    h('div', { class: 'row' },
      labelled('Number', h('select', { id: 'nf-type' }, options([['whole number', 'int'], ['decimal', 'decimal']], 'int'))),
      labelled('Decimals', h('input', { id: 'nf-decimals', type: 'number', min: 1, max: 4, value: '1', style: 'width: 80px' })),
      labelled('Lowest plausible', h('input', { id: 'nf-min', type: 'number', value: '0', style: 'width: 110px' })),
      labelled('Highest plausible', h('input', { id: 'nf-max', type: 'number', value: '100', style: 'width: 110px' })),
      labelled('Kind', h('select', { id: 'nf-kind' }, options([['the value right now', 'instantaneous'],
        ['a running total', 'cumulative'], ['one thing that happened', 'event'], ['a setting or state', 'state']], 'instantaneous')))),
    h('label', null, 'What it means, in a sentence'),
    h('input', { id: 'nf-description', style: 'width: 100%', placeholder: 'Core body temperature right now, in degrees Celsius.' }),
    similar,
    h('div', { class: 'row', style: 'justify-content: flex-end; margin-top: 14px' },
      h('button', { class: 'ghost', onclick: () => dialog.close() }, 'Cancel'),
      h('button', { class: 'primary', onclick: () => post(false) }, 'Add field')));
  if (!dialog.open) dialog.showModal();
}

// ==== Live ====

const STANDARD = [
  { id: 'FTMS', title: 'FTMS (the standard for trainers and bikes)', keys: ['power', 'cadence', 'speed', 'heartRate', 'resistance'] },
  { id: 'CPS', title: 'Cycling Power (standard)', keys: ['power', 'cadence', 'speed'] },
  { id: 'CSC', title: 'Speed and Cadence (standard)', keys: ['cadence', 'speed'] },
  { id: 'HR', title: 'Heart Rate (standard)', keys: ['heartRate'] },
];

const STANDARD_FIELDS = {
  power: { key: 'power', name: 'Power', unit: 'W', decimals: 0 },
  cadence: { key: 'cadence', name: 'Cadence', unit: 'rpm', decimals: 0 },
  speed: { key: 'speed', name: 'Speed', unit: 'km/h', decimals: 1 },
  heartRate: { key: 'heartRate', name: 'Heart rate', unit: 'bpm', decimals: 0 },
  resistance: { key: 'resistance', name: 'Resistance', unit: '', decimals: 0 },
};

// The standard group that a live table of these ids already shows.
const TABLE_SHOWS = {
  'std-ftms-bike': 'FTMS',
  'std-cycling-power': 'CPS',
  'std-speed-cadence': 'CSC',
  'std-heart-rate': 'HR',
};

function testerNow() {
  const packets = S.capture ? S.capture.packets : [];
  return packets.length ? packets[packets.length - 1][0] : 0;
}

function liveGroups() {
  const groups = [];
  const source = S.live.source;
  let skip = null;
  if (source) {
    const s = session();
    const tables = (S.state && S.state.registry && S.state.registry.tables) || [];
    const table = tables.find((t) => t.id === source.table);
    let hint = 'Movra table “' + source.table + '” (version ' + source.table_version + ')';
    if (table && table.draft && !(s && s.draft)) {
      hint += ' · DRAFT: written from documentation, never tried on this device. Your answers below are what verifies it.';
    }
    groups.push({
      id: 'movra',
      title: source.name,
      hint,
      tiles: (source.fields || []).map((f) => ({
        id: 'movra:' + f.key,
        proto: f.type === 'list' ? 'movra-list' : 'movra',
        key: f.key,
        f,
        value: S.live.values[f.key],
        stale: S.live.stale,
      })),
    });
    skip = TABLE_SHOWS[source.table] || null;
  }
  const src = Tester.state().src;
  const now = testerNow();
  for (const g of STANDARD) {
    const rec = src[g.id];
    if (g.id === skip || !rec || rec.at === undefined || rec.at === null) continue;
    const tiles = g.keys.filter((k) => rec[k] !== undefined && rec[k] !== null).map((k) => ({
      id: g.id + ':' + k,
      proto: g.id,
      key: k,
      f: Object.assign({}, STANDARD_FIELDS[k], { key: g.id + '-' + k }),
      value: rec[k],
      stale: now - rec.at > 4000,
    }));
    if (tiles.length) groups.push({ id: g.id, title: g.title, hint: 'read by the standard, no table needed', tiles });
  }
  return groups;
}

function showingLive() {
  return S.advanced ? S.tab === 'live' : !!session();
}

function currentTile(id) {
  for (const g of liveGroups()) {
    const tile = g.tiles.find((t) => t.id === id);
    if (tile) return tile;
  }
  return undefined;
}

function shownOf(tile) {
  return Array.isArray(tile.value) ? tile.value[tile.value.length - 1] : tile.value;
}

function verdictOf(tile) {
  if (!S.capture) return null;
  if (tile.proto === 'movra') {
    const line = S.capture.confirms.filter((c) => c.field === tile.key).pop();
    if (!line) return null;
    if (line.ok) return { ok: true, text: 'you said this is right' };
    const said = line.console !== undefined && line.console !== null ? ' (display showed ' + line.console + ')' : '';
    return { ok: false, text: 'you said this is wrong' + said };
  }
  const key = tile.proto + ' ' + tile.key;
  const note = notesNow().filter((n) => noteAbout(n, NOTE.right, key) || noteAbout(n, NOTE.problem, key)).pop();
  if (!note) return null;
  return noteAbout(note, NOTE.right, key)
    ? { ok: true, text: 'you said this is right' }
    : { ok: false, text: 'you said this is wrong' };
}

const sayRight = guard(async (id) => {
  const tile = currentTile(id);
  if (!tile) return;
  if (tile.proto === 'movra') await Service.confirm(tile.key);
  else await Service.note(NOTE.right + tile.proto + ' ' + tile.key + ' (showed ' + fmt(shownOf(tile), tile.f) + ')');
  toast(tile.f.name + ': right');
});

function sayWrong(id) {
  const tile = currentTile(id);
  if (!tile) return;
  const dialog = $('#dialog');
  const shown = fmt(shownOf(tile), tile.f);
  const unit = tile.f.unit ? ' ' + tile.f.unit : '';
  const input = h('input', { style: 'width: 100%', placeholder: 'e.g. the console shows about 70 · it jumps around · it is double' });
  const save = guard(async () => {
    const text = input.value.trim();
    const number = text !== '' ? decimalOf(text) : null;
    if (number === null && looksNumeric(text)) throw new Error(PLAIN_NUMBER);
    if (tile.proto === 'movra') {
      const verdict = { wrong: true };
      if (number !== null) verdict.console = number;
      await Service.confirm(tile.key, verdict);
      if (text && number === null) {
        await Service.note(NOTE.problem + tile.f.name + ': ' + text + ' (showed ' + shown + ')');
      }
    } else {
      await Service.note(NOTE.problem + tile.proto + ' ' + tile.key + ': ' + (text || 'wrong') + ' (showed ' + shown + ')');
    }
    dialog.close();
    toast(S.advanced ? 'Saved. Tell your assistant: it can see what the device sent at that moment.'
      : 'Saved. Say what is wrong in “Anything missing or wrong?” below, then send it to us.');
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') save();
  });
  dialog.replaceChildren(
    h('h2', null, tile.f.name + ' is wrong'),
    h('p', { class: 'hint' }, 'It showed ' + shown + unit + ' when you pressed. If you can, say what you saw on the ' +
      'device, in your own words. You can leave this empty.'),
    input,
    h('div', { class: 'row', style: 'justify-content: flex-end; margin-top: 14px' },
      h('button', { onclick: () => dialog.close() }, 'Cancel'),
      h('button', { class: 'primary', onclick: save }, 'Save “wrong”')));
  if (!dialog.open) dialog.showModal();
  input.focus();
}

function liveStatus(groups) {
  const s = session();
  const simple = !S.advanced;
  const quietFor = typeof S.lastPacketAt === 'number' ? Math.round((Date.now() - S.lastPacketAt) / 1000) : null;
  if (!s || !s.recording) {
    if (s && s.from_file) return ['stopped', 'A recording', simple ? '' : 'Live values need the device: choose it in Devices.'];
    return ['stopped', 'Stopped', simple ? '' : 'Nothing is being read. Press “Start again” to listen.'];
  }
  if (quietFor === null) {
    return simple
      ? ['listening waiting', 'Connecting to your device…', 'This can take up to 20 seconds. Keep it awake: pedal, press a button, or put the strap on.']
      : ['listening', 'Listening… nothing received yet', 'Wake the device: pedal, press a button, put the strap on.'];
  }
  if (S.serviceLost) return ['quiet', STOPPED, ''];
  if (quietFor > 8) return ['quiet', 'Nothing received for ' + quietFor + ' s', 'The device has gone quiet, or is out of range.'];
  if (!groups.length) {
    return simple
      ? ['listening', 'We can hear your device, but Movra can\'t read its numbers yet', 'That is fine: keep it going for a minute, then send it to us below. That is how a device gets added.']
      : ['listening', 'Receiving data, but nothing reads it yet', 'No table and no standard profile knows these packets. See them in Record, and map them in Map.'];
  }
  let n = 0;
  for (const g of groups) n += g.tiles.filter((t) => t.value !== undefined).length;
  return ['receiving', 'Receiving · ' + n + ' value' + (n === 1 ? '' : 's') + ' reported', ''];
}

function tileEl(tile) {
  const simple = !S.advanced;
  const desc = fieldOf(tile.key);
  return h('div', { class: 'tile', 'data-id': tile.id },
    h('div', { class: 'name' }, h('span', null, tile.f.name, tile.f.unit ? h('span', { class: 'unit' }, ' ' + tile.f.unit) : null)),
    h('div', { class: 'value' }),
    h('div', { class: 'desc' }, (desc && desc.description) || ''),
    h('div', { class: 'verdict' }),
    h('div', { class: 'row' }, simple
      ? [h('button', { class: 'yes', onclick: () => sayRight(tile.id) }, 'Looks right'),
        h('button', { class: 'linkish wrong', onclick: () => sayWrong(tile.id) }, 'Looks wrong')]
      : [h('button', { class: 'yes', onclick: () => sayRight(tile.id) }, 'Yes, this is right'),
        h('button', { class: 'no', onclick: () => sayWrong(tile.id) }, 'No, this is wrong')]));
}

function setText(el, text, cls) {
  if (el.textContent !== text) el.textContent = text;
  if (cls !== undefined && el.className !== cls) el.className = cls;
}

function updateTile(el, tile) {
  const list = Array.isArray(tile.value);
  el.classList.toggle('silent', !!tile.stale);
  el.classList.toggle('list', list);
  const value = el.querySelector('.value');
  if (tile.value === undefined) {
    setText(value, 'nothing reported yet', 'value none');
  } else {
    const more = list && tile.value.length > 1 ? '  (' + tile.value.length + ' in the last packet)' : '';
    setText(value, fmt(shownOf(tile), tile.f) + more, 'value');
  }
  const verdict = verdictOf(tile);
  const line = el.querySelector('.verdict');
  if (!verdict) setText(line, 'not checked yet', 'verdict muted');
  else setText(line, (verdict.ok ? '✓ ' : '✗ ') + verdict.text, verdict.ok ? 'verdict good' : 'verdict bad');
}

function renderTiles() {
  const box = $('#tiles');
  if (!box) return;
  const groups = liveGroups();
  const status = $('#live-status');
  if (status) {
    const [style, big, small] = liveStatus(groups);
    const key = big + '\n' + small;
    if (status.dataset.texts !== key) {
      status.dataset.texts = key;
      status.className = 'live-status ' + style;
      status.replaceChildren(h('div', { class: 'big' }, big));
      if (small) status.append(h('div', { class: 'muted' }, small));
    }
  }
  if (!groups.length) {
    box.replaceChildren();
    box.dataset.signature = '';
    return;
  }
  // Rebuilt only when the set of tiles changes, so nothing moves under the person's pointer.
  const signature = groups.map((g) => g.id + '=' + g.tiles.map((t) => t.id).join(',')).join('|');
  if (box.dataset.signature !== signature) {
    box.dataset.signature = signature;
    box.replaceChildren(...groups.map((g) => h('div', { class: 'group' },
      h('div', { class: 'group-head' }, h('b', null, g.title), h('span', { class: 'muted' }, ' · ' + g.hint)),
      h('div', { class: 'tiles' }, g.tiles.map(tileEl)))));
  }
  const els = box.querySelectorAll('.tile');
  let k = 0;
  for (const g of groups) for (const tile of g.tiles) updateTile(els[k++], tile);
}

function fileName(path) {
  const parts = String(path).split(/[/\\]/);
  return parts[parts.length - 1];
}

function viewLive() {
  const s = session();
  if (!s) return needSession('Choose a device first.');
  const start = guard(async () => {
    await Service.startRecording();
    await reload();
  });
  const stop = guard(async () => {
    await Service.stopRecording();
    await reload();
    toast('Stopped and saved.');
  });
  let state;
  if (s.from_file) {
    state = h('div', { class: 'problem' }, 'This is a capture file. Live values need the device: choose it in Devices.');
  } else if (!s.recording) {
    state = h('div', { class: 'row' },
      h('span', { class: 'good' }, s.file ? '✓ Saved as ' + fileName(s.file) : 'Stopped.'),
      s.file ? h('a', { class: 'btn', href: Service.CAPTURE_FILE, download: '' }, 'Download it to send') : null,
      h('button', { class: 'primary', onclick: start }, 'Start again (a new recording)'));
  } else {
    state = h('div', { class: 'row' },
      h('span', { class: 'dot rec' }), h('span', null, 'Recording what the device sends'),
      h('button', { class: 'danger', onclick: stop }, 'Stop and save'));
  }
  const input = draftField('input', 'live-note', { class: 'fill', placeholder: 'everything freezes for a few seconds now and then · …' });
  const note = guard(async () => {
    const text = input.value;
    if (!text.trim()) return;
    await Service.note(NOTE.problem + text);
    clearDraft(input, text);
    toast('Saved with the time.');
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') note();
  });
  const problems = notesNow().filter((n) => noteUnder(n, NOTE.problem) !== null).slice(-5).reverse();
  return h('div', null,
    h('div', { class: 'panel' },
      h('h2', null, 'Live: ' + s.name),
      h('p', { class: 'hint' }, 'What the device is sending right now, grouped by what reads it. Use the device ' +
        'normally and look at its own display: for each value, is this right? You do not need to match an exact ' +
        'number, they move. If something is wrong, say so here and then tell your assistant what you saw.'),
      state,
      h('div', { id: 'live-status', class: 'live-status', style: 'margin-top: 14px' }),
      h('div', { id: 'tiles' })),
    seriesPanel(),
    h('div', { class: 'panel' },
      h('h2', null, 'Anything else?'),
      h('p', { class: 'hint' }, 'Something that is not about one value. Saved in the recording with the time.'),
      h('div', { class: 'row' }, input, h('button', { onclick: note, disabled: !s.recording }, 'Save')),
      h('ul', { class: 'list' }, problems.map((n) => h('li', null,
        h('span', { class: 'muted mono' }, secs(n.t)), h('span', null, noteUnder(n, NOTE.problem)))))));
}

// ==== Save ====

function viewSave() {
  const s = session();
  if (!s) return needSession('Choose a device or open a capture first.');
  const saveButton = h('button', { class: 'primary', onclick: () => save(false) }, 'Save');
  const why = h('span', { class: 'muted why' });
  // A disabled Save says what it waits for.
  const updateSave = () => {
    const reason = saveBlockedBy(s);
    saveButton.disabled = reason !== null;
    setText(why, reason === null ? '' : reason);
  };
  // A YAML line wrapped on screen would read as two lines: the editor scrolls sideways instead.
  const editor = h('textarea', { spellcheck: 'false', wrap: 'off', value: S.yaml, 'data-focus': 'table-text', oninput: (e) => {
    S.yaml = e.target.value;
    S.yamlDirty = true;
    updateSave();
  } });
  const save = guard(async (overwrite) => {
    S.saved = await Service.save(S.yaml, overwrite);
    render();
  });
  updateSave();
  const draft = s.draft || '';
  const restart = S.checked && !S.checked.ok && draft && draft !== S.yaml
    ? h('button', { onclick: startAgain }, 'Start again from the table so far') : null;
  return h('div', { class: 'cols' },
    h('div', null, h('div', { class: 'panel' },
      h('h2', null, 'The table'),
      h('p', { class: 'hint' }, 'Written from the Map step; you can edit it here. This is the file that goes into the registry.'),
      editor,
      h('div', { class: 'row', style: 'margin-top: 10px' },
        h('button', { class: 'primary', onclick: guard(runCheck) }, 'Check'),
        restart,
        h('button', { onclick: () => saveDesign(design()) }, 'Rewrite from the Map step')))),
    h('div', null,
      h('div', { class: 'panel' },
        h('h2', null, 'Check'),
        h('p', { class: 'hint' }, 'The same judgement the automated checks make: this capture is replayed through the ' +
          'table and compared with your notes and confirmations.'),
        checkResult()),
      h('div', { class: 'panel' },
        h('h2', null, 'Save to the registry'),
        h('p', { class: 'hint' }, 'Writes the table and this capture into registry/tables and runs the full check. ' +
          'Nothing is committed or pushed.'),
        h('div', { class: 'row' }, saveButton, why),
        savedResult(save))));
}

// Why Save cannot be pressed now, or null.
function saveBlockedBy(s) {
  if (s.recording) return 'Stop the recording first';
  if (!S.checked || S.checked.yaml !== S.yaml) return 'Check it first';
  if (!S.checked.ok) return 'The check does not pass';
  return null;
}

// The editor's text goes back to the last table that compiled, by the person's choice only.
function startAgain() {
  const s = session();
  S.yaml = (s && s.draft) || '';
  S.yamlDirty = false;
  S.checked = null;
  render();
}

// A problem with the line of the checked text it names, where it names one.
function problemEl(text, yaml) {
  const at = /\bline (\d+)/.exec(text);
  const lines = typeof yaml === 'string' ? yaml.split('\n') : [];
  const n = at ? Number(at[1]) : 0;
  const line = n >= 1 && n <= lines.length && lines[n - 1].trim() ? lines[n - 1] : null;
  return [h('div', { class: 'problem' }, text), line !== null ? h('pre', { class: 'problem-line' }, n + ' | ' + line) : null];
}

function checkResult() {
  const c = S.checked;
  if (!c) return h('p', { class: 'muted' }, 'Not checked yet.');
  const verdict = c.ok ? h('span', { class: 'badge good' }, 'passes')
    : h('span', { class: 'badge bad' }, c.compiled === false ? 'does not compile' : 'does not pass');
  return h('div', null,
    h('p', null, verdict, ' ', h('span', { class: 'muted' }, c.summary || '')),
    (c.problems || []).flatMap((p) => problemEl(p, c.yaml)),
    Object.entries(c.series || {}).map(([key, points]) => {
      const last = points.length ? points[points.length - 1][1] : undefined;
      return saveChart(key, points,
        h('div', { class: 'row' }, h('b', null, key), h('span', { class: 'muted' }, points.length + ' values · last ' + fmt(last))));
    }));
}

function savedResult(save) {
  const r = S.saved;
  if (!r) return null;
  if (r.ok) {
    return h('div', null,
      h('p', { class: 'good' }, 'Saved: ' + r.table + ' and ' + r.capture),
      h('p', { class: 'muted' }, r.folder ? 'To propose it for the official registry, run these in ' + r.folder + ':'
        : 'To propose it for the official registry, run these in the folder that holds the registry:'),
      h('pre', null, (r.next || []).join('\n')));
  }
  return h('div', null,
    (r.problems || []).map((p) => h('div', { class: 'problem' }, p)),
    r.exists ? h('button', { class: 'danger', onclick: () => save(true) }, 'Replace the existing table') : null);
}

async function runCheck() {
  const yaml = S.yaml;
  const answer = await Service.check(yaml);
  S.checked = Object.assign({}, answer, { yaml });
  // A check that fails keeps the text as typed: only a passing one may take the service's draft.
  S.yamlDirty = !answer.ok;
  await loadState();
  render();
}

// ==== Time cursor, bits, marks, charts, export ====

// What these tools keep of their own, for the open source only: the moment shown (null follows the
// newest packet), the chosen run of bits, readings kept on Map's chart to compare, each chart's zoom,
// the fields Live charts, and the charts on screen.
const T = { source: null, cursor: null, bits: null, overlays: [], zoom: {}, liveKeys: null, charts: new Set() };

// ---- The table language, as far as the page needs it ----
// Which bytes and bits a reading reads (the marks), and its value over one packet (the export and
// Live's chart). The service stays the judge of series, solver and check.

const READERS = {
  u8: [1, false, true], i8: [1, true, true], u16le: [2, false, true], u16be: [2, false, false],
  i16le: [2, true, true], i16be: [2, true, false], u24le: [3, false, true], u32le: [4, false, true],
};
const EXPR_OPS = ['<<', '>>', '==', '!=', '<=', '>=', '&&', '||', '+', '-', '*', '/', '&', '|', '^', '<', '>', '!', '?', ':',
  '(', ')', '[', ']'];
const EXPR_LEVELS = [['||'], ['&&'], ['==', '!=', '<=', '>=', '<', '>'], ['|'], ['^'], ['&'], ['<<', '>>'], ['+', '-'], ['*', '/']];

function exprTokens(text) {
  const out = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/[\t\n\v\f\r ]/.test(c)) {
      i += 1;
    } else if (c === '0' && /[xX]/.test(text[i + 1] || '')) {
      const digits = /^[0-9a-fA-F]*/.exec(text.slice(i + 2))[0];
      if (!digits || digits.replace(/^0+/, '').length > 16) return null;
      out.push({ num: Number(BigInt('0x' + digits)) });
      i += 2 + digits.length;
    } else if (/[0-9]/.test(c)) {
      const run = /^[0-9.]*/.exec(text.slice(i))[0];
      if (!/^[0-9]+\.?[0-9]*$/.test(run)) return null;
      out.push({ num: Number(run) });
      i += run.length;
    } else if (/[A-Za-z]/.test(c)) {
      const word = /^[A-Za-z][A-Za-z0-9_]*/.exec(text.slice(i))[0];
      out.push({ id: word });
      i += word.length;
    } else {
      const op = EXPR_OPS.find((o) => text.startsWith(o, i));
      if (!op) return null;
      out.push({ op });
      i += op.length;
    }
  }
  return out;
}

// The tree of a reading, or null when the page cannot read it (the service then says why).
function parseExpr(text) {
  const toks = exprTokens(String(text || ''));
  if (!toks) return null;
  let k = 0;
  const fail = () => {
    throw new Error('expr');
  };
  const isOp = (op) => k < toks.length && toks[k].op === op;
  const take = (op) => (isOp(op) ? (k += 1) : fail());
  function cond() {
    const c = level(0);
    if (!isOp('?')) return c;
    k += 1;
    const a = cond();
    take(':');
    return { k: 'cond', c, a, b: cond() };
  }
  function level(n) {
    if (n === EXPR_LEVELS.length) return unary();
    let left = level(n + 1);
    while (k < toks.length && EXPR_LEVELS[n].includes(toks[k].op)) {
      const op = toks[k].op;
      k += 1;
      left = { k: 'bin', op, a: left, b: level(n + 1) };
    }
    return left;
  }
  function unary() {
    if (isOp('!') || isOp('-')) {
      const op = toks[k].op;
      k += 1;
      return { k: op === '!' ? 'not' : 'neg', a: unary() };
    }
    return primary();
  }
  function primary() {
    const t = toks[k++] || fail();
    if (t.num !== undefined) return { k: 'num', v: t.num };
    if (t.id !== undefined && isOp('[')) {
      k += 1;
      const p = toks[k++];
      if (!p || !Number.isInteger(p.num) || p.num > 4095) fail();
      take(']');
      if (!READERS[t.id]) fail();
      return { k: 'rd', r: t.id, p: p.num };
    }
    // Outside a table nothing supplies a rate or a wheel: they have no value, as in the service's series.
    if (t.id === 'rate' || t.id === 'wheel') return { k: 'none' };
    if (t.op === '(') {
      const e = cond();
      take(')');
      return e;
    }
    return fail();
  }
  try {
    const e = cond();
    return k === toks.length ? e : null;
  } catch (e) {
    return null;
  }
}

function readAt(bytes, r, p) {
  const [w, signed, little] = READERS[r];
  if (p + w > bytes.length) return undefined;
  let v = 0;
  for (let i = 0; i < w; i++) v = v * 256 + bytes[little ? p + w - 1 - i : p + i];
  return signed && v >= 2 ** (8 * w - 1) ? v - 2 ** (8 * w) : v;
}

// A number as the language's 64-bit integer: truncated, saturating, NaN as 0.
function int64(x) {
  if (Number.isNaN(x)) return 0n;
  if (x >= 9223372036854775808) return 9223372036854775807n;
  if (x <= -9223372036854775808) return -9223372036854775808n;
  return BigInt(Math.trunc(x));
}

const small = (x) => Number.isInteger(x) && x >= -2147483648 && x <= 2147483647;

function binary(op, a, b) {
  switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/': return b === 0 ? undefined : a / b;
    case '&': return small(a) && small(b) ? a & b : Number(BigInt.asIntN(64, int64(a) & int64(b)));
    case '|': return small(a) && small(b) ? a | b : Number(BigInt.asIntN(64, int64(a) | int64(b)));
    case '^': return small(a) && small(b) ? a ^ b : Number(BigInt.asIntN(64, int64(a) ^ int64(b)));
    case '<<':
    case '>>': {
      const n = int64(b);
      if (n < 0n || n > 32n) return undefined;
      if (op === '>>' && small(a)) return n === 32n ? (a < 0 ? -1 : 0) : a >> Number(n);
      return Number(BigInt.asIntN(64, op === '<<' ? int64(a) << n : int64(a) >> n));
    }
    case '==': return a === b ? 1 : 0;
    case '!=': return a === b ? 0 : 1;
    case '<': return a < b ? 1 : 0;
    case '<=': return a <= b ? 1 : 0;
    case '>': return a > b ? 1 : 0;
    case '>=': return a >= b ? 1 : 0;
    case '&&': return a !== 0 && b !== 0 ? 1 : 0;
    default: return a !== 0 || b !== 0 ? 1 : 0;
  }
}

// The value over one payload, or undefined where the language gives none.
function evalExpr(e, bytes) {
  switch (e.k) {
    case 'num': return e.v;
    case 'rd': return readAt(bytes, e.r, e.p);
    case 'not': {
      const a = evalExpr(e.a, bytes);
      return a === undefined ? undefined : a === 0 ? 1 : 0;
    }
    case 'neg': {
      const a = evalExpr(e.a, bytes);
      return a === undefined ? undefined : -a;
    }
    case 'cond': {
      const c = evalExpr(e.c, bytes);
      if (c === undefined) return undefined;
      return evalExpr(c !== 0 ? e.a : e.b, bytes);
    }
    case 'bin': {
      const a = evalExpr(e.a, bytes);
      if (a === undefined) return undefined;
      const b = evalExpr(e.b, bytes);
      return b === undefined ? undefined : binary(e.op, a, b);
    }
    default: return undefined;
  }
}

const ALL_BITS = (1n << 64n) - 1n;

// The bits of each byte position that a reading's value depends on, as position -> mask (bit 0 the
// lowest). A mask or a shift by a constant narrows what a reader contributes: (u8[3] >> 4) & 15
// reads bits 4 to 7 of byte 3 only.
function readsOf(e, mask = ALL_BITS, out = new Map()) {
  const add = (pos, m) => {
    if (m) out.set(pos, (out.get(pos) || 0) | m);
  };
  const whole = (c) => c.k === 'num' && Number.isInteger(c.v) && c.v >= 0;
  if (e.k === 'rd') {
    const [w, signed, little] = READERS[e.r];
    const bits = BigInt(8 * w);
    let m = mask & ((1n << bits) - 1n);
    if (signed && mask >> (bits - 1n)) m |= 1n << (bits - 1n);
    for (let i = 0; i < w; i++) add(little ? e.p + i : e.p + w - 1 - i, Number((m >> BigInt(8 * i)) & 255n));
  } else if (e.k === 'bin' && e.op === '&' && (whole(e.a) || whole(e.b))) {
    const [c, x] = whole(e.b) ? [e.b, e.a] : [e.a, e.b];
    readsOf(x, mask & (c.v >= 2 ** 63 ? ALL_BITS : BigInt(c.v)), out);
  } else if (e.k === 'bin' && (e.op === '>>' || e.op === '<<') && whole(e.b) && e.b.v <= 32) {
    const n = BigInt(e.b.v);
    readsOf(e.a, e.op === '>>' ? (mask << n) & ALL_BITS : mask >> n, out);
  } else {
    for (const part of [e.a, e.b, e.c]) if (part) readsOf(part, ALL_BITS, out);
  }
  return out;
}

const holds = (v) => v !== undefined && v !== 0;

// ---- The table so far, over the open source ----

// The stream the design reads: its own, else the source's first, as the service drafts it.
function tableStream() {
  const s = session();
  if (!s) return null;
  const d = s.design;
  if (d && d.stream) return d.stream;
  return s.streams && s.streams.length ? s.streams[0].key : null;
}

// Where each mapped field reads in the stream shown: position -> [{key, mask}].
function fieldMarks() {
  const marks = new Map();
  if (!S.stream || tableStream() !== S.stream) return marks;
  for (const m of design().mappings) {
    const tree = parseExpr(m.expr);
    if (!tree) continue;
    for (const [pos, mask] of readsOf(tree)) {
      if (!marks.has(pos)) marks.set(pos, []);
      marks.get(pos).push({ key: m.field, mask });
    }
  }
  return marks;
}

// Decoded rows [t, {key: value}] of the table so far, kept and extended as packets arrive.
const decoded = { key: null, capture: null, done: 0, keys: [], rows: [] };

function tableRows() {
  const d = design();
  const stream = tableStream();
  const key = JSON.stringify([stream, d.only_when, d.mappings]);
  if (decoded.key !== key || decoded.capture !== S.capture) {
    Object.assign(decoded, { key, capture: S.capture, done: 0, rows: [] });
    decoded.keys = [...new Set(d.mappings.map((m) => m.field))];
    decoded.maps = d.mappings.map((m) => ({ field: m.field, value: parseExpr(m.expr),
      when: m.only_when && m.only_when.trim() ? parseExpr(m.only_when) : true }));
    // A condition the page cannot read lets nothing through rather than everything.
    decoded.when = d.only_when.trim() ? parseExpr(d.only_when) : true;
  }
  const packets = S.capture && stream ? S.capture.packets : [];
  for (; decoded.done < packets.length; decoded.done++) {
    const p = packets[decoded.done];
    if (p[1] !== stream || !decoded.when) continue;
    const bytes = bytesOfPacket(p);
    if (decoded.when !== true && !holds(evalExpr(decoded.when, bytes))) continue;
    const values = {};
    let any = false;
    for (const m of decoded.maps) {
      if (!m.value || !m.when || (m.when !== true && !holds(evalExpr(m.when, bytes)))) continue;
      const v = evalExpr(m.value, bytes);
      if (v === undefined) continue;
      values[m.field] = v;
      any = true;
    }
    if (any) decoded.rows.push([p[0], values]);
  }
  return decoded;
}

// ---- The time cursor ----

function resetToolsOnNewSource() {
  const s = session();
  const key = s ? [s.name, s.file, s.device_id, s.from_file].join('\u0000') : '';
  if (key === T.source) return;
  Object.assign(T, { source: key, cursor: null, bits: null, overlays: [], zoom: {}, liveKeys: null });
}

function recordingEnd() {
  if (!S.capture) return 0;
  const last = (list, at) => (list.length ? at(list[list.length - 1]) : 0);
  return Math.max(last(S.capture.packets, (p) => p[0]), last(S.capture.notes, (n) => n.t), last(S.capture.confirms, (c) => c.t));
}

// The index of the last packet at or before t (-1 when none).
function packetAt(packets, t) {
  let lo = 0;
  let hi = packets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (packets[mid][0] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// The packets of the stream shown up to the moment looked at.
function cursorPackets() {
  const packets = streamPackets();
  if (T.cursor === null) return packets;
  return packets.slice(0, packetAt(packets, T.cursor) + 1);
}

function setCursor(t) {
  T.cursor = t === null ? null : Math.max(0, Math.min(t, recordingEnd()));
  renderSoon();
}

// One packet of the stream shown to the left or right; past the newest, follows again.
function stepCursor(by) {
  const packets = streamPackets();
  if (!packets.length) return;
  // before the first packet the one shown is "none", and Right goes to the first
  const at = T.cursor === null ? packets.length - 1 : packetAt(packets, T.cursor);
  const next = at + by;
  if (next >= packets.length) setCursor(session() && session().recording ? null : packets[packets.length - 1][0]);
  else setCursor(packets[Math.max(0, next)][0]);
}

function timelineEl() {
  resetToolsOnNewSource();
  const bar = h('div', { class: 'timeline', 'data-timeline': '', tabindex: '0', role: 'slider',
    'aria-label': 'The moment the grid shows' },
  h('div', { class: 'tl-track' }, h('div', { class: 'tl-done' }), h('div', { class: 'tl-marks' }), h('div', { class: 'tl-thumb' })));
  const toTime = (e) => {
    const track = bar.firstChild.getBoundingClientRect();
    return Math.max(0, Math.min(1, (e.clientX - track.left) / track.width)) * recordingEnd();
  };
  bar.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target.closest('.tl-mark')) return;
    bar.setPointerCapture(e.pointerId);
    bar.focus();
    setCursor(toTime(e));
  });
  bar.addEventListener('pointermove', (e) => {
    if (bar.hasPointerCapture(e.pointerId)) setCursor(toTime(e));
  });
  bar.addEventListener('keydown', (e) => {
    const by = { ArrowLeft: -1, ArrowRight: 1, PageDown: -10, PageUp: 10 }[e.key];
    if (by) stepCursor(by);
    else if (e.key === 'Home') setCursor(0);
    else if (e.key === 'End') setCursor(null);
    else return;
    e.preventDefault();
  });
  return h('div', { class: 'tl' }, bar,
    h('div', { class: 'row tl-row' },
      h('span', { class: 'tl-time' }),
      h('button', { class: 'small tl-now', onclick: () => setCursor(null) }, 'Now'),
      h('span', { class: 'tl-hint' }, 'Drag, click a mark, or ← → for one packet')));
}

function markText(m) {
  if (m.type === 'confirm') {
    return m.field + (m.ok ? ' confirmed right' : ' marked wrong') + (typeof m.console === 'number' ? ' (display ' + m.console + ')' : '');
  }
  return m.text;
}

function fillTimeline(bar) {
  const end = recordingEnd() || 1;
  const packets = streamPackets();
  const shown = T.cursor === null ? packets.length - 1 : packetAt(packets, T.cursor);
  const at = T.cursor === null ? (packets.length ? packets[packets.length - 1][0] : 0) : T.cursor;
  const pct = (t) => Math.min(100, (t / end) * 100).toFixed(3) + '%';
  const [done, marks, thumb] = bar.firstChild.children;
  done.style.width = pct(at);
  thumb.style.left = pct(at);
  const items = S.capture ? S.capture.notes.concat(S.capture.confirms) : [];
  if (marks.children.length !== items.length) {
    marks.replaceChildren(...items.map((m) => h('button', {
      class: 'tl-mark ' + (m.type === 'confirm' ? (m.ok ? 'ok' : 'wrong') : 'note'),
      title: secs(m.t) + ' · ' + markText(m), tabindex: '-1',
      onclick: () => setCursor(m.t),
    })));
  }
  items.forEach((m, k) => {
    const mark = marks.children[k];
    mark.style.left = pct(m.t);
    mark.classList.toggle('withdrawn', !!m.withdrawn);
    const title = secs(m.t) + ' · ' + markText(m) + (m.withdrawn ? ' (withdrawn)' : '');
    if (mark.title !== title) mark.title = title;
  });
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', String(end));
  bar.setAttribute('aria-valuenow', String(Math.round(at)));
  bar.setAttribute('aria-valuetext', clock(at, true));
  const row = bar.nextElementSibling;
  const [time, now] = row.children;
  const what = !packets.length ? ' · no packet yet'
    : shown < 0 ? ' · before the first packet' : ' · packet ' + (shown + 1) + ' of ' + packets.length;
  setText(time, (T.cursor === null ? 'newest · ' : '') + clock(at, true) + ' of ' + clock(end, true) + what);
  now.hidden = T.cursor === null;
}

// ---- Bits ----

function bitsEl() {
  return h('div', { class: 'bits', 'data-bits': '' });
}

// The reading of bits lo..hi (bit 0 the lowest) of byte i, unsigned or in two's complement.
function bitsExpr(i, lo, hi, signed) {
  const width = hi - lo + 1;
  if (width === 8) return (signed ? 'i8[' : 'u8[') + i + ']';
  if (signed && hi === 7) return 'i8[' + i + '] >> ' + lo;
  const mask = 2 ** width - 1;
  const plain = lo ? '(u8[' + i + '] >> ' + lo + ') & ' + mask : 'u8[' + i + '] & ' + mask;
  if (!signed) return plain;
  return '(' + plain + ') - ' + 2 ** width + ' * ((u8[' + i + '] >> ' + hi + ') & 1)';
}

function bitReaders() {
  const b = T.bits;
  if (!b || S.sel.length !== 1 || b.byte !== S.sel[0]) return [];
  const name = b.lo === b.hi ? 'bit ' + b.lo : 'bits ' + b.hi + '–' + b.lo;
  const readers = [[name, bitsExpr(b.byte, b.lo, b.hi, false)]];
  if (b.hi > b.lo) readers.push([name + ' signed', bitsExpr(b.byte, b.lo, b.hi, true)]);
  return readers;
}

// A click takes one bit, grows the run by a neighbour, or (inside the run) clears it; Shift grows to it.
function selectBit(i, bit, extend) {
  const b = T.bits && T.bits.byte === i ? T.bits : null;
  if (b && bit >= b.lo && bit <= b.hi && !extend) {
    T.bits = null;
    render();
    return undefined;
  }
  if (b && (extend || bit === b.hi + 1 || bit === b.lo - 1)) T.bits = { byte: i, lo: Math.min(b.lo, bit), hi: Math.max(b.hi, bit) };
  else T.bits = { byte: i, lo: bit, hi: bit };
  return setExpr(bitsExpr(i, T.bits.lo, T.bits.hi, false));
}

// How often each bit of byte i flipped between neighbouring packets of a stream, counted once per packet
// and kept as the stream grows, so scrubbing an hour's recording reads one row.
const flipCache = { list: null, byte: -1, done: 0, before: null, cum: new Int32Array(0) };

function flipsUpTo(list, i, upto) {
  const c = flipCache;
  if (c.list !== list || c.byte !== i || c.done > list.length) Object.assign(c, { list, byte: i, done: 0, before: null });
  if (c.cum.length < list.length * 8) {
    const grown = new Int32Array(Math.max(list.length * 8, c.cum.length * 2));
    grown.set(c.cum.subarray(0, c.done * 8));
    c.cum = grown;
  }
  for (; c.done < list.length; c.done++) {
    const k = c.done;
    const v = bytesOfPacket(list[k])[i];
    for (let bit = 0; bit < 8; bit++) {
      const had = k ? c.cum[8 * (k - 1) + bit] : 0;
      c.cum[8 * k + bit] = v !== undefined && c.before !== null ? had + (((v ^ c.before) >> bit) & 1) : had;
    }
    if (v !== undefined) c.before = v;
  }
  return upto < 0 ? [0, 0, 0, 0, 0, 0, 0, 0] : Array.from(c.cum.subarray(8 * upto, 8 * upto + 8));
}

function fillBits(el) {
  const all = streamPackets();
  const upto = T.cursor === null ? all.length - 1 : packetAt(all, T.cursor);
  const packets = all.slice(Math.max(0, upto - 1), upto + 1);
  const i = S.sel.length === 1 ? S.sel[0] : null;
  if (T.bits && T.bits.byte !== i) T.bits = null;
  const last = packets.length ? bytesOfPacket(packets[packets.length - 1]) : [];
  if (i === null || i >= last.length) {
    if (el.firstChild) el.replaceChildren();
    return;
  }
  if (el.dataset.byte !== String(i) || !el.firstChild) {
    el.dataset.byte = String(i);
    el.replaceChildren(h('div', { class: 'bits-head' }),
      h('div', { class: 'bits-row' }, [7, 6, 5, 4, 3, 2, 1, 0].map((bit) => h('button', {
        class: 'bit', 'data-bit': String(bit), title: 'bit ' + bit,
        onclick: (e) => selectBit(i, bit, e.shiftKey),
      }, h('i', null, String(bit)), h('span', { class: 'h' }), h('span', { class: 'd' })))));
  }
  const flips = flipsUpTo(all, i, upto);
  const value = last[i];
  const prevBytes = packets.length > 1 ? bytesOfPacket(packets[packets.length - 2]) : last;
  const prev = prevBytes[i] === undefined ? value : prevBytes[i];
  const binary8 = value.toString(2).padStart(8, '0');
  setText(el.firstChild, 'Bits of byte ' + i + ': ' + binary8.slice(0, 4) + ' ' + binary8.slice(4) +
    ' · the tint is how often a bit flipped; click one, a neighbour, or Shift-click for a run');
  const marks = fieldMarks().get(i) || [];
  for (const box of el.lastChild.children) {
    const bit = Number(box.dataset.bit);
    const [, on, count] = box.children;
    setText(on, String((value >> bit) & 1));
    setText(count, flips[bit] + '×');
    box.style.setProperty('--heat', (flips[bit] ? Math.min(0.28, Math.log2(1 + flips[bit]) * 0.04) : 0).toFixed(3));
    box.classList.toggle('flash', ((value ^ prev) >> bit) & 1);
    box.classList.toggle('sel', !!T.bits && bit >= T.bits.lo && bit <= T.bits.hi);
    markBox(box, marks.filter((m) => (m.mask >> bit) & 1).map((m) => m.key), false);
  }
}

// ---- Mapped bytes ----

// The keys of the fields that read a box, shown on it; a byte read only in part is drawn dashed.
function markBox(box, keys, part) {
  let label = box.querySelector('.k');
  box.classList.toggle('mapped', keys.length > 0);
  box.classList.toggle('part', keys.length > 0 && part);
  if (!keys.length) {
    if (label) label.remove();
    return;
  }
  if (!label) {
    label = h('span', { class: 'k' });
    box.append(label);
  }
  const text = [...new Set(keys)].join(', ');
  setText(label, text);
  label.title = 'read by ' + text;
}

function markGrid(grid) {
  const marks = fieldMarks();
  for (let i = 0; i < grid.children.length; i++) {
    const box = grid.children[i];
    if (!box.classList.contains('byte')) return;
    const found = marks.get(i) || [];
    const mask = found.reduce((m, x) => m | x.mask, 0);
    markBox(box, found.map((m) => m.key), mask !== 255);
  }
}

// ---- Charts ----

const CHART_COLOURS = ['--accent', '--good', '--text', '--muted'];
const TIME_STEPS = [100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 900000,
  1800000, 3600000, 7200000];

// Minutes and seconds, with tenths when asked.
function clock(ms, tenths) {
  if (!tenths) return secs(ms);
  const d = Math.round(ms / 100);
  const s = Math.floor(d / 10);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0') + '.' + (d % 10);
}

function niceStep(span, count) {
  const raw = span / Math.max(1, count);
  const mag = 10 ** Math.floor(Math.log10(raw));
  return [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw);
}

function tickText(v, step) {
  const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  return Number(v).toFixed(Math.min(decimals, 6));
}

// The first point at or after t.
function firstAt(points, t) {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid][0] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function nearest(points, t) {
  const k = firstAt(points, t);
  if (k === 0) return points.length ? 0 : -1;
  if (k === points.length) return k - 1;
  return t - points[k - 1][0] <= points[k][0] - t ? k - 1 : k;
}

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// The notes that give a value for a key, as chart marks; a withdrawn one is drawn apart, hollow, and
// sets no scale.
function noteMarks(key) {
  return notesOnChart(key).filter((m) => finite(m.v))
    .map((m) => ({ t: m.t, v: m.v, text: m.note.text, note: m.note, withdrawn: !!m.note.withdrawn }));
}

// A chart of lines ({label, points, colour, dash}) and note marks ({t, v, text}) with axes, gridlines,
// a readout under the pointer, zoom, pan and Reset. `head` comes first in its box, `legend` in its bar.
function chartEl(o) {
  resetToolsOnNewSource();
  const canvas = h('canvas', { class: o.cls, width: o.width, height: o.height });
  const tip = h('div', { class: 'chart-tip', hidden: true });
  const reset = h('button', { class: 'small ghost', onclick: () => zoomTo(c, null) }, 'Reset');
  const c = Object.assign({ canvas, tip, reset, view: T.zoom[o.id] || null, hover: null, drag: null }, o);
  // A small chart has no bar: its Reset stands in its corner while it is zoomed.
  const box = h('div', { class: 'chart-box', style: o.style || null }, o.head || null, canvas, tip,
    o.cls === 'mini' ? reset : h('div', { class: 'chart-bar' }, o.legend || null, h('span', { class: 'grow' }),
      h('span', null, 'Wheel or drag: zoom · Shift+drag: pan'), reset));
  box.chart = c;
  c.resized = new ResizeObserver(([entry]) => {
    c.size = [entry.contentRect.width, entry.contentRect.height];
    paintSoon(c);
  });
  c.resized.observe(canvas);
  chartEvents(c);
  T.charts.add(c);
  whenPlaced(() => paintChart(c));
  return box;
}

function legendItem(label, colour, dash, remove) {
  return h('span', { class: 'legend' },
    h('span', { class: dash ? 'swatch dash' : 'swatch', style: '--c: var(' + colour + ')' }),
    h('span', { class: 'mono' }, label),
    remove ? h('button', { class: 'small ghost', title: 'Take off the chart', onclick: remove }, '×') : null);
}

function forgetChart(c) {
  c.resized.disconnect();
  T.charts.delete(c);
}

// Full extent of a chart's data: [ta, tb].
function chartSpan(c) {
  let ta = Infinity;
  let tb = -Infinity;
  for (const l of c.lines) {
    if (!l.points.length) continue;
    ta = Math.min(ta, l.points[0][0]);
    tb = Math.max(tb, l.points[l.points.length - 1][0]);
  }
  for (const n of c.notes) {
    ta = Math.min(ta, n.t);
    tb = Math.max(tb, n.t);
  }
  return tb > ta ? [ta, tb] : [ta, ta + 1];
}

function zoomTo(c, view) {
  const [ta, tb] = chartSpan(c);
  let next = view;
  if (next) {
    const width = Math.max(50, Math.min(next[1] - next[0], tb - ta));
    let a = Math.max(ta, Math.min(next[0], tb - width));
    if (next[1] - next[0] < 50) a = Math.max(ta, Math.min((next[0] + next[1]) / 2 - 25, tb - width));
    next = [a, a + width];
    if (next[0] <= ta && next[1] >= tb) next = null;
  }
  c.view = next;
  T.zoom[c.id] = next || undefined;
  paintChart(c);
}

// The layout of one paint: scale, margins, ranges and mappings between data and canvas.
function chartFrame(c) {
  const { width, height } = c.canvas;
  const k = width / ((c.size && c.size[0]) || c.canvas.clientWidth || width / 2);
  const [ta, tb] = chartSpan(c);
  const [v0, v1] = c.view || [ta, tb];
  let lo = Infinity;
  let hi = -Infinity;
  for (const l of c.lines) {
    const from = Math.max(0, firstAt(l.points, v0) - 1);
    const to = Math.min(l.points.length, firstAt(l.points, v1) + 1);
    for (let i = from; i < to; i++) {
      const v = l.points[i][1];
      if (finite(v)) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  }
  for (const n of c.notes) {
    if (n.t >= v0 && n.t <= v1 && !n.withdrawn) {
      lo = Math.min(lo, n.v);
      hi = Math.max(hi, n.v);
    }
  }
  if (!(hi >= lo)) {
    lo = 0;
    hi = 1;
  }
  if (hi === lo) {
    lo -= 1;
    hi += 1;
  }
  const vstep = niceStep(hi - lo, Math.max(2, Math.round(height / k / 40)));
  const vlo = Math.floor(lo / vstep) * vstep;
  const vhi = Math.ceil(hi / vstep) * vstep;
  const font = Math.round(11 * k);
  const ctx = c.canvas.getContext('2d');
  ctx.font = font + 'px system-ui, -apple-system, "Segoe UI", sans-serif';
  const ticks = [];
  for (let v = vlo; v <= vhi + vstep / 2; v += vstep) ticks.push([v, tickText(v, vstep)]);
  const left = Math.ceil(Math.max(...ticks.map(([, t]) => ctx.measureText(t).width)) + 12 * k);
  const top = 10 * k;
  const bottom = height - font - 10 * k;
  const right = width - 10 * k;
  const x = (t) => left + ((t - v0) / (v1 - v0)) * (right - left);
  const y = (v) => bottom - ((v - vlo) / (vhi - vlo)) * (bottom - top);
  const time = (px) => v0 + ((px - left) / (right - left)) * (v1 - v0);
  return { ctx, k, width, height, font, v0, v1, ticks, left, top, bottom, right, x, y, time };
}

// Drawing units are two (or the screen's own ratio, if more) per pixel shown, the same across and
// down, so text and dots keep their shape at every width. The size shown comes from the browser's
// resize notes once it has given one: asking for it while a frame's changes are pending would make the
// browser lay the page out again just for that.
function fitCanvas(c) {
  const { canvas } = c;
  const ratio = Math.max(2, window.devicePixelRatio || 1);
  const [shownWidth, shownHeight] = c.size || [canvas.clientWidth, canvas.clientHeight];
  const width = Math.round(shownWidth * ratio);
  const height = Math.round(shownHeight * ratio);
  if (width > 0 && height > 0 && (canvas.width !== width || canvas.height !== height)) {
    canvas.width = width;
    canvas.height = height;
  }
}

function paintChart(c) {
  if (!c.canvas.isConnected) {
    forgetChart(c);
    return;
  }
  fitCanvas(c);
  c.cursorDrawn = T.cursor;
  const ctx = c.canvas.getContext('2d');
  const { width, height } = c.canvas;
  ctx.clearRect(0, 0, width, height);
  c.reset.disabled = !c.view;
  if (c.cls === 'mini') c.reset.hidden = !c.view;
  if (!c.lines.some((l) => l.points.length)) {
    const k = width / ((c.size && c.size[0]) || c.canvas.clientWidth || width / 2);
    ctx.font = Math.round(12 * k) + 'px system-ui, -apple-system, "Segoe UI", sans-serif';
    ctx.fillStyle = cssColor('--muted');
    ctx.fillText(c.empty || '', 46, height / 2);
    return;
  }
  const f = chartFrame(c);
  c.frame = f;
  const muted = cssColor('--muted');
  const grid = cssColor('--line');
  ctx.lineWidth = Math.max(1, f.k * 0.75);
  ctx.strokeStyle = grid;
  ctx.fillStyle = muted;
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'right';
  ctx.beginPath();
  for (const [v, text] of f.ticks) {
    const py = Math.round(f.y(v)) + 0.5;
    ctx.moveTo(f.left, py);
    ctx.lineTo(f.right, py);
    ctx.fillText(text, f.left - 6 * f.k, py);
  }
  const span = f.v1 - f.v0;
  const tstep = TIME_STEPS.find((s) => s >= span / Math.max(2, (f.right - f.left) / (80 * f.k))) || 7200000;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  for (let t = Math.ceil(f.v0 / tstep) * tstep; t <= f.v1; t += tstep) {
    const px = Math.round(f.x(t)) + 0.5;
    ctx.moveTo(px, f.top);
    ctx.lineTo(px, f.bottom);
    // the labels at both ends stay whole inside the canvas
    const label = clock(t, tstep < 1000);
    const half = ctx.measureText(label).width / 2 + 2 * f.k;
    ctx.fillText(label, Math.max(half, Math.min(width - half, px)), height - 5 * f.k);
  }
  ctx.stroke();
  if (c.unit) {
    ctx.textAlign = 'left';
    ctx.fillText(c.unit, f.left + 6 * f.k, f.top + f.font);
  }
  ctx.save();
  ctx.beginPath();
  ctx.rect(f.left, 0, f.right - f.left, height);
  ctx.clip();
  c.lines.forEach((l) => strokeLine(ctx, l, f));
  // Note dots, kept for a click: a withdrawn note is a hollow ring inside the chart, to be restored.
  const inside = (v) => Math.min(Math.max(v, f.ticks[0][0]), f.ticks[f.ticks.length - 1][0]);
  c.dots = c.notes.map((n) => ({ x: f.x(n.t), y: f.y(n.withdrawn ? inside(n.v) : n.v), note: n.note, withdrawn: n.withdrawn }));
  ctx.fillStyle = cssColor('--bad');
  ctx.strokeStyle = muted;
  ctx.lineWidth = f.k;
  for (const d of c.dots) {
    ctx.beginPath();
    ctx.arc(d.x, d.y, c.radius * f.k / 2, 0, 2 * Math.PI);
    if (d.withdrawn) ctx.stroke();
    else ctx.fill();
  }
  const line = (t, colour, w) => {
    const px = f.x(t);
    ctx.strokeStyle = colour;
    ctx.lineWidth = w;
    ctx.beginPath();
    ctx.moveTo(px, f.top);
    ctx.lineTo(px, f.bottom);
    ctx.stroke();
  };
  if (T.cursor !== null) line(T.cursor, cssColor('--text'), 1.5 * f.k);
  if (c.hover !== null && !c.drag) {
    ctx.setLineDash([4 * f.k, 4 * f.k]);
    line(c.hover, muted, f.k);
    ctx.setLineDash([]);
  }
  if (c.drag && c.drag.mode === 'range' && c.drag.t1 !== undefined) {
    ctx.globalAlpha = 0.18;
    ctx.fillStyle = cssColor('--accent');
    const [a, b] = [f.x(c.drag.t0), f.x(c.drag.t1)];
    ctx.fillRect(Math.min(a, b), f.top, Math.abs(b - a), f.bottom - f.top);
    ctx.globalAlpha = 1;
  }
  ctx.restore();
}

// One line. Where points are denser than the pixels shown, each pixel column keeps its least and greatest
// value and is filled between them: plain rectangles draw in a fraction of the time of a stroke that
// doubles back on itself at every column.
function strokeLine(ctx, l, f) {
  const pts = l.points;
  const from = Math.max(0, firstAt(pts, f.v0) - 1);
  const to = Math.min(pts.length, firstAt(pts, f.v1) + 1);
  const colour = cssColor(l.colour || '--accent');
  const width = (l.width || 1.4) * f.k;
  if (to - from <= (f.right - f.left) / f.k) {
    ctx.strokeStyle = colour;
    ctx.lineWidth = width;
    // Round joins cost many times more to draw over thousands of points; bevels look the same at this width.
    ctx.lineJoin = 'bevel';
    ctx.setLineDash(l.dash ? [6 * f.k, 4 * f.k] : []);
    ctx.beginPath();
    let pen = false;
    for (let i = from; i < to; i++) {
      const [t, v] = pts[i];
      if (!finite(v)) {
        pen = false;
        continue;
      }
      if (pen) ctx.lineTo(f.x(t), f.y(v));
      else ctx.moveTo(f.x(t), f.y(v));
      pen = true;
    }
    ctx.stroke();
    ctx.setLineDash([]);
    return;
  }
  ctx.fillStyle = colour;
  ctx.globalAlpha = l.dash ? 0.6 : 1;
  const half = width / 2;
  // Each column joins the last value of the column before it, so the bars read as one unbroken line.
  let col = null;
  let lo = 0;
  let hi = 0;
  let last = null;
  const bar = () => {
    if (col !== null) ctx.fillRect(col - half, f.y(hi) - half, f.k + width, f.y(lo) - f.y(hi) + width);
  };
  for (let i = from; i < to; i++) {
    const [t, v] = pts[i];
    if (!finite(v)) {
      bar();
      col = null;
      last = null;
      continue;
    }
    // one column per pixel shown
    const px = Math.round(f.x(t) / f.k) * f.k;
    if (px !== col) {
      bar();
      col = px;
      lo = last === null ? v : Math.min(v, last);
      hi = last === null ? v : Math.max(v, last);
    } else {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    last = v;
  }
  bar();
  ctx.globalAlpha = 1;
}

// Paints at most once per animation frame, however fast the pointer moves.
function paintSoon(c) {
  if (c.pending) return;
  c.pending = true;
  requestAnimationFrame(() => {
    c.pending = false;
    paintChart(c);
  });
}

function chartEvents(c) {
  const { canvas } = c;
  const at = (e) => {
    const r = canvas.getBoundingClientRect();
    return (e.clientX - r.left) * (canvas.width / r.width);
  };
  canvas.addEventListener('pointermove', (e) => {
    if (!c.frame) return;
    const px = at(e);
    const t = c.frame.time(px);
    if (c.drag && c.drag.mode === 'pan') {
      const dt = c.drag.t0 - t;
      zoomTo(c, [c.view[0] + dt, c.view[1] + dt]);
      return;
    }
    if (c.drag) c.drag.t1 = t;
    c.hover = px >= c.frame.left && px <= c.frame.right ? t : null;
    showTip(c, e);
    paintSoon(c);
  });
  canvas.addEventListener('pointerleave', () => {
    c.hover = null;
    c.tip.hidden = true;
    paintSoon(c);
  });
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !c.frame) return;
    canvas.setPointerCapture(e.pointerId);
    const t = c.frame.time(at(e));
    c.drag = { mode: e.shiftKey && c.view ? 'pan' : 'range', t0: t, x0: e.clientX };
  });
  canvas.addEventListener('pointerup', (e) => {
    const d = c.drag;
    c.drag = null;
    if (!d || !c.frame) return;
    if (d.mode === 'range' && Math.abs(e.clientX - d.x0) > 4 && d.t1 !== undefined) {
      zoomTo(c, [Math.min(d.t0, d.t1), Math.max(d.t0, d.t1)]);
    } else if (d.mode === 'range') {
      // A click on a note's dot offers to withdraw or restore it; anywhere else it moves the time cursor.
      const r = canvas.getBoundingClientRect();
      const x = (e.clientX - r.left) * (canvas.width / r.width);
      const y = (e.clientY - r.top) * (canvas.height / r.height);
      const dot = (c.dots || []).filter((o) => o.note && Math.hypot(o.x - x, o.y - y) <= 9 * c.frame.k)
        .sort((a, b) => Math.hypot(a.x - x, a.y - y) - Math.hypot(b.x - x, b.y - y))[0];
      if (dot) noteDialog(dot.note);
      else setCursor(d.t0);
    }
  });
  canvas.addEventListener('dblclick', () => zoomTo(c, null));
  canvas.addEventListener('wheel', (e) => {
    if (!c.frame) return;
    e.preventDefault();
    const [ta, tb] = chartSpan(c);
    const [v0, v1] = c.view || [ta, tb];
    if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      const dt = (e.deltaX / canvas.clientWidth) * (v1 - v0);
      zoomTo(c, [v0 + dt, v1 + dt]);
      return;
    }
    const t = c.frame.time(at(e));
    const factor = Math.exp(Math.max(-1, Math.min(1, e.deltaY * 0.002)));
    zoomTo(c, [t - (t - v0) * factor, t + (v1 - t) * factor]);
  }, { passive: false });
}

// The readout: the time under the pointer, each line's nearest value, and the nearest note.
function showTip(c, e) {
  const f = c.frame;
  if (c.hover === null || c.drag) {
    c.tip.hidden = true;
    return;
  }
  const unit = c.unit ? ' ' + c.unit : '';
  const rows = [h('b', null, clock(c.hover, true))];
  for (const l of c.lines) {
    const k = nearest(l.points, c.hover);
    if (k < 0) continue;
    const v = l.points[k][1];
    rows.push(h('div', null, h('span', { class: 'swatch', style: '--c: var(' + (l.colour || '--accent') + ')' }),
      l.label + ': ', h('b', null, finite(v) ? short(v) : '–'), unit));
  }
  let note = null;
  for (const n of c.notes.length ? c.notes : notesNow()) {
    if (!note || Math.abs(n.t - c.hover) < Math.abs(note.t - c.hover)) note = n;
  }
  // A note further than 40 pixels away is not what the pointer is at.
  if (note && Math.abs(f.x(note.t) - f.x(c.hover)) <= 40 * f.k) {
    rows.push(h('div', { class: note.withdrawn ? 'note muted' : 'note' },
      'note at ' + clock(note.t, true) + ': ' + note.text + (note.withdrawn ? ' (withdrawn)' : '')));
  }
  c.tip.replaceChildren(...rows);
  c.tip.hidden = false;
  const box = c.canvas.parentElement.getBoundingClientRect();
  const x = e.clientX - box.left;
  const y = e.clientY - box.top;
  const flip = x > box.width - 260;
  c.tip.style.left = flip ? 'auto' : x + 14 + 'px';
  c.tip.style.right = flip ? box.width - x + 14 + 'px' : 'auto';
  c.tip.style.top = Math.max(0, y - 10) + 'px';
}

// ---- The charts of Map, Live and Save ----

function mapChart(series) {
  const points = (series && series.points) || [];
  const kept = T.overlays.filter((o) => o.stream === S.stream && o.expr !== S.expr);
  const colour = (k) => CHART_COLOURS[1 + (k % (CHART_COLOURS.length - 1))];
  const lines = [{ label: S.expr || 'reading', points, colour: '--accent', width: 1.6 }].concat(kept.map((o, k) => ({
    label: o.expr, points: o.points, colour: colour(k), dash: true })));
  const f = fieldOf(S.field);
  const keep = () => {
    T.overlays = T.overlays.filter((o) => o.expr !== S.expr || o.stream !== S.stream)
      .concat([{ expr: S.expr, stream: S.stream, points }]).slice(-3);
    render();
  };
  const drop = (o) => () => {
    T.overlays = T.overlays.filter((x) => x !== o);
    render();
  };
  const legend = [points.length ? legendItem(S.expr, '--accent', false) : null,
    kept.map((o, k) => legendItem(o.expr, colour(k), true, drop(o))),
    h('button', { class: 'small ghost', disabled: !points.length, onclick: keep,
      title: 'Keep this reading on the chart and compare another with it' }, 'Keep to compare')].flat();
  return chartEl({ id: 'map', cls: 'chart', width: 1200, height: 380, radius: 9, lines, legend,
    notes: noteMarks(S.field), unit: f && f.unit, empty: 'Select a byte to see its values here.' });
}

function saveChart(key, points, head) {
  const f = fieldOf(key);
  return chartEl({ id: 'save:' + key, cls: 'mini', width: 900, height: 200, radius: 6, head, style: 'margin-top: 10px',
    lines: [{ label: key, points }], notes: noteMarks(key), unit: f && f.unit, empty: '' });
}

// Live: the table so far decoded from this recording, one line per chosen field, growing with it.
function seriesPanel() {
  const table = tableRows();
  const keys = table.keys;
  const exportButton = h('button', { onclick: downloadCsv, disabled: !keys.length }, 'Download CSV');
  const panel = (...kids) => h('div', { class: 'panel' }, h('h2', null, 'Over time'),
    h('p', { class: 'hint' }, 'The table so far, read from this recording as it grows. Choose fields to compare them.'), ...kids);
  if (!keys.length) return panel(h('p', { class: 'muted' }, 'Nothing mapped yet: map a field in Map to see it here.'), exportButton);
  const shown = (T.liveKeys || [keys[0]]).filter((k) => keys.includes(k));
  const linesOf = () => shown.map((key, n) => ({ label: key, colour: CHART_COLOURS[n % CHART_COLOURS.length],
    points: table.rows.filter((r) => key in r[1]).map((r) => [r[0], r[1][key]]) }));
  const toggle = (key) => () => {
    T.liveKeys = shown.includes(key) ? shown.filter((k) => k !== key) : shown.concat([key]);
    render();
  };
  const units = [...new Set(shown.map((k) => (fieldOf(k) && fieldOf(k).unit) || ''))];
  const box = chartEl({ id: 'live', cls: 'chart', width: 1200, height: 380, radius: 9, lines: linesOf(),
    notes: shown.length === 1 ? noteMarks(shown[0]) : [], unit: units.length === 1 ? units[0] : '',
    empty: shown.length ? 'No values decoded yet.' : 'Choose a field above.' });
  const chart = box.chart;
  let done = table.done;
  // Grows with the recording: new packets are decoded and drawn, at most once a frame.
  chart.refresh = () => {
    if (tableRows().done === done) return false;
    done = decoded.done;
    chart.lines = linesOf();
    return true;
  };
  return panel(h('div', { class: 'row', style: 'margin-bottom: 8px' },
    keys.map((key) => h('button', { class: shown.includes(key) ? 'small primary' : 'small', onclick: toggle(key) }, key)),
    h('span', { class: 'grow' }), exportButton), box);
}

// ---- Export ----

function csvCell(text) {
  let s = String(text);
  // A cell that a spreadsheet would run as a formula is kept as text.
  if (/^[=+\-@\t\r]/.test(s)) s = '\'' + s;
  return /[",\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

const csvNumber = (v) => (finite(v) ? String(parseFloat(v.toPrecision(12))) : '');

// The table so far over the open source: time in seconds, one column per field, notes in their own.
function csvText() {
  const table = tableRows();
  const notes = notesNow();
  const lines = [['time_s'].concat(table.keys, ['note']).map(csvCell).join(',')];
  const blank = table.keys.map(() => '');
  let n = 0;
  const noteRow = (note) => [(note.t / 1000).toFixed(3)].concat(blank, [csvCell(note.text)]).join(',');
  for (const [t, values] of table.rows) {
    while (n < notes.length && notes[n].t < t) lines.push(noteRow(notes[n++]));
    lines.push([(t / 1000).toFixed(3)].concat(table.keys.map((k) => csvNumber(values[k])), ['']).join(','));
  }
  while (n < notes.length) lines.push(noteRow(notes[n++]));
  return lines.join('\n') + '\n';
}

function csvName() {
  const s = session();
  const base = s && s.file ? fileName(s.file).replace(/(\.capture)?\.(jsonl|txt)$/, '')
    : String((s && s.name) || 'recording').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'recording';
  return base + '.csv';
}

function downloadCsv() {
  if (!tableRows().keys.length) return toast('Nothing mapped yet: add a reading to the table first.', true);
  downloadText(csvName(), csvText());
  return undefined;
}

// ---- Redrawn with the live parts ----

function renderTools() {
  resetToolsOnNewSource();
  for (const bar of document.querySelectorAll('[data-timeline]')) fillTimeline(bar);
  for (const grid of document.querySelectorAll('[data-grid]')) markGrid(grid);
  for (const el of document.querySelectorAll('[data-bits]')) fillBits(el);
  for (const c of [...T.charts]) {
    if (!c.canvas.isConnected) forgetChart(c);
    else if ((c.refresh && c.refresh()) || c.cursorDrawn !== T.cursor) paintChart(c);
  }
}

// ==== Tester view ====

const MATRIX_COLUMNS = [['FTMS', 'FTMS'], ['CPS', 'Cycling Power'], ['CSC', 'Speed & Cadence'], ['HR', 'Heart Rate']];
const MATRIX_ROWS = [
  ['power', 'Power', 'W', 0],
  ['cadence', 'Cadence', 'rpm', 0],
  ['speed', 'Speed', 'km/h', 1],
  ['heartRate', 'Heart rate', 'bpm', 0],
  ['resistance', 'Resistance', '', 0],
];

function connectedNow() {
  const s = session();
  return !!(s && s.recording && s.connect);
}

const writeChr = guard(async (chr, bytes) => {
  await Service.write(chr, Tester.toHex(bytes));
});

function downloadText(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = h('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function reportName(name) {
  return String(name).replace(/[^A-Za-z0-9]+/g, '-') + '-report.txt';
}

function controlPanel() {
  const on = connectedNow();
  const c = Tester.commands;
  const number = (name, value, step) => draftField('input', name, { type: 'number', step, style: 'width: 90px' }, String(value));
  const power = number('tester-power', 200, 5);
  const slope = number('tester-slope', 0, 0.5);
  const resistance = number('tester-resistance', 10, 1);
  const write = (bytes) => () => writeChr('2ad9', bytes());
  const button = (label, bytes) => h('button', { disabled: !on, onclick: write(bytes) }, label);
  return h('div', { class: 'panel' },
    h('h2', null, 'Control the trainer'),
    h('p', { class: 'hint' }, 'FTMS control point. Ask for control first; only one app can hold it.'),
    h('div', { class: 'row' }, button('Request control', c.requestControl), button('Start', c.start),
      button('Pause', c.pause), button('Stop', c.stop)),
    h('div', { class: 'row', style: 'margin-top: 8px' }, power, 'W',
      button('Set power (ERG)', () => c.power(Number(power.value)))),
    h('div', { class: 'row', style: 'margin-top: 8px' }, slope, '%',
      button('Set slope', () => c.slope(Number(slope.value)))),
    h('div', { class: 'row', style: 'margin-top: 8px' }, resistance,
      button('Set resistance', () => c.resistance(Number(resistance.value)))),
    h('p', { id: 'control-line', class: 'muted', style: 'margin-top: 8px' }));
}

function servicesPanel(gatt) {
  return h('div', { class: 'panel' },
    h('h2', null, 'Services and characteristics'),
    gatt.length ? gatt.map((svc) => h('div', { class: 'group' },
      h('div', { class: 'group-head' }, h('b', null, Tester.SERVICE_NAMES[svc.uuid] || 'Unknown service'),
        h('span', { class: 'muted' }, ' · ' + svc.uuid)),
      h('ul', { class: 'list' }, (svc.characteristics || []).map((ch) => h('li', null,
        h('span', { class: 'mono' }, ch.uuid.length > 8 ? ch.uuid.slice(0, 13) + '…' : ch.uuid),
        h('span', { class: 'fill' }, Tester.CHAR_NAMES[ch.uuid] || ''),
        h('span', { class: 'muted' }, (ch.properties || []).join(', ')))))))
      : h('p', { class: 'muted' }, 'Connect to list them.'));
}

function viewTester() {
  const s = session();
  if (!s) return needSession('Choose the device to test first.');
  const connected = connectedNow();
  const gatt = Tester.gattOf(S.header);
  const connect = guard(async () => {
    await Service.startRecording({ connect: true });
    await loadState();
    render();
    toast('Connecting…');
  });
  const disconnect = guard(async () => {
    await Service.stopRecording();
    await reload();
  });
  const report = () => downloadText(reportName(s.name), Tester.report(s, S.header, testerNow()));
  return h('div', null,
    h('div', { class: 'panel' },
      h('h2', null, 'Test ' + s.name),
      h('p', { class: 'hint' }, 'Connects the way an app would and shows what the device says in the standard Bluetooth ' +
        'profiles, with a log and a report for troubleshooting. Everything is recorded into the capture.' +
        (s.from_file ? ' This is a capture file: the readings below are replayed from it.' : '')),
      h('div', { class: 'row' },
        connected ? h('button', { class: 'danger', onclick: disconnect }, 'Disconnect')
          : h('button', { class: 'primary', onclick: connect, disabled: s.from_file || s.recording }, 'Connect'),
        h('button', { onclick: report }, 'Download report'),
        h('span', { id: 'tester-status', class: 'muted' })),
      h('div', { id: 'findings', style: 'margin-top: 10px' })),
    h('div', { class: 'cols' },
      h('div', null,
        h('div', { class: 'panel' },
          h('h2', null, 'Live values, by where they come from'),
          h('p', { class: 'hint' }, 'The same number can arrive in more than one service. An app picks one; if they ' +
            'disagree, that explains “my watts are different in another app”.'),
          h('div', { class: 'scroll' }, h('table', { id: 'matrix', class: 'matrix' }))),
        Tester.hasChr(gatt, '2ad9') ? controlPanel() : null),
      h('div', null, servicesPanel(gatt))),
    h('div', { class: 'panel' },
      h('h2', null, 'Log'),
      h('p', { class: 'hint' }, 'Newest at the bottom: time, direction, characteristic, bytes, and what they mean where a standard says so.'),
      h('pre', { id: 'tester-log', class: 'log' })));
}

function matrixRows(now) {
  const src = Tester.state().src;
  const head = h('tr', null, h('th'), MATRIX_COLUMNS.map(([, label]) => h('th', { class: 'num' }, label)));
  const rows = MATRIX_ROWS.map(([key, label, unit, decimals]) => h('tr', null,
    h('td', null, label, unit ? h('span', { class: 'muted' }, ' ' + unit) : null),
    MATRIX_COLUMNS.map(([group]) => {
      const rec = src[group] || {};
      const v = rec[key];
      const old = rec.at !== undefined && rec.at !== null && now - rec.at > 4000;
      return h('td', { class: old ? 'num v muted' : 'num v' },
        typeof v === 'number' && Number.isFinite(v) ? v.toFixed(decimals) : '–');
    })));
  return [head, ...rows];
}

function logText(log) {
  if (!log.length) return 'Nothing yet.';
  return log.slice(-250).map((e) => (e.t / 1000).toFixed(1).padStart(8) + '  ' + e.dir.toUpperCase().padEnd(4) + ' ' +
    String(e.chr).padEnd(6) + ' ' + e.hex + (e.text ? '   ' + e.text : '')).join('\n');
}

// Whether the page's text selection lies in `el`.
function selecting(el) {
  const sel = window.getSelection();
  if (!el || !sel || sel.isCollapsed || !sel.rangeCount) return false;
  const range = sel.getRangeAt(0);
  return el.contains(range.startContainer) || el.contains(range.endContainer);
}

function renderTester() {
  const box = $('#findings');
  const s = session();
  if (!box || !s) return;
  const connected = connectedNow();
  const now = testerNow();
  const status = connected ? 'connected' : S.radio === 'connecting' ? 'connecting…' : 'not connected';
  setText($('#tester-status'), status);
  box.replaceChildren(...Tester.findings(S.header, connected, now).map((f) => {
    if (f.level === 'bad') return h('div', { class: 'problem' }, '✗ ' + f.text);
    if (f.level === 'good') return h('div', { class: 'good' }, '✓ ' + f.text);
    return h('div', null, '• ' + f.text);
  }));
  // What a person is selecting (to copy hex, say) is left alone until the selection ends.
  if (!selecting($('#matrix'))) $('#matrix').replaceChildren(...matrixRows(now));
  const st = Tester.state();
  const line = $('#control-line');
  if (line) {
    setText(line, (st.control.granted ? 'Control granted. ' : 'No control yet. ') +
      (st.control.last ? 'Last answer: ' + st.control.last : ''));
  }
  const log = $('#tester-log');
  if (selecting(log)) return;
  const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight <= 30;
  setText(log, logText(st.log));
  if (atBottom) log.scrollTop = log.scrollHeight;
}

// ==== Simple flow ====

let simpleView = 'check';
let connectingId = null;
const cardEls = new Map();

// A person's words for a number, tried in order; each must match the whole trimmed, lower-cased text.
const SAID_FIELD = [
  [/^(?:w|watt|watts|power)$/, 'power'],
  [/^(?:rpm|cadence|rev|revs)$/, 'cadence'],
  [/^(?:kmh|km\/h|kph|speed)$/, 'speed'],
  [/^(?:bpm|heart rate|heartrate|hr|pulse)$/, 'heart_rate'],
  [/^(?:level|resistance|gear)$/, 'resistance'],
  [/^(?:kcal|cal|calories|energy)$/, 'energy'],
  [/^(?:spm|strokes?(?: ?(?:rate|per minute))?)$/, 'stroke_rate'],
  [/^(?:incline|grade|%)$/, 'incline'],
];

function fieldFromWords(words) {
  const text = String(words).trim().toLowerCase();
  for (const [pattern, key] of SAID_FIELD) if (pattern.test(text)) return key;
  return text.replace(/[^a-z0-9]+/g, '_').replace(/^_/, '').replace(/_$/, '') || 'value';
}

// A number typed from the display, its first comma taken as the decimal point; only plain finite
// decimals count ("0x96", "Infinity" and "1e3" would otherwise slip through Number()).
function displayNumber(typed) {
  const text = String(typed).trim().replace(',', '.');
  if (!/^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$/.test(text)) return null;
  return Number(text);
}

function sentCodes() {
  try {
    const codes = JSON.parse(readStore('movra-sent') || '{}');
    return codes && typeof codes === 'object' && !Array.isArray(codes) ? codes : {};
  } catch (e) {
    return {};
  }
}

function rememberSent(file, code) {
  const codes = sentCodes();
  codes[fileName(file)] = code;
  store('movra-sent', JSON.stringify(codes));
}

const DATE_FORMAT = new Intl.DateTimeFormat(undefined, {
  day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', timeZone: 'UTC',
});

function describeRecording(name) {
  const m = /^(.*)-([0-9]{8})-([0-9]{6})(?:-.*)?\.capture\.jsonl$/.exec(name);
  if (!m) return { device: String(name).replace(/\.capture\.jsonl$/, ''), date: '' };
  const words = m[1].replace(/-received$/, '').replace(/-/g, ' ');
  const [d, t] = [m[2], m[3]];
  // The digits are the wall time of the name: shown as they are, with no time-zone conversion.
  const when = new Date(Date.UTC(+d.slice(0, 4), +d.slice(4, 6) - 1, +d.slice(6, 8), +t.slice(0, 2), +t.slice(2, 4)));
  return { device: words.charAt(0).toUpperCase() + words.slice(1), date: DATE_FORMAT.format(when) };
}

function shortUuid(uuid) {
  return String(uuid).toLowerCase().replace(/^0000/, '').replace(/-0000-1000-8000-00805f9b34fb$/, '');
}

function deviceInfo() {
  const io = (S.capture && S.capture.io) || [];
  const read = (chr) => {
    const entry = io.find((e) => e[1] === 'read' && shortUuid(e[2]) === chr);
    if (!entry) return '';
    const hex = String(entry[3]).replace(/\s+/g, '');
    let text = '';
    for (let i = 0; i + 1 < hex.length; i += 2) text += String.fromCharCode(parseInt(hex.slice(i, i + 2), 16));
    return text.replace(/\0+$/, '').trim();
  };
  return { make: read('2a29'), model: read('2a24') };
}

function spinnerButton(button, text) {
  button.disabled = true;
  button.classList.add('busy');
  button.textContent = text;
}

async function connect(d, button) {
  S.sent = null;
  simpleView = 'check';
  connectingId = d.device_id;
  if (button) spinnerButton(button, 'Connecting…');
  try {
    const s = session();
    if (!s || s.device_id !== d.device_id) {
      await Service.choose(d.device_id);
      await Service.startRecording();
    } else if (!s.recording) {
      await Service.startRecording();
    }
  } finally {
    connectingId = null;
    renderDeviceCards();
  }
  await reload();
}

function chooseAnother() {
  S.sent = null;
  simpleView = 'connect';
  render();
}

function backToDevice() {
  simpleView = 'check';
  render();
}

async function disconnect() {
  await Service.closeSession();
  S.sent = null;
  simpleView = 'connect';
  await reload();
  toast('Disconnected.');
}

function showRecordings() {
  simpleView = 'recordings';
  S.sent = null;
  render();
  Service.captures().then((list) => {
    S.captures = list;
    if (!S.advanced && simpleView === 'recordings') render();
  }, () => {});
}

function viewSimple() {
  const s = session();
  if (simpleView === 'recordings') return viewMyRecordings();
  if (S.sent) return viewSent();
  if (!s || s.from_file || simpleView === 'connect') return viewConnect(s && !s.from_file ? s : null);
  return viewCheck(s);
}

function stepBar(items) {
  return h('div', { class: 'steps' }, items);
}

function viewConnect(current) {
  const check = current
    ? h('button', { title: 'Back to ' + current.name, onclick: backToDevice }, '2 Check your numbers')
    : h('span', null, '2 Check your numbers');
  whenPlaced(renderDeviceCards);
  return h('div', { class: 'simple-page' },
    stepBar([h('span', { class: 'on' }, '1 Connect'), check, h('span', null, '3 Send')]),
    current ? h('p', { class: 'connected-note' }, current.connect ? 'Connected to ' : 'Listening to ', h('b', null, current.name), '. ',
      h('button', { class: 'linkish', onclick: backToDevice }, 'Back to its numbers'), ' · ',
      h('button', { class: 'linkish', onclick: guard(disconnect) }, 'Disconnect')) : null,
    h('h1', null, 'Connect your Bluetooth device'),
    h('p', { class: 'lead' }, 'Wake it up first: pedal, press a button, or put the strap on. It appears here within a few seconds.'),
    h('div', { id: 'cards-readable', class: 'cards' }),
    h('div', { id: 'cards-maybe-block', hidden: true },
      h('h2', null, 'Looks like a fitness device'),
      h('p', { class: 'muted' }, 'Movra can\'t read these yet. Connect yours anyway and send it to us: that is how it gets added.'),
      h('div', { id: 'cards-maybe', class: 'cards' })),
    h('p', null, h('button', { id: 'cards-toggle', class: 'linkish', onclick: () => {
      showOthers = !showOthers;
      renderDeviceCards();
    } })),
    h('div', { id: 'cards-others', class: 'cards' }),
    h('div', { id: 'cards-empty', class: 'empty-note' }));
}

function deviceCard(id) {
  const button = h('button', { class: 'connect' });
  button.addEventListener('click', guard(async () => {
    const d = S.devices.find((x) => x.device_id === id);
    const s = session();
    if (s && s.device_id === id && s.recording) {
      backToDevice();
      return;
    }
    if (d) await connect(d, button);
  }));
  return h('div', { class: 'device-card' }, h('div', { class: 'title' }), h('div', { class: 'what' }), button);
}

function cardWhat(d) {
  const labels = [];
  for (const label of readsAs(d)) {
    let short = label.split(' · ')[0];
    if (short === 'Fitness machine (FTMS)') short = 'FTMS';
    if (!labels.includes(short)) labels.push(short);
  }
  if (d.silent_s > DEVICE_QUIET_S) return 'Not heard for a while: wake it up, then Connect';
  return labels.length ? 'Movra reads it: ' + labels.join(', ') : 'Movra can\'t read it yet';
}

function renderDeviceCards() {
  const boxes = { readable: $('#cards-readable'), maybe: $('#cards-maybe'), others: $('#cards-others') };
  if (!boxes.readable) return;
  const chosenId = session() && !session().from_file ? session().device_id : null;
  const counts = { readable: 0, maybe: 0, others: 0 };
  const last = { readable: null, maybe: null, others: null };
  const listed = new Set();
  for (const d of S.devices) {
    const chosen = d.device_id === chosenId;
    const group = readsAs(d).length ? 'readable' : looksLikeFitness(d) ? 'maybe' : 'others';
    counts[group] += 1;
    listed.add(d.device_id);
    let card = cardEls.get(d.device_id);
    if (!card) {
      card = deviceCard(d.device_id);
      cardEls.set(d.device_id, card);
    }
    // Moved only when its place changes, so nothing jumps under the pointer.
    const want = last[group] ? last[group].nextSibling : boxes[group].firstChild;
    if (card !== want) boxes[group].insertBefore(card, want);
    last[group] = card;
    setText(card.querySelector('.title'), d.name || 'A device with no name');
    setText(card.querySelector('.what'), chosen ? 'Connected now' : cardWhat(d));
    card.classList.toggle('current', chosen);
    card.classList.toggle('quiet', !chosen && d.silent_s > DEVICE_QUIET_S);
    const button = card.querySelector('button');
    if (connectingId === d.device_id) {
      if (!button.classList.contains('busy')) spinnerButton(button, 'Connecting…');
    } else {
      button.classList.remove('busy');
      button.disabled = false;
      setText(button, chosen ? 'Show its numbers' : 'Connect');
    }
  }
  for (const [id, card] of cardEls) {
    if (listed.has(id) && card.isConnected) continue;
    card.remove();
    cardEls.delete(id);
  }
  $('#cards-maybe-block').hidden = counts.maybe === 0;
  boxes.others.hidden = !showOthers;
  const toggle = $('#cards-toggle');
  toggle.hidden = counts.others === 0;
  const things = counts.others === 1 ? 'the 1 other thing nearby' : 'the ' + counts.others + ' other things nearby';
  if (showOthers) toggle.replaceChildren('Hide ' + things);
  else toggle.replaceChildren(h('b', { style: 'text-decoration: underline' }, 'Don\'t see your device?'), ' Show ' + things);
  const empty = $('#cards-empty');
  const radio = String(S.radio);
  empty.classList.remove('searching');
  if (counts.readable + counts.maybe > 0) empty.replaceChildren();
  else if (radio.startsWith('error')) empty.replaceChildren(radioProblem());
  else if (radio === 'off') empty.replaceChildren('This build has no Bluetooth.');
  else {
    empty.classList.add('searching');
    empty.replaceChildren('Looking for devices… wake yours up.');
  }
}

function holdSteady(s, open) {
  const HOLD_S = 20;
  const rows = [0, 1, 2].map((i) => ({
    number: draftField('input', 'said-number-' + i, { type: 'text', inputmode: 'decimal', placeholder: '150', class: 'said-number' }),
    meaning: draftField('input', 'said-meaning-' + i, { type: 'text', placeholder: 'watts, rpm, level, km/h, …', class: 'said-meaning' }),
  }));
  const button = h('button', { class: 'hold-start' }, 'Start 20 seconds');
  button.addEventListener('click', () => {
    button.disabled = true;
    let left = HOLD_S;
    button.textContent = 'Hold it… ' + left + ' s';
    const timer = setInterval(() => {
      left -= 1;
      if (left > 0) {
        button.textContent = 'Hold it… ' + left + ' s';
        return;
      }
      clearInterval(timer);
      button.textContent = 'Now: what does the display show?';
      rows[0].number.focus();
      setTimeout(() => {
        button.disabled = false;
        button.textContent = 'Start 20 seconds again';
      }, 4000);
    }, 1000);
  });
  const save = guard(async () => {
    const unread = rows.find((r) => r.number.value.trim() !== '' && displayNumber(r.number.value) === null);
    if (unread) throw new Error('“' + unread.number.value.trim() + '” is not a number we can read. ' + PLAIN_NUMBER);
    const given = rows.filter((r) => r.number.value.trim() !== '' && displayNumber(r.number.value) !== null);
    if (!given.length) throw new Error('Type at least one number from the display.');
    const pairs = given.map((r) => fieldFromWords(r.meaning.value) + '=' + String(displayNumber(r.number.value)));
    const said = given.map((r) => r.number.value.trim() + ' ' + (r.meaning.value.trim() || '(no meaning given)'));
    const typed = rows.map((r) => [r.number.value, r.meaning.value]);
    await Service.note(NOTE.display + pairs.join(' ') + ' (said: ' + said.join('; ') + ')');
    rows.forEach((r, i) => {
      clearDraft(r.number, typed[i][0]);
      clearDraft(r.meaning, typed[i][1]);
    });
    toast('Saved with the time. Hold another value and do it again if you can.');
  });
  // Opened or closed by the person, it stays so through redraws.
  return h('details', { class: 'panel hold', open: (S.holdOpen !== null ? S.holdOpen : open) ? '' : null },
    h('summary', { onclick: (e) => {
      S.holdOpen = !e.target.closest('details').open;
    } }, open ? 'Help us read it: hold a steady value' : 'A number missing or wrong? Tell us what your display shows'),
    h('p', null, 'Ride (or row, or run) at a steady effort for about 20 seconds, so the numbers on your device\'s own ' +
      'display stop moving. Then type what it shows, and what each number means.'),
    h('p', null, button),
    h('div', { class: 'said' }, rows.map((r) => h('div', { class: 'said-row', onkeydown: (e) => {
      if (e.key === 'Enter') save();
    } }, r.number, r.meaning))),
    h('p', null, h('button', { class: 'primary hold-save', onclick: save, disabled: !s.recording }, 'Save these numbers')));
}

// Whether Movra reads the chosen device: by a table, or by a standard profile (on the card or in its data).
function readByMovra(s) {
  if (S.live.source || liveGroups().length) return true;
  const d = s && S.devices.find((x) => x.device_id === s.device_id);
  return !!(d && readsAs(d).length);
}

function viewCheck(s) {
  const readable = readByMovra(s);
  const info = deviceInfo();
  // What was typed stays through every redraw, a failed send and a reconnection of the same device; it
  // is emptied only after a send or when another device is chosen.
  const owner = sessionOwner();
  if (S.sendFormFor !== owner) {
    S.sendForm = null;
    S.sendFormFor = owner;
  }
  const form = S.sendForm || (S.sendForm = {});
  const typed = (name, otherwise) => (form[name] !== undefined ? form[name] : otherwise);
  const kept = (name) => (e) => {
    form[name] = e.target.value;
  };
  const make = h('input', { id: 'send-make', 'data-focus': 'send-make', value: typed('make', info.make),
    placeholder: 'e.g. Inspire, Yesoul, Concept2', oninput: kept('make') });
  const model = h('input', { id: 'send-model', 'data-focus': 'send-model', value: typed('model', info.model),
    placeholder: 'e.g. IC2, G1M Plus, BikeErg', oninput: kept('model') });
  const comment = h('textarea', { id: 'send-comment', 'data-focus': 'send-comment', rows: 3, value: typed('comment', ''),
    placeholder: 'A number that is missing, one that is always 0, the display shows something else, …', oninput: kept('comment') });
  const email = h('input', { id: 'send-email', 'data-focus': 'send-email', type: 'email', value: typed('email', ''), placeholder: 'you@example.com (optional)', oninput: kept('email') });
  const sendButton = h('button', { class: 'primary', id: 'send-button' }, 'Send to Movra');
  sendButton.addEventListener('click', () => sendFromCheck(sendButton, { make, model, comment, email }));
  const panel = h('div', { class: 'panel send', id: 'send-panel' },
    h('h2', null, '3 Send it to us'),
    S.sendProblem ? h('div', { class: 'problem', id: 'send-problem', role: 'alert' }, S.sendProblem) : null,
    h('label', null, readable ? 'Which device is it?' : 'Which device is it? Movra doesn\'t know it yet, so this helps us most'),
    h('div', { class: 'two' }, h('div', null, h('label', null, 'Make'), make), h('div', null, h('label', null, 'Model'), model)),
    info.make || info.model ? h('p', { class: 'muted' }, 'Filled in from what the device says about itself: correct it if it is wrong.') : null,
    h('label', null, 'Anything missing or wrong? Tell us'), comment,
    h('label', null, 'Your email, only if you want us to reply'), email,
    h('p', { class: 'muted small-print' }, 'We receive what your device sent while it was connected, your answers above, ' +
      'your comment and your email if you give one. A recording can include your heart rate. It is kept privately ' +
      'for 90 days, read only by the people who maintain Movra, and used only to add or fix your device.'),
    h('div', { class: 'row' }, sendButton));
  return h('div', { class: 'simple-page' },
    stepBar([h('button', { title: 'Choose a different device', onclick: chooseAnother }, '1 Connect'),
      h('span', { class: 'on' }, '2 Check your numbers'),
      h('button', { class: 'next', onclick: () => panel.scrollIntoView({ behavior: 'smooth' }) }, '3 Send')]),
    h('div', { class: 'row' }, h('h1', null, s.name),
      h('button', { class: 'linkish', onclick: chooseAnother }, 'Choose another device'),
      h('button', { class: 'small disconnect', onclick: guard(disconnect) }, 'Disconnect')),
    h('p', { class: 'lead' }, 'Use your device normally and compare with its own display. For each number: does it look right? They move, so close is right.'),
    h('div', { id: 'live-status', class: 'live-status' }),
    h('div', { id: 'tiles' }),
    holdSteady(s, !readable),
    panel);
}

// The submission endpoint is an outside server: a failure says "Sending did not work" and why, in one
// sentence: its refusal text, no answer at all, or an answer without a code.
async function submit(body) {
  const failed = (why) => new Error('Sending did not work: ' + String(why).replace(/[.\s]+$/, '') + '.');
  let res;
  try {
    res = await fetch(SUBMIT, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  } catch (e) {
    throw failed('Movra could not be reached. Check the internet connection');
  }
  let answer = null;
  try {
    answer = await res.json();
  } catch (e) {
    answer = null;
  }
  if (!res.ok || !answer || typeof answer.code !== 'string' || !answer.code) {
    const error = answer && typeof answer.error === 'string' && answer.error;
    throw failed(error || 'Movra gave no code for it. Check the internet connection');
  }
  return answer.code;
}

async function recordingText() {
  const res = await Service.captureFile();
  if (!res.ok) {
    let error = '';
    try {
      error = (await res.json()).error;
    } catch (e) {
      error = '';
    }
    throw new Error(error || res.statusText || String(res.status));
  }
  return res.text();
}

const NO_RECORDING = 'There is no recording to send yet: connect your device and let it record first.';

// Said after a failed send's reason: nothing is lost, and what to do.
const SEND_AGAIN = 'Your recording is kept in My recordings, and what you typed is still here: press Send to Movra to try again.';

async function sendFromCheck(button, form) {
  const s = session();
  button.disabled = true;
  button.textContent = 'Sending…';
  try {
    // Without a file there is nothing to send and no name to keep the code under.
    if (!s || !s.file) throw new Error(NO_RECORDING);
    const make = form.make.value.trim();
    const model = form.model.value.trim();
    const comment = form.comment.value.trim();
    if (s.recording) {
      // Noted once: a second Send after a failed one does not repeat what the recording already has.
      // A refusal here means the recording already stopped: the note is simply not added.
      const noted = S.sendNoted || (S.sendNoted = {});
      if (comment && noted.comment !== comment) {
        await Service.note(NOTE.comment + comment).catch(() => {});
        noted.comment = comment;
      }
      const device = 'make=' + make + ' model=' + model;
      if ((make || model) && noted.device !== device) {
        await Service.note(NOTE.device + device).catch(() => {});
        noted.device = device;
      }
    }
    // The recording goes on until the send has worked, so a failed one loses nothing.
    const recording = await recordingText();
    let code;
    try {
      code = await submit({
        recording, comment, email: form.email.value.trim(), make, model,
        version: (S.state && S.state.version) || '', device: s.name,
        read_as: S.live.source ? S.live.source.name : 'nothing reads it yet',
      });
    } catch (e) {
      throw new Error(e.message + ' ' + SEND_AGAIN);
    }
    if (s.recording) await Service.stopRecording().catch(() => {});
    S.sendForm = null;
    S.sendNoted = null;
    S.sendProblem = '';
    const confirms = (S.capture && S.capture.confirms) || [];
    S.sent = {
      code,
      name: [make, model].filter((x) => x).join(' ') || s.name,
      works: confirms.some((c) => c.ok) && !confirms.some((c) => !c.ok),
    };
    rememberSent(s.file, code);
    await reload();
  } catch (e) {
    button.disabled = false;
    button.textContent = 'Send to Movra';
    S.sendProblem = (e && e.message) || String(e);
    const panel = $('#send-panel');
    if (panel) {
      const old = $('#send-problem');
      const shown = h('div', { class: 'problem', id: 'send-problem', role: 'alert' }, S.sendProblem);
      if (old) old.replaceWith(shown);
      else panel.querySelector('h2').after(shown);
    }
    toast(S.sendProblem, true);
  }
}

const COPY_ICON = '<svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" aria-hidden="true">' +
  '<rect x="5.5" y="5.5" width="8" height="8" rx="2"/><rect x="2.5" y="2.5" width="8" height="8" rx="2"/></svg>';

function copyText(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text);
  const area = h('textarea', { style: 'position: fixed; opacity: 0' });
  area.value = text;
  document.body.append(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  return ok ? Promise.resolve() : Promise.reject(new Error('Select the text and copy it'));
}

function copyButton(text) {
  const button = h('button', { class: 'copy', title: 'Copy ' + text, 'aria-label': 'Copy ' + text });
  button.innerHTML = COPY_ICON;
  button.addEventListener('click', guard(async (e) => {
    e.stopPropagation();
    await copyText(text);
    button.classList.add('done');
    setTimeout(() => button.classList.remove('done'), 1500);
    toast('Copied ' + text);
  }));
  return button;
}

const ISSUE_FORM = 'https://github.com/movra/movra/issues/new';
const WEB_SITE = 'https://movra.org';

function tellYourApps(device) {
  const sentence = 'My ' + device + ' works with Movra: I checked its numbers in Movra Studio. Could your app read it through Movra? ' + WEB_SITE;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(sentence);
      toast('Copied');
    } catch (e) {
      toast('Select the text and copy it', true);
    }
  };
  return h('div', { class: 'panel tell' },
    h('h2', null, '✓ Your device works with Movra'),
    h('p', null, 'Apps that use Movra can read it (a device new to Movra reaches them with their next update of the ' +
      'library). If an app you use doesn\'t read your device, tell them. You can send this:'),
    h('div', { class: 'tell-text' }, sentence),
    h('p', null, h('button', { onclick: copy }, 'Copy')));
}

function viewSent() {
  const { code, name, works } = S.sent;
  const issue = ISSUE_FORM + '?' + new URLSearchParams({ template: 'device-request.yml', title: 'Recording ' + code + ': ' + name });
  return h('div', { class: 'simple-page' },
    stepBar(['1 Connect', '2 Check your numbers', '3 Send'].map((t) => h('span', { class: 'done' }, '✓ ' + t))),
    h('h1', null, 'Thank you'),
    h('p', { class: 'lead' }, 'Your recording is with us. Its code is'),
    h('div', { class: 'code-row' }, h('span', { class: 'code' }, code), copyButton(code)),
    h('p', null, 'Keep the code: it is how we find your recording. If you want to follow along, ',
      h('a', { href: issue, target: '_blank', rel: 'noopener' }, 'open an issue on GitHub'),
      ' with the code in it. Someone (or an AI assistant) can now work out your device from what it sent, and you ' +
      'get it in a later version of Movra Studio.'),
    works ? tellYourApps(name) : null,
    h('div', { class: 'row' },
      h('button', { class: 'primary', onclick: chooseAnother }, 'Connect another device'),
      h('button', { class: 'linkish', onclick: showRecordings }, 'See my recordings')));
}

async function sendRecording(c, button) {
  const s = session();
  if (s && s.recording) throw new Error('Disconnect your device first: a recording is still running.');
  button.disabled = true;
  button.textContent = 'Sending…';
  try {
    await Service.openCapture(c.path);
    const recording = await recordingText();
    const code = await submit({
      recording, comment: '', email: '', version: (S.state && S.state.version) || '',
      device: c.device || describeRecording(c.name).device, read_as: 'sent later from My recordings',
    });
    rememberSent(c.name, code);
    await Service.closeSession().catch(() => {});
    toast('Sent. Its code is ' + code);
  } finally {
    await reload().catch(() => {});
  }
}

function viewMyRecordings() {
  const s = session();
  const codes = sentCodes();
  const mine = S.captures.filter((c) => c.place === 'captures');
  return h('div', { class: 'simple-page' },
    h('div', { class: 'row' }, h('h1', null, 'My recordings'),
      s ? h('button', { class: 'linkish', onclick: backToDevice }, 'Back to my device')
        : h('button', { class: 'linkish', onclick: chooseAnother }, 'Connect a device')),
    h('p', { class: 'lead' }, 'Every time you connect a device, what it sends is saved on this computer. Send any of them to us, if you did not already.'),
    mine.length ? h('div', { class: 'rec-list' }, mine.map((c) => {
      const about = describeRecording(c.name);
      const code = codes[c.name];
      const send = h('button', { class: 'small' }, 'Send');
      send.addEventListener('click', guard(() => sendRecording(c, send)));
      return h('div', { class: 'rec-row' },
        h('div', { class: 'rec-what' }, h('b', null, c.device || about.device),
          h('span', { class: 'muted' }, [about.date, c.kb !== undefined && c.kb !== null ? c.kb + ' KB' : ''].filter((x) => x).join(' · '))),
        h('div', { class: 'rec-actions' },
          h('a', { class: 'btn small', href: Service.download(c.name), download: c.name,
            onclick: () => toast('Saved to your Downloads folder') }, 'Download'),
          typeof code === 'string' ? h('span', { class: 'rec-sent' }, '✓ Sent · ' + code, copyButton(code)) : send));
    })) : h('p', { class: 'empty-note' }, 'Nothing yet. Connect a device and it appears here.'));
}

// ==== Assistant dialog ====

function assistantPrompt(origin) {
  return [
    'Movra Studio is running at ' + origin + ' and I have it open. Help me add a device to the Movra registry, ' +
      'or fix the table of one that reads wrongly.',
    '',
    'Your job is one table: a data file in registry/tables/ that reads my device. You change the table and ' +
      'nothing else. Do not edit the core (anything under crates/, packages/, scripts/) to make a device work. ' +
      'If the table language cannot express what the device sends, stop and tell me exactly what it could not ' +
      'say: that goes to the project as an issue "A table cannot express this device", not as a change you make.',
    '',
    '1. Read the rules first: GET ' + origin + '/api/guide, the sections "The whole job, start to finish" ' +
      'and "Stay in the table".',
    '2. See where things are: GET /api/state (fields, tables, the session) and GET /api/capture (packets, my ' +
      'notes and confirmations). GET /api/similar says whether the registry already knows the device; if it ' +
      'does (a draft counts), fix that table and do not add a second one.',
    '3. Find the bytes: POST /api/solve with an empty object ranks readings against my notes; POST /api/series ' +
      'with an expression such as u16le[4] / 10 gives one reading over the capture.',
    '4. Set the table: POST /api/table/design with name, mappings (each with field and expr, for example power ' +
      'read as u16le[8]), only_when, instance_expr and instance_label, or POST /api/table/check with the full ' +
      'YAML text. Both show up in my page as you do them.',
    '5. POST /api/table/check tells whether the capture passes. Do not call /api/save: I will press Save.',
    '',
    'We are done when every value my device sends is on the Live step, I have marked each one right, and the ' +
      'check passes. Until then, ask me to record more, to note what the display shows, or to say right or ' +
      'wrong: those answers come from reading the device, and only I can give them.',
    '',
    'POST bodies are JSON.',
  ].join('\n');
}

function assistantDialog() {
  const dialog = $('#dialog');
  const prompt = assistantPrompt(location.origin);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(prompt);
      toast('Copied');
    } catch (e) {
      toast('Select the text and copy it', true);
    }
  };
  dialog.replaceChildren(
    h('h2', null, 'Work with an assistant'),
    h('p', { class: 'hint' }, 'This page and an AI assistant can work on the same session: what it finds or ' +
      'changes appears here as it happens, and you stay the one who reads the device and presses Save. Paste ' +
      'this into Claude Code (or any assistant that can call a local address):'),
    h('pre', null, prompt),
    h('div', { class: 'row' },
      h('button', { onclick: () => dialog.close() }, 'Close'),
      h('button', { class: 'primary', onclick: copy }, 'Copy')),
  );
  if (!dialog.open) dialog.showModal();
}

// ==== Update check ====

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
  let feed;
  try {
    const res = await fetch(RELEASES, { cache: 'no-store' });
    if (!res.ok) return;
    feed = await res.json();
  } catch (e) {
    return; // no network or no feed: nothing to say
  }
  if (!feed || feed.version === undefined || feed.version === null) return;
  if (compareVersions(feed.version, version) <= 0) return;
  const banner = $('#update');
  // The feed is an outside server: only a web address may become a place to go.
  const address = safeAddress(feed.page, false) || safeAddress(feed.url, false);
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

// ==== Start ====

async function start() {
  setInterval(() => {
    if (showingLive()) renderTiles();
  }, 1000);
  for (const b of document.querySelectorAll('#tabs button')) b.addEventListener('click', () => setTab(b.dataset.tab));
  $('#assistant-open').addEventListener('click', assistantDialog);
  $('#my-recordings').addEventListener('click', () => {
    if (S.advanced) {
      S.advanced = false;
      store('movra-advanced', '0');
    }
    showRecordings();
  });
  $('#advanced').addEventListener('change', (e) => {
    S.advanced = e.target.checked;
    store('movra-advanced', S.advanced ? '1' : '0');
    render();
  });
  try {
    await reload();
  } catch (e) {
    toast((e && e.message) || String(e), true);
    return;
  }
  checkForUpdate();
  const s = session();
  if (s) setTab(s.from_file ? 'map' : 'record');
  connectEvents();
}

start();
