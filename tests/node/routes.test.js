// The routes the page calls (service.js, the one module that calls the service) and those the stand-in
// service models (tests/e2e/harness.js) are all routes of the service's route table (routes.json, made
// from the table by the build), each with the method the table gives it: a route renamed, dropped or
// moved to another method in the table fails here, not in a page that waits for an answer.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageModule } = require('../support/page_module');
const { ROUTES } = require('../e2e/routes');

// What a route check finds wrong with `calls` ([method, path]) against `routes` (the table's rows).
function mismatches(calls, routes) {
  const problems = [];
  for (const [method, address] of calls) {
    const route = address.split('?')[0];
    const methods = routes.filter((r) => r.path === route).map((r) => r.method);
    if (!methods.length) problems.push(`${method} ${route}: the service has no such route`);
    else if (!methods.includes(method)) problems.push(`${method} ${route}: the service answers it by ${methods.join(', ')}`);
  }
  return problems;
}

// A stand-in face whose every member runs what it is handed (so `State.request(fn)` calls fn).
const runner = () => new Proxy({}, { get: () => (x) => (typeof x === 'function' ? x() : x) });

// Every call the page's service module makes: each function of its face is called and the requests it
// sends are noted; an address it hands out (the event stream, the downloads) is a GET.
async function pageCalls() {
  const calls = [];
  const fetch = async (address, options = {}) => {
    calls.push([options.method || 'GET', String(address)]);
    return { ok: true, status: 200, statusText: 'OK', json: async () => ({}) };
  };
  const Service = pageModule('service.js', 'Service', { State: runner(), fetch, URL, URLSearchParams,
    location: { search: '' } });
  const pending = [];
  for (const [name, member] of Object.entries(Service)) {
    if (typeof member === 'string' && member.startsWith('/')) calls.push(['GET', member]);
    if (typeof member !== 'function') continue;
    let result;
    try {
      result = member('x', 'x');
    } catch (e) {
      throw new Error(`Service.${name} could not be called to see what it asks: ${e.message}`);
    }
    if (typeof result === 'string' && result.startsWith('/')) calls.push(['GET', result]);
    if (result && typeof result.then === 'function') pending.push(result);
  }
  await Promise.allSettled(pending);
  // an address the page was given ('x') is no route of the service; the outside ones are not either
  return calls.filter(([, address]) => address.startsWith('/'));
}

// The routes the stand-in answers itself: its switch's cases, each 'METHOD /path'.
function standInCalls() {
  const source = fs.readFileSync(path.join(__dirname, '..', 'e2e', 'harness.js'), 'utf8');
  const outside = /const OUTSIDE = new Set\(\[([^\]]*)\]\)/.exec(source);
  assert.ok(outside, 'the stand-in names the addresses outside the service (OUTSIDE)');
  const elsewhere = [...outside[1].matchAll(/'([^']+)'/g)].map((m) => m[1]);
  const cases = [...source.matchAll(/^\s*case '([A-Z]+) (\/[^']*)':/gm)].map((m) => [m[1], m[2]]);
  return cases.filter(([, route]) => !elsewhere.includes(route));
}

test('the check finds a route the service lacks and a method it does not answer', () => {
  const routes = [{ method: 'GET', path: '/api/state' }, { method: 'POST', path: '/api/note' }];
  const cases = [
    [[['GET', '/api/state'], ['POST', '/api/note']], []],
    [[['GET', '/api/state?x=1']], []],
    [[['GET', '/api/notes']], ['GET /api/notes: the service has no such route']],
    [[['GET', '/api/note']], ['GET /api/note: the service answers it by POST']],
    [[['POST', '/api/state'], ['GET', '/api']], ['POST /api/state: the service answers it by GET',
      'GET /api: the service has no such route']],
  ];
  for (const [calls, problems] of cases) assert.deepEqual(mismatches(calls, routes), problems, JSON.stringify(calls));
});

test('every route the page calls is a route of the service, by its method', async () => {
  const calls = await pageCalls();
  // the page's calls were found: the state, a note, the event stream, a download
  for (const wanted of [['GET', '/api/state'], ['POST', '/api/note'], ['GET', '/api/events']]) {
    assert.ok(calls.some(([m, a]) => m === wanted[0] && a === wanted[1]), wanted.join(' '));
  }
  assert.ok(calls.some(([m, a]) => m === 'GET' && a.startsWith('/api/captures/download?')));
  assert.deepEqual(mismatches(calls, ROUTES), []);
});

test('every route the stand-in service models is a route of the service, by its method', () => {
  const calls = standInCalls();
  assert.ok(calls.length >= 5, 'the stand-in\'s routes were found: ' + JSON.stringify(calls));
  assert.deepEqual(mismatches(calls, ROUTES), []);
});
