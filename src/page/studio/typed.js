// The text fields a person types notes and numbers into, and the views that hold them. A field is built
// once, when its view is drawn, and never built again while that view is shown: what comes in redraws the
// regions beside it. Its text is the draft of the device or file open (`State.draftOf`), kept in the state
// as it is typed, so that the view drawn again after a change of tab shows it and another device finds
// none. The view is built again whole only for another source (its key names it: chrome.js).

/* global Dom, Formats, State */
const Typed = (() => {
  const { h } = Dom;
  const S = State.view;

  // The text the field `name` shows: what was typed over `initial` for this source, else `initial`.
  function textOf(name, initial) {
    const draft = State.draftOf(name);
    return draft !== undefined && draft.over === initial ? draft.text : initial;
  }

  function keepText(name, text, over) {
    State.dispatch({ type: 'typed', name, text, over });
  }

  // A field `tag` (input or textarea) named `name`, which starts as `initial`.
  function field(tag, name, attrs, initial = '') {
    const el = h(tag, { ...attrs, value: textOf(name, initial), 'data-focus': name });
    el.typedOver = initial;
    Dom.listenOn(el, 'input', (e) => keepText(name, e.currentTarget.value, initial));
    return el;
  }

  // The field `name` on screen.
  function onPage(name) {
    return document.querySelector('#main [data-focus="' + CSS.escape(name) + '"]');
  }

  // The text typed in the field `name` ('' when it is not shown).
  function text(name) {
    const el = onPage(name);
    return el ? el.value : '';
  }

  // Puts `value` in the field `name` as if typed, and gives it the focus.
  function type(name, value) {
    const el = onPage(name);
    if (!el) return;
    el.value = value;
    keepText(name, value, el.typedOver === undefined ? '' : el.typedOver);
    el.focus();
  }

  // Empties the field `name` once `saved` (its text when it was saved) is kept; text typed since stays.
  function clear(name, saved) {
    const el = onPage(name);
    if (el && el.value === saved) el.value = '';
    State.dispatch({ type: 'untyped', name, saved });
  }

  // A one-line note field `name` across the row, named `label` to a screen reader, saved by `save` with Enter.
  function noteField(name, label, placeholder, save) {
    return field('input', name, { class: 'fill', 'aria-label': label, placeholder, onkeydown: (e) => {
      if (e.key === 'Enter') save();
    } });
  }

  // What was typed and not yet saved (a half-typed note, the display's numbers) outlives a reload of the
  // page: written to the tab's session storage with the device or file it belongs to as it changes, and
  // taken back when that source is loaded again, before its view is drawn (start.js).
  const KEPT = 'movra-typed';
  // (an e-mail address typed to be sent is the person's, not work to come back to: never written down)
  const NOT_KEPT = new Set(['send-email']);
  let written = null;
  function writeKept() {
    const drafts = Object.fromEntries(Object.entries(S.drafts || {}).filter(([name]) => !NOT_KEPT.has(name)));
    // (nothing typed for a source yet, as when the page starts: what was kept stays until it is taken back)
    if (S.draftsFor === null) return;
    const text = JSON.stringify({ for: S.draftsFor, drafts });
    if (text === written) return;
    written = text;
    try {
      window.sessionStorage.setItem(KEPT, text);
    } catch (e) {
      // too much to keep, or a private window: the text lives as long as the page
    }
  }
  State.region('typed-kept', { draw: writeKept });

  function keptBefore() {
    const owner = State.sessionOwner();
    // (once: what is typed here since is newer than what was kept)
    if (!owner || S.draftsFor === owner) return;
    let kept = null;
    try {
      kept = JSON.parse(window.sessionStorage.getItem(KEPT) || 'null');
    } catch (e) {
      return;
    }
    if (!kept || kept.for !== owner || !kept.drafts || typeof kept.drafts !== 'object') return;
    for (const [name, draft] of Object.entries(kept.drafts)) {
      if (draft && typeof draft.text === 'string' && typeof draft.over === 'string') keepText(name, draft.text, draft.over);
    }
  }

  // The moment the display was read, for the note typed into the box `box` (its fields, one or more):
  // a note is typed after the display is read, often seconds after, and is timed by that moment rather
  // than by when it is sent. The first key typed into the empty box marks it, and so do "Mark now" and
  // Alt+M; emptying the box drops it, and so does "Drop the mark" (the note is then timed when it is
  // sent). Only while the device records and the service has said when its recording began.
  // Gives `attach(fields)` (called with each build of the box), `el()` (the button and what is held, a
  // region of its own) and `at()` (the moment in the recording's milliseconds, or undefined).
  const MARK_KEY = 'Alt+M';
  const MARK_MOST_MS = 60000; // the service takes a moment at most this far back
  function moment(box, { focusTo }) {
    const name = 'moment-' + box;
    const held = () => State.momentOf(box);
    const marking = () => {
      const s = State.session();
      return !!(s && s.recording && typeof s.started_ms === 'number');
    };
    const since = (m) => Formats.secs(Math.max(0, m.at - m.started));
    const mark = (say) => {
      if (!marking()) return;
      State.dispatch({ type: 'momentMarked', box, at: Date.now() });
      if (say) Dom.announce('Marked at ' + since(held()));
    };
    const drop = () => State.dispatch({ type: 'momentDropped', box });

    function attach(fields) {
      const empty = () => fields.every((f) => f.value === '');
      // (what the box held just before the key: a box the page emptied after a send is empty again)
      let wasEmpty = empty();
      for (const f of fields) {
        f.setAttribute('aria-keyshortcuts', MARK_KEY);
        Dom.listenOn(f, 'beforeinput', () => {
          wasEmpty = empty();
        });
        Dom.listenOn(f, 'input', () => {
          if (empty()) drop();
          else if (wasEmpty && !held()) mark(false);
        });
        Dom.listenOn(f, 'keydown', (e) => {
          if (!e.altKey || e.ctrlKey || e.metaKey || e.code !== 'KeyM') return;
          e.preventDefault();
          mark(true);
        });
      }
    }

    function content() {
      if (!marking()) return h('div', { class: 'moment', hidden: true });
      const m = held();
      const old = m && State.clock() - m.at > MARK_MOST_MS;
      if (m && !old) State.wakeAt(m.at + MARK_MOST_MS + 1);
      const words = !m ? 'A note is timed when the display was read: your first key in the empty box marks that moment, ' +
        'and so do Mark now and ' + MARK_KEY + '. Then type at leisure.'
        : old ? 'Marked at ' + since(m) + ', more than a minute ago: mark again, or drop the mark to time the note when it is sent.'
          : 'Marked at ' + since(m) + ': the note is timed then.';
      const markNow = h('button', { class: 'small mark-now', 'aria-keyshortcuts': MARK_KEY, title: MARK_KEY, onclick: () => {
        mark(true);
        State.focusOn(focusTo, true);
      } }, 'Mark now');
      const dropIt = h('button', { class: 'small ghost drop-mark', hidden: !m, onclick: () => {
        drop();
        Dom.announce('The mark is dropped: the note is timed when it is sent.');
        State.focusOn(focusTo, true);
      } }, 'Drop the mark');
      const el = h('div', { class: 'row moment mt-8' }, markNow, h('span', { class: m ? 'marked' : 'muted' }, words), dropIt);
      el.dataset.shows = words;
      return el;
    }

    // (put in place of the one shown only when what it says changes: the clock moves once a second)
    const el = State.region(name, { build: content, keepSame: true });

    return {
      attach,
      el,
      at: () => {
        const m = held();
        return m ? Math.round(m.at - m.started) : undefined;
      },
      drop,
      // something put in the box other than by a key (a field's name from its button)
      put: (wasEmpty) => {
        if (wasEmpty && !held()) mark(false);
      },
    };
  }

  return { field, noteField, text, type, clear, keptBefore, moment };
})();
