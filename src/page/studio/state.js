// The page's state and its one store: what the service last said (the session, the capture, the devices)
// and what the page keeps of its own (tab, selection, expression, typed texts), with the small readings
// every view makes of it. The state is private: modules read it through `State.view` (which refuses
// writes) and the functions below, and change it only by `dispatch`, the service's events and the page's
// own actions alike. The store then draws the regions that show what changed (`region`), at most once a
// frame, and says when the page has nothing pending (`settled`).
// First in the joined script, so its 'use strict' holds for every module.
'use strict';

/* global Tester */
const State = (() => {
  function readStore(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function store(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) {
      // a private window keeps no preferences
    }
  }

  const S = {
    tab: 'devices',
    advanced: readStore('movra-advanced') === '1',
    sent: null,
    state: null,
    devices: [],
    captures: [],
    capture: null,
    header: null,
    stream: null,
    sel: [],
    // The readings the service offers for the chosen bytes and bits ({ name, expr, solver, scales }), or null.
    readings: null,
    expr: '',
    series: null,
    field: '',
    solve: null,
    similar: null,
    yaml: '',
    yamlDirty: false,
    // A draft of the service's that came while Save's editor held typed text not yet checked: the typed
    // text stays, and this waits to be taken ("Load it") or put away ("Keep mine"); else null.
    draftElsewhere: null,
    checked: null,
    saved: null,
    // Save's question before a table whose check compared nothing with the display: { pending: check }
    // while it is asked, that check once the person said to save it anyway.
    saveAsked: null,
    live: { source: null, values: {}, stale: false },
    // What the display of the demo device being recorded shows now ({ device, t, values }), or null.
    display: null,
    radio: 'off',
    lastPacketAt: undefined,
    // The event stream broke and has not come back: the service has stopped.
    serviceLost: false,
    // ... and the state could not be read either: the service is not running. What shows it live (the
    // radio, the rates, the recording) is not shown, and what needs it is disabled, until the stream is back.
    serviceGone: false,
    // What the simple flow's send form noted into the recording already, so a second Send does not repeat it.
    sendNoted: null,
    sendProblem: '',
    // Text typed and not yet saved or taken (a note, the display's numbers, the
    // tester's numbers, the send form), by field, for one device or file: a redraw shows it again, a
    // failed send keeps it, another device finds none. Changed only by the typed and untyped events.
    drafts: {},
    draftsFor: null,
    // Whether the person opened (true) or closed (false) the display's numbers panel, for the same device.
    holdOpen: null,
    // Which page of the simple flow is shown ('check', 'connect' or 'recordings').
    simpleView: 'check',
    // Whether the devices nobody reads are listed too.
    showOthers: false,
    // Map's work on each source of this visit, by source key (see `workKey`), so that choosing another
    // source never drops it: `kept` holds what was left, `for` the source whose work is shown now (null
    // while a new one settles), `offer` a carry-over asked of the person, `declined` the carry-overs
    // they said no to ("to\u0000from"), `waiting` the device whose work waits for its stream. Changed by
    // `dispatch` only (see work.js).
    work: { kept: {}, for: null, offer: null, declined: [], waiting: null },
    // What the byte and chart tools keep, for the source `toolsFor` only: the moment shown (null follows
    // the newest packet), the chosen run of bits, readings kept on Map's chart to compare, each chart's
    // zoom by its id, and the fields Live charts (null: the first).
    toolsFor: null,
    cursor: null,
    bits: null,
    overlays: [],
    zoom: {},
    liveKeys: null,
    // The device the simple flow is connecting to, while it does.
    connecting: null,
    // The actions whose request is in flight, by name (see `once`): their buttons wait for the answer.
    pending: [],
    // What the tester module (tester.js) made of the source's packets and writes: its values by profile,
    // the control point's answers and the log. Changed by `apply` as packets, writes and captures come.
    tester: Tester.state(),
    // When the person began holding steady for the display's numbers (ms), or null.
    steadyFrom: null,
    // Where each mapped field of the table reads in the stream shown, as the service said for the
    // mappings `key`: position -> [{key, mask}]. The last marks stay until the answer for new ones comes.
    marks: { key: null, map: new Map() },
    // Rows [t, {key: value}] of the table so far, for the design and capture `key` and `capture` (the
    // `n`th so far: an answer asked for other rows names another): `keys`
    // its columns, `done` the packets of its stream they cover, `stalled` how many packets the stream held
    // when an answer brought nothing new (asked again only once it holds more).
    rows: { key: null, capture: null, n: 0, keys: [], rows: [], done: 0, stalled: -1 },
    // The widest run of bytes a reading reads, as the service last said (a pair before it has said).
    mostBytes: 2,
    // The devices heard before the radio's scan was paused: listed while it is, unheard, not gone.
    heardBefore: [],
    // The codes the recordings sent were given, by file name, as this browser keeps them.
    sentCodes: readSent(),
  };

  function readSent() {
    try {
      const codes = JSON.parse(readStore('movra-sent') || '{}');
      return codes && typeof codes === 'object' && !Array.isArray(codes) ? codes : {};
    } catch (e) {
      return {};
    }
  }

  // Whether the capture's answer already holds the line of an event at the moment `t` (`same` tells its
  // twin among the answer's lines of that moment). The event stream and the answer travel apart: a line
  // can come in the answer and again as an event, and one heard while the answer travelled is handed in
  // again once it is here (load.js). Lines come in time order, so one older than the answer's newest is
  // in it. A line pushed from an event after the answer is never compared. (How many lines of each kind
  // the answer held, by the capture made of it.)
  const answered = new WeakMap();
  function heldInAnswer(kind, t, same) {
    const list = S.capture[kind];
    const count = answered.has(S.capture) ? answered.get(S.capture)[kind] : 0;
    const at = (x) => (Array.isArray(x) ? x[0] : x.t);
    if (!count || t > at(list[count - 1])) return false;
    if (t < at(list[count - 1])) return true;
    for (let k = count - 1; k >= 0 && at(list[k]) === t; k--) if (same(list[k])) return true;
    return false;
  }

  // Every answer of the service comes through one loader (`load`), which numbers each ask; the state
  // is asked for by several loads at once (an event's, an action's), and the answers can come back in
  // another order: one asked before the answer taken last, or before a design the page sent, would put
  // back what is no longer so, and is dropped.
  let asks = 0;
  let takenAsOf = 0;
  // Some parts come by events of their own, after which the page asks nothing: the radio's status, what
  // reads the device live (a table carried over, a registry read again), why the recording is not being
  // written. An answer asked before such an event was heard may have been taken before it, and does not
  // put the older word back (`answerNewer`).
  const heardAt = { radio: 0, source: 0, writeError: 0, session: 0 };
  const answerNewer = (m, part) => m.asked === undefined || m.asked > heardAt[part];
  // A session announced by its event and not yet brought by an answer: the live values heard since are its.
  let announced = false;

  // The one way the service's events and answers change the state. Says which parts changed, so that
  // only what shows them is redrawn:
  //   devices, radio, packets (and stream when the first one chooses it), tx, notes, confirms, solve, source,
  //   values, writeError, recording, session, draft, checked, state, capture, similar, captures, display, lost; and
  //   the page's own parts by their names in `S`.
  function apply(m) {
    const changed = new Set([m.type]);
    const s = session();
    switch (m.type) {
      case 'devices':
        S.devices = m.devices || [];
        break;
      case 'radio':
        S.radio = m.status;
        heardAt.radio = asks;
        break;
      case 'packet':
        changed.delete('packet');
        changed.add('packets');
        S.lastPacketAt = Date.now();
        if (S.capture && heldInAnswer('packets', m.t, (p) => p[1] === m.stream && p[2] === m.hex)) break;
        if (S.capture) S.capture.packets.push([m.t, m.stream, m.hex]);
        if (m.stream !== 'adv') {
          Tester.onPacket(m.t, m.stream, m.hex);
          changed.add('tester');
        }
        if (!S.stream) {
          S.stream = m.stream;
          changed.add('stream');
        }
        break;
      case 'withdrawn':
        changed.delete('withdrawn');
        changed.add('notes');
        for (const n of S.capture ? S.capture.notes : []) if (n.t === m.t && n.text === m.text) n.withdrawn = !!m.withdrawn;
        // What the solver found from the notes no longer holds.
        S.solve = null;
        changed.add('solve');
        break;
      case 'note':
        changed.delete('note');
        changed.add('notes');
        if (S.capture && !heldInAnswer('notes', m.t, (n) => n.text === m.text)) S.capture.notes.push(m);
        break;
      case 'confirm':
        changed.delete('confirm');
        changed.add('confirms');
        if (S.capture && !heldInAnswer('confirms', m.t, (c) => c.field === m.field)) S.capture.confirms.push(m);
        break;
      case 'source':
        S.live.source = m.source || null;
        heardAt.source = asks;
        break;
      case 'values':
        Object.assign(S.live.values, m.fields || {});
        S.live.stale = !!m.stale;
        for (const key of m.out_of_range || []) delete S.live.values[key];
        break;
      case 'tx':
        Tester.onTx(m);
        changed.add('tester');
        break;
      case 'recording_write':
        changed.delete('recording_write');
        changed.add('writeError');
        if (s) s.write_error = m.error || null;
        heardAt.writeError = asks;
        break;
      case 'recording':
        if (m.on) S.lastPacketAt = null;
        break;
      case 'session':
        heardAt.session = asks;
        announced = true;
        stashWork(s);
        // Another device or file: what the page kept about the last one goes.
        Object.assign(S, { sendNoted: null, sendProblem: '', sel: [], readings: null, expr: '', field: '', series: null, solve: null, checked: null,
          saved: null, yamlDirty: false, draftElsewhere: null, live: { source: null, values: {}, stale: false }, display: null,
          similar: null });
        changed.add('similar');
        break;
      case 'draft': {
        const yaml = m.yaml || '';
        const waiting = S.draftElsewhere;
        const known = waiting !== null ? waiting : (s && s.draft) || '';
        if (!S.yamlDirty) {
          S.yaml = yaml;
          S.draftElsewhere = null;
        } else if (yaml === S.yaml) {
          S.draftElsewhere = null;
        } else if (yaml !== known) {
          // nothing typed is thrown away: the other draft waits beside it
          S.draftElsewhere = yaml;
        }
        if (S.draftElsewhere !== waiting) changed.add('draftElsewhere');
        break;
      }
      case 'checked': {
        if (!S.yamlDirty) S.yaml = m.yaml;
        const same = S.checked && S.checked.yaml === m.yaml;
        S.checked = Object.assign(same ? S.checked : {}, {
          ok: m.ok, problems: m.problems, summary: m.summary, compiled: true, yaml: m.yaml,
        });
        break;
      }
      // Text typed into the field `m.name` over what it showed (`m.over`), or forgotten (`m.text` absent:
      // drop it; a `m.saved` text: drop it only while it is still that text).
      case 'typed': {
        changed.delete('typed');
        const own = ownParts();
        const drafts = Object.assign({}, own.drafts || S.drafts, { [m.name]: { text: m.text, over: m.over } });
        Object.assign(S, own, { drafts });
        for (const name of Object.keys(own).concat(['drafts'])) changed.add(name);
        break;
      }
      case 'untyped': {
        changed.delete('untyped');
        const draft = draftOf(m.name);
        if (!draft || (m.saved !== undefined && draft.text !== m.saved)) break;
        S.drafts = Object.assign({}, S.drafts);
        delete S.drafts[m.name];
        changed.add('drafts');
        break;
      }
      case 'holdOpen':
        Object.assign(S, ownParts(), { holdOpen: m.open });
        break;
      // A change of the table's design sent to the service is taken as the session's at once: a second
      // change made before the service's draft event comes back builds on it.
      case 'designSent':
        changed.delete('designSent');
        // an answer asked before it would put the design before it back
        takenAsOf = asks + 1;
        if (s) s.design = m.design;
        changed.add('design');
        break;
      // The store's clock: what shows a time gone by (how long a device has been quiet, the hold-steady count).
      case 'tick':
        break;
      // What the page keeps of its own, by name.
      case 'page':
        changed.delete('page');
        for (const [name, value] of Object.entries(m.parts)) {
          if (!Object.prototype.hasOwnProperty.call(S, name)) throw new Error('the state has no part ' + name);
          // (a part read through the view and handed back is kept as itself)
          S[name] = rawOf.get(value) || value;
          changed.add(name);
        }
        break;
      // The service's answers.
      case 'state': {
        if (m.asked !== undefined) {
          if (m.asked < takenAsOf) {
            changed.delete('state');
            break;
          }
          takenAsOf = m.asked;
        }
        if (workKey(s) !== workKey(m.state && m.state.session)) stashWork(s);
        const owner = sessionOwner();
        const before = toolsKey();
        S.state = m.state;
        const ofAnnounced = announced && answerNewer(m, 'session');
        if (ofAnnounced) announced = false;
        if (answerNewer(m, 'radio')) S.radio = m.state.radio;
        // another device or file, or another recording of the device: a view of the source is drawn anew,
        // and what was found like the last one is not said of this one
        if (toolsKey() !== before) {
          changed.add('owner');
          S.similar = null;
          changed.add('similar');
        }
        const now = session();
        if (!now) break;
        if (!S.yamlDirty) S.yaml = now.draft || '';
        // The events heard while the answer travelled are newer: what reads the device stays as heard
        // (of the session the page was last told of, which the answer may be the first to bring, when it
        // was taken before the device connected); for the same session, the write's error too; and a
        // value the answer lacks or has older, when heard of this session (the one shown, or the one
        // announced since, which this answer, asked after the announcement, is the first to bring).
        const same = owner === sessionOwner();
        if (answerNewer(m, 'source')) S.live.source = (now.live && now.live.source) || null;
        if (same && s && !answerNewer(m, 'writeError')) now.write_error = s.write_error;
        const heard = same || ofAnnounced ? S.live.values : {};
        S.live.values = Object.assign({}, now.live && now.live.values, heard);
        const streams = now.streams || [];
        if (!S.stream || !streams.some((x) => x.key === S.stream)) S.stream = streams.length ? streams[0].key : null;
        break;
      }
      case 'capture': {
        const c = m.capture;
        S.capture = c ? { packets: c.packets || [], notes: c.notes || [], confirms: c.confirms || [], io: c.io || [] } : null;
        if (S.capture) answered.set(S.capture, { packets: S.capture.packets.length, notes: S.capture.notes.length, confirms: S.capture.confirms.length });
        S.header = (c && c.header) || null;
        S.similar = null;
        // the tester reads the source anew, from its start
        Tester.rebuild(S.capture);
        S.tester = Tester.state();
        changed.add('tester');
        // the lines heard while it was asked for: it may have been taken before some of them
        for (const line of m.caught || []) for (const part of apply(line)) changed.add(part);
        break;
      }
      case 'similar':
        // said of the source it was asked for only: another may be open by now
        if (m.source !== undefined && m.source !== toolsKey()) {
          changed.delete('similar');
          break;
        }
        S.similar = m.similar;
        break;
      case 'captures':
        S.captures = m.captures || [];
        break;
      // Where the table's readings read (the answer for the mappings `m.key`).
      case 'marks': {
        const map = new Map();
        m.reads.forEach((found, k) => {
          if (!Array.isArray(found)) return;
          for (const [pos, mask] of found) {
            if (!map.has(pos)) map.set(pos, []);
            map.get(pos).push({ key: m.mappings[k].field, mask });
          }
        });
        S.marks = { key: m.key, map };
        break;
      }
      // The table's rows after `m.since`, for the design `m.key`: taken only where the rows kept end.
      case 'rows': {
        const r = S.rows;
        const a = m.answer;
        if (m.key !== r.key || m.n !== r.n || m.since !== r.done) {
          changed.delete('rows');
          break;
        }
        // An answer that covers no more packets than before is drawn no more, and asked again only once
        // more packets came: else it would be asked at once, again and again, for as long as the service
        // is behind the packets the page holds.
        const more = a.done > r.done || a.rows.length > 0 || JSON.stringify(a.keys) !== JSON.stringify(r.keys);
        S.rows = Object.assign({}, r, { keys: a.keys, rows: r.rows.concat(a.rows), done: a.done,
          stalled: more ? -1 : packetsOf(tableStream()) });
        if (!more) changed.delete('rows');
        break;
      }
      // The readings of the bytes and bits chosen (`m.readings`), and the widest run a reading reads.
      case 'readings':
        S.mostBytes = m.most_bytes;
        S.readings = m.readings;
        changed.add('mostBytes');
        break;
      // Whether the service answered when the stream broke: it answers again, though the stream may not
      // have come back yet; else, while the stream is still lost, it is not running.
      case 'running': {
        changed.delete('running');
        const gone = m.running ? false : S.serviceLost || S.serviceGone;
        if (gone !== S.serviceGone) {
          S.serviceGone = gone;
          changed.add('serviceGone');
        }
        break;
      }
      // What the solver found from the notes.
      case 'solve':
        S.solve = m.solve;
        break;
      // The values of the reading `m.expr` over `m.stream`, while it is the one shown.
      case 'series':
        if (m.expr !== S.expr || m.stream !== S.stream) {
          changed.delete('series');
          break;
        }
        S.series = m.series;
        break;
      case 'sentCode':
        S.sentCodes = Object.assign({}, S.sentCodes, { [m.name]: m.code });
        changed.delete('sentCode');
        changed.add('sentCodes');
        break;
      case 'display':
        S.display = { device: m.device, t: m.t, values: m.values || [] };
        break;
      case 'stream':
        changed.delete('stream');
        changed.add('lost');
        S.serviceLost = !!m.lost;
        if (!m.lost && S.serviceGone) {
          S.serviceGone = false;
          changed.add('serviceGone');
        }
        break;
      default:
        break;
    }
    // The byte and chart tools start again for another device or file; a run of bits goes with the byte
    // it was chosen in.
    if (S.toolsFor !== toolsKey() && (S.state || S.toolsFor !== null)) {
      Object.assign(S, { toolsFor: toolsKey(), cursor: null, bits: null, overlays: [], zoom: {}, liveKeys: null });
      for (const name of ['toolsFor', 'cursor', 'bits', 'overlays', 'zoom', 'liveKeys']) changed.add(name);
    }
    if (S.bits && S.bits.byte !== (S.sel.length === 1 ? S.sel[0] : null)) {
      S.bits = null;
      changed.add('bits');
    }
    // The table's rows start again when its design, its stream or the capture changes.
    const rows = rowsKey();
    if (S.rows.key !== rows || S.rows.capture !== S.capture) {
      S.rows = { key: rows, capture: S.capture, n: S.rows.n + 1, keys: [...new Set(design().mappings.map((x) => x.field))], rows: [], done: 0,
        stalled: -1 };
      changed.add('rows');
    }
    // What the radio heard last, kept listed while its scan is paused (the devices it hears are none then).
    if (!scanPaused() && S.heardBefore !== S.devices) S.heardBefore = S.devices;
    return changed;
  }

  function session() {
    return (S.state && S.state.session) || null;
  }

  // What the device in use is doing, while it keeps the radio from looking for others; null otherwise.
  function deviceActivity() {
    const s = session();
    // a service that is not running does nothing with it
    if (S.serviceGone) return null;
    if (!s || s.from_file || !s.device_id) return null;
    if (s.recording) return 'Recording ' + s.name;
    if (s.connect) return 'Connected to ' + s.name;
    return null;
  }

  // The radio is busy with one device (connecting to it, or connected): it hears no other meanwhile.
  function scanPaused() {
    return !!deviceActivity() && (S.radio === 'connected' || S.radio === 'connecting');
  }

  function textOr(v) {
    return typeof v === 'string' ? v : '';
  }

  // The session's table design, every member there (empty where the service has none).
  function design() {
    const d = (session() && session().design) || {};
    return {
      id: textOr(d.id),
      name: textOr(d.name),
      mappings: (d.mappings || []).map((m) => (typeof m.only_when === 'string'
        ? { field: m.field, expr: m.expr, only_when: m.only_when }
        : { field: m.field, expr: m.expr })),
      only_when: textOr(d.only_when),
      instance_label: textOr(d.instance_label),
      instance_expr: textOr(d.instance_expr),
      stale_after_ms: d.stale_after_ms || 3000,
      provenance: textOr(d.provenance),
      verified_on: textOr(d.verified_on),
    };
  }

  // The stream the design reads: its own, else the source's first, as the service drafts it.
  function tableStream() {
    const s = session();
    if (!s) return null;
    const d = s.design;
    if (d && d.stream) return d.stream;
    return s.streams && s.streams.length ? s.streams[0].key : null;
  }

  // What the table's rows are of: the source, the stream and the design's reading.
  function rowsKey() {
    const d = design();
    return JSON.stringify([sessionOwner(), tableStream(), d.only_when, d.mappings]);
  }

  // Whether the capture holds a packet of `stream`.
  function streamHeard(stream) {
    return !!S.capture && S.capture.packets.some((p) => p[1] === stream);
  }

  // How many packets of `stream` the capture holds (what the rows' `done` counts), kept as packets arrive.
  const counted = { capture: null, stream: null, seen: 0, count: 0 };
  function packetsOf(stream) {
    const c = counted;
    const all = S.capture ? S.capture.packets : [];
    if (c.capture !== S.capture || c.stream !== stream || c.seen > all.length) {
      Object.assign(c, { capture: S.capture, stream, seen: 0, count: 0 });
    }
    for (; c.seen < all.length; c.seen++) if (all[c.seen][1] === stream) c.count += 1;
    return c.count;
  }

  // What the page keeps for the device or file open (its drafts, whether the numbers panel is open)
  // starts empty for another one: the parts to write along with a change of them.
  function ownParts() {
    const owner = sessionOwner();
    return S.draftsFor === owner ? {} : { drafts: {}, draftsFor: owner, holdOpen: null };
  }

  // The text typed into the field `name` for the device or file open, as { text, over } (`over`: what the
  // field showed when it was typed over), or undefined.
  function draftOf(name) {
    return S.draftsFor === sessionOwner() ? S.drafts[name] : undefined;
  }

  // Whether the person opened (true) or closed (false) the display's numbers panel, null when they did neither.
  function holdOpenNow() {
    return S.draftsFor === sessionOwner() ? S.holdOpen : null;
  }

  // The device or file the session is about ('' without one): what was typed belongs to it.
  function sessionOwner() {
    const s = session();
    return (s && (s.device_id || s.file)) || '';
  }

  // The key Map's work is kept under: a device by its address and name (its recordings follow one
  // another; an address given out again may name another device), a file by its path; '' without a source.
  function workKey(s) {
    if (!s) return '';
    if (!s.from_file && s.device_id) return 'device:' + s.device_id + '\u0000' + s.name;
    return s.file ? 'file:' + s.file : '';
  }

  // What tells the make of the source `s`: its name, maker id and advertised services, as its header
  // carries them (a capture's from the file, a device's from its adverts).
  function sourceMake(s) {
    const device = (S.header && S.header.device) || {};
    return { name: typeof device.name === 'string' ? device.name : s.name,
      company_id: s.company_id || device.company_id || null,
      services: Array.isArray(device.services) ? device.services : [] };
  }

  // Keeps Map's work on the source `s` that is being left (its table so far, chosen bytes and bits,
  // reading, kept readings) under its key, with what tells its make, before the next source clears it.
  function stashWork(s) {
    const key = workKey(s);
    if (!key || S.work.for !== key) return;
    const entry = {
      label: s.from_file ? fileName(s.file) : s.name,
      fromFile: !!s.from_file,
      make: sourceMake(s),
      design: s.design || null,
      draft: s.draft_edited ? s.draft : null,
      sel: S.sel, expr: S.expr, field: S.field, stream: S.stream, bits: S.bits, overlays: S.overlays.slice(), zoom: S.zoom,
      tools: S.toolsFor,
      // the recording its notes are in: they stay there, and another recording of the device has its own
      file: s.file || null,
      noted: notesNow().some((n) => Object.keys(n.values || {}).length > 0),
      at: Date.now(),
    };
    const kept = Object.assign({}, S.work.kept, { [key]: entry });
    S.work = Object.assign({}, S.work, { kept, for: null, offer: null, waiting: null });
  }

  function fields() {
    return (S.state && S.state.registry && S.state.registry.fields) || [];
  }

  function fieldOf(key) {
    return fields().find((f) => f.key === key);
  }

  function bytesOf(hex) {
    return Tester.bytesOf(hex);
  }

  function fmt(v, f) {
    if (v === null || v === undefined || (typeof v === 'number' && !Number.isFinite(v))) return '–';
    if (f) return Number(v).toFixed(f.decimals || 0);
    return Number.isInteger(v) ? String(v) : Number(v).toFixed(1);
  }

  // Typed numbers are plain finite decimals: "0x96", "1e999" or "Infinity" are refused, not read.
  const DECIMAL = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)$/;

  function decimalOf(text) {
    const t = String(text).trim();
    if (!DECIMAL.test(t)) return null;
    const n = Number(t);
    return Number.isFinite(n) ? n : null;
  }

  // Whether a text was meant as a number (so that a form the page does not read is refused, not kept as words).
  function looksNumeric(text) {
    return /^[+-]?(?:0x[0-9a-f]+|[0-9.]+e[+-]?[0-9]*|infinity|nan|[0-9.]+)$/i.test(String(text).trim());
  }

  const PLAIN_NUMBER = 'Type the number as a plain decimal, like 70 or 70.5.';

  function secs(ms) {
    const total = Math.round(ms / 1000);
    return Math.floor(total / 60) + ':' + String(total % 60).padStart(2, '0');
  }

  // Kept and extended as packets arrive: the grid, the timeline and the bits ask for it every frame.
  const streamCache = { capture: null, stream: null, seen: 0, list: [] };

  function streamPackets() {
    if (!S.capture || !S.stream) return [];
    const c = streamCache;
    const all = S.capture.packets;
    if (c.capture !== S.capture || c.stream !== S.stream || c.seen > all.length) {
      Object.assign(c, { capture: S.capture, stream: S.stream, seen: 0, list: [] });
    }
    for (; c.seen < all.length; c.seen++) if (all[c.seen][1] === S.stream) c.list.push(all[c.seen]);
    return c.list;
  }

  // The tags that begin the page's own notes; the service reads the same texts.
  const NOTE = {
    right: 'RIGHT: ',
    problem: 'PROBLEM: ',
    display: 'DISPLAY ',
    comment: 'COMMENT: ',
    device: 'DEVICE: ',
  };

  // The text of a note after `tag`, or null when the note does not begin with it.
  function noteUnder(note, tag) {
    const text = note && typeof note.text === 'string' ? note.text : '';
    return text.startsWith(tag) ? text.slice(tag.length) : null;
  }

  // The notes that count: a withdrawn note is listed (to be restored) and read by nothing else.
  function notesNow() {
    return S.capture ? S.capture.notes.filter((n) => !n.withdrawn) : [];
  }

  // Whether a note under `tag` is about `key`. The key must end where the note's key ends:
  // "RIGHT: movra power" answers nothing about "power_avg".
  function noteAbout(note, tag, key) {
    const rest = noteUnder(note, tag);
    if (rest === null || !rest.startsWith(key)) return false;
    const next = rest.charAt(key.length);
    return next === '' || next === ' ' || next === ':';
  }

  function testerNow() {
    const packets = S.capture ? S.capture.packets : [];
    return packets.length ? packets[packets.length - 1][0] : 0;
  }

  // The moment of the last thing the capture holds: a packet, a note or a confirmation.
  function recordingEnd() {
    if (!S.capture) return 0;
    const last = (list, at) => (list.length ? at(list[list.length - 1]) : 0);
    return Math.max(last(S.capture.packets, (p) => p[0]), last(S.capture.notes, (n) => n.t), last(S.capture.confirms, (c) => c.t));
  }

  function fileName(path) {
    const parts = String(path).split(/[/\\]/);
    return parts[parts.length - 1];
  }

  // What the byte and chart tools are for: one device's recording, or one file ('' without a source).
  // What they keep (a zoom, readings kept to compare) is drawn on that source's time only.
  function toolsKey() {
    const s = session();
    return s ? [s.name, s.file, s.device_id, s.from_file].join('\u0000') : '';
  }


  // ---- The store: the one way the state changes, and what it draws.

  // What modules read: the state's parts, never written through, however deep (a part's members, a
  // list's items, a map's entries are read-only views too, each made once for the object it shows).
  const refuse = () => {
    throw new TypeError('the state changes only by State.dispatch');
  };
  const shownOf = new WeakMap();
  const rawOf = new WeakMap(); // each view's object, by the view
  const MAP_READS = new Set(['get', 'has', 'keys', 'values', 'entries', 'forEach', Symbol.iterator]);
  const readOnly = (value) => {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || rawOf.has(value)) return value;
    let shown = shownOf.get(value);
    if (!shown) {
      shown = new Proxy(value, value instanceof Map ? mapTraps : traps);
      shownOf.set(value, shown);
      rawOf.set(shown, value);
    }
    return shown;
  };
  const traps = { set: refuse, defineProperty: refuse, deleteProperty: refuse, setPrototypeOf: refuse,
    get: (target, key) => {
      const value = Reflect.get(target, key);
      // (a list's own methods, called on the view, read through it; those that would write refuse)
      return typeof value === 'function' && Array.isArray(target) ? value : readOnly(value);
    } };
  // A map's reads work on the map itself, its values read-only; its writes refuse.
  const mapTraps = Object.assign({}, traps, {
    get: (target, key) => {
      if (key === 'size') return target.size;
      if (key === 'get') return (k) => readOnly(target.get(k));
      if (MAP_READS.has(key)) return target[key].bind(target);
      if (key === 'set' || key === 'delete' || key === 'clear') return refuse;
      return readOnly(Reflect.get(target, key));
    },
  });
  const view = readOnly(S);

  // The regions of the page, each declared beside its draw with the parts of the state it reads: a change
  // of one of them draws it. 'view' draws it after every whole view too; '*' on any change but typing
  // and the clock. A draw whose region is not on screen does nothing.
  const regions = [];
  const QUIET = new Set(['drafts', 'draftsFor', 'holdOpen', 'sendNoted', 'tick']);
  function region(name, parts, draw) {
    if (regions.some((r) => r.name === name)) throw new Error('a region is declared once: ' + name);
    regions.push({ name, parts: new Set(parts), draw });
    return draw;
  }

  // What draws the views (chrome.js): the key of the view due (`key`: the Advanced switch or the simple
  // flow's page, the tab, and the source's owner), and the whole view's draw (`whole`), which runs only
  // when that key changes or the person chooses a tab or the switch.
  let views = { key: () => '', whole: () => {} };
  function useViews(v) {
    views = v;
  }

  const changes = new Set(); // parts changed and not drawn yet
  const later = []; // events dispatched during a draw, applied once it ends
  let drawing = false;
  let soonAsked = false; // a draw is queued (at the end of this task, or at the next frame)
  let frameAsked = false;
  let held = false; // a button held down: what comes in waits for its release
  let holds = 0; // loads that bring several answers, drawn once all are in
  let requests = 0; // the page's own requests to the service in flight
  let shownKey = null;

  // What comes as a stream (packets, the tester's writes, the marks and rows that follow them) is drawn
  // at the next frame, however much of it comes in one; anything else at the end of the task that
  // brought it, so that what the person does next meets the screen their action or the service's answer
  // made (and a page whose clock is held still draws it), with all else that waited.
  const STREAMED = new Set(['packet', 'tx', 'marks', 'rows']);
  function dispatch(event) {
    if (drawing) {
      later.push(event);
      return new Set();
    }
    const changed = apply(event);
    for (const part of changed) changes.add(part);
    ask(!STREAMED.has(event.type));
    for (const fn of followers) fn(changed);
    return changed;
  }

  // What asks the service for more once the state has changed (the table's marks and rows follow its
  // design and the packets): the work of events, never of a draw. A follower may `load`, not dispatch.
  const followers = [];
  function follow(fn) {
    followers.push(fn);
  }

  // The page's own action on the parts it keeps, by name: `set({ sel: [] })`.
  function set(parts) {
    return dispatch({ type: 'page', parts });
  }

  function ask(now) {
    if (!changes.size && !later.length) return;
    if (now && !soonAsked) {
      soonAsked = true;
      Promise.resolve().then(() => {
        soonAsked = false;
        draw();
      });
    }
    if (!frameAsked) {
      frameAsked = true;
      requestAnimationFrame(() => {
        frameAsked = false;
        draw();
      });
    }
  }

  function draw() {
    if (holds || drawing || !changes.size) return;
    if (held) {
      fillsOnly();
      return;
    }
    const changed = new Set(changes);
    changes.clear();
    drawing = true;
    try {
      const key = views.key();
      // (choosing the tab shown, or the switch as it is, draws it anew too, as a person asking for it expects)
      const whole = key !== shownKey || changed.has('tab') || changed.has('advanced');
      if (whole) {
        shownKey = key;
        views.whole();
      }
      // the regions built anew first, then what fills in what they built
      const any = [...changed].some((part) => !QUIET.has(part));
      const due = (r) => (whole ? r.parts.has('view') : [...r.parts].some((part) => changed.has(part)) || (any && r.parts.has('*')));
      for (const r of regions) if (!r.parts.has('*') && due(r)) r.draw();
      for (const r of regions) if (r.parts.has('*') && due(r)) r.draw();
    } finally {
      drawing = false;
    }
    for (const event of later.splice(0)) dispatch(event);
  }

  // While a button is held, what fills in place (the grid, the timeline, the charts, the tiles) follows
  // still, as a drag along the timeline needs; what builds anew waits, its parts kept for the release.
  function fillsOnly() {
    if (![...changes].some((part) => !QUIET.has(part))) return;
    drawing = true;
    try {
      for (const r of regions) if (r.parts.has('*')) r.draw();
    } finally {
      drawing = false;
    }
    for (const event of later.splice(0)) dispatch(event);
  }

  // While a button is held down, what comes in is drawn once it is let go: a region drawn anew between
  // the press and the release would take the pressed control away, and the click with it. The click's
  // own work draws at the end of its task, with what waited; without work of its own, what waited is
  // drawn just after.
  function press(down) {
    held = down;
    if (!down) setTimeout(() => ask(true));
  }

  // A load that brings several answers (the state, the capture, the recordings) is drawn once, whole.
  // It holds the screen a short while at most: what comes meanwhile (the radio's word, a device's values)
  // is drawn even while one of its answers is slow, or never comes.
  const HOLD_MOST_MS = 250;
  async function together(work) {
    holds += 1;
    let holding = true;
    const release = () => {
      if (!holding) return;
      holding = false;
      holds -= 1;
      ask(true);
    };
    const late = setTimeout(release, HOLD_MOST_MS);
    try {
      return await request(work);
    } finally {
      clearTimeout(late);
      release();
    }
  }

  // The page's own requests (to the service and outside), counted while in flight.
  async function request(work) {
    requests += 1;
    try {
      return await work();
    } finally {
      requests -= 1;
    }
  }

  // The one loader of the service's answers: `ask()` is counted while in flight, and its answer is
  // dispatched as the event `kind` with the members `toEvent(answer)` and the ask's number (`asked`).
  // An answer older than one of its kind already taken is dropped, and with `latest`, one asked before a
  // later ask of its kind: the loader then resolves null. Otherwise it resolves the answer; a refusal
  // rejects.
  const newestAsk = {};
  const newestTaken = {};
  const inFlight = {};
  function load(kind, ask, toEvent, options) {
    asks += 1;
    const asked = asks;
    newestAsk[kind] = asked;
    const answered = request(async () => {
      const answer = await ask();
      if ((newestTaken[kind] || 0) > asked || (options && options.latest && newestAsk[kind] !== asked)) return null;
      newestTaken[kind] = asked;
      dispatch(Object.assign({ type: kind }, toEvent ? toEvent(answer) : {}, { asked }));
      return answer;
    });
    inFlight[kind] = answered;
    const done = () => {
      if (inFlight[kind] === answered) delete inFlight[kind];
    };
    answered.then(done, done);
    return answered;
  }

  // The newest ask of `kind` while it is in flight (a promise of its answer), else null.
  function loading(kind) {
    return inFlight[kind] || null;
  }

  // Runs the action `name` (a save, a check) one at a time: pressed again before its request has
  // answered, it does nothing, and the buttons that start it, reading `pending`, are disabled meanwhile.
  async function once(name, work) {
    if (S.pending.includes(name)) return undefined;
    set({ pending: S.pending.concat([name]) });
    try {
      return await work();
    } finally {
      set({ pending: S.pending.filter((n) => n !== name) });
    }
  }

  // Whether the page has nothing pending: no draw queued, no request of its own in flight, no event
  // not yet applied, no button held, and Map's work on the source open settled (work.js: put back,
  // offered or found none; a device's once its recording has begun, which the answers can say before
  // the recording's own event has come and its load has settled the work).
  function settled() {
    return !changes.size && !later.length && !held && !holds && !requests && !workDue();
  }

  function workDue() {
    const s = session();
    if (!s || (!s.from_file && s.device_id && !s.file)) return false;
    return S.work.for !== workKey(s);
  }

  // The store's clock: once a second, what shows a time gone by is drawn again; and at a moment a
  // region asks for (`wakeAt`, ms since the epoch), once however often it is asked.
  function startClock() {
    setInterval(() => dispatch({ type: 'tick' }), 1000);
  }
  const wakes = new Set();
  function wakeAt(at) {
    if (wakes.has(at)) return;
    wakes.add(at);
    setTimeout(() => {
      wakes.delete(at);
      dispatch({ type: 'tick' });
    }, Math.max(0, at - Date.now()));
  }

  // (what the selectors give of the state is read-only too; the packets of the stream shown are the one
  // list handed as it is, read by the grid and the timeline every frame)
  return { view, dispatch, set, load, loading, follow, region, useViews, press, together, request, once, settled, startClock, wakeAt,
    draftOf: (name) => readOnly(draftOf(name)), holdOpenNow, readStore, store,
    session: () => readOnly(session()), sessionOwner, announced: () => announced, deviceActivity, scanPaused, design, tableStream,
    packetsOf, streamHeard, workKey, toolsKey, sourceMake, fields: () => readOnly(fields()), fieldOf: (key) => readOnly(fieldOf(key)),
    bytesOf, fmt, decimalOf, looksNumeric, PLAIN_NUMBER, secs, streamPackets, NOTE, noteUnder, notesNow: () => notesNow().map(readOnly),
    noteAbout, testerNow, recordingEnd, fileName };
})();
