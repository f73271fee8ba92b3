// What an event of the service redraws, in Debian's chromium against the stand-in service: a view's own
// regions for the parts they show, the whole view only for a part it shows outside them, and nothing
// for a part it does not show.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite, until, started, deviceSession, emit, expectRead, settled } = require('./harness');

const suite = browserSuite();
const { service } = suite;

const NOTE = { type: 'note', t: 100, text: 'power=150' };

test('An event redraws the regions that show what it changed; the whole view only for a part shown outside them', async () => {
  // [tab, event, whole view drawn again, what shows the change]
  const cases = [
    ['record', { type: 'note', t: 200, text: 'cadence=80' }, false, () => document.querySelectorAll('#main ul.notes li').length === 2],
    ['record', { ...NOTE, type: 'withdrawn', withdrawn: true }, false, () => document.querySelector('#main ul.notes li.withdrawn') !== null],
    ['map', { type: 'note', t: 200, text: 'cadence=80' }, false, () => true],
    // a withdrawn note takes away what the solver found, which Map shows in a region of its own
    ['map', { ...NOTE, type: 'withdrawn', withdrawn: true }, false, () => true],
    // the service's draft of the table comes back after a change of the design: Map's table region only
    ['map', { type: 'draft', yaml: 'id: x\n' }, false, () => true],
    ['save', { type: 'note', t: 200, text: 'cadence=80' }, false, () => true],
    ['live', { type: 'values', t: 300, fields: { power: 151 }, out_of_range: [], stale: false }, false, () => true],
    ['save', { type: 'values', t: 300, fields: { power: 151 }, out_of_range: [], stale: false }, false, () => true],
    ['map', { type: 'packet', t: 300, stream: '2ad2', hex: '4400e8dc05009600' }, false, () => true],
    // Record, Live and the Tester hold typed text: a draft, a recording begun and a note draw their regions
    ...['record', 'live', 'tester'].flatMap((tab) => [
      [tab, { type: 'draft', yaml: 'id: x\n' }, false, () => studioTest.settled()],
      [tab, { type: 'recording', on: true }, false, () => studioTest.settled()],
      [tab, { type: 'note', t: 200, text: 'PROBLEM: it froze' }, false, () => studioTest.state().capture.notes.length === 2],
    ]),
  ];
  for (const [tab, event, whole, shows] of cases) {
    const what = tab + ' ' + event.type;
    service.state.session = deviceSession({ connect: false, notes: 1 });
    service.capture.packets = [[0, '2ad2', '4400e8dc05009600']];
    service.capture.notes = [{ ...NOTE }];
    const page = await suite.open({ storage: { 'movra-advanced': '1' } });
    await started(page);
    await page.click(`#tabs button[data-tab="${tab}"]`);
    await until(page, () => studioTest.settled());
    const before = await page.evaluate(() => studioTest.drawn());
    await emit(page, event);
    await until(page, shows);
    await settled(page);
    await expectRead(async () => await page.evaluate(() => studioTest.drawn()) - before, whole ? 1 : 0, what);
    await page.close();
  }
});

test('A button held down while an event redraws its region still clicks once let go: the redraw waits for the release', async () => {
  service.state.session = deviceSession({ connect: false, notes: 1 });
  service.capture.packets = [[0, '2ad2', '4400e8dc05009600']];
  service.capture.notes = [{ ...NOTE }];
  const page = await suite.open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await page.click('#tabs button[data-tab="record"]');
  await until(page, () => studioTest.settled());
  const withdraw = page.locator('#main ul.notes li', { hasText: NOTE.text }).getByRole('button', { name: 'Withdraw' });
  const box = await withdraw.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // a note comes while the button is held: the notes' region is due to be drawn again
  // (the page holds its redraw for the release, so it is not settled until then)
  await emit(page, { type: 'note', t: 200, text: 'cadence=80' }, { settle: false });
  await until(page, () => studioTest.state().capture.notes.length === 2);
  await page.mouse.up();
  await until(page, () => document.querySelectorAll('#main ul.notes li').length === 2);
  // (the stand-in answers nothing to it: the request is what counts; the page has settled on its answer)
  assert.deepEqual(service.posts.filter(([route]) => route === '/api/note/withdraw').map(([, body]) => body.t), [NOTE.t]);
  await page.close();
});
