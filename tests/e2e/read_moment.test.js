// When the display was read and what the check makes of a reading, on the real program with the demo
// fleet: a note typed slowly while the trainer records is kept at the moment of its first key, not of
// its Enter; a table whose power reads one byte passes with warnings, not the green pass, and is said
// so; Save's question offers the reading the solver recommends, and taking it saves that reading.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { expectRead, expectThat, expectText, expectTexts } = require('./harness');
const { programSuite } = require('./studio');
const { FLEET, VENDOR, K4, wait, tab, use } = require('./mapping');

const suite = programSuite();
const NOTE = 'input[placeholder="power=150 cadence=82"]';
const WARNING = 'Power reads one byte: it cannot show more than 255 W.';
const LOW = 'k4-noted-low.capture.jsonl';

const full = async (studio) => {
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await wait(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  return page;
};

test('a note typed slowly while recording is kept at the moment of its first key, not of its Enter', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await full(studio);
  await use(page, K4);
  const started = (await studio.api('/api/state')).value.session.started_ms;
  assert.equal(typeof started, 'number');
  await tab(page, 'record');
  await page.locator(NOTE).click();
  const before = await page.evaluate(() => Date.now());
  await page.keyboard.type('p');
  const after = await page.evaluate(() => Date.now());
  await expectText(page, '[data-region="moment-record-note"] span', /^Marked at \d+:\d\d: the note is timed then\.$/);
  // the rest typed once the recording has gone on for 3 s more, as its own packets say
  const newest = async () => Math.max(0, ...(await studio.api('/api/capture')).value.packets.map((p) => p[0]));
  await expectThat(newest, (t) => t >= after - started + 3000, 'the recording 3 s on');
  await page.keyboard.type('ower=150', { delay: 20 });
  await page.locator(NOTE).press('Enter');
  const notes = await expectThat(async () => (await studio.api('/api/capture')).value.notes.filter((n) => n.text === 'power=150'),
    (found) => found.length === 1, 'the note in the recording');
  const [note] = notes;
  // the page's clock and the recording's zero give the moment of the first key, to the millisecond
  assert.ok(note.t >= Math.floor(before - started) && note.t <= Math.ceil(after - started),
    `the note at ${note.t} ms, the first key between ${before - started} and ${after - started} ms`);
  assert.deepEqual(note.values, { power: 150 });
  // and it was sent later: the recording's own line keeps when it was typed
  assert.ok(note.typed >= note.t + 3000, JSON.stringify(note));
  await expectRead(() => page.locator(NOTE).inputValue(), '');
  await expectRead(() => page.$eval('[data-region="moment-record-note"] .drop-mark', (b) => b.hidden), true);
});

// The trainer's whole ride, its efforts above 255 W among its packets, with only the notes of power under
// 256: one byte and two read every note alike, only the stream tells them apart.
function notedLow() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-moment-'));
  const file = path.join(folder, LOW);
  const lines = fs.readFileSync(path.join(FLEET, VENDOR), 'utf8').split('\n').filter((l) => l)
    .filter((l) => JSON.parse(l).type !== 'note' || JSON.parse(l).values.power < 256);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return { file, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

test('a one-byte power passes with warnings, not green, and is said; Save offers the recommended reading, which is saved', async () => {
  const ride = notedLow();
  let studio;
  try {
    studio = await suite.start({ captures: [ride.file], capture: LOW });
  } finally {
    ride.remove();
  }
  const page = await full(studio);
  await wait(page, () => document.querySelector('#chip').textContent.includes(' · capture file') && studioTest.settled());
  await tab(page, 'map');
  await page.getByRole('button', { name: 'Find the bytes from my notes' }).click();
  // the one-byte reading fits every note; the solver recommends the one that reaches power's range
  const recommended = page.getByRole('button', { name: 'Use u16le[2] for power, recommended', exact: true });
  await recommended.waitFor();
  await page.getByRole('button', { name: 'Use u8[2] for power', exact: true }).click();
  for (const field of ['cadence', 'speed']) {
    await page.locator(`#main [data-solved="${field}"] button[aria-label^="Use "][aria-label$=" for ${field}, recommended"]`).click();
  }
  await expectRead(() => page.$$eval('#main .panel li b', (bs) => bs.map((b) => b.textContent + ' ' + b.nextSibling.textContent)),
    ['power ← u8[2]', 'cadence ← u8[4]', 'speed ← u16le[5] / 100']);

  await tab(page, 'save');
  await page.getByRole('button', { name: 'Check', exact: true }).click();
  await expectText(page, '#main .badge', 'passes with warnings');
  // the caution's colour, not the pass's green
  const colours = await page.evaluate(() => {
    const style = getComputedStyle(document.body);
    return { badge: getComputedStyle(document.querySelector('#main .badge')).color,
      good: style.getPropertyValue('--tint-good').trim(), caution: style.getPropertyValue('--tint-caution').trim() };
  });
  const rgb = (hex) => 'rgb(' + [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16)).join(', ') + ')';
  assert.notEqual(colours.badge, rgb(colours.good));
  assert.equal(colours.badge, rgb(colours.caution));
  await expectRead(() => page.$eval('#said', (el) => el.textContent), /^Check: passes with warnings .*Power reads one byte: it cannot show more than 255 W$/);
  await expectTexts(page, '#main [data-region="save-check"] .check-warning', [WARNING]);

  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const question = page.getByRole('group', { name: 'Save despite the warning?' });
  await expectRead(() => question.locator('p').textContent(), WARNING + ' For power: Use u16le[2] instead. Save it anyway?');
  await expectTexts(page, '#main .ask button', ['Use u16le[2] instead', 'Save anyway', 'Not yet']);
  await question.getByRole('button', { name: 'Use u16le[2] instead for power' }).click();
  await expectText(page, '#main .saved-result', /^Saved: /);
  // the table saved reads power through the two bytes, the rest as mapped
  const tables = path.join(studio.registry, 'tables');
  const saved = fs.readdirSync(tables).filter((f) => f.endsWith('.yaml') && fs.readFileSync(path.join(tables, f), 'utf8').includes('5a1c0002'));
  assert.equal(saved.length, 1, saved.join());
  const text = fs.readFileSync(path.join(tables, saved[0]), 'utf8');
  const fields = Object.fromEntries(text.slice(text.indexOf('\nfields:\n') + 9).split('\n').filter((l) => l.startsWith('  '))
    .map((l) => l.trim().split(/: /)).map(([key, expr]) => [key, JSON.parse(expr)]));
  assert.deepEqual(fields, { cadence: 'u8[4]', speed: 'u16le[5] / 100', power: 'u16le[2]' });
  // checked again as saved: no warning stands
  await expectTexts(page, '#main [data-region="save-check"] .check-warning', []);
});
