// The simple flow in Debian's chromium against the stand-in service: the device cards, Connect, the
// check view with its hold-steady panel, Send to a stubbed submission endpoint, the sent view, My
// recordings, a lost service, and screenshots.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const {
  browserSuite, until, waitFor, started, CHOOSE, deviceSession: session, device, text, texts, emit, toastIs, layout, recorded, expectRead, expectText, expectTexts, expectValue, holding,
  sweep,
} = require('./harness');

const RESTARTED = 'The Studio was restarted: choose the device again.';
const RECORDING = 'kickr-1a2b-20261120-191107.capture.jsonl';

const suite = browserSuite();
const { service } = suite;

// The simple page (the default), started, with the submission endpoint on the stand-in.
async function open(options = {}) {
  const query = '?submit=' + encodeURIComponent(service.origin + '/api/submit');
  const page = await suite.open(Object.assign({ query }, options));
  await started(page);
  return page;
}

// The event stream breaks and opens again: the page then reads the service's state again, as it does
// after every break. (The stream's first opening reads nothing: the page has just loaded it.)
// The flow's note and stop answered as the real program answered them (and any other route named).
const answerAsRecorded = (...routes) => {
  for (const route of ['/api/note', '/api/record/stop', ...routes]) service.answers[route] = recorded(route);
};
const streamBack = (page) => page.evaluate(() => window.__events.open());

const deviceSession = (extra) => session({
  device_id: 'aa',
  // a service on Windows writes its paths with backslashes
  file: 'C:\\Users\\me\\Documents\\Movra Studio\\captures\\' + RECORDING,
  ...extra,
});

const DEVICES = [
  device('aa', { name: 'KICKR 1A2B', known: 'Fitness machine · bike 2', services: ['1826', '1818'] }),
  device('bb', { name: 'HRM-Pro', known: 'Heart Rate', services: ['180d'], silent_s: 25 }),
  device('cc', { name: 'IC7 Bike', companies: ['0105'] }),
  device('dd', { name: 'Pixel 7' }),
  device('ee', {}),
];

const postsTo = (route) => service.posts.filter(([r]) => r === route).map(([, body]) => body);
const cardsOf = (page, box) => page.$$eval('#' + box + ' .device-card', (cards) => cards.map((c) => [
  c.querySelector('.title').textContent, c.querySelector('.what').textContent, c.querySelector('button').textContent,
  c.classList.contains('quiet') ? 'dimmed' : c.classList.contains('current') ? 'current' : '']));

// A failed send is said once, in the send panel, and not again in a toast.
const sendProblemIs = (page, words) => until(page, (w) => {
  const p = document.querySelector('#send-problem');
  const t = document.querySelector('#toast');
  return p !== null && p.textContent === w && (t.hidden || t.textContent !== w);
}, words);

test('recording names in My recordings: the device in words and the date and time of the name', async () => {
  const names = [
    ['csc-emulator-received-20261120-191107.capture.jsonl', ['Csc emulator', '20 Nov 2026, 19:11']],
    ['kickr-1a2b-20261120-191107-2.capture.jsonl', ['Kickr 1a2b', '20 Nov 2026, 19:11']],
    // the last date and time in the name counts; midnight is not moved by the time zone
    ['bike-20250101-000000-20261231-235959.capture.jsonl', ['Bike 20250101 000000', '31 Dec 2026, 23:59']],
    ['wahoo-kickr.capture.jsonl', ['wahoo-kickr', '']],
    ['bike-2026112-191107.capture.jsonl', ['bike-2026112-191107', '']],
  ];
  service.captures = names.map(([name]) => ({ path: '/c/' + name, name, place: 'captures', kb: null, device: null }));
  const page = await open();
  await page.click('#my-recordings');
  await until(page, (n) => document.querySelectorAll('.rec-row').length === n, names.length);
  await expectRead(() => page.$$eval('.rec-what', (els) => els.map((el) => [el.querySelector('b').textContent, el.querySelector('.muted').textContent])),
    names.map(([, shown]) => shown));
});

test('cards: groups in order, what reads them, quiet and chosen devices, the fold, the empty note', async () => {
  // chosen and idle: the radio still looks for devices
  service.state.session = deviceSession({ device_id: 'cc', name: 'IC7 Bike', recording: false, connect: false });
  const page = await open();
  await page.click('#main button:text-is("Choose another device")');
  await expectRead(() => page.$('#cards-readable .device-card'), null);
  await expectText(page, '#cards-empty', 'Looking for devices… wake yours up.');
  await emit(page, { type: 'devices', devices: DEVICES });
  await expectRead(() => cardsOf(page, 'cards-readable'), [
    ['KICKR 1A2B', 'Movra reads it: the standard for trainers and gym machines, the standard for power meters', 'Connect', ''],
    ['HRM-Pro', 'Not heard for a while: wake it up, then Connect', 'Connect', 'dimmed'],
  ]);
  // the chosen device says so and is never dimmed, even when it went quiet
  await emit(page, { type: 'devices', devices: DEVICES.map((d) => (d.device_id === 'cc' ? { ...d, silent_s: 90 } : d)) });
  await expectRead(() => cardsOf(page, 'cards-maybe'), [['IC7 Bike', 'Connected now', 'Show its numbers', 'current']]);
  await expectRead(() => page.isVisible('#cards-maybe-block'), true);
  await expectText(page, '#cards-empty', '');
  await expectRead(() => page.isVisible('#cards-others'), false);
  await expectText(page, '#cards-toggle', 'Don\'t see your device? Show the 2 other things nearby');
  await page.click('#cards-toggle');
  await expectRead(() => cardsOf(page, 'cards-others'), [
    ['Pixel 7', 'Movra can\'t read it yet', 'Connect', ''], ['A device with no name', 'Movra can\'t read it yet', 'Connect', '']]);
  await expectText(page, '#cards-toggle', 'Hide the 2 other things nearby');

  // a card keeps its element across updates; a device that left loses its card
  await page.$eval('#cards-readable .device-card', (c) => { c.dataset.mark = '1'; });
  await emit(page, { type: 'devices', devices: [DEVICES[0], DEVICES[3]] });
  await expectRead(() => page.$eval('#cards-readable .device-card', (c) => c.dataset.mark), '1');
  await expectRead(async () => (await cardsOf(page, 'cards-readable')).map((c) => c[0]), ['KICKR 1A2B']);
  await expectRead(() => page.isVisible('#cards-maybe-block'), false);
  await expectText(page, '#cards-toggle', 'Hide the 1 other thing nearby');

  // the recorded device's card leads the list, says what is happening, and goes back to it
  service.state.session.recording = true;
  await emit(page, { type: 'session' });
  await emit(page, { type: 'devices', devices: DEVICES });
  await expectRead(async () => (await cardsOf(page, 'cards-readable'))[0], ['IC7 Bike', 'Recording IC7 Bike', 'Show its numbers', 'current']);
  await expectText(page, '#cards-empty', 'Disconnect to look for other devices.');
  await page.click('#cards-readable .device-card.current button');
  await expectText(page, '#main h1', 'IC7 Bike');
  assert.equal(postsTo('/api/session').length, 0);
  service.state.session.recording = false;
  await emit(page, { type: 'session' });

  // without any device the note follows the radio
  await page.click('#main button:text-is("Choose another device")');
  for (const [radio, note] of [['error: Bluetooth is switched off', 'Bluetooth is switched off'], ['off', 'This build has no Bluetooth.']]) {
    await emit(page, { type: 'radio', status: radio });
    await emit(page, { type: 'devices', devices: [DEVICES[3]] });
    await expectText(page, '#cards-empty', note);
  }
});

test('a card focused while its page is drawn again still answers: the card is kept, and so is what its button does', async () => {
  // the focus is on a card after the question about the recording is closed, and the recording's
  // events draw the page again meanwhile
  service.state.session = deviceSession({ device_id: 'cc', name: 'IC7 Bike', recording: true });
  const page = await open();
  await page.click('#main button:text-is("Choose another device")');
  await emit(page, { type: 'devices', devices: DEVICES });
  const kickr = page.locator('#cards-readable .device-card', { hasText: 'KICKR 1A2B' }).locator('button');
  await expectRead(() => kickr.textContent(), 'Connect');
  await kickr.focus();
  await emit(page, { type: 'draft', yaml: 'id: x\n' });
  await emit(page, { type: 'recording', on: true });
  await expectRead(() => kickr.evaluate((b) => b === document.activeElement), true);
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('#dialog').open &&
    document.querySelector('#dialog h2').textContent === 'Stop recording IC7 Bike and open KICKR 1A2B?');
  await page.click('#dialog button:text-is("Keep recording")');
  await kickr.click();
  await until(page, () => document.querySelector('#dialog').open);
  await page.click('#dialog button:text-is("Keep recording")');
  assert.equal(postsTo('/api/session').length, 0);
});

test('send: Connect, the check view, the display note, Send in order, the sent view, My recordings', async () => {
  let started_;
  service.answers['/api/session'] = (body) => {
    service.state.session = body.device_id ? deviceSession({ device_id: body.device_id, recording: false }) : null;
    return [200, {}];
  };
  // the recording start waits for the test, so the spinner can be seen
  service.answers['/api/record/start'] = () => new Promise((resolve) => {
    started_ = () => {
      service.state.session.recording = true;
      resolve([200, {}]);
    };
  });
  service.answers['/api/submit'] = { code: 'K7QX-2M' };
  service.answers['/api/note'] = recorded('/api/note');
  service.answers['/api/record/stop'] = recorded('/api/record/stop');
  service.capture.io = [[10, 'read', '00002A29-0000-1000-8000-00805F9B34FB', '57 61 68 6f 6f 00'], [11, 'read', '2a24', '4b49434b52']];
  service.capture.confirms = [{ type: 'confirm', t: 50, field: 'power', ok: true }];
  service.captures = [
    { path: 'C:\\c\\' + RECORDING, name: RECORDING, place: 'captures', kb: 12, device: null },
    { path: 'C:\\r\\tables\\wahoo.capture.jsonl', name: 'wahoo.capture.jsonl', place: 'registry', kb: 3, device: 'x' },
  ];
  const page = await open({ permissions: ['clipboard-read', 'clipboard-write'] });
  await expectText(page, '#main h1', 'Connect your Bluetooth device');
  await expectRead(() => page.isVisible('#tabs'), false);
  await emit(page, { type: 'devices', devices: DEVICES });

  // (the start is held: the page is not settled until it is let go)
  await holding(page, () => page.click('#cards-readable .device-card:first-child button'));
  await waitFor(() => started_ !== undefined, 'the recording start');
  await expectRead(() => page.$eval('#cards-readable .device-card:first-child button', (b) => [b.textContent, b.disabled, b.classList.contains('busy')]),
    ['Connecting…', true, true]);
  started_();
  await until(page, () => document.querySelector('#main h1').textContent === 'KICKR 1A2B');
  assert.deepEqual(postsTo('/api/session'), [{ device_id: 'aa' }]);

  // the check view: its card said FTMS reads it, so the hold-steady panel waits closed and the send
  // panel does not say that Movra does not know it
  await expectRead(() => page.$eval('details.hold', (d) => d.open), false);
  await expectText(page, 'details.hold summary', 'A number missing or wrong? Tell us what your display shows');
  await expectText(page, '#send-panel > label', 'Which device is it?');
  await page.click('details.hold summary');
  await expectValue(page, '#send-make', 'Wahoo');
  await expectValue(page, '#send-model', 'KICKR');
  const save = 'button:text-is("Save these numbers")';
  const numbers = await page.$$('input.said-number');
  const meanings = await page.$$('input.said-meaning');
  await page.click(save);
  await toastIs(page, 'Type at least one number from the display.', true);
  await numbers[0].fill('0x96');
  await page.click(save);
  await toastIs(page, '“0x96” is not a number we can read. Type the number as a plain decimal, like 70 or 70.5.', true);
  await expectRead(() => numbers[0].inputValue(), '0x96');
  await numbers[0].fill('150');
  await meanings[0].fill('Watts');
  await numbers[1].fill(' 82,5 ');
  await meanings[1].fill('RPM');
  await numbers[2].fill('7');
  // Enter in a box saves, as the button does
  await numbers[2].press('Enter');
  await toastIs(page, 'Saved with the time: 150 Watts, 82,5 RPM, 7 (no meaning given). ' +
    'Say what each number means (watts, rpm, …) so that it can be checked.', true);
  assert.deepEqual(postsTo('/api/note').map((n) => n.text),
    ['DISPLAY power=150 (said: 150 Watts)', 'DISPLAY cadence=82.5 (said: 82,5 RPM)', 'DISPLAY value=7 (said: 7 (no meaning given))']);
  await expectRead(() => page.$$eval('.said input', (els) => els.map((e) => e.value).join('')), '');

  service.posts.length = 0;
  await page.fill('#send-comment', '  The display shows level too. ');
  await page.fill('#send-email', 'me@example.org');
  await page.fill('#send-make', ' Wahoo ');
  await page.click('#send-button');
  await until(page, () => document.querySelector('.code') !== null);
  // the recording stops only once the send has worked
  assert.deepEqual(service.posts.map(([route]) => route), ['/api/note', '/api/note', '/api/submit', '/api/record/stop']);
  assert.deepEqual(postsTo('/api/note').map((n) => n.text), ['COMMENT: The display shows level too.', 'DEVICE: make=Wahoo model=KICKR']);
  const [sent] = postsTo('/api/submit');
  assert.deepEqual(Object.keys(sent), ['recording', 'comment', 'email', 'make', 'model', 'version', 'device', 'read_as']);
  assert.deepEqual(sent, { recording: '{}\n', comment: 'The display shows level too.', email: 'me@example.org', make: 'Wahoo',
    model: 'KICKR', version: '0.2.2', device: 'KICKR 1A2B', read_as: 'nothing reads it yet' });

  // the sent view: the code, its copy button, the issue link and, with every answer right, the apps panel
  await expectText(page, '#main h1', 'Thank you');
  await expectText(page, '.code', 'K7QX-2M');
  await page.click('.code-row button.copy');
  await toastIs(page, 'Copied K7QX-2M', false);
  await expectRead(() => page.evaluate(() => navigator.clipboard.readText()), 'K7QX-2M');
  const issue = new URL(await page.$eval('#main a[target="_blank"]', (a) => a.href));
  assert.equal(issue.searchParams.get('template'), 'device-request.yml');
  assert.equal(issue.searchParams.get('title'), 'Recording K7QX-2M: Wahoo KICKR');
  await expectText(page, '.panel.tell h2', '✓ Your device works with Movra');

  // after a reload of the page, My recordings knows the code
  await page.reload();
  await started(page);
  await page.click('#my-recordings');
  await until(page, () => document.querySelector('.rec-row') !== null);
  await expectTexts(page, '.rec-what', ['Kickr 1a2b20 Nov 2026, 19:11 · 12 KB']);
  await expectText(page, '.rec-sent', '✓ Sent · K7QX-2M');
  await expectRead(() => page.$eval('.rec-row a', (a) => a.getAttribute('href')), '/api/captures/download?name=' + encodeURIComponent(RECORDING).replace(/%20/g, '+'));
});

test('send refused: no recording file, then no network, then sent on the second press', async () => {
  service.state.session = deviceSession({ file: null, recording: false });
  service.answers['/api/submit'] = { code: 'AB12' };
  const page = await open();
  await streamBack(page);
  await page.click('#send-button');
  await sendProblemIs(page, 'There is no recording to send yet: connect your device and let it record first.');
  assert.deepEqual(service.posts, []);
  await expectText(page, '#send-button', 'Send to Movra');

  service.state.session = deviceSession();
  await streamBack(page);
  await page.fill('#send-comment', 'x');
  let attempts = 0;
  await page.route('**/api/submit', (route) => (attempts++ === 0 ? route.abort('internetdisconnected') : route.continue()));
  // the service refuses notes once the recording has stopped
  service.answers['/api/note'] = () => (service.state.session.recording ? [200, {}] : [400, { error: 'Nothing is recording.' }]);
  service.answers['/api/record/stop'] = () => {
    service.state.session.recording = false;
    return [200, {}];
  };
  await page.fill('#send-make', 'Acme');
  await page.click('#send-button');
  const failed = 'Sending did not work: Movra could not be reached. Check the internet connection. Your recording is kept in ' +
    'My recordings, and what you typed is still here: press Send to Movra to try again.';
  await sendProblemIs(page, failed);
  await expectRead(() => page.$eval('#send-button', (b) => [b.textContent, b.disabled]), ['Send to Movra', false]);
  // the recording goes on, the form keeps what was typed through a redraw, and the panel says what happened
  assert.equal(service.state.session.recording, true);
  await expectText(page, '#main h1', 'KICKR 1A2B');
  await streamBack(page);
  await expectRead(() => page.$eval('#send-panel', (p) => [p.querySelector('#send-comment').value, p.querySelector('#send-make').value,
    p.querySelector('#send-problem').textContent]), ['x', 'Acme', failed]);

  await page.click('#send-button');
  await until(page, () => document.querySelector('.code') !== null);
  await expectText(page, '.code', 'AB12');
  assert.equal(postsTo('/api/submit').length, 1);
  // the notes went into the recording once, not again with the second press
  assert.deepEqual(postsTo('/api/note').map((n) => n.text), ['COMMENT: x', 'DEVICE: make=Acme model=']);
  assert.equal(service.state.session.recording, false);
  // nothing reads it and nothing was checked: no apps panel
  await expectRead(() => page.$('.panel.tell'), null);
  await expectRead(async () => JSON.parse(await page.evaluate(() => localStorage.getItem('movra-sent')))[RECORDING], 'AB12');
});

test('the submission endpoint\'s refusal and an answer without a code', async () => {
  answerAsRecorded();
  service.state.session = deviceSession();
  const page = await open();
  const again = ' Your recording is kept in My recordings, and what you typed is still here: press Send to Movra to try again.';
  const noCode = 'Sending did not work: Movra gave no code for it. Check the internet connection.' + again;
  for (const [answer, words] of [[[400, { error: 'Too large.' }], 'Sending did not work: Too large.' + again], [[200, {}], noCode],
    [[500, { code: 'X' }], noCode]]) {
    service.answers['/api/submit'] = () => answer;
    await page.click('#send-button');
    await until(page, () => !document.querySelector('#send-button').disabled);
    await sendProblemIs(page, words);
  }
  await expectRead(() => page.evaluate(() => localStorage.getItem('movra-sent')), null);
});

test('the submission address in the query counts only when it names this machine', async () => {
  answerAsRecorded();
  const port = new URL(service.origin).port;
  const DEFAULT = 'https://movra.org/api/studio/submissions';
  const cases = [
    ['http://localhost:' + port + '/collect', 'http://localhost:' + port + '/collect'],
    ['http://[::1]:' + port + '/collect', 'http://[::1]:' + port + '/collect'],
    ['https://attacker.example/', DEFAULT],
    ['http://attacker.example/collect', DEFAULT],
    ['https://localhost.attacker.example/', DEFAULT],
    ['ftp://localhost/collect', DEFAULT],
  ];
  for (const [given, want] of cases) {
    service.state.session = deviceSession();
    const page = await suite.open({ query: '?submit=' + encodeURIComponent(given) });
    await started(page);
    // every address that is not the page's own takes the recording and gives a code
    const sent = [];
    await page.route((url) => url.origin !== service.origin, (route) => {
      sent.push([route.request().method(), route.request().url()]);
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ code: 'Q1' }) });
    });
    await page.click('#send-button');
    await until(page, () => document.querySelector('#main h1').textContent === 'Thank you');
    assert.deepEqual(sent, [['POST', want]], given);
  }
});

test('send later from My recordings, and a storage with rubbish in it', async () => {
  const later = 'ic7-bike-20261119-080500.capture.jsonl';
  service.captures = [{ path: '/c/' + later, name: later, place: 'captures', kb: null, device: 'IC7 Bike' }];
  service.answers['/api/submit'] = { code: 'ZZ9' };
  answerAsRecorded('/api/session');
  const page = await open({ storage: { 'movra-sent': '[not json' } });
  await streamBack(page);
  await page.click('#my-recordings');
  await until(page, () => document.querySelector('.rec-row') !== null);
  await expectTexts(page, '.rec-what', ['IC7 Bike19 Nov 2026, 08:05']);
  await page.click('.rec-row button:text-is("Send")');
  await toastIs(page, 'Sent. Its code is ZZ9', false);
  assert.deepEqual(postsTo('/api/session'), [{ capture: '/c/' + later }, {}]);
  const [sent] = postsTo('/api/submit');
  assert.deepEqual(Object.keys(sent), ['recording', 'comment', 'email', 'version', 'device', 'read_as']);
  assert.deepEqual([sent.comment, sent.email, sent.device, sent.read_as], ['', '', 'IC7 Bike', 'sent later from My recordings']);
  await until(page, () => document.querySelector('.rec-sent') !== null);
  await expectText(page, '.rec-sent', '✓ Sent · ZZ9');

  // while a device records, nothing is sent
  service.state.session = deviceSession();
  service.captures.push({ path: '/c/other.capture.jsonl', name: 'other.capture.jsonl', place: 'captures', kb: 1, device: null });
  service.posts.length = 0;
  await streamBack(page);
  await page.click('.rec-row button:text-is("Send")');
  await toastIs(page, 'Disconnect your device first: a recording is still running.', true);
  assert.deepEqual(service.posts, []);
});

test('a heart-rate strap, which has no display, is compared with the app it pairs with; another device with its own display', async () => {
  const cases = [
    ['HRM-Pro', 'bb', /^Wear it as you normally would and compare with the app it pairs with \(a watch or a phone app\): a strap has no display of its own\. /,
      'A number missing or wrong? Tell us what that app shows', / in the app it pairs with stays /, 'the app shows something else',
      /\. Wear it as you normally would and look at the app it pairs with \(a watch or a phone app; a strap has no display of its own\): for each value, /,
      'What the app it pairs with shows', / until the numbers in the app it pairs with \(a watch or a phone app: a strap has no display of its own\) settle, /],
    ['KICKR 1A2B', 'aa', /^Use your device normally and compare with its own display\. /,
      'A number missing or wrong? Tell us what your display shows', / in your device's own display stays /, 'the display shows something else',
      /\. Use the device normally and look at its own display: for each value, /, 'What the device’s own display shows', / until the numbers on the device settle, /],
  ];
  for (const [name, id, lead, summary, steady, comment, live, heading, hint] of cases) {
    service.state.session = deviceSession({ name, device_id: id, live: { source: { name: 'Heart Rate', table: null }, values: {} } });
    const page = await open();
    await emit(page, { type: 'devices', devices: DEVICES });
    await expectText(page, '#main p.lead', lead, name);
    await expectText(page, 'details.hold summary', summary, name);
    await expectText(page, 'details.hold > p', steady, name);
    await expectRead(() => page.$eval('#send-comment', (el) => el.placeholder), 'A number that is missing, one that is always 0, ' + comment + ', …', name);
    // the full Studio's Live and Record say the same
    await page.click('#advanced');
    await page.click('#tabs button[data-tab="live"]');
    await expectText(page, '#main [data-region="live-hint"]', live, name);
    await page.click('#tabs button[data-tab="record"]');
    await expectTexts(page, '#main .panel h2', ['Record ' + name, 'What it sends', heading], name);
    await expectRead(() => page.$$eval('#main .panel h2 + p.hint', (ps) => ps[2].textContent), hint, name);
    await page.context().close();
  }
});

test('a demo device\'s display says what its ride does next, from where its newest packet is in the ride', async () => {
  service.state.session = deviceSession({ name: 'Trainer K4' });
  const page = await open();
  const phases = [{ from_ms: 0, what: 'a warm-up', steady: true }, { from_ms: 45000, what: 'an effort above 255 W', steady: false }];
  const values = [{ key: 'power', unit: 'W', value: 150 }];
  // where the packet lies in the ride, not the recording's time (the replay began later), says what comes
  for (const [at, want] of [[25000, 'Next: an effort above 255 W in 20 s.'], [50000, 'Next: a warm-up in 9 min 10 s.'],
    [620000, 'Next: an effort above 255 W in 25 s.']]) {
    await emit(page, { type: 'display', device: 'Trainer K4', t: 900000 + at, values, ride: { at_ms: at, length_ms: 600000, phases } });
    await expectText(page, '#main [data-demo-display] .demo-next', want, String(at));
  }
  // a ride that says nothing of its phases says nothing of what comes
  await emit(page, { type: 'display', device: 'Trainer K4', t: 1000, values, ride: null });
  await expectText(page, '#main [data-demo-display] .stat b', '150');
  await expectText(page, '#main [data-demo-display] .demo-next', null);
  await expectRead(() => page.$eval('#main [data-demo-display]', (el) => /null|undefined/.test(el.textContent)), false);
});

test('hold steady: the countdown, the cursor, and the button back', async () => {
  service.state.session = deviceSession({ live: { source: { name: 'Fitness machine', table: null }, values: {} } });
  const page = await open({ clock: true });
  await expectRead(() => page.$eval('details.hold', (d) => d.open), false);
  await expectText(page, 'details.hold summary', 'A number missing or wrong? Tell us what your display shows');
  await page.click('details.hold summary');
  const button = 'button.hold-start';
  // (marked unavailable while it counts, not disabled: the keyboard stays on it)
  const state = () => page.$eval(button, (b) => [b.textContent, b.disabled || b.getAttribute('aria-disabled') === 'true']);
  await page.click(button);
  await expectRead(() => state(), ['Hold it… 20 s', true]);
  await page.clock.runFor(1000);
  await expectRead(() => state(), ['Hold it… 19 s', true]);
  // pressed again while it counts (the keyboard is still on it), it does not start again
  await expectRead(() => page.evaluate((b) => document.activeElement === document.querySelector(b), button), true);
  await page.keyboard.press('Enter');
  await expectRead(() => state(), ['Hold it… 19 s', true]);
  await page.clock.runFor(18000);
  await expectRead(() => state(), ['Hold it… 1 s', true]);
  await page.clock.runFor(1000);
  await expectRead(() => state(), ['Now: what does the display show?', true]);
  await expectRead(() => page.evaluate(() => document.activeElement === document.querySelector('input.said-number')), true);
  await page.clock.runFor(3999);
  await expectRead(async () => (await state())[1], true);
  await page.clock.runFor(1);
  await expectRead(() => state(), ['Start 20 seconds again', false]);
});

test('a lost service: restarted without the session, a refused action, and the service down at start', async () => {
  service.state.session = deviceSession();
  const page = await open();
  // a refused action while the device is shown
  service.state.session = null;
  service.answers['/api/note'] = () => [400, { error: CHOOSE }];
  await page.fill('input.said-number', '150');
  await page.click('button:text-is("Save these numbers")');
  await toastIs(page, RESTARTED, true);
  await expectText(page, '#main h1', 'Connect your Bluetooth device');
  // the full Studio shows Devices as well
  const fullStudioTab = async (want) => {
    await page.check('#advanced');
    await expectRead(() => page.$eval('#tabs button.on', (b) => b.dataset.tab), want, 'the full Studio\'s tab');
    await page.uncheck('#advanced');
  };
  await fullStudioTab('devices');

  // the service has the device again; the stream opens, and each later opening reads the state again
  service.state.session = deviceSession();
  await streamBack(page);
  await streamBack(page);
  await expectText(page, '#main h1', 'KICKR 1A2B');
  // the person was on Record in the full Studio
  await page.check('#advanced');
  await page.click('#tabs button[data-tab="record"]');
  await page.uncheck('#advanced');
  // the stream comes back after a restart and the session is gone
  service.state.session = null;
  await page.evaluate(() => document.querySelector('#toast').hidden = true);
  await streamBack(page);
  await toastIs(page, RESTARTED, true);
  await expectText(page, '#main h1', 'Connect your Bluetooth device');
  await fullStudioTab('devices');

  // the service does not answer at start: a red toast and no event stream
  const fresh = await page.context().newPage();
  await fresh.route('**/api/state', (route) => route.abort('connectionrefused'));
  await fresh.goto(service.origin + '/');
  await toastIs(fresh, 'Movra Studio did not answer: it is not running. Start it again, then try once more.', true);
  // the real event source of this page would have reached the stand-in
  assert.equal(service.hits['/api/events'], undefined);
});

// The heading of each view in the screenshots' session.
const SIMPLE_HEADINGS = { check: 'KICKR 1A2B', connect: 'Connect your Bluetooth device', sent: 'Thank you', recordings: 'My recordings' };

test('screenshots of the simple flow at 900 and 901 px, light and dark', async () => {
  answerAsRecorded();
  service.state.session = deviceSession();
  const source = { source_id: 'kickr#0', table: 'kickr', table_version: 1, name: 'Wahoo KICKR',
    fields: [{ key: 'power', name: 'Power', unit: 'W', type: 'int', decimals: 0 }, { key: 'cadence', name: 'Cadence', unit: 'rpm', type: 'int', decimals: 0 }] };
  service.state.session.live = { source, values: { power: 185, cadence: 84 } };
  service.capture.confirms = [{ type: 'confirm', t: 50, field: 'power', ok: true }];
  service.state.registry.fields = [{ key: 'power', id: 1, name: 'Power', unit: 'W', type: 'int', decimals: 0, min: 0, max: 3000, kind: 'instantaneous', description: null }];
  service.answers['/api/submit'] = { code: 'K7QX-2M' };
  service.captures = [
    { path: '/c/' + RECORDING, name: RECORDING, place: 'captures', kb: 212, device: 'KICKR 1A2B' },
    { path: '/c/ic7-bike-20261119-080500.capture.jsonl', name: 'ic7-bike-20261119-080500.capture.jsonl', place: 'captures', kb: 40, device: null },
  ];
  // every view at both widths and in both schemes: its heading, and nothing reaching past the right edge
  const seen = [];
  for (const scheme of ['light', 'dark']) {
    const page = await open({ colorScheme: scheme, storage: { 'movra-sent': JSON.stringify({ [RECORDING]: 'K7QX-2M' }) } });
    await emit(page, { type: 'devices', devices: DEVICES });
    await emit(page, { type: 'packet', t: 8600, stream: '2ad2', hex: '4400e8e607009f00' });
    // each view reached as a person does, at each width: the device's numbers (back from My recordings after
    // the first round), another device with every device listed, a send that worked, My recordings
    await sweep(page, { name: 'simple', widths: [900, 901], schemes: [scheme], byWidth: true, height: 900,
      views: [
        ['check', async () => {
          if (await page.isVisible('#main button:text-is("Back to my device")')) await page.click('#main button:text-is("Back to my device")');
          await until(page, (h) => document.querySelector('#main h1').textContent === h, SIMPLE_HEADINGS.check);
        }],
        ['connect', async () => {
          await page.click('#main button:text-is("Choose another device")');
          if (!(await text(page, '#cards-toggle')).startsWith('Hide')) await page.click('#cards-toggle');
        }],
        ['sent', async () => {
          await page.click('#main button:text-is("Back to its numbers")');
          await page.fill('#send-make', 'Wahoo');
          await page.fill('#send-model', 'KICKR');
          await page.click('#send-button');
          await until(page, (h) => document.querySelector('#main h1').textContent === h, SIMPLE_HEADINGS.sent);
        }],
        ['recordings', async () => {
          await page.click('#my-recordings');
          await until(page, () => document.querySelectorAll('.rec-row').length === 2);
        }],
      ],
      each: async ({ view, width }) => { seen.push([view, width, scheme, await layout(page)]); } });
  }
  const want = [];
  for (const scheme of ['light', 'dark']) {
    for (const width of [900, 901]) {
      for (const [view, heading] of Object.entries(SIMPLE_HEADINGS)) want.push([view, width, scheme, { overflow: 0, heading }]);
    }
  }
  assert.deepEqual(seen, want);
});

test('What the device says of its make comes while the person is in the make field: it waits for them to leave it, untyped', async () => {
  // [what the person does in the field before leaving it, what it holds then]
  const cases = [['types', 'Acme', 'Acme'], ['types nothing', null, 'Wahoo']];
  for (const [what, typed, after] of cases) {
    service.state.session = deviceSession();
    service.capture.io = [];
    const page = await open();
    await expectValue(page, '#send-make', '');
    await page.focus('#send-make');
    // the device's own words come with the capture read again as a recording begins
    service.capture.io = [[10, 'read', '2a29', '57 61 68 6f 6f 00']];
    await emit(page, { type: 'recording', on: true });
    await expectRead(() => page.evaluate(() => studioTest.state().capture.io.length), 1, what);
    if (typed !== null) await page.keyboard.type(typed);
    await expectValue(page, '#send-make', typed === null ? '' : typed, what);
    await page.focus('#send-model');
    await expectValue(page, '#send-make', after, what);
    await page.close();
  }
});
