// A stand-in for the studio service: it serves the page's texts from src/page as the service does and
// answers the few routes the page core reads from a state the test sets; plus a release feed and a
// submission endpoint, which are outside the service. Its routes are the service's route table
// (routes.js): a path the table lacks is 404 (also the outside pages a test opens) and another method
// 405, as the service answers them; a route of the table it does not model answers only what the test
// gave it (service.answers, often the real program's recorded answer), else 404. The
// browser is Debian's chromium, headless, with a fresh profile per run.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const { isDeepStrictEqual, inspect } = require('node:util');
const { chromium } = require('playwright-core');
const { ROUTES } = require('./routes');
const answers = require('./answers');

// The shapes of the real program's answers, by route (answers.js): the stand-in sends none that leaves them.
let shapes = null;
const shapeOfRoute = (route) => (shapes || (shapes = answers.shapesByRoute()))[route];

const PAGE_DIR = path.join(__dirname, '..', '..', 'src', 'page');
// The file in src/page of each of the page's fixed texts (the icon's is the program's own); the paths and
// types come from the table.
const PAGE_FILES = { '/': 'index.html', '/studio.js': 'studio/modules.txt', '/api/guide': 'guide.md',
  '/favicon.ico': '../app/icons/32x32.png' };
const TEXTS = Object.fromEntries(ROUTES.filter((r) => r.type).map((r) => {
  const file = PAGE_FILES[r.path] || r.path.slice(1);
  if (!fs.existsSync(path.join(PAGE_DIR, file))) throw new Error(`no file in src/page for the text at ${r.path}`);
  return [r.path, [file, r.type]];
}));
// What the stand-in answers besides the service: the release feed and the submission endpoint.
const OUTSIDE = new Set(['/feed.json', '/api/submit']);

// A text as the program serves it: a folder's list (studio/modules.txt) is its modules joined in order.
function pageText(file) {
  if (!file.endsWith('modules.txt')) return fs.readFileSync(path.join(PAGE_DIR, file));
  const folder = path.join(PAGE_DIR, path.dirname(file));
  const modules = fs.readFileSync(path.join(PAGE_DIR, file), 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
  return Buffer.concat(modules.map((m) => fs.readFileSync(path.join(folder, m))));
}

const CHOOSE = 'Choose a device or open a capture first.';

// How long a test waits for a state before it fails, the one deadline of every browser test: generous,
// since a small machine running the browser and the real program side by side (restarting it,
// reconnecting to it) can take seconds over what is instant on a large one. A deadline only bounds a
// failure: a busy core running two test files at once must not meet it.
const DEADLINE_MS = 60000;

// A session as the service describes it: a device chosen and recording. A test changes what it is about.
const deviceSession = (extra) => Object.assign({
  name: 'KICKR 1A2B', device_id: 'aa:bb:cc:dd:ee:ff', from_file: false, recording: true, connect: true,
  file: '/home/me/Documents/Movra Studio/captures/kickr-1a2b-20261120-191107.capture.jsonl',
  company_id: null, streams: [{ key: '2ad2', packets: 0 }], notes: 0, confirms: 0, duration_ms: 0,
  draft: null, design: null, draft_edited: false, live: { source: null, values: {} },
}, extra);

// A device in range as the service lists it.
const device = (id, extra) => Object.assign({
  device_id: id, name: null, companies: [], services: [], rssi: -60, adverts: 10, per_min: 60, longest_gap_s: 1.5,
  silent_s: 0, has_data: false, known: null,
}, extra);

function freshState() {
  return {
    state: { version: '0.2.2', radio: 'scanning', registry: { fields: [], tables: [] }, session: null },
    capture: { header: { type: 'header' }, packets: [], notes: [], confirms: [], io: [] },
    captures: [],
    similar: { existing_tables: [] },
    feed: null, // null answers 404
    hits: {},
    checkedBodies: [],
    // every POST the page made to a route below, as [route, body]
    posts: [],
    // route -> the answer, or a function of the body (of the query's parameters for a GET) giving
    // [status, answer] or a promise of it
    answers: {},
    // path -> [status, content-type, body] for refusals a test wants to see
    refusals: {},
    // the answers the stand-in was set up to give that leave the real program's shapes
    misfits: [],
    // route -> a promise the answer waits for: a test holds an answer while events arrive
    holds: {},
  };
}

// What the real program answered on a route when recorded (answers.js): a test that needs the stand-in to
// answer a route it does not model gives it this, so the answer keeps the real program's shape.
function recorded(route) {
  const found = answers.recordedAnswer(route);
  if (!found) throw new Error('no answer of the real program is recorded for ' + route);
  return found[1];
}

// The stand-in keeps the session's draft text (`session.draft`, as a test sets it) and answers it as
// the service does: the state with the draft's number, the text on its own route. The same text keeps
// its number.
const draftNumbers = new Map();
function draftNumber(text) {
  if (text === null || text === undefined) return null;
  if (!draftNumbers.has(text)) draftNumbers.set(text, draftNumbers.size + 1);
  return draftNumbers.get(text);
}
function stateAnswer(state) {
  if (!state.session) return state;
  const { draft, ...session } = state.session;
  return { ...state, session: { ...session, draft_version: draftNumber(draft) } };
}

function readBody(req, then) {
  let text = '';
  req.on('data', (chunk) => { text += chunk; });
  req.on('end', () => then(JSON.parse(text)));
}

async function startService(service = freshState()) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const route = url.pathname;
    service.hits[route] = (service.hits[route] || 0) + 1;
    const json = (status, value) => {
      // An answer the real program would not give (a member it lacks, a type it never has there) fails
      // the test that set it up: a change of the program's shapes shows here, not in a page that passes.
      const wrong = status === 200 && shapeOfRoute(route) ? answers.misfit(value, shapeOfRoute(route)) : null;
      if (wrong) {
        const error = new Error(`the stand-in's answer to ${route} is not the real program's shape: ${wrong}`);
        service.misfits.push(error.message);
        process.nextTick(() => { throw error; });
      }
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (service.refusals[route]) {
      const [status, type, body] = service.refusals[route];
      res.writeHead(status, { 'content-type': type });
      res.end(body);
      return;
    }
    if (req.method === 'GET' && TEXTS[route]) {
      const [file, type] = TEXTS[route];
      res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
      res.end(pageText(file));
      return;
    }
    // The routes the stand-in models, each by its method as the service has it (tests/node/routes.test.js
    // holds them to the route table); any other request is the table's to answer or refuse.
    switch (`${req.method} ${route}`) {
      case 'GET /api/state':
        return json(200, stateAnswer(service.state));
      case 'GET /api/draft': {
        const draft = service.state.session ? service.state.session.draft : null;
        return json(200, { draft: draft === undefined ? null : draft, draft_version: draftNumber(draft) });
      }
      case 'GET /api/capture': {
        // taken when the answer goes, as the real program's is
        const answer = () => (service.state.session ? json(200, { session: stateAnswer(service.state).session, ...service.capture }) : json(400, { error: CHOOSE }));
        return service.holds[route] ? service.holds[route].then(answer) : answer();
      }
      case 'GET /api/captures':
        return json(200, service.captures);
      case 'GET /api/similar':
        return service.state.session ? json(200, service.similar) : json(400, { error: CHOOSE });
      case 'POST /api/table/check':
        return readBody(req, (body) => {
          const { yaml } = body;
          service.checkedBodies.push({ yaml });
          service.posts.push([route, body]);
          // as the service does: a text that compiles becomes the session's draft
          if (service.state.session) service.state.session.draft = yaml;
          // (a test's answer may be a function of the body: a check of each text as it is sent)
          const given = service.answers[route];
          const answer = (typeof given === 'function' ? given(body) : given)
            || { ok: true, compiled: true, problems: [], summary: '3 of 3 packets decoded', series: {} };
          json(200, answer);
        });
      case 'GET /api/capture/file':
        res.writeHead(200, { 'content-type': 'application/x-ndjson', 'content-disposition': 'attachment; filename="x.capture.jsonl"' });
        return res.end('{}\n');
      // No table language here: no reading marks a byte, and the design gives no rows, unless a test says.
      case 'POST /api/reads':
        return readBody(req, (body) => json(200, service.answers[route] || { reads: body.exprs.map(() => []) }));
      // The readings offered for a selection are the real program's, as recorded (answers.js).
      case 'POST /api/readings':
        return readBody(req, (body) => {
          service.posts.push([route, body]);
          const recorded = answers.recordedAnswer(route, body);
          if (recorded) return json(...recorded);
          res.writeHead(404, { 'content-type': 'text/plain' });
          return res.end('no answer of the real program is recorded for ' + JSON.stringify(body));
        });
      case 'GET /api/design/rows': {
        const design = service.state.session && service.state.session.design;
        const stream = design ? design.stream : null;
        return json(200, service.answers[route] || { keys: design ? [...new Set(design.mappings.map((m) => m.field))] : [],
          rows: [], done: service.capture.packets.filter((p) => p[1] === stream).length, stream });
      }
      case 'GET /feed.json':
        if (!service.feed) return json(404, {});
        res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
        return res.end(JSON.stringify(service.feed));
      default: {
        const methods = ROUTES.filter((r) => r.path === route).map((r) => r.method);
        if (!OUTSIDE.has(route) && methods.length && !methods.includes(req.method)) {
          res.writeHead(405, { allow: methods.join(', ') });
          return res.end();
        }
        if (!OUTSIDE.has(route) && !methods.length) {
          res.writeHead(404, { 'content-type': 'text/plain' });
          return res.end('not found');
        }
        const given = service.answers[route];
        // a function may answer later: it returns a promise of [status, answer]
        const reply = (input) => {
          const answer = typeof given === 'function' ? given(input) : [200, given];
          Promise.resolve(answer).then((a) => json(...a));
        };
        if (req.method === 'POST') {
          return readBody(req, (body) => {
            service.posts.push([route, body]);
            // a route the stand-in does not model and the test gave no answer for: refused, as nothing
            // stands in for it; a test gives the answer it needs (service.answers, often recorded(route))
            if (given === undefined) {
              res.writeHead(404, { 'content-type': 'text/plain' });
              return res.end('the stand-in was given no answer to ' + route);
            }
            return reply(body);
          });
        }
        if (given !== undefined) return reply(url.searchParams);
        res.writeHead(404, { 'content-type': 'text/plain' });
        return res.end('not found');
      }
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.origin = 'http://127.0.0.1:' + server.address().port;
  service.close = () => new Promise((resolve) => server.close(resolve));
  service.reset = () => Object.assign(service, freshState());
  return service;
}

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.MOVRA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// Replaces the browser's EventSource: the test opens and feeds the page's one stream by hand.
function fakeEventSource() {
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.onopen = null;
      this.onmessage = null;
      window.__events = this;
    }
    open() { if (this.onopen) return this.onopen({}); }
    // the stream breaks, as when the service stops
    error() { if (this.onerror) return this.onerror({}); }
    emit(data) { if (this.onmessage) return this.onmessage({ data: JSON.stringify(data) }); }
    close() {}
  }
  window.EventSource = FakeEventSource;
}

// Keeps the browser's own EventSource and lists each one the page makes in window.__sources, with how
// often it opened (`opens`), so a test on the real service can see the stream open, break and come back.
function watchEventSource() {
  const Real = window.EventSource;
  window.__sources = [];
  window.EventSource = class extends Real {
    constructor(...args) {
      super(...args);
      this.opens = 0;
      this.addEventListener('open', () => { this.opens += 1; });
      window.__sources.push(this);
    }
  };
}

// The page has nothing under way (studioTest.settled(): no frame queued, no request of its own in flight, no
// event unapplied, no redraw held by a press). Every action of the harness waits for it, so what a test reads
// next is what that action brought; a page without the studio script (another site, the guide) is settled
// once loaded. A page whose clock the test owns moves only when the test says so (a frame waits for it): its
// actions do not wait, and the test reads it through the retrying assertions below.
async function settled(page) {
  if (page.isClosed() || page[CLOCKED] || page[HELD]) return;
  let broken = [];
  try {
    const handle = await page.waitForFunction(() => (!window.studioTest ? { broken: [] }
      : window.studioTest.settled() && { broken: window.studioTest.broken() }), null,
    { timeout: DEADLINE_MS });
    ({ broken } = await handle.jsonValue());
  } catch (e) {
    // the action closed the page, or navigated it away while the wait ran: nothing is left to settle
    if (page.isClosed() || /Execution context was destroyed|Target .*closed|navigat/i.test(String(e && e.message))) return;
    throw new Error('the page did not settle in ' + DEADLINE_MS / 1000 + ' s: ' + e.message);
  }
  // A rule of the store broken (the page under test throws where it is, see `studioRules` below; a throw
  // in a draw or a follower may be swallowed by what ran it, so what it broke is asked for as well).
  if (broken.length) throw new Error('the page broke a rule of its store: ' + broken.join('; '));
}

const CLOCKED = Symbol('clocked');
const HELD = Symbol('held');

// Runs `act()`, whose actions on `page` do not wait for it to settle: the test holds an answer of the
// service or a press on purpose, and reads what it wants through the retrying assertions.
async function holding(page, act) {
  page[HELD] = (page[HELD] || 0) + 1;
  try {
    return await act();
  } finally {
    page[HELD] -= 1;
  }
}
// The actions after which the harness waits for the page to settle: the page's own, its keyboard's and
// mouse's (not a press held down: the page holds its redraws for the release), and a locator's.
const PAGE_ACTIONS = ['click', 'dblclick', 'fill', 'press', 'type', 'check', 'uncheck', 'selectOption', 'setInputFiles',
  'focus', 'hover', 'tap', 'dragAndDrop', 'dispatchEvent', 'goto', 'reload', 'goBack', 'goForward'];
const LOCATOR_ACTIONS = ['click', 'dblclick', 'fill', 'press', 'pressSequentially', 'type', 'check', 'uncheck', 'setChecked',
  'selectOption', 'setInputFiles', 'focus', 'hover', 'tap', 'dragTo', 'dispatchEvent', 'clear', 'blur'];
const KEYBOARD_ACTIONS = ['press', 'type', 'insertText', 'up'];
const MOUSE_ACTIONS = ['click', 'dblclick', 'up', 'wheel'];

function settleAfter(target, names, pageOf) {
  for (const name of names) {
    const act = target[name];
    if (typeof act !== 'function' || act.settles) continue;
    const wrapped = async function (...args) {
      const result = await act.apply(this, args);
      await settled(pageOf(this));
      return result;
    };
    wrapped.settles = true;
    target[name] = wrapped;
  }
}

// Makes every action on `page` (and on the locators of every page) wait for the page to settle.
function settleActions(page) {
  settleAfter(page, PAGE_ACTIONS, () => page);
  settleAfter(page.keyboard, KEYBOARD_ACTIONS, () => page);
  settleAfter(page.mouse, MOUSE_ACTIONS, () => page);
  settleAfter(Object.getPrototypeOf(page.locator('html')), LOCATOR_ACTIONS, (locator) => locator.page());
  return page;
}

// Retrying assertions, as Playwright's web-first ones: `read()` (any reading of the page, in the test) is
// read again until what it gives holds, or the deadline fails the test with what it gave last. A screen read
// after an action goes through one of these, never once.
async function retry(read, holds, fail, what) {
  const deadline = Date.now() + DEADLINE_MS;
  for (;;) {
    let got;
    let error = null;
    try {
      got = await read();
    } catch (e) {
      // an element not there yet is read again, like any other value not yet wanted
      error = e;
    }
    if (!error && holds(got)) return got;
    if (Date.now() > deadline) {
      if (error) throw new Error((what ? what + ': ' : '') + error.message);
      try {
        fail(got);
      } catch (e) {
        // the failure names what was read, and keeps the assertion's own words (its diff)
        if (!what || !(e instanceof assert.AssertionError)) throw e;
        throw new assert.AssertionError({ message: what + ': ' + e.message, actual: e.actual, expected: e.expected });
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// `read()` until it gives `want` (deeply equal; a RegExp `want` matches a text).
function expectRead(read, want, what) {
  const holds = (got) => (want instanceof RegExp ? typeof got === 'string' && want.test(got) : isDeepStrictEqual(got, want));
  return retry(read, holds, (got) => {
    if (want instanceof RegExp) assert.match(String(got), want);
    assert.deepStrictEqual(got, want);
  }, what);
}

// `read()` until `check(got)` holds: a want that is no one value (a text without some words, a count over a
// bound); the failure says what was read last.
function expectThat(read, check, what) {
  return retry(read, (got) => !!check(got), (got) => {
    assert.fail('never held: ' + check.toString() + '; the last read gave ' + inspect(got, { depth: 6 }));
  }, what);
}
// A text read until `pattern` does not match it.
const expectNoMatch = (read, pattern, what) => retry(read, (got) => typeof got === 'string' && !pattern.test(got),
  (got) => assert.doesNotMatch(String(got), pattern), what);

// `fn` of every element `selector` finds (Playwright's selectors), read until it gives `want`.
const expectAll = (page, selector, fn, want, what, arg) => expectRead(() => page.$$eval(selector, fn, arg), want, what || selector);
// The text of the first element `selector` finds (null when none).
const expectText = (page, selector, want, what) => expectAll(page, selector, (els) => (els.length ? els[0].textContent : null), want, what);
// The texts of every element `selector` finds, in order.
const expectTexts = (page, selector, want, what) => expectAll(page, selector, (els) => els.map((el) => el.textContent), want, what);
// How many elements `selector` finds.
const expectCount = (page, selector, want, what) => expectAll(page, selector, (els) => els.length, want, what);
// An attribute of the first element `selector` finds (null when it lacks it or there is none).
const expectAttr = (page, selector, name, want, what) => expectAll(page, selector,
  (els, n) => (els.length ? els[0].getAttribute(n) : null), want, what || selector + ' ' + name, name);
// The value of the first field `selector` finds (null when none).
const expectValue = (page, selector, want, what) => expectAll(page, selector, (els) => (els.length ? els[0].value : null), want, what);

// Waits in the test until fn() holds (for example a request reached the stand-in), or fails after the deadline.
async function waitFor(fn, what) {
  const deadline = Date.now() + DEADLINE_MS;
  while (!fn()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + (what || fn.toString()));
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Waits until fn (run in the page) returns something true, or fails after the deadline.
function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: DEADLINE_MS });
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((el) => el.textContent));
// What a screenshot shows at a glance: how many pixels the page reaches past the window's right edge
// (0 when nothing overflows sideways) and the heading of the view in #main.
const layout = (page) => page.evaluate(() => {
  const heading = document.querySelector('#main h1, #main h2');
  return {
    overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    heading: heading ? heading.textContent : null,
  };
});
// Hands the page one message on its (fake) event stream.
// The page settles on it before the test goes on, unless `{ settle: false }` (the test holds the page
// unsettled on purpose: a button held down, an answer held back).
const emit = async (page, m, { settle = true } = {}) => {
  // (with `settle`, its handling is awaited too; without, the test goes on as soon as the page has it)
  await page.evaluate(([x, wait]) => {
    const handled = window.__events.emit(x);
    return wait ? handled : undefined;
  }, [m, settle]);
  if (settle) await settled(page);
};
// The toast showed these words since the last toast a test waited for; `bad` (when given) says whether
// it showed them as a failure. Read from the pages' toast log (`watchToasts`): the toast may have gone
// again before the wait began. A page without the log is read as it is.
const toastIs = (page, words, bad) => until(page, ([w, b]) => {
  const like = (text, isBad) => text === w && (b === null || isBad === b);
  const seen = window.__toasts;
  if (!seen) {
    const el = document.querySelector('#toast');
    return !el.hidden && like(el.textContent, el.classList.contains('bad'));
  }
  for (let i = window.__toastsRead; i < seen.length; i++) {
    if (like(seen[i].text, seen[i].bad)) {
      window.__toastsRead = i + 1;
      return true;
    }
  }
  return false;
}, [words, bad === undefined ? null : bad]);

// Keeps every toast the page shows, in order: a toast stands for 2.6 s, which a busy machine can spend
// between the action that shows it and the test's wait for it. A toast is shown by writing its words.
function watchToasts() {
  window.__toasts = [];
  window.__toastsRead = 0;
  const watch = () => {
    const el = document.querySelector('#toast');
    if (!el) return;
    new MutationObserver((changes) => {
      if (!el.hidden && changes.some((c) => c.type === 'childList')) {
        window.__toasts.push({ text: el.textContent, bad: el.classList.contains('bad') });
      }
    }).observe(el, { childList: true, attributes: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
}

// Stops the page's endless animations (the recording dot's pulse, the spinners): a headless browser
// still draws them sixty times a second, a fifth of a test file's time on a small machine. Nothing a
// test reads depends on them. A sheet made by script, which the page's style policy lets through (it
// refuses a <style> element).
function stillAnimations() {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync('*, *::before, *::after { animation: none !important; transition: none !important; }');
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
}

// The page has loaded the state and opened its event stream.
const started = (page) => until(page, () => window.__events !== undefined);

// `realEvents`: the page keeps the browser's EventSource (watched, see above) instead of the fake one.
async function openPage(browser, service, { query = '', colorScheme = 'light', permissions = [], clock = false, storage = {},
  realEvents = false } = {}) {
  const context = await browser.newContext({ locale: 'en-GB', colorScheme, viewport: { width: 1280, height: 800 } });
  // every click, fill and wait of the page's tests holds to the one deadline
  context.setDefaultTimeout(DEADLINE_MS);
  if (permissions.length) await context.grantPermissions(permissions, { origin: service.origin });
  const page = settleActions(await context.newPage());
  if (clock) page[CLOCKED] = true;
  await page.addInitScript(realEvents ? watchEventSource : fakeEventSource);
  await page.addInitScript(watchToasts);
  await page.addInitScript(stillAnimations);
  // the page's store throws where one of its rules is broken (in use it logs it)
  await page.addInitScript(() => { window.studioRules = 'throw'; });
  await page.addInitScript((items) => {
    if (!sessionStorage.getItem('movra-test-seeded')) {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      sessionStorage.setItem('movra-test-seeded', '1');
    }
  }, storage);
  // A test that owns the clock stops it once the page has started: only runFor moves it then.
  if (clock) await page.clock.install({ time: new Date('2026-11-20T19:00:00Z') });
  await page.goto(service.origin + '/' + query);
  if (clock) {
    await started(page);
    await page.clock.pauseAt(new Date('2026-11-20T19:01:00Z'));
  }
  return { context, page };
}

// One stand-in service and one browser for a test file, each test starting from a fresh state; the
// pages a test opened are closed after it. `open` gives a page in a new context.
function browserSuite() {
  const { before, after, afterEach } = require('node:test');
  const service = freshState();
  let browser;
  const contexts = [];
  before(async () => {
    await startService(service);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
    await service.close();
  });
  afterEach(async () => {
    while (contexts.length) await contexts.pop().close();
    service.reset();
  });
  const open = async (options) => {
    const { context, page } = await openPage(browser, service, options);
    contexts.push(context);
    return page;
  };
  return { service, open };
}

// Where the page's tests keep their screenshots, to be looked at.
const SHOTS = process.env.MOVRA_SHOTS || path.join(__dirname, '..', '..', 'build', 'e2e');

// The tabs of the full Studio, as the page lists them in its tab bar: a tab added to the page is swept too.
const tabsOf = (page) => page.$$eval('#tabs button[data-tab]', (bs) => bs.map((b) => b.dataset.tab));

// Shows a tab as a person does: a click on it, then the tab is on and its view has its heading.
async function showTab(page, name) {
  await page.click('#tabs button[data-tab="' + name + '"]');
  await until(page, (n) => document.querySelector('#tabs button[data-tab="' + n + '"]').classList.contains('on') &&
    document.querySelector('#main h1, #main h2') !== null, name);
}

// The one screenshot sweep of the page's tests. For each colour scheme, each view and each width it shows the
// view, sets the width, waits until the page has settled and drawn a frame at that width, runs the test's own
// checks (`each({ view, width, scheme })`), and takes the whole page from its top, without a passing toast, as
// SHOTS/<name>-<view>-<width>-<scheme>.png.
//   views    the page's own tabs (its tab bar) when not given; a view is a tab's name, or [name, show] where
//            show() brings it on screen (none: the view on screen now)
//   ready    the test's steps once a view is shown, ready(view): what it waits for that the view draws later
//   byWidth  widths first, each view shown anew at each width (as a person who resized first); else each
//            view is shown once and resized, and the window has its first size again when the view is done
//   height   the window's height, a number or a function of the width; shots: the widths photographed (all)
async function sweep(page, { name, views, widths, schemes, height = 860, byWidth = false, ready, each, shots }) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const first = page.viewportSize();
  const list = (views || (await tabsOf(page))).map((v) => (typeof v === 'string' ? [v, () => showTab(page, v)] : v));
  const show = async ([view, bring]) => {
    if (bring) await bring();
    if (ready) await ready(view);
  };
  const size = (width) => page.setViewportSize({ width, height: typeof height === 'function' ? height(width) : height });
  const look = async (view, width, scheme) => {
    await settled(page);
    // the page has answered the new width: a frame drawn after it (a page on the test's clock draws none by itself)
    if (!page[CLOCKED]) await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.evaluate(() => window.scrollTo(0, 0));
    if (each) await each({ view, width, scheme });
    if (shots && !shots.includes(width)) return;
    await page.evaluate(() => {
      const toast = document.querySelector('#toast');
      if (toast) toast.hidden = true;
      window.scrollTo(0, 0);
    });
    await page.screenshot({ path: path.join(SHOTS, `${name}-${view}-${width}-${scheme}.png`), fullPage: true });
  };
  for (const scheme of schemes) {
    await page.emulateMedia({ colorScheme: scheme });
    if (byWidth) {
      for (const width of widths) {
        await size(width);
        for (const view of list) {
          await show(view);
          await look(view[0], width, scheme);
        }
      }
    } else {
      for (const view of list) {
        await show(view);
        for (const width of widths) {
          await size(width);
          await look(view[0], width, scheme);
        }
        await page.setViewportSize(first);
      }
    }
  }
  await page.setViewportSize(first);
}

// Holds the page's next request to `url`: it is answered with `body` (JSON text, say the state as it was when
// held) only once `release()` is called; every later request goes through. `asks()` counts them all.
async function holdNextAnswer(page, url, body) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let asks = 0;
  await page.unroute(url);
  await page.route(url, async (route) => {
    asks += 1;
    if (asks > 1) return route.continue();
    await held;
    return route.fulfill({ status: 200, contentType: 'application/json', body });
  });
  return { release, asks: () => asks };
}

// The one way the page's tests type into a field as a person does: clicks it, empties it first with
// `empty`, types `text`, puts the caret `back` characters from the end or at `at`, and marks the element
// typed in (the one focused), so that a test can tell it from one a redraw put in its place.
async function typeInto(page, selector, text, { empty = false, back = 0, at = null } = {}) {
  await page.click(selector);
  if (empty) await page.fill(selector, '');
  await page.keyboard.type(text);
  for (let k = 0; k < back; k++) await page.keyboard.press('ArrowLeft');
  await page.evaluate((caret) => {
    const el = document.activeElement;
    if (caret !== null) el.setSelectionRange(caret, caret);
    el.marked = true;
  }, at);
}

// The one contrast measure of the page's tests, run in the page: `installContrast(page)` gives it
// `window.__contrast(text, box)`, the contrast of `text`'s colour over what lies behind `box` (the text's
// own element when not given), from the colours the browser computed, those with alpha laid over what
// is behind them.
function contrastKit() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (m) {
      const [r, g, b, a] = m[1].split(/[\s,/]+/).map(Number);
      return [r, g, b, a === undefined || Number.isNaN(a) ? 1 : a];
    }
    const s = /color\(srgb ([^)]+)\)/.exec(c);
    if (s) {
      const [r, g, b, a] = s[1].split(/[\s/]+/).filter((x) => x).map(Number);
      return [r * 255, g * 255, b * 255, a === undefined ? 1 : a];
    }
    throw new Error('a colour not understood: ' + c);
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg[3] > 0) layers.push(bg);
      if (bg[3] >= 1) break;
    }
    let colour = [255, 255, 255, 1];
    if (!layers.length || layers[layers.length - 1][3] < 1) colour = over(parse(getComputedStyle(document.body).backgroundColor), colour);
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const x = v / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  window.__contrast = (text, box = text) => {
    const bg = behind(box);
    const [hi, lo] = [lum(over(parse(getComputedStyle(text).color), bg)), lum(bg)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
}
const installContrast = (page) => page.evaluate(contrastKit);

module.exports = {
  ROUTES, DEADLINE_MS, startService, launchBrowser, openPage, browserSuite, until, waitFor, started, watchEventSource, CHOOSE,
  deviceSession, device, text, texts, emit, toastIs, layout, recorded, settled, settleActions, holding, holdNextAnswer,
  SHOTS, tabsOf, showTab, sweep, expectRead, expectThat, expectNoMatch, expectAll, expectText, expectTexts, expectCount, expectAttr, expectValue, installContrast, typeInto,
};
