// The list of the full Studio's tabs, alone: the nav, the views and the tests are made from it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageModule } = require('../support/page_module');

const Tabs = pageModule('tabs.js', 'Tabs');

test('each tab has its own id and mark, and a label and a view', () => {
  const ids = Tabs.TABS.map((t) => t.id);
  const marks = Tabs.TABS.map((t) => t.mark);
  assert.equal(new Set(ids).size, ids.length);
  assert.equal(new Set(marks).size, marks.length);
  for (const t of Tabs.TABS) {
    assert.ok(t.label, t.id);
    assert.equal(typeof t.view, 'function', t.id);
  }
});

test('an id no tab has is the first tab; the numbered steps run in order', () => {
  for (const id of ['', 'nope', 'constructor', '__proto__']) assert.equal(Tabs.tabOf(id).id, 'devices', id);
  const steps = Tabs.TABS.filter((t) => /^[0-9]$/.test(t.mark)).map((t) => Number(t.mark));
  assert.deepEqual(steps, steps.map((_, k) => k + 1));
});

test('headings: a tab shown without a session has one; the others name the session', () => {
  const s = { name: 'KICKR 1A2B' };
  const cases = [
    ['devices', null, 'Devices in range'],
    ['recordings', null, 'Earlier recordings'],
    ['record', s, 'Record KICKR 1A2B'],
    ['map', s, 'Pick the bytes'],
    ['live', s, 'Live: KICKR 1A2B'],
    ['save', s, 'The table'],
    ['tester', s, 'Test KICKR 1A2B'],
  ];
  for (const [id, session, heading] of cases) assert.equal(Tabs.headingOf(id, session), heading, id);
  // whatever tabs the list holds, each has a heading of words for a session
  for (const t of Tabs.TABS) assert.match(Tabs.headingOf(t.id, s), /^[A-Z][^]*[a-zA-Z0-9]$/, t.id);
});
