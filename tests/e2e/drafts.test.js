// What the person is typing, through the page's redraws, in Debian's chromium against the stand-in
// service: the focused field stays the same element with its text and caret while events arrive, its
// text belongs to the device or file it was typed for, a list or a button drawn again keeps the focus,
// and a field taken away says nothing.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite, until, waitFor, started, deviceSession, emit, recorded, expectRead, expectValue, settled, typeInto } = require('./harness');

const suite = browserSuite();
const { service } = suite;

const NOTE = 'input[placeholder="power=150 cadence=82"]';
const EXPR = '#main input[data-focus="expr"]';

async function openOn(tab) {
  const page = await suite.open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await page.click(`#tabs button[data-tab="${tab}"]`);
  return page;
}

// The focused element: whether it is the one marked before, its text and its caret.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return [el.marked === true, el.value, el.selectionStart, el.selectionEnd];
});

// Hands the page the service's `event` and waits until the whole view has been drawn again after it and
// what the event asked to load is in.
async function drawnAfter(page, event) {
  const before = await page.evaluate(() => studioTest.drawn());
  await emit(page, event);
  await until(page, (n) => studioTest.drawn() > n && studioTest.settled(), before);
}

// Hands the page the service's `event` and waits until what it asked to load (ending with `route`) is in
// and drawn: a view holding typed text is not drawn whole for it.
async function loadedAfter(page, event, route) {
  const before = service.hits[route] || 0;
  await emit(page, event);
  await waitFor(() => (service.hits[route] || 0) > before);
  await until(page, () => studioTest.settled());
}

// The service's draft event for the session as it is (as when a design is posted over the API): the
// view is drawn again (Save's parts, every other view whole) and nothing else changes.
const sameDraft = () => ({ type: 'draft', yaml: service.state.session.draft || '' });

test('A half-typed note stays the same field through every kind of redraw, its caret where it was', async () => {
  service.answers['/api/note'] = recorded('/api/note');
  service.state.session = deviceSession({ connect: false });
  const page = await openOn('record');
  await typeInto(page, NOTE, 'power=15 cadence=8', { back: ' cadence=8'.length });
  // the view's regions from a new recording, the notes region from a note, the live parts from a packet
  const redraws = [
    ['a new recording', { type: 'recording', on: true }],
    ['the notes region', { type: 'note', t: 10, text: 'resistance=3' }],
    ['the live parts', { type: 'packet', t: 20, stream: '2ad2', hex: '4400e8dc05009600' }],
  ];
  for (const [what, event] of redraws) {
    await emit(page, event);
    await until(page, () => studioTest.settled());
    await settled(page);
    await expectRead(() => focused(page), [true, 'power=15 cadence=8', 8, 8], what);
  }
  await until(page, () => document.querySelectorAll('#main ul.notes li').length === 1);
  // typing goes on where the caret is, and Enter saves the whole text with the view's own handler
  await page.keyboard.type('0');
  await page.keyboard.press('Enter');
  await waitFor(() => service.posts.some(([route, body]) => route === '/api/note' && body.text === 'power=150 cadence=8'));
});

test('Typed text is the device\'s: a reconnection of it keeps the text, another device or a file empties it', async () => {
  const cases = [
    ['the same device again', { device_id: 'aa:bb:cc:dd:ee:ff' }, 'power=1'],
    ['another device', { device_id: '11:22:33:44:55:66', name: 'Other 1' }, ''],
    ['a capture file', { device_id: null, from_file: true, recording: false, file: '/c/other.capture.jsonl' }, ''],
  ];
  for (const [what, other, want] of cases) {
    service.state.session = deviceSession({ connect: false });
    const page = await openOn('record');
    await typeInto(page, NOTE, 'power=1');
    service.state.session = deviceSession({ connect: false, ...other });
    await loadedAfter(page, { type: 'session' }, '/api/captures');
    await expectValue(page, NOTE, want, what);
    // and a redraw after it does not bring the text back
    await loadedAfter(page, sameDraft(), '/api/state');
    await expectValue(page, NOTE, want, what);
    await page.close();
  }
});

test('A field taken away with the focus in it sends nothing: Map\'s expression is not read when the session ends', async () => {
  service.state.session = deviceSession({ from_file: true, recording: false, device_id: null, file: '/c/bike.capture.jsonl' });
  service.capture.packets = [[0, '2ad2', '4400e8dc05009600']];
  const page = await openOn('map');
  await typeInto(page, EXPR, 'u8[7]');
  service.state.session = null;
  await drawnAfter(page, { type: 'session' });
  await until(page, () => document.querySelector('#chip').textContent.startsWith('no device chosen') &&
    document.querySelector('#main .empty') !== null);
  // a change reported by the field as it went would ask for the reading
  await settled(page);
  assert.deepEqual(service.posts.filter(([route]) => route === '/api/series'), []);
});

test('A redraw of Save\'s part with the focus on Save leaves the focus on Save: an edit after the pass holds it again', async () => {
  service.state.session = deviceSession({ connect: false, recording: false, draft: 'id: a\n' });
  service.answers['/api/table/check'] = { ok: true, compiled: true, problems: [], summary: '1 of 1 packets decoded', series: {} };
  const page = await openOn('save');
  await page.click('#main button:text-is("Check")');
  await until(page, () => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === 'passes');
  const save = '#main button:text-is("Save")';
  await page.focus(save);
  // the draft event draws Save's part again, the focus still on its Save, which still may save
  await loadedAfter(page, sameDraft(), '/api/state');
  await expectRead(() => page.$eval(save, (b) => b === document.activeElement && !b.disabled), true);
  await page.type('#main textarea', 'name: A\n');
  await expectRead(() => page.$eval(save, (b) => [b.disabled, document.querySelector('#main .why').textContent]),
    [true, 'Check it first']);
});

test('A field chosen in Map\'s list stays chosen and focused through the redraw it causes', async () => {
  service.state.registry.fields = [
    { key: 'power', id: 1, name: 'Power', unit: 'W', type: 'int', decimals: 0, min: 0, max: 3000, kind: 'instantaneous', description: '' },
    { key: 'gear', id: 2, name: 'Gear', unit: '', type: 'int', decimals: 0, min: 1, max: 24, kind: 'state', description: '' },
  ];
  service.state.session = deviceSession({ from_file: true, recording: false, device_id: null, file: '/c/bike.capture.jsonl' });
  const page = await openOn('map');
  const list = '#main select:has(option[value="gear"])';
  // [field, the hint Map shows under the reading once it is chosen]
  const cases = [
    ['gear', 'whole number · plausible 1–24 · state. '],
    ['power', 'whole number · plausible 0–3000 W · instantaneous. '],
  ];
  for (const [key, hint] of cases) {
    await page.focus(list);
    await page.selectOption(list, key);
    await until(page, (want) => [...document.querySelectorAll('#main p.muted')].some((p) => p.textContent === want), hint);
    await expectRead(() => page.$eval(list, (el) => [el.value, el === document.activeElement]), [key, true], key);
  }
});
