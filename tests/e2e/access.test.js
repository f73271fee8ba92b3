// A page every person can use, on the real program with the demo fleet: every tab and the simple flow
// audited by axe-core at 1280, 640 and 320 px (no serious or critical finding), every field named, no style or script the page's
// policy refuses; the tab bar and the byte grid say their roles and keep their states current; toasts
// stand in one place in both flows; Live's answer buttons line up whatever a tile's description says.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { DEADLINE_MS, until, settled, startService, openPage, deviceSession, emit, expectAttr, expectText, expectRead, tabsOf, showTab,
  sweep, expectThat } = require('./harness');
const { programSuite } = require('./studio');

const ROOT = path.join(__dirname, '..', '..');
const FLEET = path.join(ROOT, 'data', 'fleet');
const VENDOR = 'vendor-trainer.capture.jsonl';
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const K4 = 'Trainer K4';
const T20 = 'Smart Trainer T20';

const suite = programSuite();

// Every refusal of the page's policy, as the document reports it and as the console says it.
function watchPolicy() {
  window.__refused = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__refused.push(e.violatedDirective + ' at ' + e.sourceFile + ':' + e.lineNumber + ' ' + (e.sample || ''));
  });
}

async function open(studio, { advanced = true, colorScheme = 'light' } = {}) {
  const page = await suite.open(studio, { colorScheme, storage: advanced ? { 'movra-advanced': '1' } : {} });
  page.consoleRefusals = [];
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) page.consoleRefusals.push(m.text());
  });
  await page.addInitScript(watchPolicy);
  // the policy watch is in place from the page's start: it is loaded again with it
  await page.reload();
  await until(page, () => window.__sources && window.__sources.length === 1 && window.__sources[0].opens >= 1 &&
    document.querySelector('#chip').textContent.includes('radio:'));
  return page;
}

const tab = (page, name) => page.click('#tabs [data-tab="' + name + '"]');

// Every form field on the page without an accessible name of its own: tied to a label with words, or
// given them in aria-label or aria-labelledby. A placeholder is no name: it goes as soon as one types.
function unnamedFields() {
  const words = (el) => (el ? el.textContent.trim() : '');
  return [...document.querySelectorAll('input, select, textarea')]
    .filter((el) => el.type !== 'hidden' && el.isConnected)
    .filter((el) => {
      if ((el.getAttribute('aria-label') || '').trim()) return false;
      const by = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
      if (by.some((id) => words(document.getElementById(id)))) return false;
      return ![...(el.labels || [])].some((l) => words(l));
    })
    .map((el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className ? '.' + el.className : '') +
      (el.placeholder ? ' "' + el.placeholder + '"' : ''));
}

// axe-core's serious and critical findings on the page as it stands, each with the elements it names: read
// once the page has settled, never in the middle of a change.
async function audit(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  await settled(page);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | '));
  });
}

// The widths the views are audited at: a desktop window, and 200 % and 400 % zoom of it; they are photographed
// at 1280, 900 and 640 px.
const AUDITED = [1280, 640, 320];
const SWEEP = { name: 'access', widths: [1280, 900, 640, 320], shots: [1280, 900, 640] };

// The checks of a view at a width: audited at the audited widths, every field named at 1280 px.
const checks = (page, found) => async ({ view, width, scheme }) => {
  if (AUDITED.includes(width)) for (const v of await audit(page)) found.push(`${view}, ${scheme}, ${width} px: ${v}`);
  if (width === 1280) for (const f of await page.evaluate(unnamedFields)) found.push(`${view}, ${scheme}: no name: ${f}`);
};

// The view shown now, swept as every view is.
const look = (page, name, scheme, found) => sweep(page, { ...SWEEP, views: [[name]], schemes: [scheme], each: checks(page, found) });

// Another source while one records: the page asks first, and is told to go on.
const endsRecording = (page, name) => page.evaluate((n) => {
  const s = studioTest.state().state && studioTest.state().state.session;
  return !!s && s.recording && s.name !== n;
}, name || '');
async function stopAndOpen(page) {
  await until(page, () => document.querySelector('#dialog').open);
  await page.click('#dialog button:text-is("Stop recording and open")');
}

async function useDevice(page, name) {
  await tab(page, 'devices');
  const asked = await endsRecording(page, name);
  await page.locator('#devices-table tr', { hasText: name }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  if (asked) await stopAndOpen(page);
  await until(page, (n) => document.querySelector('#chip').textContent.startsWith(n + ' · recording · '), name);
}

test('Every tab and the simple flow, light and dark: no serious or critical finding, every field named, nothing the policy refuses', async () => {
  const studio = await suite.start({ devices: FLEET, captures: [path.join(FLEET, VENDOR)] });
  const found = [];
  const refused = [];
  for (const scheme of ['light', 'dark']) {
    const page = await open(studio, { colorScheme: scheme });
    await useDevice(page, T20);
    // every tab of the tab bar, each with what it draws once shown
    await sweep(page, { ...SWEEP, schemes: [scheme], each: checks(page, found), ready: async (name) => {
      if (name === 'record') await until(page, () => document.querySelector('#main .byte') !== null);
      if (name === 'map') {
        // a byte chosen, so the bits, the readings and the chart show too
        await page.click('#main [data-grid="select"] .byte[data-focus="byte-2"]');
        await until(page, () => document.querySelector('#main .bits .bit') !== null);
      }
      if (name === 'live') await until(page, () => document.querySelector('#tiles .tile button') !== null);
      if (name === 'tester') await until(page, () => document.querySelector('#tester-status').textContent === 'connected');
      if (name === 'recordings') {
        await until(page, (f) => document.querySelector('#main').textContent.includes(f), VENDOR);
        // the view drawn again (a note came) while the keyboard stands on "A file someone sent you": the
        // keyboard stays on it
        await page.focus('#main input[type="file"]');
        const drawn = await page.evaluate(() => studioTest.drawn());
        assert.equal((await studio.api('/api/note', { text: 'power=150' })).status, 200);
        await until(page, (n) => studioTest.drawn() > n, drawn);
        await expectRead(() => page.evaluate(() => document.activeElement.type), 'file');
      }
    } });
    // the new field's form, opened from Map's field list
    await showTab(page, 'map');
    await page.selectOption('#main select:has(option[value="cadence"])', '\u0000new');
    await until(page, () => document.querySelector('#dialog').open);
    await look(page, 'map-new-field', scheme, found);
    await page.click('#dialog button:text-is("Cancel")');
    // a capture opened from Recordings, with the solver's answers on Map
    await tab(page, 'recordings');
    const asked = await endsRecording(page);
    await page.locator('#main li', { hasText: VENDOR }).locator('button', { hasText: 'Open' }).click();
    if (asked) await stopAndOpen(page);
    await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0);
    await tab(page, 'map');
    await page.click('button:text-is("Find the bytes from my notes")');
    await until(page, () => document.querySelectorAll('#main .group').length === 3);
    // one answer used, so the grid's boxes carry the number of the field that reads them
    await page.locator('#main .group', { hasText: 'cadence · ' }).locator('li').first().getByRole('button', { name: 'Use' }).click();
    await until(page, () => document.querySelector('#main [data-grid="select"] .byte .k') !== null);
    await look(page, 'map-solved', scheme, found);
    // the table checked against the capture: the verdict and a chart of each field
    await tab(page, 'save');
    await page.click('#main button:text-is("Check")');
    await until(page, () => document.querySelector('#main .badge') !== null && document.querySelector('#main canvas.mini') !== null);
    await look(page, 'save-checked', scheme, found);

    // the simple flow: its devices, a device it does not read with the display's numbers open, My recordings
    await page.uncheck('#advanced');
    await until(page, () => document.querySelector('.device-card') !== null);
    await look(page, 'simple-connect', scheme, found);
    await page.locator('.device-card', { hasText: K4 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
    await until(page, (n) => document.querySelector('#main h1').textContent === n && document.querySelector('#send-button') !== null &&
      document.querySelector('input.said-number') !== null, K4);
    await look(page, 'simple-check', scheme, found);
    await page.click('#my-recordings');
    await until(page, () => document.querySelector('.rec-row') !== null);
    await look(page, 'simple-recordings', scheme, found);
    refused.push(...(await page.evaluate(() => window.__refused)), ...page.consoleRefusals);
    await page.close();
  }
  assert.deepEqual({ found, refused }, { found: [], refused: [] });
});

// What a screen reader is told of the tab bar: the tabs' roles, the one chosen, what each controls.
const tabBar = (page) => page.evaluate(() => ({
  list: document.querySelector('#tabs').getAttribute('role'),
  tabs: [...document.querySelectorAll('#tabs button')].map((b) => [b.dataset.tab, b.getAttribute('role'), b.getAttribute('aria-controls'),
    b.getAttribute('aria-selected'), b.tabIndex]),
}));
const chosenTab = (tabs, id) => tabs.map((t) => [t, 'tab', 'main', String(t === id), t === id ? 0 : -1]);
// The positions (or bits) a list of boxes says are selected, and whether the list says several may be.
const chosen = (page, list) => page.$eval(list, (el) => ({
  role: el.getAttribute('role'),
  several: el.getAttribute('aria-multiselectable'),
  selected: [...el.children].filter((b) => b.getAttribute('role') === 'option' && b.getAttribute('aria-selected') === 'true')
    .map((b) => b.dataset.bit !== undefined ? Number(b.dataset.bit) : Number(b.dataset.focus.slice(5))),
  options: [...el.children].every((b) => b.getAttribute('role') === 'option' && /^(true|false)$/.test(b.getAttribute('aria-selected'))),
}));
const GRID = '#main [data-grid="select"]';
const BITS = '#main .bits-row';
const gridSays = (page, list, selected) => until(page, ([l, want]) => {
  const el = document.querySelector(l);
  return el && JSON.stringify([...el.children].filter((b) => b.getAttribute('aria-selected') === 'true')
    .map((b) => b.dataset.bit !== undefined ? Number(b.dataset.bit) : Number(b.dataset.focus.slice(5)))) === JSON.stringify(want);
}, [list, selected]);

test('The tab bar is a tab list that says the chosen tab; bytes and bits are options that say which are selected, as the choice changes', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await open(studio);
  await useDevice(page, T20);
  await tab(page, 'map');
  const tabs = await tabsOf(page);
  await expectRead(() => tabBar(page), { list: 'tablist', tabs: chosenTab(tabs, 'map') });
  // each tab is named by its words alone: the mark beside them, a number or a symbol, is for the eye
  const names = ['Devices', 'Record', 'Map', 'Live', 'Save', 'Tester', 'Recordings'];
  await expectRead(() => Promise.all(names.map((name) => page.getByRole('tab', { name, exact: true }).count())), names.map(() => 1));
  // the arrows choose the next tab and take the focus to it; Home and End the first and last
  await page.focus('#tab-map');
  for (const [key, id] of [['ArrowRight', 'live'], ['ArrowLeft', 'map'], ['End', 'recordings'], ['ArrowRight', 'devices'], ['Home', 'devices']]) {
    await page.keyboard.press(key);
    await until(page, (t) => document.activeElement.id === 'tab-' + t && document.querySelector('#tabs .on').dataset.tab === t, id);
    await expectRead(() => tabBar(page), { list: 'tablist', tabs: chosenTab(tabs, id) }, key);
  }
  await expectRead(() => page.$eval('#main', (m) => m.id), 'main');

  await tab(page, 'map');
  await until(page, (g) => document.querySelectorAll(g + ' .byte').length > 8, GRID);
  await expectRead(() => chosen(page, GRID), { role: 'listbox', several: 'true', selected: [], options: true });
  // a byte, its neighbour (a pair), then one apart (a new choice), then that one again (none)
  for (const [byte, selected] of [[2, [2]], [3, [2, 3]], [7, [7]], [7, []], [5, [5]]]) {
    await page.click(GRID + ' [data-focus="byte-' + byte + '"]');
    await gridSays(page, GRID, selected);
  }
  await expectRead(() => chosen(page, GRID), { role: 'listbox', several: 'true', selected: [5], options: true });
  // the bits of the one byte chosen: one, a run grown by Shift, and none when one inside the run is clicked
  await until(page, (b) => document.querySelectorAll(b + ' .bit').length === 8, BITS);
  await expectRead(() => chosen(page, BITS), { role: 'listbox', several: 'true', selected: [], options: true });
  await page.click(BITS + ' [data-bit="3"]');
  await gridSays(page, BITS, [3]);
  await page.click(BITS + ' [data-bit="5"]', { modifiers: ['Shift'] });
  await gridSays(page, BITS, [5, 4, 3]);
  await page.click(BITS + ' [data-bit="4"]');
  await gridSays(page, BITS, []);
  // the keyboard's choice is said the same way
  await page.focus(GRID + ' [data-focus="byte-5"]');
  await page.keyboard.press('Shift+ArrowRight');
  await gridSays(page, GRID, [5, 6]);
});

// Where the toast stands and what it covers, in the window.
const toastPlace = (page) => page.evaluate(() => {
  const t = document.querySelector('#toast');
  const a = t.getBoundingClientRect();
  const covers = [...document.querySelectorAll('button, input, select, textarea, a[href], canvas, summary, [tabindex]:not([tabindex="-1"])')]
    .filter((c) => !t.contains(c) && c.offsetParent !== null).filter((c) => {
      const r = c.getBoundingClientRect();
      return r.width > 0 && r.left < a.right && r.right > a.left && r.top < a.bottom && r.bottom > a.top;
    }).length;
  // (-0 is no other place than 0)
  return { middle: Math.round((a.left + a.right) / 2 - document.documentElement.clientWidth / 2) || 0, covers, text: t.textContent };
});
const toastSays = (page, words) => until(page, (w) => !document.querySelector('#toast').hidden &&
  document.querySelector('#toast').textContent.startsWith(w), words);

test('A toast stands in the middle of the window in the simple flow and the full Studio, over no control; Live\'s answers stand in one line', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await open(studio, { advanced: false });
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.locator('.device-card', { hasText: K4 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('input.said-number') !== null && !document.querySelector('.hold-save').disabled);
  // the display's numbers saved where the page stands at its top: the send panel fills the window's foot
  await page.fill('input.said-number', '150');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.$eval('.hold-save', (b) => b.focus({ preventScroll: true }));
  await page.keyboard.press('Enter');
  await toastSays(page, 'Saved with the time');
  const simple = await expectThat(() => toastPlace(page), (p) => p.middle === 0 && p.covers === 0 && p.text.startsWith('Saved with the time'),
    'the toast in the simple flow: [its middle from the window\'s, the controls it covers]');

  await page.check('#advanced');
  await useDevice(page, T20);
  await tab(page, 'record');
  await page.fill('#main input[data-focus="record-note"]', 'power=150');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.press('#main input[data-focus="record-note"]', 'Enter');
  await toastSays(page, 'Noted');
  const advanced = await expectThat(() => toastPlace(page), (p) => p.middle === 0 && p.covers === 0 && p.text === 'Noted',
    'the toast in the full Studio: [its middle from the window\'s, the controls it covers]');
  assert.deepEqual([simple, advanced], [{ middle: 0, covers: 0, text: simple.text }, { middle: 0, covers: 0, text: 'Noted' }]);

  // the tiles of a row have their answers at one height, whatever each tile's description says
  await tab(page, 'live');
  await until(page, () => document.querySelectorAll('#tiles .tile button.yes').length >= 4);
  for (const width of [1280, 900]) {
    await page.setViewportSize({ width, height: 860 });
    const rows = await expectThat(() => page.$$eval('#tiles .tile', (tiles) => {
      const byRow = {};
      for (const t of tiles) {
        const top = Math.round(t.getBoundingClientRect().top);
        (byRow[top] = byRow[top] || []).push([t.querySelector('.desc').getBoundingClientRect().height,
          Math.round(t.querySelector('button.yes').getBoundingClientRect().top), Math.round(t.querySelector('button.no').getBoundingClientRect().top)]);
      }
      return Object.values(byRow);
    }), (all) => all.some((r) => new Set(r.map(([desc]) => desc)).size > 1) &&
      all.every((r) => new Set(r.map(([, yes]) => yes)).size === 1 && new Set(r.map(([, , no]) => no)).size === 1),
    width + ' px: the tiles by row, each [its description\'s height, its answers\' tops]');
    // the fleet's trainer has descriptions of more than one length, so the test shows something
    assert.ok(rows.some((r) => new Set(r.map(([desc]) => desc)).size > 1), width + ' px: ' + JSON.stringify(rows));
    for (const r of rows) {
      assert.equal(new Set(r.map(([, yes]) => yes)).size, 1, width + ' px: ' + JSON.stringify(r));
      assert.equal(new Set(r.map(([, , no]) => no)).size, 1, width + ' px: ' + JSON.stringify(r));
    }
  }
});

// The simple flow's check page in the states a slow machine shows for longer than a fast one, each audited on
// purpose: waiting for the device's first data, a send that failed, and the device gone quiet. On the
// stand-in service, which holds each state as long as the audit needs.
test('The simple flow waiting for data, after a failed send and with the device quiet, light and dark: no serious or critical finding', async () => {
  const service = await startService();
  const found = [];
  try {
    for (const scheme of ['light', 'dark']) {
      service.reset();
      service.state.session = deviceSession({ name: K4 });
      service.answers['/api/submit'] = () => [503, { error: 'The service is busy' }];
      const { context, page } = await openPage(suite.browser, service, { colorScheme: scheme,
        query: '?submit=' + encodeURIComponent(service.origin + '/api/submit') });
      suite.track(context);
      await expectAttr(page, '#live-status', 'class', 'live-status listening waiting');
      await expectText(page, '#live-status .big', 'Connecting to your device…');
      await look(page, 'simple-waiting', scheme, found);

      await page.click('#send-button');
      await expectText(page, '#send-problem', 'Sending did not work: The service is busy. Your recording is kept in My recordings, ' +
        'and what you typed is still here: press Send to Movra to try again.');
      await look(page, 'simple-send-failed', scheme, found);

      // a packet, then nothing for longer than the page waits before it says the device is quiet
      await emit(page, { type: 'packet', t: 0, stream: '2ad2', hex: '4400e803a4009600' });
      await page.clock.install();
      await page.clock.fastForward(10000);
      await expectAttr(page, '#live-status', 'class', 'live-status quiet');
      await look(page, 'simple-quiet', scheme, found);
      await page.close();
    }
  } finally {
    await service.close();
  }
  assert.deepEqual(found, []);
});
