// The capture's answer and the event stream travel apart: a packet can come in both, or as an event
// while the answer is on its way and not in it. The page holds each packet once, in order, whichever
// came first (Debian's chromium against the stand-in service, the answer held while events arrive).
'use strict';
const { test } = require('node:test');
const { browserSuite, until, deviceSession, emit, DEADLINE_MS, settled, expectRead } = require('./harness');

const suite = browserSuite();
const { service } = suite;

const packet = (k) => [k * 500, '2ad2', '44000' + k + 'dc05009600'];
const event = (p) => ({ type: 'packet', t: p[0], stream: p[1], hex: p[2] });

test('Packets heard while the capture is asked for are each held once, whether the answer has them or not', async () => {
  // [what, packets the answer holds, events while it travels, events after it]
  const cases = [
    ['one heard before the answer, its twin after', [1, 2, 3, 4], [3], [4, 5, 6]],
    ['ones heard before the answer that it lacks', [1, 2, 3, 4], [3, 4, 5], [6]],
    ['nothing new meanwhile', [1, 2, 3, 4], [], [5, 6]],
  ];
  for (const [what, answered, meanwhile, after] of cases) {
    service.state.session = deviceSession({ connect: false });
    service.capture.packets = [1, 2].map(packet);
    const page = await suite.open({ storage: { 'movra-advanced': '1' } });
    await until(page, () => document.querySelector('#main .tl-time') && / of 2$/.test(document.querySelector('#main .tl-time').textContent));
    // a recording begins again: the page asks for the capture, whose answer waits until released
    let release;
    service.holds['/api/capture'] = new Promise((resolve) => { release = resolve; });
    const asked = service.hits['/api/capture'] || 0;
    // (its handling ends only once the answer has come)
    const handled = emit(page, { type: 'recording', on: true }, { settle: false });
    const deadline = Date.now() + DEADLINE_MS;
    while ((service.hits['/api/capture'] || 0) === asked) {
      if (Date.now() > deadline) throw new Error(what + ': the page never asked for the capture');
      await new Promise((r) => setTimeout(r, 20));
    }
    for (const k of meanwhile) await emit(page, event(packet(k)), { settle: false });
    service.capture.packets = answered.map(packet);
    release();
    await handled;
    await settled(page);
    await until(page, () => window.studioTest && window.studioTest.settled());
    for (const k of after) await emit(page, event(packet(k)));
    await until(page, () => /packet \d+ of \d+$/.test(document.querySelector('#main .tl-time').textContent) &&
      window.studioTest.settled());
    await expectRead(() => page.$eval('#main .tl-time', (el) => /packet (\d+) of (\d+)$/.exec(el.textContent).slice(1).map(Number)), [6, 6],
      what + ': [the packet shown, of]');
    await expectRead(async () => (await page.$$eval('#main [data-grid] .byte .h', (els) => els.map((el) => el.textContent))).join(''), packet(6)[2],
      what + ': the newest packet is in the grid');
    delete service.holds['/api/capture'];
    await page.context().close();
  }
});
