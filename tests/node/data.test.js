// The values the page's state is made of: an answer equal to what is held keeps what is held, and the
// capture's packets grow without a copy, each state reading its own.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageModule } = require('../support/page_module');

const { keep, Log } = pageModule('data.js', 'Data');

test('an answer keeps every member equal to the one held, and is new only on the way to what differs', () => {
  const held = { radio: 'on', registry: { fields: [{ key: 'power' }, { key: 'speed' }] }, session: { name: 'K', streams: [{ key: 'a' }], design: null } };
  const copy = () => JSON.parse(JSON.stringify(held));
  // [what, the answer, the paths (from the top) whose objects are the held ones, those that are new]
  const cases = [
    ['all equal: the held state itself', copy(), [[]], []],
    ['one member of the session differs', Object.assign(copy(), { session: { name: 'K', streams: [{ key: 'b' }], design: null } }),
      [['registry'], ['registry', 'fields', 0]], [[], ['session'], ['session', 'streams']]],
    ['an item added to a list', Object.assign(copy(), { registry: { fields: [{ key: 'power' }, { key: 'speed' }, { key: 'cadence' }] } }),
      [['session'], ['registry', 'fields', 0], ['registry', 'fields', 1]], [[], ['registry'], ['registry', 'fields']]],
    ['an item gone from a list', Object.assign(copy(), { registry: { fields: [{ key: 'power' }] } }),
      [['session'], ['registry', 'fields', 0]], [[], ['registry', 'fields']]],
    ['a member gone', { radio: 'on', registry: copy().registry }, [['registry']], [[]]],
    ['a member added', Object.assign(copy(), { extra: 1 }), [['registry'], ['session']], [[]]],
    ['the same members in another order', { session: copy().session, registry: copy().registry, radio: 'on' }, [[]], []],
    ['null for an object', Object.assign(copy(), { session: null }), [['registry']], [[]]],
    ['a list for an object', Object.assign(copy(), { registry: [] }), [['session']], [[]]],
    ['a number for a text', Object.assign(copy(), { radio: 1 }), [['registry'], ['session']], [[]]],
  ];
  const at = (o, path) => path.reduce((x, k) => x[k], o);
  for (const [what, answer, kept, anew] of cases) {
    const before = JSON.stringify(held);
    const got = keep(held, answer);
    assert.deepEqual(JSON.parse(JSON.stringify(got)), answer, what);
    for (const path of kept) assert.equal(at(got, path), at(held, path), what + ': ' + path.join('.'));
    for (const path of anew) assert.notEqual(at(got, path), at(held, path), what + ': ' + path.join('.'));
    assert.equal(JSON.stringify(held), before, what + ': what is held is left as it was');
  }
  // (nothing held, or a plain value: the answer as it is)
  const answer = { a: [1] };
  assert.deepEqual([keep(null, answer), keep(undefined, answer), keep(1, 1), keep('x', 'y')], [answer, answer, 1, 'y']);
  assert.equal(keep(null, answer), answer);
});

test('the packets: each version reads its own length, adds without a copy when newest, and forks once when not', () => {
  const first = Log.of([[0, 'a', '00'], [1, 'a', '01']]);
  const second = first.with([2, 'a', '02']);
  const third = second.with([3, 'b', '03']);
  // the newest version grows the one array the versions share
  assert.equal(second.items, first.items);
  assert.equal(third.items, first.items);
  const times = (log) => [...log].map((p) => p[0]);
  assert.deepEqual([times(first), times(second), times(third)], [[0, 1], [0, 1, 2], [0, 1, 2, 3]]);
  // an older version reads nothing past its own end, however it is read
  const reads = [
    (log) => log.length, (log) => log.at(-1)[0], (log) => log.at(log.length), (log) => log.some((p) => p[0] === 2),
    (log) => log.filter((p) => p[1] === 'a').length, (log) => log.map((p) => p[0]).join(), (log) => log.slice(-1)[0][0],
    (log) => log.slice(1, 10).length, (log) => JSON.stringify(log),
  ];
  assert.deepEqual(reads.map((read) => read(first)), [2, 1, undefined, false, 2, '0,1', 1, 1, '[[0,"a","00"],[1,"a","01"]]']);
  assert.deepEqual(reads.map((read) => read(third)), [4, 3, undefined, true, 3, '0,1,2,3', 3, 3, JSON.stringify([...third])]);
  // added to a version that is not the newest: its own line goes on, the newer ones are as they were
  const fork = first.with([9, 'c', '09']);
  assert.notEqual(fork.items, first.items);
  assert.deepEqual([times(fork), times(second), times(third)], [[0, 1, 9], [0, 1, 2], [0, 1, 2, 3]]);
  // a frozen version is never written
  const frozen = Log.of([[0, 'a', '00']]);
  Object.freeze(frozen.items);
  assert.deepEqual(times(frozen.with([1, 'a', '01'])), [0, 1]);
  assert.equal(frozen.length, 1);
  // the list a version is made of is its own, not the answer's
  const answered = [[0, 'a', '00']];
  Log.of(answered).with([1, 'a', '01']);
  assert.equal(answered.length, 1);
});
