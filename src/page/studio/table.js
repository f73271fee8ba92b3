// The table so far over the open source, as the page shows it: where its readings read (the marks on the
// grid and the bits), its rows (kept and extended as packets arrive), and the CSV export of them.

/* global Charts, Dom, Reading, Service, State */
const Table = (() => {
  const S = State.view;

  // The stream the design reads: its own, else the source's first, as the service drafts it.
  function tableStream() {
    const s = State.session();
    if (!s) return null;
    const d = s.design;
    if (d && d.stream) return d.stream;
    return s.streams && s.streams.length ? s.streams[0].key : null;
  }

  // Where each mapped field reads in the stream shown: position -> [{key, mask}]. Asked again when the
  // readings change; until the answer comes the last marks stay.
  const marks = { asked: null, map: new Map() };

  function fieldMarks() {
    if (!S.stream || tableStream() !== S.stream) return new Map();
    const mappings = Reading.design().mappings;
    const key = JSON.stringify(mappings.map((m) => [m.field, m.expr]));
    if (marks.asked !== key) {
      marks.asked = key;
      Service.reads(mappings.map((m) => m.expr)).then((answer) => {
        if (marks.asked !== key) return;
        const map = new Map();
        answer.reads.forEach((found, k) => {
          if (!Array.isArray(found)) return;
          for (const [pos, mask] of found) {
            if (!map.has(pos)) map.set(pos, []);
            map.get(pos).push({ key: mappings[k].field, mask });
          }
        });
        marks.map = map;
        State.dispatch({ type: 'marks' });
      }, () => {});
    }
    return marks.map;
  }

  // How many packets of `stream` the capture holds (what `done` counts), kept as packets arrive.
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

  // Rows [t, {key: value}] of the table so far, and `done`, the packets of its stream they cover; started
  // again when the design or the capture changes, extended with what came after `done` otherwise.
  const table = { key: null, capture: null, keys: [], rows: [], done: 0, asking: null };

  function tableRows() {
    refreshRows();
    return table;
  }

  // Asks for the rows after those kept (one question at a time); resolves once the answer is kept.
  function refreshRows() {
    const d = Reading.design();
    const key = JSON.stringify([State.sessionOwner(), tableStream(), d.only_when, d.mappings]);
    if (table.key !== key || table.capture !== S.capture) {
      Object.assign(table, { key, capture: S.capture, keys: [...new Set(d.mappings.map((m) => m.field))], rows: [],
        done: 0, asking: null });
    }
    if (table.asking) return table.asking;
    if (table.done >= packetsOf(tableStream())) return Promise.resolve();
    const asked = Service.designRows(table.done).then((answer) => {
      if (table.asking !== asked) return;
      table.asking = null;
      // An answer that covers no more packets than before is drawn no more: drawing it would ask again at
      // once, every frame, for as long as the service is behind the packets the page holds.
      const more = answer.done > table.done || answer.rows.length > 0 || JSON.stringify(answer.keys) !== JSON.stringify(table.keys);
      table.keys = answer.keys;
      for (const row of answer.rows) table.rows.push(row);
      table.done = answer.done;
      if (more) State.dispatch({ type: 'rows' });
    }, () => {
      if (table.asking === asked) table.asking = null;
    });
    table.asking = asked;
    return asked;
  }

  // All the rows over the packets there are now, as far as the service gets on with each question.
  async function allRows() {
    let before = -1;
    for (;;) {
      const asked = refreshRows();
      if (!table.asking || table.done === before) return table;
      before = table.done;
      await asked;
    }
  }

  // One cell of the file. A cell that begins like a formula is kept as text by a leading quote. Any cell
  // holding a separator some spreadsheet splits on (',' ';' a tab) or a quote or a line break is quoted
  // whole. A spreadsheet that splits on ';' or a tab heeds no quote that does not open a cell, so each
  // piece after one of those (or after a line break) becomes a cell of its own: where such a piece
  // would begin like a formula (after spaces or quotes), a quote goes before the formula's sign too.
  function csvCell(text) {
    let s = String(text);
    if (/^[=+\-@\t\r]/.test(s)) s = '\'' + s;
    s = s.replace(/(^|[;\t\r\n])([ \t\r\n"]*)(?=[=+\-@])/g, '$1$2\'');
    return /[",;\t\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  const csvNumber = (v) => (Charts.finite(v) ? String(parseFloat(v.toPrecision(12))) : '');

  // The table so far over the open source: time in seconds, one column per field, notes in their own.
  function csvText(table) {
    const notes = State.notesNow();
    const lines = [['time_s'].concat(table.keys, ['note']).map(csvCell).join(',')];
    const blank = table.keys.map(() => '');
    let n = 0;
    const noteRow = (note) => [(note.t / 1000).toFixed(3)].concat(blank, [csvCell(note.text)]).join(',');
    for (const [t, values] of table.rows) {
      while (n < notes.length && notes[n].t < t) lines.push(noteRow(notes[n++]));
      lines.push([(t / 1000).toFixed(3)].concat(table.keys.map((k) => csvNumber(values[k])), ['']).join(','));
    }
    while (n < notes.length) lines.push(noteRow(notes[n++]));
    return lines.join('\n') + '\n';
  }

  function csvName() {
    const s = State.session();
    const base = s && s.file ? State.fileName(s.file).replace(/(\.capture)?\.(jsonl|txt)$/, '')
      : String((s && s.name) || 'recording').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'recording';
    return base + '.csv';
  }

  async function downloadCsv() {
    const rows = await allRows();
    if (!rows.keys.length) return Dom.toast('Nothing mapped yet: add a reading to the table first.', true);
    Dom.downloadText(csvName(), csvText(rows));
    return undefined;
  }

  return { fieldMarks, tableRows, downloadCsv, csvCell };
})();
