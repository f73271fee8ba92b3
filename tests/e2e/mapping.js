// What the tests of Map's work on the real program with the demo fleet share: the fleet, its trainers,
// starting the program with the vendor trainer's capture, opening it, and choosing a device.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { DEADLINE_MS } = require('./harness');

const FLEET = path.join(__dirname, '..', '..', 'data', 'fleet');
const VENDOR = 'vendor-trainer.capture.jsonl';
// The vendor trainer's ride was recorded from this device; the other trainer is of another make.
const K4 = 'Trainer K4';
const T20 = 'Smart Trainer T20';

const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 50 });
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const button = (page, name) => page.locator('#main button', { hasText: name }).first();

// The program with the fleet in range and the vendor trainer's capture among the recordings, and the
// full Studio on it (`suite` a programSuite of the test file).
async function start(suite) {
  const studio = await suite.start({ devices: FLEET, captures: [path.join(FLEET, VENDOR)] });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await wait(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  return { studio, page };
}

// Whether opening `name` ends a recording, which the page asks about first: the device recording is another.
const endsRecording = (page, name) => page.evaluate((n) => {
  const s = studioTest.state().state && studioTest.state().state.session;
  return !!s && s.recording && s.name !== n;
}, name);

// Says yes to the page's question before a recording is ended for another source.
async function stopAndOpen(page) {
  await wait(page, () => document.querySelector('#dialog').open);
  await page.click('#dialog button:text-is("Stop recording and open")');
}

// Opens the vendor trainer's capture in Recordings; the page shows it on Map, its work settled. It is
// the only capture there is: the chip saying a capture file is open says it is this one, as the service does.
async function openCapture(page, studio) {
  await tab(page, 'recordings');
  const asked = await endsRecording(page, VENDOR);
  await page.locator('#main ul.list li', { hasText: VENDOR }).locator('button', { hasText: 'Open' }).click();
  if (asked) await stopAndOpen(page);
  await wait(page, () => document.querySelector('#tabs button.on').dataset.tab === 'map' &&
    document.querySelector('#chip').textContent.includes(' · capture file') &&
    studioTest.settled() && document.querySelectorAll('#main [data-grid="select"] .byte').length > 0);
  assert.ok((await studio.api('/api/state')).value.session.file.endsWith(VENDOR));
}

// Chooses a device on the Devices tab; the page records it and goes to Live, and has settled Map's
// work on it (which shows nothing when there is nothing to put back or offer).
async function use(page, name) {
  await tab(page, 'devices');
  const asked = await endsRecording(page, name);
  await page.locator('#devices-table tr', { hasText: name }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  if (asked) await stopAndOpen(page);
  await wait(page, (n) => document.querySelector('#tabs button.on').dataset.tab === 'live' &&
    document.querySelector('#chip [data-name]')?.textContent === n && document.querySelector('#chip').textContent.includes(' · recording') &&
    studioTest.settled(), name);
}

// Map's chart shows the reading `expr` with values, and no load is under way.
const readingShown = (page, expr) => wait(page, (e) => studioTest.charts()
  .some((c) => c.id === 'map' && c.lines[0].expr === e && c.lines[0].points > 0) && studioTest.settled(), expr);

module.exports = { FLEET, VENDOR, K4, T20, wait, tab, button, start, openCapture, use, readingShown };
