// The tabs of the full Studio in Debian's chromium against the stand-in service: Devices over time,
// Record and Live with a hand-driven event stream, Map to Save, the tester view, and screenshots.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {
  browserSuite, until, waitFor, started, deviceSession: session, device, text, texts, emit, toastIs, layout, recorded, expectRead, expectThat, expectText,
  expectTexts, expectValue, expectAll, settled, holding, holdNextAnswer, sweep,
} = require('./harness');
const { isDeepStrictEqual } = require('node:util');
const { pageModule } = require('../support/page_module');
const answers = require('./answers');


const suite = browserSuite();
const { service } = suite;

// The full Studio, started.
async function open(options) {
  const page = await suite.open(Object.assign({ storage: { 'movra-advanced': '1' } }, options));
  await started(page);
  return page;
}

// Recording adverts only: no connection.
const deviceSession = (extra) => session({ connect: false, ...extra });

const FIELDS = [
  { key: 'power', id: 1, name: 'Power', unit: 'W', type: 'int', decimals: 0, min: 0, max: 3000, kind: 'instantaneous', description: 'Power at the pedals.' },
  { key: 'gear', id: 2, name: 'Gear', unit: '', type: 'int', decimals: 0, min: 1, max: 24, kind: 'state', description: 'The gear engaged.' },
  { key: 'speed', id: 3, name: 'Speed', unit: 'km/h', type: 'decimal', decimals: 1, min: 0, max: 100, kind: 'instantaneous', description: null },
];

const postsTo = (route) => service.posts.filter(([r]) => r === route).map(([, body]) => body);

// Rows of a group as [device, read as, heard, gap, signal, button] texts.
const rowsOf = (page, body) => page.$$eval('#' + body + ' tr:not(.group)', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));

test('Devices over time: groups, the fold, quiet rows, the chosen device and rows kept in place', async () => {
  for (const route of ['/api/session', '/api/record/start']) service.answers[route] = recorded(route);
  // chosen and idle: the radio still looks for devices
  service.state.session = deviceSession({ device_id: 'f0', recording: false });
  const page = await open();
  await page.click('#tabs button[data-tab="devices"]');
  const first = [
    device('a1', { name: 'Trainer', known: 'Fitness machine · bike 2', services: ['1826', '180a'], rssi: -51 }),
    device('b2', { name: 'HRM-Pro', known: 'Heart Rate', services: ['180d'] }),
    device('c3', { name: 'KICKR CORE 5A', companies: ['0105'], services: ['0000fe9f-0000-1000-8000-00805f9b34fb'], silent_s: 20 }),
    device('d4', { name: null }),
    device('e5', { name: 'Arrow phone', services: ['fd6f'] }),
    device('f0', { name: 'Mystery box', silent_s: 30, rssi: null }),
  ];
  await emit(page, { type: 'devices', devices: first });
  await expectRead(() => rowsOf(page, 'devices-readable'), [
    ['Trainer', 'Fitness machine (FTMS) · bike 2', '60', '1.5 s', '-51', 'Use chosen'],
    ['HRM-Pro', 'Heart Rate', '60', '1.5 s', '-60', 'Use chosen'],
    ['Mystery box', 'nothing reads it yet', '60', '1.5 s', 'silent 30 s', 'Open chosen'],
  ]);
  await expectRead(() => rowsOf(page, 'devices-maybe'), [
    ['KICKR CORE 5A', 'nothing reads it yet: sends data in its adverts (maker 0x0105) · services 0000fe9f…', '60', '1.5 s', '-60', 'Use chosen'],
  ]);
  await expectRead(async () => (await rowsOf(page, 'devices-others')).map((r) => r[0]), ['(no name)', 'Arrow phone']);
  const shown = (selector) => page.$eval(selector, (el) => el.checkVisibility());
  await expectRead(async () => [await shown('#devices-maybe'), await shown('#devices-others')], [true, false]);
  await expectText(page, '#others-button', 'Don\'t see your device? Show the 2 other things nearby');
  // the chosen row: "Open", enabled though quiet, its badge shown; no other badge
  await expectRead(() => page.$$eval('#devices-table tbody:not(#devices-toggle) tr:not(.group) td:last-child', (tds) => tds.map((td) =>
    [td.firstChild.textContent, td.firstChild.disabled, td.lastChild.hidden])),
  [['Use', false, true], ['Use', false, true], ['Open', false, false], ['Use', false, true], ['Use', false, true], ['Use', false, true]]);

  // mark every row: the marks must survive the events that follow
  await page.$$eval('#devices-table tbody:not(#devices-toggle) tr:not(.group)', (trs) => trs.forEach((tr) => { tr.dataset.mark = tr.cells[0].textContent; }));
  const second = first.map((d) => (d.device_id === 'c3' ? Object.assign({}, d, { silent_s: 21 }) : d));
  await emit(page, { type: 'devices', devices: second });
  // a quiet row is said in the muted colour (#667085), not faded past reading
  await expectAll(page, '#devices-maybe tr:not(.group)', ([tr]) => [tr.cells[4].textContent, getComputedStyle(tr.cells[0]).color,
    tr.cells[5].firstChild.disabled, tr.cells[5].firstChild.title], ['silent 21 s', 'rgb(102, 112, 133)', true, 'Not heard for a while: wake the device'],
  'the quiet row');

  await page.click('#others-button');
  await expectText(page, '#others-button', 'Hide the 2 other things nearby');
  await expectRead(() => shown('#devices-others'), true);
  await emit(page, { type: 'devices', devices: second.filter((d) => d.device_id !== 'd4') });
  await expectText(page, '#others-button', 'Hide the 1 other thing nearby');
  await expectRead(() => page.$$eval('#devices-table tbody:not(#devices-toggle) tr:not(.group)', (trs) => trs.map((tr) => tr.dataset.mark || 'new')),
    ['Trainer', 'HRM-Pro', 'Mystery box', 'KICKR CORE 5A', 'Arrow phone']);

  // Use on another device chooses it and records; Open on the chosen one only shows Live
  await page.click('#devices-readable tr:first-child button');
  await until(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live');
  assert.deepEqual(service.posts.map(([r, b]) => [r, b]), [['/api/session', { device_id: 'a1' }], ['/api/record/start', {}]]);
  await page.click('#tabs button[data-tab="devices"]');
  await emit(page, { type: 'devices', devices: first });
  await page.click('#devices-readable tr:last-child button');
  await until(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live');
  assert.equal(service.posts.length, 2);

  // no devices: the table says why, from the radio status
  await page.click('#tabs button[data-tab="devices"]');
  await emit(page, { type: 'devices', devices: [] });
  await emit(page, { type: 'radio', status: 'error: this computer has no Bluetooth adapter' });
  await expectText(page, '#devices-empty', 'this computer has no Bluetooth adapter');
  await emit(page, { type: 'radio', status: 'off' });
  await expectText(page, '#devices-empty', 'This build has no Bluetooth: open a recording in the Recordings tab.');
  await emit(page, { type: 'radio', status: 'scanning' });
  await expectText(page, '#devices-empty', 'Listening… wake your device (pedal, press a button, put the strap on).');
  await expectRead(() => shown('#devices-toggle'), false);
});

test('Recordings: newest first as the service lists them, Open, and a file someone sent', async () => {
  service.answers['/api/session'] = recorded('/api/session');
  service.captures = [
    { path: '/c/new.capture.jsonl', name: 'new.capture.jsonl', place: 'captures', kb: 12, device: 'A' },
    { path: '/r/tables/kickr.capture.jsonl', name: 'kickr.capture.jsonl', place: 'registry', kb: 3, device: 'B' },
  ];
  const page = await open();
  await page.click('#tabs button[data-tab="recordings"]');
  await until(page, () => document.querySelectorAll('#main ul.list li').length === 2);
  await expectTexts(page, '#main ul.list li', ['new.capture.jsonl12 KBOpen', 'kickr.capture.jsonl3 KBships with a tableOpen']);
  await page.click('#main ul.list li:nth-child(2) button');
  await until(page, () => document.querySelector('#tabs button.on').dataset.tab === 'map');
  assert.deepEqual(postsTo('/api/session'), [{ capture: '/r/tables/kickr.capture.jsonl' }]);

  await page.click('#tabs button[data-tab="recordings"]');
  const refused = answers.recordedAnswer('/api/capture/upload', { name: 'sent.capture.jsonl', text: '{"type":"note"}\n' });
  assert.equal(refused[0], 400);
  service.answers['/api/capture/upload'] = () => refused;
  await page.setInputFiles('#main input[type=file]', { name: 'sent.capture.jsonl', mimeType: 'text/plain', buffer: Buffer.from('{"type":"note"}\n') });
  await toastIs(page, refused[1].error, true);
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'recordings');
  assert.deepEqual(postsTo('/api/capture/upload'), [{ name: 'sent.capture.jsonl', text: '{"type":"note"}\n' }]);
  service.captures = [];
  // a stored file opens as a capture opened from the list does
  service.answers['/api/capture/upload'] = recorded('/api/capture/upload');
  await page.setInputFiles('#main input[type=file]', { name: 'ok.capture.jsonl', mimeType: 'text/plain', buffer: Buffer.from('{}\n') });
  await toastIs(page, 'Opened ok.capture.jsonl', false);
  // the uploaded capture opens where it can be read: Record
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'record');
});

const SOURCE = {
  source_id: 'wahoo-kickr#0', table: 'wahoo-kickr', table_version: 3, name: 'Wahoo KICKR',
  fields: [
    { key: 'power', name: 'Power', unit: 'W', type: 'int', decimals: 0 },
    { key: 'power_avg', name: 'Average power', unit: 'W', type: 'int', decimals: 0 },
    { key: 'gear', name: 'Gear', unit: '', type: 'int', decimals: 0 },
  ],
};

const tileTexts = (page) => page.$$eval('#tiles .tile', (els) => els.map((el) => [el.dataset.id,
  el.querySelector('.value').textContent, el.querySelector('.verdict').textContent]));
const statusText = (page) => page.$eval('#live-status', (el) => [el.className, [...el.childNodes].map((c) => c.textContent).join(' / ')]);

test('Record and Live: listening, a changed byte, tiles, silence, and the answers they post', async () => {
  // as the program answers: a note or a confirm is the line it recorded, a write says it was sent
  service.answers['/api/note'] = recorded('/api/note');
  service.answers['/api/confirm'] = recorded('/api/capture').confirms[0];
  service.answers['/api/write'] = recorded('/api/write');
  service.state.registry.fields = FIELDS;
  service.state.session = deviceSession();
  const page = await open({ clock: true });
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'record');
  await expectText(page, '[data-grid]', 'No packets yet.');

  // two packets that differ in byte 4 only
  await emit(page, { type: 'packet', t: 0, stream: '2ad2', hex: '4400e803a4009600' });
  await emit(page, { type: 'packet', t: 1000, stream: '2ad2', hex: '4400e803a5009600' });
  await page.clock.runFor(50);
  // the grid's boxes: how many, those that flash, the first
  await expectAll(page, '[data-grid] .byte', (els) => {
    const boxes = els.map((el) => [el.querySelector('.h').textContent, el.classList.contains('flash'), el.style.getPropertyValue('--heat')]);
    return [boxes.length, boxes.filter(([, flash]) => flash), boxes[0]];
  }, [8, [['a5', true, '0.040']], ['44', false, '0.000']], 'the grid\'s boxes');
  await expectTexts(page, '#rec-stats .stat', ['2packets', '60per minute', '1.0 slongest gap', '0:01recorded', '0notes']);

  // the note input and its field buttons
  await page.click('#main button:text("power")');
  await page.click('#main button:text("gear")');
  await expectValue(page, 'input[placeholder="power=150 cadence=82"]', 'power= gear=');
  await page.fill('input[placeholder="power=150 cadence=82"]', 'power=150');
  await page.press('input[placeholder="power=150 cadence=82"]', 'Enter');
  await waitFor(() => postsTo('/api/note').length === 1);
  assert.deepEqual(postsTo('/api/note'), [{ text: 'power=150' }]);

  // a new recording starts: nothing received in it yet
  await emit(page, { type: 'recording', on: true });
  await page.click('#tabs button[data-tab="live"]');
  await expectRead(() => statusText(page), ['live-status listening', 'Listening… nothing received yet / Wake the device: pedal, press a button, put the strap on.']);

  await emit(page, { type: 'source', source: SOURCE });
  await emit(page, { type: 'values', t: 1100, fields: { power: 150, gear: 3 }, out_of_range: [], stale: false });
  await emit(page, { type: 'packet', t: 1200, stream: '2ad2', hex: '4400e803a4009600' });
  await page.clock.runFor(50);
  await expectRead(() => statusText(page), ['live-status receiving', 'Receiving · 5 values reported']);
  await expectTexts(page, '#tiles .group-head', ['Wahoo KICKR · Movra table “wahoo-kickr” (version 3)',
    'FTMS (the standard for trainers and bikes) · read by the standard, no table needed']);
  await expectRead(() => page.$eval('#tiles .tile', (el) => { el.dataset.kept = '1'; return el.dataset.id; }), 'movra:power', 'the first tile');

  // the notes of "power_avg" never answer for "power"
  await emit(page, { type: 'note', t: 1300, text: 'RIGHT: FTMS power_avg (showed 1)' });
  await emit(page, { type: 'note', t: 1310, text: 'RIGHT: FTMS cadence (showed 82)' });
  await emit(page, { type: 'note', t: 1320, text: 'PROBLEM: FTMS speed: jumps (showed 10.0)' });
  await emit(page, { type: 'confirm', t: 1330, source_id: 'wahoo-kickr#0', field: 'gear', shown: 3, console: 4, ok: false });
  await page.clock.runFor(50);
  await expectRead(() => tileTexts(page), [
    ['movra:power', '150', 'not checked yet'],
    ['movra:power_avg', 'nothing reported yet', 'not checked yet'],
    ['movra:gear', '3', '✗ you said this is wrong (display showed 4)'],
    ['FTMS:power', '150', 'not checked yet'],
    ['FTMS:cadence', '82', '✓ you said this is right'],
    ['FTMS:speed', '10.0', '✗ you said this is wrong'],
  ]);

  // a value shown by the table and by the standard: its answers' names say which one they answer for
  await expectRead(() => page.$$eval('#tiles .tile button.yes, #tiles .tile button.no', (bs) => bs.map((b) => b.getAttribute('aria-label'))), [
    'Yes, this is right: Power (table)', 'No, this is wrong: Power (table)',
    'Yes, this is right: Average power', 'No, this is wrong: Average power',
    'Yes, this is right: Gear', 'No, this is wrong: Gear',
    'Yes, this is right: Power (FTMS)', 'No, this is wrong: Power (FTMS)',
    'Yes, this is right: Cadence', 'No, this is wrong: Cadence',
    'Yes, this is right: Speed', 'No, this is wrong: Speed',
  ]);

  // Yes and No post the right bodies
  const tile = (id) => '#tiles .tile[data-id="' + id + '"] ';
  await page.click(tile('movra:power') + 'button.yes');
  await page.click(tile('FTMS:power') + 'button.yes');
  await waitFor(() => service.posts.length === 3);
  const answers = [
    ['movra:power', '70', [['/api/confirm', { field: 'power', wrong: true, console: 70 }]]],
    ['movra:gear', 'it jumps around', [['/api/confirm', { field: 'gear', wrong: true }],
      ['/api/note', { text: 'PROBLEM: Gear: it jumps around (showed 3)' }]]],
    ['FTMS:cadence', '', [['/api/note', { text: 'PROBLEM: FTMS cadence: wrong (showed 82)' }]]],
  ];
  for (const [id, typed, want] of answers) {
    const before = service.posts.length;
    await page.click(tile(id) + 'button.no');
    await expectRead(() => page.$eval('#dialog', (d) => d.open && document.activeElement === d.querySelector('input')), true);
    if (typed) await page.fill('#dialog input', typed);
    await page.press('#dialog input', 'Enter');
    await waitFor(() => service.posts.length === before + want.length, id);
    assert.deepEqual(service.posts.slice(before), want, id);
    // the dialog closes once the service has answered, which may come a moment after the request
    await until(page, () => !document.querySelector('#dialog').open);
  }
  assert.deepEqual(service.posts.slice(1, 3), [['/api/confirm', { field: 'power' }], ['/api/note', { text: 'RIGHT: FTMS power (showed 150)' }]]);
  await expectText(page, '#toast', 'Saved. Tell your assistant: it can see what the device sent at that moment.');
  // a unitless field's question has no double blank
  await page.click(tile('movra:gear') + 'button.no');
  await expectText(page, '#dialog p', 'It showed 3 when you pressed. If you can, say what you saw on the device, in your own words. You can leave this empty.');
  await page.click('#dialog button:text("Cancel")');

  // a key reported out of range leaves; the tiles are not rebuilt for it
  await emit(page, { type: 'values', t: 1400, fields: { gear: 99 }, out_of_range: ['gear'], stale: false });
  await expectRead(async () => (await tileTexts(page))[2].slice(0, 2), ['movra:gear', 'nothing reported yet']);
  await expectRead(() => page.$eval('#tiles .tile', (el) => el.dataset.kept), '1');
  await expectRead(() => statusText(page), ['live-status receiving', 'Receiving · 4 values reported']);

  // silence: the once-a-second redraw turns the line quiet without a packet
  await page.clock.runFor(8300);
  await expectRead(() => statusText(page), ['live-status receiving', 'Receiving · 4 values reported']);
  await page.clock.runFor(1700);
  // the clock moves only when the test says so: the last packet is just over 10 s old
  await expectRead(() => statusText(page), ['live-status quiet', 'Nothing received for 10 s / The device has gone quiet, or is out of range.']);
  // quiet exactly when the rounded silence passes 8 s: a packet, then the time, then the status as
  // drawn at that moment by the values the service reports without a packet
  const quietAfter = async (ms) => {
    await emit(page, { type: 'packet', t: 9000, stream: '2ad2', hex: '4400e803a4009600' });
    await page.clock.runFor(ms);
    await emit(page, { type: 'values', t: 9000 + ms, fields: {}, out_of_range: [], stale: false });
  };
  await quietAfter(8499);
  await expectRead(() => statusText(page), ['live-status receiving', 'Receiving · 4 values reported'], 'the status 8499 ms after a packet');
  await quietAfter(8500);
  await expectRead(() => statusText(page), ['live-status quiet', 'Nothing received for 9 s / The device has gone quiet, or is out of range.'],
    'the status 8500 ms after a packet');
  await emit(page, { type: 'packet', t: 10000, stream: '2ad2', hex: '4400e803a4009600' });
  await page.clock.runFor(50);
  await expectRead(() => statusText(page), ['live-status receiving', 'Receiving · 4 values reported']);
});

test('Live: a rower shows every value the tester reads of it, its words follow what it shows; stopped, they are the last values', async () => {
  service.state.session = deviceSession({ name: 'Rower W4', connect: true, streams: [{ key: '2ad1', packets: 0 }] });
  const page = await open();
  await page.click('#tabs button[data-tab="live"]');
  // Rower Data: 19 spm (count 100), a pace of 2:41 /500 m, 84 W
  await emit(page, { type: 'packet', t: 1000, stream: '2ad1', hex: '2800266400a1005400' });
  await expectRead(() => page.$$eval('#tiles .tile', (els) => els.map((el) => el.querySelector('.name').textContent + ': ' +
    el.querySelector('.value').textContent)), ['Power W: 84', 'Stroke rate spm: 19.0', 'Pace /500 m: 2:41']);
  await expectRead(() => statusText(page), ['live-status receiving', 'Receiving · 3 values reported']);
  // stopped: the values still shown are said to be the last it sent, not what is read now
  service.state.session = Object.assign({}, service.state.session, { recording: false });
  await emit(page, { type: 'recording', on: false });
  await expectRead(() => statusText(page), ['live-status stopped',
    'Stopped / The values below are the last it sent: nothing is being read now. Press “Start again” to listen.']);
});

test('Live: groups by what reads the device, list tiles, the recording row and "Anything else?"', async () => {
  service.answers['/api/note'] = recorded('/api/note');
  service.state.registry.tables = [{ id: 'std-heart-rate', name: 'Heart Rate', version: 1, reader: 'x', draft: true }];
  service.state.session = deviceSession({ recording: false, file: 'C:\\Users\\me\\captures\\hr-1.capture.jsonl' });
  service.capture.notes = [1, 2, 3, 4, 5, 6].map((k) => ({ type: 'note', t: k * 1000, text: 'PROBLEM: freeze ' + k }));
  service.capture.packets = [[0, '2a37', '0048'], [10, '2ad2', '0000']];
  const page = await open();
  await page.click('#tabs button[data-tab="live"]');
  await expectText(page, '#main .good', '✓ Saved as hr-1.capture.jsonl');
  await expectRead(() => page.$eval('#main a.btn', (a) => a.getAttribute('href')), '/api/capture/file');
  // (the strap's last heart rate is still shown: said to be the last)
  await expectRead(() => statusText(page), ['live-status stopped',
    'Stopped / The values below are the last it sent: nothing is being read now. Press “Start again” to listen.']);
  await expectTexts(page, '#main ul.list li', ['0:06freeze 6', '0:05freeze 5', '0:04freeze 4', '0:03freeze 3', '0:02freeze 2']);
  await expectRead(() => page.$eval('#main button:text-is("Save")', (b) => b.disabled), true);

  const source = { table: 'std-heart-rate', table_version: 1, name: 'Heart Rate',
    fields: [{ key: 'heart_rate', name: 'Heart rate', unit: 'bpm', type: 'int', decimals: 0 },
      { key: 'rr', name: 'RR interval', unit: 'ms', type: 'list', decimals: 0 }] };
  await emit(page, { type: 'source', source });
  await emit(page, { type: 'values', t: 20, fields: { heart_rate: 72, rr: [810, 820, 833] }, out_of_range: [], stale: true });
  // the table shows heart rate: no second group; FTMS decoded nothing it shows
  await expectTexts(page, '#tiles .group-head', ['Heart Rate · Movra table “std-heart-rate” (version 1) · DRAFT: written from ' +
    'documentation, never tried on this device. Your answers below are what verifies it.']);
  await expectRead(() => page.$$eval('#tiles .tile', (els) => els.map((el) => [el.className, el.querySelector('.value').textContent])),
    [['tile silent', '72'], ['tile silent list', '833  (3 in the last packet)']]);
  await page.click('#tiles .tile[data-id="movra:rr"] button.yes');
  await waitFor(() => service.posts.length === 1);
  assert.deepEqual(service.posts[0], ['/api/note', { text: 'RIGHT: movra-list rr (showed 833)' }]);

  // a capture file: live values need the device
  service.state.session = deviceSession({ from_file: true, recording: false, device_id: null });
  await emit(page, { type: 'session' });
  await waitFor(async () => /capture file/.test(await text(page, '#live-status')));
  await expectRead(() => page.$eval('#main', (m) => m.textContent.split('Live values need the device: choose it in Devices.').length - 1), 1);
});

// A capture file whose power is u16le[4] / 10, with three notes of the display.
function mapFixture() {
  service.state.registry.fields = FIELDS;
  service.state.session = deviceSession({ from_file: true, recording: false, device_id: null, file: '/c/bike.capture.jsonl',
    streams: [{ key: '2ad2', packets: 3 }, { key: '2a37', packets: 1 }], notes: 3 });
  service.capture.packets = [[0, '2ad2', '4400e8dc05009600'], [1000, '2ad2', '4400e80807009600'],
    [2000, '2ad2', '4400e83408009600'], [2500, '2a37', '0048']];
  service.capture.notes = [[100, 150], [1100, 180], [2100, 211]].map(([t, v]) => ({ type: 'note', t, text: 'power=' + v, values: { power: v } }));
  const series = {
    'u8[4]': [[0, 220], [1000, 8], [2000, 52]],
    'u16le[4]': [[0, 1500], [1000, 1800], [2000, 2100]],
    'u16le[4] / 10': [[0, 150], [1000, 180], [2000, 210]],
  };
  service.answers['/api/series'] = ({ expr, stream }) => (series[expr]
    ? [200, { count: 3, min: Math.min(...series[expr].map((p) => p[1])), max: Math.max(...series[expr].map((p) => p[1])), points: series[expr], stream }]
    : [400, { error: '\'' + expr + '\': unknown reader' }]);
  service.answers['/api/solve'] = { packets: 3, stream: '2ad2', fields: {
    power: { known_field: true, notes: 3, candidates: [
      { expr: 'u16le[4] / 10', fits: 3, notes: 3, mean_error: 0.33, varies: true },
      { expr: 'u8[5] * 10', fits: 2, notes: 3, mean_error: null, varies: true }] },
    torque: { known_field: false, notes: 1, candidates: [{ expr: 'u8[6]', fits: 1, notes: 1, mean_error: 0, varies: true }] },
    gear: { known_field: true, notes: 1, candidates: [] } } };
  service.answers['/api/table/design'] = (body) => {
    service.state.session.design = body;
    service.state.session.draft = 'id: my-bike\nname: My bike\n';
    return [200, { design: body, edited: false, type: 'draft', yaml: service.state.session.draft }];
  };
}

test('Map to Save: bytes to a reading, the solver, the design, the check and a save that replaces', async () => {
  mapFixture();
  const page = await open();
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'map');
  const byte = (i) => page.click('[data-grid="select"] .byte:nth-child(' + (i + 1) + ')');
  const expr = () => page.inputValue('input[placeholder="u16le[4] / 10"]');

  // the reading's values shown under it: "3 values, from … to …"
  const valuesShown = (words) => until(page, (w) => [...document.querySelectorAll('#main p.muted')].some((p) => p.textContent === w), words);
  await byte(4);
  await valuesShown('3 values, from 8 to 220');
  await expectRead(() => expr(), 'u8[4]');
  const readers = () => page.$$eval('#main .row:has(button:text-is("× 1")) button:not(.ghost)', (bs) => bs.map((b) => b.textContent + (b.classList.contains('primary') ? '*' : '')));
  // the readings the real program offers for the byte, the first shown
  const offered = (run) => answers.recordedAnswer('/api/readings', run)[1].readings.map((r, k) => r.name + (k ? '' : '*'));
  await expectRead(() => readers(), offered({ at: 4, bytes: 1 }));
  await byte(5);
  await valuesShown('3 values, from 1500 to 2100');
  await expectRead(() => expr(), 'u16le[4]');
  await expectRead(() => readers(), offered({ at: 4, bytes: 2 }));
  await page.click('#main button:text-is("÷ 10")');
  await valuesShown('3 values, from 150 to 210');
  await expectRead(() => expr(), 'u16le[4] / 10');
  assert.deepEqual(postsTo('/api/series'), [{ stream: '2ad2', expr: 'u8[4]' }, { stream: '2ad2', expr: 'u16le[4]' }, { stream: '2ad2', expr: 'u16le[4] / 10' }]);
  await expectText(page, '#main p.muted:has(+ .chart-box canvas.chart)', '3 values, from 150 to 210');
  // the series is drawn in the accent colour, and the notes as dots in the alarm colour
  await expectRead(() => page.$eval('canvas.chart', (c) => {
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let k = 0; k < data.length; k += 4) if (data[k + 3] === 255) seen.add(data[k] + ',' + data[k + 1] + ',' + data[k + 2]);
    return [seen.has('29,78,216'), seen.has('192,54,44')];
  }), [true, false], 'the chart\'s inks: [the accent, the alarm colour]');
  await page.selectOption('#main select:near(input[placeholder="u16le[4] / 10"])', 'power');
  await expectRead(() => page.$eval('canvas.chart', (c) => {
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let k = 0; k < data.length; k += 4) if (data[k] === 192 && data[k + 1] === 54 && data[k + 2] === 44 && data[k + 3] === 255) return true;
    return false;
  }), true, 'the notes drawn in the alarm colour');
  const hint = () => text(page, '#main .row:has(button:text("Add to table")) + p.muted');
  await expectRead(() => hint(), 'whole number · plausible 0–3000 W · instantaneous. Power at the pedals.');
  await page.selectOption('#main select:near(input[placeholder="u16le[4] / 10"])', 'gear');
  await expectRead(() => hint(), 'whole number · plausible 1–24 · state. The gear engaged.');
  await page.selectOption('#main select:near(input[placeholder="u16le[4] / 10"])', 'speed');
  await expectRead(() => hint(), '1 decimal · plausible 0–100 km/h · instantaneous. ');
  await page.selectOption('#main select:near(input[placeholder="u16le[4] / 10"])', 'power');

  // a reading the service refuses shows under the reading, not as a toast
  await page.fill('input[placeholder="u16le[4] / 10"]', 'u99[0]');
  await page.press('input[placeholder="u16le[4] / 10"]', 'Tab');
  await until(page, () => document.querySelector('#main .problem') !== null);
  await expectText(page, '#main .problem', '\'u99[0]\': unknown reader');
  await expectRead(() => page.$eval('#toast', (t) => t.hidden), true);

  await page.click('#main button:text("Find the bytes from my notes")');
  await until(page, () => document.querySelectorAll('#main .group').length > 0);
  await expectTexts(page, '#main .group-head', ['power · 3 notes', 'torque · 1 note · not a registry field', 'gear · 1 note']);
  await expectRead(() => page.$$eval('#main .group', (gs) => gs.map((g) => [...g.querySelectorAll('li')].map((li) => li.textContent))),
    [['u16le[4] / 103 of 3±0.3ShowUse', 'u8[5] * 102 of 3±–ShowUse'], ['u8[6]1 of 1±0.0Show'], []]);
  await expectText(page, '#main .group:nth-of-type(3) p', 'No reading of the packets gives these values.');
  await page.click('#main .group li:first-child button:text("Use")');
  await waitFor(() => postsTo('/api/table/design').length === 1);
  assert.deepEqual(postsTo('/api/table/design')[0], { id: '', name: '', mappings: [{ field: 'power', expr: 'u16le[4] / 10' }],
    only_when: '', instance_label: '', instance_expr: '', stale_after_ms: 3000, provenance: '', verified_on: '', stream: '2ad2' });
  await toastIs(page, 'power ← u16le[4] / 10', false);
  await emit(page, { type: 'draft', yaml: service.state.session.draft });
  await expectTexts(page, '#main .panel:last-child ul.list li', ['power← u16le[4] / 10ShowRemove']);

  // a stale time is a plain decimal: text, hex or an exponent is refused with a message, kept in its box
  // and not saved; an empty box is saved as 3000, other members as typed
  const stale = '#design-stale_after_ms';
  for (const typed of ['soon', '0x96', '1e999']) {
    await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
    await page.fill(stale, typed);
    await page.press(stale, 'Tab');
    await toastIs(page, 'Type the number as a plain decimal, like 70 or 70.5.', true);
    await expectValue(page, stale, typed);
  }
  assert.equal(postsTo('/api/table/design').length, 1);
  await page.fill(stale, '');
  await page.press(stale, 'Tab');
  await waitFor(() => postsTo('/api/table/design').length === 2);
  assert.equal(postsTo('/api/table/design')[1].stale_after_ms, 3000);
  assert.deepEqual(postsTo('/api/table/design')[1].mappings, [{ field: 'power', expr: 'u16le[4] / 10' }]);

  await page.click('#main button:text("Check and save →")');
  await expectValue(page, '#main textarea', 'id: my-bike\nname: My bike\n');
  await expectRead(() => page.$eval('#main button.primary:text-is("Save")', (b) => b.disabled), true);
  service.answers['/api/table/check'] = { ok: true, compiled: true, problems: [], summary: '3 of 3 packets decoded',
    series: { power: [[0, 150], [1000, 180], [2000, 210]], gear: [[0, 3]] } };
  await page.click('#main button:text-is("Check")');
  await until(page, () => document.querySelector('#main .badge') !== null);
  await expectText(page, '#main .badge', 'passes');
  await expectTexts(page, '#main .row:has(+ canvas.mini)', ['PowerW3 values · last 210', 'Gear1 value · last 3']);
  service.answers['/api/save'] = ({ overwrite }) => [200, overwrite
    ? { ok: true, table: 'tables/my-bike.yaml', capture: 'tables/my-bike.capture.jsonl', report: [],
      next: ['git checkout -b add-my-bike', 'git add tables/my-bike.yaml tables/my-bike.capture.jsonl', 'git commit -s -m "Add my-bike"', 'git push  (then open a pull request)'] }
    : { ok: false, exists: true, problems: ['A table \'my-bike\' already exists. Saving replaces it and adds this capture beside the ones it has.'] }];
  await page.click('#main button.primary:text-is("Save")');
  await page.click('#main button:text("Replace the existing table")');
  await until(page, () => document.querySelector('#main p.good') !== null);
  assert.deepEqual(postsTo('/api/save'), [{ yaml: 'id: my-bike\nname: My bike\n', overwrite: false }, { yaml: 'id: my-bike\nname: My bike\n', overwrite: true }]);
  await expectText(page, '#main p.good', 'Saved: tables/my-bike.yaml and tables/my-bike.capture.jsonl');
  await expectText(page, '#main pre', 'git checkout -b add-my-bike\ngit add tables/my-bike.yaml tables/my-bike.capture.jsonl\ngit commit -s -m "Add my-bike"\ngit push  (then open a pull request)');
});

test('Map: selecting bytes and scaling a reading', async () => {
  mapFixture();
  const page = await open();
  const clicks = [
    [[4], [4], 'u8[4]'], [[4, 5], [4, 5], 'u16le[4]'], [[4, 5, 5], [], 'u16le[4]'], [[5, 4], [4, 5], 'u16le[4]'],
    [[4, 6], [6], 'u8[6]'], [[6, 5, 4], [4, 5, 6], 'u24le[4]'], [[4, 5, 6, 7], [4, 5, 6, 7], 'u32le[4]'],
    [[4, 5, 6, 7, 3], [3], 'u8[3]'],
  ];
  const byte = (i) => page.click('#main [data-grid="select"] .byte[title="position ' + i + '"]');
  const selected = () => page.$$eval('#main [data-grid="select"] .byte.sel', (els) => els.map((el) => Number(el.title.split(' ')[1])));
  for (const [bytes, sel, expr] of clicks) {
    // a click on a selected byte clears the selection
    const before = await selected();
    if (before.length) await byte(before[0]);
    for (const i of bytes) await byte(i);
    // the readings come from the service: the choice shows once they are in
    await until(page, ([want, e]) => JSON.stringify([...document.querySelectorAll('#main [data-grid="select"] .byte.sel')]
      .map((el) => Number(el.title.split(' ')[1]))) === JSON.stringify(want) && document.querySelector('#main input.mono').value === e, [sel, expr]);
  }
  // the chart's ranges hold the notes too; one point draws a flat range a unit either side over 1 ms;
  // the value axis is labelled at its ticks, the time axis in minutes and seconds
  await page.evaluate(() => {
    // what each canvas last drew as text: a paint begins by clearing the whole canvas
    const { fillText, clearRect } = CanvasRenderingContext2D.prototype;
    CanvasRenderingContext2D.prototype.clearRect = function (...a) { this.canvas.texts = []; return clearRect.apply(this, a); };
    CanvasRenderingContext2D.prototype.fillText = function (t, ...a) { (this.canvas.texts ||= []).push(t); return fillText.call(this, t, ...a); };
  });
  const charts = [];
  // each chart's [span from, span to, first tick, last tick, first text, the texts of the time axis]
  const wants = [[5000, 5001, 149, 151, '149.0'], [0, 60000, 150, 400, '150']];
  // minutes and seconds at even steps from the start, as wide as the chart has room for
  const evenTimes = (times) => {
    const secs = times.map((t) => Number(t.split(':')[0]) * 60 + Number(t.split(':')[1]));
    return times.length > 2 && times[0] === '0:00' && times.every((t) => /^[0-9]+:[0-5][0-9]$/.test(t)) && secs.every((v, k) => v === k * secs[1]);
  };
  for (const [points, notes] of [[[[5000, 150]], []], [[[0, 150], [60000, 160]], [{ t: 30000, v: 400 }]]]) {
    service.capture.notes = notes.map(({ t, v }) => ({ type: 'note', t, text: 'power=' + v, values: { power: v } }));
    service.answers['/api/series'] = ({ stream }) => [200, { count: points.length, min: 150, max: 160, points, stream }];
    await emit(page, { type: 'session' });
    await page.fill('#main input.mono', 'u8[4]');
    await page.press('#main input.mono', 'Enter');
    await page.selectOption('#main select:has(option[value="power"])', 'power');
    await until(page, ([n, dots]) => studioTest.charts().find((c) => c.id === 'map' && c.lines[0].points === n && c.dots.length === dots),
      [points.length, notes.length]);
    const k = charts.length;
    charts.push(await expectThat(() => page.evaluate(([n, dots]) => {
      const c = studioTest.charts().find((x) => x.id === 'map' && x.lines[0].points === n && x.dots.length === dots);
      return c ? [c.span[0], c.span[1], c.ticks[0], c.ticks[c.ticks.length - 1], c.canvas.texts[0], c.canvas.texts.filter((t) => t.includes(':'))] : null;
    }, [points.length, notes.length]), (c) => c !== null && isDeepStrictEqual(c.slice(0, 5), wants[k]) && (k === 0 || evenTimes(c[5])),
    'Map\'s chart of ' + points.length + ' points'));
  }
  assert.deepEqual(charts.map((c) => c.slice(0, 5)), wants);
  const times = charts[1][5];
  assert.ok(times.length > 2 && times[0] === '0:00' && times.every((t) => /^[0-9]+:[0-5][0-9]$/.test(t)), times.join(' '));
  const secs = times.map((t) => Number(t.split(':')[0]) * 60 + Number(t.split(':')[1]));
  assert.ok(secs.every((v, k) => v === k * secs[1]), times.join(' '));
});

const GATT = [
  { uuid: '1826', characteristics: [{ uuid: '2ad2', properties: ['notify'] }, { uuid: '2ad9', properties: ['write', 'indicate'] }] },
  { uuid: '180d', characteristics: [{ uuid: '2a37', properties: ['notify'] }] },
  { uuid: '0000fff0-0000-1000-8000-00805f9b34fb', characteristics: [{ uuid: '0000fff1-0000-1000-8000-00805f9b34fb', properties: ['read'] }] },
];

// A connected trainer: indoor-bike and heart-rate notifications, control-point writes and their answers.
function testerFixture(gatt) {
  service.state.session = deviceSession({ name: 'Bike #2 (test)', connect: true, streams: [{ key: '2ad2', packets: 1 }, { key: '2a37', packets: 2 }] });
  service.capture.header = { type: 'header', format: 'movra-capture', version: 1, device: { name: 'Bike #2 (test)' }, gatt };
  service.capture.packets = [[0, '2ad2', '4400e803a4009600'], [600, '2ad9', '800001'], [1100, '2ad9', '800503'],
    [3000, '2a37', '0048'], [6000, '2a37', '004a']];
  service.capture.io = [[500, 'write', '2ad9', '00'], [1000, 'write', '2ad9', '059600']];
}

test('Tester view: matrix, findings, control panel, log and the report', async () => {
  service.answers['/api/write'] = recorded('/api/write');
  testerFixture(GATT);
  const page = await open();
  await page.click('#tabs button[data-tab="tester"]');
  // FTMS was last heard 6 s before the tester's clock: its column is muted
  await expectRead(() => page.$$eval('#matrix tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent + (td.classList.contains('muted') ? '~' : '')))), [
    ['', 'FTMS', 'Cycling Power', 'Speed & Cadence', 'Heart Rate'],
    ['Power W', '150~', '–', '–', '–'],
    ['Cadence rpm', '82~', '–', '–', '–'],
    ['Speed km/h', '10.0~', '–', '–', '–'],
    ['Heart rate bpm', '–~', '–', '–', '74'],
    ['Resistance', '–~', '–', '–', '–'],
  ]);
  await expectTexts(page, '#findings > div', [
    '✓ Standard services: Fitness Machine (FTMS), Heart Rate.',
    '✗ Indoor Bike Data: silent for 6 s.',
    '✗ Set target power: invalid parameter',
  ]);
  await expectRead(() => page.$$eval('#findings > div', (ds) => ds.map((d) => d.className)), ['good', 'problem', 'problem']);
  await expectText(page, '#tester-status', 'connected');
  await expectText(page, '#control-line', 'Control granted. Last answer: Set target power: invalid parameter');
  await expectRead(async () => (await text(page, '#tester-log')).split('\n').slice(0, 4), [
    '     0.0  RX   2ad2   4400e803a4009600   150 W · 82 rpm · 10.0 km/h',
    '     0.5  TX   2ad9   00   Request control',
    '     0.6  RX   2ad9   800001   Request control: success',
    '     1.0  TX   2ad9   059600   Set target power 150 W',
  ], 'the tester log\'s first lines');
  await expectTexts(page, '#main .panel:has(h2:text("Services and characteristics")) li', [
    '2ad2Indoor Bike Datanotify', '2ad9Fitness Machine Control Pointwrite, indicate', '2a37Heart Rate Measurementnotify',
    '0000fff1-0000…read']);

  // the trainer's commands go to the control point as lower-case hex
  await page.fill('#main .panel:has(h2:text("Control the trainer")) input >> nth=1', '5');
  await page.click('#main button:text("Set power (ERG)")');
  await page.click('#main button:text("Set slope")');
  await page.click('#main button:text("Request control")');
  await waitFor(() => postsTo('/api/write').length === 3);
  assert.deepEqual(postsTo('/api/write'), [{ chr: '2ad9', hex: '05c800' }, { chr: '2ad9', hex: '110000f4012833' }, { chr: '2ad9', hex: '00' }]);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#main button:text("Download report")')]);
  assert.equal(download.suggestedFilename(), 'Bike-2-test--report.txt');
  const report = fs.readFileSync(await download.path(), 'utf8');
  assert.equal(report.split('\n')[0], 'MOVRA STUDIO — DEVICE REPORT');
  assert.ok(report.includes('Device: Bike #2 (test)\nRecorded: 6 s'));

  // a device without a control point: no control panel; an empty log says so
  testerFixture(GATT.slice(1));
  service.capture.packets = [];
  service.capture.io = [];
  service.state.session.connect = false;
  await emit(page, { type: 'session' });
  await expectRead(() => page.$('#main h2:text("Control the trainer")'), null);
  await expectText(page, '#tester-log', 'Nothing yet.');
  await expectRead(() => page.$eval('#main button:text-is("Connect")', (b) => b.disabled), true);
});

test('Tester: a new recording of the device keeps the control panel, and the number typed in it, while its table is read again', async () => {
  testerFixture(GATT);
  const page = await open();
  await page.click('#tabs button[data-tab="tester"]');
  const slope = '#main input[aria-label="Slope in percent"]';
  await page.fill(slope, '4.5');
  await page.$eval(slope, (el) => { el.marked = true; });
  // [the device's table in the new recording's capture so far]
  for (const gatt of [[], GATT]) {
    service.capture.header = Object.assign({}, service.capture.header, { gatt });
    await emit(page, { type: 'recording', on: true });
    await expectRead(() => page.$eval(slope, (el) => [el.marked === true, el.value]), [true, '4.5'], gatt.length + ' services');
  }
});

// The heading each tab shows in the screenshots' session, from the page's own list of tabs.
const TAB_HEADINGS = Object.fromEntries(pageModule('tabs.js', 'Tabs').TABS
  .map((t) => [t.id, t.heading({ name: 'Wahoo KICKR 1A2B' })]));

test('screenshots of every tab at 900 and 901 px, light and dark', async () => {
  mapFixture();
  testerFixture(GATT);
  Object.assign(service.state.session, { name: 'Wahoo KICKR 1A2B', streams: [{ key: '2ad2', packets: 4 }, { key: '2a37', packets: 2 }], notes: 3 });
  service.capture.packets.push(...[0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((k) => [6100 + k * 250, '2ad2', '4400e8' + (0x05dc + k * 40).toString(16).padStart(4, '0').replace(/(..)(..)/, '$2$1') + '00' + (150 + k).toString(16) + '00']));
  service.capture.notes = [[6200, 150], [7100, 180]].map(([t, v]) => ({ type: 'note', t, text: 'power=' + v, values: { power: v } }));
  service.captures = [
    { path: '/c/wahoo-kickr-1a2b-20261120-191107.capture.jsonl', name: 'wahoo-kickr-1a2b-20261120-191107.capture.jsonl', place: 'captures', kb: 212, device: 'x' },
    { path: '/r/tables/wahoo-kickr.capture.jsonl', name: 'wahoo-kickr.capture.jsonl', place: 'registry', kb: 31, device: 'x' },
  ];
  service.state.session.design = { id: '', name: 'Wahoo KICKR', mappings: [{ field: 'power', expr: 'u16le[4] / 10' }], only_when: null,
    instance_label: null, instance_expr: null, stale_after_ms: 3000, provenance: null, verified_on: null, stream: '2ad2' };
  service.state.session.draft = 'id: wahoo-kickr\nname: Wahoo KICKR\nversion: 1\nfields:\n  power: u16le[4] / 10\n';
  service.state.session.live = { source: SOURCE, values: { power: 185, gear: 3 } };
  const devices = [
    device('a1', { name: 'Wahoo KICKR 1A2B', known: 'Fitness machine · bike 2', services: ['1826'] }),
    device('c3', { name: 'KICKR CORE 5A', companies: ['0105'], silent_s: 25 }),
    device('e5', { name: 'Pixel 7' }),
  ];
  service.answers['/api/table/check'] = { ok: true, compiled: true, problems: [], summary: '12 of 12 packets decoded',
    series: { power: service.capture.packets.filter((p) => p[1] === '2ad2').map((p, k) => [p[0], 150 + k * 3]) } };
  // every view at both widths and in both schemes: its heading, and nothing reaching past the right edge
  const seen = [];
  for (const scheme of ['light', 'dark']) {
    const page = await open({ colorScheme: scheme });
    await emit(page, { type: 'source', source: SOURCE });
    await emit(page, { type: 'values', t: 8000, fields: { power: 185, gear: 3 }, out_of_range: [], stale: false });
    await emit(page, { type: 'packet', t: 8600, stream: '2ad2', hex: '4400e8e607009f00' });
    // every tab of the tab bar
    await sweep(page, { name: 'tabs', widths: [900, 901], schemes: [scheme], byWidth: true, height: 900,
      ready: async (tab) => {
        if (tab === 'devices') await emit(page, { type: 'devices', devices });
        if (tab === 'map') {
          await page.selectOption('#main select:has(option[value="power"])', 'power');
          // bytes 4 and 5 stay selected from one screenshot to the next
          if (!await page.$('#main .byte.sel')) {
            for (const i of [4, 5]) await page.click('#main [data-grid="select"] .byte[title="position ' + i + '"]');
          }
          await until(page, () => document.querySelector('#main canvas.chart') !== null &&
            document.body.textContent.includes('3 values, from 1500 to 2100'));
        }
        if (tab === 'save') {
          await page.click('#main button:text-is("Check")');
          await until(page, () => document.querySelector('#main .badge') !== null);
        }
      },
      each: async ({ view, width }) => { seen.push([view, width, scheme, await layout(page)]); } });
  }
  const want = [];
  for (const scheme of ['light', 'dark']) {
    for (const width of [900, 901]) {
      for (const [tab, heading] of Object.entries(TAB_HEADINGS)) want.push([tab, width, scheme, { overflow: 0, heading }]);
    }
  }
  assert.deepEqual(seen, want);
});

test('Map: a new field, first shown the fields like it, then added anyway', async () => {
  mapFixture();
  const similar = [{ key: 'core_temp', name: 'Core temperature', unit: '°C', description: 'Body core temperature.' }];
  service.answers['/api/field'] = (body) => [200, body.confirm_new ? { file: '/r/fields/body_temperature.yaml', id: 88, key: 'body_temperature' }
    : { advice: 'These fields already exist.', similar }];
  const page = await open();
  await page.selectOption('#main select:near(input[placeholder="u16le[4] / 10"])', { label: '+ A new field…' });
  await expectRead(() => page.$eval('#dialog', (d) => d.open), true);
  await expectRead(() => page.$eval('#main select:near(input[placeholder="u16le[4] / 10"])', (s) => s.value), '');
  await page.fill('#nf-key', '  body_temperature ');
  await page.fill('#nf-name', 'Body temperature');
  await page.fill('#nf-unit', '°C');
  await page.selectOption('#nf-type', 'decimal');
  await page.fill('#nf-decimals', '');
  await page.fill('#nf-min', '30');
  await page.fill('#nf-max', '45');
  await page.selectOption('#nf-kind', 'state');
  await page.fill('#nf-description', 'Core body temperature right now.');
  await page.click('#dialog button:text("Add field")');
  await until(page, () => document.querySelector('#nf-similar').textContent !== '');
  await expectText(page, '#nf-similar', 'Fields like this already exist. Use one of them if it means the same thing:' +
    'core_tempCore temperature (°C) — Body core temperature.Use thisMine is different: add it');
  service.state.registry.fields = FIELDS.concat([{ key: 'body_temperature', id: 88, name: 'Body temperature', unit: '°C', type: 'decimal',
    decimals: 1, min: 30, max: 45, kind: 'state', description: 'Core body temperature right now.' }]);
  await page.click('#dialog button:text("Mine is different: add it")');
  await toastIs(page, 'Field body_temperature added to registry/fields (experimental)', false);
  const sent = { key: 'body_temperature', name: 'Body temperature', unit: '°C', type: 'decimal', decimals: 1, min: 30, max: 45,
    kind: 'state', description: 'Core body temperature right now.', confirm_new: false };
  assert.deepEqual(postsTo('/api/field'), [sent, Object.assign({}, sent, { confirm_new: true })]);
  await expectRead(() => page.$eval('#dialog', (d) => d.open), false);
  await expectRead(() => page.$eval('#main select:near(input[placeholder="u16le[4] / 10"])', (s) => s.value), 'body_temperature');
});

test('Save: the verdicts of a check, a text typed by hand, and Save held during a recording', async () => {
  service.state.session = deviceSession({ draft: 'id: a\n' });
  const page = await open();
  await page.click('#tabs button[data-tab="save"]');
  await expectText(page, '#main .panel:nth-child(1) p.muted', 'Not checked yet.');
  const cases = [
    [{ ok: false, compiled: false, problems: ['line 2: unknown field \'powr\''] }, 'does not compile', true],
    [{ ok: false, compiled: true, problems: ['power: 2 of 3 notes off'], summary: '3 of 3 packets decoded', series: { power: [[0, 150]] } }, 'does not pass', true],
    [{ ok: true, compiled: true, problems: [], summary: '3 of 3 packets decoded', series: {} }, 'passes', true],
  ];
  for (const [answer, badge, saveDisabled] of cases) {
    service.answers['/api/table/check'] = answer;
    await page.click('#main button:text-is("Check")');
    await until(page, (b) => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === b, badge);
    await expectTexts(page, '#main .problem', answer.problems, badge);
    await expectRead(() => page.$eval('#main button:text-is("Save")', (b) => b.disabled), saveDisabled, badge);
  }
  // a series of one point: its row and an empty chart
  service.answers['/api/table/check'] = cases[1][0];
  await page.click('#main button:text-is("Check")');
  await until(page, () => document.querySelector('#main .badge').textContent === 'does not pass');
  await expectText(page, '#main .row:has(+ canvas.mini)', 'power1 value · last 150');

  // typed text stays through a draft from elsewhere, and the old verdict stays until the next check
  await page.fill('#main textarea', 'id: typed\n');
  await emit(page, { type: 'checked', yaml: 'id: other\n', ok: true, problems: [], summary: '', edited: false });
  await expectValue(page, '#main textarea', 'id: typed\n');
});

test('Map: a late answer for an earlier reading is dropped; a design keeps what an assistant set', async () => {
  mapFixture();
  const answerFor = service.answers['/api/series'];
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  service.answers['/api/series'] = (body) => (body.expr === 'u8[4]' ? held.then(() => answerFor(body)) : answerFor(body));
  service.state.session.design = { id: 'my-bike', name: null, stream: '2ad2', stale_after_ms: null, only_when: 'u8[0] == 68',
    instance_expr: null, instance_label: null, provenance: null, verified_on: null,
    mappings: [{ field: 'speed', expr: 'u16le[2] / 100', only_when: 'u8[1] == 0' }, { field: 'power', expr: 'u8[4]', only_when: null }] };
  const page = await open();
  const reading = 'input[placeholder="u16le[4] / 10"]';
  const typeReading = async (words) => {
    await page.fill(reading, words);
    await page.press(reading, 'Enter');
  };
  // (the first reading's answer is held: the page is not settled until it is let go)
  await holding(page, async () => {
    await typeReading('u8[4]');
    await waitFor(() => postsTo('/api/series').some((b) => b.expr === 'u8[4]'));
    await typeReading('u16le[4]');
  });
  const valuesShown = () => page.$$eval('#main p.muted', (ps) => ps.map((p) => p.textContent).filter((t) => / values, from /.test(t)));
  await until(page, () => document.body.textContent.includes('3 values, from 1500 to 2100'));
  const late = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/series' && JSON.parse(r.request().postData()).expr === 'u8[4]');
  release();
  await late;
  await settled(page);
  await expectRead(async () => [await page.inputValue(reading), await valuesShown()], ['u16le[4]', ['3 values, from 1500 to 2100']]);

  // two changes in a row: the second builds on the first before the draft event comes back
  const field = '#main select:near(input[placeholder="u16le[4] / 10"])';
  for (const [key, words] of [['power', 'u16le[4] / 10'], ['gear', 'u8[7]']]) {
    await page.selectOption(field, key);
    await typeReading(words);
    await page.click('#main button:text-is("Add to table")');
    // power is in the table already, as u8[4]: replaced once the person says so
    if (key === 'power') await page.click('#dialog button:text-is("Replace with u16le[4] / 10")');
  }
  await waitFor(() => postsTo('/api/table/design').length === 2);
  assert.deepEqual(postsTo('/api/table/design')[1].mappings, [{ field: 'speed', expr: 'u16le[2] / 100', only_when: 'u8[1] == 0' },
    { field: 'power', expr: 'u16le[4] / 10' }, { field: 'gear', expr: 'u8[7]' }]);
  assert.equal(postsTo('/api/table/design')[1].only_when, 'u8[0] == 68');
});

test('Map: answers of the state that come back out of order never put back a design older than the one shown', async () => {
  mapFixture();
  const listed = () => expectAll(page, '#main [data-region="map-table"] li b', (bs) => bs.map((b) => b.textContent), want);
  let want;
  service.state.session.design = { id: 'my-bike', name: null, stream: '2ad2', stale_after_ms: null, only_when: null, instance_expr: null,
    instance_label: null, provenance: null, verified_on: null, mappings: [{ field: 'power', expr: 'u16le[4] / 10', only_when: null }] };
  const page = await open();
  await page.click('#tabs button[data-tab="map"]');
  want = ['power'];
  await listed();
  // the first ask after this is answered with the state as it is now, but only once the test lets it go
  const older = await holdNextAnswer(page, '**/api/state', JSON.stringify(service.state));
  await holding(page, async () => {
    // a draft event: the page asks for the state, and the answer is held
    await emit(page, { type: 'draft', yaml: 'id: my-bike\n' }, { settle: false });
    await waitFor(() => older.asks() === 1, 'the first ask');
    // the design changes (as an assistant may change it), and the next ask is answered at once
    service.state.session.design = Object.assign({}, service.state.session.design,
      { mappings: [...service.state.session.design.mappings, { field: 'gear', expr: 'u8[7]', only_when: null }] });
    await emit(page, { type: 'draft', yaml: 'id: my-bike\n' }, { settle: false });
    want = ['power', 'gear'];
    await listed();
  });
  // the older answer comes last: it is dropped
  older.release();
  await settled(page);
  await listed();
  // and a design the page sends is not undone by an answer asked before it
  const stale = await holdNextAnswer(page, '**/api/state', JSON.stringify(service.state));
  await holding(page, async () => {
    await emit(page, { type: 'draft', yaml: 'id: my-bike\n' }, { settle: false });
    await waitFor(() => stale.asks() === 1, 'the ask before the design');
    await page.selectOption('#main [data-region="map-field"] select', 'speed');
    await page.fill('input[placeholder="u16le[4] / 10"]', 'u8[4]');
    await page.click('#main button:text-is("Add to table")');
    await waitFor(() => postsTo('/api/table/design').length === 1, 'the design sent');
  });
  want = ['power', 'gear', 'speed'];
  await listed();
  stale.release();
  await settled(page);
  await listed();
});

test('Record: a capture file cannot record; the stream picker changes the grids and clears the selection', async () => {
  mapFixture();
  const page = await open();
  await page.click('#main [data-grid="select"] .byte[title="position 4"]');
  await until(page, () => document.body.textContent.includes('3 values, from 8 to 220'));
  await page.click('#tabs button[data-tab="record"]');
  await expectRead(() => page.$eval('#main button:text("Record again (a new file)")', (b) => b.disabled), true);
  await expectText(page, '#main .panel:first-child .hint', 'This is a capture file: it can be read and mapped, not recorded into. Choose the device in Devices to record more.');
  await expectRead(() => page.$$eval('#main select option', (os) => os.map((o) => [o.textContent, o.selected])),
    [['characteristic 2ad2 (3)', true], ['characteristic 2a37 (1)', false]]);
  await expectRead(() => page.$$eval('[data-grid] .byte', (els) => els.length), 8);
  await page.selectOption('#main select', '2a37');
  // the grid is filled in a frame of its own
  await until(page, () => [...document.querySelectorAll('[data-grid] .byte .h')].map((el) => el.textContent).join(' ') === '00 48');
  await expectTexts(page, '#rec-stats .stat', ['1packets', '–per minute', '0.0 slongest gap', '0:03recorded', '3notes']);
  // Map shows the same stream, nothing selected in it and no reading
  await page.click('#tabs button[data-tab="map"]');
  await expectRead(() => page.$$eval('#main [data-grid="select"] .byte', (els) => [els.length, els.filter((el) => el.classList.contains('sel')).length]), [2, 0]);
  await expectRead(() => page.evaluate(() => document.body.textContent.includes(' values, from ')), false);

  // one stream: no picker
  service.state.session.streams = [{ key: '2ad2', packets: 3 }];
  await emit(page, { type: 'session' });
  await page.click('#tabs button[data-tab="record"]');
  await expectRead(() => page.$('#main select'), null);
});

test('the byte grid: tint from distinct values over a sampled stream, flashes and sparklines', async () => {
  // a capture file of stream "s" that the service hands the page anew for each case
  service.state.session = deviceSession({ from_file: true, recording: false, device_id: null, file: '/c/s.capture.jsonl',
    streams: [{ key: 's', packets: 1 }] });
  service.capture.packets = [[0, 's', '0007']];
  const page = await open();
  await page.click('#tabs button[data-tab="record"]');
  // The service's capture is now `packets`: a new session reads it, and Record shows its newest packet.
  const capture = async (packets) => {
    service.capture.packets = packets;
    await emit(page, { type: 'session' });
    // the figures and the grid are filled in frames of their own: both must show the newest packet
    const newest = packets[packets.length - 1][2].match(/../g).join(' ');
    await until(page, ([n, hex]) => document.querySelector('#rec-stats .stat').textContent === n + 'packets' &&
      [...document.querySelectorAll('[data-grid] .byte .h')].map((b) => b.textContent.toLowerCase()).join(' ') === hex,
    [packets.length, newest]);
  };
  // each box of the grid as [its byte, flashing, its tint, a sparkline drawn]
  const shown = () => page.$$eval('[data-grid] .byte', (els) => els.map((b) => [b.querySelector('.h').textContent, b.classList.contains('flash'),
    b.style.getPropertyValue('--heat'), b.querySelector('canvas').getContext('2d').getImageData(0, 0, b.querySelector('canvas').width,
      b.querySelector('canvas').height).data.some((v) => v !== 0)]));
  // [packets, what byte 0 of packet k is, tint wanted]
  const cases = [
    [1, 'k', '0.000'], [2, 'k', '0.040'], [16, 'k', '0.160'], [128, 'k', '0.280'], [200, 'k', '0.280'],
    [2999, 'k % 2', '0.040'], [3000, 'k % 2', '0.000'],
  ];
  for (const [n, rule, heat] of cases) {
    const byteAt = new Function('k', 'return ' + rule);
    const packets = [];
    for (let k = 0; k < n; k++) packets.push([k * 100, 's', (byteAt(k) & 255).toString(16).padStart(2, '0') + '07']);
    await capture(packets);
    await expectRead(async () => (await shown()).map(([, , tint]) => tint), [heat, '0.000'], n + ' packets, byte 0 = ' + rule);
  }
  // a longer last packet: the new position has no tint, no sparkline, and flashes
  await capture([[0, 's', '0107'], [100, 's', '0207'], [200, 's', '030709']]);
  await expectRead(shown, [['03', true, '0.063', true], ['07', false, '0.000', false], ['09', true, '0.000', false]], 'a longer last packet');
});

test('Map: Show and Remove in the table so far; Show of a key the registry lacks keeps the chosen field', async () => {
  mapFixture();
  service.state.session.design = { id: null, name: null, stream: '2ad2', stale_after_ms: 2000, only_when: null, instance_expr: null,
    instance_label: null, provenance: null, verified_on: null,
    mappings: [{ field: 'speed', expr: 'u16le[2] / 100', only_when: null }, { field: 'power', expr: 'u16le[4] / 10', only_when: null }] };
  service.state.session.draft_edited = true;
  const page = await open();
  await expectText(page, '#main .problem', 'The table text was edited by hand in Save: changing anything here rewrites it.');
  await page.click('#main [data-grid="select"] .byte[title="position 3"]');
  await page.click('#main li:has(b:text-is("power")) button:text("Show")');
  await until(page, () => document.body.textContent.includes('3 values, from 150 to 210'));
  const field = '#main select:near(input[placeholder="u16le[4] / 10"])';
  const chosen = async () => [await page.locator(field).inputValue(), await page.$$eval('#main .byte.sel', (els) => els.length),
    await page.inputValue('input[placeholder="u16le[4] / 10"]')];
  await expectRead(() => chosen(), ['power', 0, 'u16le[4] / 10']);

  await page.click('#main button:text("Find the bytes from my notes")');
  await until(page, () => document.querySelector('#main .group li') !== null);
  await page.click('#main .group:has(b:text("torque")) button:text("Show")');
  await until(page, () => document.querySelector('input[placeholder="u16le[4] / 10"]').value === 'u8[6]');
  await expectRead(async () => (await chosen())[0], 'power');

  await page.click('#main li:has(b:text-is("speed")) button:text("Remove")');
  await waitFor(() => postsTo('/api/table/design').length === 1);
  const sent = postsTo('/api/table/design')[0];
  assert.deepEqual([sent.mappings, sent.stale_after_ms], [[{ field: 'power', expr: 'u16le[4] / 10' }], 2000]);
});

test('Map: Download CSV keeps as text every note a spreadsheet would run as a formula', async () => {
  mapFixture();
  service.state.session.design = { id: '', name: 'My bike', mappings: [{ field: 'power', expr: 'u16le[4] / 10' }],
    only_when: null, instance_label: null, instance_expr: null, stale_after_ms: 3000, provenance: null, verified_on: null, stream: '2ad2' };
  // note -> its cell in the CSV: one that begins like a formula keeps a leading quote; one holding a
  // separator a spreadsheet may split on (',' ';' a tab) is quoted whole, and a piece after ';' or a
  // tab that would begin like a formula (a spreadsheet splitting there heeds no quote inside a cell)
  // has a quote before its sign
  const cases = [
    ['=1+1', "'=1+1"], ['+1', "'+1"], ['-3 W', "'-3 W"], ['@x', "'@x"], ['\tx', '"\'\tx"'],
    ['x;=1+1', '"x;\'=1+1"'], ['x;+1', '"x;\'+1"'], ['a;b;-c', '"a;b;\'-c"'], ['x\t@y', '"x\t\'@y"'],
    ['a;b\t=c', '"a;b\t\'=c"'], ['x; =1', '"x; \'=1"'], ['5-3;7', '"5-3;7"'], ['a;b', '"a;b"'], ['x=1', 'x=1'],
    ['felt -5', 'felt -5'], ['x,;=y', '"x,;\'=y"'], ['=1;2', '"\'=1;2"'],
  ];
  service.capture.notes = cases.map(([text], k) => ({ type: 'note', t: 3000 + k, text }));
  const page = await open();
  await page.click('#tabs button[data-tab="map"]');
  const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#main button:text-is("Download CSV")')]);
  const lines = fs.readFileSync(await csv.path(), 'utf8').split('\n');
  const notes = lines.filter((line) => /^3\.0[01][0-9],,/.test(line)).map((line) => line.replace(/^3\.0[01][0-9],,/, ''));
  assert.deepEqual(notes, cases.map(([, cell]) => cell));
});

test('a recording that cannot be written says why where its status is shown, at once, and stops saying so when it writes again', async () => {
  const DISK = 'Recording paused: the disk is full';
  const alerts = (page) => page.$$eval('#main [role="alert"]', (els) => els.filter((el) => el.checkVisibility()).map((el) => el.textContent));
  // where the recording's status is shown: Record, Live, and the simple flow's check view
  for (const [advanced, tab] of [[true, 'record'], [true, 'live'], [false, null]]) {
    service.state.session = deviceSession({ write_error: DISK });
    const page = await open(advanced ? {} : { storage: { 'movra-advanced': '0' } });
    if (tab) await page.click('#tabs button[data-tab="' + tab + '"]');
    await until(page, (words) => document.querySelector('#main').textContent.includes(words), DISK);
    await expectRead(() => alerts(page), [DISK], tab);
    await emit(page, { type: 'recording_write', error: null });
    await expectRead(() => alerts(page), [], tab);
    await emit(page, { type: 'recording_write', error: 'Recording paused: the folder is gone' });
    await expectRead(() => alerts(page), ['Recording paused: the folder is gone'], tab);
  }
});
