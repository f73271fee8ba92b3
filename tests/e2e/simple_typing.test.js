// The simple flow's typed fields on the real program with the demo fleet: what the person types into the
// display's numbers and the send form stays the same element, with its text and caret, while a restarted
// recording, notes, a draft, packets and the display come in, and what follows the state around the fields stays
// right; what is typed is shown again after the Advanced switch is turned and back; a send that fails keeps
// every field, one that goes empties only what it sent.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { DEADLINE_MS, until, waitFor, expectRead, expectText, expectValue, holding, typeInto } = require('./harness');
const { programSuite } = require('./studio');

const K4 = 'Trainer K4';

const suite = programSuite();

// The simple flow on the demo's live trainer, connected and recording, its numbers panel open. Sends go to
// this machine's /submit, which each test answers itself.
async function connected(studio) {
  const page = await suite.open(studio, { query: '&submit=' + encodeURIComponent(studio.origin + '/submit') });
  await page.locator('.device-card', { hasText: K4 }).getByRole('button', { name: 'Connect' }).click({ timeout: DEADLINE_MS });
  await until(page, () => document.querySelector('#send-button') !== null && document.querySelector('#chip .dot.rec') !== null &&
    studioTest.settled());
  if (!(await page.$eval('details.hold', (d) => d.open))) await page.click('details.hold summary');
  return page;
}

// [field, what is typed into it, where the caret is put (an email field has none)]
const FIELDS = [
  ['input[data-focus="said-number-0"]', '15,5', 2],
  ['input[data-focus="said-meaning-1"]', 'rpm', 1],
  ['#send-make', 'Acme Labs', 4],
  ['#send-comment', 'Level is missing', 5],
  ['#send-email', 'me@example.org', null],
];

// The field as it is now: the marked one, focused, its text and caret.
const fieldNow = (page, field) => page.$eval(field, (el) => [el.marked === true, el === document.activeElement, el.value,
  el.selectionStart, el.selectionEnd]);

const steps = (page) => page.$$eval('#main .steps > *', (els) => els.map((e) => e.textContent));

test('What is typed in the display\'s numbers and the send form stays, element, text and caret, while a restarted recording, notes, a draft, packets and the display come in', async () => {
  const studio = await suite.start({ demo: true });
  const page = await connected(studio);
  for (const [k, [field, typed, at]] of FIELDS.entries()) {
    await typeInto(page, field, typed, { empty: true, at });
    const drawn = await page.evaluate(() => studioTest.drawn());
    const file = await page.evaluate(() => studioTest.state().state.session.file);

    // the recording stops: its numbers cannot be saved while none is written
    assert.equal((await studio.api('/api/record/stop', {})).status, 200);
    await until(page, () => document.querySelector('#main .hold-save').disabled && !studioTest.state().state.session.recording && studioTest.settled());
    // and starts again, a new recording of the same device: its numbers can be saved again
    assert.equal((await studio.api('/api/record/start', { connect: true })).status, 200);
    await until(page, (f) => studioTest.state().state.session.recording && studioTest.state().state.session.file !== f && studioTest.settled() &&
      !document.querySelector('#main .hold-save').disabled, file);
    await expectRead(() => steps(page), ['1 Connect', '2 Check your numbers', '3 Send']);

    // a number said from the display, saved from another window: listed, and the second step done
    const packets = await page.evaluate(() => studioTest.state().capture.packets.length);
    assert.equal((await studio.api('/api/note', { text: 'DISPLAY power=150 (said: 150 watts)' })).status, 200);
    await until(page, () => document.querySelectorAll('#main .said-saved li').length === 1);
    await expectRead(() => steps(page), ['1 Connect', '✓ 2 Check your numbers', '3 Send']);
    // a table designed for it elsewhere (the service's draft event)
    const yaml = await page.evaluate(() => studioTest.state().yaml);
    const stream = await page.evaluate(() => studioTest.state().stream);
    assert.equal((await studio.api('/api/table/design', { stream, mappings: [{ field: 'cadence', expr: 'u8[' + (k + 1) + ']' }] })).status, 200);
    await until(page, (y) => studioTest.state().yaml !== y && studioTest.settled(), yaml);
    // packets of the new recording, and the demo's display saying what it shows
    await until(page, (n) => studioTest.state().capture.packets.length > n + 3 && studioTest.state().display !== null &&
      document.querySelector('#main [data-demo-display] .stat') !== null, packets);

    const caret = at === null ? [null, null] : [at, at];
    await expectRead(() => fieldNow(page, field), [true, true, typed, ...caret], field);
    await expectRead(() => page.evaluate(() => studioTest.drawn()), drawn, field + ': the page was drawn whole');
  }
  // every field still holds what was typed, and the typing goes on where the caret is
  await expectRead(() => page.$$eval(FIELDS.map(([f]) => f).join(', '), (els) => els.map((e) => e.value)),
    ['15,5', 'rpm', 'Acme Labs', 'Level is missing', 'me@example.org']);
  await page.type('#send-email', 'x');
  await expectValue(page, '#send-email', 'me@example.orgx');
});

test('What is typed in the simple flow and on Record is shown again after the Advanced switch is turned and turned back', async () => {
  const studio = await suite.start({ demo: true });
  const page = await connected(studio);
  const NOTE = '#main input[aria-label="A note: what the display shows now"]';
  // [the Advanced switch where the typing is, the tab there, the fields with what is typed]
  const cases = [
    [false, null, FIELDS.map(([field, typed]) => [field, typed])],
    [true, 'record', [[NOTE, 'power=15']]],
  ];
  for (const [advanced, tab, fields] of cases) {
    if (advanced !== (await page.$eval('#advanced', (c) => c.checked))) await page.click('#advanced');
    if (tab) await page.click('#tabs button[data-tab="' + tab + '"]');
    await until(page, (sel) => document.querySelector(sel) !== null && studioTest.settled(), fields[0][0]);
    for (const [field, typed] of fields) {
      await page.fill(field, '');
      await page.type(field, typed);
    }
    const drawn = await page.evaluate(() => studioTest.drawn());
    await page.click('#advanced');
    await until(page, (n) => studioTest.drawn() > n && studioTest.settled(), drawn);
    await page.click('#advanced');
    await until(page, (n) => studioTest.drawn() > n + 1 && studioTest.settled(), drawn);
    await expectRead(() => page.$$eval(fields.map(([f]) => f).join(', '), (els) => els.map((e) => e.value)), fields.map(([, typed]) => typed),
      advanced ? 'advanced' : 'simple');
  }
});

test('A send that fails keeps every field as typed, after the page was drawn whole too; one that goes sends what is typed, empties that and keeps what was typed meanwhile', async () => {
  const studio = await suite.start({ demo: true });
  const page = await connected(studio);
  // the device's own words, once it has said them (its information comes after the connection)
  const fromDevice = await expectRead(() => page.$eval('#send-panel', (p) => [p.querySelector('#send-make').value,
    p.querySelector('#send-model').value]), ['Movra Labs', 'K4']);
  // the send is refused as with no network, or held until the test lets it go
  let refuse = true;
  let held = null;
  let sent = null;
  await page.route('**/submit', async (route) => {
    if (refuse) return route.abort('internetdisconnected');
    sent = route.request().postDataJSON();
    await new Promise((resolve) => { held = resolve; });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ code: 'AB12' }) });
  });
  // the page drawn whole over the device's own words in the form (the full Studio's switch turned on and
  // off again); the fields on screen are the ones typed in and sent
  const drawn = await page.evaluate(() => studioTest.drawn());
  await page.click('#advanced');
  await page.click('#advanced');
  await expectRead(() => page.evaluate(() => studioTest.drawn()), drawn + 2);
  for (const [field, typed, at] of FIELDS) await typeInto(page, field, typed, { empty: true, at });
  await page.fill('#send-model', 'X1');
  const typed = ['15,5', 'rpm', 'Acme Labs', 'X1', 'Level is missing', 'me@example.org'];
  const everyField = () => page.$$eval('input[data-focus="said-number-0"], input[data-focus="said-meaning-1"], #send-make, #send-model, ' +
    '#send-comment, #send-email', (els) => els.map((e) => e.value));

  await page.click('#send-button');
  await until(page, () => document.querySelector('#send-problem') !== null && !document.querySelector('#send-button').disabled);
  const problem = await expectRead(() => page.textContent('#send-problem'), /^Sending did not work: /, 'the send\'s problem');
  // said in the panel, not again in a toast
  await expectRead(() => page.$eval('#toast', (t, p) => !t.hidden && t.textContent === p, problem), false);
  await expectRead(() => everyField(), typed);
  await expectRead(() => page.$$eval(FIELDS.map(([f]) => f).join(', '), (els) => els.map((e) => e.marked === true)), FIELDS.map(() => true));

  // pressed again: what the fields hold goes; while it goes, more is typed into the comment
  // (the send is held: the page is not settled until it is let go)
  refuse = false;
  await holding(page, async () => {
    await page.click('#send-button');
    await waitFor(() => held !== null, 'the send held');
    assert.deepEqual([sent.make, sent.model, sent.comment, sent.email], ['Acme Labs', 'X1', 'Level is missing', 'me@example.org']);
    await page.click('#send-comment');
    await page.keyboard.press('End');
    await page.keyboard.type(' and cadence');
  });
  held();
  await until(page, () => document.querySelector('.code') !== null);
  await expectText(page, '.code', 'AB12');

  // back on the device's page: what was sent is gone (the device's own words are back), the rest stays
  await page.click('#main button:text-is("Connect another device")');
  await page.click('.connected-note button:text-is("Back to its numbers")');
  await until(page, () => document.querySelector('#send-panel') !== null);
  await expectRead(() => everyField(), ['15,5', 'rpm', ...fromDevice, 'Level is missing and cadence', '']);
});

test('A failed send said beside the form goes once the device is chosen afresh; what was typed stays, the same field', async () => {
  const studio = await suite.start({ demo: true });
  const page = await connected(studio);
  await page.route('**/submit', (route) => route.abort('internetdisconnected'));
  await typeInto(page, '#send-comment', 'Level is missing', { empty: true, at: 5 });
  await page.click('#send-button');
  await until(page, () => document.querySelector('#send-problem') !== null && !document.querySelector('#send-button').disabled);
  await expectRead(() => steps(page), ['1 Connect', '2 Check your numbers', '3 Send: it did not go, try again']);
  const drawn = await page.evaluate(() => studioTest.drawn());

  const device = await page.evaluate(() => studioTest.state().state.session.device_id);
  assert.equal((await studio.api('/api/record/stop', {})).status, 200);
  assert.equal((await studio.api('/api/session', { device_id: device })).status, 200);
  await until(page, () => document.querySelector('#send-problem') === null && !studioTest.state().state.session.recording && studioTest.settled());
  await expectRead(() => steps(page), ['1 Connect', '2 Check your numbers', '3 Send']);
  await expectRead(() => page.$eval('#send-comment', (el) => [el.marked === true, el.value]), [true, 'Level is missing']);
  await expectRead(() => page.evaluate(() => studioTest.drawn()), drawn);
});
