// A bike that sends two kinds of message on one characteristic, on the real program started with --demo
// (the fleet's Spin Bike V7: byte 0 is 0xd1 for cadence and power, 0xd2 for speed and resistance, each
// field at byte 2 of its own kind): the reading Find recommends is used with its condition, Map reads only
// the packets it holds on and says so, and the table saved holds the condition; a field put in the table
// without one is warned of by Check, and Save's fix saves it with its condition.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { DEADLINE_MS, until, expectRead, expectThat } = require('./harness');
const { programSuite } = require('./studio');

const SPIN = 'spin-bike.capture.jsonl';
const CADENCE = 'u8[0] == 0xd1';
// The readings Find recommends for the bike's noted fields, each with its kind's condition.
const RECOMMENDED = [['cadence', 'u8[2]', CADENCE], ['power', 'u16le[3]', CADENCE], ['speed', 'u16le[2] / 100', 'u8[0] == 0xd2'],
  ['resistance', 'u8[4]', 'u8[0] == 0xd2']];
const suite = programSuite();

const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 50 });
const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');

// The demo's Spin Bike V7 recording open in Map.
async function openSpinBike() {
  const studio = await suite.start({ demo: true });
  const page = await suite.open(studio, { storage: { 'movra-advanced': '1' } });
  await until(page, () => document.querySelector('#chip').textContent.includes('radio:'));
  await tab(page, 'recordings');
  const row = page.locator('#main ul.list li', { hasText: SPIN });
  await row.locator('button', { hasText: 'Open' }).click({ timeout: DEADLINE_MS });
  await wait(page, () => document.querySelector('#tabs button.on').dataset.tab === 'map' &&
    document.querySelectorAll('#main [data-grid="select"] .byte').length > 0);
  return { studio, page };
}

// Find asked, and the recommended readings of `fields` used, each with its condition, as the table lists them.
async function useRecommended(page, fields) {
  await page.click('button:text-is("Find the bytes from my notes")');
  for (const [field, expr, when] of RECOMMENDED.filter(([f]) => fields.includes(f))) {
    const first = page.locator('#main [data-solved="' + field + '"] li').first();
    await expectRead(() => first.locator('.fill').textContent(), expr + ' only when ' + when, field + ': the recommended reading says its condition');
    await first.getByRole('button', { name: 'Use ' + expr + ' for ' + field + ', recommended' }).click();
    const mapped = page.locator('#main [data-region="map-table"] li', { hasText: field });
    await expectRead(() => mapped.locator('.fill').textContent(), '← ' + expr + ' only when ' + when, field + ': the table lists the condition');
  }
}

// The table file the save wrote, as text.
async function savedTable(page, studio) {
  const said = await page.locator('#main .saved-result').textContent({ timeout: DEADLINE_MS });
  const table = /Saved: (\S+\.yaml)/.exec(said)[1];
  return fs.readFileSync(path.isAbsolute(table) ? table : path.join(studio.registry, '..', table), 'utf8');
}

// The mapping of `field` in a saved table's fields: its reading, and its condition where it has one
// (`field: reading`, or `field:` over its `value:` and `only_when:`).
function mappingIn(text, field) {
  const unquote = (v) => v.trim().replace(/^"(.*)"$/, '$1');
  const lines = text.split('\n');
  const at = lines.findIndex((line) => line.startsWith('  ' + field + ':'));
  assert.ok(at >= 0, 'no ' + field + ' in\n' + text);
  const inline = lines[at].slice(field.length + 3);
  if (inline.trim()) return { expr: unquote(inline), only_when: null };
  const member = (name) => {
    const line = lines.slice(at + 1).find((l, k, rest) => rest.slice(0, k + 1).every((x) => x.startsWith('    ')) && l.startsWith('    ' + name + ':'));
    return line ? unquote(line.slice(name.length + 5)) : null;
  };
  return { expr: member('value'), only_when: member('only_when') };
}

test('the recommended reading is used with its condition: Map reads only its kind\'s packets, and the table saved holds it', async () => {
  const { studio, page } = await openSpinBike();
  await useRecommended(page, RECOMMENDED.map(([f]) => f));
  const mapped = page.locator('#main [data-region="map-table"] li', { hasText: 'cadence' });

  // shown, the reading is of the cadence packets only: 599 of the 1198, and the grid holds a 0xd1 packet
  await mapped.getByRole('button', { name: 'Show' }).click();
  await expectRead(() => page.locator('#main [data-only-when]').textContent(),
    'cadence reads 599 of 1198 packets, only those where ' + CADENCE + ': 599 values, from 67 to 117.', 'Map says what it reads');
  await expectRead(() => page.locator('#main [data-grid="select"] .byte').first().locator('.h').textContent(), 'd1', 'the grid\'s packet');

  await tab(page, 'save');
  await page.click('#main button:text-is("Check")');
  await expectRead(() => page.locator('#main .badge').first().textContent(), 'passes', 'Check');
  await expectRead(() => page.locator('#main .warn').count(), 0, 'nothing warned of');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const question = page.getByRole('group');
  // (a check that warns of nothing asks nothing: the save is made at once)
  await page.locator('#main .saved-result').waitFor({ timeout: DEADLINE_MS });
  assert.equal(await question.count(), 0);
  const saved = await savedTable(page, studio);
  for (const [field, expr, when] of RECOMMENDED) assert.deepEqual(mappingIn(saved, field), { expr, only_when: when }, field);
});

test('a field read without its condition: Check warns, and Save\'s fix saves it with the condition', async () => {
  const { studio, page } = await openSpinBike();
  await useRecommended(page, ['power', 'speed', 'resistance']);
  // a reading Find offers for one kind is shown of that kind's packets; one typed, of every packet
  const values = page.locator('#main [data-region="map-values"]');
  await page.getByRole('button', { name: 'Show (u16le[2] & 0x7fff) / 100 for cadence' }).click();
  await expectThat(() => values.textContent(), (got) => got.startsWith('cadence reads 599 of 1198 packets, only those where ' + CADENCE + ':'),
    'a reading Find offers is shown under its condition');
  await page.fill('#map-expr', 'u8[2]');
  await page.press('#map-expr', 'Enter');
  await expectRead(() => values.textContent(), '1198 values, from 0 to 255', 'a typed reading reads every packet');
  await page.selectOption('#main select[aria-label="Which field this reading is"]', 'cadence');
  await page.click('#main button:text-is("Add to table")');
  const mapped = page.locator('#main [data-region="map-table"] li', { hasText: 'cadence' });
  await expectRead(() => mapped.locator('.fill').textContent(), '← u8[2]', 'put in the table as typed');

  await tab(page, 'save');
  await page.click('#main button:text-is("Check")');
  await expectRead(() => page.locator('#main .badge').first().textContent(), 'passes with warnings', 'Check');
  const warning = 'Cadence reads byte 2 of every packet, but byte 0 says these are two kinds of message: add only_when: ' + CADENCE + '.';
  await expectThat(() => page.locator('#main .warn').allTextContents(), (got) => got.includes(warning), 'the warning');

  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const question = page.getByRole('group', { name: 'Save despite the warning?' });
  await expectRead(() => question.locator('p').textContent(),
    warning + ' For cadence: Read it only when ' + CADENCE + '. Save it anyway?', 'Save asks, with the fix');
  await question.getByRole('button', { name: 'Read it only when ' + CADENCE + ' for cadence' }).click();
  await page.locator('#main .saved-result').waitFor({ timeout: DEADLINE_MS });
  const saved = await savedTable(page, studio);
  for (const [field, expr, when] of RECOMMENDED) assert.deepEqual(mappingIn(saved, field), { expr, only_when: when }, field);
});
