// The Save view: the table's text, its check, and the save into the registry.

/* global Charts, Chrome, Dom, Load, Morph, Reading, Service, State */
const SaveView = (() => {
  const { $, h } = Dom;
  const { S } = State;

  function viewSave() {
    const s = State.session();
    if (!s) return Chrome.needSession('Choose a device or open a capture first.');
    const saveButton = h('button', { class: 'primary', onclick: () => save(false) }, 'Save');
    const why = h('span', { class: 'muted why' });
    // A disabled Save says what it waits for.
    // (on screen: a redraw keeps a focused Save in place of this build's)
    const updateSave = () => {
      const reason = saveBlockedBy(s);
      Morph.onScreen(saveButton).disabled = reason !== null;
      Dom.setText(Morph.onScreen(why), reason === null ? '' : reason);
    };
    // A YAML line wrapped on screen would read as two lines: the editor scrolls sideways instead.
    const editor = h('textarea', { spellcheck: 'false', wrap: 'off', 'aria-label': 'The table text', value: S.yaml, 'data-focus': 'table-text', oninput: (e) => {
      State.keep({ yaml: e.target.value, yamlDirty: true });
      updateSave();
    } });
    const save = Dom.guard(async (overwrite) => {
      Chrome.keep({ saved: await Service.save(S.yaml, overwrite) });
    });
    updateSave();
    const draft = s.draft || '';
    const restart = S.checked && !S.checked.ok && draft && draft !== S.yaml
      ? h('button', { onclick: startAgain }, 'Start again from the table so far') : null;
    return h('div', { class: 'cols' },
      h('div', null, h('div', { class: 'panel' },
        h('h2', null, Chrome.headingOf('save', s)),
        h('p', { class: 'hint' }, 'Written from the Map step; you can edit it here. This is the file that goes into the registry.'),
        editor,
        h('div', { class: 'row mt-10' },
          h('button', { class: 'primary', onclick: Dom.guard(runCheck) }, 'Check'),
          restart,
          h('button', { onclick: () => Reading.saveDesign(Reading.design()) }, 'Rewrite from the Map step')))),
      h('div', null,
        h('div', { class: 'panel' },
          h('h2', null, 'Check'),
          h('p', { class: 'hint' }, 'The same judgement the automated checks make: this capture is replayed through the ' +
            'table and compared with your notes and confirmations.'),
          checkResult()),
        h('div', { class: 'panel' },
          h('h2', null, 'Save to the registry'),
          h('p', { class: 'hint' }, 'Writes the table and this capture into registry/tables and runs the full check. ' +
            'Nothing is committed or pushed.'),
          h('div', { class: 'row' }, saveButton, why),
          savedResult(save))));
  }

  // Why Save cannot be pressed now, or null.
  function saveBlockedBy(s) {
    if (s.recording) return 'Stop the recording first';
    if (!S.checked || S.checked.yaml !== S.yaml) return 'Check it first';
    if (!S.checked.ok) return 'The check does not pass';
    return null;
  }

  // The editor's text goes back to the last table that compiled, by the person's choice only.
  function startAgain() {
    const s = State.session();
    Chrome.keep({ yaml: (s && s.draft) || '', yamlDirty: false, checked: null });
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
    const verdict = c.ok ? h('span', { class: 'badge good' }, 'passes')
      : h('span', { class: 'badge bad' }, c.compiled === false ? 'does not compile' : 'does not pass');
    return h('div', null,
      h('p', null, verdict, ' ', h('span', { class: 'muted' }, c.summary || '')),
      (c.problems || []).flatMap((p) => problemEl(p, c.yaml)),
      Object.entries(c.series || {}).map(([key, points]) => {
        const last = points.length ? points[points.length - 1][1] : undefined;
        return saveChart(key, points,
          h('div', { class: 'row' }, h('b', null, key), h('span', { class: 'muted' }, points.length + ' values · last ' + State.fmt(last))));
      }));
  }

  function savedResult(save) {
    const r = S.saved;
    if (!r) return null;
    if (r.ok) {
      return h('div', null,
        h('p', { class: 'good' }, 'Saved: ' + r.table + ' and ' + r.capture),
        h('p', { class: 'muted' }, r.folder ? 'To propose it for the official registry, run these in ' + r.folder + ':'
          : 'To propose it for the official registry, run these in the folder that holds the registry:'),
        h('pre', null, (r.next || []).join('\n')));
    }
    return h('div', null,
      (r.problems || []).map((p) => h('div', { class: 'problem' }, p)),
      r.exists ? h('button', { class: 'danger', onclick: () => save(true) }, 'Replace the existing table') : null);
  }

  async function runCheck() {
    const yaml = S.yaml;
    const answer = await Service.check(yaml);
    // A check that fails keeps the text as typed: only a passing one may take the service's draft.
    State.keep({ checked: Object.assign({}, answer, { yaml }), yamlDirty: !answer.ok });
    await Load.loadState();
  }

  function saveChart(key, points, head) {
    const f = State.fieldOf(key);
    return Charts.chartEl({ id: 'save:' + key, cls: 'mini', width: 900, height: 200, radius: 6, head, boxCls: 'mt-10',
      lines: [{ label: key, points }], notes: Charts.noteMarks(key), unit: f && f.unit, empty: '' });
  }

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
      State.keep({ yaml: first.yaml || '', yamlDirty: true });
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

  Chrome.afterRender(renderBanner);

  return { viewSave, runCheck };
})();
