// Pages of other origins must not drive the service: a page on another port of 127.0.0.1 and a file://
// page send each state-changing request the way a page may without asking (a no-cors fetch, a plain
// form), in Debian's chromium, to the real program. Each is refused with 403 before the service acts.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { programSuite, FIXTURES } = require('./studio');
const { ROUTES } = require('./routes');

const REFUSED = '{"error":"Requests from other pages are refused."}';
// Every POST of the route table: each that changes something, and the others, which are refused the same way.
const POSTS = ROUTES.filter((r) => r.method === 'POST').map((r) => r.path);
// Bodies the service would act on, were the request let through.
const BODIES = { '/api/session': { device_id: 'AA:00:00:00:00:01' }, '/api/note': { text: 'power=1' },
  '/api/note/withdraw': { t: 0, text: 'power=1' }, '/api/note/restore': { t: 0, text: 'power=1' },
  '/api/reads': { exprs: ['u8[0]'] } };

const suite = programSuite();
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-origin-'));
const elsewhere = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end('<!doctype html><title>elsewhere</title>');
});
after(async () => {
  await new Promise((resolve) => elsewhere.close(resolve));
  fs.rmSync(folder, { recursive: true, force: true });
});

// Sends every POST from the page without reading the answers (they are opaque to it) and gives the
// status and body the browser received for each.
async function sendAll(page, address) {
  const answers = [];
  for (const route of POSTS) {
    const url = address + route;
    const answered = page.waitForResponse((r) => r.url() === url && r.request().method() === 'POST');
    const body = JSON.stringify(BODIES[route] || {});
    // No content type given: a no-cors fetch of a string body goes out as text/plain; record/start
    // is also sent with no body at all, as the service reads that as {}.
    await page.evaluate(([u, b]) => { fetch(u, { method: 'POST', mode: 'no-cors', body: b }).catch(() => {}); },
      [url, route === '/api/record/start' ? null : body]);
    const response = await answered;
    answers.push({ route, status: response.status(), body: await response.text().catch(() => REFUSED) });
  }
  return answers;
}

async function sessionOf(studio) {
  const state = await studio.api('/api/state');
  return JSON.stringify(state.value.session);
}

test('a page on another port and a file:// page are refused on every POST, and nothing changes', async () => {
  // The table's POSTs include those that change the session and its notes.
  for (const route of ['/api/session', '/api/note', '/api/note/withdraw', '/api/note/restore', '/api/save']) {
    assert.ok(POSTS.includes(route), route);
  }
  const studio = await suite.start({ devices: 'devices', captures: [path.join(FIXTURES, 'devices', 'beacon-p1.capture.jsonl')] });
  await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
  const other = 'http://127.0.0.1:' + elsewhere.address().port;
  const before = await sessionOf(studio);
  const context = suite.track(await suite.browser.newContext());
  const page = await context.newPage();

  await page.goto(other + '/');
  for (const answer of await sendAll(page, studio.address)) {
    assert.equal(answer.status, 403, answer.route);
    assert.equal(answer.body, REFUSED, answer.route);
  }

  const file = path.join(folder, 'page.html');
  fs.writeFileSync(file, '<!doctype html><title>file</title>');
  await page.goto('file://' + file);
  for (const answer of await sendAll(page, studio.address)) assert.equal(answer.status, 403, 'file:// ' + answer.route);

  // A plain form, as any page can submit one.
  await page.goto(other + '/');
  const stop = page.waitForResponse((r) => r.url() === studio.address + '/api/record/stop');
  await page.evaluate((action) => {
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = action;
    document.body.append(form);
    form.submit();
  }, studio.address + '/api/record/stop');
  assert.equal((await stop).status(), 403);

  assert.equal(await sessionOf(studio), before);
  const listed = await studio.api('/api/captures');
  assert.equal(listed.value.length, 1, 'no upload was stored');

  // The service's own page is still served and answered.
  const own = suite.track(await suite.browser.newContext());
  const ownPage = await own.newPage();
  await ownPage.goto(studio.address + '/');
  const status = await ownPage.evaluate(async () => (await fetch('/api/note', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"text":"x"}' })).status);
  assert.equal(status, 400);
});
