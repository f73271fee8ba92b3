// The Devices view (devices in range, grouped by what reads them), the Recordings view, and what a demo
// device's own display shows.

/* global Chrome, Dom, Load, Service, State */
const DevicesView = (() => {
  const { $, h } = Dom;
  const S = State.view;

  const DEVICE_QUIET_S = 20;

  const deviceRows = new Map();

  const STANDARD_SERVICES = {
    '1826': 'FTMS',
    '1818': 'Cycling Power',
    '1816': 'Speed and Cadence',
    '180d': 'Heart Rate',
    '1814': 'Running Speed and Cadence',
    '1809': 'Thermometer',
  };

  // Only sorts the list: a miss costs the person one click on "Show", so short beats complete.
  const FITNESS_WORDS = new RegExp([
    'bike', 'cycl', 'spin', 'trainer', 'treadmill', '\\b(?:row|rower|rowing)\\b', '\\berg\\b', 'ellip', 'stepper',
    'fitness', '\\bgym', 'cadence', 'watt', '\\b(?:hr|hrm)\\b', 'heart', 'strap', 'pedal', 'crank', 'breath',
    '\\b(?:m3|m3i)\\b',
    'keiser', 'wahoo', 'kickr', 'tickr', 'tacx', 'saris', 'wattbike', 'concept2', '\\bc2\\b', 'pm5', 'peloton',
    'echelon', 'schwinn', 'bowflex', 'nordictrack', 'ifit', 'proform', 'technogym', 'life ?fitness', 'precor',
    'yesoul', 'stages', 'assioma', 'favero', 'quarq', '4iiii', '\\bsrm\\b', 'zwift', 'garmin', 'polar', 'suunto',
    'coros', '\\bcore\\b', 'tyme', 'moxy', 'stryd', 'magene', 'thinkrider', 'xoss', 'igpsport', 'bryton',
    'hammerhead', 'domyos', 'kettler', 'bkool', 'jetblack', 'cyclops', 'van ?rysel', 'direto', 'suito',
    'csc\\b',
  ].join('|'), 'i');

  function readsAs(d) {
    const known = d.known || '';
    const lower = known.toLowerCase();
    const out = [];
    if (known) {
      // A fitness machine tells its kind only once connected, so the instance part is all the name adds.
      if (known.startsWith('Fitness machine')) {
        const cut = known.indexOf(' · ');
        out.push('Fitness machine (FTMS)' + (cut >= 0 ? known.slice(cut) : ''));
      } else {
        out.push(known);
      }
    }
    for (const uuid of d.services || []) {
      const label = STANDARD_SERVICES[uuid];
      if (!label) continue;
      if (lower.startsWith('fitness machine') && uuid === '1826') continue;
      if (lower.startsWith(label.toLowerCase())) continue;
      out.push(label);
    }
    return out;
  }

  // The standard profiles in an owner's words, for the simple flow.
  const PLAIN_PROFILES = {
    FTMS: 'the standard for trainers and gym machines',
    'Cycling Power': 'the standard for power meters',
    'Speed and Cadence': 'the standard for speed and cadence sensors',
    'Heart Rate': 'the standard for heart-rate straps',
    'Running Speed and Cadence': 'the standard for running sensors',
    Thermometer: 'the standard for thermometers',
  };

  // What reads the device, said plainly and once each: a standard profile, or a table of Movra's.
  function readsAsPlainly(d) {
    const out = [];
    for (const label of readsAs(d)) {
      const short = label.split(' · ')[0];
      const profile = short.startsWith('Fitness machine') ? 'FTMS' : short;
      const plain = PLAIN_PROFILES[profile] || 'a table made for it (' + short + ')';
      if (!out.includes(plain)) out.push(plain);
    }
    return out;
  }

  // Whether the source `s` is a heart-rate strap, or was recorded from one: it speaks the heart-rate
  // standard and no other fitness one. A strap has no display: its numbers are read in the app it pairs
  // with (a watch, a phone), which is where its owner looks.
  const OTHER_FITNESS = ['1826', '1818', '1816', '1814'];
  function pairsWithApp(s) {
    if (!s) return false;
    const short = (u) => String(u).toLowerCase().replace(/^0000/, '').replace(/-0000-1000-8000-00805f9b34fb$/, '');
    const listed = S.devices.concat(S.heardBefore).find((d) => !s.from_file && d.device_id === s.device_id);
    const services = new Set(((listed && listed.services) || []).concat(State.sourceMake(s).services).map(short));
    return services.has('180d') && !OTHER_FITNESS.some((u) => services.has(u));
  }

  function looksLikeFitness(d) {
    return typeof d.name === 'string' && d.name !== '' && FITNESS_WORDS.test(d.name);
  }

  // Devices and Recordings are each a piece that is its view, drawn again whole by what they show
  // outside the devices' table (which fills in place).
  const viewDevices = State.region('devices-view', { view: true, build: () => h('div', { class: 'panel' },
      h('h2', null, Chrome.headingOf('devices', null)),
      h('p', { class: 'hint' }, 'Devices something can read are listed with what reads them: a standard Bluetooth ' +
        'profile, or a Movra table. Wake your device (pedal, press a button) and it shows up within a few ' +
        'seconds. Press Use beside it to see its values; Open goes back to the device in use.'),
      h('div', { class: 'scroll' }, h('table', { id: 'devices-table' }))) });

  // The radio is busy with one device (connecting to it, or connected): it hears no other meanwhile.
  const scanPaused = () => State.scanPaused();

  const stopForOthers = Dom.guard(async () => {
    await Service.stopRecording();
    await Load.reload();
  });

  function deviceRow(id) {
    const use = Dom.guard(async () => {
      const s = State.session();
      if (!s || s.device_id !== id) {
        const d = S.devices.find((x) => x.device_id === id);
        if (!(await Chrome.leaveRecording((d && d.name) || 'this device'))) return;
        await Service.choose(id);
        await Service.startRecording();
        await Load.loadState();
      }
      Chrome.setTab('live');
    });
    return h('tr', null, h('td'), h('td'), h('td', { class: 'num' }), h('td', { class: 'num' }), h('td', { class: 'num' }),
      h('td', null,
        h('button', { class: 'small primary', onclick: use }, 'Use'), ' ',
        h('span', { class: 'badge', hidden: true }, 'chosen')));
  }

  // What the device in use is doing, while it keeps the radio from looking for others; null otherwise.
  const deviceActivity = () => State.deviceActivity();
  const SCAN_PAUSED = 'The scan for other devices is paused while the radio is busy with this one: the others are ' +
    'shown as last heard. Stop to look for them again.';

  // The listed devices, the one in use first: listed even when the radio, busy with it, no longer hears it.
  function devicesInUseFirst() {
    const s = State.session();
    const id = deviceActivity() ? s.device_id : null;
    if (!id) return S.devices;
    const found = S.devices.find((d) => d.device_id === id);
    const current = found || { device_id: id, name: s.name, companies: [], services: [], per_min: '–', longest_gap_s: '–', rssi: null, silent_s: 0 };
    return [current, ...S.devices.filter((d) => d !== found)];
  }

  function buildDevicesTable(table) {
    deviceRows.clear();
    const span = (...kids) => h('tr', { class: 'group' }, h('td', { colspan: 6 }, ...kids));
    table.append(
      h('thead', null, h('tr', null, h('th', null, 'Device'), h('th', null, 'Read as'),
        h('th', { class: 'num' }, 'Heard / min'), h('th', { class: 'num' }, 'Longest gap'),
        h('th', { class: 'num' }, 'Signal'), h('th'))),
      h('tbody', { id: 'devices-readable' }),
      h('tbody', { id: 'devices-maybe' },
        span(h('b', null, 'Looks like a fitness device, and nothing reads it yet. '),
          'Click Use to record what it sends: that is the first step of adding it.')),
      h('tbody', { id: 'devices-toggle' }, h('tr', null, h('td', { colspan: 6 },
        h('button', { id: 'others-button', class: 'small', onclick: () => {
          State.dispatch({ type: 'othersToggled' });
        } })))),
      h('tbody', { id: 'devices-others' }));
  }

  function readAsText(d, reads) {
    if (reads.length) return [reads.join(' · '), ''];
    const parts = [];
    if ((d.companies || []).length) {
      parts.push('sends data in its adverts (maker ' + d.companies.map((c) => '0x' + c).join(', ') + ')');
    }
    if ((d.services || []).length) {
      parts.push('services ' + d.services.map((u) => (u.length > 8 ? u.slice(0, 8) + '…' : u)).join(' '));
    }
    return ['nothing reads it yet' + (parts.length ? ': ' + parts.join(' · ') : ''), 'muted'];
  }

  function updateDeviceRow(row, d, chosen) {
    const doing = chosen ? deviceActivity() : null;
    // the device in use is heard over its link, not by the scan the link has stopped; the others are
    // not silent but unheard, while the scan is paused
    // a service that is not running hears nothing: what it heard last is no rate now
    const paused = (!chosen && scanPaused()) || S.serviceGone;
    const quiet = !doing && !paused && d.silent_s > DEVICE_QUIET_S;
    const cells = row.cells;
    if (d.name) Dom.setCell(cells[0], d.name);
    else Dom.setCell(cells[0], '(no name)', 'muted');
    const [reads, cls] = readAsText(d, readsAs(d));
    if (doing) Dom.setCell(cells[1], doing + (readsAs(d).length ? ' · ' + reads : ''), '');
    else Dom.setCell(cells[1], reads, cls);
    const number = (n, unit) => (typeof n === 'number' && Number.isFinite(n) ? n + unit : '–');
    // a device connected to sends over its link, not in adverts (it advertises less, or not at all, once
    // connected): its advert rate and gaps say nothing of what it sends
    const linked = !!doing && State.session().connect === true;
    Dom.setCell(cells[2], linked ? 'connected' : paused ? '–' : number(d.per_min, ''), 'num');
    Dom.setCell(cells[3], paused || linked ? '–' : number(d.longest_gap_s, ' s'), 'num');
    const signal = doing || S.serviceGone ? '–' : paused ? 'scan paused' : quiet ? 'silent ' + number(d.silent_s, ' s') : number(d.rssi, '');
    Dom.setCell(cells[4], signal, 'num');
    row.classList.toggle('quiet', quiet);
    const button = cells[5].firstChild;
    const label = chosen ? 'Open' : 'Use';
    if (button.textContent !== label) button.textContent = label;
    // one button a row, each named with its row's device
    const named = label + ' ' + (d.name || 'the device with no name');
    if (button.getAttribute('aria-label') !== named) button.setAttribute('aria-label', named);
    button.disabled = quiet && !chosen;
    if (quiet) button.title = 'Not heard for a while: wake the device';
    else button.removeAttribute('title');
    cells[5].lastChild.hidden = !chosen;
  }

  // The devices heard before the scan was paused, kept listed while it is: they are unheard, not gone.
  function listedDevices() {
    const list = devicesInUseFirst();
    if (!scanPaused()) return list;
    const listed = new Set(list.map((d) => d.device_id));
    return list.concat(S.heardBefore.filter((d) => !listed.has(d.device_id)));
  }

  // Lays the devices `list` out in the `boxes` of their groups, in order: what reads them (and the one
  // `leads` says leads the list, whatever reads it), a name like a fitness device's, the others. Each in
  // the element kept for it in `kept` (made by `make` the first time), moved only when its place changes,
  // so nothing jumps under the pointer, and after the `first` element a box begins with; `fill` brings
  // it up to date. The elements of devices no longer listed (or no longer on the page) go. Gives how many
  // each group holds.
  function placeDevices(list, { boxes, kept, make, leads, fill, first = {} }) {
    const counts = { readable: 0, maybe: 0, others: 0 };
    const last = { readable: first.readable || null, maybe: first.maybe || null, others: first.others || null };
    const listed = new Set();
    for (const d of list) {
      const group = readsAs(d).length || leads(d) ? 'readable' : looksLikeFitness(d) ? 'maybe' : 'others';
      counts[group] += 1;
      listed.add(d.device_id);
      let el = kept.get(d.device_id);
      if (!el) {
        el = make(d.device_id);
        kept.set(d.device_id, el);
      }
      const want = last[group] ? last[group].nextSibling : boxes[group].firstChild;
      if (el !== want) boxes[group].insertBefore(el, want);
      last[group] = el;
      fill(el, d);
    }
    for (const [id, el] of kept) {
      if (listed.has(id) && el.isConnected) continue;
      el.remove();
      kept.delete(id);
    }
    return counts;
  }

  function renderDevicesTable() {
    const table = $('#devices-table');
    if (!table) return;
    if (!table.tHead) buildDevicesTable(table);
    const bodies = { readable: $('#devices-readable'), maybe: $('#devices-maybe'), others: $('#devices-others') };
    const chosenId = State.session() && State.session().device_id;
    const chosen = (d) => !!chosenId && d.device_id === chosenId;
    // (the devices that may be fitness ones come under their heading row)
    const counts = placeDevices(listedDevices(), { boxes: bodies, kept: deviceRows, make: deviceRow, leads: chosen,
      fill: (row, d) => updateDeviceRow(row, d, chosen(d)), first: { maybe: bodies.maybe.firstElementChild } });
    bodies.others.hidden = !S.showOthers;
    bodies.maybe.hidden = counts.maybe === 0;
    $('#devices-toggle').hidden = counts.others === 0;
    renderOthersButton(counts.others);
    renderDevicesEmpty(counts.readable + counts.maybe === 0 || scanPaused());
  }

  function renderOthersButton(n) {
    const button = $('#others-button');
    const things = n === 1 ? 'the 1 other thing nearby' : 'the ' + n + ' other things nearby';
    const want = n === 0 ? '' : S.showOthers ? 'Hide ' + things : 'Don\'t see your device? Show ' + things;
    if (button.textContent === want) return;
    if (n === 0) button.replaceChildren();
    else if (S.showOthers) button.replaceChildren(want);
    else button.replaceChildren(h('b', { class: 'underline' }, 'Don\'t see your device?'), ' Show ' + things);
  }

  function renderDevicesEmpty(empty) {
    let row = $('#devices-empty');
    if (!empty) {
      if (row) row.remove();
      return;
    }
    if (!row) {
      row = h('tr', { id: 'devices-empty' }, h('td', { colspan: 6, class: 'empty' }));
      $('#devices-readable').append(row);
    }
    const radio = String(S.radio);
    const paused = scanPaused();
    const text = paused ? SCAN_PAUSED : radio.startsWith('error') ? Service.radioProblem()
      : radio === 'off' ? 'This build has no Bluetooth: open a recording in the Recordings tab.'
        : 'Listening… wake your device (pedal, press a button, put the strap on).';
    Dom.setCell(row.cells[0], text, 'empty');
    // the Stop the text names, there only while it is said
    if (paused && row.cells.length === 1) {
      row.cells[0].colSpan = 5;
      row.append(h('td', null, h('button', { class: 'small danger', onclick: stopForOthers }, 'Stop')));
    } else if (!paused && row.cells.length > 1) {
      row.cells[1].remove();
      row.cells[0].colSpan = 6;
    }
  }

  // The list of recordings asked for again, as one may have been made or sent since.
  function refreshRecordings() {
    Load.loadCaptures().catch(() => {});
  }

  // How many values the notes of the recording `c` hold (withdrawn notes aside), or null when unknown:
  // the service's count, or, for the file open now, what its notes hold this moment (a note typed since
  // the list was asked for counts at once).
  function notedValues(c) {
    const s = State.session();
    if (s && s.file && s.file === c.path && S.capture) {
      return State.notesNow().reduce((n, note) => n + Object.keys(note.values || {}).length, 0);
    }
    return typeof c.notes === 'number' ? c.notes : null;
  }

  function notedBadge(c) {
    const n = notedValues(c);
    return n === null ? null : h('span', { class: n ? 'badge good' : 'badge', 'data-noted': '' }, n + ' noted values');
  }

  function recordingsView() {
    const upload = Dom.guard(async (e) => {
      const field = e.target;
      const file = field.files && field.files[0];
      if (!file) return;
      // (emptied whatever comes of it: the same file chosen again is asked for again)
      try {
        const text = await file.text();
        if (!(await Chrome.leaveRecording(file.name))) return;
        // the service takes a file only while nothing records: the recording said yes to ends first
        const s = State.session();
        if (s && s.recording) await Service.stopRecording();
        await Service.upload(file.name, text);
        Dom.toast('Opened ' + file.name);
        Chrome.setTab('record');
      } finally {
        field.value = '';
      }
    });
    const open = (c) => Dom.guard(async () => {
      if (!(await Chrome.leaveRecording(c.name))) return;
      await Service.openCapture(c.path);
      Chrome.setTab('map');
    });
    return h('div', { class: 'panel' },
      h('h2', null, Chrome.headingOf('recordings', null)),
      h('p', { class: 'hint' }, 'Every time you use a device it is recorded into its own file. Open one to look at it ' +
        'again, or to send it to someone.'),
      S.captures.length ? null : h('p', { class: 'muted' }, 'None yet.'),
      h('div', { class: 'row spaced' },
        h('label', { class: 'strong', for: 'upload-file' }, 'A file someone sent you:'),
        h('input', { id: 'upload-file', type: 'file', accept: '.jsonl,.txt', onchange: upload })),
      S.captures.some((c) => c.place === 'demo') ? h('p', { class: 'hint' }, 'The demo’s recordings come with the ' +
        'program and are only read: open one to look at it or map it. One with noted values holds what its display ' +
        'showed, so Map’s “Find the bytes” works on it at once.') : null,
      h('ul', { class: 'list' }, S.captures.map((c) => h('li', { class: c.place === 'demo' ? 'demo' : null },
        h('span', { class: 'mono fill' }, c.name),
        c.kb === undefined || c.kb === null ? null : h('span', { class: 'muted' }, c.kb + ' KB'),
        c.place === 'registry' ? h('span', { class: 'badge' }, 'ships with a table') : null,
        notedBadge(c),
        c.place === 'demo' ? h('span', { class: 'badge', title: 'It comes with the program: it can be opened, ' +
          'not changed, renamed or deleted.' }, 'the demo’s · read-only') : null,
        h('button', { class: 'small', 'aria-label': 'Open ' + c.name, onclick: open(c) }, 'Open')))));
  }
  const viewRecordings = State.region('recordings-view', { view: true, build: recordingsView });

  // What the display of the demo device being recorded shows now: a demo device has no display to look
  // at, and a note of a guess maps nothing. Empty for any other source. `here` is true where the notes
  // are typed (Record), false on Live, which sends the person there.
  function demoDisplayEl(here) {
    const el = h('div', { class: 'demo-display', 'data-demo-display': here ? 'here' : 'record' });
    fillDemoDisplay(el);
    return el;
  }

  function fillDemoDisplay(el) {
    const s = State.session();
    const d = S.display;
    const shown = d && s && !s.from_file && d.device === s.name && d.values.length ? d : null;
    el.hidden = !shown;
    if (!shown) {
      if (el.childElementCount) el.replaceChildren();
      return;
    }
    // said as the form below it takes it: a note's text in the full Studio, a number and its meaning a
    // box each in the simple flow
    const boxes = el.dataset.demoDisplay === 'here' && !S.advanced;
    const typed = boxes ? shown.values.map((v) => v.value + ' ' + (v.unit || v.key)).join(' · ')
      : shown.values.map((v) => v.key + '=' + v.value).join(' ');
    const coming = nextPhase(shown.ride);
    const next = coming ? 'Next: ' + coming.what + ' in ' + inTime(coming.in_ms) + '.' : '';
    if (el.dataset.typed === typed + '\n' + next) return;
    el.dataset.typed = typed + '\n' + next;
    // (what is missing left out: the DOM's own replaceChildren writes null as "null")
    el.replaceChildren(...[
      h('div', null, h('b', null, 'Its display shows'), h('span', { class: 'muted' },
        ' · a demo device: the values its ride was made from, as its own display would show them')),
      h('div', { class: 'stats' }, shown.values.map((v) => h('div', { class: 'stat', 'data-key': v.key },
        h('b', null, String(v.value)), h('span', null, v.key + (v.unit ? ' (' + v.unit + ')' : ''))))),
      next ? h('p', { class: 'demo-next' }, next) : null,
      h('p', { class: 'hint' }, boxes ? 'Type each number below with what it means, as you would read it off a display, ' +
        'a few times at clearly different efforts: ' : el.dataset.demoDisplay === 'here' ? 'Type it below as you would read it off a display, ' +
        'a few times at clearly different efforts: ' : 'Note it in Record as you would read it off a display: ',
      h('span', { class: 'mono' }, typed))].filter((x) => x !== null));
  }

  // What the demo's ride does next, from the display event's `ride`: { at_ms, length_ms, phases }, where in
  // the device's recording its newest packet lies, how long the ride runs before its replay starts again,
  // and its phases ([{ from_ms, what }], from the recording's start). The ride comes round again; a phase
  // that only goes on with what it does now (the last one's easy spin into the first one's) is no change
  // to tell of. { what, in_ms }, or null when the ride says nothing of its phases or never changes.
  function nextPhase(ride) {
    if (!ride || typeof ride.at_ms !== 'number' || !(typeof ride.length_ms === 'number' && ride.length_ms > 0)) return null;
    const length = ride.length_ms;
    // (a phase from past the ride's end never comes in its replay)
    const list = (Array.isArray(ride.phases) ? ride.phases : [])
      .filter((p) => p && typeof p.from_ms === 'number' && typeof p.what === 'string' && p.from_ms >= 0 && p.from_ms < length)
      .sort((a, b) => a.from_ms - b.from_ms);
    if (!list.length) return null;
    const at = ((ride.at_ms % length) + length) % length;
    const now = [...list].reverse().find((p) => p.from_ms <= at) || list[list.length - 1];
    const coming = list.filter((p) => p.from_ms > at).map((p) => ({ what: p.what, in_ms: p.from_ms - at }))
      .concat(list.filter((p) => p.from_ms <= at).map((p) => ({ what: p.what, in_ms: length - at + p.from_ms })));
    return coming.find((p) => p.what !== now.what) || null;
  }

  // "20 s", "2 min 5 s".
  function inTime(ms) {
    const s = Math.max(1, Math.round(ms / 1000));
    return s < 60 ? s + ' s' : Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '');
  }

  function renderDemoDisplays() {
    for (const el of document.querySelectorAll('[data-demo-display]')) fillDemoDisplay(el);
  }

  State.region('devices-table', { draw: renderDevicesTable, on: '#devices-table' });
  State.region('demo-displays', { draw: renderDemoDisplays, on: '[data-demo-display]' });

  return { DEVICE_QUIET_S, deviceRows, readsAs, readsAsPlainly, PLAIN_PROFILES, looksLikeFitness, pairsWithApp, nextPhase, viewDevices, renderDevicesTable,
    refreshRecordings, viewRecordings, notedBadge, placeDevices, demoDisplayEl, deviceActivity, devicesInUseFirst };
})();
