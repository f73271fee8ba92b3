// What an event of the service redraws, in Debian's chromium against the stand-in service: a view's own
// regions for the parts they show, the whole view only for a part it shows outside them, and nothing
// for a part it does not show.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite, until, started, deviceSession, emit, expectRead, settled, tabsOf } = require('./harness');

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

// In the page: each part of `parts` in turn changed (as if it had, see studioTest.touch), and what it
// drew once settled. For each region before it: the parts it read, whether its element is on screen,
// the pieces holding it (built again with what they hold: a piece's element, or for a draw or a fill an
// element its selector finds), and whether it was drawn; with whether the clock moved meanwhile.
function touchEach(parts) {
  const settledNow = () => new Promise((resolve) => {
    const go = () => (studioTest.settled() ? resolve() : setTimeout(go, 5));
    setTimeout(go, 0);
  });
  const boxOf = (name) => document.querySelector('[data-region="' + name + '"]');
  const shown = () => {
    const regions = studioTest.regions();
    const pieces = regions.filter((r) => r.kind === 'build' && boxOf(r.name));
    return regions.map((r) => ({ ...r, onScreen: r.kind === 'build' ? !!boxOf(r.name) : !r.on || !!document.querySelector(r.on),
      heldIn: pieces.filter((p) => p.name !== r.name && (r.kind === 'build' ? boxOf(p.name).contains(boxOf(r.name))
        : r.on !== null && (boxOf(p.name).matches(r.on) || boxOf(p.name).querySelector(r.on) !== null))).map((p) => p.name) }));
  };
  return (async () => {
    const out = [];
    for (const part of parts) {
      const before = shown();
      const clock = studioTest.state().clock;
      studioTest.touch([part]);
      await settledNow();
      const draws = Object.fromEntries(studioTest.regions().map((r) => [r.name, r.draws]));
      out.push({ part, ticked: studioTest.state().clock !== clock, regions: before.map((r) => ({ ...r, drawn: draws[r.name] > r.draws })) });
    }
    return out;
  })();
}

test('Every region the page declares is drawn again by a change of a part its last draw read, and left alone by any other', async () => {
  service.state.session = deviceSession({ connect: true, notes: 1 });
  service.capture.packets = [[0, '2ad2', '4400e8dc05009600'], [500, '2ad2', '4400e9dc05009700']];
  service.capture.notes = [{ ...NOTE }];
  const page = await suite.open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await settled(page);
  const declared = (await page.evaluate(() => studioTest.regions())).map((r) => r.name);
  const reached = new Set();
  const onScreen = new Set();
  const leftAlone = new Set();
  const faults = [];
  // every part of the state by its name, and the parts the regions read (the session's members among
  // them); the tab and the switch draw the whole view, and are left out
  const everyPart = async () => {
    const { regions, own } = await page.evaluate(() => ({ regions: studioTest.regions(), own: Object.keys(studioTest.state()) }));
    return [...new Set(own.concat(regions.flatMap((r) => r.reads || [])))].filter((p) => !['tab', 'advanced', 'state', 'live'].includes(p)).sort();
  };
  const check = async (view) => {
    await settled(page);
    for (const { part, ticked, regions } of await page.evaluate(touchEach, await everyPart())) {
      for (const r of regions) {
        if (r.onScreen) onScreen.add(r.name);
        if (r.reads === null) continue;
        const read = r.reads.includes(part);
        if (read) reached.add(r.name);
        const inPiece = r.heldIn.some((p) => (regions.find((x) => x.name === p).reads || []).includes(part));
        // (the clock moves by itself: what read it may be drawn by it meanwhile)
        if (r.drawn && !read && !inPiece && ticked && r.reads.includes('clock')) continue;
        if (!read && !inPiece && !r.drawn) leftAlone.add(r.name);
        if (r.drawn !== (read || inPiece)) faults.push(`${view}: ${r.name} ${r.drawn ? 'drawn' : 'not drawn'} for ${part} (it read ${r.reads.join(', ') || 'nothing'})`);
      }
    }
    await settled(page);
  };
  for (const tab of await tabsOf(page)) {
    await page.click(`#tabs button[data-tab="${tab}"]`);
    await check(tab);
  }
  // the simple flow's pages: the check, the connection, the recordings
  await page.click('#advanced');
  await until(page, () => document.querySelector('#send-panel') !== null);
  await check('simple check');
  await page.click('#main button:text-is("Choose another device")');
  await until(page, () => document.querySelector('#cards-readable') !== null);
  await check('simple connect');
  await page.click('#my-recordings');
  await until(page, () => document.querySelector('#main h1') && document.querySelector('#main h1').textContent === 'My recordings');
  await check('simple recordings');
  const unreached = declared.filter((name) => !onScreen.has(name));
  console.log('regions: %d declared, %d reached; not on screen in any view reached: %s; on screen and reading no part: %s', declared.length,
    reached.size, unreached.join(', ') || 'none', declared.filter((name) => onScreen.has(name) && !reached.has(name)).join(', ') || 'none');
  assert.deepEqual(faults, []);
  // each region reached was left alone by some change of a part it did not read
  assert.deepEqual([...reached].filter((name) => !leftAlone.has(name)), []);
  await page.close();
});
