// The text fields a person types notes and numbers into, and the views that hold them. A field is built
// once, when its view is drawn, and never built again while that view is shown: what comes in redraws the
// regions beside it. Its text is the draft of the device or file open (`State.draftOf`), kept in the state
// as it is typed, so that the view drawn again after a change of tab shows it and another device finds
// none. The view is built again whole only for another source.

/* global Chrome, Dom, State */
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

  // What a view holding typed fields is built for: the source open (none, a device or a file), by what
  // its drafts belong to and the name its heading says.
  function sourceOf() {
    const s = State.session();
    return s ? [s.from_file ? 'file' : 'device', State.sessionOwner(), s.name].join('\u0000') : '';
  }

  // The view region `name` from `build`, marked with the source it was built for.
  function view(name, build) {
    const el = Chrome.region(name, build);
    el.dataset.source = sourceOf();
    return el;
  }

  // After a change of the state: the view region `name` built again whole when the source is another
  // (its fields then show that source's drafts), else only `regions()` beside its fields.
  function redraw(name, build, regions) {
    const el = document.querySelector('[data-region="' + name + '"]');
    if (!el) return;
    if (el.dataset.source !== sourceOf()) Chrome.redrawRegion(name, () => view(name, build));
    else regions();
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
    const text = JSON.stringify({ for: S.draftsFor, drafts });
    if (text === written) return;
    written = text;
    try {
      window.sessionStorage.setItem(KEPT, text);
    } catch (e) {
      // too much to keep, or a private window: the text lives as long as the page
    }
  }
  State.region('typed-kept', ['drafts', 'draftsFor'], writeKept);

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

  return { field, noteField, text, type, clear, view, redraw, keptBefore };
})();
