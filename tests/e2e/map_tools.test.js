// Map and Record as a reverse engineer uses them, on the real program: the time cursor over a capture
// file, the bits of a flag byte, the marks of what the table so far reads, the chart's zoom, hover and
// overlay, the CSV export, a one-hour recording drawn over every packet, and screenshots to look at.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { until, expectRead, expectThat, sweep } = require('./harness');
const { programSuite, FIXTURES } = require('./studio');
const { hourCapture, mapTheHour } = require('../support/hour_capture');

// Byte 0 holds flags: bit 0 flips with every packet, bit 1 is always set, bit 2 never, bit 3 is set from
// 3 s on, bits 4 to 7 count a level from 2 to 7; byte 1 counts from 80, bytes 2-3 are 150 + 10 per packet.
const FLAGS = path.join(FIXTURES, 'capture', 'flags-f2-20261201-100000.capture.jsonl');

const suite = programSuite();

// The page once it follows the service's events: a design posted over the API then reaches it.
const following = (page) => until(page, () => window.__sources.length === 1 && window.__sources[0].opens > 0);

async function openFlags() {
  const studio = await suite.start({ captures: [FLAGS], capture: path.basename(FLAGS) });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  // a capture file opens on Map
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length === 4);
  await following(page);
  return { studio, page };
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((el) => el.textContent));
const button = (page, name) => page.locator('#main button', { hasText: name }).first();
const hexes = (page) => texts(page, '#main [data-grid] .byte .h');
const exprIs = (page, e) => until(page, (want) => document.querySelector('#main input.mono').value === want, e);
const tlTime = (page) => page.$eval('#main .tl-time', (el) => el.textContent);

test('Scrubbing a capture file: the grid shows the packet at the moment chosen, with its changes up to then', async () => {
  const { page } = await openFlags();
  await expectRead(() => hexes(page), ['7b', '5b', '04', '01']);
  // a finished file has no newest packet to follow
  await expectRead(() => tlTime(page), '0:05.5 of 0:05.5 · packet 12 of 12');
  await expectRead(() => page.$eval('#main .tl-now', (b) => b.hidden), true);

  // Left: one packet back; the change tint and the red flash are those of that moment
  await page.focus('#main .timeline');
  await page.keyboard.press('ArrowLeft');
  await until(page, () => document.querySelector('#main .byte .h').textContent === '7a');
  await expectRead(() => hexes(page), ['7a', '5a', 'fa', '00']);
  await expectRead(() => tlTime(page), '0:05.0 of 0:05.5 · packet 11 of 12');
  await expectRead(() => page.$eval('#main .tl-now', (b) => b.hidden), false);
  // Home: the first packet, where nothing has changed yet
  await page.keyboard.press('Home');
  await until(page, () => document.querySelector('#main .byte .h').textContent === '22');
  await expectRead(() => page.$$eval('#main .byte', (els) => els.map((el) => [el.style.getPropertyValue('--heat'),
    el.classList.contains('flash')])), [['0.000', false], ['0.000', false], ['0.000', false], ['0.000', false]]);
  await page.keyboard.press('ArrowRight');
  await until(page, () => document.querySelector('#main .byte .h').textContent === '23');
  // two values so far at every position; bytes 2 and 3: 96 a0 / 00 00
  await expectRead(() => page.$$eval('#main .byte', (els) => els.map((el) => [el.style.getPropertyValue('--heat'),
    el.classList.contains('flash')])), [['0.040', true], ['0.040', true], ['0.040', true], ['0.000', false]]);

  // a note's mark takes the cursor to the note: the packet before it is shown
  await expectRead(() => page.$$eval('#main .tl-mark', (els) => els.map((el) => [el.className, el.title])), [['tl-mark note', '0:02 · resistance=4'],
    ['tl-mark note', '0:04 · resistance=6 cadence=88'], ['tl-mark note', '0:05 · felt "heavy", then easy']], 'the timeline\'s marks');
  await page.click('#main .tl-mark >> nth=1');
  await until(page, () => document.querySelector('#main .byte .h').textContent === '6a');
  await expectRead(() => tlTime(page), '0:04.3 of 0:05.5 · packet 9 of 12');

  // dragging along the timeline scrubs; its far left is the first packet
  const bar = await page.$eval('#main .tl-track', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top + r.height / 2, w: r.width };
  });
  await page.mouse.move(bar.x + bar.w * 0.5, bar.y);
  await page.mouse.down();
  await until(page, () => /^0:02\.\d of 0:05\.5 · packet 6 of 12$/.test(document.querySelector('#main .tl-time').textContent));
  await page.mouse.move(bar.x - 30, bar.y);
  await until(page, () => document.querySelector('#main .byte .h').textContent === '22');
  await page.mouse.up();

  // Record shows the same moment; "Now" goes back to the end
  await page.click('#tabs button[data-tab="record"]');
  await until(page, () => document.querySelector('#main [data-grid="view"] .byte') !== null);
  await expectRead(() => hexes(page), ['22', '50', '96', '00']);
  await page.click('#main .tl-now');
  await until(page, () => document.querySelector('#main .byte .h').textContent === '7b');
  await expectRead(() => tlTime(page), '0:05.5 of 0:05.5 · packet 12 of 12');
});

test('While recording the cursor follows the newest packet until it is moved, "Now" follows again, and Live charts the table so far as it grows', async () => {
  const studio = await suite.start({ devices: 'devices' });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await following(page);
  await page.click('#tabs button[data-tab="devices"]');
  await until(page, () => document.querySelector('#devices-readable').textContent.startsWith('Trainer T9'));
  await page.locator('#devices-readable tr', { hasText: 'Trainer T9' }).locator('button', { hasText: 'Use' }).click();
  await until(page, () => document.querySelector('#main h2') && document.querySelector('#main h2').textContent === 'Live: Trainer T9');
  await page.click('#tabs button[data-tab="record"]');
  const position = () => page.$eval('#main .tl-time', (el) => /packet (\d+) of (\d+)$/.exec(el.textContent).slice(1).map(Number));
  await until(page, () => {
    const at = /^newest · .* · packet (\d+) of \1$/.exec(document.querySelector('#main .tl-time').textContent);
    return at && Number(at[1]) >= 3;
  });
  await page.focus('#main .timeline');
  await page.keyboard.press('ArrowLeft');
  await until(page, () => !document.querySelector('#main .tl-time').textContent.startsWith('newest'));
  const [held, total] = await position();
  assert.ok(held < total, `packet ${held} of ${total}`);
  // new packets arrive; the grid keeps showing the packet chosen
  await until(page, (n) => Number(/ of (\d+)$/.exec(document.querySelector('#main .tl-time').textContent)[1]) > n + 1, total);
  const [still, more] = await position();
  assert.ok(still === held && more > total, `packet ${still} of ${more}`);
  // the bytes of that packet as the service recorded them, on the stream Record shows (the device's one)
  const { session: now, packets } = (await studio.api('/api/capture')).value;
  const streams = now.streams.map((x) => x.key);
  assert.deepEqual(streams, ['2ad2']);
  const stream = streams[0];
  const recorded = packets.filter((p) => p[1] === stream);
  await expectRead(() => hexes(page), recorded[held - 1][2].match(/../g));
  await page.click('#main .tl-now');
  await until(page, () => /^newest · .* · packet (\d+) of \1$/.test(document.querySelector('#main .tl-time').textContent));

  // Live's chart of the table so far grows with the recording
  assert.equal((await studio.api('/api/table/design', { stream, mappings: [{ field: 'cadence', expr: 'u8[0]' }] })).status, 200);
  await page.click('#tabs button[data-tab="live"]');
  const drawn = () => until(page, () => {
    const c = studioTest.charts().find((x) => x.id === 'live');
    return c && c.lines[0].points;
  }).then((n) => n.jsonValue());
  const before = await drawn();
  await until(page, (n) => studioTest.charts().find((c) => c.id === 'live').lines[0].points > n, before);
});

test('Bits of a flag byte: how often each flipped, a run read in the table language, signed and scaled', async () => {
  const { studio, page } = await openFlags();
  await page.click('#main .byte[title="position 0"]');
  await exprIs(page, 'u8[0]');
  await until(page, () => document.querySelectorAll('#main .bit').length === 8);
  await expectRead(() => page.$eval('#main .bits-head', (el) => el.textContent.split(' · ')[0]), 'Bits of byte 0: 0111 1011');
  await expectRead(() => page.$$eval('#main .bit', (els) => els.map((el) => [el.dataset.bit,
    el.querySelector('.h').textContent, el.querySelector('.d').textContent, el.style.getPropertyValue('--heat')])), [
    ['7', '0', '0×', '0.000'], ['6', '1', '1×', '0.040'], ['5', '1', '2×', '0.063'], ['4', '1', '5×', '0.103'],
    ['3', '1', '1×', '0.040'], ['2', '0', '0×', '0.000'], ['1', '1', '0×', '0.000'], ['0', '1', '11×', '0.143'],
  ], 'the bits of byte 0');

  // bit 4, then its neighbours up to 7: the level in the high nibble
  await page.click('#main .bit[data-bit="4"]');
  await exprIs(page, '(u8[0] >> 4) & 1');
  for (const bit of ['5', '6', '7']) await page.click(`#main .bit[data-bit="${bit}"]`);
  await exprIs(page, '(u8[0] >> 4) & 15');
  await until(page, () => document.body.textContent.includes('12 values, from 2 to 7'));
  await expectRead(() => page.$$eval('#main .bit.sel', (els) => els.map((el) => el.dataset.bit)), ['7', '6', '5', '4']);
  // the usual chips: the readings the program offers for the byte and the run (the current one primary)
  // and the run's scales
  const offered = async (run) => (await studio.api('/api/readings', run)).value.readings;
  const [ofByte, ofRun] = [await offered({ at: 0, bytes: 1 }), await offered({ at: 0, lo: 4, hi: 7 })];
  await expectRead(() => page.$$eval('#main .bits + .row button', (bs) => bs.map((b) => [b.textContent, b.className])), [
    ...ofByte.concat(ofRun).map((r) => [r.name, r === ofRun[0] ? 'primary' : '']),
    ...ofRun[0].scales.map((x) => [x.label, 'small ghost'])]);
  await button(page, '÷ 10').click();
  await exprIs(page, '((u8[0] >> 4) & 15) / 10');
  // scaling again replaces the scale rather than nesting the brackets
  await button(page, '÷ 100').click();
  await exprIs(page, '((u8[0] >> 4) & 15) / 100');
  await button(page, 'bits 7–4 signed').click();
  await exprIs(page, 'i8[0] >> 4');

  // a run that does not reach bit 7 is signed by its own top bit; the service reads it as the page wrote it
  await page.click('#main .bit[data-bit="4"]');
  await until(page, () => document.querySelectorAll('#main .bit.sel').length === 0);
  await page.click('#main .bit[data-bit="4"]');
  await page.click('#main .bit[data-bit="6"]', { modifiers: ['Shift'] });
  await exprIs(page, '(u8[0] >> 4) & 7');
  await button(page, 'bits 6–4 signed').click();
  await exprIs(page, '((u8[0] >> 4) & 7) - 8 * ((u8[0] >> 6) & 1)');
  // levels 2..7 as three signed bits: 2, 3, -4, -3, -2, -1
  await until(page, () => document.body.textContent.includes('12 values, from -4 to 3'));

  // one bit alone is a flag (a click inside the run clears it first; a neighbour would grow it)
  await page.click('#main .bit[data-bit="5"]');
  await until(page, () => document.querySelectorAll('#main .bit.sel').length === 0);
  await page.click('#main .bit[data-bit="3"]');
  await exprIs(page, '(u8[0] >> 3) & 1');
  await until(page, () => document.body.textContent.includes('12 values, from 0 to 1'));
});

test('Mapped bytes and bits carry the key of the field that reads them after "Add to table"', async () => {
  const { studio, page } = await openFlags();
  await page.click('#main .byte[title="position 0"]');
  await until(page, () => document.querySelectorAll('#main .bit').length === 8);
  for (const bit of ['4', '5', '6', '7']) await page.click(`#main .bit[data-bit="${bit}"]`);
  await exprIs(page, '(u8[0] >> 4) & 15');
  await page.selectOption('#main select', 'resistance');
  await button(page, 'Add to table').click();
  await until(page, () => document.querySelector('#main .byte.mapped') !== null);
  // [marked, read only in part, the key of the number shown, as the list under the grid names it]
  const boxes = () => page.$$eval('#main .byte', (els) => {
    const keyOf = new Map([...document.querySelectorAll('#main [data-marks-key] .mark-item')]
      .map((item) => [item.firstChild.textContent, item.textContent.slice(item.firstChild.textContent.length + 1)]));
    return els.map((el) => [el.classList.contains('mapped'),
      el.classList.contains('part'), el.querySelector('.k') && keyOf.get(el.querySelector('.k').textContent)]);
  });
  await expectRead(() => boxes(), [[true, true, 'resistance'], [false, false, null], [false, false, null], [false, false, null]]);
  // the choice ended with it: the byte chosen again shows its bits, those read marked
  await until(page, () => document.querySelectorAll('#main .byte.sel').length === 0);
  await page.click('#main .byte[title="position 0"]');
  await until(page, () => document.querySelectorAll('#main .bit .k').length === 4);
  await expectRead(() => page.$$eval('#main .bit', (els) => els.map((el) => el.querySelector('.k') && el.querySelector('.k').textContent)),
    ['1', '1', '1', '1', null, null, null, null]);

  // a two-byte reading marks both bytes whole; the grid of Record is marked too
  await page.click('#main .byte[title="position 2"]');
  await page.click('#main .byte[title="position 3"]');
  await exprIs(page, 'u16le[2]');
  await page.selectOption('#main select', 'power');
  await button(page, 'Add to table').click();
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 3);
  await expectRead(() => boxes(), [[true, true, 'resistance'], [false, false, null], [true, false, 'power'], [true, false, 'power']]);
  const design = (await studio.api('/api/state')).value.session.design;
  assert.deepEqual(design.mappings.map((m) => [m.field, m.expr]), [['resistance', '(u8[0] >> 4) & 15'], ['power', 'u16le[2]']]);
  await page.click('#tabs button[data-tab="record"]');
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 3);
  // removing a mapping takes its marks away
  await page.click('#tabs button[data-tab="map"]');
  await page.locator('#main li', { hasText: 'power' }).locator('button', { hasText: 'Remove' }).click();
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 1);
});

// The chart's own state and where its plot lies on screen.
const chartBox = (page) => page.$eval('#main canvas.chart', (c) => {
  const r = c.getBoundingClientRect();
  const chart = studioTest.charts().find((x) => x.canvas === c);
  const k = c.width / r.width;
  return { x: r.left, y: r.top, w: r.width, h: r.height, left: chart.plot.left / k, right: chart.plot.right / k };
});
const zoom = (page) => page.evaluate(() => studioTest.charts().find((c) => c.id === 'map').zoom);
const tip = (page) => page.$eval('#main .chart-tip', (el) => (el.hidden ? null : [...el.children].map((c) => c.textContent)));

test('Map\'s chart: hover readout with the nearest note, zoom by dragging and by wheel, pan, Reset, overlay', async () => {
  const { page } = await openFlags();
  await page.click('#main .byte[title="position 2"]');
  await page.click('#main .byte[title="position 3"]');
  await exprIs(page, 'u16le[2]');
  await page.selectOption('#main select', 'power');
  await until(page, () => document.body.textContent.includes('12 values, from 150 to 260'));
  let box = await chartBox(page);
  const atTime = (b, ms) => b.x + b.left + ((b.right - b.left) * ms) / 5500;

  // the readout at 2.5 s: the time, the value with its unit, and the note nearest in time
  await page.mouse.move(atTime(box, 2500), box.y + box.h / 2);
  await until(page, () => !document.querySelector('#main .chart-tip').hidden);
  await expectRead(() => tip(page), ['0:02.5', 'Power · u16le[2]: 200 W', 'note at 0:02.3: resistance=4']);
  await page.mouse.move(atTime(box, 500), box.y + box.h / 2);
  await until(page, () => document.querySelector('#main .chart-tip').firstChild.textContent === '0:00.5');
  await expectRead(() => tip(page), ['0:00.5', 'Power · u16le[2]: 160 W']);

  // dragging from 1 s to 3 s zooms to that range; Reset goes back to the whole capture
  await expectRead(() => button(page, 'Reset').isDisabled(), true);
  await page.mouse.move(atTime(box, 1000), box.y + box.h / 2);
  await page.mouse.down();
  await page.mouse.move(atTime(box, 2000), box.y + box.h / 2, { steps: 3 });
  await page.mouse.move(atTime(box, 3000), box.y + box.h / 2, { steps: 3 });
  await page.mouse.up();
  const [a, b] = await zoom(page);
  assert.ok(Math.abs(a - 1000) < 40 && Math.abs(b - 3000) < 40, `zoomed to ${a}..${b}`);
  await expectRead(() => button(page, 'Reset').isDisabled(), false);
  // the same spot on screen now reads a moment inside the range
  box = await chartBox(page);
  await page.mouse.move(box.x + box.left + (box.right - box.left) / 2, box.y + box.h / 2);
  await until(page, () => /^0:02\.0$/.test(document.querySelector('#main .chart-tip').firstChild.textContent));
  // Shift+drag pans the range; the wheel zooms in around the pointer
  await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(box.x + box.left + (box.right - box.left) / 4, box.y + box.h / 2, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  const [pa, pb] = await zoom(page);
  assert.ok(pa > a + 300 && Math.abs((pb - pa) - (b - a)) < 1, `panned to ${pa}..${pb}`);
  await page.mouse.wheel(0, -300);
  await until(page, (w) => {
    const z = studioTest.charts().find((c) => c.id === 'map').zoom;
    return z && z[1] - z[0] < w;
  }, pb - pa);
  await button(page, 'Reset').click();
  await expectRead(() => zoom(page), null);
  await expectRead(() => button(page, 'Reset').isDisabled(), true);

  // a click on the chart moves the time cursor there: the grid and the timeline follow
  box = await chartBox(page);
  await page.mouse.click(atTime(box, 1000), box.y + box.h / 2);
  await until(page, () => document.querySelector('#main .byte .h').textContent === '32');
  await expectRead(() => tlTime(page), '0:01.0 of 0:05.5 · packet 3 of 12');
  // the chart draws that moment as a line in the text colour, a fifth of the way along
  await expectRead(() => page.$eval('#main canvas.chart', (c) => {
    const [r, g, b] = getComputedStyle(document.body).getPropertyValue('--text').trim().slice(1).match(/../g).map((x) => parseInt(x, 16));
    const { data, width } = c.getContext('2d').getImageData(0, Math.round(c.height / 2), c.width, 1);
    const xs = [];
    for (let x = 0; x < width; x++) {
      const i = x * 4;
      if (data[i + 3] > 200 && Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 30) xs.push(x);
    }
    const chart = studioTest.charts().find((x) => x.canvas === c);
    return [xs.length > 0, Math.abs(xs[0] - chart.x(1000)) <= 2];
  }), [true, true], 'the cursor drawn in the text colour, at 1 s');

  // overlay: keep this reading, show another; both are drawn and listed, and each can be taken off
  await button(page, 'Keep to compare').click();
  await page.fill('#main input.mono', 'u8[1] * 2');
  await page.press('#main input.mono', 'Enter');
  await until(page, () => document.body.textContent.includes('12 values, from 160 to 182'));
  await expectRead(() => texts(page, '#main .legend .mono'), ['u8[1] * 2', 'u16le[2]']);
  const good = await expectThat(() => page.$eval('#main canvas.chart', (c) => {
    const [r, g, b] = getComputedStyle(document.body).getPropertyValue('--good').trim().slice(1).match(/../g).map((x) => parseInt(x, 16));
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 200 && Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 40) n += 1;
    return n;
  }), (n) => n > 200, 'the kept reading is drawn in the second colour: its pixels');
  assert.ok(good > 200, 'the kept reading is drawn in the second colour: ' + good);
  // the kept reading has its own axis on the right: the plot is narrower
  box = await chartBox(page);
  await page.mouse.move(atTime(box, 5500) - 2, box.y + box.h / 2);
  await until(page, () => !document.querySelector('#main .chart-tip').hidden);
  await expectRead(async () => (await tip(page)).slice(0, 3), ['0:05.5', 'Power · u8[1] * 2: 182 W', 'Power · u16le[2]: 260 W']);
  await page.locator('#main .legend button', { hasText: '×' }).click();
  await until(page, () => document.querySelectorAll('#main .legend').length === 1);
});

test('CSV of the table so far from Map and Live: seconds, one column per field, notes in their own', async () => {
  const { studio, page } = await openFlags();
  const design = await studio.api('/api/table/design', { stream: 'fff1', mappings: [
    { field: 'resistance', expr: '(u8[0] >> 4) & 15' }, { field: 'power', expr: 'u16le[2] / 4' },
    { field: 'cadence', expr: 'u8[1]', only_when: 'u8[0] & 1' }] });
  assert.equal(design.status, 200);
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 4);
  const expected = [
    'time_s,resistance,power,cadence,note',
    '0.000,2,37.5,,', '0.500,2,40,81,', '1.000,3,42.5,,', '1.500,3,45,83,', '2.000,4,47.5,,',
    '2.300,,,,resistance=4',
    '2.500,4,50,85,', '3.000,5,52.5,,', '3.500,5,55,87,', '4.000,6,57.5,,',
    '4.300,,,,resistance=6 cadence=88',
    '4.500,6,60,89,', '5.000,7,62.5,,',
    '5.200,,,,"felt ""heavy"", then easy"',
    '5.500,7,65,91,', ''].join('\n');
  const [fromMap] = await Promise.all([page.waitForEvent('download'), button(page, 'Download CSV').click()]);
  assert.equal(fromMap.suggestedFilename(), 'flags-f2-20261201-100000.csv');
  assert.equal(fs.readFileSync(await fromMap.path(), 'utf8'), expected);

  // Live charts the same values and exports the same file
  await page.click('#tabs button[data-tab="live"]');
  await until(page, () => document.querySelector('#main canvas.chart') !== null);
  await expectRead(() => texts(page, '#main .panel:nth-child(2) .row button'), ['Resistance', 'Power', 'Cadence', 'Download CSV']);
  const [fromLive] = await Promise.all([page.waitForEvent('download'), button(page, 'Download CSV').click()]);
  assert.equal(fromLive.suggestedFilename(), 'flags-f2-20261201-100000.csv');
  assert.equal(fs.readFileSync(await fromLive.path(), 'utf8'), expected);
  // two fields overlaid on one chart; the readout gives both
  await button(page, 'Cadence').click();
  await until(page, () => studioTest.charts().some((c) => c.lines.length === 2));
  const box = await chartBox(page);
  await page.mouse.move(box.x + box.left + (box.right - box.left) * (500 / 5500), box.y + box.h / 2);
  await until(page, () => !document.querySelector('#main .chart-tip').hidden);
  await expectRead(async () => (await tip(page)).slice(0, 3), ['0:00.5', 'Resistance: 2', 'Cadence: 81 rpm']);
});

test('A withdrawn note is drawn apart: a hollow ring that sets no scale, a hollow mark, left out of the CSV, and its dot offers to restore it', async () => {
  const { studio, page } = await openFlags();
  await studio.api('/api/table/design', { stream: 'fff1', mappings: [{ field: 'resistance', expr: '(u8[0] >> 4) & 15' }] });
  await until(page, () => document.querySelector('#main .byte.mapped') !== null);
  await page.fill('#main input.mono', '(u8[0] >> 4) & 15');
  await page.press('#main input.mono', 'Enter');
  await page.selectOption('#main select', 'resistance');
  await until(page, () => document.body.textContent.includes('12 values, from 2 to 7'));
  // the service tells the page that the note at 2.3 s is withdrawn, as it does for every open page
  assert.equal((await studio.api('/api/note/withdraw', { t: 2300, text: 'resistance=4' })).status, 200);
  await until(page, () => document.querySelector('#main .tl-mark.withdrawn') !== null);
  await expectRead(() => page.$$eval('#main .tl-mark', (els) => els.map((el) => [el.classList.contains('withdrawn'), el.title])),
    [[true, '0:02 · resistance=4 (withdrawn)'], [false, '0:04 · resistance=6 cadence=88'], [false, '0:05 · felt "heavy", then easy']]);
  const dots = () => page.evaluate(() => studioTest.charts().find((c) => c.id === 'map').dots.map((d) => [d.t, d.withdrawn]));
  await until(page, () => studioTest.charts().some((c) => c.id === 'map' && c.dots.length === 2 && c.dots[0].withdrawn));
  await expectRead(() => dots(), [[2300, true], [4300, false]]);
  const box = await chartBox(page);
  const x = box.x + box.left + ((box.right - box.left) * 2300) / 5500;
  const y = await page.evaluate(() => {
    const c = studioTest.charts().find((x) => x.id === 'map');
    return c.canvas.getBoundingClientRect().top + c.dots[0].y / c.k;
  });
  await page.mouse.move(x, y);
  await until(page, () => !document.querySelector('#main .chart-tip').hidden);
  await expectRead(async () => (await tip(page)).pop(), 'note at 0:02.3: resistance=4 (withdrawn)');
  await page.mouse.click(x, y);
  await until(page, () => document.querySelector('#dialog').open);
  await expectRead(() => page.$eval('#dialog button.primary', (b) => b.textContent), 'Restore this note');
  await page.click('#dialog button:text-is("Cancel")');
  const [csv] = await Promise.all([page.waitForEvent('download'), button(page, 'Download CSV').click()]);
  const notes = fs.readFileSync(await csv.path(), 'utf8').split('\n').filter((line) => /,[^,]*[a-z][^,]*$/.test(line) && !line.startsWith('time_s'));
  assert.deepEqual(notes, ['4.300,,resistance=6 cadence=88', '5.200,,"felt ""heavy"", then easy"']);
});

test('The page shows the values the service reads: every reading of a table of them, over every packet, in the CSV', async () => {
  const { studio, page } = await openFlags();
  const readings = ['(u8[0] >> 4) & 15', 'i8[0] >> 4', '((u8[0] >> 4) & 7) - 8 * ((u8[0] >> 6) & 1)', 'u16le[2] / 4',
    'u16be[2]', 'i16le[1]', 'i16be[2]', 'u24le[1]', 'u32le[0]', 'u8[0] & 1 ? u8[1] : -u8[1]', '!(u8[0] & 8) * 3',
    'u8[1] / (u8[0] & 1)', 'u8[2] << 30', '(0 - u8[2]) >> 3', '-1 >> 32 == -1', 'u8[0] ^ 0xff | 3',
    'u8[1] >= 85 && u8[0] & 2 || 0', 'u8[0] << 33', 'u8[4]', 'rate', '4294967295 * 4294967295 & 7', '1 - 2 - 3 * -u8[1]'];
  // as the CSV writes a number
  const cell = (v) => String(parseFloat(v.toPrecision(12)));
  for (const [k, expr] of readings.entries()) {
    // The browser refuses a page's eleventh download in quick succession (a person downloads one at a
    // time): the page is loaded again every eight.
    if (k && k % 8 === 0) {
      await page.reload();
      await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length === 4);
      await following(page);
    }
    const service = await studio.api('/api/series', { stream: 'fff1', expr });
    assert.equal(service.status, 200, expr);
    const design = await studio.api('/api/table/design', { stream: 'fff1', mappings: [{ field: 'power', expr }] });
    assert.equal(design.status, 200, expr);
    // the design has reached the page: Map lists it
    await until(page, (e) => [...document.querySelectorAll('#main li .fill .mono')].some((el) => el.textContent === e), expr);
    const [csv] = await Promise.all([page.waitForEvent('download'), button(page, 'Download CSV').click()]);
    // the rows of values: time and power, no note
    const rows = fs.readFileSync(await csv.path(), 'utf8').split('\n').slice(1).filter((line) => /^[0-9.]+,[^,]+,$/.test(line))
      .map((line) => line.split(',').slice(0, 2));
    assert.deepEqual(rows, service.value.points.map(([t, v]) => [(t / 1000).toFixed(3), cell(v)]), expr);
  }
});

test('A one-hour recording at 4 Hz: grid, bits, marks and charts over every packet (its redraw times: bench/page/map_redraw.js)', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-hour-'));
  const hour = hourCapture(dir);
  const studio = await suite.start({ captures: [hour], capture: path.basename(hour) });
  fs.rmSync(dir, { recursive: true, force: true });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length === 10);
  await following(page);
  await mapTheHour(studio, page, until);
  // Map's chart draws the reading over the hour (as many points as the service sends for a chart)
  // with the hour's twelve notes
  const points = (id) => until(page, (which) => {
    const c = studioTest.charts().find((x) => x.id === which);
    return c && [c.lines.map((l) => l.points), c.dots.length];
  }, id).then((h) => h.jsonValue());
  const [[mapPoints], dots] = await expectThat(() => points('map'), ([[n], d]) => n > 1000 && d === 12, 'Map\'s chart: [[its points], its notes]');
  assert.ok(mapPoints > 1000 && dots === 12, mapPoints + ' points, ' + dots + ' notes');
  await page.click('#tabs button[data-tab="live"]');
  await until(page, () => document.querySelector('#main canvas.chart') !== null);
  await button(page, 'Cadence').click();
  await until(page, () => studioTest.charts().some((c) => c.id === 'live' && c.lines.length === 2));
  // Live draws both fields over every packet
  await expectRead(async () => (await points('live'))[0], [14400, 14400], 'Live\'s chart: the points of each line');
});

test('Screenshots of Record and Map with the tools in use, light and dark, at 1280 and 900 px', async () => {
  const { studio, page } = await openFlags();
  await studio.api('/api/table/design', { stream: 'fff1', mappings: [{ field: 'resistance', expr: '(u8[0] >> 4) & 15' }] });
  await until(page, () => document.querySelector('#main .byte.mapped') !== null);
  await page.click('#main .byte[title="position 0"]');
  await until(page, () => document.querySelectorAll('#main .bit').length === 8);
  for (const bit of ['4', '5', '6', '7']) await page.click(`#main .bit[data-bit="${bit}"]`);
  await exprIs(page, '(u8[0] >> 4) & 15');
  await page.selectOption('#main select', 'resistance');
  await until(page, () => document.body.textContent.includes('12 values, from 2 to 7'));
  await button(page, 'Keep to compare').click();
  await page.fill('#main input.mono', 'u8[0] & 1');
  await page.press('#main input.mono', 'Enter');
  await until(page, () => document.body.textContent.includes('12 values, from 0 to 1'));
  await page.focus('#main .timeline');
  for (let k = 0; k < 4; k++) await page.keyboard.press('ArrowLeft');
  // tall enough for the whole of Map's left column, so nothing scrolls under the sticky header
  await sweep(page, { name: 'tools', views: ['map', 'record'], widths: [1280, 900], schemes: ['light', 'dark'], byWidth: true,
    height: (width) => (width === 900 ? 1700 : 1100),
    ready: () => until(page, () => document.querySelector('#main [data-timeline]') !== null),
    each: async ({ view }) => {
      if (view === 'map') {
        // the chart's readout, at a moment of the capture
        const box = await chartBox(page);
        await page.mouse.move(box.x + box.left + (box.right - box.left) * (2300 / 5500), box.y + box.h * 0.4);
        await until(page, () => !document.querySelector('#main .chart-tip').hidden);
      }
    } });
});
