// Movra Studio — the device tester: what a connected device says in the standard Bluetooth fitness
// profiles, independent of any Movra table. Fed by the studio script (packets, reads, writes), it keeps
// the latest values per profile, a log, the control point's answers and what looks wrong.
// One global, `Tester`; its decoders are members too, so that they can be tried on their own.
'use strict';

var Tester = (function () {
  const SERVICE_NAMES = {
    '1826': 'Fitness Machine (FTMS)',
    '1818': 'Cycling Power',
    '1816': 'Cycling Speed and Cadence',
    '180d': 'Heart Rate',
    '180a': 'Device Information',
    '180f': 'Battery',
    '1814': 'Running Speed and Cadence',
  };

  const CHAR_NAMES = {
    '2ad2': 'Indoor Bike Data',
    '2ad9': 'Fitness Machine Control Point',
    '2ada': 'Fitness Machine Status',
    '2acc': 'Fitness Machine Feature',
    '2ad6': 'Supported Resistance Range',
    '2ad8': 'Supported Power Range',
    '2acd': 'Treadmill Data',
    '2ad1': 'Rower Data',
    '2ace': 'Cross Trainer Data',
    '2ad3': 'Training Status',
    '2a29': 'Manufacturer Name',
    '2a26': 'Firmware Revision',
    '2a28': 'Software Revision',
    '2a63': 'Cycling Power Measurement',
    '2a65': 'Cycling Power Feature',
    '2a5d': 'Sensor Location',
    '2a66': 'Cycling Power Control Point',
    '2a64': 'Cycling Power Vector',
    '2a5b': 'CSC Measurement',
    '2a5c': 'CSC Feature',
    '2a37': 'Heart Rate Measurement',
    '2a38': 'Body Sensor Location',
    '2a19': 'Battery Level',
    '2a24': 'Model Number',
    '2a27': 'Hardware Revision',
    '2a25': 'Serial Number',
  };

  const CP_REQUESTS = {
    0x00: 'Request control',
    0x01: 'Reset',
    0x04: 'Set resistance',
    0x05: 'Set target power',
    0x07: 'Start',
    0x08: 'Stop / pause',
    0x11: 'Set slope',
  };

  const CP_RESULTS = {
    0x01: 'success',
    0x02: 'not supported',
    0x03: 'invalid parameter',
    0x04: 'operation failed',
    0x05: 'control not permitted',
  };

  const WHEEL_M = 2.105;
  const GROUPS = ['FTMS', 'CPS', 'CSC', 'HR'];
  const LOG_MAX = 3000;
  // How long the control point has to answer a request before its silence is reported.
  const CONTROL_ANSWER_MS = 3000;
  const STANDARD_FITNESS = ['1826', '1818', '1816', '180d'];
  // Characteristics that notify only when something happens: their silence says nothing.
  const EVENT_ONLY = ['2ad9', '2a66', '2ada', '2ad3'];
  // Characteristics that a working device keeps sending while it is used.
  const MUST_SEND = ['2ad2', '2a63', '2a5b', '2a37', '2acd', '2ad1'];
  const TEXT_CHARS = ['2a29', '2a24', '2a26', '2a27', '2a28', '2a25'];
  const RULE = '='.repeat(37);

  // ---- bytes ----

  function bytesOf(hex) {
    const clean = String(hex || '').replace(/\s+/g, '');
    const out = [];
    for (let i = 0; i + 1 < clean.length; i += 2) {
      const v = parseInt(clean.slice(i, i + 2), 16);
      out.push(Number.isNaN(v) ? 0 : v);
    }
    return out;
  }

  function toHex(bytes) {
    let s = '';
    for (const b of bytes) s += ((b & 0xff) < 16 ? '0' : '') + (b & 0xff).toString(16);
    return s;
  }

  const u8 = (b, i) => b[i];
  const u16 = (b, i) => b[i] | (b[i + 1] << 8);
  const s16 = (b, i) => { const v = u16(b, i); return v >= 0x8000 ? v - 0x10000 : v; };
  const u24 = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
  const u32 = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 0x1000000;

  // ---- state ----

  function fresh() {
    const src = {};
    for (const g of GROUPS) src[g] = {};
    return {
      src,
      seen: new Map(),
      log: [],
      control: { granted: false, last: '' },
      prev: {},
      ftmsFlags: null,
      compared: 0,
      mismatch: 0,
      zeroPowerSince: null,
      zeroPowerWorst: 0,
      failures: [],
    };
  }

  let st = fresh();

  function reset() { st = fresh(); }

  // The functions that read or change the decoded state, over the state `state` in place of the
  // module's own: the page keeps its decoded state in its store, and changes it only there.
  function over(state) {
    const on = (fn) => (...args) => {
      const was = st;
      st = state;
      try {
        return fn(...args);
      } finally {
        st = was;
      }
    };
    return { onPacket: on(onPacket), onTx: on(onTx), replay: on(replay), findings: on(findings), report: on(report) };
  }

  // The decoded state after `step` (given the functions of `over`) has fed it, leaving `state` as it
  // was: the step works on a copy of every member it changes (the log, at most LOG_MAX lines).
  function next(state, step) {
    const src = {};
    for (const g of Object.keys(state.src)) src[g] = Object.assign({}, state.src[g]);
    const copy = Object.assign({}, state, {
      src,
      seen: new Map([...state.seen].map(([chr, seen]) => [chr, Object.assign({}, seen)])),
      log: state.log.slice(),
      control: Object.assign({}, state.control),
      prev: Object.assign({}, state.prev),
      failures: state.failures.slice(),
    });
    step(over(copy));
    return copy;
  }

  // ---- decoders ----

  // Indoor Bike Data: flag bits say which fields follow the flags; every field moves the position by its
  // whole size even when the payload is cut short, so a later field is never read from the wrong bytes.
  function decodeIndoorBike(b) {
    if (b.length < 2) return null;
    const flags = u16(b, 0);
    const r = { flags };
    let p = 2;
    const field = (present, size, read) => {
      if (!present) return;
      if (p + size <= b.length && read) read(p);
      p += size;
    };
    field(!(flags & 0x0001), 2, (i) => { r.speed = u16(b, i) / 100; });
    field(flags & 0x0002, 2);
    field(flags & 0x0004, 2, (i) => { r.cadence = u16(b, i) / 2; });
    field(flags & 0x0008, 2);
    field(flags & 0x0010, 3, (i) => { r.distance = u24(b, i); });
    field(flags & 0x0020, 2, (i) => { r.resistance = s16(b, i); });
    field(flags & 0x0040, 2, (i) => { r.power = s16(b, i); });
    field(flags & 0x0080, 2);
    field(flags & 0x0100, 5, (i) => { r.energy = u16(b, i); });
    field(flags & 0x0200, 1, (i) => { r.heartRate = u8(b, i); });
    field(flags & 0x0400, 1);
    field(flags & 0x0800, 2, (i) => { r.elapsed = u16(b, i); });
    return r;
  }

  // Treadmill Data and Rower Data: the machine's other two data layouts, read the same way. Their
  // flag bit 0 is "more data": clear, the first field (speed; stroke rate and count) is present.
  function fieldReader(b) {
    const r = {};
    let p = 2;
    const field = (present, size, read) => {
      if (!present) return;
      if (p + size <= b.length && read) read(p);
      p += size;
    };
    return { r, field };
  }

  function decodeTreadmill(b) {
    if (b.length < 2) return null;
    const flags = u16(b, 0);
    const { r, field } = fieldReader(b);
    field(!(flags & 0x0001), 2, (i) => { r.speed = u16(b, i) / 100; });
    field(flags & 0x0002, 2);
    field(flags & 0x0004, 3, (i) => { r.distance = u24(b, i); });
    field(flags & 0x0008, 4, (i) => { r.incline = s16(b, i) / 10; r.rampAngle = s16(b, i + 2) / 10; });
    field(flags & 0x0010, 4);
    field(flags & 0x0020, 1);
    field(flags & 0x0040, 1);
    field(flags & 0x0080, 5, (i) => { r.energy = u16(b, i); });
    field(flags & 0x0100, 1, (i) => { r.heartRate = u8(b, i); });
    field(flags & 0x0200, 1);
    field(flags & 0x0400, 2, (i) => { r.elapsed = u16(b, i); });
    return r;
  }

  function decodeRower(b) {
    if (b.length < 2) return null;
    const flags = u16(b, 0);
    const { r, field } = fieldReader(b);
    field(!(flags & 0x0001), 3, (i) => { r.strokeRate = u8(b, i) / 2; r.strokeCount = u16(b, i + 1); });
    field(flags & 0x0002, 1);
    field(flags & 0x0004, 3, (i) => { r.distance = u24(b, i); });
    field(flags & 0x0008, 2, (i) => { r.pace = u16(b, i); });
    field(flags & 0x0010, 2);
    field(flags & 0x0020, 2, (i) => { r.power = s16(b, i); });
    field(flags & 0x0040, 2);
    field(flags & 0x0080, 2, (i) => { r.resistance = s16(b, i); });
    field(flags & 0x0100, 5, (i) => { r.energy = u16(b, i); });
    field(flags & 0x0200, 1, (i) => { r.heartRate = u8(b, i); });
    field(flags & 0x0400, 1);
    field(flags & 0x0800, 2, (i) => { r.elapsed = u16(b, i); });
    return r;
  }

  function decodeHeartRate(b) {
    if (b.length < 2) return null;
    if (b[0] & 0x01) return b.length >= 3 ? { heartRate: u16(b, 1) } : null;
    return { heartRate: b[1] };
  }

  // Revolutions per minute from a cumulative counter and the time of its last event (1/hz s units).
  function rate(key, revs, time, hz, revMax, t) {
    const prev = st.prev[key];
    if (!prev) {
      st.prev[key] = { revs, time, t };
      return null;
    }
    const dr = (((revs - prev.revs) % revMax) + revMax) % revMax;
    const dt = ((((time - prev.time) % 65536) + 65536) % 65536) / hz;
    if (dt === 0) return t - prev.t > 3000 ? 0 : null;
    st.prev[key] = { revs, time, t };
    if (dr === 0 || dr > 200) return null;
    return (dr / dt) * 60;
  }

  const kmh = (rpm) => (rpm * WHEEL_M * 60) / 1000;

  // Wheel and crank blocks: a revolution counter and the time of its last event (u16, 1/hz s).
  const wheelBlock = (key, hz) => ({
    key, size: 6, hz, revMax: 2 ** 32, revs: u32, keep: (r, rpm) => { r.speed = kmh(rpm); },
  });
  const crankBlock = (key) => ({
    key, size: 4, hz: 1024, revMax: 65536, revs: u16, keep: (r, rpm) => { r.cadence = Math.round(rpm); },
  });
  const CPS_WHEEL = wheelBlock('cps-wheel', 2048);
  const CPS_CRANK = crankBlock('cps-crank');
  const CSC_WHEEL = wheelBlock('csc-wheel', 1024);
  const CSC_CRANK = crankBlock('csc-crank');

  // Reads one block at p when it is all there; the position moves past it either way.
  function revolutions(block, r, b, p, t) {
    if (b.length - p >= block.size) {
      const rpm = rate(block.key, block.revs(b, p), u16(b, p + block.size - 2), block.hz, block.revMax, t);
      if (rpm !== null) block.keep(r, rpm);
    }
    return p + block.size;
  }

  function decodeCyclingPower(b, t) {
    if (b.length < 4) return null;
    const flags = u16(b, 0);
    const r = { power: s16(b, 2) };
    let p = 4;
    if (flags & 0x01) p += 1; // pedal power balance
    if (flags & 0x04) p += 2; // accumulated torque
    if (flags & 0x10) p = revolutions(CPS_WHEEL, r, b, p, t);
    if (flags & 0x20) revolutions(CPS_CRANK, r, b, p, t);
    return r;
  }

  function decodeCsc(b, t) {
    if (b.length < 1) return null;
    const flags = b[0];
    const r = {};
    let p = 1;
    if (flags & 0x01) p = revolutions(CSC_WHEEL, r, b, p, t);
    if (flags & 0x02) revolutions(CSC_CRANK, r, b, p, t);
    return r;
  }

  const present = (v) => v !== undefined && v !== null;

  function describe(r) {
    const parts = [];
    if (present(r.power)) parts.push(r.power + ' W');
    if (present(r.cadence)) parts.push(r.cadence + ' rpm');
    if (present(r.speed)) parts.push(r.speed.toFixed(1) + ' km/h');
    if (present(r.heartRate)) parts.push(r.heartRate + ' bpm');
    if (present(r.resistance)) parts.push('resistance ' + r.resistance);
    if (present(r.strokeRate)) parts.push(r.strokeRate + ' spm');
    if (present(r.pace)) parts.push(Math.floor(r.pace / 60) + ':' + String(r.pace % 60).padStart(2, '0') + ' /500 m');
    if (present(r.incline)) parts.push('incline ' + r.incline.toFixed(1) + ' %');
    return parts.join(' · ');
  }

  function controlAnswer(b) {
    const req = CP_REQUESTS[b[1]] || 'request 0x' + b[1].toString(16);
    const res = CP_RESULTS[b[2]] || 'result 0x' + b[2].toString(16);
    return req + ': ' + res;
  }

  function merge(group, rec, t) {
    Object.assign(st.src[group], rec);
    st.src[group].at = t;
  }

  function pushLog(entry) {
    st.log.push(entry);
    if (st.log.length > LOG_MAX) st.log.splice(0, st.log.length - LOG_MAX);
  }

  function comparePower() {
    const f = st.src.FTMS;
    const c = st.src.CPS;
    if (!(f.power > 20 && c.power > 20)) return;
    if (!(Math.abs(f.at - c.at) < 1500)) return;
    st.compared += 1;
    if (Math.abs(f.power - c.power) > Math.max(10, c.power / 10)) st.mismatch += 1;
  }

  function watchZeroPower(t) {
    const { FTMS, CPS, CSC } = st.src;
    const power = present(FTMS.power) ? FTMS.power : CPS.power;
    const cadence = present(FTMS.cadence) ? FTMS.cadence : present(CPS.cadence) ? CPS.cadence : CSC.cadence;
    if (power === 0 && cadence > 30) {
      if (st.zeroPowerSince === null) st.zeroPowerSince = t;
      st.zeroPowerWorst = Math.max(st.zeroPowerWorst, t - st.zeroPowerSince);
    } else {
      st.zeroPowerSince = null;
    }
  }

  const DECODERS = {
    '2ad2': ['FTMS', decodeIndoorBike],
    '2acd': ['FTMS', decodeTreadmill],
    '2ad1': ['FTMS', decodeRower],
    '2a63': ['CPS', decodeCyclingPower],
    '2a5b': ['CSC', decodeCsc],
    '2a37': ['HR', decodeHeartRate],
  };

  function onPacket(t, chr, hex, dir) {
    dir = dir || 'rx';
    const b = bytesOf(hex);
    let seen = st.seen.get(chr);
    if (!seen) {
      seen = { count: 0, first: t, last: t, gap: 0 };
      st.seen.set(chr, seen);
    }
    if (dir === 'rx') {
      if (seen.count > 0) seen.gap = Math.max(seen.gap, t - seen.last);
      seen.count += 1;
      seen.last = t;
    }

    let text = '';
    const decoder = DECODERS[chr];
    if (decoder) {
      const rec = decoder[1](b, t);
      if (rec) {
        merge(decoder[0], rec, t);
        if (chr === '2ad2') st.ftmsFlags = rec.flags;
        text = describe(rec);
        if (chr === '2ad2' || chr === '2a63') comparePower();
      }
    } else if (chr === '2ad9') {
      if (b[0] === 0x80 && b.length >= 3) {
        text = controlAnswer(b);
        st.control.last = text;
        if (b[1] === 0x00 && b[2] === 0x01) st.control.granted = true;
        if (b[2] !== 0x01) st.failures.push({ t, text });
      }
    } else if (chr === '2ada') {
      text = 'machine status 0x' + (b.length ? b[0] : 0).toString(16);
    } else if (dir === 'read' && TEXT_CHARS.includes(chr)) {
      text = b.filter((c) => c >= 32 && c <= 126).map((c) => String.fromCharCode(c)).join('');
    } else if (chr === '2a19' && b.length >= 1) {
      text = b[0] + ' % battery';
    }

    watchZeroPower(t);
    pushLog({ t, dir, chr, hex, text });
  }

  function onTx(m) {
    const b = bytesOf(m.hex);
    let text = '';
    if (m.chr === '2ad9') {
      const op = b.length ? b[0] : 0;
      text = CP_REQUESTS[op] || 'command 0x' + op.toString(16);
      if (op === 0x05 && b.length >= 3) text += ' ' + s16(b, 1) + ' W';
      if (op === 0x11 && b.length >= 5) text += ' ' + (s16(b, 3) / 100).toFixed(1) + ' %';
    }
    if (m.error) {
      text += ' — FAILED: ' + m.error;
      st.failures.push({ t: m.t, text });
    }
    pushLog({ t: m.t, dir: 'tx', chr: m.chr, hex: m.hex, text });
  }

  // Replays a loaded capture: notifications and io entries in time order, packets before io at equal times.
  function rebuild(capture) {
    reset();
    replay(capture);
  }

  function replay(capture) {
    if (!capture) return;
    const items = [];
    for (const [t, stream, hex] of capture.packets || []) {
      if (stream !== 'adv') items.push({ t, rank: 0, kind: 'rx', chr: stream, hex });
    }
    for (const [t, kind, chr, hex] of capture.io || []) items.push({ t, rank: 1, kind, chr, hex });
    items.sort((a, b) => a.t - b.t || a.rank - b.rank);
    for (const it of items) {
      if (it.kind === 'write') onTx({ t: it.t, chr: it.chr, hex: it.hex });
      else onPacket(it.t, it.chr, it.hex, it.kind === 'read' ? 'read' : 'rx');
    }
  }

  // ---- GATT lists ----

  function gattOf(header) {
    return header && Array.isArray(header.gatt) ? header.gatt : [];
  }

  function hasChr(gatt, uuid) {
    return gatt.some((s) => (s.characteristics || []).some((c) => c.uuid === uuid));
  }

  // ---- findings ----

  function findings(header, connected, now) {
    const gatt = gattOf(header);
    if (!gatt.length) return [];
    const out = [];
    const add = (level, text) => out.push({ level, text });
    const services = gatt.map((s) => s.uuid);
    const has = (u) => services.includes(u);

    const standard = STANDARD_FITNESS.filter(has);
    if (!standard.length) {
      add('warn', 'No standard fitness service (FTMS, Cycling Power, Speed and Cadence, Heart Rate). An app needs a table (or its own code) to read this device: use Record and Map.');
    } else {
      add('good', 'Standard services: ' + standard.map((u) => SERVICE_NAMES[u]).join(', ') + '.');
    }

    if (has('1826')) {
      if (!hasChr(gatt, '2ad9')) {
        add('warn', 'FTMS without a control point: the machine can be read but not controlled (no ERG mode, no slope).');
      } else if (!st.control.granted && st.control.last) {
        add('bad', 'Control was asked for but not granted (' + st.control.last + ')' +
          '. Another app may be controlling the trainer: close it and reconnect.');
      } else if (!st.control.granted) {
        // An answer comes within a moment; until then a silent control point is not yet a finding.
        const asked = st.log.filter((e) => e.dir === 'tx' && e.chr === '2ad9').pop();
        if (asked && now - asked.t >= CONTROL_ANSWER_MS) {
          add('bad', 'Control was asked for, but no answer came from the trainer\'s control point. ' +
            'Disconnect, wake the trainer and connect again.');
        }
      }
      if (st.ftmsFlags !== null && !(st.ftmsFlags & 0x40)) {
        add('warn', 'The FTMS data has no power in it. Apps reading only FTMS will show no watts' +
          (has('1818') ? '; Cycling Power has it.' : '.'));
      }
      if (st.ftmsFlags !== null && !(st.ftmsFlags & 0x04)) {
        const elsewhere = present(st.src.CPS.cadence) || present(st.src.CSC.cadence);
        add('warn', 'The FTMS data has no cadence in it' + (elsewhere ? '; another service has it.' : '.'));
      }
    }

    for (const s of gatt) {
      for (const c of s.characteristics || []) {
        const props = c.properties || [];
        if (!props.includes('notify') && !props.includes('indicate')) continue;
        if (EVENT_ONLY.includes(c.uuid)) continue;
        const name = CHAR_NAMES[c.uuid] || c.uuid;
        const seen = st.seen.get(c.uuid);
        if (!seen || seen.count === 0) {
          if (now > 10000 && MUST_SEND.includes(c.uuid)) {
            add('bad', name + ': subscribed, but nothing has arrived. Is the device awake (pedalling, strap on skin)?');
          }
          continue;
        }
        const span = (seen.last - seen.first) / 1000;
        if (span > 10 && seen.count / span < 0.8) {
          add('warn', name + ': only ' + (seen.count / span).toFixed(1) + ' messages a second (about 1 or more is normal).');
        }
        if (seen.gap > 3500) {
          add('warn', name + ': a gap of ' + (seen.gap / 1000).toFixed(1) +
            ' s with no data. Apps show a dropout after about 3 s. Usually distance, interference, or a weak battery.');
        }
        if (connected && now - seen.last > 5000) {
          add('bad', name + ': silent for ' + Math.round((now - seen.last) / 1000) + ' s.');
        }
      }
    }

    if (st.compared > 10 && st.mismatch / st.compared > 0.3) {
      add('warn', 'FTMS and Cycling Power disagree on the watts in ' + Math.round((100 * st.mismatch) / st.compared) +
        ' % of readings (now ' + st.src.FTMS.power + ' vs ' + st.src.CPS.power + ' W).');
    }
    if (st.zeroPowerWorst > 10000) {
      add('warn', 'Cadence but 0 W for ' + Math.round(st.zeroPowerWorst / 1000) + ' s: the power meter may need waking or calibrating.');
    }
    for (const f of st.failures.slice(-3)) add('bad', f.text);
    return out;
  }

  // ---- trainer commands (Fitness Machine Control Point) ----

  const le16 = (v) => { const n = Math.round(v) & 0xffff; return [n & 0xff, n >> 8]; };

  const commands = {
    requestControl: () => [0x00],
    start: () => [0x07],
    stop: () => [0x08, 0x01],
    pause: () => [0x08, 0x02],
    power: (watts) => [0x05, ...le16(watts)],
    resistance: (level) => [0x04, ...le16(level)],
    // wind speed 0, grade in 0.01 %, rolling resistance 0.004, wind resistance 0.51 kg/m
    slope: (percent) => [0x11, 0x00, 0x00, ...le16(percent * 100), 0x28, 0x33],
  };

  // ---- report ----

  const seconds = (t) => (t / 1000).toFixed(1).padStart(8);

  function logLine(e) {
    return seconds(e.t) + ' s  ' + e.dir.toUpperCase().padEnd(4) + ' ' + String(e.chr).padEnd(6) + ' ' + e.hex +
      (e.text ? '   ' + e.text : '');
  }

  function report(session, header, now) {
    const lines = [
      'MOVRA STUDIO — DEVICE REPORT',
      'Generated: ' + new Date().toISOString(),
      'Device: ' + (session ? session.name : '?'),
      'Recorded: ' + Math.round(now / 1000) + ' s',
    ];
    const section = (title) => lines.push('', RULE, title, RULE);
    const mark = { good: '[ok]   ', bad: '[FAIL] ', warn: '[note] ' };

    section('WHAT WE FOUND');
    for (const f of findings(header, false, now)) lines.push(mark[f.level] + f.text);

    section('SERVICES AND CHARACTERISTICS');
    for (const s of gattOf(header)) {
      lines.push('● ' + (SERVICE_NAMES[s.uuid] || 'Unknown service') + '  (' + s.uuid + ')');
      for (const c of s.characteristics || []) {
        lines.push('    - ' + c.uuid + '  ' + (CHAR_NAMES[c.uuid] || '') + '  [' + (c.properties || []).join(', ') + ']');
      }
    }

    section('LATEST VALUES BY SOURCE');
    for (const g of GROUPS) {
      if (!present(st.src[g].at)) continue;
      lines.push(g + ': ' + (describe(st.src[g]) || '(no values)'));
    }

    section('DATA RATES');
    for (const [uuid, s] of st.seen) {
      const span = (s.last - s.first) / 1000;
      lines.push(uuid + ' ' + (CHAR_NAMES[uuid] || '') + ': ' + s.count + ' messages, ' +
        (s.count / Math.max(1, span)).toFixed(1) + '/s, longest gap ' + (s.gap / 1000).toFixed(1) + ' s');
    }

    section('COMMANDS SENT (TX)');
    const writes = st.log.filter((e) => e.dir === 'tx');
    if (!writes.length) lines.push('(none)');
    for (const e of writes) lines.push(seconds(e.t) + ' s  ' + e.chr + '  ' + e.hex + '  ' + e.text);

    section('LOG (last 500 lines)');
    for (const e of st.log.slice(-500)) lines.push(logLine(e));
    return lines.join('\n');
  }

  return {
    SERVICE_NAMES,
    CHAR_NAMES,
    CP_REQUESTS,
    CP_RESULTS,
    WHEEL_M,
    onPacket,
    onTx,
    rebuild,
    reset,
    findings,
    commands,
    report,
    logLine,
    toHex,
    bytesOf,
    describe,
    decodeIndoorBike,
    decodeHeartRate,
    decodeTreadmill,
    decodeRower,
    state: () => st,
    fresh,
    over,
    next,
    gattOf,
    hasChr,
  };
})();
