// True statuses and an owner's words, on the real program with the demo fleet: the chip after a stop,
// Devices while the radio is busy with one device, a note whose key is no field, and the simple flow's
// numbers withdrawn one by one, its toasts, its steps and the names of what reads a device.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { DEADLINE_MS, until, text, toastIs, expectRead, expectThat, expectNoMatch } = require('./harness');
const { programSuite } = require('./studio');

const FLEET = path.join(__dirname, '..', '..', 'data', 'fleet');
const T20 = 'Smart Trainer T20';

const suite = programSuite();

const advanced = (studio) => suite.open(studio, { storage: { 'movra-advanced': '1' } });
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const chip = (page) => page.$eval('#chip', (c) => c.textContent);

// Chooses the fleet's FTMS trainer on Devices: the page records it, connected, and shows Live.
async function useTrainer(page) {
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: T20 }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  await until(page, (n) => document.querySelector('#chip').textContent.startsWith(n + ' · recording · '), T20);
}

const notes = async (studio) => (await studio.api('/api/capture')).value.notes.map((n) => [n.text, !!n.withdrawn]);

test('the chip says what is, with nothing missing written as "null": recording, then stopped', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await advanced(studio);
  await useTrainer(page);
  await page.click('#main button:text-is("Stop and save")');
  await until(page, () => document.querySelector('#chip .dot.rec') === null &&
    /· radio: /.test(document.querySelector('#chip').textContent));
  const said = await chip(page);
  assert.doesNotMatch(said, /null|undefined/);
  assert.match(said, new RegExp('^' + T20 + ' · radio: [a-z]+$'));
});

test('Devices while connected: the scan is paused, said with its Stop; the others are not silent; the one in use is "connected"; the texts name the buttons', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await advanced(studio);
  await tab(page, 'devices');
  await until(page, () => document.querySelectorAll('#devices-table tbody tr:not(.group):not(#devices-empty)').length >= 6);
  await useTrainer(page);
  await until(page, () => document.querySelector('#chip').textContent.endsWith('radio: connected'));
  await tab(page, 'devices');
  const hint = await expectThat(() => text(page, '#main .hint'), (h) => !/Click Use/.test(h) && /Use/.test(h) && /Open/.test(h), 'the hint');
  assert.doesNotMatch(hint, /Click Use/);
  assert.match(hint, /Use/);
  assert.match(hint, /Open/);

  // the device in use says Open; the row under it says the scan is paused and offers Stop
  await until(page, () => document.querySelector('#devices-empty') !== null);
  await expectRead(() => page.$eval('#devices-empty', (r) => [...r.cells].map((c) => c.textContent)), ['The scan for other devices is paused ' +
    'while the radio is busy with this one: the others are shown as last heard. Stop to look for them again.', 'Stop'], 'the paused row');
  const rows = await expectThat(() => page.$$eval('#devices-table tbody tr:not(.group):not(#devices-empty)', (trs) => trs.filter((tr) => !tr.closest('[hidden]'))
    .map((tr) => ({ name: tr.cells[0].textContent, heard: tr.cells[2].textContent, gap: tr.cells[3].textContent, signal: tr.cells[4].textContent,
      quiet: tr.classList.contains('quiet'), button: tr.cells[5].querySelector('button').textContent }))), (all) => {
    const others = all.filter((r) => r.name !== T20);
    return all.some((r) => r.name === T20 && r.button === 'Open') && others.length >= 4 &&
      others.every((r) => r.gap === '–' && r.signal === 'scan paused' && !r.quiet && r.button === 'Use');
  }, 'the devices\' rows: the one in use to Open, the others paused');
  const mine = rows.find((r) => r.name === T20);
  assert.equal(mine.button, 'Open');
  // what it sends comes over its link, not in the adverts the radio counts: it is said connected
  assert.deepEqual([mine.heard, mine.gap], ['connected', '–']);
  const others = rows.filter((r) => r.name !== T20);
  assert.ok(others.length >= 4, JSON.stringify(rows));
  for (const r of others) assert.deepEqual([r.gap, r.signal, r.quiet, r.button], ['–', 'scan paused', false, 'Use'], r.name);

  // Stop ends the recording, and the scan looks again
  await page.click('#devices-empty button:text-is("Stop")');
  await until(page, () => document.querySelector('#chip .dot.rec') === null && document.querySelector('#devices-empty') === null);
  assert.equal((await studio.api('/api/state')).value.session.recording, false);
});

test('a note whose key is no field says so at once with the nearest field, and is kept: Record, Live and the simple flow', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await advanced(studio);
  await useTrainer(page);

  await tab(page, 'record');
  await page.fill('[data-focus="record-note"]', 'powr=150 cadence=88');
  await page.press('[data-focus="record-note"]', 'Enter');
  await toastIs(page, 'Noted. powr is no field: did you mean power?', true);
  await until(page, () => document.querySelector('[data-region="record-notes"] li') !== null);
  await expectRead(() => page.$$eval('[data-region="record-notes"] li .badge', (els) => els.map((e) => e.textContent)), ['powr is no field']);
  // a note with only fields is said as before
  await page.fill('[data-focus="record-note"]', 'power=150');
  await page.press('[data-focus="record-note"]', 'Enter');
  await toastIs(page, 'Noted', false);

  await tab(page, 'live');
  await page.fill('[data-focus="live-note"]', 'spede=30');
  await page.press('[data-focus="live-note"]', 'Enter');
  await toastIs(page, 'Saved with the time. spede is no field: did you mean speed?', true);

  const simple = await suite.open(studio);
  await until(simple, () => document.querySelector('#main .panel.hold summary') !== null);
  await simple.click('#main .panel.hold summary');
  await simple.locator('#main .said-number').first().fill('4');
  await simple.locator('#main .said-meaning').first().fill('bananas');
  await simple.click('#main .hold-save');
  await toastIs(simple, 'Saved with the time: 4 bananas. bananas is no field: nothing will check it.', true);

  assert.deepEqual((await notes(studio)).map(([t]) => t), ['powr=150 cadence=88', 'power=150', 'PROBLEM: spede=30',
    'DISPLAY bananas=4 (said: 4 bananas)']);
});

test('the simple flow: each number withdrawn on its own, toasts in words, plain names, and a step that follows a failed send', async () => {
  const studio = await suite.start({ devices: FLEET });
  // the submission address answers nothing the page can use: this program has no such route
  const page = await suite.open(studio, { query: '&submit=' + encodeURIComponent(studio.origin + '/no-submissions') });
  const card = page.locator('#cards-readable .device-card', { hasText: T20 });
  await card.waitFor({ timeout: DEADLINE_MS });
  await expectRead(() => card.locator('.what').textContent(), 'Movra reads it: the standard for trainers and gym machines');
  await card.locator('button').click();
  await until(page, () => document.querySelector('#main .panel.hold summary') !== null && document.querySelector('#chip .dot.rec') !== null);
  const steps = () => page.$$eval('#main .steps > *', (els) => els.map((e) => [e.textContent, e.classList.contains('on')]));
  await expectRead(() => steps(), [['1 Connect', false], ['2 Check your numbers', true], ['3 Send', false]]);

  await page.click('#main .panel.hold summary');
  const numbers = page.locator('#main .said-number');
  const meanings = page.locator('#main .said-meaning');
  await numbers.nth(0).fill('150');
  await meanings.nth(0).fill('watts');
  await numbers.nth(1).fill('88');
  await meanings.nth(1).fill('rpm');
  await page.click('#main .hold-save');
  await toastIs(page, 'Saved with the time: 150 watts, 88 rpm. Hold another value and do it again if you can.', false);
  await until(page, () => document.querySelectorAll('#main .said-saved li').length === 2);
  assert.deepEqual(await notes(studio), [['DISPLAY power=150 (said: 150 watts)', false], ['DISPLAY cadence=88 (said: 88 rpm)', false]]);
  await expectRead(() => steps(), [['1 Connect', false], ['✓ 2 Check your numbers', true], ['3 Send', false]]);

  // the mistyped one goes alone; the other stays read
  await page.click('#main .said-saved li:nth-child(2) button');
  await toastIs(page, 'Withdrawn: 88 rpm. It stays in the recording; nothing reads it now.', false);
  await until(page, () => document.querySelectorAll('#main .said-saved li.withdrawn').length === 1);
  assert.deepEqual(await notes(studio), [['DISPLAY power=150 (said: 150 watts)', false], ['DISPLAY cadence=88 (said: 88 rpm)', true]]);
  await page.click('#main .said-saved li:nth-child(2) button');
  await toastIs(page, 'Restored: 88 rpm. It is read again.', false);
  await until(page, () => document.querySelectorAll('#main .said-saved li.withdrawn').length === 0);

  // the live groups are named plainly too
  await until(page, () => [...document.querySelectorAll('#tiles .group-head b')].length > 0);
  await expectThat(() => page.$$eval('#tiles .group-head b', (els) => els.map((e) => e.textContent)),
    (groups) => groups.includes('Read by the standard for trainers and gym machines'), 'the live groups\' names');
  await expectNoMatch(() => page.$eval('#main', (m) => m.textContent), /FTMS/, 'the view');

  // a send that does not go: the step to do is the third, and says so
  await page.click('#send-button');
  await until(page, () => document.querySelector('#send-problem') !== null);
  await expectRead(() => steps(), [['1 Connect', false], ['✓ 2 Check your numbers', false], ['3 Send: it did not go, try again', true]]);
  await expectRead(() => page.$eval('#main .steps [aria-current="step"]', (e) => e.textContent), '3 Send: it did not go, try again');
});
