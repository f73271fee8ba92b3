// Map's work carried to a device shows the stream it was made on once the device has sent a packet of it,
// whether the service's answer listing the device's streams was asked before or after that packet: the
// page offers the work as soon as it holds such a packet, and a stream left unshown leaves the reading
// with no values asked for.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { storeModule } = require('../support/page_module');

const STREAM = '5a1c0002';
const FILE = '/c/vendor.capture.jsonl';
const CAPTURE = {
  name: 'Trainer K4', file: FILE, from_file: true, device_id: null, company_id: 'ffff', design: null, draft: null,
  draft_edited: false, streams: [{ key: STREAM, packets: 3 }], live: { source: null, values: {} },
};
const DEVICE = {
  name: 'Trainer K4', file: '/c/k4-live.capture.jsonl', from_file: false, device_id: 'D0', company_id: 'ffff', design: null,
  draft: null, draft_edited: false, recording: true, streams: [], live: { source: null, values: {} },
};
const HEADER = { type: 'header', device: { name: 'Trainer K4', company_id: 'ffff', services: ['5a1c0001'] } };
const PACKET = [1200, STREAM, '0001020304'];

// The capture shown with a reading chosen on its stream, then the device chosen: the service's state
// answer lists the streams `listed`, and the capture's answer holds the packets `held` (heard as events
// while it travelled).
function carried(listed, held) {
  const State = storeModule({ requestAnimationFrame: () => 0, setTimeout });
  State.dispatch({ type: 'state', state: { radio: 'on', session: CAPTURE } });
  State.dispatch({ type: 'capture', capture: { header: HEADER, packets: [[5, STREAM, '0a0b0c']], notes: [], confirms: [] } });
  State.dispatch({ type: 'workSettled', key: 'file:' + FILE });
  for (const event of [{ type: 'bytesChosen', sel: [2] }, { type: 'readingChosen', expr: 'u8[2]' }]) State.dispatch(event);

  State.dispatch({ type: 'session' });
  State.dispatch({ type: 'state', state: { radio: 'on', session: Object.assign({}, DEVICE, { streams: listed }) } });
  State.dispatch({ type: 'capture', capture: { header: HEADER, packets: held, notes: [], confirms: [] },
    caught: held.map(([t, stream, hex]) => ({ type: 'packet', t, stream, hex })) });
  const entry = State.view.work.kept['file:' + FILE];
  assert.ok(entry, 'the capture\'s work is kept');
  State.dispatch({ type: 'workOfferAnswered', carried: true });
  State.dispatch({ type: 'workPutBack', work: entry });
  return State;
}

test('the work put back on a device shows its stream once the device has it, by the service\'s list or a packet held', () => {
  const cases = [
    // [what the state answer lists, what the capture answer holds, the stream shown after]
    ['listed and held', [{ key: STREAM, packets: 1 }], [PACKET], STREAM],
    ['held, asked of the service before its first packet', [], [PACKET], STREAM],
    ['neither: the device has not sent it yet', [], [], null],
  ];
  for (const [what, listed, held, shown] of cases) {
    const State = carried(listed, held);
    assert.equal(State.view.stream, shown, what);
    assert.equal(State.view.expr, 'u8[2]', what);
  }
});
