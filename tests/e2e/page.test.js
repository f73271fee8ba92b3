// The page core in Debian's chromium against a stand-in service: boot and chrome, the update banner,
// the event stream, refusals, toasts and the assistant dialog; and the two colour schemes on screen.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { browserSuite, until, waitFor, started, CHOOSE, deviceSession: session, device, text, emit, toastIs, recorded, expectRead, expectThat, expectAll,
  expectText, expectValue, settled, holdNextAnswer } = require('./harness');

const RESTARTED = 'The Studio was restarted: choose the device again.';
const SHOTS = path.join(__dirname, '..', '..', 'build', 'e2e');

const { service, open } = browserSuite();

// Three seconds recorded, three packets in.
const deviceSession = (extra) => session({ streams: [{ key: '2ad2', packets: 3 }], duration_ms: 3000, ...extra });

const visible = (page, selector) => page.$eval(selector, (el) => el.checkVisibility());

test('boot: the simple page first; the Advanced switch is kept across reloads', async () => {
  const page = await open();
  await started(page);
  await expectRead(() => page.$eval('body', (b) => b.classList.contains('simple')), true);
  await expectRead(() => visible(page, '#tabs'), false);
  await expectRead(() => visible(page, '#assistant-open'), false);
  await expectRead(() => visible(page, '#my-recordings'), true);

  await page.click('#advanced');
  await expectRead(() => page.$eval('body', (b) => b.classList.contains('simple')), false);
  await expectRead(() => visible(page, '#tabs'), true);
  await expectRead(() => visible(page, '#my-recordings'), false);
  await expectRead(() => page.evaluate(() => localStorage.getItem('movra-advanced')), '1');

  await page.reload();
  await started(page);
  await expectRead(() => page.$eval('#advanced', (c) => c.checked), true);
  await expectRead(() => visible(page, '#tabs'), true);
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'devices');

  // "My recordings" turns the full Studio off again
  await page.evaluate(() => document.querySelector('#my-recordings').click());
  await expectRead(() => page.evaluate(() => localStorage.getItem('movra-advanced')), '0');
  await expectRead(() => page.$eval('#my-recordings', (b) => b.classList.contains('on')), true);
});

test('boot: the first tab follows the session', async () => {
  const cases = [
    [null, 'devices'],
    [deviceSession(), 'record'],
    [deviceSession({ from_file: true, recording: false, connect: false, device_id: null }), 'map'],
  ];
  for (const [s, tab] of cases) {
    service.state.session = s;
    const page = await open({ storage: { 'movra-advanced': '1' } });
    await started(page);
    await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), tab);
    let chip = 'KICKR 1A2B · recording · radio: scanning';
    if (!s) chip = 'no device chosen · radio: scanning';
    else if (s.from_file) chip = 'KICKR 1A2B · capture file · radio: scanning';
    await expectText(page, '#chip', chip, 'the chip');
  }
});

test('a service that does not answer at start: a red toast and no event stream', async () => {
  service.refusals['/api/state'] = [500, 'text/plain', 'down'];
  const page = await open();
  await toastIs(page, 'Internal Server Error', true);
  await expectRead(() => page.evaluate(() => window.__events), undefined);
});

test('version, title and the update banner', async () => {
  const updates = () => '?updates=' + encodeURIComponent(service.origin + '/feed.json');
  const cases = [
    ['newer, with a pre-release part', { version: '0.3.0-beta', page: 'https://example.org/download' }, true],
    ['newer by a two-digit part', { version: '0.10.0' }, true],
    ['equal', { version: '0.2.2' }, false],
    ['equal with fewer parts', { version: '0.2.2.0' }, false],
    ['older', { version: '0.2.1' }, false],
    ['no version', { page: 'https://example.org/' }, false],
    ['no feed at all', null, false],
  ];
  for (const [name, feed, shown] of cases) {
    service.feed = feed;
    service.hits = {};
    const page = await open({ query: updates() });
    await started(page);
    await until(page, () => document.querySelector('#version').textContent === '0.2.2');
    await expectRead(() => page.title(), 'Movra Studio 0.2.2', name);
    if (shown) {
      await until(page, () => !document.querySelector('#update').hidden);
      await expectText(page, '#update', 'Movra Studio ' + feed.version + ' is available. You have 0.2.2.DownloadLater', name);
      await page.click('#update button:text("Later")');
      await expectRead(() => visible(page, '#update'), false);
    } else {
      // the check runs again at a reload: once its answer is in and the page has drawn since, the banner
      // stays hidden
      const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/feed.json');
      await page.reload();
      await (await answered).finished();
      await started(page);
      await settled(page);
      assert.ok(service.hits['/feed.json'] >= 2, name);
      await expectRead(() => page.$eval('#update', (u) => u.hidden), true, name);
    }
  }
});

test('Download opens the feed\'s page, else its url; never an address that is not a web address', async () => {
  const cases = [
    [{ version: '9.0', page: '/download-page', url: '/download-url' }, '/download-page'],
    [{ version: '9.0', url: '/download-url' }, '/download-url'],
    [{ version: '9.0', page: 'javascript:alert(1)', url: '/download-url' }, '/download-url'],
  ];
  for (const [feed, want] of cases) {
    service.feed = Object.fromEntries(Object.entries(feed).map(([k, v]) => [k, v.startsWith('/') ? service.origin + v : v]));
    const page = await open({ query: '?updates=' + encodeURIComponent(service.origin + '/feed.json') });
    await started(page);
    await until(page, () => !document.querySelector('#update').hidden);
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#update button:text("Download")')]);
    assert.equal(popup.url(), service.origin + want);
  }
  service.feed = { version: '9.0', page: 'javascript:document.title="run"' };
  const page = await open({ query: '?updates=' + encodeURIComponent(service.origin + '/feed.json') });
  await started(page);
  await until(page, () => !document.querySelector('#update').hidden);
  await page.click('#update button:text("Download")');
  await expectRead(() => page.title(), 'Movra Studio 0.2.2');
  assert.equal(page.context().pages().length, 1);
});

// The addresses a page asked for that are not its own, each answered with a release feed of 9.0.
async function outsideRequests(page) {
  const asked = [];
  await page.route((url) => url.origin !== service.origin, (route) => {
    asked.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ version: '9.0' }) });
  });
  return asked;
}

test('the release feed address in the query counts only when it names this machine', async () => {
  const port = new URL(service.origin).port;
  const DEFAULT = 'https://movra.org/studio/latest.json';
  const cases = [
    ['http://localhost:' + port + '/feed.json', 'http://localhost:' + port + '/feed.json'],
    ['http://[::1]:' + port + '/feed.json', 'http://[::1]:' + port + '/feed.json'],
    ['https://localhost/feed.json', 'https://localhost/feed.json'],
    ['https://attacker.example/feed', DEFAULT],
    ['http://attacker.example/feed', DEFAULT],
    ['https://127.0.0.1.attacker.example/feed', DEFAULT],
    ['http://127.0.0.1@attacker.example/feed', DEFAULT],
    ['javascript:alert(1)', DEFAULT],
    ['file:///etc/passwd', DEFAULT],
  ];
  for (const [given, want] of cases) {
    const page = await open({ query: '?updates=' + encodeURIComponent(given) });
    await started(page);
    const asked = await outsideRequests(page);
    await page.reload();
    await until(page, () => !document.querySelector('#update').hidden);
    assert.deepEqual(asked, [want], given);
  }
  // the page's own address is this machine too
  service.feed = { version: '9.0' };
  const before = service.hits['/feed.json'] || 0;
  const page = await open({ query: '?updates=' + encodeURIComponent(service.origin + '/feed.json') });
  await until(page, () => !document.querySelector('#update').hidden);
  assert.equal(service.hits['/feed.json'], before + 1);
});

test('the event stream: the first open does nothing, a later one reloads', async () => {
  service.state.session = deviceSession();
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  const before = service.hits['/api/state'];
  await page.evaluate(() => window.__events.open());
  assert.equal(service.hits['/api/state'], before);

  await page.evaluate(() => window.__events.open());
  assert.equal(service.hits['/api/state'], before + 1);
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'record');
  await expectRead(() => page.$eval('#toast', (t) => t.hidden), true);

  // the service was restarted in between: the session is gone
  service.state.session = null;
  await page.evaluate(() => window.__events.open());
  await toastIs(page, RESTARTED, true);
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'devices');
  await expectText(page, '#chip', 'no device chosen · radio: scanning');
});

test('refusals: the service\'s words, the status text, and a lost session', async () => {
  service.state.session = deviceSession();
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  // a note typed on Record, which the service refuses in turn: plain text, its own words, no session
  const refusals = [
    [415, 'text/plain', 'Expected request with `Content-Type: application/json`'],
    [400, 'application/json', JSON.stringify({ error: 'Already recording.' })],
    [400, 'application/json', JSON.stringify({ error: CHOOSE })],
  ];
  const note = async (refusal) => {
    service.refusals['/api/note'] = refusal;
    await page.fill('input[placeholder="power=150 cadence=82"]', 'power=150');
    await page.press('input[placeholder="power=150 cadence=82"]', 'Enter');
  };
  await note(refusals[0]);
  await toastIs(page, 'Unsupported Media Type', true);
  await note(refusals[1]);
  await toastIs(page, 'Already recording.', true);

  // the page still shows a device: it reloads and says why
  service.state.session = null;
  await note(refusals[2]);
  await toastIs(page, RESTARTED, true);
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'devices');
  // with no device shown, the service's own words: Choose of a device the service no longer has
  service.refusals['/api/session'] = refusals[2];
  await emit(page, { type: 'devices', devices: [device('a1', { name: 'Trainer', known: 'Heart Rate', services: ['180d'] })] });
  await page.locator('#devices-table tr', { hasText: 'Trainer' }).getByRole('button', { name: 'Use' }).click();
  await toastIs(page, CHOOSE, true);
});

test('The radio\'s status heard while an answer of the state travels stays: the answer, taken before it, does not put the older one back', async () => {
  service.state.session = session();
  service.state.radio = 'connecting';
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await expectText(page, '#chip', 'KICKR 1A2B · recording · radio: connecting');
  // the page asks for the state (a recording begun again); its answer, taken now, is held
  const held = await holdNextAnswer(page, '**/api/state', JSON.stringify(service.state));
  await emit(page, { type: 'recording', on: true }, { settle: false });
  await waitFor(() => held.asks() === 1, 'the ask');
  // meanwhile the radio connects: said once, by its event
  service.state.radio = 'connected';
  await emit(page, { type: 'radio', status: 'connected' }, { settle: false });
  await expectText(page, '#chip', 'KICKR 1A2B · recording · radio: connected');
  held.release();
  await settled(page);
  await expectText(page, '#chip', 'KICKR 1A2B · recording · radio: connected');
  // an answer asked after it is the newer word
  service.state.radio = 'scanning';
  await emit(page, { type: 'recording', on: true });
  await expectText(page, '#chip', 'KICKR 1A2B · recording · radio: scanning');
});

test('What comes by an event of its own while an answer of the state travels stays: what reads the device, and why the recording is not written', async () => {
  const source = { table: 'probe', table_version: 1, name: 'Probe', fields: [{ key: 'power', name: 'Power', unit: 'W', type: 'int', decimals: 0 }] };
  const DISK = 'Recording paused: the disk is full';
  const tile = '#tiles .tile[data-id="movra:power"] .value';
  const alerts = (page) => page.$$eval('#main [role="alert"]', (els) => els.filter((el) => el.checkVisibility()).map((el) => el.textContent));
  const readBy = (now) => {
    now.live = { source, values: { power: 150 } };
    return [{ type: 'source', source }, { type: 'values', t: 10, fields: { power: 150 }, out_of_range: [], stale: false }];
  };
  const tileShows = (page) => expectText(page, tile, '150');
  const noTile = (page) => expectRead(() => page.$(tile), null);
  const recording = { type: 'recording', on: true };
  // what: the page asks for the state on `asks` and the answer (taken then, of the session `answer`) is held
  // while the service's session changes by `change`, which gives the events it sends; then `shows` it,
  // and `showsOlder` once a later answer says the session is back as `before`
  const cases = [
    // a table comes to read the device (work carried over, a restarted program's registry)
    { what: 'source', before: { live: { source: null, values: {} } }, asks: recording, change: readBy, shows: tileShows, showsOlder: noTile },
    // a device chosen: the answer taken before its connection is of the new session, which no table read yet
    { what: 'source of a device chosen', before: { live: { source: null, values: {} } }, asks: { type: 'session' },
      answer: { device_id: 'bb', name: 'Other', live: { source: null, values: {} } },
      change: (now) => {
        Object.assign(now, { device_id: 'bb', name: 'Other' });
        return readBy(now);
      }, shows: tileShows, showsOlder: noTile },
    // the disk fills up
    { what: 'write error', before: { write_error: null }, asks: recording, change: (now) => {
      now.write_error = DISK;
      return [{ type: 'recording_write', error: DISK }];
    }, shows: (page) => expectRead(() => alerts(page), [DISK]), showsOlder: (page) => expectRead(() => alerts(page), []) },
  ];
  for (const { what, before, asks, answer, change, shows, showsOlder } of cases) {
    service.state.session = session(before);
    const page = await open({ storage: { 'movra-advanced': '1' } });
    await started(page);
    await page.click('#tabs button[data-tab="live"]');
    const held = await holdNextAnswer(page, '**/api/state', JSON.stringify({ ...service.state, session: session({ ...before, ...answer }) }));
    await emit(page, asks, { settle: false });
    await waitFor(() => held.asks() === 1, what + ': the ask');
    for (const event of change(service.state.session)) await emit(page, event, { settle: false });
    held.release();
    await settled(page);
    await shows(page);
    // an answer asked after it is the newer word
    service.state.session = session(before);
    await emit(page, recording);
    await showsOlder(page);
    await page.close();
  }
});

test('Map\'s work comes back to a device once it has sent the stream the work\'s design reads, not while its link is not up', async () => {
  // A design carried over before the recording holds a packet of its stream would be drafted as a table
  // of the device's adverts, which never reads the device: Live would stay empty.
  const s = deviceSession({ streams: [] });
  service.state.session = s;
  const design = { stream: '2ad2', mappings: [{ field: 'power', expr: 'u8[6]' }] };
  const kept = { kept: { ['device:' + s.device_id + '\u0000' + s.name]: { label: s.name, fromFile: false,
    make: { name: s.name, company_id: null, services: [] }, design, draft: null, sel: [], expr: '', field: '', stream: '2ad2',
    bits: null, overlays: [], zoom: {}, tools: null, file: null, noted: false, at: 1 } }, declined: [] };
  // (what the page had heard when the design came, by the packet the test sends last)
  let heard = false;
  const carried = [];
  service.answers['/api/table/design'] = () => {
    carried.push(heard);
    return [200, {}];
  };
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  // the work as the tab keeps it from an earlier visit, taken back at the start
  // (reloaded by hand: the page is not settled while the work waits, which the harness's reload awaits)
  await page.evaluate((text) => {
    sessionStorage.setItem('movra-map-work', text);
    location.reload();
  }, JSON.stringify(kept));
  await until(page, () => window.studioTest && studioTest.state().work.kept['device:aa:bb:cc:dd:ee:ff\u0000KICKR 1A2B'] !== undefined);
  await started(page);
  // the device's adverts, and then its link: its first packet of the stream the design reads
  await emit(page, { type: 'packet', t: 10, stream: 'adv', hex: '01' }, { settle: false });
  await until(page, () => studioTest.state().capture.packets.length === 1);
  heard = true;
  await emit(page, { type: 'packet', t: 20, stream: '2ad2', hex: '0000000000009600' });
  await waitFor(() => carried.length === 1, 'the design carried over');
  assert.deepEqual(carried, [true]);
  assert.deepEqual(service.posts.filter(([route]) => route === '/api/table/design').map(([, body]) => body.mappings), [design.mappings]);
});

test('events patch the page', async () => {
  service.state.session = deviceSession({ streams: [] });
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);

  await emit(page, { type: 'radio', status: 'error: the device disconnected' });
  await toastIs(page, 'the device disconnected', true);
  await expectText(page, '#chip', 'KICKR 1A2B · recording · radio: problem');

  // the first packet chooses the stream Record shows; the tester reads it; an advert is not the device's
  await expectText(page, '[data-grid]', 'No packets yet.');
  await emit(page, { type: 'packet', t: 10, stream: '2a37', hex: '0048' });
  await until(page, () => [...document.querySelectorAll('[data-grid] .byte .h')].map((el) => el.textContent).join(' ') === '00 48');
  await emit(page, { type: 'packet', t: 20, stream: 'adv', hex: '01' });
  await page.click('#tabs button[data-tab="tester"]');
  await expectRead(() => page.$$eval('#matrix tr', (trs) => trs.filter((tr) => tr.cells[0].textContent.startsWith('Heart rate'))
    .map((tr) => [...tr.cells].some((td) => td.textContent === '72'))), [true]);
  await expectRead(async () => (await text(page, '#tester-log')).split('\n').length, 1);

  // values: the last reported of each field, a value out of range gone
  await page.click('#tabs button[data-tab="live"]');
  await emit(page, { type: 'source', source: { table: 'probe', table_version: 1, name: 'Probe', fields: ['power', 'cadence', 'speed']
    .map((key) => ({ key, name: key, unit: '', type: 'int', decimals: 0 })) } });
  await emit(page, { type: 'values', t: 30, fields: { power: 150, cadence: 82 }, out_of_range: [], stale: false });
  await emit(page, { type: 'values', t: 40, fields: { power: 9999, speed: 30 }, out_of_range: ['power'] });
  await expectRead(() => page.$$eval('#tiles .tile[data-id^="movra:"]', (els) => els.map((el) => [el.dataset.id, el.querySelector('.value').textContent])),
    [['movra:power', 'nothing reported yet'], ['movra:cadence', '82'], ['movra:speed', '30']]);

  // a check event for the text checked keeps what that check drew; one for another text starts afresh
  await page.click('#tabs button[data-tab="save"]');
  service.answers['/api/table/check'] = { ok: false, compiled: true, problems: ['p'], summary: 's', series: { power: [[0, 1]] } };
  await page.fill('#main textarea', 'a');
  await page.click('#main button:text-is("Check")');
  const checkShows = () => page.$eval('#main', (m) => [...m.querySelectorAll('.badge, .badge + .muted, .chart-box .row')].map((el) => el.textContent));
  await until(page, () => document.querySelector('#main .badge') !== null);
  await expectRead(() => checkShows(), ['does not pass', 's', 'power1 value · last 1']);
  await emit(page, { type: 'checked', yaml: 'a', ok: true, problems: [], summary: 's2', edited: false });
  await expectRead(() => checkShows(), ['passes', 's2', 'power1 value · last 1']);
  await emit(page, { type: 'checked', yaml: 'b', ok: true, problems: [], summary: 's3', edited: false });
  await expectRead(() => checkShows(), ['passes', 's3']);

  // a check does not take the text being typed, nor does a draft from Map, which waits to be loaded; once
  // it is, the next check's text then shows
  await page.fill('#main textarea', 'typed');
  await emit(page, { type: 'checked', yaml: 'c', ok: true, problems: [], summary: '', edited: false });
  await expectValue(page, '#main textarea', 'typed');
  service.state.session.draft = 'from the map';
  await emit(page, { type: 'draft', yaml: 'from the map' });
  await until(page, () => document.querySelector('#main .draft-elsewhere') !== null && studioTest.settled());
  await expectValue(page, '#main textarea', 'typed');
  await page.click('#main .draft-elsewhere button:text-is("Load it")');
  await expectValue(page, '#main textarea', 'from the map');
  await emit(page, { type: 'checked', yaml: 'd', ok: true, problems: [], summary: '', edited: false });
  await expectValue(page, '#main textarea', 'd');

  await emit(page, { type: 'tx', t: 50, chr: '2ad9', hex: '07', error: 'the device refused the write' });
  await toastIs(page, 'the device refused the write', true);
  await page.click('#tabs button[data-tab="tester"]');
  // the tester logs the write as failed
  await expectRead(async () => (await text(page, '#tester-log')).split('\n').pop(), / TX +2ad9 +07 .* — FAILED: the device refused the write$/);

  await emit(page, { type: 'something new', x: 1 });
});

test('a stopped service is said on Live, also before the device\'s first packet', async () => {
  const STOPPED = 'Movra Studio is not running. Start it again: this page comes back by itself.';
  // [the full Studio or not, a packet in before the stop]
  for (const [advanced, packet] of [[true, false], [true, true], [false, false], [false, true]]) {
    service.state.session = deviceSession();
    const page = await open({ storage: { 'movra-advanced': advanced ? '1' : '0' } });
    await started(page);
    if (advanced) await page.click('#tabs button[data-tab="live"]');
    await until(page, () => document.querySelector('#live-status .big') !== null);
    if (packet) await emit(page, { type: 'packet', t: 10, stream: '2ad2', hex: '4400e803a4009600' });
    await page.evaluate(() => window.__events.error());
    await until(page, (w) => document.querySelector('#live-status .big').textContent === w, STOPPED);
    await page.context().close();
  }
});

test('a new recording on the same source reloads the capture', async () => {
  service.state.session = deviceSession();
  service.capture.packets = [[0, '2ad2', '4400e803a4009600']];
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  const packets = () => page.$eval('#rec-stats .stat', (el) => el.textContent);
  await expectRead(() => packets(), '1packets');
  await emit(page, { type: 'packet', t: 10, stream: '2ad2', hex: '4400e803a5009600' });
  await until(page, () => document.querySelector('#rec-stats .stat').textContent === '2packets');
  service.capture.packets = [];
  await emit(page, { type: 'recording', on: true });
  await expectRead(() => packets(), '0packets');
  await page.click('#tabs button[data-tab="tester"]');
  await expectText(page, '#tester-log', 'Nothing yet.');
  await page.click('#tabs button[data-tab="live"]');
  await expectText(page, '#live-status .big', 'Listening… nothing received yet');
});

test('the existing-table banner', async () => {
  service.state.session = deviceSession();
  service.capture.packets = [[0, '2ad2', '4400e803a4009600']];
  service.similar = { existing_tables: [{ table: 'wahoo-kickr', packets_decoded: 3, of_adverts: 3, yaml: 'id: wahoo-kickr\n' }] };
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await expectText(page, '#banner', 'The registry already knows this device (table “wahoo-kickr”). Extend that table rather than adding a second one. Open that table');
  await expectRead(() => visible(page, '#banner'), true);
});

test('"Open that table" puts the table into Save and checks it', async () => {
  service.state.session = deviceSession();
  service.capture.packets = [[0, '2ad2', '4400e803a4009600']];
  service.similar = { existing_tables: [{ table: 'wahoo-kickr', yaml: 'id: wahoo-kickr\n' }, { table: 'z', yaml: 'id: z\n' }] };
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await page.click('#banner button');
  await until(page, () => document.querySelector('#main .badge') !== null);
  assert.deepEqual(service.checkedBodies, [{ yaml: 'id: wahoo-kickr\n' }]);
  await expectRead(async () => [await page.$eval('#tabs button.on', (b) => b.dataset.tab), await page.inputValue('#main textarea'),
    await text(page, '#main .badge'), await text(page, '#main .why')], ['save', 'id: wahoo-kickr\n', 'passes', 'Stop the recording first']);
  // the text is the table's, not one being typed: the service's next check shows its own
  await emit(page, { type: 'checked', yaml: 'id: wahoo-kickr\nname: K\n', ok: true, problems: [], summary: '', edited: false });
  await expectValue(page, '#main textarea', 'id: wahoo-kickr\nname: K\n');
});

test('"session", "connected" and the Recordings tab ask the service again', async () => {
  service.answers['/api/series'] = recorded('/api/series');
  service.state.session = deviceSession();
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  const hits = (route) => service.hits[route] || 0;

  // what the page keeps about this device: bytes chosen on Map, a table text typed in Save, a value on Live
  service.capture.packets = [[0, '2ad2', '4400e803a4009600']];
  await emit(page, { type: 'recording', on: true });
  await page.click('#tabs button[data-tab="map"]');
  await page.click('#main [data-grid="select"] .byte[title="position 3"]');
  await until(page, () => document.querySelector('#main input.mono').value === 'u8[3]');
  await page.click('#tabs button[data-tab="save"]');
  await page.fill('#main textarea', 'id: typed\n');
  await page.click('#tabs button[data-tab="live"]');
  const source = { table: 'probe', table_version: 1, name: 'Probe', fields: [{ key: 'power', name: 'Power', unit: 'W', type: 'int', decimals: 0 }] };
  await emit(page, { type: 'source', source });
  await emit(page, { type: 'values', t: 10, fields: { power: 1 }, out_of_range: [], stale: true });
  await expectText(page, '#tiles .tile[data-id="movra:power"] .value', '1');

  // another device, read by the same table: the service says so, and none of that is shown for it
  service.state.session = deviceSession({ name: 'Another', live: { source, values: {} } });
  let before = hits('/api/state');
  await emit(page, { type: 'session' });
  assert.equal(hits('/api/state'), before + 1);
  await expectText(page, '#tiles .tile[data-id="movra:power"] .value', 'nothing reported yet');
  await page.click('#tabs button[data-tab="save"]');
  await expectValue(page, '#main textarea', '');
  await page.click('#tabs button[data-tab="map"]');
  await expectRead(async () => [await page.$$eval('#main .byte.sel', (els) => els.length), await page.inputValue('#main input.mono')], [0, '']);
  await expectText(page, '#chip', 'Another · recording · radio: scanning');

  before = hits('/api/capture');
  await emit(page, { type: 'connected', gatt: [], subscribed: ['2ad2'] });
  await toastIs(page, 'Connected. Recording what it sends.', false);
  assert.equal(hits('/api/capture'), before + 1);

  service.captures = [{ path: '/c/a.capture.jsonl', name: 'a.capture.jsonl', place: 'captures', kb: 1, device: null }];
  await page.click('#tabs button[data-tab="recordings"]');
  await until(page, () => [...document.querySelectorAll('#main ul.list li .mono')].map((el) => el.textContent).join() === 'a.capture.jsonl');
  await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), 'recordings');
});

test('toasts: one at a time, 2.6 s, or 7 s when bad', async () => {
  const page = await open({ clock: true });
  await page.clock.runFor(100);
  // the service's events say what happened: a connection (good news), a write the device refused (bad)
  const connected = () => emit(page, { type: 'connected', gatt: [], subscribed: [] });
  await connected();
  await expectText(page, '#toast', 'Connected. Recording what it sends.');
  await page.clock.runFor(2000);
  await emit(page, { type: 'tx', t: 1, chr: '2ad9', hex: '07', error: 'second' });
  await expectText(page, '#toast', 'second');
  await page.clock.runFor(6999);
  await expectRead(() => page.$eval('#toast', (t) => t.hidden), false);
  await page.clock.runFor(1);
  await expectRead(() => page.$eval('#toast', (t) => t.hidden), true);
  await connected();
  await page.clock.runFor(2599);
  await expectRead(() => page.$eval('#toast', (t) => [t.hidden, t.className].join()), 'false,toast');
  await page.clock.runFor(1);
  await expectRead(() => page.$eval('#toast', (t) => t.hidden), true);
});

test('what the service says is shown as text, never read as markup', async () => {
  service.state.session = deviceSession({ name: '<b>KICKR</b>' });
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await expectText(page, '#chip [data-name]', '<b>KICKR</b>');
  await emit(page, { type: 'note', t: 5, text: '<img src="x" onerror="window.__ran = 1">power=150' });
  await until(page, () => document.querySelector('#main ul.notes li .fill') !== null);
  await expectText(page, '#main ul.notes li .fill', '<img src="x" onerror="window.__ran = 1">power=150');
  await page.click('#tabs button[data-tab="devices"]');
  await emit(page, { type: 'devices', devices: [device('a1', { name: '<i>Trainer</i>', known: 'Heart Rate', services: ['180d'] })] });
  await expectThat(() => page.$$eval('#devices-table tr:not(.group)', (trs) => trs.map((tr) => tr.cells[0].textContent)),
    (names) => names.includes('<i>Trainer</i>'), 'the devices\' names');
  await expectRead(() => page.evaluate(() => [document.querySelectorAll('#chip b, #main img, #main i').length, window.__ran]), [0, undefined]);
});

test('the assistant dialog, with the clipboard allowed and refused', async () => {
  for (const allowed of [true, false]) {
    const page = await open({
      storage: { 'movra-advanced': '1' },
      permissions: allowed ? ['clipboard-read', 'clipboard-write'] : [],
    });
    await started(page);
    await page.click('#assistant-open');
    await expectRead(() => page.$eval('#dialog', (d) => d.open), true);
    await expectText(page, '#dialog h2', 'Work with an assistant');
    const prompt = await expectThat(() => text(page, '#dialog pre'), (p) => p.startsWith('Movra Studio is running at ' + service.origin +
      ' and I have it open.') && p.includes('GET ' + service.origin + '/api/guide') && p.split(service.origin).length - 1 === 2 &&
      p.includes('Do not call /api/save: I will press Save.') && p.endsWith('POST bodies are JSON.'), 'the prompt');
    assert.ok(prompt.startsWith('Movra Studio is running at ' + service.origin + ' and I have it open.'));
    assert.ok(prompt.includes('GET ' + service.origin + '/api/guide'));
    assert.equal(prompt.split(service.origin).length - 1, 2);
    assert.ok(prompt.includes('Do not call /api/save: I will press Save.'));
    assert.ok(prompt.endsWith('POST bodies are JSON.'));
    if (!allowed) {
      await page.evaluate(() => {
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
      });
    }
    await page.click('#dialog button:text("Copy")');
    if (allowed) {
      await toastIs(page, 'Copied', false);
      await expectRead(() => page.evaluate(() => navigator.clipboard.readText()), prompt);
    } else {
      await toastIs(page, 'Select the text and copy it', true);
    }
    await page.click('#dialog button:text("Close")');
    await expectRead(() => page.$eval('#dialog', (d) => d.open), false);
  }
});

test('two columns above 900 px, one at 900 px and below', async () => {
  // Save's view: the table's text on the left, its check and save on the right
  service.state.session = deviceSession();
  const page = await open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await page.click('#tabs button[data-tab="save"]');
  for (const [width, side] of [[901, true], [900, false], [1280, true], [600, false]]) {
    await page.setViewportSize({ width, height: 700 });
    await expectAll(page, '#main .cols > div', (cols) => cols[0].getBoundingClientRect().top === cols[1].getBoundingClientRect().top, side,
      'the columns side by side at width ' + width);
  }
});

test('screenshots of the light and dark schemes', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  service.state.session = deviceSession();
  service.feed = { version: '0.3.0' };
  service.capture.packets = [[0, '2ad2', '4400e803a4009600']];
  service.similar = { existing_tables: [{ table: 'wahoo-kickr', yaml: 'id: wahoo-kickr\n' }] };
  for (const scheme of ['light', 'dark']) {
    const page = await open({
      colorScheme: scheme,
      storage: { 'movra-advanced': '1' },
      query: '?updates=' + encodeURIComponent(service.origin + '/feed.json'),
    });
    await started(page);
    await until(page, () => !document.querySelector('#update').hidden);
    await expectRead(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor), scheme === 'light' ? 'rgb(246, 247, 249)' : 'rgb(18, 21, 27)',
      'the page\'s background');
    await emit(page, { type: 'connected', gatt: [], subscribed: [] });
    await toastIs(page, 'Connected. Recording what it sends.', false);
    await page.screenshot({ path: path.join(SHOTS, 'page-' + scheme + '.png') });
    await page.click('#assistant-open');
    await page.screenshot({ path: path.join(SHOTS, 'assistant-' + scheme + '.png') });
  }
});
