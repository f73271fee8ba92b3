// The reducer alone: the next state worked out from the state and the event, neither changed, and the
// store's parts changed told by which values are other objects.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { storeModule, storeParts } = require('../support/page_module');

const { Order, Tester, Reducer } = storeParts();
const reduce = Reducer.over((value) => value);

// The state as the store starts it.
function blank() {
  return { tab: 'devices', advanced: false, sent: null, state: null, devices: [], captures: [], capture: null, header: null, stream: null, sel: [],
    readings: null, expr: '', series: null, field: '', solve: null, similar: null, yaml: '', yamlDirty: false, draftElsewhere: null,
    checked: null, saved: null, saveAsked: null, live: { source: null, values: {}, stale: false }, display: null, radio: 'off',
    lastPacketAt: undefined, serviceLost: false, serviceGone: false, sendNoted: null, sendProblem: '', drafts: {}, draftsFor: null,
    holdOpen: null, simpleView: 'check', showOthers: false, work: { kept: {}, for: null, offer: null, declined: [], waiting: null },
    toolsFor: null, cursor: null, bits: null, overlays: [], zoom: {}, liveKeys: null, connecting: null, focusTo: null, pending: [],
    tester: Tester.fresh(), order: Order.ledger(), steadyFrom: null, steadyBase: null, moments: {}, marks: { key: null, map: new Map() },
    rows: { key: null, capture: null, n: 0, keys: [], rows: [], done: 0, stalled: -1 }, mostBytes: 2, heardBefore: [], sentCodes: {} };
}

const NOW = 1700000000000;
const step = (state, event) => reduce(state, Object.assign({ now: NOW, asksSoFar: 0 }, event)).state;
const FIELDS = [{ key: 'power', kind: 'instantaneous', tolerance: { abs: 5, pct: 3 } }];
const SESSION = { name: 'KICKR', device_id: 'aa', draft: 'id: k\n', recording: true, streams: [{ key: '2ad2' }],
  design: { mappings: [{ field: 'power', expr: 'u8[0]' }] }, live: { source: null, values: {} }, write_error: null };

// A state that has loaded a device's recording: two packets, a note, a reading chosen, Map's work settled.
function held() {
  return [
    { type: 'state', state: { radio: 'on', registry: { fields: FIELDS }, session: SESSION } },
    { type: 'capture', capture: { header: { type: 'header' }, packets: [[0, '2ad2', '0a'], [1, '2ad2', '0b']],
      notes: [{ type: 'note', t: 1, text: 'power=150' }], confirms: [], io: [] } },
    { type: 'bytesChosen', sel: [0], bits: { byte: 0, lo: 0, hi: 3 } },
    { type: 'readingChosen', expr: 'u8[0]' },
    { type: 'series', expr: 'u8[0]', series: { points: [[0, 10]] } },
    { type: 'workSettled', key: 'device:aa\u0000KICKR' },
    { type: 'display', device: 'KICKR', t: 1, values: [{ key: 'power', value: 200 }] },
    { type: 'holdStarted', at: NOW - 1000 },
  ].reduce(step, blank());
}

// Every object of `value` frozen, however deep; a map's writes refused too.
function freeze(value) {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return value;
  if (Object.prototype.toString.call(value) === '[object Map]') {
    for (const [k, v] of value) freeze(k) && freeze(v);
    for (const write of ['set', 'delete', 'clear']) value[write] = () => { throw new TypeError('a frozen map written'); };
  }
  Object.freeze(value);
  for (const key of Reflect.ownKeys(value)) freeze(value[key]);
  return value;
}

// All a state holds, as text (a map by its entries, the packets as far as the state's own version reads).
const text = (state) => JSON.stringify(state, (k, v) => (Object.prototype.toString.call(v) === '[object Map]' ? [...v] : v));

// [the event, what holds of the next state (`n`) over the state given (`g`)], one or more of each area.
const EVENTS = [
  // the capture's lines, as events add them, and the tester's reading of them
  [{ type: 'packet', t: 2, stream: '2ad2', hex: '0c' }, (n, g) => n.capture.packets.length === 3 && n.capture.packets.at(-1)[2] === '0c' &&
    n.tester.log.length === g.tester.log.length + 1 && n.lastPacketAt === NOW],
  [{ type: 'packet', t: 1, stream: '2ad2', hex: '0b' }, (n) => n.capture.packets.length === 2],
  [{ type: 'note', t: 3, text: 'x' }, (n) => n.capture.notes.length === 2],
  [{ type: 'withdrawn', t: 1, text: 'power=150', withdrawn: true }, (n) => n.capture.notes[0].withdrawn === true && n.solve === null],
  [{ type: 'confirm', t: 3, field: 'power', ok: true }, (n) => n.capture.confirms.length === 1],
  [{ type: 'tx', t: 3, chr: '2ad9', hex: '00' }, (n, g) => n.tester.log.length === g.tester.log.length + 1],
  [{ type: 'capture', capture: { packets: [[0, '2ad2', '0a']], notes: [], confirms: [] }, caught: [{ type: 'packet', t: 5, stream: '2ad2', hex: '0f' }] },
    (n, g) => n.capture.packets.length === 2 && n.tester.log.length === 2 && n.rows.n === g.rows.n + 1],
  // Live's own
  [{ type: 'values', fields: { power: 300, cadence: 80 }, out_of_range: ['cadence'], stale: true },
    (n) => JSON.stringify(n.live.values) === '{"power":300}' && n.live.stale],
  [{ type: 'source', source: { table: 't' } }, (n) => n.live.source.table === 't'],
  [{ type: 'display', device: 'KICKR', t: 2, values: [{ key: 'power', value: 100 }] }, (n) => n.steadyFrom === NOW],
  // the service's state and session
  [{ type: 'state', state: { radio: 'on', registry: { fields: FIELDS }, session: Object.assign({}, SESSION, { streams: [{ key: 'fff1' }] }) } },
    (n) => n.stream === 'fff1' && n.state.session.streams[0].key === 'fff1'],
  [{ type: 'recording_write', error: 'Recording paused: the disk is full' }, (n) => n.state.session.write_error.startsWith('Recording paused')],
  [{ type: 'designSent', design: { mappings: [] } }, (n, g) => n.state.session.design.mappings.length === 0 && n.rows.n === g.rows.n + 1],
  [{ type: 'session' }, (n) => n.sel.length === 0 && n.series === null && n.order.announced && n.work.kept['device:aa\u0000KICKR'].expr === 'u8[0]'],
  [{ type: 'running', running: false }, (n) => n.serviceGone === false],
  [{ type: 'tick' }, (n) => n.clock === NOW],
  // Map's
  [{ type: 'bytesChosen', sel: [1] }, (n) => n.sel[0] === 1 && n.bits === null],
  [{ type: 'readingKept' }, (n) => n.overlays.length === 1 && n.overlays[0].expr === 'u8[0]'],
  [{ type: 'zoomed', chart: 'map', view: [0, 1] }, (n) => n.zoom.map[1] === 1],
  [{ type: 'workOffered', to: 'a', from: 'b' }, (n) => n.work.offer.to === 'a'],
  [{ type: 'rows', key: null, n: 0, since: 0, answer: { keys: ['power'], rows: [], done: 0 } }, (n, g) => n.rows === g.rows],
  [{ type: 'marks', key: 'k', mappings: [{ field: 'power' }], reads: [[[0, 255]]] }, (n) => n.marks.map.get(0)[0].key === 'power'],
  // Save's
  [{ type: 'draft', yaml: 'id: j\n' }, (n) => n.yaml === 'id: j\n'],
  [{ type: 'checked', yaml: 'id: k\n', ok: true, problems: [], summary: '' }, (n) => n.checked.ok === true],
  [{ type: 'tableTyped', yaml: 'typed' }, (n) => n.yamlDirty && n.yaml === 'typed'],
  // the page's own
  [{ type: 'typed', name: 'note', text: 'a', over: '' }, (n) => n.drafts.note.text === 'a' && n.draftsFor === 'aa'],
  [{ type: 'momentMarked', box: 'said', at: 5 }, (n) => n.moments.said.at === 5],
  [{ type: 'actionStarted', name: 'save' }, (n) => n.pending[0] === 'save'],
];

test('apply works out the next state and leaves the state given as it was, a frozen one too', () => {
  for (const [event, holds] of EVENTS) {
    for (const frozen of [false, true]) {
      const given = frozen ? freeze(held()) : held();
      const before = text(given);
      const what = event.type + (frozen ? ' (frozen)' : '') + ' ' + JSON.stringify(event);
      const next = step(given, event);
      assert.ok(holds(next, given), what);
      assert.equal(text(given), before, what);
    }
  }
});

test('a line added to an older state than the newest is its own: the newer state reads as it did', () => {
  const given = held();
  const newer = step(given, { type: 'packet', t: 2, stream: '2ad2', hex: '0c' });
  const other = step(given, { type: 'packet', t: 2, stream: '2ad2', hex: 'ff' });
  assert.deepEqual([newer.capture.packets.at(-1)[2], other.capture.packets.at(-1)[2], given.capture.packets.length], ['0c', 'ff', 2]);
});

// A store that has taken the service's state and the capture.
function loaded() {
  const State = storeModule({ requestAnimationFrame: () => 0, setTimeout, setInterval });
  State.dispatch({ type: 'state', state: JSON.parse(JSON.stringify({ radio: 'on', registry: { fields: FIELDS }, session: SESSION })) });
  State.dispatch({ type: 'capture', capture: { packets: [[0, '2ad2', '0a']], notes: [], confirms: [] } });
  return State;
}

test('the service\'s state answered again: what is equal stays the object held, and the parts changed are those that differ', () => {
  // [what, the session's members the answer gives otherwise, the parts changed]
  const cases = [
    ['all as held', {}, []],
    ['one member of the session', { streams: [{ key: '2ad2' }, { key: 'adv' }] }, ['session.streams']],
    ['one deeper in the session', { design: { mappings: [{ field: 'power', expr: 'u8[1]' }] } }, ['rows', 'session.design']],
    // (the table's rows are of its readings: another name keeps them)
    ['the design\'s name', { design: { name: 'other', mappings: [{ field: 'power', expr: 'u8[0]' }] } }, ['session.design']],
    ['the live values the session says, as held', { live: { source: null, values: {} } }, []],
  ];
  for (const [what, members, want] of cases) {
    const State = loaded();
    const S = State.view;
    const was = { state: S.state, session: S.state.session, registry: S.state.registry, design: S.state.session.design, live: S.live };
    const answer = JSON.parse(JSON.stringify({ radio: 'on', registry: { fields: FIELDS }, session: Object.assign({}, SESSION, members) }));
    assert.deepEqual([...State.dispatch({ type: 'state', state: answer })].sort(), want, what);
    // (what is read through the view is one view for each object held)
    assert.equal(S.state.registry, was.registry, what);
    assert.equal(S.live, was.live, what);
    assert.equal(S.state === was.state, want.length === 0, what);
    assert.equal(S.state.session.design === was.design, !want.includes('session.design'), what);
  }
});

test('a packet changes the packets, not which capture is held; another capture is', () => {
  const State = loaded();
  const parts = (event) => [...State.dispatch(event)].sort();
  assert.deepEqual(parts({ type: 'packet', t: 1, stream: '2ad2', hex: '0b' }), ['lastPacketAt', 'packets', 'tester']);
  assert.deepEqual(parts({ type: 'note', t: 1, text: 'x' }), ['notes']);
  // a line the capture's answer holds already changes nothing of it
  State.dispatch({ type: 'capture', capture: { packets: [[0, '2ad2', '0a']], notes: [{ type: 'note', t: 4, text: 'y' }], confirms: [] } });
  assert.deepEqual(parts({ type: 'note', t: 4, text: 'y' }), []);
  assert.deepEqual(parts({ type: 'capture', capture: { packets: [], notes: [], confirms: [] } }), ['capture', 'rows', 'tester']);
});
