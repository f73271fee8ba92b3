// The page's one store, in Debian's chromium against the stand-in service: it says when the page is
// settled, draws what an event brought by then, and never fills a field the person is in.
'use strict';
const { test } = require('node:test');
const { browserSuite, until, started, deviceSession, emit, expectRead, expectThat } = require('./harness');

const suite = browserSuite();
const { service } = suite;

// What the device says of itself, read from it when the recording began: its maker and model.
const hex = (text) => Buffer.from(text).toString('hex');
const SAYS = [[0, 'read', '2a29', hex('Movra Labs')], [0, 'read', '2a24', hex('T9')]];

const settled = (page) => until(page, () => studioTest.settled());
const field = (page, id) => page.$eval(id, (el) => el.value);

test('A field the person is in is never filled by the page: typed text stands alone, an untouched one is filled once left', async () => {
  service.state.session = deviceSession();
  service.capture.io = [];
  const page = await suite.open();
  await started(page);
  await until(page, () => document.querySelector('#send-make') !== null && document.querySelector('#send-model') !== null);
  // the person is in the maker field when what the device says comes
  await page.focus('#send-make');
  service.capture.io = SAYS;
  await emit(page, { type: 'recording', on: true });
  await settled(page);
  await until(page, () => document.querySelector('#send-model').value === 'T9');
  await expectRead(() => field(page, '#send-make'), '', 'the maker field');
  await page.keyboard.type('Acme');
  await settled(page);
  await expectRead(() => field(page, '#send-make'), 'Acme', 'the maker field');
  // left without typing, the model field the person was in takes what the device says
  service.capture.io = [];
  await emit(page, { type: 'recording', on: true });
  await until(page, () => document.querySelector('#send-model').value === '');
  await page.focus('#send-model');
  service.capture.io = SAYS;
  await emit(page, { type: 'recording', on: true });
  await settled(page);
  await expectRead(() => field(page, '#send-model'), '', 'the model field');
  await page.focus('#send-comment');
  await until(page, () => document.querySelector('#send-model').value === 'T9');
  await expectRead(() => field(page, '#send-make'), 'Acme', 'the maker field');
  await page.close();
});

test('Once settled after an event, the page shows what it brought: a write in the tester\'s log', async () => {
  service.state.session = deviceSession({ connect: true });
  service.capture.io = [];
  const page = await suite.open({ storage: { 'movra-advanced': '1' } });
  await started(page);
  await page.click('#tabs button[data-tab="tester"]');
  await until(page, () => document.querySelector('#tester-log') !== null);
  await settled(page);
  for (const [k, hexOut] of [[1, '00'], [2, '0700']]) {
    await emit(page, { type: 'tx', t: 1000 * k, chr: '2ad9', hex: hexOut });
    await settled(page);
    await expectThat(() => page.$eval('#tester-log', (el) => el.textContent), (log) => log.includes('TX   2ad9   ' + hexOut), 'the tester log');
  }
  await page.close();
});
