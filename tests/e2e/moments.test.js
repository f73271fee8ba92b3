// A note is timed when the display was read, against the stand-in service on a clock the test moves:
// the first key typed into the empty note box marks the moment, as do "Mark now" and Alt+M; the note,
// typed at leisure, is sent with that moment in the recording's milliseconds; the mark is shown, can be
// dropped, and goes with the note sent or the box emptied. The simple flow's numbers are timed the same way.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite, started, deviceSession, recorded, expectRead, expectText, waitFor } = require('./harness');

const suite = browserSuite();
const { service } = suite;

// The recording began 30 s before the page's clock stops (harness: 19:01:00).
const STARTED = Date.parse('2026-11-20T19:00:30Z');
const NOTE = 'input[placeholder="power=150 cadence=82"]';

const notesPosted = () => service.posts.filter(([r]) => r === '/api/note').map(([, body]) => body);
const now = (page) => page.evaluate(() => Date.now());

async function open(session, advanced = true) {
  service.answers['/api/note'] = recorded('/api/note');
  service.state.registry = { fields: [{ key: 'power', id: 1, name: 'Power', unit: 'W', type: 'int', decimals: 0, min: 0, max: 3000,
    kind: 'instantaneous', description: null }], tables: [] };
  service.state.session = session;
  const page = await suite.open({ clock: true, storage: advanced ? { 'movra-advanced': '1' } : {} });
  await started(page);
  return page;
}

test('Record: a note typed slowly carries the moment of its first key, of Mark now or Alt+M; dropped or emptied, it does not', async () => {
  const page = await open(deviceSession({ connect: false, started_ms: STARTED }));
  await page.click('#tabs button[data-tab="record"]');
  await expectText(page, '[data-region="moment-record-note"] span',
    'A note is timed when the display was read: your first key in the empty box marks that moment, and so do Mark now and Alt+M. Then type at leisure.');
  const note = page.locator(NOTE);
  // each case: what is done, giving the moment it marks (ms since the epoch), or null for none
  const cases = [
    ['the first key, then the rest typed 9 s later', async () => {
      await note.click();
      const at = await now(page);
      await page.keyboard.type('p');
      await expectText(page, '[data-region="moment-record-note"] span', 'Marked at ' + clock(at) + ': the note is timed then.');
      await page.clock.runFor(9000);
      await page.keyboard.type('ower=150');
      return at;
    }],
    ['Mark now, then the note typed 4 s later: its first key marks nothing more', async () => {
      const at = await now(page);
      await page.getByRole('button', { name: 'Mark now' }).click();
      await expectRead(() => page.evaluate(() => document.activeElement.getAttribute('placeholder')), 'power=150 cadence=82');
      await page.clock.runFor(4000);
      await page.keyboard.type('power=150');
      return at;
    }],
    ['Alt+M marks again over the first key\'s mark', async () => {
      await note.click();
      await page.keyboard.type('power');
      await page.clock.runFor(5000);
      const at = await now(page);
      await page.keyboard.press('Alt+M');
      await expectRead(() => note.inputValue(), 'power');
      await page.clock.runFor(3000);
      await page.keyboard.type('=150');
      return at;
    }],
    ['a field\'s button puts its name in the empty box and marks', async () => {
      const at = await now(page);
      await page.click('#main button.small.ghost:text-is("power")');
      await page.clock.runFor(6000);
      await page.keyboard.type('150');
      return at;
    }],
    ['the box emptied drops the mark; the next first key marks anew', async () => {
      await note.click();
      await page.keyboard.type('p');
      await page.keyboard.press('Backspace');
      await expectRead(() => page.$$eval('[data-region="moment-record-note"] .drop-mark', (b) => b.map((x) => x.hidden)), [true]);
      await page.clock.runFor(3000);
      const at = await now(page);
      await page.keyboard.type('power=150');
      return at;
    }],
    ['the mark dropped: the note is timed when it is sent', async () => {
      await note.click();
      await page.keyboard.type('power=1');
      await page.getByRole('button', { name: 'Drop the mark' }).click();
      await expectRead(() => page.evaluate(() => document.activeElement.getAttribute('placeholder')), 'power=150 cadence=82');
      await page.keyboard.type('50');
      return null;
    }],
  ];
  for (const [what, act] of cases) {
    const before = notesPosted().length;
    const at = await act();
    await note.press('Enter');
    await waitFor(() => notesPosted().length === before + 1, what);
    assert.deepEqual(notesPosted()[before], at === null ? { text: 'power=150' } : { text: 'power=150', at: at - STARTED }, what);
    // sent: the box is empty and no mark is held
    await expectRead(() => note.inputValue(), '', what);
    await expectRead(() => page.$eval('[data-region="moment-record-note"] .drop-mark', (b) => b.hidden), true, what);
  }
});

// "0:42": the moment's place in the recording, as the page shows it.
const clock = (at) => {
  const s = Math.round((at - STARTED) / 1000);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
};

test('without the recording\'s zero (an older service), nothing is marked and a note is sent as before', async () => {
  const page = await open(deviceSession({ connect: false }));
  await page.click('#tabs button[data-tab="record"]');
  await expectRead(() => page.$eval('[data-region="moment-record-note"]', (el) => el.hidden), true);
  await page.locator(NOTE).click();
  await page.keyboard.type('p');
  await page.clock.runFor(5000);
  await page.keyboard.type('ower=150');
  await page.locator(NOTE).press('Enter');
  await waitFor(() => notesPosted().length === 1);
  assert.deepEqual(notesPosted(), [{ text: 'power=150' }]);
});

test('the simple flow: the numbers typed from the display carry the moment of the first key, each of them', async () => {
  // (nothing reads the device: the panel where its numbers are typed is open)
  const page = await open(deviceSession({ started_ms: STARTED }), false);
  await expectRead(() => page.$eval('details.hold', (d) => d.open), true);
  await page.locator('input.said-number').first().click();
  const at = await now(page);
  await page.keyboard.type('1');
  await expectText(page, '[data-region="moment-said"] span', 'Marked at ' + clock(at) + ': the note is timed then.');
  await page.clock.runFor(8000);
  await page.keyboard.type('50');
  await page.fill('input.said-meaning >> nth=0', 'watts');
  await page.fill('input.said-number >> nth=1', '82');
  await page.fill('input.said-meaning >> nth=1', 'rpm');
  await page.clock.runFor(4000);
  await page.click('button:text-is("Save these numbers")');
  await waitFor(() => notesPosted().length === 2);
  assert.deepEqual(notesPosted(), [
    { text: 'DISPLAY power=150 (said: 150 watts)', at: at - STARTED },
    { text: 'DISPLAY cadence=82 (said: 82 rpm)', at: at - STARTED },
  ]);
  await expectRead(() => page.$eval('[data-region="moment-said"] .drop-mark', (b) => b.hidden), true);
});
