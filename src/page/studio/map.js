// The Map view: picking bytes, the reading over the capture, the solver, the table so far, new fields.

/* global Charts, Chrome, Dom, Formats, Grid, Load, Reading, Service, State, Table, Work */
const MapView = (() => {
  const S = State.view;
  const { $, h } = Dom;

  // Map draws in regions (what is chosen, the chart, the solver's answer, the table so far), each redrawn
  // alone when a part it shows changes; the reading's field and the design's fields stand outside them,
  // built once with the view and given a new value only when the state's own value changes, so that no
  // event or action rebuilds a field the person is typing in.
  function bound(el, value) {
    el.shownValue = value;
    return el;
  }

  // Writes `value` into the field when it is not what the field was last given: text typed over an
  // unchanged value stays.
  function follow(el, value) {
    if (!el || el.shownValue === value) return;
    // text being typed over what was shown stays: the field takes the state's value once it is left
    if (el === document.activeElement && el.shownValue !== undefined && el.shownValue !== null && el.value !== el.shownValue) return;
    el.value = value;
    el.shownValue = value;
  }

  // The readings the service offers for the chosen bytes and bits, and the scales of the one shown: a
  // reading typed by hand has no scales to offer.
  const readerButtons = State.region('map-readers', { build: () => {
    const shown = Reading.offeredAs(S.expr);
    const readers = (S.readings || []).map((r) => h('button', { class: shown && shown.reading === r ? 'primary' : null,
      title: r.solver ? 'The solver tries this reading too' : null, onclick: () => Reading.setExpr(r.expr) }, r.name));
    const scales = shown ? shown.reading.scales.map((x) => h('button', { class: 'small ghost', onclick: () => Reading.setExpr(x.expr) },
      x.label)) : [];
    return h('div', { class: 'row mt-10' }, readers.concat(scales));
  } });

  function fieldHint(f) {
    const kind = f.type === 'int' ? 'whole number' : f.decimals + ' decimal' + (f.decimals > 1 ? 's' : '');
    return kind + ' · plausible ' + f.min + '–' + f.max + (f.unit ? ' ' + f.unit : '') + ' · ' + f.kind + '. ' +
      (f.description || '');
  }

  const fieldSelect = State.region('map-field', { build: () => {
    const NEW = '\u0000new';
    const pick = (e) => {
      if (e.target.value === NEW) {
        e.target.value = S.field;
        newFieldDialog();
        return;
      }
      State.dispatch({ type: 'fieldChosen', field: e.target.value });
    };
    // (a region of its own: the choice and the registry's fields draw it again, the focus staying on it)
    return h('span', null, h('select', { onchange: pick, 'aria-label': 'Which field this reading is' },
      h('option', { value: '', selected: !S.field }, 'Which field is this?'),
      State.fields().map((f) => h('option', { value: f.key, selected: f.key === S.field }, f.name + (f.unit ? ' (' + f.unit + ')' : ''))),
      h('option', { value: NEW }, '+ A new field…')));
  } });

  const fieldHintEl = State.region('map-hint', { build: () => {
    const f = State.fieldOf(S.field);
    return h('p', { class: 'muted', hidden: !f }, f ? fieldHint(f) : '');
  } });

  // "1 value", "12 values".
  function values(n) {
    return n + (n === 1 ? ' value' : ' values');
  }

  // What the reading gives over the stream, in words: its count and range, why it gives none, or its error.
  const seriesEl = State.region('map-values', { build: () => {
    const series = S.series;
    let el = h('p', { class: 'muted', hidden: true });
    if (series && series.error !== undefined) el = h('div', { class: 'problem' }, series.error);
    else if (series && series.count === 0 && series.beyond) el = h('div', { class: 'problem' }, series.beyond);
    else if (series) {
      const range = values(series.count) + ', from ' + (series.min === null ? '–' : Reading.short(series.min)) +
        ' to ' + (series.max === null ? '–' : Reading.short(series.max));
      if (series.only_when) {
        // a field of one kind of message: the chart and the grid leave the other kinds' packets out, and say so
        el = h('p', { class: 'muted', 'data-only-when': series.only_when },
          (series.count === 0 ? 'No values: ' + S.field + ' reads no packet of this stream, '
            : S.field + ' reads ' + series.count + ' of ' + series.all + ' packets, ') + 'only those where ',
          h('span', { class: 'mono' }, series.only_when), series.count === 0 ? '.' : ': ' + range + '.');
      } else {
        el = h('p', { class: 'muted' }, series.count === 0 ? 'No values: no packet of this stream gives this reading.' : range);
      }
    }
    return el;
  } });

  function exprField() {
    return bound(h('input', { id: 'map-expr', class: 'mono fill', placeholder: 'u16le[4] / 10', 'data-focus': 'expr', value: S.expr,
      onchange: (e) => Reading.setExpr(e.target.value) }), S.expr);
  }

  // The reading's field on screen, which follows the state.
  const exprOnScreen = () => document.querySelector('#main [data-focus="expr"]');

  function pickPanel() {
    const expr = exprField();
    return h('div', { class: 'panel' },
      h('h2', null, Chrome.headingOf('map', State.session())),
      h('p', { class: 'hint' }, 'Click a byte, then its neighbours for a longer number (up to four). The chart shows that reading ' +
        'over the whole capture; the dots are your notes for the chosen field.'),
      streamEl(),
      Grid.gridEl(true), Grid.marksKeyEl(),
      Grid.timelineEl(),
      Grid.bitsEl(),
      readerButtons(),
      h('label', { for: 'map-expr' }, 'Reading (the table language; edit freely)'),
      h('div', { class: 'row' }, expr, fieldSelect(),
        h('button', { class: 'primary', onclick: () => Reading.addMapping(S.field, expr.value) }, 'Add to table')),
      fieldHintEl(),
      seriesEl(),
      chartEl());
  }
  const streamEl = State.region('map-stream', { build: () => h('div', null, Grid.streamPicker()) });

  // Fewer different noted values than this fit a byte that merely held them as well as the field.
  const TELL_APART = 3;

  // "u8[2] and u16le[2] read the same so far: note power above 255 W to tell them apart".
  function readAlike(open) {
    const names = open.readings || [];
    const listed = names.length > 1 ? names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1] : names.join('');
    return listed + ' read the same so far: ' + open.tell_apart + ' to tell them apart';
  }

  // The service's judgement of a field's readings over the whole stream: the reading it recommends
  // ({ expr, only_when, words }) or null with the reason; undefined from a service that does not judge,
  // whose answer the page reads as before (the best fit, or the reading of `undecided` that reaches the
  // field's range).
  function judged(answer) {
    if (!('recommended' in answer)) return undefined;
    const r = answer.recommended;
    return r && typeof r.expr === 'string' ? r : null;
  }

  // The condition a reading holds under (its kind of message), or null.
  const onlyWhenOf = (r) => (r && typeof r.only_when === 'string' && r.only_when ? r.only_when : null);

  // Why a reading is doubted, in words: "byte 8 changes on every packet, as a checksum does".
  const doubtsOf = (c) => (Array.isArray(c.doubts) ? c.doubts.filter((d) => d && typeof d.words === 'string' && d.words) : []);

  // What a field's answer says when Find is pressed: the recommended reading and its fit, or why none is.
  function solvedWords(key, a) {
    const best = (a.candidates || [])[0];
    const rec = judged(a);
    if (rec !== undefined && !(a.distinct < TELL_APART)) {
      const fit = rec && (a.candidates || []).find((c) => c.expr === rec.expr);
      return key + ': ' + (rec ? 'recommended ' + rec.expr + (onlyWhenOf(rec) ? ' only when ' + rec.only_when : '') +
        (fit ? ', ' + fit.fits + ' of ' + fit.notes : '')
        : a.recommended_reason || (best ? 'no reading is recommended' : 'no reading gives these values'));
    }
    return key + ': ' + (a.distinct < TELL_APART ? 'cannot be told apart yet'
      : a.undecided ? readAlike(a.undecided)
        : best ? 'best ' + best.expr + ', ' + best.fits + ' of ' + best.notes
          : 'no reading gives these values');
  }

  const solveEl = State.region('map-solve', { build: () => {
    const solve = Dom.guard(async () => {
      await State.load('solve', () => Service.solve(S.stream), (found) => ({ solve: found }));
      Dom.announce(Object.entries((S.solve && S.solve.fields) || {}).map(([k, a]) => solvedWords(k, a)).join('. '));
    });
    const show = (key, expr, onlyWhen) => {
      State.dispatch({ type: 'foundShown', field: key });
      Reading.setExpr(expr, onlyWhen);
    };
    const keys = S.solve && S.solve.fields ? Object.entries(S.solve.fields) : [];
    return h('div', { class: 'panel' },
      h('h2', null, 'Find it for me'),
      h('p', { class: 'hint' }, 'Tries every position, width and scale against the values you noted, best fit first.'),
      h('button', { class: 'primary', onclick: solve }, 'Find the bytes from my notes'),
      keys.map(([key, answer]) => {
        const known = !!State.fieldOf(key);
        const rec = judged(answer);
        // too few different values: every candidate is a guess, and none is offered as the answer
        const apart = !(typeof answer.distinct === 'number' && answer.distinct < TELL_APART);
        // readings that give the same value on every packet so far: the answer is the one the service
        // names (the one whose reach covers the field's range), or none until the notes tell them apart
        const open = apart && answer.undecided ? answer.undecided : null;
        // the service's recommendation leads the list; without one, its order stands
        const listed = (answer.candidates || []).slice();
        if (rec) {
          const at = listed.findIndex((c) => c.expr === rec.expr);
          const [first] = at >= 0 ? listed.splice(at, 1) : [{ expr: rec.expr, only_when: rec.only_when }];
          listed.unshift(first);
        }
        // (while the notes hold too few values none is offered as the answer, the recommended one neither)
        const primary = (c, rank) => apart && (rec !== undefined ? !!rec && rank === 0 : (open ? c.expr === open.primary : rank === 0));
        return h('div', { class: 'group mt-12', 'data-solved': key },
          h('div', { class: 'group-head' }, h('b', null, key + ' · ' + answer.notes + ' note' + (answer.notes === 1 ? '' : 's') +
            (known ? '' : ' · not a registry field'))),
          apart ? null : h('p', { class: 'problem', 'data-apart': '' }, 'The readings cannot be told apart yet: your notes give ' +
            (answer.distinct === 1 ? 'one value' : answer.distinct + ' different values') + ' of ' + key + ', and many bytes ' +
            'can hold that by chance. Note ' + key + ' at ' + TELL_APART + ' or more different values, then ask again.'),
          rec === null ? h('p', { class: 'problem', 'data-reason': '' }, answer.recommended_reason || 'No reading is recommended yet.') : null,
          open ? h('p', { class: 'warn', 'data-alike': '' }, readAlike(open) + '.') : null,
          listed.length ? h('ul', { class: 'list' }, listed.map((c, rank) => candidateEl(key, c, rank === 0 && !!rec ? rec : null,
            primary(c, rank), apart && c.fits === c.notes && !doubtsOf(c).length, known, show)))
            : h('p', { class: 'muted' }, 'No reading of the packets gives these values.'));
      }));
  } });

  // One reading the solver found for the field `key`: its fit (good when `full`: it fits every note and
  // nothing is doubted of it), what is doubted of it, and its buttons. The recommended one (`rec`) says
  // so, to the eye and to a screen reader.
  function candidateEl(key, c, rec, primary, full, known, show) {
    const doubts = doubtsOf(c);
    const fit = typeof c.fits === 'number' ? c.fits + ' of ' + c.notes : '–';
    const named = (verb) => verb + ' ' + c.expr + ' for ' + key + (rec ? ', recommended' : '');
    const when = onlyWhenOf(rec || c);
    return h('li', { class: rec ? 'recommended' : null },
      // (a reading of every kind of message is its text alone, as before kinds were told apart)
      when ? h('span', { class: 'fill' }, h('span', { class: 'mono' }, c.expr),
        h('span', { class: 'muted only-when' }, ' only when ', h('span', { class: 'mono' }, when))) : h('span', { class: 'mono fill' }, c.expr),
      rec ? h('span', { class: 'badge good' }, 'recommended') : null,
      h('span', { class: full ? 'badge good' : 'badge' }, fit),
      h('span', { class: 'muted' }, '±' + (typeof c.mean_error === 'number' ? c.mean_error.toFixed(1) : '–')),
      h('button', { class: 'small', 'aria-label': named('Show'), onclick: () => show(key, c.expr, when) }, 'Show'),
      // the recommended reading is the answer; the rest stay plain so that it stands out
      known ? h('button', { class: primary ? 'small primary' : 'small', 'aria-label': named('Use'),
        onclick: () => Reading.addMapping(key, c.expr, when) }, 'Use') : null,
      rec && rec.words ? h('p', { class: 'muted recommended-why' }, rec.words) : null,
      doubts.map((d) => h('p', { class: 'warn doubt' }, d.words)));
  }

  // Live reads with the draft only once it is checked: the check runs first, or Live says why it cannot.
  const watchLive = Dom.guard(async () => {
    const s = State.session();
    if (!s || !s.draft) {
      Chrome.setTab('live');
      Dom.toast('Nothing is mapped yet, so nothing reads it: map a field first.', true);
      return;
    }
    const answer = await Reading.readOnLive();
    Chrome.setTab('live');
    if (answer && answer.compiled === false) Dom.toast('Live cannot use the table: it does not compile. Save shows why.', true);
    else if (s.from_file) Dom.toast('This is a recording: Live shows the table on the device itself. Choose it in Devices.');
  });

  // The design's fields: each shows the value the table will be written with, the person's own or the
  // default the service writes in its place; the optional ones an example of what they take.
  const DESIGN_FIELDS = [
    ['name', 'Device name'],
    ['id', 'Table id (file name)'],
    ['only_when', 'Only read packets when… (optional)', 'e.g. u8[2] == 0', 'mono'],
    ['instance_expr', 'What tells two of these apart (optional)', 'e.g. u8[3]', 'mono'],
    ['instance_label', 'Called', 'e.g. bike'],
    ['stale_after_ms', 'Silent after (ms)'],
    ['provenance', 'Where this knowledge comes from'],
    ['verified_on', 'Device and firmware checked on'],
  ];

  function designInputs() {
    const written = Reading.designWritten();
    const set = (member) => (e) => {
      const next = Reading.design();
      const v = e.target.value;
      if (member === 'stale_after_ms') {
        const n = v.trim() ? Formats.decimalOf(v) : 0;
        if (n === null) {
          Dom.toast(Formats.PLAIN_NUMBER, true);
          return;
        }
        next.stale_after_ms = n === 0 ? 3000 : n;
      } else {
        // the default written in its place is no text of the person's own
        next[member] = v === written[member] && next[member] === '' ? '' : v;
      }
      // the field shows the state's value again once the service has taken it
      e.target.shownValue = null;
      Reading.saveDesign(next);
    };
    const inputs = {};
    for (const [member, label, example, cls] of DESIGN_FIELDS) {
      const id = 'design-' + member;
      inputs[member] = [h('label', { for: id }, label), bound(h('input', { id, class: cls ? 'wide ' + cls : 'wide', value: written[member],
        placeholder: example || null, 'data-design': member, onchange: set(member) }), written[member])];
    }
    inputs.id.push(Dom.idRule(inputs.id[1]));
    return inputs;
  }

  // The design's fields on screen take the state's values where those changed.
  function followDesign() {
    const written = Reading.designWritten();
    for (const el of document.querySelectorAll('#main [data-design]')) follow(el, written[el.dataset.design]);
  }

  // The table so far: its mappings, or where work on other sources is, and what was edited by hand.
  const tableEl = State.region('map-table', { build: () => {
    const s = State.session();
    const d = Reading.design();
    const show = (m) => {
      State.dispatch({ type: 'mappingShown', field: m.field });
      Reading.setExpr(m.expr);
    };
    const remove = (m) => {
      const next = Reading.design();
      next.mappings = next.mappings.filter((x) => x.field !== m.field);
      Reading.saveDesign(next);
    };
    return h('div', null,
      s.draft_edited ? h('div', { class: 'problem' }, 'The table text was edited by hand in Save: changing anything here rewrites it.') : null,
      d.mappings.length ? h('ul', { class: 'list' }, d.mappings.map((m) => h('li', null,
        h('b', null, m.field), h('span', { class: 'fill' }, '← ', h('span', { class: 'mono' }, m.expr),
          onlyWhenOf(m) ? h('span', { class: 'muted only-when' }, ' only when ', h('span', { class: 'mono' }, m.only_when)) : null),
        h('button', { class: 'small ghost', onclick: () => show(m) }, 'Show'),
        h('button', { class: 'small ghost', onclick: () => remove(m) }, 'Remove'))))
        : [h('p', { class: 'muted' }, 'Nothing mapped yet.'), Work.keptElsewhere()]);
  } });

  function designPanel() {
    const i = designInputs();
    return h('div', { class: 'panel' },
      h('h2', null, 'The table so far'),
      tableEl(),
      ...i.name, ...i.id, ...i.only_when,
      h('div', { class: 'row bottom' },
        h('div', { class: 'fill' }, ...i.instance_expr),
        h('div', { class: 'w-130' }, ...i.instance_label)),
      ...i.stale_after_ms, ...i.provenance, ...i.verified_on,
      h('div', { class: 'row mt-12' },
        h('button', { onclick: watchLive }, 'Next: watch it live →'),
        h('button', { class: 'ghost', onclick: () => Chrome.setTab('save') }, 'Check and save →'),
        csvButton()));
  }

  const csvButton = State.region('map-csv', { build: () => {
    const d = Reading.design();
    return h('span', null, h('button', { class: 'ghost', onclick: Table.downloadCsv, disabled: !d.mappings.length,
      title: d.mappings.length ? 'The values of the table so far over this recording' : 'Nothing is mapped yet' }, 'Download CSV'));
  } });

  function viewMap() {
    if (!State.session()) return Chrome.needSession('Choose a device or open a capture first.');
    return h('div', { class: 'cols' },
      h('div', null, pickPanel()),
      h('div', null, solveEl(), designPanel()));
  }

  // The reading's field and the design's fields take the state's values where those changed.
  State.region('map-expr', { draw: () => follow(exprOnScreen(), S.expr), on: '#main [data-focus="expr"]' });
  State.region('map-design', { draw: followDesign, on: '#main [data-design]' });

  // Map on screen: the reading's values follow a recording as it grows.
  const shown = () => S.advanced && S.tab === 'map' && State.session() !== null;
  State.follow(() => {
    if (shown()) Reading.followSeries();
  });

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
          State.dispatch({ type: 'fieldChosen', field: key });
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
      State.dispatch({ type: 'fieldChosen', field: answer.key });
      Dom.toast('Field ' + answer.key + ' added to registry/fields (experimental)');
    });
    dialog.replaceChildren(
      h('h2', { id: 'dialog-heading' }, 'A new field'),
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

  // The chart of the reading with the notes on it, and the readings kept to compare: those kept on this
  // source's packets only, never drawn over another source's time.
  function mapChart(points, shows) {
    const here = State.toolsKey();
    const kept = S.overlays.filter((o) => o.tools === here && o.stream === S.stream && o.expr !== S.expr);
    const colour = (k) => Charts.CHART_COLOURS[1 + (k % (Charts.CHART_COLOURS.length - 1))];
    const f = State.fieldOf(S.field);
    const unit = (f && f.unit) || '';
    const drop = (o) => () => {
      State.dispatch({ type: 'overlayDropped', overlay: o });
    };
    // each line by the field it was read as, and its unit
    const lines = [{ label: Charts.fieldLabel(S.field), expr: S.expr, points, colour: '--accent', width: 1.6, unit }]
      .concat(kept.map((o, k) => ({ label: Charts.fieldLabel(o.field), expr: o.expr, points: o.points, colour: colour(k),
        dash: true, unit: o.unit, remove: drop(o) })));
    const keep = () => State.dispatch({ type: 'readingKept' });
    const legend = [...Charts.legendOf(points.length ? lines : lines.slice(1)),
      h('button', { class: 'small ghost', disabled: !points.length, onclick: keep,
        title: 'Keep this reading on the chart and compare another with it' }, 'Keep to compare')];
    const box = Charts.chartEl({ id: 'map', cls: 'chart', width: 1200, height: 380, radius: 9, lines, legend, eachOwnScale: true,
      notes: Charts.noteMarks(S.field), empty: 'Select a byte to see its values here.' });
    drawn = { chart: box.chart, shows };
    return box;
  }

  // The chart last built, and what it is of.
  let drawn = { chart: null, shows: [] };

  // What the chart is of, but for the reading's values: the source, the stream, the reading and its field,
  // the readings kept, and the notes by their moments and whether they are withdrawn.
  function chartShows() {
    const notes = S.capture ? S.capture.notes.map((n) => n.t + (n.withdrawn ? '-' : '+')).join() : '';
    return [State.toolsKey(), S.stream, S.expr, S.field, State.fieldOf(S.field), S.overlays, notes];
  }
  const sameShows = (a, b) => a.length === b.length && a.every((x, k) => x === b[k]);

  // The chart is built again when what it shows changes; the reading's newer values over a growing
  // recording are painted on the chart there is, which keeps its zoom, pointer and drag.
  const chartEl = State.region('map-chart', { build: (shown) => {
    const points = (S.series && S.series.points) || [];
    const shows = chartShows();
    const c = drawn.chart;
    if (shown && c && shown.contains(c.canvas) && sameShows(drawn.shows, shows) && c.lines[0].points.length > 0 && points.length > 0) {
      c.lines[0].points = points;
      Charts.paintChart(c);
      return shown;
    }
    return mapChart(points, shows);
  } });

  return { viewMap };
})();
