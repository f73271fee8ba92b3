// The demo fleet on the real program: its devices listed, the vendor trainer mapped from the ride it
// ships with (the solver, a saved table that then reads it live), and the tester's control panel
// against the fleet's trainer, whose control point answers as the profile says.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { DEADLINE_MS, until, text, expectRead } = require('./harness');
const { programSuite } = require('./studio');

const ROOT = path.join(__dirname, '..', '..');
const FLEET = path.join(ROOT, 'data', 'fleet');
const SHOTS = path.join(ROOT, 'build', 'e2e');
const VENDOR = 'vendor-trainer.capture.jsonl';
const K4 = 'Trainer K4';
const T20 = 'Smart Trainer T20';

const suite = programSuite();

async function open(studio) {
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:') && window.__sources.length === 1);
  // the service's last list of devices in range, as its event stream brought it to the page
  await page.evaluate(() => window.__sources[0].addEventListener('message', (e) => {
    const m = JSON.parse(e.data);
    if (m.type === 'devices') window.__devices = m.devices;
  }));
  return page;
}

const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 50 });
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const shot = async (page, name) => {
  fs.mkdirSync(SHOTS, { recursive: true });
  // from the top, so that the page's sticky header stands where it belongs
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(SHOTS, name), fullPage: true });
};

// Chooses a device on the Devices tab; the page records it and goes to Live.
async function use(page, name) {
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: name }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  await wait(page, (n) => document.querySelector('#tabs button.on').dataset.tab === 'live' &&
    document.querySelector('#chip').textContent.startsWith(n + ' · recording · '), name);
}

test('the fleet in range: nine devices, the standard ones read by their profiles', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await open(studio);
  await tab(page, 'devices');
  await wait(page, () => window.__devices && window.__devices.length === 9);
  await expectRead(() => page.evaluate(() => window.__devices.map((d) => d.name).sort()),
    ['Bike Computer B2', 'Crank PM P3', 'HR Strap H2', 'Rower W4', T20, 'SpeedCad S1', 'Spin Bike V7', K4, 'Treadmill R5'], 'the devices listed');
  // the trainers advertise their machine type in service data; the bike computer its values
  const byName = Object.fromEntries((await page.evaluate(() => window.__devices)).map((d) => [d.name, d]));
  assert.deepEqual(byName[T20].services, ['1826']);
  assert.equal(byName['Bike Computer B2'].has_data, true);
  assert.equal(byName[K4].has_data, false);
  await wait(page, () => document.querySelectorAll('#devices-readable tr').length >= 6 &&
    window.__devices.every((d) => typeof d.rssi === 'number'));
  await shot(page, 'fleet-devices.png');
});

test('the vendor trainer mapped from its ride: solver, table saved, and the table reads the trainer live', async () => {
  const studio = await suite.start({ devices: FLEET, captures: [path.join(FLEET, VENDOR)] });
  const page = await open(studio);
  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: VENDOR }).locator('button', { hasText: 'Open' }).click();
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0);

  // the solver ranks the bytes against the notes of the ride: each field's best reading fits every note
  await tab(page, 'map');
  await page.click('button:text-is("Find the bytes from my notes")');
  await wait(page, () => document.querySelectorAll('#main .group').length === 3);
  await expectRead(() => page.$$eval('#main .group', (els) => els.map((g) => [g.querySelector('.group-head').textContent,
    g.querySelector('li .mono').textContent, ...[...g.querySelector('li').querySelectorAll('.badge')].map((b) => b.textContent)])), [
    ['cadence · 11 notes', 'u8[4]', 'recommended', '11 of 11'],
    ['power · 11 notes', 'u16le[2]', 'recommended', '11 of 11'],
    ['speed · 11 notes', 'u16le[5] / 100', 'recommended', '11 of 11'],
  ], 'each field\'s best reading, the one recommended');
  // the table so far, as Map lists it
  const mapped = () => page.$$eval('#main li', (lis) => lis.filter((li) => li.querySelector('b') && li.querySelector('.fill .mono'))
    .map((li) => [li.querySelector('b').textContent, li.querySelector('.fill .mono').textContent]));
  for (const key of ['cadence', 'power', 'speed']) {
    const drafts = (await mapped()).length;
    await page.locator('#main .group', { hasText: key + ' · ' }).locator('li').first().getByRole('button', { name: 'Use' }).click();
    await wait(page, (n) => [...document.querySelectorAll('#main li')].filter((li) => li.querySelector('b') && li.querySelector('.fill .mono')).length === n + 1, drafts);
  }
  await expectRead(() => mapped(), [['cadence', 'u8[4]'], ['power', 'u16le[2]'], ['speed', 'u16le[5] / 100']]);

  // checked against the ride's notes, then saved with the ride as its evidence
  await tab(page, 'save');
  await page.click('button:text-is("Check")');
  await wait(page, () => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === 'passes');
  // what the service answered the save
  const answered = page.waitForResponse('**/api/save');
  await page.click('button.primary:text-is("Save")');
  const saved = await (await answered).json();
  assert.equal(saved.ok, true, JSON.stringify(saved));
  const id = /^registry\/tables\/(.+)\.yaml$/.exec(saved.table)[1];
  // every notification of the ride decoded, every noted value (three a note) matched; the scan's
  // sighting of the trainer (an advertisement without data) is no packet, here as on Record
  assert.match(saved.report.join('\n'), new RegExp(`^${id}\\.capture\\.jsonl: 599 packets in 10\\.0 min .*, 599 decoded \\(100 %\\), 33 noted values, 0 confirmed, 0 marked wrong$`, 'm'));
  await tab(page, 'record');
  await wait(page, () => document.querySelector('#rec-stats .stat b') !== null);
  await expectRead(() => page.$eval('#rec-stats .stat', (el) => el.textContent), '599packets');

  // the table now reads the trainer itself, live
  await use(page, K4);
  // what Live shows of the saved table, read in the one look that finds its three tiles holding numbers
  const live = await (await wait(page, (table) => {
    const head = [...document.querySelectorAll('#tiles .group-head')].some((el) => el.textContent.includes('Movra table “' + table + '”'));
    const values = {};
    for (const key of ['power', 'cadence', 'speed']) {
      const tile = document.querySelector('#tiles .tile[data-id="movra:' + key + '"] .value');
      if (!tile || !/^[0-9.]+$/.test(tile.textContent)) return false;
      values[key] = Number(tile.textContent);
    }
    return head && values;
  }, id)).jsonValue();
  assert.ok(live.power > 50 && live.power < 1000, JSON.stringify(live));
  assert.ok(live.cadence > 60 && live.cadence < 130, JSON.stringify(live));
  assert.ok(live.speed > 5 && live.speed < 60, JSON.stringify(live));
  await shot(page, 'fleet-vendor-live.png');
});

// The control line and the last log line that answered on the control point.
const controlAnswered = (page, line) => wait(page, (l) => document.querySelector('#control-line') &&
  document.querySelector('#control-line').textContent === l, line);

test('the control panel against the fleet trainer: refused without control, then power, slope and resistance', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await open(studio);
  await use(page, T20);
  await tab(page, 'tester');
  await wait(page, () => document.querySelector('#tester-status').textContent === 'connected');
  const control = page.locator('#main .panel', { has: page.locator('h2', { hasText: 'Control the trainer' }) });
  await control.waitFor({ timeout: DEADLINE_MS });
  const click = (name) => control.locator('button', { hasText: name }).click();

  // without control the trainer refuses a target: a red finding
  await click('Set power (ERG)');
  await controlAnswered(page, 'No control yet. Last answer: Set target power: control not permitted');
  await wait(page, () => [...document.querySelectorAll('#findings > div')].some((d) => d.textContent === '✗ Set target power: control not permitted'));

  await click('Request control');
  await controlAnswered(page, 'Control granted. Last answer: Request control: success');
  await control.locator('input').nth(0).fill('250');
  await click('Set power (ERG)');
  await controlAnswered(page, 'Control granted. Last answer: Set target power: success');
  // the trainer's power goes to the target and the matrix shows it
  // the matrix's FTMS column, the row of a field
  const shows = (label, value) => wait(page, ([l, v]) => [...document.querySelectorAll('#matrix tr')]
    .some((tr) => tr.cells[0].textContent.startsWith(l) && tr.cells[1].textContent === v), [label, value]);
  await shows('Power', '250');
  await shot(page, 'fleet-tester.png');

  await control.locator('input').nth(1).fill('4.5');
  await click('Set slope');
  await controlAnswered(page, 'Control granted. Last answer: Set slope: success');
  await click('Set resistance');
  await controlAnswered(page, 'Control granted. Last answer: Set resistance: success');
  await shows('Resistance', '10');
  // a power beyond what the trainer supports
  await control.locator('input').nth(0).fill('2000');
  await click('Set power (ERG)');
  await controlAnswered(page, 'Control granted. Last answer: Set target power: invalid parameter');
  await click('Stop');
  await controlAnswered(page, 'Control granted. Last answer: Stop / pause: success');

  const log = (await text(page, '#tester-log')).split('\n').filter((l) => / (TX|RX) +2ad9 /.test(l)).map((l) => l.slice(10));
  assert.deepEqual(log, [
    'TX   2ad9   05c800   Set target power 200 W',
    'RX   2ad9   800505   Set target power: control not permitted',
    'TX   2ad9   00   Request control',
    'RX   2ad9   800001   Request control: success',
    'TX   2ad9   05fa00   Set target power 250 W',
    'RX   2ad9   800501   Set target power: success',
    'TX   2ad9   110000c2012833   Set slope 4.5 %',
    'RX   2ad9   801101   Set slope: success',
    'TX   2ad9   040a00   Set resistance',
    'RX   2ad9   800401   Set resistance: success',
    'TX   2ad9   05d007   Set target power 2000 W',
    'RX   2ad9   800503   Set target power: invalid parameter',
    'TX   2ad9   0801   Stop / pause',
    'RX   2ad9   800801   Stop / pause: success',
  ]);
  // what the trainer reported on its status characteristic, in the recording as sent
  const capture = (await studio.api('/api/capture')).value;
  assert.deepEqual(capture.packets.filter(([, s]) => s === '2ada').map(([, , hex]) => hex),
    ['08fa00', '120000c2012833', '070a00', '0201']);
});
