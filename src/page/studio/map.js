// The Map view: picking bytes, the reading over the capture, the solver, the table so far, new fields.

/* global Charts, Chrome, Dom, Grid, Load, Morph, Reading, Service, State, Table, Work */
const MapView = (() => {
  const { S } = State;
  const { $, h } = Dom;

  // The readings the service offers for the chosen bytes and bits, and the scales of the one shown: a
  // reading typed by hand has no scales to offer.
  function readerButtons() {
    const shown = Reading.offeredAs(S.expr);
    const readers = (S.readings || []).map((r) => h('button', { class: shown && shown.reading === r ? 'primary' : null,
      title: r.solver ? 'The solver tries this reading too' : null, onclick: () => Reading.setExpr(r.expr) }, r.name));
    const scales = shown ? shown.reading.scales.map((x) => h('button', { class: 'small ghost', onclick: () => Reading.setExpr(x.expr) },
      x.label)) : [];
    return readers.concat(scales);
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
      Chrome.keep({ field: e.target.value });
    };
    return h('select', { onchange: pick, 'aria-label': 'Which field this reading is' },
      h('option', { value: '', selected: !S.field }, 'Which field is this?'),
      State.fields().map((f) => h('option', { value: f.key, selected: f.key === S.field }, f.name + (f.unit ? ' (' + f.unit + ')' : ''))),
      h('option', { value: NEW }, '+ A new field…'));
  }

  function pickPanel() {
    const exprInput = Chrome.draftField('input', 'expr', { id: 'map-expr', class: 'mono fill', placeholder: 'u16le[4] / 10', onchange: (e) => {
      State.dropDraft('expr');
      Reading.setExpr(e.target.value);
    } }, S.expr);
    const f = State.fieldOf(S.field);
    const series = S.series;
    return h('div', { class: 'panel' },
      h('h2', null, Chrome.headingOf('map', State.session())),
      h('p', { class: 'hint' }, 'Click a byte, then its neighbours for a longer number (up to four). The chart shows that reading ' +
        'over the whole capture; the dots are your notes for the chosen field.'),
      Grid.streamPicker(),
      Grid.gridEl(true), Grid.marksKeyEl(),
      Grid.timelineEl(),
      Grid.bitsEl(),
      h('div', { class: 'row mt-10' },
        readerButtons()),
      h('label', { for: 'map-expr' }, 'Reading (the table language; edit freely)'),
      h('div', { class: 'row' }, exprInput, fieldSelect(),
        h('button', { class: 'primary', onclick: () => Reading.addMapping(S.field, Morph.onScreen(exprInput).value) }, 'Add to table')),
      f ? h('p', { class: 'muted' }, fieldHint(f)) : null,
      series && series.error !== undefined ? h('div', { class: 'problem' }, series.error) : null,
      series && series.error === undefined
        ? h('p', { class: 'muted' }, series.count + ' values, from ' + (series.min === null ? '–' : Reading.short(series.min)) +
          ' to ' + (series.max === null ? '–' : Reading.short(series.max)))
        : null,
      Chrome.region('map-chart', mapChart(series)));
  }

  function solvePanel() {
    const solve = Dom.guard(async () => {
      Chrome.keep({ solve: await Service.solve(S.stream) });
    });
    const show = (key, expr) => {
      State.keep(State.fieldOf(key) ? { field: key, sel: [] } : { sel: [] });
      Reading.setExpr(expr);
    };
    const keys = S.solve && S.solve.fields ? Object.entries(S.solve.fields) : [];
    return h('div', { class: 'panel' },
      h('h2', null, 'Find it for me'),
      h('p', { class: 'hint' }, 'Tries every position, width and scale against the values you noted, best fit first.'),
      h('button', { class: 'primary', onclick: solve }, 'Find the bytes from my notes'),
      keys.map(([key, answer]) => {
        const known = !!State.fieldOf(key);
        const candidates = answer.candidates || [];
        return h('div', { class: 'group mt-12' },
          h('div', { class: 'group-head' }, h('b', null, key + ' · ' + answer.notes + ' note' + (answer.notes > 1 ? 's' : '') +
            (known ? '' : ' · not a registry field'))),
          candidates.length ? h('ul', { class: 'list' }, candidates.map((c, rank) => h('li', null,
            h('span', { class: 'mono fill' }, c.expr),
            h('span', { class: c.fits === c.notes ? 'badge good' : 'badge' }, c.fits + ' of ' + c.notes),
            h('span', { class: 'muted' }, '±' + (typeof c.mean_error === 'number' ? c.mean_error.toFixed(1) : '–')),
            h('button', { class: 'small', onclick: () => show(key, c.expr) }, 'Show'),
            // the best fit is the answer; the rest stay plain so that it stands out
            known ? h('button', { class: rank === 0 ? 'small primary' : 'small', onclick: () => Reading.addMapping(key, c.expr) }, 'Use') : null)))
            : h('p', { class: 'muted' }, 'No reading of the packets gives these values.'));
      }));
  }

  // Live reads with the draft only once it is checked: the check runs first, or Live says why it cannot.
  const watchLive = Dom.guard(async () => {
    const s = State.session();
    const draft = s && s.draft;
    if (!draft) {
      Chrome.setTab('live');
      Dom.toast('Nothing is mapped yet, so nothing reads it: map a field first.', true);
      return;
    }
    const answer = await Service.check(draft);
    if (!S.yamlDirty) State.keep({ checked: Object.assign({}, answer, { yaml: draft }) });
    await Load.loadState();
    Chrome.setTab('live');
    if (answer.compiled === false) Dom.toast('Live cannot use the table: it does not compile. Save shows why.', true);
    else if (s.from_file) Dom.toast('This is a recording: Live shows the table on the device itself. Choose it in Devices.');
  });

  function designPanel() {
    const s = State.session();
    const d = Reading.design();
    const set = (member) => (e) => {
      const next = Reading.design();
      const v = e.target.value;
      if (member === 'stale_after_ms') {
        const n = v.trim() ? State.decimalOf(v) : 0;
        if (n === null) {
          Dom.toast(State.PLAIN_NUMBER, true);
          return;
        }
        next.stale_after_ms = n === 0 ? 3000 : n;
      } else {
        next[member] = v;
      }
      Reading.saveDesign(next);
    };
    const input = (member, placeholder, cls) => h('input', { id: 'design-' + member, class: cls ? 'wide ' + cls : 'wide',
      value: String(d[member]), placeholder, onchange: set(member) });
    const label = (member, words) => h('label', { for: 'design-' + member }, words);
    const show = (m) => {
      State.keep({ field: m.field, sel: [] });
      Reading.setExpr(m.expr);
    };
    const remove = (m) => {
      const next = Reading.design();
      next.mappings = next.mappings.filter((x) => x.field !== m.field);
      Reading.saveDesign(next);
    };
    return h('div', { class: 'panel' },
      h('h2', null, 'The table so far'),
      s.draft_edited ? h('div', { class: 'problem' }, 'The table text was edited by hand in Save: changing anything here rewrites it.') : null,
      d.mappings.length ? h('ul', { class: 'list' }, d.mappings.map((m) => h('li', null,
        h('b', null, m.field), h('span', { class: 'fill' }, '← ', h('span', { class: 'mono' }, m.expr)),
        h('button', { class: 'small ghost', onclick: () => show(m) }, 'Show'),
        h('button', { class: 'small ghost', onclick: () => remove(m) }, 'Remove'))))
        : [h('p', { class: 'muted' }, 'Nothing mapped yet.'), Work.keptElsewhere()],
      label('name', 'Device name'), input('name', 'e.g. ' + s.name),
      label('id', 'Table id (file name)'), input('id', 'made from the name'),
      label('only_when', 'Only read packets when… (optional)'), input('only_when', 'e.g. u8[2] == 0', 'mono'),
      h('div', { class: 'row bottom' },
        h('div', { class: 'fill' }, label('instance_expr', 'What tells two of these apart (optional)'), input('instance_expr', 'e.g. u8[3]', 'mono')),
        h('div', { class: 'w-130' }, label('instance_label', 'Called'), input('instance_label', 'e.g. bike'))),
      label('stale_after_ms', 'Silent after (ms)'), input('stale_after_ms', '3000'),
      label('provenance', 'Where this knowledge comes from'), input('provenance', 'e.g. My own capture, compared with the device’s display.'),
      label('verified_on', 'Device and firmware checked on'), input('verified_on', 'e.g. ' + s.name),
      h('div', { class: 'row mt-12' },
        h('button', { onclick: watchLive }, 'Next: watch it live →'),
        h('button', { class: 'ghost', onclick: () => Chrome.setTab('save') }, 'Check and save →'),
        h('button', { class: 'ghost', onclick: Table.downloadCsv, disabled: !d.mappings.length,
          title: d.mappings.length ? 'The values of the table so far over this recording' : 'Nothing is mapped yet' }, 'Download CSV')));
  }

  function viewMap() {
    if (!State.session()) return Chrome.needSession('Choose a device or open a capture first.');
    return h('div', { class: 'cols' },
      h('div', null, pickPanel()),
      h('div', null, solvePanel(), designPanel()));
  }

  function newFieldDialog() {
    const dialog = $('#dialog');
    const similar = h('div', { id: 'nf-similar' });
    const labelled = (label, control) => h('div', null, h('label', { for: control.id }, label), control);
    const options = (pairs, chosen) => pairs.map(([text, value]) => h('option', { value, selected: value === chosen }, text));
    const post = Dom.guard(async (confirmNew) => {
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
          dialog.close();
          Chrome.keep({ field: key });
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
      await Load.loadState();
      Chrome.keep({ field: answer.key });
      Dom.toast('Field ' + answer.key + ' added to registry/fields (experimental)');
    });
    dialog.replaceChildren(
      h('h2', null, 'A new field'),
      h('p', { class: 'hint' }, 'Only for a measurement the registry has no field for. It starts as experimental.'),
      h('div', { class: 'row' },
        labelled('Key (lower case, _)', h('input', { id: 'nf-key', placeholder: 'body_temperature' })),
        labelled('Name', h('input', { id: 'nf-name', placeholder: 'Body temperature' })),
        labelled('Unit', h('input', { id: 'nf-unit', placeholder: '°C', class: 'w-80' }))),
      h('div', { class: 'row' },
        labelled('Number', h('select', { id: 'nf-type' }, options([['whole number', 'int'], ['decimal', 'decimal']], 'int'))),
        labelled('Decimals', h('input', { id: 'nf-decimals', type: 'number', min: 1, max: 4, value: '1', class: 'w-80' })),
        labelled('Lowest plausible', h('input', { id: 'nf-min', type: 'number', value: '0', class: 'w-110' })),
        labelled('Highest plausible', h('input', { id: 'nf-max', type: 'number', value: '100', class: 'w-110' })),
        labelled('Kind', h('select', { id: 'nf-kind' }, options([['the value right now', 'instantaneous'],
          ['a running total', 'cumulative'], ['one thing that happened', 'event'], ['a setting or state', 'state']], 'instantaneous')))),
      h('label', { for: 'nf-description' }, 'What it means, in a sentence'),
      h('input', { id: 'nf-description', class: 'wide', placeholder: 'Core body temperature right now, in degrees Celsius.' }),
      similar,
      h('div', { class: 'row end mt-14' },
        h('button', { class: 'ghost', onclick: () => dialog.close() }, 'Cancel'),
        h('button', { class: 'primary', onclick: () => post(false) }, 'Add field')));
    if (!dialog.open) dialog.showModal();
  }

  // The chart with the notes on it; redrawn alone when a note comes.
  function redrawChart() {
    Chrome.redrawRegion('map-chart', () => mapChart(S.series));
  }

  function mapChart(series) {
    const points = (series && series.points) || [];
    const kept = S.overlays.filter((o) => o.stream === S.stream && o.expr !== S.expr);
    const colour = (k) => Charts.CHART_COLOURS[1 + (k % (Charts.CHART_COLOURS.length - 1))];
    const f = State.fieldOf(S.field);
    const unit = (f && f.unit) || '';
    const drop = (o) => () => {
      Chrome.keep({ overlays: S.overlays.filter((x) => x !== o) });
    };
    // each line by the field it was read as, and its unit
    const lines = [{ label: Charts.fieldLabel(S.field), expr: S.expr, points, colour: '--accent', width: 1.6, unit }].concat(kept.map((o, k) => ({ label: Charts.fieldLabel(o.field), expr: o.expr, points: o.points, colour: colour(k), dash: true,
        unit: o.unit, remove: drop(o) })));
    // a kept reading keeps the field and unit it was read as
    const keep = () => {
      Chrome.keep({ overlays: S.overlays.filter((o) => o.expr !== S.expr || o.stream !== S.stream)
        .concat([{ expr: S.expr, stream: S.stream, points, unit, field: S.field }]).slice(-3) });
    };
    const legend = [...Charts.legendOf(points.length ? lines : lines.slice(1)),
      h('button', { class: 'small ghost', disabled: !points.length, onclick: keep,
        title: 'Keep this reading on the chart and compare another with it' }, 'Keep to compare')];
    return Charts.chartEl({ id: 'map', cls: 'chart', width: 1200, height: 380, radius: 9, lines, legend, eachOwnScale: true,
      notes: Charts.noteMarks(S.field), empty: 'Select a byte to see its values here.' });
  }

  return { redrawChart, viewMap, mapChart };
})();
