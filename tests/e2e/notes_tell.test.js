// What the notes cannot tell, on the real program: the trainer's ride noted under 256 W reads the same
// through one byte and through two, and the page says so beside the field, offers the reading that
// reaches the field's range, and names each solver button by its row; Check says per field what it
// compared and warns of a reading that cannot reach its field's range (a pass with a warning, not a
// plain one), and Save asks before such a table is saved, then waits for a change before saving again. And what is asked while recording is done:
// Save's "Stop the recording first" stops it, a file someone sent is opened once the recording stops,
// and Live says the table being mapped reads the device.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { expectRead, expectText, expectTexts, expectValue } = require('./harness');
const { programSuite } = require('./studio');
const { FLEET, VENDOR, K4, wait, tab, use } = require('./mapping');

const suite = programSuite();
const STREAM = '5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10';
const SERVICE = '5a1c0001-6e2b-4f3a-9d7c-3b8e2f4a6c10';
const LOW = 'k4-low.capture.jsonl';
const table = (power) => ['id: k4', 'name: Trainer K4', 'reader: notify', 'version: 1', 'status: experimental',
  'provenance: bench', 'verified_on: [v1]', 'match:', `  - service: '${SERVICE}'`,
  `notify: {service: '${SERVICE}', characteristic: '${STREAM}'}`, 'stale_after_ms: 3000',
  'fields:', '  power: ' + power, '  cadence: u8[4]', '  speed: u16le[5] / 100', ''].join('\n');

// The trainer's ride as an owner who rode under 256 W would have it: the packets whose power's high byte
// is 0, and the notes of power below 256. One byte and two read the same on every packet.
function lowRide() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-low-'));
  const file = path.join(folder, LOW);
  const lines = fs.readFileSync(path.join(FLEET, VENDOR), 'utf8').split('\n').filter((l) => l).filter((l) => {
    const line = JSON.parse(l);
    if (line.type === 'note') return line.values.power < 256;
    return !(line.type === 'packet' && line.kind === 'notify' && line.data.slice(6, 8) !== '00');
  });
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return { file, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

async function openLow() {
  const ride = lowRide();
  try {
    const studio = await suite.start({ captures: [ride.file], capture: LOW });
    const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
    await wait(page, () => document.querySelector('#chip').textContent.includes(' · capture file') && studioTest.settled());
    return { studio, page };
  } finally {
    ride.remove();
  }
}

// The solver's rows of a field as a person reads them: each row's reading and its buttons' names, the
// primary ones marked.
const solvedRows = (page, field) => page.$$eval(`#main [data-solved="${field}"] li`, (lis) => lis.map((li) =>
  [li.querySelector('.mono').textContent, ...[...li.querySelectorAll('button')].map((b) =>
    (b.getAttribute('aria-label') || b.textContent) + (b.classList.contains('primary') ? ' *' : ''))]));

test('readings that read the same so far are said beside the field, the one that reaches the range is offered, each button named by its row', async () => {
  const { page } = await openLow();
  await tab(page, 'map');
  await page.getByRole('button', { name: 'Find the bytes from my notes' }).click();
  await expectText(page, '#main [data-solved="power"] [data-alike]',
    'u8[2], u16le[2], u16le[2] & 0x7fff and u8[3] * 60 + u8[2] read the same so far: note power above 255 W to tell them apart.');
  // the one that reaches it is recommended, and leads
  const rows = await expectRead(async () => (await solvedRows(page, 'power')).slice(0, 2), [
    ['u16le[2]', 'Show u16le[2] for power, recommended', 'Use u16le[2] for power, recommended *'],
    ['u8[2]', 'Show u8[2] for power', 'Use u8[2] for power']]);
  assert.equal(rows.length, 2);
  // one primary Use in the field: the reading whose reach covers power's range
  await expectRead(async () => (await solvedRows(page, 'power')).flat().filter((name) => name.endsWith(' *')), ['Use u16le[2] for power, recommended *']);
  // a field the notes tell apart says nothing of the kind, and its best fit is the answer
  await expectRead(() => page.$$eval('#main [data-solved="cadence"] [data-alike]', (els) => els.length), 0);
  await expectRead(async () => (await solvedRows(page, 'cadence'))[0], ['u8[4]', 'Show u8[4] for cadence, recommended', 'Use u8[4] for cadence, recommended *']);

  await page.getByRole('button', { name: 'Use u16le[2] for power, recommended', exact: true }).click();
  await expectRead(() => page.$$eval('#main .panel li b', (bs) => bs.map((b) => b.textContent + ' ' + b.nextSibling.textContent)),
    ['power ← u16le[2]']);
});

test('Check says what each field was compared with and warns of a one-byte power; Save asks first, then waits for a change', async () => {
  const { studio, page } = await openLow();
  await tab(page, 'save');
  await page.fill('#main textarea', table('u8[2]'));
  await page.getByRole('button', { name: 'Check', exact: true }).click();
  // a pass with a warning standing is no plain pass: its own words and colour, and said so
  await expectText(page, '#main .badge', 'passes with warnings');
  await expectRead(() => page.$eval('#main .badge', (b) => b.className), 'badge caution');
  await expectRead(() => page.$eval('#said', (el) => el.textContent), /^Check: passes with warnings .*\. Power reads one byte: it cannot show more than 255 W$/);
  await expectTexts(page, '#main [data-region="save-check"] ul.compared li',
    ['cadence: 6 notes, 68–88 rpm', 'power: 6 notes, 96–201 W', 'speed: 6 notes, 29–36.5 km/h']);
  await expectTexts(page, '#main [data-region="save-check"] .check-warning', ['Power reads one byte: it cannot show more than 255 W.']);

  // Save asks, with the warning in the question; "Not yet" saves nothing
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const question = page.getByRole('group', { name: 'Save despite the warning?' });
  // the recommended reading is named; the text typed by hand is changed by hand
  await expectRead(() => question.textContent(), 'Power reads one byte: it cannot show more than 255 W. For power: Use u16le[2] instead. ' +
    'The table text was edited by hand: change power there, then check it again. Save it anyway?Save anywayNot yet');
  await question.getByRole('button', { name: 'Not yet' }).click();
  await expectRead(() => question.count(), 0);
  assert.deepEqual(fs.readdirSync(path.join(studio.registry, 'tables')).filter((f) => f.startsWith('k4')), []);

  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await question.getByRole('button', { name: 'Save anyway' }).click();
  await expectRead(() => page.$eval('#main [data-region="save-save"] p.good', (p) => p.textContent.startsWith('Saved: ')), true);
  // saved: Save waits for the text to change before it saves again
  const saveButton = page.getByRole('button', { name: 'Save', exact: true });
  await expectRead(() => saveButton.isDisabled(), true);
  await expectText(page, '#main .why', 'Saved: change the table to save it again');
  await page.fill('#main textarea', table('u16le[2]'));
  await page.getByRole('button', { name: 'Check', exact: true }).click();
  await expectTexts(page, '#main [data-region="save-check"] .check-warning', []);
  await expectRead(() => saveButton.isDisabled(), false);
});

test('while recording, Save offers to stop it, and Live says the table being mapped reads the device', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await wait(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  await use(page, K4);
  await expectText(page, '#live-status .big', /^(Listening… nothing received yet|Receiving data, but nothing reads it yet)$/);

  await tab(page, 'map');
  await page.fill('#map-expr', 'u16le[2]');
  await page.press('#map-expr', 'Enter');
  await page.selectOption('#main select[aria-label="Which field this reading is"]', 'power');
  await page.getByRole('button', { name: 'Add to table' }).click();
  await tab(page, 'live');
  await expectText(page, '#live-status .big', 'Receiving data, read by the table so far');

  await tab(page, 'save');
  await expectText(page, '#main .why', 'Stop the recording first');
  await page.locator('#main [data-region="save-save"]').getByRole('button', { name: 'Stop recording' }).click();
  await expectRead(async () => (await studio.api('/api/state')).value.session.recording, false);
  await expectRead(() => page.$eval('#chip', (c) => c.textContent.includes(' · recording')), false);
  await expectRead(() => page.$eval('#main .why', (w) => w.textContent), 'Check it first');
});

test('a file someone sent, chosen while recording: "Stop recording and open" stops and opens it; "Keep recording" keeps; the field is emptied', async () => {
  const ride = lowRide();
  try {
    const studio = await suite.start({ devices: FLEET });
    const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
    await wait(page, () => document.querySelector('#chip').textContent.includes('radio:'));
    await use(page, K4);
    await tab(page, 'recordings');

    const dialog = page.getByRole('dialog');
    await page.setInputFiles('#upload-file', ride.file);
    await dialog.getByRole('button', { name: 'Keep recording' }).click();
    await expectValue(page, '#upload-file', '');
    await expectRead(async () => (await studio.api('/api/state')).value.session.recording, true);

    // the same file again asks again
    await page.setInputFiles('#upload-file', ride.file);
    await dialog.getByRole('button', { name: 'Stop recording and open' }).click();
    await expectRead(async () => {
      const s = (await studio.api('/api/state')).value.session;
      return [s.recording, !!s.from_file, path.basename(s.file).startsWith('k4-low-received-')];
    }, [false, true, true]);
    await expectText(page, '#tabs button.on', /Record/);
    await expectRead(() => page.$eval('#chip', (c, name) => c.textContent.startsWith(name + ' · capture file'), K4), true);
    await tab(page, 'recordings');
    await expectValue(page, '#upload-file', '');
  } finally {
    ride.remove();
  }
});
