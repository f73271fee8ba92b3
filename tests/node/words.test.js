// What the page makes of words and numbers, alone: a person's words for a display's number, a number
// typed from a display, what reads a device and whether its name looks like fitness equipment, a
// reading on Map among the offered ones, and release versions.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageModule } = require('../support/page_module');

const Said = pageModule('said.js', 'Said');
const Devices = pageModule('devices.js', 'DevicesView');
// Map's view makes its guarded handlers when it loads; none runs here.
const Chrome = pageModule('chrome.js', 'Chrome');

test('a person\'s words for a number name its field', () => {
  const cases = [
    ['Watts', 'power'], [' W ', 'power'], ['RPM', 'cadence'], ['revs', 'cadence'], ['km/h', 'speed'],
    ['Speed (km/h)', 'speed_km_h'], ['Heart rate!', 'heart_rate'], ['HR', 'heart_rate'], ['heartrate', 'heart_rate'],
    ['gear', 'resistance'], ['kcal', 'energy'], ['strokes per minute', 'stroke_rate'], ['stroke rate', 'stroke_rate'],
    ['strokerate', 'stroke_rate'], ['spm', 'stroke_rate'], ['%', 'incline'], ['Grade', 'incline'],
    ['?!', 'value'], ['', 'value'], ['  Distance / m  ', 'distance_m'], ['power output', 'power_output'],
  ];
  assert.deepEqual(cases.map(([w]) => Said.fieldFromWords(w)), cases.map(([, k]) => k));
});

test('a number typed from a display: a plain decimal, its comma a point', () => {
  const numbers = [['150', 150], ['82,5', 82.5], [' -3.5 ', -3.5], ['.5', 0.5], ['1,2,3', null], ['0x96', null],
    ['Infinity', null], ['1e3', null], ['12 W', null], ['NaN', null]];
  assert.deepEqual(numbers.map(([t]) => Said.displayNumber(t)), numbers.map(([, n]) => n));
});

test('device words: what reads a device and what looks like fitness equipment', () => {
  const reads = [
    [{ known: 'Fitness machine · rower 1', services: ['1826'] }, ['Fitness machine (FTMS) · rower 1']],
    [{ known: 'Fitness machine', services: ['1818', '1826'] }, ['Fitness machine (FTMS)', 'Cycling Power']],
    [{ known: 'Heart Rate', services: ['180d'] }, ['Heart Rate']],
    [{ known: 'Wahoo KICKR', services: ['1818', 'fff0'] }, ['Wahoo KICKR', 'Cycling Power']],
    [{ services: ['1809', '1816'] }, ['Thermometer', 'Speed and Cadence']],
  ];
  for (const [d, want] of reads) assert.deepEqual([...Devices.readsAs(d)], want, JSON.stringify(d));
  const names = [
    ['Concept2 PM5', true], ['my rower', true], ['Rowing machine', true], ['Arrow', false], ['ERG 2', true],
    ['Berg', false], ['Core 2', true], ['Hardcore', false], ['Garmin HRM', true], ['HRMs', false], ['Gymnast', true],
    ['myGym', false], ['XYZ CSC', true], ['CSC2', false], ['Life Fitness', true], ['lifefitness', true], ['', false],
    [null, false], ['Pixel 7', false],
  ];
  for (const [name, want] of names) assert.equal(Devices.looksLikeFitness({ name }), want, String(name));
});

test('a reading on Map is found among the offered ones at its scale; one typed by hand is not', () => {
  const minSec = { name: 'min:sec', expr: 'u8[4] * 60 + u8[5]', scales: [{ label: '× 1', expr: 'u8[4] * 60 + u8[5]' },
    { label: '÷ 10', expr: '(u8[4] * 60 + u8[5]) / 10' }] };
  const u16 = { name: 'u16le', expr: 'u16le[4]', scales: [{ label: '× 1', expr: 'u16le[4]' }, { label: '÷ 10', expr: 'u16le[4] / 10' }] };
  const S = { readings: [u16, minSec] };
  const Reading = pageModule('reading.js', 'Reading', { State: { view: S } });
  const cases = [['(u8[4] * 60 + u8[5]) / 10', 'min:sec', '÷ 10'], ['u16le[4]', 'u16le', '× 1'], ['u16le[4] / 10', 'u16le', '÷ 10'],
    ['u16le[4] / 100', null, null], ['u8[4] * 60 + u8[5] / 10', null, null]];
  for (const [expr, name, label] of cases) {
    const found = Reading.offeredAs(expr);
    assert.deepEqual(found && [found.reading.name, found.scale.label], name && [name, label], expr);
  }
  S.readings = null;
  assert.equal(Reading.offeredAs('u16le[4]'), null);
});

test('version comparison', () => {
  const cases = [
    ['0.10.0', '0.9.3', 1], ['1.0', '1.0.0', 0], ['0.3.0-beta', '0.2.2', 1], ['0.2.2', '0.2.2', 0],
    ['0.2.1', '0.2.2', -1], ['1.x', '1.0', 0], ['2', '10', -1], ['0x10', '1', -1], ['', '0', 0],
  ];
  for (const [a, b, want] of cases) assert.equal(Chrome.compareVersions(a, b), want, a + ' vs ' + b);
});

test('what the demo\'s ride does next, from where its newest packet lies in the ride, the ride coming round again', () => {
  // the trainer's ride as the service sends it: its packets from 1.2 s to 599.2 s of its recording, one a
  // second, so that its replay starts again after 599 011 ms; the ride ends as it starts, an easy spin
  const phases = [{ from_ms: 0, what: 'an easy steady spin', steady: true }, { from_ms: 35000, what: 'an effort above 255 W', steady: false },
    { from_ms: 50000, what: 'a sprint', steady: false }, { from_ms: 180000, what: 'a hard interval', steady: false },
    { from_ms: 225000, what: 'an easy interval', steady: false }, { from_ms: 255000, what: 'a hard interval', steady: false },
    { from_ms: 530000, what: 'an easy steady spin', steady: true }];
  const length = 599011;
  const cases = [
    // the first packet of the ride, and one 20 s before its effort
    [1172, phases, length, { what: 'an effort above 255 W', in_ms: 33828 }],
    [15000, phases, length, { what: 'an effort above 255 W', in_ms: 20000 }],
    [35000, phases, length, { what: 'a sprint', in_ms: 15000 }],
    // a phase named again later is told again, once another came between
    [230000, phases, length, { what: 'a hard interval', in_ms: 25000 }],
    // the last easy spin goes on into the first one's: the effort after it is what comes next
    [540000, phases, length, { what: 'an effort above 255 W', in_ms: length - 540000 + 35000 }],
    // the last packet lies past the ride's length (its replay starts again a second later): round again
    [599183, phases, length, { what: 'an effort above 255 W', in_ms: 35000 - 172 }],
    // phases given in any order; one from past the ride's end never comes
    [5000, [{ from_ms: 90000, what: 'a sprint' }, { from_ms: 45000, what: 'an effort' }, { from_ms: 0, what: 'a warm-up' },
      { from_ms: 700000, what: 'never' }], length, { what: 'an effort', in_ms: 40000 }],
    [100000, [{ from_ms: 0, what: 'a warm-up' }, { from_ms: 45000, what: 'an effort' }, { from_ms: 700000, what: 'never' }], length,
      { what: 'a warm-up', in_ms: length - 100000 }],
    // nothing to tell: no phases, one phase all along, no length, no place in the ride
    [5000, [], length, null],
    [5000, [{ from_ms: 0, what: 'all of it' }], length, null],
    [5000, phases, 0, null],
    [5000, phases, undefined, null],
    [undefined, phases, length, null],
  ];
  for (const [at, list, len, want] of cases) {
    // (made in the module's own context: compared as data)
    assert.deepEqual(JSON.parse(JSON.stringify(Devices.nextPhase({ at_ms: at, length_ms: len, phases: list }))), want,
      at + ' ' + JSON.stringify(list.map((p) => p.from_ms)) + ' ' + len);
  }
  assert.equal(Devices.nextPhase(null), null);
});
