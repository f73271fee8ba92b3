// The demo fleet (data/fleet) through the tester module as the page replays a capture: every value of
// the standard devices read, no finding that a healthy device should not get, the devices agreeing with
// each other and with physics, as devices in one session do, and the files those the generator writes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.join(__dirname, '..', '..');
const FLEET = path.join(ROOT, 'data', 'fleet');
const SOURCE = fs.readFileSync(path.join(ROOT, 'src', 'page', 'tester.js'), 'utf8');

function load() {
  const ctx = vm.createContext({});
  vm.runInContext(SOURCE, ctx, { filename: 'tester.js' });
  return ctx.Tester;
}

const plain = (v) => JSON.parse(JSON.stringify(v));

function readCapture(file) {
  const lines = fs.readFileSync(path.join(FLEET, file), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  return { header: lines[0], lines: lines.slice(1) };
}

// The capture as the service hands it to the page: notifications as packets of their characteristic's
// stream, reads and writes as io entries (advertisements are no concern of the tester).
function pageCapture({ lines }) {
  const packets = [];
  const io = [];
  for (const l of lines) {
    if (l.type !== 'packet') continue;
    if (l.kind === 'notify') packets.push([l.t, l.chr, l.data]);
    if (l.kind === 'read' || l.kind === 'write') io.push([l.t, l.kind, l.chr, l.data]);
  }
  return { packets, io };
}

const lastPacketTime = ({ lines }) => Math.max(...lines.filter((l) => l.type === 'packet').map((l) => l.t));

// Each standard device: its file, the data characteristic, the tester's group and the values every
// message of it must give (a revolution rate needs a message before it, so the first may lack it).
const STANDARD = [
  { file: 'heart-rate-strap.capture.jsonl', chr: '2a37', group: 'HR', services: 'Heart Rate', keys: ['heartRate'] },
  { file: 'power-meter.capture.jsonl', chr: '2a63', group: 'CPS', services: 'Cycling Power', keys: ['power', 'cadence'] },
  { file: 'speed-cadence-sensor.capture.jsonl', chr: '2a5b', group: 'CSC', services: 'Cycling Speed and Cadence', keys: ['speed', 'cadence'] },
  { file: 'indoor-bike.capture.jsonl', chr: '2ad2', group: 'FTMS', services: 'Fitness Machine (FTMS)',
    keys: ['flags', 'speed', 'cadence', 'distance', 'resistance', 'power', 'energy', 'elapsed'] },
  { file: 'treadmill.capture.jsonl', chr: '2acd', group: 'FTMS', services: 'Fitness Machine (FTMS)',
    keys: ['speed', 'distance', 'incline', 'rampAngle', 'elapsed'] },
  { file: 'rower.capture.jsonl', chr: '2ad1', group: 'FTMS', services: 'Fitness Machine (FTMS)',
    keys: ['strokeRate', 'strokeCount', 'distance', 'pace', 'power', 'elapsed'] },
];

// Replays a capture message by message; gives what the tester's group held after each message.
function replay(T, capture, chr, group) {
  T.rebuild({ packets: [], io: pageCapture(capture).io });
  const after = [];
  for (const [t, stream, hex] of pageCapture(capture).packets) {
    // the group emptied first, so that it holds only what this message set (values persist otherwise)
    const held = T.state().src[group];
    for (const k of Object.keys(held)) delete held[k];
    T.onPacket(t, stream, hex);
    if (stream !== chr) continue;
    const { at, ...values } = plain(T.state().src[group]);
    after.push({ t, hex, values, text: T.state().log[T.state().log.length - 1].text });
  }
  return after;
}

for (const d of STANDARD) {
  test(`${d.file}: every message read, no finding but its standard service`, () => {
    const T = load();
    const capture = readCapture(d.file);
    const messages = replay(T, capture, d.chr, d.group);
    assert.ok(messages.length >= 590, `${messages.length} messages`);
    for (const [i, m] of messages.entries()) {
      for (const key of d.keys) {
        if (i === 0 && d.group !== 'FTMS' && d.group !== 'HR' && key !== 'power') continue;
        assert.equal(typeof m.values[key], 'number', `${key} of ${m.hex} at ${m.t}: ${JSON.stringify(m.values)}`);
        assert.ok(Number.isFinite(m.values[key]), `${key} at ${m.t}`);
      }
      if (i > 0) assert.notEqual(m.text, '', `no description for ${m.hex}`);
    }
    // the reads after connecting are named as the device information says
    const reads = plain(T.state().log.filter((e) => e.dir === 'read' && e.chr === '2a29').map((e) => e.text));
    assert.deepEqual(reads, ['Movra Labs']);

    // the page's own replay gives the same, and the findings of a healthy device
    T.rebuild(pageCapture(capture));
    const found = plain(T.findings(capture.header, false, lastPacketTime(capture)));
    assert.deepEqual(found, [{ level: 'good', text: `Standard services: ${d.services}.` }]);
    assert.ok(!/\[FAIL\]|\[note\]/.test(T.report({ name: capture.header.device.name }, capture.header, lastPacketTime(capture))));
  });
}

// Values of each device by message time, for the comparisons below.
function series(file, chr, group) {
  return replay(load(), readCapture(file), chr, group);
}

// The latest message of a series at or before t.
function latest(list, t) {
  let found = null;
  for (const m of list) {
    if (m.t > t) break;
    found = m;
  }
  return found;
}

// A value of a series at t, between the messages around it (devices send at moments of their own).
function around(list, t, key) {
  let i = 0;
  while (i + 1 < list.length && list[i + 1].t <= t) i += 1;
  const [a, b] = [list[i], list[Math.min(i + 1, list.length - 1)]];
  if (b.t === a.t || t <= a.t) return a.values[key];
  return a.values[key] + ((b.values[key] - a.values[key]) * (t - a.t)) / (b.t - a.t);
}

test('the bike devices agree: power, cadence and speed of the trainer, the power meter and the sensor', () => {
  const bike = series('indoor-bike.capture.jsonl', '2ad2', 'FTMS');
  const pm = series('power-meter.capture.jsonl', '2a63', 'CPS');
  const csc = series('speed-cadence-sensor.capture.jsonl', '2a5b', 'CSC');
  // Each device sends at moments of its own, so where the effort steps they differ for a second or
  // two: a few seconds of the session may differ more.
  const apart = { power: [], cadence: [], speed: [] };
  for (let t = 5000; t <= 598000; t += 1000) {
    const [b, p, c] = [latest(bike, t), latest(pm, t), latest(csc, t)];
    // the trainer measures after the drivetrain: a little less than the crank, never far
    if (Math.abs(b.values.power - p.values.power) > Math.max(12, p.values.power * 0.06)) apart.power.push([t, b.values.power, p.values.power]);
    if (Math.abs(b.values.cadence - p.values.cadence) > 4 || Math.abs(c.values.cadence - p.values.cadence) > 4) {
      apart.cadence.push([t, b.values.cadence, p.values.cadence, c.values.cadence]);
    }
    if (Math.abs(b.values.speed - c.values.speed) > 1.5) apart.speed.push([t, b.values.speed, c.values.speed]);
  }
  for (const [key, list] of Object.entries(apart)) assert.ok(list.length <= 12, key + ' ' + JSON.stringify(list));

  // both in one tester, as a rider with a trainer and a power meter would see them: no disagreement
  const T = load();
  const merged = [...pageCapture(readCapture('indoor-bike.capture.jsonl')).packets,
    ...pageCapture(readCapture('power-meter.capture.jsonl')).packets].sort((a, b) => a[0] - b[0]);
  for (const [t, chr, hex] of merged) T.onPacket(t, chr, hex);
  // only around the steps of effort do they differ, far too seldom for the tester to speak of it
  assert.ok(T.state().compared > 500, String(T.state().compared));
  assert.ok(T.state().mismatch / T.state().compared < 0.1, String(T.state().mismatch));
  assert.equal(T.state().zeroPowerWorst, 0);
});

test('physics: speed from power, distance from speed, wheel and crank counters that wrap, the heart lagging', () => {
  const bike = series('indoor-bike.capture.jsonl', '2ad2', 'FTMS');
  // the trainer's distance is its speed summed over time, and its clock the elapsed time
  let integrated = bike[0].values.distance;
  for (let i = 1; i < bike.length; i += 1) {
    integrated += ((bike[i].values.speed + bike[i - 1].values.speed) / 2 / 3.6) * ((bike[i].t - bike[i - 1].t) / 1000);
    assert.equal(bike[i].values.elapsed, Math.floor(bike[i].t / 1000));
  }
  const distance = bike[bike.length - 1].values.distance;
  assert.ok(Math.abs(integrated - distance) < distance * 0.01, `${integrated} vs ${distance}`);
  // harder efforts go faster: a hard interval's end faster than the steady start, the sprint fastest
  const at = (s) => latest(bike, s * 1000).values;
  assert.ok(at(223).speed > at(30).speed + 3);
  assert.ok(at(62).speed > at(223).speed + 3);
  assert.ok(at(62).speed < 60);

  // the power meter's crank count passes 65535 and starts again; its event time wraps every 64 s
  const frames = pageCapture(readCapture('power-meter.capture.jsonl')).packets.map(([, , hex]) => Buffer.from(hex, 'hex'));
  const revs = frames.map((b) => b.readUInt16LE(5));
  const times = frames.map((b) => b.readUInt16LE(7));
  assert.ok(revs.some((r, i) => i > 0 && r < revs[i - 1]), 'the crank count never wraps');
  assert.ok(times.filter((r, i) => i > 0 && r < times[i - 1]).length >= 8, 'the crank time wraps too seldom');
  // the wheel: revolutions of a 2.105 m wheel over the trainer's distance
  const wheel = pageCapture(readCapture('speed-cadence-sensor.capture.jsonl')).packets.map(([, , hex]) => Buffer.from(hex, 'hex').readUInt32LE(1));
  const turns = wheel[wheel.length - 1] - wheel[0];
  assert.ok(Math.abs(turns * 2.105 - distance) < 30, `${turns} turns for ${distance} m`);

  // the heart: highest just after the sprint (50 to 62 s), not during it; far lower before the effort
  const hr = series('heart-rate-strap.capture.jsonl', '2a37', 'HR');
  const peak = hr.reduce((a, b) => (b.values.heartRate > a.values.heartRate ? b : a));
  assert.ok(peak.t > 62000 && peak.t < 85000, `the heart peaks at ${peak.t}`);
  assert.ok(latest(hr, 34000).values.heartRate < peak.values.heartRate - 10);
  assert.ok(latest(hr, 30000).values.heartRate < 110 && peak.values.heartRate < 200);
});

test('the heart-rate strap: 8- and 16-bit values, contact, energy and RR intervals that fit the rate', () => {
  const frames = pageCapture(readCapture('heart-rate-strap.capture.jsonl')).packets.map(([t, , hex]) => [t, Buffer.from(hex, 'hex')]);
  const wide = frames.filter(([, b]) => b[0] & 0x01);
  assert.ok(wide.length >= 55 && wide.length < frames.length);
  let energy = -1;
  for (const [t, b] of frames) {
    assert.equal(b[0] & 0x06, 0x06, `contact at ${t}`);
    const rate = b[0] & 0x01 ? b.readUInt16LE(1) : b[1];
    let p = b[0] & 0x01 ? 3 : 2;
    if (b[0] & 0x08) {
      const kj = b.readUInt16LE(p);
      assert.ok(kj >= energy, 'the energy went down');
      energy = kj;
      p += 2;
    }
    const rr = [];
    for (; p + 1 < b.length; p += 2) rr.push(b.readUInt16LE(p) / 1024);
    assert.equal(rr.length > 0, Boolean(b[0] & 0x10));
    // the intervals of the beats of the last second match the rate it shows
    for (const r of rr) assert.ok(Math.abs(60 / r - rate) < 6, `RR ${r} s at ${rate} bpm, at ${t}`);
  }
  assert.ok(energy > 300);
});

test('the treadmill and the rower: values within what the machine says it supports, pace from power', () => {
  const tread = series('treadmill.capture.jsonl', '2acd', 'FTMS');
  for (const m of tread) {
    assert.ok(m.values.speed >= 0 && m.values.speed <= 20, `speed ${m.values.speed}`);
    assert.ok(m.values.incline >= -3 && m.values.incline <= 15);
    assert.ok(Math.abs(Math.atan(m.values.incline / 100) * 180 / Math.PI - m.values.rampAngle) <= 0.1);
  }
  assert.ok(tread[tread.length - 1].values.distance > 1000);
  const row = series('rower.capture.jsonl', '2ad1', 'FTMS');
  for (const [i, m] of row.entries()) {
    const pace = 500 / Math.cbrt(m.values.power / 2.8);
    assert.ok(Math.abs(pace - m.values.pace) <= 1, `pace ${m.values.pace} at ${m.values.power} W`);
    assert.ok(m.values.strokeRate >= 16 && m.values.strokeRate <= 36);
    if (i > 0) assert.ok(m.values.strokeCount >= row[i - 1].values.strokeCount);
  }
});

// The vendor layout: a start byte, a sequence number, power u16 LE, cadence, speed u16 LE in 0.01 km/h.
const vendor = (hex) => {
  const b = Buffer.from(hex, 'hex');
  return { power: b.readUInt16LE(2), cadence: b[4], speed: b.readUInt16LE(5) / 100 };
};

// The spin bike's two kinds: 0xd1 a sequence number, cadence, power u16 LE, a status byte; 0xd2 a
// sequence number, speed u16 LE in 0.01 km/h, the resistance level.
const spin = (hex) => {
  const b = Buffer.from(hex, 'hex');
  if (b[0] === 0xd1 && b.length === 6) return { kind: 0xd1, seq: b[1], cadence: b[2], power: b.readUInt16LE(3) };
  if (b[0] === 0xd2 && b.length === 5) return { kind: 0xd2, seq: b[1], speed: b.readUInt16LE(2) / 100, resistance: b[4] };
  return { kind: null };
};

// What each device with a display showed over the ride: after each message, the last value of each
// key (a message of one kind leaves the other kind's values shown).
function shownOver(file, read) {
  const out = [];
  let now = {};
  for (const l of readCapture(file).lines) {
    if (l.type !== 'packet' || (l.kind !== 'notify' && !(l.kind === 'adv' && l.mfr))) continue;
    const { kind, seq, ...values } = read(l.kind === 'adv' ? l.mfr.slice(4) : l.data);
    now = { ...now, ...values };
    out.push({ t: l.t, values: now });
  }
  return out;
}
const DISPLAYED = {
  'vendor-trainer.capture.jsonl': vendor,
  'bike-computer.capture.jsonl': (hex) => {
    const b = Buffer.from(hex, 'hex');
    return { power: b.readUInt16LE(1), cadence: b[3] };
  },
  'spin-bike.capture.jsonl': spin,
};

test('the vendor trainer and the bike computer: what their displays showed is in their bytes, and agrees with the power meter', () => {
  const trainer = readCapture('vendor-trainer.capture.jsonl');
  const frames = trainer.lines.filter((l) => l.kind === 'notify').map((l) => ({ t: l.t, ...vendor(l.data) }));
  const notes = trainer.lines.filter((l) => l.type === 'note');
  assert.ok(notes.length >= 10);
  assert.ok(notes.some((n) => n.values.power > 255), 'no note needs the second byte of power');
  for (const n of notes) {
    // the value shown is one that the trainer sent in the seconds before the note
    const shown = frames.filter((f) => f.t <= n.t && f.t >= n.t - 3000);
    assert.ok(shown.some((f) => f.power === n.values.power && f.cadence === n.values.cadence &&
      Math.abs(f.speed - n.values.speed) <= 0.05 + 1e-9), n.text);
    assert.equal(n.text, `power=${n.values.power} cadence=${n.values.cadence} speed=${n.values.speed.toFixed(1)}`);
  }

  const pm = series('power-meter.capture.jsonl', '2a63', 'CPS');
  const computer = readCapture('bike-computer.capture.jsonl');
  assert.equal(computer.header.gatt, undefined);
  const adverts = computer.lines.filter((l) => l.kind === 'adv');
  const apart = [];
  assert.ok(adverts.length >= 590);
  for (const a of adverts) {
    const b = Buffer.from(a.mfr, 'hex');
    assert.ok(b.length > 4, 'the data must make the program record adverts');
    if (a.t < 5000) continue;
    const [power, cadence] = [around(pm, a.t, 'power'), around(pm, a.t, 'cadence')];
    if (Math.abs(b.readUInt16LE(3) - power) > Math.max(15, power * 0.08)) apart.push(['computer', a.t, b.readUInt16LE(3), power]);
    if (Math.abs(b[5] - cadence) > 4) apart.push(['computer cadence', a.t, b[5], cadence]);
  }
  for (const f of frames.filter((x) => x.t > 5000)) {
    const power = around(pm, f.t, 'power');
    if (Math.abs(f.power - power) > Math.max(15, power * 0.08)) apart.push(['trainer', f.t, f.power, power]);
  }
  // as above: only around the steps of effort
  assert.ok(apart.length <= 24, JSON.stringify(apart));
});

test('the spin bike: two kinds of message in turn, twice a second, whose values agree with the ride and its display', () => {
  const bike = readCapture('spin-bike.capture.jsonl');
  const messages = bike.lines.filter((l) => l.kind === 'notify').map((l) => ({ t: l.t, ...spin(l.data) }));
  assert.ok(messages.length >= 1190, String(messages.length));
  messages.forEach((m, i) => {
    assert.equal(m.kind, i % 2 === 0 ? 0xd1 : 0xd2, `message ${i} at ${m.t}`);
    assert.equal(m.seq, i % 256);
  });
  // the same ride as the vendor trainer's: the same power, cadence and speed about the same moments
  const trainer = readCapture('vendor-trainer.capture.jsonl').lines.filter((l) => l.kind === 'notify').map((l) => ({ t: l.t, values: vendor(l.data) }));
  const apart = [];
  for (const m of messages.filter((x) => x.t > 5000)) {
    for (const key of m.kind === 0xd1 ? ['power', 'cadence'] : ['speed']) {
      const want = around(trainer, m.t, key);
      if (Math.abs(m[key] - want) > Math.max(key === 'power' ? 15 : 2, want * 0.08)) apart.push([key, m.t, m[key], want]);
    }
    if (m.kind === 0xd2) assert.ok([2, 3, 4, 5, 7, 10].includes(m.resistance), `resistance ${m.resistance}`);
  }
  assert.ok(apart.length <= 40, JSON.stringify(apart));
  // each note holds the four values the display showed in the seconds before it
  const shown = shownOver('spin-bike.capture.jsonl', spin);
  const notes = bike.lines.filter((l) => l.type === 'note');
  assert.ok(notes.length >= 6);
  for (const n of notes) {
    assert.deepEqual(Object.keys(n.values).sort(), ['cadence', 'power', 'resistance', 'speed']);
    assert.ok(shown.some((s) => s.t <= n.t && s.t >= n.t - 3000 && Object.entries(n.values).every(([k, v]) =>
      (k === 'speed' ? Math.abs(s.values[k] - v) <= 0.05 + 1e-9 : s.values[k] === v))), n.text);
  }
});

// The fields' tolerances as the seed registry gives them: {abs, pct}.
function tolerances() {
  const dir = path.join(ROOT, 'data', 'registry', 'fields');
  const out = {};
  for (const file of fs.readdirSync(dir)) {
    const text = fs.readFileSync(path.join(dir, file), 'utf8');
    const num = (name) => { const m = new RegExp('^  ' + name + ': ([0-9.]+)$', 'm').exec(text); return m ? Number(m[1]) : 0; };
    if (/^tolerance:/m.test(text)) out[/^key: (\w+)$/m.exec(text)[1]] = { abs: num('abs'), pct: num('pct') };
  }
  return out;
}

test('the ride keeps the demo\'s promises: above 255 W in 45 s, the whole range in 90 s, steady phases that hold', () => {
  const trainer = shownOver('vendor-trainer.capture.jsonl', vendor);
  assert.ok(trainer.some((m) => m.t <= 45000 && m.values.power > 255), 'no power above 255 W in the first 45 s');
  for (const key of ['cadence', 'speed']) {
    const all = trainer.map((m) => m.values[key]);
    const first = trainer.filter((m) => m.t <= 90000).map((m) => m.values[key]);
    assert.deepEqual([Math.min(...first), Math.max(...first)], [Math.min(...all), Math.max(...all)], key + ': the first 90 s miss some of its range');
  }

  // every device with a display has the ride's phases, the same for all, in order, the first at 0
  const displays = JSON.parse(fs.readFileSync(path.join(FLEET, 'displays.json'), 'utf8'));
  assert.deepEqual(displays.map((d) => d.device).sort(), ['Bike Computer B2', 'Spin Bike V7', 'Trainer K4']);
  const phases = displays[0].phases;
  for (const d of displays) assert.deepEqual(d.phases, phases, d.device);
  assert.equal(phases[0].from_ms, 0);
  phases.forEach((p, i) => i && assert.ok(p.from_ms > phases[i - 1].from_ms));
  assert.ok(phases.some((p) => p.steady && p.from_ms < 60000), 'no steady phase early in the ride');
  assert.ok(phases.some((p) => /above 255 W/.test(p.what) && p.from_ms < 45000));

  // in a steady phase of at least 25 s, every device's values stay within their fields' tolerances
  const tol = tolerances();
  const within = (key, values) => {
    const low = Math.min(...values);
    return Math.max(...values) - low <= Math.max(tol[key].abs, (Math.abs(low) * tol[key].pct) / 100) + 1e-9;
  };
  const devices = [
    ...Object.entries(DISPLAYED).map(([file, read]) => [file, shownOver(file, read)]),
    ...STANDARD.map((d) => [d.file, series(d.file, d.chr, d.group)]),
  ];
  const keyOf = { heartRate: 'heart_rate', strokeRate: 'cadence' };
  let held = 0;
  phases.forEach((p, i) => {
    if (!p.steady) return;
    const to = i + 1 < phases.length ? phases[i + 1].from_ms : 600000;
    assert.ok(to - p.from_ms >= 25000, `the steady phase at ${p.from_ms} is too short`);
    for (const [file, list] of devices) {
      const during = list.filter((m) => m.t >= p.from_ms && m.t < to);
      assert.ok(during.length >= 20, file);
      for (const key of ['power', 'cadence', 'speed', 'heartRate', 'strokeRate']) {
        const values = during.map((m) => m.values[key]).filter((v) => typeof v === 'number');
        if (!values.length) continue;
        held += 1;
        assert.ok(within(keyOf[key] || key, values), `${file}: ${key} ${Math.min(...values)}–${Math.max(...values)} in "${p.what}" at ${p.from_ms}`);
      }
    }
  });
  assert.ok(held >= 30, String(held));

  // the ride ends where it began, so that its replay goes round without a jump
  const [start, end] = [trainer[0].values, trainer[trainer.length - 1].values];
  for (const key of ['power', 'cadence', 'speed']) assert.ok(within(key, [start[key], end[key]]), `${key}: ${start[key]} then ${end[key]}`);
});

test('the committed fleet is what scripts/make-fleet writes', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'movra-fleet-'));
  try {
    execFileSync(path.join(ROOT, 'scripts', 'make-fleet'), [folder], { stdio: 'ignore' });
    const made = fs.readdirSync(folder).sort();
    assert.deepEqual(made, fs.readdirSync(FLEET).filter((f) => f.endsWith('.capture.jsonl') || f === 'displays.json').sort());
    for (const file of made) {
      assert.ok(fs.readFileSync(path.join(folder, file)).equals(fs.readFileSync(path.join(FLEET, file))), file + ' differs: run scripts/make-fleet');
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
