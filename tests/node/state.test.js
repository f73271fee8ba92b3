// The page's state alone: every event and answer of the service, and the page's own actions, change it
// through the store's `dispatch`, which says which parts changed and draws the regions that show them.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageModule, storeModule, storeParts } = require('../support/page_module');

// The store alone, with frames that come only when a test asks (`frame()`).
function store(frames = []) {
  return storeModule({ requestAnimationFrame: (fn) => frames.push(fn), setTimeout, setInterval });
}

// A state that has loaded a session recording stream 2ad2, with one note.
function loaded() {
  const State = store();
  State.dispatch({ type: 'state', state: { radio: 'scanning', session: { name: 'KICKR', device_id: 'aa', draft: 'id: k\n',
    streams: [{ key: '2ad2', packets: 1 }], live: { source: null, values: {} }, write_error: null } } });
  State.dispatch({ type: 'capture', capture: { header: { type: 'header' }, packets: [[0, '2ad2', '00']],
    notes: [{ type: 'note', t: 5, text: 'power=150' }], confirms: [] } });
  return State;
}

const parts = (set) => [...set].sort();

// An event taken as the page takes it: an action's answer through the loader (the store refuses one
// dispatched), any other dispatched; gives the parts it changed.
const ANSWERS = new Set(['checkAnswered', 'draftCheckAnswered', 'saveAnswered', 'designAnswered', 'sendAnswered']);
const lastChanged = new WeakMap();
async function take(State, event) {
  if (!ANSWERS.has(event.type)) return State.dispatch(event);
  if (!lastChanged.has(State)) State.follow((changed) => lastChanged.set(State, changed));
  const { type, ...members } = event;
  await State.answer(type, async () => members, (m) => m);
  return lastChanged.get(State);
}

// Save's editor holding `yaml`, as typed (`dirty`) or as a check that passed left it, with the draft `waiting`
// that came from elsewhere beside it.
async function editor(State, yaml, dirty, waiting = null) {
  State.dispatch({ type: 'tableTyped', yaml });
  if (!dirty) await take(State, { type: 'checkAnswered', answer: { ok: true }, yaml });
  if (waiting !== null) State.dispatch({ type: 'draft', yaml: waiting });
}

test('each event changes its parts of the state and names them', () => {
  const cases = [
    // (the devices heard before a paused scan follow them while it is not paused)
    [{ type: 'devices', devices: [{ device_id: 'x' }] }, ['devices', 'heardBefore'], (S) => S.devices.length === 1],
    [{ type: 'radio', status: 'error: off' }, ['radio'], (S) => S.radio === 'error: off'],
    [{ type: 'packet', t: 9, stream: '2ad2', hex: '01' }, ['lastPacketAt', 'packets', 'tester'], (S) => S.capture.packets.length === 2],
    [{ type: 'note', t: 7, text: 'x' }, ['notes'], (S) => S.capture.notes.length === 2],
    [{ type: 'withdrawn', t: 5, text: 'power=150', withdrawn: true }, ['notes', 'solve'],
      (S) => S.capture.notes[0].withdrawn === true && S.solve === null],
    [{ type: 'withdrawn', t: 5, text: 'power=151', withdrawn: true }, ['notes', 'solve'], (S) => !S.capture.notes[0].withdrawn],
    [{ type: 'confirm', t: 8, field: 'power', ok: true }, ['confirms'], (S) => S.capture.confirms.length === 1],
    [{ type: 'source', source: { table: 't' } }, ['source'], (S) => S.live.source.table === 't'],
    [{ type: 'recording_write', error: 'Recording paused: the disk is full' }, ['session.write_error'],
      (S) => S.state.session.write_error === 'Recording paused: the disk is full'],
    [{ type: 'recording', on: true }, ['lastPacketAt'], (S) => S.lastPacketAt === null],
    [{ type: 'draft', yaml: 'id: j\n' }, ['yaml'], (S) => S.yaml === 'id: j\n' && !S.yamlDirty],
    [{ type: 'tx', chr: '2ad9' }, ['tester'], () => true],
  ];
  for (const [event, want, holds] of cases) {
    const State = loaded();
    State.dispatch({ type: 'solve', solve: { fields: {} } });
    assert.deepEqual(parts(State.dispatch(event)), want, event.type);
    assert.ok(holds(State.view), JSON.stringify(event));
  }
});

test('the first packet chooses the stream shown; a write error goes when the service says it is over', () => {
  const State = store();
  State.dispatch({ type: 'state', state: { radio: 'on', session: { name: 'A', streams: [], write_error: 'Recording paused: the disk is full' } } });
  State.dispatch({ type: 'capture', capture: { packets: [], notes: [], confirms: [] } });
  assert.deepEqual(parts(State.dispatch({ type: 'packet', t: 1, stream: '2a37', hex: '00' })), ['lastPacketAt', 'packets', 'stream', 'tester']);
  assert.equal(State.view.stream, '2a37');
  assert.deepEqual(parts(State.dispatch({ type: 'packet', t: 2, stream: '2ad2', hex: '00' })), ['lastPacketAt', 'packets', 'tester']);
  assert.equal(State.view.stream, '2a37');
  State.dispatch({ type: 'recording_write', error: null });
  assert.equal(State.view.state.session.write_error, null);
});

test('values: reported ones kept, out-of-range ones dropped, staleness as said', () => {
  const State = loaded();
  State.dispatch({ type: 'values', fields: { power: 150, cadence: 80 }, stale: false });
  State.dispatch({ type: 'values', fields: { power: 160 }, out_of_range: ['cadence'], stale: true });
  assert.deepEqual({ ...State.view.live.values }, { power: 160 });
  assert.equal(State.view.live.stale, true);
});

test('a new session empties what the page kept about the last one', async () => {
  const State = loaded();
  for (const event of [{ type: 'bytesChosen', sel: [3], bits: null }, { type: 'readingChosen', expr: 'u8[3]' },
    { type: 'series', expr: 'u8[3]', series: { points: [] } }, { type: 'tableTyped', yaml: 'x' },
    { type: 'checkAnswered', answer: { ok: false }, yaml: 'x' },
    { type: 'saveAnswered', answer: { ok: true }, yaml: 'x' }, { type: 'sendFailed', problem: 'Sending did not work.' },
    { type: 'sendNoteWritten', noted: { comment: 'x' } }, { type: 'solve', solve: { fields: {} } }, { type: 'source', source: { name: 'x' } },
    { type: 'values', fields: { power: 1 }, stale: true }, { type: 'similar', similar: { existing_tables: [{ table: 't' }] } }]) {
    await take(State, event);
  }
  // (what is given anew is named, empty or not)
  assert.deepEqual(parts(State.dispatch({ type: 'session' })), ['checked', 'expr', 'saved', 'sel', 'sendNoted', 'sendProblem', 'series', 'similar',
    'solve', 'source', 'values', 'yamlDirty']);
  const S = State.view;
  assert.deepEqual([[...S.sel], S.expr, S.series, S.checked, S.saved, S.yamlDirty, S.sendProblem, S.sendNoted, S.solve, S.similar],
    [[], '', null, null, null, false, '', null, null, null]);
  assert.deepEqual([S.live.source, { ...S.live.values }, S.live.stale], [null, {}, false]);
});

test('the table text: a check or a load takes the service\'s text only when none is being typed', async () => {
  for (const dirty of [false, true]) {
    const State = loaded();
    await editor(State, 'typed', dirty);
    State.dispatch({ type: 'checked', yaml: 'id: checked\n', ok: true, problems: [], summary: '' });
    assert.equal(State.view.yaml, dirty ? 'typed' : 'id: checked\n');
    assert.equal(State.view.checked.yaml, 'id: checked\n');
    State.dispatch({ type: 'state', state: { radio: 'on', session: { name: 'K', draft: 'id: draft\n', streams: [] } } });
    assert.equal(State.view.yaml, dirty ? 'typed' : 'id: draft\n');
  }
});

test('a draft from elsewhere never replaces typed text: it waits beside it when it differs from what was known', async () => {
  // [what the editor holds, typed, the draft waiting before, the draft that comes, the text after, the draft waiting after]
  // (the session's draft before it comes is 'id: k\n')
  const cases = [
    ['id: k\n', false, null, 'id: new\n', 'id: new\n', null],
    ['typed', true, null, 'id: new\n', 'typed', 'id: new\n'],
    // the same draft again, or the typed text itself, is nothing changed elsewhere
    ['typed', true, null, 'id: k\n', 'typed', null],
    ['typed', true, null, 'typed', 'typed', null],
    // a second change while one waits: the newest waits; the one waiting again is no news
    ['typed', true, 'id: new\n', 'id: newer\n', 'typed', 'id: newer\n'],
    ['typed', true, 'id: new\n', 'id: new\n', 'typed', 'id: new\n'],
    // the draft the person typed comes back as the service's: nothing waits
    ['typed', true, 'id: new\n', 'typed', 'typed', null],
  ];
  for (const [yaml, dirty, waiting, comes, text, after] of cases) {
    const State = loaded();
    await editor(State, yaml, dirty, waiting);
    const changed = State.dispatch({ type: 'draft', yaml: comes });
    const what = JSON.stringify([yaml, dirty, waiting, comes]);
    assert.deepEqual([State.view.yaml, State.view.yamlDirty, State.view.draftElsewhere], [text, dirty, after], what);
    assert.equal(changed.has('draftElsewhere'), waiting !== after, what);
  }
  // another device or file: nothing waits
  const State = loaded();
  await editor(State, 'typed', true, 'id: new\n');
  State.dispatch({ type: 'session' });
  assert.equal(State.view.draftElsewhere, null);
});

test('a load keeps the stream shown while the session still has it, else takes its first', () => {
  const State = loaded();
  const load = (keys) => State.dispatch({ type: 'state', state: { radio: 'on', session: { name: 'K', streams: keys.map((key) => ({ key })) } } });
  load(['2a37', '2ad2']);
  assert.equal(State.view.stream, '2ad2');
  load(['2a37', 'fff1']);
  assert.equal(State.view.stream, '2a37');
  load([]);
  assert.equal(State.view.stream, null);
});

test('the page\'s own events work out all that changes along with them', async () => {
  const TOOLS = ['KICKR', undefined, 'aa', undefined].join('\u0000');
  const KEPT = { expr: 'u8[2]', stream: '2ad2', tools: TOOLS, points: [[0, 1]], unit: '', field: 'power' };
  const WORK = { sel: [1], field: 'power', expr: 'u8[1]', bits: { byte: 1, lo: 0, hi: 2 }, stream: 'adv', tools: TOOLS, overlays: [KEPT],
    zoom: { map: [1, 2] } };
  const session = { name: 'KICKR', device_id: 'aa', draft: 'id: k\n', streams: [{ key: '2ad2' }, { key: 'adv' }], live: { source: null, values: {} } };
  // [what came before, the event, the parts it names, what holds after]
  const cases = [
    // another stream: the bytes and bits chosen, and the reading's values, were of the last one
    [[{ type: 'bytesChosen', sel: [0], bits: { byte: 0, lo: 0, hi: 3 } }, { type: 'readingChosen', expr: 'u8[0]' },
      { type: 'series', expr: 'u8[0]', series: { points: [[0, 1]] } }],
    { type: 'streamChosen', stream: 'adv' }, ['bits', 'sel', 'series', 'stream'],
    (S) => S.stream === 'adv' && S.sel.length === 0 && S.bits === null && S.series === null && S.expr === 'u8[0]'],
    // a check that fails keeps the text as typed (a load does not replace it); one that passes puts away a draft waiting beside it
    [[{ type: 'tableTyped', yaml: 'typed' }], { type: 'checkAnswered', yaml: 'typed', answer: { ok: false, problems: ['p'] } },
      ['checked', 'yamlDirty'], (S) => S.yamlDirty && S.yaml === 'typed' && S.checked.ok === false && S.checked.yaml === 'typed'],
    [[{ type: 'tableTyped', yaml: 'typed' }, { type: 'draft', yaml: 'id: new\n' }], { type: 'checkAnswered', yaml: 'typed', answer: { ok: true } },
      ['checked', 'draftElsewhere', 'yamlDirty'], (S) => !S.yamlDirty && S.draftElsewhere === null && S.checked.yaml === 'typed'],
    // the session's draft checked for Live is not Save's check while text is typed there
    [[{ type: 'tableTyped', yaml: 'typed' }], { type: 'draftCheckAnswered', yaml: 'id: k\n', answer: { ok: true } }, [], (S) => S.checked === null],
    [[{ type: 'tableTyped', yaml: 'typed' }, { type: 'checkAnswered', yaml: 'typed', answer: { ok: true } }],
      { type: 'tableStartedAgain' }, ['checked', 'draftElsewhere', 'yaml', 'yamlDirty'], (S) => S.yaml === 'id: k\n' && S.checked === null],
    // a reading the solver found for a field the registry lacks leaves the field chosen as it was
    [[{ type: 'fieldChosen', field: 'power' }, { type: 'bytesChosen', sel: [2], bits: null }], { type: 'foundShown', field: 'no_such' },
      ['bits', 'sel'], (S) => S.field === 'power' && S.sel.length === 0],
    // the reading kept again replaces the one kept before
    [[{ type: 'fieldChosen', field: 'power' }, { type: 'readingChosen', expr: 'u8[2]' }, { type: 'series', expr: 'u8[2]', series: { points: [[0, 1]] } },
      { type: 'readingKept' }], { type: 'readingKept' }, ['overlays'], (S) => JSON.stringify(S.overlays) === JSON.stringify([KEPT])],
    // the moment shown stays within the recording (its last note is at 5)
    [[], { type: 'cursorMoved', t: 99 }, ['cursor'], (S) => S.cursor === 5],
    // Live's chart shows the table's first field until one is chosen: choosing it hides it
    [[{ type: 'designSent', design: { mappings: [{ field: 'power', expr: 'u8[0]' }, { field: 'speed', expr: 'u8[1]' }] } }],
      { type: 'liveFieldToggled', key: 'power' }, ['liveKeys'], (S) => S.liveKeys.length === 0],
    [[{ type: 'designSent', design: { mappings: [{ field: 'power', expr: 'u8[0]' }, { field: 'speed', expr: 'u8[1]' }] } }],
      { type: 'liveFieldToggled', key: 'speed' }, ['liveKeys'], (S) => S.liveKeys.join() === 'power,speed'],
    // what was sent, named by the device without a make or model typed, is said on its numbers' page only
    [[{ type: 'sendAnswered', code: 'C1', make: '', model: '', device: 'KICKR' }], { type: 'simpleViewChosen', view: 'check' }, ['simpleView'],
      (S) => S.sent.name === 'KICKR' && S.sent.code === 'C1' && S.sendNoted === null],
    [[{ type: 'sendAnswered', code: 'C1', make: 'Wahoo', model: '', device: 'KICKR' }], { type: 'simpleViewChosen', view: 'recordings' },
      ['sent', 'simpleView'], (S) => S.sent === null],
    // Map's work put back: its parts, its stream where the source has it, its zoom and kept readings on the same source only
    [[{ type: 'bytesChosen', sel: [4], bits: null }], { type: 'workPutBack', work: WORK },
      ['bits', 'expr', 'field', 'overlays', 'sel', 'series', 'stream', 'zoom'],
      (S) => JSON.stringify([S.sel, S.field, S.expr, S.bits, S.stream, S.overlays, S.zoom]) ===
        JSON.stringify([[1], 'power', 'u8[1]', WORK.bits, 'adv', [KEPT], WORK.zoom])],
    [[], { type: 'workPutBack', work: Object.assign({}, WORK, { stream: 'fff1', tools: 'elsewhere' }) },
      ['bits', 'expr', 'field', 'sel', 'series'], (S) => S.stream === '2ad2' && S.overlays.length === 0 && S.bits.byte === 1],
    // each wish for the focus is taken, the same one again too
    [[{ type: 'focusAsked', to: '#a' }], { type: 'focusAsked', to: '#a' }, ['focusTo'], (S) => S.focusTo.n === 2],
  ];
  for (const [before, event, want, holds] of cases) {
    const State = loaded();
    State.dispatch({ type: 'state', state: { radio: 'on', session } });
    for (const e of before) await take(State, e);
    const what = JSON.stringify([before.map((e) => e.type), event]);
    assert.deepEqual(parts(await take(State, event)), want, what);
    assert.ok(holds(State.view), what);
  }
});

test('no module writes a part by name: the store has no such door, and an event it does not know changes nothing', () => {
  const State = loaded();
  assert.equal(State.set, undefined);
  const changed = State.dispatch({ type: 'page', parts: { sel: [4, 5], expr: 'u16le[4]' } });
  assert.deepEqual([changed.has('sel'), changed.has('expr'), [...State.view.sel], State.view.expr], [false, false, [], '']);
});

test('a load\'s live values: for the same session a value heard while the answer travelled stays; another session\'s answer is taken whole', () => {
  const answer = (device, values) => ({ type: 'state', state: { radio: 'on', session: { name: 'KICKR', device_id: device,
    streams: [{ key: '2ad2' }], live: { source: { table: 't' }, values } } } });
  const cases = [
    // [the session answered, its values, what the page shows after]
    ['aa', {}, { power: 155, cadence: 83 }],
    ['aa', { power: 150, speed: 30 }, { power: 155, cadence: 83, speed: 30 }],
    ['bb', { speed: 30 }, { speed: 30 }],
  ];
  for (const [device, values, want] of cases) {
    const State = loaded();
    State.dispatch({ type: 'values', t: 10, fields: { power: 155, cadence: 83 }, out_of_range: [], stale: false });
    // the members the answer changed are named; another device is another source: what shows one is drawn anew
    const members = ['radio', 'session.draft', 'session.live', 'session.streams', 'session.write_error', 'source', 'state.radio', 'yaml'];
    assert.deepEqual(parts(State.dispatch(answer(device, values))), device === 'aa' ? members.concat(values.speed ? ['values'] : []).sort()
      : members.concat(['bits', 'cursor', 'liveKeys', 'overlays', 'rows', 'session', 'session.device_id', 'toolsFor', 'values', 'zoom']).sort());
    assert.deepEqual({ ...State.view.live.values }, want, device + ' ' + JSON.stringify(values));
    assert.deepEqual(State.view.live.source, { table: 't' });
  }
  // a load with no session keeps nothing of the last one's to show again later
  const State = loaded();
  State.dispatch({ type: 'values', t: 10, fields: { power: 155 }, out_of_range: [], stale: false });
  State.dispatch({ type: 'state', state: { radio: 'on', session: null } });
  State.dispatch(answer('aa', {}));
  assert.deepEqual({ ...State.view.live.values }, {});
});

test('a check event: the same text keeps what the check drew (series), another text starts afresh', async () => {
  const State = loaded();
  // (the answer of a check made on Save has the values it drew; the service's event for it has not)
  await take(State, { type: 'checkAnswered', yaml: 'a', answer: { ok: false, problems: ['p'], summary: 's', series: { power: [[0, 1]] } } });
  State.dispatch({ type: 'checked', yaml: 'a', ok: true, problems: [], summary: 's2' });
  assert.deepEqual({ ...State.view.checked }, { ok: true, problems: [], summary: 's2', compiled: true, yaml: 'a', series: { power: [[0, 1]] } });
  State.dispatch({ type: 'checked', yaml: 'b', ok: true, problems: [], summary: 's3' });
  assert.equal(State.view.checked.series, undefined);
});

test('the service\'s answers: capture, similar tables, earlier recordings, and a lost stream', () => {
  const State = loaded();
  State.dispatch({ type: 'similar', similar: { existing_tables: [] } });
  assert.deepEqual(parts(State.dispatch({ type: 'capture', capture: { header: { type: 'header', device: { name: 'K' } }, packets: [[1, '2ad2', '01']] } })), ['capture', 'header', 'rows', 'similar', 'tester']);
  assert.deepEqual(JSON.parse(JSON.stringify([State.view.capture, State.view.header.device.name, State.view.similar])),
    [{ packets: [[1, '2ad2', '01']], notes: [], confirms: [], io: [] }, 'K', null]);
  State.dispatch({ type: 'capture', capture: null });
  assert.deepEqual([State.view.capture, State.view.header], [null, null]);
  assert.deepEqual(parts(State.dispatch({ type: 'captures', captures: [{ name: 'a' }] })), ['captures']);
  assert.equal(State.view.captures.length, 1);
  State.dispatch({ type: 'captures' });
  assert.deepEqual([...State.view.captures], []);
  for (const lost of [true, false]) {
    assert.deepEqual(parts(State.dispatch({ type: 'stream', lost })), ['serviceLost']);
    assert.equal(State.view.serviceLost, lost);
  }
});

test('numbers as the page shows them: a field\'s decimals, a dash for nothing, minutes and seconds', () => {
  const Formats = pageModule('formats.js', 'Formats');
  const cases = [
    [Formats.fmt(undefined), '–'], [Formats.fmt(null, { decimals: 1 }), '–'], [Formats.fmt(3), '3'], [Formats.fmt(2.26), '2.3'],
    [Formats.fmt(2.26, { decimals: 2 }), '2.26'], [Formats.fmt(150, { decimals: 1 }), '150.0'], [Formats.fmt(NaN), '–'],
    [Formats.secs(59500), '1:00'], [Formats.secs(7000), '0:07'], [Formats.secs(750000), '12:30'], [Formats.secs(0), '0:00'],
  ];
  cases.forEach(([got, want], k) => assert.equal(got, want, 'case ' + k));
});

test('the state is read through a view that refuses every write', () => {
  const State = loaded();
  State.dispatch({ type: 'marks', key: 'k', mappings: [{ field: 'power' }], reads: [[[4, 255]]] });
  const writes = [(S) => { S.sel = [1]; }, (S) => { delete S.sel; }, (S) => Object.defineProperty(S, 'x', { value: 1 }),
    // however deep: a part's member, a list, an item of a list, a map
    (S) => { S.live.source = { table: 'x' }; }, (S) => S.capture.notes.push({ t: 1, text: 'x' }), (S) => { S.capture.notes[0].text = 'x'; },
    (S) => { S.state.session.streams[0].key = 'x'; }, (S) => S.marks.map.set(5, []), (S) => S.marks.map.get(4).pop(),
    (S) => S.capture.notes.splice(0, 1)];
  for (const write of writes) assert.throws(() => write(State.view), /changes only by State.dispatch/, String(write));
  assert.deepEqual([[...State.view.sel], State.view.capture.notes.length, State.view.capture.notes[0].text, State.view.marks.map.get(4).length],
    [[], 1, 'power=150', 1]);
  // what is read through it reads as the state does
  assert.deepEqual([State.view.capture.notes.map((n) => n.t), [...State.view.marks.map.keys()], State.view.marks.map.size], [[5], [4], 1]);
});

// A store with regions that note when they are drawn, frames that come when the test says, and a screen
// of its own: the whole view places the element 'main' and the pieces `shows` names (each built by the
// builder its region gave), and a piece on screen is built again in its place.
function drawing(shows = []) {
  const frames = [];
  const State = store(frames);
  const drawn = [];
  const screen = new Map(); // piece name -> its element
  const builders = {};
  const element = (name) => ({ name, dataset: {} });
  State.useViews({
    key: () => State.view.tab + '/' + State.sessionOwner(),
    whole: () => {
      drawn.push('whole');
      screen.clear();
      for (const name of shows) if (State.view.tab === 'map') screen.set(name, builders[name]());
      return element('main');
    },
    replace: (name, build) => {
      if (!screen.has(name)) return null;
      const next = build(screen.get(name));
      screen.set(name, next);
      return next;
    },
    // (the view holds 'main', and each piece its own name)
    finds: (on, root) => {
      const piece = /^\[data-region="(.*)"\]$/.exec(on);
      if (root && root.name !== 'main') return root.name === on;
      return on === 'main' || screen.has(piece ? piece[1] : on);
    },
  });
  // a piece of the view: what it reads is its own, and the pieces it holds read theirs
  const piece = (name, read, inner = []) => {
    builders[name] = State.region(name, { build: () => {
      drawn.push(name + ' ' + read());
      for (const i of inner) builders[i]();
      return element(name);
    } });
  };
  const frame = () => frames.splice(0).forEach((fn) => fn());
  const tick = () => new Promise((resolve) => setImmediate(resolve));
  return { State, drawn, frame, tick, piece };
}

test('the store draws the regions whose parts changed, once, the fills last; the whole view only for another tab or owner', async () => {
  const { State, drawn, frame, tick } = drawing();
  const S = State.view;
  State.region('fills', { fill: () => drawn.push('fills ' + S.lastPacketAt + S.sel) });
  State.region('notes', { draw: () => drawn.push('notes ' + (S.capture ? State.notesNow().length : '')) });
  State.region('pick', { draw: () => drawn.push('pick ' + S.sel + S.bits) });
  // (drawn after every whole view, on the element it places)
  State.region('after', { draw: () => drawn.push('after'), on: 'main' });
  // time gone by reads the store's clock, which the clock's tick moves
  State.region('ago', { draw: () => drawn.push('ago ' + (State.clock() > 0)) });
  State.dispatch({ type: 'tabChosen', tab: 'map' });
  await tick();
  // the first time, every region
  assert.deepEqual(drawn.splice(0).map((d) => d.split(' ')[0]), ['whole', 'notes', 'pick', 'after', 'ago', 'fills']);
  // [what is dispatched, drawn at the end of its task (else at the next frame), the regions drawn]
  const cases = [
    [[{ type: 'bytesChosen', sel: [2], bits: null }], true, ['pick', 'fills']],
    // (the service's state come at last: the whole view, and every region drawn before it, which found it
    // missing and so read none of it)
    [[{ type: 'state', state: { radio: 'on', session: { name: 'K', device_id: 'aa', streams: [] } } }], true, ['whole', 'notes', 'pick', 'after', 'ago', 'fills']],
    [[{ type: 'capture', capture: { header: {}, packets: [], notes: [], confirms: [] } }], true, ['notes']],
    [[{ type: 'note', t: 1, text: 'x' }, { type: 'bytesChosen', sel: [2], bits: { byte: 2, lo: 0, hi: 3 } }], true, ['notes', 'pick', 'fills']],
    // typing is drawn by the field itself: nothing
    [[{ type: 'typed', name: 'n', text: 'a', over: '' }], true, []],
    // packets come as a stream: all of one frame drawn once, at the frame
    [[{ type: 'packet', t: 1, stream: '2ad2', hex: '00' }, { type: 'packet', t: 2, stream: '2ad2', hex: '01' }], false, ['fills']],
    [[{ type: 'tick' }], true, ['ago']],
    [[{ type: 'tabChosen', tab: 'save' }], true, ['whole', 'after']],
  ];
  for (const [events, now, want] of cases) {
    for (const e of events) State.dispatch(e);
    await tick();
    if (!now) {
      assert.deepEqual(drawn, [], JSON.stringify(events));
      assert.equal(State.settled(), false);
      frame();
    }
    assert.deepEqual(drawn.splice(0).map((d) => d.split(' ')[0]), want, JSON.stringify(events));
    assert.equal(State.settled(), true);
  }
  assert.throws(() => State.region('pick', { draw: () => {} }), /a region is declared once: pick/);
});

test('a region is drawn again for the parts its last draw read, the session\'s members one by one; a piece built in another is drawn by its own', async () => {
  const { State, drawn, tick, piece } = drawing(['outer']);
  const S = State.view;
  State.region('heading', { draw: () => drawn.push('heading ' + State.session().name) });
  State.region('rate', { draw: () => drawn.push('rate ' + State.session().streams.length) });
  // reads the recording's state only while it records
  State.region('both', { draw: () => drawn.push('both ' + State.session().name + (State.session().recording ? ' ' + State.session().file : '')) });
  // a piece of the view, holding one of its own
  piece('outer', () => (S.capture ? S.capture.packets.length : '-'), ['inner']);
  piece('inner', () => (State.session() ? State.session().device_id : '-'));
  State.dispatch({ type: 'tabChosen', tab: 'map' });
  const answer = (session) => ({ type: 'state', state: { radio: 'on', session: Object.assign({ name: 'KICKR', device_id: 'aa', streams: [] }, session) } });
  const rec = { streams: [{ key: '2ad2', packets: 4 }], recording: true };
  const cases = [
    // [the session answered, the regions drawn]
    // another source: the whole view, its pieces, and what read the session
    [answer({}), ['whole', 'outer -', 'inner aa', 'heading KICKR', 'rate 0', 'both KICKR']],
    // the same again: nothing
    [answer({}), []],
    [answer({ streams: [{ key: '2ad2', packets: 4 }] }), ['rate 1']],
    [answer({ ...rec }), ['both KICKR /f1']],
    // (read while it records: the file)
    [answer({ ...rec, file: '/f2' }), ['both KICKR /f2']],
    [answer({ ...rec, file: '/f2', company_id: 7 }), []],
    // the outer piece is built again with what it holds; the inner one alone for what it read
    [{ type: 'capture', capture: { packets: [[1, '2ad2', '00']], notes: [], confirms: [] } }, ['outer 1', 'inner aa']],
  ];
  for (const [event, want] of cases) {
    if (event.state && event.state.session.recording && !event.state.session.file) event.state.session.file = '/f1';
    State.dispatch(event);
    await tick();
    assert.deepEqual(drawn.splice(0), want, JSON.stringify(event));
  }
  // what each region read last, as the page's tests see it
  const reads = JSON.parse(JSON.stringify(Object.fromEntries(State.regionsNow().map((r) => [r.name, r.reads]))));
  assert.deepEqual(reads, { heading: ['session', 'session.name'], rate: ['session', 'session.streams'],
    both: ['session', 'session.file', 'session.name', 'session.recording'], outer: ['capture', 'packets'], inner: ['session', 'session.device_id'] });
});

test('a region whose element is not on screen reads nothing, and is drawn once a view places it', async () => {
  const { State, drawn, tick, piece } = drawing(['shown']);
  const S = State.view;
  piece('shown', () => S.sel.length);
  // a piece no view builds, and a draw on the piece's element
  piece('elsewhere', () => S.sel.length);
  State.region('on-shown', { draw: () => drawn.push('on-shown ' + S.sel.length), on: 'shown' });
  State.dispatch({ type: 'tabChosen', tab: 'devices' });
  await tick();
  drawn.length = 0;
  const cases = [
    // [the event, the regions drawn, what each read]
    [{ type: 'tabChosen', tab: 'devices' }, ['whole'], [[], [], []]],
    [{ type: 'bytesChosen', sel: [1] }, [], [[], [], []]],
    [{ type: 'tabChosen', tab: 'map' }, ['whole', 'shown 1', 'on-shown 1'], [['sel'], [], ['sel']]],
    [{ type: 'bytesChosen', sel: [1, 2] }, ['shown 2', 'on-shown 2'], [['sel'], [], ['sel']]],
    // (a view without it takes it off the screen: it reads nothing from then on)
    [{ type: 'tabChosen', tab: 'save' }, ['whole'], [[], [], []]],
    [{ type: 'bytesChosen', sel: [3] }, [], [[], [], []]],
  ];
  for (const [event, want, reads] of cases) {
    State.dispatch(event);
    await tick();
    assert.deepEqual(drawn.splice(0), want, JSON.stringify(event));
    assert.deepEqual(JSON.parse(JSON.stringify(State.regionsNow().map((r) => r.reads))), reads, JSON.stringify(event));
  }
});

test('what changes during a draw is applied after it; a held press, a load or a request holds the page unsettled', async () => {
  const { State, drawn, tick } = drawing();
  // (reading what it asks for, it is drawn again once that is in, and asks no more)
  State.region('changer', { draw: () => {
    const want = 'u8[' + State.view.sel[0] + ']';
    if (!State.view.sel.length || State.view.expr === want) return;
    State.dispatch({ type: 'readingChosen', expr: want });
    // not yet: the draw is not over
    drawn.push('expr ' + State.view.expr);
  } });
  State.region('expr', { draw: () => drawn.push('drew ' + State.view.expr) });
  State.region('pick', { draw: () => drawn.push('pick ' + State.view.sel) });
  State.region('fills', { fill: () => drawn.push('fills ' + State.view.sel) });
  State.dispatch({ type: 'tabChosen', tab: 'map' });
  await tick();
  drawn.length = 0;
  State.dispatch({ type: 'bytesChosen', sel: [4], bits: null });
  await tick();
  await tick();
  assert.deepEqual(drawn.filter((x) => /expr|drew/.test(x)), ['expr ', 'drew u8[4]']);
  drawn.length = 0;
  State.press(true);
  State.dispatch({ type: 'bytesChosen', sel: [5], bits: null });
  await tick();
  // what fills in place follows while the button is held; what is drawn anew waits for its release
  assert.deepEqual([drawn.includes('fills 5'), drawn.includes('pick 5'), State.settled()], [true, false, false]);
  State.press(false);
  await new Promise((resolve) => setTimeout(resolve));
  await tick();
  assert.deepEqual([drawn.includes('pick 5'), State.settled()], [true, true]);
  let answer;
  const asked = State.request(() => new Promise((resolve) => { answer = resolve; }));
  assert.equal(State.settled(), false);
  answer();
  await asked;
  assert.equal(State.settled(), true);
});

test('a run of bits stays while the byte it was chosen in is the one chosen, and goes with it', () => {
  // [the bytes chosen next (no run of bits said), the run kept]
  const cases = [[[3], true], [[4], false], [[3, 4], false]];
  for (const [sel, kept] of cases) {
    const State = loaded();
    State.dispatch({ type: 'bytesChosen', sel: [3], bits: { byte: 3, lo: 0, hi: 2 } });
    assert.deepEqual({ ...State.view.bits }, { byte: 3, lo: 0, hi: 2 });
    assert.deepEqual(parts(State.dispatch({ type: 'bytesChosen', sel })), kept ? ['readings', 'sel'] : ['bits', 'readings', 'sel'], sel.join());
    assert.equal(State.view.bits !== null, kept, sel.join());
  }
});

test('the loader: each answer is counted until it is taken, and an older one is dropped', async () => {
  // [what, the kind's asks in the order answered (by the ask's place), latest only, the answers taken]
  const cases = [
    ['answered in order', [0, 1], false, ['a0', 'a1']],
    ['the older answer lands last: dropped', [1, 0], false, ['a1']],
    ['latest only: an earlier ask answered first is dropped too', [0, 1], true, ['a1']],
  ];
  for (const [what, order, latest, want] of cases) {
    const State = store();
    const answers = [];
    const taken = [];
    const loads = [0, 1].map((k) => State.load('captures', () => new Promise((resolve) => answers.push(() => resolve([{ name: 'a' + k }]))),
      (captures) => ({ captures }), { latest }).then((answer) => { if (answer) taken.push(State.view.captures[0].name); }));
    assert.equal(State.settled(), false, what);
    assert.ok(State.loading('captures'), what);
    for (const k of order) {
      answers[k]();
      await loads[k];
    }
    assert.deepEqual(taken, want, what);
    assert.equal(State.view.captures[0].name, want[want.length - 1], what);
    assert.equal(State.loading('captures'), null, what);
  }
  // a refusal reaches the one who asked, and is counted no more
  const State = store();
  await assert.rejects(State.load('captures', async () => { throw new Error('no'); }), /no/);
  assert.equal(State.loading('captures'), null);
});

test('the store\'s rules throw where they are broken: a draw that asks, a follower that dispatches, an answer not loaded', async () => {
  const { State, tick } = drawing();
  // a draw asks the service: the draw fails where it asks, and the break is kept
  let asked = null;
  State.region('asker', { draw: () => {
    try {
      State.request(async () => 1);
    } catch (e) {
      asked = e.message;
    }
    return State.view.sel;
  } });
  State.dispatch({ type: 'tabChosen', tab: 'map' });
  await tick();
  State.dispatch({ type: 'bytesChosen', sel: [1], bits: null });
  await tick();
  assert.match(String(asked), /a draw asked the service/);
  // (a view building a piece of its own outside the store's draw is a draw too)
  const askingPiece = State.region('asking piece', { build: () => State.load('captures', async () => []) });
  assert.throws(() => askingPiece(), /a draw asked the service/);
  // a follower dispatches: the dispatch that ran it fails
  let dispatching = false;
  State.follow(() => {
    if (dispatching) State.dispatch({ type: 'fieldChosen', field: 'power' });
  });
  dispatching = true;
  assert.throws(() => State.dispatch({ type: 'othersToggled' }), /a follower dispatched fieldChosen/);
  dispatching = false;
  // an action's answer dispatched by hand, not brought by the loader
  assert.throws(() => State.dispatch({ type: 'saveAnswered', answer: { ok: true }, yaml: 'x' }), /outside the loader/);
  // (each break kept once, however often it is made)
  assert.equal(State.broken().length, 3);
});

test('an action\'s answer comes through the loader: numbered, counted until it is taken, and given to the action even when dropped', async () => {
  const State = store();
  const events = [];
  State.follow(() => events.push({ checked: State.view.checked && State.view.checked.yaml }));
  const answers = [];
  const ask = (yaml) => State.answer('checkAnswered', () => new Promise((resolve) => answers.push(() => resolve({ ok: true, yaml }))),
    (answer) => ({ answer, yaml: answer.yaml }));
  const first = ask('a');
  const second = ask('b');
  assert.equal(State.settled(), false);
  answers[1]();
  assert.deepEqual(await second, { ok: true, yaml: 'b' });
  assert.equal(State.settled(), false);
  // the older answer lands last: its action has it, the state keeps the newer
  answers[0]();
  assert.deepEqual(await first, { ok: true, yaml: 'a' });
  assert.deepEqual(events, [{ checked: 'b' }]);
  assert.equal(State.view.checked.yaml, 'b');
  assert.equal(typeof State.view.checked.asked, 'undefined');
  assert.equal(State.settled(), true);
  assert.equal(State.broken().length, 0);
});

test('the reducer reads only the state and the event: two stores over the same modules keep apart, and the time is the event\'s', async () => {
  const { Order, Select, Reducer, Tester } = storeParts();
  const make = () => pageModule('state.js', 'State', { Order, Select, Reducer, Tester, studioRules: 'throw', requestAnimationFrame: () => 0, setTimeout });
  const [A, B] = [make(), make()];
  const session = { name: 'KICKR', device_id: 'aa', draft: '', streams: [{ key: '2ad2', packets: 0 }], live: { source: null, values: {} } };
  for (const State of [A, B]) {
    State.dispatch({ type: 'state', state: { radio: 'on', session } });
    State.dispatch({ type: 'capture', capture: { packets: [], notes: [], confirms: [] } });
  }
  // what one store's events make of its packets and writes (the tester's decoded state) is its own
  A.dispatch({ type: 'packet', t: 10, stream: '2a37', hex: '0050', now: 5000 });
  A.dispatch({ type: 'tx', t: 11, chr: '2ad9', hex: '00' });
  assert.deepEqual([A.view.tester.log.length, B.view.tester.log.length], [2, 0]);
  assert.deepEqual([A.view.tester.src.HR.heartRate, B.view.tester.src.HR.heartRate], [80, undefined]);
  // the moment is the event's, not the clock's when it is applied
  assert.equal(A.view.lastPacketAt, 5000);
  // a design sent in one store drops no answer of the other's (the order of answers is each store's own)
  A.dispatch({ type: 'designSent', design: { mappings: [] } });
  await B.load('state', async () => ({ radio: 'off', session }), (state) => ({ state }));
  assert.deepEqual([A.view.radio, B.view.radio], ['on', 'off']);
  // another session announced in one store is not the other's
  A.dispatch({ type: 'session' });
  assert.deepEqual([A.announced(), B.announced()], [true, false]);
});

test('the table\'s marks and rows live in the state: rows start again with another design and are taken where they end', () => {
  const State = loaded();
  State.dispatch({ type: 'marks', key: 'k', mappings: [{ field: 'power' }, { field: 'speed' }], reads: [[[4, 255]], null] });
  assert.equal(JSON.stringify([...State.view.marks.map]), JSON.stringify([[4, [{ key: 'power', mask: 255 }]]]));
  const key = State.view.rows.key;
  const rows = (since, done, list) => ({ type: 'rows', key, n: State.view.rows.n, since, answer: { keys: ['power'], rows: list, done } });
  assert.deepEqual(parts(State.dispatch(rows(0, 1, [[0, { power: 1 }]]))), ['rows']);
  // an answer for rows no longer kept (asked from 0 again) is dropped; one that brings nothing new is not drawn
  assert.deepEqual(parts(State.dispatch(rows(0, 1, [[0, { power: 1 }]]))), []);
  assert.deepEqual(parts(State.dispatch(rows(1, 1, []))), []);
  assert.deepEqual([State.view.rows.rows.length, State.view.rows.done, State.view.rows.stalled], [1, 1, 1]);
  // another design: the rows start again
  State.dispatch({ type: 'designSent', design: { mappings: [{ field: 'power', expr: 'u8[0]' }] } });
  assert.deepEqual([State.view.rows.rows.length, State.view.rows.done, State.view.rows.keys.join()], [0, 0, 'power']);
});

test('a reading\'s values are taken while it is the reading shown, whichever stream was shown when they were asked for', () => {
  // [the reading and stream the answer is of, taken]
  const cases = [[['u8[2]', '2ad2'], true], [['u8[2]', 'adv'], true], [['u8[4]', '2ad2'], false]];
  for (const [[expr, stream], taken] of cases) {
    const State = loaded();
    State.dispatch({ type: 'readingChosen', expr: 'u8[2]' });
    State.dispatch({ type: 'series', expr, stream, series: { count: 1, points: [[0, 1]] } });
    assert.equal(State.view.series !== null, taken, expr + ' ' + stream);
  }
});

test('Map\'s work changes by its named events: settled, waiting, offered, the offer answered, taken back from before', () => {
  // [events, then: for, waiting, offer, declined]
  const cases = [
    [[{ type: 'workWaits', key: 'd' }, { type: 'workSettled', key: 'd' }], ['d', null, null, []]],
    [[{ type: 'workSettled', key: 'd' }, { type: 'workOffered', to: 'd', from: 'f' }, { type: 'workOfferAnswered', carried: true }], ['d', null, null, []]],
    [[{ type: 'workSettled', key: 'd' }, { type: 'workOffered', to: 'd', from: 'f' }, { type: 'workOfferAnswered', carried: false }],
      ['d', null, null, ['d\u0000f']]],
    [[{ type: 'workKeptBefore', kept: {}, declined: ['a\u0000b'] }, { type: 'workWaits', key: 'd' }], [null, 'd', null, ['a\u0000b']]],
  ];
  for (const [events, [want, waiting, offer, declined]] of cases) {
    const State = loaded();
    for (const event of events) assert.deepEqual(parts(State.dispatch(event)), ['work'], event.type);
    const w = State.view.work;
    assert.deepEqual([w.for, w.waiting, w.offer, [...w.declined]], [want, waiting, offer, declined], JSON.stringify(events));
  }
});

test('holding steady: a value that moves further than its field\'s tolerance starts the 20 s again from then', () => {
  const fields = [
    { key: 'power', kind: 'instantaneous', tolerance: { abs: 5, pct: 3 } },
    { key: 'speed', kind: 'instantaneous', tolerance: { abs: 0.5, pct: 2 } },
    { key: 'distance', kind: 'cumulative', tolerance: { abs: 10, pct: 1 } },
  ];
  // what the display shows at the start, what it shows next, and whether the count starts again
  const cases = [
    [{ power: 200 }, { power: 206 }, false, 'within 3 % of 200 W'],
    [{ power: 200 }, { power: 207 }, true, 'past 3 % of 200 W'],
    [{ power: 100 }, { power: 95 }, false, 'within 5 W'],
    [{ power: 100 }, { power: 94 }, true, 'past 5 W'],
    [{ speed: 30 }, { speed: 30.6 }, false, 'within 2 % of 30 km/h'],
    [{ speed: 10 }, { speed: 10.6 }, true, 'past 0.5 km/h'],
    [{ power: 200, distance: 100 }, { power: 200, distance: 900 }, false, 'a running total moves however steady the effort'],
    [{ power: 200, stroke: 20 }, { power: 200, stroke: 40 }, false, 'a number no field names has no tolerance'],
    [{ power: 200 }, { power: 200, speed: 30 }, false, 'a number first seen since'],
  ];
  for (const [first, next, restarts, what] of cases) {
    const State = loaded();
    State.dispatch({ type: 'state', state: { radio: 'on', registry: { fields, tables: [] }, session: { name: 'KICKR', device_id: 'aa',
      recording: true, streams: [], live: { source: null, values: {} } } } });
    const shown = (values, t) => State.dispatch({ type: 'display', device: 'KICKR', t, values: Object.entries(values).map(([key, value]) => ({ key, value })) });
    shown(first, 0);
    State.dispatch({ type: 'holdStarted', at: Date.now() - 5000 });
    const from = State.view.steadyFrom;
    shown(next, 1000);
    assert.equal(State.view.steadyFrom !== from, restarts, what);
    assert.equal(State.view.steadyBase.moved, restarts, what);
  }
  // once the 20 s are held, what moves after is the next effort's
  const State = loaded();
  State.dispatch({ type: 'state', state: { radio: 'on', registry: { fields, tables: [] }, session: { name: 'KICKR', device_id: 'aa',
    recording: true, streams: [], live: { source: null, values: {} } } } });
  State.dispatch({ type: 'values', fields: { power: 200 } });
  State.dispatch({ type: 'holdStarted', at: Date.now() - 20000 });
  State.dispatch({ type: 'values', fields: { power: 300 } });
  assert.equal(State.view.steadyBase.moved, false);
});
