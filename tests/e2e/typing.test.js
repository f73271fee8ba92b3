// What the person types on Record, Live and the Tester, on the real program with the demo fleet: the field
// stays the same element with its text and caret, and the view is not drawn whole, while notes, packets,
// a change of the table (its draft), a recording stopped and begun again, and new states of the service arrive; the buttons
// that need a recording follow it meanwhile. And Save's editor keeps typed text when the draft changes
// elsewhere, and asks.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { expectRead, expectValue, settled } = require('./harness');
const { programSuite } = require('./studio');
const { FLEET, T20, wait, tab, use } = require('./mapping');

const suite = programSuite();

async function start() {
  const studio = await suite.start({ devices: FLEET });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await wait(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  await use(page, T20);
  return { studio, page };
}

// The field: whether it is the one marked, has the focus, its text and caret (a number field has none).
const fieldNow = (page, selector) => page.$eval(selector, (el) =>
  [el.marked === true, el === document.activeElement, el.value, el.type === 'number' ? null : el.selectionStart]);

test('A note on Record and Live and a number on the Tester stay as typed while notes, packets, drafts and recordings come', async () => {
  // [tab, the field, what is typed, where the caret is put, the button that needs the recording]
  const cases = [
    ['record', '#main input[aria-label="A note: what the display shows now"]', 'power=15 cadence=8', 8, 'Save note'],
    ['live', '#main input[aria-label="A note on what goes wrong"]', 'it froze on the climb', 5, 'Save'],
    ['tester', '#main input[aria-label="Slope in percent"]', '4.5', null, 'Set slope'],
  ];
  for (const [name, field, typed, caret, needs] of cases) {
    const { studio, page } = await start();
    await tab(page, name);
    await wait(page, (sel) => document.querySelector(sel) !== null && studioTest.settled(), field);
    await wait(page, (words) => [...document.querySelectorAll('#main button')].some((b) => b.textContent === words && !b.disabled), needs);
    await page.fill(field, '');
    await page.type(field, typed);
    await page.$eval(field, (el, at) => {
      if (at !== null) el.setSelectionRange(at, at);
      el.marked = true;
    }, caret);
    const typedNow = [true, true, typed, caret];
    await expectRead(() => fieldNow(page, field), typedNow, name);
    const drawn = await page.evaluate(() => studioTest.drawn());

    // [what arrives, how it is sent, what the page shows once it is in, whether the button can be pressed]
    const stream = await page.evaluate(() => studioTest.state().stream);
    const file = () => page.evaluate(() => studioTest.state().state.session.file);
    const arrivals = [
      ['a note', () => studio.api('/api/note', { text: 'power=150 cadence=80' }),
        () => wait(page, () => studioTest.settled() && studioTest.state().capture.notes.some((n) => n.text === 'power=150 cadence=80')), true],
      ['a change of the table', () => studio.api('/api/table/design', { stream, mappings: [{ field: 'cadence', expr: 'u8[4]' }] }),
        () => wait(page, () => studioTest.settled() && (studioTest.state().state.session.design || { mappings: [] }).mappings.length === 1), true],
      ['the recording stopped', () => studio.api('/api/record/stop', {}),
        () => wait(page, () => studioTest.settled() && !studioTest.state().state.session.recording), false],
      // begun again: a new recording of the same device, in a file of its own
      ['a new recording begun', async () => [await file(), await studio.api('/api/record/start', { connect: true })],
        ([before]) => wait(page, (f) => studioTest.settled() && studioTest.state().state.session.recording && studioTest.state().state.session.file !== f &&
          studioTest.state().capture.packets.length > 3, before), true],
    ];
    for (const [what, send, arrived, enabled] of arrivals) {
      const sent = await send();
      await arrived(sent);
      await wait(page, ([words, on]) => [...document.querySelectorAll('#main button')]
        .some((b) => b.textContent === words && b.disabled === !on), [needs, enabled]);
      await settled(page);
      await expectRead(() => fieldNow(page, field), typedNow, name + ': ' + what);
    }
    await expectRead(() => page.evaluate(() => studioTest.drawn()), drawn, name + ': the view was drawn whole');
    // typing goes on where the caret was
    await page.keyboard.type('0');
    const want = caret === null ? typed + '0' : typed.slice(0, caret) + '0' + typed.slice(caret);
    await expectValue(page, field, want, name);
    // and the text is the device's: another tab and back shows it
    await tab(page, 'devices');
    await tab(page, name);
    await wait(page, ([sel, text]) => document.querySelector(sel) && document.querySelector(sel).value === text, [field, want]);
    await page.close();
  }
});
