// The table so far over the open source, as the page shows it: where its readings read (the marks on the
// grid and the bits), its rows (kept and extended as packets arrive), and the CSV export of them.

/* global Charts, Dom, Formats, Service, State */
const Table = (() => {
  const S = State.view;

  // Where each mapped field reads in the stream shown: position -> [{key, mask}]. Asked again when the
  // readings change (see `follow` below); until the answer comes the last marks stay.
  const NO_MARKS = new Map();
  function fieldMarks() {
    return S.stream && State.tableStream() === S.stream ? S.marks.map : NO_MARKS;
  }

  // The marks' key: the mappings they are of.
  const marksKey = (mappings) => JSON.stringify(mappings.map((m) => [m.field, m.expr]));

  function askMarks() {
    if (!S.stream || State.tableStream() !== S.stream) return;
    const mappings = State.design().mappings;
    const key = marksKey(mappings);
    // (the mappings last asked about are asked once, answered or not)
    if (key === S.marks.key || key === State.askedFor('marks')) return;
    State.load('marks', () => Service.reads(mappings.map((m) => m.expr)), (answer) => ({ key, mappings, reads: answer.reads }),
      { latest: true, for: key }).catch(() => {});
  }

  // Rows [t, {key: value}] of the table so far, and `done`, the packets of its stream they cover (the
  // state's `rows`, started again when the design or the capture changes).
  function tableRows() {
    return S.rows;
  }

  // Asks for the rows after those kept, one question at a time; resolves once the answer is taken.
  function askRows() {
    const r = S.rows;
    if (State.loading('rows')) return null;
    const packets = State.packetsOf(State.tableStream());
    if (r.done >= packets || packets <= r.stalled) return null;
    return State.load('rows', () => Service.designRows(r.done), (answer) => ({ answer, key: r.key, n: r.n, since: r.done }));
  }

  // The rows follow the packets while Live shows them over time.
  const rowsShown = () => S.advanced && S.tab === 'live' && !!State.session();

  State.follow(() => {
    askMarks();
    if (rowsShown()) {
      const asked = askRows();
      if (asked) asked.catch(() => {});
    }
  });

  // All the rows over the packets there are now, as far as the service gets on with each question.
  async function allRows() {
    let before = -1;
    while (S.rows.done !== before) {
      before = S.rows.done;
      const asked = State.loading('rows') || askRows();
      if (!asked) break;
      await asked.catch(() => null);
    }
    return S.rows;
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
    const base = s && s.file ? Formats.fileName(s.file).replace(/(\.capture)?\.(jsonl|txt)$/, '')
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
