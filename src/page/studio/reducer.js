// The reducer: the one way the service's events and answers, and the page's own actions, change the
// state. `apply(state, event)` works out the next state from those two alone (the moment an event is
// taken, and how many asks were made before it, come in it: `now`, `asksSoFar`), and changes neither:
// what changes is given anew, every object on the way to it too, and all else is the state's own. A
// part changed is one whose value is another object (the store tells them, see its `changedFrom`), so the
// reducer names no part, but those an action sets (drawn again even when set to what they were) and
// those given anew that show nothing new. It never dispatches, asks or draws.

/* global Data, Formats, Order, Select, Tester */
const Reducer = (() => {
  // Which capture a capture of the state is: each line an event adds gives the next version of it,
  // another answer another capture.
  const OF = Symbol('which capture');
  const which = (capture) => (capture ? capture[OF] : null);

  // (`unwrap` gives back the state's own object of a part read through the view and handed back)
  function over(unwrap) {
    // The next state as `apply` works it out: a copy of the state given, whose parts are set anew, never
    // changed in place. The selectors read it.
    let S = null;
    const { session, sessionOwner, toolsKey, workKey, sourceMake, notesNow, design, tableStream, packetsOf, streamHeard, scanPaused, draftOf,
      fieldOf, recordingEnd } = Select.over(() => S);

    // The state after the event `m`: { state, named, unshown }, `named` the parts an action set (see
    // `put`), `unshown` those given anew that show nothing new (not to be drawn again).
    function apply(state, m) {
      const told = { named: new Set(), unshown: new Set() };
      S = Object.assign({}, state);
      try {
        step(m, told);
        return { state: S, named: told.named, unshown: told.unshown };
      } finally {
        S = null;
      }
    }

    // The session of the state worked out, given the members `members` (its own never changed).
    function setSession(members) {
      S.state = Object.assign({}, S.state, { session: Object.assign({}, S.state.session, members) });
    }

    // The capture worked out, given the members `members`: the next version of the same capture.
    function setCapture(members) {
      S.capture = Object.assign({}, S.capture, members);
    }

    function step(m, told) {
      const named = told.named;
      const s = session();
      switch (m.type) {
        case 'devices':
          S.devices = m.devices || [];
          heardFollowsScan();
          break;
        case 'radio':
          S.radio = m.status;
          S.order = Order.heard(S.order, 'radio', m);
          heardFollowsScan();
          break;
        // (the moment of the last packet is set again by each, the same or not)
        case 'packet': {
          put(named, { lastPacketAt: m.now });
          const c = S.capture;
          if (c && Order.heldInAnswer(S.order, c, c[OF], 'packets', m.t, (p) => p[1] === m.stream && p[2] === m.hex)) break;
          if (c) setCapture({ packets: c.packets.with([m.t, m.stream, m.hex]) });
          if (m.stream !== 'adv') S.tester = Tester.next(S.tester, (T) => T.onPacket(m.t, m.stream, m.hex));
          if (!S.stream) S.stream = m.stream;
          break;
        }
        case 'withdrawn':
          if (S.capture) {
            setCapture({ notes: S.capture.notes.map((n) => (n.t === m.t && n.text === m.text ? Object.assign({}, n, { withdrawn: !!m.withdrawn }) : n)) });
          }
          // What the solver found from the notes no longer holds.
          S.solve = null;
          break;
        case 'note': {
          const c = S.capture;
          if (c && !Order.heldInAnswer(S.order, c, c[OF], 'notes', m.t, (n) => n.text === m.text)) setCapture({ notes: c.notes.concat([m]) });
          break;
        }
        case 'confirm': {
          const c = S.capture;
          if (c && !Order.heldInAnswer(S.order, c, c[OF], 'confirms', m.t, (x) => x.field === m.field)) setCapture({ confirms: c.confirms.concat([m]) });
          break;
        }
        case 'source':
          S.live = Object.assign({}, S.live, { source: m.source || null });
          S.order = Order.heard(S.order, 'source', m);
          break;
        case 'values': {
          const values = Object.assign({}, S.live.values, m.fields || {});
          for (const key of m.out_of_range || []) delete values[key];
          S.live = Object.assign({}, S.live, { values, stale: !!m.stale });
          holdSteady(named, m.now);
          break;
        }
        case 'tx':
          S.tester = Tester.next(S.tester, (T) => T.onTx(m));
          break;
        case 'recording_write':
          if (s) setSession({ write_error: m.error || null });
          S.order = Order.heard(S.order, 'writeError', m);
          break;
        case 'recording':
          if (m.on) S.lastPacketAt = null;
          break;
        case 'session':
          S.order = Order.announce(S.order, m);
          stashWork(s, m.now);
          // Another device or file: what the page kept about the last one goes.
          Object.assign(S, { sendNoted: null, sendProblem: '', sel: [], readings: null, expr: '', field: '', series: null, solve: null, checked: null,
            saved: null, yamlDirty: false, draftElsewhere: null, live: { source: null, values: {}, stale: false }, display: null,
            similar: null });
          bitsFollowBytes(named);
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
          break;
        }
        case 'checked': {
          if (!S.yamlDirty) S.yaml = m.yaml;
          const same = S.checked && S.checked.yaml === m.yaml;
          S.checked = Object.assign({}, same ? S.checked : {}, {
            ok: m.ok, problems: m.problems, summary: m.summary, compiled: true, yaml: m.yaml,
          }, Array.isArray(m.compared) ? { compared: m.compared } : {}, Array.isArray(m.warnings) ? { warnings: m.warnings } : {},
          Array.isArray(m.fixes) ? { fixes: m.fixes } : {}, Array.isArray(m.late_notes) ? { late_notes: m.late_notes } : {});
          break;
        }
        // Text typed into the field `m.name` over what it showed (`m.over`), or forgotten (`m.text` absent:
        // drop it; a `m.saved` text: drop it only while it is still that text).
        case 'typed': {
          const own = ownParts();
          const drafts = Object.assign({}, own.drafts || S.drafts, { [m.name]: { text: m.text, over: m.over } });
          put(named, Object.assign({}, own, { drafts }));
          break;
        }
        case 'untyped': {
          const draft = draftOf(m.name);
          if (!draft || (m.saved !== undefined && draft.text !== m.saved)) break;
          const drafts = Object.assign({}, S.drafts);
          delete drafts[m.name];
          S.drafts = drafts;
          break;
        }
        case 'holdOpen':
          Object.assign(S, ownParts(), { holdOpen: m.open });
          break;
        // A change of the table's design sent to the service is taken as the session's at once: a second
        // change made before the service's draft event comes back builds on it.
        case 'designSent':
          // an answer asked before it would put the design before it back
          S.order = Order.sent(S.order, m);
          if (s) setSession({ design: m.design });
          rowsFollowDesign(named);
          break;
        // The store's clock: what shows a time gone by (how long a device has been quiet, the hold-steady
        // count). ('tick' is no part of the state: the clock's event, named for what is drawn by it.)
        case 'tick':
          S.clock = m.now;
          break;
        // The person's own actions, each with all that changes along with it. (A part read through the view
        // and handed back is kept as itself: `unwrap`.)
        case 'tabChosen':
          put(named, { tab: m.tab });
          break;
        case 'advancedSwitched':
          put(named, { advanced: m.on });
          break;
        case 'othersToggled':
          put(named, { showOthers: !S.showOthers });
          break;
        // Another stream shown: the bytes chosen and the reading's values were of the last one.
        case 'streamChosen':
          put(named, { stream: m.stream, sel: [], series: null });
          bitsFollowBytes(named);
          break;
        // Bytes chosen, with the run of bits `m.bits` in the one byte (none said: the run kept, where it lies
        // in that byte): the readings offered for the last choice are not this one's.
        case 'bytesChosen':
          put(named, Object.assign({ sel: unwrap(m.sel), readings: null }, m.bits === undefined ? {} : { bits: unwrap(m.bits) }));
          bitsFollowBytes(named);
          break;
        // Another reading shown: its values are asked anew.
        case 'readingChosen':
          put(named, { expr: m.expr, series: null });
          break;
        case 'fieldChosen':
          put(named, { field: m.field });
          break;
        // A reading the solver found, about to be shown: read as its field where the registry has one, over
        // no bytes chosen.
        case 'foundShown':
          put(named, Object.assign(fieldOf(m.field) ? { field: m.field } : {}, { sel: [], bits: null }));
          break;
        // A mapping of the table, about to be shown: its field, over no bytes chosen.
        case 'mappingShown':
          put(named, { field: m.field, sel: [], bits: null });
          break;
        // A reading put in the table: the bytes chosen for it are done with, so that the next click begins a
        // new choice, and the next reading is another field's.
        case 'mappingAdded':
          put(named, { sel: [], bits: null, readings: null, field: '' });
          break;
        // The reading shown kept on Map's chart to compare (the last three), with the field and unit it is read
        // as, on the source it is read on: the same reading kept again replaces the one kept before.
        case 'readingKept': {
          const here = toolsKey();
          const f = fieldOf(S.field);
          const kept = { expr: S.expr, stream: S.stream, tools: here, points: (S.series && S.series.points) || [], unit: (f && f.unit) || '',
            field: S.field };
          put(named, { overlays: S.overlays.filter((o) => o.tools !== here || o.expr !== S.expr || o.stream !== S.stream)
            .concat([kept]).slice(-3) });
          break;
        }
        case 'overlayDropped': {
          const dropped = unwrap(m.overlay);
          put(named, { overlays: S.overlays.filter((o) => o !== dropped) });
          break;
        }
        // The chart `m.chart` zoomed to `m.view` ([from, to]), or shown whole (null).
        case 'zoomed':
          put(named, { zoom: Object.assign({}, S.zoom, { [m.chart]: m.view || undefined }) });
          break;
        // The moment shown moved to `m.t`, within the recording (null: the newest packet again).
        case 'cursorMoved':
          put(named, { cursor: m.t === null ? null : Math.max(0, Math.min(m.t, recordingEnd())) });
          break;
        // A field of the table shown on Live's chart, or taken off it (until one is chosen, the first is shown).
        case 'liveFieldToggled': {
          const keys = S.rows.keys;
          const shown = (S.liveKeys || [keys[0]]).filter((k) => keys.includes(k));
          put(named, { liveKeys: shown.includes(m.key) ? shown.filter((k) => k !== m.key) : shown.concat([m.key]) });
          break;
        }
        case 'holdStarted':
          put(named, { steadyFrom: m.at, steadyBase: Object.assign({}, seenNow(), { moved: false }) });
          break;
        // The moment the display was read, marked for the note typed into the box `m.box`, or dropped.
        case 'momentMarked':
          put(named, { moments: Object.assign({}, S.moments, { [m.box]: { at: m.at, started: s ? s.started_ms : null, owner: sessionOwner() } }) });
          break;
        case 'momentDropped': {
          if (!S.moments[m.box]) break;
          const moments = Object.assign({}, S.moments);
          delete moments[m.box];
          put(named, { moments });
          break;
        }
        // The service took a change of the design: the last check was of the table before it.
        case 'designAnswered':
          put(named, { checked: null });
          break;
        // Text typed into Save's editor, or put there to be edited: it stays as typed until a check passes.
        case 'tableTyped':
          put(named, { yaml: m.yaml, yamlDirty: true });
          break;
        // The draft that came from elsewhere taken in place of the typed text, or put away.
        case 'draftElsewhereTaken':
          put(named, { yaml: S.draftElsewhere, yamlDirty: false, draftElsewhere: null });
          break;
        case 'draftElsewhereDeclined':
          put(named, { draftElsewhere: null });
          break;
        // The editor back to the source's last table that compiled, with nothing checked.
        case 'tableStartedAgain':
          put(named, { yaml: (s && s.draft) || '', yamlDirty: false, draftElsewhere: null, checked: null });
          break;
        // Save's check of the text `m.yaml` answered (`m.answer`): one that fails keeps the text as typed; one
        // that passes is the service's draft now, so a draft that came from elsewhere is gone.
        case 'checkAnswered':
          put(named, Object.assign({ checked: Object.assign({}, m.answer, { yaml: m.yaml }), yamlDirty: !m.answer.ok },
            m.answer.ok ? { draftElsewhere: null } : {}));
          break;
        // The session's draft `m.yaml` checked for Live to read it: Save shows that check only while nothing
        // is typed there.
        case 'draftCheckAnswered':
          if (!S.yamlDirty) put(named, { checked: Object.assign({}, m.answer, { yaml: m.yaml }) });
          break;
        // Save's question before saving the check shown (see `saveAsked`): asked, answered "save it anyway",
        // or put off.
        case 'saveQuestionAsked':
          put(named, { saveAsked: { pending: S.checked } });
          break;
        case 'saveAnywayChosen':
          put(named, { saveAsked: S.checked });
          break;
        case 'saveQuestionPutOff':
          put(named, { saveAsked: null });
          break;
        // (kept with the text saved: Save waits for a change of it before saving again)
        case 'saveAnswered':
          put(named, { saved: Object.assign({}, m.answer, { yaml: m.yaml }) });
          break;
        // The simple flow: connecting to the device `m.device` (its numbers' page follows), and done with it.
        case 'connectStarted':
          put(named, { sent: null, simpleView: 'check', connecting: m.device });
          break;
        case 'connectEnded':
          put(named, { connecting: null });
          break;
        // The simple flow's page chosen: what was sent is said on the device's numbers only until another
        // page is chosen.
        case 'simpleViewChosen':
          put(named, Object.assign({ simpleView: m.view }, m.view === 'check' ? {} : { sent: null }));
          break;
        // What the send noted into the recording (`m.noted`: the comment, the device), not to be noted again.
        case 'sendNoteWritten':
          put(named, { sendNoted: Object.assign({}, S.sendNoted, m.noted) });
          break;
        // The recording sent, under the code `m.code`: named by the make and model typed, else the device
        // `m.device`; it works when a field was confirmed right and none wrong. What was noted for the send
        // and what went wrong before are done with.
        case 'sendAnswered': {
          const confirms = (S.capture && S.capture.confirms) || [];
          put(named, { sendNoted: null, sendProblem: '', sent: { code: m.code, name: [m.make, m.model].filter((x) => x).join(' ') || m.device,
            works: confirms.some((c) => c.ok) && !confirms.some((c) => !c.ok) } });
          break;
        }
        case 'sendFailed':
          put(named, { sendProblem: m.problem });
          break;
        // Map's work on the source shown put back (`m.work`: kept as it was left, or from before the page was
        // loaded again): its bytes, bits, field and reading (whose values are asked anew), its stream where the
        // source still has it, and its zoom and kept readings only on the packets they were made on.
        case 'workPutBack': {
          const w = unwrap(m.work);
          // (the source has the stream when the service lists it, or when the page holds a packet of it: the
          // service's list is as of its last answer, which may have been asked before the stream's first packet)
          const streams = ((s && s.streams) || []).map((x) => x.key);
          const has = (stream) => streams.includes(stream) || streamHeard(stream);
          put(named, Object.assign({ sel: w.sel.slice(), field: w.field, expr: w.expr, series: null, bits: w.bits },
            w.stream && has(w.stream) ? { stream: w.stream } : {},
            w.tools === toolsKey() ? { overlays: w.overlays.slice(), zoom: w.zoom } : {}));
          bitsFollowBytes(named);
          break;
        }
        // Where the keyboard goes once an answer is drawn: each wish numbered, so that the same one asked
        // again is taken again.
        case 'focusAsked':
          put(named, { focusTo: { to: m.to, n: (S.focusTo ? S.focusTo.n : 0) + 1, move: m.move } });
          break;
        // An action's request sent, and answered (see `once`).
        case 'actionStarted':
          put(named, { pending: S.pending.concat([m.name]) });
          break;
        case 'actionEnded':
          put(named, { pending: S.pending.filter((n) => n !== m.name) });
          break;
        // The service's answers.
        case 'state': {
          const order = Order.taken(S.order, m);
          if (!order) break;
          S.order = order;
          takeState(m, s);
          toolsFollowSource(named);
          rowsFollowDesign(named);
          heardFollowsScan();
          break;
        }
        case 'capture': {
          const c = m.capture;
          // (what tells this capture from another: its own, kept by every version of it)
          const of = {};
          S.capture = c ? { packets: Data.Log.of(c.packets), notes: c.notes || [], confirms: c.confirms || [], io: c.io || [], [OF]: of } : null;
          if (S.capture) S.order = Order.answered(S.order, S.capture, of);
          S.header = (c && c.header) || null;
          S.similar = null;
          // the tester reads the source anew, from its start
          S.tester = Tester.next(Tester.fresh(), (T) => T.replay(S.capture));
          // the lines heard while it was asked for: it may have been taken before some of them
          for (const line of m.caught || []) step(Object.assign({ now: m.now, asksSoFar: m.asksSoFar }, line), told);
          rowsFollowDesign(named);
          break;
        }
        case 'similar':
          // said of the source it was asked for only: another may be open by now
          if (m.source !== undefined && m.source !== toolsKey()) break;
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
          if (unwrap(m.key) !== r.key || m.n !== r.n || m.since !== r.done) break;
          // An answer that covers no more packets than before is drawn no more, and asked again only once
          // more packets came: else it would be asked at once, again and again, for as long as the service
          // is behind the packets the page holds.
          const keys = Data.keep(r.keys, a.keys);
          const more = a.done > r.done || a.rows.length > 0 || keys !== r.keys;
          S.rows = Object.assign({}, r, { keys, rows: r.rows.concat(a.rows), done: a.done,
            stalled: more ? -1 : packetsOf(tableStream()) });
          if (!more) told.unshown.add('rows');
          break;
        }
        // The readings of the bytes and bits chosen (`m.readings`), and the widest run a reading reads.
        case 'readings':
          S.mostBytes = m.most_bytes;
          S.readings = m.readings;
          break;
        // Whether the service answered when the stream broke: it answers again, though the stream may not
        // have come back yet; else, while the stream is still lost, it is not running.
        case 'running': {
          S.serviceGone = m.running ? false : S.serviceLost || S.serviceGone;
          heardFollowsScan();
          break;
        }
        // Map's work on the sources of this visit (work.js): settled for the source `m.key` (put back,
        // offered or none), waiting for the device `m.key`'s stream, another source's offered to `m.to`,
        // the offer answered (declined: not offered again), or what the tab kept from before taken back.
        case 'workSettled':
        case 'workWaits':
        case 'workOffered':
        case 'workOfferAnswered':
        case 'workKeptBefore': {
          const w = S.work;
          const offer = w.offer;
          const next = {
            workSettled: () => ({ for: m.key, offer: null, waiting: null }),
            workWaits: () => ({ waiting: m.key }),
            workOffered: () => ({ offer: { to: m.to, from: m.from } }),
            workOfferAnswered: () => ({ offer: null,
              declined: m.carried || !offer ? w.declined : w.declined.concat([offer.to + '\u0000' + offer.from]) }),
            workKeptBefore: () => ({ kept: m.kept, declined: m.declined }),
          }[m.type]();
          S.work = Object.assign({}, w, next);
          break;
        }
        // What the solver found from the notes.
        case 'solve':
          S.solve = m.solve;
          break;
        // The values of the reading `m.expr`, while it is the one shown: a later reading's answer is no
        // longer wanted.
        case 'series':
          if (m.expr !== S.expr) break;
          S.series = m.series;
          break;
        case 'sentCode':
          S.sentCodes = Object.assign({}, S.sentCodes, { [m.name]: m.code });
          break;
        case 'display':
          S.display = { device: m.device, t: m.t, values: m.values || [], ride: m.ride && typeof m.ride === 'object' ? m.ride : null };
          holdSteady(named, m.now);
          break;
        case 'stream':
          S.serviceLost = !!m.lost;
          if (!m.lost) S.serviceGone = false;
          heardFollowsScan();
          break;
        default:
          break;
      }
    }

    // The service's state answered (`m`, taken): the session it brings, and the newer word of the events
    // heard while it travelled (`s`: the session before it). The service sends its whole state each time,
    // mostly as it was: every member equal to the one held stays the one held (`Data.keep`), so that
    // what is another object is what the answer changed.
    function takeState(m, s) {
      if (workKey(s) !== workKey(m.state && m.state.session)) stashWork(s, m.now);
      const owner = sessionOwner();
      const before = toolsKey();
      S.state = Data.keep(S.state, m.state);
      const ofAnnounced = Order.brings(S.order, m);
      if (ofAnnounced) S.order = Order.brought(S.order);
      if (Order.newer(S.order, m, 'radio')) S.radio = m.state.radio;
      // another device or file, or another recording of the device: a view of the source is drawn anew,
      // and what was found like the last one is not said of this one
      if (toolsKey() !== before) S.similar = null;
      const now = session();
      if (!now) return;
      if (!S.yamlDirty) S.yaml = now.draft || '';
      // The events heard while the answer travelled are newer: what reads the device stays as heard
      // (of the session the page was last told of, which the answer may be the first to bring, when it
      // was taken before the device connected); for the same session, the write's error too; and a
      // value the answer lacks or has older, when heard of this session (the one shown, or the one
      // announced since, which this answer, asked after the announcement, is the first to bring).
      const same = owner === sessionOwner();
      const live = S.live;
      const source = Order.newer(S.order, m, 'source') ? Data.keep(live.source, (now.live && now.live.source) || null) : live.source;
      if (same && s && !Order.newer(S.order, m, 'writeError') && now.write_error !== s.write_error) setSession({ write_error: s.write_error });
      const heard = same || ofAnnounced ? live.values : {};
      const values = Data.keep(live.values, Object.assign({}, now.live && now.live.values, heard));
      if (source !== live.source || values !== live.values) S.live = Object.assign({}, live, { source, values });
      const streams = now.streams || [];
      if (!S.stream || !streams.some((x) => x.key === S.stream)) S.stream = streams.length ? streams[0].key : null;
    }

    // What follows from a change beside it, each called by the events that can make it due.
    // The byte and chart tools start again for another device or file (the service's state names it).
    function toolsFollowSource(named) {
      if (S.toolsFor === toolsKey() || (!S.state && S.toolsFor === null)) return;
      put(named, { toolsFor: toolsKey(), cursor: null, bits: null, overlays: [], zoom: {}, liveKeys: null });
    }

    // A run of bits goes with the byte it was chosen in (the bytes chosen changed).
    function bitsFollowBytes(named) {
      if (S.bits && S.bits.byte !== (S.sel.length === 1 ? S.sel[0] : null)) put(named, { bits: null });
    }

    // The table's rows start again when its design, its stream or the capture changes.
    function rowsFollowDesign(named) {
      const rows = rowsOf();
      if (S.rows.key === rows && S.rows.capture === which(S.capture)) return;
      put(named, { rows: { key: rows, capture: which(S.capture), n: S.rows.n + 1, keys: [...new Set(design().mappings.map((x) => x.field))], rows: [],
        done: 0, stalled: -1 } });
    }

    // What the radio heard last, kept listed while its scan is paused (the devices it hears are none then).
    function heardFollowsScan() {
      if (!scanPaused() && S.heardBefore !== S.devices) S.heardBefore = S.devices;
    }

    // The values the page sees of the device now, by field: what the demo's display shows, else what the
    // table reading it gives.
    function seenNow() {
      const s = session();
      const d = S.display;
      if (d && s && !s.from_file && d.device === s.name && d.values.length) {
        return Object.fromEntries(d.values.filter((v) => typeof v.value === 'number').map((v) => [v.key, v.value]));
      }
      return Object.fromEntries(Object.entries(S.live.values).filter(([, v]) => typeof v === 'number'));
    }

    // While the person holds steady, a value that moves further than its field's tolerance from where
    // it stood starts the count again, from where it is now: steady is steady for the whole 20 s.
    const HOLD_MS = 20000;
    function holdSteady(named, now) {
      const base = S.steadyBase;
      if (S.steadyFrom === null || !base || now - S.steadyFrom >= HOLD_MS) return;
      const seen = seenNow();
      // (a number no field of the registry names has no tolerance to hold it to; a running total, a
      // distance or a time, moves however steady the effort)
      const held = (key) => fieldOf(key) && fieldOf(key).kind === 'instantaneous';
      const moved = Object.entries(seen).some(([key, v]) => typeof base[key] === 'number' && held(key) &&
        Math.abs(v - base[key]) > allowed(key, base[key]) + 1e-9);
      if (moved) put(named, { steadyFrom: now, steadyBase: Object.assign({}, seen, { moved: true }) });
      else if (Object.keys(seen).some((key) => !(key in base))) put(named, { steadyBase: Object.assign({}, seen, base) });
    }

    // How far a value of the field `key` may move and still be the same reading: its tolerance, in the
    // field's unit or as a share of the value, whichever is more (a move of just that much is within it).
    function allowed(key, value) {
      const t = fieldOf(key).tolerance || {};
      return Math.max(Number(t.abs) || 0, (Math.abs(value) * (Number(t.pct) || 0)) / 100);
    }

    // Writes the page's own parts an action changes and names them changed, a value set again too (the tab
    // chosen again draws its view anew).
    function put(named, parts) {
      Object.assign(S, parts);
      for (const name of Object.keys(parts)) named.add(name);
    }

    // What the page keeps for the device or file open (its drafts, whether the numbers panel is open)
    // starts empty for another one: the parts to write along with a change of them.
    function ownParts() {
      const owner = sessionOwner();
      return S.draftsFor === owner ? {} : { drafts: {}, draftsFor: owner, holdOpen: null };
    }

    // What the table's rows are of: the source, the stream and the design's reading (the one held while
    // it is equal, so that another object is other rows).
    function rowsOf() {
      const d = design();
      return Data.keep(S.rows.key, { owner: sessionOwner(), stream: tableStream(), only_when: d.only_when, mappings: d.mappings });
    }

    // Keeps Map's work on the source `s` that is being left (its table so far, chosen bytes and bits,
    // reading, kept readings) under its key, with what tells its make, before the next source clears it.
    function stashWork(s, now) {
      const key = workKey(s);
      if (!key || S.work.for !== key) return;
      const entry = {
        label: s.from_file ? Formats.fileName(s.file) : s.name,
        fromFile: !!s.from_file,
        make: sourceMake(s),
        design: s.design || null,
        draft: s.draft_edited ? s.draft : null,
        sel: S.sel, expr: S.expr, field: S.field, stream: S.stream, bits: S.bits, overlays: S.overlays.slice(), zoom: S.zoom,
        tools: S.toolsFor,
        // the recording its notes are in: they stay there, and another recording of the device has its own
        file: s.file || null,
        noted: notesNow().some((n) => Object.keys(n.values || {}).length > 0),
        at: now,
      };
      const kept = Object.assign({}, S.work.kept, { [key]: entry });
      S.work = Object.assign({}, S.work, { kept, for: null, offer: null, waiting: null });
    }

    return apply;
  }

  // Whether `a` and `b` are versions of the same capture (or both none).
  const sameCapture = (a, b) => which(a) === which(b);

  return { over, sameCapture };
})();
