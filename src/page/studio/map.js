// The Map view: picking bytes, the reading over the capture, the solver, the table so far, new fields.

const MapView = (() => {
  function selectByte(i) {
    if (S.sel.includes(i)) keep({ sel: [] });
    else if (S.sel.length === 1 && Math.abs(S.sel[0] - i) === 1) keep({ sel: [Math.min(S.sel[0], i), Math.max(S.sel[0], i)] });
    else keep({ sel: [i] });
    if (S.sel.length === 1) return setExpr('u8[' + S.sel[0] + ']');
    if (S.sel.length === 2) return setExpr('u16le[' + S.sel[0] + ']');
    render();
    return undefined;
  }

  const setExpr = guard(async (e) => {
    keep({ expr: e, series: null });
    render();
    if (!e.trim()) return;
    let answer;
    try {
      answer = await Service.series(S.stream, e);
    } catch (err) {
      answer = { error: (err && err.message) || String(err) };
    }
    // A later reading replaced this one while it was asked for: its answer is no longer wanted.
    if (S.expr !== e) return;
    keep({ series: answer });
    render();
  });

  function textOr(v) {
    return typeof v === 'string' ? v : '';
  }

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

  const saveDesign = guard(async (d) => {
    const body = Object.assign({}, d, { stream: S.stream });
    // A second change made before the service's draft event comes back builds on this one, not on the
    // design before it; a refusal is followed by the service's own design at the next load.
    designSent(body);
    await Service.design(body);
    keep({ checked: null });
  });

  function addMapping(field, expr) {
    if (!field) return toast('Choose which field this is.', true);
    if (!expr || !expr.trim()) return toast('Select a byte or type an expression first.', true);
    const d = design();
    d.mappings = d.mappings.filter((m) => m.field !== field).concat([{ field, expr }]);
    saveDesign(d);
    toast(field + ' ← ' + expr);
    return undefined;
  }

  function notesFor(key) {
    return notesOnChart(key).filter((m) => !m.note.withdrawn).map((m) => [m.t, m.v]);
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
    const act = guard(async () => {
      dialog.close();
      await toggleWithdrawn(note);
    });
    dialog.replaceChildren(
      h('h2', null, 'The note at ' + secs(note.t)),
      h('p', { class: 'mono' }, note.text),
      h('p', { class: 'hint' }, note.withdrawn
        ? 'Withdrawn: nothing reads it. Restored, the chart, the solver and the check read it again.'
        : 'A typo? Withdrawn, the note stays in the recording, but the chart, the solver and the check pass over it. You can restore it later.'),
      h('div', { class: 'row', style: 'justify-content: flex-end; margin-top: 14px' },
        h('button', { onclick: () => dialog.close() }, 'Cancel'),
        h('button', { class: 'primary', onclick: act }, note.withdrawn ? 'Restore this note' : 'Withdraw this note')));
    if (!dialog.open) dialog.showModal();
  }

  function readersOf(sel) {
    if (sel.length === 1) {
      const i = sel[0];
      return [['u8', 'u8[' + i + ']'], ['i8', 'i8[' + i + ']']];
    }
    if (sel.length === 2) {
      const [a, b] = sel;
      return [['u16le', 'u16le[' + a + ']'], ['u16be', 'u16be[' + a + ']'], ['i16le', 'i16le[' + a + ']'],
        ['min:sec', 'u8[' + a + '] * 60 + u8[' + b + ']']];
    }
    return [];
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

  function fieldHint(f) {
    const kind = f.type === 'int' ? 'whole number' : f.decimals + ' decimal' + (f.decimals > 1 ? 's' : '');
    return kind + ' · plausible ' + f.min + '–' + f.max + (f.unit ? ' ' + f.unit : '') + ' · ' + f.kind + '. ' +
      (f.description || '');
  }

  function fieldSelect() {
    const NEW = '\u0000new';
    const pick = (e) => {
      if (e.target.value === NEW) {
        e.target.value = S.field;
        newFieldDialog();
        return;
      }
      keep({ field: e.target.value });
      render();
    };
    return h('select', { onchange: pick },
      h('option', { value: '', selected: !S.field }, 'Which field is this?'),
      fields().map((f) => h('option', { value: f.key, selected: f.key === S.field }, f.name + (f.unit ? ' (' + f.unit + ')' : ''))),
      h('option', { value: NEW }, '+ A new field…'));
  }

  function pickPanel() {
    const base = baseOf(S.expr);
    const exprInput = draftField('input', 'expr', { class: 'mono fill', placeholder: 'u16le[4] / 10', onchange: (e) => {
      dropDraft('expr');
      setExpr(e.target.value);
    } }, S.expr);
    const f = fieldOf(S.field);
    const series = S.series;
    return h('div', { class: 'panel' },
      h('h2', null, headingOf('map', session())),
      h('p', { class: 'hint' }, 'Click a byte, or two neighbours for a two-byte number. The chart shows that reading ' +
        'over the whole capture; the dots are your notes for the chosen field.'),
      streamPicker(),
      gridEl(true), marksKeyEl(),
      timelineEl(),
      bitsEl(),
      h('div', { class: 'row', style: 'margin-top: 10px' },
        readersOf(S.sel).concat(bitReaders()).map(([name, e]) => h('button', { class: e === base ? 'primary' : null, onclick: () => setExpr(e) }, name)),
        S.sel.length ? [['× 1', ''], ['÷ 10', ' / 10'], ['÷ 100', ' / 100'], ['× 10', ' * 10']].map(([label, suffix]) =>
          h('button', { class: 'small ghost', onclick: () => setExpr(scaled(S.expr, suffix)) }, label)) : null),
      h('label', null, 'Reading (the table language; edit freely)'),
      h('div', { class: 'row' }, exprInput, fieldSelect(),
        h('button', { class: 'primary', onclick: () => addMapping(S.field, onScreen(exprInput).value) }, 'Add to table')),
      f ? h('p', { class: 'muted' }, fieldHint(f)) : null,
      series && series.error !== undefined ? h('div', { class: 'problem' }, series.error) : null,
      series && series.error === undefined
        ? h('p', { class: 'muted' }, series.count + ' values, from ' + (series.min === null ? '–' : short(series.min)) +
          ' to ' + (series.max === null ? '–' : short(series.max)))
        : null,
      region('map-chart', mapChart(series)));
  }

  function solvePanel() {
    const solve = guard(async () => {
      keep({ solve: await Service.solve(S.stream) });
      render();
    });
    const show = (key, expr) => {
      if (fieldOf(key)) keep({ field: key });
      keep({ sel: [] });
      setExpr(expr);
    };
    const keys = S.solve && S.solve.fields ? Object.entries(S.solve.fields) : [];
    return h('div', { class: 'panel' },
      h('h2', null, 'Find it for me'),
      h('p', { class: 'hint' }, 'Tries every position, width and scale against the values you noted, best fit first.'),
      h('button', { class: 'primary', onclick: solve }, 'Find the bytes from my notes'),
      keys.map(([key, answer]) => {
        const known = !!fieldOf(key);
        const candidates = answer.candidates || [];
        return h('div', { class: 'group', style: 'margin-top: 12px' },
          h('div', { class: 'group-head' }, h('b', null, key + ' · ' + answer.notes + ' note' + (answer.notes > 1 ? 's' : '') +
            (known ? '' : ' · not a registry field'))),
          candidates.length ? h('ul', { class: 'list' }, candidates.map((c, rank) => h('li', null,
            h('span', { class: 'mono fill' }, c.expr),
            h('span', { class: c.fits === c.notes ? 'badge good' : 'badge' }, c.fits + ' of ' + c.notes),
            h('span', { class: 'muted' }, '±' + (typeof c.mean_error === 'number' ? c.mean_error.toFixed(1) : '–')),
            h('button', { class: 'small', onclick: () => show(key, c.expr) }, 'Show'),
            // the best fit is the answer; the rest stay plain so that it stands out
            known ? h('button', { class: rank === 0 ? 'small primary' : 'small', onclick: () => addMapping(key, c.expr) }, 'Use') : null)))
            : h('p', { class: 'muted' }, 'No reading of the packets gives these values.'));
      }));
  }

  // Live reads with the draft only once it is checked: the check runs first, or Live says why it cannot.
  const watchLive = guard(async () => {
    const s = session();
    const draft = s && s.draft;
    if (!draft) {
      setTab('live');
      toast('Nothing is mapped yet, so nothing reads it: map a field first.', true);
      return;
    }
    const answer = await Service.check(draft);
    if (!S.yamlDirty) keep({ checked: Object.assign({}, answer, { yaml: draft }) });
    await loadState();
    setTab('live');
    if (answer.compiled === false) toast('Live cannot use the table: it does not compile. Save shows why.', true);
    else if (s.from_file) toast('This is a recording: Live shows the table on the device itself. Choose it in Devices.');
  });

  function designPanel() {
    const s = session();
    const d = design();
    const set = (member) => (e) => {
      const next = design();
      const v = e.target.value;
      if (member === 'stale_after_ms') {
        const n = v.trim() ? decimalOf(v) : 0;
        if (n === null) {
          toast(PLAIN_NUMBER, true);
          return;
        }
        next.stale_after_ms = n === 0 ? 3000 : n;
      } else {
        next[member] = v;
      }
      saveDesign(next);
    };
    const input = (member, placeholder, cls) => h('input', { class: cls || null, value: String(d[member]), placeholder,
      style: 'width: 100%', onchange: set(member) });
    const show = (m) => {
      keep({ field: m.field, sel: [] });
      setExpr(m.expr);
    };
    const remove = (m) => {
      const next = design();
      next.mappings = next.mappings.filter((x) => x.field !== m.field);
      saveDesign(next);
    };
    return h('div', { class: 'panel' },
      h('h2', null, 'The table so far'),
      s.draft_edited ? h('div', { class: 'problem' }, 'The table text was edited by hand in Save: changing anything here rewrites it.') : null,
      d.mappings.length ? h('ul', { class: 'list' }, d.mappings.map((m) => h('li', null,
        h('b', null, m.field), h('span', { class: 'fill' }, '← ', h('span', { class: 'mono' }, m.expr)),
        h('button', { class: 'small ghost', onclick: () => show(m) }, 'Show'),
        h('button', { class: 'small ghost', onclick: () => remove(m) }, 'Remove'))))
        : [h('p', { class: 'muted' }, 'Nothing mapped yet.'), keptElsewhere()],
      h('label', null, 'Device name'), input('name', 'e.g. ' + s.name),
      h('label', null, 'Table id (file name)'), input('id', 'made from the name'),
      h('label', null, 'Only read packets when… (optional)'), input('only_when', 'e.g. u8[2] == 0', 'mono'),
      h('div', { class: 'row', style: 'align-items: flex-end' },
        h('div', { class: 'fill' }, h('label', null, 'What tells two of these apart (optional)'), input('instance_expr', 'e.g. u8[3]', 'mono')),
        h('div', { style: 'width: 130px' }, h('label', null, 'Called'), input('instance_label', 'e.g. bike'))),
      h('label', null, 'Silent after (ms)'), input('stale_after_ms', '3000'),
      h('label', null, 'Where this knowledge comes from'), input('provenance', 'e.g. My own capture, compared with the device’s display.'),
      h('label', null, 'Device and firmware checked on'), input('verified_on', 'e.g. ' + s.name),
      h('div', { class: 'row', style: 'margin-top: 12px' },
        h('button', { onclick: watchLive }, 'Next: watch it live →'),
        h('button', { class: 'ghost', onclick: () => setTab('save') }, 'Check and save →'),
        h('button', { class: 'ghost', onclick: downloadCsv, disabled: !d.mappings.length,
          title: d.mappings.length ? 'The values of the table so far over this recording' : 'Nothing is mapped yet' }, 'Download CSV')));
  }

  function viewMap() {
    if (!session()) return needSession('Choose a device or open a capture first.');
    return h('div', { class: 'cols' },
      h('div', null, pickPanel()),
      h('div', null, solvePanel(), designPanel()));
  }

  function newFieldDialog() {
    const dialog = $('#dialog');
    const similar = h('div', { id: 'nf-similar' });
    const labelled = (label, control, style) => h('div', { style }, h('label', null, label), control);
    const options = (pairs, chosen) => pairs.map(([text, value]) => h('option', { value, selected: value === chosen }, text));
    const post = guard(async (confirmNew) => {
      const value = (id) => $('#' + id).value;
      const body = {
        key: value('nf-key').trim(),
        name: value('nf-name'),
        unit: value('nf-unit'),
        type: value('nf-type'),
        decimals: Number(value('nf-decimals')) || 1,
        min: Number(value('nf-min')),
        max: Number(value('nf-max')),
        kind: value('nf-kind'),
        description: value('nf-description'),
        confirm_new: confirmNew,
      };
      const answer = await Service.field(body);
      if (Array.isArray(answer.similar)) {
        const use = (key) => {
          keep({ field: key });
          dialog.close();
          render();
        };
        similar.replaceChildren(
          h('div', { class: 'problem' }, 'Fields like this already exist. Use one of them if it means the same thing:'),
          h('ul', { class: 'list' }, answer.similar.map((f) => h('li', null,
            h('b', null, f.key),
            h('span', { class: 'muted fill' }, f.name + (f.unit ? ' (' + f.unit + ')' : '') + ' — ' + (f.description || '')),
            h('button', { class: 'small', onclick: () => use(f.key) }, 'Use this')))),
          h('button', { onclick: () => post(true) }, 'Mine is different: add it'));
        return;
      }
      dialog.close();
      await loadState();
      keep({ field: answer.key });
      toast('Field ' + answer.key + ' added to registry/fields (experimental)');
      render();
    });
    dialog.replaceChildren(
      h('h2', null, 'A new field'),
      h('p', { class: 'hint' }, 'Only for a measurement the registry has no field for. It starts as experimental.'),
      h('div', { class: 'row' },
        labelled('Key (lower case, _)', h('input', { id: 'nf-key', placeholder: 'body_temperature' })),
        labelled('Name', h('input', { id: 'nf-name', placeholder: 'Body temperature' })),
        labelled('Unit', h('input', { id: 'nf-unit', placeholder: '°C', style: 'width: 80px' }))),
      h('div', { class: 'row' },
        labelled('Number', h('select', { id: 'nf-type' }, options([['whole number', 'int'], ['decimal', 'decimal']], 'int'))),
        labelled('Decimals', h('input', { id: 'nf-decimals', type: 'number', min: 1, max: 4, value: '1', style: 'width: 80px' })),
        labelled('Lowest plausible', h('input', { id: 'nf-min', type: 'number', value: '0', style: 'width: 110px' })),
        labelled('Highest plausible', h('input', { id: 'nf-max', type: 'number', value: '100', style: 'width: 110px' })),
        labelled('Kind', h('select', { id: 'nf-kind' }, options([['the value right now', 'instantaneous'],
          ['a running total', 'cumulative'], ['one thing that happened', 'event'], ['a setting or state', 'state']], 'instantaneous')))),
      h('label', null, 'What it means, in a sentence'),
      h('input', { id: 'nf-description', style: 'width: 100%', placeholder: 'Core body temperature right now, in degrees Celsius.' }),
      similar,
      h('div', { class: 'row', style: 'justify-content: flex-end; margin-top: 14px' },
        h('button', { class: 'ghost', onclick: () => dialog.close() }, 'Cancel'),
        h('button', { class: 'primary', onclick: () => post(false) }, 'Add field')));
    if (!dialog.open) dialog.showModal();
  }

  // The chart with the notes on it; redrawn alone when a note comes.
  function redrawChart() {
    redrawRegion('map-chart', () => mapChart(S.series));
  }

  function mapChart(series) {
    const points = (series && series.points) || [];
    const kept = T.overlays.filter((o) => o.stream === S.stream && o.expr !== S.expr);
    const colour = (k) => CHART_COLOURS[1 + (k % (CHART_COLOURS.length - 1))];
    const f = fieldOf(S.field);
    const unit = (f && f.unit) || '';
    const lines = [{ label: S.expr || 'reading', points, colour: '--accent', width: 1.6, unit }].concat(kept.map((o, k) => ({
      label: o.expr, points: o.points, colour: colour(k), dash: true, unit: o.unit })));
    // a kept reading keeps the unit of the field it was read as
    const keep = () => {
      keepTools({ overlays: T.overlays.filter((o) => o.expr !== S.expr || o.stream !== S.stream)
        .concat([{ expr: S.expr, stream: S.stream, points, unit }]).slice(-3) });
      render();
    };
    const drop = (o) => () => {
      keepTools({ overlays: T.overlays.filter((x) => x !== o) });
      render();
    };
    const legend = [points.length ? legendItem(S.expr, '--accent', false, null, unit) : null,
      kept.map((o, k) => legendItem(o.expr, colour(k), true, drop(o), o.unit)),
      h('button', { class: 'small ghost', disabled: !points.length, onclick: keep,
        title: 'Keep this reading on the chart and compare another with it' }, 'Keep to compare')].flat();
    return chartEl({ id: 'map', cls: 'chart', width: 1200, height: 380, radius: 9, lines, legend,
      notes: noteMarks(S.field), empty: 'Select a byte to see its values here.' });
  }

  return { redrawChart, selectByte, setExpr, design, saveDesign, addMapping, notesOnChart, short, noteDialog,
    scaled, viewMap, mapChart };
})();
const { redrawChart, selectByte, setExpr, design, saveDesign, addMapping, notesOnChart, short, noteDialog,
  scaled, viewMap, mapChart } = MapView;
