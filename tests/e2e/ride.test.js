// The page on the real program, in Debian's chromium, with the browser's own event stream: a whole ride
// with the simulated indoor bike from choosing it to a saved table, the page's answers to a restarted or
// stopped service, the boot and its refusals, and the simple flow's Send to a small submission server.
'use strict';
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const { DEADLINE_MS, watchEventSource, text, toastIs, expectRead, expectThat, expectText, expectValue } = require('./harness');
const { programSuite, FIXTURES, SEED_REGISTRY } = require('./studio');

const SHOTS = path.join(__dirname, '..', '..', 'build', 'e2e');
const RESTARTED = 'The Studio was restarted: choose the device again.';
const T9 = 'Trainer T9';

const suite = programSuite();
const studio = suite.start;
const open = suite.open;
const servers = [];
const folders = [];

afterEach(async () => {
  while (servers.length) {
    const server = servers.pop();
    await new Promise((resolve) => server.close(resolve));
  }
  while (folders.length) fs.rmSync(folders.pop(), { recursive: true, force: true });
});

const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 50 });
// The page has loaded and its one event stream is open.
const streaming = (page) => wait(page, () => window.__sources && window.__sources.length === 1 && window.__sources[0].opens >= 1);
// Notes each event the page receives with the opening of the stream that brought it and how many
// times the page had drawn its main view by then. After a restart the page still shows the old
// program's devices until the new one has heard them; and a test types only into a view that the page
// will not redraw under it.
const watchPage = (page) => page.evaluate(() => {
  window.__seen = [];
  // (heard after the page's own handler, which has begun what the event asks to load by then)
  window.__sources[0].addEventListener('message', (e) => {
    window.__seen.push({ open: window.__sources[0].opens, m: JSON.parse(e.data) });
  });
});
const t9Heard = (page) => wait(page, (name) => window.__seen.some((e) => e.open === window.__sources[0].opens &&
  e.m.type === 'devices' && e.m.devices.some((d) => d.name === name)), T9);
// An event with these members came on the current opening of the stream (after the first `since`
// events), and no Connect and no load is under way: the page has loaded what it asked and drawn it (in
// the regions that show it, or whole).
const drawnAfter = (page, members, since = 0) => wait(page, ([want, from]) => studioTest.settled() &&
  window.__seen.slice(from).some((e) => e.open === window.__sources[0].opens &&
    Object.entries(want).every(([k, v]) => e.m[k] === v)), [members, since]);
const tab = (page, name) => page.click(`#tabs button[data-tab="${name}"]`);
// The tab the full Studio shows (marked in its tabs, kept while the simple page is shown).
const tabShown = (page) => page.$eval('#tabs button.on', (b) => b.dataset.tab);

// The T9's indoor-bike packets and what its display shows for them: after two bytes of flags, speed in
// 0.01 km/h, cadence in 0.5 rpm and power in watts, each two bytes little-endian.
const READINGS = [
  ['4400e00ba6009b00', 'power=155 cadence=83 speed=30.4'],
  ['44001e0caa00a300', 'power=163 cadence=85 speed=31.0'],
  ['4400c20ba2009600', 'power=150 cadence=81 speed=30.1'],
];

test('a whole ride: the T9 chosen, recorded, three readings noted, the bytes found, the table checked and saved', async () => {
  const s = await studio({ devices: 'devices', front: true });
  // the folder that holds the registry is a git work tree: the save gives the git steps
  fs.mkdirSync(path.join(s.home, '.git'));
  const page = await open(s, { storage: { 'movra-advanced': '1' } });
  await streaming(page);
  await watchPage(page);
  await expectRead(() => tabShown(page), 'devices');

  const row = page.locator('#devices-table tr', { hasText: T9 });
  await row.getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  await wait(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live' &&
    document.querySelector('#chip').textContent.includes(' · recording · '));
  await drawnAfter(page, { type: 'connected' });
  await tab(page, 'record');

  // Each reading is typed while the display shows it: when the page has just received that packet.
  const note = page.locator('input[placeholder="power=150 cadence=82"]');
  for (const [i, [hex, words]] of READINGS.entries()) {
    await wait(page, (h) => [...document.querySelectorAll('[data-grid] .byte .h')].map((el) => el.textContent).join('') === h, hex);
    await note.fill(words);
    await note.press('Enter');
    await wait(page, (n) => document.querySelectorAll('#main ul.notes li').length === n, i + 1);
  }
  const noted = (await s.api('/api/capture')).value.notes;
  assert.deepEqual(noted.map((n) => [n.text, n.values]), [
    ['power=155 cadence=83 speed=30.4', { cadence: 83, power: 155, speed: 30.4 }],
    ['power=163 cadence=85 speed=31.0', { cadence: 85, power: 163, speed: 31 }],
    ['power=150 cadence=81 speed=30.1', { cadence: 81, power: 150, speed: 30.1 }],
  ]);
  await page.click('button:text-is("Stop recording")');
  await drawnAfter(page, { type: 'recording', on: false });

  // Map: the solver finds power and speed. Cadence comes in half steps, a scale the solver does not
  // try: what it offers for cadence are coincidences of other bytes, which the owner passes over.
  await tab(page, 'map');
  await page.click('button:text-is("Find the bytes from my notes")');
  await wait(page, () => document.querySelectorAll('#main .group').length === 3);
  const groups = await expectThat(() => page.$$eval('#main .group', (els) => els.map((g) => [
    g.querySelector('.group-head').textContent,
    [...g.querySelectorAll('li')].map((li) => li.querySelector('.mono').textContent + ' ' + li.querySelector('.badge').textContent)])),
  (gs) => isDeepStrictEqual(gs.map(([head, found]) => [head, found.slice(0, 2)]), [['cadence · 3 notes', gs[0][1].slice(0, 2)],
    ['power · 3 notes', ['u16le[6] recommended', 'u8[6] 3 of 3']], ['speed · 3 notes', gs[2][1].slice(0, 2)]]) &&
    gs[2][1][0] === 'u16le[2] / 100 recommended' && !gs[0][1].some((c) => c.startsWith('u16le[4] ')), 'the solver\'s groups');
  // power and speed are recommended; power also fits one byte alone, which the owner takes below
  assert.deepEqual(groups.map(([head, found]) => [head, found[0]]), [
    ['cadence · 3 notes', groups[0][1][0]],
    ['power · 3 notes', 'u16le[6] recommended'],
    ['speed · 3 notes', 'u16le[2] / 100 recommended'],
  ]);
  assert.equal(groups[1][1][1], 'u8[6] 3 of 3');
  assert.ok(!groups[0][1].some((c) => c.startsWith('u16le[4] ')), groups[0][1].join(', '));
  // Map draws the service's draft of the table in its table's region
  const tableLists = (n) => wait(page, (k) => document.querySelectorAll('#main [data-region="map-table"] li').length === k &&
    studioTest.settled(), n);
  // power read from its one byte (not the recommended two), speed as recommended
  for (const [n, [key, row]] of [['power', 1], ['speed', 0]].entries()) {
    await page.locator('#main .group', { hasText: key + ' · ' }).locator('li').nth(row).getByRole('button', { name: 'Use' }).click();
    await tableLists(n + 1);
  }
  // cadence by hand, as the owner reads the grid: bytes 4 and 5, halved
  const reading = page.locator('input[placeholder="u16le[4] / 10"]');
  await reading.fill('u16le[4] / 2');
  await reading.press('Enter');
  await wait(page, () => [...document.querySelectorAll('#main p.muted')].some((p) => / values, from /.test(p.textContent)));
  await expectRead(() => page.locator('#main p.muted', { hasText: / values, from / }).textContent(), /^\d+ values, from 80 to 85$/);
  await page.selectOption('#main select:has(option[value="cadence"])', 'cadence');
  await page.click('button:text-is("Add to table")');
  await tableLists(3);
  // the table so far, as Map lists it
  await expectRead(() => page.$$eval('#main li', (lis) => lis.filter((li) => li.querySelector('b') && li.querySelector('.fill .mono'))
    .map((li) => [li.querySelector('b').textContent, li.querySelector('.fill .mono').textContent])),
  [['power', 'u8[6]'], ['speed', 'u16le[2] / 100'], ['cadence', 'u16le[4] / 2']]);

  // Save: the check passes on this recording, warning of power read from one byte; then the save writes
  // the table and the recording beside it.
  await tab(page, 'save');
  await expectValue(page, '#main textarea', /^fields:\n {2}power: "u8\[6\]"\n {2}speed: "u16le\[2\] \/ 100"\n {2}cadence: "u16le\[4\] \/ 2"\n/m);
  const save = page.locator('button.primary:text-is("Save")');
  await expectRead(() => save.isDisabled(), true);
  await page.click('button:text-is("Check")');
  await wait(page, () => document.querySelector('#main .badge') !== null);
  await expectText(page, '#main .badge', 'passes with warnings');
  // power read from one byte: Save asks first, with the warning, before it saves
  await save.click();
  const question = page.getByRole('group', { name: 'Save despite the warning?' });
  await expectRead(() => question.locator('p').textContent(), 'Power reads one byte: it cannot show more than 255 W. For power: Use u16le[6] instead. Save it anyway?');
  // what the service answered the save, beside what the page shows of it
  const answered = page.waitForResponse('**/api/save');
  await question.getByRole('button', { name: 'Save anyway' }).click();
  const saved = await (await answered).json();
  await wait(page, () => document.querySelector('#main p.good') !== null);
  assert.equal(saved.ok, true, JSON.stringify(saved));
  // the paths as `git add` takes them from the folder that holds the registry
  const id = /^registry\/tables\/(.+)\.yaml$/.exec(saved.table)[1];
  assert.equal(saved.capture, `registry/tables/${id}.capture.jsonl`);
  assert.deepEqual(saved.next.slice(0, 2), [`git checkout -b add-${id}`, `git add ${saved.table} ${saved.capture}`]);
  await expectText(page, '#main p.good', `Saved: ${saved.table} and ${saved.capture}`);
  assert.match(saved.report.join('\n'), new RegExp(`^${id}\\.capture\\.jsonl: .* 9 noted values, 0 confirmed, 0 marked wrong$`, 'm'));
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, 'ride-saved.png'), fullPage: true });
  const yaml = await expectRead(() => page.inputValue('#main textarea'), fs.readFileSync(path.join(s.registry, 'tables', id + '.yaml'), 'utf8'),
    'Save\'s text, as the registry holds it');
  const evidence = fs.readFileSync(path.join(s.registry, 'tables', id + '.capture.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(evidence[0].device.name, T9);
  assert.deepEqual(evidence.filter((l) => l.type === 'note').map((l) => l.text), READINGS.map(([, w]) => w));

  const listed = (await s.api('/api/state')).value.registry;
  assert.equal(listed.error, undefined);
  assert.deepEqual(listed.tables.filter((t) => t.id === id).map((t) => [t.name, t.reader, t.draft]), [[T9, 'notify', false]]);

  // The registry on disk as the program loads it at a start: it loads and lists the table, and the
  // table reads the T9 live.
  await s.restart();
  await toastIs(page, RESTARTED, true);
  const reloaded = (await s.api('/api/state')).value;
  assert.equal(reloaded.registry.error, undefined);
  assert.ok(reloaded.registry.tables.some((t) => t.id === id));
  await t9Heard(page);
  await row.getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  // What Live shows, read in the one look that finds the saved table's three tiles holding numbers.
  const live = await (await wait(page, (table) => {
    const head = [...document.querySelectorAll('#tiles .group-head')].find((el) => el.textContent.includes('Movra table “' + table + '”'));
    const values = {};
    for (const key of ['power', 'cadence', 'speed']) {
      const tile = document.querySelector('#tiles .tile[data-id="movra:' + key + '"] .value');
      if (!tile || !/^[0-9.]+$/.test(tile.textContent)) return false;
      values[key] = tile.textContent;
    }
    return head && values;
  }, id)).jsonValue();
  // every packet of the fixture, read as the display reads it, shown with the field's decimals
  const shown = { power: [148, 152, 155, 160, 163, 158, 150, 146], cadence: [80, 82, 83, 84, 85, 83, 81, 80],
    speed: [29.5, 30.12, 30.4, 30.85, 31.02, 30.7, 30.1, 29.8] };
  for (const [key, text] of Object.entries(live)) {
    const decimals = text.includes('.') ? text.split('.')[1].length : 0;
    assert.ok(shown[key].some((v) => v.toFixed(decimals) === text), key + ' ' + text);
  }
  await page.screenshot({ path: path.join(SHOTS, 'ride-live.png'), fullPage: true });

  // and the registry's evidence check (a save runs it over every table) passes again with the saved
  // recording reopened as the source
  const opened = await s.api('/api/session', { capture: path.join(s.registry, 'tables', id + '.capture.jsonl') });
  assert.equal(opened.status, 200, JSON.stringify(opened.value));
  const check = (await s.api('/api/table/check', { yaml })).value;
  assert.equal(check.ok, true, JSON.stringify(check.problems));
  const again = (await s.api('/api/save', { yaml, overwrite: true })).value;
  assert.equal(again.ok, true, JSON.stringify(again.problems));
});

// The simple page connected to the T9 through its card, recording.
async function connectT9(page) {
  await page.locator('.device-card', { hasText: T9 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
  await wait(page, (name) => document.querySelector('#main h1').textContent === name &&
    document.querySelector('#chip').textContent.includes(' · recording · '), T9);
  await drawnAfter(page, { type: 'connected' });
}

test('a restarted service: the session gone, a refused action, and the stream back', async () => {
  const s = await studio({ devices: 'devices', front: true });
  const page = await open(s);
  await streaming(page);
  await watchPage(page);
  await connectT9(page);

  // restarted while the page shows the T9: the stream reopens, finds no session and says so
  await s.restart();
  await toastIs(page, RESTARTED, true);
  await expectRead(() => tabShown(page), 'devices');
  await expectText(page, '#main h1', 'Connect your Bluetooth device');
  await expectRead(() => page.evaluate(() => [window.__sources.length, window.__sources[0].opens >= 2]), [1, true]);

  // restarted while the stream cannot come back: the next action is refused and the page resynchronises
  await t9Heard(page);
  await connectT9(page);
  await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
  await page.route('**/api/events', (route) => route.abort());
  await s.restart();
  await expectText(page, '#main h1', T9);
  if (!(await page.$eval('details.hold', (d) => d.open))) await page.click('details.hold summary');
  await page.fill('input.said-number', '150');
  const refused = page.waitForResponse('**/api/note');
  await page.click('button:text-is("Save these numbers")');
  // the note route's own words for a missing device
  assert.deepEqual(await (await refused).json(), { error: 'Choose a device first.' });
  await toastIs(page, RESTARTED, true);
  await expectRead(() => tabShown(page), 'devices');
  await expectText(page, '#main h1', 'Connect your Bluetooth device');
  await page.unroute('**/api/events');
});

test('the stream comes back after a restart and the page reloads what changed meanwhile', async () => {
  const s = await studio({ devices: 'devices', front: true });
  const page = await open(s, { storage: { 'movra-advanced': '1' } });
  await streaming(page);
  await tab(page, 'recordings');
  await wait(page, () => /None yet\./.test(document.querySelector('#main').textContent));

  // a recording lands in the folder while the program is stopped; nobody clicks anything
  await s.stop();
  const name = 'trainer-t9-20261120-191107.capture.jsonl';
  fs.copyFileSync(path.join(FIXTURES, 'devices', 'indoor-bike-t9.capture.jsonl'), path.join(s.captures, name));
  await s.start();
  // (the stream back and the list drawn again are waited for together: either may be seen first)
  await wait(page, (n) => [...document.querySelectorAll('#main li .mono')].some((el) => el.textContent === n) &&
    window.__sources[0].opens >= 2, name);
  await expectRead(async () => [await tabShown(page), await page.evaluate(() => window.__sources.length)], ['recordings', 1]);
  // no session before, none after: nothing to tell
  await expectRead(() => page.$eval('#toast', (el) => el.hidden || !el.classList.contains('bad')), true);
});

test('the service down at start: a red toast and no event stream', async () => {
  const s = await studio({ devices: 'devices', front: true });
  // the page's texts as the program serves them, kept as a browser would have them
  const texts = {};
  for (const route of ['/', '/studio.css', '/studio.js', '/tester.js']) {
    const answer = await fetch(s.origin + route);
    texts[route] = { status: 200, contentType: answer.headers.get('content-type'), body: await answer.text() };
  }
  await s.stop();
  const context = suite.track(await suite.browser.newContext({ locale: 'en-GB' }));
  const page = await context.newPage();
  await page.addInitScript(watchEventSource);
  await page.route((url) => url.origin === s.origin && texts[url.pathname] !== undefined,
    (route) => route.fulfill(texts[new URL(route.request().url()).pathname]));
  await page.goto(s.origin + '/');
  await toastIs(page, 'Movra Studio did not answer: it is not running. Start it again, then try once more.', true);
  await expectRead(() => page.evaluate(() => window.__sources.length), 0);
});

test('boot on the real service: the simple page first, the Advanced switch kept, version and title', async () => {
  const s = await studio({ devices: 'devices' });
  const page = await open(s);
  await streaming(page);
  await wait(page, () => document.title === 'Movra Studio 0.2.2');
  await expectRead(() => page.evaluate(() => [document.body.classList.contains('simple'), document.querySelector('#advanced').checked,
    document.querySelector('#version').textContent, document.querySelector('#main h1').textContent]),
  [true, false, '0.2.2', 'Connect your Bluetooth device']);
  await expectRead(() => page.isVisible('#tabs'), false);

  await page.check('#advanced');
  await expectRead(() => page.evaluate(() => document.body.classList.contains('simple')), false);
  await page.reload();
  await streaming(page);
  await expectRead(() => page.evaluate(() => [document.body.classList.contains('simple'), document.querySelector('#advanced').checked,
    localStorage.getItem('movra-advanced'), document.querySelector('#tabs button.on').dataset.tab]), [false, true, '1', 'devices']);
  await expectRead(() => page.isVisible('#tabs'), true);
  await wait(page, () => document.title === 'Movra Studio 0.2.2' && document.querySelector('#version').textContent === '0.2.2');
});

test('refusals of the real service: its own words, and the standard reason phrase when it has none', async () => {
  const s = await studio({ devices: 'devices' });
  const page = await open(s, { storage: { 'movra-advanced': '1' } });
  await streaming(page);
  await watchPage(page);

  // Use on the T9, its request turned on the way into one the service refuses (no device shown yet):
  // the page shows what the service answered
  const row = page.locator('#devices-table tr', { hasText: T9 });
  const useRefusedAs = async (route, body) => {
    await page.route('**/api/session', (r) => r.continue({ url: new URL(route, r.request().url()).href,
      method: body === undefined ? 'GET' : 'POST', postData: body === undefined ? undefined : JSON.stringify(body) }));
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === route);
    await row.getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
    const answer = await answered;
    await page.unroute('**/api/session');
    return answer;
  };

  // without a device shown, "Choose a device…" is shown as the service says it
  await useRefusedAs('/api/solve', {});
  await toastIs(page, 'Choose a device or open a capture first.', true);
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'devices');

  // requests the service's framework refuses in plain text: the page shows the status line's phrase
  const cases = [
    ['/api/table/check', {}, 422, 'Unprocessable Entity'],
    ['/api/no-such-route', undefined, 404, 'Not Found'],
  ];
  for (const [route, body, status, phrase] of cases) {
    await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
    const answer = await useRefusedAs(route, body);
    assert.deepEqual([answer.status(), answer.statusText()], [status, phrase], route);
    await toastIs(page, phrase, true);
  }

  // a refusal of an action on the page, in the service's words, with its status line
  await page.locator('#devices-table tr', { hasText: T9 }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  await wait(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live' &&
    document.querySelector('#chip').textContent.includes(' · recording · '));
  await drawnAfter(page, { type: 'connected' });
  await tab(page, 'record');
  // stopped from elsewhere (another window, an assistant): the page follows the event
  assert.equal((await s.api('/api/record/stop', {})).status, 200);
  await drawnAfter(page, { type: 'recording', on: false });
  // a note goes only into a recording: the box takes none now, and so sends nothing the service would refuse
  const note = page.locator('input[placeholder="power=150 cadence=82"]');
  await wait(page, () => document.querySelector('input[placeholder="power=150 cadence=82"]').readOnly);
  await expectRead(() => note.getAttribute('aria-disabled'), 'true');
  await expectRead(() => page.locator('#main button', { hasText: 'Save note' }).isDisabled(), true);
});

// A submission endpoint on this machine: it keeps each request's raw body and answers with a code, or
// with what the test gives.
async function submissionServer(answer) {
  const server = http.createServer((req, res) => {
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type' };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      return res.end();
    }
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      server.received.push({ type: req.headers['content-type'], body });
      res.writeHead(200, Object.assign({ 'content-type': 'application/json' }, cors));
      res.end(JSON.stringify(answer));
    });
    return undefined;
  });
  server.received = [];
  servers.push(server);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.submitUrl = 'http://127.0.0.1:' + server.address().port + '/submit';
  return server;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A registry of the seed's fields and the given table files.
function registryWith(tables) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-e2e-registry-'));
  folders.push(folder);
  fs.cpSync(SEED_REGISTRY, folder, { recursive: true });
  for (const table of tables) fs.copyFileSync(table, path.join(folder, 'tables', path.basename(table)));
  return folder;
}

// The T9 read by nothing but the page's standard decoders, and read by a table of the registry.
const SIMPLE_CASES = [
  // the standard profile reads it without a table: the page does not say that Movra does not know it
  { title: 'no table reads it, its standard profile does', tables: [], what: 'Movra reads it: the standard for trainers and gym machines', readAs: 'nothing reads it yet', hold: false,
    summary: 'A number missing or wrong? Tell us what your display shows', label: 'Which device is it?' },
  { title: 'a table reads it', tables: [path.join(FIXTURES, 'tables', 'trainer-t9.yaml')], what: 'Movra reads it: a table made for it (Trainer T9), the standard for trainers and gym machines',
    readAs: T9, hold: false, summary: 'A number missing or wrong? Tell us what your display shows', label: 'Which device is it?' },
];

for (const c of SIMPLE_CASES) test(`the simple flow on the real service, ${c.title}: the card, Connect, the check view, the display note, Send, My recordings`, async () => {
  const CODE = 'MOVRA-7Q2K-X9';
  const endpoint = await submissionServer({ code: CODE });
  const s = await studio({ devices: 'devices', registry: registryWith(c.tables) });
  const page = await open(s, { query: '&submit=' + encodeURIComponent(endpoint.submitUrl), permissions: ['clipboard-read', 'clipboard-write'] });
  await streaming(page);
  await watchPage(page);

  // the card: what reads it, then Connect with its spinner while the service connects and records
  const card = page.locator('#cards-readable .device-card', { hasText: T9 });
  await card.waitFor({ timeout: DEADLINE_MS });
  await expectRead(async () => [await card.locator('.what').textContent(), await card.locator('button').textContent()], [c.what, 'Connect']);
  await page.evaluate(() => {
    window.__buttonTexts = [];
    new MutationObserver(() => {
      for (const b of document.querySelectorAll('.device-card button')) {
        window.__buttonTexts.push([b.textContent, b.disabled, b.classList.contains('busy')]);
      }
    }).observe(document.querySelector('#main'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await connectT9(page);
  await expectThat(() => page.evaluate(() => window.__buttonTexts), (seen) => seen.some(([t, disabled, busy]) => t === 'Connecting…' && disabled && busy),
    'the cards\' buttons as they were drawn: one Connecting…, disabled and busy');

  // the check view: make read from the device itself; what reads it decides whether hold-steady is open
  if (c.tables.length) await wait(page, () => document.querySelector('#tiles .tile[data-id^="movra:"]') !== null);
  await expectRead(() => page.$eval('details.hold', (d) => [d.open, d.querySelector('summary').textContent]), [c.hold, c.summary]);
  await expectRead(() => page.locator('label', { hasText: 'Which device is it?' }).textContent(), c.label);
  await expectValue(page, '#send-make', 'Movra Labs');
  await expectValue(page, '#send-model', '');

  // each row of what the display shows becomes a note of its own whose value the service reads
  if (!c.hold) await page.click('details.hold summary');
  const numbers = page.locator('input.said-number');
  const meanings = page.locator('input.said-meaning');
  await numbers.nth(0).fill('155');
  await meanings.nth(0).fill('Watts');
  await numbers.nth(1).fill('82,5');
  await meanings.nth(1).fill('rpm');
  await page.click('button:text-is("Save these numbers")');
  await toastIs(page, 'Saved with the time: 155 Watts, 82,5 rpm. Hold another value and do it again if you can.', false);
  const notes = (await s.api('/api/capture')).value.notes;
  assert.deepEqual(notes.map((n) => [n.text, n.values]),
    [['DISPLAY power=155 (said: 155 Watts)', { power: 155 }], ['DISPLAY cadence=82.5 (said: 82,5 rpm)', { cadence: 82.5 }]]);

  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `ride-simple-check-${c.tables.length}.png`), fullPage: true });
  await page.fill('#send-model', ' T9 ');
  await page.fill('#send-comment', ' The display also shows level 4. ');
  await page.fill('#send-email', 'rider@example.org');
  await page.click('#send-button');
  await wait(page, () => document.querySelector('.code') !== null);

  // what reached the endpoint: the members in order, and the recording exactly as the file on disk
  assert.equal(endpoint.received.length, 1);
  const [{ type, body }] = endpoint.received;
  assert.equal(type, 'application/json');
  const sent = JSON.parse(body);
  assert.deepEqual(Object.keys(sent), ['recording', 'comment', 'email', 'make', 'model', 'version', 'device', 'read_as']);
  const { recording, ...rest } = sent;
  assert.deepEqual(rest, { comment: 'The display also shows level 4.', email: 'rider@example.org', make: 'Movra Labs', model: 'T9',
    version: '0.2.2', device: T9, read_as: c.readAs });
  const state = (await s.api('/api/state')).value.session;
  assert.equal(state.recording, false);
  const file = path.basename(state.file);
  // sent while it still recorded (a failed send must lose nothing): what was sent is the file on disk up
  // to the moment of sending, whole lines, and the recording stopped once the send had worked
  const onDisk = fs.readFileSync(path.join(s.captures, file), 'utf8');
  assert.ok(recording.endsWith('\n') && onDisk.startsWith(recording), 'the sent recording begins the file on disk');
  assert.deepEqual(recording.trim().split('\n').map((l) => JSON.parse(l)).filter((l) => l.type === 'note').map((l) => l.text), [
    'DISPLAY power=155 (said: 155 Watts)', 'DISPLAY cadence=82.5 (said: 82,5 rpm)', 'COMMENT: The display also shows level 4.',
    'DEVICE: make=Movra Labs model=T9']);

  // the sent view with its code to copy
  await expectText(page, '#main h1', 'Thank you');
  await expectText(page, '.code', CODE);
  await page.click('.code-row button.copy');
  await toastIs(page, 'Copied ' + CODE, false);
  await expectRead(() => page.evaluate(() => navigator.clipboard.readText()), CODE);

  await page.screenshot({ path: path.join(SHOTS, `ride-simple-sent-${c.tables.length}.png`), fullPage: true });

  // after a reload, My recordings knows the code; the date is the one in the file's name, in en-GB
  await page.reload();
  await streaming(page);
  await page.click('#my-recordings');
  const row = page.locator('.rec-row', { has: page.locator('.rec-sent') });
  await row.waitFor({ timeout: DEADLINE_MS });
  await expectRead(() => row.locator('.rec-sent').textContent(), '✓ Sent · ' + CODE);
  const [, y, mo, d, hh, mi] = /-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})\d{2}[^/]*\.capture\.jsonl$/.exec(file);
  await expectRead(() => row.locator('.rec-what').textContent(),
    new RegExp(`^${T9}${Number(d)} ${MONTHS[mo - 1]} ${y}, ${hh}:${mi} · \\d+ KB$`));
  await expectRead(() => page.locator('.rec-row').count(), 1);
});
