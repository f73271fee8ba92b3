// Map's actions and readings of the state that the grid, the charts and the table share with Map's
// view: choosing bytes and a reading, the table's design and its changes, and the notes of a field.

/* global Chrome, Dom, Service, State */
const Reading = (() => {
  const { S } = State;
  const { $, h } = Dom;

  function selectByte(i) {
    let sel = [i];
    if (S.sel.includes(i)) sel = [];
    else if (S.sel.length === 1 && Math.abs(S.sel[0] - i) === 1) sel = [Math.min(S.sel[0], i), Math.max(S.sel[0], i)];
    if (sel.length === 1) return setExpr('u8[' + sel[0] + ']', { sel });
    if (sel.length === 2) return setExpr('u16le[' + sel[0] + ']', { sel });
    Chrome.keep({ sel });
    return undefined;
  }

  // Shows the reading `e` (with the page's other `parts` changed along with it) and asks for its values.
  const setExpr = Dom.guard(async (e, parts) => {
    Chrome.keep(Object.assign({}, parts, { expr: e, series: null }));
    if (!e.trim()) return;
    let answer;
    try {
      answer = await Service.series(S.stream, e);
    } catch (err) {
      answer = { error: (err && err.message) || String(err) };
    }
    // A later reading replaced this one while it was asked for: its answer is no longer wanted.
    if (S.expr !== e) return;
    Chrome.keep({ series: answer });
  });

  function textOr(v) {
    return typeof v === 'string' ? v : '';
  }

  function design() {
    const d = (State.session() && State.session().design) || {};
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

  const saveDesign = Dom.guard(async (d) => {
    const body = Object.assign({}, d, { stream: S.stream });
    // A second change made before the service's draft event comes back builds on this one, not on the
    // design before it; a refusal is followed by the service's own design at the next load.
    Chrome.redraw(State.designSent(body));
    await Service.design(body);
    Chrome.keep({ checked: null });
  });

  function addMapping(field, expr) {
    if (!field) return Dom.toast('Choose which field this is.', true);
    if (!expr || !expr.trim()) return Dom.toast('Select a byte or type an expression first.', true);
    const d = design();
    d.mappings = d.mappings.filter((m) => m.field !== field).concat([{ field, expr }]);
    saveDesign(d);
    Dom.toast(field + ' ← ' + expr);
    return undefined;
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
      h('h2', null, 'The note at ' + State.secs(note.t)),
      h('p', { class: 'mono' }, note.text),
      h('p', { class: 'hint' }, note.withdrawn
        ? 'Withdrawn: nothing reads it. Restored, the chart, the solver and the check read it again.'
        : 'A typo? Withdrawn, the note stays in the recording, but the chart, the solver and the check pass over it. You can restore it later.'),
      h('div', { class: 'row', style: 'justify-content: flex-end; margin-top: 14px' },
        h('button', { onclick: () => dialog.close() }, 'Cancel'),
        h('button', { class: 'primary', onclick: act }, note.withdrawn ? 'Restore this note' : 'Withdraw this note')));
    if (!dialog.open) dialog.showModal();
  }

  // The reading without its scale. Brackets that a scale put around a reading go with the scale, so
  // scaling twice never nests them.
  function baseOf(expr) {
    const bare = expr.replace(/ [/*] [0-9]+$/, '');
    if (bare !== expr && enclosed(bare)) return bare.slice(1, -1);
    return bare;
  }

  // Whether the first bracket of a text closes at its very end: (a) * (b) is not enclosed.
  function enclosed(text) {
    if (!text.startsWith('(') || !text.endsWith(')')) return false;
    let depth = 0;
    for (let i = 0; i < text.length; i++) {
      depth += text[i] === '(' ? 1 : text[i] === ')' ? -1 : 0;
      if (depth === 0 && i < text.length - 1) return false;
    }
    return true;
  }

  function scaled(expr, suffix) {
    const base = baseOf(expr);
    return suffix && base.includes(' ') ? '(' + base + ')' + suffix : base + suffix;
  }

  return { selectByte, setExpr, design, saveDesign, addMapping, notesOnChart, short, noteDialog, baseOf, scaled };
})();
