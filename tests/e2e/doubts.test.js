// A doubt said where the decision is made, against the stand-in service: the solver's recommended
// reading leads its field's list, is the one highlighted and is named so to a screen reader, each
// reading's doubts said in words; a check that passes while a warning stands is not the green pass, and
// is said so; Save's question offers the check's fix, which puts the reading in the table as "Use" does,
// checks it and saves it; a note the check finds typed late is withdrawn from where it is said.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite, started, deviceSession, emit, expectRead, expectText, expectTexts, waitFor } = require('./harness');

const suite = browserSuite();
const { service } = suite;

const FIELDS = [
  { key: 'power', id: 1, name: 'Power', unit: 'W', type: 'int', decimals: 0, min: 0, max: 3000, kind: 'instantaneous',
    description: 'Power at the pedals.', tier: 'stable', tolerance: { abs: 5, pct: 3 } },
  { key: 'speed', id: 2, name: 'Speed', unit: 'km/h', type: 'decimal', decimals: 1, min: 0, max: 100, kind: 'instantaneous',
    description: null, tier: 'stable', tolerance: { abs: 0.5, pct: 2 } },
];

const postsTo = (route) => service.posts.filter(([r]) => r === route).map(([, body]) => body);

// The table's design as the service keeps it, and the text it writes from it (one line a mapping).
const design = (mappings) => ({ id: null, instance_expr: null, instance_label: null, name: 'Trainer K4', only_when: null, provenance: null,
  stale_after_ms: null, stream: '2ad2', verified_on: null, mappings: mappings.map((m) => Object.assign({ only_when: null }, m)) });
const yamlOf = (d) => 'id: trainer-k4\nname: "Trainer K4"\nfields:\n' +
  d.mappings.map((m) => '  ' + m.field + ': ' + m.expr + (m.only_when ? '  # when ' + m.only_when : '') + '\n').join('');

// The stand-in keeps the design sent and answers with the draft written from it, as the service does.
function keepDesigns() {
  service.answers['/api/table/design'] = (body) => {
    const d = design(body.mappings);
    service.state.session.design = d;
    service.state.session.draft = yamlOf(d);
    return [200, { design: d, edited: false, type: 'draft', yaml: yamlOf(d) }];
  };
}

async function open(session) {
  service.state.registry = { fields: FIELDS, tables: [] };
  service.state.session = session;
  const page = await suite.open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  return page;
}

const tab = (page, name) => page.click('#tabs button[data-tab="' + name + '"]');
const said = (page) => page.$eval('#said', (el) => el.textContent);

// The solver's rows of a field as a person reads them: the reading, its fit (marked + when shown as good),
// what is said beside it, and its Use button's name, marked * when it is the one highlighted.
const rowsOf = (page, field) => page.$$eval(`#main [data-solved="${field}"] li`, (lis) => lis.map((li) => {
  const use = [...li.querySelectorAll('button')].find((b) => b.textContent === 'Use');
  const fit = [...li.querySelectorAll('.badge')].find((b) => / of /.test(b.textContent));
  return [li.querySelector('.mono').textContent, fit.textContent + (fit.classList.contains('good') ? ' +' : ''),
    [...li.querySelectorAll('p')].map((p) => p.textContent).join(' / '), use.getAttribute('aria-label') + (use.classList.contains('primary') ? ' *' : '')];
}));

const CANDIDATES = [
  { expr: '(u8[7] * 60 + u8[8]) / 10', fits: 3, notes: 3, mean_error: 0.1, same_as: [], varies: true,
    doubts: [{ kind: 'jumps', byte: 8, words: 'byte 8 changes on every packet, as a checksum does' },
      { kind: 'constant_byte', byte: 7, words: 'byte 7 never changes: the reading is really one byte with an offset' }] },
  { expr: 'u16le[5] / 100', fits: 2, notes: 3, mean_error: 0.4, same_as: [], varies: true, doubts: [] },
  { expr: 'u16be[6] / 100', fits: 2, notes: 3, mean_error: 0.9, same_as: [], varies: true, doubts: [] },
];
const solved = (extra) => ({ fields: { speed: Object.assign({ candidates: CANDIDATES, distinct: 3, known_field: true, notes: 3, undecided: null }, extra) } });

test('the solver\'s recommended reading leads, is highlighted and named so; without one its reason is said; doubts in words', async () => {
  keepDesigns();
  const cases = [
    ['recommended', { recommended: { expr: 'u16le[5] / 100', only_when: null, words: 'it fits the notes and moves as speed does' }, recommended_reason: null },
      [['u16le[5] / 100', '2 of 3', 'it fits the notes and moves as speed does', 'Use u16le[5] / 100 for speed, recommended *'],
        ['(u8[7] * 60 + u8[8]) / 10', '3 of 3', 'byte 8 changes on every packet, as a checksum does / byte 7 never changes: the reading is really one byte with an offset',
          'Use (u8[7] * 60 + u8[8]) / 10 for speed'],
        ['u16be[6] / 100', '2 of 3', '', 'Use u16be[6] / 100 for speed']],
      null, 'speed: recommended u16le[5] / 100, 2 of 3'],
    ['none', { recommended: null, recommended_reason: 'Two readings fit as many notes: note speed once more at another value.' },
      [['(u8[7] * 60 + u8[8]) / 10', '3 of 3', 'byte 8 changes on every packet, as a checksum does / byte 7 never changes: the reading is really one byte with an offset',
        'Use (u8[7] * 60 + u8[8]) / 10 for speed'],
      ['u16le[5] / 100', '2 of 3', '', 'Use u16le[5] / 100 for speed'], ['u16be[6] / 100', '2 of 3', '', 'Use u16be[6] / 100 for speed']],
      'Two readings fit as many notes: note speed once more at another value.', 'speed: Two readings fit as many notes: note speed once more at another value.'],
    // an answer of a service that does not judge: its best fit first, highlighted, as before
    ['older', { candidates: CANDIDATES.map(({ doubts, ...c }) => c) },
      [['(u8[7] * 60 + u8[8]) / 10', '3 of 3 +', '', 'Use (u8[7] * 60 + u8[8]) / 10 for speed *'],
      ['u16le[5] / 100', '2 of 3', '', 'Use u16le[5] / 100 for speed'], ['u16be[6] / 100', '2 of 3', '', 'Use u16be[6] / 100 for speed']],
      null, 'speed: best (u8[7] * 60 + u8[8]) / 10, 3 of 3'],
  ];
  for (const [name, answer, rows, reason, words] of cases) {
    service.answers['/api/solve'] = solved(answer);
    const page = await open(deviceSession({ recording: false, connect: false, design: design([]), draft: yamlOf(design([])) }));
    await tab(page, 'map');
    await page.getByRole('button', { name: 'Find the bytes from my notes' }).click();
    await expectRead(() => rowsOf(page, 'speed'), rows, name + ': the rows');
    await expectText(page, '#main [data-solved="speed"] [data-reason]', reason, name + ': the reason');
    await expectRead(() => said(page), words, name + ': what is said');
    await page.context().close();
  }

  // "Use" on the recommended reading puts it in the table with the packets it reads only
  service.answers['/api/solve'] = solved({ recommended: { expr: 'u16le[5] / 100', only_when: 'u8[0] == 1', words: 'it fits' }, recommended_reason: null });
  const page = await open(deviceSession({ recording: false, connect: false, design: design([]), draft: yamlOf(design([])) }));
  await tab(page, 'map');
  await page.getByRole('button', { name: 'Find the bytes from my notes' }).click();
  await page.getByRole('button', { name: 'Use u16le[5] / 100 for speed, recommended' }).click();
  await waitFor(() => postsTo('/api/table/design').length === 1);
  assert.deepEqual(postsTo('/api/table/design')[0].mappings, [{ field: 'speed', expr: 'u16le[5] / 100', only_when: 'u8[0] == 1' }]);
});

// The check of the table as first written warns of its power and offers a fix; the table written
// with the fix passes.
const WARNING = 'Power reads one byte: it cannot show more than 255 W.';
const checkOf = (fix) => (body) => (body.yaml.includes('power: u8[2]')
  ? { ok: true, compiled: true, problems: [], summary: '599 of 599 packets decoded', series: {}, compared_nothing: false, noted: 3,
    warnings: [WARNING], fixes: [Object.assign({ field: 'power', expr: 'u16le[2]', words: 'Use u16le[2] instead' }, fix)] }
  : { ok: true, compiled: true, problems: [], summary: '599 of 599 packets decoded', series: {}, compared_nothing: false, noted: 3, warnings: [] });
const SAVED = { ok: true, table: 'registry/tables/trainer-k4.yaml', capture: 'registry/tables/trainer-k4.capture.jsonl', folder: '/home/me',
  report: [], warnings: [], saved_in: '/home/me/registry/tables' };

test('Check passes with warnings, not green, and says so; Save\'s question offers the fix, which is used, checked and saved', async () => {
  const MAPPED = [{ field: 'power', expr: 'u8[2]' }, { field: 'speed', expr: 'u16le[5] / 100' }];
  const cases = [
    ['the fix', { only_when: null }, false, [{ field: 'speed', expr: 'u16le[5] / 100' }, { field: 'power', expr: 'u16le[2]' }]],
    ['a fix read only when', { only_when: 'u8[0] == 1' }, false,
      [{ field: 'speed', expr: 'u16le[5] / 100' }, { field: 'power', expr: 'u16le[2]', only_when: 'u8[0] == 1' }]],
    // a text edited by hand would be lost to a table written again from the design: the fix is only named
    ['a table edited by hand', { only_when: null }, true, null],
  ];
  for (const [name, fix, edited, mappings] of cases) {
    keepDesigns();
    service.answers['/api/table/check'] = checkOf(fix);
    service.answers['/api/save'] = SAVED;
    const d = design(MAPPED);
    const page = await open(deviceSession({ recording: false, connect: false, design: d, draft: yamlOf(d), draft_edited: edited }));
    await tab(page, 'save');
    await page.focus('#main button:text-is("Check")');
    await page.keyboard.press('Enter');
    await expectText(page, '#main .badge', 'passes with warnings', name);
    // neither the green of a pass nor the grey of one that compared nothing
    const colours = await page.evaluate(() => {
      const style = getComputedStyle(document.body);
      const badge = getComputedStyle(document.querySelector('#main .badge'));
      return { colour: badge.color, good: style.getPropertyValue('--tint-good').trim(), caution: style.getPropertyValue('--tint-caution').trim() };
    });
    const rgb = (hex) => 'rgb(' + [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16)).join(', ') + ')';
    assert.notEqual(colours.colour, rgb(colours.good), name);
    assert.equal(colours.colour, rgb(colours.caution), name);
    await expectRead(() => said(page), 'Check: passes with warnings 599 of 599 packets decoded. ' + WARNING.replace(/\.$/, ''), name);

    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const question = page.getByRole('group', { name: 'Save despite the warning?' });
    const words = edited ? ' The table text was edited by hand: change power there, then check it again.' : '';
    await expectRead(() => question.locator('p').textContent(), WARNING + ' For power: Use u16le[2] instead.' + words + ' Save it anyway?', name);
    await expectTexts(page, '#main .ask button', (edited ? [] : ['Use u16le[2] instead']).concat(['Save anyway', 'Not yet']), name);
    if (edited) {
      await page.context().close();
      continue;
    }
    await question.getByRole('button', { name: 'Use u16le[2] instead for power' }).click();
    await expectText(page, '#main .saved-result', 'Saved: registry/tables/trainer-k4.yaml and registry/tables/trainer-k4.capture.jsonl', name);
    assert.deepEqual(postsTo('/api/table/design').map((b) => b.mappings), [mappings], name);
    const written = yamlOf(design(mappings));
    assert.deepEqual(postsTo('/api/table/check').map((b) => b.yaml), [yamlOf(d), written], name);
    assert.deepEqual(postsTo('/api/save').map((b) => b.yaml), [written], name);
    await expectRead(() => page.evaluate(() => document.activeElement.textContent), 'Saved: registry/tables/trainer-k4.yaml and registry/tables/trainer-k4.capture.jsonl', name);
    await page.context().close();
    service.reset();
  }
});

test('a note the check finds typed late is said with a Withdraw named by the note, which withdraws it and checks again', async () => {
  const late = { t: 12000, field: 'speed', noted: 12.3, words: 'At 0:12 the note says speed=12.3; the display showed 12.3 at 0:04: the note was probably typed late' };
  service.answers['/api/table/check'] = (body) => (postsTo('/api/table/check').length === 1
    ? { ok: false, compiled: true, problems: ['this capture: at 12 s the rider noted speed=12.3, the table decodes 13.43'], summary: '', series: {},
      compared_nothing: false, noted: 2, warnings: [], late_notes: [late] }
    : { ok: true, compiled: true, problems: [], summary: '599 of 599 packets decoded', series: {}, compared_nothing: false, noted: 1, warnings: [] });
  // (the real program's answer to a withdrawal is recorded only as a refusal: the page reads none of it)
  service.answers['/api/note/withdraw'] = {};
  const d = design([{ field: 'speed', expr: 'u16le[5] / 100' }]);
  service.capture.notes = [{ t: 4000, text: 'speed=30.1', values: { speed: 30.1 }, type: 'note' },
    { t: 12000, text: 'speed=12.3', values: { speed: 12.3 }, type: 'note' }];
  const page = await open(deviceSession({ recording: false, connect: false, design: d, draft: yamlOf(d) }));
  await tab(page, 'save');
  await page.getByRole('button', { name: 'Check', exact: true }).click();
  await expectTexts(page, '#main .late-note p', [late.words + '.']);
  await expectRead(() => page.$eval('#said-alert', (el) => el.textContent), /^Check: does not pass\. .*the note was probably typed late\. this capture: at 12 s/);
  const withdraw = page.getByRole('button', { name: 'Withdraw the note speed=12.3 at 0:12', exact: true });
  await withdraw.click();
  await waitFor(() => postsTo('/api/note/withdraw').length === 1);
  assert.deepEqual(postsTo('/api/note/withdraw'), [{ t: 12000, text: 'speed=12.3' }]);
  await emit(page, { type: 'withdrawn', t: 12000, text: 'speed=12.3', withdrawn: true });
  // checked again without it: it passes
  await expectText(page, '#main .badge', 'passes');
  assert.equal(postsTo('/api/table/check').length, 2);
  await expectRead(() => page.$$eval('#main .late-note', (els) => els.length), 0);
});
