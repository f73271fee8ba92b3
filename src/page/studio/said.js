// The simple flow's panel for a device Movra does not read right: the numbers its own display shows,
// typed with what each means, saved as a note with the time, listed to withdraw and restore.

/* global Chrome, Dom, Morph, Service, State */
const Said = (() => {
  const { h } = Dom;
  const { S } = State;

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

  function holdSteady(s, open) {
    const HOLD_S = 20;
    const rows = [0, 1, 2].map((i) => ({
      number: Chrome.draftField('input', 'said-number-' + i, { type: 'text', inputmode: 'decimal', placeholder: 'e.g. 150', class: 'said-number',
        'aria-label': 'Number ' + (i + 1) + ' on the display' }),
      meaning: Chrome.draftField('input', 'said-meaning-' + i, { type: 'text', placeholder: 'watts, rpm, level, km/h, …', class: 'said-meaning',
        'aria-label': 'What number ' + (i + 1) + ' means' }),
    }));
    const button = h('button', { class: 'hold-start' }, 'Start 20 seconds');
    Dom.listenOn(button, 'click', (e) => {
      // the button on screen, which a redraw may have kept in this one's place
      const shownButton = e.currentTarget;
      shownButton.disabled = true;
      let left = HOLD_S;
      shownButton.textContent = 'Hold it… ' + left + ' s';
      const timer = setInterval(() => {
        left -= 1;
        if (left > 0) {
          shownButton.textContent = 'Hold it… ' + left + ' s';
          return;
        }
        clearInterval(timer);
        shownButton.textContent = 'Now: what does the display show?';
        // the first number field drawn now: the view may have been drawn again in these 20 seconds
        const first = document.querySelector('[data-focus="said-number-0"]');
        if (first) first.focus();
        setTimeout(() => {
          shownButton.disabled = false;
          shownButton.textContent = 'Start 20 seconds again';
        }, 4000);
      }, 1000);
    });
    // A number that cannot be read is marked on its own field, with the reason beside it.
    rows.forEach((r, i) => {
      r.error = h('div', { class: 'said-error', id: 'said-error-' + i, role: 'alert', hidden: true });
      Dom.listenOn(r.number, 'input', () => markNumber(r, null));
    });
    const save = Dom.guard(async () => {
      let unread = null;
      // the fields on screen: a redraw while typing keeps those, not the ones built with this handler
      const typedIn = rows.map((r) => ({ number: Morph.onScreen(r.number).value, meaning: Morph.onScreen(r.meaning).value }));
      rows.forEach((r, i) => {
        const bad = typedIn[i].number.trim() !== '' && displayNumber(typedIn[i].number) === null;
        const why = bad ? '“' + typedIn[i].number.trim() + '” is not a number we can read. ' + State.PLAIN_NUMBER : null;
        markNumber(r, why);
        if (bad && !unread) unread = why;
      });
      if (unread) throw new Error(unread);
      const given = typedIn.filter((r) => r.number.trim() !== '' && displayNumber(r.number) !== null);
      if (!given.length) throw new Error('Type at least one number from the display.');
      // One note a number, so that a mistyped one can be withdrawn on its own; each says what was typed.
      const typed = typedIn.map((r) => [r.number, r.meaning]);
      const saved = [];
      const notFields = [];
      for (const r of given) {
        const said = r.number.trim() + ' ' + (r.meaning.trim() || '(no meaning given)');
        const answer = await Service.note(State.NOTE.display + fieldFromWords(r.meaning) + '=' + String(displayNumber(r.number)) +
          ' (said: ' + said + ')');
        saved.push(said);
        if (!r.meaning.trim()) {
          if (!notFields.includes(NO_MEANING)) notFields.push(NO_MEANING);
        } else if (answer && typeof answer.no_field === 'string' && answer.no_field) {
          notFields.push(answer.no_field);
        }
      }
      rows.forEach((r, i) => {
        Chrome.clearDraft(r.number, typed[i][0]);
        Chrome.clearDraft(r.meaning, typed[i][1]);
      });
      if (notFields.length) Dom.toast('Saved with the time: ' + saved.join(', ') + '. ' + notFields.join(' '), true);
      else Dom.toast('Saved with the time: ' + saved.join(', ') + '. Hold another value and do it again if you can.');
    });
    // Opened or closed by the person, it stays so through redraws.
    const held = State.holdOpenNow();
    return h('details', { class: 'panel hold', open: (held !== null ? held : open) ? '' : null },
      h('summary', { onclick: (e) => {
        State.keepHoldOpen(!e.target.closest('details').open);
      } }, open ? 'Help us read it: hold a steady value' : 'A number missing or wrong? Tell us what your display shows'),
      h('p', null, 'Ride (or row, or run) at a steady effort for about 20 seconds, so the numbers on your device\'s own ' +
        'display stop moving. Then type what it shows, and what each number means.'),
      h('p', null, button),
      h('div', { class: 'said' }, rows.map((r) => h('div', { class: 'said-row', onkeydown: (e) => {
        if (e.key === 'Enter') save();
      } }, r.number, r.meaning, r.error))),
      h('p', null, h('button', { class: 'primary hold-save', onclick: save, disabled: !s.recording }, 'Save these numbers')),
      Chrome.region('said-notes', savedNumbers()));
  }

  function markNumber(row, why) {
    const number = Morph.onScreen(row.number);
    const error = Morph.onScreen(row.error);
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
  function savedNumbers() {
    const notes = S.capture ? S.capture.notes.filter((n) => n.text.startsWith(State.NOTE.display)) : [];
    if (!notes.length) return h('div', { class: 'said-saved', hidden: true });
    return h('div', { class: 'said-saved' },
      h('h3', null, 'Saved so far'),
      h('ul', { class: 'list notes' }, notes.map((n) => {
        const said = /\(said: (.*)\)$/.exec(n.text);
        const what = said ? said[1] : n.text.slice(State.NOTE.display.length);
        return h('li', { class: n.withdrawn ? 'withdrawn' : null },
          h('span', { class: 'muted mono' }, State.secs(n.t)), h('span', { class: 'fill' }, what),
          n.withdrawn ? h('span', { class: 'muted' }, 'withdrawn') : null,
          h('button', { class: 'small ghost', 'aria-label': (n.withdrawn ? 'Restore: ' : 'Withdraw: ') + what,
            title: n.withdrawn ? 'Read this number again' : 'Take this number back: it stays in the recording, read by nothing',
            onclick: () => takeBack(n, what) }, n.withdrawn ? 'Restore' : 'Withdraw'));
      })));
  }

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

  function redrawSaved() {
    Chrome.redrawRegion('said-notes', savedNumbers);
  }

  return { fieldFromWords, displayNumber, holdSteady, redrawSaved };
})();
