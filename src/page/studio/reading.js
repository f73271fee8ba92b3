// Map's actions and readings of the state that the grid, the charts and the table share with Map's
// view: choosing bytes and a reading, the table's design and its changes, and the notes of a field.

/* global Dom, Formats, Load, Service, State */
const Reading = (() => {
  const S = State.view;
  const { $, h } = Dom;

  // A click on a byte takes it alone, grows the run by a neighbour up to the widest reading, or (on a
  // byte of the run) clears it; the run's first reading is shown.
  const selectByte = Dom.guard(async (i) => {
    const [first, last] = [S.sel[0], S.sel[S.sel.length - 1]];
    let sel = [i];
    if (S.sel.includes(i)) sel = [];
    else if (S.sel.length && S.sel.length < S.mostBytes && (i === first - 1 || i === last + 1)) {
      sel = Array.from({ length: S.sel.length + 1 }, (_, k) => Math.min(first, i) + k);
    }
    await showReadings(sel, S.bits && sel.length === 1 && S.bits.byte === sel[0] ? S.bits : null);
  });

  // The readings of the bytes `sel` (and the run of bits `bits` of its one byte), asked of the service,
  // kept with the choice, and the first of them shown.
  async function showReadings(sel, bits) {
    // the choice at once, so that a click that follows grows it; its readings once the service says
    State.dispatch({ type: 'bytesChosen', sel, bits });
    const found = await readingsOf(sel, bits);
    // a later choice replaced this one while its readings were asked for
    if (found === null) return;
    // the run of bits, where one is chosen, else the bytes
    const first = found.bits[0] || found.bytes[0];
    if (first) await setExpr(first.expr);
  }

  // The readings of the bytes `sel` and the bits `bits`, taken into the state ({ bytes, bits }), or null
  // when a later choice was asked about meanwhile.
  function readingsOf(sel, bits) {
    const of = async (run) => (run ? Service.readings(run) : { readings: [], most_bytes: undefined });
    const ask = async () => {
      const bytes = await of(sel.length ? { at: sel[0], bytes: sel.length } : null);
      const found = await of(bits ? { at: bits.byte, lo: bits.lo, hi: bits.hi } : null);
      return { bytes: bytes.readings, bits: found.readings, most: found.most_bytes || bytes.most_bytes || S.mostBytes };
    };
    return State.load('readings', ask, (found) => ({ readings: found.bytes.concat(found.bits), most_bytes: found.most }),
      { latest: true });
  }

  // The readings of the bytes and bits chosen now, asked again (for a choice put back from before).
  async function refreshReadings() {
    await readingsOf(S.sel, S.bits);
  }

  // The offered reading that `expr` is at one of its scales, with that scale, or null (a reading typed by hand).
  function offeredAs(expr) {
    for (const reading of S.readings || []) {
      const scale = reading.scales.find((x) => x.expr === expr);
      if (scale) return { reading, scale };
    }
    return null;
  }

  // Shows the reading `e` and asks for its values; `onlyWhen`: of the packets that condition holds on only,
  // as a reading Find offers for one kind of message is shown (until another reading is shown).
  const setExpr = Dom.guard(async (e, onlyWhen) => {
    offeredWhen = onlyWhen ? { field: S.field, expr: e, only_when: onlyWhen } : null;
    State.dispatch({ type: 'readingChosen', expr: e });
    if (!e.trim()) return;
    await loadSeries(S.stream, e);
  });

  // The values of `e` over `stream`, taken while that reading is shown (a later reading, or a later ask
  // of this one, replaces them).
  function loadSeries(stream, e) {
    const onlyWhen = conditionOf(S.field, e);
    return State.load('series', () => seriesOf(stream, e, onlyWhen), (series) => ({ series, stream, expr: e }), { latest: true });
  }

  // The condition the table reads `field` as `expr` under (its mapping's `only_when`), or null: the
  // packets of the other kinds of message are not that field's, so Map shows the reading without them.
  function conditionOf(field, expr) {
    const m = field ? design().mappings.find((x) => x.field === field && x.expr === expr) : null;
    if (m) return typeof m.only_when === 'string' && m.only_when.trim() ? m.only_when.trim() : null;
    return offeredWhen && offeredWhen.field === field && offeredWhen.expr === expr ? offeredWhen.only_when : null;
  }
  // The condition of the reading Find showed last, while it is the one shown.
  let offeredWhen = null;

  // The values of `e` over the stream's packets (those `onlyWhen` holds on, where it is given) as the page
  // has them now (`packets`, so that the series is asked again as a recording grows; `all`, the stream's
  // packets the service read), and why there are none when it reads past every packet's end.
  async function seriesOf(stream, e, onlyWhen) {
    const packets = State.streamPackets().length;
    let answer;
    try {
      answer = await Service.series(stream, e, onlyWhen);
    } catch (err) {
      return { error: (err && err.message) || String(err), packets, only_when: onlyWhen };
    }
    const beyond = answer.count === 0 && packets && !onlyWhen ? await pastTheEnd(e) : null;
    const all = typeof answer.packets === 'number' ? answer.packets : packets;
    return Object.assign({}, answer, { packets, all, beyond, only_when: onlyWhen });
  }

  // What a reading that gives no value reads past: the last byte it reads, when no packet of the stream
  // shown is that long (the service says which bytes a reading reads).
  async function pastTheEnd(e) {
    let found;
    try {
      found = (await Service.reads([e])).reads[0];
    } catch (err) {
      return null;
    }
    if (!Array.isArray(found) || !found.length) return null;
    const last = Math.max(...found.map(([position]) => position));
    const longest = Math.max(0, ...State.streamPackets().map((p) => p[2].length / 2));
    if (last < longest) return null;
    return e + ' reads byte ' + last + ', past the end of every packet of this stream: the longest holds ' + longest +
      (longest === 1 ? ' byte (byte 0).' : ' bytes (0 to ' + (longest - 1) + ').');
  }

  // The reading's values follow a recording as it grows: asked again, one question at a time, while the
  // stream holds more packets than the values were read from, or the field's condition has changed.
  const followSeries = Dom.guard(async () => {
    const series = S.series;
    if (State.loading('series') || !series || !S.expr.trim()) return;
    if (series.packets === State.streamPackets().length && series.only_when === conditionOf(S.field, S.expr)) return;
    await loadSeries(S.stream, S.expr);
  });

  const design = () => State.design();

  // What the service writes where the design leaves the id or the provenance empty (its id rule over the
  // design's name, else the source's, and its own words), as its answer of the session says; '' before
  // it has said.
  function serviceDefault(member) {
    const s = State.session();
    const d = s && s.table_defaults;
    return d && typeof d[member] === 'string' ? d[member] : '';
  }

  // Each member of the design as the table will be written with it, as text.
  function designWritten() {
    const d = design();
    const s = State.session();
    const name = d.name || (s && s.name) || '';
    return {
      name, id: d.id || serviceDefault('id'), only_when: d.only_when, instance_expr: d.instance_expr, instance_label: d.instance_label,
      stale_after_ms: String(d.stale_after_ms), provenance: d.provenance || serviceDefault('provenance'), verified_on: d.verified_on || name,
    };
  }

  // Sends the design `d`; gives the service's answer (the draft written from it).
  async function sendDesign(d) {
    const body = Object.assign({}, d, { stream: S.stream });
    // A second change made before the service's draft event comes back builds on this one, not on the
    // design before it; a refusal is followed by the service's own design at the next load.
    State.dispatch({ type: 'designSent', design: body });
    return State.answer('designAnswered', () => Service.design(body));
  }
  const saveDesign = Dom.guard(sendDesign);

  // Puts `expr` in the table as `field` (read only from the packets where `onlyWhen` holds, when one is
  // given); the bytes chosen for it are done with, so that the next click begins a new choice rather than
  // growing this one.
  function addMapping(field, expr, onlyWhen) {
    if (!field) return Dom.toast('Choose which field this is.', true);
    if (!expr || !expr.trim()) return Dom.toast('Select a byte or type an expression first.', true);
    const d = design();
    const had = d.mappings.find((m) => m.field === field);
    // a field already in the table is replaced only when the person says so
    if (had && had.expr !== expr) {
      replaceDialog(field, had.expr, expr, onlyWhen);
      return undefined;
    }
    putInTable(field, expr, onlyWhen);
    return undefined;
  }

  // The design with `field` read as `expr` (and `onlyWhen`), the next reading another field's.
  function withMapping(field, expr, onlyWhen) {
    const d = design();
    const mapping = typeof onlyWhen === 'string' && onlyWhen ? { field, expr, only_when: onlyWhen } : { field, expr };
    d.mappings = d.mappings.filter((m) => m.field !== field).concat([mapping]);
    // the next reading is another field's: the picker asks again
    State.dispatch({ type: 'mappingAdded' });
    return d;
  }

  function putInTable(field, expr, onlyWhen) {
    saveDesign(withMapping(field, expr, onlyWhen));
    Dom.toast(field + ' ← ' + expr);
  }

  // Puts `expr` in the table as `field` as "Use" does, the person having chosen it already (no question
  // when it replaces another reading); gives the draft the service wrote from it. A refusal throws.
  function useReading(field, expr, onlyWhen) {
    return sendDesign(withMapping(field, expr, onlyWhen));
  }

  function replaceDialog(field, was, expr, onlyWhen) {
    const dialog = $('#dialog');
    const replace = () => {
      dialog.close();
      putInTable(field, expr, onlyWhen);
    };
    const keep = h('button', { class: 'primary', onclick: () => dialog.close() }, 'Keep ' + was);
    dialog.replaceChildren(
      h('h2', { id: 'dialog-heading' }, field + ' is already in the table'),
      h('p', null, 'The table reads ' + field + ' as ', h('span', { class: 'mono' }, was), '. Replace it with ',
        h('span', { class: 'mono' }, expr), '?'),
      h('div', { class: 'row end mt-14' },
        h('button', { onclick: replace }, 'Replace with ' + expr),
        keep));
    if (!dialog.open) dialog.showModal();
    keep.focus();
  }

  // Live reads the session's draft once it is checked: checked now, and the state that follows loaded.
  async function readOnLive() {
    await Load.loadState();
    const s = State.session();
    const draft = s && s.draft;
    if (!draft) return null;
    const answer = await State.answer('draftCheckAnswered', () => Service.check(draft), (a) => ({ answer: a, yaml: draft }));
    await Load.loadState();
    return answer;
  }

  // Every note with a value for `key`, withdrawn ones too: the chart shows them hollow, to be restored.
  function notesOnChart(key) {
    if (!key || !S.capture) return [];
    return S.capture.notes
      .filter((n) => n.values && typeof n.values[key] === 'number')
      .map((n) => ({ t: n.t, v: n.values[key], note: n }));
  }

  // Two decimals at most, without trailing zeros.
  function short(v) {
    return String(Math.round(v * 100) / 100);
  }

  // A note's dot offers to withdraw that note, or to restore a withdrawn one.
  function noteDialog(note) {
    const dialog = $('#dialog');
    const act = Dom.guard(async () => {
      dialog.close();
      await Service.toggleWithdrawn(note);
    });
    dialog.replaceChildren(
      h('h2', { id: 'dialog-heading' }, 'The note at ' + Formats.secs(note.t)),
      h('p', { class: 'mono' }, note.text),
      h('p', { class: 'hint' }, note.withdrawn
        ? 'Withdrawn: nothing reads it. Restored, the chart, the solver and the check read it again.'
        : 'A typo? Withdrawn, the note stays in the recording, but the chart, the solver and the check pass over it. You can restore it later.'),
      h('div', { class: 'row end mt-14' },
        h('button', { onclick: () => dialog.close() }, 'Cancel'),
        h('button', { class: 'primary', onclick: act, 'aria-label': (note.withdrawn ? 'Restore this note: ' : 'Withdraw this note: ') +
          note.text + ' at ' + Formats.secs(note.t) }, note.withdrawn ? 'Restore this note' : 'Withdraw this note')));
    if (!dialog.open) dialog.showModal();
  }

  return { selectByte, showReadings, refreshReadings, offeredAs, setExpr, followSeries, conditionOf, design, designWritten, saveDesign,
    addMapping, useReading, readOnLive, notesOnChart, short, noteDialog };
})();
