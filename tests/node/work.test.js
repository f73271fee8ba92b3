// Map's work kept as a source is left, whichever comes first of the service's "session" event and its
// answer naming the new source: the page's own load after choosing may overtake the event.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { storeModule } = require('../support/page_module');

const CAPTURE = {
  name: 'Trainer K4', file: '/c/vendor.capture.jsonl', from_file: true, device_id: null, company_id: 'ffff',
  design: { id: 'k4', name: 'K4', mappings: [{ field: 'cadence', expr: 'u8[4]', only_when: null }], stream: '5a1c0002' },
  draft: 'id: k4\n# by hand\n', draft_edited: true, streams: [{ key: '5a1c0002', packets: 3 }], live: { source: null, values: {} },
};
const DEVICE = {
  name: 'Smart Trainer T20', file: null, from_file: false, device_id: 'D0', company_id: null, design: null, draft: null,
  draft_edited: false, streams: [], live: { source: null, values: {} },
};

// A page showing the capture with work on it: its header, the chosen bytes, the reading and a kept one
// (its work shown, unless `shown` is false).
function working(shown = true) {
  const State = storeModule({ requestAnimationFrame: () => 0, setTimeout });
  State.dispatch({ type: 'state', state: { radio: 'on', session: CAPTURE } });
  State.dispatch({ type: 'capture', capture: { header: { type: 'header', device: { name: 'Trainer K4', company_id: 'ffff',
    services: ['5a1c0001'] } }, packets: [], notes: [], confirms: [] } });
  if (shown) State.dispatch({ type: 'workSettled', key: 'file:' + CAPTURE.file });
  for (const event of [{ type: 'streamChosen', stream: '5a1c0002' }, { type: 'fieldChosen', field: 'cadence' },
    { type: 'readingChosen', expr: 'u8[4]' }, { type: 'series', expr: 'u8[4]', series: { points: [[0, 90]] } }, { type: 'readingKept' },
    { type: 'readingChosen', expr: 'u16le[2]' }, { type: 'bytesChosen', sel: [0], bits: { byte: 0, lo: 4, hi: 7 } },
    { type: 'zoomed', chart: 'map', view: [1000, 2000] }]) {
    State.dispatch(event);
  }
  return { State };
}

// A value made in the module's own context, as plain data of this one (its objects have another prototype).
const plain = (v) => JSON.parse(JSON.stringify(v));

const ORDERS = {
  'the event first': [{ type: 'session' }, { type: 'state', state: { radio: 'on', session: DEVICE } }],
  'the answer first': [{ type: 'state', state: { radio: 'on', session: DEVICE } }, { type: 'session' }],
};

test('the work on the source left is kept whole under its key, whichever order the service\'s word comes in', () => {
  for (const [order, events] of Object.entries(ORDERS)) {
    const { State } = working();
    for (const m of events) State.dispatch(m);
    const kept = State.view.work.kept['file:' + CAPTURE.file];
    const TOOLS = ['Trainer K4', CAPTURE.file, '', 'true'].join('\u0000');
    assert.ok(kept, order);
    assert.deepEqual(plain({ ...kept, at: 0 }), {
      label: 'vendor.capture.jsonl', fromFile: true,
      make: { name: 'Trainer K4', company_id: 'ffff', services: ['5a1c0001'] },
      design: CAPTURE.design, draft: CAPTURE.draft, sel: [0], expr: 'u16le[2]', field: 'cadence', stream: '5a1c0002',
      bits: { byte: 0, lo: 4, hi: 7 }, overlays: [{ expr: 'u8[4]', stream: '5a1c0002', tools: TOOLS, points: [[0, 90]], unit: '', field: 'cadence' }],
      zoom: { map: [1000, 2000] }, tools: TOOLS, file: CAPTURE.file, noted: false, at: 0,
    }, order);
    // nothing else was kept, the new source's work is not shown yet, and the page's own parts are empty
    assert.deepEqual(Object.keys(State.view.work.kept), ['file:' + CAPTURE.file], order);
    assert.equal(State.view.work.for, null, order);
    assert.deepEqual([[...State.view.sel], State.view.expr, State.view.field], [[], '', ''], order);
  }
});

test('a load of the same source keeps nothing; a source whose work was not shown keeps nothing either', () => {
  const { State } = working();
  State.dispatch({ type: 'state', state: { radio: 'on', session: Object.assign({}, CAPTURE, { notes: 1 }) } });
  assert.deepEqual(plain(State.view.work.kept), {});
  const unshown = working(false).State;
  unshown.dispatch({ type: 'session' });
  assert.deepEqual(plain(unshown.view.work.kept), {});
});
