// What the program tells the page about itself, on the real program: whether the page may ask the
// project's release feed for a newer version.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { until } = require('./harness');
const { programSuite } = require('./studio');

const suite = programSuite();

// Every address the page fetched, recorded as it asks, so that what was asked is known the moment
// the page has shown its version (the check asks right after it shows it, or not at all).
function recordFetches() {
  window.__fetched = [];
  const fetchNow = window.fetch.bind(window);
  window.fetch = (resource, init) => {
    window.__fetched.push(String(resource instanceof Request ? resource.url : resource));
    return fetchNow(resource, init);
  };
}

async function feedAsked(studio) {
  const page = await suite.open(studio);
  await page.addInitScript(recordFetches);
  await page.reload();
  await until(page, () => document.querySelector('#version').textContent === '0.2.2');
  return page.evaluate(() => window.__fetched.filter((url) => new URL(url, location.href).pathname === '/no-feed.json').length);
}

test('the page asks the release feed once per start, and not at all with --no-update-check', async () => {
  const asking = await suite.start({ demo: true });
  const state = (await asking.api('/api/state')).value;
  // a build for the Debian package does not ask by default; any other does
  assert.equal(await feedAsked(asking), state.update_check ? 1 : 0);

  const quiet = await suite.start({ demo: true, options: ['--no-update-check'] });
  assert.equal((await quiet.api('/api/state')).value.update_check, false);
  assert.equal(await feedAsked(quiet), 0);
});

test('Check says what Save would refuse, its reasons first, on the demo\'s vendor trainer', async () => {
  const studio = await suite.start({ demo: true });
  const vendor = (await studio.api('/api/captures')).value.find((c) => c.name === 'vendor-trainer.capture.jsonl');
  assert.equal((await studio.api('/api/session', { capture: vendor.path })).status, 200);
  const table = async (id, mappings) => (await studio.api('/api/table/propose', { id, mappings })).value.yaml;
  const check = async (yaml) => (await studio.api('/api/table/check', { yaml })).value;

  // cadence alone: the fields it lacks first, then the notes they left uncompared
  const alone = await check(await table('cadence-only', [{ field: 'cadence', expr: 'u8[4]' }]));
  assert.equal(alone.ok, false);
  assert.deepEqual(alone.problems.slice(0, 2), [
    'the table has no power field: 11 notes of power could not be compared',
    'the table has no speed field: 11 notes of speed could not be compared']);
  assert.equal(alone.problems.length, 24);

  const all = [{ field: 'cadence', expr: 'u8[4]' }, { field: 'power', expr: 'u16le[2]' }, { field: 'speed', expr: 'u16le[5] / 100' }];
  const k4 = await table('trainer-k4', all);
  const checked = await check(k4);
  assert.deepEqual([checked.ok, checked.compared_nothing], [true, false]);
  assert.equal((await studio.api('/api/save', { yaml: k4, overwrite: false })).value.ok, true);

  // the same device under another id: Check no longer passes, names the other table first, and says
  // everything Save refuses
  const other = await table('long-name-test', all);
  const verdict = await check(other);
  assert.equal(verdict.ok, false);
  assert.equal(verdict.problems[0], 'the registry\'s table \'trainer-k4\' already reads this device: it decodes this capture ' +
    'too, so Save would refuse it as the evidence of \'long-name-test\'');
  // both tables decode both captures: the other table is named once
  assert.equal(verdict.problems.filter((p) => p.includes('\'trainer-k4\'')).length, 1);
  const refused = (await studio.api('/api/save', { yaml: other, overwrite: false })).value;
  assert.equal(refused.ok, false);
  for (const problem of refused.problems) assert.ok(verdict.problems.includes(problem), problem);
});
