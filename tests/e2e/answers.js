// What the real program answers to the requests the page makes, recorded once into
// tests/fixtures/page-answers.json, so that the stand-in service (harness.js) answers in the real
// program's shapes: it serves the recorded answers of the routes that need the table language (the
// readings offered for a selection) and refuses to send an answer whose shape the real program's
// answers do not have. answers.test.js asks the real program again and fails when its answers have
// changed; then record again:  node tests/e2e/answers.js --record
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const FILE = path.join(__dirname, '..', 'fixtures', 'page-answers.json');
// The browser tests' one deadline (harness.js).
const DEADLINE_MS = 60000;

// The requests recorded: with no source open, with the trainer capture open, and with a simulated
// device recording, a table designed and a note made.
const WITHOUT_SOURCE = [['GET', '/api/state'], ['GET', '/api/captures']];
const WITH_SOURCE = [
  ['GET', '/api/state'], ['GET', '/api/capture'], ['GET', '/api/similar'], ['GET', '/api/captures'],
  ['POST', '/api/series', { stream: '2ad2', expr: 'u16le[2]' }], ['POST', '/api/series', { stream: '2ad2', expr: 'u8[' }],
  ['POST', '/api/reads', { exprs: ['u16le[2]', 'u8['] }], ['GET', '/api/design/rows?since=0'],
  ['POST', '/api/table/check', { yaml: 'id: x\n' }], ['POST', '/api/solve', { stream: '2ad2' }],
  // every run of bytes at the first 16 positions, every run of bits of the first two bytes
  ...Array.from({ length: 64 }, (_, k) => ['POST', '/api/readings', { at: k >> 2, bytes: (k & 3) + 1 }]),
  ...[0, 1].flatMap((at) => Array.from({ length: 64 }, (_, k) => [k >> 3, k & 7]).filter(([lo, hi]) => lo <= hi)
    .map(([lo, hi]) => ['POST', '/api/readings', { at, lo, hi }])),
  ['POST', '/api/readings', { at: 2, bytes: 5 }],
];
const WITH_DEVICE = [['GET', '/api/state'], ['GET', '/api/capture'], ['GET', '/api/devices'], ['GET', '/api/similar']];

// The members whose keys are fields' keys, not names of the answer's own.
const BY_FIELD = ['fields', 'series', 'values'];

// The shape of a JSON value: its type, an object's members' shapes, an array's elements' shapes
// (each shape a set of the types seen, as a sorted list).
function shapeOf(value) {
  if (value === null) return { null: true };
  if (Array.isArray(value)) return { array: value.reduce((s, v) => merge(s, shapeOf(v)), {}) };
  if (typeof value === 'object') {
    return { object: Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shapeOf(v)])) };
  }
  return { [typeof value]: true };
}

// The shape of values of either shape.
function merge(a, b) {
  const out = { ...a };
  for (const [kind, inner] of Object.entries(b)) {
    if (kind === 'object') {
      const members = { ...(out.object || {}) };
      for (const [k, s] of Object.entries(inner)) members[k] = members[k] ? merge(members[k], s) : s;
      out.object = members;
    } else if (kind === 'array') {
      out.array = out.array ? merge(out.array, inner) : inner;
    } else {
      out[kind] = true;
    }
  }
  return out;
}

// Where `value` leaves the shape `shape` (the real program's): a member it never has, or a type it
// never gives there; null when it fits. An array's elements and an object's members are held to the
// shapes seen; a part never seen (an empty list's elements) or only ever null holds to nothing, and a
// null fits anywhere.
function misfit(value, shape, at = '') {
  // a part never seen, or seen only as null (a design not made yet), holds to nothing; and null, the
  // program's word for "none" in any member, fits anywhere
  if (!shape || Object.keys(shape).length === 0 || (shape.null && Object.keys(shape).length === 1) || value === null) return null;
  const kind = value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
  if (!shape[kind]) return `${at || 'the answer'} is ${kind}, where the real program gives ${Object.keys(shape).join(' or ')}`;
  if (kind === 'array') {
    for (let k = 0; k < value.length; k++) {
      const found = misfit(value[k], shape.array, `${at}[${k}]`);
      if (found) return found;
    }
  }
  // an object the program gave empty, or one of values by field (the solver's fields, a check's series,
  // a note's or a source's values), is a map by data: its keys hold to nothing
  const byField = BY_FIELD.includes(at.split('.').pop().replace(/\[\d+\]$/, ''));
  if (kind === 'object' && Object.keys(shape.object).length && !byField) {
    for (const [key, v] of Object.entries(value)) {
      if (!(key in shape.object)) return `${at ? at + '.' : ''}${key} is no member the real program gives`;
      const found = misfit(v, shape.object[key], `${at ? at + '.' : ''}${key}`);
      if (found) return found;
    }
  }
  return null;
}

function load() {
  return JSON.parse(fs.readFileSync(FILE, 'utf8'));
}

// Members the service gives that the recorded answers do not hold yet, by route, each as an example of
// its type: the page reads them, and the stand-in may send them, while the program the answers were
// recorded from lacks them. Once the program gives them, answers.test.js fails until the answers are
// recorded again; then this list is emptied.
const COMING = {};

// The shape of every answer the real program gave on a route (by its path, without the query), with the
// members coming (above).
function shapesByRoute(recorded = load()) {
  const shapes = {};
  for (const r of recorded) {
    const route = r.path.split('?')[0];
    shapes[route] = shapes[route] ? merge(shapes[route], shapeOf(r.answer)) : shapeOf(r.answer);
  }
  for (const [route, example] of Object.entries(COMING)) if (shapes[route]) shapes[route] = merge(shapes[route], shapeOf(example));
  return shapes;
}

// The recorded answer to a POST of `body` on `route` (with no body given, the first that succeeded on
// it), or undefined.
function recordedAnswer(route, body, recorded = load()) {
  const found = body === undefined ? recorded.find((r) => r.path === route && r.status === 200)
    : recorded.find((r) => r.path === route && JSON.stringify(r.body) === JSON.stringify(body));
  return found && [found.status, found.answer];
}

// Asks the real program each request; `open` opens the source between the two lists.
async function ask(origin, list) {
  const out = [];
  for (const [method, p, body] of list) {
    const res = await fetch(origin + p, method === 'GET' ? { cache: 'no-store' }
      : { method, headers: { 'content-type': 'application/json', origin }, body: JSON.stringify(body) });
    out.push({ method, path: p, body: body === undefined ? null : body, status: res.status, answer: await res.json() });
  }
  return out;
}

async function askTheProgram(startStudio, FIXTURES) {
  const studio = await startStudio({ captures: [path.join(FIXTURES, 'capture', 'trainer.capture.jsonl')], devices: 'devices' });
  try {
    const without = await ask(studio.origin, WITHOUT_SOURCE);
    const folder = without.find((r) => r.path === '/api/captures').answer;
    const file = folder.find((c) => c.name === 'trainer.capture.jsonl');
    const opened = await ask(studio.origin, [['POST', '/api/session', { capture: file.path }]]);
    const withSource = opened.concat(await ask(studio.origin, WITH_SOURCE));
    // a table made from a design, and its check, which passes
    await ask(studio.origin, [['POST', '/api/table/design', { name: 'Trainer X1', mappings: [{ field: 'power', expr: 'u16le[2]' }] }]]);
    const { draft } = await (await fetch(studio.origin + '/api/draft')).json();
    withSource.push(...await ask(studio.origin, [['GET', '/api/state'], ['GET', '/api/draft'], ['POST', '/api/table/check', { yaml: draft }],
      ['GET', '/api/design/rows?since=0']]));
    // a simulated device, once it is heard
    let devices = [];
    const deadline = Date.now() + DEADLINE_MS;
    while (!devices.some((d) => d.name)) {
      if (Date.now() > deadline) throw new Error('no simulated device was heard');
      devices = await (await fetch(studio.origin + '/api/devices')).json();
    }
    const chosen = devices.find((d) => d.name);
    const made = await ask(studio.origin, [['POST', '/api/session', { device_id: chosen.device_id }], ['POST', '/api/record/start', {}],
      ['POST', '/api/table/design', { name: 'Bike', mappings: [{ field: 'power', expr: 'u16le[2]' }] }],
      ['POST', '/api/note', { text: 'power=150' }], ['POST', '/api/note', { text: 'power=160', at: 0 }],
      ['POST', '/api/note/withdraw', { t: 0, text: 'no such note' }]]);
    const withDevice = made.concat(await ask(studio.origin, WITH_DEVICE),
      await ask(studio.origin, [['POST', '/api/record/stop', {}], ['POST', '/api/session', {}]]));
    // the trainer connected with a draft that reads it: bytes written to it (refused before it is
    // connected), and a value the draft read confirmed against its display, said right and said wrong
    const isTrainer = (d) => (d.services || []).includes('1826');
    while (!devices.some(isTrainer)) {
      if (Date.now() > deadline) throw new Error('the simulated trainer was not heard');
      devices = await (await fetch(studio.origin + '/api/devices')).json();
    }
    const trainer = devices.find(isTrainer);
    const heard = async (what, read) => {
      const by = Date.now() + DEADLINE_MS;
      for (;;) {
        const found = read((await (await fetch(studio.origin + '/api/state')).json()).session);
        if (found) return found;
        if (Date.now() > by) throw new Error('the simulated trainer gave no ' + what);
      }
    };
    withDevice.push(...await ask(studio.origin, [['POST', '/api/write', { chr: '2ad9', hex: '00' }],
      ['POST', '/api/session', { device_id: trainer.device_id }], ['POST', '/api/record/start', { connect: true }]]));
    // the draft is made from what the trainer notifies, and reads it from the next recording on
    await heard('packets', (s) => s.streams.length > 0);
    withDevice.push(...await ask(studio.origin, [
      ['POST', '/api/table/design', { name: 'Trainer T9', stream: '2ad2', mappings: [{ field: 'power', expr: 'u16le[2]' }] }],
      ['POST', '/api/record/stop', {}], ['POST', '/api/record/start', { connect: true }]]));
    const values = await heard('value', (s) => Object.keys(s.live.values).length && s.live.values);
    const [field, value] = Object.entries(values)[0];
    withDevice.push(...await ask(studio.origin, [['POST', '/api/confirm', { field, wrong: false }],
      ['POST', '/api/confirm', { field, wrong: true, console: value + 1 }], ['POST', '/api/confirm', { field: 'no_such_field' }],
      ['POST', '/api/write', { chr: '2ad9', hex: '00' }], ['POST', '/api/write', { chr: '2ad9', hex: 'zz' }],
      ['POST', '/api/record/stop', {}], ['POST', '/api/session', {}]]));
    // a file someone sent: refused when it is no recording, opened when it is
    const sent = fs.readFileSync(path.join(FIXTURES, 'capture', 'trainer.capture.jsonl'), 'utf8');
    withDevice.push(...await ask(studio.origin, [['POST', '/api/capture/upload', { name: 'sent.capture.jsonl', text: '{"type":"note"}\n' }],
      ['POST', '/api/capture/upload', { name: 'sent.capture.jsonl', text: sent }], ['POST', '/api/session', {}]]));
    return [...without, ...withSource, ...withDevice];
  } finally {
    await studio.close();
  }
}

module.exports = { FILE, load, shapeOf, merge, misfit, shapesByRoute, recordedAnswer, askTheProgram };

if (require.main === module && process.argv.includes('--record')) {
  const { startStudio, FIXTURES } = require('./studio');
  askTheProgram(startStudio, FIXTURES).then((recorded) => {
    fs.writeFileSync(FILE, JSON.stringify(recorded, null, 1) + '\n');
    console.log('recorded ' + recorded.length + ' answers into ' + FILE);
  });
}

