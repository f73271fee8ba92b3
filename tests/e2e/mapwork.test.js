// Map's work is kept per source on the real program with the demo fleet: choosing another source never
// drops it, coming back to the capture brings it back (the table so far, its id and name, the chosen
// bytes, the reading and the readings kept), and the live device of the capture's make is offered it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { text, expectRead, expectText, toastIs } = require('./harness');
const { programSuite } = require('./studio');
const { VENDOR, K4, T20, wait, tab, button, openCapture, use, readingShown } = require('./mapping');

const suite = programSuite();
const start = () => require('./mapping').start(suite);

// Changes the design with `act`: once the service's draft event has come back, the page's draft holds
// `words`, as the service's does.
async function drafted(page, studio, act, words) {
  await act();
  await wait(page, (w) => studioTest.settled() && studioTest.state().yaml.includes(w), words);
  assert.ok((await studio.api('/api/draft')).value.draft.includes(words), words);
}

// Map's table so far lists `n` fields, and no load is under way.
const tableListed = (page, n) => wait(page, (k) => [...document.querySelectorAll('#main .panel li')]
  .filter((li) => li.textContent.includes('←')).length === k && studioTest.settled(), n);

// Some of everything Map keeps: cadence in the table, a name and an id, a reading kept to compare, and
// two neighbouring bytes chosen, read as one number.
async function mapSome(page, studio) {
  await page.click('#main .byte[title="position 4"]');
  await readingShown(page, 'u8[4]');
  await page.selectOption('#main select:has(option[value="cadence"])', 'cadence');
  await drafted(page, studio, () => button(page, 'Add to table').click(), 'cadence: "u8[4]"');
  await button(page, 'Keep to compare').click();
  await wait(page, () => studioTest.state().overlays.length === 1);
  await page.fill('#design-name', 'K4 by hand');
  await drafted(page, studio, () => page.press('#design-name', 'Tab'), 'name: "K4 by hand"');
  await page.fill('#design-id', 'vendor-k4');
  await drafted(page, studio, () => page.press('#design-id', 'Tab'), 'id: vendor-k4');
  await page.click('#main .byte[title="position 2"]');
  await page.click('#main .byte[title="position 3"]');
  await readingShown(page, 'u16le[2]');
}

// What Map shows of the work, read from the page itself, and the table the service now keeps.
async function mapRead(page, studio) {
  const shown = await page.evaluate(() => ({
    table: [...document.querySelectorAll('#main .panel li')].filter((li) => li.textContent.includes('←'))
      .map((li) => li.querySelector('b').textContent + ' ← ' + li.querySelector('.mono').textContent),
    name: document.querySelector('#design-name').value,
    id: document.querySelector('#design-id').value,
    chosen: [...document.querySelectorAll('#main [data-grid="select"] .byte.sel')].map((b) => b.title),
    reading: document.querySelector('#main input.mono').value,
    kept: [...document.querySelectorAll('#main .legend')].filter((l) => l.querySelector('.swatch.dash'))
      .map((l) => l.querySelector('.mono').textContent),
    empty: [...document.querySelectorAll('#main p.muted')].some((p) => p.textContent === 'Nothing mapped yet.'),
  }));
  const design = (await studio.api('/api/state')).value.session.design;
  shown.service = design ? [design.id, design.name, design.mappings.map((m) => m.field + ' ← ' + m.expr)] : null;
  return shown;
}
// Map, shown, comes to show `want` of the work (mapRead).
async function mapShows(page, studio, want, what) {
  await tab(page, 'map');
  await expectRead(() => mapRead(page, studio), want, 'Map\'s work' + (what ? ', ' + what : ''));
}

const WORK = {
  table: ['cadence ← u8[4]'], name: 'K4 by hand', id: 'vendor-k4', chosen: ['position 2', 'position 3'],
  reading: 'u16le[2]', kept: ['u8[4]'], empty: false, service: ['vendor-k4', 'K4 by hand', ['cadence ← u8[4]']],
};
// A source with no work: the name and id the table would be written with, made from the source's name.
const NONE = { table: [], name: T20, id: 'smart-trainer-t20', chosen: [], reading: '', kept: [], empty: true, service: null };
// Carried to the live device: all of it but the reading kept to compare, which is of the capture's time.
const CARRIED = Object.assign({}, WORK, { kept: [] });

// The offer, when one is shown: its words and its buttons.
const offerShown = (page) => page.evaluate(() => {
  const el = document.querySelector('#work-offer');
  return el.hidden ? null : { text: el.querySelector('span').textContent, buttons: [...el.querySelectorAll('button')].map((b) => b.textContent) };
});

test('Map\'s work on a capture outlives another source and comes back whole with the capture', async () => {
  const { studio, page } = await start();
  await openCapture(page, studio);
  await mapSome(page, studio);
  await mapShows(page, studio, WORK);

  // a trainer of another make: nothing offered, an empty Map that says where the work is
  await use(page, T20);
  await expectRead(() => offerShown(page), null);
  await mapShows(page, studio, NONE);
  await expectText(page, '#main [data-kept-work]',
    'Kept from before: ' + VENDOR + ' (1 field). Open it again (a capture in Recordings, a device in Devices) and its work comes back.');

  await openCapture(page, studio);
  await tableListed(page, 1);
  await readingShown(page, 'u16le[2]');
  await mapShows(page, studio, WORK);
  await expectRead(() => page.locator('#main [data-kept-work]').count(), 0);
});

test('The live device of the capture\'s make is offered the work: carried over when accepted, left with the capture when not', async () => {
  for (const answer of ['Carry it over', 'Start empty']) {
    const { studio, page } = await start();
    await openCapture(page, studio);
    await mapSome(page, studio);
    await use(page, K4);
    await wait(page, () => !document.querySelector('#work-offer').hidden);
    await expectRead(() => offerShown(page), {
      text: 'You mapped 1 field in ' + VENDOR + '. Carry that work over to ' + K4 + ', to go on with it here?',
      buttons: ['Carry it over', 'Start empty'],
    }, answer);
    // asked, not done: the device has no table until the person says so
    assert.equal((await studio.api('/api/state')).value.session.design, null, answer);

    await page.click('#work-offer button:text-is("' + answer + '")');
    await wait(page, () => document.querySelector('#work-offer').hidden && studioTest.settled());
    if (answer === 'Carry it over') {
      await tab(page, 'map');
      await tableListed(page, 1);
      // the reading is read again over the device's own packets; the kept one stays with the capture
      await mapShows(page, studio, CARRIED, answer);
    } else {
      await mapShows(page, studio, Object.assign({}, NONE, { name: K4, id: 'trainer-k4' }), answer);
      // (from the toasts' log: another toast, "Connected", may already stand in its place)
      await toastIs(page, 'Map’s work stays with ' + VENDOR + ': open it in Recordings to go on with it.');
    }

    // either way the capture keeps its own work
    await openCapture(page, studio);
    await tableListed(page, 1);
    await readingShown(page, 'u16le[2]');
    await mapShows(page, studio, WORK, answer);
    await suite.track(page.context()).close();
  }
});

test('A table text edited by hand in Save comes back as edited, not rewritten from the table so far', async () => {
  const { studio, page } = await start();
  await openCapture(page, studio);
  await mapSome(page, studio);
  await tab(page, 'save');
  const edited = (await page.inputValue('#main textarea')) + '# read off the display by hand\n';
  await page.fill('#main textarea', edited);
  await button(page, 'Check').click();
  // the check of this text is shown: a verdict, and Save no longer waits for a check
  await wait(page, (y) => document.querySelector('#main textarea').value === y && document.querySelector('#main .badge') !== null &&
    document.querySelector('#main .why').textContent !== 'Check it first' && studioTest.settled(), edited);
  const before = (await studio.api('/api/state')).value.session;
  assert.deepEqual([(await studio.api('/api/draft')).value.draft, before.draft_edited], [edited, true]);

  await use(page, T20);
  await openCapture(page, studio);
  // the edited text is the source's again once Map says so
  await wait(page, (words) => [...document.querySelectorAll('#main .problem')].some((p) => p.textContent === words) &&
    studioTest.settled(), 'The table text was edited by hand in Save: changing anything here rewrites it.');
  const after = (await studio.api('/api/state')).value.session;
  assert.deepEqual([(await studio.api('/api/draft')).value.draft, after.draft_edited, after.design.mappings.length], [edited, true, 1]);
  await tab(page, 'save');
  await expectRead(() => page.$eval('#main textarea', (el) => el.value), edited);
});
