// The tabs of the full Studio in Debian's chromium against the stand-in service: Devices over time,
// Record and Live with a hand-driven event stream, Map to Save, the tester view, and screenshots.
'use strict';
const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startService, launchBrowser, openPage, until, waitFor, started } = require('./harness');

const SHOTS = path.join(__dirname, '..', '..', 'build', 'e2e');

let service;
let browser;
const contexts = [];

before(async () => {
  service = await startService();
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
  await service.close();
});
beforeEach(async () => {
  while (contexts.length) await contexts.pop().close();
  service.reset();
});

async function open(options) {
  const { context, page } = await openPage(browser, service, Object.assign({ storage: { 'movra-advanced': '1' } }, options));
  contexts.push(context);
  await started(page);
  return page;
}

const deviceSession = (extra) => Object.assign({
  name: 'KICKR 1A2B', device_id: 'aa:bb:cc:dd:ee:ff', from_file: false, recording: true, connect: false,
  file: '/home/me/Documents/Movra Studio/captures/kickr-1a2b-20261120-191107.capture.jsonl',
  company_id: null, streams: [{ key: '2ad2', packets: 0 }], notes: 0, confirms: 0, duration_ms: 0,
  draft: null, design: null, draft_edited: false, live: { source: null, values: {} },
}, extra);

const FIELDS = [
  { key: 'power', id: 1, name: 'Power', unit: 'W', type: 'int', decimals: 0, min: 0, max: 3000, kind: 'instantaneous', description: 'Power at the pedals.' },
  { key: 'gear', id: 2, name: 'Gear', unit: '', type: 'int', decimals: 0, min: 1, max: 24, kind: 'state', description: 'The gear engaged.' },
  { key: 'speed', id: 3, name: 'Speed', unit: 'km/h', type: 'decimal', decimals: 1, min: 0, max: 100, kind: 'instantaneous', description: null },
];

const emit = (page, m) => page.evaluate((x) => window.__events.emit(x), m);
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((el) => el.textContent));
const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const postsTo = (route) => service.posts.filter(([r]) => r === route).map(([, body]) => body);
const toastIs = (page, words, bad) => until(page, ([w, b]) => {
  const el = document.querySelector('#toast');
  return !el.hidden && el.textContent === w && el.classList.contains('bad') === b;
}, [words, bad]);


const device = (id, extra) => Object.assign({
  device_id: id, name: null, companies: [], services: [], rssi: -60, adverts: 10, per_min: 60, longest_gap_s: 1.5,
  silent_s: 0, has_data: false, known: null,
}, extra);

// Rows of a group as [device, read as, heard, gap, signal, button] texts.
const rowsOf = (page, body) => page.$$eval('#' + body + ' tr:not(.group)', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));

test('Devices over time: groups, the fold, quiet rows, the chosen device and rows kept in place', async () => {
  service.state.session = deviceSession({ device_id: 'f0' });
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
  assert.deepEqual(await rowsOf(page, 'devices-readable'), [
    ['Trainer', 'Fitness machine (FTMS) · bike 2', '60', '1.5 s', '-51', 'Use chosen'],
    ['HRM-Pro', 'Heart Rate', '60', '1.5 s', '-60', 'Use chosen'],
    ['Mystery box', 'nothing reads it yet', '60', '1.5 s', 'silent 30 s', 'Open chosen'],
  ]);
  assert.deepEqual(await rowsOf(page, 'devices-maybe'), [
    ['KICKR CORE 5A', 'nothing reads it yet: sends data in its adverts (maker 0x0105) · services 0000fe9f…', '60', '1.5 s', '-60', 'Use chosen'],
  ]);
  assert.deepEqual((await rowsOf(page, 'devices-others')).map((r) => r[0]), ['(no name)', 'Arrow phone']);
  const shown = (selector) => page.$eval(selector, (el) => el.checkVisibility());
  assert.deepEqual([await shown('#devices-maybe'), await shown('#devices-others')], [true, false]);
  assert.equal(await text(page, '#others-button'), 'Don\'t see your device? Show the 2 other things nearby');
  // the chosen row: "Open", enabled though quiet, its badge shown; no other badge
  assert.deepEqual(await page.$$eval('#devices-table tbody:not(#devices-toggle) tr:not(.group) td:last-child', (tds) => tds.map((td) =>
    [td.firstChild.textContent, td.firstChild.disabled, td.lastChild.hidden])),
  [['Use', false, true], ['Use', false, true], ['Open', false, false], ['Use', false, true], ['Use', false, true], ['Use', false, true]]);

  // mark every row: the marks must survive the events that follow
  await page.$$eval('#devices-table tbody:not(#devices-toggle) tr:not(.group)', (trs) => trs.forEach((tr) => { tr.dataset.mark = tr.cells[0].textContent; }));
  const second = first.map((d) => (d.device_id === 'c3' ? Object.assign({}, d, { silent_s: 21 }) : d));
  await emit(page, { type: 'devices', devices: second });
  const quiet = await page.$eval('#devices-maybe tr:not(.group)', (tr) => [tr.cells[4].textContent, getComputedStyle(tr).opacity,
    tr.cells[5].firstChild.disabled, tr.cells[5].firstChild.title]);
  assert.deepEqual(quiet, ['silent 21 s', '0.45', true, 'Not heard for a while: wake the device']);

  await page.click('#others-button');
  assert.equal(await text(page, '#others-button'), 'Hide the 2 other things nearby');
  assert.equal(await shown('#devices-others'), true);
  await emit(page, { type: 'devices', devices: second.filter((d) => d.device_id !== 'd4') });
  assert.equal(await text(page, '#others-button'), 'Hide the 1 other thing nearby');
  assert.deepEqual(await page.$$eval('#devices-table tbody:not(#devices-toggle) tr:not(.group)', (trs) => trs.map((tr) => tr.dataset.mark || 'new')),
    ['Trainer', 'HRM-Pro', 'Mystery box', 'KICKR CORE 5A', 'Arrow phone']);

  // Use on another device chooses it and records; Open on the chosen one only shows Live
  await page.click('#devices-readable tr:first-child button');
  await until(page, () => S.tab === 'live');
  assert.deepEqual(service.posts.map(([r, b]) => [r, b]), [['/api/session', { device_id: 'a1' }], ['/api/record/start', {}]]);
  await page.click('#tabs button[data-tab="devices"]');
  await emit(page, { type: 'devices', devices: first });
  await page.click('#devices-readable tr:last-child button');
  await until(page, () => S.tab === 'live');
  assert.equal(service.posts.length, 2);

  // no devices: the table says why, from the radio status
  await page.click('#tabs button[data-tab="devices"]');
  await emit(page, { type: 'devices', devices: [] });
  await emit(page, { type: 'radio', status: 'error: this computer has no Bluetooth adapter' });
  assert.equal(await text(page, '#devices-empty'), 'this computer has no Bluetooth adapter');
  await emit(page, { type: 'radio', status: 'off' });
  assert.equal(await text(page, '#devices-empty'), 'This build has no Bluetooth: open a recording in the Recordings tab.');
  await emit(page, { type: 'radio', status: 'scanning' });
  assert.equal(await text(page, '#devices-empty'), 'Listening… wake your device (pedal, press a button, put the strap on).');
  assert.equal(await shown('#devices-toggle'), false);
});

test('device words: what reads a device and what looks like fitness equipment', async () => {
  const page = await open();
  const reads = [
    [{ known: 'Fitness machine · rower 1', services: ['1826'] }, ['Fitness machine (FTMS) · rower 1']],
    [{ known: 'Fitness machine', services: ['1818', '1826'] }, ['Fitness machine (FTMS)', 'Cycling Power']],
    [{ known: 'Heart Rate', services: ['180d'] }, ['Heart Rate']],
    [{ known: 'Wahoo KICKR', services: ['1818', 'fff0'] }, ['Wahoo KICKR', 'Cycling Power']],
    [{ services: ['1809', '1816'] }, ['Thermometer', 'Speed and Cadence']],
  ];
  for (const [d, want] of reads) assert.deepEqual(await page.evaluate((x) => readsAs(x), d), want, JSON.stringify(d));
  const names = [
    ['Concept2 PM5', true], ['my rower', true], ['Rowing machine', true], ['Arrow', false], ['ERG 2', true],
    ['Berg', false], ['Core 2', true], ['Hardcore', false], ['Garmin HRM', true], ['HRMs', false], ['Gymnast', true],
    ['myGym', false], ['XYZ CSC', true], ['CSC2', false], ['Life Fitness', true], ['lifefitness', true], ['', false],
    [null, false], ['Pixel 7', false],
  ];
  for (const [name, want] of names) assert.equal(await page.evaluate((n) => looksLikeFitness({ name: n }), name), want, String(name));
});

test('Recordings: newest first as the service lists them, Open, and a file someone sent', async () => {
  service.captures = [
    { path: '/c/new.capture.jsonl', name: 'new.capture.jsonl', place: 'captures', kb: 12, device: 'A' },
    { path: '/r/tables/kickr.capture.jsonl', name: 'kickr.capture.jsonl', place: 'registry', kb: 3, device: 'B' },
  ];
  const page = await open();
  await page.click('#tabs button[data-tab="recordings"]');
  await until(page, () => document.querySelectorAll('#main ul.list li').length === 2);
  assert.deepEqual(await texts(page, '#main ul.list li'), ['new.capture.jsonl12 KBOpen', 'kickr.capture.jsonl3 KBships with a tableOpen']);
  await page.click('#main ul.list li:nth-child(2) button');
  await until(page, () => S.tab === 'map');
  assert.deepEqual(postsTo('/api/session'), [{ capture: '/r/tables/kickr.capture.jsonl' }]);

  await page.click('#tabs button[data-tab="recordings"]');
  service.answers['/api/capture/upload'] = () => [400, { error: 'That is not an Movra recording: the first line is not a capture header' }];
  await page.setInputFiles('#main input[type=file]', { name: 'sent.capture.jsonl', mimeType: 'text/plain', buffer: Buffer.from('{"type":"note"}\n') });
  await toastIs(page, 'That is not an Movra recording: the first line is not a capture header', true);
  assert.equal(await page.evaluate(() => S.tab), 'recordings');
  assert.deepEqual(postsTo('/api/capture/upload'), [{ name: 'sent.capture.jsonl', text: '{"type":"note"}\n' }]);
  service.captures = [];
  delete service.answers['/api/capture/upload'];
  await page.setInputFiles('#main input[type=file]', { name: 'ok.capture.jsonl', mimeType: 'text/plain', buffer: Buffer.from('{}\n') });
  await toastIs(page, 'Opened ok.capture.jsonl', false);
  assert.equal(await page.evaluate(() => S.tab), 'live');
});
