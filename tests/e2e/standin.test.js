// The stand-in service answers only what a test told it to: a route of the table it does not model is
// refused until the test gives an answer, so no test leans on an answer nobody declared.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, recorded } = require('./harness');

let service;
before(async () => { service = await startService(); });
after(() => service.close());

const post = async (route, body) => {
  const res = await fetch(service.origin + route, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  return [res.status, await res.text()];
};

test('a route it does not model: refused until the test answers it, then the answer given', async () => {
  service.reset();
  const cases = [
    // [route, answer the test gives, status, body]
    ['/api/write', undefined, 404, null],
    ['/api/note', undefined, 404, null],
    ['/api/write', { sent: true }, 200, { sent: true }],
    ['/api/note', () => [400, { error: 'Nothing is recording.' }], 400, { error: 'Nothing is recording.' }],
    ['/api/no-such-route', { sent: true }, 404, null],
  ];
  for (const [route, given, status, body] of cases) {
    if (given === undefined) delete service.answers[route]; else service.answers[route] = given;
    const [got, text] = await post(route, {});
    assert.equal(got, status, route + ' answered ' + got);
    if (body) assert.deepEqual(JSON.parse(text), body);
  }
  // the refused ones still show what the page asked
  assert.deepEqual(service.posts.map(([r]) => r), ['/api/write', '/api/note', '/api/write', '/api/note']);
});

test('a recorded answer is the real program\'s; a route never recorded has none to give', () => {
  assert.equal(typeof recorded('/api/note').text, 'string');
  assert.throws(() => recorded('/api/no-such-route'), /no answer of the real program is recorded/);
});
