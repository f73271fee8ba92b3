// The page in real use, on the real program: a recording is never ended unasked, every recording says
// how many values its notes hold, a service that has stopped is said and leaves nothing pressable that
// needs it, and the small faults a newcomer met are gone.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { DEADLINE_MS, holding, expectRead, expectThat, expectNoMatch } = require('./harness');
const { programSuite } = require('./studio');

const B2 = 'Bike Computer B2';
const K4 = 'Trainer K4';
const TREADMILL = 'treadmill.capture.jsonl';
const ASK = 'Stop recording ' + B2 + ' and open ' + TREADMILL + '?';

const suite = programSuite();

// Waits until `fn` (run in the page) holds on a page that has nothing pending, reading it again until then.
async function see(page, fn, arg) {
  const deadline = Date.now() + DEADLINE_MS;
  const options = { timeout: DEADLINE_MS, polling: 50 };
  for (;;) {
    await page.waitForFunction(fn, arg, options);
    await page.waitForFunction(() => studioTest.settled(), null, options);
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > deadline) throw new Error('the page did not settle with ' + fn);
  }
}

async function open(studio, advanced) {
  const page = await suite.open(studio, { storage: { 'movra-advanced': advanced ? '1' : '0' } });
  await see(page, () => window.__sources && window.__sources.length === 1 && window.__sources[0].opens >= 1);
  return page;
}

const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const session = (page) => page.evaluate(() => {
  const s = studioTest.state().state.session;
  return s && { name: s.name, file: s.file, recording: s.recording, fromFile: s.from_file };
});
const dialogAsks = (page, words) => see(page, (w) => {
  const d = document.querySelector('#dialog');
  return d.open && d.querySelector('h2').textContent === w;
}, words);
const answer = async (page, button) => {
  await page.click('#dialog button:text-is("' + button + '")');
  await see(page, () => !document.querySelector('#dialog').open);
};

test('another source while recording: asked first in the full Studio, keeping it changes nothing, and the noted values are counted', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, true);
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: B2 }).getByRole('button', { name: 'Use' }).click();
  await see(page, () => document.querySelector('#chip').textContent.includes(' · recording'));
  await tab(page, 'record');
  await page.fill('#main input[aria-label^="A note"]', 'power=150 cadence=80');
  await page.press('#main input[aria-label^="A note"]', 'Enter');
  await see(page, () => document.querySelectorAll('#main ul.notes li').length === 1);
  const recording = await session(page);

  // the recording's own row counts its noted values, as the demo's do
  await tab(page, 'recordings');
  const own = page.locator('#main ul.list li', { hasText: recording.file.split('/').pop() });
  await see(page, (name) => [...document.querySelectorAll('#main ul.list li')].some((li) => li.textContent.includes(name) &&
    li.querySelector('[data-noted]') && li.querySelector('[data-noted]').textContent === '2 noted values'), recording.file.split('/').pop());
  await expectRead(() => own.count(), 1, 'the rows of the recording');

  // another file: asked; kept, nothing changed
  const row = page.locator('#main ul.list li', { hasText: TREADMILL });
  await row.getByRole('button', { name: 'Open' }).click();
  await dialogAsks(page, ASK);
  await answer(page, 'Keep recording');
  await expectRead(() => session(page), recording, 'the session kept');
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'recordings', 'the tab shown');
  await see(page, () => document.querySelector('#chip').textContent.includes(' · recording'));

  // Escape keeps it too
  await row.getByRole('button', { name: 'Open' }).click();
  await dialogAsks(page, ASK);
  await page.keyboard.press('Escape');
  await see(page, () => !document.querySelector('#dialog').open);
  await expectRead(() => session(page), recording, 'the session kept');

  // said yes: the recording ends and the file opens
  await row.getByRole('button', { name: 'Open' }).click();
  await dialogAsks(page, ASK);
  await answer(page, 'Stop recording and open');
  await see(page, (n) => document.querySelector('#tabs button.on').dataset.tab === 'map' &&
    document.querySelector('#chip').textContent.startsWith(n), 'Treadmill R5');
  await expectRead(async () => (await session(page)).fromFile, true, 'the session is the file\'s');

  // a device chosen while a file is open asks nothing
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: K4 }).getByRole('button', { name: 'Use' }).click();
  await see(page, (n) => document.querySelector('#chip').textContent.startsWith(n + ' · recording'), K4);
  await expectRead(() => page.$eval('#dialog', (d) => d.open), false, 'the dialog open');
});

test('another device while recording in the simple flow: asked first; My recordings counts notes and lists the demo\'s after the person\'s own', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, false);
  const card = (name) => page.locator('#main .device-card', { hasText: name }).locator('button.connect');
  await card(B2).click();
  await see(page, (n) => document.querySelector('#main h1') && document.querySelector('#main h1').textContent === n &&
    document.querySelector('#chip').textContent.includes(' · recording'), B2);
  const recording = await session(page);

  await page.click('#main button:text-is("Choose another device")');
  await card(K4).click();
  await dialogAsks(page, 'Stop recording ' + B2 + ' and open ' + K4 + '?');
  await answer(page, 'Keep recording');
  await expectRead(() => session(page), recording, 'the session kept');

  await card(K4).click();
  await dialogAsks(page, 'Stop recording ' + B2 + ' and open ' + K4 + '?');
  await answer(page, 'Stop recording and open');
  await see(page, (n) => document.querySelector('#chip').textContent.startsWith(n + ' · recording'), K4);

  // the person's recordings first, each with its count, then the demo's
  await page.click('#my-recordings');
  await see(page, () => document.querySelectorAll('#main .rec-row').length > 2);
  // each row as [the demo's, its noted values]
  await expectThat(() => page.$$eval('#main .rec-row', (els) => els.map((r) => [r.classList.contains('demo'),
    r.querySelector('[data-noted]') ? r.querySelector('[data-noted]').textContent : null])), (rows) => {
    const demoFrom = rows.findIndex(([demo]) => demo);
    return demoFrom >= 1 && rows.slice(demoFrom).every(([demo]) => demo) && rows.some(([demo, noted]) => demo && noted === '33 noted values');
  }, 'My recordings: the person\'s own rows, then the demo\'s, one of them with 33 noted values');
  await expectRead(() => page.locator('#main .empty-note').count(), 0, 'the empty notes');
});

test('a service that stopped is said: no live status, nothing pressable that needs it, a failed request in words, the text typed kept; then back', async () => {
  const STOPPED = 'Movra Studio is not running. Start it again: this page comes back by itself.';
  const NO_ANSWER = 'Movra Studio did not answer: it is not running. Start it again, then try once more.';
  const studio = await suite.start({ demo: true, front: true });
  const page = await open(studio, true);
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const el = document.querySelector('#toast');
      if (!el.hidden) window.__toasts.push(el.textContent);
    }).observe(document.querySelector('#toast'), { childList: true });
  });
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: B2 }).getByRole('button', { name: 'Use' }).click();
  await see(page, () => document.querySelector('#chip').textContent.includes(' · recording'));
  await tab(page, 'record');
  const note = '#main input[aria-label^="A note"]';
  await page.fill(note, 'power=1');

  await studio.stop();
  await see(page, (w) => !document.querySelector('#gone').hidden && document.querySelector('#gone').textContent === w, STOPPED);
  await expectRead(() => page.textContent('#chip'), 'Movra Studio is not running', 'the chip');
  // nothing that needs the service can be pressed; the text typed stays
  await expectRead(() => page.$$eval('#main button', (els) => els.filter((b) => !b.disabled).map((b) => b.textContent)), [],
    'the buttons that can be pressed');
  await expectRead(() => page.inputValue(note), 'power=1', 'the note typed');
  // a request made anyway is said in words
  await page.press(note, 'Enter');
  await see(page, (w) => window.__toasts.includes(w), NO_ANSWER);
  await expectRead(() => page.inputValue(note), 'power=1', 'the note typed');
  // no rates, no recording
  await tab(page, 'devices');
  await see(page, () => document.querySelectorAll('#devices-table tbody tr td.num').length > 0);
  await expectRead(async () => [...new Set(await page.$$eval('#devices-table tbody tr', (rows) => rows.filter((r) => r.cells.length === 6)
    .flatMap((r) => [r.cells[2].textContent, r.cells[3].textContent, r.cells[4].textContent])))], ['–'], 'the devices\' rates');
  await expectNoMatch(() => page.textContent('#devices-table'), /Recording /, 'the devices');

  // back as before: the stream reopens, the session is gone and said so
  await studio.start();
  await see(page, () => document.querySelector('#gone').hidden && document.querySelector('#chip').textContent.includes('radio:'));
  await see(page, (w) => window.__toasts.includes(w), 'The Studio was restarted: choose the device again.');
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'devices', 'the tab shown');
  await see(page, () => [...document.querySelectorAll('#devices-table button')].some((b) => !b.disabled));
  await expectRead(() => page.locator('#main [data-gone]').count(), 0, 'the controls marked gone');
});

const VENDOR = 'vendor-trainer.capture.jsonl';

// Opens one of the demo's recordings from Recordings, shown on Map with its bytes.
async function openDemoRecording(page, name) {
  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: name }).getByRole('button', { name: 'Open' }).click();
  await see(page, () => document.querySelector('#tabs button.on').dataset.tab === 'map' &&
    document.querySelectorAll('#main [data-grid="select"] .byte').length > 0 && studioTest.settled());
}

// Map's table so far, as its list shows it, and the field the picker stands on.
const mapTable = (page) => page.evaluate(() => ({
  table: [...document.querySelectorAll('#main [data-region="map-table"] li')].map((li) => li.querySelector('b').textContent +
    ' ← ' + li.querySelector('.mono').textContent),
  field: document.querySelector('#main [data-region="map-field"] select').value,
}));

async function chooseReading(page, positions, expr) {
  for (const p of positions) await page.click('#main .byte[title="position ' + p + '"]');
  await see(page, (e) => document.querySelector('#map-expr').value === e, expr);
}

test('Map: after Add to table the field picker asks again; a field already in the table is replaced only when the person says so', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, true);
  await openDemoRecording(page, VENDOR);
  await chooseReading(page, [2, 3], 'u16le[2]');
  await page.selectOption('#main [data-region="map-field"] select', 'power');
  await page.click('#main button:text-is("Add to table")');
  await see(page, () => document.querySelectorAll('#main [data-region="map-table"] li').length === 1);
  await expectRead(() => mapTable(page), { table: ['power ← u16le[2]'], field: '' }, 'Map\'s table and field');

  await chooseReading(page, [4], 'u8[4]');
  await page.selectOption('#main [data-region="map-field"] select', 'power');
  for (const [answerWith, table] of [['Keep u16le[2]', 'power ← u16le[2]'], ['Replace with u8[4]', 'power ← u8[4]']]) {
    await page.click('#main button:text-is("Add to table")');
    await dialogAsks(page, 'power is already in the table');
    await answer(page, answerWith);
    await see(page, (t) => [...document.querySelectorAll('#main [data-region="map-table"] li')]
      .map((li) => li.querySelector('b').textContent + ' ← ' + li.querySelector('.mono').textContent).join('|') === t, table);
    const design = (await studio.api('/api/state')).value.session.design;
    assert.deepEqual(design.mappings.map((m) => m.field + ' ← ' + m.expr), [table]);
  }
  await expectRead(async () => (await mapTable(page)).field, '', 'the field picker');
});

// The registry learns the vendor trainer (the demo's Trainer K4): a table made and saved from its recording.
async function saveTrainerK4(studio) {
  const vendor = (await studio.api('/api/captures')).value.find((c) => c.name === VENDOR);
  assert.equal((await studio.api('/api/session', { capture: vendor.path })).status, 200);
  await studio.api('/api/table/design', { id: 'trainer-k4', stream: '5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10', mappings: [
    { field: 'power', expr: 'u16le[2]' }, { field: 'cadence', expr: 'u8[4]' }, { field: 'speed', expr: 'u16le[5] / 100' }] });
  const draft = (await studio.api('/api/draft')).value.draft;
  assert.equal((await studio.api('/api/save', { yaml: draft, overwrite: false })).value.ok, true);
  await studio.api('/api/session', {});
}

test('the banner of a known device belongs to the source open: an answer about the last one, come late, is not shown on the next', async () => {
  const studio = await suite.start({ demo: true });
  await saveTrainerK4(studio);

  const page = await open(studio, true);
  // the first answer on what the registry knows reaches the page once the next source is open
  let release;
  const latch = new Promise((resolve) => { release = resolve; });
  let asked = 0;
  let heldReached;
  let nextAnswered;
  const held = new Promise((resolve) => { heldReached = resolve; });
  const next = new Promise((resolve) => { nextAnswered = resolve; });
  await page.route('**/api/similar', async (route) => {
    asked += 1;
    if (asked === 1) {
      // answered by the service now, about the source open now; handed to the page later
      const answered = await route.fetch();
      heldReached();
      await latch;
      await route.fulfill({ response: answered });
      return;
    }
    await route.continue();
    nextAnswered();
  });
  await tab(page, 'recordings');
  await see(page, (n) => document.querySelector('#main').textContent.includes(n), TREADMILL);
  // (an answer is held on purpose: the page is not settled until it comes)
  await holding(page, async () => {
    await page.locator('#main ul.list li', { hasText: VENDOR }).getByRole('button', { name: 'Open' }).click();
    await held;
    // (the vendor trainer's Map may be on screen already, its answer still held)
    await tab(page, 'recordings');
    await page.locator('#main ul.list li', { hasText: TREADMILL }).getByRole('button', { name: 'Open' }).click();
  });
  // the treadmill's own answer is in first; then the vendor trainer's comes
  await next;
  await page.waitForFunction(() => studioTest.state().state.session && studioTest.state().state.session.name === 'Treadmill R5' &&
    studioTest.state().similar !== null, null, { timeout: DEADLINE_MS });
  release();
  await see(page, () => document.querySelector('#chip').textContent.startsWith('Treadmill R5') &&
    document.querySelector('#tabs button.on').dataset.tab === 'map');
  await expectRead(() => page.$eval('#banner', (b) => b.hidden), true, 'the banner hidden');

  // the table's own recording: said at once, on the tab it opens on
  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: 'trainer-k4.capture.jsonl' }).getByRole('button', { name: 'Open' }).click();
  await see(page, () => !document.querySelector('#banner').hidden &&
    document.querySelector('#banner').textContent.startsWith('The registry already knows this device (table “trainer-k4”)'));
  // and gone with it
  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: TREADMILL }).getByRole('button', { name: 'Open' }).click();
  await see(page, () => document.querySelector('#chip').textContent.startsWith('Treadmill R5'));
  await expectRead(() => page.$eval('#banner', (b) => b.hidden), true, 'the banner hidden');
});

// The toasts the page shows from now on, each as it was shown: a toast stands for a few seconds only.
const watchToasts = (page) => page.evaluate(() => {
  window.__seen = [];
  new MutationObserver(() => {
    const el = document.querySelector('#toast');
    if (!el.hidden) window.__seen.push(el.textContent);
  }).observe(document.querySelector('#toast'), { childList: true });
});

test('Map\'s work back on a device: said to be back with where its notes are, as the new recording has none', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, true);
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: B2 }).getByRole('button', { name: 'Use' }).click();
  await see(page, () => document.querySelector('#chip').textContent.includes(' · recording') && studioTest.settled());
  await tab(page, 'record');
  await page.fill('#main input[aria-label^="A note"]', 'power=150 cadence=80');
  await page.press('#main input[aria-label^="A note"]', 'Enter');
  await see(page, () => document.querySelectorAll('#main ul.notes li').length === 1);
  const first = (await session(page)).file.split('/').pop();
  await tab(page, 'map');
  await page.click('#main .byte[title="position 1"]');
  await see(page, () => studioTest.state().sel.length === 1);

  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: TREADMILL }).getByRole('button', { name: 'Open' }).click();
  await dialogAsks(page, ASK);
  await answer(page, 'Stop recording and open');
  await see(page, () => document.querySelector('#chip').textContent.startsWith('Treadmill R5') && studioTest.settled());

  await watchToasts(page);
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: B2 }).getByRole('button', { name: 'Use' }).click();
  await see(page, (n) => document.querySelector('#chip').textContent.startsWith(n + ' · recording') && studioTest.settled(), B2);
  await see(page, (w) => window.__seen.includes(w), 'Map’s work on ' + B2 + ' is back; its notes are in ' + first +
    ': open it in Recordings to find the bytes from them.');
  await expectThat(async () => (await session(page)).file.split('/').pop(), (file) => file !== first, 'the recording\'s file, not ' + first);
});

test('Save: a pass that compared nothing is not the colour of one that compared values; Replace sends one save however often it is pressed', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, true);
  const saves = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/save')) saves.push(r); });
  await openDemoRecording(page, TREADMILL);
  await chooseReading(page, [2, 3], 'u16le[2]');
  await page.selectOption('#main [data-region="map-field"] select', 'speed');
  await page.click('#main button:text-is("Add to table")');
  await see(page, () => document.querySelectorAll('#main [data-region="map-table"] li').length === 1);
  await tab(page, 'save');
  await page.click('#main button:text-is("Check")');
  await see(page, () => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === 'passes');
  await expectRead(() => page.$eval('#main .badge', (b) => b.classList.contains('good')), false, 'the badge good');

  await page.click('button.primary:text-is("Save")');
  await page.click('#main .ask button:text-is("Save anyway")');
  await see(page, () => document.querySelector('#main p.good') && document.querySelector('#main p.good').textContent.startsWith('Saved: '));
  // saved, Save waits for a change; the table changed: it exists, and Replace is pressed three times in a row
  await see(page, () => [...document.querySelectorAll('#main button.primary')].some((b) => b.textContent === 'Save' && b.disabled));
  await page.fill('#main textarea', (await page.inputValue('#main textarea')) + '# saved again\n');
  await page.click('#main button:text-is("Check")');
  await see(page, () => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === 'passes');
  await page.click('button.primary:text-is("Save")');
  await page.click('#main .ask button:text-is("Save anyway")');
  await see(page, () => [...document.querySelectorAll('#main button')].some((b) => b.textContent === 'Replace the existing table'));
  const before = saves.length;
  const replace = page.locator('#main button', { hasText: 'Replace the existing table' });
  await replace.click({ clickCount: 3, delay: 0 });
  await see(page, () => document.querySelector('#main p.good') && document.querySelector('#main p.good').textContent.startsWith('Saved: '));
  assert.equal(saves.length - before, 1);
});

test('small things: the note box waits for a recording, and Map\'s work on another source outlives a reload', async () => {
  const studio = await suite.start({ demo: true });
  const page = await open(studio, true);
  // Map's work on a file, then another source, then the page reloaded
  await openDemoRecording(page, VENDOR);
  await chooseReading(page, [4], 'u8[4]');
  await page.selectOption('#main [data-region="map-field"] select', 'cadence');
  await page.click('#main button:text-is("Add to table")');
  await see(page, () => document.querySelectorAll('#main [data-region="map-table"] li').length === 1);
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: 'SpeedCad S1' }).getByRole('button', { name: 'Use' }).click();
  await see(page, () => document.querySelector('#chip').textContent.startsWith('SpeedCad S1 · recording') && studioTest.settled());

  // the note box takes a note only while recording
  await tab(page, 'record');
  const note = '#main input[aria-label^="A note"]';
  const takes = (sel) => !document.querySelector(sel).readOnly && !document.querySelector(sel).hasAttribute('aria-disabled');
  await see(page, takes, note);
  await page.fill(note, 'cadence=80');
  await page.click('#main button:text-is("Stop recording")');
  await see(page, (n) => document.querySelector(n).readOnly && document.querySelector(n).getAttribute('aria-disabled') === 'true' &&
    !studioTest.state().state.session.recording, note);
  // Enter sends nothing now, and the text stays for the next recording
  const notes = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/note')) notes.push(r); });
  await page.press(note, 'Enter');
  await see(page, () => document.querySelector('#toast').hidden || !document.querySelector('#toast').classList.contains('bad'));
  await expectRead(async () => [notes.length, await page.inputValue(note)], [0, 'cadence=80'], 'notes sent, and the note typed');
  await page.click('#main button:text-is("Record again (a new file)")');
  await see(page, takes, note);


  await page.reload();
  await see(page, () => window.__sources && window.__sources.length === 1 && window.__sources[0].opens >= 1 && studioTest.settled());
  await tab(page, 'recordings');
  await page.locator('#main ul.list li', { hasText: VENDOR }).getByRole('button', { name: 'Open' }).click();
  await dialogAsks(page, 'Stop recording SpeedCad S1 and open ' + VENDOR + '?');
  await answer(page, 'Stop recording and open');
  await see(page, () => document.querySelector('#tabs button.on').dataset.tab === 'map' && studioTest.settled() &&
    document.querySelectorAll('#main [data-region="map-table"] li').length === 1);
  await expectRead(async () => (await mapTable(page)).table, ['cadence ← u8[4]'], 'Map\'s table');
});

test('Live on a device a table of the registry reads, with nothing mapped: the table is named, not "Nothing mapped"', async () => {
  const studio = await suite.start({ demo: true });
  await saveTrainerK4(studio);
  const page = await open(studio, true);
  await tab(page, 'devices');
  await page.locator('#devices-table tr', { hasText: K4 }).getByRole('button', { name: 'Use' }).click();
  await see(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live' && studioTest.state().live.source !== null &&
    document.querySelector('#main [data-region="live-series"]') !== null);
  await see(page, () => document.querySelector('#main [data-region="live-series"] p.muted').textContent ===
    'The values above are read by the table “trainer-k4”. A field you map in Map is drawn here.');
});
