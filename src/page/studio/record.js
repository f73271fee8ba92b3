// The Record view: the recording's figures, the latest packet, and the notes of what the display shows.

/* global Chrome, DevicesView, Dom, Formats, Grid, Load, Service, State, Typed */
const RecordView = (() => {
  const { $, h } = Dom;
  const S = State.view;

  function fillStats(el) {
    const packets = State.streamPackets();
    const n = packets.length;
    let gap = 0;
    for (let k = 1; k < n; k++) gap = Math.max(gap, packets[k][0] - packets[k - 1][0]);
    const span = n > 1 ? (packets[n - 1][0] - packets[0][0]) / 60000 : 0;
    const stats = [
      [String(n), 'packets'],
      [span > 0 ? String(Math.round((n - 1) / span)) : '–', 'per minute'],
      [(gap / 1000).toFixed(1) + ' s', 'longest gap'],
      [n ? Formats.secs(packets[n - 1][0]) : '0:00', 'recorded'],
      [String(State.notesNow().length), 'notes'],
    ];
    if (el.children.length !== stats.length) {
      el.replaceChildren(...stats.map(() => h('div', { class: 'stat' }, h('b'), h('span'))));
    }
    stats.forEach(([value, label], k) => {
      const [b, span2] = el.children[k].children;
      if (b.textContent !== value) b.textContent = value;
      if (span2.textContent !== label) span2.textContent = label;
    });
  }

  // What Record redraws with every packet: the recording's figures.
  function fillRecordParts() {
    const stats = $('#rec-stats');
    if (stats) fillStats(stats);
  }

  // "Noted" (or the words given), with what the service said of keys that are no field: the note is
  // kept either way, but nothing will ever check those numbers, so it is said at once.
  function sayNoted(answer, words) {
    const noField = answer && typeof answer.no_field === 'string' ? answer.no_field : '';
    if (!noField) Dom.toast(words);
    else Dom.toast(words + (/[.!?]$/.test(words) ? ' ' : '. ') + noField, true);
  }

  // The keys of a note's numbers that name no field, which nothing reads.
  function keysNotFields(note) {
    const known = new Set(State.fields().map((f) => f.key));
    return Object.keys(note.values || {}).filter((key) => !known.has(key));
  }

  // The notes, newest first; redrawn alone when a note comes or is withdrawn. Each button is named with
  // its note: a list of them read one by one says which note each takes back.
  const notesList = State.region('record-notes', { build: () => {
    const notes = S.capture ? S.capture.notes.slice().reverse() : [];
    return h('ul', { class: 'list notes' }, notes.map((n) => h('li', { class: n.withdrawn ? 'withdrawn' : null },
      h('span', { class: 'muted mono' }, Formats.secs(n.t)), h('span', { class: 'fill' }, n.text),
      keysNotFields(n).map((key) => h('span', { class: 'badge bad', title: 'Nothing checks this number: its key names no field' },
        key + ' is no field')),
      n.withdrawn ? h('span', { class: 'muted' }, 'withdrawn') : null,
      h('button', { class: 'small ghost', title: n.withdrawn ? 'Read this note again' : 'Take this note back: it stays in the recording, read by nothing',
        'aria-label': Formats.noteAction(n.withdrawn ? 'Restore' : 'Withdraw', n.text, n.t),
        onclick: () => Service.toggleWithdrawn(n) }, n.withdrawn ? 'Restore' : 'Withdraw'))));
  } });

  // Record is built whole only when it is chosen or another source is open; what comes in meanwhile
  // draws its regions (the recording's state, the stream, the display's numbers, the fields, Save, the
  // notes), never the note being typed.
  function viewRecord() {
    return recordView();
  }

  const NOTE = 'record-note';
  const noteMoment = Typed.moment(NOTE, { focusTo: '#main [data-focus="' + NOTE + '"]' });

  // (one at a time: Enter pressed again before the answer sends the note once)
  // Timed when the display was read, where that moment is marked.
  const saveNote = Dom.guard(() => State.once('note', async () => {
    const text = Typed.text(NOTE);
    const s = State.session();
    if (!text.trim() || !s || !s.recording) return;
    const answer = await Service.note(text, noteMoment.at());
    Typed.clear(NOTE, text);
    noteMoment.drop();
    sayNoted(answer, 'Noted');
  }));

  function addKey(key) {
    const empty = Typed.text(NOTE) === '';
    Typed.type(NOTE, (Typed.text(NOTE) + ' ' + key + '=').replace(/^\s+/, ''));
    noteMoment.put(empty);
  }

  const statusPanel = State.region('record-status', { build: () => {
    const s = State.session();
    // (one at a time: the button waits for the answer)
    // (the button waits for the answer, then stands as its other self: the keyboard goes on from it)
    const stop = Dom.guard(async () => {
      await State.once('record', async () => {
        await Service.stopRecording();
        await Load.reload();
      });
      State.focusOn('#main .record-toggle');
    });
    const again = Dom.guard(async () => {
      await State.once('record', async () => {
        await Service.startRecording();
        await Load.reload();
      });
      State.focusOn('#main .record-toggle');
    });
    const busy = S.pending.includes('record');
    return h('div', { class: 'panel' },
      h('h2', null, Chrome.headingOf('record', s)),
      h('p', { class: 'hint' }, s.from_file
        ? 'This is a capture file: it can be read and mapped, not recorded into. Choose the device in Devices to record more.'
        : 'Use the device as you normally would while this records: change effort, speed, gear, whatever it measures.'),
      h('div', { class: 'row' }, s.recording
        ? h('button', { class: 'danger record-toggle', onclick: stop, disabled: busy }, 'Stop recording')
        : h('button', { class: 'primary record-toggle', onclick: again, disabled: s.from_file || busy }, 'Record again (a new file)')),
      Chrome.writeErrorEl(),
      h('div', { id: 'rec-stats', class: 'stats mt-12' }),
      s.file ? h('p', { class: 'muted mono' }, s.file) : null);
  } });

  const streamPart = State.region('record-stream', { build: () => h('div', null, Grid.streamPicker()) });
  const displayPart = State.region('record-display', { build: () => h('div', null, DevicesView.demoDisplayEl(true)) });
  const saveButton = State.region('record-save', { build: () => h('button', { onclick: saveNote,
    disabled: !State.session().recording || S.pending.includes('note') }, 'Save note') });
  const fieldKeys = State.region('record-fields', { build: () => h('div', { class: 'row mt-8' },
    h('span', { class: 'muted' }, 'Fields:'),
    State.fields().map((f) => h('button', { class: 'small ghost', title: f.description, onclick: () => addKey(f.key) }, f.key))) });

  // A note goes into a recording: without one the box takes none. It is made read-only rather than
  // disabled, so that one typing in it keeps the focus and the text for the next recording.
  function followRecording() {
    const input = document.querySelector('#main [data-focus="' + NOTE + '"]');
    if (!input) return;
    const s = State.session();
    const off = !(s && s.recording);
    input.readOnly = off;
    if (off) input.setAttribute('aria-disabled', 'true');
    else input.removeAttribute('aria-disabled');
  }

  function recordView() {
    const s = State.session();
    if (!s) return Chrome.needSession('Choose the device to record first.');
    const input = Typed.noteField(NOTE, 'A note: what the display shows now', 'power=150 cadence=82', saveNote);
    noteMoment.attach([input]);
    const app = DevicesView.pairsWithApp(s);
    return h('div', null,
      statusPanel(),
      h('div', { class: 'panel' },
        h('h2', null, 'What it sends'),
        h('p', { class: 'hint' }, 'The latest packet, one box per byte. A byte that just changed is red; a blue tint ' +
          'means it changes often; the small line is its recent history. Move along the timeline to see an earlier moment.'),
        streamPart(),
        Grid.gridEl(false), Grid.marksKeyEl(),
        Grid.timelineEl()),
      h('div', { class: 'panel' },
        // (a strap has no display: its numbers are read in the app it pairs with)
        h('h2', null, app ? 'What the app it pairs with shows' : 'What the device’s own display shows'),
        h('p', { class: 'hint' }, 'Only needed for a device no table reads yet. Hold a steady effort until the numbers ' +
          (app ? 'in the app it pairs with (a watch or a phone app: a strap has no display of its own)' : 'on the device') +
          ' settle, then type what you read and press Enter. “Find it for me” in the next step works ' +
          'from these. Two or three at clearly different efforts are enough. (For a device that is already read, ' +
          'use Live: it only asks right or wrong.)'),
        displayPart(),
        h('div', { class: 'row' }, input, saveButton()),
        noteMoment.el(),
        fieldKeys(),
        notesList(),
        h('div', { class: 'row mt-12' },
          h('button', { onclick: () => Chrome.setTab('map') }, 'Next: find the bytes →'))));
  }

  // The note box follows the recording; the recording's figures every packet.
  State.region('record-note-box', { draw: followRecording, on: '#main [data-focus="' + NOTE + '"]' });
  State.region('record-live', { fill: fillRecordParts, on: '#rec-stats' });

  return { fillRecordParts, viewRecord, sayNoted };
})();
