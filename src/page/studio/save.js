// The Save view: the table's text, its check, and the save into the registry. Each of its three parts
// is a region of its own (the editor's buttons, the check, the save), and the service's answers and
// events redraw only those, so that nothing that comes in rebuilds the text being typed: the view is
// built whole only when it is chosen and when a source comes or goes.

/* global Charts, Chrome, Dom, Formats, Load, Reading, Service, State */
const SaveView = (() => {
  const { $, h } = Dom;
  const S = State.view;

  // Said beside a check's verdict when nothing in it was held against the device's display.
  const NOTHING_COMPARED = "nothing was compared with the device's display: note what it shows, or confirm a value on Live";

  function viewSave() {
    return saveView();
  }

  function saveView() {
    const s = State.session();
    if (!s) return Chrome.needSession('Choose a device or open a capture first.');
    // A YAML line wrapped on screen would read as two lines: the editor scrolls sideways instead.
    const editor = h('textarea', { spellcheck: 'false', wrap: 'off', value: S.yaml, 'data-focus': 'table-text',
      'aria-label': 'The table text', oninput: (e) => {
        State.dispatch({ type: 'tableTyped', yaml: e.target.value });
      } });
    return h('div', { class: 'cols' },
      h('div', null, h('div', { class: 'panel' },
        h('h2', null, Chrome.headingOf('save', s)),
        h('p', { class: 'hint' }, 'Written from the Map step; you can edit it here. This is the file that goes into the registry.'),
        editor,
        editorEl())),
      h('div', null,
        h('div', { class: 'panel' },
          h('h2', null, 'Check'),
          h('p', { class: 'hint' }, 'The same judgement the automated checks make: this capture is replayed through the ' +
            'table and compared with your notes and confirmations.'),
          checkEl()),
        h('div', { class: 'panel' },
          h('h2', null, 'Save to the registry'),
          h('p', { class: 'hint' }, 'Writes the table and this capture into registry/tables and runs the full check. ' +
            'Nothing is committed or pushed.'),
          saveEl())));
  }

  // The editor's text as the state has it, when it was changed other than by typing in it (the
  // service's draft, "Start again"): the field itself stays, with its caret when the text is its own.
  function showText() {
    const editor = document.querySelector('[data-focus="table-text"]');
    if (editor && editor.value !== S.yaml) editor.value = S.yaml;
  }

  function editorActions() {
    const s = State.session();
    const draft = (s && s.draft) || '';
    const restart = S.checked && !S.checked.ok && draft && draft !== S.yaml
      ? h('button', { onclick: startAgain }, 'Start again from the table so far') : null;
    return h('div', null,
      S.yamlDirty && S.draftElsewhere !== null ? changedElsewhere() : null,
      h('div', { class: 'row mt-10' },
        h('button', { class: 'primary check-table', disabled: S.pending.includes('check'), onclick: Dom.guard(runCheck) }, 'Check'),
        restart,
        h('button', { onclick: () => Reading.saveDesign(Reading.design()) }, 'Rewrite from the Map step')));
  }

  // The service's draft changed (from Map, another page, the assistant) while the editor held typed text:
  // the person chooses, and the typed text stays until they do.
  function changedElsewhere() {
    const load = () => State.dispatch({ type: 'draftElsewhereTaken' });
    return h('div', { class: 'ask draft-elsewhere mt-10', role: 'group', 'aria-label': 'The draft was changed elsewhere' },
      h('p', null, 'The draft was changed elsewhere.'),
      h('div', { class: 'row' },
        h('button', { onclick: load }, 'Load it'),
        h('button', { onclick: () => State.dispatch({ type: 'draftElsewhereDeclined' }) }, 'Keep mine')));
  }

  // Why Save cannot be pressed now, or null.
  function saveBlockedBy(s) {
    if (s.recording) return 'Stop the recording first';
    if (!S.checked || S.checked.yaml !== S.yaml) return 'Check it first';
    if (!S.checked.ok) return 'The check does not pass';
    if (S.saved && S.saved.ok && S.saved.yaml === S.yaml) return 'Saved: change the table to save it again';
    return null;
  }

  // What the check warns of (a reading that cannot reach its field's range, ...), as sentences.
  function warningsOf(c) {
    return c && c.compiled !== false && Array.isArray(c.warnings) ? c.warnings.filter((w) => typeof w === 'string' && w) : [];
  }

  const sentence = (text) => text.charAt(0).toUpperCase() + text.slice(1) + (/[.!?]$/.test(text) ? '' : '.');

  // The service's words with what they quote of the table language (`only_when: u8[0] == 0xd1`) set as
  // table text, not shown with its quotes.
  const quoted = (text) => text.split('`').map((part, k) => (k % 2 ? h('span', { class: 'mono' }, part) : part));

  // The readings the check offers in place of doubted ones ({ field, expr, only_when, words }).
  function fixesOf(c) {
    return c && c.compiled !== false && Array.isArray(c.fixes)
      ? c.fixes.filter((f) => f && typeof f.field === 'string' && typeof f.expr === 'string' && typeof f.words === 'string') : [];
  }

  // Whether a fix can be made as Map's "Use" makes it: the table is the one Map's design wrote, unedited
  // (a text edited by hand would be written again from the design, and lose what was typed).
  function fixable(fix) {
    const s = State.session();
    return !!s && !s.draft_edited && S.yaml === (s.draft || '') && Reading.design().mappings.some((m) => m.field === fix.field);
  }

  // The notes the check found probably typed late ({ t, field, noted, words }), each with its note in the
  // recording where it is there.
  function lateNotesOf(c) {
    const late = c && c.compiled !== false && Array.isArray(c.late_notes) ? c.late_notes.filter((n) => n && typeof n.words === 'string') : [];
    const notes = S.capture ? S.capture.notes : [];
    return late.map((n) => ({ late: n, note: notes.find((x) => x.t === n.t && (!x.values || x.values[n.field] === undefined || x.values[n.field] === n.noted)) }));
  }

  // Whether Save asks before saving what this check passed: it compared nothing, or it warns.
  const askFirst = (c) => comparedNothing(c) || warningsOf(c).length > 0;

  // Whether the check held nothing against the display: no noted value, no field confirmed right or
  // marked wrong. (A check whose counts the page has not heard says nothing either way.)
  function comparedNothing(c) {
    if (!c || c.compiled === false) return false;
    if (typeof c.compared_nothing === 'boolean') return c.compared_nothing;
    if (typeof c.noted !== 'number') return false;
    return c.noted === 0 && (c.confirmed || 0) === 0 && (c.marked_wrong || 0) === 0;
  }

  const save = Dom.guard(async (overwrite) => {
    // A table whose check compared nothing with the display, or warns, is saved only once the person has said so.
    if (askFirst(S.checked) && S.saveAsked !== S.checked) {
      State.dispatch({ type: 'saveQuestionAsked' });
      State.focusOn('[data-region="save-save"] .ask p', true);
      Dom.announce(question(S.checked));
      return;
    }
    const yaml = S.yaml;
    // (kept with the text saved: Save waits for a change of it before saving again)
    await State.once('save', () => State.answer('saveAnswered', () => Service.save(yaml, overwrite), (answer) => ({ answer, yaml })));
    const r = S.saved;
    if (!r) return;
    // the result, or the question it asks, is where the keyboard and a screen reader go next
    if (r.ok) {
      State.focusOn('[data-region="save-save"] .saved-result', true);
      Dom.announce(['Saved: ' + r.table + ' and ' + r.capture, ...warningsOf(r).map(sentence)].join(' '));
    } else {
      State.focusOn('[data-region="save-save"] ' + (r.exists ? '.replace-table' : '.problem'), true);
      Dom.announce([...(r.problems || []), r.exists ? 'Replace the existing table?' : ''].filter(Boolean).join(' '), { error: !r.exists });
    }
  });
  const saving = () => S.pending.includes('save');

  function savePart() {
    const s = State.session();
    if (!s) return h('div');
    const reason = saveBlockedBy(s);
    const asking = reason === null && S.saveAsked && S.saveAsked.pending === S.checked;
    const saveButton = h('button', { class: 'primary save-table', disabled: reason !== null || asking || saving(), onclick: () => save(false) }, 'Save');
    // (what keeps Save from being pressed while recording is undone right here: the button goes, and the
    // keyboard goes to what the stop changed, Save, or the Check it still waits for, with it said)
    const stop = Dom.guard(async () => {
      const done = await State.once('record', async () => {
        await Service.stopRecording();
        await Load.reload();
        return true;
      });
      if (!done) return;
      const now = saveBlockedBy(State.session());
      State.focusOn(now === null ? '[data-region="save-save"] .save-table' : '[data-region="save-editor"] .check-table', true);
      Dom.announce('Recording stopped. ' + (now === null ? 'Save is ready.' : now + '.'));
    });
    return h('div', null,
      h('div', { class: 'row' }, saveButton, h('span', { class: 'muted why' }, reason === null ? '' : reason),
        s.recording ? h('button', { class: 'danger', disabled: S.pending.includes('record'), onclick: stop }, 'Stop recording') : null),
      asking ? askBeforeSaving() : null,
      savedResult());
  }

  // The one question before a table that nothing was compared with, or whose check warns, is saved: with
  // the reading the check offers in place of a doubted one, where it offers one.
  function question(checked) {
    const why = (comparedNothing(checked) ? ['Nothing was compared with the device\'s display, so this check cannot tell ' +
      'whether the values are right.'] : []).concat(warningsOf(checked).map(sentence));
    const fixes = fixesOf(checked).map((f) => 'For ' + f.field + ': ' + sentence(f.words) +
      (fixable(f) ? '' : ' The table text was edited by hand: change ' + f.field + ' there, then check it again.'));
    return why.concat(fixes).join(' ') + ' Save it anyway?';
  }
  function askBeforeSaving() {
    const checked = S.checked;
    const fixes = fixesOf(checked).filter(fixable);
    // a fix is offered before "Save anyway": the reading the check recommends is the better answer
    return h('div', { class: 'ask', role: 'group', 'aria-label': comparedNothing(checked) ? 'Save without a comparison?' : 'Save despite the warning?' },
      h('p', { tabindex: '-1' }, quoted(question(checked))),
      h('div', { class: 'row' },
        fixes.map((f) => h('button', { class: 'primary use-fix', disabled: saving() || S.pending.includes('fix'),
          'aria-label': f.words + ' for ' + f.field, onclick: () => useFix(f) }, f.words)),
        h('button', { class: fixes.length ? null : 'primary', disabled: saving(), onclick: () => {
          State.dispatch({ type: 'saveAnywayChosen' });
          save(false);
        } }, 'Save anyway'),
        h('button', { onclick: () => State.dispatch({ type: 'saveQuestionPutOff' }) }, 'Not yet')));
  }

  // The fix taken: its field read as Map's "Use" reads it, the table so written checked, and saved once it
  // passes (a warning that still stands asks again).
  const useFix = Dom.guard(async (fix) => {
    const yaml = await State.once('fix', async () => {
      const answer = await Reading.useReading(fix.field, fix.expr, fix.only_when);
      return answer && typeof answer.yaml === 'string' ? answer.yaml : null;
    });
    if (yaml === undefined) return;
    State.dispatch({ type: 'saveQuestionPutOff' });
    // the draft written from it, as its event will bring it too
    if (yaml !== null) State.dispatch({ type: 'draft', yaml });
    await runCheck();
    if (S.checked && S.checked.ok && S.checked.yaml === S.yaml) await save(false);
  });

  // The editor's text goes back to the last table that compiled, by the person's choice only.
  function startAgain() {
    State.dispatch({ type: 'tableStartedAgain' });
  }

  // A problem with the line of the checked text it names, where it names one.
  function problemEl(text, yaml) {
    const at = /\bline (\d+)/.exec(text);
    const lines = typeof yaml === 'string' ? yaml.split('\n') : [];
    const n = at ? Number(at[1]) : 0;
    const line = n >= 1 && n <= lines.length && lines[n - 1].trim() ? lines[n - 1] : null;
    return [h('div', { class: 'problem' }, text), line !== null ? h('pre', { class: 'problem-line' }, n + ' | ' + line) : null];
  }

  function checkResult() {
    const c = S.checked;
    if (!c) return h('p', { class: 'muted' }, 'Not checked yet.');
    // a pass that held nothing against the display is not the colour of one that compared values, nor
    // is one that warns: a warning that stands is no plain pass
    const warned = warningsOf(c).length > 0;
    const verdict = c.ok ? h('span', { class: warned ? 'badge caution' : comparedNothing(c) ? 'badge' : 'badge good' },
      warned ? 'passes with warnings' : 'passes')
      : h('span', { class: 'badge bad' }, c.compiled === false ? 'does not compile' : 'does not pass');
    return h('div', null,
      h('p', null, verdict, ' ', h('span', { class: 'muted' }, c.summary || '')),
      comparedNothing(c) ? h('p', { class: 'warn nothing-compared' }, NOTHING_COMPARED) : null,
      // per field, how many notes it was held against and their range; then what the check warns of
      comparedList(c),
      warningsOf(c).map((w) => h('p', { class: 'warn check-warning' }, quoted(sentence(w)))),
      lateNotesOf(c).map(lateNoteEl),
      (c.problems || []).flatMap((p) => problemEl(p, c.yaml)),
      Object.entries(c.series || {}).map(([key, points]) => {
        const last = points.length ? points[points.length - 1][1] : undefined;
        const f = State.fieldOf(key);
        return saveChart(key, points,
          h('div', { class: 'row' }, h('b', null, f && f.name ? f.name : key), f && f.unit ? h('span', { class: 'muted' }, f.unit) : null,
            h('span', { class: 'muted' }, points.length + (points.length === 1 ? ' value' : ' values') + ' · last ' + Formats.fmt(last))));
      }));
  }

  // A note the check found probably typed late (the display showed its value a little before it), with
  // what takes it back: withdrawn, the table is checked again without it.
  function lateNoteEl({ late, note }) {
    const withdraw = Dom.guard(async () => {
      await Service.withdraw(note);
      Dom.announce('Withdrawn: ' + note.text + '.');
      await runCheck();
    });
    return h('div', { class: 'warn late-note' },
      h('p', null, sentence(late.words)),
      !note ? null : note.withdrawn ? h('p', { class: 'muted' }, 'Withdrawn: check again to see the table without it.')
        : h('button', { class: 'small', 'aria-label': Formats.noteAction('Withdraw', note.text, note.t), onclick: withdraw }, 'Withdraw'));
  }

  function comparedList(c) {
    const compared = c.compiled !== false && Array.isArray(c.compared) ? c.compared.filter((f) => f && typeof f.text === 'string') : [];
    return compared.length ? h('ul', { class: 'list compared', 'aria-label': 'Compared with your notes' },
      compared.map((f) => h('li', null, f.text))) : null;
  }

  function savedResult() {
    const r = S.saved;
    if (!r) return null;
    if (r.ok) {
      const steps = Array.isArray(r.next) && r.next.length ? [
        h('p', { class: 'muted' }, 'To propose it for the official registry, run these in ' + r.folder + ':'),
        h('pre', null, r.next.join('\n'))]
        : [h('p', { class: 'muted saved-in' }, 'The files are in ' + (r.saved_in || r.folder) + '. That folder is not in a ' +
          'git work tree, so there is nothing to commit there: to propose the table for the official registry, copy ' +
          'both files into the tables folder of a clone of it.')];
      return h('div', null, h('p', { class: 'good saved-result', tabindex: '-1' }, 'Saved: ' + r.table + ' and ' + r.capture),
        ...warningsOf(r).map((w) => h('p', { class: 'warn' }, quoted(sentence(w)))), ...steps);
    }
    return h('div', null,
      (r.problems || []).map((p) => h('div', { class: 'problem', tabindex: '-1' }, p)),
      r.exists ? h('button', { class: 'danger replace-table', disabled: saving(), onclick: () => save(true) }, 'Replace the existing table') : null);
  }

  // (the button waits while the check runs: the keyboard is given it back once it is drawn again)
  async function runCheck() {
    const result = await State.once('check', checkNow);
    State.focusOn('[data-region="save-editor"] .check-table');
    return result;
  }

  async function checkNow() {
    const yaml = S.yaml;
    // A check that fails keeps the text as typed: only a passing one may take the service's draft.
    // (a passing one is the service's draft now: one that came from elsewhere is gone)
    const answer = await State.answer('checkAnswered', () => Service.check(yaml), (a) => ({ answer: a, yaml }));
    // said as the screen shows it: the verdict, what it could not compare, what it compared and warns of,
    // and why it does not compile
    Dom.announce(() => {
      const part = $('[data-region="save-check"]');
      const verdict = part && $('p', part);
      if (!verdict) return '';
      const more = [...part.querySelectorAll('.nothing-compared, .compared li, .check-warning, .late-note > p:first-child, .problem')]
        .map((el) => el.textContent.replace(/\.$/, ''));
      return ['Check: ' + verdict.textContent.trim(), ...more].join('. ');
    }, { error: answer.ok === false });
    await Load.loadState();
  }

  function saveChart(key, points, head) {
    const f = State.fieldOf(key);
    return Charts.chartEl({ id: 'save:' + key, cls: 'mini', width: 900, height: 200, radius: 6, head, boxCls: 'mt-10',
      lines: [{ label: (f && f.name) || key, points, unit: f && f.unit }], notes: Charts.noteMarks(key), unit: f && f.unit, empty: '' });
  }

  // The pieces and what each shows: the editor's buttons (the text and the draft), the check (its
  // answer and the notes on its charts) and the save (the text against what was checked, the answer).
  const editorEl = State.region('save-editor', { build: editorActions });
  const checkEl = State.region('save-check', { build: checkResult });
  const saveEl = State.region('save-save', { build: savePart });

  function renderBanner() {
    const banner = $('#banner');
    const tables = S.similar && S.similar.existing_tables;
    if (!State.session() || !tables || !tables.length) {
      banner.hidden = true;
      banner.textContent = '';
      return;
    }
    const first = tables[0];
    const open = Dom.guard(async () => {
      State.dispatch({ type: 'tableTyped', yaml: first.yaml || '' });
      Chrome.setTab('save');
      await runCheck();
    });
    banner.replaceChildren(
      h('b', null, 'The registry already knows this device (table “' + first.table + '”). '),
      'Extend that table rather than adding a second one. ',
      h('button', { class: 'small', onclick: open }, 'Open that table'),
    );
    banner.hidden = false;
  }

  // Save's text is never rebuilt by what comes in (the view is built whole only when it is chosen and
  // when a source comes or goes): the editor takes the state's text when it changed other than by typing.
  State.region('save-text', { draw: showText, on: '[data-focus="table-text"]' });
  // (outside the views: a known device's table, offered on every tab)
  State.region('banner', { draw: renderBanner });

  return { viewSave, runCheck };
})();
