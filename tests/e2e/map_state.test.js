// Map on the real program with the demo fleet: what the person types stays through what arrives, the
// selection ends with "Add to table", the reading follows a growing recording, the zoom, field and kept
// readings belong to the source they were made on, carried work reads on Live at once and is offered
// both ways, the solver says when the notes cannot tell readings apart, and Map says what it shows
// in plain words.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { text, expectRead, expectThat, expectText, expectValue } = require('./harness');
const { programSuite } = require('./studio');
const { VENDOR, K4, T20, wait, tab, button, openCapture, use, readingShown } = require('./mapping');

const suite = programSuite();
const start = () => require('./mapping').start(suite);
const EXPR = '#main input[data-focus="expr"]';
const NAME = '#design-name';

// Map's table so far, as it lists it.
const mapped = (page) => page.$$eval('#main [data-region="map-table"] li', (lis) => lis.map((li) =>
  li.querySelector('b').textContent + ' ← ' + li.querySelector('.mono').textContent));
const tableListed = (page, n) => wait(page, (k) => document.querySelectorAll('#main [data-region="map-table"] li').length === k &&
  studioTest.settled(), n);

// Adds the reading shown to the table as `field`, and waits until the table lists it.
async function addAs(page, field) {
  const n = (await mapped(page)).length;
  await page.selectOption('#main [data-region="map-field"] select', field);
  await button(page, 'Add to table').click();
  await tableListed(page, n + 1);
}

// How many values Map says the reading has ("12 values, from …").
const valuesSaid = (page) => page.$eval('#main [data-region="map-values"]', (el) => {
  const found = /^(\d+) values?, from /.exec(el.textContent);
  return found ? Number(found[1]) : null;
});

test('Text typed in Map\'s reading and in a design field stays, caret and element, while notes, packets, a draft and a solve answer arrive', async () => {
  const { studio, page } = await start();
  await use(page, K4);
  await tab(page, 'map');
  await wait(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0 && studioTest.settled());
  assert.equal((await studio.api('/api/note', { text: 'power=150 cadence=80' })).status, 200);
  for (const [field, typed, caret] of [[EXPR, 'u16le[2] / 1', 4], [NAME, 'My own K4', 2]]) {
    await page.click(field);
    await page.fill(field, '');
    await page.type(field, typed);
    await page.$eval(field, (el, at) => {
      el.setSelectionRange(at, at);
      el.marked = true;
    }, caret);
    const packets = await page.evaluate(() => studioTest.state().capture.packets.length);
    const notes = await page.evaluate(() => studioTest.state().capture.notes.length);
    // a note, a change of the table from elsewhere (its draft event), packets, and the solver's answer
    assert.equal((await studio.api('/api/note', { text: 'power=160 cadence=85' })).status, 200);
    await wait(page, (n) => studioTest.state().capture.notes.length > n, notes);
    const design = { mappings: [{ field: 'cadence', expr: 'u8[' + caret + ']' }], stale_after_ms: 3000 };
    assert.equal((await studio.api('/api/table/design', design)).status, 200);
    await wait(page, (want) => [...document.querySelectorAll('#main [data-region="map-table"] li .mono')].some((m) => m.textContent === want),
      design.mappings[0].expr);
    await wait(page, (n) => studioTest.state().capture.packets.length > n + 3, packets);
    // clicked as a script would, so that the focus stays where it is
    const solved = page.waitForResponse('**/api/solve');
    await page.$eval('#main [data-region="map-solve"] button.primary', (b) => b.click());
    await solved;
    await wait(page, () => document.querySelector('#main [data-solved="power"]') !== null && studioTest.settled());
    await expectRead(() => page.$eval(field, (el) => [el.marked === true, el === document.activeElement, el.value, el.selectionStart, el.selectionEnd]),
      [true, true, typed, caret, caret], field);
    // the typed reading is the one read once the person leaves the field
    await page.press(field, 'Tab');
  }
  await wait(page, () => studioTest.state().expr === 'u16le[2] / 1');
  await wait(page, (n) => studioTest.state().state.session.design && studioTest.state().state.session.design.name === n, 'My own K4');
  // Map drawn whole again after another tab shows both as typed
  await tab(page, 'devices');
  await tab(page, 'map');
  await wait(page, ([expr, name]) => document.querySelector(expr) && document.querySelector(expr).value === 'u16le[2] / 1' &&
    document.querySelector(name).value === 'My own K4', [EXPR, NAME]);
});

test('"Add to table" ends the selection: the next bytes begin a choice of their own', async () => {
  const { studio, page } = await start();
  await openCapture(page, studio);
  await page.click('#main .byte[title="position 4"]');
  await readingShown(page, 'u8[4]');
  await addAs(page, 'cadence');
  await wait(page, () => document.querySelectorAll('#main [data-grid="select"] .byte.sel').length === 0);
  await page.click('#main .byte[title="position 5"]');
  await readingShown(page, 'u8[5]');
  await page.click('#main .byte[title="position 6"]');
  await readingShown(page, 'u16le[5]');
  await wait(page, () => [...document.querySelectorAll('#main [data-grid="select"] .byte.sel')].map((b) => b.title).join() ===
    'position 5,position 6');
  await expectValue(page, EXPR, 'u16le[5]');
});

test('The chosen reading\'s values follow a recording as it grows, on the chart there is', async () => {
  const { page } = await start();
  await use(page, K4);
  await tab(page, 'map');
  await wait(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0 && studioTest.settled());
  await page.click('#main .byte[title="position 4"]');
  await readingShown(page, 'u8[4]');
  const first = await valuesSaid(page);
  assert.ok(first > 0, String(first));
  await page.evaluate(() => { document.querySelector('#main canvas.chart').marked = true; });
  // with no action of the person's, the count and the chart's line grow with the packets
  await wait(page, (n) => {
    const said = /^(\d+) values?, from /.exec(document.querySelector('#main [data-region="map-values"]').textContent);
    const chart = studioTest.charts().find((c) => c.id === 'map');
    return said && Number(said[1]) > n + 2 && chart && chart.lines[0].points > n + 2;
  }, first);
  await expectRead(() => page.$eval('#main canvas.chart', (c) => c.marked === true), true);
});

// The zoom of Map's chart, its field and its kept readings, as the page shows them.
const chartTools = (page) => page.evaluate(() => {
  const chart = studioTest.charts().find((c) => c.id === 'map');
  return {
    zoomed: !!(chart && chart.zoom),
    field: document.querySelector('#main [data-region="map-field"] select').value,
    kept: [...document.querySelectorAll('#main .legend')].filter((l) => l.querySelector('.swatch.dash'))
      .map((l) => l.querySelector('.mono').textContent),
  };
});

test('The zoom, the field and the readings kept belong to the source they were made on, and come back with it only', async () => {
  const { studio, page } = await start();
  await openCapture(page, studio);
  await page.click('#main .byte[title="position 4"]');
  await readingShown(page, 'u8[4]');
  await page.selectOption('#main [data-region="map-field"] select', 'cadence');
  await button(page, 'Keep to compare').click();
  await page.click('#main .byte[title="position 2"]');
  await readingShown(page, 'u8[2]');
  await page.focus('#main canvas.chart');
  await page.keyboard.press('+');
  await wait(page, () => studioTest.charts().some((c) => c.id === 'map' && c.zoom));
  const made = { zoomed: true, field: 'cadence', kept: ['u8[4]'] };
  await expectRead(() => chartTools(page), made);

  // another device: none of it, and none drawn on its time
  await use(page, T20);
  await tab(page, 'map');
  await wait(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0 && studioTest.settled());
  await page.click('#main .byte[title="position 2"]');
  await readingShown(page, 'u8[2]');
  await expectRead(() => chartTools(page), { zoomed: false, field: '', kept: [] });

  // the capture again: all of it back
  await openCapture(page, studio);
  await readingShown(page, 'u8[2]');
  await wait(page, () => studioTest.charts().some((c) => c.id === 'map' && c.zoom));
  await expectRead(() => chartTools(page), made);

  // carried to the live trainer of its make: the table and the field go with it; the zoom and the kept
  // reading are of the capture's time, and stay with it
  await use(page, K4);
  await wait(page, () => !document.querySelector('#work-offer').hidden);
  await page.click('#work-offer button:text-is("Carry it over")');
  await wait(page, () => document.querySelector('#work-offer').hidden && studioTest.settled());
  await tab(page, 'map');
  await readingShown(page, 'u8[2]');
  await expectRead(() => chartTools(page), { zoomed: false, field: 'cadence', kept: [] });
});

test('Work carried over to a live device reads on Live at once, with no visit to Map', async () => {
  const { studio, page } = await start();
  await openCapture(page, studio);
  await page.click('#main .byte[title="position 4"]');
  await readingShown(page, 'u8[4]');
  await addAs(page, 'cadence');
  await use(page, K4);
  await wait(page, () => !document.querySelector('#work-offer').hidden);
  await page.click('#work-offer button:text-is("Carry it over")');
  // Live, where the page already is, reads with the carried table: no visit to Map first
  await wait(page, () => document.querySelector('#tiles .tile[data-id="movra:cadence"] .value') !== null &&
    /^[0-9.]+$/.test(document.querySelector('#tiles .tile[data-id="movra:cadence"] .value').textContent));
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'live');
  await expectThat(() => page.textContent('#main'), (t) => !t.includes('nothing reads it yet'), 'Live');
});

test('Work mapped on a live device is offered to a capture of its make', async () => {
  const { studio, page } = await start();
  await use(page, K4);
  await tab(page, 'map');
  await wait(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0 && studioTest.settled());
  await page.click('#main .byte[title="position 4"]');
  await readingShown(page, 'u8[4]');
  await addAs(page, 'cadence');
  await page.click('#main .byte[title="position 2"]');
  await page.click('#main .byte[title="position 3"]');
  await readingShown(page, 'u16le[2]');
  await addAs(page, 'power');
  await openCapture(page, studio);
  await wait(page, () => !document.querySelector('#work-offer').hidden);
  await expectText(page, '#work-offer span',
    'You mapped 2 fields in ' + K4 + '. Carry that work over to ' + VENDOR + ', to go on with it here?');
  await page.click('#work-offer button:text-is("Carry it over")');
  await wait(page, () => document.querySelector('#work-offer').hidden && studioTest.settled());
  await tableListed(page, 2);
  await expectRead(() => mapped(page), ['cadence ← u8[4]', 'power ← u16le[2]']);
  assert.deepEqual((await studio.api('/api/state')).value.session.design.mappings.map((m) => m.field + ' ← ' + m.expr),
    ['cadence ← u8[4]', 'power ← u16le[2]']);
});

test('With fewer than three different noted values the solver says the readings cannot be told apart yet, and offers no answer', async () => {
  const { studio, page } = await start();
  await use(page, K4);
  await tab(page, 'map');
  // [notes of power, what Map says under power]
  const cases = [
    [['power=150'], 'The readings cannot be told apart yet: your notes give one value of power, and many bytes can hold that by ' +
      'chance. Note power at 3 or more different values, then ask again.'],
    [['power=150', 'power=150', 'power=1'], 'The readings cannot be told apart yet: your notes give 2 different values of power, and ' +
      'many bytes can hold that by chance. Note power at 3 or more different values, then ask again.'],
    // three different values: one reading alone is offered as the answer again (the best fit, or, where
    // readings read the same so far, the one the service names as reaching the field's range)
    [['power=2'], null],
  ];
  // the power the trainer sends now (its bytes 2 and 3), so that readings fit the notes: once it has sent one
  const shown = () => { const S = studioTest.state(); return S.capture ? S.capture.packets.filter((p) => p[1] === S.stream) : []; };
  // (a function, not a text: a text waited on again is run by eval, which the page's policy refuses)
  await wait(page, () => { const S = studioTest.state(); return !!S.capture && S.capture.packets.some((p) => p[1] === S.stream); });
  const power = await page.evaluate(`(() => {
    const packets = (${shown})();
    const hex = packets[packets.length - 1][2];
    return parseInt(hex.substr(4, 2), 16) + 256 * parseInt(hex.substr(6, 2), 16);
  })()`);
  for (const [notes, said] of cases) {
    for (const note of notes) assert.equal((await studio.api('/api/note', { text: note.replace('150', String(power)) })).status, 200);
    const solved = page.waitForResponse('**/api/solve');
    await page.click('button:text-is("Find the bytes from my notes")');
    const answer = (await (await solved).json()).fields.power;
    await wait(page, () => document.querySelector('#main [data-solved="power"]') !== null && studioTest.settled());
    const answered = said !== null ? null : answer.undecided ? answer.undecided.primary : answer.candidates[0].expr;
    // the candidates are listed; none of them is filled as the answer while they cannot be told apart
    const shown = await expectThat(() => page.$eval('#main [data-solved="power"]', (g) => ({
      said: g.querySelector('[data-apart]') && g.querySelector('[data-apart]').textContent,
      exprs: [...g.querySelectorAll('li .mono')].map((el) => el.textContent),
      chosen: [...g.querySelectorAll('li')].map((li) => li.querySelector('button.primary') !== null),
    })), (s) => s.said === said && s.exprs.length > 0 && s.chosen.length === s.exprs.length && s.chosen.every((c, k) => c === (s.exprs[k] === answered)),
    notes.join(' ') + ': the solver\'s power group');
    assert.equal(shown.said, said, notes.join(' '));
    assert.ok(shown.exprs.length > 0, notes.join(' '));
    if (said === null) assert.ok(answered, notes.join(' ') + ': the notes fit a reading that reaches power\'s range');
    assert.deepEqual(shown.chosen, shown.exprs.map((e) => e === answered), notes.join(' '));
  }
});

test('Map says a reading past the packets\' end as such, and shows the design\'s defaults as the values the table is written with', async () => {
  const { studio, page } = await start();
  await openCapture(page, studio);
  await page.fill(EXPR, 'u8[99]');
  await page.press(EXPR, 'Tab');
  await wait(page, () => document.querySelector('#main [data-region="map-values"]').textContent.includes('past the end'));
  await expectText(page, '#main [data-region="map-values"]',
    'u8[99] reads byte 99, past the end of every packet of this stream: the longest holds 9 bytes (0 to 8).');

  await page.click('#main .byte[title="position 4"]');
  await readingShown(page, 'u8[4]');
  await addAs(page, 'cadence');
  const draft = (await studio.api('/api/draft')).value.draft;
  // the fields show what the service wrote, and no example stands in for a value that will be written
  const shown = await expectRead(() => page.evaluate(() => Object.fromEntries(['name', 'id', 'provenance', 'verified_on', 'stale_after_ms']
    .map((m) => [m, document.querySelector('#design-' + m).value]))), { name: K4, id: 'trainer-k4',
    provenance: 'My own capture, compared with the device\'s own display.', verified_on: K4, stale_after_ms: '3000' }, 'the table\'s fields');
  for (const line of ['id: trainer-k4', 'name: "' + K4 + '"', 'provenance: "' + shown.provenance + '"', '  - "' + K4 + '"',
    'stale_after_ms: 3000']) assert.ok(draft.split('\n').includes(line), line + '\n' + draft);
  await expectRead(() => page.$$eval('#main input[data-design]', (els) => els.filter((el) => el.placeholder.startsWith('e.g.') && el.value === '')
    .map((el) => el.id)), ['design-only_when', 'design-instance_expr', 'design-instance_label']);
});
