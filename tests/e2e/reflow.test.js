// A page that reflows and speaks, on the real program started with --demo: at 320 and 640 px (400 % and
// 200 % zoom of 1280) no tab scrolls sideways and the header wraps rather than cuts; a 200-letter table id
// widens nothing; toasts, the check's verdict and the solver's answer are said through one polite live region
// (errors through the assertive one) and nothing that changes by itself is live; after a tab change, Open
// and "Check and save →" the keyboard starts at the new view's heading; the table id's rule is said beside
// its field as it is typed.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { DEADLINE_MS, until, expectRead, SHOTS, sweep } = require('./harness');
const { programSuite } = require('./studio');

const ROOT = path.join(__dirname, '..', '..');
const VENDOR = 'vendor-trainer.capture.jsonl';
const K4 = 'Trainer K4';

const suite = programSuite();

async function open(studio, { colorScheme = 'light' } = {}) {
  const page = await suite.open(studio, { colorScheme, storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  return page;
}

const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const tabShown = (page, name) => until(page, (n) => document.querySelector('#tabs button.on').dataset.tab === n &&
  document.querySelector('#main h1, #main h2') !== null, name);

// What stands wider than the window, outside a box that scrolls by itself: the document's own width, and the
// elements past the window's right edge (or left of it), for the failure's message.
function widerThanWindow() {
  const doc = document.documentElement;
  const vw = doc.clientWidth;
  const scrolls = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const o = getComputedStyle(p).overflowX;
      if ((o === 'auto' || o === 'scroll' || o === 'hidden') && p !== doc && p !== document.body) return true;
    }
    return false;
  };
  const past = [...document.querySelectorAll('body *')].filter((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 1 && (r.right > vw + 0.5 || r.left < -0.5) && !scrolls(el) && getComputedStyle(el).position !== 'fixed';
  }).slice(0, 6).map((el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className && typeof el.className === 'string' ? '.' +
    el.className.split(' ').join('.') : '') + ' ' + Math.round(el.getBoundingClientRect().right));
  return { width: doc.scrollWidth, window: vw, past };
}

// Waits until the document is no wider than the window; else fails saying what stood out.
async function fitsWindow(page, where) {
  try {
    await page.waitForFunction(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth, null,
      { timeout: 5000, polling: 100 });
  } catch {
    assert.fail(where + ': the page scrolls sideways: ' + JSON.stringify(await page.evaluate(widerThanWindow)));
  }
}

// Every part of the header is inside the window and shows its words whole (none cut with an ellipsis).
const headerWhole = (page) => until(page, () => {
  const vw = document.documentElement.clientWidth;
  const parts = [...document.querySelectorAll('header > *, header .chip > span, #tabs button')].filter((el) => el.offsetParent !== null);
  return parts.length > 0 && parts.every((el) => {
    const r = el.getBoundingClientRect();
    return r.left >= 0 && r.right <= vw + 0.5 && el.scrollWidth <= el.clientWidth + 1;
  });
});

test('at 320 and 640 px every tab, Advanced on, fits the window with its header wrapped whole, light and dark; a 200-letter id widens nothing', async () => {
  const studio = await suite.start({ demo: true });
  for (const scheme of ['light', 'dark']) {
    const page = await open(studio, { colorScheme: scheme });
    await page.setViewportSize({ width: 1280, height: 860 });
    await tab(page, 'recordings');
    await page.locator('#main ul.list li', { hasText: VENDOR }).locator('button', { hasText: 'Open' }).click();
    await tabShown(page, 'map');
    await page.click('button:text-is("Find the bytes from my notes")');
    await until(page, () => document.querySelectorAll('#main .group').length === 3);
    await page.locator('#main .group', { hasText: 'power · ' }).locator('li').first().getByRole('button', { name: 'Use' }).click();
    await until(page, () => document.querySelector('#main [data-grid="select"] .byte .k') !== null);
    await page.click('#main [data-grid="select"] .byte[data-focus="byte-4"]');
    await until(page, () => document.querySelector('#main .bits .bit') !== null);
    // the device's status at 1280 px is said whole, not cut
    await headerWhole(page);
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, `reflow-map-1280-${scheme}.png`) });
    // every tab of the tab bar, drawn anew at each width
    await sweep(page, { name: 'reflow', widths: [640, 320], schemes: [scheme], byWidth: true, height: (width) => (width === 320 ? 256 : 430),
      ready: async (name) => {
        if (name === 'save') {
          await page.click('#main button:text-is("Check")');
          await until(page, () => document.querySelector('#main .badge') !== null);
        }
      },
      each: async ({ view, width }) => {
        await fitsWindow(page, `${view} at ${width} px, ${scheme}`);
        await headerWhole(page);
      } });
    // a table id of 200 letters, on Map and on Save, at 640 px
    await page.setViewportSize({ width: 640, height: 430 });
    await tab(page, 'map');
    await tabShown(page, 'map');
    await page.fill('#design-id', 'a'.repeat(200));
    await page.press('#design-id', 'Tab');
    await until(page, () => document.querySelector('#design-id').value.length === 200);
    await fitsWindow(page, `map with a 200-letter id, ${scheme}`);
    await tab(page, 'save');
    // (the text checked before is kept as it was typed: the draft is loaded in its place)
    await until(page, () => document.querySelector('[data-focus="table-text"]').value.includes('a'.repeat(200)) ||
      document.querySelector('.draft-elsewhere') !== null);
    if (await page.$('.draft-elsewhere')) await page.click('.draft-elsewhere button:text-is("Load it")');
    await until(page, () => document.querySelector('[data-focus="table-text"]').value.includes('a'.repeat(200)));
    await page.click('#main button:text-is("Check")');
    await until(page, () => document.querySelector('#main .problem') !== null);
    await fitsWindow(page, `save with a 200-letter id, ${scheme}`);
    await page.screenshot({ path: path.join(SHOTS, `reflow-long-id-640-${scheme}.png`), fullPage: true });
    await page.close();
  }
});

test('the simple flow fits 320 and 640 px: its devices, a device it checks, and My recordings', async () => {
  const studio = await suite.start({ demo: true });
  const page = await suite.open(studio, { storage: {} });
  await until(page, () => document.querySelector('.device-card') !== null);
  // each view reached from the one before, at 1280 px, then narrowed
  await page.setViewportSize({ width: 1280, height: 860 });
  await sweep(page, { name: 'reflow-simple', widths: [640, 320], schemes: ['light'], height: (width) => (width === 320 ? 256 : 430),
    views: [['connect'],
      ['check', async () => {
        await page.locator('.device-card', { hasText: K4 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
        await until(page, (n) => document.querySelector('#main h1').textContent === n && document.querySelector('input.said-number') !== null, K4);
      }],
      ['recordings', async () => {
        await page.click('#my-recordings');
        await until(page, () => document.querySelector('.rec-row') !== null);
      }]],
    each: async ({ view, width }) => {
      await fitsWindow(page, `simple ${view} at ${width} px`);
      await headerWhole(page);
    } });
});

const said = (page, region, words) => until(page, ([r, w]) => document.querySelector(r).textContent.includes(w), [region, words]);
// The live regions of the page: every element a screen reader follows by itself.
const liveRegions = (page) => page.evaluate(() => [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"], ' +
  '[role="marquee"], [role="timer"]')].filter((el) => el.getAttribute('aria-live') !== 'off' && !el.closest('[hidden]'))
  .map((el) => '#' + el.id + ' ' + (el.getAttribute('aria-live') || el.getAttribute('role'))));
const focusedHeading = (page, words) => until(page, (w) => /^H[12]$/.test(document.activeElement.tagName) &&
  document.activeElement.closest('#main') !== null && document.activeElement.textContent.startsWith(w), words);

test('toasts, the verdict and the solver\'s answer are said in one polite live region, errors in the assertive one; the heading takes the focus', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio);
  // a live demo device: its display changes every second, and is no live region
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: K4 }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live' &&
    document.querySelectorAll('#main [data-demo-display] .stat').length === 3);
  await focusedHeading(page, 'Live: ' + K4);
  await expectRead(() => liveRegions(page), ['#said polite', '#said-alert assertive'], 'the live regions');
  // a tab chosen with the pointer: its heading has the focus
  await tab(page, 'record');
  await focusedHeading(page, 'Record ' + K4);
  await page.fill('#main input[data-focus="record-note"]', 'power=150');
  await page.press('#main input[data-focus="record-note"]', 'Enter');
  await said(page, '#said', 'Noted');
  // an error is said at once
  await tab(page, 'map');
  await focusedHeading(page, 'Pick the bytes');
  await page.fill('#design-stale_after_ms', 'soon');
  await page.press('#design-stale_after_ms', 'Tab');
  const error = await page.evaluate(() => document.querySelector('#toast').textContent);
  await said(page, '#said-alert', error);

  // Open: Map's heading; the solver's answer said; "Check and save →": Save's heading; the verdict said
  await tab(page, 'recordings');
  await focusedHeading(page, 'Earlier recordings');
  await page.locator('#main ul.list li', { hasText: VENDOR }).locator('button', { hasText: 'Open' }).click();
  // (the live device is still recording: the page asks before it stops it)
  await page.click('#dialog button:text-is("Stop recording and open")');
  await tabShown(page, 'map');
  await focusedHeading(page, 'Pick the bytes');
  await page.click('button:text-is("Find the bytes from my notes")');
  await said(page, '#said', 'cadence: recommended u8[4], 11 of 11. power: recommended u16le[2], 11 of 11. speed: recommended u16le[5] / 100, 11 of 11');
  for (const field of ['cadence', 'power', 'speed']) {
    await page.locator('#main .group', { hasText: field + ' · ' }).locator('li').first().getByRole('button', { name: 'Use' }).click();
    await until(page, (f) => [...document.querySelectorAll('#main [data-region="map-table"] li b')].some((b) => b.textContent === f), field);
  }
  await page.click('#main button:text-is("Check and save →")');
  await tabShown(page, 'save');
  await focusedHeading(page, 'The table');
  await page.click('#main button:text-is("Check")');
  await said(page, '#said', 'Check: passes');
  // the arrows in the tab bar keep the focus on the tabs, as a tab list does
  await page.focus('#tab-save');
  await page.keyboard.press('ArrowRight');
  await until(page, () => document.activeElement.id === 'tab-tester' && document.querySelector('#tabs .on').dataset.tab === 'tester');
});

test('the table id\'s rule is said beside its field and checked as it is typed', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio);
  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: VENDOR }).locator('button', { hasText: 'Open' }).click();
  await tabShown(page, 'map');
  await until(page, () => document.querySelector('#design-id') !== null);
  const rule = (page) => page.evaluate(() => {
    const input = document.querySelector('#design-id');
    const by = document.getElementById(input.getAttribute('aria-describedby'));
    return [input.getAttribute('aria-invalid'), by ? by.textContent : null];
  });
  const RULE = 'Lower-case letters a–z, digits and -, beginning with a letter; at most 60 characters.';
  await expectRead(() => rule(page), ['false', RULE], 'the id field: [aria-invalid, the rule said beside it]');
  const cases = [
    ['a'.repeat(60), 'false', RULE],
    ['a'.repeat(61), 'true', '61 characters: at most 60.'],
    ['trainer-k4', 'false', RULE],
    ['Trainer-k4', 'true', '“T” cannot be in an id. ' + RULE],
    ['trainer k4', 'true', 'A blank cannot be in an id. ' + RULE],
    ['4-trainer', 'true', 'The id begins with a letter a–z. ' + RULE],
    ['', 'true', 'The id is empty. ' + RULE],
  ];
  for (const [typed, invalid, words] of cases) {
    await page.fill('#design-id', '');
    await page.type('#design-id', typed);
    await until(page, ([i, w]) => {
      const input = document.querySelector('#design-id');
      return input.getAttribute('aria-invalid') === i && document.getElementById(input.getAttribute('aria-describedby')).textContent === w;
    }, [invalid, words]);
  }
  // what breaks the rule is said too, once as it changes
  await said(page, '#said', 'The id is empty.');
});

// What a person at this width cannot read whole in the view: a box in it that scrolls sideways; one of
// `whole` (controls, sentences) past the window's edges, cut by a box around it, or wider than it shows; one of
// `names` narrower than `least` px; one of `names` or `lines` on more lines than it has words (a letter a line).
// With `wait`, only whether all reads whole (the page's policy runs no text as script: the wait takes this
// function as it is).
function unreadable({ whole, names, lines, least, wait }) {
  const vw = document.documentElement.clientWidth;
  const shown = (sel) => (sel ? [...document.querySelectorAll(sel)].filter((el) => el.getClientRects().length > 0) : []);
  const said = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + ' "' + el.textContent.trim().slice(0, 40) + '"';
  const faults = [];
  if (document.documentElement.scrollWidth > vw) faults.push('the page is ' + document.documentElement.scrollWidth + ' px wide');
  for (const el of document.querySelectorAll('#main *')) {
    const o = getComputedStyle(el).overflowX;
    if ((o === 'auto' || o === 'scroll') && el.scrollWidth > el.clientWidth + 1) faults.push(said(el) + ' scrolls sideways');
  }
  for (const el of shown(whole)) {
    const r = el.getBoundingClientRect();
    let cut = r.left < -0.5 || r.right > vw + 0.5 || el.scrollWidth > el.clientWidth + 1;
    for (let p = el.parentElement; p && !cut; p = p.parentElement) {
      if (getComputedStyle(p).overflowX === 'visible') continue;
      const q = p.getBoundingClientRect();
      cut = r.left < q.left - 0.5 || r.right > q.right + 0.5;
    }
    if (cut) faults.push(said(el) + ' at ' + Math.round(r.left) + '..' + Math.round(r.right) + ' px is not all in view');
  }
  const lineCount = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  };
  for (const el of [...shown(names), ...shown(lines)]) {
    const words = el.textContent.trim().split(/[\s-]+/).length;
    if (lineCount(el) > words) faults.push(said(el) + ' takes ' + lineCount(el) + ' lines for ' + words + ' words');
  }
  for (const el of shown(names)) {
    const w = el.getBoundingClientRect().width;
    if (w < least) faults.push(said(el) + ' is ' + Math.round(w) + ' px wide');
  }
  return wait ? faults.length === 0 : faults;
}

// Waits until the view reads whole (see unreadable); else fails saying what a person could not read.
async function readsWhole(page, where, what) {
  try {
    await page.waitForFunction(unreadable, { ...what, wait: true }, { timeout: DEADLINE_MS, polling: 100 });
  } catch {
    assert.fail(where + ': ' + (await page.evaluate(unreadable, what)).join('; '));
  }
}

test('at 320 px My recordings keeps each name on its line and Devices shows every device\'s Use, its group sentences and the paused scan\'s Stop in view', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const mine = ['bike-2-test-20261129-180211.capture.jsonl', 'velo-v7-20261128-093000.capture.jsonl'];
  const studio = await suite.start({ demo: true, captures: mine.map((n) => path.join(ROOT, 'tests', 'fixtures', 'capture', n)) });

  // My recordings: the person's own (name, date, size; Download and Send) and the demo's
  const simple = await suite.open(studio, { storage: {} });
  await simple.setViewportSize({ width: 320, height: 640 });
  await until(simple, () => document.querySelector('.device-card') !== null);
  await simple.click('#my-recordings');
  await until(simple, () => document.querySelectorAll('.rec-row:not(.demo)').length === 2 && document.querySelector('.rec-row.demo') !== null);
  await readsWhole(simple, 'My recordings at 320 px',
    { whole: '.rec-row a, .rec-row button, .rec-row .badge', names: '.rec-what > b', lines: '.rec-what > span', least: 120 });
  await simple.evaluate(() => { document.querySelector('#toast').hidden = true; window.scrollTo(0, 0); });
  await simple.screenshot({ path: path.join(SHOTS, 'reflow-narrow-my-recordings-320.png'), fullPage: true });

  // Devices: every device's Use, and the sentence of the group of devices nothing reads yet
  const page = await open(studio);
  await page.setViewportSize({ width: 320, height: 640 });
  await tab(page, 'devices');
  await tabShown(page, 'devices');
  await until(page, (k4) => [...document.querySelectorAll('#devices-maybe tr')].some((tr) => tr.textContent.includes(k4)) &&
    document.querySelectorAll('#devices-readable tr').length >= 5, K4);
  const devices = { whole: '#devices-table button, #devices-table tr.group td, #devices-table td.empty', names: '#devices-table tr > td:first-child',
    least: 0 };
  await readsWhole(page, 'Devices at 320 px', devices);
  await page.evaluate(() => { document.querySelector('#toast').hidden = true; window.scrollTo(0, 0); });
  await page.screenshot({ path: path.join(SHOTS, 'reflow-narrow-devices-320.png'), fullPage: true });

  // a device in use: the scan is paused, said with its Stop
  await page.locator('#devices-table tr', { hasText: K4 }).getByRole('button', { name: 'Use' }).click();
  await tabShown(page, 'live');
  await tab(page, 'devices');
  await tabShown(page, 'devices');
  await until(page, () => document.querySelector('#devices-empty td.empty').textContent.startsWith('The scan for other devices is paused') &&
    [...document.querySelectorAll('#devices-empty button')].some((b) => b.textContent === 'Stop'));
  await readsWhole(page, 'Devices with the scan paused at 320 px', devices);
  await page.evaluate(() => { document.querySelector('#toast').hidden = true; window.scrollTo(0, 0); });
  await page.screenshot({ path: path.join(SHOTS, 'reflow-narrow-devices-paused-320.png'), fullPage: true });
});
