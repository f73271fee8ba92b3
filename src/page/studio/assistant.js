// The dialog that hands an AI assistant what it needs to work on the same session.

/* global Dom */
const Assistant = (() => {
  const { $, h } = Dom;

  function assistantPrompt(origin) {
    return [
      'Movra Studio is running at ' + origin + ' and I have it open. Help me add a device to the Movra registry, ' +
        'or fix the table of one that reads wrongly.',
      '',
      'Your job is one table: a data file in registry/tables/ that reads my device. You change the table and ' +
        'nothing else. Do not edit the core (anything under crates/, packages/, scripts/) to make a device work. ' +
        'If the table language cannot express what the device sends, stop and tell me exactly what it could not ' +
        'say: that goes to the project as an issue "A table cannot express this device", not as a change you make.',
      '',
      '1. Read the rules first: GET ' + origin + '/api/guide, the sections "The whole job, start to finish" ' +
        'and "Stay in the table".',
      '2. See where things are: GET /api/state (fields, tables, the session) and GET /api/capture (packets, my ' +
        'notes and confirmations). GET /api/similar says whether the registry already knows the device; if it ' +
        'does (a draft counts), fix that table and do not add a second one.',
      '3. Find the bytes: POST /api/solve with an empty object ranks readings against my notes; POST /api/series ' +
        'with an expression such as u16le[4] / 10 gives one reading over the capture.',
      '4. Set the table: POST /api/table/design with name, mappings (each with field and expr, for example power ' +
        'read as u16le[8]), only_when, instance_expr and instance_label, or POST /api/table/check with the full ' +
        'YAML text. Both show up in my page as you do them.',
      '5. POST /api/table/check tells whether the capture passes. Do not call /api/save: I will press Save.',
      '',
      'We are done when every value my device sends is on the Live step, I have marked each one right, and the ' +
        'check passes. Until then, ask me to record more, to note what the display shows, or to say right or ' +
        'wrong: those answers come from reading the device, and only I can give them.',
      '',
      'POST bodies are JSON.',
    ].join('\n');
  }

  function assistantDialog() {
    const dialog = $('#dialog');
    const prompt = assistantPrompt(location.origin);
    const copy = Dom.guard(async () => {
      await Dom.copyText(prompt);
      Dom.toast('Copied');
    });
    dialog.replaceChildren(
      h('h2', { id: 'dialog-heading' }, 'Work with an assistant'),
      h('p', { class: 'hint' }, 'This page and an AI assistant can work on the same session: what it finds or ' +
        'changes appears here as it happens, and you stay the one who reads the device and presses Save. Paste ' +
        'this into Claude Code (or any assistant that can call a local address):'),
      h('pre', null, prompt),
      h('div', { class: 'row' },
        h('button', { onclick: () => dialog.close() }, 'Close'),
        h('button', { class: 'primary', onclick: copy }, 'Copy')),
    );
    if (!dialog.open) dialog.showModal();
  }

  return { assistantDialog };
})();
