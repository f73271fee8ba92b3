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
