// The tester module in a fresh context per test: the standard decoders, the revolution rates, the
// control point, the commands, the findings and the report.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'page', 'tester.js'), 'utf8');

function load() {
  const ctx = vm.createContext({});
  vm.runInContext(SOURCE, ctx, { filename: 'tester.js' });
  return ctx.Tester;
}

// Values made in the other context have its prototypes; compare them as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

// Only the decoded values of a group, without the time of its update.
function values(T, group) {
  const { at, ...rest } = T.state().src[group];
  return plain(rest);
}

function feed(T, chr, packets) {
  for (const [t, hex] of packets) T.onPacket(t, chr, hex);
}

test('Indoor Bike Data: fields by flags, in the standard order', async (t) => {
  const cases = [
    ['flags 0x0044: speed, cadence, power', '4400e803a4009600', { flags: 0x44, speed: 10, cadence: 82, power: 150 }],
    ['bit 0 set: no instantaneous speed', '4500a4009600', { flags: 0x45, cadence: 82, power: 150 }],
    ['average speed and cadence are skipped', '4e00e803ffffa400ffff9600', { flags: 0x4e, speed: 10, cadence: 82, power: 150 }],
    ['distance and resistance', '7400e803a40010270005009600', { flags: 0x74, speed: 10, cadence: 82, distance: 10000, resistance: 5, power: 150 }],
    ['power and resistance are signed', '6100fbff9cff', { flags: 0x61, resistance: -5, power: -100 }],
    ['energy (first u16 of five bytes), heart rate, elapsed', '01032c010a003c8c', { flags: 0x301, energy: 300, heartRate: 140 }],
    ['metabolic equivalent skipped before elapsed time', '010c0a3c00', { flags: 0xc01, elapsed: 60 }],
    ['a cut-off power is not read', '4400e803a40096', { flags: 0x44, speed: 10, cadence: 82 }],
    ['a cut-off distance moves past its full size', '5402e803a4001027', { flags: 0x254, speed: 10, cadence: 82 }],
    ['only the flags', '0100', { flags: 1 }],
    // a published example layout: speed 24.30 km/h, cadence 90.5 rpm, power 215 W, heart rate 128 bpm
    ['speed, cadence, power, heart rate', '44027e09b500d70080', { flags: 0x244, speed: 24.3, cadence: 90.5, power: 215, heartRate: 128 }],
  ];
  for (const [name, hex, want] of cases) {
    await t.test(name, () => {
      const T = load();
      T.onPacket(1000, '2ad2', hex);
      assert.deepEqual(values(T, 'FTMS'), want);
      assert.equal(T.state().src.FTMS.at, 1000);
      assert.equal(T.state().ftmsFlags, want.flags);
    });
  }
  await t.test('fewer than two bytes decode nothing', () => {
    const T = load();
    T.onPacket(5, '2ad2', '44');
    assert.deepEqual(plain(T.state().src.FTMS), {});
    assert.equal(T.state().ftmsFlags, null);
  });
});

test('Treadmill Data and Rower Data: fields by flags, in the standard order, into the FTMS group', async (t) => {
  const cases = [
    // treadmill: speed 10.50 km/h, distance 1234 m, incline 1.5 % and ramp 0.9°, elapsed 300 s
    ['treadmill', '2acd', '0c041a04d20400' + '0f00' + '0900' + '2c01',
      { speed: 10.5, distance: 1234, incline: 1.5, rampAngle: 0.9, elapsed: 300 }, '10.5 km/h · incline 1.5 %'],
    ['treadmill: bit 0 set, no speed; a negative incline', '2acd', '0900e2fff1ff', { incline: -3, rampAngle: -1.5 }, 'incline -3.0 %'],
    // average speed, elevation gain, both paces skipped; energy, heart rate; metabolic equivalent skipped
    ['treadmill: skipped fields move the position', '2acd', 'f207' + 'e803' + '7017' + 'aaaabbbb' + '05' + '06' + '6400c80005' + '8c' + '0a' + '1e00',
      { speed: 10, energy: 100, heartRate: 140, elapsed: 30 }, '10.0 km/h · 140 bpm'],
    ['treadmill: a cut-off incline is not read, nor what follows', '2acd', '0c041a04d204000f00', { speed: 10.5, distance: 1234 }, '10.5 km/h'],
    // rower: 24 strokes a minute, 130 strokes, 512 m, 2:05 a 500 m, 180 W, 60 s
    ['rower', '2ad1', '2c08' + '30' + '8200' + '000200' + '7d00' + 'b400' + '3c00',
      { strokeRate: 24, strokeCount: 130, distance: 512, pace: 125, power: 180, elapsed: 60 }, '180 W · 24 spm · 2:05 /500 m'],
    // average stroke rate, average pace and average power skipped; resistance, energy and heart rate read
    ['rower: skipped fields move the position', '2ad1', 'db03' + '2f' + '7d00' + '9600' + '6400' + 'fbff' + '32000000ff' + '8c',
      { pace: 125, resistance: -5, energy: 50, heartRate: 140 }, '140 bpm · resistance -5 · 2:05 /500 m'],
    ['rower: a cut-off power is not read', '2ad1', '2c08308200000200' + '7d00' + 'b4', { strokeRate: 24, strokeCount: 130, distance: 512, pace: 125 },
      '24 spm · 2:05 /500 m'],
  ];
  for (const [name, chr, hex, want, text] of cases) {
    await t.test(name, () => {
      const T = load();
      T.onPacket(500, chr, hex);
      assert.deepEqual(values(T, 'FTMS'), want);
      assert.equal(T.state().log[0].text, text);
      // the bike's flags are its own: other machines' data leave them and their findings alone
      assert.equal(T.state().ftmsFlags, null);
    });
  }
  await t.test('fewer than two bytes decode nothing', () => {
    const T = load();
    T.onPacket(5, '2acd', '00');
    T.onPacket(6, '2ad1', '');
    assert.deepEqual(plain(T.state().src.FTMS), {});
  });
});

test('Heart Rate Measurement: 8 and 16 bit values', () => {
  const cases = [
    ['0048', 72],
    ['014801', 328],
    ['165a1004', 90], // contact detected, RR-interval present
    ['1e5a0000', 90], // energy expended present after the value
    ['1f8c00b8010004', 140],
    ['0148', undefined], // 16-bit flag with only one byte of value
    ['00', undefined],
    ['', undefined],
  ];
  for (const [hex, want] of cases) {
    const T = load();
    T.onPacket(0, '2a37', hex);
    assert.equal(T.state().src.HR.heartRate, want, hex);
    assert.equal(T.state().src.HR.at, want === undefined ? undefined : 0, hex);
  }
});

test('Cycling Power Measurement: power, skipped fields, crank and wheel rates', async (t) => {
  await t.test('power alone; fewer than four bytes decode nothing', () => {
    const T = load();
    T.onPacket(0, '2a63', '000096');
    assert.equal(T.state().src.CPS.at, undefined);
    T.onPacket(10, '2a63', '00009600');
    assert.deepEqual(values(T, 'CPS'), { power: 150 });
    T.onPacket(20, '2a63', '0000f6ff');
    assert.equal(T.state().src.CPS.power, -10);
  });
  await t.test('crank revolutions after balance and torque', () => {
    const T = load();
    // flags: pedal power balance (1 byte), accumulated torque (2), crank data (4)
    feed(T, '2a63', [[0, '2500c8003220000a000004'], [1000, '2500c8003220000b000008']]);
    assert.equal(T.state().src.CPS.cadence, 60);
    assert.equal(T.state().src.CPS.power, 200);
  });
  await t.test('the first crank packet gives no cadence', () => {
    const T = load();
    T.onPacket(0, '2a63', '2000c8000a000004');
    assert.deepEqual(values(T, 'CPS'), { power: 200 });
  });
  await t.test('wheel revolutions in 1/2048 s give km/h with a 2.105 m wheel', () => {
    const T = load();
    feed(T, '2a63', [[0, '1000c80064000000e803'], [1000, '1000c80066000000e80b']]);
    // two revolutions in one second: 4.21 m/s
    assert.ok(Math.abs(T.state().src.CPS.speed - 15.156) < 1e-9);
  });
  await t.test('wheel and crank together', () => {
    const T = load();
    feed(T, '2a63', [[0, '3000c8006400000000040a000004'], [1000, '3000c8006600000000080c000008']]);
    assert.equal(T.state().src.CPS.cadence, 120);
    // wheel time in 1/2048 s: 1024 ticks are half a second
    assert.ok(Math.abs(T.state().src.CPS.speed - 30.312) < 1e-9);
  });
  await t.test('a crank block cut short is not read', () => {
    const T = load();
    feed(T, '2a63', [[0, '2000c8000a0000'], [1000, '2000c8000b0000']]);
    assert.deepEqual(values(T, 'CPS'), { power: 200 });
  });
});

// CSC Measurement packets: flags, then wheel (u32 revolutions, u16 time) and crank (u16, u16), 1/1024 s.
const le = (v, n) => Array.from({ length: n }, (_, i) => ((v / 2 ** (8 * i)) & 0xff).toString(16).padStart(2, '0')).join('');
const crank = (revs, time) => '02' + le(revs, 2) + le(time, 2);
const wheel = (revs, time) => '01' + le(revs, 4) + le(time, 2);

test('CSC Measurement: crank and wheel rates with their wrap-arounds', async (t) => {
  const cases = [
    ['one revolution in one second', crank(10, 1024), crank(11, 2048), { cadence: 60 }],
    // three revolutions in 1036/1024 s: 177.9 rpm
    ['counter and event time both wrap', crank(65535, 65000), crank(2, 500), { cadence: 178 }],
    ['a jump of more than 200 revolutions', crank(0, 0), crank(201, 1024), {}],
    ['exactly 200 revolutions', crank(0, 0), crank(200, 1024 * 60), { cadence: 200 }],
    ['no revolution but a new event time', crank(5, 0), crank(5, 1024), {}],
    ['wheel counter wraps at 2^32', wheel(2 ** 32 - 1, 0), wheel(1, 1024), { speed: 15.156 }],
    ['wheel then crank in one packet', '03' + le(100, 4) + le(0, 2) + le(10, 2) + le(0, 2), '03' + le(102, 4) + le(1024, 2) + le(11, 2) + le(1024, 2), { speed: 15.156, cadence: 60 }],
  ];
  for (const [name, first, second, want] of cases) {
    await t.test(name, () => {
      const T = load();
      feed(T, '2a5b', [[0, first], [1000, second]]);
      const got = values(T, 'CSC');
      assert.deepEqual(Object.keys(got).sort(), Object.keys(want).sort());
      for (const k of Object.keys(want)) assert.ok(Math.abs(got[k] - want[k]) < 1e-9, k + ': ' + got[k]);
    });
  }

  await t.test('a repeated event time keeps the cadence up to 3000 ms, then gives 0', () => {
    const T = load();
    feed(T, '2a5b', [[0, crank(10, 0)], [1000, crank(11, 1024)]]);
    assert.equal(T.state().src.CSC.cadence, 60);
    for (const at of [2000, 3000, 4000]) {
      T.onPacket(at, '2a5b', crank(11, 1024));
      assert.equal(T.state().src.CSC.cadence, 60, 'at ' + at);
    }
    T.onPacket(4001, '2a5b', crank(11, 1024));
    assert.equal(T.state().src.CSC.cadence, 0);
    // the counter still remembers the last new event: the next one is measured from it
    T.onPacket(5000, '2a5b', crank(13, 3072));
    assert.equal(T.state().src.CSC.cadence, 60);
  });

  await t.test('an empty packet decodes nothing', () => {
    const T = load();
    T.onPacket(0, '2a5b', '');
    assert.equal(T.state().src.CSC.at, undefined);
  });
});

test('log texts of decoded values', () => {
  const cases = [
    ['2ad2', '6400e803a400', 'rx', '82 rpm · 10.0 km/h'],
    ['2ad2', '6400e803a40005009600', 'rx', '150 W · 82 rpm · 10.0 km/h · resistance 5'],
    ['2ad2', '2000e8030500', 'rx', '10.0 km/h · resistance 5'],
    ['2a37', '0048', 'rx', '72 bpm'],
    ['2ada', '04', 'rx', 'machine status 0x4'],
    ['2ada', '', 'rx', 'machine status 0x0'],
    ['2a19', '5f', 'rx', '95 % battery'],
    ['2a19', '', 'rx', ''],
    ['2a29', '4d6f7672610a00', 'read', 'Movra'],
    ['2a24', '4b2d31303000', 'read', 'K-100'],
    ['2a29', '4d6f767261', 'rx', ''],
    ['2acd', '0000', 'rx', ''],
  ];
  for (const [chr, hex, dir, text] of cases) {
    const T = load();
    T.onPacket(7, chr, hex, dir);
    assert.deepEqual(plain(T.state().log), [{ t: 7, dir, chr, hex, text }], chr + ' ' + hex);
  }
});

test('control point answers', () => {
  const cases = [
    ['800001', 'Request control: success', true, []],
    ['800503', 'Set target power: invalid parameter', false, ['Set target power: invalid parameter']],
    ['800c01', 'request 0xc: success', false, []],
    ['8007ff', 'Start: result 0xff', false, ['Start: result 0xff']],
    ['801105', 'Set slope: control not permitted', false, ['Set slope: control not permitted']],
    ['800002', 'Request control: not supported', false, ['Request control: not supported']],
  ];
  for (const [hex, text, granted, failures] of cases) {
    const T = load();
    T.onPacket(3, '2ad9', hex);
    const s = T.state();
    assert.equal(s.control.last, text, hex);
    assert.equal(s.control.granted, granted, hex);
    assert.deepEqual(plain(s.failures.map((f) => f.text)), failures, hex);
    assert.equal(s.log[0].text, text, hex);
  }
  for (const hex of ['8000', '000001', '']) {
    const T = load();
    T.onPacket(3, '2ad9', hex);
    assert.deepEqual(plain(T.state().control), { granted: false, last: '' }, hex);
    assert.equal(T.state().log[0].text, '');
  }
});

test('trainer commands and what a write of each logs', () => {
  const cases = [
    ['requestControl', [], '00', 'Request control'],
    ['start', [], '07', 'Start'],
    ['stop', [], '0801', 'Stop / pause'],
    ['pause', [], '0802', 'Stop / pause'],
    ['power', [200], '05c800', 'Set target power 200 W'],
    ['power', [1000], '05e803', 'Set target power 1000 W'],
    ['resistance', [10], '040a00', 'Set resistance'],
    ['slope', [5], '110000f4012833', 'Set slope 5.0 %'],
    ['slope', [-2.5], '11000006ff2833', 'Set slope -2.5 %'],
    ['slope', [0.015], '1100000200' + '2833', 'Set slope 0.0 %'],
  ];
  for (const [name, args, hex, text] of cases) {
    const T = load();
    const bytes = T.commands[name](...args);
    assert.equal(T.toHex(bytes), hex, name + ' ' + args);
    T.onTx({ t: 1500, chr: '2ad9', hex });
    assert.deepEqual(plain(T.state().log), [{ t: 1500, dir: 'tx', chr: '2ad9', hex, text }], name);
  }
});

test('writes: unknown op codes, other characteristics, failures', () => {
  const cases = [
    [{ t: 1, chr: '2ad9', hex: '20' }, 'command 0x20', false],
    [{ t: 1, chr: '2ad9', hex: '0538ff' }, 'Set target power -200 W', false],
    [{ t: 1, chr: '2ad9', hex: '07', error: 'the device refused the write' }, 'Start — FAILED: the device refused the write', true],
    [{ t: 1, chr: 'fff2', hex: '0102' }, '', false],
    [{ t: 1, chr: 'fff2', hex: '0102', error: 'timed out' }, ' — FAILED: timed out', true],
  ];
  for (const [m, text, failed] of cases) {
    const T = load();
    T.onTx(m);
    assert.equal(T.state().log[0].text, text);
    assert.equal(T.state().log[0].dir, 'tx');
    assert.deepEqual(plain(T.state().failures), failed ? [{ t: 1, text }] : []);
  }
});

test('toHex masks each value to one byte', () => {
  const T = load();
  assert.equal(T.toHex([0, 15, 16, 255, 256, -1]), '000f10ff00ff');
  assert.equal(T.toHex([]), '');
});

test('notification counts, gaps and reads', () => {
  const T = load();
  T.onPacket(100, '2a19', '50', 'read');
  T.onPacket(500, '2a37', '0048');
  T.onPacket(1500, '2a37', '0048');
  T.onPacket(5500, '2a37', '0048');
  T.onPacket(6000, '2a37', '0048', 'read');
  T.onPacket(6500, '2a37', '0048');
  assert.deepEqual([...T.state().seen.keys()], ['2a19', '2a37']);
  assert.deepEqual(plain(T.state().seen.get('2a19')), { count: 0, first: 100, last: 100, gap: 0 });
  assert.deepEqual(plain(T.state().seen.get('2a37')), { count: 4, first: 500, last: 6500, gap: 4000 });
});

test('the log keeps the 3000 newest entries', () => {
  const T = load();
  for (let i = 0; i < 3001; i++) T.onPacket(i, '2a37', '0048');
  const log = T.state().log;
  assert.equal(log.length, 3000);
  assert.equal(log[0].t, 1);
  assert.equal(log[2999].t, 3000);
});

test('rebuild replays packets and io in time order, packets first at equal times', () => {
  const T = load();
  T.onPacket(1, '2a37', '0048');
  T.rebuild({
    packets: [[0, 'adv', '0102'], [200, '2ad9', '800001'], [100, '2a37', '0050']],
    io: [[200, 'write', '2ad9', '00'], [50, 'read', '2a29', '4d'], [100, 'write', '2ad9', '07']],
  });
  const log = T.state().log.map((e) => [e.t, e.dir, e.chr]);
  assert.deepEqual(plain(log), [
    [50, 'read', '2a29'], [100, 'rx', '2a37'], [100, 'tx', '2ad9'], [200, 'rx', '2ad9'], [200, 'tx', '2ad9'],
  ]);
  assert.equal(T.state().src.HR.heartRate, 80);
  assert.equal(T.state().control.granted, true);
  T.rebuild(null);
  assert.deepEqual(plain(T.state().log), []);
  assert.deepEqual(plain(T.state().src), { FTMS: {}, CPS: {}, CSC: {}, HR: {} });
});

test('power comparison between FTMS and Cycling Power', () => {
  const T = load();
  const bike = (w) => '4100' + le(w, 2); // no speed: power right after the flags
  const cps = (w) => '0000' + le(w, 2);
  for (let i = 0; i < 12; i++) {
    T.onPacket(i * 1000, '2ad2', bike(i % 2 ? 200 : 260));
    T.onPacket(i * 1000 + 100, '2a63', cps(200));
  }
  const s = T.state();
  // every packet after the first of each kind is compared; 260 against 200 is off by more than 20
  assert.equal(s.compared, 23);
  assert.equal(s.mismatch, 11);
  const gatt = { gatt: [{ uuid: '1826', characteristics: [] }, { uuid: '1818', characteristics: [] }] };
  const texts = T.findings(gatt, false, 12000).map((f) => f.text);
  assert.ok(texts.includes('FTMS and Cycling Power disagree on the watts in 48 % of readings (now 200 vs 200 W).'), texts.join('\n'));

  const U = load();
  U.onPacket(0, '2ad2', bike(200));
  U.onPacket(1500, '2a63', cps(200));
  U.onPacket(1600, '2a63', cps(15));
  U.onPacket(1700, '2ad2', bike(200));
  assert.equal(U.state().compared, 0);
});

test('cadence with zero power is watched', () => {
  const T = load();
  const bike = (cad, w) => '4400' + le(1000, 2) + le(cad * 2, 2) + le(w, 2);
  T.onPacket(0, '2ad2', bike(80, 0));
  T.onPacket(6000, '2ad2', bike(80, 0));
  T.onPacket(7000, '2ad2', bike(80, 100));
  T.onPacket(8000, '2ad2', bike(80, 0));
  T.onPacket(19000, '2ad2', bike(80, 0));
  assert.equal(T.state().zeroPowerWorst, 11000);
  const texts = T.findings({ gatt: [{ uuid: '1826', characteristics: [] }] }, false, 19000).map((f) => f.text);
  assert.ok(texts.includes('Cadence but 0 W for 11 s: the power meter may need waking or calibrating.'));
  T.onPacket(20000, '2ad2', bike(20, 0));
  assert.equal(T.state().zeroPowerSince, null);
});

const chr = (uuid, ...properties) => ({ uuid, properties });
const svc = (uuid, ...characteristics) => ({ uuid, characteristics });

test('findings', async (t) => {
  const bike = svc('1826', chr('2ad2', 'notify'), chr('2ad9', 'write', 'indicate'), chr('2ada', 'notify'));
  const cases = [
    ['no GATT list', {}, () => {}, false, 20000, []],
    ['an empty GATT list', { gatt: [] }, () => {}, false, 20000, []],
    ['no standard service', { gatt: [svc('fff0', chr('fff1', 'notify'))] }, () => {}, false, 20000, [
      ['warn', 'No standard fitness service (FTMS, Cycling Power, Speed and Cadence, Heart Rate). An app needs a table (or its own code) to read this device: use Record and Map.'],
    ]],
    ['FTMS without control point, nothing received yet', { gatt: [svc('1818', chr('2a63', 'notify')), svc('1826', chr('2ad2', 'notify'))] }, () => {}, false, 10001, [
      ['good', 'Standard services: Fitness Machine (FTMS), Cycling Power.'],
      ['warn', 'FTMS without a control point: the machine can be read but not controlled (no ERG mode, no slope).'],
      ['bad', 'Cycling Power Measurement: subscribed, but nothing has arrived. Is the device awake (pedalling, strap on skin)?'],
      ['bad', 'Indoor Bike Data: subscribed, but nothing has arrived. Is the device awake (pedalling, strap on skin)?'],
    ]],
    ['nothing received, but not yet 10 s', { gatt: [svc('180d', chr('2a37', 'notify'))] }, () => {}, true, 10000, [
      ['good', 'Standard services: Heart Rate.'],
    ]],
    ['control asked for and refused; no power or cadence in FTMS', { gatt: [bike, svc('1818', chr('2a63', 'notify'))] }, (T) => {
      T.onTx({ t: 0, chr: '2ad9', hex: '00' });
      T.onPacket(100, '2ad9', '800005');
      T.onPacket(200, '2ad2', '0000e803');
      T.onPacket(200, '2a63', '0000c800');
    }, false, 300, [
      ['good', 'Standard services: Fitness Machine (FTMS), Cycling Power.'],
      ['bad', 'Control was asked for but not granted (Request control: control not permitted). Another app may be controlling the trainer: close it and reconnect.'],
      ['warn', 'The FTMS data has no power in it. Apps reading only FTMS will show no watts; Cycling Power has it.'],
      ['warn', 'The FTMS data has no cadence in it.'],
      ['bad', 'Request control: control not permitted'],
    ]],
    ['control asked for, no answer at all; cadence elsewhere', { gatt: [bike, svc('1816', chr('2a5b', 'notify'))] }, (T) => {
      T.onTx({ t: 0, chr: '2ad9', hex: '00' });
      T.onPacket(100, '2ad2', '4000c800');
      feed(T, '2a5b', [[100, crank(1, 0)], [1100, crank(2, 1024)]]);
    }, false, 3000, [
      ['good', 'Standard services: Fitness Machine (FTMS), Cycling Speed and Cadence.'],
      ['bad', 'Control was asked for, but no answer came from the trainer\'s control point. Disconnect, wake the trainer and connect again.'],
      ['warn', 'The FTMS data has no cadence in it; another service has it.'],
    ]],
    ['control asked for, its answer not yet due', { gatt: [bike] }, (T) => {
      T.onTx({ t: 0, chr: '2ad9', hex: '00' });
      T.onPacket(100, '2ad2', '4400c800c800');
    }, false, 2999, [
      ['good', 'Standard services: Fitness Machine (FTMS).'],
    ]],
    ['slow, gappy and silent', { gatt: [svc('180d', chr('2a37', 'notify'), chr('2a38', 'read')), svc('fff0', chr('fff1', 'indicate'))] }, (T) => {
      feed(T, '2a37', [[0, '0048'], [4000, '0048'], [8000, '0048'], [12000, '0048']]);
      feed(T, 'fff1', [[0, '00'], [1000, '00']]);
    }, true, 17001, [
      ['good', 'Standard services: Heart Rate.'],
      ['warn', 'Heart Rate Measurement: only 0.3 messages a second (about 1 or more is normal).'],
      ['warn', 'Heart Rate Measurement: a gap of 4.0 s with no data. Apps show a dropout after about 3 s. Usually distance, interference, or a weak battery.'],
      ['bad', 'Heart Rate Measurement: silent for 5 s.'],
      ['bad', 'fff1: silent for 16 s.'],
    ]],
    ['silence is said only while connected', { gatt: [svc('180d', chr('2a37', 'notify'))] }, (T) => {
      feed(T, '2a37', [[0, '0048'], [1000, '0048']]);
    }, false, 60000, [
      ['good', 'Standard services: Heart Rate.'],
    ]],
    ['the last three failures, oldest first', { gatt: [svc('180d')] }, (T) => {
      for (const hex of ['800102', '800402', '800502', '801102']) T.onPacket(0, '2ad9', hex);
    }, false, 0, [
      ['good', 'Standard services: Heart Rate.'],
      ['bad', 'Set resistance: not supported'],
      ['bad', 'Set target power: not supported'],
      ['bad', 'Set slope: not supported'],
    ]],
  ];
  for (const [name, header, drive, connected, now, want] of cases) {
    await t.test(name, () => {
      const T = load();
      drive(T);
      assert.deepEqual(plain(T.findings(header, connected, now).map((f) => [f.level, f.text])), want);
    });
  }
});

test('the report', async (t) => {
  await t.test('its first lines and sections', () => {
    const T = load();
    const header = { gatt: [svc('180d', chr('2a37', 'notify'), chr('2a38', 'read')), svc('fff0', chr('fff1', 'notify', 'write'))] };
    T.onPacket(0, '2a37', '0048');
    T.onPacket(2000, '2a37', '0050');
    T.onTx({ t: 2500, chr: '2ad9', hex: '07' });
    const lines = T.report({ name: 'Strap 7' }, header, 12400).split('\n');
    assert.equal(lines[0], 'MOVRA STUDIO — DEVICE REPORT');
    assert.match(lines[1], /^Generated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(lines.slice(2, 8), ['Device: Strap 7', 'Recorded: 12 s', '', '=====================================', 'WHAT WE FOUND', '=====================================']);
    const rest = lines.slice(8).join('\n');
    assert.equal(rest, [
      '[ok]   Standard services: Heart Rate.',
      '',
      '=====================================',
      'SERVICES AND CHARACTERISTICS',
      '=====================================',
      '● Heart Rate  (180d)',
      '    - 2a37  Heart Rate Measurement  [notify]',
      '    - 2a38  Body Sensor Location  [read]',
      '● Unknown service  (fff0)',
      '    - fff1    [notify, write]',
      '',
      '=====================================',
      'LATEST VALUES BY SOURCE',
      '=====================================',
      'HR: 80 bpm',
      '',
      '=====================================',
      'DATA RATES',
      '=====================================',
      '2a37 Heart Rate Measurement: 2 messages, 1.0/s, longest gap 2.0 s',
      '',
      '=====================================',
      'COMMANDS SENT (TX)',
      '=====================================',
      '     2.5 s  2ad9  07  Start',
      '',
      '=====================================',
      'LOG (last 500 lines)',
      '=====================================',
      '     0.0 s  RX   2a37   0048   72 bpm',
      '     2.0 s  RX   2a37   0050   80 bpm',
      '     2.5 s  TX   2ad9   07   Start',
    ].join('\n'));
  });
  await t.test('without a session or a GATT list', () => {
    const T = load();
    T.onPacket(0, '2ad9', '8000');
    T.onPacket(0, '2a5b', crank(1, 0));
    const text = T.report(null, { device: { name: 'x' } }, 0);
    const lines = text.split('\n');
    assert.equal(lines[2], 'Device: ?');
    assert.equal(lines[3], 'Recorded: 0 s');
    assert.ok(text.includes('WHAT WE FOUND\n=====================================\n\n====='));
    assert.ok(text.includes('SERVICES AND CHARACTERISTICS\n=====================================\n\n====='));
    assert.ok(text.includes('CSC: (no values)\n'));
    assert.ok(text.includes('COMMANDS SENT (TX)\n=====================================\n(none)\n'));
    assert.ok(!text.endsWith('\n'));
  });
  await t.test('the log section holds the last 500 entries', () => {
    const T = load();
    for (let i = 0; i < 600; i++) T.onPacket(i * 10, '2a37', '0048');
    const lines = T.report(null, {}, 6000).split('\n');
    const at = lines.indexOf('LOG (last 500 lines)');
    assert.equal(lines.length - at - 2, 500);
    assert.equal(lines[at + 2], '     1.0 s  RX   2a37   0048   72 bpm');
  });
});

test('GATT helpers and names', () => {
  const T = load();
  const header = { gatt: [svc('1826', chr('2ad2', 'notify')), svc('180a', chr('2a29', 'read'))] };
  assert.equal(T.gattOf(header).length, 2);
  assert.deepEqual(plain(T.gattOf({})), []);
  assert.deepEqual(plain(T.gattOf(null)), []);
  assert.equal(T.hasChr(T.gattOf(header), '2a29'), true);
  assert.equal(T.hasChr(T.gattOf(header), '2ad9'), false);
  assert.equal(Object.keys(T.CHAR_NAMES).length, 26);
  assert.equal(Object.keys(T.SERVICE_NAMES).length, 7);
});

test('bytes of a hex text: pairs read in order, spaces skipped, a half pair left out, a pair that is not hex 0', () => {
  const T = load();
  const cases = [['00ff10', [0, 255, 16]], ['', []], ['0a 0B', [10, 11]], ['abc', [171]], ['zz01', [0, 1]], [null, []]];
  for (const [hex, want] of cases) assert.deepEqual(plain(T.bytesOf(hex)), want, String(hex));
});
