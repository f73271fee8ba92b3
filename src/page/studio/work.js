// Map's work kept per source: what was mapped on a capture or a device comes back when that source is
// chosen again, and a live device and a capture of the same make are offered each other's work. The
// work is kept in `S.work` by state.js as a source is left; here it is put back, asked about and shown.

/* global Dom, Formats, Load, Reading, Service, State */
const Work = (() => {
  const S = State.view;
  const { $, h } = Dom;

  // The members of a design that are the person's own words; the silence time alone is no work.
  const WORDS = ['id', 'name', 'only_when', 'instance_label', 'instance_expr', 'provenance', 'verified_on'];

  function designHasWork(d) {
    return !!d && ((d.mappings || []).length > 0 || WORDS.some((k) => typeof d[k] === 'string' && d[k].trim() !== ''));
  }

  function hasWork(entry) {
    return !!entry && (designHasWork(entry.design) || entry.sel.length > 0 || entry.expr.trim() !== '' ||
      entry.overlays.length > 0);
  }

  // How much was mapped: "1 field", "3 fields", or '' when no field is in the table yet.
  function fieldCount(entry) {
    const n = entry.design && entry.design.mappings ? entry.design.mappings.length : 0;
    return n === 0 ? '' : n === 1 ? '1 field' : n + ' fields';
  }

  // The same make: the same advertised name (case aside), the same maker id and the same advertised
  // services, as the capture's header and the live device's header (made from its adverts) carry them.
  // A name is needed: without one nothing tells two makes apart.
  function sameMake(a, b) {
    const name = (m) => String(m.name || '').trim().toLowerCase();
    const services = (m) => (m.services || []).map((u) => String(u).toLowerCase()).sort().join(' ');
    return name(a) !== '' && name(a) === name(b) && (a.company_id || null) === (b.company_id || null) &&
      services(a) === services(b);
  }

  // A design as the design route takes it: members the service gave as null are left out.
  function designBody(d) {
    const body = {};
    for (const [k, v] of Object.entries(d)) if (v !== null && v !== undefined && k !== 'mappings') body[k] = v;
    body.mappings = (d.mappings || []).map((m) => (typeof m.only_when === 'string'
      ? { field: m.field, expr: m.expr, only_when: m.only_when } : { field: m.field, expr: m.expr }));
    return body;
  }

  // The work the source `key` may take: the latest kept of the same make on a source of the other kind
  // (a capture's for a live device, a live device's for a capture) that the person has not said no to.
  function offerFor(s, key) {
    const make = State.sourceMake(s);
    let best = null;
    for (const [from, entry] of Object.entries(S.work.kept)) {
      if (from === key || entry.fromFile === !!s.from_file || !hasWork(entry) || !sameMake(entry.make, make)) continue;
      if (S.work.declined.includes(key + '\u0000' + from)) continue;
      if (!best || entry.at > best[1].at) best = [from, entry];
    }
    return best ? best[0] : null;
  }

  // Called once a load has brought the source in, and as a device's packets come: on a new source, its
  // own work is put back, or the live device is offered a capture's. A device waits for its recording
  // to begin, which gives its tools a new start that would take away kept readings put back before it;
  // and for a packet of the stream the work's design reads (its link may not be up yet): the service
  // drafts a design from what the recording holds, and a design carried over before would become a
  // table of the device's adverts, which never reads it.
  const settle = Dom.guard(async () => {
    const s = State.session();
    const key = State.workKey(s);
    if (S.work.for === key) return;
    const device = s && !s.from_file && s.device_id;
    if (device && !s.file) return;
    const own = key ? S.work.kept[key] : null;
    const from = key && !hasWork(own) && !designHasWork(s.design) ? offerFor(s, key) : null;
    const carried = hasWork(own) ? own : from ? S.work.kept[from] : null;
    if (device && carried && !streamHeard(carried)) {
      if (S.work.waiting !== key) State.dispatch({ type: 'workWaits', key });
      return;
    }
    State.dispatch({ type: 'workSettled', key });
    const before = hereBefore;
    hereBefore = null;
    if (!key) return;
    // the page was loaded again over this same source: the bytes, bits, field and reading chosen come back
    if (!hasWork(own) && before && before.key === key) {
      State.dispatch({ type: 'workPutBack', work: before });
      await Reading.refreshReadings();
      return;
    }
    if (hasWork(own)) {
      await restore(own);
      const words = backWords(own);
      if (words) Dom.toast(words);
      return;
    }
    if (from) {
      State.dispatch({ type: 'workOffered', to: key, from });
    }
  });

  // Whether the device open has sent a packet of the stream the work's design reads (its adverts read
  // at once).
  function streamHeard(entry) {
    const stream = (entry.design && entry.design.stream) || entry.stream;
    if (!stream || stream === 'adv') return true;
    return State.streamHeard(stream);
  }
  // (for the device whose work waits, once a packet came, and not between another source's announcement
  // and its answer: the session the state holds then is the one being left)
  Load.whenEventTaken((m) => {
    const key = State.workKey(State.session());
    if (m.type === 'packet' && S.work.waiting === key && S.work.for !== key && !State.announced()) settle();
  });

  // What is said once a kept work was put back: that it is back only when it is on screen, and where its
  // notes are when they were typed into another recording of the device (this one starts without them).
  function backWords(entry) {
    const s = State.session();
    const back = designHasWork(s && s.design) || S.sel.length > 0 || S.expr.trim() !== '';
    const notesAway = entry.noted && entry.file && (!s || entry.file !== s.file)
      ? 'its notes are in ' + Formats.fileName(entry.file) + ': open it in Recordings to find the bytes from them.' : '';
    if (back) return 'Map’s work on ' + entry.label + ' is back' + (notesAway ? '; ' + notesAway : '.');
    return notesAway ? 'Map’s work on ' + entry.label + ': ' + notesAway : '';
  }

  // Puts a kept work on the source shown: the page's parts at once, the table through the service
  // (unless the source has a table of its own by now), and the reading read again over this source.
  // The zoom and the readings kept to compare are of the packets they were made on: they come back with
  // that same recording or file only. A live device reads a table carried to it at once.
  async function restore(entry) {
    const s = State.session();
    State.dispatch({ type: 'workPutBack', work: entry });
    await Reading.refreshReadings();
    if (designHasWork(entry.design) && !designHasWork(s.design)) {
      const body = designBody(entry.design);
      // shown at once, as a change made in Map is; the service's draft event follows
      State.dispatch({ type: 'designSent', design: body });
      await Service.design(body);
      // a table text edited by hand in Save is that text, not the one made from the design
      if (entry.draft) {
        await Service.check(entry.draft);
        // a load asked for after the design's draft event may answer after the check: this one follows it
        await Load.loadState();
      } else if (!s.from_file) {
        await Reading.readOnLive();
      }
    }
    if (entry.expr.trim() && S.stream) await Reading.setExpr(entry.expr);
  }

  const accept = Dom.guard(async () => {
    const offer = S.work.offer;
    if (!offer || offer.to !== State.workKey(State.session())) return;
    const entry = S.work.kept[offer.from];
    State.dispatch({ type: 'workOfferAnswered', carried: true });
    await restore(entry);
    Dom.toast('Carried over from ' + entry.label + (fieldCount(entry) ? ': ' + fieldCount(entry) : '') + '.');
  });

  function decline() {
    const offer = S.work.offer;
    if (!offer) return;
    const entry = S.work.kept[offer.from];
    State.dispatch({ type: 'workOfferAnswered', carried: false });
    Dom.toast('Map’s work stays with ' + entry.label + (entry.fromFile ? ': open it in Recordings to go on with it.'
      : ': choose it in Devices to go on with it.'));
  }

  // The offer, under the header on every tab of the full Studio, until it is answered.
  function renderOffer() {
    const banner = $('#work-offer');
    const offer = S.work.offer;
    const entry = offer && S.work.kept[offer.from];
    if (!entry) {
      banner.hidden = true;
      banner.replaceChildren();
      return;
    }
    const s = State.session();
    const mapped = fieldCount(entry);
    banner.replaceChildren(
      h('span', { class: 'grow' },
        h('b', null, (mapped ? 'You mapped ' + mapped + ' in ' : 'You began mapping ') + entry.label + '. '),
        'Carry that work over to ' + (s.from_file ? Formats.fileName(s.file) : s.name) + ', to go on with it here?'),
      h('button', { class: 'small primary', onclick: accept }, 'Carry it over'),
      h('button', { class: 'small', onclick: decline }, 'Start empty'));
    banner.hidden = false;
  }

  // Where the work on other sources is, for a Map with nothing mapped: none of it was dropped.
  function keptElsewhere() {
    const here = State.workKey(State.session());
    const others = Object.entries(S.work.kept).filter(([key, entry]) => key !== here && hasWork(entry))
      .sort((a, b) => b[1].at - a[1].at);
    if (!others.length) return null;
    return h('p', { class: 'hint', 'data-kept-work': '' }, 'Kept from before: ',
      others.flatMap(([, entry], k) => [k ? ', ' : '', h('b', null, entry.label),
        ' (' + (fieldCount(entry) || 'begun') + ')']),
      '. Open it again (a capture in Recordings, a device in Devices) and its work comes back.');
  }

  // The work kept on other sources outlives a reload of the page (the source open keeps its table in
  // the service): written to the tab's session storage as it changes, and taken back at the start. So
  // does what is chosen on the source shown (`here`: its bytes, bits, field and reading), put back
  // when that source is settled again.
  const KEPT = 'movra-map-work';
  let hereBefore = null;
  function hereOf(here) {
    if (!here || typeof here.key !== 'string' || !Array.isArray(here.sel) || !here.sel.every(Number.isInteger)) return null;
    return { key: here.key, sel: here.sel, field: String(here.field || ''), expr: String(here.expr || ''),
      bits: here.bits && typeof here.bits === 'object' ? here.bits : null, stream: typeof here.stream === 'string' ? here.stream : null };
  }
  function readKept() {
    try {
      const kept = JSON.parse(window.sessionStorage.getItem(KEPT) || 'null');
      if (!kept || typeof kept.kept !== 'object' || !Array.isArray(kept.declined)) return;
      hereBefore = hereOf(kept.here);
      State.dispatch({ type: 'workKeptBefore', kept: kept.kept, declined: kept.declined });
    } catch (e) {
      // nothing kept, or a storage the browser refuses: the work starts empty
    }
  }
  let written = null;
  function writeKept() {
    const here = S.work.for ? { key: S.work.for, sel: S.sel, field: S.field, expr: S.expr, bits: S.bits, stream: S.stream } : hereBefore;
    const text = JSON.stringify({ kept: S.work.kept, declined: S.work.declined, here });
    if (text === written) return;
    written = text;
    try {
      window.sessionStorage.setItem(KEPT, text);
    } catch (e) {
      // too much to keep, or a private window: the work lives as long as the page
    }
  }
  if (typeof window !== 'undefined' && window.sessionStorage) {
    readKept();
    State.region('work-kept', { draw: writeKept });
  }

  Load.whenSourceLoaded(settle);
  State.region('work-offer', { draw: renderOffer });

  return { settle, sameMake, keptElsewhere, renderOffer };
})();
