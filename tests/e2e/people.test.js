// What a person needs from the page, on the real program in Debian's chromium: what was typed is never
// thrown away, statuses say what is true and what to do, the keyboard reaches everything, the header
// keeps one row and one height, and every text has the contrast to be read in both schemes.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DEADLINE_MS, until, text, toastIs, expectRead, expectThat, expectNoMatch, expectText, expectValue, settled, installContrast,
  sweep, tabsOf } = require('./harness');
const { programSuite, FIXTURES } = require('./studio');

const VELO = path.join(FIXTURES, 'capture', 'velo-v7-20261128-093000.capture.jsonl');
const T9 = 'Trainer T9';
const STOPPED = 'Movra Studio is not running. Start it again: this page comes back by itself.';

const suite = programSuite();
const program = suite.start;

// The page on the program (the full Studio with `advanced`), once it has loaded its state.
async function open(studio, { advanced = true, ...options } = {}) {
  const storage = advanced ? { 'movra-advanced': '1' } : {};
  const page = await suite.open(studio, { storage, ...options });
  // the page opens its event stream once it has loaded the state
  await until(page, () => window.__sources && window.__sources.length === 1 && window.__sources[0].opens >= 1);
  return page;
}

const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const tabShown = (page) => page.$eval('#tabs button.on', (b) => b.dataset.tab);
// The chip says the device is recording.
const recording = () => document.querySelector('#chip').textContent.includes(' · recording · ');
// Record's list of notes shows one with these words (withdrawn or not, as `withdrawn` says when given).
const noteListed = (page, words, withdrawn) => until(page, ([w, gone]) => [...document.querySelectorAll('#main ul.notes li')]
  .some((li) => li.querySelector('.fill').textContent === w && (gone === null || li.classList.contains('withdrawn') === gone)),
[words, withdrawn === undefined ? null : withdrawn]);
const reading = 'input[placeholder="u16le[4] / 10"]';
const readingIs = (page, words) => until(page, ([r, w]) => document.querySelector(r).value === w, [reading, words]);
const button = (page, name) => page.locator('#main button', { hasText: name }).first();
// The time of the note with this text in a capture's text.
function noteTime(capture, words) {
  return capture.trim().split('\n').map((l) => JSON.parse(l)).find((l) => l.type === 'note' && l.text === words).t;
}
const hideToast = (page) => page.evaluate(() => { document.querySelector('#toast').hidden = true; });

// The T9 of the simulated radio chosen with Use and recording (unless it already is), shown on Record once
// a few of its packets are in.
async function recordT9(studio, page) {
  const now = (await studio.api('/api/state')).value.session;
  if (!now || !now.recording || now.name !== T9) {
    await tab(page, 'devices');
    await page.locator('#devices-table tr', { hasText: T9 }).getByRole('button', { name: 'Use' }).click({ timeout: DEADLINE_MS });
  }
  await until(page, recording);
  await tab(page, 'record');
  await until(page, () => Number.parseInt(document.querySelector('#rec-stats .stat')?.textContent, 10) > 2);
}

test('Save: a failed check keeps the text as typed and shows its line; only a pass or "Start again" replaces it; a disabled Save says why', async () => {
  const studio = await program({ captures: [VELO], capture: path.basename(VELO) });
  const draft = await studio.api('/api/table/design', { mappings: [{ field: 'speed', expr: 'u16le[4] / 10' }], stream: 'fff1' });
  assert.equal(draft.status, 200);
  const page = await open(studio);
  await tab(page, 'save');
  await until(page, () => document.querySelector('#main textarea').value.includes('speed:'));
  const compiled = await page.inputValue('#main textarea');
  const why = () => text(page, '#main .why');
  await expectRead(() => why(), 'Check it first');

  // a YAML slip and a bad expression: each check fails, the text stays exactly as typed
  const slips = [
    [compiled.replace('speed: "u16le[4] / 10"', 'speed: "u16le[4] / "'), 'does not compile'],
    [compiled.replace(/^name: .*$/m, 'name: Velo: V7'), 'does not compile'],
  ];
  for (const [typed, badge] of slips) {
    await page.fill('#main textarea', typed);
    await button(page, 'Check').click();
    await until(page, (b) => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === b, badge);
    await expectValue(page, '#main textarea', typed);
    await until(page, (w) => document.querySelector('#main .why') && document.querySelector('#main .why').textContent === w,
      'The check does not pass');
    await expectRead(() => button(page, 'Save').isDisabled(), true);
  }
  // the problem names its line, and the page shows that line of the text that was checked
  const problem = await expectRead(() => text(page, '#main .problem'), /\bline (\d+)/, 'the problem');
  const line = /\bline (\d+)/.exec(problem);
  await expectRead(() => text(page, '#main pre.problem-line'), line[1] + ' | ' + slips[1][0].split('\n')[Number(line[1]) - 1], 'the line shown');

  // a redraw from the service does not take the typed text either: the table so far checked over the
  // API (as another page may) comes back as a "checked" event, and Save shows that check beside the text
  // (the check warns: the speed's high byte is the same in every packet)
  await studio.api('/api/table/check', { yaml: compiled });
  await until(page, () => document.querySelector('#main .badge').textContent === 'passes with warnings');
  await expectValue(page, '#main textarea', slips[1][0]);
  await expectRead(() => why(), 'Check it first');
  await button(page, 'Check').click();
  await until(page, () => document.querySelector('#main .badge').textContent === 'does not compile');

  // "Start again from the table so far" brings back the last table that compiled, on request
  await button(page, 'Start again from the table so far').click();
  await expectValue(page, '#main textarea', compiled);
  await expectRead(() => why(), 'Check it first');
  await button(page, 'Check').click();
  await until(page, () => document.querySelector('#main .badge') && document.querySelector('#main .badge').textContent === 'passes with warnings');
  await expectRead(() => why(), '');
  await expectRead(() => button(page, 'Save').isDisabled(), false);
  // an edit after the pass needs its own check
  await page.type('#main textarea', '\n');
  await expectRead(() => why(), 'Check it first');
});

test('Save says "Stop the recording first" while the device records', async () => {
  const studio = await program({ devices: 'devices' });
  const page = await open(studio);
  await recordT9(studio, page);
  await tab(page, 'save');
  await until(page, () => document.querySelector('#main .why') !== null);
  await expectText(page, '#main .why', 'Stop the recording first');
});

test('Map: "Next: watch it live" checks the draft, so Live shows its values; with nothing mapped it says why', async () => {
  const studio = await program({ devices: 'devices' });
  const page = await open(studio);
  await recordT9(studio, page);
  await tab(page, 'map');
  await button(page, 'Next: watch it live').click();
  await toastIs(page, 'Nothing is mapped yet, so nothing reads it: map a field first.', true);
  await expectRead(() => tabShown(page), 'live');

  // power in watts, two bytes little-endian after flags, speed and cadence
  const designed = await studio.api('/api/table/design', { mappings: [{ field: 'power', expr: 'u16le[6]' }], stream: '2ad2' });
  assert.equal(designed.status, 200);
  await tab(page, 'map');
  // the draft has reached the page: Map lists the mapping
  await until(page, () => [...document.querySelectorAll('#main li b')].some((b) => b.textContent === 'power'));
  await button(page, 'Next: watch it live').click();
  await until(page, () => document.querySelector('#tabs button.on').dataset.tab === 'live');
  await until(page, () => [...document.querySelectorAll('#tiles .tile')].some((t) => t.dataset.id === 'movra:power' &&
    /^\d+$/.test(t.querySelector('.value').textContent)));
  await expectThat(() => text(page, '#live-status .big'), (t) => t !== 'Receiving data, but nothing reads it yet', 'Live\'s status');
});

test('Simple flow: a send that fails keeps the form and the recording and says so; "Looks right" still works; the second press sends', async () => {
  const studio = await program({ devices: 'devices' });
  // the submission endpoint is this program, which has none: the first press is cut off, the next answered
  const page = await open(studio, { advanced: false, query: '&submit=' + encodeURIComponent(studio.origin + '/submit') });
  let attempts = 0;
  await page.route('**/submit', (route) => (attempts++ === 0 ? route.abort('internetdisconnected')
    : route.fulfill({ status: 200, contentType: 'application/json', body: '{"code":"AB-12"}' })));
  await page.locator('.device-card', { hasText: T9 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#chip').textContent.includes(' · recording · ') &&
    document.querySelector('#tiles .tile') !== null);
  await page.fill('#send-make', 'Acme');
  await page.fill('#send-model', 'T9');
  await page.fill('#send-comment', 'Level is missing.');
  await page.click('#send-button');
  const failed = 'Sending did not work: Movra could not be reached. Check the internet connection. Your recording is kept in ' +
    'My recordings, and what you typed is still here: press Send to Movra to try again.';
  // said once, in the panel, not again in a toast
  await until(page, (w) => document.querySelector('#send-problem') !== null && document.querySelector('#send-problem').textContent === w, failed);
  await expectRead(() => page.$eval('#toast', (t, w) => t.hidden || t.textContent !== w, failed), true, 'the toast, not saying it again');
  assert.equal((await studio.api('/api/state')).value.session.recording, true);
  await expectRead(() => page.$eval('#send-panel', (p) => ['#send-make', '#send-model', '#send-comment']
    .map((s) => p.querySelector(s).value)), ['Acme', 'T9', 'Level is missing.']);

  // the recording goes on: a tile's "Looks right" is taken and noted
  await hideToast(page);
  await page.locator('#tiles .tile button.yes').first().click();
  await until(page, () => document.querySelector('#tiles .tile .verdict').textContent.startsWith('✓'));

  await page.click('#send-button');
  await until(page, () => document.querySelector('.code') !== null);
  await expectText(page, '.code', 'AB-12');
  const notes = (await studio.api('/api/capture')).value.notes.map((n) => n.text);
  assert.deepEqual(notes.filter((t) => /^(COMMENT|DEVICE): /.test(t)), ['COMMENT: Level is missing.', 'DEVICE: make=Acme model=T9']);
  assert.equal((await studio.api('/api/state')).value.session.recording, false);
});

test('Typing goes on through a redraw: the display\'s numbers, the send form and a note keep their text, focus and caret', async () => {
  const studio = await program({ devices: 'devices' });
  const page = await open(studio, { advanced: false });
  await page.locator('.device-card', { hasText: T9 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#chip').textContent.includes(' · recording · ') &&
    document.querySelector('#tiles .tile') !== null);
  // The whole view is rebuilt, as it is when the recording starts or the state is read again: here the
  // service's "draft" event (a design posted over the API, as the assistant may) rebuilds it.
  const redraw = async () => {
    const before = await page.evaluate(() => studioTest.drawn());
    assert.equal((await studio.api('/api/table/design', { stream: '2ad2', mappings: [] })).status, 200);
    await until(page, (n) => studioTest.drawn() > n && studioTest.settled(), before);
  };
  const focusedValue = () => page.evaluate(() => [document.activeElement.dataset.focus, document.activeElement.value]);

  // The simple flow's page draws what comes in around its fields, never them: a note draws its steps again.
  const redrawSimple = async () => {
    await page.evaluate(() => { document.querySelector('#main [data-region="simple-steps"]').marked = true; });
    assert.equal((await studio.api('/api/note', { text: 'still typing' })).status, 200);
    await until(page, () => !document.querySelector('#main [data-region="simple-steps"]').marked && studioTest.settled());
  };

  // Map draws the service's draft in its table's region alone: that region is built again.
  const redrawMap = async () => {
    await page.evaluate(() => { document.querySelector('#main [data-region="map-table"]').marked = true; });
    assert.equal((await studio.api('/api/table/design', { stream: '2ad2', mappings: [] })).status, 200);
    await until(page, () => !document.querySelector('#main [data-region="map-table"]').marked && studioTest.settled());
  };

  // Record draws a note in its notes' region alone, and nothing for a draft: that region is built again.
  const redrawRecord = async () => {
    await page.evaluate(() => { document.querySelector('#main [data-region="record-notes"]').marked = true; });
    assert.equal((await studio.api('/api/note', { text: 'resistance=3' })).status, 200);
    await until(page, () => !document.querySelector('#main [data-region="record-notes"]').marked && studioTest.settled());
  };

  // Clicks the field, presses the keys (what is typed, or a key to press), redraws, types the rest.
  const typeAcross = async (selector, keys, rest, again = redraw) => {
    await page.locator(selector).first().click();
    for (const key of keys) await (/^(Control\+\w|Arrow\w+)$/.test(key) ? page.keyboard.press(key) : page.keyboard.type(key));
    await again();
    await page.keyboard.type(rest);
  };

  await page.locator('.hold summary').click();
  await typeAcross('.said-number', ['15'], '0', redrawSimple);
  await expectRead(() => focusedValue(), ['said-number-0', '150']);
  await typeAcross('.said-meaning', ['wat'], 'ts', redrawSimple);
  await expectRead(() => focusedValue(), ['said-meaning-0', 'watts']);

  // typed over what the device says of itself, and a caret moved back into the text
  await typeAcross('#send-make', ['Control+A', 'Ac'], 'me', redrawSimple);
  await expectRead(() => focusedValue(), ['send-make', 'Acme']);
  await typeAcross('#send-comment', ['Level missing', ...Array('missing'.length).fill('ArrowLeft')], 'is ', redrawSimple);
  await expectRead(() => focusedValue(), ['send-comment', 'Level is missing']);
  await redrawSimple();
  await expectRead(() => page.evaluate(() => ['.said-number', '.said-meaning', '#send-make', '#send-comment']
    .map((s) => document.querySelector(s).value)), ['150', 'watts', 'Acme', 'Level is missing']);
  // the display's numbers, once saved, are gone from the fields for good
  await page.click('.hold-save');
  await toastIs(page, 'Saved with the time: 150 watts. Hold another value and do it again if you can.', false);
  await redrawSimple();
  await expectRead(() => page.evaluate(() => [...document.querySelectorAll('.said-number, .said-meaning')].map((i) => i.value)),
    ['', '', '', '', '', '']);

  // the Record tab's note: half typed, redrawn, finished and saved; then the field is empty for good
  await page.click('#advanced');
  await tab(page, 'record');
  const note = page.locator('input[placeholder="power=150 cadence=82"]');
  await typeAcross('input[placeholder="power=150 cadence=82"]', ['power=15'], '0', redrawRecord);
  await page.keyboard.press('Enter');
  await noteListed(page, 'power=150');
  await redrawRecord();
  await expectRead(() => note.inputValue(), '');

  // Map's expression, half typed through a redraw of the table beside it, is taken whole
  await tab(page, 'map');
  await typeAcross('input[placeholder="u16le[4] / 10"]', ['Control+A', 'u16le['], '4]', redrawMap);
  await expectRead(() => focusedValue(), ['expr', 'u16le[4]']);
  await page.keyboard.press('Enter');
  await readingIs(page, 'u16le[4]');
  await until(page, () => document.body.textContent.includes(' values, from '));
});

test('Statuses: a broadcast-only device is listened to; a stopped service says so; Bluetooth trouble is one sentence, said once', async () => {
  const studio = await program({ devices: 'devices' });
  const page = await open(studio, { advanced: false });
  await page.click('#cards-toggle', { timeout: DEADLINE_MS });
  await page.locator('.device-card', { hasText: 'Beacon P1' }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#chip').textContent.includes(' · recording · ') &&
    document.querySelector('#main h1').textContent === 'Beacon P1');
  await page.click('#main button:text-is("Choose another device")');
  await expectText(page, '.connected-note', 'Listening to Beacon P1. Back to its numbers · Disconnect');
  await page.click('.connected-note button:text-is("Back to its numbers")');
  await until(page, () => document.querySelector('#live-status .big') !== null);

  await studio.stop();
  await until(page, (words) => document.querySelector('#live-status .big').textContent === words, STOPPED);

  // no adapter and no daemon: the program's system bus is one that does not exist
  const before = process.env.DBUS_SYSTEM_BUS_ADDRESS;
  process.env.DBUS_SYSTEM_BUS_ADDRESS = 'unix:path=' + path.join(studio.home, 'no-bus');
  let lonely;
  try {
    lonely = await program({});
  } finally {
    if (before === undefined) delete process.env.DBUS_SYSTEM_BUS_ADDRESS;
    else process.env.DBUS_SYSTEM_BUS_ADDRESS = before;
  }
  const alone = await open(lonely, { advanced: false });
  await alone.evaluate(() => {
    // every toast shown: each one writes its text into the box (one record), whatever it says
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.type === 'childList') window.__toasts.push([...r.addedNodes].map((n) => n.textContent).join(''));
    }).observe(document.querySelector('#toast'), { childList: true });
    window.__radio = 0;
    window.__sources[0].addEventListener('message', (e) => { if (JSON.parse(e.data).type === 'radio') window.__radio += 1; });
  });
  // the radio tries again every 5 s: two more tries are two more events, and no second toast
  await alone.waitForFunction(() => window.__radio >= 2, null, { timeout: DEADLINE_MS });
  const sentence = await expectRead(() => text(alone, '#cards-empty'),
    /^Bluetooth cannot be used: check that the bluetooth service runs \(systemctl status bluetooth\)/, 'the cards\' sentence');
  await expectNoMatch(() => text(alone, '#cards-empty'), /org\.freedesktop|DBus/, 'the cards\' sentence');
  const toasts = await expectThat(() => alone.evaluate(() => window.__toasts), (ts) => ts.length <= 1 && ts.every((t) => t === sentence),
    'the toasts: the sentence, once at most');
  assert.ok(toasts.length <= 1, 'said ' + toasts.length + ' times: ' + JSON.stringify(toasts));
  assert.ok(toasts.every((t) => t === sentence));
});

test('A wrong note is withdrawn from Record\'s list and restored; the recording only grows', async () => {
  const studio = await program({ devices: 'devices' });
  const page = await open(studio);
  await recordT9(studio, page);
  await tab(page, 'record');
  const note = page.locator('input[placeholder="power=150 cadence=82"]');
  for (const words of ['power=150', 'power=999']) {
    await note.fill(words);
    await note.press('Enter');
    await noteListed(page, words);
  }
  const file = (await studio.api('/api/state')).value.session.file;
  const before = fs.readFileSync(file, 'utf8');
  const typo = page.locator('#main ul.notes li', { hasText: 'power=999' });
  await typo.locator('button', { hasText: 'Withdraw' }).click();
  await noteListed(page, 'power=999', true);
  await until(page, () => document.querySelector('#main ul.notes li.withdrawn') !== null);
  await expectRead(() => typo.locator('button').textContent(), 'Restore');
  // the recording is not rewritten: the withdrawal is one more line at its end
  const after = fs.readFileSync(file, 'utf8');
  assert.ok(after.startsWith(before));
  const added = after.slice(before.length).trim().split('\n').map((l) => JSON.parse(l)).filter((l) => l.type === 'note');
  assert.deepEqual(added.map((l) => [l.text, l.withdraws]), [['WITHDRAWN: power=999', noteTime(before, 'power=999')]]);
  const notes = (await studio.api('/api/capture')).value.notes.map((n) => [n.text, !!n.withdrawn]);
  assert.deepEqual(notes, [['power=150', false], ['power=999', true]]);

  // restored from the same list (the Map chart's rings have their own test)
  await typo.locator('button', { hasText: 'Restore' }).click();
  await noteListed(page, 'power=999', false);
  const marks = fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l)).filter((l) => l.type === 'note');
  assert.deepEqual(marks.slice(-2).map((l) => l.text), ['WITHDRAWN: power=999', 'RESTORED: power=999']);
});

test('A MOVRA_SIMULATED_DEVICES folder that does not exist stops the program at start, saying so', async () => {
  const missing = path.join(os.tmpdir(), 'movra-e2e-no-such-devices-folder');
  await assert.rejects(program({ devices: missing }), (e) =>
    /ended \([1-9]\d*\) before it served: .*MOVRA_SIMULATED_DEVICES names .*movra-e2e-no-such-devices-folder, which is not a folder/s.test(e.message));
});

test('Keyboard: byte boxes by Tab, arrows, Enter and Shift; a note keeps the focus; a selection in the tester survives its redraws; focus rings', async () => {
  const studio = await program({ devices: 'devices' });
  const page = await open(studio);
  await recordT9(studio, page);
  await tab(page, 'map');
  await until(page, () => document.querySelectorAll('#main [data-grid="select"] .byte').length > 6);
  await page.focus('#main [data-grid="select"] .byte[title="position 4"]');
  await page.keyboard.press('Enter');
  await readingIs(page, 'u8[4]');
  await page.keyboard.press('Shift+ArrowRight');
  await readingIs(page, 'u16le[4]');
  await expectRead(() => page.evaluate(() => [[...document.querySelectorAll('#main [data-grid="select"] .byte.sel')].map((b) => b.title),
    document.activeElement.title]), [['position 4', 'position 5'], 'position 5']);
  // Space on the next box grows the run, as a click does
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press(' ');
  await readingIs(page, 'u24le[4]');
  await expectRead(() => page.evaluate(() => document.activeElement.title), 'position 6');
  // the boxes are in the Tab order, and a focused one shows a ring
  await expectRead(() => page.$eval('#main .byte[title="position 6"]', (b) => b.tabIndex), 0);
  await expectThat(() => page.evaluate(() => getComputedStyle(document.activeElement).boxShadow), (ring) => ring !== 'none', 'the focused box\'s ring');

  // Enter in the note field: the note is saved, the field is empty and still has the focus
  await tab(page, 'record');
  const note = page.locator('input[placeholder="power=150 cadence=82"]');
  for (const words of ['power=150', 'power=160']) {
    await note.fill(words);
    await note.press('Enter');
    await noteListed(page, words);
    await until(page, () => document.activeElement && document.activeElement.placeholder === 'power=150 cadence=82');
    await expectRead(() => note.inputValue(), '');
  }

  // a selection in the tester's log stays while packets keep coming
  await tab(page, 'tester');
  await until(page, () => document.querySelector('#tester-log').textContent.length > 20);
  const selected = await page.evaluate(() => {
    const log = document.querySelector('#tester-log');
    getSelection().selectAllChildren(log);
    // the packets the service sends from now on
    window.__packetsSince = 0;
    window.__sources[0].addEventListener('message', (e) => { if (JSON.parse(e.data).type === 'packet') window.__packetsSince += 1; });
    return getSelection().toString();
  });
  assert.ok(selected.length > 20);
  await page.waitForFunction(() => window.__packetsSince >= 3, null, { timeout: DEADLINE_MS });
  await settled(page);
  await expectRead(() => page.evaluate(() => getSelection().toString()), selected);

  // every kind of control shows a ring when the keyboard reaches it, from the tab bar on
  await page.evaluate(() => getSelection().removeAllRanges());
  await page.focus('#tab-tester');
  const rings = [];
  for (let k = 0; k < 14; k += 1) {
    await page.keyboard.press('Tab');
    rings.push(await expectThat(() => page.evaluate(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      return [el.tagName, style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 || style.boxShadow !== 'none'];
    }), ([, ring]) => ring, 'the control Tab reached (' + (k + 1) + '), [its tag, a ring shown]'));
  }
  assert.deepEqual(rings.filter(([, ring]) => !ring), []);
});

test('Header: one row at 1280 px, the same height on every tab at 1280, 1100 and 900 px; each tab opens at its top', async () => {
  const studio = await program({ devices: 'devices', captures: [VELO] });
  const page = await open(studio);
  await recordT9(studio, page);
  const tabs = await tabsOf(page);
  const rows = () => page.$eval('header', (header) => {
    const tops = [...header.children].filter((el) => el.offsetParent !== null).map((el) => {
      const r = el.getBoundingClientRect();
      return Math.round(r.top + r.height / 2);
    });
    return [new Set(tops).size === 1 || Math.max(...tops) - Math.min(...tops) < 12, header.getBoundingClientRect().height];
  });
  for (const width of [1280, 1100, 900]) {
    await page.setViewportSize({ width, height: 800 });
    const heights = new Set();
    for (const name of tabs) {
      await tab(page, name);
      const [oneRow, height] = await expectThat(rows, ([one]) => width < 1280 || one, name + ' at ' + width + ': [the header in one row, its height]');
      if (width >= 1280) assert.equal(oneRow, true, name + ' at ' + width);
      heights.add(height);
    }
    assert.equal(heights.size, 1, 'header heights at ' + width + ': ' + [...heights]);
  }
  await page.setViewportSize({ width: 1280, height: 500 });
  await tab(page, 'map');
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await expectRead(() => page.evaluate(() => window.scrollY > 0), true, 'Map scrolled down');
  await tab(page, 'save');
  await expectRead(() => page.evaluate(() => window.scrollY), 0);
});

// The contrast of each visible text against what is behind it: buttons, badges, statuses, problems,
// toasts and muted words. Colours with alpha are laid over what is behind them.
function contrasts() {
  const selector = 'button, a.btn, .badge, .live-status .big, .live-status .muted, .problem, .good, .bad, .muted, .hint, ' +
    '.toast, .steps > *, .verdict, .why, label, .chip, #tabs button b';
  const out = [];
  for (const el of document.querySelectorAll(selector)) {
    if (!el.offsetParent && getComputedStyle(el).position !== 'fixed') continue;
    if (el.disabled || !el.textContent.trim()) continue;
    let faded = false;
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) faded = true;
    if (faded) continue;
    out.push([el.tagName.toLowerCase() + '.' + el.className + ' “' + el.textContent.trim().slice(0, 30) + '”', window.__contrast(el)]);
  }
  return out;
}

test('Contrast: every button and status text is at least 4.5:1 against its background, light and dark', async () => {
  const studio = await program({ devices: 'devices', captures: [VELO] });
  const low = [];
  let measured = 0;
  for (const scheme of ['light', 'dark']) {
    const page = await open(studio, { colorScheme: scheme });
    await installContrast(page);
    await recordT9(studio, page);
    // every tab of the page's own list
    for (const name of await tabsOf(page)) {
      await tab(page, name);
      if (name === 'save') {
        await button(page, 'Check').click();
        await until(page, () => document.querySelector('#main .badge') !== null);
      }
      // a bad toast over the view: a design posted over the API comes back as an event, and the page's
      // reading of the state that follows is refused
      await page.route('**/api/state', (r) => r.fulfill({ status: 400, contentType: 'application/json',
        body: JSON.stringify({ error: 'A problem to read' }) }));
      assert.equal((await studio.api('/api/table/design', { stream: '2ad2', mappings: [] })).status, 200);
      await toastIs(page, 'A problem to read', true);
      await page.unroute('**/api/state');
      for (const [what, ratio] of await page.evaluate(contrasts)) {
        measured += 1;
        if (ratio < 4.5) low.push(scheme + ' ' + name + ': ' + what + ' ' + ratio.toFixed(2));
      }
    }
    // the simple page: its cards, steps, tiles and send panel
    await page.uncheck('#advanced');
    await until(page, () => document.querySelector('#send-button') !== null);
    // a good toast: the display's numbers saved
    if (!(await page.$eval('details.hold', (d) => d.open))) await page.click('details.hold summary');
    await page.fill('input.said-number', '150');
    await page.fill('input.said-meaning', 'watts');
    await page.click('.hold-save');
    await toastIs(page, 'Saved with the time: 150 watts. Hold another value and do it again if you can.', false);
    for (const [what, ratio] of await page.evaluate(contrasts)) {
      measured += 1;
      if (ratio < 4.5) low.push(scheme + ' simple: ' + what + ' ' + ratio.toFixed(2));
    }
    await page.close();
  }
  assert.ok(measured > 200, 'measured ' + measured);
  assert.deepEqual(low, []);
});

// Every view this work changed, light and dark, at 1280 and 900 px, saved to be looked at.
test('The changed views at 1280 and 900 px, light and dark: each heading in sight, nothing wider than the window; screenshots kept', async () => {
  const studio = await program({ devices: 'devices', captures: [VELO] });
  for (const scheme of ['light', 'dark']) {
    // the submission endpoint answers nothing, so the simple page's Send shows its problem
    const page = await open(studio, { colorScheme: scheme, query: '&submit=' + encodeURIComponent(studio.origin + '/submit') });
    await page.route('**/submit', (route) => route.abort('internetdisconnected'));
    await recordT9(studio, page);
    if (scheme === 'light') {
      // Record's list with a note kept and one withdrawn
      for (const words of ['power=150', 'power=999']) assert.equal((await studio.api('/api/note', { text: words })).status, 200);
      const typo = (await studio.api('/api/capture')).value.notes.find((n) => n.text === 'power=999');
      assert.equal((await studio.api('/api/note/withdraw', { t: typo.t, text: typo.text })).status, 200);
      await noteListed(page, 'power=999', true);
    }
    // each view shown whole: its heading in sight, nothing wider than the window
    const whole = async ({ view, width }) => {
      await expectRead(() => page.evaluate(() => {
        const heading = document.querySelector('#main h1, #main h2');
        const r = heading && heading.getBoundingClientRect();
        return {
          heading: !!heading && heading.textContent.trim() !== '' && r.width > 0 && r.left >= 0 && r.right <= window.innerWidth,
          wider: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        };
      }), { heading: true, wider: false }, view + ' at ' + width + ' px, ' + scheme);
    };
    const shots = (views) => sweep(page, { name: 'people', views, widths: [1280, 900], schemes: [scheme], each: whole });
    await shots(['record', 'map', 'live', 'tester']);
    await tab(page, 'save');
    await page.fill('#main textarea', 'id: t9\nname: T9\nnotify:\n  service: "1826"\n  characteristic: "2ad2"\nfields:\n  power: "u16le[6] /"\n');
    await button(page, 'Check').click();
    await until(page, () => document.querySelector('#main .badge') !== null);
    await shots([['save-failed']]);
    await page.uncheck('#advanced');
    await until(page, () => document.querySelector('#send-button') !== null);
    await page.click('#send-button');
    await until(page, () => document.querySelector('#send-problem') !== null);
    await shots([['simple-check']]);
    await page.click('#main button:text-is("Choose another device")');
    await shots([['simple-connect']]);
    await page.close();
  }
});
