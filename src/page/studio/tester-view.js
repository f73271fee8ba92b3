// The Tester view: the standard profiles' values, the control point, the services and the log
// (the decoding itself is the tester module's).

/* global Chrome, Dom, Load, Service, State, Tester, Typed */
const TesterView = (() => {
  const { $, h } = Dom;
  const S = State.view;

  const MATRIX_COLUMNS = [['FTMS', 'FTMS'], ['CPS', 'Cycling Power'], ['CSC', 'Speed & Cadence'], ['HR', 'Heart Rate']];

  const MATRIX_ROWS = [
    ['power', 'Power', 'W', 0],
    ['cadence', 'Cadence', 'rpm', 0],
    ['speed', 'Speed', 'km/h', 1],
    ['heartRate', 'Heart rate', 'bpm', 0],
    ['resistance', 'Resistance', '', 0],
  ];

  function connectedNow() {
    const s = State.session();
    return !!(s && s.recording && s.connect);
  }

  const writeChr = Dom.guard(async (chr, bytes) => {
    await Service.write(chr, Tester.toHex(bytes));
  });

  function reportName(name) {
    return String(name).replace(/[^A-Za-z0-9]+/g, '-') + '-report.txt';
  }

  // The control point's buttons: enabled while the device is connected.
  function controlButton(label, bytes) {
    const write = () => writeChr('2ad9', bytes());
    return h('button', { disabled: !connectedNow(), onclick: write, 'data-control': '' }, label);
  }

  // A number typed for the control point ('' reads as 0, as the field's own number would).
  const typedNumber = (name) => Number(Typed.text(name));

  function controlPanel() {
    const c = Tester.commands;
    const number = (name, value, step, words) => Typed.field('input', name, { type: 'number', step, class: 'w-90', 'aria-label': words },
      String(value));
    return h('div', { class: 'panel' },
      h('h2', null, 'Control the trainer'),
      h('p', { class: 'hint' }, 'FTMS control point. Ask for control first; only one app can hold it.'),
      h('div', { class: 'row' }, controlButton('Request control', c.requestControl), controlButton('Start', c.start),
        controlButton('Pause', c.pause), controlButton('Stop', c.stop)),
      h('div', { class: 'row mt-8' }, number('tester-power', 200, 5, 'Target power in watts'), 'W',
        controlButton('Set power (ERG)', () => c.power(typedNumber('tester-power')))),
      h('div', { class: 'row mt-8' }, number('tester-slope', 0, 0.5, 'Slope in percent'), '%',
        controlButton('Set slope', () => c.slope(typedNumber('tester-slope')))),
      h('div', { class: 'row mt-8' }, number('tester-resistance', 10, 1, 'Resistance level'),
        controlButton('Set resistance', () => c.resistance(typedNumber('tester-resistance')))),
      h('p', { id: 'control-line', class: 'muted mt-8' }));
  }

  // The control panel, where the device has a control point; built again only when it gains or loses one,
  // so that the numbers being typed stay: else the one on screen stays, its buttons following the connection.
  // (a new recording of the device has not read its table yet: the panel, and what is typed in it, stays)
  const controlPart = State.region('tester-control', { build: (el) => {
    const gatt = Tester.gattOf(S.header);
    const has = gatt.length || !el ? Tester.hasChr(gatt, '2ad9') : el.dataset.control === 'shown';
    if (el && el.dataset.control === (has ? 'shown' : '')) {
      for (const b of el.querySelectorAll('button[data-control]')) b.disabled = !connectedNow();
      return el;
    }
    const next = h('div', null, has ? controlPanel() : null);
    next.dataset.control = has ? 'shown' : '';
    return next;
  } });

  function servicesPanel(gatt) {
    return h('div', { class: 'panel' },
      h('h2', null, 'Services and characteristics'),
      gatt.length ? gatt.map((svc) => h('div', { class: 'group' },
        h('div', { class: 'group-head' }, h('b', null, Tester.SERVICE_NAMES[svc.uuid] || 'Unknown service'),
          h('span', { class: 'muted' }, ' · ' + svc.uuid)),
        h('ul', { class: 'list' }, (svc.characteristics || []).map((ch) => h('li', null,
          h('span', { class: 'mono' }, ch.uuid.length > 8 ? ch.uuid.slice(0, 13) + '…' : ch.uuid),
          h('span', { class: 'fill' }, Tester.CHAR_NAMES[ch.uuid] || ''),
          h('span', { class: 'muted' }, (ch.properties || []).join(', ')))))))
        : h('p', { class: 'muted' }, 'Connect to list them.'));
  }

  // The Tester is built whole only when it is chosen or another source is open; what comes in meanwhile
  // draws its regions (connect, the control panel's buttons, the services) and its live parts, never the
  // numbers being typed.
  function viewTester() {
    return testerView();
  }

  const connectPart = State.region('tester-connect', { build: () => {
    const s = State.session();
    const connect = Dom.guard(async () => {
      await Service.startRecording({ connect: true });
      await Load.loadState();
      Dom.toast('Connecting…');
    });
    const disconnect = Dom.guard(async () => {
      await Service.stopRecording();
      await Load.reload();
    });
    return connectedNow() ? h('button', { class: 'danger', onclick: disconnect }, 'Disconnect')
      : h('button', { class: 'primary', onclick: connect, disabled: s.from_file || s.recording }, 'Connect');
  } });

  const servicesPart = State.region('tester-services', { build: () => h('div', null, servicesPanel(Tester.gattOf(S.header))) });

  function testerView() {
    const s = State.session();
    if (!s) return Chrome.needSession('Choose the device to test first.');
    const report = () => {
      const now = State.session();
      if (now) Dom.downloadText(reportName(now.name), Tester.over(S.tester).report(now, S.header, State.testerNow()));
    };
    return h('div', null,
      h('div', { class: 'panel' },
        h('h2', null, Chrome.headingOf('tester', s)),
        h('p', { class: 'hint' }, 'Connects the way an app would and shows what the device says in the standard Bluetooth ' +
          'profiles, with a log and a report for troubleshooting. Everything is recorded into the capture.' +
          (s.from_file ? ' This is a capture file: the readings below are replayed from it.' : '')),
        h('div', { class: 'row' },
          connectPart(),
          h('button', { onclick: report }, 'Download report'),
          h('span', { id: 'tester-status', class: 'muted' })),
        h('div', { id: 'findings', class: 'mt-10' })),
      h('div', { class: 'cols' },
        h('div', null,
          h('div', { class: 'panel' },
            h('h2', null, 'Live values, by where they come from'),
            h('p', { class: 'hint' }, 'The same number can arrive in more than one service. An app picks one; if they ' +
              'disagree, that explains “my watts are different in another app”.'),
            h('div', { class: 'scroll' }, h('table', { id: 'matrix', class: 'matrix' }))),
          controlPart()),
        servicesPart()),
      h('div', { class: 'panel' },
        h('h2', null, 'Log'),
        h('p', { class: 'hint' }, 'Newest at the bottom: time, direction, characteristic, bytes, and what they mean where a standard says so.'),
        h('pre', { id: 'tester-log', class: 'log', tabindex: '0', role: 'region', 'aria-label': 'Log' })));
  }

  function matrixRows(now) {
    const src = S.tester.src;
    const head = h('tr', null, h('th'), MATRIX_COLUMNS.map(([, label]) => h('th', { class: 'num' }, label)));
    const rows = MATRIX_ROWS.map(([key, label, unit, decimals]) => h('tr', null,
      h('td', null, label, unit ? h('span', { class: 'muted' }, ' ' + unit) : null),
      MATRIX_COLUMNS.map(([group]) => {
        const rec = src[group] || {};
        const v = rec[key];
        const old = rec.at !== undefined && rec.at !== null && now - rec.at > 4000;
        return h('td', { class: old ? 'num v muted' : 'num v' },
          typeof v === 'number' && Number.isFinite(v) ? v.toFixed(decimals) : '–');
      })));
    return [head, ...rows];
  }

  function logText(log) {
    if (!log.length) return 'Nothing yet.';
    return log.slice(-250).map((e) => (e.t / 1000).toFixed(1).padStart(8) + '  ' + e.dir.toUpperCase().padEnd(4) + ' ' +
      String(e.chr).padEnd(6) + ' ' + e.hex + (e.text ? '   ' + e.text : '')).join('\n');
  }

  // Whether the page's text selection lies in `el`.
  function selecting(el) {
    const sel = window.getSelection();
    if (!el || !sel || sel.isCollapsed || !sel.rangeCount) return false;
    const range = sel.getRangeAt(0);
    return el.contains(range.startContainer) || el.contains(range.endContainer);
  }

  function renderTester() {
    const box = $('#findings');
    const s = State.session();
    if (!box || !s) return;
    const connected = connectedNow();
    const now = State.testerNow();
    const status = connected ? 'connected' : S.radio === 'connecting' ? 'connecting…' : 'not connected';
    Dom.setText($('#tester-status'), status);
    box.replaceChildren(...Tester.over(S.tester).findings(S.header, connected, now).map((f) => {
      if (f.level === 'bad') return h('div', { class: 'problem' }, '✗ ' + f.text);
      if (f.level === 'good') return h('div', { class: 'good' }, '✓ ' + f.text);
      return h('div', null, '• ' + f.text);
    }));
    // What a person is selecting (to copy hex, say) is left alone until the selection ends.
    if (!selecting($('#matrix'))) $('#matrix').replaceChildren(...matrixRows(now));
    const st = S.tester;
    const line = $('#control-line');
    if (line) {
      Dom.setText(line, (st.control.granted ? 'Control granted. ' : 'No control yet. ') +
        (st.control.last ? 'Last answer: ' + st.control.last : ''));
    }
    const log = $('#tester-log');
    if (selecting(log)) return;
    const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight <= 30;
    Dom.setText(log, logText(st.log));
    if (atBottom) log.scrollTop = log.scrollHeight;
  }

  State.region('tester-live', { fill: renderTester, on: '#findings' });

  return { viewTester, selecting, renderTester };
})();
