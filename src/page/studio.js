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
};

let toastTimer = null;
let framePending = false;

// ==== Reading helpers ====

function session() {
  return (S.state && S.state.session) || null;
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

function secs(ms) {
  const total = Math.round(ms / 1000);
  return Math.floor(total / 60) + ':' + String(total % 60).padStart(2, '0');
}

function streamPackets() {
  if (!S.capture || !S.stream) return [];
  return S.capture.packets.filter((p) => p[1] === S.stream);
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

// ==== Loading ====

async function loadState() {
  S.state = await api('/api/state');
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
  const c = await api('/api/capture');
  S.capture = { packets: c.packets || [], notes: c.notes || [], confirms: c.confirms || [], io: c.io || [] };
  S.header = c.header || null;
  Tester.rebuild(S.capture);
  S.similar = null;
  if (S.capture.packets.length) {
    try {
      S.similar = await api('/api/similar');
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
    S.captures = await api('/api/captures');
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
  const events = new EventSource('/api/events');
  let opened = false;
  events.onopen = guard(async () => {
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
    case 'radio':
      S.radio = m.status;
      renderChip();
      if (String(m.status).startsWith('error')) toast(String(m.status).slice(7), true);
      break;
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
  S.tab = tab;
  render();
  if (tab === 'recordings') {
    api('/api/captures').then((list) => {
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
  const view = S.advanced ? (VIEWS[S.tab] || VIEWS.devices)() : viewSimple();
  $('#main').replaceChildren(view);
  renderLive();
}

function renderLive() {
  for (const grid of document.querySelectorAll('[data-grid]')) fillGrid(grid);
  const stats = $('#rec-stats');
  if (stats) fillStats(stats);
  if (S.advanced && S.tab === 'tester') renderTester();
  if (showingLive()) renderTiles();
}

function needSession(title) {
  return h('div', { class: 'panel empty' },
    h('h2', null, title),
    h('button', { class: 'primary', onclick: () => setTab('devices') }, 'Choose a device'));
}

// A view whose step is still being written: its heading alone.
function viewPending(title) {
  return h('div', { class: 'panel' }, h('h2', null, title));
}

// ==== Devices and Recordings ====

function viewDevices() {
  return viewPending('Devices in range');
}

function renderDevicesTable() {}

function viewRecordings() {
  return viewPending('Earlier recordings');
}

// ==== Byte grid and Record ====

function viewRecord() {
  const s = session();
  if (!s) return needSession('Choose the device to record first.');
  return viewPending('Record ' + s.name);
}

function fillGrid() {}

function fillStats() {}

// ==== Map ====

function viewMap() {
  if (!session()) return needSession('Choose a device or open a capture first.');
  return viewPending('Pick the bytes');
}

// ==== Live ====

function viewLive() {
  const s = session();
  if (!s) return needSession('Choose a device first.');
  return viewPending('Live: ' + s.name);
}

function showingLive() {
  return false;
}

function renderTiles() {}

// ==== Save ====

function viewSave() {
  if (!session()) return needSession('Choose a device or open a capture first.');
  return viewPending('The table');
}

async function runCheck() {
  const yaml = S.yaml;
  const answer = await api('/api/table/check', { yaml });
  S.checked = Object.assign({}, answer, { yaml });
  S.yamlDirty = false;
  await loadState();
  render();
}

// ==== Tester view ====

function viewTester() {
  const s = session();
  if (!s) return needSession('Choose the device to test first.');
  return viewPending('Test ' + s.name);
}

function renderTester() {}

// ==== Simple flow ====

let simpleView = 'check';

function viewSimple() {
  return h('div', { class: 'simple-page' }, h('h1', null, 'Connect your Bluetooth device'));
}

function renderDeviceCards() {}

function showRecordings() {
  simpleView = 'recordings';
  S.sent = null;
  render();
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
