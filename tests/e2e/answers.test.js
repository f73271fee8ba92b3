// The stand-in service answers in the real program's shapes (answers.js): asked again, the real
// program gives answers of the recorded shapes, and the readings the stand-in serves as recorded.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const answers = require('./answers');
const { startStudio, FIXTURES } = require('./studio');

const AGAIN = 'the real program answers otherwise than recorded: record again with node tests/e2e/answers.js --record';

test('The real program answers each recorded request in the recorded shape; the readings as recorded', async () => {
  const recorded = answers.load();
  const now = await answers.askTheProgram(startStudio, FIXTURES);
  // (a session is chosen by a path or an address of this run's own)
  const asked = (list) => list.map((r) => [r.method, r.path, r.path === '/api/session' ? null : r.body]);
  assert.deepEqual(asked(now), asked(recorded), AGAIN);
  now.forEach((r, k) => {
    const was = recorded[k];
    const what = `${r.method} ${r.path} ${JSON.stringify(r.body)}: ${AGAIN}`;
    assert.equal(r.status, was.status, what);
    // the same members, of the same types, each way (a null or an empty list fits either)
    assert.equal(answers.misfit(r.answer, answers.shapeOf(was.answer)), null, what);
    assert.equal(answers.misfit(was.answer, answers.shapeOf(r.answer)), null, what);
    if (r.path === '/api/readings') assert.deepEqual(r.answer, was.answer, what);
  });
});

test('An answer leaves a shape by a member the real program never gives or a type it never has there', () => {
  const shape = answers.shapeOf({ session: { name: 'K', streams: [{ key: 'a', packets: 1 }] }, radio: 'on' });
  const cases = [
    [{ session: { name: 'K', streams: [] }, radio: 'on' }, null],
    [{ radio: 'on' }, null],
    [{ session: { name: 'K', streams: [{ key: 'a', packets: 'many' }] } }, /session\.streams\[0\]\.packets is string/],
    [{ session: { nom: 'K' } }, /session\.nom is no member/],
    [{ session: null }, null],
    [{ session: 'K' }, /session is string, where the real program gives object/],
    [[], /the answer is array/],
  ];
  for (const [value, want] of cases) {
    const found = answers.misfit(value, shape);
    if (want === null) assert.equal(found, null, JSON.stringify(value));
    else assert.match(String(found), want, JSON.stringify(value));
  }
  // what the program gave as null only holds to nothing
  assert.equal(answers.misfit({ design: { name: 'x' } }, answers.shapeOf({ design: null })), null);
});
