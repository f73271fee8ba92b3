// What a person who does not look at the screen meets, on the real program: Check and Save say their
// verdicts, questions and results in the live regions as the screen shows them; the keyboard stays on
// the control pressed, or goes to the result or the question, never to the page's body; every dialog
// is named by its heading; buttons that repeat a word carry their row's name.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DEADLINE_MS, until, expectRead, expectThat, expectText } = require('./harness');
const { programSuite } = require('./studio');

const ROOT = path.join(__dirname, '..', '..');
const FLEET = path.join(ROOT, 'data', 'fleet');
const RIDE = path.join(FLEET, 'vendor-trainer.capture.jsonl');
const SHOTS = process.env.MOVRA_SHOTS || path.join(ROOT, 'build', 'e2e');
const SERVICE = '5a1c0001-6e2b-4f3a-9d7c-3b8e2f4a6c10';
const table = (power) => ['id: k4', 'name: Trainer K4', 'reader: notify', 'version: 1', 'status: experimental',
  'provenance: bench', 'verified_on: [v1]', 'match:', `  - service: '${SERVICE}'`,
  `notify: {service: '${SERVICE}', characteristic: '5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10'}`, 'stale_after_ms: 3000',
  'fields:', '  power: ' + power, '  cadence: u8[4]', ''].join('\n');

const suite = programSuite();
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');

// What the live regions say, both of them, and where the keyboard is: a control's words or name.
const heard = (page) => page.evaluate(() => document.querySelector('#said').textContent + ' | ' +
  document.querySelector('#said-alert').textContent);
const said = (page) => page.$eval('#said', (el) => el.textContent);
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  return el.tagName.toLowerCase() + ': ' + (el.getAttribute('aria-label') || el.textContent).trim();
});

async function open(studio, advanced = true) {
  const page = await suite.open(studio, { storage: advanced ? { 'movra-advanced': '1' } : {} });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:') && window.__sources.length === 1);
  await page.waitForFunction(() => studioTest.settled(), null, { timeout: DEADLINE_MS });
  return page;
}

// The trainer's ride without the notes of its display.
function rideWithoutNotes() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-said-'));
  const file = path.join(folder, 'k4-unnoted.capture.jsonl');
  const lines = fs.readFileSync(RIDE, 'utf8').split('\n').filter((l) => l && !l.includes('"type":"note"'));
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return { file, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

test('Check and Save say what the screen shows, and the keyboard goes to the result or the question', async () => {
  const ride = rideWithoutNotes();
  try {
    const studio = await suite.start({ devices: FLEET, captures: [ride.file] });
    const page = await open(studio);
    await tab(page, 'recordings');
    await page.getByRole('button', { name: 'Open k4-unnoted.capture.jsonl' }).click();
    await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4'));
    await tab(page, 'save');

    // a table that does not compile: the reason is said, and the keyboard stays on Check
    await page.fill('#main textarea', table('u16le[2'));
    await page.focus('#main button:text-is("Check")');
    await page.keyboard.press('Enter');
    await expectText(page, '#main .badge', 'does not compile');
    await expectRead(() => heard(page), /Check: does not compile.*u16le\[2.*expected '\]'/);
    await expectRead(() => focused(page), 'button: Check');

    // one that compiles and compared nothing: the warning on screen is said with the verdict
    await page.fill('#main textarea', table('u16le[2]'));
    await page.focus('#main button:text-is("Check")');
    await page.keyboard.press('Enter');
    await expectText(page, '#main .badge', 'passes');
    await expectRead(() => heard(page), /^Check: passes .*nothing was compared with the device's display/);
    await expectRead(() => focused(page), 'button: Check');

    // Save asks first: the question is said and has the keyboard
    await page.focus('#main button:text-is("Save")');
    await page.keyboard.press('Enter');
    await expectRead(() => heard(page), /Save it anyway\?/);
    await expectRead(() => focused(page), /^p: Nothing was compared .* Save it anyway\?$/);
    await page.keyboard.press('Tab');
    await expectRead(() => focused(page), 'button: Save anyway');
    await page.keyboard.press('Enter');
    await expectRead(() => said(page), /^Saved: registry\/tables\/k4\.yaml and registry\/tables\/k4\.capture\.jsonl$/);
    await expectRead(() => focused(page), /^p: Saved: registry\/tables\//);

    // saved again once changed: the table is there, and the question to replace it is said and has the keyboard
    await page.fill('#main textarea', table('u16le[2]') + '# again\n');
    await page.focus('#main button:text-is("Check")');
    await page.keyboard.press('Enter');
    await expectText(page, '#main .badge', 'passes');
    await page.waitForFunction(() => studioTest.settled(), null, { timeout: DEADLINE_MS });
    await page.focus('#main button:text-is("Save")');
    await page.keyboard.press('Enter');
    await expectRead(() => focused(page), /^p: Nothing was compared .* Save it anyway\?$/);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await expectRead(() => heard(page), /Replace the existing table\?/);
    await expectRead(() => focused(page), 'button: Replace the existing table');
  } finally {
    ride.remove();
  }
});

test('a dialog is named by its heading; rows\' buttons by their device or file; Stop keeps the keyboard', async () => {
  const studio = await suite.start({ devices: FLEET, captures: [RIDE] });
  const page = await open(studio);
  await tab(page, 'devices');
  await page.getByRole('button', { name: 'Use Trainer K4' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4 · recording · '));
  await tab(page, 'devices');
  // every Use and Open of the list says whose it is
  await expectRead(async () => {
    const names = await page.$$eval('#devices-table button', (bs) => bs
      .filter((b) => ['Use', 'Open'].includes(b.textContent)).map((b) => b.getAttribute('aria-label')));
    return names.length > 1 && names.every((n) => /^(Use|Open) \S/.test(n || '')) && names.includes('Open Trainer K4') ? 'named' : names;
  }, 'named', 'the devices\' buttons named by their row');

  await tab(page, 'recordings');
  await page.getByRole('button', { name: 'Open vendor-trainer.capture.jsonl' }).click();
  const dialog = page.getByRole('dialog', { name: 'Stop recording Trainer K4 and open vendor-trainer.capture.jsonl?' });
  await expectRead(() => dialog.count(), 1);
  await page.screenshot({ path: path.join(SHOTS, 'said-dialog.png') });
  await page.keyboard.press('Escape');
  await expectRead(() => dialog.count(), 0);

  // every Withdraw says which note it takes back
  for (const text of ['power=150', 'cadence=80']) assert.equal((await studio.api('/api/note', { text })).status, 200);
  await tab(page, 'record');
  await expectRead(async () => (await page.$$eval('#main ul.notes button', (bs) => bs.map((b) => b.getAttribute('aria-label'))))
    .map((name) => name.replace(/ at \d+:\d\d$/, ' at m:ss')), ['Withdraw the note cadence=80 at m:ss', 'Withdraw the note power=150 at m:ss']);

  // Stop recording by the keyboard: the keyboard stays where the button stood
  await page.focus('#main button:text-is("Stop recording")');
  await page.keyboard.press('Enter');
  await expectRead(() => focused(page), 'button: Record again (a new file)');
});

test('Stop recording on Save\'s tab by the keyboard: the keyboard goes to what the stop changed, and it is said', async () => {
  // checked while it recorded: Save is what the stop makes ready; not checked: the Check it waits for
  const cases = [
    [true, 'button: Save', 'Recording stopped. Save is ready.'],
    [false, 'button: Check', 'Recording stopped. Check it first.'],
  ];
  for (const [checked, to, words] of cases) {
    const studio = await suite.start({ devices: FLEET });
    const page = await open(studio);
    await tab(page, 'devices');
    await page.getByRole('button', { name: 'Use Trainer K4' }).click({ timeout: DEADLINE_MS });
    await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4 · recording · '));
    await tab(page, 'save');
    if (checked) {
      await page.fill('#main textarea', table('u16le[2]'));
      await page.getByRole('button', { name: 'Check', exact: true }).click();
      await expectText(page, '#main .badge', 'passes');
    }
    await expectText(page, '#main .why', 'Stop the recording first');
    await page.focus('#main [data-region="save-save"] button:text-is("Stop recording")');
    await page.keyboard.press('Enter');
    await expectRead(() => focused(page), to, String(checked));
    await expectRead(() => said(page), words, String(checked));
    await expectRead(() => page.$eval('#chip', (c) => c.textContent.includes(' · recording')), false);
    await page.context().close();
  }
});

test('the simple flow: Connect names its device and the keyboard goes to its numbers; Start keeps it', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, false);
  const connect = page.getByRole('button', { name: 'Connect Trainer K4' });
  await connect.waitFor({ timeout: DEADLINE_MS });
  await connect.focus();
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4'));
  await expectRead(() => focused(page), /^h1: /);

  const start = page.locator('#main button.hold-start');
  if (!(await page.$eval('details.hold', (d) => d.open))) await page.click('details.hold summary');
  await start.focus();
  await page.keyboard.press('Enter');
  await expectRead(() => start.textContent(), /^Hold it… \d+ s$/);
  await expectRead(() => focused(page), /^button: Hold it… \d+ s$/);
  await expectRead(() => start.getAttribute('aria-disabled'), 'true', 'the hold button\'s aria-disabled');
});

test('the simple flow says its devices are the demo\'s; My recordings opens the demo\'s recordings', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, false);
  await expectText(page, '#main [data-demo-devices]', 'These are the demo’s devices: recordings that come with Movra ' +
    'Studio, played as if they were in range. No real device is connected.');
  await page.getByRole('button', { name: 'Connect Trainer K4' }).waitFor({ timeout: DEADLINE_MS });
  await page.screenshot({ path: path.join(SHOTS, 'said-simple-demo.png'), fullPage: true });

  await page.click('#my-recordings');
  await page.getByRole('button', { name: 'Open vendor-trainer.capture.jsonl in the Studio' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4') &&
    document.querySelector('#tabs button.on') && document.querySelector('#tabs button.on').dataset.tab === 'map');
  await expectText(page, '#main h2', 'Pick the bytes');
});

test('a half-typed note outlives a reload of the page', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await open(studio);
  await tab(page, 'devices');
  await page.getByRole('button', { name: 'Use Trainer K4' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4 · recording · '));
  await tab(page, 'record');
  const note = page.getByRole('textbox', { name: 'A note: what the display shows now' });
  await note.fill('power=1');
  await page.reload();
  await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4 · recording · '));
  await tab(page, 'record');
  await expectRead(() => note.inputValue(), 'power=1');
});

test('Map\'s chosen bytes and field outlive a reload of the page', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio);
  await tab(page, 'recordings');
  await page.getByRole('button', { name: 'Open vendor-trainer.capture.jsonl' }).click();
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 0);
  await page.click('#main [data-grid="select"] [data-focus="byte-2"]');
  await page.click('#main [data-grid="select"] [data-focus="byte-3"]');
  await page.selectOption('#main [data-region="map-field"] select', 'power');
  const chosen = () => page.evaluate(() => [
    [...document.querySelectorAll('#main [data-grid="select"] [aria-selected="true"]')].map((b) => b.title),
    document.querySelector('#main [data-region="map-field"] select').selectedOptions[0].textContent]);
  const want = [['position 2', 'position 3'], 'Power (W)'];
  await expectRead(chosen, want);
  await page.reload();
  await until(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4'));
  await expectRead(chosen, want);
});

test('an e-mail address typed to be sent is never written into the tab\'s storage, unlike the words beside it', async () => {
  const studio = await suite.start({ devices: FLEET });
  const page = await open(studio, false);
  await page.getByRole('button', { name: 'Connect Trainer K4' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#chip').textContent.includes(' · recording · ') &&
    document.querySelector('#send-comment') !== null);
  await page.fill('#send-email', 'rider@example.com');
  await page.fill('#send-comment', 'Level is missing.');
  await until(page, () => (window.sessionStorage.getItem('movra-typed') || '').includes('Level is missing.'));
  await expectThat(() => page.evaluate(() => window.sessionStorage.getItem('movra-typed')), (kept) => !kept.includes('rider@example.com'),
    'the words kept in the tab\'s storage');
});
