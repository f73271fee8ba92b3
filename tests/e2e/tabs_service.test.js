// The tabs of the full Studio on the real program: Map to Save on a capture file, the tester view on a
// capture with a GATT table and control-point traffic, Devices with the simulated radio, and screenshots
// of every tab. Each test starts its own program in a home of its own; the page keeps the browser's own
// event stream, so what it shows is what the service published.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { DEADLINE_MS, until, text, texts, toastIs, expectRead, expectThat, expectText, expectTexts, sweep } = require('./harness');
const { programSuite, FIXTURES } = require('./studio');

const VELO = path.join(FIXTURES, 'capture', 'velo-v7-20261128-093000.capture.jsonl');
const BIKE = path.join(FIXTURES, 'capture', 'bike-2-test-20261129-180211.capture.jsonl');

const suite = programSuite();
const program = suite.start;

// The full Studio on the program, once it has loaded its state and drawn its chip.
async function open(studio, options = {}) {
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' }, ...options });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  return page;
}

const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const button = (page, name, root = '#main') => page.locator(root + ' button', { hasText: name }).first();

// How many pixels of a canvas are drawn in one of the page's colours (the line is --accent, note dots --bad).
const pixelsIn = (page, selector, colour) => page.$eval(selector, (canvas, name) => {
  const hex = getComputedStyle(document.body).getPropertyValue(name).trim();
  const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  let n = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] > 200 && want.every((v, k) => Math.abs(data[i + k] - v) < 24)) n += 1;
  }
  return n;
}, colour);

// Opens a recording of the captures folder from the Recordings tab; the page goes to Map.
async function openRecording(page, name) {
  await tab(page, 'recordings');
  const row = page.locator('#main ul.list li', { hasText: name });
  await row.locator('button', { hasText: 'Open' }).click();
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0);
}

test('Map to Save on a capture file: bytes, scale, chart, solver, draft, check, save and replace', async () => {
  const studio = await program({ captures: [VELO] });
  // the folder that holds the registry is a git work tree, so the save gives the git steps
  fs.mkdirSync(path.join(studio.home, '.git'));
  const page = await open(studio);
  await openRecording(page, path.basename(VELO));
  await expectText(page, '#chip', /^Velo V7 · capture file · radio: /);
  // the grid shows the last packet of the one stream
  await expectTexts(page, '#main .byte .h', ['01', '13', '5a', '00', '4b', '01', '56', '00']);

  // bytes 4 and 5: a two-byte reading; the reader buttons follow, u16le being the current one
  await page.click('#main .byte[title="position 4"]');
  await until(page, () => document.querySelector('#main input.mono').value === 'u8[4]');
  await page.click('#main .byte[title="position 5"]');
  await until(page, () => document.querySelector('#main input.mono').value === 'u16le[4]');
  await expectRead(() => page.$$eval('#main .byte.sel', (els) => els.map((el) => el.title)), ['position 4', 'position 5']);
  // the readings the program offers for the two bytes, the first shown
  const offered = (await studio.api('/api/readings', { at: 4, bytes: 2 })).value.readings;
  await expectRead(() => page.$$eval('#main .bits + .row button:not(.small)',
    (bs) => bs.map((b) => [b.textContent, b.className])), offered.map((r, k) => [r.name, k ? '' : 'primary']));

  // ÷ 10 gives the speed in km/h over the whole capture, as the service reads it
  await button(page, '÷ 10').click();
  await until(page, () => document.querySelector('#main input.mono').value === 'u16le[4] / 10');
  await until(page, () => [...document.querySelectorAll('#main p.muted')].some((p) => p.textContent === '20 values, from 30 to 34'));
  await expectThat(() => pixelsIn(page, 'canvas.chart', '--accent'), (n) => n > 300, 'the series is drawn: its pixels');
  await expectRead(() => pixelsIn(page, 'canvas.chart', '--bad'), 0, 'no field chosen: no note dots');
  await page.selectOption('#main select', 'speed');
  await until(page, () => document.body.textContent.includes('2 decimals · plausible 0–120 km/h · instantaneous. '));
  await expectThat(() => pixelsIn(page, 'canvas.chart', '--bad'), (n) => n > 3 * 100, 'three notes of speed are drawn as dots: their pixels');

  // the solver ranks the same reading first, fitting all three notes; its high byte never changes in this
  // capture, so it is doubted: not green, not the primary choice, and the doubt said beside it
  await button(page, 'Find the bytes from my notes').click();
  await until(page, () => document.querySelectorAll('#main .group li').length > 0);
  await expectText(page, '#main .group .group-head', 'speed · 3 notes');
  await expectRead(() => page.$eval('#main .group li', (li) => [...li.children].map((el) => [el.textContent, el.className])),
    [['u16le[4] / 10', 'mono fill'], ['3 of 3', 'badge'], ['±0.0', 'muted'], ['Show', 'small'], ['Use', 'small'],
      ['byte 5 is 01 in every packet, so only one of its bytes carries the value', 'warn doubt']], 'the best answer');
  // in the narrow column of a 901 px window every expression still reads as one line
  await page.setViewportSize({ width: 901, height: 800 });
  await expectRead(() => page.$$eval('#main .group li .mono', (els) => els.map((el) =>
    el.getBoundingClientRect().height < 1.5 * parseFloat(getComputedStyle(el).lineHeight))), [true, true, true, true, true]);
  await page.setViewportSize({ width: 1280, height: 800 });

  // Use puts it into the design; the service's draft comes back by its event stream
  await page.locator('#main .group li').first().locator('button', { hasText: 'Use' }).click();
  await toastIs(page, 'speed ← u16le[4] / 10');
  await until(page, () => [...document.querySelectorAll('#main .panel')].some((p) =>
    p.querySelector('h2').textContent === 'The table so far' && p.querySelector('li') &&
    p.querySelector('li').textContent === 'speed← u16le[4] / 10ShowRemove'));
  const draft = () => studio.api('/api/draft').then((a) => a.value.draft);
  await tab(page, 'save');
  await until(page, () => document.querySelector('#main textarea').value.includes('speed: "u16le[4] / 10"'));
  // [Save's text, the service's draft]
  const [yaml, drafted] = await expectThat(async () => [await page.$eval('#main textarea', (t) => t.value), await draft()],
    ([y, d]) => y === d && /^id: velo-v7\n/.test(y) && /\nnotify:\n {2}service: "fff0"\n {2}characteristic: "fff1"\n/.test(y),
    'Save\'s text, the service\'s draft');
  assert.equal(yaml, drafted);
  assert.match(yaml, /^id: velo-v7\n/);
  assert.match(yaml, /\nnotify:\n {2}service: "fff0"\n {2}characteristic: "fff1"\n/);
  await expectRead(() => button(page, 'Save').isDisabled(), true);
  const savePanel = page.locator('#main .panel', { has: page.locator('h2', { hasText: 'Save to the registry' }) });
  // a disabled Save says what it waits for
  await expectRead(() => savePanel.locator('.row').textContent(), 'SaveCheck it first');

  // Check: the capture replayed through the table agrees with the notes, and warns of the high byte that
  // never changes
  await button(page, 'Check').click();
  await until(page, () => document.querySelector('#main .badge') !== null);
  await expectRead(() => page.$eval('#main .badge', (b) => [b.textContent, b.className]), ['passes with warnings', 'badge caution']);
  await expectTexts(page, '#main .problem', []);
  await expectThat(() => page.$$eval('#main .check-warning', (els) => els.map((el) => el.textContent)),
    (ws) => ws.length === 1 && ws[0].includes('byte 5 is 01 in every packet, so only one of its bytes carries the value'), 'the check\'s warning');
  // the verdict may come first by the event stream; the series comes with the check's answer
  await until(page, () => document.querySelector('canvas.mini') !== null);
  await expectRead(() => page.$eval('canvas.mini', (c) => [...c.previousElementSibling.children].map((el) => el.textContent)),
    ['Speed', 'km/h', '20 values · last 33.1']);
  await expectThat(() => pixelsIn(page, 'canvas.mini', '--accent'), (n) => n > 100, 'the check\'s series is drawn: its pixels');

  // Save asks first, as the check warned; then it writes the table and the capture into the registry
  const despite = page.getByRole('group', { name: 'Save despite the warning?' });
  await button(page, 'Save').click();
  await despite.getByRole('button', { name: 'Save anyway' }).click();
  await until(page, () => document.querySelector('#main p.good') !== null);
  await expectText(page, '#main p.good', 'Saved: registry/tables/velo-v7.yaml and registry/tables/velo-v7.capture.jsonl');
  // the git steps say where to run them: the folder that holds the registry, in full
  // (after the warning the save keeps, said between them)
  await expectText(page, '#main p.good ~ p.muted',
    'To propose it for the official registry, run these in ' + path.dirname(studio.registry) + ':');
  await expectRead(async () => (await text(page, '#main pre')).split('\n')[0], 'git checkout -b add-velo-v7');
  const tables = path.join(studio.registry, 'tables');
  assert.equal(fs.readFileSync(path.join(tables, 'velo-v7.yaml'), 'utf8'), yaml);
  assert.equal(fs.readFileSync(path.join(tables, 'velo-v7.capture.jsonl'), 'utf8'), fs.readFileSync(VELO, 'utf8'));

  // saved: Save waits for the text to change; changed and checked, a second save finds the table there
  // and offers to replace it
  await expectRead(() => button(page, 'Save').isDisabled(), true);
  await expectRead(() => savePanel.locator('.row').textContent(), 'SaveSaved: change the table to save it again');
  const again = yaml + '# saved again\n';
  await page.fill('#main textarea', again);
  await button(page, 'Check').click();
  await expectRead(() => button(page, 'Save').isDisabled(), false);
  await button(page, 'Save').click();
  await despite.getByRole('button', { name: 'Save anyway' }).click();
  await until(page, () => document.querySelector('#main .problem') !== null);
  await expectTexts(page, '#main .problem',
    ['A table \'velo-v7\' already exists. Saving replaces it and adds this capture beside the ones it has.']);
  await button(page, 'Replace the existing table').click();
  await until(page, () => document.querySelector('#main p.good') !== null);
  // the same capture again is the evidence the table has: no second copy, the answer names the one there
  await expectText(page, '#main p.good', 'Saved: registry/tables/velo-v7.yaml and registry/tables/velo-v7.capture.jsonl');
  assert.deepEqual(fs.readdirSync(tables).sort(), ['README.md', 'velo-v7.capture.jsonl', 'velo-v7.yaml'].sort());
  assert.equal(fs.readFileSync(path.join(tables, 'velo-v7.yaml'), 'utf8'), again);

  // Recordings lists the table's captures too, marked as shipping with it
  await tab(page, 'recordings');
  await until(page, () => document.querySelectorAll('#main ul.list li').length === 2);
  // newest first: the table's one capture, then the file that was opened, with what its notes hold
  await expectRead(() => page.$$eval('#main ul.list li', (lis) => lis.map((li) =>
    [li.querySelector('.mono').textContent, !!li.querySelector('.badge') && li.querySelector('.badge').textContent])),
  [['velo-v7.capture.jsonl', 'ships with a table'], [path.basename(VELO), '3 noted values']], 'the recordings\' rows');
});

test('Tester view on a capture with a GATT table: findings, matrix, control panel, services, log and report', async () => {
  const studio = await program({ captures: [BIKE], capture: path.basename(BIKE) });
  const page = await open(studio);
  await tab(page, 'tester');
  await until(page, () => document.querySelector('#findings') && document.querySelector('#findings').children.length > 0);
  await expectText(page, '#main h2', 'Test Bike #2 (test)');
  await expectText(page, '#main .hint', / This is a capture file: the readings below are replayed from it\.$/);
  // a capture file cannot be connected to; nothing is connected
  await expectRead(() => button(page, 'Connect').isDisabled(), true);
  await expectRead(() => page.locator('#main button', { hasText: 'Disconnect' }).count(), 0);
  await expectText(page, '#tester-status', 'not connected');

  await expectRead(() => page.$$eval('#findings > div', (els) => els.map((el) => [el.className, el.textContent])), [
    ['good', '✓ Standard services: Fitness Machine (FTMS), Heart Rate.'],
    ['', '• Heart Rate Measurement: a gap of 4.0 s with no data. Apps show a dropout after about 3 s. Usually distance, interference, or a weak battery.'],
    ['problem', '✗ Set slope: not supported'],
  ]);

  // the latest value of each row by the service it came from; nothing is old at the capture's last packet
  await expectRead(() => page.$$eval('#matrix tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent))), [
    ['', 'FTMS', 'Cycling Power', 'Speed & Cadence', 'Heart Rate'],
    ['Power W', '200', '–', '–', '–'],
    ['Cadence rpm', '86', '–', '–', '–'],
    ['Speed km/h', '29.7', '–', '–', '–'],
    ['Heart rate bpm', '–', '–', '–', '140'],
    ['Resistance', '–', '–', '–', '–'],
  ]);
  await expectRead(() => page.$$eval('#matrix td.muted', (tds) => tds.length), 0);

  // the control panel: shown for a control point, every button disabled without a connection
  const control = page.locator('#main .panel', { has: page.locator('h2', { hasText: 'Control the trainer' }) });
  await expectRead(() => control.locator('button').evaluateAll((bs) => bs.map((b) => [b.textContent, b.disabled])), [
    ['Request control', true], ['Start', true], ['Pause', true], ['Stop', true],
    ['Set power (ERG)', true], ['Set slope', true], ['Set resistance', true],
  ]);
  await expectRead(() => control.locator('input').evaluateAll((is) => is.map((i) => [i.value, i.step])),
    [['200', '5'], ['0', '0.5'], ['10', '1']]);
  await expectText(page, '#control-line', 'Control granted. Last answer: Set slope: not supported');

  const services = page.locator('#main .panel', { has: page.locator('h2', { hasText: 'Services and characteristics' }) });
  await expectRead(() => services.locator('.group-head').allTextContents(),
    ['Device Information · 180a', 'Fitness Machine (FTMS) · 1826', 'Heart Rate · 180d']);
  await expectRead(() => services.locator('li').allTextContents(), [
    '2a29Manufacturer Nameread', '2accFitness Machine Featureread', '2ad2Indoor Bike Datanotify',
    '2ad9Fitness Machine Control Pointwrite, indicate', '2a37Heart Rate Measurementnotify',
  ]);

  // the log: reads, writes and answers in time order, with what they mean
  const log = (await text(page, '#tester-log')).split('\n');
  assert.deepEqual(log.slice(0, 9), [
    '     0.0  READ 2a29   4d6f767261204c616273   Movra Labs',
    '     0.0  READ 2acc   0240000008000000',
    '     0.1  TX   2ad9   00   Request control',
    '     0.2  RX   2ad9   800001   Request control: success',
    '     0.3  TX   2ad9   05c800   Set target power 200 W',
    '     0.4  RX   2ad9   800501   Set target power: success',
    '     1.0  RX   2ad2   44005e0baa00be00   190 W · 85 rpm · 29.1 km/h',
    '     1.0  RX   2a37   0080   128 bpm',
    '     2.0  RX   2ad2   4400720bac00c300   195 W · 86 rpm · 29.3 km/h',
  ]);
  assert.ok(log.includes('     7.0  TX   2ad9   110000f4012833   Set slope 5.0 %'), log.join('\n'));
  assert.equal(log[log.length - 1], '    12.0  RX   2a37   008c   140 bpm');

  // the report: its name from the device's name, its text from the tester
  const [download] = await Promise.all([page.waitForEvent('download'), button(page, 'Download report').click()]);
  assert.equal(download.suggestedFilename(), 'Bike-2-test--report.txt');
  const report = fs.readFileSync(await download.path(), 'utf8').split('\n');
  assert.equal(report[0], 'MOVRA STUDIO — DEVICE REPORT');
  assert.deepEqual(report.slice(2, 4), ['Device: Bike #2 (test)', 'Recorded: 12 s']);
  assert.ok(report.includes('[FAIL] Set slope: not supported'), report.join('\n'));
  assert.ok(report.includes('HR: 140 bpm'), report.join('\n'));
});

// Counts the "devices" events the service publishes, on a stream of the test's own beside the page's.
const countDevicesEvents = (page) => page.evaluate(() => {
  window.__devicesEvents = 0;
  const events = new EventSource('/api/events');
  events.onmessage = (e) => {
    if (JSON.parse(e.data).type === 'devices') window.__devicesEvents += 1;
  };
});

const deviceRows = (page, body) => page.$$eval('#' + body + ' tr:not(.group):not(#devices-empty)', (trs) => trs.map((tr) => {
  const cells = [...tr.cells];
  const last = cells[5];
  return [cells[0].textContent, cells[1].textContent, last.firstChild.textContent, last.firstChild.disabled, !last.lastChild.hidden];
}));

test('Devices over time with the simulated radio: groups, rows kept in place, the chosen device, a new recording', async () => {
  const studio = await program({ devices: 'devices', captures: [VELO] });
  const page = await open(studio);
  await tab(page, 'devices');
  // both devices heard: the trainer's row in place of the listening text, the beacon folded away
  await until(page, () => document.querySelector('#devices-readable').textContent.startsWith('Trainer T9') &&
    document.querySelector('#others-button') && !document.querySelector('#devices-toggle').hidden);
  await expectRead(() => deviceRows(page, 'devices-readable'), [['Trainer T9', 'FTMS', 'Use', false, false]]);
  await expectRead(() => page.$eval('#devices-maybe', (el) => el.hidden), true);
  await expectRead(() => page.$eval('#devices-others', (el) => el.checkVisibility()), false);
  await expectText(page, '#others-button', 'Don\'t see your device? Show the 1 other thing nearby');
  await page.click('#others-button');
  await until(page, () => document.querySelector('#devices-others').checkVisibility());
  await expectRead(() => deviceRows(page, 'devices-others'),
    [['Beacon P1', 'nothing reads it yet: sends data in its adverts (maker 0xffff)', 'Use', false, false]]);
  await expectText(page, '#others-button', 'Hide the 1 other thing nearby');

  // three more devices events move and rebuild nothing: the rows are the same elements
  await page.evaluate(() => {
    window.__rows = [...document.querySelectorAll('#devices-table tbody tr')];
    window.__moved = 0;
    new MutationObserver((records) => { window.__moved += records.length; })
      .observe(document.querySelector('#devices-table'), { childList: true, subtree: false });
    for (const body of document.querySelectorAll('#devices-table tbody')) {
      new MutationObserver((records) => { window.__moved += records.length; }).observe(body, { childList: true });
    }
  });
  await countDevicesEvents(page);
  await page.waitForFunction(() => window.__devicesEvents >= 3, null, { timeout: DEADLINE_MS });
  await expectRead(() => page.evaluate(() => window.__moved), 0);
  await expectRead(() => page.evaluate(() => {
    const now = [...document.querySelectorAll('#devices-table tbody tr')];
    return now.length === window.__rows.length && now.every((tr, k) => tr === window.__rows[k]);
  }), true, 'the devices\' rows kept, not drawn anew');

  // Use: the service chooses the trainer and records it; the page shows Live
  await page.locator('#devices-readable tr', { hasText: 'Trainer T9' }).locator('button', { hasText: 'Use' }).click();
  await until(page, () => document.querySelector('#main h2') && document.querySelector('#main h2').textContent === 'Live: Trainer T9');
  await until(page, () => document.body.textContent.includes('Recording what the device sends'));
  const file = (await studio.api('/api/state')).value.session.file;
  assert.match(path.basename(file), /^trainer-t9-\d{8}-\d{6}\.capture\.jsonl$/);

  // back on Devices the chosen device stays on top with "Open" and its badge
  await tab(page, 'devices');
  await until(page, () => document.querySelector('#devices-readable tr td:last-child button').textContent === 'Open');
  await expectRead(() => deviceRows(page, 'devices-readable'), [['Trainer T9', 'Recording Trainer T9 · FTMS', 'Open', false, true]]);
  // the radio, busy with it, looks for no other: said under it, with the Stop it names
  await until(page, (w) => document.querySelector('#devices-empty') !== null &&
    document.querySelector('#devices-empty td').textContent === w, 'The scan for other devices is paused while the radio is busy with this one: the others are shown as last heard. Stop to look for them again.');
  // Open on the chosen device starts nothing new: the same recording, shown in Live
  await page.locator('#devices-readable tr', { hasText: 'Trainer T9' }).locator('button', { hasText: 'Open' }).click();
  await until(page, () => document.querySelector('#main h2').textContent === 'Live: Trainer T9');
  assert.equal((await studio.api('/api/state')).value.session.file, file);

  // Stop and save; Recordings lists the new recording first
  await button(page, 'Stop and save').click();
  await toastIs(page, 'Stopped and saved.');
  await tab(page, 'recordings');
  await until(page, () => document.querySelectorAll('#main ul.list li').length === 2);
  await expectRead(() => page.$$eval('#main ul.list li .mono', (els) => els.map((el) => el.textContent)),
    [path.basename(file), path.basename(VELO)]);
  assert.ok(fs.statSync(file).size > 0);
});

// Every tab (the page's own list, unless `tabs` names some) at both sides of the one-column width, light and
// dark, saved to be looked at; with what the test reads of Map's columns and of the looks of Save and Recordings.
async function shootTabs(page, prefix, tabs) {
  const columns = [];
  const looks = [];
  await sweep(page, { name: prefix, views: tabs, widths: [900, 901], schemes: ['light', 'dark'], byWidth: true, height: 900,
    ready: async (name) => {
      if (name === 'recordings') await until(page, () => document.querySelectorAll('#main ul.list li').length > 0);
    },
    each: async ({ view: name, width, scheme }) => {
      if (name === 'recordings') {
        // the browser's own file picker button follows the scheme: dark on dark, light on light
        // (read once the picker is drawn: until then its button has no colour of its own)
        const colour = await (await page.waitForFunction(() => {
          const input = document.querySelector('#main input[type=file]');
          const value = input && getComputedStyle(input, '::file-selector-button').backgroundColor;
          return /\d/.test(value || '') && value;
        }, null, { timeout: DEADLINE_MS })).jsonValue();
        const [r, g, b] = colour.match(/\d+/g).map(Number);
        looks.push([scheme, (r + g + b) / 3 < 128 ? 'dark' : 'light']);
      }
      if (name === 'save') {
        // long lines of the table text scroll sideways rather than wrap into what would read as two lines
        looks.push([scheme, await page.$eval('#main textarea', (t) => t.scrollWidth > t.clientWidth ? 'scrolls' : 'fits')]);
      }
      if (name === 'map') {
        columns.push([width, await page.$eval('#main .cols', (el) => {
          const [a, b] = [...el.children].map((c) => c.getBoundingClientRect());
          return b.top >= a.bottom ? 'stacked' : b.left >= a.right ? 'side by side' : 'overlapping';
        })]);
      }
    } });
  return { columns, looks };
}

test('Screenshots of every tab at 900 and 901 px, light and dark, with real captures open', async () => {
  const studio = await program({ devices: 'devices', captures: [VELO], capture: path.basename(VELO) });
  // a design and a passing check, made over the API as an assistant would; the page follows the events
  const draft = await studio.api('/api/table/design', { mappings: [{ field: 'speed', expr: 'u16le[4] / 10' }], stream: 'fff1' });
  assert.equal(draft.status, 200);
  const page = await open(studio);
  await until(page, () => document.querySelector('#main .byte') !== null);
  await page.click('#main .byte[title="position 4"]');
  await page.click('#main .byte[title="position 5"]');
  await button(page, '÷ 10').click();
  await page.selectOption('#main select', 'speed');
  await until(page, () => document.body.textContent.includes('20 values, from 30 to 34'));
  await tab(page, 'save');
  await button(page, 'Check').click();
  await until(page, () => document.querySelector('#main .badge') !== null);
  await expectText(page, '#main .badge', 'passes with warnings');
  const { columns, looks } = await shootTabs(page, 'service-velo');
  assert.deepEqual(columns, [[900, 'stacked'], [901, 'side by side'], [900, 'stacked'], [901, 'side by side']]);
  // at 900 px the one column is wide enough for the table text; at 901 its column is not
  assert.deepEqual(looks, [['light', 'fits'], ['light', 'light'], ['light', 'scrolls'], ['light', 'light'],
    ['dark', 'fits'], ['dark', 'dark'], ['dark', 'scrolls'], ['dark', 'dark']]);

  const bike = await program({ captures: [BIKE], capture: path.basename(BIKE) });
  const tester = await open(bike);
  await shootTabs(tester, 'service-bike', ['tester', 'record']);
});

test('Tester view connected to the simulated trainer: live matrix, control-point writes logged and recorded, disconnect and connect', async () => {
  const studio = await program({ devices: 'devices' });
  const page = await open(studio);
  await tab(page, 'devices');
  await until(page, () => document.querySelector('#devices-readable').textContent.startsWith('Trainer T9'));
  await page.locator('#devices-readable tr', { hasText: 'Trainer T9' }).locator('button', { hasText: 'Use' }).click();
  // Live: the trainer's standard values as tiles
  await until(page, () => document.querySelector('#live-status .big') &&
    document.querySelector('#live-status .big').textContent === 'Receiving · 3 values reported');
  await expectTexts(page, '#tiles .tile .name', ['Power W', 'Cadence rpm', 'Speed km/h']);

  await tab(page, 'tester');
  await until(page, () => document.querySelector('#tester-status').textContent === 'connected');
  await expectRead(() => page.locator('#main button', { hasText: 'Disconnect' }).count(), 1);
  await until(page, () => document.querySelector('#matrix tr:nth-child(2) td:nth-child(2)').textContent !== '–');
  const control = page.locator('#main .panel', { has: page.locator('h2', { hasText: 'Control the trainer' }) });
  await expectRead(() => control.locator('button').evaluateAll((bs) => bs.map((b) => b.disabled)), Array(7).fill(false));

  // writes go to the trainer through the service; each comes back as a "tx" event into the log
  await control.locator('button', { hasText: 'Request control' }).click();
  await control.locator('input').first().fill('150');
  await control.locator('button', { hasText: 'Set power (ERG)' }).click();
  await until(page, () => document.querySelector('#tester-log').textContent.includes('059600   Set target power 150 W'));
  const sent = (await text(page, '#tester-log')).split('\n').filter((line) => / TX {3}2ad9 /.test(line))
    .map((line) => line.trim().split(/\s+/).slice(1).join(' '));
  assert.deepEqual(sent, ['TX 2ad9 00 Request control', 'TX 2ad9 059600 Set target power 150 W']);
  // and both writes are in the recording
  const file = (await studio.api('/api/state')).value.session.file;
  const writes = () => fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    .filter((l) => l.kind === 'write').map((l) => [l.chr, l.data]);
  assert.deepEqual(writes(), [['2ad9', '00'], ['2ad9', '059600']]);

  // Disconnect stops the recording; Connect starts a new connected one
  await button(page, 'Disconnect').click();
  await until(page, () => document.querySelector('#tester-status').textContent === 'not connected');
  await expectRead(() => control.locator('button').first().isDisabled(), true);
  await button(page, 'Connect').click();
  await toastIs(page, 'Connecting…');
  await until(page, () => document.querySelector('#tester-status').textContent === 'connected');
  const again = (await studio.api('/api/state')).value.session;
  assert.notEqual(again.file, file);
  assert.equal(again.connect, true);
});

test('Recordings: a file someone sent is refused when it is no recording, else kept beside the others and opened', async () => {
  const studio = await program({ captures: [VELO] });
  const page = await open(studio);
  await tab(page, 'recordings');
  await until(page, () => document.querySelectorAll('#main ul.list li').length === 1);
  const picker = page.locator('#main input[type=file]');
  await expectRead(() => picker.getAttribute('accept'), '.jsonl,.txt');

  await picker.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('power=150\n') });
  await until(page, () => {
    const el = document.querySelector('#toast');
    return !el.hidden && el.classList.contains('bad') && el.textContent.startsWith('That is not a Movra recording: ');
  });
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'recordings');
  assert.equal((await studio.api('/api/state')).value.session, null);

  await picker.setInputFiles(BIKE);
  await toastIs(page, 'Opened ' + path.basename(BIKE));
  // opened where a recording is read, not in Live, which needs the device
  await until(page, () => document.querySelector('#main h2') && document.querySelector('#main h2').textContent === 'Record Bike #2 (test)');
  const session = (await studio.api('/api/state')).value.session;
  assert.equal(session.from_file, true);
  assert.equal(fs.readFileSync(session.file, 'utf8'), fs.readFileSync(BIKE, 'utf8'));
  await tab(page, 'recordings');
  await until(page, () => document.querySelectorAll('#main ul.list li').length === 2);
  await expectTexts(page, '#main ul.list li .mono', [path.basename(session.file), path.basename(VELO)]);
});
