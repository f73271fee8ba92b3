// The Live view: the values read now as tiles with right/wrong answers, and the table over time.

/* global Charts, Chrome, DevicesView, Dom, Formats, Load, RecordView, Service, State, Table, Typed */
const LiveView = (() => {
  const S = State.view;
  const { $, h } = Dom;

  // `profile`: the name DevicesView says plainly in the simple flow.
  const STANDARD = [
    // (every value the tester reads of a machine's data: a rower's strokes and pace, a treadmill's incline too)
    { id: 'FTMS', profile: 'FTMS', title: 'FTMS (the standard for trainers and bikes)',
      keys: ['power', 'cadence', 'speed', 'heartRate', 'resistance', 'strokeRate', 'pace', 'incline'] },
    { id: 'CPS', profile: 'Cycling Power', title: 'Cycling Power (standard)', keys: ['power', 'cadence', 'speed'] },
    { id: 'CSC', profile: 'Speed and Cadence', title: 'Speed and Cadence (standard)', keys: ['cadence', 'speed'] },
    { id: 'HR', profile: 'Heart Rate', title: 'Heart Rate (standard)', keys: ['heartRate'] },
  ];

  // A group's title as the simple flow says it: "Read by the standard for trainers".
  const plainTitle = (profile) => 'Read by ' + DevicesView.PLAIN_PROFILES[profile];

  const STANDARD_FIELDS = {
    power: { key: 'power', name: 'Power', unit: 'W', decimals: 0 },
    cadence: { key: 'cadence', name: 'Cadence', unit: 'rpm', decimals: 0 },
    speed: { key: 'speed', name: 'Speed', unit: 'km/h', decimals: 1 },
    heartRate: { key: 'heartRate', name: 'Heart rate', unit: 'bpm', decimals: 0 },
    resistance: { key: 'resistance', name: 'Resistance', unit: '', decimals: 0 },
    strokeRate: { key: 'strokeRate', name: 'Stroke rate', unit: 'spm', decimals: 1 },
    // seconds to row 500 m, shown as a rower's display shows it
    pace: { key: 'pace', name: 'Pace', unit: '/500 m', decimals: 0, show: (v) => Math.floor(v / 60) + ':' + String(v % 60).padStart(2, '0') },
    incline: { key: 'incline', name: 'Incline', unit: '%', decimals: 1 },
  };

  // The standard group that a live table of these ids already shows.
  const TABLE_SHOWS = {
    'std-ftms-bike': 'FTMS',
    'std-cycling-power': 'CPS',
    'std-speed-cadence': 'CSC',
    'std-heart-rate': 'HR',
  };

  function liveGroups() {
    const groups = [];
    const source = S.live.source;
    let skip = null;
    if (source) {
      const s = State.session();
      const tables = (S.state && S.state.registry && S.state.registry.tables) || [];
      const table = tables.find((t) => t.id === source.table);
      let hint = S.advanced ? 'Movra table “' + source.table + '” (version ' + source.table_version + ')' : 'read by Movra’s table for it';
      if (table && table.draft && !(s && s.draft)) {
        hint += ' · DRAFT: written from documentation, never tried on this device. Your answers below are what verifies it.';
      }
      groups.push({
        id: 'movra',
        title: source.name,
        hint,
        tiles: (source.fields || []).map((f) => ({
          id: 'movra:' + f.key,
          proto: f.type === 'list' ? 'movra-list' : 'movra',
          key: f.key,
          f,
          value: S.live.values[f.key],
          stale: S.live.stale,
        })),
      });
      skip = TABLE_SHOWS[source.table] || null;
    }
    const src = S.tester.src;
    const now = State.testerNow();
    for (const g of STANDARD) {
      const rec = src[g.id];
      if (g.id === skip || !rec || rec.at === undefined || rec.at === null) continue;
      const tiles = g.keys.filter((k) => rec[k] !== undefined && rec[k] !== null).map((k) => ({
        id: g.id + ':' + k,
        proto: g.id,
        key: k,
        f: Object.assign({}, STANDARD_FIELDS[k], { key: g.id + '-' + k }),
        value: rec[k],
        stale: now - rec.at > 4000,
      }));
      if (!tiles.length) continue;
      if (S.advanced) groups.push({ id: g.id, title: g.title, hint: 'read by the standard, no table needed', tiles });
      else groups.push({ id: g.id, title: plainTitle(g.profile), hint: 'every device of its kind speaks it', tiles });
    }
    return groups;
  }

  function showingLive() {
    return S.advanced ? S.tab === 'live' : !!State.session();
  }

  function currentTile(id) {
    for (const g of liveGroups()) {
      const tile = g.tiles.find((t) => t.id === id);
      if (tile) return tile;
    }
    return undefined;
  }

  function shownOf(tile) {
    return Array.isArray(tile.value) ? tile.value[tile.value.length - 1] : tile.value;
  }

  function verdictOf(tile) {
    if (!S.capture) return null;
    if (tile.proto === 'movra') {
      const line = S.capture.confirms.filter((c) => c.field === tile.key).pop();
      if (!line) return null;
      if (line.ok) return { ok: true, text: 'you said this is right' };
      const said = line.console !== undefined && line.console !== null ? ' (display showed ' + line.console + ')' : '';
      return { ok: false, text: 'you said this is wrong' + said };
    }
    const key = tile.proto + ' ' + tile.key;
    const note = State.notesNow().filter((n) => Formats.noteAbout(n, Formats.NOTE.right, key) || Formats.noteAbout(n, Formats.NOTE.problem, key)).pop();
    if (!note) return null;
    return Formats.noteAbout(note, Formats.NOTE.right, key)
      ? { ok: true, text: 'you said this is right' }
      : { ok: false, text: 'you said this is wrong' };
  }

  const sayRight = Dom.guard(async (id) => {
    const tile = currentTile(id);
    if (!tile) return;
    if (tile.proto === 'movra') await Service.confirm(tile.key);
    else await Service.note(Formats.NOTE.right + tile.proto + ' ' + tile.key + ' (showed ' + Formats.fmt(shownOf(tile), tile.f) + ')');
    Dom.toast(tile.f.name + ': right');
  });

  function sayWrong(id) {
    const tile = currentTile(id);
    if (!tile) return;
    const dialog = $('#dialog');
    const shown = Formats.fmt(shownOf(tile), tile.f);
    const unit = tile.f.unit ? ' ' + tile.f.unit : '';
    const input = h('input', { class: 'wide', 'aria-label': 'What you saw on the device', placeholder: 'e.g. the console shows about 70 · it jumps around · it is double' });
    const save = Dom.guard(async () => {
      const text = input.value.trim();
      const number = text !== '' ? Formats.decimalOf(text) : null;
      if (number === null && Formats.looksNumeric(text)) throw new Error(Formats.PLAIN_NUMBER);
      if (tile.proto === 'movra') {
        const verdict = { wrong: true };
        if (number !== null) verdict.console = number;
        await Service.confirm(tile.key, verdict);
        if (text && number === null) {
          await Service.note(Formats.NOTE.problem + tile.f.name + ': ' + text + ' (showed ' + shown + ')');
        }
      } else {
        await Service.note(Formats.NOTE.problem + tile.proto + ' ' + tile.key + ': ' + (text || 'wrong') + ' (showed ' + shown + ')');
      }
      dialog.close();
      Dom.toast(S.advanced ? 'Saved. Tell your assistant: it can see what the device sent at that moment.'
        : 'Saved. Say what is wrong in “Anything missing or wrong?” below, then send it to us.');
    });
    Dom.listenOn(input, 'keydown', (e) => {
      if (e.key === 'Enter') save();
    });
    dialog.replaceChildren(
      h('h2', { id: 'dialog-heading' }, tile.f.name + ' is wrong'),
      h('p', { class: 'hint' }, 'It showed ' + shown + unit + ' when you pressed. If you can, say what you saw on the ' +
        'device, in your own words. You can leave this empty.'),
      input,
      h('div', { class: 'row end mt-14' },
        h('button', { onclick: () => dialog.close() }, 'Cancel'),
        h('button', { class: 'primary', onclick: save }, 'Save “wrong”')));
    if (!dialog.open) dialog.showModal();
    input.focus();
  }

  function liveStatus(groups) {
    const s = State.session();
    const simple = !S.advanced;
    const quietFor = typeof S.lastPacketAt === 'number' ? Math.max(0, Math.round((State.clock() - S.lastPacketAt) / 1000)) : null;
    if (!s || !s.recording) {
      if (s && s.from_file) return ['stopped', 'A capture file', 'Live values need the device: choose it in Devices.'];
      // values still shown are what it sent last, not what is read now
      const last = groups.some((g) => g.tiles.some((t) => t.value !== undefined));
      if (last) return ['stopped', 'Stopped', 'The values below are the last it sent: nothing is being read now.' + (simple ? '' : ' Press “Start again” to listen.')];
      return ['stopped', 'Stopped', simple ? '' : 'Nothing is being read. Press “Start again” to listen.'];
    }
    // A stopped service is said before anything heard or not heard yet: nothing more will come.
    if (S.serviceLost) return ['quiet', Service.STOPPED, ''];
    if (quietFor === null) {
      return simple
        ? ['listening waiting', 'Connecting to your device…', 'This can take up to 20 seconds. Keep it awake: pedal, press a button, or put the strap on.']
        : ['listening', 'Listening… nothing received yet', 'Wake the device: pedal, press a button, put the strap on.'];
    }
    if (quietFor > 8) return ['quiet', 'Nothing received for ' + quietFor + ' s', 'The device has gone quiet, or is out of range.'];
    // no table of the registry reads the device, but the table being mapped does: drawn under "Over time"
    const mapped = State.design().mappings.length;
    if (!groups.length && !simple && mapped) {
      return ['receiving', 'Receiving data, read by the table so far', 'No table of the registry knows these packets yet. ' +
        'The table you are mapping reads ' + mapped + (mapped === 1 ? ' field' : ' fields') + ' of them: see it over time below.'];
    }
    if (!groups.length) {
      return simple
        ? ['listening', 'We can hear your device, but Movra can\'t read its numbers yet', 'That is fine: keep it going for a minute, then send it to us below. That is how a device gets added.']
        : ['listening', 'Receiving data, but nothing reads it yet', 'No table and no standard profile knows these packets. See them in Record, and map them in Map.'];
    }
    let n = 0;
    for (const g of groups) n += g.tiles.filter((t) => t.value !== undefined).length;
    return ['receiving', 'Receiving · ' + n + ' value' + (n === 1 ? '' : 's') + ' reported', ''];
  }

  function tileEl(tile, group) {
    const simple = !S.advanced;
    const desc = State.fieldOf(tile.key);
    // the answer buttons of every tile read the same: their names say which value they answer for
    const named = (words) => words + ': ' + tile.f.name + (group ? ' (' + (group === 'movra' ? 'table' : group) + ')' : '');
    return h('div', { class: 'tile', 'data-id': tile.id },
      h('div', { class: 'name' }, h('span', null, tile.f.name, tile.f.unit ? h('span', { class: 'unit' }, ' ' + tile.f.unit) : null)),
      h('div', { class: 'value' }),
      h('div', { class: 'desc' }, (desc && desc.description) || ''),
      h('div', { class: 'verdict' }),
      h('div', { class: 'row' }, simple
        ? [h('button', { class: 'yes', 'aria-label': named('Looks right'), onclick: () => sayRight(tile.id) }, 'Looks right'),
          h('button', { class: 'linkish wrong', 'aria-label': named('Looks wrong'), onclick: () => sayWrong(tile.id) }, 'Looks wrong')]
        : [h('button', { class: 'yes', 'aria-label': named('Yes, this is right'), onclick: () => sayRight(tile.id) }, 'Yes, this is right'),
          h('button', { class: 'no', 'aria-label': named('No, this is wrong'), onclick: () => sayWrong(tile.id) }, 'No, this is wrong')]));
  }

  function updateTile(el, tile) {
    const list = Array.isArray(tile.value);
    el.classList.toggle('silent', !!tile.stale);
    el.classList.toggle('list', list);
    const value = el.querySelector('.value');
    if (tile.value === undefined) {
      Dom.setText(value, 'nothing reported yet', 'value none');
    } else {
      const more = list && tile.value.length > 1 ? '  (' + tile.value.length + ' in the last packet)' : '';
      const shown = tile.f.show && typeof shownOf(tile) === 'number' ? tile.f.show(shownOf(tile)) : Formats.fmt(shownOf(tile), tile.f);
      Dom.setText(value, shown + more, 'value');
    }
    const verdict = verdictOf(tile);
    const line = el.querySelector('.verdict');
    if (!verdict) Dom.setText(line, 'not checked yet', 'verdict muted');
    else Dom.setText(line, (verdict.ok ? '✓ ' : '✗ ') + verdict.text, verdict.ok ? 'verdict good' : 'verdict bad');
  }

  function renderTiles() {
    const box = $('#tiles');
    if (!box) return;
    const groups = liveGroups();
    const status = $('#live-status');
    if (status) {
      const [style, big, small] = liveStatus(groups);
      const key = big + '\n' + small;
      if (status.dataset.texts !== key) {
        status.dataset.texts = key;
        status.className = 'live-status ' + style;
        status.replaceChildren(h('div', { class: 'big' }, big));
        if (small) status.append(h('div', { class: 'muted' }, small));
      }
    }
    if (!groups.length) {
      box.replaceChildren();
      box.dataset.signature = '';
      return;
    }
    // Rebuilt only when the set of tiles changes, so nothing moves under the person's pointer.
    const signature = groups.map((g) => g.id + '=' + g.tiles.map((t) => t.id).join(',')).join('|');
    if (box.dataset.signature !== signature) {
      box.dataset.signature = signature;
      // a value shown by two groups (a table's and a standard's) has its group in its buttons' names
      const seen = new Set();
      const shared = new Set();
      for (const g of groups) for (const t of g.tiles) (seen.has(t.f.name) ? shared : seen).add(t.f.name);
      box.replaceChildren(...groups.map((g) => h('div', { class: 'group' },
        h('div', { class: 'group-head' }, h('b', null, g.title), h('span', { class: 'muted' }, ' · ' + g.hint)),
        h('div', { class: 'tiles' }, g.tiles.map((t) => tileEl(t, shared.has(t.f.name) ? g.id : null))))));
    }
    const els = box.querySelectorAll('.tile');
    let k = 0;
    for (const g of groups) for (const tile of g.tiles) updateTile(els[k++], tile);
  }

  // Live is built whole only when it is chosen or another source is open; what comes in meanwhile draws
  // its regions (the recording's state, Save, the chart over time, the problems noted) and its tiles,
  // never the note being typed.
  function viewLive() {
    return liveView();
  }

  const NOTE = 'live-note';

  const saveNote = Dom.guard(async () => {
    const text = Typed.text(NOTE);
    if (!text.trim()) return;
    const answer = await Service.note(Formats.NOTE.problem + text);
    Typed.clear(NOTE, text);
    RecordView.sayNoted(answer, 'Saved with the time.');
  });

  // Whether it records, with the button that starts or stops it (nothing for a capture file: the status says it).
  function recordingPart() {
    const s = State.session();
    const start = Dom.guard(async () => {
      await Service.startRecording();
      await Load.reload();
    });
    const stop = Dom.guard(async () => {
      await Service.stopRecording();
      await Load.reload();
      Dom.toast('Stopped and saved.');
    });
    if (s.from_file) return h('div');
    if (!s.recording) {
      return h('div', { class: 'row' },
        h('span', { class: 'good' }, s.file ? '✓ Saved as ' + Formats.fileName(s.file) : 'Stopped.'),
        s.file ? h('a', { class: 'btn', href: Service.CAPTURE_FILE, download: '' }, 'Download it to send') : null,
        h('button', { class: 'primary', onclick: start }, 'Start again (a new recording)'));
    }
    return h('div', { class: 'row' },
      h('span', { class: 'dot rec' }), h('span', null, 'Recording what the device sends'),
      h('button', { class: 'danger', onclick: stop }, 'Stop and save'));
  }

  const saveButton = State.region('live-save', { build: () => h('button', { onclick: saveNote, disabled: !State.session().recording }, 'Save') });

  const problemsList = State.region('live-problems', { build: () => {
    const problems = State.notesNow().filter((n) => Formats.noteUnder(n, Formats.NOTE.problem) !== null).slice(-5).reverse();
    return h('ul', { class: 'list' }, problems.map((n) => h('li', null,
      h('span', { class: 'muted mono' }, Formats.secs(n.t)), h('span', null, Formats.noteUnder(n, Formats.NOTE.problem)))));
  } });

  function liveView() {
    const s = State.session();
    if (!s) return Chrome.needSession('Choose a device first.');
    const input = Typed.noteField(NOTE, 'A note on what goes wrong', 'everything freezes for a few seconds now and then · …', saveNote);
    return h('div', null,
      h('div', { class: 'panel' },
        h('h2', null, Chrome.headingOf('live', s)),
        liveHintEl(),
        recordingEl(),
        Chrome.writeErrorEl(),
        h('div', { id: 'live-status', class: 'live-status mt-14' }),
        displayEl(),
        h('div', { id: 'tiles' })),
      seriesEl(),
      h('div', { class: 'panel' },
        h('h2', null, 'Anything else?'),
        h('p', { class: 'hint' }, 'Something that is not about one value. Saved in the recording with the time.'),
        h('div', { class: 'row' }, input, saveButton()),
        problemsList()));
  }

  // Where the owner compares: the device's own display, or for a strap, which has none, the app it pairs with.
  function liveHint() {
    const where = DevicesView.pairsWithApp(State.session()) ? 'Wear it as you normally would and look at the app it pairs with ' +
      '(a watch or a phone app; a strap has no display of its own)' : 'Use the device normally and look at its own display';
    return h('p', { class: 'hint' }, 'What the device is sending right now, grouped by what reads it. ' + where +
      ': for each value, is this right? You do not need to match an exact ' +
      'number, they move. If something is wrong, say so here and then tell your assistant what you saw.');
  }
  // (the devices' list comes every second: put in place of the one shown only when its words change)
  const liveHintEl = State.region('live-hint', { build: liveHint, keepSame: true });
  const recordingEl = State.region('live-recording', { build: recordingPart });
  const displayEl = State.region('live-display', { build: () => h('div', null, DevicesView.demoDisplayEl(false)) });

  // Each field's name for its button, by key: the field's own name, with the key where two share one
  // (or where the registry has no name for it).
  function fieldNames(keys) {
    const named = (key) => (State.fieldOf(key) && State.fieldOf(key).name) || '';
    const count = new Map();
    for (const key of keys) count.set(named(key), (count.get(named(key)) || 0) + 1);
    return Object.fromEntries(keys.map((key) => {
      const name = named(key);
      if (!name) return [key, key];
      return [key, count.get(name) > 1 ? name + ' (' + key + ')' : name];
    }));
  }

  // Live: the table so far decoded from this recording, one line per chosen field, growing with it.
  function seriesPanel() {
    const table = Table.tableRows();
    const keys = table.keys;
    const exportButton = h('button', { onclick: Table.downloadCsv, disabled: !keys.length }, 'Download CSV');
    const panel = (...kids) => h('div', { class: 'panel' }, h('h2', null, 'Over time'),
      h('p', { class: 'hint' }, 'The table so far, read from this recording as it grows. Choose fields to compare them.'), ...kids);
    // (a table of the registry that reads the device is no "nothing": what it reads is above)
    const reader = S.live.source && S.live.source.table;
    if (!keys.length) {
      return panel(h('p', { class: 'muted' }, reader ? 'The values above are read by the table “' + reader + '”. A field you map in Map is drawn here.'
        : 'Nothing mapped yet: map a field in Map to see it here.'), exportButton);
    }
    const shown = (S.liveKeys || [keys[0]]).filter((k) => keys.includes(k));
    const unitOf = (key) => (State.fieldOf(key) && State.fieldOf(key).unit) || '';
    const linesOf = () => shown.map((key, n) => ({ label: Charts.fieldLabel(key), colour: Charts.CHART_COLOURS[n % Charts.CHART_COLOURS.length], unit: unitOf(key),
      points: Table.tableRows().rows.filter((r) => key in r[1]).map((r) => [r[0], r[1][key]]) }));
    const toggle = (key) => () => {
      State.dispatch({ type: 'liveFieldToggled', key });
    };
    const legend = Charts.legendOf(linesOf());
    const box = Charts.chartEl({ id: 'live', cls: 'chart', width: 1200, height: 380, radius: 9, lines: linesOf(), legend,
      notes: shown.length === 1 ? Charts.noteMarks(shown[0]) : [],
      empty: shown.length ? 'No values decoded yet.' : 'Choose a field above.' });
    const chart = box.chart;
    let done = table.done;
    // Grows with the recording: new packets are decoded and drawn, at most once a frame.
    chart.refresh = () => {
      if (Table.tableRows().done === done) return false;
      done = Table.tableRows().done;
      chart.lines = linesOf();
      return true;
    };
    const names = fieldNames(keys);
    return panel(h('div', { class: 'row mb-8' },
      keys.map((key) => h('button', { class: shown.includes(key) ? 'small primary' : 'small', 'aria-pressed': String(shown.includes(key)),
        'data-key': key, onclick: toggle(key) }, names[key])),
      h('span', { class: 'grow' }), exportButton), box);
  }
  const seriesEl = State.region('live-series', { build: seriesPanel });

  // The tiles follow what they read (the clock too: how long the device has been quiet), on Live and
  // on the simple flow's check page.
  State.region('live-tiles', { fill: () => {
    if (showingLive()) renderTiles();
  }, on: '#tiles' });

  return { liveGroups, showingLive, renderTiles, viewLive };
})();
