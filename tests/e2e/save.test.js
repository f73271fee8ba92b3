// Save on the real program with the demo fleet: the table's text is never rebuilt while notes, packets
// and checks come in; a check that compared nothing with the device's display says so and Save asks
// once; a draft changed elsewhere leaves typed text and asks; the git steps only where the registry is
// in a git work tree, else where the files went.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DEADLINE_MS, until, expectRead, expectText, expectValue, settled } = require('./harness');
const { programSuite } = require('./studio');

const ROOT = path.join(__dirname, '..', '..');
const FLEET = path.join(ROOT, 'data', 'fleet');
const RIDE = path.join(FLEET, 'vendor-trainer.capture.jsonl');

const SERVICE = '5a1c0001-6e2b-4f3a-9d7c-3b8e2f4a6c10';
const TABLE = ['id: k4', 'name: Trainer K4', 'reader: notify', 'version: 1', 'status: experimental', 'provenance: bench',
  'verified_on: [v1]', 'match:', `  - service: '${SERVICE}'`,
  `notify: {service: '${SERVICE}', characteristic: '5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10'}`, 'stale_after_ms: 3000',
  'fields:', '  power: u16le[2]', '  cadence: u8[4]', '  speed: u16le[5] / 100', ''].join('\n');
const NOTHING = "nothing was compared with the device's display: note what it shows, or confirm a value on Live";

const suite = programSuite();
const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 50 });
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');

// The trainer's ride without the notes of what its display showed.
function rideWithoutNotes() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-save-'));
  const file = path.join(folder, 'k4-unnoted.capture.jsonl');
  const lines = fs.readFileSync(RIDE, 'utf8').split('\n').filter((l) => l && !l.includes('"type":"note"'));
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return { file, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

async function open(studio) {
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:') && window.__sources.length === 1);
  return page;
}

// Opens a file of the captures folder from Recordings and writes the table on Save, then checks it.
async function checkTable(page, file) {
  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: file }).locator('button', { hasText: 'Open' }).click();
  await wait(page, (name) => document.querySelector('#chip').textContent.startsWith(name), 'Trainer K4');
  await tab(page, 'save');
  await page.fill('#main textarea', TABLE);
  await page.click('button:text-is("Check")');
  await wait(page, () => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === 'passes');
}

// The fleet's Trainer K4 chosen on Devices, recording, and Save shown.
async function k4OnSave() {
  const studio = await suite.start({ devices: FLEET });
  const page = await open(studio);
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: 'Trainer K4' }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  await wait(page, () => document.querySelector('#chip').textContent.startsWith('Trainer K4 · recording · '));
  await tab(page, 'save');
  return { studio, page };
}

test('typing in the table while notes, packets and checks come in keeps the field, its text and its caret', async () => {
  const { studio, page } = await k4OnSave();
  await until(page, () => studioTest.settled());
  // what the event stream brings, counted by type
  await page.evaluate(() => {
    window.__heard = {};
    window.__sources[0].addEventListener('message', (e) => {
      const { type } = JSON.parse(e.data);
      window.__heard[type] = (window.__heard[type] || 0) + 1;
    });
  });
  await page.click('#main textarea');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('# typed ');
  const before = await page.evaluate(() => {
    window.__editor = document.activeElement;
    window.__editor.setSelectionRange(3, 3);
    return { drawn: studioTest.drawn(), text: window.__editor.value };
  });
  assert.match(before.text, /# typed $/);

  // a note, a check of another text (the service publishes it), and packets meanwhile
  assert.equal((await studio.api('/api/note', { text: 'power=150' })).status, 200);
  assert.equal((await studio.api('/api/table/check', { yaml: TABLE })).status, 200);
  await wait(page, () => window.__heard.note >= 1 && window.__heard.checked >= 1 && window.__heard.packet >= 3);
  await settled(page);
  await expectRead(() => page.evaluate(() => {
    const editor = document.querySelector('#main textarea');
    return { same: editor === window.__editor, focused: document.activeElement === editor, text: editor.value,
      caret: [editor.selectionStart, editor.selectionEnd], drawn: studioTest.drawn(),
      checked: document.querySelector('#main .badge') !== null };
  }), { same: true, focused: true, text: before.text, caret: [3, 3], drawn: before.drawn, checked: true }, 'the editor after the events');
  // typing goes on where the caret was
  await page.keyboard.type('x');
  const typed = before.text.slice(0, 3) + 'x' + before.text.slice(3);
  await expectValue(page, '#main textarea', typed);
  // Save drawn whole again after another tab shows the text as typed
  await tab(page, 'devices');
  await tab(page, 'save');
  await wait(page, (text) => document.querySelector('#main textarea') && document.querySelector('#main textarea').value === text, typed);
});

test('a check that compared nothing with the display says so; Save asks once; outside git the files are named', async () => {
  const ride = rideWithoutNotes();
  try {
    const studio = await suite.start({ devices: FLEET, captures: [ride.file] });
    const page = await open(studio);
    const saves = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/save')) saves.push(r); });
    await checkTable(page, 'k4-unnoted.capture.jsonl');
    await expectText(page, '#main .nothing-compared', NOTHING);
    // the check's own verdict and summary stay as the service gave them
    await expectText(page, '#main p:has(.badge)', /passes .* 0 noted values, 0 confirmed, 0 marked wrong$/);

    await page.click('button.primary:text-is("Save")');
    await wait(page, () => document.querySelector('#main .ask') !== null);
    assert.equal(saves.length, 0);
    await expectRead(() => page.isDisabled('button.primary:text-is("Save")'), true);
    // "Not yet" puts the question away; a second Save asks again
    await page.click('#main .ask button:text-is("Not yet")');
    await wait(page, () => document.querySelector('#main .ask') === null);
    await page.click('button.primary:text-is("Save")');
    await page.click('#main .ask button:text-is("Save anyway")');
    await wait(page, () => document.querySelector('#main p.good') && document.querySelector('#main p.good').textContent.startsWith('Saved: '));
    assert.equal(saves.length, 1);
    assert.ok(fs.existsSync(path.join(studio.registry, 'tables', 'k4.yaml')));
    // the registry is in no git work tree: no git steps, and where the files went
    await expectRead(() => page.$('#main pre'), null);
    await expectText(page, '#main .saved-in', new RegExp('^The files are in ' + path.join(studio.registry, 'tables') + '\\. '));
  } finally {
    ride.remove();
  }
});

test("a check held against the display's notes says nothing more, Save saves at once, and in git gives the steps", async () => {
  const studio = await suite.start({ devices: FLEET, captures: [RIDE] });
  // the folder that holds the registry becomes a git work tree
  fs.mkdirSync(path.join(studio.home, '.git'));
  const page = await open(studio);
  await checkTable(page, path.basename(RIDE));
  await expectRead(() => page.$('#main .nothing-compared'), null);
  await page.click('button.primary:text-is("Save")');
  await wait(page, () => document.querySelector('#main p.good') && document.querySelector('#main p.good').textContent.startsWith('Saved: '));
  await expectRead(() => page.$('#main .ask'), null);
  await expectRead(() => page.$('#main .saved-in'), null);
  const steps = (await page.textContent('#main pre')).split('\n');
  assert.equal(steps[0], 'git checkout -b add-k4');
  assert.match(steps[1], /^git add registry\/tables\/k4\.yaml registry\/tables\/k4\.capture\.jsonl$/);
});

test('a draft changed elsewhere never replaces typed text: the editor says so, and keeps or loads it as the person chooses', async () => {
  const { studio, page } = await k4OnSave();
  await wait(page, () => studioTest.settled() && studioTest.state().stream !== null);
  const stream = await page.evaluate(() => studioTest.state().stream);
  const editor = '#main textarea';
  const notice = '#main [data-region="save-editor"] .draft-elsewhere';
  // the table changed elsewhere (Map, the assistant): its draft event, and the page's state once it is in
  const design = async (fields) => {
    const mappings = fields.map((field, k) => ({ field, expr: 'u8[' + (k + 4) + ']' }));
    assert.equal((await studio.api('/api/table/design', { stream, mappings })).status, 200);
    await wait(page, (n) => studioTest.settled() && (studioTest.state().state.session.design || { mappings: [] }).mappings.length === n, fields.length);
    return (await studio.api('/api/draft')).value.draft;
  };

  // nothing typed: the new draft is the editor's text
  const first = await design(['power']);
  await wait(page, ([sel, text]) => document.querySelector(sel).value === text, [editor, first]);
  await expectRead(() => page.$(notice), null);

  await page.click(editor);
  await page.keyboard.press('Control+End');
  await page.keyboard.type('# mine\n');
  const typed = first + '# mine\n';
  await page.$eval(editor, (el) => { el.marked = true; });
  // [the person's answer, what the editor holds after it]
  const answers = [['Keep mine', () => typed], ['Load it', (draft) => draft]];
  const fields = ['power'];
  for (const [answer, after] of answers) {
    fields.push(['cadence', 'speed'][fields.length - 1]);
    const draft = await design(fields);
    await wait(page, (sel) => document.querySelector(sel) !== null, notice);
    await expectText(page, notice + ' p', 'The draft was changed elsewhere.');
    await expectRead(() => page.$eval(editor, (el) => [el.marked === true, el.value]), [true, typed], answer);
    await page.click(notice + ' button:text-is("' + answer + '")');
    await wait(page, (sel) => document.querySelector(sel) === null, notice);
    await expectRead(() => page.$eval(editor, (el) => [el.marked === true, el.value]), [true, after(draft)], answer);
  }
  // what was loaded is the service's own: the next draft replaces it, without asking
  const last = await design(['power', 'cadence', 'speed', 'resistance']);
  await wait(page, ([sel, text]) => document.querySelector(sel).value === text, [editor, last]);
  await expectRead(() => page.$(notice), null);
});
