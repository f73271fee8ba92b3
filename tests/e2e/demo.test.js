// The demo as a newcomer meets it, on the real program started with --demo: the fleet's recordings
// listed as the demo's and only read, the trainer's ride mapped from its own notes from the first
// minute, and a live demo device whose display is said where its notes are typed.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { DEADLINE_MS, until, expectRead, expectThat } = require('./harness');
const { programSuite } = require('./studio');

const FLEET = path.join(__dirname, '..', '..', 'data', 'fleet');
const VENDOR = 'vendor-trainer.capture.jsonl';
const K4 = 'Trainer K4';

const suite = programSuite();

async function open(studio) {
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  return page;
}

const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 50 });
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');

// Every file of the fleet by name, with a digest of its bytes.
function fleetNow() {
  return Object.fromEntries(fs.readdirSync(FLEET).sort().map((name) =>
    [name, crypto.createHash('sha256').update(fs.readFileSync(path.join(FLEET, name))).digest('hex')]));
}

test('the demo\'s recordings are listed as its own and only read; the trainer\'s ride maps from its notes at once', async () => {
  const before = fleetNow();
  const studio = await suite.start({ demo: true });
  const page = await open(studio);
  await tab(page, 'recordings');
  const row = page.locator('#main ul.list li', { hasText: VENDOR });
  await row.waitFor({ timeout: DEADLINE_MS });
  // first of the demo's: the one its notes map best, marked as the demo's and read-only
  await expectRead(() => page.locator('#main ul.list li.demo .mono').first().textContent(), VENDOR);
  await expectRead(() => row.locator('.badge').allTextContents(), ['33 noted values', 'the demo’s · read-only']);
  await expectRead(() => page.locator('#main ul.list li.demo').count(), fs.readdirSync(FLEET).filter((f) => f.endsWith('.capture.jsonl')).length);

  await row.locator('button', { hasText: 'Open' }).click();
  await wait(page, () => document.querySelector('#tabs button.on').dataset.tab === 'map' &&
    document.querySelectorAll('#main [data-grid="select"] .byte').length > 0);
  await page.click('button:text-is("Find the bytes from my notes")');
  await wait(page, () => document.querySelectorAll('#main .group').length === 3);
  await expectRead(() => page.$$eval('#main .group', (els) => els.map((g) => [g.querySelector('.group-head').textContent,
    g.querySelector('li .mono').textContent])), [['cadence · 11 notes', 'u8[4]'], ['power · 11 notes', 'u16le[2]'], ['speed · 11 notes', 'u16le[5] / 100']],
  'each field\'s best reading');

  // a note of the demo's recording cannot be taken back: that would write into it
  await tab(page, 'record');
  await page.locator('#main ul.notes li').first().getByRole('button', { name: 'Withdraw' }).click();
  await wait(page, () => !document.querySelector('#toast').hidden &&
    document.querySelector('#toast').textContent.includes('left as it is'));
  await expectRead(() => page.locator('#main ul.notes li.withdrawn').count(), 0);
  // nothing was written into the fleet, nor copied from it into the person's recordings
  assert.deepEqual(fleetNow(), before);
  assert.deepEqual(fs.readdirSync(studio.captures), []);
});

// What the trainer's display says comes next once it sent the packet `hex`: the first phase of the ride
// after the packet's place in its recording (the replay starts at the ride's start) that does something
// else than the phase it is in.
function nextInRide(hex) {
  const recorded = fs.readFileSync(path.join(FLEET, VENDOR), 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l))
    .find((l) => l.type === 'packet' && l.kind === 'notify' && l.data === hex);
  if (!recorded) return null;
  const phases = JSON.parse(fs.readFileSync(path.join(FLEET, 'displays.json'), 'utf8')).find((d) => d.device === K4).phases;
  const now = phases.filter((p) => p.from_ms <= recorded.t).pop();
  const next = phases.find((p) => p.from_ms > recorded.t && p.what !== now.what);
  const s = Math.max(1, Math.round((next.from_ms - recorded.t) / 1000));
  return 'Next: ' + next.what + ' in ' + (s < 60 ? s + ' s' : Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '')) + '.';
}

test('a live demo device says what its display shows, beside where its notes are typed', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio);
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: K4 }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  await wait(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live');
  await wait(page, () => {
    const el = document.querySelector('#main [data-demo-display]');
    return el && !el.hidden && el.querySelectorAll('.stat').length === 3;
  });
  // the display shows what the trainer just sent, as the ride made it: power (u16 LE at 2), cadence
  // (byte 4) and speed (u16 LE at 5, in 0.01 km/h), with the display's one decimal of speed
  // the display as shown, and the readings of what the trainer has sent by then
  const shownAndSent = async () => {
    const shown = await page.evaluate(() => {
      const el = document.querySelector('#main [data-demo-display]');
      const stats = Object.fromEntries([...el.querySelectorAll('.stat')].map((s) => [s.dataset.key, [s.querySelector('b').textContent, s.querySelector('span').textContent]]));
      return { shown: stats, typed: el.querySelector('.hint .mono').textContent };
    });
    const sent = await page.evaluate(async () => {
      const capture = await (await fetch('/api/capture')).json();
      return capture.packets.filter((p) => p[1].startsWith('5a1c0002')).map((p) => p[2]);
    });
    return [shown, sent.map((hex) => {
      const b = Buffer.from(hex, 'hex');
      return [String(b.readUInt16LE(2)), String(b[4]), String(Math.round(b.readUInt16LE(5) / 10) / 10)];
    })];
  };
  const [seen, readings] = await expectThat(shownAndSent, ([s, r]) => Object.keys(s.shown).join() === 'power,cadence,speed' &&
    Object.values(s.shown).map((v) => v[1]).join() === 'power (W),cadence (rpm),speed (km/h)' &&
    r.some((x) => x.join() === Object.values(s.shown).map((v) => v[0]).join()) &&
    s.typed === Object.entries(s.shown).map(([k, v]) => k + '=' + v[0]).join(' '), 'the display, and the readings of what the trainer sent');
  assert.deepEqual(Object.keys(seen.shown), ['power', 'cadence', 'speed']);
  assert.deepEqual(Object.values(seen.shown).map((v) => v[1]), ['power (W)', 'cadence (rpm)', 'speed (km/h)']);
  assert.ok(readings.some((r) => r.join() === Object.values(seen.shown).map((v) => v[0]).join()),
    JSON.stringify(seen.shown) + ' is none of ' + JSON.stringify(readings.slice(-3)));
  assert.equal(seen.typed, Object.entries(seen.shown).map(([k, v]) => k + '=' + v[0]).join(' '));

  // and what the ride does next, from where the newest packet lies in the trainer's recorded ride
  const newest = async () => (await studio.api('/api/capture')).value.packets.filter((p) => p[1].startsWith('5a1c0002')).map((p) => p[2]).pop();
  const [line] = await expectThat(async () => [await page.$eval('#main [data-demo-display] .demo-next', (el) => el.textContent), await newest()],
    ([text, hex]) => hex && text === nextInRide(hex), 'what comes next in the ride');
  assert.match(line, /^Next: .+ in \d+ s\.$/);

  // Record, where the notes are typed, says it too
  await tab(page, 'record');
  await wait(page, () => {
    const el = document.querySelector('#main [data-demo-display]');
    return el && !el.hidden && el.querySelectorAll('.stat').length === 3;
  });
});

test('the simple flow says it too, above where the display\'s numbers are typed', async () => {
  const studio = await suite.start({ demo: true });
  const page = await suite.open(studio);
  await page.locator('.device-card', { hasText: K4 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
  await wait(page, () => {
    const el = document.querySelector('#main [data-demo-display]');
    return el && !el.hidden && el.querySelectorAll('.stat').length === 3 && /^\d+ W · \d+ rpm · [\d.]+ km\/h$/.test(el.querySelector('.hint .mono').textContent) &&
      el.querySelector('.hint').textContent.startsWith('Type each number below with what it means');
  });
});
