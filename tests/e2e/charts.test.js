// Charts that can be read, on the real program with the demo fleet's trainer ride: every unit on an axis
// of its own under its unit, the legend by field name and unit, the note marks explained, and a withdrawn
// mark never drawn over another; on Map's chart and on Live's.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DEADLINE_MS, until } = require('./harness');
const { programSuite } = require('./studio');

const ROOT = path.join(__dirname, '..', '..');
const RIDE = path.join(ROOT, 'data', 'fleet', 'vendor-trainer.capture.jsonl');
const FLEET = path.join(ROOT, 'data', 'fleet');
const FILE = 'k4-corrected.capture.jsonl';
// The ride's first note, noted again a moment later: the first is withdrawn as a slip.
const FIRST = { t: 19932, text: 'power=120 cadence=82 speed=29.0' };
const AGAIN = { type: 'note', t: 20100, text: FIRST.text, values: { cadence: 82, power: 120, speed: 29 } };

const suite = programSuite();
const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 50 });
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');

function rideNotedTwice() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-charts-'));
  const file = path.join(folder, FILE);
  const lines = fs.readFileSync(RIDE, 'utf8').split('\n').filter((l) => l);
  const at = lines.findIndex((l) => JSON.parse(l).t > AGAIN.t);
  lines.splice(at, 0, JSON.stringify(AGAIN));
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return { file, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// What a chart shows: its axes' units and sides, the legend's texts, its dots, and the marks' legend.
const chartShown = (page, id) => page.evaluate((which) => {
  const chart = studioTest.charts().find((c) => c.id === which);
  if (!chart) return null;
  const box = chart.canvas.closest('.chart-box');
  return {
    axes: chart.axes.map((a) => [a.unit, a.side, a.ticks.length > 1]),
    lines: chart.lines.map((l) => [l.label, l.points > 0]),
    legend: [...box.querySelectorAll('.chart-bar > .legend')].map((l) => l.textContent.replace('×', '')),
    marks: [...box.querySelectorAll('.marks-legend .legend')].map((l) => l.textContent),
    dots: chart.dots,
    k: chart.k,
  };
}, id);

// The least distance between a withdrawn dot and any other, in CSS pixels.
function closestToWithdrawn(shown) {
  let least = Infinity;
  for (const w of shown.dots.filter((d) => d.withdrawn)) {
    for (const o of shown.dots) if (o !== w) least = Math.min(least, Math.hypot(o.x - w.x, o.y - w.y) / shown.k);
  }
  return least;
}

test("Map's and Live's charts: an axis for every unit, the legend by field, marks explained, a withdrawn mark apart", async () => {
  const ride = rideNotedTwice();
  try {
    const studio = await suite.start({ devices: FLEET, captures: [ride.file] });
    const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
    await until(page, () => document.querySelector('#chip').textContent.includes('radio:'));
    await tab(page, 'recordings');
    await page.locator('#main ul.list li', { hasText: FILE }).locator('button', { hasText: 'Open' }).click();
    await wait(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4'));
    assert.equal((await studio.api('/api/note/withdraw', FIRST)).status, 200);
    const stream = (await studio.api('/api/state')).value.session.streams[0].key;
    assert.equal((await studio.api('/api/table/design', { stream, mappings: [{ field: 'power', expr: 'u16le[2]' },
      { field: 'cadence', expr: 'u8[4]' }, { field: 'speed', expr: 'u16le[5] / 100' }] })).status, 200);

    // Map: cadence and speed kept to compare, power read now, each on an axis of its own
    await tab(page, 'map');
    for (const [expr, field] of [['u8[4]', 'cadence'], ['u16le[5] / 100', 'speed'], ['u16le[2]', 'power']]) {
      await page.fill('#main input.mono', expr);
      await page.press('#main input.mono', 'Enter');
      await page.selectOption('#main select', field);
      await wait(page, (e) => { const c = studioTest.charts().find((x) => x.id === 'map'); return c && c.lines[0].points > 0 &&
        document.querySelector('#main .chart-bar .legend .mono').textContent === e; }, expr);
      if (field !== 'power') await page.click('button:text-is("Keep to compare")');
    }
    await wait(page, () => document.querySelectorAll('#main .chart-bar > .legend').length === 3 &&
      studioTest.charts().find((x) => x.id === 'map').dots.length > 0);
    const map = await chartShown(page, 'map');
    assert.deepEqual(map.axes, [['W', 'left', true], ['rpm', 'right', true], ['km/h', 'left', true]]);
    assert.deepEqual(map.legend, ['PowerWu16le[2]', 'Cadencerpmu8[4]', 'Speedkm/hu16le[5] / 100']);
    assert.deepEqual(map.marks, ['a noted value', 'withdrawn (click to restore)']);
    assert.ok(closestToWithdrawn(map) >= 9, 'a withdrawn mark stands apart from the others: ' + closestToWithdrawn(map));

    // Live: power, cadence and speed of the table so far, each under its unit and named by its field
    await tab(page, 'live');
    for (const name of ['Cadence', 'Speed']) await page.click(`#main button.small:text-is("${name}")`);
    await wait(page, () => { const c = studioTest.charts().find((x) => x.id === 'live'); return c && c.lines.length === 3 && c.lines.every((l) => l.points > 0); });
    const live = await chartShown(page, 'live');
    assert.deepEqual(live.axes, [['W', 'left', true], ['rpm', 'right', true], ['km/h', 'left', true]]);
    assert.deepEqual(live.legend, ['PowerW', 'Cadencerpm', 'Speedkm/h']);
    // one field shown: its notes, apart
    for (const name of ['Cadence', 'Speed']) await page.click(`#main button.small:text-is("${name}")`);
    await wait(page, () => { const c = studioTest.charts().find((x) => x.id === 'live'); return c && c.lines.length === 1 && c.dots.length > 0; });
    const power = await chartShown(page, 'live');
    assert.deepEqual(power.marks, ['a noted value', 'withdrawn (click to restore)']);
    assert.ok(closestToWithdrawn(power) >= 9, 'a withdrawn mark stands apart from the others: ' + closestToWithdrawn(power));
  } finally {
    ride.remove();
  }
});
