// What the views read of the state, the same way everywhere: the session, the design and the stream
// its table reads, the packets and notes that count, what typed text and kept work belong to. Functions
// of the state `read()` gives (the store's own, or the one the reducer is working out), never writing it.

/* global Data */
const Select = (() => {
  function over(read) {
    function session() {
      const S = read();
      return (S.state && S.state.session) || null;
    }

    // What the device in use is doing, while it keeps the radio from looking for others; null otherwise.
    function deviceActivity() {
      const S = read();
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
      const S = read();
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

    // Whether the capture holds a packet of `stream`.
    function streamHeard(stream) {
      const S = read();
      return !!S.capture && S.capture.packets.some((p) => p[1] === stream);
    }

    // How many packets of `stream` the capture holds (what the rows' `done` counts), kept as packets arrive.
    // (A capture's packets are one list that only grows, each state's version over the same items: what
    // was counted over it holds for every later version.)
    const counted = { items: null, stream: null, seen: 0, count: 0 };
    function packetsOf(stream) {
      const S = read();
      const c = counted;
      const all = S.capture ? S.capture.packets : Data.Log.of([]);
      if (c.items !== all.items || c.stream !== stream || c.seen > all.length) {
        Object.assign(c, { items: all.items, stream, seen: 0, count: 0 });
      }
      for (; c.seen < all.length; c.seen++) if (all.items[c.seen][1] === stream) c.count += 1;
      return c.count;
    }

    // The text typed into the field `name` for the device or file open, as { text, over } (`over`: what the
    // field showed when it was typed over), or undefined.
    function draftOf(name) {
      const S = read();
      return S.draftsFor === sessionOwner() ? S.drafts[name] : undefined;
    }

    // Whether the person opened (true) or closed (false) the display's numbers panel, null when they did neither.
    function holdOpenNow() {
      const S = read();
      return S.draftsFor === sessionOwner() ? S.holdOpen : null;
    }

    // The moment marked for the note box `box` (see `moments`), while it holds: of this device's recording
    // running now, whose zero the service has said; else null.
    function momentOf(box) {
      const S = read();
      const s = session();
      const m = S.moments[box];
      if (!m || !s || !s.recording || typeof s.started_ms !== 'number') return null;
      return m.owner === sessionOwner() && m.started === s.started_ms ? m : null;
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
      const S = read();
      const device = (S.header && S.header.device) || {};
      return { name: typeof device.name === 'string' ? device.name : s.name,
        company_id: s.company_id || device.company_id || null,
        services: Array.isArray(device.services) ? device.services : [] };
    }

    function fields() {
      const S = read();
      return (S.state && S.state.registry && S.state.registry.fields) || [];
    }

    function fieldOf(key) {
      return fields().find((f) => f.key === key);
    }

    // Kept and extended as packets arrive: the grid, the timeline and the bits ask for it every frame.
    const streamCache = { items: null, stream: null, seen: 0, list: [] };

    function streamPackets() {
      const S = read();
      if (!S.capture || !S.stream) return [];
      const c = streamCache;
      const all = S.capture.packets;
      if (c.items !== all.items || c.stream !== S.stream || c.seen > all.length) {
        Object.assign(c, { items: all.items, stream: S.stream, seen: 0, list: [] });
      }
      for (; c.seen < all.length; c.seen++) if (all.items[c.seen][1] === S.stream) c.list.push(all.items[c.seen]);
      return c.list;
    }

    // The notes that count: a withdrawn note is listed (to be restored) and read by nothing else.
    function notesNow() {
      const S = read();
      return S.capture ? S.capture.notes.filter((n) => !n.withdrawn) : [];
    }

    function testerNow() {
      const S = read();
      const last = S.capture ? S.capture.packets.at(-1) : undefined;
      return last ? last[0] : 0;
    }

    // The moment of the last thing the capture holds: a packet, a note or a confirmation.
    function recordingEnd() {
      const S = read();
      if (!S.capture) return 0;
      const last = (list, at) => (list.length ? at(list.at(-1)) : 0);
      return Math.max(last(S.capture.packets, (p) => p[0]), last(S.capture.notes, (n) => n.t), last(S.capture.confirms, (c) => c.t));
    }

    // What the byte and chart tools are for: one device's recording, or one file ('' without a source).
    // What they keep (a zoom, readings kept to compare) is drawn on that source's time only.
    function toolsKey() {
      const s = session();
      return s ? [s.name, s.file, s.device_id, s.from_file].join('\u0000') : '';
    }

    return { session, deviceActivity, scanPaused, design, tableStream, streamHeard, packetsOf, draftOf, holdOpenNow, momentOf, sessionOwner, workKey, sourceMake, fields, fieldOf, streamPackets, notesNow, testerNow, recordingEnd, toolsKey };
  }

  return { over };
})();
