// The page tells the truth and loses nothing, on the real program: marks that can be read, text on tinted
// bytes with the contrast to read it, a solver whose answer stands out, and the small controls that must
// say what they are.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const { until, expectRead, expectThat, expectNoMatch, settled, installContrast } = require('./harness');
const { programSuite, FIXTURES } = require('./studio');

// Byte 0 holds flags (bits 4 to 7 a level), byte 1 counts from 80, bytes 2-3 are 150 + 10 per packet.
const FLAGS = path.join(FIXTURES, 'capture', 'flags-f2-20261201-100000.capture.jsonl');

const suite = programSuite();

async function openFlags(options = {}) {
  const studio = await suite.start({ captures: [FLAGS], capture: path.basename(FLAGS) });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' }, ...options });
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length === 4);
  await until(page, () => window.__sources.length === 1 && window.__sources[0].opens > 0);
  return { studio, page };
}

const button = (page, name) => page.locator('#main button', { hasText: name }).first();
const exprIs = (page, e) => until(page, (want) => document.querySelector('#main input.mono').value === want, e);

// Maps byte 1 to "cadence" and the level in the high bits of byte 0 to "resistance", from the page.
async function mapTwo(page) {
  await page.click('#main .byte[title="position 1"]');
  await exprIs(page, 'u8[1]');
  await page.selectOption('#main select', 'cadence');
  await button(page, 'Add to table').click();
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 1);
  // "Add to table" ended the choice: the next byte begins one of its own
  await page.click('#main .byte[title="position 0"]');
  await until(page, () => document.querySelectorAll('#main .bit').length === 8);
  for (const bit of ['4', '5', '6', '7']) await page.click(`#main .bit[data-bit="${bit}"]`);
  await exprIs(page, '(u8[0] >> 4) & 15');
  await page.selectOption('#main select', 'resistance');
  await button(page, 'Add to table').click();
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 2 && !document.querySelector('#main .byte.sel'));
  // byte 0 chosen again shows its bits, those read marked
  await page.click('#main .byte[title="position 0"]');
  await until(page, () => document.querySelectorAll('#main .bit.mapped').length === 4);
}

test('Marks: each mapped byte and bit names its field whole, in type as large as the page\'s other small text', async () => {
  const { page } = await openFlags();
  await mapTwo(page);
  for (const width of [1280, 900]) {
    await page.setViewportSize({ width, height: 900 });
    const seen = await page.evaluate(() => {
      const legend = new Map([...document.querySelectorAll('#main [data-marks-key] .mark-item')].map((item) => {
        const number = item.querySelector('b').textContent;
        return [number, { key: item.textContent.slice(number.length).trim(), cut: item.scrollWidth > item.clientWidth,
          size: parseFloat(getComputedStyle(item).fontSize) }];
      }));
      return [...document.querySelectorAll('#main .byte.mapped, #main .bit.mapped')].map((box) => {
        const label = box.querySelector('.k');
        const r = label.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        const named = label.textContent.split(' ').map((n) => legend.get(n));
        return {
          where: box.title,
          keys: named.map((x) => x && x.key),
          size: Math.min(parseFloat(getComputedStyle(label).fontSize), ...named.map((x) => (x ? x.size : 0))),
          cut: label.scrollWidth > label.clientWidth || named.some((x) => !x || x.cut),
          inside: r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.bottom <= b.bottom + 0.5,
        };
      });
    });
    const want = (where, keys) => ({ where, keys, size: 12, cut: false, inside: true });
    assert.deepEqual(seen.map((s) => ({ ...s, size: Math.min(s.size, 12) })), [
      want('position 0', ['resistance']), want('position 1', ['cadence']),
      want('bit 7', ['resistance']), want('bit 6', ['resistance']), want('bit 5', ['resistance']), want('bit 4', ['resistance']),
    ], 'at ' + width + ' px');
  }
});

// The contrast of every text on the byte and bit boxes against the box's tint over what lies behind it,
// from the colours the browser computed: as drawn now, and with every box at its strongest tint and just
// changed (the tint and the flash follow the data; the colours must hold for any of it).
function boxContrasts() {
  const measure = (how) => [...document.querySelectorAll('#main .byte, #main .bit')].flatMap((box) =>
    [...box.querySelectorAll('i, .h, .d, .k')].filter((t) => t.textContent.trim()).map((t) =>
      [how + ' ' + (box.title || '') + ' .' + (t.className || t.tagName.toLowerCase()) + (box.classList.contains('flash') ? ' (changed)' : ''),
        window.__contrast(t, box)]));
  const drawn = measure('drawn');
  const boxes = [...document.querySelectorAll('#main .byte, #main .bit')];
  for (const box of boxes) {
    box.style.setProperty('--heat', '0.280');
    box.classList.add('flash');
  }
  return drawn.concat(measure('strongest'));
}

test('Contrast: every text on a tinted byte or bit reaches 4.5:1, light and dark', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { page } = await openFlags({ colorScheme });
    await mapTwo(page);
    await installContrast(page);
    // four bytes and eight bits, each with a position, a value and a decimal or count, and six marks
    const all = await expectThat(() => page.evaluate(boxContrasts), (m) => m.length >= 2 * (12 * 3 + 6) && m.every(([, r]) => r >= 4.5),
      colorScheme + ': the contrasts of the bytes and bits');
    assert.ok(all.length >= 2 * (12 * 3 + 6), colorScheme + ': measured ' + all.length);
    assert.deepEqual(all.filter(([, r]) => r < 4.5).map(([what, r]) => what + ' ' + r.toFixed(2)), [], colorScheme);
    await page.close();
  }
});

test('The solver\'s answer stands out only where the notes can tell readings apart; the table form\'s examples read as examples', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { page } = await openFlags({ colorScheme });
    await button(page, 'Find the bytes from my notes').click();
    await until(page, () => document.querySelectorAll('#main .group li').length > 4);
    const groups = await expectThat(() => page.$$eval('#main .group', (gs) => gs.map((g) => ({
      field: g.querySelector('.group-head').textContent.split(' · ')[0],
      uses: [...g.querySelectorAll('li')].map((li) => [...li.querySelectorAll('button')].filter((b) => b.textContent === 'Use')
        .map((b) => b.classList.contains('primary'))).flat(),
    }))), (gs) => isDeepStrictEqual(gs.map((g) => g.field).sort(), ['cadence', 'resistance']) &&
      gs.every((g) => g.uses.length > 1 && g.uses.every((u) => u === false)), colorScheme + ': the solver\'s groups');
    assert.deepEqual(groups.map((g) => g.field).sort(), ['cadence', 'resistance']);
    // the capture's notes give one cadence and two resistances: no candidate is filled as the answer
    for (const g of groups) {
      assert.ok(g.uses.length > 1, g.field + ' has several candidates');
      assert.deepEqual(g.uses, g.uses.map(() => false), g.field);
    }

    // the empty boxes of the table so far: each shows an example, marked as one, in the muted colour
    // (the members the table is written with show their values, the default ones too: no example stands in for them)
    await expectRead(() => page.$$eval('#main .panel input[placeholder]', (inputs) => {
      const panel = inputs.find((i) => i.closest('.panel').querySelector('h2').textContent === 'The table so far').closest('.panel');
      const muted = getComputedStyle(document.body).getPropertyValue('--muted').trim();
      const probe = document.createElement('span');
      probe.style.color = muted;
      document.body.append(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      return [...panel.querySelectorAll('input[placeholder]')].filter((i) => !i.value)
        .map((i) => [i.placeholder, getComputedStyle(i, '::placeholder').color === want]);
    }), [['e.g. u8[2] == 0', true], ['e.g. u8[3]', true], ['e.g. bike', true]], colorScheme + ': the empty boxes, [example, muted]');
    await page.close();
  }
});

test('Map\'s "Download CSV" waits for something mapped, as Live\'s does', async () => {
  const { page } = await openFlags();
  const csv = () => page.locator('#main button', { hasText: 'Download CSV' }).first().isDisabled();
  await expectRead(() => csv(), true, 'nothing mapped');
  await page.click('#main .byte[title="position 1"]');
  await exprIs(page, 'u8[1]');
  await page.selectOption('#main select', 'cadence');
  await button(page, 'Add to table').click();
  await until(page, () => document.querySelectorAll('#main .byte.mapped').length === 1);
  await expectRead(() => csv(), false, 'cadence mapped');
  await page.click('#tabs button[data-tab="live"]');
  await until(page, () => [...document.querySelectorAll('#main button')].some((b) => b.textContent === 'Download CSV' && !b.disabled));
});

test('The chart zooms, pans and shows everything again from the keyboard', async () => {
  const { page } = await openFlags();
  await page.click('#main .byte[title="position 1"]');
  await exprIs(page, 'u8[1]');
  // the whole reading's time span, as the chart shows it before any zoom
  const span = await (await until(page, () => {
    const c = studioTest.charts().find((x) => x.id === 'map');
    return c && c.zoom === null && c.span;
  })).jsonValue();
  const width = span[1] - span[0];
  // Tab reaches the chart from the reading's controls before it
  await page.focus('#main input.mono');
  for (let k = 0; k < 10 && !(await page.evaluate(() => document.activeElement.matches('canvas.chart'))); k++) await page.keyboard.press('Tab');
  await expectRead(() => page.evaluate(() => document.activeElement.matches('canvas.chart')), true, 'the chart takes the focus');
  const view = () => page.evaluate(() => studioTest.charts().find((c) => c.id === 'map').zoom);
  const close = (got, want) => got && Math.abs(got[0] - want[0]) < 1 && Math.abs(got[1] - want[1]) < 1;
  // [key, the view after it]
  const steps = [
    ['+', [span[0] + width / 4, span[1] - width / 4]],
    ['+', [span[0] + 3 * width / 8, span[1] - 3 * width / 8]],
    ['Shift+ArrowRight', [span[0] + 3 * width / 8 + width / 16, span[1] - 3 * width / 8 + width / 16]],
    ['Shift+ArrowLeft', [span[0] + 3 * width / 8, span[1] - 3 * width / 8]],
    ['Shift+ArrowLeft', [span[0] + 3 * width / 8 - width / 16, span[1] - 3 * width / 8 - width / 16]],
    ['-', [span[0] + width / 4 - width / 16, span[1] - width / 4 - width / 16]],
    ['0', null],
    ['+', [span[0] + width / 4, span[1] - width / 4]],
    ['-', null],
  ];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    const got = await view();
    assert.ok(want === null ? got === null : close(got, want), key + ': ' + JSON.stringify(got) + ' for ' + JSON.stringify(want));
  }
  // an arrow without Shift is left to the page
  await page.keyboard.press('+');
  const before = await view();
  await page.keyboard.press('ArrowRight');
  await expectRead(() => view(), before);
});

test('Each answer under a live value names the value it answers for, on the simple page and in Live', async () => {
  const studio = await suite.start({ devices: 'devices' });
  for (const advanced of [false, true]) {
    const page = await suite.open(studio, { storage: advanced ? { 'movra-advanced': '1' } : {} });
    await until(page, () => window.__sources && window.__sources.length === 1 && window.__sources[0].opens >= 1);
    if (!advanced) {
      await page.locator('.device-card', { hasText: 'Trainer T9' }).getByRole('button', { name: 'Connect' }).click();
    } else {
      await page.click('#tabs button[data-tab="live"]');
    }
    await until(page, () => document.querySelectorAll('#tiles .tile .value:not(.none)').length >= 3);
    const tiles = await expectThat(() => page.$$eval('#tiles .tile', (ts) => ts.map((t) => t.querySelector('.name > span').firstChild.textContent)),
      (tiles) => new Set(tiles).size === tiles.length, 'the tiles\' names: no value shown twice here');
    const words = advanced ? ['Yes, this is right', 'No, this is wrong'] : ['Looks right', 'Looks wrong'];
    // by the names the browser computes: one button each, naming the field; none by the bare words
    const count = (name) => page.getByRole('button', { name, exact: true }).count();
    for (const w of words) {
      await expectRead(() => count(w), 0, w);
      for (const field of tiles) await expectRead(() => count(w + ': ' + field), 1, w + ': ' + field);
    }
    await page.close();
  }
});

// The controls a shown toast covers, by their text or tag.
function coveredByToast() {
  const t = document.querySelector('#toast');
  if (t.hidden) throw new Error('no toast shown');
  const a = t.getBoundingClientRect();
  return [...document.querySelectorAll('button, input, select, textarea, a[href], canvas, summary, [tabindex]:not([tabindex="-1"])')]
    .filter((c) => !t.contains(c) && c.offsetParent !== null)
    .filter((c) => {
      const r = c.getBoundingClientRect();
      return r.width > 0 && r.left < a.right && r.right > a.left && r.top < a.bottom && r.bottom > a.top;
    })
    .map((c) => c.tagName.toLowerCase() + '.' + c.className + ' ' + (c.textContent || c.placeholder || '').trim().slice(0, 30));
}

// Brings an element to the bottom of the window, where a toast stood.
const toBottom = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s);
  window.scrollBy(0, el.getBoundingClientRect().bottom - window.innerHeight + 8);
}, selector);

test('Toasts stand where they cover no control: over the chart\'s bar on Map, over the send panel', async () => {
  const { page } = await openFlags();
  await page.click('#main .byte[title="position 1"]');
  await exprIs(page, 'u8[1]');
  await until(page, () => document.querySelector('#main .chart-bar') !== null);
  // Add to table pressed from the keyboard, where the page stands: without a field it is refused (a bad
  // toast), with one it is taken (a good one)
  const field = '#main select:has(option[value="cadence"])';
  for (const width of [1280, 900]) {
    await page.setViewportSize({ width, height: 700 });
    for (const [selector, key, words] of [
      ['#main .chart-bar', '', 'Choose which field this is.'],
      ['#main .chart-bar', 'cadence', 'cadence ← u8[1]'],
    ]) {
      if (await page.inputValue(field) !== key) await page.selectOption(field, key);
      await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
      await toBottom(page, selector);
      await page.$eval('#main button:text-is("Add to table")', (b) => b.focus({ preventScroll: true }));
      await page.keyboard.press('Enter');
      await until(page, (w) => !document.querySelector('#toast').hidden && document.querySelector('#toast').textContent === w, words);
      await expectRead(() => page.evaluate(coveredByToast), [], `${width} px: ${words}`);
      // scrolled while it shows, it moves off what comes under it
      await page.evaluate(() => window.scrollBy(0, -120));
      await settled(page);
      await expectRead(() => page.evaluate(coveredByToast), [], `${width} px, scrolled: ${words}`);
    }
  }
  await page.close();
});

test('A failed send is said once, beside the form, and no toast covers the send panel', async () => {
  const studio = await suite.start({ devices: 'devices' });
  const page = await suite.open(studio, { query: '&submit=' + encodeURIComponent(studio.origin + '/submit') });
  await until(page, () => window.__sources && window.__sources.length === 1 && window.__sources[0].opens >= 1);
  await page.route('**/submit', (route) => route.abort('internetdisconnected'));
  await page.locator('.device-card', { hasText: 'Trainer T9' }).getByRole('button', { name: 'Connect' }).click();
  await until(page, () => document.querySelector('#main h1').textContent === 'Trainer T9' && document.querySelector('#send-button') !== null &&
    studioTest.settled());
  await until(page, () => document.querySelector('#toast').hidden);
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.type === 'childList') window.__toasts.push([...r.addedNodes].map((n) => n.textContent).join(''));
    }).observe(document.querySelector('#toast'), { childList: true });
  });
  await page.fill('#send-make', 'Acme');
  await page.click('#send-button');
  await until(page, () => document.querySelector('#send-problem') !== null && !document.querySelector('#send-button').disabled);
  const failure = await expectRead(() => page.$eval('#send-problem', (p) => p.textContent), /^Sending did not work: /, 'the send\'s problem');
  // every place that says it: the panel's line alone
  await expectRead(() => page.evaluate((w) => window.__toasts.filter((t) => t === w).length +
    [...document.querySelectorAll('body *')].filter((el) => el.childElementCount === 0 && el.textContent === w).length, failure), 1,
  'the places that say the send\'s problem');
  // a toast shown while the send panel fills the window covers none of its controls: the display's
  // numbers saved from the keyboard, where the page stands
  if (!(await page.$eval('details.hold', (d) => d.open))) await page.click('details.hold summary');
  for (const width of [1280, 900]) {
    await page.setViewportSize({ width, height: 700 });
    await page.fill('input.said-number', '150');
    await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
    await toBottom(page, '#send-button');
    await page.$eval('.hold-save', (b) => b.focus({ preventScroll: true }));
    await page.keyboard.press('Enter');
    await until(page, () => !document.querySelector('#toast').hidden && document.querySelector('#toast').textContent.startsWith('Saved with the time'));
    await expectRead(() => page.evaluate(coveredByToast), [], width + ' px');
  }
  await page.close();
});

// How many pixel rows of the plot (below its units, between its axes) a line of this colour reaches, as a
// share of the plot's height: a line drawn on a scale not its own lies flat.
const reach = (page, colour) => page.$eval('#main canvas.chart', (canvas, name) => {
  const chart = studioTest.charts().find((x) => x.canvas === canvas);
  const f = Object.assign({ font: chart.font }, chart.plot);
  const probe = document.createElement('canvas').getContext('2d');
  probe.fillStyle = getComputedStyle(document.body).getPropertyValue(name).trim();
  probe.fillRect(0, 0, 1, 1);
  const want = probe.getImageData(0, 0, 1, 1).data;
  const x0 = Math.ceil(f.left) + 2;
  const x1 = Math.floor(f.right) - 2;
  const y0 = Math.ceil(f.top + 2.5 * f.font);
  const y1 = Math.floor(f.bottom);
  const data = canvas.getContext('2d').getImageData(x0, y0, x1 - x0, y1 - y0).data;
  const rows = new Set();
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] > 200 && Math.abs(data[i] - want[0]) + Math.abs(data[i + 1] - want[1]) + Math.abs(data[i + 2] - want[2]) < 40) {
      rows.add(Math.floor(i / 4 / (x1 - x0)));
    }
  }
  return rows.size / (f.bottom - f.top);
}, colour);

// Each line's legend: its name, its unit and the reading it was read by (Map's).
const legend = (page) => page.$$eval('#main .chart-bar > .legend', (items) => items.map((i) => [i.children[1].textContent,
  i.querySelector('.unit:not(.mono)') ? i.querySelector('.unit:not(.mono)').textContent : null,
  i.querySelector('.mono') ? i.querySelector('.mono').textContent : null]));

// The readout at the middle of the plot: its lines, after the time.
async function readout(page) {
  const box = await page.$eval('#main canvas.chart', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await until(page, () => !document.querySelector('#main .chart-tip').hidden);
  return page.$eval('#main .chart-tip', (tip) => [...tip.children].slice(1).filter((r) => !r.classList.contains('note')).map((r) => r.textContent));
}

test('Charts of several readings: each on its own scale, a legend with colour and unit, a readout with units, on Map and Live', async () => {
  const { studio, page } = await openFlags();
  // power read little-endian (150 to 260) kept, then the same bytes big-endian (to about 1,000 times more)
  await page.click('#main .byte[title="position 2"]');
  await page.click('#main .byte[title="position 3"]');
  await exprIs(page, 'u16le[2]');
  await page.selectOption('#main select', 'power');
  await until(page, () => studioTest.charts().some((c) => c.id === 'map' && c.lines[0].points === 12));
  await button(page, 'Keep to compare').click();
  await page.fill('#main input.mono', 'u16be[2]');
  await page.press('#main input.mono', 'Enter');
  await page.evaluate(() => document.querySelector('#main input.mono').dispatchEvent(new Event('change')));
  await until(page, () => studioTest.charts().some((c) => c.id === 'map' && c.lines.length === 2 && c.lines[0].expr === 'u16be[2]' && c.lines[0].points === 12));
  await settled(page);
  await expectRead(() => legend(page), [['Power', 'W', 'u16be[2]'], ['Power', 'W', 'u16le[2]']]);
  for (const colour of ['--accent', '--good']) {
    const share = await reach(page, colour);
    assert.ok(share > 0.5, colour + ' reaches ' + share.toFixed(2) + ' of the plot');
  }
  const rows = await readout(page);
  assert.equal(rows.length, 2);
  rows.forEach((r, k) => assert.match(r, new RegExp('^Power · ' + ['u16be\\[2\\]', 'u16le\\[2\\]'][k] + ': \\d+ W$'), r));

  // Live: power and cadence, the table so far, with their own units (cadence read falling, so that the
  // two lines cross rather than lie one on the other)
  assert.equal((await studio.api('/api/table/design', { stream: 'fff1',
    mappings: [{ field: 'power', expr: 'u16le[2]' }, { field: 'cadence', expr: '255 - u8[1]' }] })).status, 200);
  await page.click('#tabs button[data-tab="live"]');
  await until(page, () => [...document.querySelectorAll('#main button')].some((b) => b.textContent === 'Cadence'));
  await page.locator('#main button', { hasText: /^Cadence$/ }).click();
  await until(page, () => studioTest.charts().some((c) => c.id === 'live' && c.lines.length === 2 && c.lines.every((l) => l.points === 12)));
  await settled(page);
  await expectRead(() => legend(page), [['Power', 'W', null], ['Cadence', 'rpm', null]]);
  for (const colour of ['--accent', '--good']) {
    const share = await reach(page, colour);
    assert.ok(share > 0.5, 'Live: ' + colour + ' reaches ' + share.toFixed(2) + ' of the plot');
  }
  const live = await readout(page);
  assert.equal(live.length, 2);
  assert.match(live[0], /^Power: \d+ W$/);
  assert.match(live[1], /^Cadence: \d+ rpm$/);
});

// A finished ten-minute recording of a trainer nothing reads yet, as the demo fleet plays it.
const TRAINER = path.join(__dirname, '..', '..', 'data', 'fleet', 'vendor-trainer.capture.jsonl');

test('Statuses of a finished file say what is true, once; the header keeps one row at 1280 px and the chip the device\'s whole name at every width', async () => {
  const studio = await suite.start({ captures: [TRAINER], capture: path.basename(TRAINER) });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelectorAll('#main [data-grid] .byte').length > 0);

  // Record: the timeline of a finished file has no "newest"; at its start the grid says where it stands
  const timeText = () => page.$eval('#main .tl-row', (r) => r.children[0].textContent);
  await expectRead(() => timeText(), /^9:59\.2 of 9:59\.2 · packet \d+ of \d+$/);
  await page.focus('#main [data-timeline]');
  await page.keyboard.press('Home');
  await until(page, () => /before the first packet/.test(document.querySelector('#main .tl-row').textContent));
  await expectRead(() => page.$eval('#main [data-grid]', (g) => g.textContent), /^Before the first packet/, 'the grid at the start');
  await page.keyboard.press('End');
  await until(page, () => /· packet \d+ of \d+$/.test(document.querySelector('#main .tl-row').children[0].textContent));
  await expectNoMatch(() => timeText(), /newest/, 'the timeline\'s time');

  // Live says once that live values need the device, and calls the file what it is
  await page.click('#tabs button[data-tab="live"]');
  await until(page, () => /Live values need the device/.test(document.querySelector('#main').textContent));
  await expectThat(() => page.$eval('#main', (m) => m.innerText),
    (live) => live.split('Live values need the device').length - 1 === 1 && !/A recording/.test(live), 'Live, saying once that values need the device');

  await expectRead(() => page.$eval('#chip', (c) => c.textContent.replace(/\s+/g, ' ').trim()), /^Trainer K4 · capture file · radio: \w+$/, 'the chip');
  for (const width of [1280, 1100, 900]) {
    await page.setViewportSize({ width, height: 800 });
    const seen = await expectThat(() => page.evaluate(() => {
      const shown = [...document.querySelector('header').children].filter((e) => e.getClientRects().length);
      const mids = shown.map((e) => { const r = e.getBoundingClientRect(); return (r.top + r.bottom) / 2; });
      const name = document.querySelector('#chip [data-name]');
      return { rows: Math.max(...mids) - Math.min(...mids) < 8 ? 1 : 2,
        nameCut: name.scrollWidth > name.clientWidth || name.getBoundingClientRect().right > document.querySelector('#chip').getBoundingClientRect().right + 0.5,
        overflow: document.documentElement.scrollWidth > window.innerWidth };
    }), (s) => (width !== 1280 || s.rows === 1) && !s.nameCut && !s.overflow, 'the header at ' + width + ' px');
    // narrower, the header wraps rather than cut the name
    assert.deepEqual(seen, { rows: width === 1280 ? 1 : seen.rows, nameCut: false, overflow: false }, 'at ' + width + ' px');
  }
});

// While a device is recorded the radio stops looking for others: the lists show the one in use, say what
// it does, and how to see the rest; never a search over an empty list.
test('Device lists while a device is recorded: it comes first with what is happening, and how to see others', async () => {
  const studio = await suite.start({ devices: 'devices' });
  const listed = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));

  // the simple flow: Connect, then "Choose another device"
  const simple = await suite.open(studio);
  await until(simple, () => [...document.querySelectorAll('#cards-readable .device-card .title')].some((t) => t.textContent === 'Trainer T9'));
  await simple.locator('#cards-readable .device-card', { hasText: 'Trainer T9' }).locator('button').click();
  await until(simple, () => [...document.querySelectorAll('#main button')].some((b) => b.textContent === 'Choose another device'));
  await until(simple, () => document.querySelector('#chip .dot.rec') !== null);
  await simple.locator('#main button', { hasText: 'Choose another device' }).click();
  await until(simple, () => document.querySelector('#cards-empty') !== null);
  await until(simple, () => document.querySelector('#cards-empty').textContent === 'Disconnect to look for other devices.');
  await expectRead(async () => (await simple.$$eval('#cards-readable .device-card', (cs) => cs.map((c) => [c.querySelector('.title').textContent,
    c.querySelector('.what').textContent])))[0], ['Trainer T9', 'Recording Trainer T9'], 'the first card');
  await expectNoMatch(() => simple.$eval('#main', (m) => m.textContent), /Looking for devices/, 'the simple flow');

  // Devices, in the full Studio, on the same program while it records
  const full = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await full.click('#tabs button[data-tab="devices"]');
  await until(full, () => document.querySelector('#devices-readable tr') !== null &&
    /Stop to look for them again/.test(document.querySelector('#devices-table').textContent));
  const paused = 'The scan for other devices is paused while the radio is busy with this one: the others are shown as last heard. Stop to look for them again. Stop';
  const rows = await expectThat(() => listed(full, '#devices-readable tr'), (r) => /^Trainer T9 Recording Trainer T9\b/.test(r[0]) && r.includes(paused),
    'the devices\' rows: the one in use first, the others paused');
  assert.match(rows[0], /^Trainer T9 Recording Trainer T9\b/);
  await expectRead(() => full.$eval('#devices-readable tr', (r) => r.classList.contains('quiet')), false, 'the device in use is not silent');
  assert.ok(rows.includes(paused), rows.join(' | '));
  await expectNoMatch(() => full.$eval('#main', (m) => m.textContent), /Listening… wake your device/, 'Devices');
});

test('The simple flow lists the numbers saved so far, each to withdraw and restore; a bad number is marked on its field', async () => {
  const studio = await suite.start({ devices: 'devices' });
  const page = await suite.open(studio);
  await until(page, () => [...document.querySelectorAll('#cards-readable .device-card .title')].some((t) => t.textContent === 'Trainer T9'));
  await page.locator('#cards-readable .device-card', { hasText: 'Trainer T9' }).locator('button').click();
  await until(page, () => document.querySelector('#main .panel.hold summary') !== null && document.querySelector('#chip .dot.rec') !== null);
  await page.click('#main .panel.hold summary');
  const number = page.locator('#main .said-number').first();
  const meaning = page.locator('#main .said-meaning').first();
  const saved = () => page.$$eval('#main .said-saved li', (lis) => lis.map((li) =>
    [li.querySelector('.fill').textContent, li.classList.contains('withdrawn'), li.querySelector('button').textContent]));

  // a number that cannot be read: the field says so itself, and nothing is saved
  await number.fill('15o');
  await meaning.fill('watts');
  await page.click('#main .hold-save');
  await until(page, () => document.querySelector('#main .said-number').getAttribute('aria-invalid') === 'true');
  await expectRead(() => page.$eval('#main .said-number', (el) => document.getElementById(el.getAttribute('aria-describedby')).textContent),
    /^“15o” is not a number we can read\./, 'the number\'s own error');
  await expectRead(() => saved(), []);

  // corrected, it is saved and listed with its time; the field is no longer marked
  await number.fill('150');
  await expectRead(() => number.getAttribute('aria-invalid'), null);
  await page.click('#main .hold-save');
  await until(page, () => document.querySelectorAll('#main .said-saved li').length === 1);
  await expectRead(() => saved(), [['150 watts', false, 'Withdraw']]);
  await expectRead(() => page.$eval('#main .said-saved li .mono', (el) => el.textContent), /^\d+:\d\d/);
  await expectRead(() => number.inputValue(), '');

  // withdrawn and restored from the list, as the service keeps it
  const notes = async () => (await studio.api('/api/capture')).value.notes.map((n) => !!n.withdrawn);
  await page.click('#main .said-saved li button');
  await until(page, () => document.querySelector('#main .said-saved li.withdrawn button') !== null);
  await expectRead(() => saved(), [['150 watts', true, 'Restore']]);
  assert.deepEqual(await notes(), [true]);
  await page.click('#main .said-saved li button');
  await until(page, () => document.querySelector('#main .said-saved li:not(.withdrawn)') !== null);
  assert.deepEqual(await notes(), [false]);
});
