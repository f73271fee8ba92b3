// The simple flow's panel for a device Movra does not read right: the numbers its own display shows,
// typed with what each means, saved as a note with the time, listed to withdraw and restore.

/* global DevicesView, Dom, Formats, Service, State, Typed */
const Said = (() => {
  const { h } = Dom;
  const S = State.view;

  // A person's words for a number, tried in order; each must match the whole trimmed, lower-cased text.
  const SAID_FIELD = [
    [/^(?:w|watt|watts|power)$/, 'power'],
    [/^(?:rpm|cadence|rev|revs)$/, 'cadence'],
    [/^(?:kmh|km\/h|kph|speed)$/, 'speed'],
    [/^(?:bpm|heart rate|heartrate|hr|pulse)$/, 'heart_rate'],
    [/^(?:level|resistance|gear)$/, 'resistance'],
    [/^(?:kcal|cal|calories|energy)$/, 'energy'],
    [/^(?:spm|strokes?(?: ?(?:rate|per minute))?)$/, 'stroke_rate'],
    [/^(?:incline|grade|%)$/, 'incline'],
  ];

  function fieldFromWords(words) {
    const text = String(words).trim().toLowerCase();
    for (const [pattern, key] of SAID_FIELD) if (pattern.test(text)) return key;
    return text.replace(/[^a-z0-9]+/g, '_').replace(/^_/, '').replace(/_$/, '') || 'value';
  }

  // A number typed from the display, its first comma taken as the decimal point; only plain finite
  // decimals count ("0x96", "Infinity" and "1e3" would otherwise slip through Number()).
  function displayNumber(typed) {
    const text = String(typed).trim().replace(',', '.');
    if (!/^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$/.test(text)) return null;
    return Number(text);
  }

  // A number kept with no meaning is read by nothing that checks: said instead of "value is no field".
  const NO_MEANING = 'Say what each number means (watts, rpm, …) so that it can be checked.';

  // The panel on screen: its fields are built once with the page; what follows the state (its title,
  // whether it is open, whether its numbers can be saved) is brought up to date by `fill`.
  let shown = null;

  // The moment the display was read, for the numbers typed (see Typed.moment).
  const saidMoment = Typed.moment('said', { focusTo: '#main .said-number' });

  // The hold-steady count, drawn from the moment it began (the state's `steadyFrom`): 20 seconds to
  // hold, then 4 to read the display, then the button is back.
  const HOLD_S = 20;
  const READ_S = 4;
  function holdNow(now) {
    const from = S.steadyFrom;
    if (from === null) return { text: 'Start 20 seconds', busy: false };
    const gone = now - from;
    const left = HOLD_S - Math.floor(gone / 1000);
    // a number the page sees moved further than its field's tolerance: the 20 s began again then
    const moved = S.steadyBase && S.steadyBase.moved ? 'It moved: ' : '';
    if (left > 0) return { text: moved + 'Hold it… ' + left + ' s', busy: true, next: from + (HOLD_S - left + 1) * 1000 };
    if (gone < (HOLD_S + READ_S) * 1000) return { text: 'Now: what does the display show?', busy: true, next: from + (HOLD_S + READ_S) * 1000, read: true };
    return { text: 'Start 20 seconds again', busy: false };
  }

  let focusedFor = null;
  function drawHold() {
    const button = shown && shown.button;
    if (!button || !button.isConnected) return;
    const now = holdNow(State.clock());
    Dom.setText(button, now.text);
    // (marked, not disabled, while it counts: the keyboard stays on it)
    button.setAttribute('aria-disabled', now.busy ? 'true' : 'false');
    if (now.next) State.wakeAt(now.next);
    // the first number field, once, when the time to read the display begins
    if (now.read && focusedFor !== S.steadyFrom) {
      focusedFor = S.steadyFrom;
      shown.rows[0].number.focus();
    }
  }
  State.region('said-hold', { draw: drawHold, on: '.hold-start' });

  function holdSteady(s, open) {
    const rows = [0, 1, 2].map((i) => ({
      number: Typed.field('input', 'said-number-' + i, { type: 'text', inputmode: 'decimal', placeholder: 'e.g. 150', class: 'said-number',
        'aria-label': 'Number ' + (i + 1) + ' on the display' }),
      meaning: Typed.field('input', 'said-meaning-' + i, { type: 'text', placeholder: 'watts, rpm, level, km/h, …', class: 'said-meaning',
        'aria-label': 'What number ' + (i + 1) + ' means' }),
    }));
    const { text, busy } = holdNow(State.clock());
    const button = h('button', { class: 'hold-start', 'aria-disabled': busy ? 'true' : 'false' }, text);
    Dom.listenOn(button, 'click', () => {
      const at = Date.now();
      if (!holdNow(at).busy) State.dispatch({ type: 'holdStarted', at });
    });
    // A number that cannot be read is marked on its own field, with the reason beside it.
    rows.forEach((r, i) => {
      r.error = h('div', { class: 'said-error', id: 'said-error-' + i, role: 'alert', hidden: true });
      Dom.listenOn(r.number, 'input', () => markNumber(r, null));
    });
    const save = Dom.guard(async () => {
      let unread = null;
      const typedIn = rows.map((r) => ({ number: r.number.value, meaning: r.meaning.value }));
      rows.forEach((r, i) => {
        const bad = typedIn[i].number.trim() !== '' && displayNumber(typedIn[i].number) === null;
        const why = bad ? '“' + typedIn[i].number.trim() + '” is not a number we can read. ' + Formats.PLAIN_NUMBER : null;
        markNumber(r, why);
        if (bad && !unread) unread = why;
      });
      if (unread) throw new Error(unread);
      const given = typedIn.filter((r) => r.number.trim() !== '' && displayNumber(r.number) !== null);
      if (!given.length) throw new Error('Type at least one number from the display.');
      // One note a number, so that a mistyped one can be withdrawn on its own; each says what was typed,
      // all timed when the display was read, where that moment is marked.
      const at = saidMoment.at();
      const saved = [];
      const notFields = [];
      for (const r of given) {
        const said = r.number.trim() + ' ' + (r.meaning.trim() || '(no meaning given)');
        const answer = await Service.note(Formats.NOTE.display + fieldFromWords(r.meaning) + '=' + String(displayNumber(r.number)) +
          ' (said: ' + said + ')', at);
        saved.push(said);
        if (!r.meaning.trim()) {
          if (!notFields.includes(NO_MEANING)) notFields.push(NO_MEANING);
        } else if (answer && typeof answer.no_field === 'string' && answer.no_field) {
          notFields.push(answer.no_field);
        }
      }
      // the fields on screen, which the page may have built again while the notes went
      typedIn.forEach((typed, i) => {
        Typed.clear('said-number-' + i, typed.number);
        Typed.clear('said-meaning-' + i, typed.meaning);
      });
      saidMoment.drop();
      if (notFields.length) Dom.toast('Saved with the time: ' + saved.join(', ') + '. ' + notFields.join(' '), true);
      else Dom.toast('Saved with the time: ' + saved.join(', ') + '. Hold another value and do it again if you can.');
    });
    // (the panel opens as the state says, drawn at once: left to the browser too, it would close again)
    const summary = h('summary', { onclick: (e) => {
      e.preventDefault();
      State.dispatch({ type: 'holdOpen', open: !e.target.closest('details').open });
    } });
    const saveButton = h('button', { class: 'primary hold-save', onclick: save }, 'Save these numbers');
    saidMoment.attach(rows.flatMap((r) => [r.number, r.meaning]));
    const steady = h('p');
    const panel = h('details', { class: 'panel hold' },
      summary,
      steady,
      h('p', null, button),
      h('div', { class: 'said' }, rows.map((r) => h('div', { class: 'said-row', onkeydown: (e) => {
        if (e.key === 'Enter') save();
      } }, r.number, r.meaning, r.error))),
      saidMoment.el(),
      h('p', null, saveButton),
      savedNumbers());
    shown = { rows, panel, summary, saveButton, button, steady };
    fill(s, open, true);
    return panel;
  }

  // What the panel shows of the state: `open` when Movra does not read the device, where it offers itself
  // open, unless the person opened or closed it; its numbers saved only into a recording.
  function fill(s, open, built = false) {
    if (!shown || (!built && !shown.panel.isConnected)) return;
    const { panel, summary, saveButton, steady } = shown;
    // (a strap shows its numbers in the app it pairs with, having no display of its own)
    const where = DevicesView.pairsWithApp(s) ? 'the app it pairs with' : 'your device\'s own display';
    Dom.setText(summary, open ? 'Help us read it: hold a steady value'
      : 'A number missing or wrong? Tell us what ' + (DevicesView.pairsWithApp(s) ? 'that app' : 'your display') + ' shows');
    Dom.setText(steady, 'Ride (or row, or run) at a steady effort for 20 seconds: steady means each number in ' + where +
      ' stays within a little of where it was (a few watts of power, two rpm of cadence). Where Movra sees the numbers ' +
      'too, the 20 seconds start again when one moves further. Then type what it shows, and what each number means.');
    saveButton.disabled = !(s && s.recording);
    const held = State.holdOpenNow();
    // never closed under the person's hands, nor over what they typed
    const inUse = panel.contains(document.activeElement) || shown.rows.some((r) => r.number.value || r.meaning.value);
    if (built || held !== null || !inUse) panel.open = held !== null ? held : open;
  }

  function markNumber(row, why) {
    const { number, error } = row;
    if (why) {
      number.setAttribute('aria-invalid', 'true');
      number.setAttribute('aria-describedby', error.id);
    } else {
      number.removeAttribute('aria-invalid');
      number.removeAttribute('aria-describedby');
    }
    error.textContent = why || '';
    error.hidden = !why;
  }

  // The numbers saved so far from the display, oldest first, each with the way to take it back.
  const savedNumbers = State.region('said-notes', { build: () => {
    const notes = S.capture ? S.capture.notes.filter((n) => n.text.startsWith(Formats.NOTE.display)) : [];
    if (!notes.length) return h('div', { class: 'said-saved', hidden: true });
    return h('div', { class: 'said-saved' },
      h('h3', null, 'Saved so far'),
      h('ul', { class: 'list notes' }, notes.map((n) => {
        const said = /\(said: (.*)\)$/.exec(n.text);
        const what = said ? said[1] : n.text.slice(Formats.NOTE.display.length);
        return h('li', { class: n.withdrawn ? 'withdrawn' : null },
          h('span', { class: 'muted mono' }, Formats.secs(n.t)), h('span', { class: 'fill' }, what),
          n.withdrawn ? h('span', { class: 'muted' }, 'withdrawn') : null,
          h('button', { class: 'small ghost', 'aria-label': Formats.noteAction(n.withdrawn ? 'Restore' : 'Withdraw', what, n.t),
            title: n.withdrawn ? 'Read this number again' : 'Take this number back: it stays in the recording, read by nothing',
            onclick: () => takeBack(n, what) }, n.withdrawn ? 'Restore' : 'Withdraw'));
      })));
  } });

  // Withdrawn or restored, said in the person's own words rather than the note's text.
  const takeBack = Dom.guard(async (note, what) => {
    if (note.withdrawn) {
      await Service.restore(note);
      Dom.toast('Restored: ' + what + '. It is read again.');
    } else {
      await Service.withdraw(note);
      Dom.toast('Withdrawn: ' + what + '. It stays in the recording; nothing reads it now.');
    }
  });

  return { fieldFromWords, displayNumber, holdSteady, fill };
})();
