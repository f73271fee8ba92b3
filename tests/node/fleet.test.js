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
  // harder efforts go faster: the hard intervals' end faster than the warm-up's, the sprint fastest
  const at = (s) => latest(bike, s * 1000).values;
  assert.ok(at(164).speed > at(110).speed + 3);
  assert.ok(at(464).speed > at(164).speed + 3);
  assert.ok(at(464).speed < 60);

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

  // the heart: highest after the sprint, not during it, and slower to come down than to go up
  const hr = series('heart-rate-strap.capture.jsonl', '2a37', 'HR');
  const peak = hr.reduce((a, b) => (b.values.heartRate > a.values.heartRate ? b : a));
  assert.ok(peak.t > 465000 && peak.t < 490000, `the heart peaks at ${peak.t}`);
  assert.ok(latest(hr, 450000).values.heartRate < peak.values.heartRate - 10);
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
      Math.abs(f.speed - n.values.speed) <= 0.05), n.text);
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
